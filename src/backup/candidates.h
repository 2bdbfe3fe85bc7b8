// Database backup: the candidate filters and the expiry of a backup. Before a backup the
// databases that the storage client's include-exclude rules exclude (RemoveEXCLUDED) and, for
// an incremental backup, those whose active backup is still current (RemoveUNCHANGED) leave
// the list; afterwards the backups of databases that are gone or excluded are inactivated
// (ExpireKyvoraBackup). Used by the incremental and selective backup requests and by the RV5
// backups (RemoveEXCLUDED on RV5-held databases).
//
// A database backup is two backup objects in the file space "/" + server + ".KYVDBS": the
// database object, named after the database (high-level name: the directory part, low-level
// name: the last part, each led by the session's delimiter), and the data object, whose
// low-level name has ".DATA" appended.
//
// All functions run on the caller's thread and use the caller's storage session; the filters
// that compare or print mail-server time stamps need the mail runtime initialised on it.
#pragma once

#include <cstdint>

#include "agent/linkedlist.h"
#include "apikv.h"
#include "mailapi/kyvapi.h"
#include "mailapi/kyvinfo.h"
#include "storage/qrtapi.h"

// Removes from kyvDbInfoList (whose release function frees a removed record) every database
// whose backup the include-exclude rules exclude: the storage client answers 185 when it binds
// a management class to the backup's object names.
// - Classic databases (bIsRv5 0): the database object's and the data object's names are both
//   bound; either answering 185 excludes the database. excludedCount counts the databases.
// - RV5-held databases, databaseBackup 1 (a whole RV5 database backup): one bind of
//   "/<szRv5Node>/FULL" + "/<server's RV5 database>"; 185 removes this database and every one
//   after it, and excludedCount becomes 1.
// - RV5-held databases, databaseBackup 0 (table-space backups): one bind of
//   "/<szRv5Node>/TSP/<class, "Default" when empty>" + "/<table space>"; 185 removes the
//   database; excludedCount is the number of distinct excluded table spaces.
// Any other bind answer, failure or not, keeps the database. Classic callers pass a null
// szRv5Node and databaseBackup 0.
// First registers the file space (an existing registration is fine). Returns 0, or the
// file-space name's or attribute's code, or 418 with the storage client's text in msgBuffer
// (at least 1025 bytes) when the registration is refused; the list is then left alone.
int RemoveEXCLUDED(DQrtApiStatus* status, uint32_t qrtHandle, CLinkedList<KyvDbInfo_t*>& kyvDbInfoList,
                   ApiSessInfo& qrtSessInfo, KyvServerInfo_t& kyvServerInfo, const char* szRv5Node,
                   int databaseBackup, uint32_t& excludedCount, char* msgBuffer);

// Removes from kyvDbInfoList, and from backupList, every database whose active backup is still
// current, each through its own list (both records released). Both lists must be in ascending
// byte order of the relative name (a backup's: buildRelativeName of its high- and low-level
// names); names are paired byte for byte. A logged database is current when its instance
// identifier equals the backup record's and the record says logged (its changes travel in the
// archived logs); an unlogged one when the mail server finds its modification time equal to
// the record's and the record says unlogged. Lists out of order leave more databases, never
// fewer. Returns 0.
int RemoveUNCHANGED(DKyvApiStatus* status, CLinkedList<KyvDbInfo_t*>& kyvDbInfoList,
                    CLinkedList<S_qryRespBackupData>& backupList);

// Inactivates one database backup in one storage transaction: the database object named by
// objName (not null) with copy group copyGroup, then its data object. The transaction is
// committed when both deletions succeeded and aborted otherwise (so the database object stays
// active when the data object cannot be inactivated). Returns the storage answer: that of the
// transaction's begin or end when not 0, else that of the failed deletion, else 0.
int16_t ExpireKyvoraBackup(DQrtApiStatus* status, uint32_t qrtHandle, S_qrtObjName* objName, uint32_t copyGroup);

// Trace dumps under the engine trace flag: a header line (caller, description, count) and one
// line per database (relative name, title, modification time, logged flag, first word of the
// instance identifier) or per backup (names, title, time, logged flag and identifier word
// from its record).
void TRACEKyvoraDBList(DKyvApiStatus* status, const char* function, const char* description,
                       CLinkedList<KyvDbInfo_t*>& kyvDbInfoList);
void TRACEVORNQueryList(DKyvApiStatus* status, const char* function, const char* description,
                        CLinkedList<S_qryRespBackupData>& backupList);
