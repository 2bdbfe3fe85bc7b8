// Engine library: the list check, the guard and the failure text of the exports.
#include "engine/exportsteps.h"

#include <cstdio>

#include "agent/clog.h"
#include "agent/preferences.h"
#include "agent/rcmessage.h"
#include "engine/engineobjects.h"
#include "engine/enginetext.h"
#include "engine/wyqapi.h"
#include "mailapi/kyvapi.h"
#include "storage/qrtapi.h"

namespace {

// Each need bit is tested against its process-wide object, and the first one missing gives false;
// kNeedNothing always gives true.
bool objectsPresent(unsigned needs) {
    if ((needs & kNeedPreferences) && prefP == nullptr) return false;
    if ((needs & kNeedActivityLog) && logClass == nullptr) return false;
    if ((needs & kNeedStorage) && gQrtApiObjP == nullptr) return false;
    if ((needs & kNeedMail) && gKyvApiObjP == nullptr) return false;
    return true;
}

bool setupFarEnough(const ExportRule& rule) {
    switch (rule.guard) {
    case GuardKind::kNone:
        return true;
    case GuardKind::kComplete:
        // Only a set-up that ended with finalRc 0 passes.
        return finalRc == 0;
    case GuardKind::kStage:
        // A failed set-up still passes when apiState reached the rule's stage or beyond.
        return finalRc == 0 || apiState >= rule.stage;
    }
    // Reached only for a GuardKind value outside its three enumerators, which is refused.
    return false;
}

}  // namespace

int exportPrologue(const ExportRule& rule, const void* list, char* msgBuffer) {
    if (rule.listText != nullptr && list == nullptr) {
        // The list text goes to standard output, not to the caller's buffer, and is flushed at
        // once.
        std::printf("%s\n", rule.listText);
        std::fflush(stdout);
        return RC_LIST_MISSING;
    }
    if (!setupFarEnough(rule)) {
        if (rule.guardText && msgBuffer != nullptr) {
            char text[kEngineTextSize];
            setupFailureText(finalRc, text, sizeof text);
            copyToCallerBuffer(msgBuffer, text);
        }
        return RC_GUARD_REFUSED;
    }
    // Objects are checked after the stage, so a set-up refusal is reported with its text first; a
    // gone object leaves only a trace.
    if (!objectsPresent(rule.needs)) {
        AGT_TRACE(TR_CMD, "%s: an object it needs is gone (after wyqTerm?)\n", rule.name);
        return RC_GUARD_REFUSED;
    }
    return RC_OK;
}

int exportEpilogue(const ExportRule& rule, int rc, char* msgBuffer) {
    // A message the request function already wrote is kept; only an empty buffer gets the code's
    // generic text.
    if (rc != RC_OK && rule.failureText && callerBufferEmpty(msgBuffer) && msgBuffer != nullptr) {
        char text[kEngineTextSize];
        rcTextNoInserts(rc, text, sizeof text);
        copyToCallerBuffer(msgBuffer, text);
    }
    return rc;
}
