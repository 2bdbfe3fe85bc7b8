/*
 * Tests agtPreferences, which reads keyword lines from a preferences file into a DefaultOptions
 * record or into one value buffer, lists the words it does not know, and rewrites single keyword
 * lines when a value is set. Most tests write a file into the fixture's scratch folder, build an
 * agtPreferences on that path, call getPreferences, validatePreferences or setPreferences, and
 * compare the return codes, the filled fields and the file's bytes. The set tests also check the
 * file's mode, that no extra entry is left in the folder, that links are handled, and that
 * separate objects or processes writing one file keep each other's changes. A second fixture
 * captures messages to check how a file that is too large is reported.
 */
#include "agent/preferences.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent/options.h"
#include "argvector.h"
#include "common/ut/rc.h"
#include "testutil/messagecapture.h"
#include "testutil/testfiles.h"
#include "testutil/unprivileged.h"

namespace {

// Gives each test its own scratch folder and one preferences path in it; write() replaces the
// whole file and returns that path, so a loop can reuse one name case after case.
class PreferencesTest : public ::testing::Test {
protected:
    std::string write(const std::string& contents) {
        writeFile(path_, contents);
        return path_;
    }
    ScratchDir dir_;
    // Declared after dir_, so the folder is constructed before inDir builds the path from it; with
    // the two members swapped, dir_ would be used before it is constructed.
    std::string path_ = inDir(dir_, "kyvqrt.cfg");
};

// One row of LenientAndStrictReading: the keyword read, the file's line, the code and text
// expected when reading with defaults substituted (last argument 1), and the code expected when
// only checking (last argument 0).
struct ReadCase {
    ePref_t id;
    std::string line;  // the file's only line (empty: no line)
    int lenientRc;
    std::string lenientText;
    int strictRc;
};

// Lenient reading substitutes defaults; strict checking refuses with 420.
TEST_F(PreferencesTest, LenientAndStrictReading) {
    // For example, SESSions 99 reads as 1 leniently but fails strictly, and "sess 4" shows that a
    // shortened, lower-case keyword is accepted. A missing RV5BUFFERSIZE still fails the strict
    // check, while a missing DATEformat passes it. A 1025-character VORNLOGDir or any
    // KYVTXNGROUPmax line fails both ways, so no text is given for them. A 3000-character
    // RV5CONTainerpath reads with code 0 but fails strictly.
    const ReadCase cases[] = {
        {PREF_SESSIONS, "SESSions 99", RC_OK, "1", RC_PREF_INVALID},
        {PREF_SESSIONS, "sess 4", RC_OK, "4", 0},
        {PREF_BUFFERS, "BUFFers abc", RC_OK, "3", RC_PREF_INVALID},
        {PREF_BUFFERS, "BUFFers 4x", RC_OK, "3", RC_PREF_INVALID},
        {PREF_BUFFERS, "BUFFers 8", RC_OK, "8", 0},
        {PREF_RV5BUFFERSIZE, "", RC_OK, "0", RC_PREF_INVALID},
        {PREF_DATEFORMAT, "DATEformat 7", RC_OK, "0", RC_PREF_INVALID},
        {PREF_DATEFORMAT, "DATEformat 12", RC_OK, "0", RC_PREF_INVALID},
        {PREF_DATEFORMAT, "DATEformat x", RC_OK, "x", 0},
        {PREF_DATEFORMAT, "", RC_OK, "0", 0},
        {PREF_MOUNTWAIT, "MOUNTWait n", RC_OK, "No", 0},
        {PREF_MOUNTWAIT, "MOUNTWait perhaps", RC_OK, "Yes", RC_PREF_INVALID},
        {PREF_SUBDIR, "", RC_OK, "No", 0},
        {PREF_RV5NODE, "RV5NODE toolongnode", RC_OK, "NODE0000", RC_PREF_INVALID},
        {PREF_VORNLOGDIR, "VORNLOGDir " + std::string(1025, 'd'), RC_PREF_INVALID, "", RC_PREF_INVALID},
        {PREF_KYVTXNGROUPMAX, "KYVTXNGROUPmax 1", RC_PREF_INVALID, "", RC_PREF_INVALID},
        {PREF_LASTPRUNEDATE, "LASTPRUNEDate 12/01/2026 10:11:12", RC_OK, "12/01/2026 10:11:12", 0},
        {PREF_LASTPRUNEDATE, "LASTPRUNEDate 12/01/2026", RC_OK, "00/00/0000 00:00:00", RC_PREF_INVALID},
        {PREF_LASTPRUNEDATE, "", RC_OK, "00/00/0000 00:00:00", 0},
        {PREF_LOGPRUNE, "LOGPRUne 10000", RC_OK, "60", RC_PREF_INVALID},
        {PREF_WAITTIME, "WAITtime 50", RC_OK, "50", 0},
        {PREF_RV5CONTAINERPATH, "RV5CONTainerpath " + std::string(3000, 'c'), 0, "", RC_PREF_INVALID},
    };
    for (const ReadCase& c : cases) {
        // An empty line in the table is written as a file holding only "OTHER 1", so the keyword
        // is absent while the file still has a line.
        write(c.line.empty() ? std::string("OTHER 1\n") : c.line + "\n");
        agtPreferences prefs(path_.c_str());
        char value[kPrefValueSize];
        DefaultOptions lenient;
        // The text is compared only when the lenient call returns 0, because the failing rows give
        // no expected text.
        EXPECT_EQ(prefs.getPreferences(c.id, value, &lenient, 1), c.lenientRc) << c.line;
        if (c.lenientRc == 0) {
            EXPECT_EQ(std::string(value), c.lenientText) << c.line;
        }
        // A fresh record, so the strict result does not depend on anything the lenient call
        // stored.
        DefaultOptions strict;
        EXPECT_EQ(prefs.getPreferences(c.id, value, &strict, 0), c.strictRc) << c.line;
    }
}

// Reads a whole file into one record. The out-of-range SESSions value falls back to 1, and
// LOGPRUne no gives -1 with logPruneGiven left at 0. The language is upper-cased, and fields the
// file does not name, such as the install path and the node, keep their defaults.
TEST_F(PreferencesTest, WholeFileFillsTheRecord) {
    write("SESSions 99\nBUFFers 5\nBUFFERSIze 128\nLOGPRUne no\nLANGuage de_de\nREPlace no\n"
          "RV5SESS 4\nTRACEMax 500\nPADpct 20\n");
    agtPreferences prefs(path_.c_str());
    DefaultOptions o;
    o.traceMax = 7;  // already given on the command line: the file does not override it
    ASSERT_EQ(prefs.getPreferences(&o, 1), 0);
    EXPECT_EQ(o.sessions, 1);
    EXPECT_EQ(o.buffers, 5);
    EXPECT_EQ(o.bufferSize, 128);
    EXPECT_EQ(o.logPruneDays, -1);
    EXPECT_EQ(o.logPruneGiven, 0);
    EXPECT_STREQ(o.language, "DE_DE");
    EXPECT_EQ(o.replace, 0);
    EXPECT_EQ(o.rv5Sessions, 4);
    EXPECT_EQ(o.traceMax, 7u);
    EXPECT_EQ(o.padPct, 20u);
    EXPECT_STREQ(o.kyvInstallPath, "/opt/orvex/pemra/bin");
    EXPECT_STREQ(o.rv5Node, "NODE0000");
}

// With lenient reading, a KYVTXNGROUPmax line fails outright and the whole pass returns that code;
// WAITtime, which comes after it, keeps its default of 5.
TEST_F(PreferencesTest, PassStopsAtAOnceKeywordFailure) {
    write("KYVTXNGROUPmax 1\nWAITtime 50\n");
    agtPreferences prefs(path_.c_str());
    DefaultOptions o;
    EXPECT_EQ(prefs.getPreferences(&o, 1), RC_PREF_INVALID);
    EXPECT_EQ(o.waitTime, 5) << "keywords after the failure are not applied";
}

// A missing file reads as an empty one: getPreferences returns 0 with the default of 3 buffers,
// and validatePreferences lists nothing.
TEST_F(PreferencesTest, MissingFileActsAsEmpty) {
    agtPreferences prefs(inDir(dir_, "none.cfg").c_str());
    DefaultOptions o;
    EXPECT_EQ(prefs.getPreferences(&o, 1), 0);
    EXPECT_EQ(o.buffers, 3);
    char list[kPrefListSize] = "";
    EXPECT_EQ(prefs.validatePreferences(list), 0);
    EXPECT_STREQ(list, "");
}

TEST_F(PreferencesTest, UnknownKeywordsAreListed) {
    // Each case gives a file, the validation code and the list it should fill, one upper-cased
    // word per line. Blank and whitespace-only lines are skipped. From a line starting with "*"
    // on, nothing is listed. A word is cut to 18 characters. Words holding PASSWD or PWD are shown
    // only up to that part.
    struct Case {
        std::string contents;
        int rc;
        std::string list;
    } cases[] = {
        // The listed word is the keyword alone: a value after "=" is never shown.
        {"BUFFers 4\nFOO 1\n\n   \nbar=2\n", RC_PREF_INVALID, "FOO\nBAR\n"},
        {"PASSWORD=Secret1\nvornpwd=Secret2\nMyPasswdSecret3 x\nPWDSecret4\n", RC_PREF_INVALID,
         "PASSWORD\nVORNPWD\nMYPASSWD\nPWD\n"},
        {"BUFFers 4\nBUFF 5\n", RC_PREF_INVALID, "BUFFERS\n"},
        {"* header\nFOO 1\n", RC_OK, ""},
        {"RV5CONT /a\nrv5cont /b\nrv5containerpath /c\n", RC_OK, ""},
        {"AVERYLONGKEYWORDNAME 1\n", RC_PREF_INVALID, "AVERYLONGKEYWORDNA\n"},
        {"SESSions 2\nBOGUS 1\n* rest is comment\nOTHER 2\n", RC_PREF_INVALID, "BOGUS\n"},
    };
    // In the third case a second BUFFers line, written BUFF, puts BUFFERS in the list. RV5CONT, by
    // contrast, may repeat in any spelling and give RC_OK.
    for (const Case& c : cases) {
        write(c.contents);
        agtPreferences prefs(path_.c_str());
        char list[kPrefListSize] = "";
        EXPECT_EQ(prefs.validatePreferences(list), c.rc) << c.contents;
        EXPECT_EQ(std::string(list), c.list) << c.contents;
    }
}

// A set rewrites only the matching line, here the lower-case "buffers = 4", as the keyword, five
// spaces and the value, and leaves the comment, the blank line, the unknown line and the
// 700-character line byte for byte. A keyword not yet in the file is appended at the end. The
// value y is stored as Yes.
TEST_F(PreferencesTest, SetRewritesOnlyThatKeywordsLine) {
    const std::string before =
        "* Kyvora preferences\n\nbuffers = 4\nUNKNOWN keep me\n" + std::string(700, 'z') + "\nSESS 2\n";
    write(before);
    chmod(path_.c_str(), 0640);
    agtPreferences prefs(path_.c_str());
    char value[kPrefValueSize] = "6";
    DefaultOptions o;
    ASSERT_EQ(prefs.setPreferences(PREF_BUFFERS, value, &o), 0);
    EXPECT_EQ(readFile(path_),
              "* Kyvora preferences\n\nBUFFers     6\nUNKNOWN keep me\n" + std::string(700, 'z') + "\nSESS 2\n");
    char newKey[kPrefValueSize] = "y";
    ASSERT_EQ(prefs.setPreferences(PREF_SUBDIR, newKey, &o), 0);
    EXPECT_EQ(readFile(path_), "* Kyvora preferences\n\nBUFFers     6\nUNKNOWN keep me\n" +
                                           std::string(700, 'z') + "\nSESS 2\nSUBDir     Yes\n");
    struct stat info;
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    // The file keeps its 0640 mode through both rewrites.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(countEntries(dir_.path()), 1) << "no temporary file left behind";
    char read[kPrefValueSize];
    // Reading back with no record and strict checking returns the stored text, not the y that was
    // passed in.
    EXPECT_EQ(prefs.getPreferences(PREF_SUBDIR, read, nullptr, 0), 0);
    EXPECT_STREQ(read, "Yes");
}

// Each refused set returns its own code and leaves the file as it was. The refusals are a value
// out of range, zero sessions, an empty value, a log file in a missing folder, a value too long
// for a line, and the id 42; a null value is refused too.
TEST_F(PreferencesTest, SetRefusalsLeaveTheFileUnchanged) {
    const std::string before = "BUFFers 4\n";
    write(before);
    agtPreferences prefs(path_.c_str());
    DefaultOptions o;
    struct Case {
        ePref_t id;
        std::string value;
        int rc;
    } cases[] = {
        {PREF_BUFFERS, "9", RC_PREF_INVALID},
        {PREF_SESSIONS, "0", RC_PREF_INVALID},
        {PREF_RV5BUFFERSIZE, "", RC_PREF_INVALID},
        {PREF_LOGFILE, inDir(dir_, "no/such/dir/x.log"), RC_PREF_INVALID},
        {PREF_RV5LOGPATH, std::string(600, 'p'), RC_PREF_LINE_TOO_LONG},
        {static_cast<ePref_t>(42), "1", RC_INTERNAL_ERROR},
    };
    for (const Case& c : cases) {
        char value[kPrefValueSize];
        // setPreferences takes a writable buffer, which it may change in place, as the
        // TELVAInipath test shows, so the case's text is copied into one.
        snprintf(value, sizeof value, "%s", c.value.c_str());
        EXPECT_EQ(prefs.setPreferences(c.id, value, &o), c.rc) << c.value;
        EXPECT_EQ(readFile(path_), before);
    }
    EXPECT_EQ(prefs.setPreferences(PREF_BUFFERS, nullptr, &o), RC_PREF_INVALID);
}

// A TELVAInipath value has its final slash removed in the caller's buffer. A folder without
// telva.ini is still stored, but the call returns RC_INI_NOT_FOUND. The file, written empty at the
// start, then holds only that last value.
TEST_F(PreferencesTest, TelvaIniPath) {
    write("");
    mkdir(inDir(dir_, "x").c_str(), 0700);
    writeFile(inDir(dir_, "x") + "/telva.ini", "[x]\n");
    agtPreferences prefs(path_.c_str());
    char value[kPrefValueSize];
    snprintf(value, sizeof value, "%s/", inDir(dir_, "x").c_str());
    EXPECT_EQ(prefs.setPreferences(PREF_TELVAINIPATH, value, nullptr), 0);
    EXPECT_EQ(std::string(value), inDir(dir_, "x")) << "the final slash is removed";
    snprintf(value, sizeof value, "%s", dir_.path().c_str());
    EXPECT_EQ(prefs.setPreferences(PREF_TELVAINIPATH, value, nullptr), RC_INI_NOT_FOUND) << "stored, with a warning";
    EXPECT_EQ(readFile(path_), "TELVAInipath     " + dir_.path() + "\n");
    EXPECT_EQ(prefs.getPreferences(PREF_TELVAINIPATH, value, nullptr, 0), 0);
    unlink((inDir(dir_, "x") + "/telva.ini").c_str());
    rmdir(inDir(dir_, "x").c_str());
}

// With KYVI_LOG naming the scratch folder, a bare LOGFile name is checked in that folder, and
// strict reading still fills o.logFile with the name as written.
TEST_F(PreferencesTest, LogFileIsCheckedInTheLogDirectory) {
    write("LOGFile my.log\n");
    setenv("KYVI_LOG", dir_.path().c_str(), 1);
    agtPreferences prefs(path_.c_str());
    DefaultOptions o;
    char value[kPrefValueSize];
    EXPECT_EQ(prefs.getPreferences(PREF_LOGFILE, value, &o, 0), 0);
    EXPECT_STREQ(o.logFile, "my.log");
    EXPECT_EQ(access(inDir(dir_, "my.log").c_str(), F_OK), -1) << "the probe file is removed";
    unsetenv("KYVI_LOG");
}

// How the LOGFile name is tried follows the run: not at all while a run of root's does not know
// whose it is yet (nothing is opened, made or removed at the name); for a run that stays root's
// only in a folder that no user but root may change or add a name to, reached through no link
// in a folder such a user may change (else the default, and nothing made there).
TEST_F(PreferencesTest, TheLogFileNameIsTriedAsTheRunSays) {
    if (geteuid() != 0) GTEST_SKIP() << "the test needs root: the folders are root's, open to others or not";
    // mkdtemp made the scratch folder 0700; it is opened to 0755 so it is root's and not writable
    // by others, which the kRootOnly rows rely on for the folders made inside it.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    // Makes a folder in the scratch folder and sets its mode again with chmod, because mkdir's
    // mode is reduced by the umask, and 0777 or 01777 would otherwise not be reached.
    const auto folder = [&](const std::string& name, mode_t mode) {
        const std::string path = inDir(dir_, name);
        EXPECT_EQ(mkdir(path.c_str(), mode), 0) << path;
        EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
        return path;
    };
    // Each row names the rule set on the object, the folder the log file would be in, and whether
    // the name is kept or replaced by the default kyvqrt.log. kHeld keeps the name even for a
    // missing folder, and kAsProcess keeps it only where the folder exists. kRootOnly keeps it
    // only in a folder that no other user may write to or add a name to, also when that folder is
    // inside a sticky 01777 one, and not when it is reached through a link in a 0777 folder.
    const struct Case {
        const char* what;
        PrefNameTests tests;
        std::string folder;  // the log file's folder (made before)
        bool taken;          // the name is kept (else the default)
    } cases[] = {
        {"held: a folder that is not there", PrefNameTests::kHeld, inDir(dir_, "missing"), true},
        {"held: a folder every user may write", PrefNameTests::kHeld, folder("heldopen", 0777), true},
        {"as the process: a folder every user may write", PrefNameTests::kAsProcess, folder("procopen", 0777), true},
        {"as the process: a folder that is not there", PrefNameTests::kAsProcess, inDir(dir_, "missing"), false},
        {"root's alone: root's folder", PrefNameTests::kRootOnly, folder("rootonly", 0755), true},
        {"root's alone: a folder every user may write", PrefNameTests::kRootOnly, folder("open", 0777), false},
        {"root's alone: a folder every user may add names to", PrefNameTests::kRootOnly, folder("sticky", 01777),
         false},
        {"root's alone: root's folder in one every user may add names to", PrefNameTests::kRootOnly,
         [&] {
             // The sticky outer folder must exist before inner can be made inside it.
             folder("stickyabove", 01777);
             return folder("stickyabove/inner", 0755);
         }(),
         true},
        {"root's alone: root's folder through a link in a folder every user may write", PrefNameTests::kRootOnly,
         [&] {
             const std::string open = folder("linkopen", 0777);
             // The link points to the rootonly folder made by an earlier row; the elements of a
             // braced initialiser are built in order, so that folder already exists.
             EXPECT_EQ(symlink(inDir(dir_, "rootonly").c_str(), (open + "/to").c_str()), 0);
             return open + "/to";
         }(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string logFile = c.folder + "/my.log";
        write("LOGFile " + logFile + "\n");
        agtPreferences prefs(path_.c_str());
        // Set before getPreferences, so that the read applies this row's rule.
        prefs.setNameTests(c.tests);
        DefaultOptions o;
        char value[kPrefValueSize];
        EXPECT_EQ(prefs.getPreferences(PREF_LOGFILE, value, &o, 1), 0);
        EXPECT_STREQ(o.logFile, c.taken ? logFile.c_str() : "kyvqrt.log");
        EXPECT_EQ(access(logFile.c_str(), F_OK), -1) << "nothing is left at the name";
    }
}

// Two writers, each with its own copy loaded before either wrote: both settings survive.
TEST_F(PreferencesTest, WritersDoNotOverwriteEachOther) {
    // Both objects are built from the same file before either sets a value. The expected file
    // keeps the first object's BUFFers 7 after the second object's set, so each set merges into
    // what is on disk at that time.
    write("* shared\nBUFFers 3\nSESSions 1\n");
    agtPreferences first(path_.c_str());
    agtPreferences second(path_.c_str());
    char buffers[kPrefValueSize] = "7";
    char sessions[kPrefValueSize] = "9";
    ASSERT_EQ(first.setPreferences(PREF_BUFFERS, buffers, nullptr), 0);
    ASSERT_EQ(second.setPreferences(PREF_SESSIONS, sessions, nullptr), 0);
    EXPECT_EQ(readFile(path_), "* shared\nBUFFers     7\nSESSions     9\n");
    // A later save of either object writes nothing: the file already holds its set.
    EXPECT_EQ(first.saveData(), 0);
    EXPECT_EQ(readFile(path_), "* shared\nBUFFers     7\nSESSions     9\n");
}

// Three child processes each set a different keyword to 2 through 8 at the same time. Each child
// exits with its count of failed sets. The final file must hold each keyword's last value, 8, with
// the comment kept and no other entry left in the folder.
TEST_F(PreferencesTest, ConcurrentProcessesKeepEveryKeyword) {
    write("* shared\nBUFFers 3\nSESSions 1\nPADpct 10\n");
    const ePref_t ids[] = {PREF_BUFFERS, PREF_SESSIONS, PREF_PADPCT};
    pid_t children[3];
    for (int child = 0; child < 3; child++) {
        children[child] = fork();
        ASSERT_GE(children[child], 0);
        if (children[child] == 0) {
            agtPreferences prefs(path_.c_str());
            int failures = 0;
            for (int round = 2; round <= 8; round++) {
                char value[kPrefValueSize];
                snprintf(value, sizeof value, "%d", round);
                if (prefs.setPreferences(ids[child], value, nullptr) != 0) failures++;
            }
            // _exit skips static destructors and the fixture's teardown in the child, so the
            // scratch folder is removed only by the parent.
            _exit(failures);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        // A child that crashed or counted a failure fails the check, because only a normal exit
        // with status 0 passes.
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(readFile(path_), "* shared\nBUFFers     8\nSESSions     8\nPADpct     8\n");
    EXPECT_EQ(countEntries(dir_.path()), 1);
}

// The preferences path is a link into shared/. A set rewrites the target and leaves the link a
// link; the target keeps 0640, and shared/ and the scratch folder hold exactly one and two
// entries.
TEST_F(PreferencesTest, ALinkedFileHasItsTargetUpdated) {
    ASSERT_EQ(mkdir(inDir(dir_, "shared").c_str(), 0755), 0);
    const std::string target = inDir(dir_, "shared/kyvqrt.cfg");
    writeFile(target, "BUFFers 4\n");
    chmod(target.c_str(), 0640);
    // The link's text is relative, so it resolves against the scratch folder that holds the link.
    ASSERT_EQ(symlink("shared/kyvqrt.cfg", path_.c_str()), 0);
    agtPreferences prefs(path_.c_str());
    char value[kPrefValueSize] = "6";
    ASSERT_EQ(prefs.setPreferences(PREF_BUFFERS, value, nullptr), RC_OK);
    EXPECT_EQ(readFile(target), "BUFFers     6\n");
    struct stat info {};
    ASSERT_EQ(lstat(path_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays a link";
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(countEntries(inDir(dir_, "shared")), 1) << "no temporary file left beside the target";
    // The two entries are the link and the shared folder.
    EXPECT_EQ(countEntries(dir_.path()), 2);
}

// With a link to a missing file, the set returns RC_LINK_TARGET_MISSING and creates neither the
// target nor any other entry beside the link.
TEST_F(PreferencesTest, ALinkToNothingIsRefusedAndNothingIsCreated) {
    ASSERT_EQ(symlink(inDir(dir_, "missing.cfg").c_str(), path_.c_str()), 0);
    agtPreferences prefs(path_.c_str());
    char value[kPrefValueSize] = "6";
    EXPECT_EQ(prefs.setPreferences(PREF_BUFFERS, value, nullptr), RC_LINK_TARGET_MISSING);
    EXPECT_EQ(access(inDir(dir_, "missing.cfg").c_str(), F_OK), -1);
    EXPECT_EQ(countEntries(dir_.path()), 1);
}

TEST_F(PreferencesTest, AFolderThatTakesNoNewFileStillTakesASet) {
    // The folder is read-only, the file writable: it is rewritten in place under its lock. Run
    // as an unprivileged user, so the folder's permission really applies.
    write("* kept\nBUFFers 4\n");
    // The file is 0666 so the unprivileged user can write it, while the 0555 folder stops that
    // user from adding a name beside it.
    chmod(path_.c_str(), 0666);
    chmod(dir_.path().c_str(), 0555);
    const int rc = runUnprivileged([&] {
        agtPreferences prefs(path_.c_str());
        char value[kPrefValueSize] = "6";
        return prefs.setPreferences(PREF_BUFFERS, value, nullptr) == RC_OK ? 0 : 1;
    });
    // Put back to 0700 before the checks, so that the folder's entries can be removed at teardown.
    chmod(dir_.path().c_str(), 0700);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readFile(path_), "* kept\nBUFFers     6\n");
    EXPECT_EQ(countEntries(dir_.path()), 1);
}

TEST_F(PreferencesTest, ANewFileIsNeverWorldWritable) {
    // With umask 0, a file created by a set gets 0664, not 0666; the umask is restored before any
    // assertion can end the test.
    const mode_t previous = umask(0);
    agtPreferences prefs(path_.c_str());
    char value[kPrefValueSize] = "6";
    const int rc = prefs.setPreferences(PREF_BUFFERS, value, nullptr);
    umask(previous);
    ASSERT_EQ(rc, RC_OK);
    struct stat info {};
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0664u);
    EXPECT_EQ(readFile(path_), "BUFFers     6\n");
}

}  // namespace

namespace {

// A preferences file larger than a text file may be is read as none; a SET leaves it as it
// is (rewriting what could be read would cut it) and says why.
class OversizedPreferences : public MessageFixture {
protected:
    // Starts capturing messages from the wyqk.cat catalog, so the warning issued for the large
    // file can be read back.
    void SetUp() override { ASSERT_EQ(0, startMessages(KYV_CATALOG_DIR, "wyqk.cat")); }
    ScratchDir dir_;
    std::string path_ = inDir(dir_, "kyvqrt.cfg");
};

TEST_F(OversizedPreferences, AreNotReadAndNotRewritten) {
    // One line plus kTextStoreMaxBytes of filler, so the file is larger than the limit.
    // Construction records RC_PREF_FILE_UNREAD with reason EFBIG, and no value from the file is
    // applied. The set returns RC_OPEN_WRITE_FAILED, leaves the bytes unchanged and issues exactly
    // one warning.
    const std::string contents = "BUFFers 5\n" + std::string(kTextStoreMaxBytes, '*') + "\n";
    writeFile(path_, contents);
    agtPreferences prefs(path_.c_str());
    int reason = 0;
    EXPECT_EQ(prefs.readResult(&reason), RC_PREF_FILE_UNREAD);
    EXPECT_EQ(reason, EFBIG);
    DefaultOptions o;
    EXPECT_EQ(prefs.getPreferences(&o, 1), 0);
    EXPECT_EQ(o.buffers, 3) << "the file's value is not applied";
    char value[kPrefValueSize] = "4";
    EXPECT_EQ(prefs.setPreferences(PREF_BUFFERS, value, &o), RC_OPEN_WRITE_FAILED);
    EXPECT_EQ(ScratchDir::read(path_), contents);
    ASSERT_EQ(captured(5).size(), 1u);
    EXPECT_EQ(captured(5)[0], "ZLD6472W The preferences file " + path_ + " is larger than 1 MiB and was not read.\n");
}

TEST_F(OversizedPreferences, AFileThatIsReadOrMissingReportsNothing) {
    // reason starts at -1, so the check shows that readResult writes 0 both for a missing file and
    // for one that was read.
    int reason = -1;
    EXPECT_EQ(agtPreferences(path_.c_str()).readResult(&reason), RC_OK);
    EXPECT_EQ(reason, 0);
    writeFile(path_, "BUFFers 5\n");
    EXPECT_EQ(agtPreferences(path_.c_str()).readResult(&reason), RC_OK);
    EXPECT_EQ(reason, 0);
}

}  // namespace
