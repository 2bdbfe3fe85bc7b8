// Restore: what the database restore and the activation of restored databases share: the
// three run-time words of a database backup entry (its result, its pick mark and its INTO
// mark, kept in the object-information area of the entry in memory and in the pending-database
// file) and the end record of one backup; the pick list is the restore requests' (restorerequest.h). The activity-log writers
// and the cancel-flag read are those of the log restores (restorelogcommon.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "agent/clog.h"
#include "agent/linkedlist.h"
#include "agent/processobjects.h"
#include "agent/statuscallback.h"
#include "restore/restorelogcommon.h"
#include "restore/restorerequest.h"
#include "agent/rcmessage.h"
#include "apikv.h"
#include "common/nls/nlsout.h"

// Places of the run-time words in the object-information area of a database entry (the
// area's bytes 100, 104 and 108: entry bytes 2548, 2552 and 2556). They are not part of the
// stored object information; the backup query leaves them 0.
constexpr size_t kEntryRestoreRcOffset = 100;
constexpr size_t kEntryIsPickedOffset = 104;
constexpr size_t kEntryRestoredIntoOffset = 108;
static_assert(offsetof(S_qryRespBackupData, objInfo) + kEntryRestoreRcOffset == 2548, "restoreRc at entry byte 2548");
static_assert(kEntryRestoredIntoOffset + sizeof(uint32_t) <= sizeof(S_qryRespBackupData::objInfo),
              "the run-time words fit the object-information area");

// The words in host byte order. Any thread, one entry per thread.
inline int32_t entryWord(const S_qryRespBackupData& entry, size_t offset) {
    int32_t value;
    memcpy(&value, entry.objInfo + offset, sizeof value);
    return value;
}
inline void setEntryWord(S_qryRespBackupData& entry, size_t offset, int32_t value) {
    memcpy(entry.objInfo + offset, &value, sizeof value);
}
// restoreRc: the entry's result (0, 1318 skipped, or the failing step's code).
inline int32_t entryRestoreRc(const S_qryRespBackupData& entry) { return entryWord(entry, kEntryRestoreRcOffset); }
inline void setEntryRestoreRc(S_qryRespBackupData& entry, int32_t rc) {
    setEntryWord(entry, kEntryRestoreRcOffset, rc);
}
// bIsPicked: 1 when the entry was chosen.
inline int32_t entryIsPicked(const S_qryRespBackupData& entry) { return entryWord(entry, kEntryIsPickedOffset); }
inline void setEntryIsPicked(S_qryRespBackupData& entry, int32_t picked) {
    setEntryWord(entry, kEntryIsPickedOffset, picked);
}
// bRestoredInto: 1 when the database was restored under an INTO name (activation then turns
// its replication off).
inline int32_t entryRestoredInto(const S_qryRespBackupData& entry) {
    return entryWord(entry, kEntryRestoredIntoOffset);
}
inline void setEntryRestoredInto(S_qryRespBackupData& entry, int32_t into) {
    setEntryWord(entry, kEntryRestoredIntoOffset, into);
}

// Sends the end record (type 6) of one backup through statusFunctionP (may be null; the
// answer is not looked at): bytes and seconds of its run (0 when none ran), its name, the
// text (empty when none) and its result.
void sendEntryEnd(StatusCallBack* statusFunctionP, uint64_t bytes, double seconds, const char* name, const char* text,
                  int rc);
