// Tests of a program given to the spawn helper by a descriptor of its file when that file is a
// script: the file checked runs (its interpreter reads it through the descriptor, also one opened
// O_PATH), what the script then runs holds nothing of its starter's besides what it was given and
// that one descriptor of the script, opened for reading only; and a load that fails for want of
// the interpreter that the file names says so, never that the file is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/unx/pkspawn.h"
#include "common/ut/rc.h"
#include "testutil/loaderless.h"
#include "testutil/scratchdir.h"
#include "testutil/stderrcapture.h"

namespace {

// Writes an executable file (mode 0755) at path, in place of what stood there.
void executable(const std::string& path, const std::string& content) {
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary) << content;
    ASSERT_EQ(chmod(path.c_str(), 0755), 0) << path;
}

// The two starts that take a program by its descriptor: across the boundary, and keeping a list
// of descriptors. The program's report goes to the descriptor out, which it is given to keep;
// err: standard error (SpawnAcross: the one given it; SpawnTaskKeeping: ours). The child's id, or
// -1 with errno.
enum class Start { kAcross, kKeeping };
pid_t startByDescriptor(Start start, char* const argv[], int programFd, int out) {
    if (start == Start::kKeeping) return SpawnTaskKeeping(argv, &out, 1, nullptr, programFd);
    static char pathVariable[] = "PATH=/usr/bin:/bin";
    static char* envp[] = {pathVariable, nullptr};
    SpawnSetup setup;
    setup.keepFds = &out;
    setup.keepCount = 1;
    setup.envp = envp;
    setup.programFd = programFd;
    return SpawnAcross(argv, setup);
}

// What the script's program reported: its lines in order, and the descriptors above 2 that the
// program it then ran holds ("<target> <flags>" by number).
struct Report {
    std::vector<std::string> lines;
    std::map<int, std::string> held;
};
Report readReport(int in) {
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = read(in, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
    Report report;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 3, "fd ") == 0) {
            const size_t at = line.find(' ', 3);
            report.held[atoi(line.c_str() + 3)] = line.substr(at + 1);
        } else {
            report.lines.push_back(line);
        }
    }
    return report;
}

// A script given by a descriptor of its file runs, whichever start takes it and however the
// descriptor was opened (a look, O_PATH, close-on-exec; or to read, without the flag): the
// interpreter is handed /dev/fd/<n> and reads the file checked through it, not the script another
// put at its name meanwhile. The program the script then runs (exec) holds its standard
// descriptors, the one it was given to keep, and besides only that descriptor <n> of the script,
// open for reading only: not the descriptor the caller holds without close-on-exec. The caller's
// descriptors keep their flags. (Before, the load failed with ENOENT: the interpreter got a
// /dev/fd/<n> that the load had closed.)
TEST(SpawnScript, AScriptGivenByItsDescriptorRunsTheFileCheckedAndItsProgramHoldsOnlyWhatItWasGiven) {
    ScratchDir dir;
    const std::string script = dir.file("script"), other = dir.file("script.other");
    // The program the script runs lists its own descriptors above 2: number, target, open flags
    // (octal). Each is looked at by a program of its own, so that the shell holds nothing more
    // meanwhile (a command's substitution would hold a pipe); the glob's folder, closed by then,
    // drops out.
    const std::string lister =
        "for f in /proc/$$/fd/*; do n=${f##*/}; [ \"$n\" -gt 2 ] && [ -e \"$f\" ] || continue; "
        "printf \"fd %s \" \"$n\"; readlink -n \"$f\"; printf \" \"; "
        "sed -n \"s/^flags:[[:space:]]*//p\" /proc/$$/fdinfo/$n; done";
    const std::string checked =
        "#!/bin/sh\nexec >&\"$1\"\necho ran=checked\necho script=$0\nexec /bin/sh -c '" + lister + "'\n";
    const struct Case {
        const char* what;
        Start start;
        int flags;  // the open of the script
    } cases[] = {
        {"across the boundary, a look (O_PATH), close-on-exec", Start::kAcross, O_PATH | O_CLOEXEC},
        {"across the boundary, opened to read, without close-on-exec", Start::kAcross, O_RDONLY},
        {"keeping descriptors, a look (O_PATH), close-on-exec", Start::kKeeping, O_PATH | O_CLOEXEC},
        {"keeping descriptors, opened to read, without close-on-exec", Start::kKeeping, O_RDONLY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        executable(script, checked);
        if (HasFatalFailure()) return;
        const int fd = open(script.c_str(), c.flags);
        ASSERT_GE(fd, 0);
        executable(other, "#!/bin/sh\necho ran=swapped >&\"$1\"\n");
        if (HasFatalFailure()) return;
        ASSERT_EQ(rename(other.c_str(), script.c_str()), 0);
        // A descriptor of ours that any program would inherit.
        const int stray = open("/dev/zero", O_RDONLY);
        ASSERT_GE(stray, 0);
        int report[2];
        ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
        std::string shown = "shown-name", outText = std::to_string(report[1]);
        char* argv[] = {&shown[0], &outText[0], nullptr};
        int status = -1;
        const pid_t child = startByDescriptor(c.start, argv, fd, report[1]);
        const int error = errno;
        close(report[1]);
        const Report seen = readReport(report[0]);
        close(report[0]);
        ASSERT_GT(child, 0) << strerror(error);
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        ASSERT_EQ(seen.lines.size(), 2u);
        EXPECT_EQ(seen.lines[0], "ran=checked");
        ASSERT_EQ(seen.lines[1].compare(0, 15, "script=/dev/fd/"), 0) << seen.lines[1];
        const int scriptFd = atoi(seen.lines[1].c_str() + 15);
        EXPECT_GT(scriptFd, 2);
        EXPECT_NE(scriptFd, report[1]);
        std::string heldText;
        for (const auto& entry : seen.held) heldText += std::to_string(entry.first) + " " + entry.second + "\n";
        ASSERT_EQ(seen.held.size(), 2u) << heldText;
        ASSERT_EQ(seen.held.count(report[1]), 1u);
        EXPECT_EQ(seen.held.at(report[1]).compare(0, 6, "pipe:["), 0) << seen.held.at(report[1]);
        ASSERT_EQ(seen.held.count(scriptFd), 1u);
        const std::string& held = seen.held.at(scriptFd);
        const std::string deleted = script + " (deleted) ";
        ASSERT_EQ(held.compare(0, deleted.size(), deleted), 0) << held;
        const unsigned long flags = strtoul(held.c_str() + deleted.size(), nullptr, 8);
        EXPECT_EQ(flags & O_ACCMODE, static_cast<unsigned long>(O_RDONLY)) << held;
        EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, (c.flags & O_CLOEXEC) != 0 ? FD_CLOEXEC : 0);
        for (const int open : {fd, stray}) close(open);
    }
}

// A program given by its descriptor is there: a load that fails with ENOENT lacked the
// interpreter the file names. A script whose interpreter does not exist (also one whose name
// holds a control character, shown escaped), and a compiled program whose loader does not
// exist: SpawnAcross refuses with ENOENT and pkProgramInterpreter names the script's interpreter
// (none for the compiled program); SpawnTaskKeeping's child ends with 104 and the text says the
// interpreter was not found, never that the file was. (Before, the script's text was "File
// 'shown-name' not found by execl().")
TEST(SpawnScript, AProgramWhoseInterpreterIsMissingIsToldSoNeverAsAFileNotFound) {
    ScratchDir dir;
    const std::string noLoader = dir.file("no-loader");
    const bool compiled = writeLoaderlessCopy("/bin/true", noLoader);
    const struct Case {
        const char* what;
        std::string content;      // the file's ("": the copy of /bin/true without its loader)
        const char* interpreter;  // what pkProgramInterpreter names (null: none)
        const char* told;         // SpawnTaskKeeping's text
    } cases[] = {
        {"a script", "#!/nonexistent/kyv-shell -e\nexit 0\n", "/nonexistent/kyv-shell",
         "Interpreter '/nonexistent/kyv-shell' of file 'shown-name' not found.\n"},
        {"a script, blanks before its interpreter and none after", "#! \t/nonexistent/kyv-shell\nexit 0\n",
         "/nonexistent/kyv-shell", "Interpreter '/nonexistent/kyv-shell' of file 'shown-name' not found.\n"},
        {"a script whose interpreter's name holds ESC", "#!/nonexistent/kyv\x1b[2Jshell\n",
         "/nonexistent/kyv\x1b[2Jshell",
         "Interpreter '/nonexistent/kyv\\x1b[2Jshell' of file 'shown-name' not found.\n"},
        {"a compiled program", "", nullptr, "Interpreter of file 'shown-name' not found.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.content.empty() && !compiled) {
            ADD_FAILURE() << "no copy of /bin/true with a program interpreter could be made";
            continue;
        }
        const std::string path = c.content.empty() ? noLoader : dir.file("script");
        if (!c.content.empty()) executable(path, c.content);
        if (HasFatalFailure()) return;
        for (const int flags : {O_PATH | O_CLOEXEC, O_RDONLY | O_CLOEXEC}) {
            SCOPED_TRACE(flags == O_RDONLY ? "opened to read" : "a look (O_PATH)");
            const int fd = open(path.c_str(), flags);
            ASSERT_GE(fd, 0);
            char interpreter[kProgramInterpreterSize] = "left";
            EXPECT_EQ(pkProgramInterpreter(fd, interpreter, sizeof interpreter), c.interpreter != nullptr);
            EXPECT_STREQ(interpreter, c.interpreter != nullptr ? c.interpreter : "");
            std::string shown = "shown-name";
            char* argv[] = {&shown[0], nullptr};
            SpawnSetup setup;
            setup.programFd = fd;
            errno = 0;
            std::string said = stderrOf(dir, [&] { EXPECT_EQ(SpawnAcross(argv, setup), -1); });
            EXPECT_EQ(errno, ENOENT);
            EXPECT_EQ(said, "");
            pid_t child = -1;
            int status = -1;
            said = stderrOf(dir, [&] {
                child = SpawnTaskKeeping(argv, nullptr, 0, nullptr, fd);
                if (child > 0 && waitpid(child, &status, 0) != child) child = 0;
            });
            ASSERT_GT(child, 0);
            EXPECT_EQ(said, c.told);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == RC_NOT_FOUND) << status;
            close(fd);
        }
    }
    // What is no script names no interpreter: a folder, a file without "#!", an empty one.
    const std::string plain = dir.write("plain", "exit 0\n"), empty = dir.write("empty", "");
    for (const std::string& path : {dir.path(), plain, empty}) {
        SCOPED_TRACE(path);
        const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        char interpreter[kProgramInterpreterSize] = "left";
        EXPECT_FALSE(pkProgramInterpreter(fd, interpreter, sizeof interpreter));
        EXPECT_STREQ(interpreter, "");
        close(fd);
    }
}

}  // namespace
