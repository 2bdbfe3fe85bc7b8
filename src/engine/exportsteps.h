// Engine library: the steps every operation export shares, in one place. An export names its
// rule (guard, objects it needs, list text, whether failures get a text) and hands the call of
// its request function as a callable; runExport runs the list check, the guard, the call and
// the failure text, in that order, and traces entry and exit under TR_CMD.
#pragma once

#include <cstdint>

#include "agent/agenttrace.h"
#include "agent/options.h"
#include "common/ut/rc.h"

// The check an export makes on the set-up outcome (finalRc, apiState).
enum class GuardKind {
    kNone,      // no check
    kComplete,  // finalRc must be 0
    kStage,     // finalRc 0, or apiState at least the rule's stage
};

// Process-wide objects an export uses; when one is gone (after wyqTerm) the guard refuses.
enum NeededObject : unsigned {
    kNeedNothing = 0,
    kNeedPreferences = 1u << 0,
    kNeedActivityLog = 1u << 1,
    kNeedStorage = 1u << 2,
    kNeedMail = 1u << 3,
    kNeedRequestObjects = kNeedActivityLog | kNeedStorage | kNeedMail,
};

struct ExportRule {
    const char* name;       // for the trace
    GuardKind guard;
    int32_t stage;          // kStage: the lowest stage
    bool guardText;         // a refusal writes the set-up failure's text into the buffer
    bool failureText;       // a failed call writes the code's text into an empty buffer
    unsigned needs;         // NeededObject bits
    const char* listText;   // null: no list check; else the stdout text of a missing list
};

// List check: when the export has one and list is null, prints the rule's text and a line end
// on standard output and returns 1203. Then the guard: -1 when set-up did not get far enough
// (with the set-up failure's text replacing the buffer's content when the rule says so), or
// when an object the export needs is gone. 0 to go on.
int exportPrologue(const ExportRule& rule, const void* list, char* msgBuffer);
// Failure text: when rc is not 0, the rule asks for it and the buffer is empty, writes the
// text of the message that explains rc. Returns rc.
int exportEpilogue(const ExportRule& rule, int rc, char* msgBuffer);

// The whole shape: 419 for a null record, then prologue, call(), epilogue. call returns the
// request function's code.
template <typename In, typename Call>
int runExport(const ExportRule& rule, const In* in, const void* list, char* msgBuffer, Call call) {
    AgtTraceScope scope(TR_CMD, __FILE__, __LINE__, rule.name);
    if (in == nullptr) return scope.result(RC_INTERNAL_ERROR);
    const int refusal = exportPrologue(rule, list, msgBuffer);
    if (refusal != RC_OK) return scope.result(refusal);
    return scope.result(exportEpilogue(rule, call(), msgBuffer));
}

// A record without its option record cannot be unpacked: 419 (a hand-filled record).
template <typename Call>
int withOptions(optionsInfo_s* options, Call call) {
    return options != nullptr ? call(*options) : static_cast<int>(RC_INTERNAL_ERROR);
}
