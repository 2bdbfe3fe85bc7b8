// Relational-store operations: the RV5 roll-forward of restored databases.
#include "rv5/rollforwardrv5.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "query/requestcore.h"
#include "rv5/rv5pending.h"
#include "rv5/rv5texts.h"

namespace {

// The entry's RV5 database name.
std::string restoreDbName(const S_qryRespBackupData& entry) {
    // The buffer is one char longer than kRv5RestoreDbNameSize, and getRv5RestoreDbName gets its
    // full size; the name is then copied into the returned string.
    char name[kRv5RestoreDbNameSize + 1];
    getRv5RestoreDbName(entry, name, sizeof name);
    return name;
}

// objInfo is a byte area, so the object size is copied out with memcpy at the field's offset in
// rv5ObjInfo_s rather than read through a cast pointer, which makes no assumption about alignment.
uint64_t entryObjSize(const S_qryRespBackupData& entry) {
    uint64_t size;
    memcpy(&size, entry.objInfo + offsetof(rv5ObjInfo_s, objSize), sizeof size);
    return size;
}

}  // namespace

int rollforwardRv5List(StatusCallBack* status, CLinkedList<S_qryRespBackupData>* pendingList, RV5Connection* rv5,
                       const nfDate* pitDateTime, const KyvServerInfo_t* server, const char* configFile,
                       const char* logTarget, int bApplylogs, const int* cancelled, uint32_t* rolledForward,
                       char* message, size_t messageSize) {
    AGT_TRACE_SCOPE(scope, TR_ENG, "rollforwardRv5List");
    if (status == nullptr || pendingList == nullptr || rv5 == nullptr || server == nullptr || cancelled == nullptr ||
        rolledForward == nullptr || message == nullptr || messageSize == 0)
        return scope.result(RC_INTERNAL_ERROR);
    // Cleared first, so whatever text is left at the end comes from the last roll-forward or from
    // a pending-file step.
    message[0] = '\0';
    *rolledForward = 0;
    uint32_t entryNumber = 0;
    // The count is taken once, before the walk; it numbers the begin records and is compared with
    // *rolledForward at the end.
    const uint32_t entryCount = pendingList->getCount();
    int failedRc = RC_OK;

    // One entry after the other, until one fails or the request is cancelled.
    for (S_qryRespBackupData* entry = pendingList->getFirst(); entry != nullptr && failedRc == RC_OK;
         entry = pendingList->getNext(entry)) {
        // Cancellation is checked only between entries, never during one. Any non-zero value stops
        // the walk.
        if (__atomic_load_n(cancelled, __ATOMIC_SEQ_CST) != 0) break;
        ++entryNumber;
        const std::string name = restoreDbName(*entry);
        // Exact comparison; the keep test below ignores case, so the two can differ for a name
        // that matches only without regard to case.
        const bool ownDatabase = name == server->rv5WorkDatabase;

        (void)sendBeginRecord(status, 0, name.c_str(), nullptr, entryNumber, entryCount, entryObjSize(*entry));

        DIfcTimeUtil stopwatch;
        stopwatch.startTimer();
        int entryRc = rv5->TableRollforward(bApplylogs, pitDateTime, name.c_str(),
                                            ownDatabase && logTarget != nullptr ? logTarget : "", message, messageSize);
        stopwatch.endTimer();
        AGT_TRACE(TR_ENG, "Roll-forward of %s: rc = %d\n", name.c_str(), entryRc);

        // A refused roll-forward (1130) still marks the entry offline and updates the pending
        // file, but entryRc stays non-zero, so the walk still ends on it.
        if (entryRc == RC_OK || entryRc == RC_RV5_RF_REFUSED) {
            setRv5Word(*entry, kRv5RestoreKindOffset, kRv5RestoreKindOffline);
            // The database's entries (but kind 576) leave the pending file; any database but the
            // server's own waits there for activation with this entry. One step under one
            // lock: a run killed meanwhile leaves the old entries or the new one, never neither.
            const bool keep = strcasecmp(name.c_str(), server->rv5WorkDatabase) != 0;
            const int replaceRc = pdbReplaceRv5PendingDBEntries(server->serverName, configFile, name.c_str(), true,
                                                                keep ? entry : nullptr, keep ? 1 : 0);
            AGT_TRACE(TR_ENG, "Pending entries of %s replaced: rc = %d\n", name.c_str(), replaceRc);
            // A failed replacement counts only for a kept entry whose roll-forward succeeded; for
            // the server's own database it is only traced.
            if (keep && entryRc == RC_OK) entryRc = replaceRc;
        }
        if (entryRc == RC_OK) ++*rolledForward;

        (void)sendEndRecord(status, 0, 0, stopwatch.getElapsedSec(), name.c_str(), message, entryRc);

        if (entryRc != RC_OK) {
            logActivity(kMsgRv5RollforwardFailed, ShownName(name.c_str()).text);
            if (message[0] != '\0') {
                logActivityText(message);
            } else {
                char text[kRv5LogNameSize * 4] = {};
                agentRcText(entryRc, text, sizeof text, "", "");
                logActivityText(text);
            }
            failedRc = entryRc;
        }
    }

    // Order of the result: a failed entry first, then a cancel flag of exactly 1, then a short
    // count. Example: three entries and a flag of 2 set before the second give rolledForward 1 and
    // RC_REQUEST_FAILED; a flag of 1 gives RC_CANCELLED.
    if (failedRc != RC_OK) return scope.result(failedRc);
    if (__atomic_load_n(cancelled, __ATOMIC_SEQ_CST) == 1) return scope.result(RC_CANCELLED);
    if (*rolledForward != entryCount) return scope.result(RC_REQUEST_FAILED);
    return scope.result(RC_OK);
}
