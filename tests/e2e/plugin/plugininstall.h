// Fixture of the plug-in's end-to-end tests: the installation of testutil/pluginlayout.h in a
// scratch folder, from the installed project (PLUGIN_PREFIX), with the storage tests' template
// store (node NODE1) and the mail tests' template data; pihost runs as root, the service as
// kyvmail. Tests skip without root or useradd. Also: the service processes as /proc shows them.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testutil/pluginlayout.h"
#include "testutil/runcommand.h"
#include "testutil/scratchdir.h"
#include "testutil/systemusers.h"

namespace plugintest {

namespace fs = std::filesystem;

// A file's content; what could be read of it (a /proc file of a process that ends fails
// part way, which must not throw).
inline std::string readText(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    close(fd);
    return text;
}

inline size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++count;
    return count;
}

// One running service process as /proc shows it.
struct ServiceProcess {
    pid_t pid = 0;
    uid_t uid = 0, euid = 0, suid = 0;
    gid_t gid = 0, egid = 0, sgid = 0;
    int sockets = 0;       // socket descriptors it holds
    std::string tempName;  // its last argument: the session's temporary file
};

// The qrtkyvp processes whose command line names folder (their working directory argument).
inline std::vector<ServiceProcess> servicesOf(const std::string& folder) {
    std::vector<ServiceProcess> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        if (pid <= 0) continue;
        const std::string base = "/proc/" + std::string(entry->d_name);
        std::string cmdline = readText(base + "/cmdline");
        for (char& c : cmdline)
            if (c == '\0') c = ' ';
        // The service itself: its program is qrtkyvp (not the switcher, the shell or a
        // helper of the start script, whose command lines name it too).
        const std::string program = cmdline.substr(0, cmdline.find(' '));
        const size_t slash = program.find_last_of('/');
        if ((slash == std::string::npos ? program : program.substr(slash + 1)) != "qrtkyvp" ||
            cmdline.find(folder) == std::string::npos)
            continue;
        ServiceProcess service;
        service.pid = pid;
        const size_t lastBlank = cmdline.find_last_of(' ', cmdline.size() >= 2 ? cmdline.size() - 2 : 0);
        if (lastBlank != std::string::npos) service.tempName = cmdline.substr(lastBlank + 1, cmdline.size() - lastBlank - 2);
        std::istringstream status(readText(base + "/status"));
        std::string line;
        while (std::getline(status, line)) {
            if (line.compare(0, 4, "Uid:") == 0) sscanf(line.c_str(), "Uid: %u %u %u", &service.uid, &service.euid, &service.suid);
            if (line.compare(0, 4, "Gid:") == 0) sscanf(line.c_str(), "Gid: %u %u %u", &service.gid, &service.egid, &service.sgid);
        }
        if (DIR* fds = opendir((base + "/fd").c_str())) {
            while (const dirent* fd = readdir(fds)) {
                char target[256] = {};
                const std::string link = base + "/fd/" + fd->d_name;
                if (readlink(link.c_str(), target, sizeof target - 1) > 0 && strncmp(target, "socket:", 7) == 0)
                    ++service.sockets;
            }
            closedir(fds);
        }
        found.push_back(service);
    }
    closedir(proc);
    return found;
}

class PluginInstall : public ::testing::Test, public PluginLayout {
public:
    ScratchDir scratch;
    SystemUser mail, other;

    void SetUp() override {
        std::string reason = needRoot();
        if (reason.empty()) reason = ensureSystemUser("kyvmail", &mail);
        if (reason.empty()) reason = ensureSystemUser("kyvother", &other);
        if (!reason.empty()) GTEST_SKIP() << reason;
        mailUid = mail.uid;
        mailGid = mail.gid;
        const std::string failed =
            build(PLUGIN_PREFIX, scratch.path(), MAIL_TEMPLATE_DIR, STORAGE_TEMPLATE_STORE, "NODE1", "secret");
        ASSERT_EQ("", failed);
    }

    void giveToMail(const std::string& path) {
        const std::string command = "chown -R " + std::to_string(mail.uid) + ":" + std::to_string(mail.gid) + " '" +
                                    path + "'";
        ASSERT_EQ(0, system(command.c_str())) << command;
    }

    // Runs telvadmin on the data folder as the mail user (the files stay the mail user's).
    std::string telva(const std::string& arguments) {
        int status = -1;
        const std::string output =
            runCommand(asMailUser(std::string(TELVADMIN_PATH) + " -d '" + data + "' " + arguments), &status);
        EXPECT_EQ(0, status) << arguments << ": " << output;
        return output;
    }
    std::string digest(const std::string& relative) { return telva("digest '" + data + "/" + relative + "'"); }

    // The script's start: the host's identification, a session's init and open.
    std::string start(const std::string& more = "") const {
        return "queryapp\ninit config=" + prefs + " service-dir=" + s + more + "\nopen\n";
    }
    static std::string finish() { return "close\nterm\nterminate\n"; }

    struct Run {
        std::string out;     // pihost's lines (--out)
        std::string stdOut;  // what pihost's own standard output received
        int status = -1;
    };
    // Runs pihost on a script as root; during the run, watch (when given) is called every
    // few milliseconds until the run ends.
    Run pihost(const std::string& script, const std::function<void(const std::string& outSoFar)>& watch = nullptr,
               int timeout = 300) {
        static int runNumber = 0;
        const std::string name = s + "/script" + std::to_string(++runNumber);
        std::ofstream(name) << script;
        const std::string outFile = name + ".out", stdoutFile = name + ".stdout";
        const std::string command = std::string(PIHOST_PATH) + " --host-dir '" + host + "' --timeout " +
                                    std::to_string(timeout) + " --out '" + outFile + "' -f '" + name + "' >'" +
                                    stdoutFile + "' 2>&1";
        Run run;
        std::atomic<bool> done{false};
        std::thread watcher;
        if (watch) {
            watcher = std::thread([&] {
                while (!done) {
                    watch(readText(outFile));
                    std::this_thread::sleep_for(std::chrono::milliseconds(3));
                }
            });
        }
        const int raw = system(command.c_str());
        done = true;
        if (watcher.joinable()) watcher.join();
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        run.out = readText(outFile);
        run.stdOut = readText(stdoutFile);
        return run;
    }
};

}  // namespace plugintest
