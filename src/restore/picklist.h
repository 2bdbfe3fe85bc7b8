// Restore: the caller's pick list, which the restore requests hand to the caller and the
// engine's exported interface names (engine/wyqapi.h): its callback type and its kinds.
#pragma once

#include "agent/linkedlist.h"
#include "apikv.h"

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
