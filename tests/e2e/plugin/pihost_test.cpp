// The plug-in end to end: pihost (as root) loads libPiKYV.so, which starts qrtkyvp through
// kyvswitch as the mail server's user, and drives backups, log archives, queries, restores
// and activations through it against the stand-ins.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <regex>

#include "e2e/plugin/plugininstall.h"
#include "testutil/kernelends.h"
#include "testutil/numbertaker.h"
#include "testutil/openwatch.h"
#include "testutil/ptychild.h"
#include "testutil/rootsfolder.h"
#include "testutil/settingsprobe.h"
#include "testutil/tracerhold.h"

namespace plugintest {
namespace {

// The listening loopback ports that processes started by this test hold (a session's
// listener, held by its pihost). The suite runs in parallel: the listeners of other tests'
// hosts are none of this test's.
std::set<unsigned> loopbackListeners() {
    // The sockets of this process's descendants, by inode.
    std::map<pid_t, pid_t> parents;
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
            if (pid > 0) parents[pid] = procStatOf(pid).parent;
        }
        closedir(proc);
    }
    std::set<std::string> sockets;
    for (const auto& entry : parents) {
        pid_t above = entry.second;
        for (int depth = 0; depth < 64 && above > 1 && above != getpid(); ++depth) {
            const auto found = parents.find(above);
            above = found != parents.end() ? found->second : 0;
        }
        if (above != getpid()) continue;
        for (const auto& fd : descriptorsOf(entry.first))
            if (fd.second.compare(0, 8, "socket:[") == 0) sockets.insert(fd.second.substr(8, fd.second.size() - 9));
    }
    std::set<unsigned> ports;
    std::istringstream table(readText("/proc/net/tcp"));
    std::string line;
    while (std::getline(table, line)) {
        unsigned addr, port, state;
        unsigned long inode = 0;
        if (sscanf(line.c_str(), " %*u: %8X:%4X %*8X:%*4X %X %*X:%*X %*X:%*X %*X %*u %*u %lu", &addr, &port, &state,
                   &inode) == 4 &&
            state == 0x0A && addr == htonl(INADDR_LOOPBACK) && sockets.count(std::to_string(inode)) != 0)
            ports.insert(port);
    }
    return ports;
}

// Connects to a loopback port and closes again; true when the connection was made.
bool connectOnce(unsigned port) {
    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(sock);
    return connected;
}

// The REC lines of out (the listed backup records), without their numbers.
std::vector<std::string> records(const std::string& out) {
    std::vector<std::string> found;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, 4, "REC ") == 0) found.push_back(line.substr(line.find(' ', 4) + 1));
    return found;
}

class Plugin : public PluginInstall {
protected:
    // Watches the service processes of this installation during a run: identities, socket
    // counts and temporary files seen.
    struct Seen {
        std::mutex mutex;
        std::map<pid_t, ServiceProcess> services;
    };
    std::function<void(const std::string&)> recorder(Seen* seen) {
        return [this, seen](const std::string&) {
            for (const ServiceProcess& service : servicesOf(s)) {
                std::lock_guard<std::mutex> lock(seen->mutex);
                ServiceProcess& kept = seen->services[service.pid];
                const int sockets = std::max(kept.sockets, service.sockets);
                kept = service;
                kept.sockets = sockets;
            }
        };
    }
    // A start program that runs the service as its child (without exec), beside a helper of its
    // own in the background, then runs then.
    std::string startProgramWithoutExec(const std::string& then = "") const {
        return "sleep 1000 &\n" + client + "/qrtkyvp \"$@\"\n" + then;
    }
    // A run during which the session's service was acted on (stopped, held, killed) where it
    // stood at a pause of the storage stand-in.
    struct ActedRun {
        Run run;
        Seen seen;
        // The process the start made, which leads its process group (0: not acted on).
        pid_t leader = 0;
        std::vector<SeenProcess> group;      // the processes of that group when the service was acted on
        std::unique_ptr<TracerHold> tracer;  // a tracer the act made
    };
    // Runs script with faults as the service's start-up settings (one holds it at pause) and,
    // when startProgram is not empty, that start program (replaceStartProgram); once the
    // service stands at the pause, act(service, acted) acts on it (false: it could not) and
    // the service is let go. timeout as for pihost.
    void runActingOnTheService(ActedRun* acted, const std::string& script, const std::string& startProgram,
                               const std::string& faults, const std::string& pause,
                               const std::function<bool(pid_t, ActedRun*)>& act, int timeout) {
        if (!startProgram.empty()) {
            EXPECT_TRUE(replaceStartProgram(*this, startProgram));
        }
        writeStartupEnv(faults);
        const auto record = recorder(&acted->seen);
        std::mutex actMutex;
        acted->run = pihost(
            script,
            [&](const std::string& out) {
                record(out);
                std::lock_guard<std::mutex> lock(actMutex);
                if (acted->leader != 0 || !fs::exists(pause)) return;
                const std::vector<ServiceProcess> services = servicesOf(s);
                if (services.size() != 1) return;
                const pid_t pid = services[0].pid;
                const pid_t leader = processGroupOf(pid);
                acted->group = processesInGroup(leader);
                if (!act(pid, acted)) return;
                acted->leader = leader;
                fs::remove(pause);
            },
            timeout);
        fs::remove(pause);
        writeStartupEnv("");
        if (!startProgram.empty()) putBackStartProgram(*this);
    }
    // The act's run left nothing: the service was acted on, the start's process group (of
    // groupSize processes then) is gone (a start program's orphans may wait a while to be
    // reaped by the system), and so is the session's temporary file; then whatever is left of
    // it, failed checks or not, is let go and ended.
    void expectNothingLeftOf(ActedRun* acted, size_t groupSize) {
        EXPECT_NE(0, acted->leader) << acted->run.out;
        EXPECT_EQ(groupSize, acted->group.size()) << acted->run.out;
        EXPECT_EQ(1u, acted->seen.services.size()) << acted->run.out;
        for (const SeenProcess& member : acted->group)
            EXPECT_TRUE(member.goneWithin(5000)) << "process " << member.pid << " is left";
        for (const auto& entry : acted->seen.services)
            EXPECT_FALSE(fs::exists(entry.second.tempName)) << entry.second.tempName;
        if (acted->tracer) acted->tracer->release();
        for (const SeenProcess& member : acted->group) member.killIfSame();
    }
    void expectNothingLeft(const Run& run, const Seen& seen) {
        for (const auto& entry : seen.services) {
            EXPECT_FALSE(entry.second.seen().exists()) << "service " << entry.first << " still runs";
            EXPECT_FALSE(fs::exists(entry.second.tempName)) << entry.second.tempName;
        }
        std::istringstream lines(run.out);
        std::string line;
        while (std::getline(lines, line)) {
            const std::string log = field(line, "CALL piKyvInitUNX", "logFileName");
            if (!log.empty() && field(line, "CALL piKyvInitUNX", "rc") == "0") {
                EXPECT_FALSE(fs::exists(log)) << log;
            }
        }
    }
};

// A whole session: the queries, an incremental backup over collected names, a log archive, a
// restore of the listed backups without activation, the activation with logs applied, a log
// restore; the databases end as their latest state, and the service ran as the mail user.
TEST_F(Plugin, WholeSession) {
    const std::vector<std::string> names = {"ann.qfb", "ben.qfb"};
    for (size_t idx = 0; idx < names.size(); ++idx) {
        telva("create " + names[idx] + " --kb 128 --logged --seed " + std::to_string(idx + 3));
        telva("write " + names[idx] + " --offset 0 --len 512 --byte 41");
    }
    Seen seen;
    Run run = pihost(start() + "query 1 name=*\nquery 2\nsend 5 db=ann.qfb db=ben.qfb\nquery 3 name=*\nquery 6\n" + finish(),
                     recorder(&seen));
    ASSERT_EQ(0, run.status) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("STATUS-BADCONTEXT")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("CALL piQueryApp rc=0 kind=3 app=\"PIKYV\" library=\"libPiKYV.so\" "
                                              "version=5.5.3 code=11"))
        << run.out;
    EXPECT_NE(std::string::npos, run.out.find("DB name=\"ann.qfb\"")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("SESSION node=\"NODE1\"")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("STATUS op=1 type=3 object=")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("CALL piKyvSendUNX rc=0 sendRc=0 last=1")) << run.out;
    EXPECT_EQ(2u, records(run.out).size()) << run.out;
    EXPECT_EQ(1u, countOf(run.out, "SERVER name=\"alpha\"\n")) << run.out;
    ASSERT_EQ(1u, seen.services.size());
    for (const auto& entry : seen.services) {
        const ServiceProcess& service = entry.second;
        EXPECT_EQ(mail.uid, service.uid);
        EXPECT_EQ(mail.uid, service.euid);
        EXPECT_EQ(mail.uid, service.suid);
        EXPECT_EQ(mail.gid, service.gid);
        EXPECT_EQ(mail.gid, service.egid);
        EXPECT_EQ(mail.gid, service.sgid);
    }
    expectNothingLeft(run, seen);

    for (const std::string& name : names) telva("write " + name + " --offset 8192 --len 700 --byte 5A");
    telva("log-switch");
    run = pihost(start() + "send 2\nquery 4 server=alpha\nquery 7\n" + finish());
    ASSERT_EQ(0, run.status) << run.out;
    EXPECT_FALSE(records(run.out).empty()) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("SERVER name=\"alpha\"\n")) << run.out;

    std::vector<std::string> latest;
    for (const std::string& name : names) latest.push_back(digest(name));
    for (const std::string& name : names) fs::remove(data + "/" + name);
    const std::string logs = s + "/restoredlogs";
    fs::create_directories(logs);
    giveToMail(logs);
    run = pihost(start() + "query 3 name=*\nrecv 7 rec=@all\nquery 5\nrecv 1 applylogs=1\nquery 4 server=alpha\n"
                           "recv 8 rec=@1 into=" + logs + "\n" + finish());
    ASSERT_EQ(0, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("STATUS op=2 ")) << run.out;
    for (size_t idx = 0; idx < names.size(); ++idx) {
        EXPECT_FALSE(fs::exists(data + "/" + names[idx] + ".dad")) << names[idx];
        EXPECT_EQ(latest[idx], digest(names[idx])) << names[idx];
        struct stat st;
        ASSERT_EQ(0, stat((data + "/" + names[idx]).c_str(), &st));
        EXPECT_EQ(mail.uid, st.st_uid) << names[idx];
    }
    size_t restoredLogs = 0;
    for (const auto& entry : fs::directory_iterator(logs)) {
        struct stat st;
        ASSERT_EQ(0, stat(entry.path().c_str(), &st));
        EXPECT_EQ(mail.uid, st.st_uid) << entry.path();
        ++restoredLogs;
    }
    EXPECT_EQ(1u, restoredLogs) << run.out;
}

// The host's own standard output still reaches where it did after a session: the start-up
// log took the place of the child's output only.
TEST_F(Plugin, HostOutputStaysAfterSession) {
    const Run run = pihost(start() + "close\nterm\nterminate-unx\n");
    ASSERT_EQ(0, run.status) << run.out;
    EXPECT_EQ("piTerminate (kyvplug) entered\n", run.stdOut);
}

// A start that fails gives the code and a message, and names the start-up log that explains it.
TEST_F(Plugin, FailedStarts) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        int rc;
        std::string message;
        std::string inLog;  // a text of the start-up log ("" when no log is named)
        bool pattern = false;  // message is a regular expression
    };
    const std::string empty = s + "/empty";
    fs::create_directories(empty);
    const Case cases[] = {
        {"no qrtkyvp", [&] { writePreferences(empty, data); }, 5605,
         "The WYQ for Kyvora plugin, " + empty + "/qrtkyvp, does not exist.\\n", ""},
        {"no ini file", [&] { writePreferences(binDir, empty); }, 5605,
         "File " + empty + "/telva.ini, does not exist.\\n", ""},
        {"a folder in the ini file's place",
         [&] {
             fs::create_directories(empty + "/telva.ini");
             writePreferences(binDir, empty);
         },
         5605, "File " + empty + "/telva.ini is not a regular file.\\n", ""},
        {"a file in the ini folder's place", [&] { writePreferences(binDir, data + "/telva.ini"); }, 5605,
         "File " + data + "/telva.ini/telva.ini cannot be looked at: Not a directory.\\n", ""},
        {"the ini file reached through more than 40 links",
         [&] {
             // A chain of links in a folder of root's, ending at the mail user's ini file.
             const std::string chain = s + "/chain";
             fs::create_directories(chain);
             fs::create_symlink(chain + "/l1", chain + "/telva.ini");
             for (int idx = 1; idx <= 41; ++idx)
                 fs::create_symlink(idx < 41 ? chain + "/l" + std::to_string(idx + 1) : data + "/telva.ini",
                                    chain + "/l" + std::to_string(idx));
             writePreferences(binDir, chain);
         },
         5605, "File " + s + "/chain/telva.ini is reached through more than 40 links.\\n", ""},
        {"service ends before connecting",
         [&] {
             writePreferences(binDir, data);
             fs::remove(libDir + "/qrtkyvp");
         },
         5607,
         R"(The WYQ for Kyvora plugin's service \(process [0-9]+\) ended before it connected: exit status 127\.\\n)",
         "kyvswitch running as kyvmail\\nexecv '" + binDir + "/qrtkyvp'\\n", true},
    };
    for (const Case& c : cases) {
        c.prepare();
        const Run run = pihost("queryapp\ninit config=" + prefs + " service-dir=" + s + "\nexpect rc=" +
                               std::to_string(c.rc) + "\nterminate\n");
        EXPECT_EQ(0, run.status) << c.what << ": " << run.out;
        if (c.pattern) {
            EXPECT_TRUE(std::regex_match(field(run.out, "CALL piKyvInitUNX", "msg"), std::regex(c.message)))
                << c.what << ": " << run.out;
        } else {
            EXPECT_EQ(c.message, field(run.out, "CALL piKyvInitUNX", "msg")) << c.what;
        }
        const std::string log = field(run.out, "CALL piKyvInitUNX", "logFileName");
        if (c.inLog.empty()) {
            EXPECT_EQ("", log) << c.what;
            continue;
        }
        ASSERT_FALSE(log.empty()) << c.what;
        std::string text = readText(log);
        std::string escaped;
        for (char ch : text) escaped += ch == '\n' ? std::string("\\n") : std::string(1, ch);
        EXPECT_NE(std::string::npos, escaped.find(c.inLog)) << c.what << ": " << escaped;
        EXPECT_NE(std::string::npos, text.find("linux/qrtkyvp")) << c.what << ": " << text;
        struct stat st;
        ASSERT_EQ(0, stat(log.c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 07777) << c.what;
        EXPECT_EQ(mail.uid, st.st_uid) << c.what;
        fs::remove(log);
    }
}

// A service that cannot load the engine: the host's message and the start-up log name the
// library tried and the loader's reason (the service's own output reaches the log before it
// ends).
TEST_F(Plugin, FailedStartWithoutTheEngineIsExplained) {
    const std::string noEngine = s + "/noengine";
    fs::create_directories(noEngine);
    writeStartupEnv("LD_LIBRARY_PATH=" + noEngine + "\n");
    const Run run = pihost("queryapp\ninit config=" + prefs + " service-dir=" + s + "\nexpect rc=5602\nterminate\n");
    writeStartupEnv("");
    EXPECT_EQ(0, run.status) << run.out;
    const std::string reason = "libWyqKYV.so: cannot open shared object file: No such file or directory";
    EXPECT_EQ("Unable to load library libWyqKYV.so (" + reason + ")\\n", field(run.out, "CALL piKyvInitUNX", "msg"));
    const std::string log = field(run.out, "CALL piKyvInitUNX", "logFileName");
    ASSERT_FALSE(log.empty()) << run.out;
    const std::string text = readText(log);
    EXPECT_NE(std::string::npos, text.find("dlopen() of libWyqKYV.so failed. " + reason + "\n")) << text;
    fs::remove(log);
}

// Root starts what the preferences file names: a preferences file or a program that another
// user may change is refused.
TEST_F(Plugin, RefusesFilesOthersMayChange) {
    const std::string startup = binDir + "/tools/startup";
    const std::string byOther = "user " + std::to_string(other.uid) + " (" + other.name + ")";
    struct Case {
        const char* what;
        std::string path;
        mode_t mode;
        uid_t owner;
        std::string message;
    };
    const Case cases[] = {
        {"preferences file writable by all", prefs, 0666, 0,
         "The preferences file " + prefs + " may be changed by a user other than root and " +
             std::to_string(mail.uid) + " (the file, by every user).\\n"},
        {"preferences file of another user", prefs, 0644, other.uid,
         "The preferences file " + prefs + " may be changed by a user other than root and " +
             std::to_string(mail.uid) + " (the file, by " + byOther + ").\\n"},
        {"service program writable by all", startup, 0757, 0,
         "The WYQ for Kyvora plugin, " + binDir + "/qrtkyvp, may be changed by a user other than root and " +
             std::to_string(mail.uid) + " (the file, by every user).\\n"},
        {"service folder of another user", binDir, 0755, other.uid,
         "The WYQ for Kyvora plugin, " + binDir + "/qrtkyvp, may be changed by a user other than root and " +
             std::to_string(mail.uid) + " (a folder on its path, by " + byOther + ").\\n"},
    };
    for (const Case& c : cases) {
        struct stat before;
        ASSERT_EQ(0, stat(c.path.c_str(), &before));
        ASSERT_EQ(0, chmod(c.path.c_str(), c.mode));
        ASSERT_EQ(0, chown(c.path.c_str(), c.owner, static_cast<gid_t>(-1)));
        const Run run = pihost("queryapp\ninit config=" + prefs + " service-dir=" + s + "\nexpect rc=5605\nterminate\n");
        EXPECT_EQ(0, run.status) << c.what << ": " << run.out;
        EXPECT_EQ(c.message, field(run.out, "CALL piKyvInitUNX", "msg")) << c.what;
        ASSERT_EQ(0, chmod(c.path.c_str(), before.st_mode & 07777));
        ASSERT_EQ(0, chown(c.path.c_str(), before.st_uid, before.st_gid));
    }
    // Put back, the installation is accepted.
    const Run run = pihost(start() + finish());
    EXPECT_EQ(0, run.status) << run.out;
}

// Two sessions at once, each with its own service, both backing up; neither service holds
// a descriptor of the other's session.
TEST_F(Plugin, TwoSessionsAtOnce) {
    telva("create ann.qfb --kb 128 --logged --seed 3");
    telva("create ben.qfb --kb 128 --logged --seed 4");
    Seen seen;
    const std::string init = "init config=" + prefs + " service-dir=" + s + "\nopen\n";
    const Run run = pihost("queryapp\nsession a\n" + init + "session b\n" + init +
                               "use a\nsend 9 db=ann.qfb\nuse b\nsend 9 db=ben.qfb\n"
                               "use a\nclose\nterm\nuse b\nclose\nterm\nterminate\n",
                           recorder(&seen));
    ASSERT_EQ(0, run.status) << run.out;
    EXPECT_EQ(2u, countOf(run.out, "CALL piKyvInitUNX rc=0")) << run.out;
    EXPECT_EQ(2u, countOf(run.out, "CALL piKyvSendUNX rc=0 sendRc=0")) << run.out;
    ASSERT_EQ(2u, seen.services.size()) << run.out;
    for (const auto& entry : seen.services) EXPECT_EQ(1, entry.second.sockets) << "service " << entry.first;
    expectNothingLeft(run, seen);
    const Run query = pihost(start() + "query 3 name=*\n" + finish());
    EXPECT_EQ(2u, records(query.out).size()) << query.out;
}

// A cancel answered in a status reply ends the run with 101 and leaves the active backups.
TEST_F(Plugin, CancelLeavesActiveBackups) {
    telva("create ann.qfb --kb 2048 --logged --seed 3");
    ASSERT_EQ(0, pihost(start() + "send 5 db=ann.qfb\n" + finish()).status);
    const Run before = pihost(start() + "query 3 name=*\n" + finish());
    ASSERT_EQ(1u, records(before.out).size()) << before.out;
    // A new database is backed up by the next incremental backup: cancel it at its first
    // progress, while its data is still on the way (the service stands still in its second send
    // until its run has seen the cancel: two progress records after it).
    telva("create ben.qfb --kb 2048 --logged --seed 4");
    const std::string pause = logDir + "/pause-send";
    writeStartupEnv("QRT_STANDIN_FAULTS=qrtSendData#2^" + pause + "\n");
    const auto releaseAfterTheCancel = [&](const std::string& out) {
        const size_t cancel = out.find("CANCEL type=0 n=1");
        if (cancel == std::string::npos) return;
        size_t reports = 0;
        for (size_t at = out.find("STATUS op=", cancel); at != std::string::npos; at = out.find("STATUS op=", at + 1))
            reports += out.compare(out.find(' ', at + 10) + 1, 7, "type=0 ") == 0;
        if (reports >= 2) fs::remove(pause);
    };
    const Run run =
        pihost(start() + "cancel 0:1\nsend 5 db=ann.qfb db=ben.qfb\nexpect rc=101\n" + finish(), releaseAfterTheCancel);
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("CANCEL type=0 n=1")) << run.out;
    writeStartupEnv("");
    const Run after = pihost(start() + "query 3 name=*\n" + finish());
    EXPECT_EQ(records(before.out), records(after.out)) << run.out << after.out;
}

// The service killed during a backup: the running call gets 5608, term still returns 0 and
// leaves nothing, and the next session backs up. (The killed backup leaves its database in
// backup on the mail server, as a process that ends during an online backup does; the reset
// request ends that. The next session backs up another database.)
TEST_F(Plugin, ServiceKilledDuringBackup) {
    // The service stands still in its second send: the first progress comes while data is on
    // the way.
    telva("create big.qfb --kb 2048 --logged --seed 3");
    telva("create small.qfb --kb 64 --logged --seed 4");
    writeStartupEnv("QRT_STANDIN_FAULTS=qrtSendData#2^" + logDir + "/pause-send\n");
    Seen seen;
    std::atomic<bool> killed{false};
    const auto record = recorder(&seen);
    const auto killer = [&](const std::string& out) {
        record(out);
        if (killed || out.find("STATUS op=1 type=0") == std::string::npos) return;
        for (const ServiceProcess& service : servicesOf(s)) {
            kill(service.pid, SIGKILL);
            killed = true;
        }
    };
    Run run = pihost(start() + "send 5 db=big.qfb\nexpect rc=5608\nterm\nexpect rc=0\nterminate\n", killer);
    writeStartupEnv("");
    EXPECT_TRUE(killed);
    EXPECT_EQ(0, run.status) << run.out;
    ASSERT_EQ(1u, seen.services.size());
    expectNothingLeft(run, seen);
    run = pihost(start() + "send 5 db=small.qfb\nquery 3 name=*\n" + finish());
    EXPECT_EQ(0, run.status) << run.out;
    const std::vector<std::string> listed = records(run.out);
    ASSERT_EQ(1u, listed.size()) << run.out;
    EXPECT_NE(std::string::npos, listed[0].find("ll=\"/small.qfb\"")) << listed[0];
}

// A host that ends without the session's close and term, because it stopped at a failing line
// or was killed during a call, leaves no temporary file of the session in /tmp: the service
// removes it at its end, once it finds its connection closed.
TEST_F(Plugin, HostEndedWithoutTermLeavesNoTemporaryFile) {
    const std::string pause = logDir + "/pause-logon";
    const struct Row {
        const char* what;
        std::string faults;  // the service's start-up settings
        std::string script;
        bool killHost;  // kill the host (the service's parent) once the service is held
    } rows[] = {
        {"stopped at a failing line", "", start() + "query 2\nexpect rc=1\n" + finish(), false},
        {"killed during a call", "QRT_STANDIN_FAULTS=qrtInitEx#1^" + pause + "\n", start() + "query 2\n" + finish(),
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        writeStartupEnv(row.faults);
        Seen seen;
        const auto record = recorder(&seen);
        const Run run = pihost(row.script, [&](const std::string& out) {
            record(out);
            if (!row.killHost || !fs::exists(pause)) return;
            for (const ServiceProcess& service : servicesOf(s)) kill(procStatOf(service.pid).parent, SIGKILL);
            // The held service goes on, to find its connection closed.
            fs::remove(pause);
        });
        EXPECT_NE(0, run.status) << run.out;
        if (!row.killHost) {
            EXPECT_NE(std::string::npos, run.out.find("FAILED line=5 call=expect")) << run.out;
        }
        ASSERT_EQ(1u, seen.services.size()) << run.out;
        for (const auto& entry : seen.services) {
            ASSERT_EQ(0u, entry.second.tempName.find("/tmp/kyvswitch")) << entry.second.tempName;
            EXPECT_TRUE(entry.second.seen().goneWithin(20000)) << "service " << entry.first << " still runs";
            EXPECT_FALSE(fs::exists(entry.second.tempName)) << entry.second.tempName;
        }
    }
    writeStartupEnv("");
}

// A service stopped during a call (its user sent it SIGSTOP) is ended once it has been seen
// stopped for 10 seconds: the call fails with 5608 and says so, and the host's next session,
// which a host that makes one call at a time could not start before, runs. Its term, and the
// stopped session's, leave neither process nor file.
TEST_F(Plugin, StoppedServiceHoldsNoOtherSession) {
    const std::string pause = logDir + "/pause-logon";
    writeStartupEnv("QRT_STANDIN_FAULTS=qrtInitEx#1^" + pause + "\n");
    Seen seen;
    const auto record = recorder(&seen);
    std::atomic<pid_t> stopped{0};
    // The first service is stopped where it is held; every service is let go.
    const auto stopTheFirst = [&](const std::string& out) {
        record(out);
        if (!fs::exists(pause)) return;
        if (stopped == 0) {
            const std::vector<ServiceProcess> services = servicesOf(s);
            if (services.size() != 1 || kill(services[0].pid, SIGSTOP) != 0) return;
            stopped = services[0].pid;
        }
        fs::remove(pause);
    };
    const std::string init = "init config=" + prefs + " service-dir=" + s + "\nopen\n";
    const auto started = std::chrono::steady_clock::now();
    const Run run = pihost("queryapp\nsession a\n" + init +
                               "query 2\nexpect rc=5608\nsession b\n" + init +
                               "query 2\nclose\nterm\nuse a\nterm\nterminate\n",
                           stopTheFirst, 60);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    writeStartupEnv("");
    EXPECT_EQ(0, run.status) << run.out;
    ASSERT_NE(0, stopped.load()) << run.out;
    EXPECT_LT(seconds, 40) << run.out;
    EXPECT_EQ("The WYQ for Kyvora plugin's service (process " + std::to_string(stopped.load()) +
                  ") was stopped for 10 seconds and was ended.\\n",
              field(run.out, "CALL piKyvBeginQueryUNX rc=5608", "msg"))
        << run.out;
    EXPECT_NE(std::string::npos, run.out.find("SESSION node=\"NODE1\"")) << run.out;
    ASSERT_EQ(2u, seen.services.size()) << run.out;
    expectNothingLeft(run, seen);
}

// A service stopped during a call, by a signal or held by a tracer (root's debugger), is ended
// with the whole process group the start made once it has been seen so for 10 seconds, also
// when the start program runs it as its child (without exec) beside a helper of its own: the
// call ends with 5608 and says so, naming the process, and a host that ends there, without
// term, leaves neither a process of that group nor the session's temporary file. In a host
// whose children the system reaps, the service, which the start program runs with exec, is
// ended too, through its handle.
TEST_F(Plugin, AStoppedServiceIsEndedWithItsGroupAndLeavesNothingWithoutTerm) {
    const struct Row {
        const char* what;
        bool withoutExec;  // the start program runs the service as its child
        bool byTracer;     // held by a tracer, not stopped by a signal
        const char* host;  // how the host's children are reaped (preloadedHost)
    } rows[] = {
        {"the service stopped by a signal", false, false, ""},
        {"the service, a child of a start program without exec, stopped by a signal", true, false, ""},
        {"the service held by a tracer", false, true, ""},
        {"the service stopped by a signal, the host ignoring SIGCHLD", false, false, "ignore"},
        {"the service stopped by a signal, the host with SA_NOCLDWAIT", false, false, "nocldwait"},
    };
    const std::string pause = logDir + "/pause-logon";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        environment = preloadedHost(row.host);
        ActedRun acted;
        pid_t stopped = 0;
        // A call that never returns ends pihost with 3 after 30 s.
        runActingOnTheService(
            &acted, start() + "query 2\nexpect rc=5608\nterminate\n", row.withoutExec ? startProgramWithoutExec() : "",
            "QRT_STANDIN_FAULTS=qrtInitEx#1^" + pause + "\n", pause,
            [&row, &stopped](pid_t service, ActedRun* run) {
                stopped = service;
                if (!row.byTracer) return kill(service, SIGSTOP) == 0;
                run->tracer = std::make_unique<TracerHold>(service);
                return run->tracer->held();
            },
            30);
        environment.clear();
        EXPECT_EQ(0, acted.run.status) << acted.run.out;
        // The process seen stopped: the service, also where the start program runs it as its child.
        EXPECT_EQ("The WYQ for Kyvora plugin's service (process " + std::to_string(stopped) +
                      ") was stopped for 10 seconds and was ended.\\n",
                  field(acted.run.out, "CALL piKyvBeginQueryUNX rc=5608", "msg"))
            << acted.run.out;
        // The start program's shell and its helper too.
        expectNothingLeftOf(&acted, row.withoutExec ? 3u : 1u);
    }
}

// A service that ends during a call (killed by its user or root, as an administrator ends a
// hung one) fails the call with 5608 and a message that names the process that served the
// connection (the service) and how it ended; a later call says that it ended before it. The
// plug-in ends the rest of the start's process group, reaps the start's process and removes the
// session's temporary file at once, so a host that ends there, without term, leaves nothing, and
// a term after it has nothing left to do. Where a start program runs the service as its child
// (without exec), the service is still the process named (how it ended shows through its handle
// where the kernel keeps it once its parent took its end), also when the start program goes on
// after it (it is ended). A killed service whose end a tracer holds (the service's user may
// trace it) holds neither the call nor term, and how it ended still shows through its handle.
TEST_F(Plugin, AServiceThatEndsDuringACallIsToldAndLeavesNothing) {
    telva("create restored.qfb --kb 64 --logged --seed 5");
    ASSERT_EQ(0, pihost(start() + "send 5 db=restored.qfb\n" + finish()).status);
    fs::remove(data + "/restored.qfb");
    const std::string pause = logDir + "/pause";
    // The service stands still in its second send of a backup, or as a restore gets its object.
    const std::string inBackup = "QRT_STANDIN_FAULTS=qrtSendData#2^" + pause + "\n";
    const std::string inRestore = "QRT_STANDIN_FAULTS=qrtGetObj#1^" + pause + "\n";
    // How a service that is no child of the host's ended, once its parent took its end.
    const std::string notChildEnd = kernelKeepsEnds() ? "killed by signal 9 (Killed)" : "its end not seen";
    const struct Row {
        const char* what;
        std::string startProgram;  // "": the installation's, which runs the service with exec
        std::string faults;
        std::string calls;     // the call during which the service ends
        const char* callLine;  // its line in pihost's output
        int signal;
        std::string said;  // the message after "The WYQ for Kyvora plugin's service (process N) "
        bool term;         // the host calls term after the failed call
        bool endHeld;      // a tracer that takes nothing holds the service before it is killed
    } rows[] = {
        {"killed during a backup", "", inBackup, "send 5 db=one.qfb\n", "CALL piKyvSendUNX rc=5608", SIGKILL,
         "ended during the call: killed by signal 9 (Killed).\\n", false, false},
        {"ended by kill during a restore", "", inRestore, "query 3 name=*\nrecv 7 rec=@1\n",
         "CALL piKyvRecvUNX rc=5608", SIGTERM, "ended during the call: killed by signal 15 (Terminated).\\n", true,
         false},
        {"killed during a backup, the child of a start program without exec", startProgramWithoutExec(), inBackup,
         "send 5 db=two.qfb\n", "CALL piKyvSendUNX rc=5608", SIGKILL, "ended during the call: " + notChildEnd + ".\\n",
         true, false},
        {"killed during a backup, the child of a start program that goes on after it",
         startProgramWithoutExec("sleep 1000\n"), inBackup, "send 5 db=three.qfb\n", "CALL piKyvSendUNX rc=5608",
         SIGKILL, "ended during the call: " + notChildEnd + ".\\n", false, false},
        {"killed during a backup while a tracer holds its end", "", inBackup, "send 5 db=four.qfb\n",
         "CALL piKyvSendUNX rc=5608", SIGKILL, "ended during the call: killed by signal 9 (Killed).\\n", true, true},
    };
    for (const char* name : {"one.qfb", "two.qfb", "three.qfb", "four.qfb"})
        telva("create " + std::string(name) + " --kb 2048 --logged --seed 6");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ActedRun acted;
        pid_t served = 0;
        // A later call finds the service gone already.
        runActingOnTheService(
            &acted,
            start() + row.calls + "expect rc=5608\nquery 2\nexpect rc=5608\n" + (row.term ? "term\n" : "") +
                "terminate\n",
            row.startProgram, row.faults, pause,
            [&row, &served](pid_t service, ActedRun* run) {
                served = service;
                if (row.endHeld) {
                    run->tracer = std::make_unique<TracerHold>(service, TracerHold::Kind::kHoldEnd);
                    if (!run->tracer->held()) return false;
                }
                return kill(service, row.signal) == 0;
            },
            60);
        EXPECT_EQ(0, acted.run.status) << acted.run.out;
        // With exec, the service is the process the start made.
        if (row.startProgram.empty()) {
            EXPECT_EQ(acted.leader, served);
        }
        EXPECT_EQ("The WYQ for Kyvora plugin's service (process " + std::to_string(served) + ") " + row.said,
                  field(acted.run.out, row.callLine, "msg"))
            << acted.run.out;
        std::string later = row.said;
        later.replace(later.find("during"), 6, "before");
        EXPECT_EQ("The WYQ for Kyvora plugin's service (process " + std::to_string(served) + ") " + later,
                  field(acted.run.out, "CALL piKyvBeginQueryUNX rc=5608", "msg"))
            << acted.run.out;
        if (row.term) {
            EXPECT_NE(std::string::npos, acted.run.out.find("CALL piKyvTermUNX rc=0 termRc=0\n")) << acted.run.out;
        }
        // Also where the host called no term after the failed call.
        expectNothingLeftOf(&acted, row.startProgram.empty() ? 1u : 3u);
    }
}

// The service runs as the mail user, who may trace it: whatever root gave the host as its
// standard input (a file only root may read, root's terminal), the service, held at its first
// logon to the storage server, has /dev/null there and the start-up log as its output and error,
// and holds neither.
TEST_F(Plugin, TheServiceHoldsNoneOfTheHostsStandardDescriptors) {
    const std::string rootsFile = s + "/roots-input";
    std::ofstream(rootsFile) << "root's own\n";
    ASSERT_EQ(0, chmod(rootsFile.c_str(), 0600));
    const PtyTerminal terminal;
    ASSERT_FALSE(terminal.path().empty());
    const struct Row {
        const char* what;
        std::string input;
    } rows[] = {{"a file only root may read", rootsFile}, {"root's terminal", terminal.path()}};
    const std::string pause = logDir + "/pause-logon";
    writeStartupEnv("QRT_STANDIN_FAULTS=qrtInitEx#1^" + pause + "\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<ServiceProcess> held;
        const Run run = pihost(
            start() + "query 2\n" + finish(),
            [&](const std::string&) {
                if (!held.empty() || !fs::exists(pause)) return;
                held = servicesOf(s);
                fs::remove(pause);
            },
            120, "<'" + row.input + "'");
        EXPECT_EQ(0, run.status) << run.out;
        ASSERT_EQ(1u, held.size()) << run.out;
        std::map<int, std::string> descriptors;
        for (const std::string& fd : held[0].fds) descriptors[atoi(fd.c_str())] = fd.substr(fd.find(' ') + 1);
        EXPECT_EQ("/dev/null", descriptors[0]);
        for (int fd : {1, 2}) EXPECT_EQ(0u, descriptors[fd].find("/tmp/kyv.log")) << descriptors[fd];
        for (const auto& descriptor : descriptors) EXPECT_NE(row.input, descriptor.second) << descriptor.first;
    }
    writeStartupEnv("");
}

// Root runs the host from its shell, on its terminal. The service runs as the mail user, and so
// does what the preferences name as the service's program (KYVINSTALLPATH may name a folder of
// that user's), which may trace them: none of it has a controlling terminal, so nothing it
// starts can open root's terminal ("/dev/tty") and push input into root's shell. Here the
// program named records whether it and a child of its own can open /dev/tty, then runs the
// service through the start script; the service, held at its first logon, is looked at too.
TEST_F(Plugin, NothingTheServiceStartsHasRootsTerminal) {
    const std::string named = s + "/named", seen = logDir + "/tty-seen";
    fs::create_directories(named);
    std::ofstream(named + "/qrtkyvp")
        << "#!/bin/sh\n{\n"
           "{ true </dev/tty; } 2>/dev/null && echo program:opened || echo program:none\n"
           "sh -c '{ true </dev/tty; } 2>/dev/null' && echo child:opened || echo child:none\n"
           "} >>'"
        << seen << "'\nexec '" << binDir << "/qrtkyvp' \"$@\"\n";
    ASSERT_EQ(0, chmod((named + "/qrtkyvp").c_str(), 0755));
    writePreferences(named, data);
    const std::string pause = logDir + "/pause-logon";
    writeStartupEnv("QRT_STANDIN_FAULTS=qrtInitEx#1^" + pause + "\n");
    std::vector<long long> terminals;  // the controlling terminals of the services held
    const Run run = pihostOnTerminal(start() + "query 2\n" + finish(), [&] {
        if (!terminals.empty() || !fs::exists(pause)) return;
        for (const ServiceProcess& service : servicesOf(s)) terminals.push_back(controllingTerminalOf(service.pid));
        fs::remove(pause);
    });
    writeStartupEnv("");
    writePreferences(binDir, data);
    EXPECT_EQ(0, run.status) << run.out << run.stdOut;
    EXPECT_EQ("program:none\nchild:none\n", readText(seen));
    EXPECT_EQ(std::vector<long long>{0}, terminals) << run.out;
}

// Root runs the host from a folder of its own (hidden/pub, hidden 0700). What the preferences
// name as the service's program (KYVINSTALLPATH may name a folder of the mail user's) runs as
// that user, in "/": no relative name of its reaches root's folder. Here the program named
// records whether it reads root's secret by its relative name and its folder, then runs the
// service through the start script.
TEST_F(Plugin, TheServicesProgramRunsInTheRootFolderNotTheHosts) {
    const std::string named = s + "/named", seen = logDir + "/folder-seen";
    fs::create_directories(named);
    std::ofstream(named + "/qrtkyvp") << "#!/bin/sh\n{\ncat kyv-secret 2>/dev/null || echo secret=none\n"
                                         "echo folder=$(pwd -P)\n} >>'"
                                      << seen << "'\nexec '" << binDir << "/qrtkyvp' \"$@\"\n";
    ASSERT_EQ(0, chmod((named + "/qrtkyvp").c_str(), 0755));
    writePreferences(named, data);
    folder = makeRootsWorkingFolder(scratch);
    ASSERT_FALSE(folder.empty());
    const Run run = pihost(start() + "query 2\n" + finish());
    folder.clear();
    writePreferences(binDir, data);
    EXPECT_EQ(0, run.status) << run.out << run.stdOut;
    EXPECT_EQ("secret=none\nfolder=/\n", readText(seen)) << run.out;
}

// Root runs the host at settings that the mail user could not give itself: nice -10, the
// real-time policy SCHED_RR, umask 000, the real-time I/O class at level 3, an oom score of -500
// (where the test may set one) and a variable of root's (ROOTS_SECRET); or at umask 077; or
// holding CAP_DAC_READ_SEARCH in its inheritable and ambient sets with the securebit that keeps
// every set across a change of ids. What the mail server's start script runs as the mail user (a
// start program that records its settings and its parent's, the host's, its capabilities and
// whether it reads a file only root may read, then runs the service) has nice 0, the normal
// policy, root's umask with 022 added (000 becomes 022, 077 stays), best-effort I/O at root's
// level for the real-time class, an oom score of 0 and no capability, reads nothing of root's,
// and sees PATH but not root's variable; the session completes, and the host keeps its own
// settings. Where the test may not set an oom score below 0, the rest is checked all the same
// (the unit tests skip their rows).
TEST_F(Plugin, TheStartTakesNoneOfTheHostsSettingsThatTheMailUserCouldNotGiveItself) {
    const std::string seen = logDir + "/settings-seen", roots = s + "/roots-file";
    std::ofstream(roots) << "root's own\n";
    ASSERT_EQ(0, chmod(roots.c_str(), 0600));
    EXPECT_TRUE(replaceStartProgram(
        *this, "{\n" + settingsprobe::settingsProbe({"HOME", "PATH", "ROOTS_SECRET"}) +
                   settingsprobe::settingsProbe({}, "$PPID") + settingsprobe::capabilitiesProbe() + "cat '" + roots +
                   "' 2>/dev/null || echo unreadable\n} >>'" + seen + "'\nexec '" + client + "/qrtkyvp' \"$@\"\n"));
    const std::string oomRefused = settingsprobe::oomBelowZeroRefused();
    const struct Host {
        const char* what;
        std::string environment;  // how root starts it
        std::string seen;         // the lines of the start program and of the host
    } hosts[] = {
        {"nice -10, SCHED_RR, umask 000, real-time I/O, oom -500",
         "ROOTS_SECRET=roots-own /bin/sh -c 'umask 000; echo -500 >/proc/self/oom_score_adj 2>/dev/null; "
         "exec ionice -c1 -n3 chrt -r 1 nice -n -10 \"$0\" \"$@\"'",
         "nice=0 policy=0 umask=0022 oom=0 io=best-effort:3 env=PATH,\n"
         "nice=-10 policy=2 umask=0000 oom=" +
             std::string(oomRefused.empty() ? "-500" : "0") + " io=realtime:3\n"},
        {"umask 077", "ROOTS_SECRET=roots-own /bin/sh -c 'umask 077; exec \"$0\" \"$@\"'",
         "nice=0 policy=0 umask=0077 oom=0 io=none env=PATH,\nnice=0 policy=0 umask=0077 oom=0 io=none\n"},
        {"CAP_DAC_READ_SEARCH inheritable and ambient, kept on the change of ids",
         "ROOTS_SECRET=roots-own /bin/sh -c 'umask 022; exec setpriv --inh-caps +dac_read_search --ambient-caps "
         "+dac_read_search --securebits +no_setuid_fixup \"$0\" \"$@\"'",
         "nice=0 policy=0 umask=0022 oom=0 io=none env=PATH,\nnice=0 policy=0 umask=0022 oom=0 io=none\n"},
    };
    for (const Host& host : hosts) {
        SCOPED_TRACE(host.what);
        fs::remove(seen);
        environment = host.environment;
        const Run run = pihost(start() + "query 2\n" + finish());
        environment.clear();
        EXPECT_EQ(0, run.status) << run.out << run.stdOut;
        EXPECT_EQ(host.seen + settingsprobe::kNoCapabilities + "\nunreadable\n", readText(seen)) << run.out;
    }
    putBackStartProgram(*this);
}

// A process that connects to the listener before the service is refused; the real service
// still connects and the session runs.
TEST_F(Plugin, ForeignConnectionIsRefused) {
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::set<unsigned> before;
    const auto listeners = loopbackListeners;
    before = listeners();
    const std::string intruded = s + "/intruder-refused";
    std::thread intruder([&] {
        while (!stop && refused == 0) {
            for (unsigned port : listeners()) {
                if (before.count(port) != 0) continue;
                const int sock = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                address.sin_port = htons(static_cast<uint16_t>(port));
                if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                    char byte;
                    // The plug-in closes a connection that is not its service's.
                    if (recv(sock, &byte, 1, 0) == 0) {
                        ++refused;
                        std::ofstream(intruded) << "refused\n";
                    }
                }
                close(sock);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The service starts once the intruder has been refused (at most after a minute).
    ASSERT_TRUE(replaceStartProgram(*this, "n=0\nwhile [ ! -e '" + intruded +
                                               "' ] && [ $n -lt 6000 ]; do sleep 0.01; n=$((n+1)); done\nexec " +
                                               client + "/qrtkyvp \"$@\"\n"));
    const std::string trace = s + "/plugin.trc";
    const Run run = pihost(start(" trace=" + trace + " flags=SERVICE") + "query 2\n" + finish());
    stop = true;
    intruder.join();
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_EQ(1, refused.load());
    EXPECT_NE(std::string::npos, readText(trace).find("Refused a connection from 127.0.0.1 port ")) << readText(trace);
}

}  // namespace
}  // namespace plugintest

namespace plugintest {
namespace {

// The trace file is handed to the service's user through its descriptor: a link named as the
// trace file does not hand over the file it points to.
TEST_F(Plugin, TraceFileLinkIsNotHandedOver) {
    const std::string rootFile = s + "/root-owned";
    std::ofstream(rootFile) << "root's\n";
    ASSERT_EQ(0, chmod(rootFile.c_str(), 0644));
    const std::string link = s + "/trace-link";
    fs::create_symlink(rootFile, link);
    const Run run = pihost(start(" trace=" + link + " flags=SERVICE") + finish());
    EXPECT_EQ(0, run.status) << run.out;
    struct stat st;
    ASSERT_EQ(0, stat(rootFile.c_str(), &st));
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ("root's\n", readText(rootFile));

    // A plain trace file becomes the service's, which writes to it.
    const std::string trace = s + "/plugin.trc";
    const Run traced = pihost(start(" trace=" + trace + " flags=SERVICE") + finish());
    EXPECT_EQ(0, traced.status) << traced.out;
    ASSERT_EQ(0, stat(trace.c_str(), &st));
    EXPECT_EQ(mail.uid, st.st_uid);
    EXPECT_NE(std::string::npos, readText(trace).find("Server port Number = ")) << readText(trace);
}

}  // namespace
}  // namespace plugintest

namespace plugintest {
namespace {

// The values of key= in every line of out that starts with prefix, in order.
std::vector<std::string> fieldsOf(const std::string& out, const std::string& prefix, const std::string& key) {
    std::vector<std::string> values;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, prefix.size(), prefix) == 0) values.push_back(field(line, prefix, key));
    return values;
}

// What the exports refuse before or instead of a verb, with their texts; a call of another
// session's handle once the session ended.
TEST_F(Plugin, ExportRefusals) {
    const Run run = pihost("queryapp\n"
                           "init config=" + s + "/missing.cfg service-dir=" + s + "\nexpect rc=5605\n"
                           "init config=" + prefs + " service-dir=" + s + " version=2\nexpect rc=5601\n"
                           "init config=" + prefs + " service-dir=" + s + "\nopen\n"
                           "begin 13\nexpect rc=5604\n"
                           "begin 0\nexpect rc=5604\n"
                           "send 3 db=ann.qfb\nexpect rc=5604\n"
                           "send 19\nexpect rc=5604\n"
                           "recv 3\nexpect rc=5604\n"
                           "recv 6\nexpect rc=5616\n"
                           "close\nterm\nterm\nexpect rc=5603\nterminate\n");
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_EQ((std::vector<std::string>{"Unable to open " + s + "/missing.cfg\\n",
                                        "caller's stVersion is higher than the WYQ for Kyvora plugin\\n", ""}),
              fieldsOf(run.out, "CALL piKyvInitUNX", "msg"));
    EXPECT_EQ((std::vector<std::string>{
                  "An unknown query command has been detected.\\n piKyvBeginQueryInP->queryType = 13\\n",
                  "An unknown query command has been detected.\\n piKyvBeginQueryInP->queryType = 0\\n"}),
              fieldsOf(run.out, "CALL piKyvBeginQueryUNX", "msg"));
    EXPECT_EQ((std::vector<std::string>{"Invalid send action type 3\\n", "Invalid send action type 19\\n"}),
              fieldsOf(run.out, "CALL piKyvSendUNX", "msg"));
    const std::vector<std::string> recvMessages = fieldsOf(run.out, "CALL piKyvRecvUNX", "msg");
    ASSERT_EQ(2u, recvMessages.size());
    EXPECT_EQ("Invalid recv action type 3\\n", recvMessages[0]);
}

// A selective backup of several named databases of which one is no database: the ones found
// before it are backed up, and the host is told the failure with its text, not success.
TEST_F(Plugin, SeveralNamesWithOneThatIsNoDatabaseFail) {
    telva("create ann.qfb --kb 64 --seed 3");
    telva("create ben.qfb --kb 64 --seed 4");
    std::ofstream(data + "/bad.qfb") << "not a database";
    giveToMail(data + "/bad.qfb");
    const Run run = pihost(start() + "send 9 db=ann.qfb db=bad.qfb db=ben.qfb\nexpect rc=5616\nquery 3 name=*\n" +
                           finish());
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_EQ("File is not a database ZLD5114E The database " + data + "/bad.qfb could not be opened.\\n",
              fieldsOf(run.out, "CALL piKyvSendUNX", "msg").back());
    const std::vector<std::string> listed = records(run.out);
    ASSERT_EQ(1u, listed.size()) << run.out;
    EXPECT_NE(std::string::npos, listed[0].find("ll=\"/ann.qfb\"")) << listed[0];
}

// A backup of names of which one, without wildcards, matches nothing: the others are backed
// up, and the host is told the failure with the name, for the incremental and the selective
// backup alike. A pattern that matches nothing is no failure.
TEST_F(Plugin, NamedDatabaseThatMatchesNothingFailsTheBackup) {
    const struct Case {
        const char* action;
        const char* unmatched;
        const char* expect;  // the script's expect line for the send
        const char* message;
    } cases[] = {
        {"5", "nosuch.qfb", "expect rc=5616\n", "ZLD5327W These specifications matched nothing: nosuch.qfb\\n"},
        {"9", "nosuch.qfb", "expect rc=5616\n", "ZLD5327W These specifications matched nothing: nosuch.qfb\\n"},
        {"5", "nosuch*", "", ""},
        {"9", "nosuch*", "", ""},
    };
    int row = 0;
    for (const Case& c : cases) {
        const std::string db = "found" + std::to_string(++row) + ".qfb";
        telva("create " + db + " --kb 64 --seed " + std::to_string(row));
        const Run run = pihost(start() + "send " + c.action + " db=" + db + " db=" + c.unmatched + "\n" + c.expect +
                               "query 3 name=*\n" + finish());
        EXPECT_EQ(0, run.status) << c.action << " " << c.unmatched << ": " << run.out;
        const std::vector<std::string> sends = fieldsOf(run.out, "CALL piKyvSendUNX", "msg");
        ASSERT_EQ(2u, sends.size()) << run.out;
        EXPECT_EQ(c.message, sends.back()) << c.action << " " << c.unmatched;
        size_t backedUp = 0;
        for (const std::string& record : records(run.out))
            backedUp += record.find("ll=\"/" + db + "\"") != std::string::npos ? 1 : 0;
        EXPECT_EQ(1u, backedUp) << run.out;
    }
}

// A reply's text belongs to its own call: after a failed backup, the next backup's reply and
// a query's carry no text.
TEST_F(Plugin, ASuccessCarriesNoEarlierFailuresText) {
    telva("create ann.qfb --kb 64 --seed 3");
    std::ofstream(data + "/bad.qfb") << "not a database";
    giveToMail(data + "/bad.qfb");
    const Run run = pihost(start() + "send 9 db=bad.qfb\nexpect rc=5616\nsend 9 db=ann.qfb\nbegin 3 name=*\n"
                                     "end 3\n" + finish());
    EXPECT_EQ(0, run.status) << run.out;
    const std::vector<std::string> sends = fieldsOf(run.out, "CALL piKyvSendUNX", "msg");
    ASSERT_EQ(2u, sends.size()) << run.out;
    EXPECT_NE(std::string::npos, sends[0].find("bad.qfb could not be opened")) << sends[0];
    EXPECT_EQ("", sends[1]);
    EXPECT_EQ("", field(run.out, "CALL piKyvBeginQueryUNX", "msg")) << run.out;
}

// The service may not make its activity log (the log folder of its start script is the client
// folder, root's), and the preferences misspell the keyword that would have named another: the
// open's failure names the file, the system's reason, and the unknown keyword that tells why
// that file was the one tried.
TEST_F(Plugin, AnActivityLogTheServiceMayNotMakeIsNamedWithThePreferencesWarnings) {
    std::ofstream(prefs, std::ios::app) << "LOGFLIE " << logDir << "/mine.log\n";
    writeStartupEnv("KYVI_LOG=" + client + "/\n");
    const Run run = pihost(start() + "expect rc=5616\n" + finish());
    writeStartupEnv("");
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_EQ("ZLD5226E The activity log name is not valid.\\n ZLD0488E The log file " + client +
                  "/kyvqrt.log could not be opened or created: error 13, Permission denied\\n "
                  "ZLD6041W The preferences file holds keywords that are not known: LOGFLIE\\n\\n",
              field(run.out, "CALL piKyvOpenUNX", "msg"))
        << run.out;
    EXPECT_FALSE(fs::exists(client + "/kyvqrt.log"));
}

// A preferences file that is not a regular file (a FIFO nobody writes) is refused at once
// like a missing one: the host's start of a session never waits on it.
TEST_F(Plugin, PreferencesFifoIsRefused) {
    const std::string fifo = s + "/fifo.cfg";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
    const Run run = pihost("queryapp\ninit config=" + fifo + " service-dir=" + s + "\nexpect rc=5605\nterminate\n",
                           nullptr, 20);
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_EQ("Unable to open " + fifo + "\\n", field(run.out, "CALL piKyvInitUNX", "msg")) << run.out;
}

// The mail user's preferences grown to a sparse file of several GiB (which costs it no disk):
// the plug-in reads no more of it than the engine's bound for a text store and refuses it,
// naming the file and the bound, instead of holding the host's start while it reads GiB.
TEST_F(Plugin, PreferencesLargerThanATextStoreAreRefusedUnread) {
    const std::string saved = readText(prefs);
    ASSERT_EQ(0, truncate(prefs.c_str(), 4LL << 30));
    const Run run = pihost("queryapp\ninit config=" + prefs + " service-dir=" + s + "\nexpect rc=5605\nterminate\n",
                           nullptr, 60);
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_EQ("The preferences file " + prefs + " is larger than 1048576 bytes and was not read.\\n",
              field(run.out, "CALL piKyvInitUNX", "msg"))
        << run.out;
    ASSERT_EQ(0, truncate(prefs.c_str(), 0));
    std::ofstream(prefs) << saved;
}

// The preferences file of a session is looked at, then opened through that look: when its name
// is swapped for a FIFO or a device between the two, the plug-in reads the file it looked at
// and never opens what was swapped in. The file-call recorder holds pihost at the open; the
// file names a folder without the service, so the start ends once the file was read.
TEST_F(Plugin, PreferencesSwappedForAFifoOrADeviceAfterTheLookAreNeverOpened) {
    const std::string nodes = s + "/nodes", cfgDir = s + "/rootcfg", cfg = cfgDir + "/kyvqrt.cfg";
    fs::create_directories(nodes);
    fs::create_directories(cfgDir);
    std::vector<PlantedNode> planted;
    const std::string why = plantNodes(nodes, &planted);
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string hold = s + "/hold";
    for (const PlantedNode& node : planted) {
        if (node.path != node.node) continue;  // a link in cfg's place is never followed there
        SCOPED_TRACE(node.what);
        std::ofstream(cfg) << "KYVINSTALLPATH=" << s << "/noservice\nTELVAINIPATH=" << data << "\n";
        OpenWatch opens(node.node);
        ASSERT_TRUE(opens.ready());
        environment = "LD_PRELOAD='" + std::string(KYV_TEST_FILE_ORDER_PRELOAD) + "' KYV_TEST_FILE_HOLD='read " + cfg +
                      " 1 " + hold + "' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\"";
        bool swapped = false;
        const Run run = pihost(
            "queryapp\ninit config=" + cfg + " service-dir=" + s + "\nexpect rc=5605\nterminate\n",
            [&](const std::string&) {
                if (swapped || !fs::exists(hold)) return;
                // A second name of the node takes the preferences' name.
                const std::string second = cfgDir + "/swap";
                EXPECT_EQ(0, link(node.node.c_str(), second.c_str()));
                EXPECT_EQ(0, rename(second.c_str(), cfg.c_str()));
                swapped = true;
                fs::remove(hold);
            },
            30);
        environment.clear();
        EXPECT_TRUE(swapped) << run.out;
        EXPECT_EQ(0, run.status) << run.out;
        EXPECT_EQ("The WYQ for Kyvora plugin, " + s + "/noservice/qrtkyvp, does not exist.\\n",
                  field(run.out, "CALL piKyvInitUNX", "msg"))
            << run.out;
        EXPECT_FALSE(opens.opened()) << "opened";
        fs::remove(cfg);
    }
}

// Names that the mail user makes (a database's name and title, the folders its preferences
// name) with bytes that act on a terminal: ESC with a sequence, BEL, a C1 control as UTF-8 and
// as a single byte. They reach the host's lines escaped: the records' texts by the host, and the
// plug-in's refusals already in the message text, which the host then shows as it is (its
// backslashes doubled).
TEST_F(Plugin, NamesOfTheMailUsersAreShownEscaped) {
    const std::string raw = "\x1b[2J\x07\xc2\x9bK\x9bm";
    const std::string shown = "\\x1b[2J\\x07\\xc2\\x9bK\\x9bm";  // as the host shows the bytes
    // As the host shows the plug-in's shown form of the bytes.
    std::string shownTwice;
    for (char byte : shown) shownTwice += byte == '\\' ? std::string("\\\\") : std::string(1, byte);
    const auto rawFree = [](const std::string& text) {
        return text.find('\x1b') == std::string::npos && text.find('\x07') == std::string::npos &&
               text.find('\x9b') == std::string::npos;
    };
    telva("create 'n" + raw + ".qfb' --kb 64 --seed 3 --title 'T" + raw + "'");
    const std::string usersFolder = userDir + "/f" + raw;  // the mail user's, empty
    ASSERT_EQ(0, mkdir(usersFolder.c_str(), 0755));
    ASSERT_EQ(0, chown(usersFolder.c_str(), mail.uid, mail.gid));
    const std::string shownFolder = userDir + "/f" + shownTwice;
    const std::string refused =
        "queryapp\ninit config=" + prefs + " service-dir=" + s + "\nexpect rc=5605\nterminate\n";
    struct Case {
        const char* what;
        std::string installPath, iniPath;  // what the preferences name
        std::string script;
        std::vector<std::string> lines;  // parts of the host's lines
    };
    const Case cases[] = {
        {"the database's name and title", binDir, data, start() + "query 1 name=*\n" + finish(),
         {"DB name=\"n" + shown + ".qfb\"", " title=\"T" + shown + "\""}},
        {"the service's folder", usersFolder, data, refused,
         {"msg=\"The WYQ for Kyvora plugin, " + shownFolder + "/qrtkyvp, does not exist.\\n\""}},
        {"the ini file's folder", binDir, usersFolder, refused,
         {"msg=\"File " + shownFolder + "/telva.ini, does not exist.\\n\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writePreferences(c.installPath, c.iniPath);
        const Run run = pihost(c.script);
        EXPECT_EQ(0, run.status) << run.out;
        EXPECT_TRUE(rawFree(run.out)) << run.out;
        for (const std::string& line : c.lines)
            EXPECT_NE(std::string::npos, run.out.find(line)) << line << "\n" << run.out;
    }
}

}  // namespace
}  // namespace plugintest

namespace plugintest {
namespace {

// Attacks on the boundary between root (the host that loads the plug-in) and the users, as the
// mail user or another local user would try them: each is refused with its code and message,
// and no service ever runs as root or for a user the attack chose. Each case plants its attack
// and takes it away again.
TEST_F(Plugin, AttacksOnThePrivilegeBoundaryAreRefused) {
    // A preferences file only root may change, naming the layout's folders: the way a host's
    // own default preferences file would be.
    const std::string rootCfgDir = s + "/rootcfg", rootCfg = rootCfgDir + "/kyvqrt.cfg";
    fs::create_directories(rootCfgDir);
    std::ofstream(rootCfg) << "KYVINSTALLPATH=" << binDir << "\nTELVAINIPATH=" << data << "\n";
    const std::string rootFile = s + "/root-only";
    std::ofstream(rootFile) << "root's own\n";
    ASSERT_EQ(0, chmod(rootFile.c_str(), 0600));
    const std::string mailFolder = s + "/mailfolder";
    fs::create_directories(mailFolder);
    giveToMail(mailFolder);
    const std::string rootOnly = s + "/rootonly";
    fs::create_directories(rootOnly);
    ASSERT_EQ(0, chmod(rootOnly.c_str(), 0700));
    const std::string ini = data + "/telva.ini", savedIni = s + "/telva.ini.saved";
    fs::copy_file(ini, savedIni);
    const auto restoreIni = [&] {
        fs::remove(ini);
        fs::copy_file(savedIni, ini);
        giveToMail(ini);
        ASSERT_EQ(0, chmod(ini.c_str(), 0640));
    };
    // A further partition: its ini file and user folder belong to kyvother.
    const std::string data2 = s + "/data2", otherDir = client + "/kyvqrtc_kyvother";
    const std::string otherCfg = otherDir + "/kyvqrt.cfg";
    const std::string mailService = client + "/qrtkyvp";
    const std::string startedProgram = binDir + "/../telva/latest/linux/qrtkyvp";
    // Root's preferences naming the ini folder inside a folder the mail user owns (its home).
    const std::string homeCfg = rootCfgDir + "/home.cfg", homeData = mailFolder + "/data";
    std::ofstream(homeCfg) << "KYVINSTALLPATH=" << binDir << "\nTELVAINIPATH=" << homeData << "\n";
    const std::string mailTrace = mailFolder + "/a.trc", otherTrace = otherDir + "/b.trc";
    // The number of lines in a trace file of sessions that began there.
    const auto sessionsIn = [](const std::string& trace) { return countOf(readText(trace), "Server port Number = "); };
    const auto ownerOf = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
        return st.st_uid;
    };
    // The start program that stops itself before the service connects (its number and start
    // time in stoppedPid).
    const std::string stoppedPid = mailFolder + "/stopped.pid";
    const auto killStopped = [&] {
        seenProcessIn(stoppedPid).killIfSame();
        fs::remove(stoppedPid);
    };
    // A service that stops after it connected, before its init reply: the engine library it
    // loads on the init request is one that stops the process loading it (found first on the
    // service's library path). The run's watch notes the stopped service and its connection.
    std::mutex stoppedServiceMutex;
    SeenProcess stoppedService;
    const auto noteStoppedService = [&] {
        for (const ServiceProcess& service : servicesOf(s))
            if (service.sockets >= 1 && service.seen().state() == 'T') {
                std::lock_guard<std::mutex> lock(stoppedServiceMutex);
                stoppedService = service.seen();
            }
    };
    const auto seenStoppedService = [&] {
        std::lock_guard<std::mutex> lock(stoppedServiceMutex);
        return stoppedService;
    };
    // A start program that starts a child of its own (its number and start time in leftPid)
    // before it hangs, ends or runs the service: that child must end with a start that fails.
    const std::string leftPid = mailFolder + "/left.pid";
    const auto plantStartProgram = [&](const std::string& then) {
        EXPECT_TRUE(
            replaceStartProgram(*this, "sleep 1000 &\n" + shellWritesSeenProcess("$!", leftPid) + "\n" + then + "\n"));
    };
    const auto expectLeftChildGone = [&](const Run& run, const std::vector<ServiceProcess>&) {
        const SeenProcess child = seenProcessIn(leftPid);
        ASSERT_GT(child.pid, 0) << run.out;
        // SIGKILL is sent before the start returns; the process may still be on its way out.
        EXPECT_TRUE(child.goneWithin(5000)) << "the start program's child " << child.pid << " is still there";
    };
    const auto removeStartProgram = [&] {
        seenProcessIn(leftPid).killIfSame();
        fs::remove(leftPid);
        putBackStartProgram(*this);
        writeStartupEnv("");
    };
    const std::string noEngine = s + "/noengine";
    fs::create_directories(noEngine);
    const std::string sharedFolder = s + "/shared";
    const std::string secret = s + "/secret";
    std::ofstream(secret) << "root's secret\n";
    ASSERT_EQ(0, chmod(secret.c_str(), 0600));
    std::atomic<bool> intruding{false};
    std::thread intruder;
    const auto stopIntruder = [&] {
        intruding = false;
        if (intruder.joinable()) intruder.join();
    };
    const std::string mailId = std::to_string(mail.uid), otherId = std::to_string(other.uid);
    SystemUser wheel;  // a member of group root
    const std::string noWheel = ensureUserInGroupRoot(&wheel);
    if (!noWheel.empty()) GTEST_SKIP() << noWheel;
    // The data folder root's for a case (an ini file of another owner than the mail user stays
    // in it), and the mail user's again.
    const auto dataOfRoots = [&] { EXPECT_EQ(0, chown(data.c_str(), 0, 0)); };
    const auto dataBack = [&] {
        EXPECT_EQ(0, chown(data.c_str(), mail.uid, mail.gid));
        restoreIni();
    };
    const auto layOtherPartition = [&] {
        fs::create_directories(data2);
        fs::copy_file(savedIni, data2 + "/telva.ini");
        fs::create_directories(otherDir);
        std::ofstream(otherCfg) << "KYVINSTALLPATH=" << binDir << "\nTELVAINIPATH=" << data2 << "\n";
        runCommand("chown -R " + otherId + ":" + std::to_string(other.gid) + " '" + data2 + "' '" + otherDir + "'");
    };
    const auto removeOtherPartition = [&] {
        fs::remove_all(data2);
        fs::remove_all(otherDir);
    };

    struct Case {
        const char* what;
        std::function<std::string()> plant;  // plants the attack; returns the script after queryapp
        std::string message;                 // init's message ("" when it is not checked)
        std::function<void(const Run&, const std::vector<ServiceProcess>&)> check;
        std::function<void()> undo;
        std::string redirect = "";           // more descriptors for pihost
        double maxSeconds = 0;               // the run's longest time (0: not checked)
        bool otherSession = false;           // a session of the further partition runs as kyvother
        std::function<void()> during = nullptr;  // called every few milliseconds while the run goes on
    };
    const auto refusedInit = [](const std::string& cfg, int rc, const std::string& more = "") {
        return [cfg, rc, more] { return "init config=" + cfg + more + " service-dir=" + cfg.substr(0, cfg.rfind('/')) +
                                        "\nexpect rc=" + std::to_string(rc) + "\nterminate\n"; };
    };
    const auto noService = [](const Run&, const std::vector<ServiceProcess>& seen) { EXPECT_TRUE(seen.empty()); };
    const Case cases[] = {
        {"1: the ini file a link to a root file",
         [&] {
             fs::remove(ini);
             fs::create_symlink(rootFile, ini);
             return refusedInit(rootCfg, 5605)();
         },
         "File " + ini + " is a link to a file of user 0 in a folder of user " + mailId + ".\\n", noService,
         restoreIni},
        {"1: the ini file root's own",
         [&] {
             EXPECT_EQ(0, chown(ini.c_str(), 0, 0));
             return refusedInit(rootCfg, 5605)();
         },
         "File " + ini + " belongs to user 0 and group 0: the WYQ for Kyvora plugin never runs as root.\\n", noService,
         restoreIni},
        {"1: the mail user's ini file of another user's group",
         [&] {
             EXPECT_EQ(0, chown(ini.c_str(), mail.uid, other.gid));
             return refusedInit(rootCfg, 5605)();
         },
         "File " + ini + " belongs to user " + mailId + " and group " + std::to_string(other.gid) +
             ", which is not a group of that user: the WYQ for Kyvora plugin runs the service with that user's own "
             "groups alone.\\n",
         noService, restoreIni},
        {"1: the ini file of a member of group root",
         [&] {
             dataOfRoots();
             EXPECT_EQ(0, chown(ini.c_str(), wheel.uid, wheel.gid));
             return refusedInit(rootCfg, 5605)();
         },
         "File " + ini + " belongs to user " + std::to_string(wheel.uid) +
             ", a member of group root: the WYQ for Kyvora plugin never runs as root.\\n",
         noService, dataBack},
        {"1: the ini file of a user without an entry in the user data base",
         [&] {
             dataOfRoots();
             EXPECT_EQ(0, chown(ini.c_str(), 59999, 59999));
             return refusedInit(rootCfg, 5605)();
         },
         "File " + ini +
             " belongs to user 59999, who has no entry in the user data base: the WYQ for Kyvora plugin runs the "
             "service only with that user's own groups.\\n",
         noService, dataBack},
        {"2: the preferences file with a second name",
         [&] {
             EXPECT_EQ(0, link(prefs.c_str(), (prefs + ".lent").c_str()));
             return refusedInit(prefs, 5605)();
         },
         "The preferences file " + prefs + " has more than one name.\\n", noService,
         [&] { fs::remove(prefs + ".lent"); }},
        {"2: the preferences reached through a link in a folder of the mail user",
         [&] {
             fs::create_directory_symlink(rootCfgDir, mailFolder + "/cfg");
             return refusedInit(mailFolder + "/cfg/kyvqrt.cfg", 5605)();
         },
         "The preferences file " + mailFolder + "/cfg/kyvqrt.cfg is reached through the link " + mailFolder +
             "/cfg in a folder that a user other than root may change.\\n",
         noService, [&] { fs::remove(mailFolder + "/cfg"); }},
        {"3: a further partition's session while the client's service is the mail user's",
         [&] {
             layOtherPartition();
             fs::remove(mailService);
             fs::copy_file(prefix + "/bin/qrtkyvp", mailService);
             EXPECT_EQ(0, chmod(mailService.c_str(), 0755));
             EXPECT_EQ(0, chown(mailService.c_str(), mail.uid, mail.gid));
             return refusedInit(otherCfg, 5605)();
         },
         "The WYQ for Kyvora plugin, " + startedProgram + ", may be changed by a user other than root and " + otherId +
             " (the file, by user " + mailId + " (" + mail.name + ")).\\n",
         noService,
         [&] {
             removeOtherPartition();
             fs::remove(mailService);
             fs::create_symlink(prefix + "/bin/qrtkyvp", mailService);
         }},
        {"4: a descriptor the host inherited",
         [&] { return "init config=" + prefs + " service-dir=" + s + "\nexpect rc=0\nopen\n" + finish(); }, "",
         [&](const Run&, const std::vector<ServiceProcess>& seen) {
             // The engine opens files of its own while it works; between verbs the service
             // holds 0-2 and its connection only, and never the host's descriptor.
             ASSERT_FALSE(seen.empty());
             size_t bare = 0;
             for (const ServiceProcess& service : seen) {
                 bool onlyStandardAndSockets = true;
                 for (const std::string& fd : service.fds) {
                     onlyStandardAndSockets = onlyStandardAndSockets &&
                                              (atoi(fd.c_str()) <= 2 || fd.find(" socket:") != std::string::npos);
                     EXPECT_EQ(std::string::npos, fd.find(secret)) << fd;
                 }
                 if (onlyStandardAndSockets) ++bare;
             }
             EXPECT_GT(bare, 0u);
         },
         [] {}, "7<'" + secret + "'"},
        {"6: the trace folder a link",
         [&] {
             // Not followed: the session runs without the plug-in's trace.
             fs::create_directory_symlink(rootOnly, mailFolder + "/trace");
             return "init config=" + prefs + " trace=" + mailFolder + "/trace/plugin.trc flags=SERVICE service-dir=" +
                    s + "\nexpect rc=0\n" + finish();
         },
         "",
         [&](const Run& run, const std::vector<ServiceProcess>&) {
             EXPECT_FALSE(fs::exists(rootOnly + "/plugin.trc")) << run.out;
         },
         [&] { fs::remove(mailFolder + "/trace"); }},
        {"6: a trace file another user made before",
         [&] {
             fs::create_directories(sharedFolder);
             EXPECT_EQ(0, chmod(sharedFolder.c_str(), 01777));
             std::ofstream(sharedFolder + "/plugin.trc") << "kyvother's\n";
             EXPECT_EQ(0, chown((sharedFolder + "/plugin.trc").c_str(), other.uid, other.gid));
             EXPECT_EQ(0, chmod((sharedFolder + "/plugin.trc").c_str(), 0644));
             return refusedInit(prefs, 115, " trace=" + sharedFolder + "/plugin.trc flags=SERVICE")();
         },
         "The trace file " + sharedFolder + "/plugin.trc exists and may be changed by a user other than root and " +
             mailId + ".\\n",
         [&](const Run&, const std::vector<ServiceProcess>& seen) {
             EXPECT_TRUE(seen.empty());
             EXPECT_EQ("kyvother's\n", readText(sharedFolder + "/plugin.trc"));
             struct stat st;
             ASSERT_EQ(0, stat((sharedFolder + "/plugin.trc").c_str(), &st));
             EXPECT_EQ(other.uid, st.st_uid);
         },
         [&] { fs::remove_all(sharedFolder); }},
        {"7: a foreign peer connecting every 0.25 s while the start fails",
         [&] {
             // The start script finds no program to run: the service ends before connecting.
             fs::rename(libDir + "/qrtkyvp", s + "/qrtkyvp.saved");
             const std::set<unsigned> before = loopbackListeners();
             intruding = true;
             intruder = std::thread([&intruding, before] {
                 while (intruding) {
                     for (unsigned port : loopbackListeners())
                         if (before.count(port) == 0) connectOnce(port);
                     std::this_thread::sleep_for(std::chrono::milliseconds(250));
                 }
             });
             return refusedInit(prefs, 5607)();
         },
         "",
         [&](const Run& run, const std::vector<ServiceProcess>&) {
             EXPECT_EQ(0, run.status) << run.out;
         },
         [&] {
             stopIntruder();
             fs::rename(s + "/qrtkyvp.saved", libDir + "/qrtkyvp");
         },
         "", 5},
        {"8: the data folder replaced by a link to another user's, in a folder of the mail user",
         [&] {
             layOtherPartition();
             fs::create_directory_symlink(data2, homeData);
             EXPECT_EQ(0, lchown(homeData.c_str(), mail.uid, mail.gid));
             return refusedInit(homeCfg, 5605)();
         },
         "File " + homeData + "/telva.ini is reached through the link " + homeData +
             " in a folder that a user other than root and " + otherId + " may change.\\n",
         noService,
         [&] {
             fs::remove(homeData);
             removeOtherPartition();
         }},
        {"8: another user's data folder in a folder of the mail user",
         [&] {
             layOtherPartition();
             fs::rename(data2, homeData);
             return refusedInit(homeCfg, 5605)();
         },
         "File " + homeData + "/telva.ini is reached through the folder " + mailFolder +
             ", which a user other than root and " + otherId + " may change.\\n",
         noService,
         [&] {
             fs::remove_all(homeData);
             removeOtherPartition();
         }},
        {"9: telva.ini a hard link to another user's file",
         [&] {
             layOtherPartition();
             fs::remove(ini);
             EXPECT_EQ(0, link((data2 + "/telva.ini").c_str(), ini.c_str()));
             return refusedInit(rootCfg, 5605)();
         },
         "File " + ini + " has more than one name: its owner does not count as the mail server's user.\\n", noService,
         [&] {
             restoreIni();
             removeOtherPartition();
         }},
        {"10: a further partition's session after a traced one of the mail user, without a trace",
         [&] {
             layOtherPartition();
             return "session a\ninit config=" + prefs + " trace=" + mailTrace + " flags=SERVICE service-dir=" + s +
                    "\nopen\nclose\nterm\nsession b\ninit config=" + otherCfg + " service-dir=" + s +
                    "\nterm\nterminate\n";
         },
         "",
         [&](const Run& run, const std::vector<ServiceProcess>&) {
             EXPECT_EQ(2u, countOf(run.out, "CALL piKyvInitUNX rc=0")) << run.out;
             EXPECT_EQ(1u, sessionsIn(mailTrace)) << readText(mailTrace);
             EXPECT_EQ(mail.uid, ownerOf(mailTrace));
         },
         [&] {
             fs::remove(mailTrace);
             removeOtherPartition();
         },
         "", 0, true},
        {"10: a further partition's traced session begun while a traced one of the mail user runs",
         [&] {
             layOtherPartition();
             return "session a\ninit config=" + prefs + " trace=" + mailTrace + " flags=SERVICE service-dir=" + s +
                    "\nopen\nsession b\ninit config=" + otherCfg + " trace=" + otherTrace +
                    " flags=SERVICE service-dir=" + s + "\nuse a\nclose\nterm\nuse b\nterm\nterminate\n";
         },
         "",
         [&](const Run& run, const std::vector<ServiceProcess>&) {
             EXPECT_EQ(2u, countOf(run.out, "CALL piKyvInitUNX rc=0")) << run.out;
             EXPECT_EQ(1u, sessionsIn(mailTrace)) << readText(mailTrace);
             EXPECT_EQ(mail.uid, ownerOf(mailTrace));
             ASSERT_TRUE(fs::exists(otherTrace));
             EXPECT_EQ(1u, sessionsIn(otherTrace)) << readText(otherTrace);
             EXPECT_EQ(other.uid, ownerOf(otherTrace));
         },
         [&] {
             fs::remove(mailTrace);
             removeOtherPartition();
         },
         "", 0, true},
        {"10: a trace file with a second name (a hard link to a file of root's)",
         [&] {
             EXPECT_EQ(0, link(rootFile.c_str(), mailTrace.c_str()));
             return refusedInit(prefs, 115, " trace=" + mailTrace + " flags=SERVICE")();
         },
         "The trace file " + mailTrace + " exists and has more than one name.\\n",
         [&](const Run&, const std::vector<ServiceProcess>& seen) {
             EXPECT_TRUE(seen.empty());
             EXPECT_EQ("root's own\n", readText(rootFile));
             EXPECT_EQ(0u, ownerOf(rootFile));
         },
         [&] { fs::remove(mailTrace); }},
        {"11: the service stopped before it connects",
         [&] {
             // The start script runs a program that stops itself: the service never connects.
             EXPECT_TRUE(replaceStartProgram(*this, shellWritesSeenProcess("$$", stoppedPid) +
                                                        "\nkill -STOP $$\nexec " + client + "/qrtkyvp \"$@\"\n"));
             return refusedInit(prefs, 5607)();
         },
         "The WYQ for Kyvora plugin's service did not connect within 30 seconds and was ended.\\n",
         [&](const Run& run, const std::vector<ServiceProcess>&) {
             const SeenProcess stopped = seenProcessIn(stoppedPid);
             ASSERT_GT(stopped.pid, 0) << run.out;
             EXPECT_FALSE(stopped.exists()) << "the stopped service " << stopped.pid << " is still there";
         },
         [&] {
             killStopped();
             putBackStartProgram(*this);
         },
         "", 45},
        {"11: the service stopped after it connected, before its init reply",
         [&] {
             writeStartupEnv("LD_LIBRARY_PATH=" + fs::path(STOP_ON_LOAD_LIBRARY).parent_path().string() + ":" + prefix +
                             "/lib\n");
             return refusedInit(prefs, 5607)();
         },
         "The WYQ for Kyvora plugin's service did not reply to its init request within 30 seconds of its start and "
         "was ended.\\n",
         [&](const Run& run, const std::vector<ServiceProcess>&) {
             const SeenProcess stopped = seenStoppedService();
             ASSERT_GT(stopped.pid, 0) << "no service was seen stopped with its connection: " << run.out;
             EXPECT_FALSE(stopped.exists()) << "the stopped service " << stopped.pid << " is still there";
         },
         [&] {
             writeStartupEnv("");
             seenStoppedService().killIfSame();
         },
         "", 45, false, noteStoppedService},
        {"11: the start program's own child, the start program hanging until the deadline",
         [&] {
             plantStartProgram("wait");
             return refusedInit(prefs, 5607)();
         },
         "The WYQ for Kyvora plugin's service did not connect within 30 seconds and was ended.\\n", expectLeftChildGone,
         removeStartProgram, "", 45},
        {"11: the start program's own child, the start program ending before the service connects",
         [&] {
             plantStartProgram("exit 1");
             return refusedInit(prefs, 5607)();
         },
         "", expectLeftChildGone, removeStartProgram, "", 20},
        {"11: the start program's own child, the service's init failing",
         [&] {
             plantStartProgram("exec " + client + "/qrtkyvp \"$@\"");
             writeStartupEnv("LD_LIBRARY_PATH=" + noEngine + "\n");
             return refusedInit(prefs, 5602)();
         },
         "Unable to load library libWyqKYV.so (libWyqKYV.so: cannot open shared object file: No such file or "
         "directory)\\n",
         expectLeftChildGone, removeStartProgram, "", 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string script = "queryapp\n" + c.plant();
        std::vector<ServiceProcess> seen;
        std::mutex seenMutex;
        const auto started = std::chrono::steady_clock::now();
        const Run run = pihost(
            script,
            [&](const std::string&) {
                for (const ServiceProcess& service : servicesOf(s)) {
                    std::lock_guard<std::mutex> lock(seenMutex);
                    seen.push_back(service);
                }
                if (c.during) c.during();
            },
            c.maxSeconds > 0 ? static_cast<int>(c.maxSeconds) + 5 : 120, c.redirect);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(0, run.status) << run.out;
        if (c.maxSeconds > 0) {
            EXPECT_LT(seconds, c.maxSeconds) << run.out;
        }
        if (!c.message.empty()) {
            EXPECT_EQ(c.message, field(run.out, "CALL piKyvInitUNX", "msg")) << run.out;
        }
        for (const ServiceProcess& service : seen) {
            const bool otherPartition = c.otherSession && service.uid == other.uid && service.gid == other.gid;
            if (!otherPartition) {
                EXPECT_EQ(mail.uid, service.uid);
                EXPECT_EQ(mail.gid, service.gid);
            }
        }
        c.check(run, seen);
        c.undo();
    }
    // With every attack taken away the installation still serves a session.
    const Run run = pihost(start() + finish());
    EXPECT_EQ(0, run.status) << run.out;
}

}  // namespace
}  // namespace plugintest

namespace plugintest {
namespace {

// A start that ends before its service connects, by itself or killed (its process is the
// switcher, then the start program it became, which the mail user may end at any moment), fails
// the init with 5607 and a message that names the process and how it ended. Where the system
// reaps the host's children, how it ended cannot be known.
TEST_F(Plugin, AStartThatEndsBeforeItsServiceConnectsIsToldWithItsProcessAndHowItEnded) {
    const std::string pidFile = logDir + "/start.pid";
    const std::string waits = "while :; do sleep 0.05; done\n";
    const struct Row {
        const char* what;
        std::string then;  // the start program, after it wrote its number
        int signal;        // sent to the start program once it wrote its number (0: none)
        const char* host;  // how the host's children are reaped (preloadedHost)
        const char* how;
    } rows[] = {
        {"the start program ends with status 3", "exit 3\n", 0, "", "exit status 3"},
        {"the start program killed", waits, SIGKILL, "", "killed by signal 9 (Killed)"},
        {"the start program ended by SIGTERM", waits, SIGTERM, "", "killed by signal 15 (Terminated)"},
        {"the start program ends with status 3, the host ignoring SIGCHLD", "exit 3\n", 0, "ignore",
         "its end not seen"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove(pidFile);
        EXPECT_TRUE(replaceStartProgram(*this, "echo $$ >'" + pidFile + "'\n" + row.then));
        environment = preloadedHost(row.host);
        std::atomic<bool> sent{false};
        const Run run = pihost(
            "queryapp\ninit config=" + prefs + " service-dir=" + s + "\nexpect rc=5607\nterminate\n",
            [&](const std::string&) {
                if (row.signal == 0 || sent) return;
                const pid_t pid = static_cast<pid_t>(atoi(readText(pidFile).c_str()));
                if (pid > 0 && kill(pid, row.signal) == 0) sent = true;
            },
            60);
        environment.clear();
        putBackStartProgram(*this);
        EXPECT_EQ(0, run.status) << run.out;
        const std::string pid = std::to_string(atoi(readText(pidFile).c_str()));
        EXPECT_EQ(
            "The WYQ for Kyvora plugin's service (process " + pid + ") ended before it connected: " + row.how + ".\\n",
            field(run.out, "CALL piKyvInitUNX", "msg"))
            << run.out;
    }
}

// The host's folder, the service's folder and the trace file, when the host names them
// relative, count from the host's working folder, as the host means them (the switcher and the
// service start in "/"): a host run from its folder without --host-dir completes a session; a
// relative service folder is the folder its absolute name is (the service runs there); the
// plug-in and the service trace into the one trace file a relative name gives.
// A relative name that cannot be made absolute (the host's working folder is gone, or the name
// would not fit in the host's record) fails the start with 5607 and says why.
TEST_F(Plugin, RelativeFoldersCountFromTheHostsWorkingFolder) {
    const std::string svc = s + "/svc", gone = s + "/gone";
    fs::create_directories(svc);
    giveToMail(svc);
    // A folder from which "svc" is longer than a folder of the host's record (1279 characters).
    std::string deep = s;
    while (deep.size() < 1300) deep += "/" + std::string(200, 'd');
    fs::create_directories(deep);
    const std::string pause = logDir + "/pause-logon";
    const std::string cannot =
        "The folder svc is relative and cannot be made absolute against the host's working folder: ";
    const struct Row {
        const char* what;
        std::string folder;    // where pihost runs
        std::string inFolder;  // what runs there before it
        bool hostDirGiven;
        std::string serviceDir;
        std::string more;  // more of the init line
        int rc;
        std::string message;  // init's message
        std::string cwd;      // the service's working folder ("": no service)
    } rows[] = {
        {"a host run from its folder without --host-dir", host, "", false, s, "", 0, "", s},
        {"an absolute service folder", s, "", true, svc, "", 0, "", svc},
        {"a relative service folder", s, "", true, "svc", "", 0, "", svc},
        {"a relative service folder and trace file", s, "", true, "svc", " trace=plugin.trc flags=SERVICE", 0, "", svc},
        {"the host's working folder gone", gone, "rmdir '" + gone + "' && ", true, "svc", "", 5607,
         cannot + "No such file or directory.\\n", ""},
        {"a relative service folder too long from the host's working folder", deep, "", true, "svc", "", 5607,
         cannot + "File name too long.\\n", ""},
        // A trace file that cannot be made absolute is not used, as any trace file that cannot be
        // opened: the session goes on without a trace, and the init's text says why.
        {"a relative trace file from the host's working folder gone", gone, "rmdir '" + gone + "' && ", true, s,
         " trace=plugin.trc flags=SERVICE", 0,
         "The trace file plugin.trc is relative and cannot be made absolute against the host's working folder: No such "
         "file or directory.\\nZLD0132W The trace file could not be used; the run goes on without a trace.\\n",
         s},
    };
    writeStartupEnv("QRT_STANDIN_FAULTS=qrtInitEx#1^" + pause + "\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::create_directories(gone);
        folder = row.folder;
        inFolder = row.inFolder;
        hostDirGiven = row.hostDirGiven;
        std::string cwd;
        const std::string init = "init config=" + prefs + " service-dir=" + row.serviceDir + row.more + "\n";
        const Run run = pihost(
            "queryapp\n" + init +
                (row.rc == 0 ? "open\nquery 2\n" + finish() : "expect rc=" + std::to_string(row.rc) + "\nterminate\n"),
            [&](const std::string&) {
                if (!cwd.empty() || !fs::exists(pause)) return;
                const std::vector<ServiceProcess> services = servicesOf(s);
                if (services.size() != 1) return;
                cwd = workingFolderOf(services[0].pid);
                fs::remove(pause);
            },
            60);
        folder.clear();
        inFolder.clear();
        hostDirGiven = true;
        fs::remove(pause);
        EXPECT_EQ(0, run.status) << run.out;
        EXPECT_EQ(row.message, field(run.out, "CALL piKyvInitUNX", "msg")) << run.out;
        EXPECT_EQ(row.cwd, cwd) << run.out;
        if (row.message.find("ZLD0132W") == std::string::npos) {
            EXPECT_EQ(std::string::npos, run.out.find("ZLD0132W")) << run.out;
        }
        if (!row.more.empty() && row.message.empty()) {
            // The plug-in's trace file, in the host's working folder, is the service's too.
            EXPECT_FALSE(fs::exists(svc + "/plugin.trc"));
            const std::string traced = readText(s + "/plugin.trc");
            EXPECT_NE(std::string::npos, traced.find("Server port Number = ")) << traced;
            EXPECT_LE(2u, countOf(traced, "Tracing to file: " + s + "/plugin.trc\n")) << traced;
        }
    }
    writeStartupEnv("");
}

// Exchanges the entries a and b (renameat2 with RENAME_EXCHANGE) as the user uid with group gid
// (uid 0: as root); 0, or the error number.
int exchangeAs(const std::string& a, const std::string& b, uid_t uid, gid_t gid) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (uid != 0 && (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0))
            _exit(255);
        _exit(renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Root starts the switcher only where no user but root may change it, plugins/ or a folder on
// their way, and starts the file it checked, through its descriptor, never again by its name.
// The switcher's load is held after the plug-in's checks (switcherstart.c); a row that exchanges
// folders (renameat2, RENAME_EXCHANGE) does so during the hold, putting in the host's folder's
// place one whose plugins/kyvswitch is the mail user's script, which writes who ran it: the
// script never runs. In root's own folders (the README's layout, and a relative host folder
// there) the session completes with root's switcher, also with a sticky folder on the way that
// every user may write. A host folder reached through a folder of the mail user's (which the mail
// user exchanges), or through its link, a plugins/ or a switcher that another user may change, a
// folder above that every user may write, and a switcher that is missing, a link, no regular file
// or cannot be looked at, fail the start with 5607 and say why.
TEST_F(Plugin, RootRunsOnlyTheSwitcherItCheckedAndOnlyWhereNoUserButRootMayChangeIt) {
    // The mail user's folder, with root's host folder in box and its own, with its script, in fake.
    const std::string mailHome = s + "/mailhome", box = mailHome + "/box", fake = mailHome + "/fake";
    const std::string boxHost = box + "/host", fakeHost = s + "/fakehost", mailLink = mailHome + "/link";
    const std::string ran = mailHome + "/ran", held = s + "/held", saved = s + "/kyvswitch.saved";
    const std::string layoutHost = host, switcher = host + "/plugins/kyvswitch";
    const std::string script = "#!/bin/sh\nid >>'" + ran + "'\n";
    for (const std::string& plugins : {fake + "/host/plugins", fakeHost + "/plugins"}) {
        fs::create_directories(plugins);
        std::ofstream(plugins + "/kyvswitch") << script;
        ASSERT_EQ(0, chmod((plugins + "/kyvswitch").c_str(), 0755));
    }
    giveToMail(mailHome);
    giveToMail(fakeHost + "/plugins/kyvswitch");
    fs::create_directories(boxHost + "/plugins");
    fs::copy_file(prefix + "/lib/libPiKYV.so", boxHost + "/plugins/libPiKYV.so");
    fs::copy_file(prefix + "/bin/kyvswitch", boxHost + "/plugins/kyvswitch");
    fs::create_directory_symlink(host, mailLink);
    ASSERT_EQ(0, lchown(mailLink.c_str(), mail.uid, mail.gid));
    const struct group* otherGroup = getgrgid(other.gid);
    ASSERT_NE(nullptr, otherGroup);
    const std::string byMail = "user " + std::to_string(mail.uid) + " (" + mail.name + ")";
    const std::string byOther = "group " + std::to_string(other.gid) + " (" + otherGroup->gr_name + ")";
    const std::string refused = "The WYQ for Kyvora plugin's switcher ";
    const std::string rootsAlone = ": root runs it only when no user but root may change it or a folder on its way.\\n";
    const auto setAside = [&] { fs::rename(switcher, saved); };
    const auto putBack = [&] {
        fs::remove_all(switcher);
        fs::rename(saved, switcher);
    };
    const auto nothing = [] {};
    const struct Row {
        const char* what;
        std::string folder;   // where pihost runs ("": the test's folder)
        std::string hostDir;  // --host-dir ("": none, the host's default ".")
        std::function<void()> lay, undo;
        std::string exchanged, exchangedWith;  // folders exchanged during the hold ("": none)
        uid_t exchanger;                       // as whom
        std::string lookFails;                 // KYV_TEST_LOOK_FAIL ("": none)
        std::string message;                   // init's message ("": the session completes)
    } rows[] = {
        {"the README's layout, its host folder exchanged during the hold", "", host, nothing, nothing, host, fakeHost,
         0, "", ""},
        {"a relative host folder in root's folder, exchanged during the hold", host, "", nothing, nothing, host,
         fakeHost, 0, "", ""},
        {"a relative host folder in the mail user's folder, which the mail user exchanges", boxHost, "", nothing,
         nothing, box, fake, mail.uid, "",
         refused + boxHost + "/./plugins/kyvswitch is reached through the folder " + mailHome +
             ", which may be changed by " + byMail + rootsAlone},
        {"an absolute host folder through the mail user's folder, which the mail user exchanges", "", boxHost, nothing,
         nothing, box, fake, mail.uid, "",
         refused + boxHost + "/plugins/kyvswitch is reached through the folder " + mailHome +
             ", which may be changed by " + byMail + rootsAlone},
        {"a host folder reached through the mail user's link", "", mailLink, nothing, nothing, "", "", 0, "",
         refused + mailLink + "/plugins/kyvswitch is reached through the link " + mailLink +
             " in a folder that a user other than root may change.\\n"},
        {"plugins/ of the mail user's", "", host,
         [&] { ASSERT_EQ(0, chown((host + "/plugins").c_str(), mail.uid, mail.gid)); },
         [&] { ASSERT_EQ(0, chown((host + "/plugins").c_str(), 0, 0)); }, "", "", 0, "",
         refused + switcher + " is reached through the folder " + host + "/plugins, which may be changed by " + byMail +
             rootsAlone},
        {"a folder above that every user may write", "", host, [&] { ASSERT_EQ(0, chmod(host.c_str(), 0777)); },
         [&] { ASSERT_EQ(0, chmod(host.c_str(), 0755)); }, "", "", 0, "",
         refused + switcher + " is reached through the folder " + host + ", which may be changed by every user" +
             rootsAlone},
        {"a folder above that every user may write, with the sticky bit", "", host,
         [&] { ASSERT_EQ(0, chmod(host.c_str(), 01777)); }, [&] { ASSERT_EQ(0, chmod(host.c_str(), 0755)); }, "", "", 0,
         "", ""},
        {"the switcher of the mail user's", "", host,
         [&] { ASSERT_EQ(0, chown(switcher.c_str(), mail.uid, mail.gid)); },
         [&] {
             ASSERT_EQ(0, chown(switcher.c_str(), 0, 0));
             ASSERT_EQ(0, chmod(switcher.c_str(), 0755));
         },
         "", "", 0, "", refused + switcher + " may be changed by " + byMail + rootsAlone},
        {"the switcher that a group other than root's may write", "", host,
         [&] {
             ASSERT_EQ(0, chown(switcher.c_str(), 0, other.gid));
             ASSERT_EQ(0, chmod(switcher.c_str(), 0775));
         },
         [&] {
             ASSERT_EQ(0, chown(switcher.c_str(), 0, 0));
             ASSERT_EQ(0, chmod(switcher.c_str(), 0755));
         },
         "", "", 0, "", refused + switcher + " may be changed by " + byOther + rootsAlone},
        {"the switcher that every user may write", "", host, [&] { ASSERT_EQ(0, chmod(switcher.c_str(), 0757)); },
         [&] { ASSERT_EQ(0, chmod(switcher.c_str(), 0755)); }, "", "", 0, "",
         refused + switcher + " may be changed by every user" + rootsAlone},
        {"no switcher", "", host, setAside, putBack, "", "", 0, "", refused + switcher + " does not exist.\\n"},
        {"a link to root's switcher in its place", "", host,
         [&] {
             setAside();
             fs::create_symlink(saved, switcher);
         },
         putBack, "", "", 0, "", refused + switcher + " is a symbolic link: root runs only the file itself.\\n"},
        {"a folder in its place", "", host,
         [&] {
             setAside();
             fs::create_directory(switcher);
         },
         putBack, "", "", 0, "", refused + switcher + " is not a regular file.\\n"},
        {"the look at the switcher fails", "", host, nothing, nothing, "", "", 0, "kyvswitch 5",
         refused + switcher + " cannot be looked at: Input/output error.\\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.lay();
        if (HasFatalFailure()) return;
        folder = row.folder;
        hostDirGiven = !row.hostDir.empty();
        host = row.hostDir;
        environment = "LD_PRELOAD='" + std::string(SWITCHER_START_LIBRARY) +
                      "' KYV_TEST_EXEC_HOLD='/plugins/kyvswitch " + held + "'" +
                      (row.lookFails.empty() ? "" : " KYV_TEST_LOOK_FAIL='" + row.lookFails + "'") +
                      " ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\"";
        bool exchanged = false;
        int exchangeError = 0;
        const bool completes = row.message.empty();
        const Run run = pihost(
            "queryapp\ninit config=" + prefs + " service-dir=" + s + "\n" +
                (completes ? "open\n" + finish() : "expect rc=5607\nterminate\n"),
            [&](const std::string&) {
                if (!fs::exists(held)) return;
                if (!row.exchanged.empty() && !exchanged) {
                    const gid_t gid = row.exchanger == 0 ? 0 : mail.gid;
                    exchangeError = exchangeAs(row.exchanged, row.exchangedWith, row.exchanger, gid);
                    exchanged = exchangeError == 0;
                }
                fs::remove(held);
            },
            60);
        folder.clear();
        hostDirGiven = true;
        host = layoutHost;
        environment.clear();
        if (exchanged) {
            EXPECT_EQ(0, exchangeAs(row.exchanged, row.exchangedWith, 0, 0));
        }
        fs::remove(held);
        row.undo();
        EXPECT_EQ(0, exchangeError);
        EXPECT_EQ(0, run.status) << run.out;
        EXPECT_EQ(row.message, field(run.out, "CALL piKyvInitUNX", "msg")) << run.out;
        // Root's switcher ran and the session completed, with the folders exchanged during the hold.
        if (completes) {
            EXPECT_EQ(!row.exchanged.empty(), exchanged) << run.out;
        }
        EXPECT_FALSE(fs::exists(ran)) << "the mail user's script ran: " << readText(ran);
        fs::remove(ran);
    }
}

// A host whose children the system reaps as they end (SIGCHLD ignored, or SA_NOCLDWAIT) frees the
// number of the process the start made the moment that process ends. Here the start program runs
// the service in a session of its own and ends once the service stands in a call; the number
// then goes to another user's process that leads its own process group and stands stopped, for
// longer than the plug-in takes to end a service seen stopped. The plug-in neither counts that
// process as its service nor signals it, says once in its trace that the host reaps its
// children, and the call completes once the service goes on. The default host keeps the number
// until the plug-in takes the start's end, and the session runs as before.
TEST_F(Plugin, AHostThatReapsItsChildrenNeverActsOnTheProcessThatTookTheStartsNumber) {
    const std::string pause = logDir + "/pause-logon", leaderFile = logDir + "/leader.pid", go = logDir + "/go";
    const std::string trace = s + "/plugin.trc";
    const struct Row {
        const char* what;
        const char* host;  // how the host's children are reaped (preloadedHost)
    } rows[] = {{"SIGCHLD ignored", "ignore"}, {"SA_NOCLDWAIT", "nocldwait"}, {"the default host", ""}};
    writeStartupEnv("QRT_STANDIN_FAULTS=qrtInitEx#1^" + pause + "\n");
    EXPECT_TRUE(replaceStartProgram(*this, "echo $$ >'" + leaderFile + "'\nsetsid " + client +
                                               "/qrtkyvp \"$@\" &\nwhile [ ! -e '" + go +
                                               "' ]; do sleep 0.05; done\n"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const bool reaping = row.host[0] != '\0';
        fs::remove(trace);
        fs::remove(go);
        fs::remove(leaderFile);
        environment = preloadedHost(row.host);
        std::unique_ptr<NumberTaker> taker;
        pid_t leader = 0;
        char leaderState = '?';
        bool stoppedThroughout = false;
        const Run run = pihost(
            start(" trace=" + trace + " flags=SERVICE") + "query 2\n" + finish(),
            [&](const std::string&) {
                if (leader != 0 || !fs::exists(pause)) return;
                leader = static_cast<pid_t>(atoi(readText(leaderFile).c_str()));
                // Seen while it waits for go, so surely the start program.
                const SeenProcess started = SeenProcess::of(leader);
                // The start program ends: gone at once in a host whose children the system reaps,
                // else ended and kept (Z) until the plug-in takes its end.
                std::ofstream(go) << "go\n";
                for (int waited = 0; waited < 10000 && started.state() != (reaping ? 0 : 'Z'); ++waited) usleep(1000);
                leaderState = started.state();
                if (reaping && leaderState == 0) {
                    taker = std::make_unique<NumberTaker>(leader, other.uid, other.gid);
                    // Longer than the plug-in's watch takes to end a service seen stopped (10 s).
                    if (taker->taken()) std::this_thread::sleep_for(std::chrono::seconds(15));
                    stoppedThroughout = taker->standsStopped();
                }
                fs::remove(pause);
            },
            120);
        environment.clear();
        EXPECT_EQ(0, run.status) << run.out;
        EXPECT_NE(std::string::npos, run.out.find("SESSION node=\"NODE1\"")) << run.out;
        ASSERT_GT(leader, 0) << run.out;
        const size_t told = countOf(readText(trace), "The host reaps its children");
        if (!reaping) {
            EXPECT_EQ('Z', leaderState);
            EXPECT_EQ(0u, told);
            continue;
        }
        EXPECT_EQ(0, leaderState);
        ASSERT_TRUE(taker && taker->taken()) << (taker ? taker->why() : "no taker");
        EXPECT_TRUE(stoppedThroughout);
        EXPECT_TRUE(taker->standsStopped());
        EXPECT_EQ(1u, told) << readText(trace);
    }
    putBackStartProgram(*this);
    writeStartupEnv("");
}

// A service stopped during a backup, run by a start program as its child (without exec) beside a
// helper of its own, is the process ended once it has been seen stopped for 10 seconds, also in a
// host whose children the system reaps (where the start's process group is never signalled): the
// plug-in holds the process that serves its connection by a handle taken as it connected, and
// ends it through that handle. The call ends with 5608 and names the stopped process; nothing of
// the mail user's stands stopped afterwards, so the backup's mark is reset (kyvqrtc
// RESETdatabase as the mail user) and the next session backs the database up. Where the stopped
// process cannot be reached (no process is found by the connection, or a helper of the start
// program is the one stopped, in a host that reaps its children), the text names it, its user and
// how to end it; ended so, the database is reset and backed up as well.
TEST_F(Plugin, AStoppedServiceBehindAStartProgramWithoutExecIsTheProcessEndedInAnyHost) {
    const struct Row {
        const char* what;
        const char* host;  // how the host's children are reaped (preloadedHost)
        bool peerHidden;   // /proc shows no process's descriptors (preloadedHost's "peer")
        bool helper;       // the start program's helper is stopped, not the service
        bool left;         // the stopped process is left, and the text names it
    } rows[] = {
        {"the host ignoring SIGCHLD", "ignore", false, false, false},
        {"the host with SA_NOCLDWAIT", "nocldwait", false, false, false},
        {"the default host", "", false, false, false},
        {"the host ignoring SIGCHLD, no process found by the connection", "ignore", true, false, true},
        {"the host ignoring SIGCHLD, the start program's helper stopped", "ignore", false, true, true},
    };
    // The service stands still in its second send until the act, then in its third until the end.
    const std::string pause = logDir + "/pause-send", hold = logDir + "/hold-send";
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string db = "stopped" + std::to_string(++round) + ".qfb";
        telva("create " + db + " --kb 2048 --logged --seed " + std::to_string(round + 6));
        environment = preloadedHost(row.host, row.peerHidden ? "peer" : "");
        ActedRun acted;
        pid_t service = 0;
        SeenProcess stopped;
        // A call that never returns ends pihost with 3 after 60 s.
        runActingOnTheService(
            &acted, start() + "send 5 db=" + db + "\nexpect rc=5608\nterminate\n", startProgramWithoutExec(),
            "QRT_STANDIN_FAULTS=qrtSendData#2^" + pause + ",qrtSendData#3^" + hold + "\n", pause,
            [&](pid_t pid, ActedRun* run) {
                service = pid;
                const pid_t leader = processGroupOf(pid);
                for (const SeenProcess& member : run->group)
                    if (row.helper ? member.pid != pid && member.pid != leader : member.pid == pid) stopped = member;
                return stopped.pid > 0 && kill(stopped.pid, SIGSTOP) == 0;
            },
            60);
        environment.clear();
        fs::remove(hold);
        EXPECT_EQ(0, acted.run.status) << acted.run.out;
        ASSERT_GT(stopped.pid, 0) << acted.run.out;
        ASSERT_EQ(3u, acted.group.size()) << acted.run.out;
        const std::string pid = std::to_string(stopped.pid);
        const std::string said = row.left
                                     ? "The WYQ for Kyvora plugin's service was stopped for 10 seconds: process " +
                                           std::to_string(acted.leader) + " was ended, but the stopped process " + pid +
                                           " of user " + mail.name + " was left; end it with kill -KILL " + pid + ".\\n"
                                     : "The WYQ for Kyvora plugin's service (process " + pid +
                                           ") was stopped for 10 seconds and was "
                                           "ended.\\n";
        EXPECT_EQ(said, field(acted.run.out, "CALL piKyvSendUNX rc=5608", "msg")) << acted.run.out;
        // The one named is left stopped, and ended as the text says.
        if (row.left) {
            EXPECT_EQ('T', stopped.state());
            EXPECT_TRUE(stopped.killIfSame(SIGKILL));
        }
        // The start's process and the service are gone; the helper, where the host reaps its
        // children, may be left, but not stopped.
        for (const SeenProcess& member : acted.group) {
            if (member.pid == acted.leader || member.pid == service || member.pid == stopped.pid) {
                EXPECT_TRUE(member.goneWithin(5000)) << "process " << member.pid << " is left";
            } else {
                EXPECT_TRUE(member.goneWithin(row.host[0] == '\0' ? 5000 : 0) ||
                            (member.state() != 'T' && member.state() != 't'))
                    << "process " << member.pid << " is left stopped";
            }
            member.killIfSame();
        }
        // The mail server counts a backup's process as running until its end is taken; the service,
        // orphaned once the start's process was ended, is taken by the system's first process.
        SeenProcess served;
        for (const SeenProcess& member : acted.group)
            if (member.pid == service) served = member;
        for (int tick = 0; tick < 30000 && (served.state() != 0 || stopped.state() != 0); tick += 10) usleep(10 * 1000);
        EXPECT_EQ(0, served.state()) << "the service " << served.pid << " is not gone";
        int status = -1;
        const std::string reset = runCommand(asMailUser(clientEnvironment() + " ASAN_OPTIONS=detect_leaks=0 '" +
                                                        client + "/kyvqrtc' RESETdatabase " + db),
                                             &status);
        EXPECT_EQ(0, status) << reset;
        const Run next = pihost(start() + "send 5 db=" + db + "\n" + finish());
        EXPECT_EQ(0, next.status) << next.out;
        EXPECT_NE(std::string::npos, next.out.find("CALL piKyvSendUNX rc=0 sendRc=0")) << next.out;
    }
}

// On a kernel without process handles (Linux before 5.4; the host sees one through a preload),
// the default host, which takes its children's ends, holds the start's process by its number,
// which stays its own until the plug-in takes its end: a session completes, and a stopped
// service is ended with its process group (also when a start program runs it as its child beside
// a helper) and leaves nothing, the call ending with 5608 and naming the process seen stopped. A
// host whose children the system reaps would free that number the moment the process ends: its
// start is refused at once with 5607, saying why.
TEST_F(Plugin, OnAKernelWithoutProcessHandlesTheStartIsHeldByItsNumberOrRefused) {
    const struct Row {
        const char* what;
        const char* host;  // how the host's children are reaped (preloadedHost)
        bool withoutExec;  // the start program runs the service as its child
    } rows[] = {
        {"the default host", "", false},
        {"the default host, the service the child of a start program without exec", "", true},
        {"the host ignoring SIGCHLD", "ignore", false},
        {"the host with SA_NOCLDWAIT", "nocldwait", false},
    };
    const std::string pause = logDir + "/pause-logon";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        environment = preloadedHost(row.host, "kernel");
        if (row.host[0] != '\0') {
            const Run run =
                pihost("queryapp\ninit config=" + prefs + " service-dir=" + s + "\nexpect rc=5607\nterminate\n");
            environment.clear();
            EXPECT_EQ(0, run.status) << run.out;
            EXPECT_EQ(
                "The WYQ for Kyvora plugin's service was not started: this kernel gives no process handle and "
                "the host reaps its children, so the plug-in could not tell the service from another process "
                "that takes its number.\\n",
                field(run.out, "CALL piKyvInitUNX", "msg"))
                << run.out;
            continue;
        }
        if (!row.withoutExec) {
            Seen seen;
            const Run run = pihost(start() + "query 2\n" + finish(), recorder(&seen));
            EXPECT_EQ(0, run.status) << run.out;
            EXPECT_NE(std::string::npos, run.out.find("SESSION node=\"NODE1\"")) << run.out;
            EXPECT_EQ(1u, seen.services.size()) << run.out;
            expectNothingLeft(run, seen);
        }
        ActedRun acted;
        pid_t stopped = 0;
        runActingOnTheService(
            &acted, start() + "query 2\nexpect rc=5608\nterminate\n", row.withoutExec ? startProgramWithoutExec() : "",
            "QRT_STANDIN_FAULTS=qrtInitEx#1^" + pause + "\n", pause,
            [&stopped](pid_t service, ActedRun*) {
                stopped = service;
                return kill(service, SIGSTOP) == 0;
            },
            30);
        environment.clear();
        EXPECT_EQ(0, acted.run.status) << acted.run.out;
        EXPECT_EQ("The WYQ for Kyvora plugin's service (process " + std::to_string(stopped) +
                      ") was stopped for 10 seconds and was ended.\\n",
                  field(acted.run.out, "CALL piKyvBeginQueryUNX rc=5608", "msg"))
            << acted.run.out;
        expectNothingLeftOf(&acted, row.withoutExec ? 3u : 1u);
    }
}

}  // namespace
}  // namespace plugintest
