// Placeholders of the engine's exports for the client's end-to-end runs: weak definitions, so
// that every export the engine code already has (strong) takes their place. Each answers 419.
#include "common/ut/rc.h"
#include "engine/wyqapi.h"

// Defines a C-linkage function, name, that takes one pointer to record and ignores it. Because it
// is weak, the linker keeps any strong definition of the same name and uses this body only when
// none is linked, so a run that reaches an export the engine lacks gets RC_INTERNAL_ERROR.
#define PLACEHOLDER1(name, record) \
    extern "C" __attribute__((weak)) int name(record*) { return RC_INTERNAL_ERROR; }
// Works like PLACEHOLDER1 for exports that take an input record and an output record. The output
// is never written, so a caller that reads it after the error code sees whatever it held before
// the call.
#define PLACEHOLDER2(name, in, out) \
    extern "C" __attribute__((weak)) int name(in*, out*) { return RC_INTERNAL_ERROR; }

// Each end-query export takes only the shared wyqQueryOut record, so it uses PLACEHOLDER1. Each
// query takes its own input record plus that shared output, so it uses PLACEHOLDER2.
PLACEHOLDER1(wyqRv5Activate, wyqRv5ActivateIn)
PLACEHOLDER1(wyqRv5ArchiveLog, wyqRv5ArchiveLogIn)
PLACEHOLDER2(wyqRv5InactivateObjs, wyqRv5InactivateObjsIn, wyqRv5InactivateObjsOut)
PLACEHOLDER1(wyqQryVorn, wyqQryVornIn)
PLACEHOLDER2(wyqQryDBB, wyqQryDBBIn, wyqQueryOut)
PLACEHOLDER2(wyqRv5QryDBB, wyqRv5QryDBBIn, wyqQueryOut)
PLACEHOLDER2(wyqQryKyv, wyqQryKyvIn, wyqQueryOut)
PLACEHOLDER2(wyqQryLog, wyqQryLogIn, wyqQueryOut)
PLACEHOLDER2(wyqRv5QryLog, wyqRv5QryLogIn, wyqQueryOut)
PLACEHOLDER2(wyqQryPend, wyqQryPendIn, wyqQueryOut)
PLACEHOLDER2(wyqRv5QryPend, wyqRv5QryPendIn, wyqQueryOut)
PLACEHOLDER2(wyqRv5QryRoll, wyqRv5QryRollIn, wyqQueryOut)
PLACEHOLDER2(wyqQryServerBackup, wyqQryServerBackupIn, wyqQueryOut)
PLACEHOLDER1(wyqEndQryDBB, wyqQueryOut)
PLACEHOLDER1(wyqRv5EndQryDBB, wyqQueryOut)
PLACEHOLDER1(wyqEndQryKyv, wyqQueryOut)
PLACEHOLDER1(wyqEndQryLog, wyqQueryOut)
PLACEHOLDER1(wyqRv5EndQryLog, wyqQueryOut)
PLACEHOLDER1(wyqEndQryPend, wyqQueryOut)
PLACEHOLDER1(wyqRv5EndQryPend, wyqQueryOut)
PLACEHOLDER1(wyqEndQryServerBackup, wyqQueryOut)
PLACEHOLDER1(wyqRv5EndQryRoll, wyqQueryOut)
PLACEHOLDER1(wyqRv5Restore, wyqRv5RestoreIn)
PLACEHOLDER1(wyqRv5RestoreLog, wyqRv5RestoreLogIn)
PLACEHOLDER2(wyqRv5RollForward, wyqRv5RollForwardIn, wyqRv5RollForwardOut)
PLACEHOLDER1(wyqRv5Selective, wyqRv5SelectiveIn)
PLACEHOLDER1(wyqRv5FullActivate, wyqRv5FullActivateIn)
PLACEHOLDER1(wyqRv5FullBackup, wyqRv5FullBackupIn)
PLACEHOLDER1(wyqRv5FullRestore, wyqRv5FullRestoreIn)
PLACEHOLDER1(wyqUpdateRv5Pwd, wyqUpdateRv5PwdIn)
PLACEHOLDER1(wyqRv5DeleteAlt, wyqRv5DeleteAltIn)
