// The plug-in's watch of a session's service while a call waits, end to end: a service that ends
// while another of its processes still holds its connection ends the call in any host, the text
// names the process that served and how it ended, a serving process that took on another user's
// ids is left and named, and on a kernel without process handles a host that reaps its children
// in a handler of its own never has the plug-in act on the child that took a number it no longer
// holds.

#include <sys/stat.h>

#include <mutex>
#include <thread>

#include "e2e/plugin/plugininstall.h"
#include "testutil/kernelends.h"

namespace plugintest {
namespace {

// Runs pihost as root on script (written to file, its lines into file.out) in the installation of
// layout, with environment (more variables; "" none); while it runs, watch (when given) is called
// every few milliseconds with its lines so far. Its lines, and its exit status into *status.
std::string runHost(const PluginLayout& layout, const std::string& file, const std::string& script,
                    const std::string& environment, const std::function<void(const std::string&)>& watch, int timeout,
                    int* status, bool keepGoing = false) {
    std::ofstream(file) << script;
    const std::string command = (environment.empty() ? "" : "env " + environment + " ") + std::string(PIHOST_PATH) +
                                " --host-dir '" + layout.host + "' --timeout " + std::to_string(timeout) +
                                (keepGoing ? " --keep-going" : "") + " --out '" + file + ".out' -f '" + file +
                                "' >'" + file + ".stdout' 2>&1";
    *status = proctest::runWatched(command, watch ? std::function<void()>([&] { watch(readText(file + ".out")); })
                                                  : std::function<void()>());
    return readText(file + ".out") + readText(file + ".stdout");
}

// The real, effective, saved and file-system user of process pid ("" when they cannot be read).
std::string userIdsOf(pid_t pid) { return statusLineOf(pid, "Uid:"); }

class ServiceEnd : public PluginInstall {};

// A session's service that ends during a backup (killed, or stopped and ended by the watch) while
// a helper it started before it connected (in its process group, or in a session of its own)
// still holds its connection: in the default host and in hosts whose children the system reaps,
// the call ends with 5608 within the watch's pass (a call that never returned would end pihost
// with 3), naming the service and how it ended; the helper is ended with it, so no process of the
// mail user's holds the connection any more, the session's file in /tmp is gone, and the host's
// next session completes. A helper that ran a program set-user-id to another user, which took that
// user's ids wholly, is no longer the mail user's: it is left, also where it stayed in the
// service's process group (the group's signal goes with the mail user's rights, which the kernel
// refuses for it), and the text names it; the rest of the session ends as in the other rows. A
// start program that leaves the service in the background and ends after the start is not the
// process named: the service is. The rows run at once, each in an installation of its own.
TEST_F(ServiceEnd, AServiceThatEndsWhileAnotherProcessHoldsItsConnectionEndsTheCallInAnyHost) {
    enum class Helper { kNone, kInGroup, kOwnSession, kTakesOtherIds, kTakesOtherIdsInGroup };
    const struct Row {
        const char* what;
        const char* host;  // how the host's children are reaped (preloadedHost)
        Helper helper;
        bool background;  // the start program leaves the service in the background, ending after the start
        bool stop;        // the service is stopped (else killed)
    } rows[] = {
        {"the default host, the helper in the group, killed", "", Helper::kInGroup, false, false},
        {"the default host, the helper in its own session, killed", "", Helper::kOwnSession, false, false},
        {"SIGCHLD ignored, the helper in the group, killed", "ignore", Helper::kInGroup, false, false},
        {"SIGCHLD ignored, the helper in its own session, killed", "ignore", Helper::kOwnSession, false, false},
        {"SA_NOCLDWAIT, the helper in the group, killed", "nocldwait", Helper::kInGroup, false, false},
        {"SA_NOCLDWAIT, the helper in its own session, killed", "nocldwait", Helper::kOwnSession, false, false},
        {"SA_NOCLDWAIT, the helper in the group, stopped", "nocldwait", Helper::kInGroup, false, true},
        {"the default host, the helper in its own session, stopped", "", Helper::kOwnSession, false, true},
        {"the default host, the helper took another user's ids, killed", "", Helper::kTakesOtherIds, false, false},
        {"the default host, the helper in the group took another user's ids, killed", "",
         Helper::kTakesOtherIdsInGroup, false, false},
        {"the default host, the helper in the group took another user's ids, stopped", "",
         Helper::kTakesOtherIdsInGroup, false, true},
        {"the default host, the service left in the background by its start program, killed", "", Helper::kNone,
         true, false},
    };
    const bool keepsEnds = kernelKeepsEnds();
    std::mutex skipMutex;
    std::string skipped;
    const auto runRow = [&](const Row& row) {
        SCOPED_TRACE(row.what);
        ScratchDir dir;
        PluginLayout layout;
        ASSERT_EQ("", buildInstallation(&layout, dir.path(), mail));
        int status = -1;
        const std::string created = runCommand(
            layout.asMailUser(std::string(TELVADMIN_PATH) + " -d '" + layout.data + "' create big.qfb --kb 2048 --logged --seed 3"),
            &status);
        ASSERT_EQ(0, status) << created;
        const std::string pause = layout.logDir + "/pause", helperFile = layout.logDir + "/helper",
                          go = layout.logDir + "/go", second = layout.logDir + "/second";
        const std::string takeIds = layout.s + "/takeids";
        const bool takesOtherIds = row.helper == Helper::kTakesOtherIds || row.helper == Helper::kTakesOtherIdsInGroup;
        if (takesOtherIds) {
            ASSERT_TRUE(copyFile(TAKE_IDS_PROGRAM, takeIds, 0755));
            ASSERT_EQ(0, chown(takeIds.c_str(), other.uid, other.gid));
            ASSERT_EQ(0, chmod(takeIds.c_str(), 04755));
        }
        // The host's first start runs the service as the row says; its next start (the next
        // session) runs it plainly.
        static const char* const kHelperModes[] = {"", "group", "session", "otherids", "otheridsgroup"};
        const std::string service = "'" + layout.client + "/qrtkyvp' \"$@\"";
        std::string first;
        if (row.helper != Helper::kNone)
            first = "LD_PRELOAD='" + std::string(SERVING_HELPER_LIBRARY) + "' KYV_TEST_SERVING_HELPER=" +
                    kHelperModes[static_cast<int>(row.helper)] + " KYV_TEST_SERVING_HELPER_FILE='" + helperFile +
                    "' KYV_TEST_SERVING_HELPER_PROGRAM='" + takeIds +
                    "' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" ";
        first += row.background ? service + " &\nwhile [ ! -e '" + go + "' ]; do sleep 0.05; done\n"
                                : "exec " + service + "\n";
        replaceStartProgram(layout, "[ -e '" + second + "' ] && exec " + service + "\n: >'" + second + "'\n" + first);
        // The service stands still in its second send of the backup until it is acted on.
        layout.writeStartupEnv("QRT_STANDIN_FAULTS=qrtSendData#2^" + pause + "\n");
        const std::string init = "init config=" + layout.prefs + " service-dir=" + layout.s + "\nopen\n";
        SeenProcess served, helper;
        pid_t leader = 0;
        char leaderState = '?';
        std::string tempName;
        bool goWritten = false, acted = false;
        std::string idsTaken;
        const std::string out = runHost(
            layout, layout.s + "/script",
            "queryapp\nsession a\n" + init + "send 5 db=big.qfb\nexpect rc=5608\nsession b\n" + init +
                "query 2\nclose\nterm\nuse a\nterm\nterminate\n",
            preloadedHost(row.host),
            [&](const std::string& soFar) {
                // The start program ends once the start is over.
                if (row.background && !goWritten && soFar.find("CALL piKyvInitUNX rc=0") != std::string::npos) {
                    std::ofstream(go) << "go\n";
                    goWritten = true;
                }
                if (acted || !fs::exists(pause)) return;
                const pid_t helperPid =
                    row.helper == Helper::kNone ? 0 : static_cast<pid_t>(atoi(readText(helperFile).c_str()));
                if (row.helper != Helper::kNone && helperPid <= 0) return;
                for (const ServiceProcess& found : servicesOf(layout.s)) {
                    if (found.pid == helperPid) helper = found.seen();
                    else served = found.seen();
                    if (found.pid != helperPid) tempName = found.tempName;
                }
                if (served.pid <= 0 || (helperPid > 0 && helper.pid != helperPid)) return;
                leader = processGroupOf(served.pid);
                if (row.background) {
                    const SeenProcess start = SeenProcess::of(leader);
                    for (int waited = 0; waited < 10000 && !start.gone(); ++waited) usleep(1000);
                    leaderState = start.state();
                }
                if (takesOtherIds) {
                    std::ofstream(helperFile + ".go") << "go\n";
                    const std::string others = std::to_string(other.uid);
                    const std::string wanted = others + " " + others + " " + others + " " + others;
                    for (int waited = 0; waited < 5000 && userIdsOf(helper.pid) != wanted; ++waited) usleep(1000);
                    idsTaken = userIdsOf(helper.pid);
                }
                acted = kill(served.pid, row.stop ? SIGSTOP : SIGKILL) == 0;
                fs::remove(pause);
            },
            60, &status);
        fs::remove(pause);
        ASSERT_TRUE(acted) << out;
        if (takesOtherIds) {
            const std::string others = std::to_string(other.uid);
            if (idsTaken != others + " " + others + " " + others + " " + others) {
                std::lock_guard<std::mutex> lock(skipMutex);
                skipped = "a program set-user-id to " + other.name + " did not take its ids (a file system mounted "
                          "nosuid?): " + idsTaken;
                helper.killIfSame();
                return;
            }
        }
        EXPECT_EQ(0, status) << out;
        const std::string pid = std::to_string(served.pid);
        std::string said = "The WYQ for Kyvora plugin's service (process " + pid + ") ";
        if (row.stop) {
            said += "was stopped for 10 seconds and was ended.\\n";
        } else {
            // How the service ended shows as the host's child's end is taken, else through its
            // handle.
            const bool seen = (row.host[0] == '\0' && !row.background) || keepsEnds;
            said += std::string("ended during the call: ") + (seen ? "killed by signal 9 (Killed)" : "its end not seen") +
                    ".\\n";
        }
        if (takesOtherIds) {
            const std::string left = std::to_string(helper.pid);
            said += "Process " + left + ", which held the WYQ for Kyvora plugin's service's connection, runs as user " +
                    other.name + " now and was left; end it with kill -KILL " + left + ".\\n";
        }
        EXPECT_EQ(said, field(out, "CALL piKyvSendUNX rc=5608", "msg")) << out;
        if (row.background) {
            EXPECT_NE(leader, served.pid);
            EXPECT_TRUE(leaderState == 0 || leaderState == 'Z') << leaderState;
        }
        EXPECT_TRUE(served.goneWithin(5000)) << "the service " << served.pid << " is left";
        if (takesOtherIds) {
            // Running still (a killed one shows ended, 'Z', until its end is taken).
            const char helperState = helper.state();
            EXPECT_TRUE(helperState != 0 && helperState != 'Z') << "the helper of " << other.name << " was ended";
            EXPECT_EQ(idsTaken, userIdsOf(helper.pid));
        } else if (row.helper != Helper::kNone) {
            EXPECT_TRUE(helper.goneWithin(5000)) << "the helper " << helper.pid << " holding the connection is left";
        }
        EXPECT_FALSE(tempName.empty());
        EXPECT_FALSE(fs::exists(tempName)) << tempName;
        served.killIfSame();
        helper.killIfSame();
    };
    std::vector<std::thread> running;
    for (const Row& row : rows) running.emplace_back(runRow, std::cref(row));
    for (std::thread& thread : running) thread.join();
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// On a kernel without process handles (Linux before 5.4; pihost sees one through a preload), in a
// host that takes its children's ends in a SIGCHLD handler of its own (waitpid(-1)): session a's
// start program leaves the service in the background and ends after the session opened, and the
// host takes its end; session b, of another user, starts, and its start's process takes that
// number (the kernel hands it out again). Session a's next call that waits finds the process its
// start made ended (the number is held by another child, started later), and ends with 5608
// without a signal to that number; b's service lives, and its session completes.
TEST_F(ServiceEnd, AHostThatReapsInItsOwnHandlerNeverHasTheChildThatTookTheNumberEndedOnAKernelWithoutHandles) {
    ScratchDir otherDir;
    PluginLayout others;
    ASSERT_EQ("", buildInstallation(&others, otherDir.path(), other));
    telva("create a.qfb --kb 256 --logged --seed 3");
    const std::string leaderFile = logDir + "/leader", go = logDir + "/go";
    replaceStartProgram(*this, "echo $$ >'" + leaderFile + "'\nsetsid '" + client + "/qrtkyvp' \"$@\" &\nwhile [ ! -e '" +
                                   go + "' ]; do sleep 0.05; done\n");
    // Session a's backup stands still for 3 s at its first send: the watch looks meanwhile.
    writeStartupEnv("QRT_STANDIN_FAULTS=qrtSendData#1@3000\n");
    SeenProcess started;
    pid_t otherService = 0;
    int status = -1;
    const std::string out = runHost(
        *this, s + "/script",
        "queryapp\nsession a\ninit config=" + prefs + " service-dir=" + s + "\nopen\nsession b\ninit config=" +
            others.prefs + " service-dir=" + others.s + "\nopen\nuse a\nsend 5 db=a.qfb\nexpect rc=5608\nterm\nuse b\n"
            "query 2\nclose\nterm\nterminate\n",
        preloadedHost("handler", "kernel", true),
        [&](const std::string& soFar) {
            if (started.pid == 0 && soFar.find("CALL piKyvOpenUNX rc=0") != std::string::npos) {
                // Seen while it waits for go, so surely the start program; then it ends.
                started = SeenProcess::of(static_cast<pid_t>(atoi(readText(leaderFile).c_str())));
                std::ofstream(go) << "go\n";
            }
            if (otherService == 0) {
                const std::vector<ServiceProcess> found = servicesOf(others.s);
                if (found.size() == 1) otherService = found[0].pid;
            }
        },
        120, &status, true);
    EXPECT_EQ(0, status) << out;
    ASSERT_GT(started.pid, 0) << out;
    ASSERT_EQ(started.pid, otherService) << "the second start did not take the first one's number: " << out;
    EXPECT_EQ("The WYQ for Kyvora plugin's service (process " + std::to_string(started.pid) +
                  ") ended during the call: its end not seen.\\n",
              field(out, "CALL piKyvSendUNX rc=5608", "msg"))
        << out;
    EXPECT_NE(std::string::npos, out.find("CALL piKyvCloseUNX rc=0")) << out;
    EXPECT_EQ(2u, countOf(out, "CALL piKyvTermUNX rc=0")) << out;
}

// The zombies among the children of process parent now (ended, their ends not taken).
std::vector<pid_t> zombiesOf(pid_t parent) {
    std::vector<pid_t> found;
    for (const ChildSeen& child : childrenOf(parent))
        if (child.state == 'Z') found.push_back(child.pid);
    return found;
}

// The line of text that contains part ("" when none does), without its line end.
std::string lineWith(const std::string& text, const std::string& part) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (line.find(part) != std::string::npos) return line;
    return "";
}

// The mail user stops root's signallers while the plug-in ends a session's service (each stops
// itself right after it took on the user, through a preload of the host's, while a file exists;
// in one row a program of the user's own stops them: it stops the machine's newest processes as
// fast as it can): at term, where the start program ran the service as its child and sleeps on
// once it has ended (in the default host the start's process group is to be signalled, in a host
// that ignores SIGCHLD the start's process alone); during a backup, where the service stood
// stopped for 10 seconds, or shut its connection down and went on (the start program runs it as
// its child: the serving process is not the start's); and at the start's deadline, where the
// start program stopped itself before the service connected, or the service stopped itself
// before its init reply. Nothing could be sent: every call still returns within its bounds, and
// the texts name what was left and how to end it: the failed call's message (the service "could
// not be ended"), and term's one line on the host's standard error (term has no message buffer).
// The start's process stays held, its end not taken, so that its number and its group's stay its
// own; once the administrator has ended what the text names, the host takes its end while its
// next session starts. That session completes, and no ended process of the host's waits to be
// reaped during it. Where the user's own program missed the signaller (the kernel decides who
// runs when), the end went through: nothing is said and nothing of the group is left.
TEST_F(ServiceEnd, WhatAnEndCouldNotSignalIsNamedAndNothingOfTheSessionIsLeftInTheHost) {
    enum class End { kTerm, kStopped, kShut, kNoConnection, kNoInitReply };
    const struct Row {
        const char* what;
        End end;
        const char* host;       // how the host's children are reaped (preloadedHost)
        bool usersProgram;      // the user's own program stops the signaller (else it stops itself)
        const char* failed;     // the host's line of the call that failed ("": none)
        const char* said;       // that call's own text, "<serving>" the serving process
        bool servingLeft;       // a serving process other than the start's is named too
    } rows[] = {
        {"at term, the user's program", End::kTerm, "", true, "", "", false},
        {"at term", End::kTerm, "", false, "", "", false},
        {"at term, the host ignoring SIGCHLD", End::kTerm, "ignore", false, "", "", false},
        {"a service stopped during a backup", End::kStopped, "", false, "CALL piKyvSendUNX rc=5608",
         "The WYQ for Kyvora plugin's service (process <serving>) was stopped for 10 seconds and could not be ended.",
         true},
        {"a service that shut its connection down during a backup", End::kShut, "", false, "CALL piKyvSendUNX rc=5608",
         "The WYQ for Kyvora plugin's service (process <serving>) closed its connection during the call and could not "
         "be ended.",
         true},
        {"a start that stopped before its service connected", End::kNoConnection, "", false,
         "CALL piKyvInitUNX rc=5607",
         "The WYQ for Kyvora plugin's service did not connect within 30 seconds and could not be ended.", false},
        {"a service that stopped before its init reply", End::kNoInitReply, "", false, "CALL piKyvInitUNX rc=5607",
         "The WYQ for Kyvora plugin's service did not reply to its init request within 30 seconds of its start and "
         "could not be ended.",
         false},
    };
    const std::string stopper = s + "/stopnewest";
    ASSERT_TRUE(copyFile(STOP_NEWEST_PROGRAM, stopper, 0755));
    const std::string user = mail.name;
    // The rows one after another: the user's program stops whatever of the user's is newer than it.
    int rowIdx = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row backs up a database of its own, and runs its host on a script of its own.
        const std::string number = std::to_string(++rowIdx), database = "big" + number + ".qfb";
        const std::string second = logDir + "/second", go = logDir + "/go", leaderFile = logDir + "/leader",
                          pause = logDir + "/pause", shut = logDir + "/shut", stopping = logDir + "/stopping",
                          file = s + "/script" + number;
        for (const std::string& name : {second, go, leaderFile, pause, shut, shut + ".go", stopping}) fs::remove(name);
        if (!row.usersProgram) std::ofstream(stopping) << "stop\n";
        const bool atTerm = row.end == End::kTerm, atStart = row.end == End::kNoConnection || row.end == End::kNoInitReply;
        const bool inBackup = !atTerm && !atStart;
        if (inBackup) telva("create " + database + " --kb 2048 --logged --seed 3");
        const std::string service = "'" + client + "/qrtkyvp' \"$@\"";
        // The host's first start as the row says; its next one runs the service plainly, once the
        // test has done what the text says.
        std::string first = shellWritesSeenProcess("$$", leaderFile) + "\n";
        if (row.end == End::kTerm)
            first += service + "\n" + (row.usersProgram ? "'" + stopper + "' &\n" : "") + "exec sleep 1000\n";
        if (row.end == End::kStopped) first += service + "\n";
        if (row.end == End::kShut)
            first += "LD_PRELOAD='" + std::string(SERVING_HELPER_LIBRARY) + "' KYV_TEST_SERVING_HELPER=shut " +
                     "KYV_TEST_SERVING_HELPER_FILE='" + shut + "' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" " +
                     service + "\n";
        if (row.end == End::kNoConnection) first += "kill -STOP $$\nexec " + service + "\n";
        // The engine library it loads for its init request stops the service.
        if (row.end == End::kNoInitReply)
            first += "LD_LIBRARY_PATH='" + fs::path(STOP_ON_LOAD_LIBRARY).parent_path().string() +
                     "':\"$LD_LIBRARY_PATH\" exec " + service + "\n";
        ASSERT_TRUE(replaceStartProgram(*this, "if [ -e '" + second + "' ]; then\n  while [ ! -e '" + go +
                                                   "' ]; do sleep 0.05; done\n  exec " + service + "\nfi\n: >'" +
                                                   second + "'\n" + first));
        // In a backup, the service stands still in its second send until the test has acted.
        writeStartupEnv(inBackup ? "QRT_STANDIN_FAULTS=qrtSendData#2^" + pause + "\n" : "");
        const std::string init = "init config=" + prefs + " service-dir=" + s + "\nexpect rc=";
        const std::string opened = init + "0\nopen\nexpect rc=0\n";
        std::string sessionA = opened + "query 2\nclose\nexpect rc=0\nterm\nexpect rc=0\n";
        if (inBackup) sessionA = opened + "send 5 db=" + database + "\nexpect rc=5608\nterm\nexpect rc=0\n";
        if (atStart) sessionA = init + "5607\n";
        // Where the first session failed its start, its end is what the test waits for.
        const std::string firstEnd = atStart ? "CALL piKyvInitUNX rc=5607" : "CALL piKyvTermUNX";
        const size_t opens = atStart ? 1 : 2;
        SeenProcess leader, served;
        pid_t host = 0;
        std::string said;
        bool userActed = false, acted = false, leftRunning = false, leaderReaped = false, zombiesLooked = false;
        std::vector<pid_t> zombies;
        int status = -1;
        const std::string out = runHost(
            *this, file,
            "queryapp\nsession a\n" + sessionA + "session b\n" + opened + "query 2\nclose\nexpect rc=0\nterm\nexpect "
            "rc=0\nterminate\n",
            preloadedHost(row.host, "", false, row.usersProgram ? "" : stopping),
            [&](const std::string& soFar) {
                if (leader.pid == 0) {
                    leader = seenProcessIn(leaderFile);
                    if (leader.pid > 0) host = procStatOf(leader.pid).parent;
                }
                // In a backup, once the service stands at the pause: stopped, or its connection shut.
                if (!userActed && inBackup && fs::exists(pause)) {
                    const std::vector<ServiceProcess> found = servicesOf(s);
                    if (found.size() != 1) return;
                    userActed = true;
                    served = found[0].seen();
                    if (row.end == End::kStopped) kill(served.pid, SIGSTOP);
                    if (row.end == End::kShut) std::ofstream(shut + ".go") << "go\n";
                }
                if (!acted && countOf(soFar, firstEnd) >= 1) {
                    acted = true;
                    said = lineWith(readText(file + ".stdout"), "could not be ended");
                    const char state = leader.state();
                    leftRunning = state != 0 && state != 'Z';
                    // As the text says: the group's number is its own while its leader is not reaped.
                    if (leader.pid > 0 && (leftRunning || !said.empty()) && row.host[0] == '\0') kill(-leader.pid, SIGKILL);
                    else if (leftRunning) leader.killIfSame();
                    fs::remove(stopping);
                    fs::remove(pause);
                    for (int waited = 0; waited < 10000 && leader.exists(); waited += 10) usleep(10 * 1000);
                    leaderReaped = !leader.exists();
                    std::ofstream(go) << "go\n";
                }
                if (!zombiesLooked && countOf(soFar, "CALL piKyvOpenUNX rc=0") >= opens) {
                    zombiesLooked = true;
                    zombies = zombiesOf(host);
                }
            },
            120, &status);
        if (leader.pid > 0) leader.killIfSame();
        fs::remove(stopping);
        fs::remove(pause);
        putBackStartProgram(*this);
        writeStartupEnv("");
        EXPECT_EQ(0, status) << out;
        ASSERT_GT(leader.pid, 0) << out;
        ASSERT_TRUE(acted) << out;
        const std::string group = std::to_string(leader.pid), serving = std::to_string(served.pid);
        // What was left, a sentence each, as the texts give them.
        std::vector<std::string> left;
        if (row.host[0] == '\0')
            left.push_back("The WYQ for Kyvora plugin's service's process group " + group +
                           " could not be ended with the rights of user " + user + " and was left; end it with kill "
                           "-KILL -" + group + ".");
        else
            left.push_back("Process " + group + ", which the WYQ for Kyvora plugin started for its service, could not "
                           "be ended with the rights of user " + user + " and was left; end it with kill -KILL " +
                           group + ".");
        if (row.servingLeft)
            left.push_back("Process " + serving + ", which held the WYQ for Kyvora plugin's service's connection, could "
                           "not be ended with the rights of user " + user + " and was left; end it with kill -KILL " +
                           serving + ".");
        std::string line, message;
        for (const std::string& sentence : left) {
            line += (line.empty() ? "" : " ") + sentence;
            message += sentence + "\\n";
        }
        // Term's line on the host's standard error; none after a start that failed (init's text says it).
        if (row.usersProgram && said.empty()) {
            EXPECT_FALSE(leftRunning) << "the start's process was left and the text says nothing: " << out;
        } else {
            EXPECT_EQ(atStart ? "" : line, said) << out;
        }
        if (row.failed[0] != '\0') {
            std::string own = row.said;
            const size_t at = own.find("<serving>");
            if (at != std::string::npos) own.replace(at, 9, serving);
            EXPECT_EQ(own + "\\n" + message, field(out, row.failed, "msg")) << out;
        }
        EXPECT_TRUE(leaderReaped) << "the start's process " << group << " stands as a zombie of the host: " << out;
        EXPECT_TRUE(zombiesLooked) << out;
        EXPECT_EQ(std::vector<pid_t>(), zombies) << "zombies of the host during its next session: " << out;
        EXPECT_EQ(atStart ? 1u : 2u, countOf(out, "CALL piKyvTermUNX rc=0")) << out;
    }
}

}  // namespace
}  // namespace plugintest
