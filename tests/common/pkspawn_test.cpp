// Tests of child-process start: exit statuses of a failed load, the child's signal state,
// that a child inherits none of our close-on-exec descriptors, and what a child started across
// the boundary holds (its own session, the folder /, the descriptors it is given, nothing of
// its starter's, none of its settings that the child's user could not give itself).
#include "common/unx/pkspawn.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/unx/pkfile.h"
#include "common/unx/rootonly.h"
#include "common/unx/takeonuser.h"
#include "common/ut/rc.h"
#include "testutil/ptychild.h"
#include "testutil/recordingprograms.h"
#include "testutil/rootsfolder.h"
#include "testutil/scratchdir.h"
#include "testutil/stderrcapture.h"
#include "testutil/settingsprobe.h"
#include "testutil/systemusers.h"
#include "testutil/testfiles.h"
#include "testutil/unprivileged.h"

namespace {

// Starts argv and waits; the child's exit status, or -1.
int spawnAndWait(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    pid_t pid = SpawnTask(argv.data());
    if (pid <= 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Programs that cannot be loaded, below a scratch folder, and what a start of each gives.
struct LoadFailureCase {
    const char* name;
    const char* program;  // relative to the scratch folder
    int expectedStatus;
    int error;               // the load's error
    const char* diagnostic;  // %s: the program's full name
};
const LoadFailureCase kLoadFailures[] = {
    {"missing program", "missing", RC_NOT_FOUND, ENOENT, "File '%s' not found by execl().\n"},
    {"no execute permission", "not-executable", RC_ACCESS_DENIED, EACCES, "Unable to access file '%s'.\n"},
    {"not a program format", "garbage", 115, ENOEXEC, "Unexpected error invoking program, errno = 8.\n"},
};
// Writes the programs of kLoadFailures that exist into dir.
void writeUnloadablePrograms(const ScratchDir& dir) {
    dir.write("not-executable", "#!/bin/sh\nexit 0\n");
    chmod(dir.file("not-executable").c_str(), 0644);
    dir.write("garbage", "\x01\x02\x03 not a program");
    chmod(dir.file("garbage").c_str(), 0755);
}

TEST(SpawnTask, FailedLoadEndsTheChildWithReasonCode) {
    ScratchDir dir;
    writeUnloadablePrograms(dir);
    for (const LoadFailureCase& c : kLoadFailures) {
        std::string program = dir.file(c.program);
        int status = -2;
        std::string written = stderrOf(dir, [&] { status = spawnAndWait({program}); });
        EXPECT_EQ(status, c.expectedStatus) << c.name;
        char expected[512];
        snprintf(expected, sizeof expected, c.diagnostic, program.c_str());
        EXPECT_EQ(written, expected) << c.name;
    }
}

TEST(SpawnTask, ProgramGetsItsArgumentsAndNoPathSearch) {
    EXPECT_EQ(spawnAndWait({"/bin/sh", "-c", "exit 7"}), 7);
    ScratchDir dir;
    EXPECT_EQ(stderrOf(dir, [] { EXPECT_EQ(spawnAndWait({"sh", "-c", "exit 0"}), RC_NOT_FOUND); }),
              "File 'sh' not found by execl().\n");
}

TEST(SpawnTask, ChildStartsWithDefaultSignalsAndEmptyMask) {
    struct sigaction oldPipe;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &oldPipe);
    sigset_t quit, oldMask;
    sigemptyset(&quit);
    sigaddset(&quit, SIGQUIT);
    pthread_sigmask(SIG_BLOCK, &quit, &oldMask);

    int status = spawnAndWait({"/bin/sh", "-c",
                               "grep -Eq '^SigBlk:[[:space:]]*0+$' /proc/self/status && "
                               "grep -Eq '^SigIgn:[[:space:]]*0+$' /proc/self/status"});

    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGPIPE, &oldPipe, nullptr);
    EXPECT_EQ(status, 0);
}

TEST(SpawnTask, ChildInheritsNoneOfOurDescriptors) {
    ScratchDir dir;
    dir.write("data", "x");
    int fds[2];
    ASSERT_EQ(psPipe(fds), 0);
    int lockFd = pkOpenAndLock(dir.file("data").c_str(), O_RDWR);
    int openFd = psOpen(dir.file("data").c_str(), 0);
    int layerFd = psFileOpen(dir.file("data").c_str(), O_RDONLY, 0, 0, 0, 0, nullptr);
    FILE* stream = pkFopen(dir.file("data").c_str(), "r");
    ASSERT_NE(stream, nullptr);
    const int ours[] = {fds[0], fds[1], lockFd, openFd, layerFd, fileno(stream)};
    for (int fd : ours) {
        ASSERT_GE(fd, 0);
        std::string probe = "test ! -e /proc/self/fd/" + std::to_string(fd);
        EXPECT_EQ(spawnAndWait({"/bin/sh", "-c", probe}), 0) << "descriptor " << fd;
    }
    // A descriptor meant for the child is handed over by clearing its close-on-exec flag.
    fcntl(fds[1], F_SETFD, 0);
    std::string probe = "test -e /proc/self/fd/" + std::to_string(fds[1]);
    EXPECT_EQ(spawnAndWait({"/bin/sh", "-c", probe}), 0);
    fclose(stream);
    for (int fd : {fds[0], fds[1], lockFd, openFd, layerFd}) close(fd);
}

// SpawnTaskKeeping hands over exactly the listed descriptors, whatever their flags, and closes
// every other one in the child, also one opened without close-on-exec; ours keep their flags.
TEST(SpawnTask, KeepingHandsOverOnlyTheListedDescriptors) {
    ScratchDir dir;
    dir.write("data", "x");
    int kept[2];
    ASSERT_EQ(pipe2(kept, O_CLOEXEC), 0);
    const int leaky = open(dir.file("data").c_str(), O_RDONLY);  // no O_CLOEXEC on purpose
    ASSERT_GE(leaky, 0);
    std::string probe = "test -e /proc/self/fd/" + std::to_string(kept[0]) + " && test -e /proc/self/fd/" +
                        std::to_string(kept[1]) + " && test ! -e /proc/self/fd/" + std::to_string(leaky);
    std::vector<std::string> args = {"/bin/sh", "-c", probe};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    pid_t pid = SpawnTaskKeeping(argv.data(), kept, 2);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(fcntl(kept[0], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(fcntl(kept[1], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    const int negative[] = {kept[0], -1};
    EXPECT_EQ(SpawnTaskKeeping(argv.data(), negative, 2), -1);
    int tooMany[kSpawnMaxKeptFds + 1] = {};
    EXPECT_EQ(SpawnTaskKeeping(argv.data(), tooMany, kSpawnMaxKeptFds + 1), -1);
    for (int fd : {kept[0], kept[1], leaky}) close(fd);
}

// A child started across the boundary by a caller on a terminal (its controlling terminal, and
// its standard input, output and error), that ignores SIGHUP and holds a descriptor without the
// close-on-exec flag: the child leads a session and a process group of its own, cannot open the
// caller's terminal, has /dev/null as its standard input, the given pipe as its output and error
// and the kept descriptor, nothing else, the environment given, and no signal ignored.
TEST(SpawnAcross, ChildHasItsOwnSessionAndOnlyWhatItIsGiven) {
    ScratchDir dir;
    dir.write("data", "x");
    PtyChild caller;
    ASSERT_TRUE(caller.start([&] {
        signal(SIGHUP, SIG_IGN);
        setenv("KYV_CALLER", "caller's", 1);
        const int leaky = open(dir.file("data").c_str(), O_RDONLY);  // no O_CLOEXEC on purpose
        int output[2], kept[2];
        if (leaky < 0 || pipe2(output, O_CLOEXEC) != 0 || pipe2(kept, O_CLOEXEC) != 0) return 2;
        const std::string probe =
            "field() { cut -d' ' -f$1 /proc/$$/stat; }\n"
            "test \"$(field 5)\" = $$ && echo group=own\n"
            "test \"$(field 6)\" = $$ && echo session=own\n"
            "{ true </dev/tty; } 2>/dev/null && echo tty=opened || echo tty=none\n"
            "echo in=$(readlink /proc/$$/fd/0)\n"
            "test \"$(readlink /proc/$$/fd/2)\" = \"$(readlink /proc/$$/fd/1)\" && echo error=output\n"
            "test -e /proc/$$/fd/$1 && echo leaky=held\n"
            "test -e /proc/$$/fd/$2 && echo kept=held\n"
            "echo env=$KYVI_PROBE caller=${KYV_CALLER-none}\n"
            "grep SigIgn /proc/$$/status\n";
        std::vector<std::string> args = {"/bin/sh", "-c", probe, "sh", std::to_string(leaky), std::to_string(kept[1])};
        char* argv[] = {&args[0][0], &args[1][0], &args[2][0], &args[3][0], &args[4][0], &args[5][0], nullptr};
        char probeVariable[] = "KYVI_PROBE=given", pathVariable[] = "PATH=/usr/bin:/bin";
        char* envp[] = {probeVariable, pathVariable, nullptr};
        SpawnSetup setup;
        setup.stdFds[1] = output[1];
        setup.stdFds[2] = output[1];
        setup.keepFds = &kept[1];
        setup.keepCount = 1;
        setup.envp = envp;
        const pid_t child = SpawnAcross(argv, setup);
        close(output[1]);
        std::string seen;
        char buffer[512];
        ssize_t got;
        while ((got = read(output[0], buffer, sizeof buffer)) > 0) seen.append(buffer, static_cast<size_t>(got));
        int status = -1;
        if (child > 0) waitpid(child, &status, 0);
        printf("%s", seen.c_str());
        return child > 0 && WIFEXITED(status) ? 0 : 1;
    }));
    EXPECT_EQ(caller.finish(), 0) << caller.screen();
    EXPECT_EQ(caller.screen(),
              "group=own\nsession=own\ntty=none\nin=/dev/null\nerror=output\nkept=held\nenv=given caller=none\n"
              "SigIgn:\t0000000000000000\n");
}

// A child started across the boundary by a process whose working folder is one of root's own
// (hidden/pub, hidden 0700) starts in "/": no relative name of its reaches that folder, nor
// does /proc/<pid>/cwd while its program loads.
TEST(SpawnAcross, ChildStartsInTheRootFolderNotTheCallers) {
    ScratchDir dir;
    const std::string pub = makeRootsWorkingFolder(dir);
    ASSERT_FALSE(pub.empty());
    const std::string result = runInChildForText([&]() -> std::string {
        if (chdir(pub.c_str()) != 0) return "no chdir";
        std::vector<std::string> args = workingFolderProbe();
        char* argv[] = {&args[0][0], &args[1][0], &args[2][0], nullptr};
        const pid_t child = SpawnAcross(argv, SpawnSetup());
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) return "no child";
        return workingFolderSeen(status);
    });
    EXPECT_EQ(result, "");
}

// A program that cannot be loaded across the boundary: -1 with the reason in errno, the child
// reaped, nothing said on any output. A setup that names a descriptor below -1, a negative
// one to keep or too many is refused with EINVAL.
TEST(SpawnAcross, AProgramThatCannotBeLoadedIsRefusedWithItsReason) {
    ScratchDir dir;
    writeUnloadablePrograms(dir);
    for (const LoadFailureCase& c : kLoadFailures) {
        std::string program = dir.file(c.program);
        char* argv[] = {&program[0], nullptr};
        pid_t pid = 0;
        int error = 0;
        EXPECT_EQ(stderrOf(dir,
                           [&] {
                               pid = SpawnAcross(argv, SpawnSetup());
                               error = errno;
                           }),
                  "")
            << c.name;
        EXPECT_EQ(pid, -1) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << c.name;
        EXPECT_EQ(errno, ECHILD) << c.name;
    }
    std::string shell = "/bin/true";
    char* argv[] = {&shell[0], nullptr};
    const int negative = -1;
    SpawnSetup badStd, badKept, tooMany;
    badStd.stdFds[0] = -2;
    badKept.keepFds = &negative;
    badKept.keepCount = 1;
    const int many[kSpawnMaxKeptFds + 1] = {};
    tooMany.keepFds = many;
    tooMany.keepCount = kSpawnMaxKeptFds + 1;
    for (const SpawnSetup* setup : {&badStd, &badKept, &tooMany}) {
        errno = 0;
        EXPECT_EQ(SpawnAcross(argv, *setup), -1);
        EXPECT_EQ(errno, EINVAL);
    }
}

// A program given by a descriptor of its file is the file loaded, whatever its name names by
// then: a compiled program (a copy of the shell) is opened (O_PATH, or to read; the descriptor
// close-on-exec or not, numbered above 2 or as standard input), and another program (a copy of
// false) then takes its name. The child runs the shell, shown by argv[0], and holds no descriptor
// of it. (A script given so: pkspawnscript_test.cpp.) A descriptor below -1 is refused (EINVAL).
TEST(SpawnAcross, AProgramGivenByItsDescriptorIsTheFileLoadedNeverItsName) {
    ScratchDir dir;
    const std::string program = dir.file("program");
    const struct Case {
        const char* what;
        int flags;     // the open of the program
        bool asStdin;  // the descriptor is moved to 0 (the child's standard input is /dev/null)
    } cases[] = {
        {"a look (O_PATH), close-on-exec", O_PATH | O_CLOEXEC, false},
        {"opened to read, without close-on-exec", O_RDONLY, false},
        {"a look numbered 0", O_PATH, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string result = runInChildForText([&]() -> std::string {
            std::error_code error;
            std::filesystem::remove(program, error);
            std::filesystem::copy_file("/bin/sh", program, error);
            if (error || chmod(program.c_str(), 0755) != 0) return "no copy of the shell";
            int fd = open(program.c_str(), c.flags);
            if (fd < 0) return "no descriptor";
            if (c.asStdin) {
                if (dup2(fd, STDIN_FILENO) != STDIN_FILENO) return "no dup2";
                close(fd);
                fd = STDIN_FILENO;
            }
            std::filesystem::copy_file("/bin/false", program + ".other", error);
            if (error || rename((program + ".other").c_str(), program.c_str()) != 0) return "not replaced";
            int output[2];
            if (pipe2(output, O_CLOEXEC) != 0) return "no pipe";
            const std::string probe =
                "echo argv0=$(tr '\\0' '\\n' </proc/$$/cmdline | head -n 1)\n"
                "for f in /proc/$$/fd/*; do case \"$(readlink \"$f\")\" in *program*) echo held=\"$f\";; esac; done\n"
                "echo in=$(readlink /proc/$$/fd/0)\n";
            std::vector<std::string> args = {"shown-name", "-c", probe};
            char* argv[] = {&args[0][0], &args[1][0], &args[2][0], nullptr};
            char pathVariable[] = "PATH=/usr/bin:/bin";
            char* envp[] = {pathVariable, nullptr};
            SpawnSetup setup;
            setup.stdFds[1] = output[1];
            setup.envp = envp;
            setup.programFd = fd;
            const pid_t child = SpawnAcross(argv, setup);
            close(output[1]);
            std::string seen;
            char buffer[512];
            ssize_t got;
            while ((got = read(output[0], buffer, sizeof buffer)) > 0) seen.append(buffer, static_cast<size_t>(got));
            int status = -1;
            if (child < 0 || waitpid(child, &status, 0) != child) return "no child";
            // The caller's descriptor keeps its flag.
            const int flags = fcntl(fd, F_GETFD);
            if ((flags & FD_CLOEXEC) != ((c.flags & O_CLOEXEC) != 0 ? FD_CLOEXEC : 0))
                return "the caller's flag changed";
            return seen + (WIFEXITED(status) ? "exit=" + std::to_string(WEXITSTATUS(status)) : "no exit");
        });
        EXPECT_EQ(result, "argv0=shown-name\nin=/dev/null\nexit=0");
    }
    // A descriptor below -1.
    std::string shown = "program";
    char* argv[] = {&shown[0], nullptr};
    SpawnSetup below;
    below.programFd = -2;
    errno = 0;
    EXPECT_EQ(SpawnAcross(argv, below), -1);
    EXPECT_EQ(errno, EINVAL);
}

// SpawnTaskKeeping with a program given by a descriptor of its file loads that file, whatever its
// name names by then: a compiled program (a copy of the shell) is opened (a look, O_PATH,
// close-on-exec; or to read without close-on-exec, as the walk of a path leaves it), and another
// program (a copy of false) then takes its name. The child runs the shell, shown by argv[0], with
// the descriptor it is to keep and none of the program's; ours keep their flags. (A script given
// so: pkspawnscript_test.cpp.) A descriptor below -1 is refused with EINVAL, as are a negative one
// to keep and too many.
TEST(SpawnTask, KeepingLoadsAProgramGivenByItsDescriptorNeverItsName) {
    ScratchDir dir;
    const std::string program = dir.file("program");
    const struct Case {
        const char* what;
        int flags;  // the open of the program
    } cases[] = {
        {"a look (O_PATH), close-on-exec", O_PATH | O_CLOEXEC},
        {"opened to read, without close-on-exec", O_RDONLY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code error;
        std::filesystem::remove(program, error);
        std::filesystem::copy_file("/bin/sh", program, error);
        ASSERT_FALSE(error) << error.message();
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
        const int fd = open(program.c_str(), c.flags);
        ASSERT_GE(fd, 0);
        std::filesystem::copy_file("/bin/false", program + ".other", error);
        ASSERT_FALSE(error) << error.message();
        ASSERT_EQ(rename((program + ".other").c_str(), program.c_str()), 0);
        int kept[2];
        ASSERT_EQ(pipe2(kept, O_CLOEXEC), 0);
        const std::string probe =
            "echo argv0=$(tr '\\0' '\\n' </proc/$$/cmdline | head -n 1) >&2\n"
            "for f in /proc/$$/fd/*; do case \"$(readlink \"$f\")\" in *program*) echo held=\"$f\" >&2;; esac; done\n"
            "test -e /proc/$$/fd/" +
            std::to_string(kept[1]) + " && echo kept >&2\n";
        std::vector<std::string> args = {"shown-name", "-c", probe};
        char* argv[] = {&args[0][0], &args[1][0], &args[2][0], nullptr};
        // The child writes on the standard error it shares with us: waited for before that is ours
        // again.
        pid_t child = -1;
        int status = -1;
        const std::string seen = stderrOf(dir, [&] {
            child = SpawnTaskKeeping(argv, &kept[1], 1, nullptr, fd);
            if (child > 0 && waitpid(child, &status, 0) != child) child = 0;
        });
        ASSERT_GT(child, 0);
        EXPECT_EQ(seen, "argv0=shown-name\nkept\n");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, (c.flags & O_CLOEXEC) != 0 ? FD_CLOEXEC : 0);
        EXPECT_EQ(fcntl(kept[1], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        for (const int open : {fd, kept[0], kept[1]}) close(open);
    }
    // A descriptor below -1; a negative one to keep; too many.
    const int fd = open(program.c_str(), O_PATH | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string shown = "program";
    char* argv[] = {&shown[0], nullptr};
    const int negative = -1;
    const int many[kSpawnMaxKeptFds + 1] = {};
    const struct {
        const char* what;
        const int* keep;
        unsigned count;
        int programFd;
    } refused[] = {
        {"a program descriptor below -1", nullptr, 0, -2},
        {"a negative descriptor to keep", &negative, 1, fd},
        {"too many to keep", many, kSpawnMaxKeptFds + 1, -1},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        errno = 0;
        EXPECT_EQ(SpawnTaskKeeping(argv, r.keep, r.count, nullptr, r.programFd), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    close(fd);
}

// A starter's settings (root's) and the settings line its child across the boundary shows,
// without its env part.
struct SettingsRow {
    const char* what;
    settingsprobe::StarterSettings starter;
    const char* child;
};

// Runs each row in a starter of its own (a child of the test) and starts the settings probe
// across the boundary in every way there is: given an environment (SpawnAcross), with this
// process's (SpawnAcross with none given), or by a process that took on the mail user
// (SpawnTask, SpawnTaskKeeping). The starter holds variables of root's (ROOTS_SECRET, HOME, an
// entry without "=") beside ones the roads need (KYVI_*, LC_*, *_STANDIN_*, PATH): the child
// keeps only the latter. The starter's own settings stay as they were. Returns why some ways
// could not run (no mail user), or "".
std::string expectChildSettings(const std::vector<SettingsRow>& rows) {
    SystemUser mail;
    const std::string noUser = ensureSystemUser("kyvmail", &mail);
    enum class Way { kGivenEnvironment, kOwnEnvironment, kTaskAfterTakeOn, kKeepingAfterTakeOn };
    const struct {
        const char* what;
        Way way;
    } ways[] = {
        {"SpawnAcross with an environment given", Way::kGivenEnvironment},
        {"SpawnAcross with this process's environment", Way::kOwnEnvironment},
        {"SpawnTask after taking on the mail user", Way::kTaskAfterTakeOn},
        {"SpawnTaskKeeping after taking on the mail user", Way::kKeepingAfterTakeOn},
    };
    const std::vector<std::string> probed = {"HOME", "KYVI_PROBE",   "LC_TIME",        "NOEQUALS",
                                             "PATH", "ROOTS_SECRET", "X_STANDIN_PROBE"};
    ScratchDir dir;
    EXPECT_EQ(chmod(dir.path().c_str(), 0755), 0);
    int caseNo = 0;
    for (const auto& way : ways) {
        const bool takesOn = way.way == Way::kTaskAfterTakeOn || way.way == Way::kKeepingAfterTakeOn;
        if (takesOn && !noUser.empty()) continue;
        for (const SettingsRow& row : rows) {
            SCOPED_TRACE(std::string(way.what) + ", " + row.what);
            // What the child tells, in a file its user may write.
            const std::string seen = dir.write("seen" + std::to_string(++caseNo), "");
            if (takesOn) {
                EXPECT_EQ(chown(seen.c_str(), mail.uid, mail.gid), 0);
            }
            const std::string script = "{\n" + settingsprobe::settingsProbe(probed) + "} >'" + seen + "'\n";
            const std::string result = runInChildForText([&]() -> std::string {
                const std::string why = settingsprobe::takeStarterSettings(row.starter);
                if (!why.empty()) return "starter: " + why;
                std::vector<std::string> given = {
                    "ROOTS_SECRET=root's",  "HOME=/root",         "KYVI_PROBE=kept", "LC_TIME=C",
                    "X_STANDIN_PROBE=kept", "PATH=/usr/bin:/bin", "NOEQUALS"};
                for (const std::string& entry : given) {
                    const size_t equals = entry.find('=');
                    if (equals != std::string::npos)
                        setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
                }
                if (takesOn && pkTakeOnUser(mail.uid, mail.gid, nullptr) != 0) return "not taken on";
                const std::string before = settingsprobe::ownSettings();
                std::vector<std::string> args = {"/bin/sh", "-c", script};
                char* argv[] = {&args[0][0], &args[1][0], &args[2][0], nullptr};
                std::vector<char*> envp;
                for (std::string& entry : given) envp.push_back(&entry[0]);
                envp.push_back(nullptr);
                SpawnSetup setup;
                if (way.way == Way::kGivenEnvironment) setup.envp = envp.data();
                const pid_t child = way.way == Way::kTaskAfterTakeOn      ? SpawnTask(argv)
                                    : way.way == Way::kKeepingAfterTakeOn ? SpawnTaskKeeping(argv, nullptr, 0)
                                                                          : SpawnAcross(argv, setup);
                int status = 0;
                if (child < 0 || waitpid(child, &status, 0) != child) return "no child";
                const std::string after = settingsprobe::ownSettings();
                if (after != before) return "the starter's settings changed: " + before + " -> " + after;
                return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "the probe failed";
            });
            EXPECT_EQ(result, "");
            EXPECT_EQ(ScratchDir::read(seen),
                      std::string(row.child) + " env=KYVI_PROBE,LC_TIME,PATH,X_STANDIN_PROBE,\n");
        }
    }
    return noUser;
}

// A real-time policy, a negative nice and the real-time I/O class of root's are given up (the
// latter for best-effort at its level), and its umask gets 022 added; a batch or idle policy,
// the idle I/O class, a positive nice and oom score, and a umask that adds 022 already stay; of
// the variables only those the roads need.
TEST(SpawnAcross, AChildTakesNoneOfRootsSettingsThatItsUserCouldNotGiveItself) {
    if (geteuid() != 0) GTEST_SKIP() << "root's settings (a negative nice, a real-time policy) need root";
    const std::string noUser = expectChildSettings({
        {"nice -10, SCHED_RR, umask 000", {-10, SCHED_RR, 0, 0}, "nice=0 policy=0 umask=0022 oom=0 io=none"},
        {"nice -5, SCHED_FIFO, umask 000", {-5, SCHED_FIFO, 0, 0}, "nice=0 policy=0 umask=0022 oom=0 io=none"},
        {"nice 5, SCHED_BATCH, umask 077, oom 500",
         {5, SCHED_BATCH, 077, 500},
         "nice=5 policy=3 umask=0077 oom=500 io=none"},
        {"SCHED_IDLE, umask 002", {0, SCHED_IDLE, 002, 0}, "nice=0 policy=5 umask=0022 oom=0 io=none"},
        {"umask 027, the idle I/O class",
         {0, SCHED_OTHER, 027, 0, IOPRIO_CLASS_IDLE, 0},
         "nice=0 policy=0 umask=0027 oom=0 io=idle"},
        {"the real-time I/O class at level 3, umask 000",
         {0, SCHED_OTHER, 0, 0, IOPRIO_CLASS_RT, 3},
         "nice=0 policy=0 umask=0022 oom=0 io=best-effort:3"},
    });
    if (!noUser.empty()) GTEST_SKIP() << "the ways after taking on a user: " << noUser;
}

// A process of root's starts its children with root's search path alone, whichever way it starts
// them: a child that runs a command by its name (date), and one that is a script whose first line
// is "#!/usr/bin/env sh" (loaded through its descriptor), never run the mail user's programs of
// those names in the mail user's folder that stands first on root's PATH; their PATH keeps root's
// folders of it in order, or root's fixed folders where it keeps none or there is none. A process
// that took on the mail user starts its child with its PATH as it is (the user's own folders are
// the user's affair), and the mail user's date runs, as the mail user.
TEST(SpawnTask, AChildOfRootsSearchesOnlyFoldersNoUserButRootMayChange) {
    if (geteuid() != 0) GTEST_SKIP() << "a folder of the mail user's needs root";
    SystemUser mail;
    const std::string noUser = ensureSystemUser("kyvmail", &mail);
    if (!noUser.empty()) GTEST_SKIP() << noUser;
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string mailBin = dir.path() + "/mailbin", rootBin = dir.path() + "/rootbin";
    const std::string ran = dir.write("ran", ""), seen = dir.write("seen", "");
    ASSERT_EQ(chmod(ran.c_str(), 0666), 0);
    ASSERT_EQ(chmod(seen.c_str(), 0666), 0);
    ASSERT_EQ(mkdir(rootBin.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(mailBin.c_str(), 0755), 0);
    ASSERT_TRUE(writeRecordingPrograms(mailBin, {"date", "sh"}, ran, mail.uid, mail.gid));
    ASSERT_EQ(chown(mailBin.c_str(), mail.uid, mail.gid), 0);
    const std::string body = "echo \"$PATH\" >'" + seen + "'\ndate >/dev/null\n";
    const std::string script = dir.write("envscript", "#!/usr/bin/env sh\n" + body);
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    const std::string fixed = pkRootsSearchPath(nullptr);

    enum class Way { kTask, kKeeping, kKeepingScript, kAcrossGiven, kAcrossOwn, kTaskAfterTakeOn };
    const struct Row {
        const char* what;
        Way way;
        bool pathGiven;    // whether the starter has a PATH
        std::string path;  // the starter's PATH
        std::string childPath;
        std::string ran;   // what of the mail user's ran, and as whom
    } rows[] = {
        {"SpawnTask, the mail user's folder first", Way::kTask, true, mailBin + ":" + rootBin + ":/usr/bin:/bin",
         rootBin + ":/usr/bin:/bin", ""},
        {"SpawnTaskKeeping, the mail user's folder first", Way::kKeeping, true, mailBin + ":/usr/bin:/bin",
         "/usr/bin:/bin", ""},
        {"SpawnTaskKeeping, a #!/usr/bin/env sh script through its descriptor", Way::kKeepingScript, true,
         mailBin + ":/usr/bin:/bin", "/usr/bin:/bin", ""},
        {"SpawnAcross, an environment given", Way::kAcrossGiven, true, mailBin + ":" + rootBin + ":/usr/bin",
         rootBin + ":/usr/bin", ""},
        {"SpawnAcross, this process's environment", Way::kAcrossOwn, true, "/usr/bin:" + mailBin + ":" + rootBin,
         "/usr/bin:" + rootBin, ""},
        {"SpawnTask, only the mail user's folder, the working folder and /tmp", Way::kTask, true,
         mailBin + ":.::/tmp", fixed, ""},
        {"SpawnTask, no PATH", Way::kTask, false, "", fixed, ""},
        {"SpawnAcross, an environment given without PATH", Way::kAcrossGiven, false, "", fixed, ""},
        {"SpawnTask after taking on the mail user", Way::kTaskAfterTakeOn, true, mailBin + ":/usr/bin:/bin",
         mailBin + ":/usr/bin:/bin", "date " + std::to_string(mail.uid) + "\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(writeFile(ran, ""));
        ASSERT_TRUE(writeFile(seen, ""));
        const std::string result = runInChildForText([&]() -> std::string {
            if (row.pathGiven) setenv("PATH", row.path.c_str(), 1);
            else unsetenv("PATH");
            if (row.way == Way::kTaskAfterTakeOn && pkTakeOnUser(mail.uid, mail.gid, nullptr) != 0)
                return "not taken on";
            std::vector<std::string> args = {"/bin/sh", "-c", body};
            if (row.way == Way::kKeepingScript) args = {script};
            std::vector<char*> argv;
            for (std::string& arg : args) argv.push_back(&arg[0]);
            argv.push_back(nullptr);
            std::string pathEntry = "PATH=" + row.path, other = "KYVI_PROBE=given";
            std::vector<char*> envp = {&other[0]};
            if (row.pathGiven) envp.push_back(&pathEntry[0]);
            envp.push_back(nullptr);
            SpawnSetup setup;
            if (row.way == Way::kAcrossGiven) setup.envp = envp.data();
            int programFd = -1;
            if (row.way == Way::kKeepingScript) programFd = open(script.c_str(), O_RDONLY | O_CLOEXEC);
            const pid_t child = row.way == Way::kKeeping || row.way == Way::kKeepingScript
                                    ? SpawnTaskKeeping(argv.data(), nullptr, 0, nullptr, programFd)
                                : row.way == Way::kAcrossGiven || row.way == Way::kAcrossOwn
                                    ? SpawnAcross(argv.data(), setup)
                                    : SpawnTask(argv.data());
            if (programFd >= 0) close(programFd);
            int status = 0;
            if (child < 0 || waitpid(child, &status, 0) != child) return "no child";
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "the child failed";
        });
        EXPECT_EQ(result, "");
        EXPECT_EQ(ScratchDir::read(seen), row.childPath + "\n");
        EXPECT_EQ(ScratchDir::read(ran), row.ran);
    }
}

// A negative oom score of root's is given up too: the child's is 0 (a process that took on the
// user gave its own up as it did).
TEST(SpawnAcross, AChildGivesUpANegativeOomScoreOfRoots) {
    if (geteuid() != 0) GTEST_SKIP() << "root's settings need root";
    const std::string refused = settingsprobe::oomBelowZeroRefused();
    if (!refused.empty()) GTEST_SKIP() << refused;
    const std::string noUser = expectChildSettings({
        {"nice -10, SCHED_RR, umask 000, oom -500",
         {-10, SCHED_RR, 0, -500},
         "nice=0 policy=0 umask=0022 oom=0 io=none"},
    });
    if (!noUser.empty()) GTEST_SKIP() << "the ways after taking on a user: " << noUser;
}

// Limits of root's above 0 of the real-time priority or of the nice ceiling would let the child
// take a real-time policy or a negative nice back by itself: it starts with both at 0, soft and
// hard. Each row's starter is a child of the test, which keeps its own limits.
TEST(SpawnAcross, AChildGivesUpLimitsThatWouldLetItTakeBackAPriority) {
    if (geteuid() != 0) GTEST_SKIP() << "raising a hard limit needs root";
    const struct Case {
        const char* what;
        rlimit rtprio, nice;
    } cases[] = {
        {"real-time priority 50", {50, 50}, {0, 0}},
        {"real-time priority 0 of at most 99", {0, 99}, {0, 0}},
        {"nice ceiling 30 of at most 40", {0, 0}, {30, 40}},
        {"none above 0", {0, 0}, {0, 0}},
    };
    constexpr int kRefused = 2;  // the starter could not take the row's limits
    ScratchDir dir;
    std::string refused;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string seen = dir.write("limits", "");
        const pid_t starter = fork();
        if (starter == 0) {
            if (setrlimit(RLIMIT_RTPRIO, &c.rtprio) != 0 || setrlimit(RLIMIT_NICE, &c.nice) != 0) _exit(kRefused);
            std::string script = "awk '/^Max (nice|realtime) priority/ {printf \"%s/%s \", $4, $5}' /proc/$$/limits >'" +
                                 seen + "'";
            std::string shell = "/bin/sh", option = "-c";
            char* argv[] = {&shell[0], &option[0], &script[0], nullptr};
            const pid_t child = SpawnAcross(argv, SpawnSetup());
            int status = 0;
            _exit(child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0
                                                                                                                    : 3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(starter, &status, 0), starter);
        if (WIFEXITED(status) && WEXITSTATUS(status) == kRefused) {
            // Raising a hard limit takes CAP_SYS_RESOURCE, which some sandboxes' root lacks.
            refused += std::string(refused.empty() ? "" : ", ") + c.what;
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(ScratchDir::read(seen), "0/0 0/0 ");
    }
    if (!refused.empty()) GTEST_SKIP() << "this root may not raise the limits of: " << refused;
}

}  // namespace
