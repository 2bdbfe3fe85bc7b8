// Test helper: an agent trace into a scratch file with the given flags on and the varying
// prefix parts off, so tests can read the lines that the code under test wrote.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "common/ut/trace.h"
#include "common/ut/wyqtrace.h"
#include "testutil/scratchdir.h"

class AgentTraceCapture {
public:
    explicit AgentTraceCapture(const char* flags) : path_(dir_.path() + "/agent.trc") {
        agentTrace_.trEnable(flags, 1);
        agentTrace_.trBegin(path_.c_str(), 0);
        TR_TIMESTAMP = 0;
        TR_PID = 0;
        TR_TID = 0;
        TR_PREFIX = 0;
    }
    ~AgentTraceCapture() { agentTrace_.trEnable("-ALL", 1); }
    AgentTraceCapture(const AgentTraceCapture&) = delete;
    AgentTraceCapture& operator=(const AgentTraceCapture&) = delete;

    // Everything traced since the trace began.
    std::string text() const {
        std::ifstream in(path_);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        static const std::string kBegun = "Trace begun.\n";
        size_t begun = all.find(kBegun);
        return begun == std::string::npos ? all : all.substr(begun + kBegun.size());
    }
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

private:
    ScratchDir dir_;
    std::string path_;
    WYQCTrace agentTrace_;
};
