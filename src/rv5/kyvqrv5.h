// Relational-store operations: the RV5 backup queries. They find the RV5 backup groups that
// the RV5 backup writes in the database file space "/" + server + ".KYVDBS" (each leader and
// member with its rv5ObjInfo_s): the leaders of full (whole-database) or table-space backups
// by name, a leader's members by the leader's object id, and the complete query that the
// engine's RV5 backup query runs (logon, builders, logoff).
//
// Results are complete copies of the storage server's query responses (object information
// included) appended to the caller's list; the builders never clear or sort it. Records
// appended before a failure stay. Every function runs on the caller's thread; the builders on
// the caller's logged-on storage session.
//
// Failure texts go into msgOut[msgOutSize] (cut and terminated; nothing when msgOut is null).
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/linkedlist.h"
#include "agent/options.h"
#include "apikv.h"
#include "storage/qrtapi.h"

// Catalog messages of the complete query.
constexpr int kMsgRv5NoFullBackup = 5837;        // insert: server name
constexpr int kMsgRv5NoTableSpaceBackup = 5838;  // inserts: name, server name

// Appends the group leaders of full backups (full not 0: high-level name "/" + node + "/FULL")
// or of table-space backups (full 0: "/" + node + "/" + database + "/TSP") whose low-level
// name matches "/" + llName ("*" and "?" are wildcards). Active versions only, or inactive
// ones too when inactive is exactly 1. pointInTime (may be null) asks for the versions active
// then. Returns 0; 1315 (file-space name) or 1317 (llName longer than 255 characters) with
// the return-code table's text; 113 when the file space is not known to the storage server
// (storage code 124), with the return-code table's text naming the server; 418 with the
// storage client's text when the query cannot begin or end; 102 when a record cannot be kept.
int queryRV5Tablespaces(uint32_t handle, const char* server, const char* rv5Node, const char* rv5Database,
                        const qrtDate* pointInTime, int inactive, int full, const char* llName,
                        CLinkedList<S_qryRespBackupData>* results, char* msgOut, size_t msgOutSize);

// For each leader of leaders, in order: appends the leader, then (unless it leads a full
// backup: objKind 1) every member of its group. Returns 0; 1315 with its text; 113 (storage
// code 124) or 418 when a member query cannot begin, 418 when it cannot end, each with the
// storage client's text; 102. A failure stops the walk at once.
int queryQfbMembers(uint32_t handle, const char* server, CLinkedList<S_qryRespBackupData>* leaders,
                    CLinkedList<S_qryRespBackupData>* results, char* msgOut, size_t msgOutSize);

// For each leader of leaders, in order: appends the leader itself when full is exactly 1, then
// those of its members that lead groups themselves (the table-space groups of a full backup).
// Returns as queryQfbMembers, with 112 in place of 113.
int getTablespaceGroups(uint32_t handle, const char* server, CLinkedList<S_qryRespBackupData>* leaders,
                        CLinkedList<S_qryRespBackupData>* results, char* msgOut, size_t msgOutSize, int full);

// The complete query. Empties results (through its release function), reads the mail server's
// identity (the discovery's server-information form, run whole), takes server (else the mail
// server's name) and rv5Database (else its RV5 database setting), logs on with the stored
// logon values and lists:
// - full not 0: every full backup of the RV5 database: the full leader, then for each of its
//   table spaces the table-space leader followed by its mail databases;
// - full 0: for each name of names in order, the table-space backups matching it, each leader
//   followed by its mail databases.
// Then logs off, also after a failure. rv5User, rv5Password, configFile and pwCallback only go
// to the discovery. Returns 0; the discovery's code and text; 415 (password prompt declined)
// or 418 (storage text) for the logon; 112 with message 5837 (no full backup) or 5838 (a name
// without a table-space backup, the first one met ends the query); a builder's code and text;
// 418 with the storage client's text when only the logoff failed.
int queryRV5BackupEri(const char* server, const char* rv5Database, const char* rv5Node, const char* rv5User,
                      const char* rv5Password, QrtPwCallback_t pwCallback, const char* configFile,
                      const qrtDate* pointInTime, int inactive, int full, CLinkedList<dbInfo_s>* names,
                      CLinkedList<S_qryRespBackupData>* results, char* msgOut, size_t msgOutSize);
