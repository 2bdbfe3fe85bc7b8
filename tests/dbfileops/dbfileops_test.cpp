// Database file operations of restore and activation against the mail
// stand-in: delete with its fallback, existence, rename, activation, replication, the
// physical file behind a name (with database links) and the names of a database to restore.
#include "dbfileops/dbfileops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "mailapi/mailfixture.h"
#include "testutil/fifowatch.h"

using namespace mailtest;

namespace {

class DbFileOpsTest : public MailFixture {
protected:
    void SetUp() override {
        MailFixture::SetUp();
        beginRequest();
        errorMsg[0] = '\0';
    }
    // Sets (spec not empty) or clears the stand-in's faults; the runtime reads them when a
    // request initialises it again.
    void faults(const std::string& spec) {
        admin(spec.empty() ? "fault clear" : "fault set " + spec);
        ASSERT_EQ(api().Term(&status), 0);
        beginRequest();
    }
    bool exists(const std::string& relative) { return std::filesystem::exists(dir + "/" + relative); }
    char errorMsg[kDbFileErrorSize];
};

TEST_F(DbFileOpsTest, DeleteRemovesTheDatabaseOrKeepsWhatTheServerProtects) {
    admin("create mail/a.qfb");
    admin("create mail/b.qfb");
    admin("create mail/p.qfb");
    admin("protect mail/p.qfb on");
    EXPECT_EQ(deleteDb("mail/a.qfb", errorMsg), 0);
    EXPECT_FALSE(exists("mail/a.qfb"));
    EXPECT_EQ(deleteDb((dir + "/mail/b.qfb").c_str(), errorMsg), 0);
    EXPECT_FALSE(exists("mail/b.qfb"));
    // No database of that name: nothing to do, and no failure (later requests rely on it).
    EXPECT_EQ(deleteDb("mail/none.qfb", errorMsg), 0);
    EXPECT_STREQ(errorMsg, "");

    EXPECT_EQ(deleteDb("mail/p.qfb", errorMsg), RC_MAIL_CALL_FAILED);
    EXPECT_STREQ(errorMsg, "Database is in use or protected and cannot be deleted\n");
    EXPECT_TRUE(exists("mail/p.qfb"));
}

TEST_F(DbFileOpsTest, DeleteRemovesTheFileItselfWhenTheServerRefusesForOtherReasons) {
    admin("create mail/a.qfb");
    faults("QFBDbDelete#*=7020");
    EXPECT_EQ(deleteDb("mail/a.qfb", errorMsg), 0);
    EXPECT_FALSE(exists("mail/a.qfb"));
    EXPECT_STREQ(errorMsg, "");
    EXPECT_NE(callLog().find("QFBDbDelete FAULT -> 7020"), std::string::npos);
}

TEST_F(DbFileOpsTest, ARemovalThatFailsIsReported) {
    // A name the server cannot delete and the file system cannot remove: a directory that is
    // not empty.
    std::filesystem::create_directories(dir + "/mail/d.qfb");
    scratch.write("data/mail/d.qfb/inside", "x");
    EXPECT_EQ(deleteDb("mail/d.qfb", errorMsg), RC_REMOVE_FAILED);
    EXPECT_EQ(std::string(errorMsg),
              "ZLD0219E The file " + dir + "/mail/d.qfb could not be removed: Directory not empty\n");
    EXPECT_TRUE(exists("mail/d.qfb/inside"));
}

TEST_F(DbFileOpsTest, ARelativeNameIsRemovedInsideTheDataDirectoryNotTheWorkingDirectory) {
    admin("create mail/r.qfb");
    std::filesystem::create_directories(scratch.path() + "/mail");
    std::string bystander = scratch.write("mail/r.qfb", "not ours");
    faults("QFBDbDelete#*=7020");
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(scratch.path().c_str()), 0);
    int rc = deleteDb("mail/r.qfb", errorMsg);
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(callLog().find("QFBDbDelete FAULT -> 7020"), std::string::npos);
    EXPECT_FALSE(exists("mail/r.qfb"));
    EXPECT_TRUE(std::filesystem::exists(bystander));
}

// A FIFO, a device or a socket where a database or its restored copy belongs is refused
// before the mail server is asked (its open would wait on the FIFO for ever) and stays.
TEST_F(DbFileOpsTest, AFifoAtTheNameIsNeitherDeletedNorHandedToTheServer) {
    std::filesystem::create_directories(dir + "/mail");
    const std::string fifo = dir + "/mail/f.qfb", dad = dir + "/mail/f.qfb.dad";
    FifoWatch liveWatch(fifo), dadWatch(dad);
    struct Case {
        std::string name;  // as deleteDb is given it
        std::string fifo;  // where the FIFO stands
    } cases[] = {{fifo, fifo}, {"mail/f.qfb", fifo}, {dad, dad}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(mkfifo(c.fifo.c_str(), 0600), 0);
        struct stat planted;
        ASSERT_EQ(lstat(c.fifo.c_str(), &planted), 0);
        admin("calls --clear");
        errorMsg[0] = '\0';
        EXPECT_EQ(deleteDb(c.name.c_str(), errorMsg), RC_NOT_A_DATABASE);
        EXPECT_EQ(std::string(errorMsg),
                  "ZLD5766E " + c.fifo +
                      " is not a regular file but a FIFO, a device, a socket or a folder, where a database, a restored "
                      "database awaiting activation or a log extent belongs. This run does not open, replace or "
                      "remove it: remove it, then run the command again.\n");
        EXPECT_EQ(callLog().find("QFBDbDelete"), std::string::npos);
        struct stat after;
        ASSERT_EQ(lstat(c.fifo.c_str(), &after), 0);
        EXPECT_TRUE(S_ISFIFO(after.st_mode));
        EXPECT_EQ(after.st_ino, planted.st_ino);
        unlink(c.fifo.c_str());
    }
    EXPECT_FALSE(liveWatch.waited());
    EXPECT_FALSE(dadWatch.waited());
}

TEST_F(DbFileOpsTest, OnlyAFifoADeviceOrASocketIsRefusedAsIrregular) {
    admin("create mail/a.qfb");
    const std::string fifo = dir + "/mail/f.qfb";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string name;
        int rc;
    } cases[] = {
        {dir + "/mail/a.qfb", RC_OK}, {dir + "/mail/none.qfb", RC_OK},  {dir + "/mail", RC_OK},
        {fifo, RC_NOT_A_DATABASE},    {"/dev/null", RC_NOT_A_DATABASE},
    };
    for (const Case& c : cases) {
        errorMsg[0] = '\0';
        EXPECT_EQ(refuseIrregularFile(c.name.c_str(), errorMsg, sizeof errorMsg), c.rc) << c.name;
        EXPECT_EQ(std::string(errorMsg).empty(), c.rc == RC_OK) << c.name;
        if (c.rc != RC_OK) {
            EXPECT_EQ(std::string(errorMsg), formatCatalogMessage(5766, c.name.c_str())) << c.name;
        }
    }
    EXPECT_EQ(refuseIrregularFile(fifo.c_str(), nullptr, 0), RC_NOT_A_DATABASE);
}

TEST_F(DbFileOpsTest, ExistenceRenameActivationAndReplication) {
    admin("create mail/a.qfb");
    int found = -1;
    EXPECT_EQ(checkDbExists("mail/a.qfb", found, errorMsg), 0);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(checkDbExists("mail/none.qfb", found, errorMsg), 0);
    EXPECT_EQ(found, 0);
    EXPECT_STREQ(errorMsg, "File does not exist\n");

    EXPECT_EQ(renameDb("mail/a.qfb", "mail/b.qfb", errorMsg), 0);
    EXPECT_TRUE(exists("mail/b.qfb"));
    EXPECT_FALSE(exists("mail/a.qfb"));
    EXPECT_EQ(renameDb("mail/a.qfb", "mail/c.qfb", errorMsg), RC_MAIL_CALL_FAILED);
    EXPECT_STREQ(errorMsg, "File does not exist\n");
    admin("create mail/c.qfb");
    EXPECT_EQ(renameDb("mail/b.qfb", "mail/c.qfb", errorMsg), RC_MAIL_CALL_FAILED);
    EXPECT_STREQ(errorMsg, "Target exists\n");

    admin("offline mail/b.qfb");
    EXPECT_EQ(shown("mail/b.qfb", "offline"), "1");
    EXPECT_EQ(activateDb("mail/b.qfb", errorMsg), 0);
    EXPECT_EQ(shown("mail/b.qfb", "offline"), "0");
    EXPECT_EQ(activateDb("mail/none.qfb", errorMsg), RC_MAIL_CALL_FAILED);
    EXPECT_STREQ(errorMsg, "File does not exist\n");

    // Replication off keeps every other flag.
    DHANDLE handle = 0;
    ASSERT_EQ(api().dQFBDbOpen(&status, "mail/b.qfb", &handle), 0);
    DBCOPYINFO info{};
    info.Flags = 0x0011;
    info.CutoffInterval = 90;
    ASSERT_EQ(api().dQFBDbReplicaInfoSet(&status, handle, &info), 0);
    EXPECT_EQ(api().dQFBDbClose(&status, handle), 0);
    EXPECT_EQ(disableDbReplication("mail/b.qfb", errorMsg), 0);
    ASSERT_EQ(api().dQFBDbOpen(&status, "mail/b.qfb", &handle), 0);
    DBCOPYINFO after{};
    EXPECT_EQ(api().dQFBDbReplicaInfoGet(&status, handle, &after), 0);
    EXPECT_EQ(api().dQFBDbClose(&status, handle), 0);
    EXPECT_EQ(after.Flags, 0x0015);
    EXPECT_EQ(after.CutoffInterval, 90);
    EXPECT_EQ(disableDbReplication("mail/none.qfb", errorMsg), RC_MAIL_CALL_FAILED);
    EXPECT_STREQ(errorMsg, "File does not exist\n");

    // A failing close is reported when nothing failed before it.
    faults("QFBDbClose#*=7020");
    EXPECT_EQ(checkDbExists("mail/b.qfb", found, errorMsg), RC_MAIL_CALL_FAILED);
    EXPECT_EQ(found, 1);
    EXPECT_STREQ(errorMsg, "Injected fault\n");
    faults("");
}

TEST_F(DbFileOpsTest, TimeStampsAsText) {
    char text[kTstampTextSize];
    TSTAMP stamp{};
    const uint64_t micros = 4102444800000000ull;  // 2100-01-01 00:00:00 UTC
    stamp.Innards[0] = static_cast<uint32_t>(micros);
    stamp.Innards[1] = static_cast<uint32_t>(micros >> 32);
    EXPECT_STREQ(kyvTstampToStr(text, stamp), "2100-01-01 00:00:00");
    TSTAMP none{};
    EXPECT_STREQ(kyvTstampToStr(text, none), "Invalid string");
}

TEST_F(DbFileOpsTest, ThePhysicalFileOfAName) {
    admin("create mail/a.qfb");
    admin("create other/t.qfb");
    admin("link mail/l.qfb /nowhere/t.qfb");
    admin("link mail/live.qfb " + dir + "/other/t.qfb");
    admin("link mail/chain.qfb " + dir + "/mail/l.qfb");
    std::string longTarget = "/" + std::string(1279, 'k');
    scratch.write("data/mail/long.qfb", longTarget + "\n");
    scratch.write("data/mail/toolong.qfb", "/" + longTarget + "\n");
    scratch.write("data/mail/twolines.qfb", "/nowhere/a.qfb\n/nowhere/b.qfb\n");
    struct Case {
        const char* name;
        std::string physical;
    } cases[] = {
        {"/abs/x.qfb", "/abs/x.qfb"},
        {"mail/a.qfb", dir + "/mail/a.qfb"},
        {"mail/new.qfb", dir + "/mail/new.qfb"},
        {"new/x.qfb", dir + "/new/x.qfb"},
        {"new/sub/", dir + "/new/sub/"},
        {"mail/", dir + "/mail"},
        {"top.qfb", dir + "/top.qfb"},
        // Database links: the server's own (an open follows it), then a link the server cannot
        // open through, followed once, whatever its line's length up to 1280.
        {"mail/live.qfb", dir + "/other/t.qfb"},
        {"mail/l.qfb", "/nowhere/t.qfb"},
        {"mail/chain.qfb", dir + "/mail/l.qfb"},
        {"mail/long.qfb", longTarget},
        {"mail/toolong.qfb", dir + "/mail/toolong.qfb"},
        {"mail/twolines.qfb", dir + "/mail/twolines.qfb"},
    };
    for (const Case& tc : cases) {
        char physical[kDbFileNameSize] = "old";
        EXPECT_EQ(getPhysicalFilename(tc.name, physical, errorMsg), 0) << tc.name;
        EXPECT_EQ(std::string(physical), tc.physical) << tc.name;
    }
    EXPECT_STREQ(errorMsg, "");

    // A physical name is taken as it is, without a call to the server.
    clearCallLog();
    char physical[kDbFileNameSize];
    EXPECT_EQ(getPhysicalFilename("/abs/y.qfb", physical, errorMsg), 0);
    EXPECT_EQ(callLog().find("QFBDbOpen"), std::string::npos);
}

TEST_F(DbFileOpsTest, PhysicalNameFailures) {
    admin("create mail/a.qfb");
    char physical[kDbFileNameSize] = "old";
    std::string longName = "new/" + std::string(1280, 'x');
    EXPECT_EQ(getPhysicalFilename(longName.c_str(), physical, errorMsg), RC_PATH_BUFFER_SHORT);
    EXPECT_STREQ(physical, "");
    EXPECT_EQ(std::string(errorMsg),
              "ZLD5152E The physical path for " + longName + " would be longer than 1280 characters.\n");

    errorMsg[0] = '\0';
    faults("SysGetDataDirectory#*=0");
    EXPECT_EQ(getPhysicalFilename("top.qfb", physical, errorMsg), RC_NO_DATA_DIRECTORY);
    EXPECT_STREQ(errorMsg, "");
    faults("QFBDbPathGet#*=7020");
    EXPECT_EQ(getPhysicalFilename("mail/a.qfb", physical, errorMsg), RC_MAIL_CALL_FAILED);
    EXPECT_STREQ(errorMsg, "Injected fault\n");
    faults("");
}

TEST_F(DbFileOpsTest, TheNamesOfADatabaseToRestore) {
    std::string hl1000 = "/" + std::string(1000, 'h');
    std::string ll250 = "/" + std::string(250, 'l');
    std::string hugeHl = "/" + std::string(1300, 'h');
    std::string into40 = std::string(38, 'r') + "/==";
    // The refusals of stored names that lead outside the target's folder name them and the target.
    auto absolute = [](const std::string& stored, const std::string& target) {
        return "ZLD5762E The backup stored as " + stored + " would be restored to " + target +
               ": the stored name makes that name absolute, outside the mail server's data folder, so the backup is "
               "not restored. To restore it, give a restore-into path that begins with a folder.\n";
    };
    auto parent = [](const std::string& stored, const std::string& target) {
        return "ZLD5763E The backup stored as " + stored + " would be restored to " + target +
               ", whose '..' component leads outside the folder it is restored into, so the backup is not restored.\n";
    };
    struct Case {
        const char* hl;
        const char* ll;
        const char* into;  // null: none
        int isRv5;
        int rc;
        const char* relative;
        std::string into_;  // the into name ("-" when untouched)
        std::string file;
        std::string text;
    } cases[] = {
        {"/mail", "/a.qfb", nullptr, 0, 0, "mail/a.qfb", "-", dir + "/mail/a.qfb", ""},
        {"/mail", "/a.qfb", "", 0, 0, "mail/a.qfb", "-", dir + "/mail/a.qfb", ""},
        {"/mail", "/a.qfb", "restore/==", 0, 0, "mail/a.qfb", "restore/mail/a.qfb", dir + "/restore/mail/a.qfb", ""},
        {"/mail", "/a.qfb", "restore/=", 0, 0, "mail/a.qfb", "restore/a.qfb", dir + "/restore/a.qfb", ""},
        {"/mail", "/a.qfb", "restore/x.qfb", 0, 0, "mail/a.qfb", "restore/x.qfb", dir + "/restore/x.qfb", ""},
        {"/m", "/d.qfb", "x===y", 0, 0, "m/d.qfb", "x=m/d.qfby", dir + "/x=m/d.qfby", ""},
        {"/i/FULL/mail", "/r.qfb", "restore/==", 1, 0, "mail/r.qfb", "restore/mail/r.qfb",
         dir + "/restore/mail/r.qfb", ""},
        {"/mail", "/..x.qfb", nullptr, 0, 0, "mail/..x.qfb", "-", dir + "/mail/..x.qfb", ""},
        // Names from the storage server never climb out with "..".
        {"/../../etc", "/passwd", nullptr, 0, RC_NAME_HAS_PARENT, "../../etc/passwd", "-", "",
         parent("/../../etc/passwd", "../../etc/passwd")},
        {"/mail", "/..", "restore/=", 0, RC_NAME_HAS_PARENT, "mail/..", "restore/..", "",
         parent("/mail/..", "restore/..")},
        {"/mail/..", "/a.qfb", "/restore/==", 0, RC_NAME_HAS_PARENT, "mail/../a.qfb", "/restore/mail/../a.qfb", "",
         parent("/mail/../a.qfb", "/restore/mail/../a.qfb")},
        {"/i/TSP", "/../x.qfb", nullptr, 1, RC_NAME_HAS_PARENT, "../x.qfb", "-", "",
         parent("/i/TSP/../x.qfb", "../x.qfb")},
        // ... nor out of the data folder with an absolute name: "//x" and "/victim" join to
        // "/x/victim", with or without an into path that begins with the stored part.
        {"//x", "/victim", nullptr, 0, RC_NAME_ABSOLUTE, "/x/victim", "-", "", absolute("//x/victim", "/x/victim")},
        {"//x", "/victim", "", 0, RC_NAME_ABSOLUTE, "/x/victim", "-", "", absolute("//x/victim", "/x/victim")},
        {"//x", "/victim", "==", 0, RC_NAME_ABSOLUTE, "/x/victim", "/x/victim", "",
         absolute("//x/victim", "/x/victim")},
        {"/mail", "//etc", "=", 0, RC_NAME_ABSOLUTE, "mail//etc", "/etc", "", absolute("/mail//etc", "/etc")},
        {"/i/FULL//etc", "/x", nullptr, 1, RC_NAME_ABSOLUTE, "/etc/x", "-", "", absolute("/i/FULL//etc/x", "/etc/x")},
        // Inside the folder an into path names, such names are restored (a database backed up by
        // its full path included).
        {"//x", "/victim", "/restore/==", 0, 0, "/x/victim", "/restore//x/victim", "/restore//x/victim", ""},
        {"//data", "/ledger.db", "restore/=", 0, 0, "/data/ledger.db", "restore/ledger.db",
         dir + "/restore/ledger.db", ""},
        {"//x", "/victim", "restore/x.qfb", 0, 0, "/x/victim", "restore/x.qfb", dir + "/restore/x.qfb", ""},
        // A ".." in a plain into path is the user's own name: told as such.
        {"/mail", "/a.qfb", "../r/x.qfb", 0, RC_NAME_HAS_PARENT, "mail/a.qfb", "../r/x.qfb", "",
         "ZLD0220E The name ../r/x.qfb holds a '..' component and is not used as a local path.\n"},
        // Limits: the into name, and a relative name that cannot be built.
        {hl1000.c_str(), ll250.c_str(), into40.c_str(), 0, RC_INTONAME_TOO_LONG, nullptr, "", "",
         "ZLD5700E A name is longer than 1280 characters.\n"},
        {hugeHl.c_str(), "/a.qfb", nullptr, 0, RC_RELNAME_TOO_LONG, "", "-", "",
         "ZLD5700E A name is longer than 1280 characters.\n"},
        {hugeHl.c_str(), "/a.qfb", "restore/==", 0, RC_RELNAME_TOO_LONG, "", "-", "",
         "ZLD5700E A name is longer than 1280 characters.\n"},
        {hugeHl.c_str(), "/a.qfb", "restore/x.qfb", 0, 0, "", "restore/x.qfb", dir + "/restore/x.qfb", ""},
    };
    for (const Case& tc : cases) {
        char relative[kDbFileNameSize] = "-";
        char file[kDbFileNameSize] = "-";
        char into[kDbFileNameSize] = "-";
        errorMsg[0] = '\0';
        int rc = getDbFileNames(relative, file, into, tc.into, tc.hl, tc.ll, errorMsg, tc.isRv5);
        std::string label = std::string(tc.hl).substr(0, 20) + " " + tc.ll + " " + (tc.into ? tc.into : "(none)");
        EXPECT_EQ(rc, tc.rc) << label;
        if (tc.relative != nullptr) {
            EXPECT_STREQ(relative, tc.relative) << label;
        }
        EXPECT_EQ(std::string(into), tc.into_) << label;
        EXPECT_EQ(std::string(file), tc.file) << label;
        EXPECT_EQ(std::string(errorMsg), tc.text) << label;
    }
    // An into path needs a buffer for the into name.
    char relative[kDbFileNameSize];
    char file[kDbFileNameSize];
    EXPECT_EQ(getDbFileNames(relative, file, nullptr, "restore/==", "/mail", "/a.qfb", errorMsg, 0),
              RC_INTERNAL_ERROR);
}

// The names a restore recorded in the pending-database file are those of its into name, which
// may be absolute: they are taken as they are; only a ".." component is refused.
TEST_F(DbFileOpsTest, TheNamesARestoreRecorded) {
    struct Case {
        const char* hl;
        const char* ll;
        int rc;
        const char* relative;
        std::string file;
        std::string text;
    } cases[] = {
        {"/mail", "/a.qfb", 0, "mail/a.qfb", dir + "/mail/a.qfb", ""},
        {"//restore", "/a.qfb", 0, "/restore/a.qfb", "/restore/a.qfb", ""},
        {"/mail/..", "/a.qfb", RC_NAME_HAS_PARENT, "mail/../a.qfb", "",
         "ZLD0220E The name mail/../a.qfb holds a '..' component and is not used as a local path.\n"},
    };
    for (const Case& tc : cases) {
        char relative[kDbFileNameSize] = "-";
        char file[kDbFileNameSize] = "-";
        errorMsg[0] = '\0';
        EXPECT_EQ(getRecordedDbFileNames(relative, file, tc.hl, tc.ll, errorMsg), tc.rc) << tc.hl << tc.ll;
        EXPECT_STREQ(relative, tc.relative) << tc.hl << tc.ll;
        EXPECT_EQ(std::string(file), tc.file) << tc.hl << tc.ll;
        EXPECT_EQ(std::string(errorMsg), tc.text) << tc.hl << tc.ll;
    }
}

}  // namespace
