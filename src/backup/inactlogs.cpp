// Database backup and log archiving: the log inactivation request.
#include "backup/inactlogs.h"

#include <cstring>

#include "agent/agenttrace.h"
#include "agent/linkedlist.h"
#include "agent/options.h"
#include "agent/processobjects.h"
#include "agent/rcmessage.h"
#include "backup/logsteps.h"
#include "query/querykyv.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "formats/objinfo.h"
#include "formats/objnames.h"
#include "datamover/storageanswer.h"
#include "mailapi/kyvapi.h"
#include "query/querydbbackup.h"
#include "storage/queryeri.h"
#include "storage/serverlog.h"

DKyvInactLogsEri::DKyvInactLogsEri(const RequestSettings& settings, char* szKyvServerName,
                                   uint16_t* numLogsInactivatedP)
    : DRequestBase(settings), m_szKyvServerName(szKyvServerName), m_numLogsInactivatedP(numLogsInactivatedP) {
    // The own buffer starts empty, so a request given no name buffer always looks the server name
    // up during the run.
    m_ownServerName[0] = '\0';
    // A caller without a name buffer gets the looked-up name in the request's own.
    if (m_szKyvServerName == nullptr) m_szKyvServerName = m_ownServerName;
    // With no caller counter the count lives in m_ownCount, so every later write through
    // m_numLogsInactivatedP can go ahead without a null check.
    if (m_numLogsInactivatedP == nullptr) m_numLogsInactivatedP = &m_ownCount;
    *m_numLogsInactivatedP = 0;
    // Zeroed before the logon fills it; inactivateLogs later reads its directory delimiter and its
    // per-transaction object maximum.
    memset(&m_sessInfo, 0, sizeof m_sessInfo);
    // szKyvServerName here is the argument, not the member, so the trace shows when the request's
    // own buffer was taken.
    AGT_TRACE(TR_ERI, "DKyvInactLogsEri: node %s, options file %s, server \"%s\"%s\n", getNullString(settings.node),
              getNullString(settings.optFile), m_szKyvServerName, szKyvServerName == nullptr ? " (own buffer)" : "");
}

DKyvInactLogsEri::~DKyvInactLogsEri() { AGT_TRACE(TR_ERI, "Enter/Exit DKyvInactLogsEri::~DKyvInactLogsEri\n"); }

void DKyvInactLogsEri::storageFailure(int code) {
    AGT_TRACE(TR_ERI, "DKyvInactLogsEri: storage answer %d\n", code);
    // The text explains the request's code: an earlier failure of another kind keeps its own.
    if (m_rc == 0 || m_rc == RC_REQUEST_FAILED) qrtStorageText(&m_qrtStatus, m_qrtHandle, code, m_msgBuffer);
    // Only the first failure sets the code, so an earlier 415 or query code survives a later
    // storage failure, while later storage failures still replace the text when the code is
    // already 402.
    if (m_rc == 0) m_rc = RC_REQUEST_FAILED;
}

void DKyvInactLogsEri::logOn() {
    const int rc = gQrtApiObjP->Logon(&m_qrtStatus, &m_sessInfo, &m_qrtHandle);
    if (rc == 0) return;
    // A failed logon leaves handle 0 and a non-zero m_rc, which keeps loggedOn false in
    // ProcessRequestDetails, so no logoff or cached messages follow.
    m_qrtHandle = 0;
    if (rc == RC_PW_CANCELLED) {
        // A declined password prompt is reported as a cancel with its catalog text, not as a
        // storage failure.
        m_rc = agentRcText(RC_CANCELLED, m_msgBuffer, sizeof m_msgBuffer);
    } else {
        storageFailure(rc);
    }
}

void DKyvInactLogsEri::lookUpServerName() {
    DKyvApiStatus kyvStatus;
    // The mail runtime is started only for the identity query and is ended below whatever that
    // query returns.
    const int initRc = startLogRequestMailRuntime(&kyvStatus, m_msgBuffer, sizeof m_msgBuffer);
    if (initRc != 0) {
        m_rc = initRc;
        return;
    }
    KyvServerInfo_t serverInfo;
    memset(&serverInfo, 0, sizeof serverInfo);
    const int rc = queryServerIdentity(&kyvStatus, serverInfo, GetCancelPtr(), m_msgBuffer, sizeof m_msgBuffer);
    if (rc != 0) m_rc = rc;
    const int termRc = gKyvApiObjP->Term(&kyvStatus);
    AGT_TRACE(TR_ERI, "DKyvInactLogsEri: server %s looked up, rc = %d, end of the runtime %d\n", serverInfo.serverName,
              rc, termRc);
    // The name is copied only on success, bounded by the identity field's size, the same size as
    // m_ownServerName.
    if (rc == 0) utCopy(m_szKyvServerName, sizeof serverInfo.serverName, serverInfo.serverName);
}

int DKyvInactLogsEri::queryBackups(int queryType, CLinkedList<S_qryRespBackupData>& results) {
    CLinkedList<dbInfo_s> specs;
    dbInfo_s every;
    memset(&every, 0, sizeof every);
    // The single specification "*" asks for every object of the given kind on the server.
    utCopy(every.name, sizeof every.name, "*");
    // A failed append ends the request with 102 before any query.
    if (specs.addTail(every) != 0) return m_rc = RC_NO_MEMORY;
    DKyvQueryBackupEri query(&m_qrtStatus, m_qrtHandle, m_szKyvServerName, &specs, 0, 1, queryType, nullptr, nullptr,
                             &results, GetCancelPtr(), &m_sessInfo, nullptr, nullptr, 0);
    const int rc = query.ProcessRequestDetails();
    AGT_TRACE(TR_ERI, "DKyvInactLogsEri: %s query: rc %d, %u objects\n",
              queryType == kQueryTypeDatabases ? "database" : "log", rc, results.getCount());
    if (rc == 0) return 0;
    if (rc == RC_NO_MATCHING_BACKUP || rc == RC_NO_MATCHING_FS) {
        // Nothing of that kind is stored: not a failure.
        results.freeAll();
        return 0;
    }
    // Other failures keep the query's own text when it has one and become the request's code.
    const char* text = query.GetMessageBuffer();
    if (text != nullptr && text[0] != '\0') utCopy(m_msgBuffer, sizeof m_msgBuffer, text);
    return m_rc = rc;
}

int DKyvInactLogsEri::buildDbLogList(CLinkedList<S_qryRespBackupData>& dbBackups,
                                     CLinkedList<dbLogEntry_s>& dbLogList) {
    for (S_qryRespBackupData* backup = dbBackups.getFirst(); backup != nullptr; backup = dbBackups.getNext(backup)) {
        dbObjInfo_s info;
        memcpy(&info, backup->objInfo, sizeof info);
        // Linear search for an entry with the same log identifier; a repeated identifier only
        // lowers the stored extent, so each entry ends with the minimum. For example, backups of
        // one identifier with extents 7, 4 and 9 leave one entry holding 4.
        dbLogEntry_s* entry = dbLogList.getFirst();
        while (entry != nullptr && memcmp(&entry->logId, &info.logId, sizeof entry->logId) != 0)
            entry = dbLogList.getNext(entry);
        if (entry != nullptr) {
            if (info.logExtent < entry->logExtent) entry->logExtent = info.logExtent;
            continue;
        }
        dbLogEntry_s added;
        added.logId = info.logId;
        added.logExtent = info.logExtent;
        if (dbLogList.addTail(added) != 0) return m_rc = RC_NO_MEMORY;
    }
    AGT_TRACE(TR_ERI, "DKyvInactLogsEri: %u database backups, %u log identifiers\n", dbBackups.getCount(),
              dbLogList.getCount());
    return 0;
}

void DKyvInactLogsEri::inactivateLogs(CLinkedList<S_qryRespBackupData>& returnLogList,
                                      CLinkedList<dbLogEntry_s>& dbLogList, CLinkedList<s_vornMsgList>& messages) {
    const char delimiter = m_sessInfo.dirDelimiter;
    // One transaction is begun before the loop, so even an empty log list opens a transaction and
    // commits it with nothing counted.
    int code = gQrtApiObjP->dqrtBeginTxn(&m_qrtStatus, m_qrtHandle);
    if (code != 0) {
        storageFailure(code);
        return;
    }
    bool txnOpen = true;
    bool lastCallOk = true;
    uint16_t numLogsInactivatedPerTxn = 0;
    // Inactivations the storage server accepted in the open transaction; they count once the
    // transaction is committed.
    uint16_t acceptedInTxn = 0;

    // Ends the open transaction with vote; the accepted inactivations count when it committed.
    auto endTxn = [&](unsigned char vote) {
        unsigned short reason = 0;
        code = gQrtApiObjP->dqrtEndTxn(&m_qrtStatus, m_qrtHandle, vote, &reason);
        // Whether the end counts as a failure is judged by txnEndedWell from both the code and the
        // server's reason.
        const bool endedWell = txnEndedWell(code, reason);
        // Only a commit that the server took with no reason of its own counts.
        if (code == 0 && reason == 0 && vote == QRT_VOTE_COMMIT)
            *m_numLogsInactivatedP = static_cast<uint16_t>(*m_numLogsInactivatedP + acceptedInTxn);
        AGT_TRACE(TR_ERI, "DKyvInactLogsEri: transaction of %u inactivations ended (vote %u): %d, reason %u\n",
                  acceptedInTxn, vote, code, reason);
        if (!endedWell) storageFailure(txnEndTextCode(code, reason));
        // lastCallOk feeds the final vote at the loop's end; after an intermediate end it reflects
        // that end's result.
        lastCallOk = code == 0;
        txnOpen = false;
        acceptedInTxn = 0;
        numLogsInactivatedPerTxn = 0;
    };

    for (S_qryRespBackupData* object = returnLogList.getFirst(); object != nullptr;
         object = returnLogList.getNext(object)) {
        uint32_t hlLogExtent = 0;
        UNIVERSALDOCID hlLogId;
        // The extent number and log identifier are read from the object's high-level name.
        if (extractHlLogInfo(object->objName.hl, delimiter, hlLogExtent, hlLogId) != 0) {
            // Not a log extent's name: nothing tells which backup needs it, so it stays.
            AGT_TRACE(TR_ERI, "DKyvInactLogsEri: %s%s is not named as a log extent; kept\n", object->objName.hl,
                      object->objName.ll);
            continue;
        }
        dbLogEntry_s* entry = dbLogList.getFirst();
        while (entry != nullptr && memcmp(&entry->logId, &hlLogId, sizeof hlLogId) != 0) entry = dbLogList.getNext(entry);
        // An extent stays when its identifier has an entry and its number is at or above that
        // entry's lowest extent; with a lowest of 4, extents 4 and 5 stay and 3 is inactivated,
        // and every extent of an identifier no database backup carries goes.
        const bool bLogIdDiff = entry == nullptr;
        if (!bLogIdDiff && hlLogExtent >= entry->logExtent) continue;

        // A full transaction is committed before the next deletion: with a maximum of 2, the third
        // extent commits the first two and begins a new transaction. This intermediate end always
        // votes commit.
        if (txnOpen && numLogsInactivatedPerTxn >= m_sessInfo.maxObjPerTxn) endTxn(QRT_VOTE_COMMIT);
        if (!txnOpen) {
            code = gQrtApiObjP->dqrtBeginTxn(&m_qrtStatus, m_qrtHandle);
            lastCallOk = code == 0;
            // When a new transaction cannot begin, this extent is skipped and the next extent
            // tries to begin one again.
            if (code != 0) {
                storageFailure(code);
                continue;
            }
            txnOpen = true;
        }
        // A leading delimiter is dropped from the low-level name for the messages.
        const char* name = object->objName.ll[0] == delimiter ? object->objName.ll + 1 : object->objName.ll;
        cacheMsgForVornServerLog(&messages, kMsgLogInactivating, name);
        qrtDelInfo delInfo;
        memset(&delInfo, 0, sizeof delInfo);
        delInfo.backInfo.stVersion = QRT_DELINFO_VERSION;
        delInfo.backInfo.objNameP = &object->objName;
        delInfo.backInfo.copyGroup = object->copyGroup;
        // A backup-object deletion is what inactivates the extent; it counts only in acceptedInTxn
        // until its transaction commits.
        code = gQrtApiObjP->dqrtDeleteObj(&m_qrtStatus, m_qrtHandle, QRT_DEL_BACKUP, delInfo);
        lastCallOk = code == 0;
        if (code == 0) {
            acceptedInTxn++;
            numLogsInactivatedPerTxn++;
            cacheMsgForVornServerLog(&messages, kMsgLogInactivated, name);
        } else {
            storageFailure(code);
            cacheMsgForVornServerLog(&messages, kMsgLogNotInactivated, name);
        }
    }
    // The last end votes by the last call: a refused last deletion, or a failed begin, aborts the
    // open transaction, and its accepted inactivations are not added to the count.
    if (txnOpen) endTxn(lastCallOk ? QRT_VOTE_COMMIT : QRT_VOTE_ABORT);
}

int DKyvInactLogsEri::ProcessRequestDetails() {
    return agtTracedCall(TR_ERI, "DKyvInactLogsEri::ProcessRequestDetails", [&]() -> int {
        m_rc = 0;
        m_msgBuffer[0] = '\0';
        bool loggedOn = false;
        bool beginSent = false;
        CLinkedList<s_vornMsgList> messages;
        CLinkedList<S_qryRespBackupData> dbBackups;
        CLinkedList<S_qryRespBackupData> returnLogList;
        CLinkedList<dbLogEntry_s> dbLogList;
        char storageText[kQrtRequestTextSize];

        // Each step runs only when cancelCheck lets it go on, so a cancel or failure before the
        // inactivations stops the steps after it.
        if (cancelCheck(m_rc)) {
            logOn();
            loggedOn = m_rc == 0;
        }
        if (cancelCheck(m_rc) && m_szKyvServerName[0] == '\0') {
            lookUpServerName();
            cancelCheck(m_rc);
        }
        // 5231 goes out only when everything so far succeeded; beginSent then decides whether the
        // closing 5232 is sent, so the two always appear as a pair.
        if (m_rc == 0) {
            const int logRc = writeVornServerLog(&m_qrtStatus, storageText, m_qrtHandle, kMsgInactivationBegins,
                                                 m_szKyvServerName);
            beginSent = logRc == 0;
            AGT_TRACE(TR_ERI, "DKyvInactLogsEri: message 5231 sent: %d\n", logRc);
        }
        if (m_rc == 0) queryBackups(kQueryTypeDatabases, dbBackups);
        // The lowest-extent list is built from the database backups before the log query, since
        // inactivateLogs compares each log extent against it.
        if (cancelCheck(m_rc)) buildDbLogList(dbBackups, dbLogList);
        if (m_rc == 0) {
            queryBackups(kQueryTypeLogs, returnLogList);
            cancelCheck(m_rc);
        }
        // Once the inactivations begin, no cancel check runs until they are all done.
        if (m_rc == 0) inactivateLogs(returnLogList, dbLogList, messages);

        // The cached per-extent messages are sent whenever the logon succeeded, even after a
        // failure, so the activity log records every extent that was tried.
        if (loggedOn) {
            const int cacheRc = writeCachedMsgs(&m_qrtStatus, storageText, m_qrtHandle, &messages);
            AGT_TRACE(TR_ERI, "DKyvInactLogsEri: cached messages sent: %d\n", cacheRc);
        }
        if (beginSent) {
            // The count reported is that of committed inactivations only.
            const int logRc = writeVornServerLog(&m_qrtStatus, storageText, m_qrtHandle, kMsgInactivationEnds,
                                                 m_szKyvServerName, static_cast<unsigned>(*m_numLogsInactivatedP));
            AGT_TRACE(TR_ERI, "DKyvInactLogsEri: message 5232 sent: %d\n", logRc);
        }
        if (loggedOn) {
            const int logoffRc = gQrtApiObjP->Logoff(&m_qrtStatus, m_qrtHandle);
            // A failed logoff becomes 402 only when no earlier step already set the request's
            // code.
            if (logoffRc != 0) storageFailure(logoffRc);
            m_qrtHandle = 0;
        }
        writeFailure(m_rc);
        return m_rc;
    });
}
