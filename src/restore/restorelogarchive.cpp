// Restore: the log restore request (archived transaction-log extents into files).
#include "restore/restorelogarchive.h"

#include <cerrno>
#include <cstring>

#include "agent/agenttrace.h"
#include "common/ut/bounded.h"
#include "common/ut/console.h"
#include "common/ut/firstfailure.h"
#include "common/ut/num.h"
#include "common/ut/rc.h"
#include "common/unx/psenv.h"
#include "common/ut/shownname.h"
#include "formats/objnames.h"
#include "formats/sortorders.h"
#include "mailapi/kyvapi.h"
#include "query/querykyv.h"
#include "query/querylogbackup.h"
#include "restore/restoreloglist.h"
#include "restore/restoretemp.h"
#include "storage/serverlog.h"

namespace {

// Longest INTO directory the request takes.
constexpr size_t kIntoPathMax = kLogDirSize - 1;

// Same log object when the file space, high-level and low-level names all match; versions differ
// only in id and date.
bool sameObject(const S_qryRespBackupData& a, const S_qryRespBackupData& b) {
    return strcmp(a.objName.fs, b.objName.fs) == 0 && strcmp(a.objName.hl, b.objName.hl) == 0 &&
           strcmp(a.objName.ll, b.objName.ll) == 0;
}

// Newest first: by insertion time, which the storage server keeps to the second; of backups
// stored in the same second (an archiving pass stores many) the one stored later, which has
// the higher object id.
int compareNewestFirst(S_qryRespBackupData* a, S_qryRespBackupData* b) {
    // Insertion times tie within one second, so the higher object id goes first. Passing b before
    // a gives descending ids. Example: two extents stored in the same second with ids 0.17 and
    // 0.18 give 0.18 first.
    const int answer = compareQryRespBackupDataBackInsDateDesc(a, b);
    return answer != 0 ? answer : compareQrtRespBackupObjId(b, a);
}

// These three codes all mean that the query found no log backup.
bool isNothingFound(int rc) { return rc == RC_NO_MATCHING_BACKUP || rc == RC_NO_MATCHING_FS || rc == RC_NO_LOG_BACKUP; }

// Appends the name to a log-name list. 0 or 102.
int appendLogName(CLinkedList<logInfo_s>& list, const char* name) {
    // The element is zeroed first, so every field but the copied name is 0.
    logInfo_s element;
    memset(&element, 0, sizeof element);
    utCopy(element.name, sizeof element.name, name);
    return list.addTail(element);
}

}  // namespace

// For picking over specifications: forwards with no caller backup list.
DKyvRestoreLogArchiveEri::DKyvRestoreLogArchiveEri(const RequestSettings& settings,
                                                   CLinkedList<logInfo_s>* logInfoListP, int bPick,
                                                   KyvPickCallback_t pickCallbackP, int bReplace, int bInactive,
                                                   const char* serverName, const char* szIntoPath,
                                                   nfDate* fromDateTime, nfDate* toDateTime)
    : DKyvRestoreLogArchiveEri(settings, logInfoListP, nullptr, bPick, pickCallbackP, bReplace, bInactive, serverName,
                               szIntoPath, fromDateTime, toDateTime) {}

// For the caller's own backups: no specifications, no pick and no pick function.
DKyvRestoreLogArchiveEri::DKyvRestoreLogArchiveEri(const RequestSettings& settings,
                                                   CLinkedList<S_qryRespBackupData>* vornLogInfoListP, int bReplace,
                                                   int bInactive, const char* serverName, const char* szIntoPath,
                                                   nfDate* fromDateTime, nfDate* toDateTime)
    : DKyvRestoreLogArchiveEri(settings, nullptr, vornLogInfoListP, 0, nullptr, bReplace, bInactive, serverName,
                               szIntoPath, fromDateTime, toDateTime) {}

// Null lists are replaced by the object's own lists, so every later step can use both pointers
// without a null test.
DKyvRestoreLogArchiveEri::DKyvRestoreLogArchiveEri(const RequestSettings& settings,
                                                   CLinkedList<logInfo_s>* logInfoListP,
                                                   CLinkedList<S_qryRespBackupData>* vornLogInfoListP, int bPick,
                                                   KyvPickCallback_t pickCallbackP, int bReplace, int bInactive,
                                                   const char* serverName, const char* szIntoPath,
                                                   nfDate* fromDateTime, nfDate* toDateTime)
    : DKyvRestoreBaseEri(settings, serverName, bPick, pickCallbackP),
      m_VornBUInfoListP(vornLogInfoListP != nullptr ? vornLogInfoListP : &m_ownBackupList),
      m_bReplace(bReplace),
      m_bInactive(bInactive),
      m_fromDateTime(fromDateTime),
      m_toDateTime(toDateTime),
      m_szRestoreIntoPath(szIntoPath),
      m_logInfoListP(logInfoListP != nullptr ? logInfoListP : &m_ownLogInfoList) {
    AGT_TRACE(TR_ERI,
              "DKyvRestoreLogArchiveEri: server <%s>, into <%s>, options file <%s>, node <%s>, buffers %u x %u KB, "
              "pick %d, replace %d, inactive %d, statistics %d, password callback %s\n",
              m_serverName, m_szRestoreIntoPath != nullptr ? m_szRestoreIntoPath : "", m_settings.optFile,
              m_settings.node, m_settings.numBuffers, m_settings.bufferSize, m_bPick, m_bReplace, m_bInactive,
              m_settings.bStatistics, m_settings.pwCallback != nullptr ? "given" : "none");
}

// Only the object's own lists are freed; a caller's lists keep their entries.
DKyvRestoreLogArchiveEri::~DKyvRestoreLogArchiveEri() {
    m_ownLogInfoList.freeAll();
    m_ownBackupList.freeAll();
}

int DKyvRestoreLogArchiveEri::identityAndLogDir(DKyvApiStatus& mailStatus, char* logDir) {
    int rc = mailIdentity(mailStatus);
    if (rc != RC_OK) return rc;
    // A given INTO directory, or a cancel, skips the query for the mail server's log directory.
    // logDir must hold kLogDirSize characters.
    if (logDir[0] == '\0' && GetCancelStatus() == 0) {
        DKyvQueryEri logPathQuery(&mailStatus, logDir, static_cast<int>(kLogDirSize), nullptr, GetCancelPtr());
        rc = logPathQuery.ProcessRequestDetails();
        if (rc != RC_OK) utCopy(m_msgBuffer, sizeof m_msgBuffer, logPathQuery.GetMessageBuffer());
    }
    return rc;
}

// Nothing found gets the no-log-backup text; other failures keep the query's text. The code is
// returned unchanged.
int DKyvRestoreLogArchiveEri::queryFailure(int rc, const char* queryText) {
    if (isNothingFound(rc)) catalogText(m_msgBuffer, sizeof m_msgBuffer, kMsgNoLogBackup);
    else utCopy(m_msgBuffer, sizeof m_msgBuffer, queryText);
    return rc;
}

// Queries every log backup ("*"), sorts them newest first and takes the log identifier from the
// high-level name of the newest one. known is set only on success.
int DKyvRestoreLogArchiveEri::newestLogId(DQrtApiStatus& status, bool& known, UNIVERSALDOCID& latestLogId) {
    CLinkedList<logInfo_s> allLogs;
    CLinkedList<S_qryRespBackupData> found;
    if (appendLogName(allLogs, "*") != RC_OK) return agentRcText(RC_NO_MEMORY, m_msgBuffer, sizeof m_msgBuffer);
    DKyvQueryLogBackupEri query(&status, m_qrtHandle, m_serverName, &allLogs, 0, nullptr, nullptr, &found,
                                GetCancelPtr(), &m_sessInfo, nullptr);
    catalogText(m_statusText, sizeof m_statusText, kMsgQueryingLogBackups);
    CallbackStatusMsg(m_statusText);
    int rc = query.ProcessRequestDetails();
    if (rc != RC_OK) return queryFailure(rc, query.GetMessageBuffer());
    found.sortbmrg(compareNewestFirst, nullptr);
    S_qryRespBackupData* newest = found.getFirst();
    // A query that succeeded with no entries is reported as 112 with the no-log-backup text.
    if (newest == nullptr) {
        catalogText(m_msgBuffer, sizeof m_msgBuffer, kMsgNoLogBackup);
        return RC_NO_MATCHING_BACKUP;
    }
    uint32_t number = 0;
    rc = extractHlLogInfo(newest->objName.hl, m_sessInfo.dirDelimiter, number, latestLogId);
    if (rc != RC_OK) return agentRcText(rc, m_msgBuffer, sizeof m_msgBuffer, ShownName(newest->objName.hl).text);
    known = true;
    AGT_TRACE(TR_ERI, "DKyvRestoreLogArchiveEri: the newest log backup is %s%s\n", newest->objName.hl,
              newest->objName.ll);
    return RC_OK;
}

// Appends the backups matching the specifications and the date range to the working backup list.
// The status text is skipped when newestLogId already showed it.
int DKyvRestoreLogArchiveEri::queryLogBackups(DQrtApiStatus& status, bool newestQueried) {
    DKyvQueryLogBackupEri query(&status, m_qrtHandle, m_serverName, m_logInfoListP, m_bInactive, m_fromDateTime,
                                m_toDateTime, m_VornBUInfoListP, GetCancelPtr(), &m_sessInfo, nullptr);
    if (!newestQueried) {
        catalogText(m_statusText, sizeof m_statusText, kMsgQueryingLogBackups);
        CallbackStatusMsg(m_statusText);
    }
    const int rc = query.ProcessRequestDetails();
    if (rc != RC_OK) return queryFailure(rc, query.GetMessageBuffer());
    // Unmatched names are only reported as a status text; the request still succeeds.
    if (query.GetNotFoundText() != nullptr && query.GetNotFoundText()[0] != '\0') {
        catalogText(m_statusText, sizeof m_statusText, kMsgNamesNotFound, ShownName(query.GetNotFoundText()).text);
        CallbackStatusMsg(m_statusText);
    }
    return RC_OK;
}

// The caller fills m_statusText with the reason first. record advances to the next entry, so
// callers do not call getNext after a drop.
void DKyvRestoreLogArchiveEri::dropEntry(S_qryRespBackupData*& record, int& listChanged) {
    logInfoOf(*record)->restoreRunWord = RC_ENTRY_SKIPPED;
    sendLogEnd(&m_statusCallBack, 0, 0, logFileNameOf(*record), m_statusText, RC_ENTRY_SKIPPED);
    AGT_TRACE(TR_ERI, "DKyvRestoreLogArchiveEri: %s%s dropped: %s", record->objName.hl, record->objName.ll,
              m_statusText);
    record = m_VornBUInfoListP->remove(record);
    listChanged = 1;
}

// Keeps only the extents whose high-level name parses to the newest log identifier. Others are
// dropped with the identifier's four words as text, or with the parse error. A cancel stops the
// walk.
void DKyvRestoreLogArchiveEri::dropOtherLogIds(const UNIVERSALDOCID& latestLogId, int& listChanged) {
    const char delimiter = m_sessInfo.dirDelimiter;
    S_qryRespBackupData* record = m_VornBUInfoListP->getFirst();
    while (record != nullptr && GetCancelStatus() == 0) {
        uint32_t number = 0;
        UNIVERSALDOCID logId;
        const int parseRc = extractHlLogInfo(record->objName.hl, delimiter, number, logId);
        if (parseRc == RC_OK && memcmp(logId.Bytes, latestLogId.Bytes, sizeof logId.Bytes) == 0) {
            record = m_VornBUInfoListP->getNext(record);
            continue;
        }
        if (parseRc == RC_OK) {
            uint32_t words[4];
            logIdWords(logId, words);
            catalogText(m_statusText, sizeof m_statusText, kMsgOtherLogId, words[0], words[1], words[2], words[3]);
        } else {
            agentRcText(parseRc, m_statusText, sizeof m_statusText, ShownName(record->objName.hl).text, delimiter);
        }
        dropEntry(record, listChanged);
    }
}

// Drops each extent whose target file exists (text msgNum) or cannot be tested. A name that gives
// no target path is kept.
void DKyvRestoreLogArchiveEri::dropExistingFiles(const char* logDir, int msgNum, int& listChanged) {
    S_qryRespBackupData* record = m_VornBUInfoListP->getFirst();
    char target[kLogTargetPathSize];
    while (record != nullptr && GetCancelStatus() == 0) {
        // A stored name that cannot be a local file name stays: the restore of the list
        // refuses it and reports it as a failure.
        if (buildLogTargetPath(logDir, logFileNameOf(*record), target, sizeof target, nullptr, 0) != RC_OK) {
            record = m_VornBUInfoListP->getNext(record);
            continue;
        }
        int isFile = 0;
        const int testRc = psIsAFile(target, &isFile);
        if (testRc == RC_OK && isFile == 0) {
            record = m_VornBUInfoListP->getNext(record);
            continue;
        }
        if (testRc == RC_OK) {
            catalogText(m_statusText, sizeof m_statusText, msgNum, ShownName(target).text);
            removeEndedRunsMark(target);
        } else {
            unreachableTarget(target, testRc, errno, m_statusText, sizeof m_statusText);
        }
        dropEntry(record, listChanged);
    }
}

int DKyvRestoreLogArchiveEri::pick(int listChanged) {
    // Unlike the database pick, a missing function is checked before the empty list, and 419 comes
    // back without a text.
    if (m_pickCallbackP == nullptr) {
        AGT_TRACE(TR_ERI, "DKyvRestoreLogArchiveEri: a pick was asked for without a pick function\n");
        return RC_INTERNAL_ERROR;
    }
    if (m_VornBUInfoListP->getCount() == 0) return RC_OK;
    char noPointInTime[1] = "";
    // The log pick has no point in time, so an empty text is passed. The pick list's quit code
    // becomes 415.
    const int answer = m_pickCallbackP(*m_VornBUInfoListP, kPickListLogBackups, noPointInTime, listChanged);
    return answer == RC_PICK_QUIT ? RC_CANCELLED : answer;
}

// Fails with RC_LOG_IDS_MIXED as soon as two parseable extents name different log identifiers. The
// first parseable one is the reference. Unparseable names are passed over, and an empty list gives
// 0.
int DKyvRestoreLogArchiveEri::checkOneLogId() {
    const char delimiter = m_sessInfo.dirDelimiter;
    bool haveReference = false;
    UNIVERSALDOCID reference;
    for (S_qryRespBackupData* record = m_VornBUInfoListP->getFirst(); record != nullptr;
         record = m_VornBUInfoListP->getNext(record)) {
        uint32_t number = 0;
        UNIVERSALDOCID logId;
        if (extractHlLogInfo(record->objName.hl, delimiter, number, logId) != RC_OK) continue;
        if (!haveReference) {
            reference = logId;
            haveReference = true;
        } else if (memcmp(reference.Bytes, logId.Bytes, sizeof logId.Bytes) != 0) {
            AGT_TRACE(TR_ERI, "DKyvRestoreLogArchiveEri: %s belongs to another log identifier\n", record->objName.hl);
            return RC_LOG_IDS_MIXED;
        }
    }
    return RC_OK;
}

// Depends on the newest-first order set after the query; drops and removals keep that order. So of
// each object only its newest version stays. The inner loop does not check for cancel.
void DKyvRestoreLogArchiveEri::dropOlderDuplicates() {
    for (S_qryRespBackupData* record = m_VornBUInfoListP->getFirst(); record != nullptr && GetCancelStatus() == 0;
         record = m_VornBUInfoListP->getNext(record)) {
        S_qryRespBackupData* later = m_VornBUInfoListP->getNext(record);
        while (later != nullptr) {
            if (sameObject(*record, *later)) later = m_VornBUInfoListP->remove(later);
            else later = m_VornBUInfoListP->getNext(later);
        }
    }
}

// The end message 5213 is written whatever restoreLogList returned, with the bytes and seconds it
// left. Storage-log failures do not change the result.
int DKyvRestoreLogArchiveEri::restoreList(DQrtApiStatus& status, const char* logDir, int bReplace) {
    char serverText[kQrtMsgBufferSize];
    writeVornServerLog(&status, serverText, m_qrtHandle, kMsgLogRestoreBegins, m_serverInfo.serverName);
    const int rc = restoreLogList(m_settings.statusMilliSeconds, &m_statusCallBack, *m_VornBUInfoListP, m_serverInfo,
                                  m_sessInfo, m_settings.bMountWait, m_settings.bufferSize, m_settings.numBuffers,
                                  *GetCancelPtr(), m_qrtHandle, bReplace, logDir, m_seconds, m_bytes, m_logsRestored,
                                  m_settings.bStatistics, m_msgBuffer);
    char bytesText[24];
    I64toCh(m_bytes, bytesText, sizeof bytesText, 10);
    writeVornServerLog(&status, serverText, m_qrtHandle, kMsgLogRestoreEnded, m_serverInfo.serverName, m_logsRestored,
                       bytesText, m_seconds, RequestFigures(m_bytes, m_seconds).rate);
    return rc;
}

void DKyvRestoreLogArchiveEri::finish(int rc) {
    const uint32_t counts[] = {m_logsFound, m_logsRequested, m_logsRestored};
    sendFinish(kLogRestoreCommand, counts, 3, m_bytes, m_seconds, rc);

    const RequestFigures figures(m_bytes, m_seconds);
    writeActivityLogMsg(kMsgLogRestoreSummary, m_logsFound, m_logsRequested, m_logsRestored, figures.rateText,
                     figures.bytesText, figures.secondsText);
    writeFailure(rc);
}

int DKyvRestoreLogArchiveEri::ProcessRequestDetails() {
    AGT_TRACE_SCOPE(scope, TR_ERI, "DKyvRestoreLogArchiveEri::ProcessRequestDetails");
    // The counts are cleared first so that finish reports zeros for steps that never ran.
    m_logsFound = m_logsRequested = m_logsRestored = 0;
    resetRun();
    DKyvApiStatus mailStatus;
    DQrtApiStatus status;
    CFirstFailureRc rc;
    // working gates each step: it stops at the first failure or a raised cancel flag.
    auto working = [&]() { return rc == RC_OK && GetCancelStatus() == 0; };

    // The directory to restore into: the INTO directory, else (below) the server's log directory.
    char logDir[kLogDirSize] = "";
    if (GetCancelStatus() == 0 && m_szRestoreIntoPath != nullptr) {
        // An INTO directory that would not fit logDir fails the request; logDir stays empty.
        if (strlen(m_szRestoreIntoPath) > kIntoPathMax) {
            AGT_TRACE(TR_ERI, "DKyvRestoreLogArchiveEri: the INTO directory is longer than %zu\n", kIntoPathMax);
            rc = agentRcText(RC_PATH_BUFFER_SHORT, m_msgBuffer, sizeof m_msgBuffer);
        } else {
            utCopy(logDir, sizeof logDir, m_szRestoreIntoPath);
        }
    }
    // Without an INTO directory the logs go to the mail server's own log directory. An extent
    // that stands there is the server's (the active one, or a full one not yet archived: the
    // server deletes what it archived), and any archived copy of it is older: replacing it
    // would lose log records, so there nothing is replaced.
    const bool serversLogDir = logDir[0] == '\0';
    // In the server's own directory replacing is always off, whatever the caller asked.
    const int bReplace = serversLogDir ? 0 : m_bReplace;
    rc = sendStart(kLogRestoreCommand);

    // The mail-server runtime, the server's identity and its log directory.
    bool runtimeStarted = false;
    if (working()) sendStatusText(kMsgRequestStarted);
    if (working()) {
        rc = initRequestMailRuntime(mailStatus, m_msgBuffer, sizeof m_msgBuffer);
        runtimeStarted = rc == RC_OK;
    }
    if (working()) rc = identityAndLogDir(mailStatus, logDir);

    // The storage session.
    if (working()) rc = logon(status);

    // The backups to restore.
    bool latestKnown = false;
    UNIVERSALDOCID latestLogId;
    memset(&latestLogId, 0, sizeof latestLogId);
    // Without a pick, named extents are limited to the newest log identifier. A pick leaves the
    // choice to the caller.
    const bool newestQueried = working() && m_bPick == 0 && m_logInfoListP->getCount() > 0;
    if (newestQueried) rc = newestLogId(status, latestKnown, latestLogId);
    bool keepLatestOnly = false;
    // With neither backups nor names the request restores only the newest extent: "*" is queried,
    // and afterwards only the newest object is kept.
    if (working() && m_VornBUInfoListP->getCount() == 0 && m_logInfoListP->getCount() == 0) {
        rc = appendLogName(*m_logInfoListP, "*");
        if (rc != RC_OK) agentRcText(rc, m_msgBuffer, sizeof m_msgBuffer);
        keepLatestOnly = rc == RC_OK;
    }
    if (working() && m_logInfoListP->getCount() > 0) rc = queryLogBackups(status, newestQueried);
    // The sort is what compareNewestFirst and dropOlderDuplicates depend on.
    if (working()) {
        m_logsFound = m_VornBUInfoListP->getCount();
        m_VornBUInfoListP->sortbmrg(compareNewestFirst, nullptr);
    }
    if (keepLatestOnly) {
        // The "*" was added to this list, so it is emptied again, even when the query failed.
        m_logInfoListP->freeAll();
        S_qryRespBackupData* newest = m_VornBUInfoListP->getFirst();
        // Every version of the newest object stays here; dropOlderDuplicates later keeps only the
        // first.
        S_qryRespBackupData* record = newest != nullptr ? m_VornBUInfoListP->getNext(newest) : nullptr;
        while (working() && record != nullptr) {
            if (sameObject(*record, *newest)) record = m_VornBUInfoListP->getNext(record);
            else record = m_VornBUInfoListP->remove(record);
        }
    }

    // What must not be restored.
    int listChanged = 0;
    if (working() && latestKnown) dropOtherLogIds(latestLogId, listChanged);
    // Any replace value other than 1 drops existing files. In the server's directory the text says
    // the file is the server's own.
    if (working() && bReplace != 1)
        dropExistingFiles(logDir, serversLogDir ? kMsgLogInServersDir : kMsgLogFileExists, listChanged);
    if (working()) {
        // Every remaining entry starts with run word 0, and is marked unpicked before a pick (so
        // the pick function chooses) or picked without one.
        for (S_qryRespBackupData* record = m_VornBUInfoListP->getFirst(); record != nullptr;
             record = m_VornBUInfoListP->getNext(record)) {
            logInfoOf(*record)->restoreRunWord = 0;
            logInfoOf(*record)->bIsPicked = m_bPick == 1 ? 0 : 1;
        }
    }
    if (working() && m_bPick == 1) {
        rc = pick(listChanged);
        S_qryRespBackupData* record = m_VornBUInfoListP->getFirst();
        // Unpicked entries are removed only while working; after a failed or quit pick they stay,
        // but nothing is restored.
        while (working() && record != nullptr) {
            if (logInfoOf(*record)->bIsPicked != 1) record = m_VornBUInfoListP->remove(record);
            else record = m_VornBUInfoListP->getNext(record);
        }
    }
    // A mixed list fails the whole request, also when it came from the caller.
    if (working()) rc = checkOneLogId();
    if (working()) dropOlderDuplicates();

    // The restore.
    if (working()) {
        for (S_qryRespBackupData* record = m_VornBUInfoListP->getFirst(); record != nullptr;
             record = m_VornBUInfoListP->getNext(record))
            logInfoOf(*record)->restoreRunWord = 0;
        m_logsRequested = m_VornBUInfoListP->getCount();
        // An empty list restores nothing and keeps rc 0.
        if (m_logsRequested > 0) rc = restoreList(status, logDir, bReplace);
    }

    // Closing steps, always.
    closeSession(status, mailStatus, runtimeStarted, rc);
    // A cancel that no step reported becomes 415.
    if (rc == RC_OK && GetCancelStatus() != 0) rc = RC_CANCELLED;
    finish(rc);
    return scope.result(rc);
}
