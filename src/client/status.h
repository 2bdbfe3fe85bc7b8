// Command-line client: the status printer's command ids. The printer itself (CStatus, its one
// object `status` and the callback dbCommandStatus) is declared in client.h. Each record is
// handled whole under the printer's mutex, so the request's thread and the monitor threads of
// several data-mover runs may report at the same time: lines never interleave and a waiting
// line is always ended before another record's line starts.
#pragma once

#include <cstdint>

#include "client/client.h"

// Command ids the printer tells apart (the parser's ids, plus the ones the engine shows some
// records under through the record's command field: 2, 74 and 75).
enum StatusCommand : int {
    kStatusCmdActivate = 1,
    kStatusCmdActivateLogs = 2,  // engine: activation with logs applied
    kStatusCmdArchiveLog = 3,
    kStatusCmdRv5Activate = 5,
    kStatusCmdRv5ArchiveLog = 6,
    kStatusCmdRv5InactivateObjs = 8,
    kStatusCmdRv5Restore = 9,
    kStatusCmdRv5RestoreFull = 10,
    kStatusCmdRv5RestoreLog = 11,
    kStatusCmdRv5RollForward = 12,
    kStatusCmdRv5Selective = 13,
    kStatusCmdRv5SelectiveFull = 14,
    kStatusCmdFullBackup = 16,       // the full backup after its first finish record
    kStatusCmdFullBackupStart = 17,  // the full backup until its first finish record
    kStatusCmdInactivateLogs = 55,
    kStatusCmdIncremental = 56,
    kStatusCmdNone = 57,
    kStatusCmdRestore = 73,
    kStatusCmdLogRecovery = 74,  // engine: the log recovery of an activation
    kStatusCmdRestoreLog = 75,
    kStatusCmdSelective = 76,
};

// The last type before any record was handled.
constexpr uint32_t kStatusNoType = 14;
