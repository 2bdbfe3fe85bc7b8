// Agent framework: the trace glue and the number rule that the option record, the
// command-line parser and the preferences file share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/agenttrace.h"
#include "agent/processobjects.h"
#include "common/ut/trace.h"
#include "common/ut/wyqtrace.h"

// trcClass, the process's agent trace object: agent/processobjects.h.

namespace optsup {

// The agent flag or aggregate name that the word (without a leading "-") stands for when it
// abbreviates a word of the TRACEFLags table (the first matching row), else null.
const char* agentTraceFlagName(const char* word);
// Opens the product's message catalog "wyqk.cat" for the parser trace; 0 or 400.
int openMessageCatalog();

// Reads text as a base-10 long (leading blanks and sign allowed). Returns true when the
// whole text was read and at least one digit was present.
bool strToLong(const char* text, long* out);

}  // namespace optsup
