// Restore: search and restore of one archived transaction log for a running recovery.
#include "restore/restorelogone.h"

#include <cstring>
#include <new>

#include "agent/agenttrace.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "formats/objinfo.h"
#include "formats/objnames.h"
#include "formats/sortorders.h"
#include "restore/restorelogcommon.h"
#include "storage/queryloop.h"

// Messages for the storage server's activity log that the recovery's log restores cache;
// cacheRecoveryMessage creates the list when g_vkrMsgsCached is 0.
CLinkedList<s_vornMsgList>* g_vkrMsgLogP = nullptr;
// 0 until cacheRecoveryMessage has created g_vkrMsgLogP and put the opening message in it, then 1;
// while it stays 0, each cached message first allocates a new list.
int g_vkrMsgsCached = 0;

namespace {

// True when record's high-level name names the log of logId and logNumber.
bool isTheLog(const S_qryRespBackupData& record, char delimiter, uint32_t logNumber, const UNIVERSALDOCID& logId) {
    // A high-level name that extractHlLogInfo cannot read as a log name never matches; otherwise
    // both the number and every byte of the id must agree.
    uint32_t number = 0;
    UNIVERSALDOCID id;
    if (extractHlLogInfo(record.objName.hl, delimiter, number, id) != RC_OK) return false;
    return number == logNumber && memcmp(id.Bytes, logId.Bytes, sizeof id.Bytes) == 0;
}

// The first element from `from` on (null: none) that is the log, up to and including `last`
// (null: to the end of the list).
S_qryRespBackupData* scanFor(CLinkedList<S_qryRespBackupData>& list, S_qryRespBackupData* from,
                             S_qryRespBackupData* last, char delimiter, uint32_t logNumber,
                             const UNIVERSALDOCID& logId) {
    // `last` is tested after the match check, so it is searched too; if the walk never meets
    // `last`, it runs to the end of the list.
    for (S_qryRespBackupData* record = from; record != nullptr; record = list.getNext(record)) {
        if (isTheLog(*record, delimiter, logNumber, logId)) return record;
        if (record == last) break;
    }
    return nullptr;
}

// The storage client's text for code into text[size].
void storageText(DQrtApiStatus& status, uint32_t qrtHandle, int code, char* text, size_t size) {
    // Does nothing for a missing or zero-sized buffer; otherwise the buffer is emptied before the
    // client writes its text.
    if (text == nullptr || size == 0) return;
    text[0] = '\0';
    gQrtApiObjP->AgtQrtRCMsg(&status, qrtHandle, static_cast<short>(code), text, static_cast<unsigned>(size), nullptr);
}

// Ends the open get-data sequence and clears the flag. 0, or 418 with the storage text.
int endGetData(DQrtApiStatus& status, uint32_t qrtHandle, int& needQrtEndGetData, char* text, size_t size) {
    // The flag is cleared even when the end fails, so callers never try to end the same sequence
    // twice.
    const int endRc = gQrtApiObjP->dqrtEndGetData(&status, qrtHandle);
    needQrtEndGetData = 0;
    if (endRc == 0) return RC_OK;
    AGT_TRACE(TR_ERI, "restoreLog: the get-data sequence could not be ended, rc = %d\n", endRc);
    storageText(status, qrtHandle, endRc, text, size);
    return RC_STORAGE_FAILED;
}

// Fills list anew with the log objects of logId from logNumber on and sorts it.
int fillLogList(uint32_t logNumber, const UNIVERSALDOCID& logId, CLinkedList<S_qryRespBackupData>& list,
                KyvServerInfo_t& kyvServerInfo, ApiSessInfo& qrtSessInfo, int& cancelled, int inactive,
                uint32_t qrtHandle, char* message) {
    // Appends to list without emptying it first, so callers call this only on an empty or freed
    // list; a failed query leaves whatever entries were added before the failure, unsorted.
    const int rc =
        getVornLogInfoList(logNumber, logId, list, kyvServerInfo, qrtSessInfo, cancelled, inactive, qrtHandle, message);
    // Sorted with compareLogNumInsDate so that scanFor, which takes the first match, meets the
    // objects in that order.
    if (rc == RC_OK) list.sortbmrg(compareLogNumInsDate, nullptr);
    return rc;
}

// Caches a message of the recovery's log restores; the first one of a recovery creates the
// list and begins it with 5236.
template <typename... Inserts>
void cacheRecoveryMessage(const KyvServerInfo_t& kyvServerInfo, int msgNum, Inserts... inserts) {
    // If the allocation fails, the flag stays 0: this message is dropped, and the next call tries
    // to create the list again.
    if (g_vkrMsgsCached == 0) {
        g_vkrMsgLogP = new (std::nothrow) CLinkedList<s_vornMsgList>();
        if (g_vkrMsgLogP == nullptr) {
            AGT_TRACE(TR_ERI, "restoreLog: no memory for the server messages\n");
            return;
        }
        cacheMsgForVornServerLog(g_vkrMsgLogP, kMsgLogRestoreBegins, ShownName(kyvServerInfo.serverName).text);
        g_vkrMsgsCached = 1;
    }
    // Guards against a failed allocation on an earlier first call.
    if (g_vkrMsgLogP != nullptr) cacheMsgForVornServerLog(g_vkrMsgLogP, msgNum, inserts...);
}

}  // namespace

bool isActiveLogBackup(const S_qryRespBackupData& record) {
    // The object info is copied out of the record's byte field rather than read through a cast.
    logObjInfo_s info;
    memcpy(&info, record.objInfo, sizeof info);
    // An active-log flag written by an agent of release 1, version 1, level 0 is ignored, so such
    // backups are never treated as active-log backups.
    const bool earlyWriter =
        info.agentVersion.release == 1 && info.agentVersion.version == 1 && info.agentVersion.level == 0;
    return info.activeLog == 1 && !earlyWriter;
}

int getVornLogInfoList(uint32_t logNumber, UNIVERSALDOCID logId, CLinkedList<S_qryRespBackupData>& logInfoList,
                       KyvServerInfo_t& kyvServerInfo, ApiSessInfo& qrtSessInfo, int& cancelled, int inactive,
                       uint32_t qrtHandle, char* msgBuffer) {
    AGT_TRACE_SCOPE(scope, TR_ERI, "getVornLogInfoList");
    AGT_TRACE(TR_ERI, "getVornLogInfoList: from log number %u, inactive %d, %u known\n", logNumber, inactive,
              logInfoList.getCount());
    int rc = RC_OK;
    // Already cancelled: no query is made, the list is left untouched, and the cancel check below
    // returns RC_CANCELLED.
    if (!flagSet(cancelled)) {
        const char delimiter = qrtSessInfo.dirDelimiter;
        S_qrtObjName name;
        memset(&name, 0, sizeof name);
        name.objType = QRT_OBJ_FILE;
        // The filespace is named after the mail server and the logs key; a failure here is
        // reported with the agent's own text, not the storage client's.
        rc = buildFsName(name.fs, kyvServerInfo.serverName, FSNAME_KEY_LOGS);
        if (rc != RC_OK && msgBuffer != nullptr) agentRcText(rc, msgBuffer, kLogMsgSize);
        if (rc == RC_OK) {
            buildLogHl(name.hl, delimiter, nullptr, &logId);
            // A low-level name of the delimiter followed by '*' matches every object under the
            // log's high-level name.
            name.ll[0] = delimiter;
            name.ll[1] = '*';
            qryBackupData query;
            memset(&query, 0, sizeof query);
            query.stVersion = QRT_QRYBACKUP_VERSION;
            query.objName = &name;
            query.owner = const_cast<char*>("");
            // With inactive 0, only active versions are asked for; with 1, versions in any state.
            query.objState = inactive == 1 ? QRT_STATE_ANY : QRT_STATE_ACTIVE;
            DQrtApiStatus status;
            S_qryRespBackupData response;
            int failedAnswer = 0;
            const QrtQueryOutcome outcome = qrtRunQuery(
                &status, qrtHandle, QRT_QUERY_BACKUP, &query, response, QRT_QRYRESPBACKUP_VERSION, &cancelled,
                [&](int answer, uint32_t bytesUsed) {
                    // The storage client answers "no match" when nothing matches at all: an empty
                    // answer, not a failure.
                    if (answer == QRT_RC_NO_MATCH) return false;
                    // Any answer other than more-data, finished or OK ends the query and is kept
                    // for the error text; the callback's return value says whether the loop goes
                    // on, which is only while more data follows.
                    if (answer != QRT_RC_MORE_DATA && answer != QRT_RC_FINISHED && answer != QRT_RC_OK) {
                        failedAnswer = answer;
                        return false;
                    }
                    // An OK answer or an answer of zero bytes carries no record to take.
                    if (answer == QRT_RC_OK || bytesUsed == 0) return answer == QRT_RC_MORE_DATA;
                    uint32_t number = 0;
                    UNIVERSALDOCID id;
                    if (extractHlLogInfo(response.objName.hl, delimiter, number, id) != RC_OK) {
                        AGT_TRACE(TR_ERI, "  <%s> is not a log object's name\n", response.objName.hl);
                        return answer == QRT_RC_MORE_DATA;
                    }
                    // The object info is converted in place before isActiveLogBackup copies it
                    // out, so both the test below and the stored entry see the converted form.
                    readObjInfo(reinterpret_cast<logObjInfo_s*>(response.objInfo));
                    // Objects numbered below logNumber are dropped. For example, with logNumber 7,
                    // objects numbered 5 and 6 are left out and 7 onward are kept.
                    if (number < logNumber || isActiveLogBackup(response)) {
                        AGT_TRACE(TR_ERI, "  %s%s left out (number %u, active-log backup %d)\n", response.objName.hl,
                                  response.objName.ll, number, isActiveLogBackup(response) ? 1 : 0);
                        return answer == QRT_RC_MORE_DATA;
                    }
                    // An entry that cannot be added stops the query with RC_NO_MEMORY.
                    if (logInfoList.addTail(response) != RC_OK) {
                        rc = RC_NO_MEMORY;
                        return false;
                    }
                    return answer == QRT_RC_MORE_DATA;
                });
            int textCode = 0;
            // The begin answer wins over all else; a failed answer or an end answer is reported
            // only while rc is still OK, so an out-of-memory result is not overwritten by them.
            if (outcome.beginAnswer != 0) textCode = outcome.beginAnswer;
            else if (failedAnswer != 0 && rc == RC_OK) textCode = failedAnswer;
            else if (outcome.endAnswer != 0 && rc == RC_OK) textCode = outcome.endAnswer;
            if (textCode != 0) {
                AGT_TRACE(TR_ERI, "getVornLogInfoList: the query failed with %d\n", textCode);
                storageText(status, qrtHandle, textCode, msgBuffer, kLogMsgSize);
                rc = RC_STORAGE_FAILED;
            }
        }
    }
    // A cancel raised during the query turns a success into RC_CANCELLED, even though the list may
    // already hold entries.
    if (rc == RC_OK && flagSet(cancelled)) rc = RC_CANCELLED;
    AGT_TRACE(TR_ERI, "getVornLogInfoList: %u log objects known\n", logInfoList.getCount());
    return scope.result(rc);
}

// Finds the backup object of log logNumber of logId and restores it into the file logPath, always
// replacing what is there. The search order is the preset record if one is given; otherwise the
// cached list after previousVornLogInfoP, then from its start up to previousVornLogInfoP, and
// finally a fresh query of the storage server. Each restore runs in a get-data sequence of one
// object. Only a successful restore ends that sequence; after a failure or a stop it stays open,
// and the next call ends it before it begins its own.
int restoreLog(UNIVERSALDOCID logId, uint32_t logNumber, const char* logPath, unsigned statusMilliSeconds,
               StatusCallBack* statusFunctionP, S_qryRespBackupData*& previousVornLogInfoP,
               S_qryRespBackupData* presetVornLogInfoP, CLinkedList<S_qryRespBackupData>& vornLogInfoList,
               KyvServerInfo_t& kyvServerInfo, ApiSessInfo& qrtSessInfo, CRestoreLog& run, int& needQrtEndGetData,
               int& restoreCancelled, int& cancelled, int bMountWait, int& inactive, uint32_t qrtHandle,
               uint64_t& totalBytesReceived, double& totalReceiveTimeSecs, uint32_t& numLogsRestored,
               uint32_t& logCount, char* failureText, bool claimed) {
    AGT_TRACE_SCOPE(scope, TR_ERI, "restoreLog");
    AGT_TRACE(TR_ERI, "restoreLog: log number %u into <%s>, preset %p, previous %p, %u known\n", logNumber,
              logPath != nullptr ? logPath : "", static_cast<void*>(presetVornLogInfoP),
              static_cast<void*>(previousVornLogInfoP), vornLogInfoList.getCount());
    DQrtApiStatus status;
    const char delimiter = qrtSessInfo.dirDelimiter;
    char message[kLogMsgSize] = "";
    int rc = RC_OK;
    S_qryRespBackupData* found = nullptr;
    // The recovery stops a restore it no longer needs through restoreCancelled and the run.
    auto stopped = [&]() { return flagSet(cancelled) || flagSet(restoreCancelled); };

    // Search: the preset object, else the list in the expected order, out of order, then anew.
    if (!stopped()) {
        if (presetVornLogInfoP != nullptr) {
            found = presetVornLogInfoP;
        } else {
            // On the first call of a recovery, the list is filled with active versions only;
            // inactive is then set to 1, so any later refill asks for versions in any state.
            if (inactive == 0 && vornLogInfoList.getCount() == 0) {
                rc = fillLogList(logNumber, logId, vornLogInfoList, kyvServerInfo, qrtSessInfo, cancelled, 0, qrtHandle,
                                 message);
                inactive = 1;
            }
            if (rc == RC_OK) {
                // Logs are normally asked for in the list's order, so the search starts just after
                // the previous hit.
                S_qryRespBackupData* start = previousVornLogInfoP != nullptr
                                                 ? vornLogInfoList.getNext(previousVornLogInfoP)
                                                 : vornLogInfoList.getFirst();
                found = scanFor(vornLogInfoList, start, nullptr, delimiter, logNumber, logId);
            }
            // Before the search goes out of order or asks anew, any sequence still open is ended;
            // if that fails, the result is 418 and the search stops.
            if (rc == RC_OK && found == nullptr && needQrtEndGetData == 1 && !flagSet(cancelled))
                rc = endGetData(status, qrtHandle, needQrtEndGetData, message, sizeof message);
            if (rc == RC_OK && found == nullptr && previousVornLogInfoP != nullptr)
                found = scanFor(vornLogInfoList, vornLogInfoList.getFirst(), previousVornLogInfoP, delimiter, logNumber,
                                logId);
            if (rc == RC_OK && found == nullptr) {
                AGT_TRACE(TR_ERI, "restoreLog: not among the known objects; asking the storage server anew\n");
                // The previous pointer is reset because freeAll releases the record it points
                // into.
                previousVornLogInfoP = nullptr;
                vornLogInfoList.freeAll();
                rc = fillLogList(logNumber, logId, vornLogInfoList, kyvServerInfo, qrtSessInfo, cancelled, inactive,
                                 qrtHandle, message);
                if (rc == RC_OK)
                    found = scanFor(vornLogInfoList, vornLogInfoList.getFirst(), nullptr, delimiter, logNumber, logId);
            }
            if (rc == RC_OK && found == nullptr) {
                uint32_t words[4];
                logIdWords(logId, words);
                // The not-stored text carries the target path, the id's four words and the log
                // number.
                agentRcText(RC_LOG_NOT_STORED, message, sizeof message, ShownName(logPath).text, words[0],
                            words[1], words[2], words[3], logNumber);
                rc = RC_LOG_NOT_STORED;
            }
        }
    }

    // When nothing was found, the end record and the activity log name the target path instead of
    // a file name.
    const char* name = found != nullptr ? logFileNameOf(*found) : logPath;
    uint64_t runBytes = 0;
    double runSeconds = 0;
    bool openedHere = false;
    bool restored = false;
    const char* text = message;
    if (found != nullptr) {
        previousVornLogInfoP = found;
        // Counts each log whose restore is begun; the begin record reports a total of 0 because
        // the number of logs is not known.
        logCount++;
        sendLogBegin(statusFunctionP, logPath, name, logCount, 0, found->sizeEstimate);

        // A sequence still open was left by a restore that failed or was stopped: its object is
        // of no use now, and the storage server would not hand out this one within it.
        if (needQrtEndGetData == 1 && !flagSet(cancelled)) {
            char ignored[kLogMsgSize];
            // The result is ignored, and the flag is cleared either way, so a failure here does
            // not keep the new sequence from beginning.
            endGetData(status, qrtHandle, needQrtEndGetData, ignored, sizeof ignored);
        }
        // Under a cancel, the flag can still be 1 here, so no sequence begins and the cancel is
        // reported further down.
        if (needQrtEndGetData == 0 && !flagSet(cancelled)) {
            dsStruct64_t id = found->objId;
            qrtGetList getList;
            memset(&getList, 0, sizeof getList);
            getList.stVersion = QRT_GETLIST_VERSION;
            getList.numObjId = 1;
            getList.objId = &id;
            const int beginRc = gQrtApiObjP->dqrtBeginGetData(&status, qrtHandle, bMountWait, QRT_GET_BACKUP, &getList);
            if (beginRc == 0) {
                needQrtEndGetData = 1;
                openedHere = true;
            } else {
                AGT_TRACE(TR_ERI, "restoreLog: the get-data sequence could not begin, rc = %d\n", beginRc);
                storageText(status, qrtHandle, beginRc, message, sizeof message);
                rc = RC_STORAGE_FAILED;
            }
        }
        // A restore that the recovery has stopped before its run has no run and no server message;
        // it ends below as RC_LOG_RESTORE_STOPPED.
        if (rc == RC_OK && !stopped()) {
            cacheRecoveryMessage(kyvServerInfo, kMsgLogRestoreStarted, ShownName(name).text,
                                 ShownName(kyvServerInfo.serverName).text);
            run.m_ChangeInfoLabel = "Kyvora";
            // The log is written into a hidden copy beside the target, which takes the target's
            // name (over whatever stood there) only when complete and synced: neither the mail
            // server nor a later run ever finds part of a log under its name or its ".dad" name.
            rc = restoreLogIntoPlace(run, statusMilliSeconds, statusFunctionP, kyvServerInfo, qrtSessInfo, found,
                                     cancelled, qrtHandle, logPath, true, runBytes, runSeconds, text, message,
                                     sizeof message, claimed);
            totalBytesReceived += runBytes;
            totalReceiveTimeSecs += runSeconds;
            if (rc == RC_OK) {
                restored = true;
                numLogsRestored++;
                cacheRecoveryMessage(kyvServerInfo, kMsgLogRestored, ShownName(name).text);
            } else {
                cacheRecoveryMessage(kyvServerInfo, kMsgLogNotRestored, ShownName(name).text);
            }
        }
    }

    // A cancel that came before any restore is reported as RC_CANCELLED rather than as success.
    if (rc == RC_OK && !restored && flagSet(cancelled)) rc = RC_CANCELLED;
    // When the recovery stopped this restore, a cancel, a run cancel, or no restore at all is
    // reported as RC_LOG_RESTORE_STOPPED with empty text; for example, a run that ends with
    // RC_RUN_CANCELLED while restoreCancelled is 1 returns RC_LOG_RESTORE_STOPPED, not
    // RC_RUN_CANCELLED.
    if ((rc == RC_CANCELLED || rc == RC_RUN_CANCELLED || flagSet(cancelled) || (rc == RC_OK && !restored)) &&
        flagSet(restoreCancelled)) {
        text = "";
        rc = RC_LOG_RESTORE_STOPPED;
    }
    // One end record per call, even when no object was found.
    sendLogEnd(statusFunctionP, runBytes, runSeconds, name != nullptr ? name : "", text, static_cast<uint32_t>(rc));
    if (rc != RC_OK) logFailedLogRestore(name != nullptr ? name : "", text, rc);
    // failureText is emptied on success, so a caller never reads a text left over from an earlier
    // log.
    if (failureText != nullptr) utCopy(failureText, kLogMsgSize, rc != RC_OK ? text : "");
    // Only a successful restore ends its own sequence; otherwise needQrtEndGetData stays 1 for the
    // next call.
    if (openedHere && rc == RC_OK && !flagSet(cancelled)) {
        char ignored[kLogMsgSize];
        endGetData(status, qrtHandle, needQrtEndGetData, ignored, sizeof ignored);
    }
    return scope.result(rc);
}
