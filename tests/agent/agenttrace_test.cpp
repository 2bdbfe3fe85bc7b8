// The agent's scoped entry and exit trace writes the same lines as the agent's trace
// statements, and its exit line on every return.
#include "agent/agenttrace.h"

#include <gtest/gtest.h>

#include "common/ut/rc.h"
#include "testutil/tracecapture.h"

namespace {

int tracedRequest(bool fail) {
    AGT_TRACE_SCOPE(scope, TR_ERI, "tracedRequest");
    if (fail) return scope.result(RC_CANCELLED);
    AGT_TRACE(TR_ERI, "working\n");
    return scope.result(0);
}

TEST(AgentTraceScope, WritesEnterAndExitLinesOnEveryReturn) {
    TraceCapture trace("ERI", TraceTables::kAgent);
    EXPECT_EQ(tracedRequest(true), RC_CANCELLED);
    EXPECT_EQ(tracedRequest(false), 0);
    EXPECT_EQ(trace.text(),
              "Enter tracedRequest\nExit tracedRequest, rc = 415\n"
              "Enter tracedRequest\nworking\nExit tracedRequest, rc = 0\n");
}

}  // namespace
