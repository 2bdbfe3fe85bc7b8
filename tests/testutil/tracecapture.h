// Test helper: while it lives, the process trace goes to a file in a scratch folder with the
// given flags on and the varying prefix parts (time stamp, process and thread ids, source
// position) off, so a test reads the lines that the code under test traced as their bare
// text. The flags are names of the runtime's flag tables, or of the agent's
// (TraceTables::kAgent), which also hold the runtime flags the agent shares. A test whose
// trace must stay in standard error (a child process that reports there) asks for
// TraceSink::kStandardError; text() and take() then have nothing to read.
#pragma once

#include <pthread.h>

#include <fstream>
#include <iterator>
#include <string>

#include "common/ut/trace.h"
#include "common/ut/wyqtrace.h"
#include "testutil/scratchdir.h"

enum class TraceTables { kRuntime, kAgent };
enum class TraceSink { kFile, kStandardError };

class TraceCapture {
public:
    explicit TraceCapture(const char* flags, TraceTables tables = TraceTables::kRuntime,
                          TraceSink sink = TraceSink::kFile)
        : table_(tables == TraceTables::kAgent ? AgentClassTable : ClassTable),
          aggr_(tables == TraceTables::kAgent ? AgentAggrClassTable : AggrClassTable),
          path_(sink == TraceSink::kFile ? dir_.file("capture.trc") : std::string()) {
        new_TraceObject(ctCLUtlAppl, pthread_self(), nullptr);
        trEnable(flags, 1, table_, aggr_);
        // The first flag list switched these on; the lines are read without them.
        TR_TIMESTAMP = 0;
        TR_PID = 0;
        TR_TID = 0;
        TR_PREFIX = 0;
        if (sink == TraceSink::kStandardError) {
            trBegin("STDERR", 0);
            return;
        }
        trBegin(path_.c_str(), 1);  // announced: the header ends with "Trace begun."
        taken_ = startOfLines();
    }
    ~TraceCapture() {
        trEnable("-ALL", 1, table_, aggr_);
        trClose(1);
        delete_TraceObject();
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // Everything traced since the trace began.
    std::string text() const { return whole().substr(startOfLines()); }
    // What was traced since the last take (or since the trace began).
    std::string take() {
        const std::string all = whole();
        const size_t from = taken_ < all.size() ? taken_ : all.size();
        taken_ = all.size();
        return all.substr(from);
    }
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

private:
    std::string whole() const {
        if (path_.empty()) return std::string();
        std::ifstream in(path_, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Offset of the first traced line: after the header that beginning the trace wrote.
    size_t startOfLines() const {
        static const std::string kBegun = "Trace begun.\n";
        const std::string all = whole();
        const size_t begun = all.find(kBegun);
        return begun == std::string::npos ? 0 : begun + kBegun.size();
    }

    const TrClass* table_;
    const TrAggrClass* aggr_;
    ScratchDir dir_;
    std::string path_;
    size_t taken_ = 0;
};
