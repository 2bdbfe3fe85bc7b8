// Runs of root's that take on the mail server's user (kyvmail), and what they leave to others:
// the RV5 agent such a run starts runs as that user, who may trace it, so it holds none of the
// descriptors root handed the run (root's terminal, a file only root may read) nor root's
// settings (nice, policy, I/O class, umask, oom score, variables); the pick list
// clears root's terminal without a process that holds it; the run itself keeps none its caller
// left open beyond 0 to 2; and the client's private file in /tmp goes away however the run, or
// its whole process group, is killed, and whatever becomes of the child that removes it
// (killed, stopped, held by a tracer, or none to be had in a run of a user's own).
#include "restorewritefixture.h"

#include <memory>

#include "testutil/settingsprobe.h"
#include "testutil/tracerhold.h"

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
    // An RV5 instance in rv5Home (its user kyvuser, with password pw1, named by the preferences)
    // and the mail server's RV5 database KYVDB in it; the data and rv5Home become the mail
    // user's. why tells when the test cannot go on.
    void readyTheMailUsersRv5(const std::string& rv5Home) {
        makeRv5Instance(rv5Home);
        if (HasFatalFailure()) return;
        giveDataToTheMailUser();
        if (!why.empty() || HasFatalFailure()) return;
        int status = -1;
        const std::string given = runCommand(
            "chown -R " + std::to_string(mailUser.uid) + ":" + std::to_string(mailUser.gid) + " '" + rv5Home + "'",
            &status);
        ASSERT_EQ(status, 0) << given;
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
    // The client's private files in /tmp that the recorder's lines show made (by their change
    // of owner), in the order they were made.
    static std::vector<std::string> tempFilesIn(const std::string& recorded) {
        std::vector<std::string> files;
        std::istringstream calls(recorded);
        for (std::string call; std::getline(calls, call);)
            if (call.compare(0, 20, "chown /tmp/ORVEX_WYQ") == 0)
                files.push_back(call.substr(6, call.find(' ', 6) - 6));
        return files;
    }
};

// The RV5 agent of a run of root's that took on the mail user (held as it attaches to the RV5
// instance) has /dev/null on descriptors 0 to 2, whether root gave the run a file only
// root may read or root's terminal as its input; neither, nor the run's output file of root's,
// is among its descriptors; and its working folder is "/", not the folder of root's that the
// run was started in (the user could reach it through /proc/<pid>/cwd while the agent loads).
TEST_F(KyvqrtcRootRunChildren, TheRv5AgentOfARunThatTookOnTheMailUserHoldsNoneOfRootsDescriptorsNorFolder) {
    const std::string rv5Home = scratch.path() + "/rv5";
    readyTheMailUsersRv5(rv5Home);
    if (!why.empty()) GTEST_SKIP() << why;
    if (HasFatalFailure()) return;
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
        const std::string agentFolder = workingFolderOf(agent);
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
        EXPECT_EQ(agentFolder, "/");
    }
}

// A run of root's at settings that the mail user could not give itself (nice -5, the real-time
// policy SCHED_RR, the real-time I/O class at level 3, umask 000, an oom score of -500 where the
// test may set one, a variable of root's) takes on the mail user; its RV5 agent, held as it
// attaches to the RV5 instance, runs as that user at nice 0 with the normal policy, best-effort
// I/O at level 3, umask 022 and an oom score of 0, and its environment holds what the road needs
// (the client's folders, the loader's path, the RV5 stand-in's home, PATH) but not root's
// variable nor HOME. The run keeps its own nice, policy, I/O class and umask (its oom score it
// gave up as it took on the user), and works. Where the test may not
// set an oom score below 0, the rest is checked all the same (the unit tests skip their rows).
TEST_F(KyvqrtcRootRunChildren, TheRv5AgentOfARunThatTookOnTheMailUserTakesNoneOfRootsSettings) {
    const std::string rv5Home = scratch.path() + "/rv5";
    readyTheMailUsersRv5(rv5Home);
    if (!why.empty()) GTEST_SKIP() << why;
    if (HasFatalFailure()) return;
    const std::vector<std::string> names = {"HOME", "KYVI_DIR",     "LD_LIBRARY_PATH",
                                            "PATH", "ROOTS_SECRET", "RV5_STANDIN_HOME"};
    const std::string hold = marker("settings");
    runAs =
        "/bin/sh -c 'umask 000; echo -500 >/proc/self/oom_score_adj 2>/dev/null; exec ionice -c1 -n3 chrt -r 1 nice -n "
        "-5 \"$@\"' sh";
    extraEnvironment = "ROOTS_SECRET=roots-own HOME=/root RV5_STANDIN_HOME='" + rv5Home +
                       "' RV5_STANDIN_FAULTS='rv5InstAttach#1^" + hold + "'";
    const pid_t pid = start("updaterv5pwd pw1 pw1 pw1");
    extraEnvironment.clear();
    runAs.clear();
    ASSERT_GT(pid, 0);
    const bool held = paused(hold);
    const pid_t agent = held ? childNamed(pid, "kyvrv5c") : 0;
    const std::string agentSettings = settingsprobe::settingsOf(agent, names);
    const std::string runSettings = settingsprobe::settingsOf(pid, {});
    release(hold);
    const int status = finish(pid);
    ASSERT_TRUE(held) << output();
    ASSERT_GT(agent, 0) << output();
    EXPECT_NE(output().find(tookOnLine()), std::string::npos) << output();
    EXPECT_EQ(agentSettings,
              "nice=0 policy=0 umask=0022 oom=0 io=best-effort:3 env=KYVI_DIR,LD_LIBRARY_PATH,PATH,RV5_STANDIN_HOME,");
    EXPECT_EQ(runSettings, "nice=-5 policy=2 umask=0000 oom=0 io=realtime:3 env=");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output();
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
        const std::vector<std::string> made = tempFilesIn(fileText(log));
        ASSERT_FALSE(made.empty()) << fileText(log);
        const std::string tempFile = made.back();
        for (int tick = 0; tick < 10000 && fs::exists(tempFile); ++tick) usleep(1000);
        EXPECT_FALSE(fs::exists(tempFile)) << tempFile;
        fs::remove(tempFile);
    }
}

// The remover of the client's private file in /tmp, killed or stopped at its steps: in a run of
// root's that stays root's (the data root's), one that takes on the mail user, and a run of that
// user's own. Each run is "query preferences" under the file-call recorder, held at one call
// while the test acts on the remover.
class KyvqrtcTempRemover : public KyvqrtcRootRunChildren {
protected:
    enum class Kind { kStaysRoot, kTakesOnUser, kUsersOwn };
    static const char* nameOf(Kind kind) {
        return kind == Kind::kStaysRoot     ? "a run of root's that stays root's"
               : kind == Kind::kTakesOnUser ? "a run of root's that takes on the mail user"
                                            : "a run of the mail user's own";
    }
    // Readies the runs that follow as kind's; from the first one that is not root's own on,
    // the data are the mail user's. False when the test cannot go on (why says why, or a fatal
    // failure).
    bool runsAs(Kind kind) {
        if (why.empty()) why = needRoot();
        if (why.empty() && kind != Kind::kStaysRoot && userFolder.empty()) giveDataToTheMailUser();
        if (!why.empty() || HasFatalFailure()) return false;
        runAs = kind != Kind::kUsersOwn ? ""
                                        : "setpriv --reuid=" + std::to_string(mailUser.uid) +
                                              " --regid=" + std::to_string(mailUser.gid) + " --clear-groups";
        return true;
    }
    // The call a run is held at: once the remover made the file (its change of owner, in the
    // remover), or once the remover told the client the file (the client's first write in
    // the activity log's folder, during the engine's set-up).
    struct HoldAt {
        const char* what;
        std::string call, text;
    };
    HoldAt madeTheFile() const { return {"once the remover made the file", "chown", "/tmp/ORVEX_WYQ"}; }
    HoldAt toldTheFile() const { return {"once the remover told the client the file", "open", logDir}; }

    struct Outcome {
        SeenProcess remover;  // seen while the run stood held, so surely the run's remover
        bool inTime = false;  // the run ended within 60 s of its release
        int status = -1;      // its exit status
        std::string output;
        std::vector<std::string> files;  // the private files made
    };
    // Runs the command held at at, sends signal to the remover (the run's child) while it is
    // held, or, with tracer, holds the remover by a tracer of its own (kept in *tracer), then lets
    // the run go on through that hold and every later one to its end. A run that has not ended
    // 60 s later is let go by its remover continued.
    Outcome runHeld(const std::string& round, const HoldAt& at, int signal,
                    std::unique_ptr<TracerHold>* tracer = nullptr) {
        Outcome outcome;
        const std::string hold = marker(round);
        const std::string log = recorderLog(round + ".log");
        extraEnvironment = holdAt(at.call, at.text, 1, hold, log);
        const pid_t pid = start("query preferences");
        extraEnvironment.clear();
        if (pid <= 0) return outcome;
        if (paused(hold)) outcome.remover = SeenProcess::of(childNamed(pid, "kyvqrtc"));
        if (outcome.remover.pid > 0) {
            if (tracer != nullptr) {
                *tracer = std::make_unique<TracerHold>(outcome.remover.pid);
                EXPECT_TRUE((*tracer)->held());
            } else {
                EXPECT_TRUE(outcome.remover.killIfSame(signal));
            }
            // Stopped, or held by the tracer; or ended (not yet waited for by a held client, or
            // gone).
            const auto done = [&outcome, signal, tracer]() {
                const char state = outcome.remover.state();
                return tracer != nullptr ? state == 't' : signal == SIGSTOP ? state == 'T' : state == 'Z' || state == 0;
            };
            for (int tick = 0; tick < 10000 && !done(); ++tick) usleep(1000);
            EXPECT_TRUE(done()) << outcome.remover.state();
        }
        // A client that makes the file itself is held at its change of owner too.
        stepToTheEnd(pid, hold);
        outcome.inTime = ended(pid);
        if (!outcome.inTime && outcome.remover.pid > 0) {
            if (tracer != nullptr && *tracer) (*tracer)->release();
            outcome.remover.killIfSame(SIGCONT);
        }
        const int status = finish(pid);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.output = output();
        outcome.files = tempFilesIn(fileText(log));
        return outcome;
    }
    // Whether any of files is still there after up to 10 s.
    static bool anyStays(const std::vector<std::string>& files) {
        const auto stays = [&files]() {
            return std::any_of(files.begin(), files.end(), [](const std::string& file) { return fs::exists(file); });
        };
        for (int tick = 0; tick < 10000 && stays(); ++tick) usleep(1000);
        return stays();
    }
};

// A remover killed once it made the file, before it told the client: the client removes the
// file, and a run of root's ends with 115 saying so (it needs the remover: once it took on the
// mail user it could not remove root's file itself); a run of the user's own says so too, makes
// and removes the file itself and works.
TEST_F(KyvqrtcTempRemover, ARemoverKilledOnceItMadeTheFileLeavesNothingAndTheRunSaysWhy) {
    int round = 0;
    for (const Kind kind : {Kind::kStaysRoot, Kind::kTakesOnUser, Kind::kUsersOwn}) {
        SCOPED_TRACE(nameOf(kind));
        if (!runsAs(kind)) break;
        const Outcome outcome = runHeld("killedmaking" + std::to_string(++round), madeTheFile(), SIGKILL);
        ASSERT_GT(outcome.remover.pid, 0) << outcome.output;
        ASSERT_TRUE(outcome.inTime) << outcome.output;
        ASSERT_FALSE(outcome.files.empty()) << outcome.output;
        const std::string said =
            "The remover of " + outcome.files[0] + " ended (killed by signal 9 (Killed)) before the file was ready\n";
        EXPECT_NE(outcome.output.find(said), std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.output.find("mkstemp"), std::string::npos) << outcome.output;
        if (kind == Kind::kUsersOwn) {
            EXPECT_EQ(outcome.status, 0) << outcome.output;
            EXPECT_NE(outcome.output.find(said + "The client makes and removes the file itself\n"), std::string::npos)
                << outcome.output;
            EXPECT_EQ(outcome.files.size(), 2u) << outcome.output;
        } else {
            EXPECT_EQ(outcome.status, 115) << outcome.output;
            EXPECT_EQ(outcome.output, said) << outcome.output;
        }
        for (const std::string& file : outcome.files) EXPECT_FALSE(fs::exists(file)) << file;
        for (const std::string& file : outcome.files) fs::remove(file);
    }
    if (!why.empty()) GTEST_SKIP() << why;
}

// A remover killed after it told the client the file: the run works, and its client removes the
// file where it may (a run of root's that stays root's, a run of the user's own) and says so. A
// run of root's that took on the mail user may not remove root's file from /tmp: it says that
// the file stays, and why.
TEST_F(KyvqrtcTempRemover, ARemoverKilledAfterItToldTheFileIsToldAndItsFileRemovedWhereTheClientMay) {
    int round = 0;
    for (const Kind kind : {Kind::kStaysRoot, Kind::kTakesOnUser, Kind::kUsersOwn}) {
        SCOPED_TRACE(nameOf(kind));
        if (!runsAs(kind)) break;
        const Outcome outcome = runHeld("killedtold" + std::to_string(++round), toldTheFile(), SIGKILL);
        ASSERT_GT(outcome.remover.pid, 0) << outcome.output;
        ASSERT_TRUE(outcome.inTime) << outcome.output;
        EXPECT_EQ(outcome.status, 0) << outcome.output;
        ASSERT_EQ(outcome.files.size(), 1u) << outcome.output;
        const std::string file = outcome.files[0];
        const std::string said =
            "The remover of " + file + " ended (killed by signal 9 (Killed)) before it removed the file; " +
            (kind == Kind::kTakesOnUser ? "the file stays: Operation not permitted\n" : "the client removed it\n");
        EXPECT_NE(outcome.output.find(said), std::string::npos) << outcome.output;
        EXPECT_EQ(fs::exists(file), kind == Kind::kTakesOnUser) << file;
        fs::remove(file);
    }
    if (!why.empty()) GTEST_SKIP() << why;
}

// A remover stopped (SIGSTOP) or held by a tracer (root's debugger) before it made the file or
// after it told it holds no run: the run goes on within seconds and says so (a run of root's
// ends with 115 when it has no file; a run of the user's own makes and removes the file
// itself); the remover, continued or let go, removes its file.
TEST_F(KyvqrtcTempRemover, AStoppedRemoverHoldsNoRunAndRemovesItsFileWhenItContinues) {
    int round = 0;
    for (const Kind kind : {Kind::kStaysRoot, Kind::kTakesOnUser, Kind::kUsersOwn}) {
        SCOPED_TRACE(nameOf(kind));
        if (!runsAs(kind)) break;
        for (const HoldAt& at : {madeTheFile(), toldTheFile()}) {
            SCOPED_TRACE(at.what);
            for (const bool byTracer : {false, true}) {
                SCOPED_TRACE(byTracer ? "held by a tracer" : "stopped by SIGSTOP");
                const bool told = at.call == "open";
                std::unique_ptr<TracerHold> tracer;
                const Outcome outcome =
                    runHeld("stopped" + std::to_string(++round), at, SIGSTOP, byTracer ? &tracer : nullptr);
                ASSERT_GT(outcome.remover.pid, 0) << outcome.output;
                EXPECT_TRUE(outcome.inTime) << outcome.output;
                ASSERT_FALSE(outcome.files.empty()) << outcome.output;
                const std::string said =
                    "The remover of " + outcome.files[0] + " (process " + std::to_string(outcome.remover.pid) +
                    ") is stopped" +
                    (told ? "; it removes the file when it continues\n" : " before the file was ready\n");
                EXPECT_NE(outcome.output.find(said), std::string::npos) << outcome.output;
                EXPECT_EQ(outcome.output.find("did not"), std::string::npos) << outcome.output;
                EXPECT_EQ(outcome.status, told || kind == Kind::kUsersOwn ? 0 : 115) << outcome.output;
                if (!told && kind == Kind::kUsersOwn) {
                    EXPECT_NE(outcome.output.find(said + "The client makes and removes the file itself\n"),
                              std::string::npos)
                        << outcome.output;
                }
                // Still stopped, its file still there; continued, it removes it.
                if (outcome.inTime) {
                    EXPECT_EQ(outcome.remover.state(), byTracer ? 't' : 'T');
                }
                EXPECT_TRUE(fs::exists(outcome.files[0])) << outcome.files[0];
                if (byTracer) {
                    tracer->release();
                } else {
                    EXPECT_TRUE(outcome.remover.killIfSame(SIGCONT));
                }
                EXPECT_FALSE(anyStays(outcome.files)) << outcome.output;
                for (const std::string& file : outcome.files) fs::remove(file);
            }
        }
    }
    if (!why.empty()) GTEST_SKIP() << why;
}

// A run of the mail user's own under a process limit that leaves it no process to spare (no
// remover can be started) works as it did before it had one: it makes and removes the file
// itself, and says nothing of it.
TEST_F(KyvqrtcTempRemover, AUsersRunWithNoProcessToSpareMakesAndRemovesTheFileItself) {
    if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit is missing";
    if (!runsAs(Kind::kUsersOwn)) GTEST_SKIP() << why;
    runAs += " /usr/bin/prlimit --nproc=1:1";
    std::string text;
    std::vector<std::string> calls;
    const int status = runRecorded("query preferences", &text, &calls);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text.find("mkstemp"), std::string::npos) << text;
    EXPECT_EQ(text.find("remover"), std::string::npos) << text;
    EXPECT_NE(text.find(message(475, 5, 5, 3, 1, 0, "1999", "2010")), std::string::npos) << text;
    const std::vector<std::string> files = tempFilesIn(joined(calls));
    ASSERT_EQ(files.size(), 1u) << joined(calls);
    EXPECT_FALSE(fs::exists(files[0])) << files[0];
}

// A private file that cannot be made (/tmp read-only, in a mount namespace of the run): the run
// ends with 115 and names the call that failed and the system's reason, whether the remover made
// the file (a run of root's) or the client itself (a run of the mail user's own with no process
// to spare).
TEST_F(KyvqrtcTempRemover, AFileThatCannotBeMadeIsToldWithTheCallAndTheReason) {
    const struct Row {
        Kind kind;
        const char* limit;  // the process limit of the run
    } rows[] = {{Kind::kStaysRoot, ""}, {Kind::kUsersOwn, " /usr/bin/prlimit --nproc=1:1"}};
    if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit is missing";
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(nameOf(row.kind));
        if (!runsAs(row.kind)) break;
        runAs += row.limit;
        // A read-only view of /tmp, the scratch folder in it included (the run reads there only).
        std::string output;
        int status = -1;
        const std::string unshared =
            runInMountNamespace("rotmp" + std::to_string(++round),
                                "{ mount --bind /tmp /tmp && mount -o remount,bind,ro /tmp; } || exit 99",
                                "query preferences", &output, &status);
        if (!unshared.empty()) GTEST_SKIP() << "a read-only /tmp: " << unshared;
        EXPECT_EQ(status, 115) << output;
        EXPECT_EQ(
            output,
            "mkstemp for /tmp/ORVEX_WYQXXXXXX failed\nopen of /tmp/ORVEX_WYQXXXXXX failed: Read-only file system\n");
    }
    if (!why.empty()) GTEST_SKIP() << why;
}

// On a kernel without process handles (Linux before 5.4; the preload makes the run see one), a
// run of root's holds its remover by its number, and the remover's end is taken as before: the
// run works and says nothing of a remover that did its work, also where the system reaps the
// run's children (the remover then cannot be held, and its end is not seen, but its file is
// gone). Each run's private file is gone after it.
TEST_F(KyvqrtcTempRemover, OnAKernelWithoutProcessHandlesARunOfRootsSaysNothingFalseOfItsRemover) {
    const struct Row {
        Kind kind;
        const char* reaping;  // KYV_TEST_REAP_CHILDREN ("": the run takes its children's ends)
    } rows[] = {
        {Kind::kStaysRoot, ""},
        {Kind::kTakesOnUser, ""},
        {Kind::kStaysRoot, "ignore"},
        {Kind::kTakesOnUser, "nocldwait"},
    };
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(nameOf(row.kind)) + (row.reaping[0] == '\0' ? "" : ", its children reaped: ") +
                     row.reaping);
        if (!runsAs(row.kind)) break;
        const std::string log = recorderLog("nohandles" + std::to_string(++round) + ".log");
        extraEnvironment = " LD_PRELOAD='" + std::string(NO_HANDLES_LIBRARY) + " " + REAP_CHILDREN_LIBRARY + " " +
                           KYV_TEST_FILE_ORDER_PRELOAD +
                           "' KYV_TEST_NO_HANDLES=kernel KYV_TEST_REAP_CHILDREN=" + row.reaping +
                           " KYV_TEST_FILE_ORDER='" + log + "' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\"";
        int status = -1;
        const std::string output = run("query preferences", &status);
        extraEnvironment.clear();
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output.find("remover"), std::string::npos) << output;
        const std::vector<std::string> files = tempFilesIn(fileText(log));
        ASSERT_EQ(files.size(), 1u) << fileText(log);
        EXPECT_FALSE(fs::exists(files[0])) << files[0];
        fs::remove(files[0]);
    }
    if (!why.empty()) GTEST_SKIP() << why;
}

}  // namespace
}  // namespace cliente2e
