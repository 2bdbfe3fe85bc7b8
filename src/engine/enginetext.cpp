// Engine library: bounded copies into the callers' message buffers.
#include "engine/enginetext.h"

#include <cstring>

#include "agent/rcmessage.h"
#include "common/nls/nls.h"
#include "common/ut/bounded.h"
#include "engine/wyqapi.h"

// utCopy bounds the copy to kWyqMsgBufferSize, so every caller buffer handed here must hold at
// least that many bytes.
void copyToCallerBuffer(char* msgBuffer, const char* text) {
    if (msgBuffer == nullptr) return;
    utCopy(msgBuffer, kWyqMsgBufferSize, text);
}

bool callerBufferEmpty(const char* msgBuffer) { return msgBuffer == nullptr || msgBuffer[0] == '\0'; }

void rcTextNoInserts(int rc, char* out, size_t size) {
    if (out == nullptr || size == 0) return;
    // Any nonzero result from nlapimsg empties out, so the caller gets either the catalog text or
    // an empty string.
    if (nlapimsg(agentRcMessage(rc), out, 0, size) != 0) out[0] = '\0';
}
