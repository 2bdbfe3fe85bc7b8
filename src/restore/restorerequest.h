// Restore: what the database and log restore requests share beside the request core
// (query/requestcore.h): the caller's pick list and its kinds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/baseeri.h"
#include "agent/linkedlist.h"
#include "agent/statuscallback.h"
#include "apikv.h"
#include "common/ut/console.h"
#include "mailapi/kyvapi.h"
#include "mailapi/kyvinfo.h"
#include "query/requestcore.h"
#include "storage/qrtapi.h"

// The caller's pick list: marks the chosen entries of the list (bIsPicked 1) and returns 0,
// 300 when the user quit the list, or another code. listKind tells what the list holds;
// pitText is the point in time as text (empty when none); listChanged is 1 when entries were
// dropped before the pick.
typedef int (*KyvPickCallback_t)(CLinkedList<S_qryRespBackupData>& list, int listKind, char* pitText, int listChanged);

// List kinds of the pick list: database backups, restored databases awaiting activation, log
// backups.
constexpr int kPickListDbRestore = 0;
constexpr int kPickListActivation = 1;
constexpr int kPickListLogBackups = 2;

// Status texts of the requests: the request has begun (5116), logging on (157).
constexpr int kMsgRestoreBegins = kMsgRequestStarted;

// The status-text buffer of a request (2305 characters and a terminator).
constexpr size_t kRestoreStatusTextSize = kRequestStatusTextSize;
