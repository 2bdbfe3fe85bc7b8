// Restore: activation of restored databases. A database restored without activation lies
// beside its live file as "<physical name>.dad" and waits in the pending-database file.
// Activation puts the restored file in place of the live one and brings it online; the
// transaction-logged databases of this mail server are first recovered together with their
// logs, fetched on demand, when the caller asks for the logs to be applied.
#pragma once

#include <cstdint>

#include "agent/linkedlist.h"
#include "agent/statuscallback.h"
#include "apikv.h"
#include "common/ut/date.h"
#include "mailapi/kyvinfo.h"

// Catalog messages of the activation: 5708 a logged database of another mail server is
// activated without its logs (status text), 5711 the setting "TRANSLOG_RECOVER_PATH" is not
// absolute and not used (status text and activity log; insert: the value), 5313 a database
// was not activated (activity log; insert: its relative name; the reason follows), 5785 an
// unlogged database was activated with logs asked for: it is at its backup's state, its later
// writes lost (status text and activity log; insert: its relative name).
constexpr int kMsgOtherServerNoLogs = 5708;
constexpr int kMsgRecoverPathRelative = 5711;
constexpr int kMsgNotActivated = 5313;
constexpr int kMsgActivatedAtBackupState = 5785;

// Command code of the start and finish records of the activation's recovery.
constexpr uint32_t kRecoveryCommand = 74;
// First mail-server build that knows an alternate log folder for recovery.
constexpr uint16_t kFirstBuildWithRecoverPath = 183;

// activateDbList: brings the entries of vornDbInfoList into service, in list order. An entry
// is logged (its record's dbIsLogged), of this server (its file space "/<server>.KYVDBS"
// names kyvServerInfo's server) and bApplylogs is 1: it waits, under its ".dad" name, for
// one recovery of all such entries (restoreDbLogs with the remaining arguments; inactive log
// versions from the start when one of them is not an active backup version; the alternate
// log folder when the server's build is 183 or later and "TRANSLOG_RECOVER_PATH" is
// absolute). Every other entry is activated at once; after a successful recovery the waiting
// ones are. Activating: replication off when restored into another name, the live database
// deleted, the ".dad" file renamed to the live name, the database brought online. Each entry's
// first failure goes to its restoreRc, its end record and the activity log (5313 and the
// reason); a failed entry keeps its ".dad" file and stays pending. An unlogged entry brought
// online while bApplylogs is 1 took no logs: message 5785 says so before its end record.
// Claims (restore/dbclaim.h): every entry is claimed before anything of it is touched and
// stays claimed until it is online (the waiting ones across the recovery), so two activations,
// or an activation and a restore, never work on one database at once; the live database is
// deleted only while the claimed ".dad" file is there. An entry that another process holds
// (5732) or whose ".dad" file is gone (5733) is not activated: restoreRc 1318 with that text;
// one with a FIFO, a device or a socket at the database's or the ".dad" file's name is refused
// before its claim: restoreRc 1115 with text 5766. An entry that an earlier activation left
// renamed but offline (its mark says so and the ".dad" file is gone) is only brought online.
// Status records through statusFunctionP: begin and end of each database, message texts,
// start and finish (command 74) of the recovery; an answer 415 sets cancelled.
// msgP (2303 characters and a terminator) is emptied first and filled only by the recovery.
//
// Returns 0; 402 when not every entry was brought online and nothing else failed; the
// recovery's code (402, 416, 1309, ...; every waiting entry takes it and stays pending); 102
// when the recovery list cannot grow (no recovery); 415 when cancelled. The outputs receive
// the logs restored, the databases brought online, and the seconds and bytes of the log
// restores. The mail runtime must be initialised on the calling thread.
int activateDbList(uint32_t statusMilliSeconds, StatusCallBack* statusFunctionP,
                   CLinkedList<S_qryRespBackupData>& vornDbInfoList, KyvServerInfo_t& kyvServerInfo,
                   uint32_t& numLogsRestored, uint32_t& numDbsActivated, int bLogPrefetch, nfDate* pitDateTimeP,
                   ApiSessInfo& qrtSessInfo, int bApplylogs, int bMountWait, uint32_t bufferSize, uint32_t numBuffers,
                   int& cancelled, uint32_t qrtHandle, double& totalReceiveTimeSecs, uint64_t& totalBytesReceived64,
                   char* msgP);
