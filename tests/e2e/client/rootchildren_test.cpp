// Runs of root's that take on the mail server's user (kyvmail), and what they leave to others:
// the RV5 agent such a run starts runs as that user, who may trace it, so it holds none of the
// descriptors root handed the run (root's terminal, a file only root may read); the pick list
// clears root's terminal without a process that holds it; the run itself keeps none its caller
// left open beyond 0 to 2; and the client's private file in /tmp goes away however the run, or
// its whole process group, is killed.
#include "restorewritefixture.h"

namespace cliente2e {
namespace {

class KyvqrtcRootRunChildren : public KyvqrtcRootRun {
protected:
    // The standard input root gives a run, for the rows that look at what its children hold: a
    // file only root may read, or a terminal.
    struct Input {
        const char* what;
        std::string path;
    };
    std::vector<Input> rootsInputs(const PtyTerminal& terminal) {
        const std::string rootsFile = scratch.path() + "/roots-input";
        std::ofstream(rootsFile) << "root's own\n";
        EXPECT_EQ(chmod(rootsFile.c_str(), 0600), 0);
        EXPECT_FALSE(terminal.path().empty());
        return {{"a file only root may read", rootsFile}, {"root's terminal", terminal.path()}};
    }
    // The environment of the file-call recorder that holds a run at the n-th call (open or
    // chown) on a path holding text until hold is removed, and records the calls into log.
    static std::string holdAt(const std::string& call, const std::string& text, int n, const std::string& hold,
                              const std::string& log) {
        return " LD_PRELOAD='" + std::string(KYV_TEST_FILE_ORDER_PRELOAD) + "' KYV_TEST_FILE_HOLD='" + call + " " +
               text + " " + std::to_string(n) + " " + hold + "' KYV_TEST_FILE_ORDER='" + log +
               "' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\"";
    }
    // An empty file for the recorder's lines that any user may write.
    std::string recorderLog(const std::string& name) const {
        const std::string log = scratch.path() + "/" + name;
        std::ofstream{log};
        EXPECT_EQ(chmod(log.c_str(), 0666), 0);
        return log;
    }
};

// The RV5 agent of a run of root's that took on the mail user (held as it attaches to the RV5
// instance) has /dev/null on descriptors 0 to 2, whether root gave the run a file only
// root may read or root's terminal as its input; neither, nor the run's output file of root's,
// is among its descriptors.
TEST_F(KyvqrtcRootRunChildren, TheRv5AgentOfARunThatTookOnTheMailUserHoldsNoneOfRootsDescriptors) {
    const std::string rv5Home = scratch.path() + "/rv5";
    fs::create_directories(rv5Home);
    std::ofstream(prefs, std::ios::app) << "RV5USER kyvuser\n";
    const std::string tools = "env LD_LIBRARY_PATH='" + libDirs + "' RV5_STANDIN_HOME='" + rv5Home + "' QRTI_CONFIG='" +
                              options + "' ASAN_OPTIONS=detect_leaks=0 '" + kPrefix + "/bin/";
    for (const std::string& command : {tools + "rv5admin' init NODE0000 --vendoropt '" + options + "'",
                                       "echo pw1 | " + tools + "rv5admin' user add kyvuser",
                                       tools + "telvadmin' -d '" + mailDir + "' rv5 init KYVDB NODE0000"}) {
        int status = -1;
        const std::string output = runCommand(command, &status);
        ASSERT_EQ(status, 0) << command << "\n" << output;
    }
    giveDataToTheMailUser();
    if (!why.empty()) GTEST_SKIP() << why;
    if (HasFatalFailure()) return;
    int status = -1;
    const std::string given = runCommand(
        "chown -R " + std::to_string(mailUser.uid) + ":" + std::to_string(mailUser.gid) + " '" + rv5Home + "'",
        &status);
    ASSERT_EQ(status, 0) << given;
    const PtyTerminal terminal;
    int round = 0;
    for (const Input& input : rootsInputs(terminal)) {
        SCOPED_TRACE(input.what);
        const std::string hold = marker("agent" + std::to_string(++round));
        extraEnvironment = "RV5_STANDIN_HOME='" + rv5Home + "' RV5_STANDIN_FAULTS='rv5InstAttach#1^" + hold + "'";
        const pid_t pid = start("updaterv5pwd pw1 pw1 pw1", 0, input.path);
        extraEnvironment.clear();
        ASSERT_GT(pid, 0);
        const bool held = paused(hold);
        const pid_t agent = held ? childNamed(pid, "kyvrv5c") : 0;
        const std::map<int, std::string> descriptors = descriptorsOf(agent);
        release(hold);
        finish(pid);
        ASSERT_TRUE(held) << output();
        ASSERT_GT(agent, 0) << output();
        EXPECT_NE(output().find(tookOnLine()), std::string::npos) << output();
        for (int fd = 0; fd <= 2; ++fd) {
            ASSERT_EQ(descriptors.count(fd), 1u) << fd;
            EXPECT_EQ(descriptors.at(fd), "/dev/null") << fd;
        }
        for (const auto& descriptor : descriptors) {
            EXPECT_NE(descriptor.second, input.path) << descriptor.first;
            EXPECT_NE(descriptor.second, scratch.path() + "/out.txt") << descriptor.first;
        }
    }
}

// The pick list of a run of root's that took on the mail user, on root's terminal, draws its
// list and draws it again after a pick, clearing the screen each time as the terminal's
// description says; no process of the run's but the client holds the terminal, as a descriptor
// or as its controlling terminal: a program the run started would run as the mail user, who
// could trace it, take the terminal and push input into root's shell. The terminal's holders
// are looked at at each prompt; a program named tput first on the search path records what it
// holds, should the run start one (it then runs the system's).
TEST_F(KyvqrtcRootRunChildren, ThePickListOfARunThatTookOnTheMailUserLeavesRootsTerminalToTheClient) {
    giveDataToTheMailUser();
    if (!why.empty()) GTEST_SKIP() << why;
    if (HasFatalFailure()) return;
    const std::string tools = scratch.path() + "/tools";
    const std::string started = scratch.path() + "/markers/started";
    ASSERT_TRUE(fs::create_directory(tools));
    std::ofstream(tools + "/tput") << "#!/bin/sh\nfd() { readlink /proc/$$/fd/$1; }\n"
                                      "echo \"$0 fds=$(fd 0),$(fd 1),$(fd 2) tty=$(cut -d' ' -f7 /proc/$$/stat)\" >>'"
                                   << started << "'\nexec /usr/bin/tput \"$@\"\n";
    ASSERT_EQ(chmod(tools.c_str(), 0755), 0);
    ASSERT_EQ(chmod((tools + "/tput").c_str(), 0755), 0);
    const char* path = getenv("PATH");
    extraEnvironment = "TERM=xterm PATH='" + tools + ":" + (path != nullptr ? path : "/usr/bin:/bin") + "'";
    const std::string command = commandLine("restore '*' -PICk -VORNPWD=secret");
    extraEnvironment.clear();
    PtyChild child;
    ASSERT_TRUE(child.start([command] {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        return 127;
    }));
    const std::string terminal = child.terminalPath();
    ASSERT_FALSE(terminal.empty());
    std::string holders;
    for (const char* answer : {"1\n", "C\n"}) {
        ASSERT_TRUE(child.waitFor(line(5552))) << child.screen();
        for (const auto& holder : holdersOfTerminal(terminal))
            if (holder.first != child.pid()) holders += holder.second + "\n";
        child.type(answer);
    }
    child.finish();
    EXPECT_NE(child.screen().find(tookOnLine()), std::string::npos) << child.screen();
    EXPECT_EQ(holders, "");
    EXPECT_EQ(count(child.raw(), "\033[H\033[2J\033[3J"), 2u) << child.raw();
    // Each program the run started: neither its descriptors 0 to 2 nor its controlling
    // terminal are the terminal.
    const std::string records = fileText(started);
    std::istringstream lines(records);
    for (std::string record; std::getline(lines, record);) {
        EXPECT_EQ(record.find(terminal), std::string::npos) << records;
        const size_t terminalAt = record.rfind(" tty=");
        EXPECT_TRUE(terminalAt != std::string::npos && record.substr(terminalAt) == " tty=0") << records;
    }
}

// A run of root's that took on the mail user (held as it opens its activity log) holds no
// descriptor that its caller left open beyond standard input, output and error (here one on a
// file only root may read).
TEST_F(KyvqrtcRootRunChildren, ARunThatTookOnTheMailUserHoldsNoDescriptorItsCallerLeftOpen) {
    giveDataToTheMailUser();
    if (!why.empty()) GTEST_SKIP() << why;
    if (HasFatalFailure()) return;
    const std::string rootsFile = scratch.path() + "/roots-own";
    std::ofstream(rootsFile) << "root's own\n";
    ASSERT_EQ(chmod(rootsFile.c_str(), 0600), 0);
    const std::string hold = marker("inherited");
    extraEnvironment = holdAt("open", userFolder + "/", 1, hold, recorderLog("inherited.log"));
    const pid_t pid = start("query preferences 7<'" + rootsFile + "'");
    extraEnvironment.clear();
    ASSERT_GT(pid, 0);
    const bool held = paused(hold);
    const std::map<int, std::string> descriptors = descriptorsOf(pid);
    release(hold);
    finish(pid);
    ASSERT_TRUE(held) << output();
    EXPECT_NE(output().find(tookOnLine()), std::string::npos) << output();
    ASSERT_FALSE(descriptors.empty());
    for (const auto& descriptor : descriptors) EXPECT_NE(descriptor.second, rootsFile) << descriptor.first;
}

// A run of root's whose whole process group is killed while it makes its private file in /tmp
// (held once the file is made, as its owner is set) or during the engine's set-up (held once
// it took on the mail user, as it opens its activity log) leaves no such file behind.
TEST_F(KyvqrtcRootRunChildren, TheTemporaryFileOfARunOfRootsGoesWhenItsProcessGroupIsKilled) {
    giveDataToTheMailUser();
    if (!why.empty()) GTEST_SKIP() << why;
    if (HasFatalFailure()) return;
    const struct Row {
        const char* what;
        std::string call, text;  // where the run is held
    } rows[] = {
        {"once the file is made", "chown", "/tmp/ORVEX_WYQ"},
        {"during the set-up, as the mail user", "open", userFolder + "/"},
    };
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string hold = marker("temp" + std::to_string(++round));
        const std::string log = recorderLog("temp" + std::to_string(round) + ".log");
        extraEnvironment = holdAt(row.call, row.text, 1, hold, log);
        const pid_t pid = start("query preferences", 0, "/dev/null", true);
        extraEnvironment.clear();
        ASSERT_GT(pid, 0);
        const bool held = paused(hold);
        EXPECT_EQ(kill(-pid, SIGKILL), 0);
        finish(pid);
        release(hold);
        ASSERT_TRUE(held) << output();
        // The file's name, from its change of owner.
        std::string tempFile;
        std::istringstream calls(fileText(log));
        for (std::string call; std::getline(calls, call);)
            if (call.compare(0, 20, "chown /tmp/ORVEX_WYQ") == 0) tempFile = call.substr(6, call.find(' ', 6) - 6);
        ASSERT_FALSE(tempFile.empty()) << fileText(log);
        for (int tick = 0; tick < 10000 && fs::exists(tempFile); ++tick) usleep(1000);
        EXPECT_FALSE(fs::exists(tempFile)) << tempFile;
        fs::remove(tempFile);
    }
}

}  // namespace
}  // namespace cliente2e
