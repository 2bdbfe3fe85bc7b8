// The RV5 stand-in's entry points one by one: exports, versions, configuration, texts, faults,
// the call log, the database directory, attachment, backup and restore refusals.
#include <sys/wait.h>

#include <atomic>
#include <map>
#include <regex>
#include <thread>

#include "rv5fixture.h"
#include "testutil/literally.h"
#include "testutil/smallfolder.h"

namespace rv5test {
namespace {

using EntryPoints = Rv5Test;

// Keeps lines of exactly three space-separated fields whose middle field is T, that is, defined
// text symbols. Undefined symbols and other symbol kinds are dropped.
std::vector<std::string> exportedNames(const char* path) {
    std::vector<std::string> names;
    for (const auto& line : rv5d::split(run(std::string("nm -D --defined-only ") + path), '\n')) {
        std::vector<std::string> fields = rv5d::split(line, ' ');
        if (fields.size() == 3 && fields[1] == "T") names.push_back(fields[2]);
    }
    return names;
}

// The main library must export exactly the listed entry points, compared as sorted lists. The
// variant must resolve every listed name except rv5Prune.
TEST(Rv5Exports, TheLibraryExportsExactlyTheEntryPointsAndTheVariantLacksPrune) {
    std::vector<std::string> expected = {RV5_ENTRY_POINT_NAMES};
    // Keeps the name list and the count from drifting apart.
    ASSERT_EQ(expected.size(), size_t(RV5_ENTRY_POINT_COUNT));
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> names = exportedNames(RV5_LIBRARY_PATH);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, sorted);
    void* variant = dlopen(RV5_NOPRUNE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(variant, nullptr) << dlerror();
    // A name is missing from the variant exactly when it is rv5Prune.
    for (const auto& name : expected) EXPECT_EQ(dlsym(variant, name.c_str()) == nullptr, name == "rv5Prune") << name;
    dlclose(variant);
}

// Each call gets a wrong version: one below RV5_VERSION, an unrelated number, 0 and 1.
TEST_F(EntryPoints, VersionedCallsRefuseAnotherVersion) {
    RV5HistoryOpenParam open{};
    RV5HistoryEntryParam entry{};
    RV5DirOpenScanParam scan{};
    // The initialiser list runs in order, so afterwards ca describes the last call,
    // rv5DbDirOpenScan.
    std::vector<std::pair<std::string, int>> answers = {
        {"rv5HistoryCloseScan", api().rv5HistoryCloseScan(RV5_VERSION - 1, 1, &ca)},
        {"rv5HistoryOpenScan", api().rv5HistoryOpenScan(8000000, &open, &ca)},
        {"rv5HistoryGetEntry", api().rv5HistoryGetEntry(0, &entry, &ca)},
        {"rv5DbDirOpenScan", api().rv5DbDirOpenScan(1, &scan, &ca)},
    };
    for (const auto& answer : answers) EXPECT_EQ(answer.second, RV5_RC_BAD_ARGUMENT) << answer.first;
    // The entry point name may fill its field with no terminator, so strnlen bounds the read.
    EXPECT_EQ(std::string(ca.entryPoint, strnlen(ca.entryPoint, sizeof ca.entryPoint)), "rv5DbDirOpenScan");
    // Only the first five characters of the state are compared.
    EXPECT_EQ(std::string(ca.state, 5), "R9104");
    // No history is kept: an empty scan.
    EXPECT_EQ(api().rv5HistoryOpenScan(RV5_VERSION, &open, &ca), 0);
    // A count of zero, and the first GetEntry already answers NO_MORE_DATA with state 02000. The
    // handle can still be closed.
    EXPECT_EQ(open.count, 0);
    EXPECT_EQ(api().rv5HistoryGetEntry(RV5_VERSION, &entry, &ca), RV5_RC_NO_MORE_DATA);
    EXPECT_EQ(std::string(ca.state, 5), "02000");
    EXPECT_EQ(api().rv5HistoryCloseScan(RV5_VERSION, open.handle, &ca), 0);
}

// Database names are matched without regard to case: kyvdb and KYVDB reach the same database.
TEST_F(EntryPoints, ConfigurationTokensOfDatabasesAndTheInstance) {
    std::string text;
    EXPECT_EQ(getConfig("kyvdb", RV5_TOKEN_LOGMODE1, &text), 0);
    EXPECT_EQ(text, "VKR");
    EXPECT_EQ(getConfig("KYVDB", RV5_TOKEN_LOGOPTS1, &text), 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(setConfig("KYVDB", RV5_TOKEN_LOGOPTS1, "--dbname=ALT1"), 0);
    EXPECT_EQ(getConfig("KYVDB", RV5_TOKEN_LOGOPTS1, &text), 0);
    EXPECT_EQ(text, "--dbname=ALT1");
    EXPECT_EQ(setConfig("KYVDB", RV5_TOKEN_LOGOPTS1, " "), 0);  // a blank clears it
    EXPECT_EQ(getConfig("KYVDB", RV5_TOKEN_LOGOPTS1, &text), 0);
    EXPECT_EQ(text, "");
    // At instance level no database is named, and the default path lies under home.
    EXPECT_EQ(getConfig(nullptr, RV5_TOKEN_DFTDBPATH, &text, RV5_CFG_INSTANCE), 0);
    EXPECT_EQ(text, home + "/NODE0000/db");
    // Each row is wrong in one way: an unknown database, an unknown token, an instance token at
    // database level, a database token at instance level, or an unknown level 3.
    struct Case {
        const char* db;
        uint16_t token;
        uint32_t level;
        int expected;
    } cases[] = {
        {"NOPE", RV5_TOKEN_LOGMODE1, RV5_CFG_DATABASE, RV5_RC_DB_NOT_FOUND},
        {"KYVDB", 999, RV5_CFG_DATABASE, RV5_RC_BAD_ARGUMENT},
        {"KYVDB", RV5_TOKEN_DFTDBPATH, RV5_CFG_DATABASE, RV5_RC_BAD_ARGUMENT},
        {"KYVDB", RV5_TOKEN_LOGMODE1, RV5_CFG_INSTANCE, RV5_RC_BAD_ARGUMENT},
        {"KYVDB", RV5_TOKEN_LOGMODE1, 3, RV5_RC_BAD_ARGUMENT},
    };
    for (const auto& c : cases) EXPECT_EQ(getConfig(c.db, c.token, &text, c.level), c.expected) << c.db << c.token;
    // Repeated so that the last message is the not-found text, since the loop ended on a different
    // failure.
    EXPECT_EQ(getConfig("NOPE", RV5_TOKEN_LOGMODE1, &text), RV5_RC_DB_NOT_FOUND);
    EXPECT_EQ(message(), "RVS9101E The database, alias or table space NOPE was not found.");
}

TEST_F(EntryPoints, MessagesAreWrappedCutAndTerminated) {
    // A null output still leaves the not-found message ready to be formatted below.
    EXPECT_EQ(getConfig("NOPE", RV5_TOKEN_LOGMODE1, nullptr), RV5_RC_DB_NOT_FOUND);
    char text[64];
    memset(text, 'x', sizeof text);
    // With width 0 there is no wrapping. A 30-byte buffer keeps 29 characters and a terminator,
    // and the length leaves the terminator out. The 'x' fill would show a missing terminator.
    int length = api().rv5MsgText(text, 30, 0, RV5_MSG_FILE, &ca);
    EXPECT_EQ(length, 29);
    EXPECT_EQ(std::string(text), "RVS9101E The database, alias ");
    // Width 20 breaks at spaces so that no line is longer than 20 characters: "RVS9101E The" (12
    // characters), then "database, alias or" (18 characters), and so on.
    length = api().rv5MsgText(text, sizeof text, 20, RV5_MSG_FILE, &ca);
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "RVS9101E The\ndatabase, alias or\ntable space NOPE was\nnot found.");
    // A message file other than RV5_MSG_FILE gives length 0.
    EXPECT_EQ(api().rv5MsgText(text, sizeof text, 80, "other.mo", &ca), 0);
    // The state text begins with "State", the code and a colon, and the length matches strlen.
    length = api().rv5StateText(text, sizeof text, 80, "R9101");
    EXPECT_EQ(std::string(text), "State R9101: The database, alias or table space was not found.");
    EXPECT_EQ(length, static_cast<int>(strlen(text)));
    api().rv5StateText(text, sizeof text, 80, "02000");
    EXPECT_EQ(std::string(text), "State 02000: No more data.");
    // Every code the stand-in answers has a text of its own.
    for (int code : {RV5_RC_MORE_SESSIONS, RV5_RC_RF_SPACES_OFFLINE, RV5_RC_CONTAINERS_NEEDED, RV5_RC_NOT_ALL_RESTORED,
                     RV5_RC_RF_NOTHING_WAITS, RV5_RC_RF_LOG_MISSING, RV5_RC_DETACH_NEEDED, RV5_RC_RF_STOP_AFTER_END,
                     RV5_RC_DB_NOT_FOUND, RV5_RC_NO_INSTANCE, RV5_RC_AUTH, RV5_RC_BAD_ARGUMENT, RV5_RC_NEEDS_VKR,
                     RV5_RC_IMAGE_NOT_FOUND, RV5_RC_DAMAGED, RV5_RC_STORAGE, RV5_RC_EXCLUDED, RV5_RC_CONTAINER_UNUSABLE,
                     RV5_RC_BEFORE_END, RV5_RC_OUT_OF_SEQUENCE, RV5_RC_INTERRUPTED, RV5_RC_IO})
        EXPECT_NE(rv5c::codeText(code), nullptr) << code;
}

// A backup into a store whose file system is full: the message hands on the storage library's
// own text, which names the data file and the reason, on a line of its own after the store's
// line (wrapped or not, it stays whole), cut like any message; the failure of a later call
// carries none of it.
TEST_F(EntryPoints, AFailedStorageCallHandsOnTheStoragesOwnText) {
    // The test needs a small folder that fill() can exhaust. Where one cannot be set up, the test
    // is skipped, not failed.
    SmallFolder objects(store + "/objects", "64k");
    if (!objects.held()) GTEST_SKIP() << objects.reason();
    objects.fill();
    put("KYVDB", "MAIL1", "mail/a.qfb", 64);
    ASSERT_EQ(backup("KYVDB", RV5_BACKUP_ONLINE), RV5_RC_STORAGE);
    const std::string storeLine = "RVS9108E The storage call qrtSendData failed (code 2106).";
    // Everything is matched literally except the three numbers in the temporary part name, which
    // vary from run to run.
    const std::regex told(literally(storeLine + "\nKVS2106S The data file " + store + "/objects/tmp-") +
                          "[0-9]+-[0-9]+-[0-9]+" +
                          literally(".part of the store could not be written: No space left on device."));
    const std::string whole = message();
    EXPECT_TRUE(std::regex_match(whole, told)) << whole;
    // A buffer of 4862 bytes holds the whole message. At width 80 the result equals the unwrapped
    // text, so the storage line is not rewrapped.
    char text[4862];
    int length = api().rv5MsgText(text, sizeof text, 80, RV5_MSG_FILE, &ca);
    EXPECT_EQ(std::string(text, length > 0 ? static_cast<size_t>(length) : 0), whole);
    // storeLine.size() + 20 bytes keep storeLine, the newline and 18 more characters, then the
    // terminator: 19 characters past storeLine's length counting the newline.
    length = api().rv5MsgText(text, static_cast<uint32_t>(storeLine.size() + 20), 80, RV5_MSG_FILE, &ca);
    EXPECT_EQ(std::string(text), whole.substr(0, storeLine.size() + 19));
    EXPECT_EQ(length, static_cast<int>(storeLine.size() + 19));
    // A later failure replaces the whole message, so none of the storage text is left.
    EXPECT_EQ(getConfig("NOPE", RV5_TOKEN_LOGMODE1, nullptr), RV5_RC_DB_NOT_FOUND);
    EXPECT_EQ(message(), "RVS9101E The database, alias or table space NOPE was not found.");
}

TEST_F(EntryPoints, FaultsAnswerCodesPadTextsAndEndTheProcess) {
    // Comma-separated faults. #2 fails only the second rv5CfgGet, here with -1428
    // (RV5_RC_DETACH_NEEDED). #4+ fails the fourth and every later call with -9108 and pads its
    // text to 5000 characters. rv5Backup:sizemb sets the size the backup reports.
    setenv("RV5_STANDIN_FAULTS", "rv5CfgGet#2=-1428,rv5CfgGet#4+=-9108/text=5000,rv5Backup:sizemb=4096", 1);
    std::string text;
    // Counted per call: the first passes, the second answers the fault, the third passes, and the
    // fourth and fifth both fail because of the "+".
    EXPECT_EQ(getConfig("KYVDB", RV5_TOKEN_LOGMODE1, &text), 0);
    EXPECT_EQ(getConfig("KYVDB", RV5_TOKEN_LOGMODE1, &text), RV5_RC_DETACH_NEEDED);
    EXPECT_EQ(getConfig("KYVDB", RV5_TOKEN_LOGMODE1, &text), 0);
    EXPECT_EQ(getConfig("KYVDB", RV5_TOKEN_LOGMODE1, &text), RV5_RC_STORAGE);
    EXPECT_EQ(getConfig("KYVDB", RV5_TOKEN_LOGMODE1, &text), RV5_RC_STORAGE);
    std::vector<char> buffer(6000);
    // The padded text is 5000 characters, below the 6000-byte buffer.
    int length = api().rv5MsgText(buffer.data(), static_cast<uint32_t>(buffer.size()), 0, RV5_MSG_FILE, &ca);
    EXPECT_EQ(length, 5000);
    EXPECT_EQ(std::string(buffer.data(), 35), "RVS9108E The storage call failed (c");
    // A 4862-byte buffer cuts the padded text to 4861 characters plus a terminator.
    EXPECT_EQ(api().rv5MsgText(buffer.data(), 4862, 0, RV5_MSG_FILE, &ca), 4861);
    EXPECT_EQ(buffer[4861], '\0');
    uint32_t size = 0;
    // The size comes from the sizemb fault, not from the data.
    ASSERT_EQ(backup("KYVDB", RV5_BACKUP_ONLINE, {}, 1, nullptr, &size), 0) << message();
    EXPECT_EQ(size, 4096u);
    // A malformed list makes the attachment fail; "exit" ends the process inside the call.
    setenv("RV5_STANDIN_FAULTS", "rv5CfgGet#x=1", 1);
    // "#x" is not a call number, so the list cannot be read, and even attaching refuses with
    // BAD_ARGUMENT.
    EXPECT_EQ(api().rv5InstAttach("NODE0000", "kyvuser", "rv5pw", &ca), RV5_RC_BAD_ARGUMENT);
    setenv("RV5_STANDIN_FAULTS", "rv5DropDb#*=exit", 1);
    // The "exit" fault ends the process, so the call runs in a child. If the child reaches
    // _exit(0), the call returned, and the test fails on the exit status 0 instead of 70.
    pid_t child = fork();
    if (child == 0) {
        api().rv5DropDb("KYVDB", "", &ca);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 70) << status;
    unsetenv("RV5_STANDIN_FAULTS");
    // The database survives, since the process ended inside the call before anything was dropped.
    EXPECT_EQ(value(admin("db show KYVDB"), "name"), "KYVDB");
}

// A pause holds its call, with its file in place, until the file is removed; the call then
// runs as it would have.
TEST_F(EntryPoints, APauseHoldsItsCallUntilItsFileIsRemoved) {
    // "#2^" plus a path pauses the second rv5CfgGet while that file exists.
    const std::string marker = scratch.file("pause");
    const auto paused = [&] { return access(marker.c_str(), F_OK) == 0; };
    setenv("RV5_STANDIN_FAULTS", ("rv5CfgGet#2^" + marker).c_str(), 1);
    std::string first, text;
    // The first call is not paused and creates no file.
    EXPECT_EQ(getConfig("KYVDB", RV5_TOKEN_LOGMODE1, &first), 0);
    EXPECT_FALSE(paused());
    std::atomic<bool> returned{false};
    int rc = -1;
    std::thread call([&] {
        rc = getConfig("KYVDB", RV5_TOKEN_LOGMODE1, &text);
        returned = true;
    });
    // Polls up to 60000 times at 1 ms each, about a minute, for the paused call to create its
    // file.
    for (int tick = 0; tick < 60000 && !paused(); ++tick) usleep(1000);
    EXPECT_TRUE(paused());
    // The call is still held while the file exists.
    EXPECT_FALSE(returned);
    // Removing the file releases the call, which then answers as an unpaused call would.
    unlink(marker.c_str());
    call.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(text, first);
    unsetenv("RV5_STANDIN_FAULTS");
}

TEST_F(EntryPoints, TheCallLogNamesCallsArgumentsAndCodesButNoPassword) {
    std::string text;
    // Cleared first so that the log holds only the three calls below.
    admin("calls --clear");
    ASSERT_EQ(api().rv5InstAttach("NODE0000", "kyvuser", "rv5pw", &ca), 0);
    EXPECT_EQ(getConfig("KYVDB", RV5_TOKEN_LOGMODE1, &text), 0);
    // A refused roll-forward is logged too, with its code, -1261.
    EXPECT_EQ(rollforward("KYVDB", RV5_RF_ROLL_COMPLETE, RV5_END_OF_LOGS, 3, "/tmp/over"), RV5_RC_RF_NOTHING_WAITS);
    std::string calls = admin("calls");
    // The password appears nowhere in the log, not even in the attach entry.
    EXPECT_EQ(calls.find("rv5pw"), std::string::npos);
    std::vector<std::string> entries = lines(calls, "");
    ASSERT_EQ(entries.size(), 3u) << calls;
    EXPECT_NE(entries[0].find(" rv5InstAttach node=NODE0000 user=kyvuser rc=0"), std::string::npos) << entries[0];
    EXPECT_NE(entries[1].find(" rv5CfgGet ver=9000000 level=1 db=KYVDB items=822:VKR rc=0"), std::string::npos)
        << entries[1];
    // Ending at the end of the logs is logged as the stop time 9999-12-31-23.59.59.999999.
    EXPECT_NE(entries[2].find(" rv5Rollforward ver=9000000 db=KYVDB action=3 stop=9999-12-31-23.59.59.999999 flags=0x3"
                              " overflow=/tmp/over rc=-1261"),
              std::string::npos)
        << entries[2];
}

TEST_F(EntryPoints, TheDirectoryScanListsAliasesAndNames) {
    admin("alias add K2 KYVDB");
    RV5DirOpenScanParam open{};
    ASSERT_EQ(api().rv5DbDirOpenScan(RV5_VERSION, &open, &ca), 0);
    // The alias counts as a second entry beside the database's own.
    EXPECT_EQ(open.count, 2);
    RV5DirNextEntryParam next{};
    next.handle = open.handle;
    ASSERT_EQ(api().rv5DbDirGetNextEntry(RV5_VERSION, &next, &ca), 0);
    // The 16 bytes are two 8-character fields, alias and database name, each padded with spaces.
    EXPECT_EQ(std::string(next.entry.alias, 16), "KYVDB   KYVDB   ");
    EXPECT_EQ(std::string(next.entry.path), home + "/NODE0000/db");
    ASSERT_EQ(api().rv5DbDirGetNextEntry(RV5_VERSION, &next, &ca), 0);
    EXPECT_EQ(std::string(next.entry.alias, 16), "K2      KYVDB   ");
    EXPECT_EQ(api().rv5DbDirGetNextEntry(RV5_VERSION, &next, &ca), RV5_RC_NO_MORE_DATA);
    RV5DirCloseScanParam close{open.handle};
    EXPECT_EQ(api().rv5DbDirCloseScan(RV5_VERSION, &close, &ca), 0);
    // After the scan is closed, its handle is refused by both calls.
    EXPECT_EQ(api().rv5DbDirGetNextEntry(RV5_VERSION, &next, &ca), RV5_RC_BAD_ARGUMENT);
    EXPECT_EQ(api().rv5DbDirCloseScan(RV5_VERSION, &close, &ca), RV5_RC_BAD_ARGUMENT);
}

TEST_F(EntryPoints, AttachingChecksTheInstanceUserAndPassword) {
    EXPECT_EQ(api().rv5InstAttach("NODE0000", "kyvuser", "wrong", &ca), RV5_RC_AUTH);
    EXPECT_EQ(message(), "RVS9103E The user or the password was refused.");
    EXPECT_EQ(api().rv5InstAttach("NODE0009", "kyvuser", "rv5pw", &ca), RV5_RC_NO_INSTANCE);
    EXPECT_EQ(message(), "RVS9102E The instance NODE0009 does not exist, or the process is not attached to it.");
    // Without RV5_STANDIN_HOME no instance can be found. The variable is set again right after.
    unsetenv("RV5_STANDIN_HOME");
    EXPECT_EQ(api().rv5InstAttach("NODE0000", "kyvuser", "rv5pw", &ca), RV5_RC_NO_INSTANCE);
    setenv("RV5_STANDIN_HOME", home.c_str(), 1);
    // The instance name is matched without regard to case.
    EXPECT_EQ(api().rv5InstAttach("node0000", "kyvuser", "rv5pw", &ca), 0);
    EXPECT_EQ(api().rv5InstDetach(&ca), 0);
    // Detaching twice succeeds both times.
    EXPECT_EQ(api().rv5InstDetach(&ca), 0);
    std::string text;
    EXPECT_EQ(getConfig("KYVDB", RV5_TOKEN_LOGMODE1, &text), 0);  // attached again with the kept credentials
}

TEST_F(EntryPoints, DroppingADatabaseRemovesItsFilesAndEntriesButNotItsObjects) {
    admin("db create OTHER --path " + scratch.file("other") + " --logmode VKR");
    admin("ts create OTHER MAILX --cont " + rv5dir + "/OTHER/c1");
    admin("alias add OTH2 OTHER");
    put("OTHER", "MAILX", "x.qfb", 4);
    // The backup first puts an object in the store, so the drop can be checked to leave it there.
    ASSERT_EQ(backup("OTHER", RV5_BACKUP_ONLINE), 0) << message();
    // The lowercase name still finds OTHER.
    EXPECT_EQ(api().rv5DropDb("other", "", &ca), 0) << message();
    EXPECT_NE(access(scratch.file("other/OTHER").c_str(), F_OK), 0);
    EXPECT_NE(access((rv5dir + "/OTHER/c1").c_str(), F_OK), 0);
    // The database and its alias OTH2 are gone; only KYVDB is left.
    EXPECT_EQ(lines(admin("db list"), "database="), std::vector<std::string>{"database=KYVDB KYVDB " + home + "/NODE0000/db"});
    // The backup object outlives the drop.
    EXPECT_EQ(objectIds("/FULL_BACKUP.%").size(), 1u);
    EXPECT_EQ(api().rv5DropDb("OTHER", "", &ca), RV5_RC_DB_NOT_FOUND);
}

// Where a new database goes, a folder that the directory does not name and that a killed create
// did not leave (empty, or with the create's mark) is not the store's to remove: the create is
// refused and the folder kept as it was.
TEST_F(EntryPoints, CreateOverAFolderTheStoreDidNotMakeIsRefusedAndKeepsIt) {
    // This is where ALT2 would be created. Because the folder is not empty and holds no create
    // mark, the store did not make it.
    const std::string folder = inst.dbPath() + "/ALT2";
    ASSERT_EQ(rv5d::makeDirs(folder), 0);
    scratch.write("home/NODE0000/db/ALT2/notes", "someone's");
    const std::string output = admin("db create ALT2", "", 1);
    // The refusal carries code -9104, and the file left in the folder keeps its content.
    EXPECT_NE(output.find("(code -9104)"), std::string::npos) << output;
    EXPECT_EQ(ScratchDir::read(folder + "/notes"), "someone's");
    EXPECT_EQ(lines(admin("db list"), "database="), std::vector<std::string>{"database=KYVDB KYVDB " + home + "/NODE0000/db"});
}

TEST_F(EntryPoints, BackupAndArchiveObjectsCarryTheNamesTheEngineQueries) {
    // Pins the clock, so the two backups differ in timestamp only because the second is stamped
    // one second later.
    setenv("QRT_STANDIN_NOW", "1700000000", 1);
    put("KYVDB", "MAIL2", "a.qfb", 12);
    std::string first, second;
    // The full backup is written in 3 parts (.1 to .3) under timestamp first. The tablespace
    // backup is in 1 part and names MAIL2 twice beside KYVORA.
    ASSERT_EQ(backup("KYVDB", RV5_BACKUP_ONLINE, {}, 3, &first), 0) << message();
    ASSERT_EQ(backup("KYVDB", RV5_BACKUP_ONLINE | RV5_BACKUP_TABLESPACES, {"MAIL2", "KYVORA", "MAIL2"}, 1, &second), 0)
        << message();
    ASSERT_EQ(first.size(), 14u);
    EXPECT_EQ(std::stoll(second) - std::stoll(first), 1);  // a second later: the clock did not move
    // Three full-backup parts and one tablespace backup.
    std::vector<std::string> objects = storedObjects(1);
    ASSERT_EQ(objects.size(), 4u);
    EXPECT_EQ(objects[0], "/KYVDB /NODE0000 /FULL_BACKUP." + first + ".1");
    EXPECT_EQ(objects[2], "/KYVDB /NODE0000 /FULL_BACKUP." + first + ".3");
    EXPECT_EQ(objects[3], "/KYVDB /NODE0000 /TSP_BACKUP." + second + ".1");
    std::vector<std::string> logs = storedObjects(0);
    ASSERT_FALSE(logs.empty());
    // Archived logs are stored under their log file names, starting with S0000001.LOG.
    EXPECT_EQ(logs.front(), "/KYVDB /NODE0000 /S0000001.LOG");
    // Each row breaks one rule: an unknown option bit, an unknown space, a tablespace backup with
    // an empty list, continue without a start, or an unknown action 7.
    struct Case {
        uint32_t options;
        std::vector<std::string> spaces;
        uint32_t action;
        int expected;
    } cases[] = {
        {0x1000, {}, RV5_ACTION_START, RV5_RC_BAD_ARGUMENT},
        {RV5_BACKUP_ONLINE | RV5_BACKUP_TABLESPACES, {"NOSUCH"}, RV5_ACTION_START, RV5_RC_DB_NOT_FOUND},
        {RV5_BACKUP_ONLINE | RV5_BACKUP_TABLESPACES, {}, RV5_ACTION_START, RV5_RC_BAD_ARGUMENT},
        {RV5_BACKUP_ONLINE, {}, RV5_ACTION_CONTINUE, RV5_RC_OUT_OF_SEQUENCE},
        {RV5_BACKUP_ONLINE, {}, 7, RV5_RC_BAD_ARGUMENT},
    };
    for (const auto& c : cases) {
        std::vector<std::string> spaces = c.spaces;
        std::vector<char*> names;
        // names points into spaces, so both must outlive the call.
        for (auto& s : spaces) names.push_back(&s[0]);
        RV5NameList list{static_cast<uint32_t>(names.size()), names.data()};
        RV5BackupParam param;
        memset(&param, 0, sizeof param);
        param.alias = const_cast<char*>("KYVDB");
        // A list is passed only with the tablespace flag, so the empty-list case really passes an
        // empty list.
        param.spaces = (c.options & RV5_BACKUP_TABLESPACES) ? &list : nullptr;
        param.media.locationCount = 1;
        param.media.locationType = RV5_MEDIA_STORAGE;
        param.options = c.options;
        param.callerAction = c.action;
        EXPECT_EQ(api().rv5Backup(RV5_VERSION, &param, &ca), c.expected) << c.options << " " << c.action;
    }
    // The archive of a database that does not archive its logs is refused.
    admin("db create CIRC");
    RV5ArchiveLogParam archive{};
    archive.alias = const_cast<char*>("CIRC");
    EXPECT_EQ(api().rv5ArchiveLog(RV5_VERSION, &archive, &ca), RV5_RC_NEEDS_VKR);
    archive.alias = const_cast<char*>("KYVDB");
    EXPECT_EQ(api().rv5ArchiveLog(RV5_VERSION, &archive, &ca), 0);  // nothing to archive
}

TEST_F(EntryPoints, RestoreAndRollforwardRefuseWhatIsOutOfPlace) {
    Restore r;
    // A Restore left at its defaults finds no image.
    EXPECT_EQ(restoreCall(r), RV5_RC_IMAGE_NOT_FOUND);
    EXPECT_EQ(message(), "RVS9106E The image KYVDB was not found.");
    r.action = RV5_ACTION_CONTINUE;
    EXPECT_EQ(restoreCall(r), RV5_RC_OUT_OF_SEQUENCE);
    r.action = 5;
    EXPECT_EQ(restoreCall(r), RV5_RC_BAD_ARGUMENT);
    r.action = RV5_ACTION_START;
    r.options = 0x1080;
    // This options word is refused before any image is looked for.
    EXPECT_EQ(restoreCall(r), RV5_RC_BAD_ARGUMENT);
    uint32_t count = 0;
    RV5TbspInfo* spaces = nullptr;
    // With no restore waiting, the waiting-space query is out of sequence. Any other selector pair
    // is a bad argument.
    EXPECT_EQ(api().rv5TbspQuery(&ca, &count, &spaces, RV5_TBSP_QUERY_WAITING1, RV5_TBSP_QUERY_WAITING2),
              RV5_RC_OUT_OF_SEQUENCE);
    EXPECT_EQ(api().rv5TbspQuery(&ca, &count, &spaces, 1, 2), RV5_RC_BAD_ARGUMENT);
    int dummy = 0;
    // A pointer the library did not hand out cannot be freed.
    EXPECT_EQ(api().rv5MemFree(&ca, &dummy), RV5_RC_BAD_ARGUMENT);
    // Roll-forward: every word outside the record's own must be 0.
    RV5RollforwardParam param;
    memset(&param, 0, sizeof param);
    param.recordId = RV5_RF_RECORD_ID;
    param.alias = const_cast<char*>("KYVDB");
    param.callerAction = RV5_RF_ROLL_COMPLETE;
    // word11 and word14 may be 1 and the call still gets as far as finding nothing to roll
    // forward. A 1 in word12[1] is refused.
    param.word11 = 1;
    param.word14 = 1;
    param.flags = RV5_RF_FLAG_REQUIRED;
    EXPECT_EQ(api().rv5Rollforward(RV5_VERSION, &param, &ca), RV5_RC_RF_NOTHING_WAITS);
    param.word12[1] = 1;
    EXPECT_EQ(api().rv5Rollforward(RV5_VERSION, &param, &ca), RV5_RC_BAD_ARGUMENT);
    param.word12[1] = 0;
    // LOCAL_LOGS given in place of REQUIRED is refused.
    param.flags = RV5_RF_FLAG_LOCAL_LOGS;
    EXPECT_EQ(api().rv5Rollforward(RV5_VERSION, &param, &ca), RV5_RC_BAD_ARGUMENT);
    param.flags = RV5_RF_FLAG_REQUIRED;
    // Month 13 makes the stop time invalid.
    param.stopTime = const_cast<char*>("2010-13-01-00.00.00.000000");
    EXPECT_EQ(api().rv5Rollforward(RV5_VERSION, &param, &ca), RV5_RC_BAD_ARGUMENT);
    param.stopTime = nullptr;
    // Action 9 is not one the call knows.
    param.callerAction = 9;
    EXPECT_EQ(api().rv5Rollforward(RV5_VERSION, &param, &ca), RV5_RC_BAD_ARGUMENT);
}

TEST(Rv5Formats, Crc32IsTheIeeeChecksumAtEveryLengthAndAlignment) {
    EXPECT_EQ(rv5d::crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(rv5d::crc32("", 0), 0u);
    // Against the plain bit-by-bit form, over lengths and starts around the 8-byte steps.
    std::string data;
    // A fixed byte pattern, so failures can be repeated.
    for (int index = 0; index < 300; ++index) data.push_back(static_cast<char>(index * 37 + 11));
    // The reference sums one bit at a time: it starts from all ones, shifts right and XORs the
    // constant when the low bit is set, and inverts the result at the end.
    auto bitwise = [](const char* p, size_t n) {
        uint32_t crc = 0xFFFFFFFFu;
        for (size_t index = 0; index < n; ++index) {
            crc ^= static_cast<uint8_t>(p[index]);
            for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        }
        return ~crc;
    };
    // Starts 0 to 8 cover every alignment to 8 bytes, and steps of 13 bring every length
    // remainder.
    for (size_t start = 0; start < 9; ++start)
        for (size_t size = 0; size + start <= data.size(); size += 13)
            ASSERT_EQ(rv5d::crc32(data.data() + start, size), bitwise(data.data() + start, size)) << start << " " << size;
    // In two parts as in one.
    EXPECT_EQ(rv5d::crc32(data.data() + 100, 200, rv5d::crc32(data.data(), 100)), rv5d::crc32(data.data(), 300));
    // Lengths that the folding paths take, at odd starts and with odd tails.
    std::string large;
    // The buffer is 1 MiB plus 64 bytes, so 1 MiB read from start 61 still fits.
    for (int index = 0; index < (1 << 20) + 64; ++index) large.push_back(static_cast<char>((index * 2654435761u) >> 13));
    for (const size_t size : {size_t{511}, size_t{4096 + 7}, size_t{65536 + 13}, size_t{1} << 20})
        for (const size_t start : {size_t{0}, size_t{3}, size_t{61}})
            ASSERT_EQ(rv5d::crc32(large.data() + start, size), bitwise(large.data() + start, size)) << start << " " << size;
}

TEST(Rv5Formats, LogRecordsAndImageInformationKeepTheirBytes) {
    rv5d::LogRecord rec;
    rec.type = rv5d::kWrite;
    // High half 3, low half 2.
    rec.lsn = (uint64_t(3) << 32) | 2;
    rec.time = 0x0102030405060708ull;
    rec.space = 5;
    rec.key = "a/b";
    rec.offset = 16;
    rec.data = "XY";
    std::string bytes = rv5d::encodeRecord(rec);
    const unsigned char golden[] = {
        0x33, 0, 0, 0,  1, 0, 0, 0,  2, 0, 0, 0, 3, 0, 0, 0,  8, 7, 6, 5, 4, 3, 2, 1,  5, 0, 0, 0,  3, 0,
        'a', '/', 'b',  16, 0, 0, 0, 0, 0, 0, 0,  2, 0, 0, 0,  'X', 'Y'};
    // The encoding is the golden bytes followed by a 4-byte trailer, read back as a little-endian
    // word.
    ASSERT_EQ(bytes.size(), sizeof golden + 4);
    EXPECT_EQ(bytes.substr(0, sizeof golden), std::string(reinterpret_cast<const char*>(golden), sizeof golden));
    EXPECT_EQ(rv5d::getLe(reinterpret_cast<const uint8_t*>(bytes.data()) + sizeof golden, 4), 0x4E5D7B2Fu);
    rv5d::LogHeader header{"KYVDB", 1, 3, 7};
    // The last record is cut off after 10 bytes. The parser drops it and still succeeds with one
    // record.
    std::string log = rv5d::encodeLogHeader(header) + bytes + bytes.substr(0, 10);  // a torn last record
    // The header starts with the magic text and the name padded to 8 characters, followed by the
    // three header numbers 1, 3 and 7 as little-endian 32-bit words.
    EXPECT_EQ(log.substr(0, 28), std::string("RV5LOG01KYVDB   \x01\0\0\0\x03\0\0\0\x07\0\0\0", 28));
    std::vector<rv5d::LogRecord> records;
    rv5d::LogHeader read;
    EXPECT_EQ(rv5d::parseLog(log, &read, &records), 0);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].key, "a/b");
    EXPECT_EQ(read.sequence, 3u);
    std::string damaged = rv5d::encodeLogHeader(header) + bytes + bytes;
    damaged[64 + 40] ^= 1;  // inside the first of two records
    EXPECT_EQ(rv5d::parseLog(damaged, nullptr, &records), RV5_RC_DAMAGED);

    // Read piece by piece, at every cut, the reader hands on the same records and stops at the
    // same places.
    std::string two = rv5d::encodeLogHeader(header) + bytes + bytes;
    // Piece sizes from 1 byte up make record and header boundaries fall inside pieces and on their
    // edges.
    for (size_t piece : {size_t(1), size_t(7), size_t(64), size_t(65), size_t(100)}) {
        SCOPED_TRACE(piece);
        rv5d::LogReader reader;
        size_t seen = 0;
        int rc = 0;
        // Feeding stops at the first nonzero answer.
        for (size_t at = 0; at < two.size() && !rc; at += piece)
            rc = reader.feed(two.data() + at, std::min(piece, two.size() - at), [&](const rv5d::RecordView& view) {
                EXPECT_EQ(view.keyText(), "a/b");
                EXPECT_EQ(std::string(view.data, view.size), "XY");
                ++seen;
                return 0;
            });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(reader.finish(), 0);
        EXPECT_EQ(seen, 2u);
        // Both records are whole, so the good size is the entire input.
        EXPECT_EQ(reader.goodSize(), two.size());
        EXPECT_EQ(reader.lastLsn(), rec.lsn);
        // Reset so the same reader can take the damaged log from its start.
        reader.reset();
        rc = 0;
        for (size_t at = 0; at < damaged.size() && !rc; at += piece)
            rc = reader.feed(damaged.data() + at, std::min(piece, damaged.size() - at), nullptr);
        EXPECT_EQ(rc, RV5_RC_DAMAGED);
    }

    rv5c::ImageInfo info;
    info.kind = 1;
    info.online = 1;
    info.index = 2;
    info.count = 3;
    info.timestamp = "20100307140509";
    info.name = "KYVDB";
    info.imageBytes = 0x1000;
    info.firstLog = 4;
    info.chain = 1;
    info.endLsn = 0x0000000400000009ull;
    std::string raw = rv5c::encodeImageInfo(info);
    ASSERT_EQ(raw.size(), rv5c::kImageInfoSize);
    // The layout follows the fields set above: "RV5I", kind, online, index and count as 2 bytes
    // each, the 14-character timestamp, the name padded to 8 characters, and imageBytes as 8
    // little-endian bytes.
    EXPECT_EQ(raw.substr(0, 40), std::string("RV5I\x01\x01\x02\0\x03\0" "20100307140509KYVDB   \0\x10\0\0\0\0\0\0", 40));
    // Then firstLog 4 and chain 1 as 4 bytes each, endLsn as 8 bytes (low half 9, high half 4),
    // and 8 zero bytes.
    EXPECT_EQ(raw.substr(40, 24), std::string("\x04\0\0\0\x01\0\0\0\x09\0\0\0\x04\0\0\0\0\0\0\0\0\0\0\0", 24));
    rv5c::ImageInfo back;
    ASSERT_TRUE(rv5c::decodeImageInfo(raw, &back));
    EXPECT_EQ(back.name, "KYVDB");
    EXPECT_EQ(back.endLsn, info.endLsn);
}

TEST_F(EntryPoints, AdminReportsItsFailuresAndUsage) {
    int status = 0;
    std::string output = run(std::string(RV5ADMIN_PATH) + " db show NOPE", &status);
    // A failed command exits with 1 and its message with the code; an unknown command exits with 2
    // and its usage text.
    EXPECT_EQ(status, 1);
    EXPECT_EQ(output, "rv5admin: The database, alias or table space NOPE was not found. (code -9101)\n");
    output = run(std::string(RV5ADMIN_PATH) + " frobnicate", &status);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(output.compare(0, 36, "usage: rv5admin [--home H] [-n NODE]"), 0);
    // The container path is already held by KYVDB, so the new table space is refused.
    output = admin("ts create KYVDB MAILZ --cont " + rv5dir + "/KYVDB/m1", "", 1);
    EXPECT_EQ(output, "rv5admin: The container " + rv5dir +
                          "/KYVDB/m1 cannot be used (owned by KYVDB). (code -9110)\n");
    output = admin("db create KYVDB", "", 1);
    EXPECT_EQ(output, "rv5admin: The argument database KYVDB is not valid. (code -9104)\n");
    output = admin("log show KYVDB");
    EXPECT_EQ(value(output, "active"), "S0000001.LOG");
    admin("put KYVDB MAIL2 x.qfb --kb 8 --seed 3");  // the 8 KiB write closes log 1
    admin("write KYVDB MAIL2 x.qfb --offset 0 --len 16 --byte 41");
    output = admin("log switch KYVDB");
    // The switch closes log 2 (the write opened it after log 1 was closed), and the next log is 3.
    EXPECT_EQ(value(output, "nextlog"), "3");
    EXPECT_EQ(value(admin("log show KYVDB"), "closed"), "S0000001.LOG,S0000002.LOG");
    output = admin("log dump " + home + "/NODE0000/db/KYVDB/logs/S0000001.LOG");
    EXPECT_EQ(value(output, "log"), "KYVDB chain=0 sequence=1");
    // The dump of log 1 shows the put's create record as its own line.
    EXPECT_EQ(lines(output, "record=0000000100000001 create space=6 key=x.qfb offset=0 n=0").size(), 1u) << output;
    // The digest reports the member at 8192 bytes, the 8 KiB the put wrote.
    EXPECT_EQ(lines(admin("digest KYVDB MAIL2 x.qfb"), "member=MAIL2 x.qfb 8192 ").size(), 1u);
}

}  // namespace
}  // namespace rv5test
