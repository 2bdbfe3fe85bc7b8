// Fixture of the engine's RV5 tests: a scratch folder with a copy of the template made at build
// time (make-template.sh): a storage stand-in store (node RV5NODE, password "secret") and an
// RV5 stand-in instance INST1 (user "kyvuser" with password "pw1", database KYVDB archiving its
// logs to the storage server, mail table spaces MAILTS1 to MAILTS3 with ids 5 to 7); the
// message catalog, an activity log, and the process's storage client object set up on the
// store. The RV5 agent (or the test agent) is found through
// KYVI_DIR, and the environment that it inherits names the stand-ins.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "agent/clog.h"
#include "agent/processobjects.h"
#include "common/ut/bounded.h"
#include "mailapi/kyvapi.h"
#include "storage/qrtapi.h"
#include "testutil/messagecapture.h"
#include "testutil/rv5agentprocess.h"
#include "testutil/rv5calllog.h"
#include "testutil/requestsettings.h"
#include "testutil/scratchdir.h"

namespace rv5engine {

constexpr const char* kNode = "INST1";
constexpr const char* kDatabase = "KYVDB";
constexpr const char* kUser = "kyvuser";
constexpr const char* kPassword = "pw1";
constexpr const char* kStorageNode = "RV5NODE";
constexpr const char* kStoragePassword = "secret";

// The settings of an RV5 request that moves data, as these tests run it: the fixture's storage
// node and password, two 1 MiB buffers, one session. The texts stay the caller's: they must
// outlive the request.
inline RequestSettings moverSettings(StatusFunc_t statusFunction, void* statusHandle, const std::string& options,
                                     const std::string& config) {
    return testutil::rv5MoverSettings(statusFunction, statusHandle, options.c_str(), kStorageNode, kStoragePassword,
                                      config.c_str());
}

using rv5test::CallLine;

// Scripted answers of the RV5 password callback: each call takes the next (text, code); with
// none left it answers empty and 0. The calls are recorded.
struct PwScript {
    struct Answer {
        std::string password;
        int rc;
    };
    std::vector<Answer> answers;
    struct Call {
        short reason;
        int mode;
        std::string current, node, stored;
        unsigned size;
    };
    std::vector<Call> calls;
};

inline PwScript& pwScript() {
    static PwScript script;
    return script;
}

inline int scriptedPwCallback(short reason, int mode, char* current, char* node, char* answer, unsigned size,
                              char* stored) {
    PwScript& script = pwScript();
    script.calls.push_back(
        {reason, mode, current ? current : "(null)", node ? node : "(null)", stored ? stored : "(null)", size});
    if (script.answers.empty()) return 0;
    PwScript::Answer next = script.answers.front();
    script.answers.erase(script.answers.begin());
    snprintf(answer, size, "%s", next.password.c_str());
    return next.rc;
}

class Rv5EnvFixture : public MessageFixture {
protected:
    ScratchDir scratch;
    DQrtApiStatus status;

    void SetUp() override {
        ASSERT_EQ(startMessages(KYV_CATALOG_DIR, "wyqk.cat"), 0);
        ASSERT_FALSE(scratch.path().empty());
        pwScript() = PwScript();
        // The build's template: store (with the RV5 library's generated password) and RV5 home;
        // the database directory names the database's folder by its full path.
        std::error_code error;
        std::filesystem::copy(std::string(RV5_TEMPLATE) + "/store", storeDir(),
                              std::filesystem::copy_options::recursive, error);
        ASSERT_FALSE(error) << error.message();
        std::filesystem::copy(std::string(RV5_TEMPLATE) + "/rv5", home(), std::filesystem::copy_options::recursive,
                              error);
        ASSERT_FALSE(error) << error.message();
        std::string directory = ScratchDir::read(home() + "/" + kNode + "/dbdir");
        const std::string templateHome = std::string(RV5_TEMPLATE) + "/rv5";
        for (size_t at = directory.find(templateHome); at != std::string::npos;
             at = directory.find(templateHome, at + home().size()))
            directory.replace(at, templateHome.size(), home());
        scratch.write("rv5/" + std::string(kNode) + "/dbdir", directory);
        scratch.write("qrt.opt", "NODENAME RV5NODE\nPASSWORDACCESS GENERATE\nSTOREDIR " + storeDir() + "\n");
        ASSERT_EQ(0, mkdir(binDir().c_str(), 0700));
        useAgent(KYVRV5C_PATH);
        setEnv("RV5_STANDIN_HOME", home());
        setEnv("QRTI_CONFIG", optionsFile());
        setEnv("QRTI_DIR", scratch.path());
        setEnv("KYVI_DIR", binDir() + "/");
        setEnv("LD_LIBRARY_PATH", std::string(RV5_STANDIN_LIBDIR) + ":" + STORAGE_STANDIN_LIBDIR);
        setEnv("FAKE_AGENT_RECORD", scratch.file("agent.record"));
        logClass = new CLog();
        ASSERT_EQ(logClass->SetLogName(scratch.file("kyvqrt.log").c_str()), 0);
        gQrtApiObjP =
            new DQrtApiDL(scratch.path().c_str(), kStorageNode, kStoragePassword, optionsFile().c_str(), nullptr);
        ASSERT_EQ(gQrtApiObjP->Setup(), 0) << "the stand-in libApiKV.so must be on LD_LIBRARY_PATH";
        RC_TYPE kind = 0;
        ASSERT_EQ(gQrtApiObjP->Init(&status, &kind), 0);
    }

    void TearDown() override {
        if (mailSetUp_) {
            if (gKyvApiObjP != nullptr && DKyvApi::m_bInitDone == 1) gKyvApiObjP->Term(&mailStatus_);
            CleanupKyvoraApiObjects(&mailStatus_);
            mailSetUp_ = false;
        }
        if (gQrtApiObjP != nullptr) {
            gQrtApiObjP->Term(&status);
            gQrtApiObjP->Cleanup();
            delete gQrtApiObjP;
            gQrtApiObjP = nullptr;
        }
        delete logClass;
        logClass = nullptr;
        for (const auto& saved : savedEnv_) {
            if (saved.second.first) setenv(saved.first.c_str(), saved.second.second.c_str(), 1);
            else unsetenv(saved.first.c_str());
        }
        MessageFixture::TearDown();
    }

    // The mail stand-in's data directory (a copy of the mail layer tests' template: server
    // "alpha"), keeping its RV5-held databases in KYVDB of INST1, with the process's mail
    // objects set up on it as the engine's set-up does.
    void setUpMailServer() {
        std::error_code error;
        std::filesystem::copy(MAIL_TEMPLATE_DIR, dataDir(), std::filesystem::copy_options::recursive, error);
        ASSERT_FALSE(error) << error.message();
        telvadmin("rv5 init " + std::string(kDatabase) + " " + kNode);
        mailInfo_.argc = 1;
        mailInfo_.argv = mailArgs_;
        utCopy(mailInfo_.dataDirectory, sizeof mailInfo_.dataDirectory, dataDir().c_str());
        ASSERT_EQ(SetupKyvoraApiObjects(&mailStatus_, &mailInfo_), 0);
        mailSetUp_ = true;
    }
    // Removes the template's opaque members of MAILTS1 to MAILTS3 (no mail databases), so that
    // the table spaces hold only what a test puts there.
    void emptyMailTableSpaces() {
        for (const char* space : {"MAILTS1", "MAILTS2", "MAILTS3"})
            admin({"rm", kDatabase, space, std::string(space) + ".qfb"});
    }
    std::string dataDir() const { return scratch.file("data"); }
    // Runs telvadmin on the data directory and expects success; returns its output.
    std::string telvadmin(const std::string& args) const {
        rv5test::RunResult result = run(TELVADMIN_PATH, splitWords("-d " + dataDir() + " " + args));
        EXPECT_EQ(0, result.status) << "telvadmin " << args << ": " << result.output;
        return result.output;
    }
    static std::vector<std::string> splitWords(const std::string& line) {
        std::vector<std::string> words;
        std::istringstream in(line);
        std::string word;
        while (in >> word) words.push_back(word);
        return words;
    }

    // Sets an environment variable for this test (and the agents it starts); put back after.
    void setEnv(const std::string& name, const std::string& value) {
        if (savedEnv_.count(name) == 0) {
            const char* old = getenv(name.c_str());
            savedEnv_[name] = {old != nullptr, old != nullptr ? old : ""};
        }
        setenv(name.c_str(), value.c_str(), 1);
    }
    void unsetEnv(const std::string& name) {
        setEnv(name, "");
        unsetenv(name.c_str());
    }

    std::string storeDir() const { return scratch.file("store"); }
    std::string home() const { return scratch.file("rv5"); }
    std::string binDir() const { return scratch.file("bin"); }
    std::string optionsFile() const { return scratch.file("qrt.opt"); }
    std::string configFile() const { return scratch.file("kyvqrt.cfg"); }
    std::string passwordFile(const std::string& server) const { return scratch.file(server + ".password"); }

    // The program the engine starts as its agent: KYVI_DIR/kyvrv5c links to it ("" leaves
    // none there).
    void useAgent(const std::string& program) {
        std::error_code ignored;
        std::filesystem::remove(binDir() + "/kyvrv5c", ignored);
        if (!program.empty()) std::filesystem::create_symlink(program, binDir() + "/kyvrv5c");
    }

    rv5test::RunResult run(const std::string& program, std::vector<std::string> args,
                           const std::string& input = "") const {
        args.insert(args.begin(), program);
        return rv5test::runForOutput(program, args, rv5test::environmentWith({{"ASAN_OPTIONS", "detect_leaks=0"}}), {},
                                     input);
    }
    // Runs rv5admin and expects success; returns its output.
    std::string admin(const std::vector<std::string>& args, const std::string& input = "") const {
        rv5test::RunResult result = run(RV5_ADMIN_PATH, args, input);
        std::string line;
        for (const auto& arg : args) line += " " + arg;
        EXPECT_EQ(0, result.status) << "rv5admin" << line << ": " << result.output;
        return result.output;
    }

    // The RV5 stand-in's call log, one entry point ("" for all).
    std::vector<CallLine> calls(const std::string& entry = "") const {
        return rv5test::readCallLog(home() + "/" + kNode + "/calls.log", entry);
    }

    // The test agent's record lines.
    std::vector<std::string> agentRecord() const {
        std::vector<std::string> lines;
        std::istringstream in(ScratchDir::read(scratch.file("agent.record")));
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }

    // True when this process has a child that ended and was not collected.
    static bool hasZombieChild() {
        siginfo_t info{};
        return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
    }

    // The storage server's activity log: the message ids, in order.
    std::vector<std::string> serverMessageIds() const {
        std::vector<std::string> ids;
        rv5test::RunResult result = run(KV_ADMIN_PATH, {"events", storeDir()});
        std::istringstream lines(result.output);
        std::string line;
        while (std::getline(lines, line)) {
            std::vector<std::string> fields = split(line, '\t');
            if (fields.size() >= 6 && fields[4].compare(0, 3, "ZLD") == 0) ids.push_back(fields[4]);
        }
        return ids;
    }
    static std::vector<std::string> split(const std::string& text, char separator) {
        std::vector<std::string> parts;
        size_t start = 0;
        for (size_t found = text.find(separator); found != std::string::npos; found = text.find(separator, start)) {
            parts.push_back(text.substr(start, found - start));
            start = found + 1;
        }
        parts.push_back(text.substr(start));
        return parts;
    }
    // The activity log's lines without their date and time.
    std::vector<std::string> activityLog() const {
        std::vector<std::string> lines;
        std::istringstream in(ScratchDir::read(scratch.file("kyvqrt.log")));
        std::string line;
        while (std::getline(in, line)) {
            size_t first = line.find(' ');
            size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
            lines.push_back(second == std::string::npos ? line : line.substr(second + 1));
        }
        return lines;
    }

private:
    std::map<std::string, std::pair<bool, std::string>> savedEnv_;
    bool mailSetUp_ = false;
    DKyvApiStatus mailStatus_;
    char mailProgram_[8] = "kyvtest";
    char* mailArgs_[2] = {mailProgram_, nullptr};
    KyvoraApiInfo_t mailInfo_{};
};

}  // namespace rv5engine
