// Database discovery: the mail server's directory search for wildcard and sub-directory
// specifications (with its callback and the handlers of directory and database entries), and
// the listing of the databases of RV5 groups.
#include <cstdlib>
#include <cstring>

#include "agent/agenttrace.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/str.h"
#include "query/discoveryparts.h"
#include "query/querykyv.h"

namespace {

// Passed unchanged to the one dQFBSearch call in processDirectory.
constexpr uint16_t kSearchFlags = 6;
// Longest name of an RV5 group listing.
constexpr size_t kRv5NameSize = 257;

}  // namespace

SummaryText readSummaryText(DKyvQueryEri* request, FIELD_TABLE* summary, const char* item, char* value) {
    // value is emptied first, so an absent item leaves empty text. A length of kSummarySize - 1
    // (1024) or more means the buffer filled and the value may be cut.
    value[0] = '\0';
    if (!gKyvApiObjP->dQFBGetSummaryValue(request->getKyvApiStatusObjP(), summary, item, value, kSummarySize))
        return SummaryText::kAbsent;
    return strlen(value) >= kSummarySize - 1 ? SummaryText::kTooLong : SummaryText::kPresent;
}

uint32_t summarySizeKB(DKyvQueryEri* request, FIELD_TABLE* summary) {
    char value[kSummarySize];
    if (readSummaryText(request, summary, "$Length", value) != SummaryText::kPresent) return 0;
    // Rounded up: 1 byte gives 1, 1024 gives 1, 1025 gives 2. Zero, or a text strtoull cannot
    // read, gives 0.
    return static_cast<uint32_t>((strtoull(value, nullptr, 10) + 1023) / 1024);
}

// ---- Directory search ---------------------------------------------------------------------

int DKyvQueryEri::processDirectory(const char* fullPath) {
    AGT_TRACE(TR_ERI, "Enter processDirectory, %s\n", fullPath);
    DKyvApi& api = *gKyvApiObjP;
    char dir[kKyvQueryPathSize] = {0};
    const char* slash = strrchr(fullPath, '/');
    const char* pattern = fullPath;
    if (slash != nullptr) {
        size_t dirLength = static_cast<size_t>(slash - fullPath);
        // dir is zeroed, so a directory part shorter than it ends in a terminator after the copy.
        if (dirLength >= sizeof dir) return rcText(RC_PATH_BUFFER_SHORT);
        memcpy(dir, fullPath, dirLength);
        pattern = slash + 1;
    } else if (!dataDirectory(dir)) {
        return rcText(RC_NO_DATA_DIRECTORY);
    }
    // The pattern is kept in the request, which the search callback gets as its context.
    utCopy(m_pattern, sizeof m_pattern, pattern);
    wildcardSpecP = m_pattern;

    DHANDLE handle = 0;
    RC_TYPE origin = 0;
    int rc = api.KyvoraOpen(m_pApiStatus, dir, 0, 0, nullptr, &handle, nullptr, nullptr, &origin, kKyvOpenDirectory);
    if (rc != RC_OK) {
        AGT_TRACE(TR_ERI, "Directory %s cannot be opened, rc = %d\n", dir, rc);
        // A folder the mail server's interface does not carry is looked for here: one that is
        // not there holds nothing, as the mail server says of any folder it does not find.
        if (rc == RC_MAIL_PATH_TOO_LONG && namesNoFile(dir)) return ERR_TELVA_NOT_FOUND;
        return openFailureText(rc, origin, kMsgDirectoryOpen, dir);
    }
    // Sub-directories are asked for when sub-directory or recursive search is on; directory
    // entries are asked for by find-all and find-dirs-only queries.
    uint16_t type = (m_bSubDir != 0 || m_bRecurse != 0) ? SEARCH_TYPE_DATABASES | SEARCH_TYPE_SUBDIRS
                                                        : SEARCH_TYPE_DATABASES;
    if (m_queryType == AGTQUERY_FIND_ALL || m_queryType == AGTQUERY_FIND_DIRS_ONLY)
        type = static_cast<uint16_t>(type + SEARCH_TYPE_DIRECTORIES);
    AGT_TRACE(TR_ERI, "Searching %s for %s, type 0x%04X\n", dir, m_pattern, unsigned(type));
    // processQFBSearchMatch runs for each entry with this request and returns RC_CANCELLED once a
    // cancel is seen.
    rc = api.dQFBSearch(m_pApiStatus, handle, 0, nullptr, kSearchFlags, type, nullptr, processQFBSearchMatch, this,
                        nullptr);
    int result = RC_OK;
    if (rc != RC_OK) {
        AGT_TRACE(TR_ERI, "The search of %s ended with %d\n", dir, rc);
        // A search stopped by a cancel is reported as such by the run; any other end of the
        // search says why in the message buffer.
        result = rc != RC_CANCELLED ? mailText(rc, "QFBSearch") : static_cast<int>(RC_MAIL_CALL_FAILED);
    }
    // Closed on every path once opened, and the search's result is returned over any close
    // failure.
    int closeRc = api.dQFBDbClose(m_pApiStatus, handle);
    if (closeRc != RC_OK) AGT_TRACE(TR_ERI, "Closing %s gave %d\n", dir, closeRc);
    return result;
}

// path must hold kSummarySize bytes; a possibly cut $Path is refused rather than opened.
int DKyvQueryEri::entryPath(FIELD_TABLE* summary, char* path) {
    if (cancelled()) return rcText(RC_CANCELLED);
    SummaryText found = readSummaryText(this, summary, "$Path", path);
    if (found == SummaryText::kAbsent) return rcText(RC_SEARCH_NO_PATH);
    if (found == SummaryText::kTooLong) return rcText(RC_PATH_BUFFER_SHORT);
    return RC_OK;
}

// $DIR entries go to the directory handler, others to the database handler unless only directories
// are asked. Handler codes are dropped: their failures show as entries and texts, and only a
// cancel stops the search.
STATUS processQFBSearchMatch(void* context, FIND_MATCH* match, FIELD_TABLE* summary) {
    auto* request = static_cast<DKyvQueryEri*>(context);
    if ((match->MatchFlags & FIND_MATCH_MATCHES) != 0) {
        char type[kSummarySize];
        if (readSummaryText(request, summary, "$Type", type) == SummaryText::kPresent && StrCmp(type, "$DIR") == 0)
            (void)processQFBSearchMatchDirectory(request, summary);
        else if (request->m_queryType != AGTQUERY_FIND_DIRS_ONLY)
            (void)processQFBSearchMatchDatabase(request, summary, request->getIsRv5Enabled());
    }
    return request->cancelled() ? RC_CANCELLED : RC_OK;
}

// Builds a directory record from the entry's canonical and physical paths, sized from $Length. An
// agent-origin open code comes back as is; a mail code comes back as RC_MAIL_CALL_FAILED after its
// text is written.
int processQFBSearchMatchDirectory(DKyvQueryEri* request, FIELD_TABLE* summary) {
    DKyvApi& api = *gKyvApiObjP;
    DKyvApiStatus* status = request->m_pApiStatus;
    char path[kSummarySize];
    int rc = request->entryPath(summary, path);
    if (rc != RC_OK) return rc;
    DHANDLE handle = 0;
    RC_TYPE origin = 0;
    rc = api.KyvoraOpen(status, path, 0, 0, nullptr, &handle, nullptr, nullptr, &origin, kKyvOpenDirectory);
    if (rc != RC_OK) {
        request->openFailureText(rc, origin, kMsgDirectoryOpen, path);
        return origin == RC_TYPE_AGENT ? rc : static_cast<int>(RC_MAIL_CALL_FAILED);
    }
    KyvDbInfo_t* record = request->newRecord();
    char canonical[kKyvSettingSize + 1] = {0};
    char expanded[kKyvSettingSize + 1] = {0};
    // newRecord has already written the no-memory text, so mailText runs only for a failed path
    // query.
    rc = record != nullptr ? api.dQFBDbPathGet(status, handle, canonical, expanded) : RC_NO_MEMORY;
    if (rc != RC_OK && record != nullptr) request->mailText(rc);
    (void)api.dQFBDbClose(status, handle);
    if (rc != RC_OK) {
        freeKyvDbInfo(record);
        return rc == RC_NO_MEMORY ? rc : static_cast<int>(RC_MAIL_CALL_FAILED);
    }
    if (DKyvQueryEri::setText(&record->relativeName, canonical) != RC_OK ||
        DKyvQueryEri::setText(&record->physicalName, expanded) != RC_OK) {
        freeKyvDbInfo(record);
        return request->rcText(RC_NO_MEMORY);
    }
    record->sizeKB = summarySizeKB(request, summary);
    record->bDirectory = 1;
    AGT_TRACE(TR_ERI, "Directory entry %s, %u KB\n", canonical, record->sizeKB);
    return request->appendRecord(record);
}

int processQFBSearchMatchDatabase(DKyvQueryEri* request, FIELD_TABLE* summary, int rv5Enabled) {
    DKyvApi& api = *gKyvApiObjP;
    DKyvApiStatus* status = request->m_pApiStatus;
    char path[kSummarySize];
    int rc = request->entryPath(summary, path);
    if (rc != RC_OK) return rc;
    const char* slash = strrchr(path, '/');
    // Only the last component is matched: /data/mail/a.nsf is matched as a.nsf.
    const char* name = slash != nullptr ? slash + 1 : path;
    if (request->isMatch(name) == 0) {
        AGT_TRACE(TR_ERI, "%s does not match %s\n", name, request->m_pattern);
        return RC_OK;
    }
    const DKyvQueryEri::NameCheck listed = request->checkName(path, path);
    // A name that names no file after all (gone since the search listed it) matches nothing.
    if (listed == DKyvQueryEri::NameCheck::kNoFile) return RC_OK;
    // Counts every matching name that may exist, refused ones included, before any open.
    request->m_searchMatches++;
    // checkName has already listed the failure entry.
    if (listed == DKyvQueryEri::NameCheck::kRefused) return RC_MAIL_CALL_FAILED;

    DHANDLE handle = 0;
    TSTAMP time1 = {};
    TSTAMP time2 = {};
    RC_TYPE origin = 0;
    rc = api.KyvoraOpen(status, path, 0, 0, nullptr, &handle, &time1, &time2, &origin, kKyvOpenDatabase);
    if (rc != RC_OK) {
        // A database that cannot be opened is listed as a failure entry; the search goes on.
        KyvDbInfo_t* entry = request->newRecord();
        if (entry == nullptr) return RC_NO_MEMORY;
        // A mail code gets its text written, and the entry gets RC_MAIL_CALL_FAILED with that
        // text. An agent code is kept as the entry's code, with no text copied.
        bool mailCode = origin != RC_TYPE_AGENT;
        if (mailCode) request->mailTextWith(rc, kMsgDatabaseOpen, path);
        int appended = request->appendFailureEntry(entry, path, mailCode ? RC_MAIL_CALL_FAILED : rc, mailCode);
        // A listed entry still returns RC_MAIL_CALL_FAILED, which processQFBSearchMatch drops.
        return appended != RC_OK ? appended : static_cast<int>(RC_MAIL_CALL_FAILED);
    }
    BOOL logged = 0;
    UNIVERSALDOCID logId;
    UNIVERSALDOCID dbIId;
    uint32_t extent = 0;
    // The log state is read before a record exists, so a filtered database costs no allocation or
    // attribute read.
    rc = api.dQFBDbGetLogInfo(status, handle, 0, &logged, &logId, &dbIId, &extent);
    int result = RC_OK;
    if (rc != RC_OK) {
        result = request->mailText(rc);
    } else if ((logged == 1 && request->m_logFilter == KYV_LOGFILTER_UNLOGGED_ONLY) ||
               (logged == 0 && request->m_logFilter == KYV_LOGFILTER_LOGGED_ONLY)) {
        AGT_TRACE(TR_ERI, "%s is left out by the log filter (logged = %d)\n", path, logged);
    } else if (KyvDbInfo_t* record = request->newRecord()) {
        // The record is kept even when its attributes could not all be read.
        record->actionRc = request->getDatabaseAttributes(handle, record, time1, time2, rv5Enabled);
        // actionRc holds the read's result; the too-long code becomes a failure entry under the
        // searched path.
        if (record->actionRc == RC_MAIL_PATH_TOO_LONG) {
            // Without the path the mail server names it by, nothing of it can be sent.
            const int appended = request->appendFailureEntry(record, path, RC_MAIL_PATH_TOO_LONG, true);
            result = appended != RC_OK ? appended : static_cast<int>(RC_MAIL_CALL_FAILED);
        } else if ((request->m_dbKind == KYV_DBKIND_RV5 && record->bIsRv5 != 1) ||
                   (request->m_dbKind == KYV_DBKIND_QFB && record->bIsRv5 == 1)) {
            AGT_TRACE(TR_ERI, "%s is left out by the database kind (RV5 = %d)\n", path, record->bIsRv5);
            freeKyvDbInfo(record);
        } else if (const DKyvQueryEri::NameCheck physical = request->checkName(record->physicalName, path);
                   physical != DKyvQueryEri::NameCheck::kTaken) {
            freeKyvDbInfo(record);
            // A refusal already listed its failure entry; a physical name that names no file drops
            // the database quietly.
            result = physical == DKyvQueryEri::NameCheck::kRefused ? static_cast<int>(RC_MAIL_CALL_FAILED)
                                                                    : static_cast<int>(RC_OK);
        } else {
            result = request->appendRecord(record);
        }
    } else {
        result = RC_NO_MEMORY;
    }
    int closeRc = api.dQFBDbClose(status, handle);
    if (closeRc != RC_OK) AGT_TRACE(TR_ERI, "Closing %s gave %d\n", path, closeRc);
    return result;
}

// ---- RV5 groups ------------------------------------------------------------------------------

int DKyvQueryEri::processRv5Group(const char* spec) {
    // spec is class/group: Default/g* looks for groups matching g* whose class matches Default.
    // With no slash, the class pattern stays empty and matches any class.
    AGT_TRACE(TR_ERI, "Enter processRv5Group, %s\n", spec);
    DKyvApi& api = *gKyvApiObjP;
    char classPattern[sizeof(dbInfo_s::name)] = {0};
    const char* slash = strrchr(spec, '/');
    const char* groupPattern = slash != nullptr ? slash + 1 : spec;
    if (slash != nullptr) {
        size_t classLength = static_cast<size_t>(slash - spec);
        if (classLength >= sizeof classPattern) return rcText(RC_PATH_BUFFER_SHORT);
        memcpy(classPattern, spec, classLength);
    }
    MEMHANDLE memory = 0;
    void* list = nullptr;
    // The server allocates the list in memory; it is unlocked and freed after the loop on every
    // path past this call.
    int rc = api.dQFBRV5ListQFBRV5Databases(m_pApiStatus, &memory, &list, groupPattern);
    if (rc != RC_OK) return mailText(rc);
    uint16_t entries = 0;
    // The entry count is copied from the list's first two bytes; a null list counts as none.
    if (list != nullptr) memcpy(&entries, list, sizeof entries);
    AGT_TRACE(TR_ERI, "Class %s, group %s: %u databases listed\n", classPattern, groupPattern, unsigned(entries));
    int result = RC_OK;
    for (uint16_t entryIdx = 0; entryIdx < entries; entryIdx++) {
        char name[kRv5NameSize] = {0};
        uint16_t length = 0;
        rc = api.dLstGetText(m_pApiStatus, list, 0, entryIdx, name, sizeof name, &length);
        if (rc != RC_OK) {
            result = mailText(rc);
            break;
        }
        // A name that filled the buffer may be cut, so it is listed as a failure without text
        // rather than looked up.
        if (length >= kRv5NameSize) {
            // A name that was cut is listed as a failure, never looked up.
            KyvDbInfo_t* entry = newRecord();
            result = entry != nullptr ? appendFailureEntry(entry, name, RC_PATH_BUFFER_SHORT, false) : RC_NO_MEMORY;
        } else {
            result = processQFBRV5Database(name, classPattern, groupPattern);
        }
        // Each entry's code is only traced and the loop goes on, so the code returned is the last
        // entry's, or that of a failed text read.
        if (result != RC_OK) AGT_TRACE(TR_ERI, "RV5 database %s: rc = %d\n", name, result);
    }
    (void)api.dSysMemoryUnlock(m_pApiStatus, memory);
    (void)api.dSysMemoryFree(m_pApiStatus, memory);
    // An empty listing is not-found, whatever the patterns.
    return entries == 0 ? static_cast<int>(ERR_TELVA_NOT_FOUND) : result;
}

int DKyvQueryEri::processQFBRV5Database(const char* name, const char* classPattern, const char* groupPattern) {
    // A refused or missing name is skipped with RC_OK.
    if (checkName(name, name) != NameCheck::kTaken) return RC_OK;
    KyvDbInfo_t* record = newRecord();
    if (record == nullptr) return RC_NO_MEMORY;
    int rc = getDatabaseAttributes(name, record, 1);
    // The read is RV5-enabled; a read failure is listed as RC_OPEN_READ_FAILED with the current
    // message text.
    if (rc != RC_OK) return appendFailureEntry(record, name, RC_OPEN_READ_FAILED, true);
    // A database that reports no class or group has the empty text to match.
    const char* className = record->className != nullptr ? record->className : "";
    const char* group = record->rv5Group != nullptr ? record->rv5Group : "";
    // An empty pattern matches anything, so with classPattern empty only the group is compared.
    if ((classPattern[0] != '\0' && isMatch(className, classPattern) == 0) ||
        (groupPattern[0] != '\0' && isMatch(group, groupPattern) == 0)) {
        AGT_TRACE(TR_ERI, "%s (class %s, group %s) does not match %s/%s\n", name, className, group, classPattern,
                  groupPattern);
        freeKyvDbInfo(record);
        return RC_OK;
    }
    // The physical name is checked too, as it may differ from the listed name.
    if (checkName(record->physicalName, name) != NameCheck::kTaken) {
        freeKyvDbInfo(record);
        return RC_OK;
    }
    return appendRecord(record);
}
