// Restore: the log restore list (archived transaction-log backups into files of one directory).
#include "restore/restoreloglist.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "agent/agenttrace.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/unx/fileclaim.h"
#include "common/unx/psenv.h"
#include "common/ut/shownname.h"
#include "datamover/restorelog.h"
#include "restore/restorelogcommon.h"
#include "restore/restoretemp.h"
#include "storage/filespace.h"
#include "storage/serverlog.h"

namespace {

// The open get-data sequence of the list: the ids it asked for and how many of them are
// still to be handled.
struct GetDataSequence {
    bool open = false;
    unsigned objectsLeft = 0;
    std::vector<dsStruct64_t> ids;
};

// Begins a sequence for entry and the entries behind it (at most kLogGetDataBatch ids, in
// list order). 0, or the storage client's code with its text in text[textSize].
int beginGetData(DQrtApiStatus& status, uint32_t qrtHandle, int bMountWait, CLinkedList<S_qryRespBackupData>& list,
                 S_qryRespBackupData* entry, GetDataSequence& sequence, char* text, size_t textSize) {
    sequence.ids.clear();
    for (S_qryRespBackupData* next = entry; next != nullptr && sequence.ids.size() < kLogGetDataBatch;
         next = list.getNext(next))
        sequence.ids.push_back(next->objId);
    qrtGetList getList;
    memset(&getList, 0, sizeof getList);
    getList.stVersion = QRT_GETLIST_VERSION;
    getList.numObjId = static_cast<uint32_t>(sequence.ids.size());
    getList.objId = sequence.ids.data();
    getList.partialObjData = nullptr;
    const int rc = gQrtApiObjP->dqrtBeginGetData(&status, qrtHandle, bMountWait, QRT_GET_BACKUP, &getList);
    AGT_TRACE(TR_ERI, "restoreLogList: get-data sequence of %zu objects, rc = %d\n", sequence.ids.size(), rc);
    if (rc != 0) {
        gQrtApiObjP->AgtQrtRCMsg(&status, qrtHandle, static_cast<short>(rc), text, static_cast<unsigned>(textSize),
                                 nullptr);
        return rc;
    }
    sequence.open = true;
    sequence.objectsLeft = static_cast<unsigned>(sequence.ids.size());
    return 0;
}

}  // namespace

int restoreLogList(unsigned statusMilliSeconds, StatusCallBack* statusFunctionP,
                   CLinkedList<S_qryRespBackupData>& vornLogInfoList, KyvServerInfo_t& kyvServerInfo,
                   ApiSessInfo& qrtSessInfo, int bMountWait, unsigned bufferSize, unsigned numBuffers, int& cancelled,
                   uint32_t qrtHandle, int bReplace, const char* logPath, double& elapsedSeconds,
                   uint64_t& bytesRestored, uint32_t& logsRestored, int bStatistics, char* msgBuffer) {
    AGT_TRACE_SCOPE(scope, TR_ERI, "restoreLogList");
    AGT_TRACE(TR_ERI, "restoreLogList: %u entries into <%s>, replace %d, handle %u\n", vornLogInfoList.getCount(),
              logPath != nullptr ? logPath : "", bReplace, qrtHandle);
    if (msgBuffer != nullptr) msgBuffer[0] = '\0';
    elapsedSeconds = 0;
    bytesRestored = 0;
    logsRestored = 0;
    CRestoreLog run(numBuffers, bufferSize);
    CLinkedList<s_vornMsgList> cachedMessages;
    DQrtApiStatus status;
    GetDataSequence sequence;
    int rc = RC_OK;
    unsigned skippedCount = 0;

    if (!flagSet(cancelled)) vornLogInfoList.sortbmrg(compareRestoreOrder, nullptr);
    const uint32_t count = vornLogInfoList.getCount();
    uint32_t position = 0;
    char targetPath[kLogTargetPathSize];
    char entryMessage[kLogMsgSize];
    for (S_qryRespBackupData* entry = vornLogInfoList.getFirst();
         entry != nullptr && rc == RC_OK && !flagSet(cancelled); entry = vornLogInfoList.getNext(entry)) {
        // Step: the entry's target, from the directory and the stored file name.
        ++position;
        logObjInfo_s* info = logInfoOf(*entry);
        int entryRc = RC_OK;
        const char* fileName = logFileNameOf(*entry);
        entryRc =
            buildLogTargetPath(logPath, fileName, targetPath, sizeof targetPath, entryMessage, sizeof entryMessage);
        bool endMessagePending = false;
        uint64_t entryBytes = 0;
        double entrySeconds = 0;
        const char* entryText = entryMessage;
        // An entry whose target holds a file that is not to be replaced is skipped.
        auto skipExisting = [&]() {
            catalogText(entryMessage, sizeof entryMessage, kMsgLogFileExists, ShownName(targetPath).text);
            skippedCount++;
            return RC_ENTRY_SKIPPED;
        };

        // Step: what stands at the target. A file that is to be replaced stays until a complete
        // restored copy takes its place.
        if (entryRc == RC_OK && bReplace != 1) {
            int isFile = 0;
            entryRc = psIsAFile(targetPath, &isFile);
            if (entryRc != RC_OK) unreachableTarget(targetPath, entryRc, errno, entryMessage, sizeof entryMessage);
            else if (isFile == 1) entryRc = skipExisting();
        }

        // Step: begin record, server message, the get-data sequence.
        if (entryRc == RC_OK) {
            sendLogBegin(statusFunctionP, targetPath, fileName, position, count, entry->sizeEstimate);
            cacheMsgForVornServerLog(&cachedMessages, kMsgLogRestoreStarted, ShownName(targetPath).text,
                                     ShownName(kyvServerInfo.serverName).text);
            endMessagePending = true;
            if (!sequence.open && beginGetData(status, qrtHandle, bMountWait, vornLogInfoList, entry, sequence,
                                               entryMessage, sizeof entryMessage) != 0)
                entryRc = RC_STORAGE_FAILED;
        }

        // Step: the run, into a hidden copy beside the target that takes the target's name only
        // when it is complete and synced (a failed or killed run leaves the target as it was).
        run.m_ChangeInfoLabel = "Kyvora";
        if (entryRc == RC_OK) {
            // While this run holds the log's claim, as a recovery does for the logs it fetches,
            // no other run writes a copy of it: the copies another user's killed run left go
            // too. A claim held elsewhere leaves the run as it was without one.
            FileClaim claim;
            const int claimRc = claim.take(targetPath);
            if (claimRc != RC_OK) AGT_TRACE(TR_ERI, "restoreLogList: <%s> not claimed, rc = %d\n", targetPath, claimRc);
            entryRc = restoreLogIntoPlace(run, statusMilliSeconds, statusFunctionP, kyvServerInfo, qrtSessInfo, entry,
                                          cancelled, qrtHandle, targetPath, bReplace == 1, entryBytes, entrySeconds,
                                          entryText, entryMessage, sizeof entryMessage, claim.held());
            claim.release(true);
            bytesRestored += entryBytes;
            elapsedSeconds += entrySeconds;
            // A file came to the target while the run went, and it is not to be replaced.
            if (entryRc == RC_EXISTS) entryRc = skipExisting();
            if (entryRc == RC_OK) {
                if (bStatistics == 1) rc = run.formatStatistics(targetPath);
                logsRestored++;
            }
        }
        info->restoreRunWord = static_cast<uint32_t>(entryRc);

        // Step: end record, and the activity log for an entry that was not restored.
        sendLogEnd(statusFunctionP, entryBytes, entrySeconds, fileName, entryText, static_cast<uint32_t>(entryRc));
        if (entryRc != RC_OK) logFailedLogRestore(fileName, entryText, entryRc);

        // Step: count the entry off the open sequence; end the sequence after its last object.
        if (sequence.open && --sequence.objectsLeft == 0) {
            const bool failedLast = entryRc != RC_OK && vornLogInfoList.getNext(entry) == nullptr;
            if (!flagSet(cancelled) && rc == RC_OK && !failedLast) {
                const int endRc = gQrtApiObjP->dqrtEndGetData(&status, qrtHandle);
                if (endRc != 0) {
                    AGT_TRACE(TR_ERI, "restoreLogList: the get-data sequence could not be ended, rc = %d\n", endRc);
                    if (msgBuffer != nullptr)
                        gQrtApiObjP->AgtQrtRCMsg(&status, qrtHandle, static_cast<short>(endRc), msgBuffer, kLogMsgSize,
                                                 nullptr);
                    rc = RC_STORAGE_FAILED;
                }
            }
            sequence.open = false;
        }
        if (endMessagePending)
            cacheMsgForVornServerLog(&cachedMessages, entryRc != RC_OK ? kMsgLogNotRestored : kMsgLogRestored,
                                     ShownName(targetPath).text);
    }

    if (rc == RC_OK) {
        char serverText[kQrtMsgBufferSize];
        writeCachedMsgs(&status, serverText, qrtHandle, &cachedMessages);
        if (flagSet(cancelled)) rc = RC_CANCELLED;
        else if (logsRestored + skippedCount != count) rc = RC_REQUEST_FAILED;
    }
    cachedMessages.freeAll();
    AGT_TRACE(TR_ERI, "restoreLogList: %u restored, %u skipped of %u, %llu bytes in %.3f s\n", logsRestored,
              skippedCount, count, static_cast<unsigned long long>(bytesRestored), elapsedSeconds);
    return scope.result(rc);
}
