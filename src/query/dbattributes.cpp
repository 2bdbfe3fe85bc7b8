// Database discovery: the attributes of one database (names, title, RV5 placement, time,
// size, log state and instance id) and the handler of a single database specification.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "agent/rootonlytext.h"
#include "common/mem/pkmem.h"
#include "common/unx/psenv.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "common/ut/str.h"
#include "query/discoveryparts.h"
#include "query/querykyv.h"

namespace {

// RV5 information items of an open database.
constexpr uint32_t kRv5ItemHeld = 1;
// Asked of dQFBRV5GetInfo only after the held item reports 1.
constexpr uint32_t kRv5ItemGroup = 3;
constexpr uint32_t kRv5ItemTableSpaceId = 4;
constexpr uint32_t kRv5ItemClass = 6;
constexpr size_t kRv5TextSize = 130;  // 129 bytes and the terminator
constexpr size_t kTitleLimit = 128;
constexpr size_t kTimeTextLimit = 80;

}  // namespace

// ---- Records -----------------------------------------------------------------------------

int DKyvQueryEri::setText(char** field, const char* text, size_t length) {
    // Writes the terminator itself, so text need not end at length; the old value is freed only
    // once the copy exists, so a failed allocation leaves the field as it was.
    char* copy = static_cast<char*>(agtMalloc(__FILE__, __LINE__, length + 1));
    if (copy == nullptr) return RC_NO_MEMORY;
    memcpy(copy, text, length);
    copy[length] = '\0';
    if (*field != nullptr) agtFree(reinterpret_cast<void**>(field), __FILE__, __LINE__);
    *field = copy;
    return RC_OK;
}

int DKyvQueryEri::setText(char** field, const char* text) { return setText(field, text, strlen(text)); }

// Zero-filled, so text pointers start null and flags and sizes at 0; on failure the no-memory text
// is already written when null comes back.
KyvDbInfo_t* DKyvQueryEri::newRecord() {
    auto* record = static_cast<KyvDbInfo_t*>(agtCalloc(__FILE__, __LINE__, 1, sizeof(KyvDbInfo_t)));
    if (record == nullptr) rcText(RC_NO_MEMORY);
    return record;
}

// Ownership passes in every case: a record the list refuses is freed here and its code's text
// written.
int DKyvQueryEri::appendRecord(KyvDbInfo_t* record) {
    int rc = m_pDbInfoList->addTail(record);
    if (rc != RC_OK) {
        AGT_TRACE(TR_ERI, "The list cannot take %s\n", record->relativeName != nullptr ? record->relativeName : "");
        freeKyvDbInfo(record);
        rcText(rc);
    }
    return rc;
}

// errno is read straight after stat. Any other failure, such as denied permission, gives false
// just as a found path does, since the file may still be there.
bool namesNoFile(const char* path) {
    struct stat info;
    if (stat(path, &info) == 0) return false;
    return errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG;
}

// kTaken lets the name go on to be opened. kNoFile means the interface cannot carry it and nothing
// on disk answers to it. kRefused means a failure entry under name was appended, memory allowing,
// with the message buffer's text.
DKyvQueryEri::NameCheck DKyvQueryEri::checkName(const char* path, const char* name) {
    if (path == nullptr) return NameCheck::kTaken;
    const bool rootOnly = pkRootOnlyRun();
    // The name as the mail server resolves it. One that cannot be built here (no data
    // directory, longer than any path) cannot be opened either: its own steps report it.
    char full[PATH_MAX + 1];
    char dir[kKyvQueryPathSize];
    // Absolute paths are copied; relative ones are joined to the data directory, so mail/a.nsf
    // gets that directory and a slash before it. A non-zero return, or no data directory, leaves
    // built false.
    const bool built = path[0] == '/' ? utCopy(full, sizeof full, path) == 0
                                      : dataDirectory(dir) && utFormat(full, sizeof full, "%s/%s", dir, path) == 0;
    if (!built) return NameCheck::kTaken;
    int actionRc = RC_OK;
    KyvPathCarried measure;
    // When full is not carried, grownLength 0 gives the plain too-long text; any other value gives
    // the encoded-length message, with that length as its second insert.
    const int measured = gKyvApiObjP->pathCarried(full, &measure);
    if (measured != RC_OK) {
        actionRc = rcText(measured);
    } else if (!measure.carried) {
        // The mail server's interface would get it cut, and name another file; so whether it
        // names a file at all is looked at here.
        if (namesNoFile(full)) {
            AGT_TRACE(TR_ERI, "%s is longer than the mail server's interface carries and names no file\n", full);
            return NameCheck::kNoFile;
        }
        // A name that may name a file is refused, not dropped, since the interface would reach
        // another file.
        actionRc = RC_MAIL_PATH_TOO_LONG;
        if (measure.grownLength == 0)
            rcText(actionRc, ShownName(name).text);
        else
            catalogText(m_msgBufferP, kKyvQueryMsgSize, kMsgDatabasePathEncodedTooLong, ShownName(name).text,
                        static_cast<unsigned>(measure.grownLength));
    } else if (rootOnly && refuseNameNotRootOnly(full, false, m_msgBufferP, kKyvQueryMsgSize) != RC_OK) {
        // Under a root-only run, a name that check turns down is refused with the text it wrote
        // into the message buffer.
        actionRc = RC_REQUEST_FAILED;
    }
    if (actionRc == RC_OK) return NameCheck::kTaken;
    // With no record the name is still refused, with only newRecord's no-memory text left.
    KyvDbInfo_t* entry = newRecord();
    if (entry != nullptr) (void)appendFailureEntry(entry, name, actionRc, true);
    return NameCheck::kRefused;
}

// Marks the record as an open failure under name and, when withText, copies the message buffer as
// its error text. The record is then appended, or freed when its name cannot be stored.
int DKyvQueryEri::appendFailureEntry(KyvDbInfo_t* record, const char* name, int actionRc, bool withText) {
    record->bOpenFailed = 1;
    record->actionRc = actionRc;
    int rc = setText(&record->relativeName, name);
    if (rc == RC_OK && withText) {
        record->errorText = static_cast<char*>(agtCalloc(__FILE__, __LINE__, kKyvQueryMsgSize, 1));
        if (record->errorText != nullptr) utCopy(record->errorText, kKyvQueryMailTextSize, m_msgBufferP);
    }
    AGT_TRACE(TR_ERI, "Failure entry %s, actionRc = %d\n", name, actionRc);
    if (rc == RC_OK) return appendRecord(record);
    freeKyvDbInfo(record);
    return rcText(rc);
}

// ---- The attribute reader -------------------------------------------------------------------

int DKyvQueryEri::getDatabaseAttributes(DHANDLE handle, KyvDbInfo_t* record, TSTAMP modifiedTime1,
                                        TSTAMP modifiedTime2, int rv5Enabled) {
    // The first failing interface call ends the read with its text, leaving the fields read so far
    // for the caller to keep or free.
    DKyvApi& api = *gKyvApiObjP;
    DKyvApiStatus* status = m_pApiStatus;
    if (cancelled()) return rcText(RC_CANCELLED);
    char canonical[kKyvSettingSize + 1] = {0};
    char expanded[kKyvSettingSize + 1] = {0};
    int rc = api.dQFBDbPathGet(status, handle, canonical, expanded);
    // A database whose full path the interface does not carry (a link to a long path, say) is
    // named by the path it was opened by.
    if (rc == RC_MAIL_PATH_TOO_LONG) return rcText(rc, ShownName(canonical).text);
    if (rc != RC_OK) return mailText(rc);
    if (setText(&record->relativeName, canonical) != RC_OK || setText(&record->physicalName, expanded) != RC_OK)
        return rcText(RC_NO_MEMORY);
    AGT_TRACE(TR_ERI, "Database %s (%s)\n", canonical, expanded);

    char info[256];
    rc = api.dQFBDbInfoGet(status, handle, info);
    if (rc != RC_OK) return mailText(rc);
    char title[kTitleLimit + 1] = {0};
    // A failed parse only empties the title, and an empty title leaves dbTitle unset.
    if (api.dQFBDbInfoParse(status, info, 0, title, kTitleLimit) != RC_OK) title[0] = '\0';
    if (title[0] != '\0' && setText(&record->dbTitle, title) != RC_OK) return rcText(RC_NO_MEMORY);
    AGT_TRACE(TR_ERI, "title = %s\n", title);

    // Cleared so that, with rv5Enabled other than 1, the database counts as not RV5-held for the
    // kind filters.
    record->bIsRv5 = 0;
    if (rv5Enabled == 1) {
        uint32_t held = 0;
        uint32_t length = sizeof held;
        // length carries the buffer size into each query, so it is reset before every call below.
        rc = api.dQFBRV5GetInfo(status, handle, kRv5ItemHeld, &held, &length);
        if (rc != RC_OK) return mailText(rc);
        if (held == 1) {
            record->bIsRv5 = 1;
            char text[kRv5TextSize] = {0};
            length = sizeof text;
            rc = api.dQFBRV5GetInfo(status, handle, kRv5ItemGroup, text, &length);
            if (rc != RC_OK) return mailText(rc);
            if (setText(&record->rv5Group, text) != RC_OK) AGT_TRACE(TR_ERI, "No memory for the RV5 group\n");
            uint32_t tableSpaceId = 0;
            length = sizeof tableSpaceId;
            rc = api.dQFBRV5GetInfo(status, handle, kRv5ItemTableSpaceId, &tableSpaceId, &length);
            if (rc != RC_OK) return mailText(rc);
            record->tableSpaceId = tableSpaceId;
            memset(text, 0, sizeof text);
            length = sizeof text;
            rc = api.dQFBRV5GetInfo(status, handle, kRv5ItemClass, text, &length);
            if (rc != RC_OK) return mailText(rc);
            // An empty class is stored as Default, so every held database has a class name to
            // match.
            if (setText(&record->className, text[0] != '\0' ? text : "Default") != RC_OK) return RC_NO_MEMORY;
        }
        AGT_TRACE(TR_ERI, "RV5 = %d, group = %s, table space = %u, class = %s\n", record->bIsRv5,
                  record->rv5Group != nullptr ? record->rv5Group : "", record->tableSpaceId,
                  record->className != nullptr ? record->className : "");
    }

    // The later of the two stamps, the first on a tie.
    record->modifiedTime =
        api.dTstampCompare(status, &modifiedTime1, &modifiedTime2) == -1 ? modifiedTime2 : modifiedTime1;
    // Fixed flags and the / and : separators are laid over the server's settings, so the text has
    // one layout whatever the locale.
    LOCALEFORMAT locale;
    memset(&locale, 0, sizeof locale);
    api.dSysGetIntlSettings(status, &locale, sizeof locale);
    locale.Flags = 0x0128;
    utCopy(locale.DateSep, sizeof locale.DateSep, "/");
    utCopy(locale.TimeSep, sizeof locale.TimeSep, ":");
    const TSFMT format = {0, 0, 0, 2};
    char timeText[kTimeTextLimit + 1] = {0};
    uint16_t timeLength = 0;
    rc = api.dConvertTSTAMPToText(status, &locale, &format, &record->modifiedTime, timeText, kTimeTextLimit,
                                  &timeLength);
    if (rc != RC_OK) return mailText(rc);
    // setText copies exactly timeLength bytes, so a longer reported length would read past
    // timeText.
    if (timeLength > kTimeTextLimit) timeLength = kTimeTextLimit;
    if (setText(&record->modifiedText, timeText, timeLength) != RC_OK) return rcText(RC_NO_MEMORY);

    DBLIMITINFO limits;
    memset(&limits, 0, sizeof limits);
    // Looked up by the relative name just stored, not by the handle; sizeKB takes the third limit
    // value.
    rc = api.dQFBDbQuotaGet(status, record->relativeName, &limits);
    if (rc != RC_OK) return mailText(rc);
    record->sizeKB = limits.Values[2];

    BOOL logged = 0;
    UNIVERSALDOCID logId;
    uint32_t extent = 0;
    rc = api.dQFBDbGetLogInfo(status, handle, 0, &logged, &logId, &record->dbIId, &extent);
    if (rc != RC_OK) return mailText(rc);
    // Only 1 or 0 here. The summary overload's 2 passes both log filters in processDatabase, which
    // test only 1 and 0.
    record->bLogged = logged == 1 ? 1 : 0;
    record->bDirectory = 0;
    AGT_TRACE(TR_ERI, "modified = %s, size = %u KB, logged = %d\n", record->modifiedText, record->sizeKB,
              record->bLogged);
    return RC_OK;
}

// The handle is closed whatever the read gave; a close failure is only traced, so the read's code
// is returned.
int DKyvQueryEri::getDatabaseAttributes(const char* path, KyvDbInfo_t* record, int rv5Enabled) {
    DKyvApi& api = *gKyvApiObjP;
    DHANDLE handle = 0;
    TSTAMP time1 = {};
    TSTAMP time2 = {};
    RC_TYPE origin = 0;
    int rc = api.KyvoraOpen(m_pApiStatus, path, 0, 0, nullptr, &handle, &time1, &time2, &origin, kKyvOpenDatabase);
    if (rc != RC_OK) {
        AGT_TRACE(TR_ERI, "%s cannot be opened, rc = %d\n", path, rc);
        return openFailureText(rc, origin, kMsgDatabaseOpen, path);
    }
    rc = getDatabaseAttributes(handle, record, time1, time2, rv5Enabled);
    int closeRc = api.dQFBDbClose(m_pApiStatus, handle);
    if (closeRc != RC_OK) AGT_TRACE(TR_ERI, "Closing %s gave %d\n", path, closeRc);
    return rc;
}

// The stamps' code is ignored: on failure both stay zero, and the tie keeps the first.
int DKyvQueryEri::getDatabaseAttributes(DHANDLE handle, KyvDbInfo_t* record, int rv5Enabled) {
    TSTAMP time1 = {};
    TSTAMP time2 = {};
    (void)gKyvApiObjP->dQFBDbModifiedTime(m_pApiStatus, handle, &time1, &time2);
    return getDatabaseAttributes(handle, record, time1, time2, rv5Enabled);
}

// Fills record from a search entry's summary values without opening anything; the int is not used.
int DKyvQueryEri::getDatabaseAttributes(KyvDbInfo_t* record, FIELD_TABLE* summary, int) {
    DKyvApi& api = *gKyvApiObjP;
    if (cancelled()) return rcText(RC_CANCELLED);
    struct Item {
        const char* name;
        char** field;
    } const texts[] = {
        {"$Path", &record->relativeName},
        {"$PhysicalPath", &record->physicalName},
        {"$Info", &record->dbTitle},
        {"$Modified", &record->modifiedText},
    };
    char value[kSummarySize];
    for (const Item& item : texts) {
        SummaryText found = readSummaryText(this, summary, item.name, value);
        // An absent or possibly cut value leaves its field unset; the rest are still read.
        if (found != SummaryText::kPresent) {
            AGT_TRACE(TR_ERI, "Summary value %s is %s\n", item.name,
                      found == SummaryText::kAbsent ? "absent" : "too long: left out");
            continue;
        }
        if (setText(item.field, value) != RC_OK) return rcText(RC_NO_MEMORY);
    }
    if (record->modifiedText != nullptr) {
        char* text = record->modifiedText;
        // Passes a copy of the pointer, so modifiedText is untouched whatever the parser does with
        // it; a failure only leaves modifiedTime as it was.
        int rc = api.dConvertTextToTSTAMP(m_pApiStatus, nullptr, nullptr, &text,
                                          static_cast<uint16_t>(strlen(text)), &record->modifiedTime);
        if (rc != RC_OK) AGT_TRACE(TR_ERI, "%s is not a time the server reads back, rc = %d\n", text, rc);
    }
    record->sizeKB = summarySizeKB(this, summary);
    record->bLogged = 2;
    record->bDirectory = 0;
    return RC_OK;
}

// ---- One database specification --------------------------------------------------------------

int DKyvQueryEri::processDatabase(const char* fullPath, const char* spec, int rv5Enabled) {
    // fullPath is what is opened; spec, the name as given, names every failure entry.
    AGT_TRACE(TR_ERI, "Enter processDatabase, %s\n", fullPath);
    // A refused name serves its specification as a failure entry: the others are still taken.
    const NameCheck given = checkName(fullPath, spec);
    // A refusal already listed its failure entry, so the call succeeds; kNoFile becomes not-found.
    if (given != NameCheck::kTaken) return given == NameCheck::kNoFile ? ERR_TELVA_NOT_FOUND : RC_OK;
    KyvDbInfo_t* record = newRecord();
    if (record == nullptr) return RC_NO_MEMORY;
    int rc = getDatabaseAttributes(fullPath, record, rv5Enabled);
    if (rc == RC_OK) {
        // The first rule that holds names the reason to drop. For example,
        // KYV_LOGFILTER_UNLOGGED_ONLY with bLogged 1 gives logged, and nullptr keeps the record.
        const char* dropped = m_logFilter == KYV_LOGFILTER_UNLOGGED_ONLY && record->bLogged == 1 ? "logged"
                              : m_logFilter == KYV_LOGFILTER_LOGGED_ONLY && record->bLogged == 0 ? "not logged"
                              : m_dbKind == KYV_DBKIND_QFB && record->bIsRv5 == 1                 ? "RV5-held"
                              : m_dbKind == KYV_DBKIND_RV5 && record->bIsRv5 != 1                 ? "not RV5-held"
                                                                                                   : nullptr;
        // The physical name can differ from fullPath, so a kept record is checked again by that
        // name.
        const NameCheck physical = dropped != nullptr ? NameCheck::kTaken : checkName(record->physicalName, spec);
        if (dropped != nullptr || physical != NameCheck::kTaken) {
            if (dropped != nullptr) AGT_TRACE(TR_ERI, "%s is %s: left out\n", fullPath, dropped);
            freeKyvDbInfo(record);
            return physical == NameCheck::kNoFile ? ERR_TELVA_NOT_FOUND : RC_OK;
        }
        return appendRecord(record);
    }
    // A name whose full path the interface does not carry serves its specification as a
    // failure entry, as a refused name does.
    if (rc == RC_MAIL_PATH_TOO_LONG) {
        // appendFailureEntry renames the record to spec and takes it over.
        const int appended = appendFailureEntry(record, spec, rc, true);
        return appended != RC_OK ? appended : static_cast<int>(RC_OK);
    }
    // Nothing of that name: a relative specification may still name a file that is not a
    // database, which the user should hear about rather than "not found".
    if (rc != ERR_TELVA_NOT_FOUND || spec[0] == '/') {
        freeKyvDbInfo(record);
        return rc;
    }
    // The file is looked for where the server keeps the directory part, else in the data
    // directory (never relative to the working directory).
    char testPath[kKyvQueryPathSize] = {0};
    char expanded[kKyvSettingSize + 1] = {0};
    const char* slash = strrchr(spec, '/');
    // directory is zeroed, so the copied part ends in a terminator: mail/x.nsf gives mail.
    if (slash != nullptr && static_cast<size_t>(slash - spec) < kKyvQueryPathSize) {
        char directory[kKyvQueryPathSize] = {0};
        memcpy(directory, spec, static_cast<size_t>(slash - spec));
        DHANDLE handle = 0;
        RC_TYPE origin = 0;
        // Any failure here just leaves expanded empty, and the data directory is used instead.
        if (gKyvApiObjP->KyvoraOpen(m_pApiStatus, directory, 0, 0, nullptr, &handle, nullptr, nullptr, &origin,
                                    kKyvOpenDirectory) == RC_OK) {
            if (gKyvApiObjP->dQFBDbPathGet(m_pApiStatus, handle, nullptr, expanded) != RC_OK) expanded[0] = '\0';
            (void)gKyvApiObjP->dQFBDbClose(m_pApiStatus, handle);
        }
    }
    char dir[kKyvQueryPathSize];
    // expanded is set only when a slash was found, so slash + 1 is read only then. For example,
    // expanded /data/mail with spec mail/x.nsf gives /data/mail/x.nsf.
    bool fits = (expanded[0] != '\0'  ? utFormat(testPath, sizeof testPath, "%s/%s", expanded, slash + 1)
                 : dataDirectory(dir) ? utFormat(testPath, sizeof testPath, "%s/%s", dir, spec)
                                      : utCopy(testPath, sizeof testPath, spec)) == 0;
    int isFile = 0;
    // A path that did not fit is not tested: rc stays RC_OK and isFile stays 0, giving not-found.
    rc = fits ? psIsAFile(testPath, &isFile) : RC_OK;
    AGT_TRACE(TR_ERI, "Existence test of %s: rc = %d, file = %d\n", testPath, rc, isFile);
    if (rc != RC_OK || isFile == 0) {
        freeKyvDbInfo(record);
        return rc != RC_OK ? rc : ERR_TELVA_NOT_FOUND;
    }
    // A file that is not a database: a failure entry named as given, whose text names the file
    // found. Like every entry of a database the discovery could not open, a backup reports it
    // with that text and never opens it (it has no database, and no physical name, to open).
    mailTextWith(ERR_TELVA_NOT_DATABASE, kMsgDatabaseOpen, testPath);
    rc = appendFailureEntry(record, spec, ERR_TELVA_NOT_DATABASE, true);
    // Unlike the too-long case, a listed entry here returns RC_MAIL_CALL_FAILED, so the caller
    // does not see RC_OK.
    return rc != RC_OK ? rc : static_cast<int>(RC_MAIL_CALL_FAILED);
}
