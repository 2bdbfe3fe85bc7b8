// Fixture of the plug-in's end-to-end tests: the installation of testutil/pluginlayout.h in a
// scratch folder, from the installed project (PLUGIN_PREFIX), with the storage tests' template
// store (node NODE1) and the mail tests' template data; pihost runs as root, the service as
// kyvmail. Tests skip without root or useradd. The service processes as /proc shows them come
// from testutil/serviceprocesses.h.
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
#include "testutil/ptychild.h"
#include "testutil/runcommand.h"
#include "testutil/scratchdir.h"
#include "testutil/serviceprocesses.h"
#include "testutil/systemusers.h"
#include "testutil/textcount.h"

namespace plugintest {

namespace fs = std::filesystem;

using proctest::readText;
using proctest::ServiceProcess;
using proctest::servicesOf;

// The value of key= in the first line of out (the host's lines) that starts with prefix ("" when
// none); a quoted value without its quotes.
inline std::string field(const std::string& out, const std::string& prefix, const std::string& key) {
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        const size_t at = line.find(" " + key + "=");
        if (at == std::string::npos) return "";
        const size_t start = at + key.size() + 2;
        if (line[start] == '"') return line.substr(start + 1, line.find('"', start + 1) - start - 1);
        return line.substr(start, line.find(' ', start) - start);
    }
    return "";
}

// Builds the installation of layout in folder, from the installed project, with the storage
// tests' template store (node NODE1, password "secret") and the mail tests' template data, its
// service running as user: "" once it stands, else what failed.
inline std::string buildInstallation(PluginLayout* layout, const std::string& folder, const SystemUser& user) {
    layout->mailUid = user.uid;
    layout->mailGid = user.gid;
    return layout->build(PLUGIN_PREFIX, folder, MAIL_TEMPLATE_DIR, STORAGE_TEMPLATE_STORE, "NODE1", "secret");
}

// Puts a start program of the mail server's (a shell script: body after its first line) in place
// of the program layout's start script runs (L/qrtkyvp, a link to the service), the link kept
// beside the layout; putBackStartProgram puts the link back. Written close-on-exec: a host that
// another thread starts meanwhile must not hold it open, or its start fails with "Text file
// busy". True when the program stands with mode 0755.
inline bool replaceStartProgram(const PluginLayout& layout, const std::string& body) {
    const std::string program = layout.libDir + "/qrtkyvp";
    fs::rename(program, layout.s + "/qrtkyvp.saved");
    writeFile(program, "#!/bin/sh\n" + body, 0755);
    return chmod(program.c_str(), 0755) == 0;
}
inline void putBackStartProgram(const PluginLayout& layout) {
    fs::remove(layout.libDir + "/qrtkyvp");
    fs::rename(layout.s + "/qrtkyvp.saved", layout.libDir + "/qrtkyvp");
}

// The environment of a pihost (more variables for its command; "" for the default host) whose
// children are reaped as reaping says ("ignore": SIGCHLD ignored; "nocldwait": SA_NOCLDWAIT;
// "handler": a SIGCHLD handler of its own takes every child's end; "": as the default host's),
// that sees no process handles as noHandles says ("kernel": a kernel without them, as Linux
// before 5.4; "peer": a /proc that shows no process's descriptors, so no process is found by the
// socket it holds; "": what there is), that, where reuseNumber says so, gives its second
// child the number of its first once that is free, and whose signallers, while the file
// stopSignallersWhile exists (not empty), stop themselves right after their take-on of the
// service's user.
inline std::string preloadedHost(const std::string& reaping, const std::string& noHandles = "",
                                 bool reuseNumber = false, const std::string& stopSignallersWhile = "") {
    std::string preloads = noHandles.empty() && stopSignallersWhile.empty() ? std::string() : NO_HANDLES_LIBRARY;
    if (!reaping.empty()) preloads += (preloads.empty() ? "" : " ") + std::string(REAP_CHILDREN_LIBRARY);
    if (preloads.empty()) return "";
    return "LD_PRELOAD='" + preloads + "'" + (noHandles.empty() ? "" : " KYV_TEST_NO_HANDLES=" + noHandles) +
           (reuseNumber ? " KYV_TEST_REUSE_NUMBER=1" : "") +
           (reaping.empty() ? "" : " KYV_TEST_REAP_CHILDREN=" + reaping) +
           (stopSignallersWhile.empty() ? "" : " KYV_TEST_STOP_SIGNALLERS_WHILE='" + stopSignallersWhile + "'") +
           " ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\"";
}

class PluginInstall : public ::testing::Test, public PluginLayout {
public:
    ScratchDir scratch;
    SystemUser mail, other;
    std::string environment;  // more variables for pihost's runs ("A='a' B='b'"), when not empty
    std::string folder;       // the folder pihost's runs start in, when not empty (else the test's)
    std::string inFolder;     // a command run there before pihost ("rmdir x && "), when not empty
    bool hostDirGiven = true;  // whether pihost's runs are told the host's folder (else its default)

    void SetUp() override {
        std::string reason = needRoot();
        if (reason.empty()) reason = ensureSystemUser("kyvmail", &mail);
        if (reason.empty()) reason = ensureSystemUser("kyvother", &other);
        if (!reason.empty()) GTEST_SKIP() << reason;
        ASSERT_EQ("", buildInstallation(this, scratch.path(), mail));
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
    // few milliseconds until the run ends. redirect: more redirections of pihost's command
    // (descriptors it inherits).
    Run pihost(const std::string& script, const std::function<void(const std::string& outSoFar)>& watch = nullptr,
               int timeout = 300, const std::string& redirect = "") {
        const std::string name = writeScript(script);
        const std::string outFile = name + ".out", stdoutFile = name + ".stdout";
        Run run;
        run.status = proctest::runWatched(
            pihostCommand(name, timeout) + " >'" + stdoutFile + "' 2>&1 " + redirect,
            watch ? std::function<void()>([&] { watch(readText(outFile)); }) : std::function<void()>());
        run.out = readText(outFile);
        run.stdOut = readText(stdoutFile);
        return run;
    }
    // Runs pihost on a script as root on a terminal of its own, as from root's shell: the
    // terminal is its controlling terminal and its standard input, output and error (what it
    // shows is the run's stdOut). watch as for pihost.
    Run pihostOnTerminal(const std::string& script, const std::function<void()>& watch = nullptr, int timeout = 300) {
        const std::string name = writeScript(script);
        const std::string command = pihostCommand(name, timeout);
        PtyChild terminal;
        Run run;
        run.status = proctest::whileWatched(
            [&] {
                if (!terminal.start([&command] {
                        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
                        return 127;
                    }))
                    return -1;
                return terminal.finish((timeout + 10) * 1000);
            },
            watch);
        run.out = readText(name + ".out");
        run.stdOut = terminal.screen();
        return run;
    }

private:
    // Writes script beside the layout under a new number; its name.
    std::string writeScript(const std::string& script) const {
        static int runNumber = 0;
        const std::string name = s + "/script" + std::to_string(++runNumber);
        std::ofstream(name) << script;
        return name;
    }
    // The command that runs pihost as root on the script named, its lines into name.out.
    std::string pihostCommand(const std::string& name, int timeout) const {
        return (folder.empty() ? "" : "cd '" + folder + "' && ") + inFolder +
               (environment.empty() ? "" : "env " + environment + " ") + std::string(PIHOST_PATH) +
               (hostDirGiven ? " --host-dir '" + host + "'" : std::string()) + " --timeout " + std::to_string(timeout) +
               " --out '" + name + ".out' -f '" + name + "'";
    }
};

}  // namespace plugintest
