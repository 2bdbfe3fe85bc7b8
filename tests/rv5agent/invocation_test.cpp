// The agent's start-up: the caller check, the pipe descriptors, the hidden check number and
// the trace options.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/ut/rc.h"
#include "rv5agent/agentfixture.h"

namespace rv5test {
namespace {

constexpr const char* kInvokedIncorrectly = "This program has been invoked incorrectly.\n";
constexpr const char* kNotFromCommandLine = "This program cannot be invoked from command line.\n";

// Two pipes whose four ends stay open in this process while it lives.
struct PipePair {
    int requests[2] = {-1, -1};
    int responses[2] = {-1, -1};
    PipePair() {
        EXPECT_EQ(0, pipe(requests));
        EXPECT_EQ(0, pipe(responses));
    }
    ~PipePair() {
        for (int fd : {requests[0], requests[1], responses[0], responses[1]}) close(fd);
    }
    std::vector<int> all() const { return {requests[0], requests[1], responses[0], responses[1]}; }
    // The engine's vector: check number, the agent's ends, the engine's ends.
    std::vector<std::string> args() const {
        return {KYVRV5C_PATH, std::to_string(kRv5CallerCheckNumber), std::to_string(requests[0]),
                std::to_string(responses[1]), std::to_string(responses[0]), std::to_string(requests[1])};
    }
};

RunResult runAgent(const std::vector<std::string>& args, const std::vector<int>& keep = {}) {
    return runForOutput(KYVRV5C_PATH, args, environmentWith({}), keep);
}

TEST(AgentInvocation, FewerThanSixArgumentsIsRefused) {
    RunResult result = runAgent({KYVRV5C_PATH, std::to_string(kRv5CallerCheckNumber), "3", "4", "5"});
    EXPECT_EQ(kInvokedIncorrectly, result.output);
    ASSERT_TRUE(WIFEXITED(result.status));
    EXPECT_EQ(1, WEXITSTATUS(result.status));
}

TEST(AgentInvocation, WrongCallerCheckNumberIsRefused) {
    for (const std::string& number : {std::string("12345"), std::string("abc"), std::string(""),
                                      std::to_string(kRv5CallerCheckNumber) + "0"}) {
        RunResult result = runAgent({KYVRV5C_PATH, number, "3", "4", "5", "6"});
        EXPECT_EQ(kNotFromCommandLine, result.output) << number;
        ASSERT_TRUE(WIFEXITED(result.status));
        EXPECT_EQ(1, WEXITSTATUS(result.status)) << number;
    }
}

// Positions 2 to 5 must be decimal numbers naming the right open pipe ends, all different.
TEST(AgentInvocation, DescriptorsThatAreNoOpenPipeEndsAreRefused) {
    PipePair pipes;
    int file = open("/dev/null", O_RDONLY);
    ASSERT_GE(file, 0);
    struct Case {
        int position;
        std::string value;
        const char* why;
    };
    const Case cases[] = {
        {2, "abc", "no number"},
        {2, "", "empty"},
        {3, "-1", "a sign"},
        {2, "3x", "trailing text"},
        {4, "99999999999", "too large"},
        {2, "900", "not open"},
        {5, std::to_string(file), "not a pipe"},
        {2, std::to_string(pipes.requests[1]), "the write end where the read end belongs"},
        {3, std::to_string(pipes.requests[0]), "the read end where the write end belongs"},
        {4, std::to_string(pipes.requests[0]), "the same end twice"},
    };
    for (const Case& testCase : cases) {
        std::vector<std::string> args = pipes.args();
        args[testCase.position] = testCase.value;
        std::vector<int> keep = pipes.all();
        keep.push_back(file);
        RunResult result = runAgent(args, keep);
        EXPECT_EQ(kInvokedIncorrectly, result.output) << testCase.why;
        ASSERT_TRUE(WIFEXITED(result.status)) << testCase.why;
        EXPECT_EQ(1, WEXITSTATUS(result.status)) << testCase.why;
    }
    close(file);
}

class AgentStartup : public AgentFixture {};

// The check number is overwritten in place, so the process list shows only "x" characters.
TEST_F(AgentStartup, CallerCheckNumberIsHiddenInTheProcessList) {
    startAgent();
    // The agent answers only after its start-up, so the vector is rewritten by then.
    rv5ReqResp_t response = exchange(simpleRequest(RV5_REQ_ARCHIVELOG));
    EXPECT_EQ(RV5_RESP_ARCHIVELOG, response.type);
    const std::string hidden(std::to_string(kRv5CallerCheckNumber).size(), 'x');
    const std::string shown = agent().commandLine();
    EXPECT_NE(std::string::npos, shown.find(std::string(" ") + hidden + " ")) << shown;
    EXPECT_EQ(std::string::npos, shown.find(std::to_string(kRv5CallerCheckNumber))) << shown;
    terminate();
}

// The agent holds the RV5 password: it writes no core file (core size limit 0).
TEST_F(AgentStartup, WritesNoCoreFile) {
    startAgent();
    rv5ReqResp_t response = exchange(simpleRequest(RV5_REQ_ARCHIVELOG));
    EXPECT_EQ(RV5_RESP_ARCHIVELOG, response.type);
    EXPECT_EQ(coreLimitsOf(agent().pid()), "0 0");
    terminate();
}

TEST_F(AgentStartup, TraceOptionsByAnyLeadingPartOfTheirNames) {
    struct Case {
        std::string fileOption;
        std::string flagsOption;
        bool traced;
    };
    const Case cases[] = {
        {"-tracefile=", "-traceflags=KYVRV5,API,KYVRV5_DETAIL", true},
        {"-tr=", "-tracef=KYVRV5", true},
        {"=", "=KYVRV5", true},
        {"-tracefile", "-traceflags=KYVRV5", false},        // no "=": no trace file
        {"-tracefilex=", "-traceflags=KYVRV5", false},      // longer than the option's name
        {"-trace-file=", "-traceflags=KYVRV5", false},      // not a leading part
    };
    int caseIdx = 0;
    for (const Case& testCase : cases) {
        const std::string traceFile = scratch().file("trace" + std::to_string(caseIdx++) + ".txt");
        const bool withName = testCase.fileOption.back() == '=';
        startAgent({testCase.fileOption + (withName ? traceFile : ""), testCase.flagsOption});
        EXPECT_EQ(0, exchange(initRequest(kNode, kDatabase, kUser, kPassword)).rc);
        terminate();
        const std::string trace = ScratchDir::read(traceFile);
        if (!testCase.traced) {
            EXPECT_TRUE(trace.empty()) << testCase.fileOption;
            continue;
        }
        const std::string hidden(std::to_string(kRv5CallerCheckNumber).size(), 'x');
        EXPECT_NE(std::string::npos, trace.find("arv[1]=" + hidden)) << testCase.fileOption;
        EXPECT_EQ(std::string::npos, trace.find(std::to_string(kRv5CallerCheckNumber))) << testCase.fileOption;
        EXPECT_NE(std::string::npos, trace.find("Exit kyvrv5c, rc = 0")) << testCase.fileOption;
        EXPECT_EQ(std::string::npos, trace.find(kPassword)) << testCase.fileOption;
    }
}

// A trace file that cannot be started ends the agent with the trace facility's code.
TEST_F(AgentStartup, TraceFileThatCannotBeStartedEndsTheAgent) {
    startAgent({"-tracefile=" + scratch().file("no/such/folder/trace.txt")});
    int status = agent().wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(426 & 0xFF, WEXITSTATUS(status));
}

}  // namespace
}  // namespace rv5test
