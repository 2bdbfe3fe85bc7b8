// Relational-store operations: the RV5 restore of one group, the RV5 setting line of a
// narrowed restore and the choice of the best backup.
#include "rv5/restorerv5.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "agent/agenttrace.h"
#include "agent/baseeri.h"
#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "formats/objnames.h"
#include "mailapi/kyvapi.h"
#include "query/requestcore.h"
#include "restore/restoreentry.h"
#include "formats/rv5objinfo.h"
#include "rv5/rv5pending.h"
#include "rv5/rv5texts.h"
#include "storage/queryeri.h"
#include "storage/serverlog.h"
#include "storage/storagedate.h"

namespace {

// The objState value that findBestBackup treats as an inactive version; without a point in time,
// every group with this state is removed.
constexpr uint8_t kObjStateInactive = 2;
// Room of the mail server's text for a failed call.
constexpr size_t kMailTextSize = 2304;

// True only for a non-null, non-empty text, so an empty restoreIntoPath, altDb or logPath counts
// as not given.
bool given(const char* text) { return text != nullptr && text[0] != '\0'; }

// The low-level name without its leading "/".
const char* tableSpaceName(const S_qryRespBackupData& group) {
    // A name "/TS1" gives "TS1"; a name without the leading slash is returned as it stands.
    return group.objName.ll[0] == '/' ? group.objName.ll + 1 : group.objName.ll;
}

// The block of table-space names of groups, each ended by a NUL, the whole by another NUL.
std::string tableSpaceBlock(CLinkedList<S_qryRespBackupData>& groups) {
    // Two groups named "A" and "B" give "A\0B\0\0", five bytes; an empty list gives a single NUL.
    // The string keeps the embedded NULs, and a failed allocation throws std::bad_alloc, which
    // restoreRv5List catches.
    std::string block;
    for (S_qryRespBackupData* group = groups.getFirst(); group != nullptr; group = groups.getNext(group)) {
        block += tableSpaceName(*group);
        block += '\0';
    }
    block += '\0';
    return block;
}

}  // namespace

// Compares every later group's backup timestamp with the first one's and returns true at the first
// difference; an empty or one-group list gives false. restoreRv5List uses it to refuse a
// table-space request whose groups come from different backups.
bool rv5TimestampsDiffer(CLinkedList<S_qryRespBackupData>& groups) {
    S_qryRespBackupData* first = groups.getFirst();
    if (first == nullptr) return false;
    // rv5BackupTimestamp writes the whole rv5Timestamp field plus a NUL, so these 16-byte buffers
    // need that field to be at most 15 bytes.
    char firstStamp[16];
    rv5BackupTimestamp(*first, firstStamp);
    for (S_qryRespBackupData* group = groups.getNext(first); group != nullptr; group = groups.getNext(group)) {
        char stamp[16];
        rv5BackupTimestamp(*group, stamp);
        if (strcmp(stamp, firstStamp) != 0) return true;
    }
    return false;
}

namespace {

// Insertion dates compared as year, month, day, hour, minute, second.
int compareDates(const qrtDate& a, const qrtDate& b) {
    // Compares field by field in this order, which orders the dates in time: two dates equal in
    // year and month, with days 3 and 5, give -1 at the third field.
    const int fieldsA[6] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
    const int fieldsB[6] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
    for (int field = 0; field < 6; field++)
        if (fieldsA[field] != fieldsB[field]) return fieldsA[field] < fieldsB[field] ? -1 : 1;
    return 0;
}

void sendBegin(StatusCallBack* callback, const char* name, const char* secondName, uint64_t size) {
    (void)sendBeginRecord(callback, 0, name, secondName, 1, 1, size);
}

// Does nothing without a callback. It reports the whole image size as written, read and expected
// in one record, so progress goes straight to complete after the restore. The memset zeroes the
// rest of the record.
void sendProgress(StatusCallBack* callback, uint64_t size, double seconds) {
    if (callback == nullptr) return;
    statusData_s record;
    memset(&record, 0, sizeof record);
    record.type = STATUS_PROGRESS;
    record.u.progress.bytesWritten = size;
    record.u.progress.bytesRead = size;
    record.u.progress.expectedBytes = size;
    record.u.progress.seconds = seconds;
    (void)callback->giveActionStatus(record);
}

// The pending entries of a successful restore (image, then the table spaces of a database
// restore) take the place of the target's earlier ones in one replace of the pending file, so
// that a kill leaves the earlier entries or the new ones, never a part of them. Returns 0 or
// the replace's code (102 when memory runs out for the entries).
int recordPending(S_qryRespBackupData& image, CLinkedList<S_qryRespBackupData>& groups, const char* altDb,
                  const KyvServerInfo_t& server, const char* configFile, int inPlace, int databaseRestore) {
    // An in-place restore records its entries under the mail server's RV5 work database; otherwise
    // they go under altDb, or under an empty name when altDb is null.
    const char* target = inPlace == 1 ? server.rv5WorkDatabase : (altDb != nullptr ? altDb : "");
    // Offline images get the kind that getQfbRv5List keeps as ready for activation; online images
    // get the online kind.
    setRv5Word(image, kRv5RestoreKindOffset,
               rv5Offline(image) == 1 ? kRv5RestoreKindOffline : kRv5RestoreKindOnline);
    setRv5RestoreDbName(image, target);
    // One slot for the image, plus one per group on a database restore: three groups give four
    // slots. count can end below room when the image is skipped.
    const size_t room = 1 + (databaseRestore == 1 ? groups.getCount() : 0);
    std::unique_ptr<S_qryRespBackupData[]> added(new (std::nothrow) S_qryRespBackupData[room]);
    if (added == nullptr) return RC_NO_MEMORY;
    size_t count = 0;
    // An in-place restore of an offline image adds no image entry; restoreRv5List regenerates the
    // links for that case instead.
    if (!(inPlace == 1 && rv5Offline(image) == 1)) added[count++] = image;
    if (databaseRestore == 1) {
        for (S_qryRespBackupData* group = groups.getFirst(); group != nullptr; group = groups.getNext(group)) {
            // Each table-space entry takes altDb as its restored-into name, not target as the
            // image does. Its table-space kind is what getQfbRv5List removes from the pending list
            // and uses to drop table spaces that were left out.
            setRv5RestoreDbName(*group, altDb);
            setRv5Word(*group, kRv5RestoreKindOffset, kRv5RestoreKindTableSpace);
            added[count++] = *group;
        }
    }
    // A single replace of all of target's entries with count records, so the pending file is never
    // left half-updated.
    const int rc = pdbReplaceRv5PendingDBEntries(server.serverName, configFile, target, false, added.get(), count);
    AGT_TRACE(TR_GENERAL, "  entries of <%s> replaced by %zu: rc = %d\n", target, count, rc);
    return rc;
}

// The mail server regenerates its links to the RV5 store after an in-place restore. Returns
// 0, the mail runtime's code, 1147 (message 5147 in msgOut) or 402 (the runtime not ended).
int regenerateLinks(char* msgOut, size_t msgOutSize) {
    // Without the mail runtime object the result is the internal error with its table text.
    if (gKyvApiObjP == nullptr) return agentRcText(RC_INTERNAL_ERROR, msgOut, msgOutSize);
    DKyvApiStatus mailStatus;
    RC_TYPE origin = 0;
    // When Init fails, the text comes from the mail runtime if origin says the error is its own,
    // else from the agent's table naming the library. The text is then cut to msgOutSize.
    int rc = gKyvApiObjP->Init(&mailStatus, &origin);
    if (rc != RC_OK) {
        char text[kMailTextSize] = {};
        if (origin == RC_TYPE_MAIL)
            gKyvApiObjP->GetApiError(&mailStatus, static_cast<uint32_t>(rc), text, sizeof text, nullptr, "Init");
        else
            agentRcText(rc, text, sizeof text, "libtelva.so");
        utCopy(msgOut, msgOutSize, text);
        return rc;
    }
    // A failed regeneration becomes 1147, with the mail server's own text put into catalog message
    // 5147.
    const int linkRc = gKyvApiObjP->dQFBRV5RegenerateLinks(&mailStatus, kRv5RegenerateLinksAll);
    if (linkRc != RC_OK) {
        char text[kMailTextSize] = {};
        gKyvApiObjP->GetApiError(&mailStatus, static_cast<uint32_t>(linkRc), text, sizeof text, nullptr,
                                 "dQFBRV5RegenerateLinks");
        catalogText(msgOut, msgOutSize, kMsgRv5LinksFailed, text);
        rc = RC_RV5_LINKS_FAILED;
    }
    // Term runs even after a failed regeneration. Its failure only replaces success (with 402), so
    // an earlier code and its text are kept.
    if (gKyvApiObjP->Term(&mailStatus) != RC_OK && rc == RC_OK) rc = RC_REQUEST_FAILED;
    return rc;
}

}  // namespace

// The value is copied out with memcpy because the objInfo bytes need not be aligned for a
// uint64_t; it is read in host byte order.
uint64_t rv5ImageSize(const S_qryRespBackupData& group) {
    uint64_t size;
    memcpy(&size, group.objInfo + offsetof(rv5ObjInfo_s, objSize), sizeof size);
    return size;
}

// Throughout this file, an offline value of exactly 1 marks an offline image; any other value is
// treated as online.
uint32_t rv5Offline(const S_qryRespBackupData& group) { return rv5Word(group, offsetof(rv5ObjInfo_s, offline)); }

uint32_t rv5TableSpaceId(const S_qryRespBackupData& group) { return rv5Word(group, offsetof(rv5ObjInfo_s, tsId)); }

// out needs room for the rv5Timestamp field plus one byte, because the field in objInfo is not
// assumed to be terminated.
void rv5BackupTimestamp(const S_qryRespBackupData& group, char* out) {
    const size_t size = sizeof(rv5ObjInfo_s::rv5Timestamp);
    memcpy(out, group.objInfo + offsetof(rv5ObjInfo_s, rv5Timestamp), size);
    out[size] = '\0';
}

// Restores one group through TableRestore: it checks for refusals, announces the restore in the
// storage-server log, sends the begin record, restores, records the pending entries, sends the end
// record, regenerates links, logs failures and maps the result. Every call that gets past the
// argument checks sends a begin and an end record.
int restoreRv5List(StatusCallBack* statusCallBack, uint32_t handle, CLinkedList<S_qryRespBackupData>* groups,
                   CLinkedList<S_qryRespBackupData>* fullList, const char* sourceDb, const char* altDb,
                   RV5Connection* rv5, const char* restoreIntoPath, const char* containerPath, const char* logPath,
                   const char* configFile, KyvServerInfo_t* serverInfo, uint32_t bufferSize, uint32_t numBuffers,
                   uint32_t parallelism, uint32_t sessions, int replace, int inPlace, int databaseRestore,
                   const int* cancelFlag, uint32_t* restoredCount, double* seconds, char* msgOut, size_t msgOutSize) {
    AGT_TRACE_SCOPE(scope, TR_ENG, "restoreRv5List");
    // The outputs are cleared first so that every early return leaves them defined.
    if (msgOut != nullptr && msgOutSize != 0) msgOut[0] = '\0';
    if (restoredCount != nullptr) *restoredCount = 0;
    if (seconds != nullptr) *seconds = 0;
    // restoredCount, seconds and msgOut are required even though they are passed as pointers.
    if (groups == nullptr || fullList == nullptr || rv5 == nullptr || serverInfo == nullptr || restoredCount == nullptr ||
        seconds == nullptr || msgOut == nullptr || msgOutSize == 0)
        return scope.result(RC_INTERNAL_ERROR);

    // The image, the target and the relative name.
    S_qryRespBackupData* image = databaseRestore == 1 ? fullList->getFirst() : groups->getFirst();
    // The image is the first entry of fullList on a database restore and the first group
    // otherwise; an empty list is an internal error.
    if (image == nullptr) return scope.result(agentRcText(RC_INTERNAL_ERROR, msgOut, msgOutSize));
    // The restore-code word is reset here and then overwritten at the next set with the result of
    // buildRv5RelativeName.
    setRv5Word(*image, kRv5RestoreRcOffset, 0);
    setRv5Word(*image, kRv5RestoredIntoOffset, given(restoreIntoPath) ? 1 : 0);
    const char* target = given(altDb) ? altDb : serverInfo->rv5WorkDatabase;
    char relative[OBJNAME_RELATIVE_SIZE] = {};
    setRv5Word(*image, kRv5RestoreRcOffset,
               static_cast<uint32_t>(buildRv5RelativeName(relative, image->objName.hl, image->objName.ll)));
    const uint64_t imageSize = rv5ImageSize(*image);
    const bool offline = rv5Offline(*image) == 1;

    // What can be refused before any exchange: an online image needs a log path; the
    // table spaces of one table-space request come from one backup.
    int rc = RC_OK;
    bool announced = false;
    // The checks run in this order: first the missing log path for an online image, whose code
    // depends on inPlace; then mixed timestamps, checked only for table-space requests.
    if (!offline && !given(logPath)) {
        rc = inPlace != 0 ? RC_RV5_NO_LOG_PATH_INPLACE : RC_RV5_NO_LOG_PATH;
        agentRcText(rc, msgOut, msgOutSize);
    } else if (databaseRestore != 1 && rv5TimestampsDiffer(*groups)) {
        rc = RC_RV5_RESTORE_REFUSED;
        catalogText(msgOut, msgOutSize, kMsgRv5TimestampsDiffer);
    }

    // The start message and the end message share this text buffer and status.
    char storageText[kQrtRequestTextSize];
    DQrtApiStatus qrtStatus;
    std::string block;
    if (rc == RC_OK) {
        // - 6.
        try {
            // If memory runs out here, rc becomes 102, but the start message is still written and
            // announced is set. The end message therefore reports the failure.
            block = tableSpaceBlock(*groups);
        } catch (const std::bad_alloc&) {
            rc = agentRcText(RC_NO_MEMORY, msgOut, msgOutSize);
        }
        writeVornServerLog(&qrtStatus, storageText, handle,
                           databaseRestore == 1 ? kMsgRv5DbRestoreStart : kMsgRv5TsRestoreStart, relative, target,
                           serverInfo->serverName);
        announced = true;
    }

    // Begin record.
    sendBegin(statusCallBack, relative, given(altDb) && inPlace == 0 ? altDb : serverInfo->rv5WorkDatabase, imageSize);

    // The restore.
    char agentText[kRv5AgentTextSize] = {};
    DIfcTimeUtil stopwatch;
    double elapsed = 0;
    // Only runs when nothing was refused. Offline images are passed no log path.
    if (rc == RC_OK) {
        char stamp[16];
        rv5BackupTimestamp(*image, stamp);
        stopwatch.startTimer();
        rc = rv5->TableRestore(block.c_str(), stamp, sourceDb, altDb, restoreIntoPath, containerPath,
                               offline ? nullptr : logPath, numBuffers, bufferSize, parallelism, sessions, replace,
                               inPlace, databaseRestore, agentText, sizeof agentText);
        stopwatch.endTimer();
        elapsed = stopwatch.getElapsedSec();
        *seconds += elapsed;
        AGT_TRACE(TR_ENG, "TableRestore of %s: rc = %d, %.3f s\n", relative, rc, elapsed);
        if (rc == RC_OK) {
            sendProgress(statusCallBack, imageSize, elapsed);
            // Pending entries.
            *restoredCount = 1;
            rc = recordPending(*image, *groups, altDb, *serverInfo, configFile, inPlace, databaseRestore);
        } else {
            AGT_TRACE(TR_ENG, "  agent text: %s\n", agentText);
        }
    }

    // End record.
    sendEntryEnd(statusCallBack, 0, elapsed, relative, agentText, rc);

    // Link regeneration after an in-place restore of an offline image.
    if (rc == RC_OK && inPlace == 1 && offline) rc = regenerateLinks(msgOut, msgOutSize);

    // Activity log on failure.
    if (rc != RC_OK) {
        // The activity log takes, in order of preference, the RV5 agent's text, then msgOut, and
        // otherwise the code's table text.
        logActivity(kMsgRv5NotRestored, ShownName(relative).text);
        if (agentText[0] != '\0') {
            logActivityText(agentText);
        } else if (msgOut[0] != '\0') {
            logActivityText(msgOut);
        } else {
            char text[kMailTextSize];
            agentRcText(rc, text, sizeof text, "", "");
            logActivityText(text);
        }
    }

    // Storage-server log.
    if (announced) {
        // Chooses the done or failed message matching the start message written earlier.
        int msgNum = databaseRestore == 1 ? (rc == RC_OK ? kMsgRv5DbRestoreDone : kMsgRv5DbRestoreFailed)
                                          : (rc == RC_OK ? kMsgRv5TsRestoreDone : kMsgRv5TsRestoreFailed);
        writeVornServerLog(&qrtStatus, storageText, handle, msgNum, relative, serverInfo->serverName);
    }

    // Result: nothing restored is 402 (a missing log path too: its own text stays in msgOut),
    // but for the refusals of the groups and a lack of memory, which keep their codes.
    if (cancelFlag != nullptr && *cancelFlag == 1) return scope.result(RC_CANCELLED);
    // A failed TableRestore (restoredCount 0) becomes 402, and so does a missing log path, whose
    // text stays in msgOut. The timestamp refusal and 102 keep their own codes.
    if (*restoredCount != 1) {
        if (rc == RC_OK || !(rc == RC_RV5_RESTORE_REFUSED || rc == RC_NO_MEMORY)) rc = RC_REQUEST_FAILED;
    }
    return scope.result(rc);
}

// Prunes groups in place to those whose table-space name matches some spec through isMatch; with
// specs null, every group is removed. It then writes the setting prefix, the remaining table-space
// ids and a newline to stdout and flushes. Without groups or query, only the prefix and the
// newline are written.
void prepareForRestore(CLinkedList<S_qryRespBackupData>* groups, CLinkedList<dbInfo_s>* specs, DBaseQueryEri* query) {
    fputs(kRv5SetTableSpaceIds, stdout);
    if (groups != nullptr && query != nullptr) {
        for (S_qryRespBackupData* group = groups->getFirst(); group != nullptr;) {
            bool matched = false;
            if (specs != nullptr)
                for (dbInfo_s* spec = specs->getFirst(); spec != nullptr && !matched; spec = specs->getNext(spec))
                    matched = query->isMatch(tableSpaceName(*group), spec->name) == 1;
            group = matched ? groups->getNext(group) : groups->remove(group);
        }
        bool first = true;
        for (S_qryRespBackupData* group = groups->getFirst(); group != nullptr; group = groups->getNext(group)) {
            // Ids 3, 7 and 9 print " 3, 7, 9".
            printf("%s %u", first ? "" : ",", rv5TableSpaceId(*group));
            first = false;
        }
    }
    fputs("\n", stdout);
    fflush(stdout);
}

// With no point in time, it removes the inactive versions and keeps every active one. With a point
// in time, it removes the groups inserted after it and then keeps only the latest remaining
// insertion date; on a tie the earlier group in the list stays. The list can end up empty.
void findBestBackup(CLinkedList<S_qryRespBackupData>* groups, const nfDate* pointInTime) {
    if (groups == nullptr) return;
    if (pointInTime == nullptr) {
        for (S_qryRespBackupData* group = groups->getFirst(); group != nullptr;)
            group = group->objState == kObjStateInactive ? groups->remove(group) : groups->getNext(group);
        return;
    }
    qrtDate limit;
    // The limit is converted to the storage date form so that compareDates can use it against
    // insDate.
    dateNfdateToDsdate(pointInTime, &limit);
    for (S_qryRespBackupData* group = groups->getFirst(); group != nullptr;)
        group = compareDates(group->insDate, limit) > 0 ? groups->remove(group) : groups->getNext(group);
    S_qryRespBackupData* candidate = nullptr;
    for (S_qryRespBackupData* group = groups->getFirst(); group != nullptr;) {
        if (candidate == nullptr) {
            candidate = group;
            group = groups->getNext(group);
        } else if (compareDates(group->insDate, candidate->insDate) > 0) {
            // The earlier candidate is removed and the walk goes on from the new candidate's
            // successor.
            groups->remove(candidate);
            candidate = group;
            group = groups->getNext(group);
        } else {
            group = groups->remove(group);
        }
    }
}
