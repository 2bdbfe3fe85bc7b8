// Storage-server client layer: backup-object queries, deletion and inactivation tools.
#include "storage/objutil.h"

#include <cstring>

#include "agent/agenttrace.h"
#include "common/ut/bounded.h"
#include "common/ut/console.h"
#include "common/ut/num.h"
#include "common/ut/rc.h"
#include "storage/queryeri.h"
#include "storage/queryloop.h"

namespace {

// Name sent to the server when the pattern contains '*'. It is a modifiable array because the
// query field takes a char pointer.
char kAllNames[] = "*";

int16_t low16(int code) { return static_cast<int16_t>(code & 0xFFFF); }

// Reads the flag atomically so that a cancellation set by another thread during a query or walk is
// seen.
bool cancelled(const int* cancelP) { return __atomic_load_n(cancelP, __ATOMIC_SEQ_CST) != 0; }

// The shared query procedure: begin, read while not cancelled and no failure, keep what the
// filter accepts, end the query when it was begun; a query that finds nothing gives noMatchRc.
template <typename Record, typename Filter>
int runQuery(DBaseApiStatus* status, uint32_t handle, qrtQueryType type, void* query, uint16_t version,
             int* cancelP, CLinkedList<Record>& results, char* msgBuffer, int noMatchRc, Filter keep) {
    // Without a cancel flag, a local that is never set stands in, so every cancellation check
    // reads false.
    int localCancel = 0;
    if (cancelP == nullptr) cancelP = &localCancel;
    msgBuffer[0] = '\0';
    // results may already hold entries, so "nothing found" means this call added none.
    const unsigned countBefore = results.getCount();
    int rc = RC_OK;
    bool begun = false;
    QrtQueryOutcome outcome;
    // If cancellation came before the start, the query is not run: outcome keeps its default,
    // begun stays false, and the final check turns success into RC_CANCELLED.
    if (!cancelled(cancelP)) {
        Record response;
        outcome = qrtRunQuery(status, handle, type, query, response, version, cancelP,
                              [&](int fetchRc, uint32_t bytesUsed) {
                                  int16_t answer = low16(fetchRc);
                                  // Both more-data and finished answers carry a record, but
                                  // bytesUsed 0 means there is none to keep. A record is kept only
                                  // if the filter accepts it. A failed append sets RC_NO_MEMORY,
                                  // which also stops fetching.
                                  if (answer == QRT_RC_MORE_DATA || answer == QRT_RC_FINISHED) {
                                      if (bytesUsed != 0 && keep(response) && results.addTail(response) != RC_OK)
                                          rc = RC_NO_MEMORY;
                                      return answer == QRT_RC_MORE_DATA && rc == RC_OK;
                                  }
                                  // Any other answer puts its text in msgBuffer and stops. An
                                  // unknown file space or no match gives noMatchRc; anything else
                                  // gives RC_STORAGE_FAILED.
                                  qrtStorageText(status, handle, answer, msgBuffer);
                                  rc = (answer == QRT_RC_FS_NOT_KNOWN || answer == QRT_RC_NO_MATCH)
                                           ? noMatchRc
                                           : RC_STORAGE_FAILED;
                                  return false;
                              });
        // A failed begin overrides rc with its own mapping, in which only an unknown file space
        // counts as no match.
        int16_t answer = low16(outcome.beginAnswer);
        begun = answer == 0;
        if (!begun) {
            qrtStorageText(status, handle, answer, msgBuffer);
            rc = answer == QRT_RC_FS_NOT_KNOWN ? noMatchRc : RC_STORAGE_FAILED;
        }
    }
    // For example, a query that returns three records, all rejected by the filter, leaves the
    // count unchanged and gives noMatchRc.
    if (!cancelled(cancelP) && rc == RC_OK && results.getCount() == countBefore) rc = noMatchRc;
    int16_t endAnswer = low16(outcome.endAnswer);
    // A failed query end is reported only when nothing failed before it. msgBuffer is cleared
    // first, so the end's text replaces any earlier text.
    if (begun && endAnswer != 0 && rc == RC_OK) {
        msgBuffer[0] = '\0';
        rc = qrtStorageText(status, handle, endAnswer, msgBuffer);
    }
    // Cancellation replaces only success; an earlier failure code is kept.
    if (cancelled(cancelP) && rc == RC_OK) rc = RC_CANCELLED;
    return rc;
}

// The shared transaction walk of the deletion and inactivation tools.
struct WalkKind {
    // inactivate deletes active elements by name and copy group and passes over the others;
    // otherwise every element is deleted by id. backwards walks from the tail.
    bool inactivate;
    bool backwards;
};

// A vote counts as ended when the answer is 0 with reason 0 or aborted-by-client, or when the
// answer asks to check the reason and the reason is aborted-by-client. count grows by inTxn only
// for an ended commit, so an abort after cancellation ends cleanly and leaves count unchanged. A
// failed end keeps an earlier failure, else returns the text of the reason or answer.
int endTransaction(DBaseApiStatus* status, uint32_t handle, bool commit, unsigned inTxn, unsigned& count, int rc,
                   char* msgBuffer) {
    unsigned short reason = 0;
    int16_t answer = low16(
        gQrtApiObjP->dqrtEndTxn(status, handle, commit ? QRT_VOTE_COMMIT : QRT_VOTE_ABORT, &reason));
    bool ended = (answer == 0 && (reason == 0 || reason == QRT_RC_ABORTED_BY_CLIENT)) ||
                 (answer == QRT_RC_CHECK_REASON_CODE && reason == QRT_RC_ABORTED_BY_CLIENT);
    if (ended) {
        if (commit) count += inTxn;
        return rc;
    }
    AGT_TRACE(TR_API, "transaction end failed: answer %d, reason %u\n", int(answer), unsigned(reason));
    if (rc != RC_OK) return rc;
    msgBuffer[0] = '\0';
    return qrtStorageText(status, handle, answer == QRT_RC_CHECK_REASON_CODE ? int16_t(reason) : answer, msgBuffer);
}

int walkObjects(DBaseApiStatus* status, uint32_t handle, int* cancelP, CLinkedList<S_qryRespBackupData>& objects,
                unsigned& count, char* msgBuffer, WalkKind kind) {
    int localCancel = 0;
    if (cancelP == nullptr) cancelP = &localCancel;
    msgBuffer[0] = '\0';
    // count restarts at 0, so it reports only the objects committed by this walk.
    count = 0;
    auto first = [&] { return kind.backwards ? objects.getLast() : objects.getFirst(); };
    auto next = [&](S_qryRespBackupData* element) {
        return kind.backwards ? objects.getPrevious(element) : objects.getNext(element);
    };
    auto concerned = [&](const S_qryRespBackupData* element) {
        return !kind.inactivate || element->objState == QRT_STATE_ACTIVE;
    };
    // Cancellation before the start gives RC_CANCELLED. An empty list gives RC_OK without querying
    // the session.
    if (cancelled(cancelP) || objects.getCount() == 0) return cancelled(cancelP) ? RC_CANCELLED : RC_OK;
    // An inactivation with no active element returns RC_OK without opening any transaction.
    if (kind.inactivate) {
        bool anyActive = false;
        for (S_qryRespBackupData* element = first(); element != nullptr && !anyActive; element = next(element))
            anyActive = concerned(element);
        if (!anyActive) return RC_OK;
    }

    ApiSessInfo sessInfo;
    memset(&sessInfo, 0, sizeof sessInfo);
    sessInfo.stVersion = QRT_SESSINFO_VERSION;
    // The session is queried only for its per-transaction object maximum; a failure returns its
    // text.
    int16_t answer = low16(gQrtApiObjP->dqrtQuerySessInfo(status, handle, &sessInfo));
    if (answer != 0) return qrtStorageText(status, handle, answer, msgBuffer);
    // A transaction ends once its object count has reached the session's maximum. A maximum
    // of 0 is reached by every transaction as soon as it holds an object, so each object goes
    // in a transaction of its own: the server's limit is never exceeded, however small it
    // says it is (taking 0 as "no limit" could put the whole list in one transaction that
    // the server then refuses). A transaction that holds no object yet (only passed-over
    // inactive elements) stays open, as for any maximum.
    const unsigned maxPerTxn = sessInfo.maxObjPerTxn != 0 ? sessInfo.maxObjPerTxn : 1;

    int rc = RC_OK;
    bool txnOpen = false;
    unsigned inTxn = 0;
    // The walk stops at the first failure or cancellation. A transaction is begun at the first
    // element after the previous one ended.
    for (S_qryRespBackupData* element = first(); element != nullptr && rc == RC_OK && !cancelled(cancelP);
         element = next(element)) {
        if (!txnOpen) {
            answer = low16(gQrtApiObjP->dqrtBeginTxn(status, handle));
            if (answer != 0) {
                qrtStorageText(status, handle, answer, msgBuffer);
                // break skips the end step below, so a refused begin is returned as RC_TXN_REFUSED
                // and no further element is walked.
                rc = answer == QRT_RC_WILL_ABORT ? RC_TXN_REFUSED : RC_STORAGE_FAILED;
                break;
            }
            txnOpen = true;
            inTxn = 0;
        }
        if (concerned(element)) {
            qrtDelInfo info;
            memset(&info, 0, sizeof info);
            qrtDelType type;
            if (kind.inactivate) {
                info.backInfo.stVersion = 1;
                info.backInfo.objNameP = &element->objName;
                info.backInfo.copyGroup = element->copyGroup;
                type = QRT_DEL_BACKUP;
            } else {
                info.backIDInfo.stVersion = 1;
                info.backIDInfo.objId = element->objId;
                type = QRT_DEL_BACKUP_ID;
            }
            answer = low16(gQrtApiObjP->dqrtDeleteObj(status, handle, type, info));
            if (answer != 0) {
                qrtStorageText(status, handle, answer, msgBuffer);
                rc = answer == QRT_RC_WILL_ABORT ? RC_TXN_REFUSED : RC_STORAGE_FAILED;
            } else {
                // Only successful deletions count, so passed-over inactive elements never bring a
                // transaction nearer its maximum.
                inTxn++;
            }
        }
        // Checking for the last element lets the final, partly filled transaction end inside the
        // loop.
        bool last = next(element) == nullptr;
        // For example, with a maximum of 2 and five elements to delete, commits happen after the
        // second, the fourth and the fifth, leaving count at 5.
        if (inTxn >= maxPerTxn || cancelled(cancelP) || rc != RC_OK || last) {
            // An object refused with 157 is skipped; the objects done so far are committed.
            if (rc == RC_TXN_REFUSED) rc = RC_OK;
            // Cancellation or any other failure aborts, discarding this transaction's deletions
            // without adding them to count.
            bool commit = !cancelled(cancelP) && rc == RC_OK;
            rc = endTransaction(status, handle, commit, inTxn, count, rc, msgBuffer);
            txnOpen = false;
        }
    }
    // A cancellation that arrived after the last end check leaves a transaction open: abort it.
    if (txnOpen) rc = endTransaction(status, handle, false, inTxn, count, rc, msgBuffer);
    if (cancelled(cancelP) && rc == RC_OK) rc = RC_CANCELLED;
    AGT_TRACE(TR_API, "object walk ended: %u objects, rc = %d\n", count, rc);
    return rc;
}

}  // namespace

// A pattern containing '*' asks the server for all names and is matched here with patternMatch;
// any other pattern goes to the server as the exact name. fsType must also match exactly. Accepted
// records are appended to results, and finding none gives RC_NO_MATCHING_FS.
int qryFilespaces(DBaseApiStatus* status, uint32_t handle, unsigned char objState, char* pattern, char* fsType,
                  int* cancelP, CLinkedList<S_qryRespFSData>& results, char* msgBuffer, int caseSensitive) {
    AGT_TRACE(TR_API, "Enter qryFilespaces %s, type %s, state %u\n", pattern, fsType, unsigned(objState));
    qryFSData query;
    memset(&query, 0, sizeof query);
    query.stVersion = 1;
    query.fsName = strchr(pattern, '*') != nullptr ? kAllNames : pattern;
    int rc = runQuery(status, handle, QRT_QUERY_FILESPACE, &query, QRT_QRYRESPFS_VERSION, cancelP, results, msgBuffer,
                      RC_NO_MATCHING_FS, [&](const S_qryRespFSData& fs) {
                          return strcmp(fs.fsType, fsType) == 0 && patternMatch(pattern, fs.fsName, caseSensitive);
                      });
    AGT_TRACE(TR_API, "Exit qryFilespaces, rc = %d\n", rc);
    return rc;
}

// objName is a by-value copy that the query points at, and it lives until runQuery returns. Every
// returned record is kept.
int qryActiveBackupObjects(DBaseApiStatus* status, uint32_t handle, S_qrtObjName objName, int* cancelP,
                           CLinkedList<S_qryARespBackupData>& results, char* msgBuffer) {
    qryABackupData query;
    memset(&query, 0, sizeof query);
    query.stVersion = 1;
    query.objName = &objName;
    int rc = runQuery(status, handle, QRT_QUERY_ACTIVE, &query, 1, cancelP, results, msgBuffer, RC_NO_MATCHING_BACKUP,
                      [](const S_qryARespBackupData&) { return true; });
    AGT_TRACE(TR_API, "qryActiveBackupObjects %s%s%s, rc = %d\n", objName.fs, objName.hl, objName.ll, rc);
    return rc;
}

// Starts from a zeroed name and copies each part with utCopy, which is bounded by the field's
// size.
S_qrtObjName storageObjectName(const char* fs, const char* hl, const char* ll, unsigned char objType) {
    S_qrtObjName name;
    memset(&name, 0, sizeof name);
    utCopy(name.fs, sizeof name.fs, fs);
    utCopy(name.hl, sizeof name.hl, hl);
    utCopy(name.ll, sizeof name.ll, ll);
    name.objType = objType;
    return name;
}

// The query stores pointers to name and owner, so both must outlive every use of the query.
qryBackupData backupQueryOf(S_qrtObjName& name, char* owner, unsigned char objState) {
    qryBackupData query;
    memset(&query, 0, sizeof query);
    query.stVersion = QRT_QRYBACKUP_VERSION;
    query.objName = &name;
    query.owner = owner;
    query.objState = objState;
    return query;
}

int qryBackupObjects(DBaseApiStatus* status, uint32_t handle, unsigned char objState, nfDate pointInTime,
                     S_qrtObjName objName, char* owner, int* cancelP, CLinkedList<S_qryRespBackupData>& objects,
                     char* msgBuffer) {
    qryBackupData query = backupQueryOf(objName, owner, objState);
    // The year goes through GetTwo; the other fields are copied as they are.
    query.pitDate.year = GetTwo(pointInTime.year);
    query.pitDate.month = pointInTime.mon;
    query.pitDate.day = pointInTime.day;
    query.pitDate.hour = pointInTime.hour;
    query.pitDate.minute = pointInTime.min;
    query.pitDate.second = pointInTime.sec;
    int rc = runQuery(status, handle, QRT_QUERY_BACKUP, &query, QRT_QRYRESPBACKUP_VERSION, cancelP, objects,
                      msgBuffer, RC_NO_MATCHING_BACKUP, [](const S_qryRespBackupData&) { return true; });
    AGT_TRACE(TR_API, "qryBackupObjects %s%s%s, state %u, rc = %d\n", objName.fs, objName.hl, objName.ll,
              unsigned(objState), rc);
    return rc;
}

// Walks forwards, deleting every element by its id.
int deleteBackupObjects(DBaseApiStatus* status, uint32_t handle, int* cancelP,
                        CLinkedList<S_qryRespBackupData>& objects, unsigned& count, char* msgBuffer) {
    return walkObjects(status, handle, cancelP, objects, count, msgBuffer, WalkKind{false, false});
}

// Walks backwards only when backwards is exactly 1; any other value walks forwards.
int inactivateBackupObjects(DBaseApiStatus* status, uint32_t handle, int* cancelP,
                            CLinkedList<S_qryRespBackupData>& objects, unsigned& count, char* msgBuffer,
                            int backwards) {
    return walkObjects(status, handle, cancelP, objects, count, msgBuffer, WalkKind{true, backwards == 1});
}
