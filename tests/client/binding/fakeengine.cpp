// A small stand-in of the engine library for the binding's tests: every export the client may
// bind, each counting its calls. wyqSetup answers with the code and stage taken from
// FAKE_WYQ_SETUP_RC and FAKE_WYQ_STAGE (0 and 9 when unset). Built once whole and once without
// each of two exports (FAKE_WITHOUT_DELETEALT, FAKE_WITHOUT_ENDQRYROLL).
#include <cstdlib>
#include <cstring>

#include "engine/wyqapi.h"

extern "C" {

// The counters are exported unmangled with default visibility so the tests can read them by name
// through dlsym.
__attribute__((visibility("default"))) int fakeWyqSetupCalls = 0;
__attribute__((visibility("default"))) int fakeWyqTermCalls = 0;
__attribute__((visibility("default"))) int fakeWyqOtherCalls = 0;

// Counts the call and fills the output with the stage from FAKE_WYQ_STAGE (9 when unset), fixed
// formats 2, 3 and 4, and en_US. The message is written only when a buffer with room is given. The
// return code comes from FAKE_WYQ_SETUP_RC, so "1107" returns 1107 and an unset variable returns
// 0.
int wyqSetup(wyqSetupIn* in, wyqSetupOut* out) {
    ++fakeWyqSetupCalls;
    const char* rcText = getenv("FAKE_WYQ_SETUP_RC");
    const char* stageText = getenv("FAKE_WYQ_STAGE");
    out->stage = stageText != nullptr ? atoi(stageText) : 9;
    out->dateFormat = 2;
    out->timeFormat = 3;
    out->numberFormat = 4;
    strncpy(out->language, "en_US", sizeof out->language - 1);
    if (in->msgBuffer != nullptr && in->msgRoom > 0) strncpy(in->msgBuffer, "fake set-up", in->msgRoom - 1);
    return rcText != nullptr ? atoi(rcText) : 0;
}

// Counted separately so tests can see how many times the engine was ended.
void wyqTerm(void) { ++fakeWyqTermCalls; }

// Defines an unmangled export taking one pointer that adds to the shared call counter and returns
// 0.
#define FAKE_ONE(name, record) \
    int name(record*) {        \
        ++fakeWyqOtherCalls;   \
        return 0;              \
    }
// The same as FAKE_ONE but for exports taking an input and an output pointer.
#define FAKE_TWO(name, in, out) \
    int name(in*, out*) {       \
        ++fakeWyqOtherCalls;    \
        return 0;               \
    }

// All of these share fakeWyqOtherCalls. The last two are left out of the builds that define
// FAKE_WITHOUT_DELETEALT or FAKE_WITHOUT_ENDQRYROLL.
FAKE_ONE(wyqActivate, wyqActivateIn)
FAKE_ONE(wyqRv5Activate, wyqRv5ActivateIn)
FAKE_ONE(wyqArchiveLog, wyqArchiveLogIn)
FAKE_ONE(wyqRv5ArchiveLog, wyqRv5ArchiveLogIn)
FAKE_ONE(wyqChgPassword, wyqChgPasswordIn)
FAKE_ONE(wyqGetPref, wyqGetPrefIn)
FAKE_ONE(wyqIncremental, wyqIncrementalIn)
FAKE_TWO(wyqInactivateLog, wyqInactivateLogIn, wyqInactivateLogOut)
FAKE_TWO(wyqRv5InactivateObjs, wyqRv5InactivateObjsIn, wyqRv5InactivateObjsOut)
FAKE_ONE(wyqQryVorn, wyqQryVornIn)
FAKE_TWO(wyqQryDBB, wyqQryDBBIn, wyqQueryOut)
FAKE_TWO(wyqRv5QryDBB, wyqRv5QryDBBIn, wyqQueryOut)
FAKE_TWO(wyqQryKyv, wyqQryKyvIn, wyqQueryOut)
FAKE_TWO(wyqQryLog, wyqQryLogIn, wyqQueryOut)
FAKE_TWO(wyqRv5QryLog, wyqRv5QryLogIn, wyqQueryOut)
FAKE_TWO(wyqQryPend, wyqQryPendIn, wyqQueryOut)
FAKE_TWO(wyqRv5QryPend, wyqRv5QryPendIn, wyqQueryOut)
FAKE_TWO(wyqRv5QryRoll, wyqRv5QryRollIn, wyqQueryOut)
FAKE_TWO(wyqQryServerBackup, wyqQryServerBackupIn, wyqQueryOut)
FAKE_ONE(wyqEndQryDBB, wyqQueryOut)
FAKE_ONE(wyqRv5EndQryDBB, wyqQueryOut)
FAKE_ONE(wyqEndQryKyv, wyqQueryOut)
FAKE_ONE(wyqEndQryLog, wyqQueryOut)
FAKE_ONE(wyqRv5EndQryLog, wyqQueryOut)
FAKE_ONE(wyqEndQryPend, wyqQueryOut)
FAKE_ONE(wyqRv5EndQryPend, wyqQueryOut)
FAKE_ONE(wyqEndQryServerBackup, wyqQueryOut)
FAKE_ONE(wyqResetDB, wyqResetDBIn)
FAKE_ONE(wyqRestore, wyqRestoreIn)
FAKE_ONE(wyqRv5Restore, wyqRv5RestoreIn)
FAKE_ONE(wyqRestoreLog, wyqRestoreLogIn)
FAKE_ONE(wyqRv5RestoreLog, wyqRv5RestoreLogIn)
FAKE_TWO(wyqRv5RollForward, wyqRv5RollForwardIn, wyqRv5RollForwardOut)
FAKE_ONE(wyqSelective, wyqSelectiveIn)
FAKE_ONE(wyqRv5Selective, wyqRv5SelectiveIn)
FAKE_ONE(wyqRv5FullActivate, wyqRv5FullActivateIn)
FAKE_ONE(wyqRv5FullBackup, wyqRv5FullBackupIn)
FAKE_ONE(wyqRv5FullRestore, wyqRv5FullRestoreIn)
FAKE_ONE(wyqSetPref, wyqSetPrefIn)
FAKE_ONE(wyqActivityLog, wyqActivityLogIn)
FAKE_ONE(wyqUpdateRv5Pwd, wyqUpdateRv5PwdIn)
#ifndef FAKE_WITHOUT_DELETEALT
FAKE_ONE(wyqRv5DeleteAlt, wyqRv5DeleteAltIn)
#endif
#ifndef FAKE_WITHOUT_ENDQRYROLL
FAKE_ONE(wyqRv5EndQryRoll, wyqQueryOut)
#endif

}  // extern "C"
