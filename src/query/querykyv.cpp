// Database discovery: the request object, its set-up and clean-up of the mail runtime, and
// the run that fills the server record, the transaction-log path and the database list.
#include "query/querykyv.h"

#include <cassert>
#include <cstring>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/mem/pkmem.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "formats/sortorders.h"
#include "query/discoveryparts.h"

namespace {

constexpr int kMsgSpecTooLong = 5151;
constexpr int kMsgUnmatched = 5335;
// The length passed when reading an environment string: one less than the value buffer, so the
// zero-filled last byte always terminates the value.
constexpr uint16_t kSettingLimit = kKyvSettingSize - 1;

// Trace formatting gets "(null)" instead of a null text pointer.
const char* textOf(const char* text) { return text != nullptr ? text : "(null)"; }

// A specification without wildcards names one database.
bool named(const char* spec) { return strpbrk(spec, "*?") == nullptr; }

// Does nothing unless TR_ERI tracing is on; writes one trace line per record with the fields that
// show how the record was found.
void traceResultList(CLinkedList<KyvDbInfo_t*>* list) {
    if (!TR_ERI || list == nullptr) return;
    AGT_TRACE(TR_ERI, "Database list, %u records:\n", list->getCount());
    for (KyvDbInfo_t** element = list->getFirst(); element != nullptr; element = list->getNext(element)) {
        const KyvDbInfo_t* record = *element;
        AGT_TRACE(TR_ERI,
                  "  %s, title = %s, modified = %s, size = %u KB, logged = %d, directory = %d, RV5 = %d, "
                  "actionRc = %d\n",
                  textOf(record->relativeName), textOf(record->dbTitle), textOf(record->modifiedText),
                  record->sizeKB, record->bLogged, record->bDirectory, record->bIsRv5, record->actionRc);
    }
}

}  // namespace

// ---- Construction ------------------------------------------------------------------------

void DKyvQueryEri::init(DKyvApiStatus* status, char* msgBuffer) {
    // Without a caller's status the object uses its own; only then does the destructor log that
    // status.
    m_bOwnApiStatus = status == nullptr ? 1 : 0;
    m_pApiStatus = status != nullptr ? status : &m_ownApiStatus;
    m_MsgBuffer[0] = '\0';
    m_pattern[0] = '\0';
    // The message buffer is the caller's when given, otherwise the object's own; it is emptied in
    // both cases so a run starts with no text.
    m_msgBufferP = msgBuffer != nullptr ? msgBuffer : m_MsgBuffer;
    m_msgBufferP[0] = '\0';
}

// The unnamed parameters are accepted and ignored; this form passes no cancel integer to the base.
DKyvQueryEri::DKyvQueryEri(CLinkedList<dbInfo_s>* specs, KyvServerInfo_t* serverInfo,
                           CLinkedList<KyvDbInfo_t*>* results, int bSubDir, int logFilter, int queryType, int dbKind,
                           int, const char*, const char*, const char*, KyvQueryMsgCallback)
    : m_pDbSpecList(specs),
      m_bSubDir(bSubDir),
      m_pServerInfo(serverInfo),
      m_pDbInfoList(results),
      m_logFilter(logFilter),
      m_queryType(queryType),
      m_dbKind(dbKind) {
    init(nullptr, nullptr);
}

DKyvQueryEri::DKyvQueryEri(DKyvApiStatus* status, CLinkedList<dbInfo_s>* specs, KyvServerInfo_t* serverInfo,
                           CLinkedList<KyvDbInfo_t*>* results, int bSubDir, int logFilter, int* cancel, int queryType,
                           int dbKind, int, const char*, const char*, const char*, KyvQueryMsgCallback,
                           char* msgBuffer, int bRecurse)
    : DBaseQueryEri(cancel),
      m_pDbSpecList(specs),
      m_bSubDir(bSubDir),
      m_bRecurse(bRecurse),
      m_pServerInfo(serverInfo),
      m_pDbInfoList(results),
      m_logFilter(logFilter),
      m_queryType(queryType),
      m_dbKind(dbKind) {
    // This form shares the caller's session, so a status is required.
    assert(status != nullptr);
    init(status, msgBuffer);
}

// Form for fetching only the transaction-log path into the caller's buffer, which must hold at
// least kKyvLogPathMinSize bytes.
DKyvQueryEri::DKyvQueryEri(DKyvApiStatus* status, char* logPathBuffer, int logPathBufferSize, char* msgBuffer,
                           int* cancel)
    : DBaseQueryEri(cancel), logPath(logPathBuffer), nLogPathBufferSize(logPathBufferSize) {
    assert(nLogPathBufferSize >= kKyvLogPathMinSize);
    init(status, msgBuffer);
}

DKyvQueryEri::~DKyvQueryEri() {
    // Only a status the object owns is logged, and only while the API object still exists.
    if (m_bOwnApiStatus == 1 && gKyvApiObjP != nullptr) gKyvApiObjP->LogApiStatus(m_pApiStatus);
}

// ---- Texts of the message buffer ------------------------------------------------------------

int DKyvQueryEri::rcText(int rc, const char* insert) {
    // A null insert becomes an empty one; the code's text replaces the message buffer, and
    // agentRcText's result is returned.
    return agentRcText(rc, m_msgBufferP, kKyvQueryMsgSize, insert != nullptr ? insert : "");
}

// Puts the mail server's text for code into the message buffer and always returns
// RC_MAIL_CALL_FAILED, whatever code was.
int DKyvQueryEri::mailText(int code, const char* call) {
    gKyvApiObjP->GetApiError(m_pApiStatus, static_cast<uint32_t>(code), m_msgBufferP, kKyvQueryMailTextSize,
                             nullptr, call);
    AGT_TRACE(TR_ERI, "Mail-server status %d: %s", code, m_msgBufferP);
    return RC_MAIL_CALL_FAILED;
}

int DKyvQueryEri::mailTextWith(int code, int message, const char* path) {
    mailText(code);
    // The message goes over the text's line end, after a blank, so both read as one line.
    size_t length = strlen(m_msgBufferP);
    if (length > 0 && m_msgBufferP[length - 1] == '\n') m_msgBufferP[length - 1] = ' ';
    char text[kKyvQueryMsgSize];
    // The catalog message carries the path as ShownName renders it and is appended after the mail
    // text.
    catalogText(text, sizeof text, message, ShownName(path).text);
    utAppend(m_msgBufferP, kKyvQueryMsgSize, text);
    return RC_MAIL_CALL_FAILED;
}

// Chooses the text for a failed open. A path too long for a directory open gets the encoded-length
// message when pathCarried reports a non-zero grown length, otherwise the plain too-long message.
// Other failures get the agent's text for agent origins, or the mail text plus message. code is
// returned unchanged.
int DKyvQueryEri::openFailureText(int code, RC_TYPE origin, int message, const char* path) {
    KyvPathCarried measure;
    if (code == RC_MAIL_PATH_TOO_LONG && message == kMsgDirectoryOpen &&
        gKyvApiObjP->pathCarried(path, &measure) == RC_OK && measure.grownLength != 0) {
        catalogText(m_msgBufferP, kKyvQueryMsgSize, kMsgDirectoryPathEncodedTooLong, ShownName(path).text,
                    static_cast<unsigned>(measure.grownLength));
    } else if (code == RC_MAIL_PATH_TOO_LONG && message == kMsgDirectoryOpen) {
        catalogText(m_msgBufferP, kKyvQueryMsgSize, kMsgDirectoryPathTooLong, ShownName(path).text);
    } else if (origin == RC_TYPE_AGENT) {
        rcText(code, ShownName(path).text);
    } else {
        mailTextWith(code, message, path);
    }
    return code;
}

bool DKyvQueryEri::dataDirectory(char* dir) {
    dir[0] = '\0';
    // True only when the call succeeds and returns a non-empty directory.
    return gKyvApiObjP->dSysGetDataDirectory(m_pApiStatus, dir) != 0 && dir[0] != '\0';
}

// ---- Mail runtime ----------------------------------------------------------------------------

int DKyvQueryEri::SetupEnvironment() {
    // Setup's failure text names the library. When Init fails, its origin picks the agent text or
    // the mail text; any other origin returns rc without setting a text.
    return agtTracedCall(TR_ERI, "DKyvQueryEri::SetupEnvironment", [&]() -> int {
        if (gKyvApiObjP == nullptr) return rcText(RC_INTERNAL_ERROR);
        int rc = gKyvApiObjP->Setup();
        if (rc != RC_OK) return rcText(rc, kKyvLibraryName);
        RC_TYPE origin = 0;
        rc = gKyvApiObjP->Init(m_pApiStatus, &origin);
        if (rc == RC_OK) return rc;
        if (origin == RC_TYPE_AGENT) return rcText(rc);
        if (origin == RC_TYPE_MAIL) return mailText(rc);
        return rc;
    });
}

// Term's failure is only traced, so clean-up always reports success.
int DKyvQueryEri::CleanupEnvironment() {
    return agtTracedCall(TR_ERI, "DKyvQueryEri::CleanupEnvironment", [&]() -> int {
        if (gKyvApiObjP != nullptr) {
            int rc = gKyvApiObjP->Term(m_pApiStatus);
            if (rc != RC_OK) AGT_TRACE(TR_ERI, "Term gave %d (ignored)\n", rc);
        }
        return static_cast<int>(RC_OK);
    });
}

// ---- The run ---------------------------------------------------------------------------------

int DKyvQueryEri::serverInformation() {
    DKyvApi& api = *gKyvApiObjP;
    // Cancellation is checked once, before the first server call.
    if (cancelled()) return rcText(RC_CANCELLED);
    // One byte more than the length passed, and zero-filled, so the name stays terminated.
    char fullName[kKyvSettingSize + 1] = {0};
    int rc = api.GetKyvoraServerName(m_pApiStatus, fullName, kKyvSettingSize);
    if (rc == RC_OK) rc = setKyvServerName(m_pServerInfo, fullName);
    if (rc != RC_OK) return rcText(rc);
    char dir[kKyvQueryPathSize];
    if (!dataDirectory(dir)) return rcText(RC_NO_DATA_DIRECTORY);
    DHANDLE handle = 0;
    RC_TYPE origin = 0;
    // The data directory is opened only to read the build version; the handle is closed below
    // whether or not that read succeeded.
    rc = api.KyvoraOpen(m_pApiStatus, dir, 0, 0, nullptr, &handle, nullptr, nullptr, &origin, kKyvOpenDirectory);
    if (rc != RC_OK) {
        openFailureText(rc, origin, kMsgDirectoryOpen, dir);
        // An agent-origin failure returns its own code; a mail-origin failure returns
        // RC_MAIL_CALL_FAILED with the mail text.
        return origin == RC_TYPE_AGENT ? rc : static_cast<int>(RC_MAIL_CALL_FAILED);
    }
    rc = api.GetKyvoraBuildVersion(m_pApiStatus, handle, &m_pServerInfo->buildNumber, m_pServerInfo->buildText,
                                   sizeof m_pServerInfo->buildText);
    if (rc != RC_OK) rc = mailText(rc);
    int closeRc = api.dQFBDbClose(m_pApiStatus, handle);
    if (closeRc != RC_OK) AGT_TRACE(TR_ERI, "Closing the data directory gave %d\n", closeRc);
    if (rc != RC_OK) return rc;
    // RV5 details are read only when the API supports RV5; the work database then starts as a copy
    // of the RV5 database name.
    if (api.m_bRv5Supported == 1) {
        rc = api.GetKyvoraServerRV5Info(m_pApiStatus, &m_pServerInfo->rv5Enabled, m_pServerInfo->rv5Database,
                                        m_pServerInfo->rv5Instance);
        if (rc != RC_OK) return rcText(rc);
        utCopy(m_pServerInfo->rv5WorkDatabase, sizeof m_pServerInfo->rv5WorkDatabase, m_pServerInfo->rv5Database);
    } else {
        m_pServerInfo->rv5Enabled = 0;
    }
    uint16_t style = 0;
    rc = api.dQFBGetTransLogStyle(m_pApiStatus, &style);
    // A server that does not log is not a failure: the style itself records ERR_TELVA_NOT_LOGGING.
    if (rc == ERR_TELVA_NOT_LOGGING) {
        style = ERR_TELVA_NOT_LOGGING;
        rc = RC_OK;
    }
    if (rc != RC_OK) return mailText(rc);
    m_pServerInfo->logStyle = style;
    AGT_TRACE(TR_ERI, "Server %s, build %u (%s), log style %u, RV5 %d (%s, %s)\n", m_pServerInfo->serverName,
              unsigned(m_pServerInfo->buildNumber), m_pServerInfo->buildText, unsigned(style),
              m_pServerInfo->rv5Enabled, m_pServerInfo->rv5Database, m_pServerInfo->rv5Instance);
    return RC_OK;
}

int DKyvQueryEri::transactionLogPath() {
    DKyvApi& api = *gKyvApiObjP;
    size_t size = static_cast<size_t>(nLogPathBufferSize);
    logPath[0] = '\0';
    char value[kKyvSettingSize] = {0};
    if (!api.dSysGetEnvironmentString(m_pApiStatus, "TRANSLOG_Path", value, kSettingLimit))
        return rcText(RC_NO_TRANSLOG_PATH, "TRANSLOG_Path");
    int cut = 0;
    // A relative value is placed under the data directory: directory "/data" and value "logs" give
    // "/data/logs"; a value such as "/var/logs" is used as it stands.
    if (value[0] != '/') {
        char dir[kKyvQueryPathSize];
        if (!dataDirectory(dir)) return rcText(RC_NO_DATA_DIRECTORY);
        cut = utFormat(logPath, size, "%s/", dir);
    }
    // A path that does not fit is refused: the data directory alone is no log directory.
    if (cut != 0 || utAppend(logPath, size, value) != 0) {
        AGT_TRACE(TR_ERI, "The log path %s does not fit %zu bytes\n", value, size);
        // The buffer is emptied so the caller never sees part of a path.
        logPath[0] = '\0';
        return rcText(RC_PATH_BUFFER_SHORT);
    }
    AGT_TRACE(TR_ERI, "Transaction-log path %s\n", logPath);
    return RC_OK;
}

int DKyvQueryEri::databaseList(char* unmatched) {
    // The list of unmatched names without wildcards is rebuilt on every run.
    m_namedUnmatched[0] = '\0';
    if (m_pDbSpecList == nullptr || m_pServerInfo == nullptr) return rcText(RC_INTERNAL_ERROR);
    unsigned count = m_pDbSpecList->getCount();
    char path[kKyvQueryPathSize];
    if (!dataDirectory(path)) return rcText(RC_NO_DATA_DIRECTORY);
    // Each specification is appended after this directory prefix, which is restored by cutting at
    // directoryLength before each one.
    utAppend(path, sizeof path, "/");
    size_t directoryLength = strlen(path);
    // Room kept in the unmatched list for the message that will show it.
    char measured[kKyvQueryMsgSize];
    // reserve is the length of message 5335 with a one-blank insert; names are added to a list
    // only while the list and that message still fit.
    size_t reserve = catalogText(measured, sizeof measured, kMsgUnmatched, " ");
    int rc = RC_OK;
    unsigned specIdx = 0;
    for (dbInfo_s* spec = m_pDbSpecList->getFirst(); spec != nullptr && specIdx < count;
         spec = m_pDbSpecList->getNext(spec), specIdx++) {
        if (cancelled()) return rcText(RC_CANCELLED);
        const char* name = spec->name;
        path[directoryLength] = '\0';
        // A specification too long for the path buffer gets message 5151; its code then ends the
        // loop below as RC_REQUEST_FAILED, and the text stays.
        if (utAppend(path, sizeof path, name) != 0) {
            AGT_TRACE(TR_ERI, "Specification %s does not fit the path buffer: refused\n", name);
            catalogText(m_msgBufferP, kKyvQueryMsgSize, kMsgSpecTooLong, name);
            rc = RC_PATH_BUFFER_SHORT;
        } else if (m_dbKind == KYV_DBKIND_RV5GROUPS) {
            rc = processRv5Group(name);
        } else if (strchr(strrchr(path, '/'), '*') != nullptr || m_bSubDir) {
            m_searchMatches = 0;
            rc = processDirectory(path);
            // A name without wildcards that the search of the folders found nowhere matched
            // nothing, as it does when it is looked up alone.
            if (rc == RC_OK && m_searchMatches == 0 && named(name) && m_queryType != AGTQUERY_FIND_DIRS_ONLY)
                rc = ERR_TELVA_NOT_FOUND;
        } else {
            rc = processDatabase(path, name, m_pServerInfo->rv5Enabled);
        }
        AGT_TRACE(TR_ERI, "Specification %s: rc = %d\n", name, rc);
        // Success and not-found clear any text the step left; other failures keep theirs for the
        // caller.
        if (rc == RC_OK || rc == ERR_TELVA_NOT_FOUND) m_msgBufferP[0] = '\0';
        if (rc == ERR_TELVA_NOT_FOUND) {
            // A not-found name is appended, followed by a blank, to the caller's list and also to
            // m_namedUnmatched when it has no wildcard and is not an RV5 group. A name that would
            // not fit is left out; not-found never stops the loop.
            const bool listNamed = named(name) && m_dbKind != KYV_DBKIND_RV5GROUPS;
            char* const lists[] = {unmatched, listNamed ? m_namedUnmatched : nullptr};
            for (char* list : lists) {
                if (list != nullptr && strlen(name) + 1 + strlen(list) + reserve <= kKyvQueryUnmatchedSize - 1) {
                    utAppend(list, kKyvQueryUnmatchedSize, name);
                    utAppend(list, kKyvQueryUnmatchedSize, " ");
                }
            }
            rc = RC_OK;
            continue;
        }
        if (rc != RC_OK) {
            rc = RC_REQUEST_FAILED;
            break;
        }
    }
    // No record at all is a failure even when every specification ran without error.
    if (rc == RC_OK && m_pDbInfoList->getCount() == 0) rc = rcText(RC_NO_DATABASE_MATCH);
    if (rc == RC_OK && m_pDbInfoList->getCount() >= 2) {
        // Records are sorted by relative name and adjacent equal names removed: a, a, b becomes a,
        // b, because current stays on the first a while next advances.
        m_pDbInfoList->sortbmrg(compareKyvDbInfoRelativename<KyvDbInfo_t>, getKyvDbInfoRelativename<KyvDbInfo_t>);
        // Of records with equal names the first in sorted order stays.
        KyvDbInfo_t** current = m_pDbInfoList->getFirst();
        KyvDbInfo_t** next = m_pDbInfoList->getNext(current);
        while (next != nullptr) {
            if (compareKyvDbInfoRelativename(current, next) == 0) {
                AGT_TRACE(TR_ERI, "Duplicate %s dropped\n", textOf((*next)->relativeName));
                // remove returns the element after the removed one, so the scan continues from
                // there.
                next = m_pDbInfoList->remove(next);
            } else {
                current = next;
                next = m_pDbInfoList->getNext(next);
            }
        }
    }
    traceResultList(m_pDbInfoList);
    return rc;
}

int DKyvQueryEri::ProcessRequestDetails() {
    // Steps run in order: server information, which ends the run on failure, then the log path,
    // then the database list only if both succeeded.
    return agtTracedCall(TR_ERI, "DKyvQueryEri::ProcessRequestDetails", [&]() -> int {
        if (gKyvApiObjP == nullptr) return rcText(RC_INTERNAL_ERROR);
        int rc = RC_OK;
        if (m_pServerInfo != nullptr) {
            rc = serverInformation();
            if (rc != RC_OK) return rc;
        }
        if (logPath != nullptr) rc = transactionLogPath();
        char unmatched[kKyvQueryUnmatchedSize] = {0};
        if (m_pDbInfoList != nullptr && rc == RC_OK) rc = databaseList(unmatched);
        // Cancellation overrides any result with its own text. On success the unmatched list
        // replaces the message buffer, so callers read unmatched names there.
        if (cancelled())
            rc = rcText(RC_CANCELLED);
        else if (rc == RC_OK && unmatched[0] != '\0')
            utCopy(m_msgBufferP, kKyvQueryMsgSize, unmatched);
        return rc;
    });
}

// Runs only the server-information step: no specification list and no result list are given, so
// the database list is skipped. ProcessRequestDetails is called directly, without SetupEnvironment
// or CleanupEnvironment. msgBuffer is changed only on failure with a non-empty text.
int queryServerIdentity(DKyvApiStatus* status, KyvServerInfo_t& serverInfo, int* cancelP, char* msgBuffer,
                        size_t size) {
    DKyvQueryEri query(status, nullptr, &serverInfo, nullptr, 0, KYV_LOGFILTER_ALL, cancelP, AGTQUERY_FIND_DBS_ONLY,
                       KYV_DBKIND_ANY, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    const int rc = query.ProcessRequestDetails();
    if (rc == 0) return 0;
    const char* text = query.GetMessageBuffer();
    if (text != nullptr && text[0] != '\0') utCopy(msgBuffer, size, text);
    return rc;
}
