// Fixture of the end-to-end runs of the installed kyvqrtc against the stand-ins: each test runs
// <prefix>/bin/kyvqrtc in a scratch folder of its own (copies of the storage tests' template
// store and of the mail tests' template data directory), with helpers to run commands, to pause
// and release the stand-ins at marked points and to read the catalog's texts.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/nls/nls.h"
#include "common/nls/nlsout.h"
#include "common/unx/fileclaim.h"
#include "testutil/literally.h"
#include "testutil/messagecapture.h"
#include "testutil/procinfo.h"
#include "testutil/ptychild.h"
#include "testutil/runcommand.h"
#include "testutil/scratchdir.h"
#include "testutil/systemusers.h"

namespace cliente2e {

namespace fs = std::filesystem;

const std::string kPrefix = CLIENT_PREFIX;
const std::string kClient = kPrefix + "/bin/kyvqrtc";

inline std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Puts at path (removed first) a preferences file that is not read: a FIFO, or else a sparse
// file of 2 MiB, more than the 1 MiB read. False when it cannot be made.
inline bool makeUnreadPreferences(const std::string& path, bool fifo) {
    std::error_code ignored;
    fs::remove(path, ignored);
    if (fifo) return mkfifo(path.c_str(), 0644) == 0;
    std::ofstream{path};
    return truncate(path.c_str(), 2 << 20) == 0;
}

class Kyvqrtc : public ::testing::Test {
public:
    // Catalog message number formatted with the inserts, as the message system prints it.
    template <typename... Inserts>
    static std::string message(int number, Inserts... inserts) {
        return formatCatalogMessage(number, inserts...);
    }
    // The text of a message the catalog must have (an empty text would match anywhere).
    static std::string line(int number) {
        const std::string text = message(number);
        EXPECT_FALSE(text.empty()) << "message " << number << " is not in the catalog";
        return text.empty() ? std::string("\x02missing message ") + std::to_string(number) : text;
    }
    static size_t count(const std::string& text, const std::string& part) { return countOf(text, part); }

protected:
    ScratchDir scratch;
    std::string kyvi, logDir, store, options, mailDir, prefs, libDirs;
    std::string installDir;        // KYVI_DIR of the runs: kyvi, or the installation's own folder
    std::string configFile;        // KYVI_CONFIG of the runs, when not empty
    std::string extraEnvironment;  // more variables for the runs
    std::string runAs;             // a command that runs the client as another user ("" for none)

    void SetUp() override {
        nlsOutputFn callbacks[NLS_SEVERITIES] = {};
        ASSERT_EQ(MessageFixture::startMessagesWith(callbacks, KYV_CATALOG_DIR, "wyqk.cat"), 0);

        kyvi = scratch.path() + "/kyvi/";
        logDir = scratch.path() + "/log/";
        fs::create_directories(kyvi);
        fs::create_directories(logDir);
        fs::create_directories(scratch.path() + "/markers");
        ASSERT_EQ(chmod((scratch.path() + "/markers").c_str(), 01777), 0);
        fs::create_directory_symlink(kPrefix + "/bin/en_US", kyvi + "en_US");
        fs::create_symlink(kPrefix + "/bin/kyvrv5c", kyvi + "kyvrv5c");
        store = scratch.path() + "/store";
        mailDir = scratch.path() + "/mail";
        std::error_code copyError;
        fs::copy(STORAGE_TEMPLATE_STORE, store, fs::copy_options::recursive, copyError);
        ASSERT_FALSE(copyError) << copyError.message();
        fs::copy(MAIL_TEMPLATE_DIR, mailDir, fs::copy_options::recursive, copyError);
        ASSERT_FALSE(copyError) << copyError.message();
        options = scratch.path() + "/qrt.opt";
        std::ofstream(options) << "SERVERNAME TESTSRV\nNODENAME NODE1\nSTOREDIR " << store
                               << "\nPASSWORDACCESS PROMPT\n";
        prefs = kyvi + "kyvqrt.cfg";
        std::ofstream(prefs) << "TELVAInipath " << mailDir << "\nVORNOPTFile " << options << "\n";
        libDirs = kPrefix + "/lib";
        installDir = kyvi;
    }
    void TearDown() override { MessageFixture::stopMessages(); }

    std::string environment() const {
        return "KYVI_DIR='" + installDir + "' KYVI_LOG='" + logDir + "' QRTI_CONFIG='" + options + "' QRTI_DIR='" +
               scratch.path() + "' LD_LIBRARY_PATH='" + libDirs + "' TZ=UTC" +
               (configFile.empty() ? "" : " KYVI_CONFIG='" + configFile + "'");
    }
    // The shell command that runs kyvqrtc with arguments (already quoted for the shell).
    std::string commandLine(const std::string& arguments) const {
        return "cd '" + scratch.path() + "' && exec " + runAs + " env " + extraEnvironment + " " + environment() +
               " '" + kClient + "' " + arguments;
    }
    // Makes the runs that follow the mail server's user's (kyvmail, made when missing, into
    // *user): the scratch folder and everything in it become that user's, and the client runs
    // through setpriv as it. The reason it cannot be had, or "" (the fixture is then set).
    std::string runAsTheMailUser(SystemUser* user) {
        const std::string why = ensureSystemUser("kyvmail", user);
        if (!why.empty()) return why;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.path()))
            if (lchown(entry.path().c_str(), user->uid, user->gid) != 0) return "cannot give " + entry.path().string();
        if (chown(scratch.path().c_str(), user->uid, user->gid) != 0) return "cannot give " + scratch.path();
        runAs = "setpriv --reuid=" + std::to_string(user->uid) + " --regid=" + std::to_string(user->gid) +
                " --clear-groups";
        extraEnvironment = "ASAN_OPTIONS=detect_leaks=0";
        return "";
    }
    // Runs kyvqrtc; its output (standard output and error) and exit status.
    std::string run(const std::string& arguments, int* status) const {
        return runCommand(commandLine(arguments) + " </dev/null", status);
    }
    // Runs kyvqrtc with arguments in a mount namespace of its own, after the shell lines setup
    // (which end with "|| exit 99" where they may fail), from a script of the scratch folder
    // named name; its output and exit status. Empty, or why the namespace could not be had.
    std::string runInMountNamespace(const std::string& name, const std::string& setup, const std::string& arguments,
                                    std::string* output, int* status) const {
        const std::string script = scratch.path() + "/" + name + ".sh";
        std::ofstream(script) << setup << "\n" << commandLine(arguments) << "\n";
        *output = runCommand("unshare --mount --propagation private sh '" + script + "' </dev/null", status);
        if (*status == 99 || output->find("unshare failed") != std::string::npos)
            return "no mount namespace of its own as the test needs it: " + *output;
        return "";
    }
    // The shell words that run the installed stand-in program named program (its arguments to
    // follow) with the stand-ins' libraries, the client's options, the RV5 stand-in instance in
    // rv5Home and no leak report.
    std::string installedProgram(const std::string& rv5Home, const std::string& program) const {
        return "env LD_LIBRARY_PATH='" + libDirs + "' RV5_STANDIN_HOME='" + rv5Home + "' QRTI_CONFIG='" + options +
               "' ASAN_OPTIONS=detect_leaks=0 '" + kPrefix + "/bin/" + program + "'";
    }
    // An RV5 instance in rv5Home (its user kyvuser, with password pw1, named by the preferences)
    // and the mail server's RV5 database KYVDB in it, made by the stand-ins' tools as root.
    void makeRv5Instance(const std::string& rv5Home) {
        fs::create_directories(rv5Home);
        std::ofstream(prefs, std::ios::app) << "RV5USER kyvuser\n";
        const std::string rv5admin = installedProgram(rv5Home, "rv5admin");
        for (const std::string& command :
             {rv5admin + " init NODE0000 --vendoropt '" + options + "'", "echo pw1 | " + rv5admin + " user add kyvuser",
              installedProgram(rv5Home, "telvadmin") + " -d '" + mailDir + "' rv5 init KYVDB NODE0000"}) {
            int status = -1;
            const std::string output = runCommand(command, &status);
            ASSERT_EQ(status, 0) << command << "\n" << output;
        }
    }
    std::string telva(const std::string& arguments) const {
        int status = -1;
        const std::string output = runCommand(std::string(TELVADMIN_PATH) + " -d '" + mailDir + "' " + arguments, &status);
        EXPECT_EQ(status, 0) << arguments << ": " << output;
        return output;
    }
    std::string digest(const std::string& relative) const { return telva("digest '" + mailDir + "/" + relative + "'"); }
    // A pattern of the storage's text of a data file of the store that found no room, on a line
    // of its own.
    std::string noRoomText() const {
        return literally("\nKVS2106S The data file " + store + "/objects/tmp-") + "[0-9]+-[0-9]+-[0-9]+" +
               literally(".part of the store could not be written: No space left on device.\n");
    }

    // Starts kyvqrtc with arguments in the background (its output into out.txt, its input from
    // the file input, with a file size limit when fileLimit is not 0; in a process group of its
    // own with ownGroup); returns its process id.
    pid_t start(const std::string& arguments, rlim_t fileLimit = 0, const std::string& input = "/dev/null",
                bool ownGroup = false) {
        const std::string command = commandLine(arguments) + " >'" + scratch.path() + "/out.txt' 2>&1 <'" + input + "'";
        const pid_t pid = fork();
        if (pid > 0 && ownGroup) (void)setpgid(pid, pid);
        if (pid == 0) {
            if (ownGroup) (void)setpgid(0, 0);
            if (fileLimit != 0) {
                const struct rlimit limit = {fileLimit, fileLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }
    // Waits for the process; its wait status.
    static int finish(pid_t pid) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    }
    std::string output() const { return fileText(scratch.path() + "/out.txt"); }

    // A stand-in's pause (a fault "name#n^marker"): the run stands still in that call from the
    // moment the marker file exists until it is removed. The marker's name, in a folder of the
    // scratch folder that the run makes it in whatever user it works as.
    std::string marker(const std::string& name) const { return scratch.path() + "/markers/pause-" + name; }
    // Waits until a run has reached the pause of marker (false when none did within 60 s).
    static bool paused(const std::string& marker) {
        for (int tick = 0; tick < 60000 && !fs::exists(marker); ++tick) usleep(1000);
        return fs::exists(marker);
    }
    // Lets the run paused at marker go on.
    static void release(const std::string& marker) { fs::remove(marker); }
    // True when the started process pid has ended (it is not reaped: finish still waits for it).
    static bool ended(pid_t pid) {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    }
    // A run that stands still at each call of a pause ("name#*^marker") is let on one call at a
    // time until condition holds while it stands still: true then (it stands in that call, and
    // can be stopped there), false when it ended first (or after 60 s).
    static bool stepUntil(pid_t pid, const std::string& marker, const std::function<bool()>& condition) {
        for (int tick = 0; tick < 60000; ++tick) {
            if (fs::exists(marker)) {
                if (condition()) return true;
                release(marker);
            } else if (ended(pid)) {
                return false;
            } else {
                usleep(1000);
            }
        }
        return false;
    }
    // Lets such a run go on through all its pauses until it ends (at most 60 s).
    static void stepToTheEnd(pid_t pid, const std::string& marker) {
        for (int tick = 0; tick < 60000 && !ended(pid); ++tick) {
            release(marker);
            usleep(1000);
        }
        release(marker);
    }
    // The texts of a message that has one insert in place of insert (the part before it).
    // The printed text of a message up to its first insert, from the catalog source: the
    // identifier when the severity shows it, then the literal body up to the first "%".
    static std::string head(int number) {
        std::ifstream source(KYV_CATALOG_SOURCE);
        const std::string key = std::to_string(number) + " \"ZLD";
        std::string entry;
        while (std::getline(source, entry))
            if (entry.compare(0, key.size(), key) == 0) break;
        EXPECT_EQ(entry.compare(0, key.size(), key), 0) << "message " << number << " is not in the catalog";
        if (entry.compare(0, key.size(), key) != 0) return "\x02missing message " + std::to_string(number);
        const size_t idStart = key.size() - 3;  // "ZLD" + four digits + severity letter
        const std::string id = entry.substr(idStart, 8);
        std::string body;
        for (size_t pos = entry.find("\\001") + 4; pos < entry.size() && entry[pos] != '%'; ++pos) {
            if (entry[pos] == '"') break;
            if (entry[pos] == '\\' && pos + 1 < entry.size()) {
                ++pos;
                body += entry[pos] == 'n' ? '\n' : entry[pos];
            } else {
                body += entry[pos];
            }
        }
        const bool shown = std::string("KIWES").find(id[7]) != std::string::npos;
        return (shown ? id + " " : "") + body;
    }
    // Runs kyvqrtc with arguments under the file-call recorder (the stand-ins it loads are
    // recorded with it); its exit status, output and the recorded calls in order.
    int runRecorded(const std::string& arguments, std::string* output, std::vector<std::string>* calls) {
        const std::string log = scratch.path() + "/order-" + std::to_string(recordedRuns++) + ".txt";
        // Written to by whatever user the run works as.
        std::ofstream{log};
        chmod(log.c_str(), 0666);
        const std::string environment = extraEnvironment;
        extraEnvironment += " LD_PRELOAD='" + std::string(KYV_TEST_FILE_ORDER_PRELOAD) + "' KYV_TEST_FILE_ORDER='" +
                            log + "' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\"";
        int status = -1;
        *output = run(arguments, &status);
        extraEnvironment = environment;
        calls->clear();
        std::istringstream lines(fileText(log));
        for (std::string line; std::getline(lines, line);) calls->push_back(line);
        return status;
    }
    // The recorded calls, one a line.
    static std::string joined(const std::vector<std::string>& calls) {
        std::string text;
        for (const std::string& call : calls) text += call + "\n";
        return text;
    }
    int recordedRuns = 0;
    // A folder (of the scratch folder) with links to the installed libraries named.
    std::string libraryFolder(const std::string& name, std::initializer_list<const char*> libraries) const {
        const std::string dir = scratch.path() + "/" + name;
        fs::create_directories(dir);
        for (const char* library : libraries) fs::create_symlink(kPrefix + "/lib/" + library, dir + "/" + library);
        return dir;
    }
    // A folder with the stand-ins but no engine.
    std::string standinsOnly() const { return libraryFolder("standins", {"libApiKV.so", "libtelva.so"}); }
    // A folder with the engine and the storage stand-in but no mail library.
    std::string withoutTheMailLibrary() const { return libraryFolder("nomail", {"libWyqKYV.so", "libApiKV.so"}); }
};

}  // namespace cliente2e
