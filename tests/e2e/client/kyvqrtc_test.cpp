// End-to-end runs of the installed kyvqrtc against the stand-ins: the main road (backup, log
// archive, restore without activation, activation with logs), the start-up's failures, the
// help, the restore target check, preferences, password changes, quiet mode, an interrupt, a
// password prompt on a pseudo-terminal, and activations racing each other or a restore of the
// same database. Expected texts come from the product's catalog.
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
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/nls/nls.h"
#include "common/nls/nlsout.h"
#include "common/unx/fileclaim.h"
#include "testutil/messagecapture.h"
#include "testutil/procinfo.h"
#include "testutil/ptychild.h"
#include "testutil/runcommand.h"
#include "testutil/scratchdir.h"
#include "testutil/systemusers.h"

namespace {

namespace fs = std::filesystem;

const std::string kPrefix = CLIENT_PREFIX;
const std::string kClient = kPrefix + "/bin/kyvqrtc";

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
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
        newNlsGlobalObject(callbacks, 0);
        nlsSetProcessLanguage("en_US");
        nlsReturnInfo_t info{};
        ASSERT_EQ(nlinit("wyqk.cat", 10, KYV_CATALOG_DIR, ctCLUtlAppl, 0, 0, 0, &info, "wyqk.cat"), 0);

        kyvi = scratch.path() + "/kyvi/";
        logDir = scratch.path() + "/log/";
        fs::create_directories(kyvi);
        fs::create_directories(logDir);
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
    // Runs kyvqrtc; its output (standard output and error) and exit status.
    std::string run(const std::string& arguments, int* status) const {
        return runCommand(commandLine(arguments) + " </dev/null", status);
    }
    std::string telva(const std::string& arguments) const {
        int status = -1;
        const std::string output = runCommand(std::string(TELVADMIN_PATH) + " -d '" + mailDir + "' " + arguments, &status);
        EXPECT_EQ(status, 0) << arguments << ": " << output;
        return output;
    }
    std::string digest(const std::string& relative) const { return telva("digest '" + mailDir + "/" + relative + "'"); }

    // Starts kyvqrtc with arguments in the background (its output into out.txt, with a file
    // size limit when fileLimit is not 0); returns its process id.
    pid_t start(const std::string& arguments, rlim_t fileLimit = 0) {
        const std::string command = commandLine(arguments) + " >'" + scratch.path() + "/out.txt' 2>&1 </dev/null";
        const pid_t pid = fork();
        if (pid == 0) {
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
    // moment the marker file exists until it is removed. The marker's name in the scratch folder.
    std::string marker(const std::string& name) const { return scratch.path() + "/pause-" + name; }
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
    // A folder with the stand-ins but no engine.
    std::string standinsOnly() const {
        const std::string dir = scratch.path() + "/standins";
        fs::create_directories(dir);
        for (const char* library : {"libApiKV.so", "libtelva.so"})
            fs::create_symlink(kPrefix + "/lib/" + library, dir + "/" + library);
        return dir;
    }
};

TEST_F(Kyvqrtc, NoEngineOnThePathEndsWith430) {
    libDirs = standinsOnly();
    int status = -1;
    const std::string output = run("query preferences", &status);
    EXPECT_EQ(status, 174) << output;
    EXPECT_EQ(output, "Unable to load library libWyqKYV.so\n");
}

TEST_F(Kyvqrtc, EngineWithoutABoundExportEndsWith430AndTheUnboundOneIsNotNeeded) {
    const std::string fakes = std::string(KYV_TEST_FAKE_ENGINES);
    libDirs = fakes + "/nodeletealt:" + standinsOnly();
    int status = -1;
    std::string output = run("help", &status);
    EXPECT_EQ(status, 174) << output;
    EXPECT_NE(output.find("Unable to load library libWyqKYV.so"), std::string::npos);
    libDirs = fakes + "/noendqryroll:" + scratch.path() + "/standins";
    output = run("help", &status);
    EXPECT_EQ(output.find("Unable to load library"), std::string::npos) << output;
    EXPECT_NE(output.find("fake set-up"), std::string::npos) << output;
}

TEST_F(Kyvqrtc, NoArgumentsPrintsTheCompleteHelp) {
    int status = -1;
    const std::string output = run("", &status);
    EXPECT_EQ(status, 0) << output;
    std::string help;
    for (int number : {5001, 5002, 5003, 5004, 5031, 5032, 5042, 5033, 5034, 5035, 5036, 5037, 5005, 5006, 5007,
                       5008, 5009, 5038, 5039, 5040, 5010, 5011, 5012, 5013, 5973, 5014, 5015, 5016, 5027, 5041, 5030,
                       5028, 5018})
        help += message(number);
    const std::string ending = help + message(131) + message(131);
    ASSERT_GE(output.size(), ending.size());
    EXPECT_EQ(output.substr(output.size() - ending.size()), ending);
    EXPECT_EQ(output.find(message(475, 5, 5, 3, 1, 0, "1999", "2010")), 0u) << output;
}

// The help's spellings of other programs give the help as "?" does, topic included, and end
// with 0.
TEST_F(Kyvqrtc, HelpSpellingsOfOtherProgramsGiveTheHelp) {
    std::string help;
    for (int number : {5001, 5002, 5003, 5004, 5031, 5032, 5042, 5033, 5034, 5035, 5036, 5037, 5005, 5006, 5007,
                       5008, 5009, 5038, 5039, 5040, 5010, 5011, 5012, 5013, 5973, 5014, 5015, 5016, 5027, 5041, 5030,
                       5028, 5018})
        help += message(number);
    const struct Case {
        const char* arguments;  // quoted for the shell
        std::string ending;
    } cases[] = {
        {"--help", help + message(131) + message(131)},
        {"-h", help + message(131) + message(131)},
        {"'-?'", help + message(131) + message(131)},
        {"-h incremental", message(5007) + message(131) + message(131)},
    };
    for (const Case& c : cases) {
        int status = -1;
        const std::string output = run(c.arguments, &status);
        EXPECT_EQ(status, 0) << c.arguments << ": " << output;
        ASSERT_GE(output.size(), c.ending.size()) << c.arguments << ": " << output;
        EXPECT_EQ(output.substr(output.size() - c.ending.size()), c.ending) << c.arguments;
    }
}

// The first backup after an installation whose storage client generates the password, before
// any run gave it: the logon says that none is stored and names the remedy before any backup
// starts, and the run ends with that text; the remedy's run makes the next backup work.
TEST_F(Kyvqrtc, NoStoredGeneratedPasswordNamesTheRemedy) {
    std::ofstream(options) << "SERVERNAME TESTSRV\nNODENAME NODE1\nSTOREDIR " << store << "\nPASSWORDACCESS GENERATE\n";
    telva("create gen.qfb --kb 64 --seed 5");
    int status = -1;
    std::string output = run("incremental gen.qfb", &status);
    EXPECT_NE(status, 0) << output;
    const size_t said = output.find(message(5025));
    ASSERT_NE(said, std::string::npos) << output;
    EXPECT_LT(said, output.find("ZLD5121I")) << output;
    EXPECT_NE(output.find(message(5761, "NODE1")), std::string::npos) << output;
    EXPECT_EQ(output.find(message(5301, "gen.qfb")), std::string::npos) << output;

    output = run("query vornserver -VORNPWD=secret", &status);
    EXPECT_EQ(status, 0) << output;
    output = run("incremental gen.qfb", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find(message(5301, "gen.qfb")), std::string::npos) << output;
}

// A scheduled incremental backup with a typo in a database's name does not pass: the name
// is told and the exit is not 0; a pattern that matches nothing still ends with 0.
TEST_F(Kyvqrtc, IncrementalOfANamedDatabaseThatDoesNotExistFails) {
    const struct Case {
        const char* spec;  // quoted for the shell
        int status;
    } cases[] = {
        {"nosuch.qfb", 1108 & 0xFF},
        {"'nosuch*'", 0},
    };
    for (const Case& c : cases) {
        int status = -1;
        const std::string output = run(std::string("incremental ") + c.spec + " -VORNPWD=secret", &status);
        EXPECT_EQ(status, c.status) << c.spec << ": " << output;
        EXPECT_EQ(output.find(message(5327, "nosuch.qfb")) != std::string::npos, c.status != 0) << output;
    }
}

TEST_F(Kyvqrtc, UnknownOptionEndsWithTheParsersCode) {
    int status = -1;
    const std::string output = run("incremental x -BOGUSOPTION", &status);
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find("BOGUSOPTION"), std::string::npos) << output;
}

// Parser refusals: each tells what is wrong with the command line, which follows.
TEST_F(Kyvqrtc, CommandLineRefusalsSayWhatIsWrong) {
    const struct Row {
        const char* arguments;
        int code;
        int message;
    } rows[] = {
        {"incremental x -BOGUSOPTION", 1207, 104},
        {"query rv5rollforward -VORNPWD=x", 1200, 103},
        {"incremental", 1201, 100},
        {"frobnicate", 1204, 102},
        {"set logprune=abc", 1202, 101},
    };
    for (const Row& row : rows) {
        int status = -1;
        const std::string output = run(row.arguments, &status);
        EXPECT_EQ(status, row.code & 0xFF) << row.arguments << "\n" << output;
        EXPECT_NE(output.find(line(row.message)), std::string::npos) << output;
    }
}

TEST_F(Kyvqrtc, RestoreIntoWithoutDotOrEqualsIsRefusedBeforeTheEngine) {
    int status = -1;
    const std::string output = run("restore x -INTO=foo -VORNPWD=secret", &status);
    EXPECT_EQ(status, 5772 & 0xFF) << output;
    EXPECT_NE(output.find(line(5901)), std::string::npos) << output;
    EXPECT_EQ(output.find(line(5325)), std::string::npos) << output;
}

TEST_F(Kyvqrtc, SetLogFileResetsTheLastPruneDateOnlyForANewName) {
    int status = -1;
    std::string output = run("set logfile=newlog.log", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find(line(5217)), std::string::npos) << output;
    std::string text = fileText(prefs);
    EXPECT_NE(text.find("newlog.log"), std::string::npos) << text;
    EXPECT_NE(text.find("00/00/0000 00:00:00"), std::string::npos) << text;
    // The next run prunes the new log and records the day; the name in use again resets nothing.
    output = run("set logfile=" + logDir + "newlog.log", &status);
    EXPECT_EQ(status, 0) << output;
    text = fileText(prefs);
    EXPECT_EQ(text.find("00/00/0000 00:00:00"), std::string::npos) << text;
}

TEST_F(Kyvqrtc, SetTelvaIniPathWithoutIniFileEndsWith417) {
    const std::string elsewhere = scratch.path() + "/noini";
    fs::create_directories(elsewhere);
    int status = -1;
    const std::string output = run("set telvainipath='" + elsewhere + "'", &status);
    EXPECT_EQ(status, 417 & 0xFF) << output;
    EXPECT_NE(output.find(line(5807)), std::string::npos) << output;
    EXPECT_NE(fileText(prefs).find(elsewhere), std::string::npos);
}

TEST_F(Kyvqrtc, ChangeStoragePassword) {
    int status = -1;
    std::string output = run("changevornpwd secret newpw1 newpw1", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find(line(260)), std::string::npos) << output;
    // The new password works; a verification that differs only in case is accepted.
    output = run("changevornpwd newpw1 newpw2 NEWPW2", &status);
    EXPECT_EQ(status, 0) << output;
    output = run("changevornpwd newpw2 newpw3 other", &status);
    EXPECT_EQ(status, 422 & 0xFF) << output;
}

// The main road through the client: back up two logged databases, write to them, archive the
// logs, lose them, restore them without activation and activate them with the logs applied.
TEST_F(Kyvqrtc, MainRoad) {
    const std::vector<std::string> names = {"ann.qfb", "ben.qfb"};
    for (size_t idx = 0; idx < names.size(); ++idx) {
        telva("create " + names[idx] + " --kb 128 --logged --seed " + std::to_string(idx + 3));
        telva("write " + names[idx] + " --offset 0 --len 512 --byte 41");
    }
    int status = -1;
    std::string output = run("incremental '*' -VORNPWD=secret", &status);
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find(line(5321)), std::string::npos) << output;
    EXPECT_EQ(count(output, head(5300)), 2u) << output;
    EXPECT_EQ(count(output, head(5301)), 2u) << output;
    EXPECT_NE(output.find(head(5121)), std::string::npos) << output;

    for (const std::string& name : names) telva("write " + name + " --offset 8192 --len 700 --byte 5A");
    telva("log-switch");
    output = run("archivelog -VORNPWD=secret", &status);
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find(head(5122)), std::string::npos) << output;

    std::vector<std::string> latest;
    for (const std::string& name : names) latest.push_back(digest(name));
    for (const std::string& name : names) fs::remove(mailDir + "/" + name);

    output = run("restore '*' -VORNPWD=secret", &status);
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find(line(5325)), std::string::npos) << output;
    EXPECT_NE(output.find(head(5124)), std::string::npos) << output;
    for (const std::string& name : names) EXPECT_TRUE(fs::exists(mailDir + "/" + name + ".dad")) << name;

    output = run("activatedbs -applylogs -VORNPWD=secret", &status);
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find(line(5324)), std::string::npos) << output;
    // With logs applied the engine shows the summary under its own command (2).
    EXPECT_NE(output.find(head(5131)), std::string::npos) << output;
    for (size_t idx = 0; idx < names.size(); ++idx) {
        EXPECT_FALSE(fs::exists(mailDir + "/" + names[idx] + ".dad")) << names[idx];
        EXPECT_EQ(digest(names[idx]), latest[idx]) << names[idx];
    }
}

TEST_F(Kyvqrtc, QuietPrintsNoStatusLines) {
    telva("create q.qfb --kb 64 --logged --seed 9");
    int status = -1;
    const std::string output = run("incremental '*' -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(output.find(line(5321)), std::string::npos) << output;
    EXPECT_EQ(output.find(head(5300)), std::string::npos) << output;
}

// A logon without a password on the command line asks for it on the terminal; the typed
// password (storage passwords are upper case) appears in no output and works.
TEST_F(Kyvqrtc, PromptsForTheStoragePassword) {
    telva("create p.qfb --kb 64 --logged --seed 5");
    int status = -1;
    const std::string changed = run("changevornpwd secret TYPEDPW1 TYPEDPW1", &status);
    ASSERT_EQ(status, 0) << changed;
    PtyChild child;
    const std::string command = commandLine("incremental '*'");
    ASSERT_TRUE(child.start([command] {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        return 127;
    }));
    ASSERT_TRUE(child.waitFor(message(253, "NODE1"))) << child.screen();
    child.answer("typedpw1\n");
    EXPECT_EQ(child.finish(), 0) << child.screen();
    EXPECT_NE(child.screen().find(head(5301)), std::string::npos) << child.screen();
    EXPECT_EQ(child.screen().find("typedpw1"), std::string::npos);
    EXPECT_EQ(child.screen().find("TYPEDPW1"), std::string::npos);
    EXPECT_EQ(runCommand("grep -rl -i 'typedpw1' '" + logDir + "' '" + kyvi + "'"), "");
}

}  // namespace

namespace {

// An interrupt (Ctrl-C on the terminal) during a backup ends the run with 415 (exit 159) and
// leaves no version of the database in the store.
TEST_F(Kyvqrtc, InterruptDuringIncrementalLeavesNoVersion) {
    telva("create sig.qfb --kb 2048 --logged --seed 8");
    PtyChild child;
    // The backup stands still in its second send, its data on the way, until the interrupt.
    const std::string pause = marker("send");
    extraEnvironment = "QRT_STANDIN_FAULTS='qrtSendData#2^" + pause + "'";
    const std::string command = commandLine("incremental '*' -VORNPWD=secret");
    extraEnvironment.clear();
    ASSERT_TRUE(child.start([command] {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        return 127;
    }));
    ASSERT_TRUE(child.waitFor(head(5300))) << child.screen();
    ASSERT_TRUE(child.waitFor("bytes written")) << child.screen();
    EXPECT_TRUE(paused(pause));
    child.type("\x03");
    // The terminal echoes the key once it has sent the interrupt. The run's monitor looks at the
    // cancel before each progress report it begins: two reports after the echo, it has seen it.
    // Only then does the run go on.
    EXPECT_TRUE(child.waitFor("^C")) << child.screen();
    EXPECT_TRUE(child.waitFor("bytes written")) << child.screen();
    EXPECT_TRUE(child.waitFor("bytes written")) << child.screen();
    release(pause);
    EXPECT_EQ(child.finish(), 415 & 0xFF) << child.screen();
    EXPECT_NE(child.screen().find(line(150)), std::string::npos) << child.screen();
    const std::string objects = runCommand(std::string(KV_ADMIN_PATH) + " objects '" + store + "'");
    EXPECT_EQ(objects.find("sig.qfb"), std::string::npos) << objects;
}

}  // namespace

namespace {

// With a mail library that lacks a mandatory entry point, set-up stops at stage 8: the storage
// commands still run after the warning, the others are refused.
TEST_F(Kyvqrtc, FailedMailLayerAllowsOnlyTheStorageCommands) {
    libDirs = std::string(KYV_TEST_NOMAIL_DIR) + ":" + libDirs;
    struct Row {
        const char* arguments;
        const char* refusal;  // null: runs
    };
    for (const Row& row : {Row{"query vornserver -VORNPWD=secret", nullptr},
                           Row{"query kyvora", "Could not connect to the Kyvora server"},
                           Row{"incremental '*' -VORNPWD=secret", "Initialization failed"}}) {
        int status = -1;
        const std::string output = run(row.arguments, &status);
        EXPECT_NE(output.find("Warning! Error initializing the connection to the WYQ library\n"), std::string::npos)
            << output;
        if (row.refusal != nullptr) {
            EXPECT_EQ(status, 255) << output;
            EXPECT_NE(output.find(std::string(row.refusal) + "\n"), std::string::npos) << output;
        } else {
            EXPECT_EQ(output.find("Could not connect"), std::string::npos) << output;
            EXPECT_EQ(output.find("Initialization failed"), std::string::npos) << output;
        }
    }
}

// The mail server's data directory gone: the set-up tells the mail server's own failure, not an
// internal error, and the commands that need the mail server are refused.
TEST_F(Kyvqrtc, MissingMailDataDirectoryIsToldByTheMailServer) {
    fs::rename(mailDir, mailDir + ".gone");
    int status = -1;
    const std::string output = run("query kyvora", &status);
    EXPECT_EQ(status, 255) << output;
    EXPECT_NE(output.find(message(5130, 7028)), std::string::npos) << output;
    EXPECT_EQ(output.find(line(4)), std::string::npos) << output;
    EXPECT_NE(output.find("Could not connect to the Kyvora server\n"), std::string::npos) << output;
}

// A trace file that cannot be opened: the run goes on and says so, without an internal error.
TEST_F(Kyvqrtc, UnusableTraceFileIsAWarningOnly) {
    int status = -1;
    const std::string output = run("query kyvora -TRACEFIle='" + scratch.path() + "/none/trace.out'", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find(line(132)), std::string::npos) << output;
    EXPECT_EQ(output.find(line(4)), std::string::npos) << output;
}

// A restored database is readable by its owner only, whatever the process's creation mask.
TEST_F(Kyvqrtc, RestoredDatabaseIsTheOwnersOnly) {
    telva("create ann.qfb --kb 64 --seed 3");
    int status = -1;
    std::string output = run("incremental '*' -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << output;
    const std::string into = scratch.path() + "/elsewhere/ann.qfb";
    output = runCommand("umask 022 && " + commandLine("restore ann.qfb -INTO='" + into + "' -VORNPWD=secret -Quiet") +
                            " </dev/null",
                        &status);
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(fs::status(into + ".dad").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// A failed item's text from the storage server (which has no line end of its own) ends its line
// before the next status line; the summary still follows on a line of its own.
TEST_F(Kyvqrtc, StorageFailureTextEndsItsLine) {
    telva("create ann.qfb --kb 64 --seed 3");
    int status = -1;
    std::string output = run("incremental '*' -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << output;
    extraEnvironment = "QRT_STANDIN_FAULTS=qrtGetObj#1=2116";
    output = run("restore ann.qfb -INTO='" + scratch.path() + "/r/ann.qfb' -VORNPWD=secret", &status);
    EXPECT_NE(status, 0) << output;
    const size_t summary = output.find(head(5124));
    ASSERT_NE(summary, std::string::npos) << output;
    ASSERT_GT(summary, 0u);
    EXPECT_EQ(output[summary - 1], '\n') << output;
    EXPECT_FALSE(fs::exists(scratch.path() + "/r/ann.qfb.dad"));
}

// A database whose open backup cannot be ended is told once, by the request, and the run ends
// with the general failure line that points at it.
// A backup killed while it ran leaves the mail server's mark on the database: the next
// incremental of it fails, and says how to clear the mark; after the reset it backs up.
TEST_F(Kyvqrtc, AMarkLeftByAKilledBackupIsToldWithItsRemedy) {
    telva("create marked.qfb --kb 64 --logged --seed 3");
    telva("backup-mark marked.qfb");
    int status = -1;
    std::string output = run("incremental marked.qfb -VORNPWD=secret", &status);
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find(message(6473, "marked.qfb", "marked.qfb")), std::string::npos) << output;
    output = run("resetdatabase marked.qfb", &status);
    ASSERT_EQ(status, 0) << output;
    output = run("incremental marked.qfb -VORNPWD=secret", &status);
    EXPECT_EQ(status, 0) << output;
}

TEST_F(Kyvqrtc, ResetFailureIsToldOnce) {
    telva("create idle.qfb --kb 64 --seed 6");
    int status = -1;
    const std::string output = run("resetdatabase idle.qfb", &status);
    EXPECT_EQ(status, 402 & 0xFF) << output;
    EXPECT_EQ(count(output, "ZLD5971E"), 1u) << output;
    EXPECT_NE(output.find(line(151)), std::string::npos) << output;
}

// A listing that cannot be written (standard output on a full disk) ends as a failure.
TEST_F(Kyvqrtc, OutputThatCannotBeWrittenIsAFailure) {
    int status = -1;
    const std::string output = run("query kyvora >/dev/full", &status);
    EXPECT_EQ(status, 411 & 0xFF) << output;
}

// A new storage password whose verification differs is told as such.
TEST_F(Kyvqrtc, PasswordVerificationMismatchIsTold) {
    int status = -1;
    const std::string output = run("changevornpwd secret newpw3 other", &status);
    EXPECT_EQ(status, 422 & 0xFF) << output;
    EXPECT_NE(output.find(line(267)), std::string::npos) << output;
}

// A new RV5 password whose verification differs only in case is refused (RV5 passwords keep
// their case) before the engine is asked.
TEST_F(Kyvqrtc, RV5PasswordVerificationIsExact) {
    int status = -1;
    const std::string output = run("updaterv5pwd oldpw NewPw1 newpw1", &status);
    EXPECT_EQ(status, 422 & 0xFF) << output;
}

// The RV5 road through the client as a user runs it from a plain installation: KYVI_DIR names
// the installation's bin/ folder (where kyvqrtc, kyvrv5c and the catalog are installed), the
// preferences file lies elsewhere. The RV5 stand-in instance NODE0000 keeps the mail server's
// RV5-held database mail/r1.qfb in KYVDB and stores its images and logs under the client's own
// storage node, with the token that one logon with the node's password left (GENERATE), so
// that the commands without a password option need no prompt.
class KyvqrtcRv5Road : public Kyvqrtc {
protected:
    std::string rv5Home;

    void SetUp() override {
        Kyvqrtc::SetUp();
        if (HasFatalFailure()) return;
        installDir = kPrefix + "/bin/";
        configFile = prefs;
        rv5Home = scratch.path() + "/rv5";
        fs::create_directories(rv5Home);
        extraEnvironment = "RV5_STANDIN_HOME='" + rv5Home + "'";
        std::ofstream(options) << "SERVERNAME TESTSRV\nNODENAME NODE1\nSTOREDIR " << store
                               << "\nPASSWORDACCESS GENERATE\n";
        std::ofstream(prefs, std::ios::app) << "RV5USER kyvuser\nRV5ALtdbname ALT1\n";
        rv5admin("init NODE0000 --vendoropt '" + options + "'");
        rv5admin("user add kyvuser", "pw1");
        rv5admin("vendor-logon", "secret");
        telvadmin("rv5 init KYVDB NODE0000");
        telvadmin("rv5 create mail/r1.qfb --group MAILTS1 --class mail --kb 64 --seed 7");
    }
    // Runs an installed stand-in admin program with arguments (already quoted for the shell)
    // and a line on its standard input; expects success and returns its output.
    std::string installed(const std::string& program, const std::string& arguments,
                          const std::string& input = "") const {
        int status = -1;
        const std::string output =
            runCommand("echo '" + input + "' | env LD_LIBRARY_PATH='" + libDirs + "' RV5_STANDIN_HOME='" + rv5Home +
                           "' QRTI_CONFIG='" + options + "' ASAN_OPTIONS=detect_leaks=0 '" + kPrefix + "/bin/" +
                           program + "' " + arguments,
                       &status);
        EXPECT_EQ(status, 0) << program << " " << arguments << ": " << output;
        return output;
    }
    std::string rv5admin(const std::string& arguments, const std::string& input = "") const {
        return installed("rv5admin", arguments, input);
    }
    std::string telvadmin(const std::string& arguments) const {
        return installed("telvadmin", "-d '" + mailDir + "' " + arguments);
    }
    // The RV5-held database's member digest.
    std::string heldDigest() const { return rv5admin("digest KYVDB MAILTS1 mail/r1.qfb"); }
    // Runs kyvqrtc and expects exit code 0 and each of the texts in its output.
    void step(const std::string& arguments, const std::vector<std::string>& texts) {
        int status = -1;
        const std::string output = run(arguments, &status);
        EXPECT_EQ(status, 0) << arguments << ":\n" << output;
        for (const auto& text : texts) EXPECT_NE(output.find(text), std::string::npos) << arguments << ":\n" << output;
    }
};

TEST_F(KyvqrtcRv5Road, LostHeldDatabaseComesBackFromTheInstallationAsInstalled) {
    step("updaterv5pwd pw1 pw1 pw1", {line(260)});
    step("fullselective -VORNPWD=secret", {message(7048, "KYVDB")});
    telvadmin("write mail/r1.qfb --offset 8192 --len 2048 --byte 66");
    step("rv5archivelog -VORNPWD=secret", {line(7056)});
    const std::string beforeLoss = heldDigest();
    rv5admin("rm KYVDB MAILTS1 mail/r1.qfb");
    ASSERT_NE(heldDigest(), beforeLoss);

    step("rv5restore -full -rv5containerpath='" + scratch.path() + "/alt1' -rv5logpath='" + scratch.path() +
             "/alt1-logs' -VORNPWD=secret",
         {message(7045, "KYVDB", "ALT1"), message(5309, "KYVDB")});
    step("rv5rollforward -applylogs -VORNPWD=secret", {message(7065, "ALT1")});
    step("rv5activatedbs '*' -replace=yes", {message(5312, "mail/r1.qfb")});
    EXPECT_EQ(heldDigest(), beforeLoss);
}

// A full backup whose storage server refuses a step of the RV5 backup groups fails; the
// earlier full backup stays the one that the query lists and the restore brings back.
TEST_F(KyvqrtcRv5Road, AFullBackupFailingAtAGroupStepLeavesTheEarlierOneToRestore) {
    step("updaterv5pwd pw1 pw1 pw1", {line(260)});
    step("fullselective -VORNPWD=secret", {message(7048, "KYVDB")});
    const std::string atBackup = heldDigest();
    const std::string listed = run("query rv5backup -full -VORNPWD=secret", nullptr);

    // The second one: the table space's group cannot be opened (the engine's second group call).
    const std::string environment = extraEnvironment;
    extraEnvironment += " QRT_STANDIN_FAULTS='qrtGroupHandler#2=2302'";
    int status = -1;
    const std::string output = run("fullselective -VORNPWD=secret", &status);
    extraEnvironment = environment;
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find(message(7049, "KYVDB")), std::string::npos) << output;

    EXPECT_EQ(run("query rv5backup -full -VORNPWD=secret", &status), listed);
    EXPECT_EQ(status, 0);
    rv5admin("rm KYVDB MAILTS1 mail/r1.qfb");
    step("rv5restore -full -rv5containerpath='" + scratch.path() + "/alt1' -rv5logpath='" + scratch.path() +
             "/alt1-logs' -VORNPWD=secret",
         {message(7045, "KYVDB", "ALT1"), message(5309, "KYVDB")});
    step("rv5rollforward -applylogs -VORNPWD=secret", {message(7065, "ALT1")});
    step("rv5activatedbs '*' -replace=yes", {message(5312, "mail/r1.qfb")});
    EXPECT_EQ(heldDigest(), atBackup);
}

// The roll-forward killed where it replaces the restored database's entry in the RV5 pending
// file: before the new file is renamed into place the entry awaits its roll-forward, after it
// the entry awaits the activation; never is it gone. A re-run then completes the road.
struct RollForwardKill {
    const char* when;                  // before or after the rename onto the pending file
    std::vector<std::string> entries;  // what the pending file then holds: "database kind"
};
void PrintTo(const RollForwardKill& kill, std::ostream* out) { *out << "killed " << kill.when << " the rename"; }

class KyvqrtcRv5RollForwardKill : public KyvqrtcRv5Road, public ::testing::WithParamInterface<RollForwardKill> {
protected:
    // The RV5 pending file's entries (beside the preferences file): "database kind" each.
    std::vector<std::string> pendingEntries() const {
        constexpr size_t kHeader = 80, kEntry = 3056, kKindAt = 2560, kNameAt = 2610, kNameSize = 15;
        std::vector<std::string> entries;
        for (const auto& file : fs::directory_iterator(fs::path(prefs).parent_path())) {
            const std::string name = file.path().filename().string();
            if (name.size() < 8 || name.compare(name.size() - 8, 8, ".rv5pend") != 0) continue;
            const std::string bytes = fileText(file.path().string());
            for (size_t at = kHeader; at + kEntry <= bytes.size(); at += kEntry) {
                uint32_t kind = 0;
                memcpy(&kind, bytes.data() + at + kKindAt, sizeof kind);
                const std::string database(bytes.data() + at + kNameAt,
                                           strnlen(bytes.data() + at + kNameAt, kNameSize));
                entries.push_back(database + " " + std::to_string(kind));
            }
        }
        return entries;
    }
};

TEST_P(KyvqrtcRv5RollForwardKill, LeavesTheRestoredDatabasesEntry) {
    step("updaterv5pwd pw1 pw1 pw1", {line(260)});
    step("fullselective -VORNPWD=secret", {message(7048, "KYVDB")});
    const std::string atBackup = heldDigest();
    rv5admin("rm KYVDB MAILTS1 mail/r1.qfb");
    step("rv5restore -full -rv5containerpath='" + scratch.path() + "/alt1' -rv5logpath='" + scratch.path() +
             "/alt1-logs' -VORNPWD=secret",
         {message(7045, "KYVDB", "ALT1")});
    ASSERT_EQ(pendingEntries(), (std::vector<std::string>{"ALT1 128"}));

    const std::string environment = extraEnvironment;
    extraEnvironment += " LD_PRELOAD='" + std::string(KYV_TEST_FILE_ORDER_PRELOAD) + "' KYV_TEST_FILE_KILL='" +
                        GetParam().when + " rename .rv5pend' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\"";
    int status = -1;
    const std::string output = run("rv5rollforward -applylogs -VORNPWD=secret", &status);
    extraEnvironment = environment;
    ASSERT_NE(status, 0) << "the run was to be killed:\n" << output;
    EXPECT_EQ(pendingEntries(), GetParam().entries);

    // The re-run finds the roll-forward done (or nothing left to roll forward) and the entry
    // is ready; the activation brings the database back as it was at the backup.
    run("rv5rollforward -applylogs -VORNPWD=secret", &status);
    EXPECT_EQ(pendingEntries(), (std::vector<std::string>{"ALT1 288"}));
    step("rv5activatedbs '*' -replace=yes", {message(5312, "mail/r1.qfb")});
    EXPECT_EQ(heldDigest(), atBackup);
}

INSTANTIATE_TEST_SUITE_P(AtTheReplace, KyvqrtcRv5RollForwardKill,
                         ::testing::Values(RollForwardKill{"before", {"ALT1 128"}},
                                           RollForwardKill{"after", {"ALT1 288"}}),
                         [](const ::testing::TestParamInfo<RollForwardKill>& info) {
                             return std::string(info.param.when) + "TheRename";
                         });

// An activation with replace whose copy fails, or that is killed while the mail server copies,
// leaves the live held database as it was; the same command run again puts the restored one in
// its place.
TEST_F(KyvqrtcRv5Road, AFailedOrKilledActivationWithReplaceKeepsTheLiveDatabase) {
    step("updaterv5pwd pw1 pw1 pw1", {line(260)});
    step("fullselective -VORNPWD=secret", {message(7048, "KYVDB")});
    step("rv5restore -full -rv5containerpath='" + scratch.path() + "/alt1' -rv5logpath='" + scratch.path() +
             "/alt1-logs' -VORNPWD=secret",
         {message(7045, "KYVDB", "ALT1")});
    step("rv5rollforward -applylogs -VORNPWD=secret", {message(7065, "ALT1")});
    const std::string restored = rv5admin("digest ALT1 MAILTS1 mail/r1.qfb");
    telvadmin("write mail/r1.qfb --offset 8192 --len 2048 --byte 66");
    const std::string live = heldDigest();
    ASSERT_NE(live, restored);

    const std::string pause = marker("copy");
    const struct Row {
        const char* what;
        std::string faults;  // of the mail server
        bool kill;           // killed while paused in the copy
    } rows[] = {
        {"the copy fails", "QFBRV5FastCopy#1=7020", false},
        {"killed in the copy", "QFBRV5FastCopy:replace#1^" + pause, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string standIns = extraEnvironment;
        extraEnvironment += " TELVA_STANDIN_FAULTS='" + row.faults + "'";
        const pid_t pid = start("rv5activatedbs '*' -replace=yes");
        extraEnvironment = standIns;
        ASSERT_GT(pid, 0);
        if (row.kill) {
            EXPECT_TRUE(paused(pause)) << output();
            kill(pid, SIGKILL);
        }
        const int status = finish(pid);
        release(pause);
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output();
        EXPECT_EQ(heldDigest(), live) << output();
    }
    step("rv5activatedbs '*' -replace=yes", {message(5312, "mail/r1.qfb")});
    EXPECT_EQ(heldDigest(), restored);
}

}  // namespace

namespace {

class KyvqrtcPick : public Kyvqrtc {
protected:
    // Three databases backed up, then lost.
    void backUpThreeAndLoseThem() {
        for (const char* name : {"a1.qfb", "b2.qfb", "c3.qfb"}) telva(std::string("create ") + name + " --kb 64 --seed 4");
        int status = -1;
        const std::string output = run("incremental '*' -VORNPWD=secret -Quiet", &status);
        ASSERT_EQ(status, 0) << output;
        for (const char* name : {"a1.qfb", "b2.qfb", "c3.qfb"}) fs::remove(mailDir + "/" + name);
    }
    size_t restoredCount() const {
        size_t found = 0;
        for (const char* name : {"a1.qfb", "b2.qfb", "c3.qfb"}) found += fs::exists(mailDir + "/" + name + ".dad");
        return found;
    }
    void startRestore(PtyChild& child) {
        const std::string command = commandLine("restore '*' -PICk -VORNPWD=secret");
        ASSERT_TRUE(child.start([command] {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            return 127;
        }));
    }
};

TEST_F(KyvqrtcPick, PickedEntryAloneIsRestored) {
    backUpThreeAndLoseThem();
    PtyChild child;
    startRestore(child);
    ASSERT_TRUE(child.waitFor(line(5552))) << child.screen();
    child.type("2\n");
    ASSERT_TRUE(child.waitFor(line(5552))) << child.screen();
    child.type("O\n");
    EXPECT_EQ(child.finish(), 0) << child.screen();
    EXPECT_EQ(restoredCount(), 1u);
    EXPECT_TRUE(fs::exists(mailDir + "/b2.qfb.dad"));
}

// kyvqrtc holds passwords: it writes no core file (core size limit 0), and once the engine has
// read its command line the process list shows no password of it, neither an option's nor a
// positional one. Looked at while it waits at the terminal: at the pick list, and for the new
// password of a password change.
TEST_F(KyvqrtcPick, HoldsNoPasswordInItsArgumentsAndWritesNoCore) {
    backUpThreeAndLoseThem();
    PtyChild picking;
    startRestore(picking);
    ASSERT_TRUE(picking.waitFor(line(5552))) << picking.screen();
    std::string shown = commandLineOf(picking.pid());
    EXPECT_NE(shown.find(" restore * -PICk -VORNPWD=xxxxxx"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
    EXPECT_EQ(coreLimitsOf(picking.pid()), "0 0");
    picking.type("\x04");
    EXPECT_EQ(picking.finish(), 415 & 0xFF) << picking.screen();

    PtyChild changing;
    const std::string command = commandLine("changevornpwd secret");
    ASSERT_TRUE(changing.start([command] {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        return 127;
    }));
    ASSERT_TRUE(changing.waitFor(line(263))) << changing.screen();
    shown = commandLineOf(changing.pid());
    EXPECT_NE(shown.find(" changevornpwd xxxxxx"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
    EXPECT_EQ(coreLimitsOf(changing.pid()), "0 0");
    changing.type("\x04");
    changing.finish();
}

TEST_F(KyvqrtcPick, EndOfInputOrInterruptAtThePromptCancels) {
    backUpThreeAndLoseThem();
    for (const char* key : {"\x04", "\x03"}) {
        PtyChild child;
        startRestore(child);
        ASSERT_TRUE(child.waitFor(line(5552))) << child.screen();
        child.type(key);
        EXPECT_EQ(child.finish(), 415 & 0xFF) << child.screen();
        EXPECT_NE(child.screen().find(line(150)), std::string::npos) << child.screen();
        EXPECT_EQ(restoredCount(), 0u);
    }
}

}  // namespace

namespace {

// Activations and restores of the same databases at once, as separate kyvqrtc processes.
class KyvqrtcRace : public Kyvqrtc {
protected:
    // A kyvqrtc run in the background; what it prints goes to a file.
    class Background {
    public:
        Background(const std::string& command, const std::string& outputFile) : output_(outputFile) {
            const std::string shell = command + " >'" + outputFile + "' 2>&1 </dev/null";
            pid_ = fork();
            if (pid_ == 0) {
                execl("/bin/sh", "sh", "-c", shell.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
        }
        ~Background() {
            if (pid_ > 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        Background(const Background&) = delete;
        Background& operator=(const Background&) = delete;

        // The exit status (-1 when it did not exit normally).
        int wait() {
            int status = -1;
            if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        void killNow() {
            if (pid_ <= 0) return;
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        std::string output() const { return fileText(output_); }

    private:
        pid_t pid_ = -1;
        std::string output_;
    };

    // The databases backed up, lost, and restored without activation: each waits as
    // "<name>.dad" in the pending list. Returns their digests as backed up.
    std::vector<std::string> restoredAndPending(const std::vector<std::string>& names, int kb) {
        std::vector<std::string> digests;
        for (size_t idx = 0; idx < names.size(); ++idx)
            telva("create " + names[idx] + " --kb " + std::to_string(kb) + " --seed " + std::to_string(idx + 11));
        int status = -1;
        std::string output = run("incremental '*' -VORNPWD=secret -Quiet", &status);
        EXPECT_EQ(status, 0) << output;
        for (const std::string& name : names) {
            digests.push_back(digest(name));
            fs::remove(mailDir + "/" + name);
        }
        output = run("restore '*' -VORNPWD=secret -Quiet", &status);
        EXPECT_EQ(status, 0) << output;
        for (const std::string& name : names) EXPECT_TRUE(fs::exists(mailDir + "/" + name + ".dad")) << name;
        return digests;
    }
    std::string shownState(const std::string& name) const {
        const std::string shown = telva("show '" + mailDir + "/" + name + "'");
        const size_t at = shown.find("offline=");
        return at == std::string::npos ? shown : shown.substr(at, shown.find('\n', at) - at);
    }
};

// Two activations started one after the other while the first is still at work: each
// database is activated by exactly one of them, the other says why it leaves it alone (held
// by the other run, or already put in place), and every database ends as it was restored.
TEST_F(KyvqrtcRace, TwoActivationsAtOnceActivateEachDatabaseOnce) {
    const std::vector<std::string> names = {"a1.qfb", "b2.qfb", "c3.qfb"};
    const std::vector<std::string> restored = restoredAndPending(names, 64);
    // The first run stands still while it brings a1 online (a1 put in place); the second runs
    // meanwhile, from start to end.
    const std::string pause = marker("online");
    extraEnvironment = "TELVA_STANDIN_FAULTS='QFBBringDatabaseOnline#1^" + pause + "'";
    Background first(commandLine("activatedbs -applylogs -VORNPWD=secret"), scratch.file("first.out"));
    extraEnvironment.clear();
    ASSERT_TRUE(paused(pause)) << first.output();
    ASSERT_FALSE(fs::exists(mailDir + "/a1.qfb.dad"));
    int status = -1;
    const std::string second = run("activatedbs -applylogs -VORNPWD=secret", &status);
    release(pause);
    const int firstStatus = first.wait();
    const std::string firstOutput = first.output();

    size_t firstActivated = 0;
    for (size_t idx = 0; idx < names.size(); ++idx) {
        const char* name = names[idx].c_str();
        EXPECT_FALSE(fs::exists(mailDir + "/" + names[idx] + ".dad")) << name;
        EXPECT_EQ(digest(names[idx]), restored[idx]) << name;
        EXPECT_EQ(shownState(names[idx]), "offline=0") << name;
        const std::string activatedLine = message(5312, name);
        const size_t byFirst = count(firstOutput, activatedLine);
        EXPECT_EQ(byFirst + count(second, activatedLine), 1u) << name;
        firstActivated += byFirst;
        // The run that left it alone says why.
        const std::string& other = byFirst == 1 ? second : firstOutput;
        const std::string dad = mailDir + "/" + names[idx] + ".dad";
        EXPECT_EQ(count(other, message(5732, name)) + count(other, message(5733, dad.c_str())), 1u) << name << "\n"
                                                                                                 << other;
    }
    // The first put a1 in place before the second began.
    EXPECT_EQ(count(firstOutput, message(5312, "a1.qfb")), 1u) << firstOutput;
    EXPECT_EQ(firstStatus, firstActivated == names.size() ? 0 : 402 & 0xFF) << firstOutput;
    EXPECT_EQ(status, 402 & 0xFF) << second;
    // Nothing waits any more.
    const std::string third = run("activatedbs -applylogs -VORNPWD=secret", &status);
    EXPECT_EQ(status, 0) << third;
    EXPECT_EQ(count(third, head(5312)), 0u) << third;
}

// An activation while a second restore (with replace) rewrites the restored file of a pending
// database: the activation leaves it alone and says so, the restore completes, and the next
// activation puts the whole restored database in place.
TEST_F(KyvqrtcRace, ARestoreUnderWayIsNotActivated) {
    const std::vector<std::string> restored = restoredAndPending({"big.qfb"}, 16384);
    const uintmax_t fullSize = fs::file_size(mailDir + "/big.qfb.dad");
    int status = -1;
    std::string output = run("set replace=yes", &status);
    ASSERT_EQ(status, 0) << output;
    // The restore stands still in the middle of its data while the activation runs.
    const std::string pause = marker("get");
    extraEnvironment = "QRT_STANDIN_FAULTS='qrtGetData#3^" + pause + "'";
    Background restore(commandLine("restore big.qfb -VORNPWD=secret"), scratch.file("restore.out"));
    extraEnvironment.clear();
    ASSERT_TRUE(paused(pause)) << restore.output();
    output = run("activatedbs -VORNPWD=secret", &status);
    release(pause);
    EXPECT_EQ(status, 402 & 0xFF) << output;
    EXPECT_NE(output.find(message(5732, "big.qfb")), std::string::npos) << output;
    EXPECT_EQ(count(output, message(5312, "big.qfb")), 0u) << output;
    EXPECT_FALSE(fs::exists(mailDir + "/big.qfb"));

    const int restoreStatus = restore.wait();
    ASSERT_EQ(restoreStatus, 0) << restore.output();
    EXPECT_EQ(fs::file_size(mailDir + "/big.qfb.dad"), fullSize);
    output = run("activatedbs -VORNPWD=secret", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(count(output, message(5312, "big.qfb")), 1u) << output;
    EXPECT_EQ(digest("big.qfb"), restored[0]);
}

// Two activations with logs at once, of two databases of one server waiting in two pending
// lists (two preferences files, as the plug-in's beside a user's): both need the same archived
// extents, which the mail server takes from its one log folder and deletes after replaying each.
// Each extent is fetched by one of them at a time, so in every round both succeed and both
// databases reach their latest state (both begin their recoveries together).
TEST_F(KyvqrtcRace, TwoRecoveriesOfOneServerAtOnceBothSucceed) {
    const std::vector<std::string> names = {"d1.qfb", "d2.qfb"};
    telva("set STANDIN_ExtentKB=1024");
    telva("log-switch");
    for (size_t idx = 0; idx < names.size(); ++idx)
        telva("create " + names[idx] + " --kb 2048 --logged --seed " + std::to_string(idx + 21));
    int status = -1;
    std::string output = run("incremental '*' -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << output;
    // Four extents, each holding writes of both databases.
    for (int extent = 0; extent < 4; ++extent) {
        for (size_t idx = 0; idx < names.size(); ++idx)
            telva("write " + names[idx] + " --offset " + std::to_string(extent * 400000) + " --len 400000 --byte " +
                  std::to_string(30 + extent * 2 + static_cast<int>(idx)));
        telva("log-switch");
    }
    output = run("archivelog -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << output;
    std::vector<std::string> latest;
    for (const std::string& name : names) {
        latest.push_back(digest(name));
        fs::remove(mailDir + "/" + name);
    }

    // Each database restored into the pending list of its own preferences file; what waits is
    // kept, to be put back for every round.
    const std::string otherPrefs = scratch.path() + "/other/kyvqrt.cfg";
    fs::create_directories(fs::path(otherPrefs).parent_path());
    fs::copy_file(prefs, otherPrefs);
    const std::string configs[] = {prefs, otherPrefs};
    const std::string kept = scratch.path() + "/kept";
    fs::create_directories(kept);
    for (size_t idx = 0; idx < names.size(); ++idx) {
        configFile = configs[idx];
        output = run("restore " + names[idx] + " -VORNPWD=secret -Quiet", &status);
        ASSERT_EQ(status, 0) << output;
        fs::copy_file(mailDir + "/" + names[idx] + ".dad", kept + "/" + names[idx] + ".dad");
        fs::copy_file(fs::path(configs[idx]).parent_path() / "alpha.pdb", kept + "/" + std::to_string(idx) + ".pdb");
    }
    configFile.clear();

    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (size_t idx = 0; idx < names.size(); ++idx) {
            fs::remove(mailDir + "/" + names[idx]);
            fs::copy_file(kept + "/" + names[idx] + ".dad", mailDir + "/" + names[idx] + ".dad",
                          fs::copy_options::overwrite_existing);
            fs::copy_file(kept + "/" + std::to_string(idx) + ".pdb", fs::path(configs[idx]).parent_path() / "alpha.pdb",
                          fs::copy_options::overwrite_existing);
        }
        // Both stand at the start of their recovery until both are there; then both go on.
        std::vector<std::unique_ptr<Background>> runs;
        std::vector<std::string> starts;
        for (size_t idx = 0; idx < names.size(); ++idx) {
            starts.push_back(marker("recovery" + std::to_string(idx)));
            configFile = configs[idx];
            extraEnvironment = "TELVA_STANDIN_FAULTS='QFBRecoverDatabases#1^" + starts[idx] + "'";
            runs.emplace_back(new Background(commandLine("activatedbs -applylogs -VORNPWD=secret"),
                                             scratch.file("activation" + std::to_string(idx) + ".out")));
        }
        configFile.clear();
        extraEnvironment.clear();
        for (const std::string& start : starts) EXPECT_TRUE(paused(start));
        for (const std::string& start : starts) release(start);
        for (size_t idx = 0; idx < names.size(); ++idx) {
            EXPECT_EQ(runs[idx]->wait(), 0) << runs[idx]->output();
            EXPECT_EQ(count(runs[idx]->output(), message(5312, names[idx].c_str())), 1u) << runs[idx]->output();
            EXPECT_EQ(digest(names[idx]), latest[idx]) << names[idx];
        }
        if (HasFailure()) break;
    }
}

// An activation killed after it renamed a restored file into place, before the database was
// online: the same command run again brings it online, and nothing waits afterwards.
TEST_F(KyvqrtcRace, ARerunCompletesAKilledActivation) {
    const std::vector<std::string> restored = restoredAndPending({"k1.qfb"}, 64);
    const std::string pause = marker("online");
    extraEnvironment = "TELVA_STANDIN_FAULTS='QFBBringDatabaseOnline#1^" + pause + "'";
    Background killed(commandLine("activatedbs -VORNPWD=secret"), scratch.file("killed.out"));
    extraEnvironment.clear();
    ASSERT_TRUE(paused(pause)) << killed.output();
    ASSERT_TRUE(fs::exists(mailDir + "/k1.qfb"));
    killed.killNow();
    release(pause);
    EXPECT_NE(shownState("k1.qfb"), "offline=0");

    int status = -1;
    std::string output = run("activatedbs -VORNPWD=secret", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(count(output, message(5312, "k1.qfb")), 1u) << output;
    EXPECT_EQ(shownState("k1.qfb"), "offline=0");
    EXPECT_EQ(digest("k1.qfb"), restored[0]);
    EXPECT_FALSE(fs::exists(mailDir + "/k1.qfb.kyvclaim"));
    output = run("activatedbs -VORNPWD=secret", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(count(output, head(5312)), 0u) << output;
}

}  // namespace

namespace {

// The restore write path under an operator's worst day: in-place restores (-ACTIVate=yes
// -REPlace=yes) and restores without activation killed at several points, a damaged backup
// restored in place, a backup racing an in-place restore, and the order of the durable steps.
// Whatever happens, the live database stays as it was until a restored copy is complete, and a
// re-run of the same command completes the work.
class KyvqrtcRestoreWrite : public Kyvqrtc {
protected:
    const std::string kDb = "big.qfb";
    std::string backedUp;    // digest of the database as backed up
    std::string live;        // digest of the live database after a later write
    uintmax_t liveSize = 0;  // its size (the image of the backup has the same)

    void SetUp() override {
        Kyvqrtc::SetUp();
        if (HasFatalFailure()) return;
        int status = -1;
        std::string output = run("set buffersize=64", &status);  // many small pieces: time to stop a run
        ASSERT_EQ(status, 0) << output;
        telva("create " + kDb + " --kb 4096 --seed 7");
        backedUp = digest(kDb);
        output = run("incremental '*' -VORNPWD=secret -Quiet", &status);
        ASSERT_EQ(status, 0) << output;
        telva("write " + kDb + " --offset 8192 --len 700 --byte 5A");
        live = digest(kDb);
        ASSERT_NE(live, backedUp);
        liveSize = fs::file_size(mailDir + "/" + kDb);
    }

    ino_t liveInode() const {
        struct stat status;
        return stat((mailDir + "/" + kDb).c_str(), &status) == 0 ? status.st_ino : 0;
    }
    // True when a restore writes a new copy of the database that holds at least bytes: any file
    // beside it named after it, or the live file itself rewritten (a new file, or cut short)
    // when it was inode.
    bool copyHolds(uintmax_t bytes, ino_t inode) const {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(mailDir, error)) {
            const std::string name = entry.path().filename().string();
            struct stat status;
            if (name.find(kDb) == std::string::npos || stat(entry.path().c_str(), &status) != 0) continue;
            const uintmax_t size = static_cast<uintmax_t>(status.st_size);
            const bool rewritten = name == kDb && (size < liveSize || status.st_ino != inode);
            if (size >= bytes && (name != kDb || rewritten)) return true;
        }
        return false;
    }
    // Runs kyvqrtc with arguments under the file-call recorder; its exit status, output and the
    // recorded calls in order.
    int runRecorded(const std::string& arguments, std::string* output, std::vector<std::string>* calls) {
        const std::string log = scratch.path() + "/order-" + std::to_string(recordedRuns++) + ".txt";
        extraEnvironment = "LD_PRELOAD='" + std::string(KYV_TEST_FILE_ORDER_PRELOAD) + "' KYV_TEST_FILE_ORDER='" + log +
                           "' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\"";
        int status = -1;
        *output = run(arguments, &status);
        extraEnvironment.clear();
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

    // Extents of 4 MB from here on, and lg.qfb with two writes of 2 MB after its backup, each
    // in an archived extent of its own.
    void loggedDbWithTwoArchivedExtents() {
        telva("set STANDIN_ExtentKB=4096");
        telva("log-switch");
        loggedDbWithArchivedWrites(4096, 0, 2000000);
    }

    // A logged database lg.qfb of kb KB with a first write, backed up; then two writes of len
    // bytes at offset (bytes 5A, then 5B), each in an extent of its own; the extents archived.
    void loggedDbWithArchivedWrites(int kb, size_t offset, size_t len) {
        telva("create lg.qfb --kb " + std::to_string(kb) + " --logged --seed 4");
        telva("write lg.qfb --offset 0 --len 512 --byte 41");
        int status = -1;
        std::string output = run("incremental lg.qfb -VORNPWD=secret -Quiet", &status);
        ASSERT_EQ(status, 0) << output;
        for (const char* byte : {"5A", "5B"}) {
            telva("write lg.qfb --offset " + std::to_string(offset) + " --len " + std::to_string(len) + " --byte " +
                  byte);
            telva("log-switch");
        }
        output = run("archivelog -VORNPWD=secret -Quiet", &status);
        ASSERT_EQ(status, 0) << output;
    }

    // The name of a file in folder whose name passes matches and that holds at least bytes, or
    // "" when there is none.
    static std::string fileIn(const std::string& folder, const std::function<bool(const std::string&)>& matches,
                              uintmax_t bytes) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            struct stat status;
            if (matches(name) && stat(entry.path().c_str(), &status) == 0 &&
                static_cast<uintmax_t>(status.st_size) >= bytes)
                return name;
        }
        return "";
    }
    // Starts "activatedbs -applylogs" with more arguments, standing still at every get-data
    // call (the pause gets), and lets it go on one get at a time until its recovery has written
    // at least 512 KB of a log into the log folder that was not among before (a log fetched
    // ahead, ".dad", or not, when ahead says which): its process id (held in a get then), and
    // in writing the log's name ("" when none came).
    pid_t startRecovery(const std::string& more, const std::vector<std::string>& before, const bool* ahead,
                        std::string* writing) {
        extraEnvironment = "QRT_STANDIN_FAULTS='qrtGetData#*^" + gets + "'";
        const pid_t pid = start("activatedbs -applylogs -VORNPWD=secret " + more);
        extraEnvironment.clear();
        if (pid <= 0) return pid;
        const auto matches = [&](const std::string& name) {
            return name.find("ext") != std::string::npos &&
                   (ahead == nullptr || (name.find(".tlx.dad") != std::string::npos) == *ahead) &&
                   std::find(before.begin(), before.end(), name) == before.end();
        };
        writing->clear();
        stepUntil(pid, gets, [&]() {
            *writing = fileIn(mailDir + "/translog", matches, 512 * 1024);
            return !writing->empty();
        });
        return pid;
    }
    // The pause of the runs that stand still at every get-data call.
    const std::string gets = marker("gets");
    // The extent a file name is about ("ext%08u.tlx" inside a copy's or a ".dad" name).
    static std::string extentOf(const std::string& name) {
        const size_t at = name.find("ext");
        return at == std::string::npos ? name : name.substr(at, 15);
    }
    // The names in a folder, hidden or not, sorted.
    static std::vector<std::string> namesIn(const std::string& folder) {
        std::vector<std::string> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    // Files beside the database named after it, hidden or not, other than the database.
    std::vector<std::string> filesBeside() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(mailDir)) {
            const std::string name = entry.path().filename().string();
            if (name != kDb && name.find(kDb) != std::string::npos) found.push_back(name);
        }
        return found;
    }
};

// A run stopped before its copy is complete leaves the database (and, without activation, the
// absence of a ".dad") as it was; the same command run again restores the backup.
TEST_F(KyvqrtcRestoreWrite, KilledRunLeavesTheLiveDatabaseAndTheReRunCompletesIt) {
    const std::string inPlace = "restore " + kDb + " -ACTIVate=yes -REPlace=yes -VORNPWD=secret -Quiet";
    const std::string pending = "restore " + kDb + " -VORNPWD=secret -Quiet";
    // The run stands still at every get-data call (or once, when its copy is complete) and is
    // let on one call at a time until its copy holds stopAt bytes; then it gets the signal.
    const std::string inGets = "QRT_STANDIN_FAULTS='qrtGetData#*^" + gets + "'";
    const std::string atTheEnd = "TELVA_STANDIN_FAULTS='QFBBackupEndApplyChangeInfo#1^" + gets + "'";
    const std::string none;
    const struct Row {
        const char* what;
        const std::string& arguments;
        int signal;                 // sent once the copy holds stopAt bytes; 0: none
        const std::string& faults;  // where the run stands still so that it can be stopped there
        uintmax_t stopAt;           // bytes of the copy
        rlim_t fileLimit;           // RLIMIT_FSIZE of the run; 0: none
    } rows[] = {
        {"SIGTERM in the image", inPlace, SIGTERM, inGets, 256 * 1024, 0},
        {"SIGHUP in the image", inPlace, SIGHUP, inGets, 256 * 1024, 0},
        {"SIGINT in the image", inPlace, SIGINT, inGets, 256 * 1024, 0},
        {"SIGKILL in the image", inPlace, SIGKILL, inGets, 1024 * 1024, 0},
        {"SIGKILL while the copy is completed", inPlace, SIGKILL, atTheEnd, liveSize, 0},
        {"a file size limit", inPlace, 0, none, 0, 1024 * 1024},
        {"SIGKILL of a restore without activation", pending, SIGKILL, inGets, 1024 * 1024, 0},
    };
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The live database differs from the backup (and from what the rows before left).
        telva("write " + kDb + " --offset 8192 --len 700 --byte " + std::to_string(60 + round++));
        const std::string before = digest(kDb);
        ASSERT_NE(before, backedUp);
        const ino_t inode = liveInode();
        extraEnvironment = row.faults;
        const pid_t pid = start(row.arguments, row.fileLimit);
        ASSERT_GT(pid, 0);
        if (row.signal != 0) {
            const bool writing = stepUntil(pid, gets, [&]() { return copyHolds(row.stopAt, inode); });
            kill(pid, row.signal);
            EXPECT_TRUE(writing) << output();
            stepToTheEnd(pid, gets);  // a run that handles the signal goes on to its end
        }
        extraEnvironment.clear();
        const int status = finish(pid);
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output();
        EXPECT_EQ(digest(kDb), before) << output();
        EXPECT_FALSE(fs::exists(mailDir + "/" + kDb + ".dad")) << "a .dad appears only when complete";
        // The listing shows the database once, and no copy of it.
        const std::string listing = run("query kyvora '*'", nullptr);
        std::istringstream listed(listing);
        size_t linesNamingIt = 0;
        for (std::string line; std::getline(listed, line);) linesNamingIt += line.find(kDb) != std::string::npos;
        EXPECT_EQ(linesNamingIt, 1u) << listing;

        extraEnvironment.clear();
        int rerun = -1;
        const std::string again = run(row.arguments, &rerun);
        EXPECT_EQ(rerun, 0) << again;
        if (&row.arguments == &inPlace) {
            EXPECT_EQ(digest(kDb), backedUp);
            EXPECT_EQ(filesBeside(), std::vector<std::string>{}) << "the copy of the killed run is gone";
        } else {
            EXPECT_EQ(digest(kDb), before);
            EXPECT_EQ(digest(kDb + ".dad"), backedUp);
            EXPECT_EQ(filesBeside(), std::vector<std::string>{kDb + ".dad"}) << "the copy of the killed run is gone";
        }
    }
}

// A backup whose data object is damaged (the storage server answers 2116 at its end) restored
// in place: the run fails and the live database is as it was, with no copy left beside it.
// A restore with activation whose bring-online fails: the restored database stands at its
// name, offline. The run says so and what completes it (not "was not restored"), and the
// run it names completes it.
TEST_F(KyvqrtcRestoreWrite, BringOnlineFailureSaysTheDatabaseStandsOfflineAndWhatCompletesIt) {
    const std::string command = "restore " + kDb + " -ACTIVate=yes -REPlace=yes -VORNPWD=secret";
    extraEnvironment = "TELVA_STANDIN_FAULTS='QFBBringDatabaseOnline#*=7018'";
    int status = -1;
    const std::string output = run(command, &status);
    extraEnvironment.clear();
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find(message(5760, kDb.c_str(), (mailDir + "/" + kDb).c_str())), std::string::npos) << output;
    EXPECT_NE(output.find("I/O error"), std::string::npos) << output;
    EXPECT_EQ(output.find(message(5310, kDb.c_str())), std::string::npos) << output;
    EXPECT_EQ(digest(kDb), backedUp);
    EXPECT_NE(telva("show " + kDb).find("offline=1\n"), std::string::npos);
    EXPECT_NE(fileText(logDir + "kyvqrt.log").find("ZLD5760E The database " + kDb + " was restored to "),
              std::string::npos);

    const std::string again = run(command, &status);
    EXPECT_EQ(status, 0) << again;
    EXPECT_EQ(digest(kDb), backedUp);
    EXPECT_NE(telva("show " + kDb).find("offline=0\n"), std::string::npos);
}

TEST_F(KyvqrtcRestoreWrite, DamagedBackupRestoredInPlaceKeepsTheLiveDatabase) {
    fs::path largest;
    for (const auto& entry : fs::directory_iterator(store + "/objects"))
        if (largest.empty() || entry.file_size() > fs::file_size(largest)) largest = entry.path();
    ASSERT_GT(fs::file_size(largest), liveSize / 2) << largest;
    {
        std::fstream data(largest, std::ios::in | std::ios::out | std::ios::binary);
        data.seekp(static_cast<std::streamoff>(liveSize / 2));
        data.put('\x7f');
    }
    int status = -1;
    const std::string output = run("restore " + kDb + " -ACTIVate=yes -REPlace=yes -VORNPWD=secret", &status);
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find("2116"), std::string::npos) << output;
    EXPECT_EQ(digest(kDb), live);
    EXPECT_EQ(filesBeside(), std::vector<std::string>{});
}

// A selective backup while an in-place restore writes its copy backs up the live database as
// it stands, whole; the restore then completes, and the newest backup restores as that whole
// database.
TEST_F(KyvqrtcRestoreWrite, BackupDuringAnInPlaceRestoreStoresTheWholeLiveDatabase) {
    // The restore stands still in the middle of its copy while the backup runs from start to end.
    extraEnvironment = "QRT_STANDIN_FAULTS='qrtGetData#*^" + gets + "'";
    const pid_t pid = start("restore " + kDb + " -ACTIVate=yes -REPlace=yes -VORNPWD=secret -Quiet");
    extraEnvironment.clear();
    ASSERT_GT(pid, 0);
    const ino_t inode = liveInode();
    const bool writing = stepUntil(pid, gets, [&]() { return copyHolds(256 * 1024, inode); });
    int status = -1;
    const std::string backup = run("selective " + kDb + " -VORNPWD=secret -Quiet", &status);
    stepToTheEnd(pid, gets);
    const int restoreStatus = finish(pid);
    ASSERT_TRUE(writing) << output();
    EXPECT_EQ(status, 0) << backup;
    ASSERT_TRUE(WIFEXITED(restoreStatus) && WEXITSTATUS(restoreStatus) == 0) << output();
    EXPECT_EQ(digest(kDb), backedUp);

    const std::string side = scratch.path() + "/side/" + kDb;
    const std::string restored = run("restore " + kDb + " -INTO='" + side + "' -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << restored;
    EXPECT_EQ(telva("digest '" + side + ".dad'"), live) << "the newest backup is the whole live database";
}

// What a power loss cannot undo: the restored copy is synced before it is renamed to its final
// name, the folder is synced after the rename, and only then is the pending entry written.
// Recorded by an interposer in the client process.
TEST_F(KyvqrtcRestoreWrite, CopyIsSyncedRenamedAndItsFolderSyncedBeforeThePendingEntry) {
    const std::string folder = fs::canonical(mailDir).string();
    const struct Row {
        const char* what;
        std::string arguments;
        std::string finalName;
        bool pendingEntry;
    } rows[] = {
        {"without activation", "restore " + kDb + " -VORNPWD=secret -Quiet", folder + "/" + kDb + ".dad", true},
        {"in place", "restore " + kDb + " -ACTIVate=yes -REPlace=yes -VORNPWD=secret -Quiet", folder + "/" + kDb,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string output;
        std::vector<std::string> calls;
        ASSERT_EQ(runRecorded(row.arguments, &output, &calls), 0) << output;
        const std::string log = joined(calls);
        const auto at = [&calls](const std::string& line) {
            return static_cast<size_t>(std::find(calls.begin(), calls.end(), line) - calls.begin());
        };
        size_t renamed = calls.size();
        std::string copy;
        for (size_t idx = 0; idx < calls.size(); ++idx) {
            const std::string suffix = " " + row.finalName;
            const std::string& call = calls[idx];
            if (call.compare(0, 7, "rename ") == 0 && call.size() > suffix.size() &&
                call.compare(call.size() - suffix.size(), suffix.size(), suffix) == 0) {
                renamed = idx;
                copy = call.substr(7, call.size() - 7 - suffix.size());
            }
        }
        ASSERT_LT(renamed, calls.size()) << "the copy is renamed to " << row.finalName << "\n" << log;
        EXPECT_EQ(fs::path(copy).parent_path().string(), folder);
        EXPECT_EQ(fs::path(copy).filename().string()[0], '.') << "a copy is hidden: " << copy;
        EXPECT_LT(at("fsync " + copy), renamed) << log;
        const size_t folderSynced = at("fsync " + folder);
        EXPECT_GT(folderSynced, renamed) << log;
        EXPECT_LT(folderSynced, calls.size()) << log;
        size_t pendingOpens = 0;
        for (size_t idx = 0; idx < calls.size(); ++idx) {
            const std::string& call = calls[idx];
            if (call.compare(0, 5, "open ") != 0 || call.size() < 4 || call.compare(call.size() - 4, 4, ".pdb") != 0)
                continue;
            ++pendingOpens;
            EXPECT_GT(idx, folderSynced) << "the pending entry is written after the folder sync: " << call;
        }
        EXPECT_EQ(pendingOpens > 0, row.pendingEntry) << log;
    }
}

// What a power loss must not undo before a claim mark goes or an entry names it: the database an
// activation put under its name and brought online (the file, then its folder, synced before
// its mark is removed); a new pending file (its folder synced before the restore's mark goes);
// the folders a restore makes for an INTO name (each synced into its parent before the
// pending entry is written).
TEST_F(KyvqrtcRestoreWrite, WhatAClaimOrAnEntryReliesOnIsSyncedBeforeIt) {
    const std::string folder = fs::canonical(mailDir).string();
    const std::string claimMark = "unlink " + folder + "/" + kDb + ".kyvclaim";
    const std::string pendingFile = kyvi + "alpha.pdb";
    const std::string into = scratch.path() + "/into/new";
    const struct Row {
        const char* what;
        std::string before;               // a run first (not recorded), "" for none
        std::string arguments;            // the recorded run
        std::string after;                // the syncs come after its first call ("": from the start)
        std::vector<std::string> synced;  // calls that must come between the two
        std::string limit;                // and before its first call
    } rows[] = {
        {"the activation", "restore " + kDb + " -VORNPWD=secret -Quiet", "activatedbs -VORNPWD=secret -Quiet",
         "rename " + folder + "/" + kDb + ".dad " + folder + "/" + kDb,
         {"fsync " + folder + "/" + kDb, "fsync " + folder}, claimMark},
        {"a new pending file", "", "restore " + kDb + " -VORNPWD=secret -Quiet", "open " + pendingFile,
         {"fsync " + fs::path(kyvi).parent_path().string()}, claimMark},
        {"new folders of an INTO name", "", "restore " + kDb + " -INTO='" + into + "/" + kDb + "' -VORNPWD=secret -Quiet",
         "", {"fsync " + scratch.path(), "fsync " + scratch.path() + "/into"}, "open " + pendingFile},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove(pendingFile);
        fs::remove(mailDir + "/" + kDb + ".dad");
        int status = -1;
        if (!row.before.empty()) {
            const std::string text = run(row.before, &status);
            ASSERT_EQ(status, 0) << text;
        }
        std::string output;
        std::vector<std::string> calls;
        ASSERT_EQ(runRecorded(row.arguments, &output, &calls), 0) << output;
        const std::string log = joined(calls);
        const auto first = [&calls](const std::string& line) {
            return static_cast<size_t>(std::find(calls.begin(), calls.end(), line) - calls.begin());
        };
        const size_t from = row.after.empty() ? 0 : first(row.after);
        const size_t limit = first(row.limit);
        ASSERT_LT(from, calls.size()) << row.after << "\n" << log;
        ASSERT_LT(limit, calls.size()) << row.limit << "\n" << log;
        ASSERT_LE(from, limit) << log;
        for (const std::string& call : row.synced)
            EXPECT_NE(std::find(calls.begin() + static_cast<long>(from), calls.begin() + static_cast<long>(limit), call),
                      calls.begin() + static_cast<long>(limit))
                << call << " after " << row.after << " and before " << row.limit << "\n" << log;
    }
}

// The database that an in-place restore replaces gets a second, hidden name before the mail
// server deletes it, and that name goes only after the copy took the final name: the deletion
// does not wait for the file system to free a large file, so the final name is missing only
// for an instant (a kill in it leaves the old database under the second name, which the next
// run removes like a copy).
TEST_F(KyvqrtcRestoreWrite, AReplacedDatabaseKeepsASecondNameUntilItsReplacementIsInPlace) {
    const std::string finalName = fs::canonical(mailDir).string() + "/" + kDb;
    std::string output;
    std::vector<std::string> calls;
    ASSERT_EQ(runRecorded("restore " + kDb + " -ACTIVate=yes -REPlace=yes -VORNPWD=secret -Quiet", &output, &calls), 0)
        << output;
    const std::string log = joined(calls);
    const size_t none = calls.size();
    size_t linked = none, deleted = none, renamed = none, released = none;
    std::string second;
    const std::string linkPrefix = "link " + finalName + " ";
    const std::string renameSuffix = " " + finalName;
    for (size_t idx = 0; idx < calls.size(); ++idx) {
        const std::string& call = calls[idx];
        if (linked == none && call.compare(0, linkPrefix.size(), linkPrefix) == 0) {
            linked = idx;
            second = call.substr(linkPrefix.size());
        } else if (deleted == none && call == "unlink " + finalName) {
            deleted = idx;
        } else if (call.compare(0, 7, "rename ") == 0 && call.size() > renameSuffix.size() &&
                   call.compare(call.size() - renameSuffix.size(), renameSuffix.size(), renameSuffix) == 0) {
            renamed = idx;
        } else if (!second.empty() && call == "unlink " + second) {
            released = idx;
        }
    }
    ASSERT_LT(deleted, none) << "the mail server deletes the live database\n" << log;
    ASSERT_LT(linked, deleted) << log;
    EXPECT_EQ(fs::path(second).filename().string()[0], '.') << second;
    EXPECT_LT(deleted, renamed) << log;
    EXPECT_LT(renamed, released) << log;
    EXPECT_LT(released, none) << log;
    EXPECT_EQ(digest(kDb), backedUp);
    EXPECT_EQ(filesBeside(), std::vector<std::string>{});
}

// A restore as the mail server's user after a run of root's was killed in the middle of the
// same restore: root's claim mark and root's copy lie beside the database. A mark that the user
// may read is locked through a read-only descriptor, found ended and replaced by the user's own:
// the restore completes, and neither root's mark nor its copy is left. A mark that the user may
// not even read is named, with its owner and what to do; nothing is touched then.
TEST_F(KyvqrtcRestoreWrite, TheMailUsersRestoreClearsWhatAKilledRunOfRootLeft) {
    SystemUser mailUser;
    const std::string why = ensureSystemUser("kyvmail", &mailUser);
    if (!why.empty()) GTEST_SKIP() << why;
    for (const auto& entry : fs::recursive_directory_iterator(scratch.path()))
        ASSERT_EQ(lchown(entry.path().c_str(), mailUser.uid, mailUser.gid), 0) << entry.path();
    ASSERT_EQ(chown(scratch.path().c_str(), mailUser.uid, mailUser.gid), 0);
    runAs = "setpriv --reuid=" + std::to_string(mailUser.uid) + " --regid=" + std::to_string(mailUser.gid) +
            " --clear-groups";
    extraEnvironment = "ASAN_OPTIONS=detect_leaks=0";
    const std::string mark = mailDir + "/" + kDb + ".kyvclaim";
    const std::string copy = mailDir + "/." + kDb + ".rst-R00tKd";
    const struct Row {
        const char* what;
        mode_t markMode;
        bool completes;
    } rows[] = {{"a mark the mail user may read", 0644, true}, {"a mark the mail user may not read", 0600, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string before = digest(kDb);
        std::ofstream(mark) << "restore\n";
        ASSERT_EQ(chmod(mark.c_str(), row.markMode), 0);
        std::ofstream(copy) << std::string(100000, 'r');
        ASSERT_EQ(chmod(copy.c_str(), 0600), 0);
        int status = -1;
        const std::string text = run("restore " + kDb + " -ACTIVate=yes -REPlace=yes -VORNPWD=secret", &status);
        if (row.completes) {
            EXPECT_EQ(status, 0) << text;
            EXPECT_EQ(digest(kDb), backedUp);
            EXPECT_EQ(filesBeside(), std::vector<std::string>{}) << "root's mark and copy are gone";
        } else {
            EXPECT_NE(status, 0) << text;
            EXPECT_NE(text.find(message(5737, mark.c_str(), "root")), std::string::npos) << text;
            EXPECT_EQ(digest(kDb), before);
            EXPECT_TRUE(fs::exists(mark));
        }
    }
    runAs.clear();
    extraEnvironment.clear();
}

// Log extents that recovery fetches from the storage server are synced before they are closed
// and handed to the mail server, as restored databases are.
TEST_F(KyvqrtcRestoreWrite, RestoredLogExtentsAreSyncedBeforeTheyAreClosed) {
    loggedDbWithArchivedWrites(128, 8192, 700);
    if (HasFatalFailure()) return;
    int status = -1;
    std::string output;
    fs::remove(mailDir + "/lg.qfb");
    output = run("restore lg.qfb -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << output;

    std::vector<std::string> calls;
    ASSERT_EQ(runRecorded("activatedbs -applylogs -VORNPWD=secret -Quiet", &output, &calls), 0) << output;
    size_t extents = 0;
    for (size_t idx = 0; idx < calls.size(); ++idx) {
        const std::string& call = calls[idx];
        // The extent, or the hidden copy that takes its name once complete (not the mark of
        // its claim, which holds no data).
        if (call.compare(0, 5, "open ") != 0 ||
            (call.find("/ext") == std::string::npos && call.find("/.ext") == std::string::npos) ||
            call.find(".tlx") == std::string::npos || call.find(kFileClaimSuffix) != std::string::npos)
            continue;
        const std::string path = call.substr(5);
        ++extents;
        const auto synced = std::find(calls.begin() + static_cast<long>(idx), calls.end(), "fsync " + path);
        EXPECT_NE(synced, calls.end()) << path << " is synced after it was written\n" << joined(calls);
    }
    EXPECT_GE(extents, 2u) << joined(calls);
}

// A log restore that replaces an extent, stopped while it writes the new one: the extent that
// stood there stays as it was and nothing partial appears under its name; the same command run
// again restores the whole extent over it and leaves no copy behind.
TEST_F(KyvqrtcRestoreWrite, StoppedLogRestoreLeavesTheExtentItReplacesAndTheReRunCompletesIt) {
    // One archived extent of 3 MB.
    telva("set STANDIN_ExtentKB=4096");
    telva("log-switch");
    telva("create lg.qfb --kb 4096 --logged --seed 4");
    telva("write lg.qfb --offset 0 --len 3000000 --byte 41");
    telva("log-switch");
    int status = -1;
    std::string text = run("archivelog -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << text;
    // Every archived extent, restored as it is stored, for reference.
    const std::string reference = scratch.path() + "/reference";
    text = run("restorelogarchive '*' -INTOPath='" + reference + "' -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << text;
    std::string extent;
    for (const std::string& name : namesIn(reference))
        if (extent.empty() || fs::file_size(reference + "/" + name) > fs::file_size(reference + "/" + extent))
            extent = name;
    ASSERT_GT(fs::file_size(reference + "/" + extent), 3000000u) << extent;
    const std::string whole = fileText(reference + "/" + extent);

    const std::string into = scratch.path() + "/into";
    const std::string arguments =
        "restorelogarchive " + extent + " -INTOPath='" + into + "' -REPlace=yes -VORNPWD=secret -Quiet";
    const struct Row {
        const char* what;
        int signal;
    } rows[] = {{"SIGKILL", SIGKILL}, {"SIGINT", SIGINT}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(into);
        fs::create_directories(into);
        std::ofstream(into + "/" + extent) << "the extent as it stood";
        extraEnvironment = "QRT_STANDIN_FAULTS='qrtGetData#*^" + gets + "'";
        const pid_t pid = start(arguments);
        extraEnvironment.clear();
        ASSERT_GT(pid, 0);
        std::string writing;
        stepUntil(pid, gets, [&]() {
            writing = fileIn(
                into, [&](const std::string& name) { return name.find(extent) != std::string::npos; }, 512 * 1024);
            return !writing.empty();
        });
        kill(pid, row.signal);
        stepToTheEnd(pid, gets);
        const int stopped = finish(pid);
        EXPECT_FALSE(writing.empty()) << output();
        EXPECT_FALSE(WIFEXITED(stopped) && WEXITSTATUS(stopped) == 0) << output();
        const std::string standing = fileText(into + "/" + extent);
        EXPECT_TRUE(standing == "the extent as it stood") << standing.size() << " bytes\n" << output();
        for (const std::string& name : namesIn(into))
            EXPECT_TRUE(name == extent || name[0] == '.') << name << " is not the extent and not hidden";

        const std::string again = run(arguments, &status);
        EXPECT_EQ(status, 0) << again;
        EXPECT_TRUE(fileText(into + "/" + extent) == whole) << "the whole extent is in place";
        EXPECT_EQ(namesIn(into), std::vector<std::string>{extent}) << "no copy is left";
    }
}

// An activation killed while its recovery fetches a log, the one the mail server asked for or
// the next one ahead: no part of that log lies under its name or its ".dad" name, where the
// mail server or a later run could take it as whole; the same command run again recovers the
// database and leaves nothing behind in the log folder.
TEST_F(KyvqrtcRestoreWrite, KilledRecoveryLeavesNoPartialLogAndTheReRunCompletesIt) {
    const std::string logs = mailDir + "/translog";
    loggedDbWithTwoArchivedExtents();
    if (HasFatalFailure()) return;
    int status = -1;
    std::string text;
    const std::string liveDigest = digest("lg.qfb");
    const std::vector<std::string> logsBefore = namesIn(logs);

    const struct Row {
        const char* what;
        bool ahead;  // the log being fetched when the run is killed is fetched ahead (".dad")
    } rows[] = {{"the log asked for", false}, {"the next log, fetched ahead", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove(mailDir + "/lg.qfb");
        text = run("restore lg.qfb -VORNPWD=secret -Quiet", &status);
        ASSERT_EQ(status, 0) << text;
        std::string writing;
        const pid_t pid = startRecovery("-Quiet", logsBefore, &row.ahead, &writing);
        ASSERT_GT(pid, 0);
        kill(pid, SIGKILL);
        finish(pid);
        release(gets);
        ASSERT_FALSE(writing.empty()) << output();
        const std::string extent = extentOf(writing);
        EXPECT_FALSE(fs::exists(logs + "/" + extent)) << "part of " << extent << " under its name";
        EXPECT_FALSE(fs::exists(logs + "/" + extent + ".dad")) << "part of " << extent << " under its .dad name";

        const std::string again = run("activatedbs -applylogs -VORNPWD=secret -Quiet", &status);
        EXPECT_EQ(status, 0) << again;
        EXPECT_EQ(digest("lg.qfb"), liveDigest);
        EXPECT_EQ(namesIn(logs), logsBefore) << "no log and no copy of one is left";
    }
}

// Ctrl-C while the recovery of an activation fetches a log ends the run as a cancel (415 and the
// cancelled text), as any other interrupted command does, not as a failure; the database stays
// pending and the same command run again activates it.
TEST_F(KyvqrtcRestoreWrite, InterruptDuringTheRecoveryIsACancel) {
    const std::string logs = mailDir + "/translog";
    loggedDbWithTwoArchivedExtents();
    if (HasFatalFailure()) return;
    const std::string liveDigest = digest("lg.qfb");
    const std::vector<std::string> logsBefore = namesIn(logs);
    fs::remove(mailDir + "/lg.qfb");
    int status = -1;
    std::string text = run("restore lg.qfb -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << text;

    std::string writing;
    const pid_t pid = startRecovery("", logsBefore, nullptr, &writing);
    ASSERT_GT(pid, 0);
    kill(pid, SIGINT);
    stepToTheEnd(pid, gets);
    const int stopped = finish(pid);
    ASSERT_FALSE(writing.empty()) << output();
    ASSERT_TRUE(WIFEXITED(stopped)) << output();
    EXPECT_EQ(WEXITSTATUS(stopped), 415 & 0xFF) << output();
    EXPECT_NE(output().find(line(150)), std::string::npos) << output();
    EXPECT_EQ(output().find(line(151)), std::string::npos) << output();
    EXPECT_TRUE(fs::exists(mailDir + "/lg.qfb.dad"));

    text = run("activatedbs -applylogs -VORNPWD=secret -Quiet", &status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(digest("lg.qfb"), liveDigest);
}

}  // namespace
