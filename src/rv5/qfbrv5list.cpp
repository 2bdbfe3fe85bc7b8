// Relational-store operations: the mail databases of the restored RV5 table spaces.
#include "rv5/qfbrv5list.h"

#include <cstring>

#include "agent/agenttrace.h"
#include "common/ut/rc.h"
#include "formats/rv5group.h"
#include "formats/sortorders.h"
#include "rv5/kyvqrv5.h"
#include "rv5/rv5pending.h"

namespace {

typedef CLinkedList<S_qryRespBackupData> RecordList;

// The marker of a whole-database image in a group's high-level name.
constexpr const char* kFullMarker = "FULL";

// rv5RestoreDbName of a pending entry, terminated, into out[kRv5RestoreDbNameSize + 1].
void restoredInto(const S_qryRespBackupData& entry, char (&out)[kRv5RestoreDbNameSize + 1]) {
    memcpy(out, entry.objInfo + kRv5RestoreDbNameOffset, kRv5RestoreDbNameSize);
    out[kRv5RestoreDbNameSize] = '\0';
}

bool sameRestoredInto(const S_qryRespBackupData& a, const S_qryRespBackupData& b) {
    return memcmp(a.objInfo + kRv5RestoreDbNameOffset, b.objInfo + kRv5RestoreDbNameOffset, kRv5RestoreDbNameSize) ==
           0;
}

bool sameLowLevelName(const S_qryRespBackupData& a, const S_qryRespBackupData& b) {
    return strncmp(a.objName.ll, b.objName.ll, sizeof a.objName.ll) == 0;
}

bool namesFullImage(const S_qryRespBackupData& entry) {
    const size_t length = strnlen(entry.objName.hl, sizeof entry.objName.hl);
    return memmem(entry.objName.hl, length, kFullMarker, strlen(kFullMarker)) != nullptr;
}

// Walks records: a record of kind rememberKind gives the identity block to keep, every other
// record takes the block kept last (zero bytes before the first).
void carryIdentity(RecordList& records, uint32_t rememberKind) {
    char identity[kRv5IdentitySize] = {};
    for (S_qryRespBackupData* record = records.getFirst(); record != nullptr; record = records.getNext(record)) {
        if (rv5AnswerKind(*record) == rememberKind) memcpy(identity, record->objInfo + kRv5IdentityOffset, sizeof identity);
        else memcpy(record->objInfo + kRv5IdentityOffset, identity, sizeof identity);
    }
}

// Appends every member (kind 4) of from to results; a copy that cannot be made is left out.
void appendMembers(RecordList& from, RecordList* results) {
    for (S_qryRespBackupData* record = from.getFirst(); record != nullptr; record = from.getNext(record))
        if (rv5AnswerKind(*record) == kRv5ObjKindMember) (void)results->addTail(*record);
}

}  // namespace

int getQfbRv5List(CLinkedList<S_qryRespBackupData>& pendingList, const char* dbName, uint32_t handle,
                  const char* server, CLinkedList<S_qryRespBackupData>* results, char* msgOut, size_t msgOutSize) {
    AGT_TRACE_SCOPE(scope, TR_KYVRV5, "getQfbRv5List");
    if (results == nullptr || server == nullptr) return scope.result(RC_INTERNAL_ERROR);
    const bool filtered = dbName != nullptr && dbName[0] != '\0';
    RecordList restoredSpaces, fullImages, spaceImages, groups, fullMembers, spaceMembers;

    // Only the ready entries of the database stay pending.
    S_qryRespBackupData* entry = pendingList.getFirst();
    while (entry != nullptr) {
        const uint32_t kind = rv5RestoreKind(*entry);
        char into[kRv5RestoreDbNameSize + 1];
        restoredInto(*entry, into);
        if (kind == kRv5RestoreKindTableSpace) {
            (void)restoredSpaces.addTail(*entry);
            entry = pendingList.remove(entry);
        } else if (kind != kRv5RestoreKindOffline || (filtered && strcmp(dbName, into) != 0)) {
            AGT_TRACE(TR_KYVRV5, "Pending entry %s%s (kind %u, into %s) is not listed\n", entry->objName.hl,
                      entry->objName.ll, kind, into);
            entry = pendingList.remove(entry);
        } else {
            (void)(namesFullImage(*entry) ? fullImages : spaceImages).addTail(*entry);
            entry = pendingList.getNext(entry);
        }
    }

    // Whole-database images: their table-space groups, less those left out of the restore.
    if (fullImages.getCount() != 0) {
        int rc = getTablespaceGroups(handle, server, &fullImages, &groups, msgOut, msgOutSize, 1);
        if (rc != RC_OK) return scope.result(rc);
        carryIdentity(groups, kRv5ObjKindFull);
        S_qryRespBackupData* group = groups.getFirst();
        while (group != nullptr) {
            bool namedInto = false, named = false;
            if (rv5AnswerKind(*group) != kRv5ObjKindFull) {
                for (S_qryRespBackupData* space = restoredSpaces.getFirst(); space != nullptr;
                     space = restoredSpaces.getNext(space)) {
                    if (!sameRestoredInto(*space, *group)) continue;
                    namedInto = true;
                    named = named || sameLowLevelName(*space, *group);
                }
            }
            if (namedInto && !named) {
                AGT_TRACE(TR_KYVRV5, "Table space %s of a restored full image was not restored\n", group->objName.ll);
                group = groups.remove(group);
            } else {
                group = groups.getNext(group);
            }
        }
        rc = queryQfbMembers(handle, server, &groups, &fullMembers, msgOut, msgOutSize);
        if (rc != RC_OK) return scope.result(rc);
        carryIdentity(fullMembers, kRv5ObjKindTableSpace);
    }

    // Table-space images.
    if (spaceImages.getCount() != 0) {
        const int rc = queryQfbMembers(handle, server, &spaceImages, &spaceMembers, msgOut, msgOutSize);
        if (rc != RC_OK) return scope.result(rc);
        carryIdentity(spaceMembers, kRv5ObjKindTableSpace);
    }

    // The members, by RV5 relative name.
    appendMembers(fullMembers, results);
    appendMembers(spaceMembers, results);
    results->sortbmrg(compareQryRespBackupDataRv5RelativeName, nullptr);
    AGT_TRACE(TR_KYVRV5, "%u pending entries ready, %u member records\n", pendingList.getCount(), results->getCount());
    return scope.result(RC_OK);
}
