// End-to-end runs of the installed kyvqrtc against the stand-ins: the main road (backup, log
// archive, restore without activation, activation with logs), the start-up's failures, the
// help, the restore target check, preferences, password changes, quiet mode, an interrupt and a
// password prompt on a pseudo-terminal. Expected texts come from the product's catalog.
#include "kyvqrtcfixture.h"

namespace cliente2e {
namespace {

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

// A mail library the loader cannot map: after 5218 the run says where the loader looked (the
// folders of LD_LIBRARY_PATH, or none), what it answered, and the folder to put there.
TEST_F(Kyvqrtc, AMailLibraryTheLoaderCannotMapNamesWhereItLookedAndWhatToSet) {
    const std::string noMail = withoutTheMailLibrary();
    const std::string notALibrary = scratch.path() + "/notalibrary";
    fs::create_directories(notALibrary);
    std::ofstream(notALibrary + "/libtelva.so") << "not a library\n";
    const std::string defaultFolder = "/opt/orvex/pemra/telva/latest/linux";
    const std::string notFound = "libtelva.so: cannot open shared object file: No such file or directory";
    const struct Row {
        const char* what;
        std::string libDirs;
        std::string preload;  // the engine and the storage library, when no folder names them
        std::string text;
    } rows[] = {
        {"a search path without the library", noMail, "",
         message(5804, "libtelva.so", noMail.c_str(), notFound.c_str(), defaultFolder.c_str())},
        {"a file on the search path that is no library", notALibrary + ":" + noMail, "",
         message(5804, "libtelva.so", (notALibrary + ":" + noMail).c_str(),
                 (notALibrary + "/libtelva.so: file too short").c_str(), defaultFolder.c_str())},
        {"no search path", "", kPrefix + "/lib/libWyqKYV.so " + kPrefix + "/lib/libApiKV.so",
         message(5805, "libtelva.so", notFound.c_str(), defaultFolder.c_str())},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        libDirs = row.libDirs;
        extraEnvironment = row.preload.empty() ? ""
                                               : "LD_PRELOAD='" + row.preload +
                                                     "' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\"";
        int status = -1;
        const std::string output = run("query pendingdbs", &status);
        EXPECT_EQ(status, 255) << output;
        EXPECT_NE(output.find(message(5218, "libtelva.so") + " " + row.text + " Warning!"), std::string::npos)
            << output;
    }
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

// With a password the storage client generates, a password given with -VORNPWD that the server
// refuses (a wrong one, or one for a node it does not know) is told as refused for that node,
// with no advice to give one; a run that gave none still gets that advice.
TEST_F(Kyvqrtc, AGivenPasswordTheServerRefusesIsToldAsRefused) {
    std::ofstream(options) << "SERVERNAME TESTSRV\nNODENAME NODE1\nSTOREDIR " << store << "\nPASSWORDACCESS GENERATE\n";
    const struct Case {
        const char* what;
        const char* options;
        const char* node;
        bool given;
    } cases[] = {
        {"a wrong password", "-VORNPWD=wrong", "NODE1", true},
        {"a node the server does not know", "-VORNNODe=NOSUCH -VORNPWD=secret", "NOSUCH", true},
        {"no password given", "", "NODE1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int status = -1;
        const std::string output = run(std::string("query vornserver ") + c.options, &status);
        EXPECT_NE(status, 0) << output;
        EXPECT_NE(output.find("KVS0137E"), std::string::npos) << output;
        const std::string refused = message(5791, c.node), remedy = message(5761, c.node);
        ASSERT_FALSE(refused.empty() || remedy.empty());
        EXPECT_EQ(output.find(refused) != std::string::npos, c.given) << output;
        EXPECT_EQ(output.find(line(5025)) != std::string::npos, !c.given) << output;
        EXPECT_EQ(output.find(remedy) != std::string::npos, !c.given) << output;
    }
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

// A database named without wildcards that matches nothing fails the incremental and the
// selective backup alike, with subfolders searched or not (the preference or the option): the
// other names are backed up, then the run ends with 1108 (exit 84) and the failure line names
// it. A pattern that matches nothing is no failure.
TEST_F(Kyvqrtc, NamedDatabaseThatMatchesNothingFailsEveryBackup) {
    enum class Subfolders { kOff, kPreference, kOption };
    const struct Case {
        const char* command;
        Subfolders subfolders;
        const char* unmatched;  // quoted for the shell, before the database that exists
        int status;
    } cases[] = {
        {"incremental", Subfolders::kOff, "nosuch.qfb", 1108 & 0xFF},
        {"incremental", Subfolders::kPreference, "nosuch.qfb", 1108 & 0xFF},
        {"incremental", Subfolders::kOption, "nosuch.qfb", 1108 & 0xFF},
        {"selective", Subfolders::kOff, "nosuch.qfb", 1108 & 0xFF},
        {"selective", Subfolders::kPreference, "nosuch.qfb", 1108 & 0xFF},
        {"selective", Subfolders::kOption, "nosuch.qfb", 1108 & 0xFF},
        {"incremental", Subfolders::kOff, "'nosuch*'", 0},
        {"incremental", Subfolders::kOption, "'nosuch*'", 0},
        {"selective", Subfolders::kOff, "'nosuch*'", 0},
        {"selective", Subfolders::kOption, "'nosuch*'", 0},
    };
    const std::string plainPrefs = fileText(prefs);
    int row = 0;
    for (const Case& c : cases) {
        const std::string db = "found" + std::to_string(++row) + ".qfb";
        telva("create " + db + " --kb 64 --seed " + std::to_string(row));
        std::ofstream(prefs) << plainPrefs << (c.subfolders == Subfolders::kPreference ? "SUBDir Yes\n" : "");
        const std::string arguments = std::string(c.command) + " " + c.unmatched + "," + db + " -VORNPWD=secret" +
                                      (c.subfolders == Subfolders::kOption ? " -SUBDir=Yes" : "");
        int status = -1;
        const std::string output = run(arguments, &status);
        EXPECT_EQ(status, c.status) << arguments << ": " << output;
        EXPECT_NE(output.find(message(5301, db.c_str())), std::string::npos) << arguments << ": " << output;
        const std::string failure = message(5327, "nosuch.qfb");
        const size_t told = output.find(failure);
        EXPECT_EQ(told != std::string::npos, c.status != 0) << arguments << ": " << output;
        // The failure line comes after the summary.
        if (told != std::string::npos) {
            EXPECT_LT(output.find(head(std::string(c.command) == "incremental" ? 5121 : 5120)), told) << output;
        }
    }
}

// A name that matches nothing is told also when it is the only one, with subfolders searched
// or not: the run ends with 1108 and names it; a pattern alone ends with "no database matches"
// in the selective backup.
TEST_F(Kyvqrtc, OnlyNameMatchesNothing) {
    const struct Case {
        const char* arguments;
        int status;
        std::string told;
    } cases[] = {
        {"incremental nosuch.qfb", 1108 & 0xFF, message(5327, "nosuch.qfb")},
        {"incremental nosuch.qfb -SUBDir=Yes", 1108 & 0xFF, message(5327, "nosuch.qfb")},
        {"selective nosuch.qfb", 1108 & 0xFF, message(5327, "nosuch.qfb")},
        {"selective nosuch.qfb -SUBDir=Yes", 1108 & 0xFF, message(5327, "nosuch.qfb")},
        {"selective 'nosuch*' -SUBDir=Yes", 1108 & 0xFF, line(5115)},
    };
    for (const Case& c : cases) {
        int status = -1;
        const std::string output = run(std::string(c.arguments) + " -VORNPWD=secret", &status);
        EXPECT_EQ(status, c.status) << c.arguments << ": " << output;
        EXPECT_NE(output.find(c.told), std::string::npos) << c.arguments << ": " << output;
    }
}

// An options file of the storage client that does not exist or cannot be read is named in the
// run's failure line; no password is asked for.
TEST_F(Kyvqrtc, UnreadableStorageOptionsFileIsNamed) {
    const std::string folder = scratch.path() + "/folder.opt";
    fs::create_directories(folder);
    const struct Case {
        const char* what;
        std::string path;
        std::string failure;
    } cases[] = {
        {"missing", scratch.path() + "/missing.opt",
         "KVS2115E The options file " + scratch.path() + "/missing.opt cannot be read: No such file or directory.\n"},
        {"a folder", folder, "KVS2115E The options file " + folder + " cannot be read: Is a directory.\n"},
    };
    for (const Case& c : cases) {
        int status = -1;
        const std::string output = run("query dbbackup '*' -VORNOPTFile='" + c.path + "'", &status);
        EXPECT_NE(status, 0) << c.what << ": " << output;
        EXPECT_EQ(output.find(head(253)), std::string::npos) << c.what << ": " << output;
        EXPECT_NE(output.find(c.failure), std::string::npos) << c.what << ": " << output;
    }
}

// The same for a file the user may not read: the client runs as a user other than root (root
// reads any file).
TEST_F(Kyvqrtc, StorageOptionsFileTheUserMayNotReadIsNamed) {
    SystemUser mailUser;
    const std::string why = runAsTheMailUser(&mailUser);
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string closed = scratch.path() + "/closed.opt";
    std::ofstream(closed) << "SERVERNAME TESTSRV\nNODENAME NODE1\nSTOREDIR " << store << "\n";
    ASSERT_EQ(chmod(closed.c_str(), 0), 0);
    int status = -1;
    const std::string output = run("query dbbackup '*' -VORNOPTFile='" + closed + "'", &status);
    runAs.clear();
    extraEnvironment.clear();
    EXPECT_NE(status, 0) << output;
    EXPECT_EQ(output.find(head(253)), std::string::npos) << output;
    EXPECT_NE(output.find("KVS2115E The options file " + closed + " cannot be read: Permission denied.\n"),
              std::string::npos)
        << output;
}

// A FIFO at the options file's name is refused at once, named, and left as it is. (The run is
// stopped after a generous limit only so that a hang fails the test instead of holding it.)
TEST_F(Kyvqrtc, AFifoAsTheStorageOptionsFileIsRefusedWithoutWaiting) {
    const std::string fifo = scratch.path() + "/fifo.opt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t pid = start("query dbbackup '*' -VORNPWD=secret -VORNOPTFile='" + fifo + "'");
    ASSERT_GT(pid, 0);
    bool stopped = false;
    for (int tick = 0; tick < 60000 && !stopped; ++tick) {
        stopped = ended(pid);
        if (!stopped) usleep(1000);
    }
    if (!stopped) kill(pid, SIGKILL);
    const int status = finish(pid);
    ASSERT_TRUE(stopped) << "the run waited at the FIFO";
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output();
    EXPECT_NE(output().find("KVS2115E The options file " + fifo + " cannot be read: it is not a regular file.\n"),
              std::string::npos)
        << output();
    struct stat left;
    EXPECT_TRUE(lstat(fifo.c_str(), &left) == 0 && S_ISFIFO(left.st_mode));
}

// A store of another user's (the storage server's folder of root's, readable by all) is listed
// as it stands; what the run's user may not do names the store folder or the data file and the
// system's reason: a restore (its data files are root's alone) and a backup (the store cannot be
// written).
TEST_F(Kyvqrtc, AStoreTheUserMayOnlyReadIsListedAndWhatItCannotDoIsNamedWithTheReason) {
    telva("create ann.qfb --kb 64 --logged --seed 3");
    int status = -1;
    std::string output = run("selective ann.qfb -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << output;
    const std::string listing = run("query dbbackup '*' -VORNPWD=secret", &status);
    ASSERT_EQ(status, 0) << listing;
    SystemUser mailUser;
    const std::string why = runAsTheMailUser(&mailUser);
    if (!why.empty()) GTEST_SKIP() << why;
    // The store goes back to root, readable by all.
    for (const auto& entry : fs::recursive_directory_iterator(store))
        ASSERT_EQ(lchown(entry.path().c_str(), 0, 0), 0);
    ASSERT_EQ(chown(store.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(store.c_str(), 0755), 0);
    ASSERT_EQ(chmod((store + "/catalog.db").c_str(), 0644), 0);
    output = run("query dbbackup '*' -VORNPWD=secret", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, listing);
    output = run("restore ann.qfb -INTO='" + scratch.path() + "/side/ann.qfb' -VORNPWD=secret", &status);
    EXPECT_NE(status, 0) << output;
    const std::string dataFile = store + "/objects/0000000000000001.dat";
    EXPECT_NE(
        output.find("KVS2106S The data file " + dataFile + " of the store could not be read: Permission denied.\n"),
        std::string::npos)
        << output;
    output = run("selective ann.qfb -VORNPWD=secret", &status);
    runAs.clear();
    extraEnvironment.clear();
    EXPECT_NE(status, 0) << output;
    const std::string refusal =
        "KVS2107S The store in the store folder " + store + " cannot be written: Permission denied.\n";
    EXPECT_NE(output.find(refusal), std::string::npos) << output;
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

// Activation with the logs applied of an unlogged and a logged database: the unlogged one takes
// no logs, so it is back at its backup's state and what was written to it since is lost. Its
// warning says so on the screen and in the activity log, for it alone; the summary and the exit
// code stay those of the activation that went well.
TEST_F(Kyvqrtc, ActivationWithLogsWarnsThatAnUnloggedDatabaseLostItsLaterWrites) {
    telva("create plain.qfb --kb 64 --seed 4");
    telva("create ann.qfb --kb 64 --logged --seed 3");
    int status = -1;
    std::string output = run("incremental '*' -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << output;
    for (const char* name : {"plain.qfb", "ann.qfb"})
        telva(std::string("write ") + name + " --offset 0 --len 512 --byte 41");
    telva("log-switch");
    output = run("archivelog -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << output;
    for (const char* name : {"plain.qfb", "ann.qfb"}) fs::remove(mailDir + "/" + name);
    output = run("restore '*' -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << output;

    output = run("activatedbs -applylogs -VORNPWD=secret", &status);
    EXPECT_EQ(status, 0) << output;
    const std::string warning = message(5785, "plain.qfb");
    EXPECT_EQ(count(output, warning), 1u) << output;
    EXPECT_EQ(count(output, "ZLD5785W"), 1u) << output;
    EXPECT_NE(output.find(head(5131)), std::string::npos) << output;
    const std::string log = fileText(logDir + "kyvqrt.log");
    EXPECT_EQ(count(log, warning.substr(0, warning.size() - 1)), 1u) << log;
    EXPECT_EQ(count(log, "ZLD5785W"), 1u) << log;
}

TEST_F(Kyvqrtc, QuietPrintsNoStatusLines) {
    telva("create q.qfb --kb 64 --logged --seed 9");
    int status = -1;
    const std::string output = run("incremental '*' -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(output.find(line(5321)), std::string::npos) << output;
    EXPECT_EQ(output.find(head(5300)), std::string::npos) << output;
}

// A database whose first backup the storage server refuses is backed up once more: the retry's
// line says so and counts it as the one database it is, never past the total.
TEST_F(Kyvqrtc, ARetriedBackupIsCountedAsTheDatabaseItIs) {
    telva("create r.qfb --kb 64 --seed 9");
    extraEnvironment = "QRT_STANDIN_FAULTS='qrtSendObj#1=2'";
    int status = -1;
    const std::string output = run("incremental '*' -VORNPWD=secret", &status);
    extraEnvironment.clear();
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(count(output, message(5300, "r.qfb", "1", "1")), 1u) << output;
    EXPECT_EQ(count(output, message(5338, "r.qfb", "1", "1")), 1u) << output;
    EXPECT_EQ(output.find("(2 of 1)"), std::string::npos) << output;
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

// A language without a catalog: the run tells it once, naming the last path it tried with one
// separator after the installation folder (KYVI_DIR comes with its closing "/"), and goes on
// in English.
TEST_F(Kyvqrtc, ALanguageWithoutACatalogIsToldOnceAndTheRunGoesOnInEnglish) {
    ASSERT_EQ(installDir.back(), '/');
    const struct Row {
        const char* lang;
        const char* tried;  // the language folder of the last path tried
    } rows[] = {
        {"de_DE.UTF-8", "de_DE"},
        {"pt_BR", "pt_BR"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lang);
        extraEnvironment = std::string("LANG=") + row.lang;
        int status = -1;
        const std::string output = run("query kyvora", &status);
        EXPECT_EQ(status, 0) << output;
        const std::string told = "KPX0102W Unable to open the message repository " + installDir + row.tried +
                                 "/wyqk.cat. The American English repository will be used instead.\n";
        EXPECT_EQ(count(output, told), 1u) << output;
        EXPECT_EQ(count(output, "KPX0102W"), 1u) << output;
        EXPECT_EQ(output.find(told), 0u) << output;
        EXPECT_NE(output.find(message(475, 5, 5, 3, 1, 0, "1999", "2010")), std::string::npos) << output;
    }
}

// A preferences file that is not read (a FIFO, one larger than 1 MiB) is told once, after the
// banner with the other set-up messages, in a run of root's and in the mail server's user's own.
// It named no ini folder, and the working folder holds no ini file: the mail server's runtime
// fails, and the run says that the ini folder is not known because the file was not read, in
// place of the mail server's bare code.
TEST_F(Kyvqrtc, APreferencesFileThatIsNotReadIsToldOnceAfterTheBanner) {
    const std::string banner = message(475, 5, 5, 3, 1, 0, "1999", "2010");
    const struct Row {
        const char* what;
        bool fifo;  // else a sparse file of 2 MiB
        bool mailUsers;
        std::string told;
    } rows[] = {
        {"a FIFO, root's run", true, false, message(6471, prefs.c_str())},
        {"larger than 1 MiB, root's run", false, false, message(6472, prefs.c_str())},
        {"a FIFO, the mail user's run", true, true, message(6471, prefs.c_str())},
        {"larger than 1 MiB, the mail user's run", false, true, message(6472, prefs.c_str())},
    };
    const std::string iniFolderUnknown = message(5787, 7028, prefs.c_str());
    ASSERT_FALSE(iniFolderUnknown.empty()) << "message 5787 is not in the catalog";
    SystemUser mailUser;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.mailUsers && runAs.empty()) {
            const std::string why = runAsTheMailUser(&mailUser);
            if (!why.empty()) GTEST_SKIP() << why;
        }
        ASSERT_TRUE(makeUnreadPreferences(prefs, row.fifo));
        if (row.mailUsers) {
            ASSERT_EQ(lchown(prefs.c_str(), mailUser.uid, mailUser.gid), 0);
        }
        int status = -1;
        const std::string output = run("query preferences", &status);
        EXPECT_EQ(count(output, row.told), 1u) << output;
        const size_t bannerAt = output.find(banner);
        ASSERT_NE(bannerAt, std::string::npos) << output;
        EXPECT_GT(output.find(row.told), bannerAt) << output;
        EXPECT_EQ(count(output, iniFolderUnknown), 1u) << output;
        EXPECT_EQ(output.find("ZLD5130E"), std::string::npos) << output;
    }
}

// An activity log that the user may not make (its folder is root's): the refusal names the
// file and the system's reason beside it, once.
TEST_F(Kyvqrtc, AnActivityLogTheUserMayNotMakeIsNamedWithTheReason) {
    SystemUser mailUser;
    const std::string why = runAsTheMailUser(&mailUser);
    if (!why.empty()) GTEST_SKIP() << why;
    logDir = scratch.path() + "/rootslog/";  // root's, made after the hand-over
    ASSERT_EQ(mkdir(logDir.c_str(), 0755), 0);
    int status = -1;
    const std::string output = run("query preferences", &status);
    EXPECT_EQ(status, 431 & 0xFF) << output;
    const std::string told =
        line(5226) + " " + message(488, (logDir + "kyvqrt.log").c_str(), EACCES, "Permission denied");
    EXPECT_EQ(count(output, told), 1u) << output;
    EXPECT_EQ(count(output, "ZLD0488E"), 1u) << output;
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

// A pending-database file that exists but cannot be read (a folder in its place; root's file of
// mode 000 for a run of the mail server's user) ends activatedbs and the pending listing with
// message 5224 naming it, not with nothing pending: the restored database still waits. A
// damaged tail, which the reader cleans, is told and the activation goes on.
TEST_F(Kyvqrtc, APendingFileThatCannotBeReadEndsTheActivationNamingIt) {
    telva("create ann.qfb --kb 64 --seed 3");
    int status = -1;
    std::string output = run("incremental '*' -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << output;
    const std::string backedUp = digest("ann.qfb");
    telva("write ann.qfb --offset 4096 --len 64 --byte 77");
    output = run("restore ann.qfb -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << output;
    const std::string pending = kyvi + "alpha.pdb";
    const std::string records = fileText(pending);
    ASSERT_FALSE(records.empty());
    const std::string unread = message(5224, pending.c_str());
    SystemUser mailUser;
    const struct Row {
        const char* what;
        bool asTheMailUser;
        bool folder;        // a folder stands at the file's name
        bool damagedTail;   // the file's records and a part of one more
        int status;
    } rows[] = {
        {"a folder in its place", false, true, false, 1109 & 0xFF},
        {"root's file of mode 000, run as the mail user", true, false, false, 1109 & 0xFF},
        {"a damaged tail", true, false, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.asTheMailUser && runAs.empty()) {
            const std::string why = runAsTheMailUser(&mailUser);
            if (!why.empty()) GTEST_SKIP() << why;
        }
        fs::remove_all(pending);
        if (row.folder) {
            fs::create_directory(pending);
        } else {
            std::ofstream(pending) << records << (row.damagedTail ? std::string(100, 'x') : "");
            ASSERT_EQ(chmod(pending.c_str(), row.damagedTail ? 0644 : 0), 0);
            if (row.damagedTail) {
                ASSERT_EQ(chown(pending.c_str(), mailUser.uid, mailUser.gid), 0);
            }
        }
        output = run("activatedbs -VORNPWD=secret", &status);
        EXPECT_EQ(status, row.status) << output;
        EXPECT_EQ(count(output, unread), 1u) << output;
        if (row.status != 0) {
            EXPECT_TRUE(fs::exists(mailDir + "/ann.qfb.dad"));
            const std::string listed = run("query pendingdbs", &status);
            EXPECT_EQ(status, row.status) << listed;
            EXPECT_EQ(count(listed, unread), 1u) << listed;
        } else {
            EXPECT_FALSE(fs::exists(mailDir + "/ann.qfb.dad"));
            EXPECT_EQ(digest("ann.qfb"), backedUp);
        }
    }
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

// A backup killed while it ran leaves the mail server's mark on the database: the next
// incremental of it fails, and says how to clear the mark; after the reset it backs up. Twelve
// such databases in one quiet run of root's: its closing text, on the screen and in the activity
// log, gives the remedy once and names every one under it; of long names, the closing text names
// as many as it holds and the count of the rest, and the activity log names every one under the
// remedy.
TEST_F(Kyvqrtc, AMarkLeftByAKilledBackupIsToldWithItsRemedy) {
    telva("create marked.qfb --kb 64 --logged --seed 3");
    telva("backup-mark marked.qfb");
    int status = -1;
    std::string output = run("incremental marked.qfb -VORNPWD=secret", &status);
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find(message(6473, "marked.qfb", "marked.qfb")), std::string::npos) << output;
    // A quiet run shows no line of the database's: its closing text names the remedy, once.
    output = run("incremental marked.qfb -VORNPWD=secret -Quiet", &status);
    EXPECT_NE(status, 0) << output;
    EXPECT_EQ(count(output, line(5702) + message(6473, "marked.qfb", "marked.qfb")), 1u) << output;
    output = run("resetdatabase marked.qfb", &status);
    ASSERT_EQ(status, 0) << output;
    output = run("incremental marked.qfb -VORNPWD=secret", &status);
    EXPECT_EQ(status, 0) << output;

    // Names whose full paths are 255 bytes, within the 256 that the mail server's interface
    // carries (eight of them fill the closing text while names of 219 to 245 bytes).
    const size_t longLength = 255 - mailDir.size() - 1;
    ASSERT_GE(longLength, 219u) << mailDir;
    const size_t folderLength = longLength - std::string("list101.qfb").size();
    const std::string longFolder =
        std::string(folderLength / 2, 'a') + "/" + std::string(folderLength - folderLength / 2 - 2, 'b') + "/";
    const struct Row {
        const char* what;
        std::string folder;  // of the twelve databases, in the data folder
        size_t named;        // in the closing text
        std::string rest;    // the closing text's last line
    } rows[] = {
        {"twelve", "", 12, ""},
        {"twelve of long names", longFolder, 8, message(6476, 4u)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> names;
        for (unsigned dbIdx = 1; dbIdx <= 12; ++dbIdx) {
            names.push_back(row.folder + "list" + std::to_string(100 + dbIdx) + ".qfb");
            telva("create " + names.back() + " --kb 16 --logged --title Listed --seed " + std::to_string(dbIdx));
            telva("backup-mark " + names.back());
        }
        fs::remove(logDir + "kyvqrt.log");
        output = run("incremental '" + row.folder + "list*.qfb' -VORNPWD=secret -Quiet", &status);
        EXPECT_NE(status, 0) << output;
        std::string closing = line(5702) + line(6475);
        for (size_t nameIdx = 0; nameIdx < row.named; ++nameIdx) closing += "  " + names[nameIdx] + "\n";
        closing += row.rest;
        EXPECT_EQ(count(output, closing), 1u) << output;
        // The activity log's texts (each line without its date and time).
        std::string log;
        std::istringstream lines(fileText(logDir + "kyvqrt.log"));
        for (std::string text; std::getline(lines, text);) {
            const size_t dateEnd = text.find(' ');
            const size_t timeEnd = dateEnd == std::string::npos ? dateEnd : text.find(' ', dateEnd + 1);
            log += (timeEnd == std::string::npos ? text : text.substr(timeEnd + 1)) + "\n";
        }
        EXPECT_EQ(count(log, closing), 1u) << log;
        // The whole list is there once: in the closing text, or, where that holds not every
        // one, before it.
        std::string whole = line(6475);
        for (const std::string& name : names) whole += "  " + name + "\n";
        EXPECT_EQ(count(log, whole), 1u) << log;
    }
}

// A database whose open backup cannot be ended is told once, by the request, and the run ends
// with the general failure line that points at it.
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

}  // namespace
}  // namespace cliente2e
