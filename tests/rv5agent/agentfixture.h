// Fixture of the RV5 agent's tests: a scratch folder with a storage stand-in store and an RV5
// stand-in instance INST1 (user "kyvuser", database KYVDB archiving to the storage server, a
// container-managed mail table space MAIL1 with one member), and the agent kyvrv5c started on
// it through its two pipes. The stand-ins' call log is read back to check what the agent asked.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "rv5.h"
#include "testutil/rv5agentprocess.h"
#include "testutil/rv5calllog.h"
#include "testutil/scratchdir.h"

namespace rv5test {

constexpr const char* kNode = "INST1";
constexpr const char* kDatabase = "KYVDB";
constexpr const char* kUser = "kyvuser";
constexpr const char* kPassword = "pw1";

class AgentFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.path().empty());
        ASSERT_EQ(0, mkdir(home().c_str(), 0700));
        std::error_code error;
        std::filesystem::copy(RV5AGENT_TEMPLATE_STORE, storeDir(), std::filesystem::copy_options::recursive, error);
        ASSERT_FALSE(error) << error.message();
        scratch_.write("qrt.opt", "NODENAME RV5NODE\nPASSWORDACCESS GENERATE\nSTOREDIR " + storeDir() + "\n");
        admin({"init", kNode, "--vendoropt", scratch_.file("qrt.opt")});
        admin({"user", "add", kUser}, std::string(kPassword) + "\n");
        admin({"db", "create", kDatabase, "--logmode", "VKR"});
        admin({"ts", "create", kDatabase, "MAIL1", "--cont", containerPath("k1"), "--class", "mail"});
        admin({"put", kDatabase, "MAIL1", "mail/a.qfb", "--kb", "64"});
        admin({"vendor-logon"}, "secret\n");
    }

    std::string storeDir() const { return scratch_.file("store"); }
    std::string home() const { return scratch_.file("rv5"); }
    std::string containerPath(const std::string& name) const { return scratch_.file("cont/" + name); }
    const ScratchDir& scratch() const { return scratch_; }

    // The environment of the agent and of rv5admin; libDir is the RV5 stand-in's folder.
    std::vector<std::string> environment(const std::string& libDir = RV5_STANDIN_LIBDIR,
                                         const std::map<std::string, std::string>& more = {}) const {
        std::map<std::string, std::string> values = {
            {"LD_LIBRARY_PATH", libDir + ":" + STORAGE_STANDIN_LIBDIR},
            {"RV5_STANDIN_HOME", home()},
            {"QRTI_CONFIG", scratch_.file("qrt.opt")},
            {"QRTI_DIR", scratch_.path()},
        };
        for (const auto& extra : extraEnvironment_) values[extra.first] = extra.second;
        for (const auto& extra : more) values[extra.first] = extra.second;
        return environmentWith(values);
    }
    // An environment value for the agents started from now on ("" removes nothing; it sets "").
    void setEnvironment(const std::string& name, const std::string& value) { extraEnvironment_[name] = value; }

    // Runs an admin program of the stand-ins (without the leak check at its exit, which only
    // slows the tests down).
    RunResult run(const std::string& program, std::vector<std::string> args, const std::string& input = "") const {
        args.insert(args.begin(), program);
        return runForOutput(program, args, environment(RV5_STANDIN_LIBDIR, {{"ASAN_OPTIONS", "detect_leaks=0"}}), {},
                            input);
    }
    // Runs rv5admin and expects success; returns its output.
    std::string admin(const std::vector<std::string>& args, const std::string& input = "") const {
        if (home().empty()) return "";
        RunResult result = run(RV5_ADMIN_PATH, args, input);
        EXPECT_EQ(0, result.status) << "rv5admin failed:" << [&]() {
            std::string line;
            for (const auto& arg : args) line += " " + arg;
            return line;
        }();
        return result.output;
    }

    // Starts the agent (with trailing trace options) on the stand-in in libDir.
    void startAgent(const std::vector<std::string>& trailing = {}, const std::string& libDir = RV5_STANDIN_LIBDIR) {
        ASSERT_TRUE(agent_.start(KYVRV5C_PATH, environment(libDir), trailing));
    }
    // Starts the agent and has it attach to KYVDB (init answered 0).
    void startAttached(const char* database = kDatabase) {
        startAgent();
        rv5ReqResp_t response;
        rv5Req_t request = initRequest(kNode, database, kUser, kPassword);
        ASSERT_EQ(0, agent_.exchange(&request, &response));
        ASSERT_EQ(RV5_RESP_INIT, response.type);
        ASSERT_EQ(0, response.rc) << response.init.message;
    }
    // Sends request; the response must arrive. Returns it.
    rv5ReqResp_t exchange(rv5Req_t request) {
        rv5ReqResp_t response{};
        EXPECT_EQ(0, agent_.exchange(&request, &response));
        return response;
    }
    // Sends the term request and expects the agent to end with 0.
    void terminate() {
        rv5ReqResp_t response = exchange(simpleRequest(RV5_REQ_TERM));
        EXPECT_EQ(RV5_RESP_TERM, response.type);
        int status = agent_.wait();
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status));
    }
    AgentProcess& agent() { return agent_; }

    // The call log's lines of one entry point ("" for all), in order.
    std::vector<CallLine> calls(const std::string& entry = "") const {
        return readCallLog(home() + "/" + kNode + "/calls.log", entry);
    }
    // Every call that took a version was given 9000000.
    void expectVersionOnEveryCall() const {
        for (const auto& call : calls()) {
            if (call.args.count("ver") != 0) {
                EXPECT_EQ("9000000", call.arg("ver")) << call.entry;
            }
        }
    }
    // Values of one argument over the calls of one entry point.
    std::vector<std::string> argOfCalls(const std::string& entry, const std::string& key) const {
        std::vector<std::string> values;
        for (const auto& call : calls(entry)) values.push_back(call.arg(key));
        return values;
    }
    void dumpCalls() const { std::cerr << ScratchDir::read(home() + "/" + kNode + "/calls.log"); }
    void clearCalls() const { admin({"calls", "--clear"}); }
    // The entry points called, in order (texts and memory calls left out).
    std::vector<std::string> callSequence() const {
        std::vector<std::string> names;
        for (const auto& call : calls())
            if (call.entry != "rv5MsgText" && call.entry != "rv5StateText" && call.entry != "rv5MemFree")
                names.push_back(call.entry);
        return names;
    }

private:
    ScratchDir scratch_;
    AgentProcess agent_;
    std::map<std::string, std::string> extraEnvironment_;
};

}  // namespace rv5test
