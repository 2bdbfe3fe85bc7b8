// Backup queries: the log backup query (query names from log-file names, the storage query,
// the order and repeats of the answers, and the message texts).
#include "query/querylogbackup.h"

#include <cstring>

#include "agent/agenttrace.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "formats/objnames.h"
#include "query/pairing.h"

namespace {

// Appended to a low-level name only when it holds neither the wildcard nor any ".", so "x.log" is
// queried as it stands.
constexpr const char* kLogExtension = ".txn";
// High-level names from this length on get no "*"; low-level names from this one no ".txn".
constexpr size_t kWildcardHlLimit = 1024;
// Both limits are checked against the length before appending: a low-level name of 252 characters
// still gets ".txn" and becomes 256 long, while one of 253 is queried bare.
constexpr size_t kExtensionLlLimit = 253;

}  // namespace

// Any inactive value other than 1 becomes 0 (active only); the query-name list is passed as null
// and is set in ProcessRequestDetails.
DKyvQueryLogBackupEri::DKyvQueryLogBackupEri(QrtApiLogonInfo_t* logon, char* server, CLinkedList<logInfo_s>* logNames,
                                             int inactive, nfDate* firstDate, nfDate* secondDate,
                                             CLinkedList<S_qryRespBackupData>* results,
                                             int (*compare)(S_qryRespBackupData*, S_qryRespBackupData*))
    : DKyvQueryBackupEri(logon, server, nullptr, inactive == 1 ? 1 : 0, 1, kQueryTypeLogs, firstDate, secondDate,
                         results, nullptr, compare, 0),
      m_logNameListP(logNames) {
    AGT_TRACE(TR_ERI, "DKyvQueryLogBackupEri (own logon): server <%s>, inactive %d\n", m_serverName, inactive);
}

// As the own-logon form, but on the caller's session handle, cancel integer and session
// information.
DKyvQueryLogBackupEri::DKyvQueryLogBackupEri(DQrtApiStatus* status, unsigned int handle, char* server,
                                             CLinkedList<logInfo_s>* logNames, int inactive, nfDate* firstDate,
                                             nfDate* secondDate, CLinkedList<S_qryRespBackupData>* results,
                                             int* cancel, ApiSessInfo* sessInfo,
                                             int (*compare)(S_qryRespBackupData*, S_qryRespBackupData*))
    : DKyvQueryBackupEri(status, handle, server, nullptr, inactive == 1 ? 1 : 0, 1, kQueryTypeLogs, firstDate,
                         secondDate, results, cancel, sessInfo, nullptr, compare, 0),
      m_logNameListP(logNames) {
    AGT_TRACE(TR_ERI, "DKyvQueryLogBackupEri (caller's session %u): server <%s>, inactive %d\n", handle, m_serverName,
              inactive);
}

DKyvQueryLogBackupEri::~DKyvQueryLogBackupEri() {
    AGT_TRACE(TR_ERI, "Enter DKyvQueryLogBackupEri::~DKyvQueryLogBackupEri\n");
    // The query names are owned by the request, so they are released here, whatever the last run's
    // result.
    m_logQueryNames.freeAll();
    AGT_TRACE(TR_ERI, "Exit DKyvQueryLogBackupEri::~DKyvQueryLogBackupEri\n");
}

// Leading delimiters are skipped for the high-level part only; the low-level part is taken from
// the full name. With delimiter "/", "/logs/a" gives "/logs*" and "/a.txn".
int DKyvQueryLogBackupEri::buildLogQueryName(const char* logName, char delimiter, objFilespecList_t& map) {
    AGT_TRACE(TR_ERI, "  log file name <%s>\n", logName);
    S_qrtObjName name;
    memset(&name, 0, sizeof name);
    name.objType = QRT_OBJ_FILE;
    const char* withoutLeading = logName;
    while (*withoutLeading == delimiter && delimiter != '\0') withoutLeading++;
    int rc = extractHl(name.hl, withoutLeading, delimiter);
    if (rc == RC_OK) rc = extractLl(name.ll, logName, delimiter);
    // A failed extraction returns before anything is recorded in the list or the map.
    if (rc != RC_OK) return rc;

    const size_t hlLength = strlen(name.hl);
    // An empty high-level name also gets "*"; one that already ends in the wildcard gets no second
    // one.
    if (hlLength == 0 || name.hl[hlLength - 1] != VORN_QUERY_WILDCARD_CHARACTER) {
        if (hlLength >= kWildcardHlLimit) AGT_TRACE(TR_ERI, "  %s is too long for the wildcard\n", name.hl);
        else utAppend(name.hl, sizeof name.hl, "*");
    }
    if (strchr(name.ll, VORN_QUERY_WILDCARD_CHARACTER) == nullptr && strchr(name.ll, '.') == nullptr) {
        if (strlen(name.ll) >= kExtensionLlLimit) AGT_TRACE(TR_ERI, "  %s is too long for the extension\n", name.ll);
        else utAppend(name.ll, sizeof name.ll, kLogExtension);
    }
    rc = m_logQueryNames.addTail(name);
    // The mapping is made even when adding failed; the add's code then takes precedence.
    int mapRc = mapFilespecToObj(&map, name, logName, 0);
    return rc != RC_OK ? rc : mapRc;
}

void DKyvQueryLogBackupEri::logFileNames(char* out, size_t size) const {
    out[0] = '\0';
    // Without a log-name list the text stays empty.
    if (m_logNameListP == nullptr) return;
    for (logInfo_s* logName = m_logNameListP->getFirst(); logName != nullptr; logName = m_logNameListP->getNext(logName))
        appendNamesText(out, size, logName->name);
}

int DKyvQueryLogBackupEri::ProcessRequestDetails() {
    AGT_TRACE(TR_ERI, "Enter DKyvQueryLogBackupEri::ProcessRequestDetails\n");
    objFilespecList_t map;
    // Cleared first so that a second run does not query the previous run's names again.
    m_logQueryNames.freeAll();
    int rc = RC_OK;
    if (m_logNameListP == nullptr || m_returnBUListP == nullptr || m_sessInfoP == nullptr) {
        AGT_TRACE(TR_ERI, "DKyvQueryLogBackupEri: no log-name list, result list or session information\n");
        rc = RC_INTERNAL_ERROR;
    } else {
        // The caller's earlier results are released, so the list holds only this run's answers.
        m_returnBUListP->freeAll();
        const char delimiter = m_sessInfoP->dirDelimiter;
        // Stops at the first name that fails; names built before it stay in the list and the map.
        for (logInfo_s* logName = m_logNameListP->getFirst(); logName != nullptr && rc == RC_OK;
             logName = m_logNameListP->getNext(logName))
            rc = buildLogQueryName(logName->name, delimiter, map);
    }
    if (rc == RC_OK) {
        // The base query runs on this request's own names instead of a caller's object list.
        m_objnameListP = &m_logQueryNames;
        rc = DQrtQueryBackupEri::ProcessRequestDetails();
    }
    if (rc == RC_OK && m_returnBUListP->getCount() == 0) rc = RC_NO_LOG_BACKUP;
    if (rc == RC_OK) {
        // Duplicates are removed before the caller's order is applied, so compare only reorders
        // the remaining backups.
        sortAndRemoveDuplicates(*m_returnBUListP);
        if (m_notFoundTextP[0] != '\0') {
            char logNames[kQrtMsgBufferSize];
            // The not-found text names query names; the map turns them back into the log-file
            // names the caller gave.
            mapObjToFilespec(&map, m_notFoundTextP, logNames, sizeof logNames);
            utCopy(m_notFoundTextP, kQrtMsgBufferSize, logNames);
        }
        if (m_compareFn != nullptr) m_returnBUListP->sortbmrg(m_compareFn, nullptr);
        for (S_qryRespBackupData* resp = m_returnBUListP->getFirst(); resp != nullptr;
             resp = m_returnBUListP->getNext(resp))
            AGT_TRACE(TR_ERI, "  %s %s %s, id %u.%u, state %u\n", resp->objName.fs, resp->objName.hl,
                      resp->objName.ll, resp->objId.hi, resp->objId.lo, resp->objState);
    }
    // Freed on every path, also after a failure.
    map.freeAll();
    char names[kQueryNamesTextMax + 1];
    logFileNames(names, sizeof names);
    // The final code is whatever setExitText returns for rc with every log-file name as its
    // insert.
    rc = setExitText(rc, names);
    AGT_TRACE(TR_ERI, "Exit DKyvQueryLogBackupEri::ProcessRequestDetails, rc = %d, text <%s>\n", rc, m_msgBufferP);
    return rc;
}
