// Restore: the database restore request (see restoreeri.h).
#include "restore/restoreeri.h"

#include <cerrno>
#include <cstring>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/console.h"
#include "common/ut/num.h"
#include "common/ut/rc.h"
#include "common/unx/psenv.h"
#include "common/ut/shownname.h"
#include "dbfileops/dbfileops.h"
#include "formats/sortorders.h"
#include "query/querydbbackup.h"
#include "query/querykyv.h"
#include "restore/restoredblist.h"
#include "restore/restoretemp.h"
#include "storage/serverlog.h"
#include "storage/storagedate.h"

namespace {

// Two entries are the same database when the file space, high-level and low-level names all match.
// Object id and insertion date are not compared, so different versions of one database count as
// equal.
bool sameDatabase(const S_qryRespBackupData& a, const S_qryRespBackupData& b) {
    return strcmp(a.objName.fs, b.objName.fs) == 0 && strcmp(a.objName.hl, b.objName.hl) == 0 &&
           strcmp(a.objName.ll, b.objName.ll) == 0;
}

// The backup list as it stands, under the engine trace flag.
void traceBackupList(CLinkedList<S_qryRespBackupData>* list, const char* description) {
    // With the engine trace flag off this returns before counting or walking the list. A null list
    // is traced as 0 backups.
    if (!TR_ENG) return;
    AGT_TRACE(TR_ENG, "%s: %u backups\n", description, list != nullptr ? list->getCount() : 0u);
    if (list == nullptr) return;
    for (S_qryRespBackupData* entry = list->getFirst(); entry != nullptr; entry = list->getNext(entry))
        AGT_TRACE(TR_ENG, "  %s%s%s, id %u.%u, inserted %04u-%02u-%02u %02u:%02u:%02u, picked %d, rc %d\n",
                  entry->objName.fs, entry->objName.hl, entry->objName.ll, entry->objId.hi, entry->objId.lo,
                  entry->insDate.year, entry->insDate.month, entry->insDate.day, entry->insDate.hour,
                  entry->insDate.minute, entry->insDate.second, entryIsPicked(*entry), entryRestoreRc(*entry));
}

}  // namespace

DKyvRestoreEri::DKyvRestoreEri(const RequestSettings& settings, CLinkedList<dbInfo_s>* dbInputListP,
                               CLinkedList<S_qryRespBackupData>* vornBUInfoListP, int bSubDir, int bActivate,
                               nfDate* pitDateTimeP, int bPick, KyvPickCallback_t pickCallbackP, int bReplace,
                               int bInactive, const char* serverName, const char* szRestoreIntoPath)
    : DKyvRestoreBaseEri(settings, serverName, bPick, pickCallbackP),
      m_dbInputListP(dbInputListP),
      m_VornBUInfoListP(vornBUInfoListP),
      m_bSubDir(bSubDir),
      m_bActivate(bActivate),
      m_pitDateTimeP(pitDateTimeP),
      m_bReplace(bReplace),
      m_bInactive(bInactive),
      m_szRestoreIntoPath(szRestoreIntoPath) {
    // Null INTO path and config file are traced as empty, and only whether a point in time was
    // given is shown, not its value.
    AGT_TRACE(TR_ERI,
              "DKyvRestoreEri: server <%s>, into <%s>, options file <%s>, node <%s>, config <%s>, buffers %u x %u KB, "
              "activate %d, pick %d, replace %d, inactive %d, subdirs %d, statistics %d, point in time %s\n",
              m_serverName, m_szRestoreIntoPath != nullptr ? m_szRestoreIntoPath : "", m_settings.optFile,
              m_settings.node, m_settings.configFile != nullptr ? m_settings.configFile : "", m_settings.numBuffers,
              m_settings.bufferSize, m_bActivate, m_bPick, m_bReplace, m_bInactive, m_bSubDir, m_settings.bStatistics,
              m_pitDateTimeP != nullptr ? "given" : "none");
}

// Turns the point in time into a storage date, runs the database backup query over the
// specifications into found, and maps the query's outcome onto the request's message buffer and
// status texts.
int DKyvRestoreEri::queryBackups(DQrtApiStatus& status, CLinkedList<S_qryRespBackupData>& found) {
    qrtDate pointInTime;
    qrtDate* pointInTimeP = nullptr;
    if (m_pitDateTimeP != nullptr) {
        dateNfdateToDsdate(m_pitDateTimeP, &pointInTime);
        pointInTimeP = &pointInTime;
    }
    // A pick without specifications lists every database; the "*" is the request's own.
    CLinkedList<dbInfo_s> allDatabases;
    // The "*" specification lives in a local list that is destroyed on return, so the caller's
    // specification list is never changed.
    CLinkedList<dbInfo_s>* specs = m_dbInputListP;
    if (specs == nullptr || specs->getCount() == 0) {
        dbInfo_s all;
        memset(&all, 0, sizeof all);
        utCopy(all.name, sizeof all.name, "*");
        if (allDatabases.addTail(all) != RC_OK) return agentRcText(RC_NO_MEMORY, m_msgBuffer, sizeof m_msgBuffer);
        specs = &allDatabases;
    }
    catalogText(m_statusText, sizeof m_statusText, kMsgQueryingDbBackups);
    CallbackStatusMsg(m_statusText);
    DKyvQueryBackupEri query(&status, m_qrtHandle, m_serverName, specs, m_bInactive, m_bSubDir, kQueryTypeDatabases,
                             nullptr, nullptr, &found, GetCancelPtr(), &m_sessInfo, pointInTimeP, nullptr, 0);
    const int rc = query.ProcessRequestDetails();
    // No matching backup or file space (112 or 113) replaces any query text with text 5115 and is
    // returned unchanged.
    if (rc == RC_NO_MATCHING_BACKUP || rc == RC_NO_MATCHING_FS) {
        catalogText(m_msgBuffer, sizeof m_msgBuffer, kMsgNoDbBackup);
        return rc;
    }
    if (rc != RC_OK) {
        // Other failures keep the query's own text, and only when it has one. Otherwise the buffer
        // is left as it was.
        if (query.GetMessageBuffer() != nullptr && query.GetMessageBuffer()[0] != '\0')
            utCopy(m_msgBuffer, sizeof m_msgBuffer, query.GetMessageBuffer());
        return rc;
    }
    // Specifications that matched nothing are only reported as a status text; the request still
    // succeeds.
    if (query.GetNotFoundText() != nullptr && query.GetNotFoundText()[0] != '\0') {
        catalogText(m_statusText, sizeof m_statusText, kMsgDbSpecsNotFound, ShownName(query.GetNotFoundText()).text);
        CallbackStatusMsg(m_statusText);
    }
    return RC_OK;
}

// Picks the list the rest of the run works on. Without a caller's list it is found, a local of
// ProcessRequestDetails, so m_listP is valid only during that call. With a caller's list, found's
// entries are added to its tail.
int DKyvRestoreEri::mergeResults(CLinkedList<S_qryRespBackupData>& found) {
    int rc = RC_OK;
    if (m_VornBUInfoListP == nullptr) {
        m_listP = &found;
    } else {
        m_listP = m_VornBUInfoListP;
        // Adding stops at the first failure, and the list keeps whatever was added before it.
        for (S_qryRespBackupData* entry = found.getFirst(); entry != nullptr && rc == RC_OK;
             entry = found.getNext(entry))
            rc = m_listP->addTail(*entry);
        // A list that lost backups on the way is not restored.
        if (rc != RC_OK) rc = agentRcText(RC_NO_MEMORY, m_msgBuffer, sizeof m_msgBuffer);
    }
    // The marks are written even after a failed add. Before a pick every entry starts unpicked so
    // that the pick function chooses; without one every entry is picked. Each result is cleared.
    for (S_qryRespBackupData* entry = m_listP->getFirst(); entry != nullptr; entry = m_listP->getNext(entry)) {
        setEntryIsPicked(*entry, m_bPick == 1 ? 0 : 1);
        setEntryRestoreRc(*entry, 0);
    }
    return rc;
}

// Only called when replacing is off. An entry whose target (or, without activation,
// "<target>.dad") exists or cannot be tested gets result 1318 and an end record, and is removed.
// Always returns 0.
int DKyvRestoreEri::refuseExistingTargets(int& listChanged) {
    S_qryRespBackupData* entry = m_listP->getFirst();
    while (entry != nullptr) {
        char relativeName[kDbFileNameSize] = "";
        // The five extra characters leave room for the four of the pending suffix and the
        // terminator.
        char target[kDbFileNameSize + 5] = "";
        char intoName[kDbFileNameSize] = "";
        char nameText[kDbFileErrorSize] = "";
        // A backup whose names cannot be built stays: the restore list reports its name error.
        bool refused = false;
        if (getDbFileNames(relativeName, target, intoName, m_szRestoreIntoPath, entry->objName.hl, entry->objName.ll,
                           nameText, 0) == RC_OK) {
            int exists = 0;
            int rc = psIsAFile(target, &exists);
            // Only an absent target leads to the ".dad" test. Example: without activation, target
            // "a.nsf" absent and "a.nsf.dad" present refuses the entry, and the text names
            // "a.nsf.dad". With activation the ".dad" is not looked at here.
            if (rc == RC_OK && exists == 0 && m_bActivate != 1) {
                utAppend(target, sizeof target, kPendingSuffix);
                rc = psIsAFile(target, &exists);
            }
            if (rc != RC_OK) {
                unreachableTarget(target, rc, errno, m_statusText, sizeof m_statusText);
                refused = true;
            } else if (exists != 0) {
                catalogText(m_statusText, sizeof m_statusText, kMsgDbFileExists, ShownName(target).text);
                refused = true;
            }
        }
        if (!refused) {
            entry = m_listP->getNext(entry);
            continue;
        }
        AGT_TRACE(TR_ERI, "DKyvRestoreEri: %s%s refused: %s", entry->objName.hl, entry->objName.ll, m_statusText);
        setEntryRestoreRc(*entry, RC_ENTRY_SKIPPED);
        sendEntryEnd(&m_statusCallBack, 0, 0, relativeName, m_statusText, RC_ENTRY_SKIPPED);
        // remove returns the next entry, so the walk goes on without getNext.
        entry = m_listP->remove(entry);
        listChanged = 1;
    }
    return RC_OK;
}

int DKyvRestoreEri::pick(int listChanged) {
    // An empty list is never shown to the pick function.
    if (m_listP->getCount() == 0) return RC_OK;
    if (m_pickCallbackP == nullptr) {
        AGT_TRACE(TR_ERI, "DKyvRestoreEri: a pick was asked for without a pick function\n");
        return agentRcText(RC_INTERNAL_ERROR, m_msgBuffer, sizeof m_msgBuffer);
    }
    // listChanged tells the pick function that refusals already shortened the list.
    const int rc = callPick(*m_listP, kPickListDbRestore, m_pitDateTimeP, listChanged);
    // Unpicked entries are removed even when the pick function failed.
    for (S_qryRespBackupData* entry = m_listP->getFirst(); entry != nullptr;)
        entry = entryIsPicked(*entry) == 0 ? m_listP->remove(entry) : m_listP->getNext(entry);
    // From here on, found counts only the picked entries.
    m_numFound = m_listP->getCount();
    return rc;
}

void DKyvRestoreEri::keepNewestPerDatabase() {
    // Sorts newest insertion first, so the first entry of each database is its newest backup. Each
    // later entry of the same database is removed. Example: two backups of one database, the newer
    // sorted first; the older one is removed.
    m_listP->sortbmrg(compareQryRespBackupDataBackInsDateDesc, nullptr);
    // The walk compares every pair, so it is quadratic in the list length. A cancel stops it with
    // duplicates left, and the cancel check that follows keeps them from being restored.
    for (S_qryRespBackupData* entry = m_listP->getFirst(); entry != nullptr && GetCancelStatus() == 0;
         entry = m_listP->getNext(entry)) {
        for (S_qryRespBackupData* later = m_listP->getNext(entry); later != nullptr && GetCancelStatus() == 0;)
            later = sameDatabase(*entry, *later) ? m_listP->remove(later) : m_listP->getNext(later);
    }
}

// Writes 5212 to the storage server's activity log; its status and text are not looked at.
int DKyvRestoreEri::restoreList() {
    DQrtApiStatus serverLogStatus;
    char ignored[kQrtMsgBufferSize];
    writeVornServerLog(&serverLogStatus, ignored, m_qrtHandle, kMsgDbRestoreServerBegins, m_serverInfo.serverName);
    m_numEligible = m_listP->getCount();
    // m_restoreRan makes closeRun write the end message 5213 even if restoreDbList fails.
    m_restoreRan = true;
    char listText[kRestoreMsgSize];
    int rc = restoreDbList(m_settings.statusMilliSeconds, &m_statusCallBack, m_szRestoreIntoPath, *m_listP,
                           m_serverInfo, m_numActivated, m_numRestored, m_sessInfo, m_settings.bMountWait,
                           m_settings.bufferSize, m_settings.numBuffers, m_bReplace, m_bActivate, *GetCancelPtr(),
                           m_qrtHandle, m_seconds, m_bytes, m_settings.bStatistics, listText, m_settings.configFile);
    // restoreDbList clears listText on entry and fills it only when ending a get-data sequence
    // failed, so an empty text keeps the earlier message.
    if (listText[0] != '\0') utCopy(m_msgBuffer, sizeof m_msgBuffer, listText);
    // A cancel that restoreDbList did not report becomes 415.
    if (rc == RC_OK && GetCancelStatus() != 0) rc = RC_CANCELLED;
    return rc;
}

void DKyvRestoreEri::closeRun(DQrtApiStatus& status, DKyvApiStatus& mailStatus, bool mailInitialised,
                              CFirstFailureRc& rc) {
    // Nothing is written to the storage server's log when the request stopped before restoring.
    // The write happens before the session closes, since it needs the session.
    if (m_restoreRan) {
        char bytesText[24];
        I64toCh(m_bytes, bytesText, sizeof bytesText, 10);
        char ignored[kQrtMsgBufferSize];
        writeVornServerLog(&status, ignored, m_qrtHandle, kMsgDbRestoreServerEnds, m_serverName,
                           m_serverInfo.serverName, m_numRestored, bytesText, m_seconds,
                           RequestFigures(m_bytes, m_seconds).rate);
    }
    // closeSession gets rc by reference and may set it when the logoff or the runtime's end fails.
    closeSession(status, mailStatus, mailInitialised, rc);
}

void DKyvRestoreEri::finish(int rc) {
    // The four counts are sent in this order: found, eligible, restored, activated.
    const uint32_t counts[] = {m_numFound, m_numEligible, m_numRestored, m_numActivated};
    sendFinish(0, counts, 4, m_bytes, m_seconds, rc);

    const RequestFigures figures(m_bytes, m_seconds);
    writeActivityLogMsg(kMsgDbRestoreSummary, m_numFound, m_numEligible, m_numRestored, m_numActivated, figures.rateText,
                     figures.bytesText, figures.secondsText);
    writeFailure(rc);
}

int DKyvRestoreEri::ProcessRequestDetails() {
    AGT_TRACE_SCOPE(scope, TR_ERI, "DKyvRestoreEri::ProcessRequestDetails");
    resetRun();
    // The caller's list count is set first so that finish reports it even when the request fails
    // before the merge.
    m_numFound = m_VornBUInfoListP != nullptr ? m_VornBUInfoListP->getCount() : 0;
    m_numEligible = m_numRestored = m_numActivated = 0;
    m_restoreRan = false;
    m_listP = nullptr;
    DKyvApiStatus mailStatus;
    DQrtApiStatus status;
    CLinkedList<S_qryRespBackupData> found;
    CFirstFailureRc rc;
    // cancelCheck turns a raised cancel flag into 415 and runs after each step.
    auto cancelCheck = [&]() {
        if (GetCancelStatus() != 0) rc = RC_CANCELLED;
    };

    // The start; any answer but 0 ends the request before the mail and storage servers.
    rc = sendStart();
    // Nothing is opened yet, so the request ends without closeRun.
    if (rc != RC_OK) {
        finish(rc);
        return scope.result(rc);
    }
    cancelCheck();
    sendStatusText(kMsgRequestStarted);

    // The mail runtime, the storage session and the mail server's identity.
    bool mailInitialised = false;
    if (rc == RC_OK) {
        rc = initRequestMailRuntime(mailStatus, m_msgBuffer, sizeof m_msgBuffer);
        // Recorded so that closeRun ends the mail runtime only when it was started.
        mailInitialised = rc == RC_OK;
        cancelCheck();
    }
    if (rc == RC_OK) {
        rc = logon(status);
        cancelCheck();
    }
    if (rc == RC_OK) {
        rc = mailIdentity(mailStatus);
        cancelCheck();
    }

    // The backups: a query when there are specifications or a pick, merged into the caller's
    // list. After any failure nothing is restored.
    if (rc == RC_OK && ((m_dbInputListP != nullptr && m_dbInputListP->getCount() > 0) || m_bPick == 1))
        rc = queryBackups(status, found);
    // Without a query and without a caller's list, mergeResults works on the empty found list and
    // the request ends with 0.
    if (rc == RC_OK) {
        rc = mergeResults(found);
        m_numFound = m_listP->getCount();
        traceBackupList(m_listP, "Restore");
    }
    cancelCheck();

    if (rc == RC_OK) {
        int listChanged = 0;
        // With replacing on, existing targets are left for restoreDbList to replace.
        if (m_bReplace == 0) rc = refuseExistingTargets(listChanged);
        traceBackupList(m_listP, "Restore-After Replace=No but Before Pick");
        if (rc == RC_OK && m_bPick == 1) rc = pick(listChanged);
        traceBackupList(m_listP, "Restore-AFTER Pick");
        cancelCheck();
    }
    if (rc == RC_OK) {
        keepNewestPerDatabase();
        cancelCheck();
    }
    // An empty list restores nothing and keeps rc 0.
    if (rc == RC_OK && m_listP->getCount() > 0) rc = restoreList();

    // Runs after any failure as well, so the session and the runtime are always closed.
    closeRun(status, mailStatus, mailInitialised, rc);
    finish(rc);
    return scope.result(rc);
}
