// Storage-server client layer: file-space registration, backup dates and response orders.
#include "storage/filespace.h"

#include <cstring>

#include "agent/agenttrace.h"
#include "common/ut/rc.h"
#include "storage/queryeri.h"

namespace {

// Only the low 16 bits of a storage answer count.
int16_t low16(int code) { return static_cast<int16_t>(code & 0xFFFF); }

// Returns 1, -1 or 0 from two comparisons instead of a subtraction, whose 64-bit difference would
// not fit the int result.
int compareWord(uint64_t first, uint64_t second) { return first > second ? 1 : (first < second ? -1 : 0); }

}  // namespace

// The record is zeroed and version-stamped and points at the caller's name and type strings. Only
// the low 16 bits of the library's answer are examined. An answer of 0 and the already-registered
// answer both give RC_OK, so registering an existing file space again succeeds. Any other answer
// is passed to qrtStorageText, which fills msgBuffer, and its result becomes the return code.
int registerFs(DBaseApiStatus* status, char* msgBuffer, uint32_t handle, char* fsName, char* fsType, qrtFSAttr attr) {
    AGT_TRACE(TR_API, "Enter registerFs, file space %s, type %s\n", fsName, fsType);
    S_regFSData record;
    memset(&record, 0, sizeof record);
    record.stVersion = QRT_REGFSDATA_VERSION;
    record.fsName = fsName;
    record.fsType = fsType;
    record.fsAttr = attr;
    int16_t answer = low16(gQrtApiObjP->dqrtRegisterFS(status, handle, &record));
    int rc = RC_OK;
    if (answer != 0 && answer != QRT_RC_FS_ALREADY_REGISTERED) rc = qrtStorageText(status, handle, answer, msgBuffer);
    AGT_TRACE(TR_API, "Exit registerFs, answer %d, rc = %d\n", int(answer), rc);
    return rc;
}

int updateFsBackupDate(DBaseApiStatus* status, char* msgBuffer, uint32_t handle, char* fsName, qrtFSAttr attr,
                       uint32_t action) {
    AGT_TRACE(TR_API, "Enter updateFsBackupDate, file space %s, action %u\n", fsName, action);
    // The action is checked before anything is built: any other value returns RC_INTERNAL_ERROR
    // with no storage call and msgBuffer untouched.
    if (action != kFsBackupStartDate && action != kFsBackupCompleteDate) {
        AGT_TRACE(TR_API, "Exit updateFsBackupDate, action %u is not a backup date\n", action);
        return RC_INTERNAL_ERROR;
    }
    S_qrtFSUpd record;
    memset(&record, 0, sizeof record);
    record.stVersion = QRT_FSUPD_VERSION;
    record.fsAttr = attr;
    int16_t answer = low16(gQrtApiObjP->dqrtUpdateFS(status, handle, fsName, &record, action));
    int rc = answer != 0 ? qrtStorageText(status, handle, answer, msgBuffer) : RC_OK;
    AGT_TRACE(TR_API, "Exit updateFsBackupDate, answer %d, rc = %d\n", int(answer), rc);
    return rc;
}

int compareRestoreOrder(S_qryRespBackupData* first, S_qryRespBackupData* second) {
    // The five words are compared from index 0 upward and the first difference decides, so
    // {1,0,0,0,0} against {0,9,9,9,9} gives 1 because word 0 already differs.
    for (size_t wordIdx = 0; wordIdx < 5; ++wordIdx) {
        int order = compareWord(first->restoreOrderExt[wordIdx], second->restoreOrderExt[wordIdx]);
        if (order != 0) return order;
    }
    return 0;
}

// Takes pointers to element pointers, the form a sort over an array of element pointers passes,
// and compares the elements they point at.
int compareRestoreOrderP(S_qryRespBackupData** first, S_qryRespBackupData** second) {
    return compareRestoreOrder(*first, *second);
}

int compareObjId(S_qryRespBackupData* first, S_qryRespBackupData* second) {
    // hi fills the upper 32 bits, so hi 1, lo 0 gives 4294967296, which orders above hi 0, lo
    // 4294967295.
    uint64_t firstId = (uint64_t(first->objId.hi) << 32) | first->objId.lo;
    uint64_t secondId = (uint64_t(second->objId.hi) << 32) | second->objId.lo;
    return compareWord(firstId, secondId);
}
