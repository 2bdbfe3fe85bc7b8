// Version of the agent, as stored at the front of every object-information record.
#include "common/ut/version.h"

const char* kyvAgentVersionText() { return "5.5.3.0"; }
