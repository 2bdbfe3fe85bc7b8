// Storage-server client layer: file-space registration, the backup start and completion
// dates of a file space, and the orders of backup query responses (restore order, object id).
#pragma once

#include <cstdint>

#include "storage/qrtapi.h"

// Backup-date actions of updateFsBackupDate.
constexpr uint32_t kFsBackupStartDate = QRT_FSUPD_BACKSTARTDATE;         // 8
constexpr uint32_t kFsBackupCompleteDate = QRT_FSUPD_BACKCOMPLETEDATE;   // 16

// Registers the file space fsName of type fsType with the attributes. Returns 0 when it is
// registered or was already (2062); 418 with the storage client's text in msgBuffer (at least
// 1024 bytes) when refused. Thread-safe on distinct sessions.
int registerFs(DBaseApiStatus* status, char* msgBuffer, uint32_t handle, char* fsName, char* fsType, qrtFSAttr attr);
// Records the backup start (action 8) or completion (16) date of the file space. Returns 0;
// 419 for any other action (no storage call, buffer untouched); 418 with the storage text when
// refused.
int updateFsBackupDate(DBaseApiStatus* status, char* msgBuffer, uint32_t handle, char* fsName, qrtFSAttr attr,
                       uint32_t action);
// Orders by the restore-order key (five unsigned words, the first the most significant):
// 1 when the first is greater, -1 when smaller, 0 when equal.
int compareRestoreOrder(S_qryRespBackupData* first, S_qryRespBackupData* second);
int compareRestoreOrderP(S_qryRespBackupData** first, S_qryRespBackupData** second);
// Orders by object id as unsigned 64-bit numbers: 1, -1 or 0.
int compareObjId(S_qryRespBackupData* first, S_qryRespBackupData* second);
