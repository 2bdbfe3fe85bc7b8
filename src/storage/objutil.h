// Storage-server client layer: stand-alone tools on an open storage session: list file
// spaces, active backup objects and backup objects; delete backup objects by object id and
// inactivate active ones, in transactions of at most the session's maximum of objects (a
// maximum of 0 puts each object in a transaction of its own).
//
// Common rules: msgBuffer (at least 1024 bytes) is emptied first and then receives the storage
// client's text of the failure that decides the result. cancelP (may be null) is read between
// steps; any non-zero value cancels. Responses are appended to the caller's list as copies.
// Everything runs on the caller's thread and session.
#pragma once

#include <cstdint>

#include "agent/linkedlist.h"
#include "common/ut/date.h"
#include "storage/qrtapi.h"

// The storage object name fs, hl, ll (each cut to its field) of objType; the rest zero.
S_qrtObjName storageObjectName(const char* fs, const char* hl, const char* ll, unsigned char objType);

// A backup query of name in objState by owner (both kept by address: the caller keeps them
// alive for the query); the rest zero.
qryBackupData backupQueryOf(S_qrtObjName& name, char* owner, unsigned char objState);

// File spaces of type fsType (exact) whose names match pattern (case-sensitive when
// caseSensitive is 1); a pattern with "*" asks the server for every file space. Returns 0,
// 102, 113 (none), 415 (cancelled), 418.
int qryFilespaces(DBaseApiStatus* status, uint32_t handle, unsigned char objState, char* pattern, char* fsType,
                  int* cancelP, CLinkedList<S_qryRespFSData>& results, char* msgBuffer, int caseSensitive);
// The active backup objects of a name. Returns 0, 102, 112 (none), 415, 418.
int qryActiveBackupObjects(DBaseApiStatus* status, uint32_t handle, S_qrtObjName objName, int* cancelP,
                           CLinkedList<S_qryARespBackupData>& results, char* msgBuffer);
// Backup objects of a name by state (1 active, 2 inactive, 255 all), owner and point in time
// (a year of 0: none). Returns 0, 102, 112 (none), 415, 418.
int qryBackupObjects(DBaseApiStatus* status, uint32_t handle, unsigned char objState, nfDate pointInTime,
                     S_qrtObjName objName, char* owner, int* cancelP, CLinkedList<S_qryRespBackupData>& objects,
                     char* msgBuffer);
// Deletes the listed objects by object id. An object refused with 157 is skipped: its
// transaction is committed with the objects done so far and the walk goes on. *count gets the
// objects of committed transactions. Returns 0, 415 (the open transaction is aborted), 418
// (any other refusal: the open transaction is aborted, the walk ends), 1304 (a transaction
// could not begin: 157).
int deleteBackupObjects(DBaseApiStatus* status, uint32_t handle, int* cancelP,
                        CLinkedList<S_qryRespBackupData>& objects, unsigned& count, char* msgBuffer);
// As deleteBackupObjects for the active objects of the list (others are passed over),
// inactivating them; walks from the last element when backwards is 1. A list without active
// objects returns 0 without any storage call.
int inactivateBackupObjects(DBaseApiStatus* status, uint32_t handle, int* cancelP,
                            CLinkedList<S_qryRespBackupData>& objects, unsigned& count, char* msgBuffer,
                            int backwards);
