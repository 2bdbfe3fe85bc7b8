// Relational-store operations: the mail databases that restored RV5 table spaces hold and that
// are ready to be activated. Turns the RV5 pending list (rv5pending.h) into member records: the
// ready entries' table-space groups and their mail databases, found on the storage server with
// the RV5 backup queries (kyvqrv5.h), each member labelled with the identity of the group it
// was reached through. Used by the RV5 activation and the engine's RV5 pending query.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/linkedlist.h"
#include "apikv.h"
#include "formats/rv5objinfo.h"

// The identity block of a group record: the 101 bytes from rv5DbName on (rv5DbName, tsClass,
// then rv5Timestamp or, in a pending entry, rv5RestoreDbName). A member record keeps its title
// in the same bytes; the list puts its group's identity there.
constexpr size_t kRv5IdentityOffset = offsetof(rv5ObjInfo_s, rv5DbName);
constexpr size_t kRv5IdentitySize = 101;
static_assert(kRv5IdentityOffset == 140, "the identity block starts at object-information byte 140");
static_assert(kRv5IdentityOffset + kRv5IdentitySize <= sizeof(rv5ObjInfo_s), "the identity block fits");

// Prunes pendingList in place (releasing what leaves it) to the entries ready for activation
// (rv5RestoreKind 288) of dbName, and appends to results the mail databases (kind 4) of their
// groups, then sorts results (records already there included) by RV5 relative name.
// - Kind 576 entries (a table space restored out of a full image) leave the pending list; a
//   table-space group of a restored full image is dropped when a 576 entry of the same
//   restored-into database exists and none of them names that table space.
// - Kind 288 entries stay when dbName is null or empty or equals their rv5RestoreDbName
//   exactly (case counts); whole-database images ("FULL" in the high-level name) are listed
//   through their table-space groups, table-space images directly. Other kinds leave.
// - Every returned member carries, from byte 140 on, the identity block of its group (the
//   image's rv5DbName and the restored-into database at byte 162) in place of its title.
// handle is the caller's logged-on storage session; server names the file space "/" + server +
// ".KYVDBS". Returns 0, or the failing query's code with its text in msgOut[msgOutSize]
// (results untouched; the pruning is done). A record that cannot be copied for want of memory
// is left out.
int getQfbRv5List(CLinkedList<S_qryRespBackupData>& pendingList, const char* dbName, uint32_t handle,
                  const char* server, CLinkedList<S_qryRespBackupData>* results, char* msgOut, size_t msgOutSize);
