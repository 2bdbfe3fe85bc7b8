// Test helper of the engine's RV5 tests: one RV5 pending entry, as an RV5 restore records it.
#pragma once

#include <string>

#include "common/ut/bounded.h"
#include "rv5/rv5pending.h"

namespace enginetest {

// An entry of the table space ll (a low-level name) restored into the alternate database alt,
// in the given state (rv5RestoreKind).
inline S_qryRespBackupData rv5PendingEntry(const std::string& ll, const std::string& alt, uint32_t state) {
    S_qryRespBackupData entry{};
    entry.stVersion = 6;
    utCopy(entry.objName.fs, sizeof entry.objName.fs, "/alpha.KYVDBS");
    utCopy(entry.objName.hl, sizeof entry.objName.hl, "/INST1/KYVDB/TSP");
    utCopy(entry.objName.ll, sizeof entry.objName.ll, ll.c_str());
    setRv5Word(entry, kRv5RestoreKindOffset, state);
    setRv5RestoreDbName(entry, alt.c_str());
    return entry;
}

}  // namespace enginetest
