// Tests of the database backup query against the storage stand-in: query names, the
// file-spec map, pairing by backup time and exact name, states, codes and messages, the
// one-entry-per-directory mode and the caller's order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ut/rc.h"
#include "formats/sortorders.h"
#include "query/querydbbackup.h"
#include "query/storedbackups.h"

namespace querytest {
namespace {

// Runs the database backup query class against the fixture's storage and checks everything a run
// leaves behind. The fixture registers a mail server's file spaces and stores backups. The query
// helper builds a request from a QueryArgs, calls ProcessRequestDetails, and copies the result
// list, query names, message and not-found text into a QueryRun. The tests cover how
// specifications become query names, and how each database object is paired with the data object
// of the same backup time and exact name. They also cover states and points in time, codes and
// messages, the one-entry-per-directory mode and the caller's compare. The last test exercises the
// map from query names back to specifications on its own.
const char* const kInternalText =
    "ZLD0003E An internal processing error occurred: the request was incomplete or not valid.\n";

// Joins the two name parts with '|' so a name compares as one string: high-level "/mail" and
// low-level "/x.qfb" give "/mail|/x.qfb". Every query-name expectation below is written in this
// form.
std::string nameText(const S_qrtObjName& name) { return std::string(name.hl) + "|" + name.ll; }

// Builds the name relative to the file space from both parts. The order test expects "a.qfb" for
// high-level "" and low-level "/a.qfb", so no leading delimiter is kept there.
std::string relativeName(const S_qryRespBackupData& answer) {
    char name[OBJNAME_RELATIVE_SIZE];
    buildRelativeName(name, answer.objName.hl, answer.objName.ll);
    return name;
}

// Turns specification strings into the dbInfo_s list the request takes. snprintf cuts a string
// longer than the name field and always terminates it, and the empty initialiser leaves every
// other field zero.
CLinkedList<dbInfo_s> specList(const std::vector<std::string>& specs) {
    CLinkedList<dbInfo_s> list;
    for (const std::string& spec : specs) {
        dbInfo_s info {};
        snprintf(info.name, sizeof info.name, "%s", spec.c_str());
        list.addTail(info);
    }
    return list;
}

// Holds what one run leaves behind; rc stays -1 until the request returns.
struct QueryRun {
    int rc = -1;
    std::vector<S_qryRespBackupData> results;
    std::vector<std::string> queryNames;
    std::string message;
    std::string notFound;
};

// Holds the request's arguments in constructor order so tests can write them positionally as
// {specs, allStates, subdirs, gui, pointInTime, compare, server, queryType} and drop the trailing
// ones. allStates 1 asks for every version, and subdirs 1 also searches below each directory.
struct QueryArgs {
    std::vector<std::string> specs;
    int allStates = 0;
    int subdirs = 0;
    int gui = 0;
    qrtDate* pointInTime = nullptr;
    int (*compare)(S_qryRespBackupData*, S_qryRespBackupData*) = nullptr;
    const char* server = nullptr;  // null: the fixture's server
    int queryType = kQueryTypeDatabases;
};

// Adds a query runner and a lookup of stored data objects to the stored-backups fixture, which
// supplies status, handle, server, sessInfo and the storage calls.
class DbBackupQueryTest : public StoredBackupsFixture {
protected:
    // Two backup times exactly one day apart at 10:00 local time, so tests can tell which version
    // a query chose.
    const time_t day1 = localTime(2026, 3, 1, 10);
    const time_t day2 = localTime(2026, 3, 2, 10);

    // The request and both lists live only for this call, so everything is copied into vectors
    // before returning. A null server falls back to the fixture's name, and const_cast is needed
    // because the constructor takes char*.
    QueryRun query(const QueryArgs& args) {
        QueryRun run;
        CLinkedList<dbInfo_s> specs = specList(args.specs);
        CLinkedList<S_qryRespBackupData> results;
        std::string serverName = args.server != nullptr ? args.server : server;
        DKyvQueryBackupEri request(&status, handle, const_cast<char*>(serverName.c_str()), &specs, args.allStates,
                                   args.subdirs, args.queryType, nullptr, nullptr, &results, nullptr, &sessInfo,
                                   args.pointInTime, args.compare, args.gui);
        run.rc = request.ProcessRequestDetails();
        run.results = storagetest::toVector(results);
        // toVector takes a non-const list, hence the cast on the request's const query-name list.
        for (const S_qrtObjName& name : storagetest::toVector(const_cast<CLinkedList<S_qrtObjName>&>(request.GetQueryNames())))
            run.queryNames.push_back(nameText(name));
        run.message = request.GetMessageBuffer();
        run.notFound = request.GetNotFoundText();
        return run;
    }

    // The data object's id of a backup stored at `when`.
    uint64_t dataIdAt(const std::string& hl, const std::string& ll, time_t when) {
        // Appends ".DATA" to the low-level name and walks every stored version of that object in
        // the database file space. Each version's insertion date is compared byte for byte with
        // the storage date of `when`.
        for (const S_qryRespBackupData& version : versions(objName(dbSpace().c_str(), hl.c_str(), (ll + ".DATA").c_str()))) {
            qrtDate inserted = storageDate(when);
            if (memcmp(&version.insDate, &inserted, sizeof inserted) == 0) return idOf(version.objId);
        }
        // ADD_FAILURE does not abort, so the caller's comparison against 0 reports the mismatch as
        // well.
        ADD_FAILURE() << "no data object " << hl << ll << " at " << when;
        return 0;
    }
};

TEST_F(DbBackupQueryTest, QueryNamesOfOneSpecification) {
    registerServer();
    // Each string already holds the leading '/' of the low-level name; the specification below
    // starts one character in to skip it.
    const std::string ll252 = "/" + std::string(251, 'n');
    const std::string ll251 = "/" + std::string(250, 'n');
    struct Case {
        const char* spec;
        int subdirs;
        std::vector<std::string> names;
    } cases[] = {
        {"jdoe", 0, {"|/jdoe.qfb", "|/jdoe.qfb.DATA"}},
        {"jdoe.box", 0, {"|/jdoe.box", "|/jdoe.box.DATA"}},
        {"mail/jdoe", 0, {"/mail|/jdoe.qfb", "/mail|/jdoe.qfb.DATA"}},
        {"mail/jdoe", 1, {"/mail|/jdoe.qfb", "/mail/*|/jdoe.qfb", "/mail|/jdoe.qfb.DATA", "/mail/*|/jdoe.qfb.DATA"}},
        {"names.qfb", 1, {"|/names.qfb", "/*|/names.qfb", "|/names.qfb.DATA", "/*|/names.qfb.DATA"}},
        {"mail/a*", 0, {"/mail|/a*"}},
        {"mail/a*", 1, {"/mail|/a*", "/mail/*|/a*"}},
        {"mail/*", 1, {"/mail|/*", "/mail/*|/*"}},
        {"*/x.qfb", 1, {"/*|/x.qfb", "/*|/x.qfb.DATA"}},
        // 252 characters get ".qfb" (256) and no data-object name; so do 251 (255).
        {ll252.c_str() + 1, 0, {"|" + ll252 + ".qfb"}},
        {ll251.c_str() + 1, 0, {"|" + ll251 + ".qfb"}},
    };
    for (const Case& c : cases) {
        // Passes one specification, allStates 0 and the case's subdirs flag positionally.
        QueryRun run = query({{c.spec}, 0, c.subdirs});
        EXPECT_EQ(run.rc, RC_NO_MATCHING_BACKUP) << c.spec;
        EXPECT_EQ(run.queryNames, c.names) << c.spec << " subdirs " << c.subdirs;
    }
}

// With the log query type a name keeps no ".qfb" and gets no ".DATA" partner, so one specification
// yields one query name.
TEST_F(DbBackupQueryTest, LogQueryTypeGetsNoExtensionAndNoDataName) {
    registerServer();
    QueryRun run = query({{"mail/S0001"}, 0, 0, 0, nullptr, nullptr, nullptr, kQueryTypeLogs});
    EXPECT_EQ(run.queryNames, std::vector<std::string>({"/mail|/S0001"}));
}

// A 1030-character directory exceeds the 1023 named in the message, and a 300-character last part
// exceeds 255. The empty query names show the first of these stops the request before any name is
// built.
TEST_F(DbBackupQueryTest, NamesThatDoNotFitStopBeforeAnyQuery) {
    registerServer();
    QueryRun run = query({{std::string(1030, 'd') + "/x"}});
    EXPECT_EQ(run.rc, RC_HL_TOO_LONG);
    EXPECT_EQ(run.message, "ZLD0210E The directory part of a name is longer than 1023 characters.\n");
    EXPECT_TRUE(run.queryNames.empty());
    run = query({{"mail/" + std::string(300, 'l')}});
    EXPECT_EQ(run.rc, RC_LL_TOO_LONG);
    EXPECT_EQ(run.message, "ZLD0211E The last component of a name is longer than 255 characters.\n");
}

// One database is stored at the top level and one under mail/. A specification without a directory
// finds only the top-level one. The result carries the database object's name but the id of the
// data object stored at the same time.
TEST_F(DbBackupQueryTest, JdoeIsFoundPairedWithItsDataObject) {
    registerServer();
    ASSERT_EQ(storeDatabaseBackup({"jdoe.qfb", day1}), 0);
    ASSERT_EQ(storeDatabaseBackup({"mail/other.qfb", day1}), 0);
    QueryRun run = query({{"jdoe"}});
    ASSERT_EQ(run.rc, RC_OK) << run.message;
    ASSERT_EQ(run.results.size(), 1u);
    const S_qryRespBackupData& found = run.results[0];
    // The file space is the server name behind a '/' with ".KYVDBS" appended.
    EXPECT_STREQ(found.objName.fs, "/kyv1.KYVDBS");
    EXPECT_STREQ(found.objName.hl, "");
    EXPECT_STREQ(found.objName.ll, "/jdoe.qfb");
    EXPECT_EQ(idOf(found.objId), dataIdAt("", "/jdoe.qfb", day1));
    // objInfo is raw bytes here, read as the database record the query fills in: title, logged
    // flag, picked flag and backup time.
    const dbObjInfo_s* info = reinterpret_cast<const dbObjInfo_s*>(found.objInfo);
    EXPECT_STREQ(info->dbTitle, "Title of jdoe.qfb");
    EXPECT_EQ(info->dbIsLogged, 1u);
    EXPECT_EQ(info->bIsPicked, 0u);
    const nfDate backupTime = nfDateOf(day1);
    EXPECT_EQ(dateCmp(&info->backupTime, &backupTime), 0);
    EXPECT_EQ(run.message, "");
    EXPECT_EQ(run.notFound, "");
}

TEST_F(DbBackupQueryTest, TwoVersionsArePairedByBackupTime) {
    registerServer();
    ASSERT_EQ(storeDatabaseBackup({"mail/jdoe.qfb", day1}), 0);
    ASSERT_EQ(storeDatabaseBackup({"mail/jdoe.qfb", day2}), 0);
    QueryRun all = query({{"mail/jdoe"}, 1});
    ASSERT_EQ(all.rc, RC_OK) << all.message;
    ASSERT_EQ(all.results.size(), 2u);
    // Newest first; each version takes the data object of its own backup time.
    EXPECT_EQ(idOf(all.results[0].objId), dataIdAt("/mail", "/jdoe.qfb", day2));
    EXPECT_EQ(idOf(all.results[1].objId), dataIdAt("/mail", "/jdoe.qfb", day1));
    // The ids differ, so the two versions were not paired with one shared data object.
    EXPECT_NE(idOf(all.results[0].objId), idOf(all.results[1].objId));

    // allStates 0 gives only the active version, which is the newer one.
    QueryRun active = query({{"mail/jdoe"}, 0});
    ASSERT_EQ(active.rc, RC_OK);
    ASSERT_EQ(active.results.size(), 1u);
    EXPECT_EQ(idOf(active.results[0].objId), dataIdAt("/mail", "/jdoe.qfb", day2));
    // allStates 2 selects the active backups only, as any value but 1 does.
    EXPECT_EQ(query({{"mail/jdoe"}, 2}).results.size(), 1u);
}

TEST_F(DbBackupQueryTest, PointInTimeSelectsTheVersionActiveThen) {
    registerServer();
    ASSERT_EQ(storeDatabaseBackup({"jdoe.qfb", day1}), 0);
    ASSERT_EQ(storeDatabaseBackup({"jdoe.qfb", day2}), 0);
    // One hour after the first backup and before the second. The version active then is the first,
    // although the second is the active one now.
    qrtDate between = storageDate(day1 + 3600);
    QueryRun run = query({{"jdoe"}, 0, 0, 0, &between});
    ASSERT_EQ(run.rc, RC_OK) << run.message;
    ASSERT_EQ(run.results.size(), 1u);
    EXPECT_EQ(idOf(run.results[0].objId), dataIdAt("", "/jdoe.qfb", day1));
}

TEST_F(DbBackupQueryTest, UnpairedObjectsAreDropped) {
    registerServer();
    // The third DbBackup field stores the data object and the fourth the database object, as the
    // trailing comments show.
    ASSERT_EQ(storeDatabaseBackup({"orphan.qfb", day1, true, false}), 0);   // data object only
    ASSERT_EQ(storeDatabaseBackup({"lonely.qfb", day1, false, true}), 0);   // database object only
    ASSERT_EQ(storeDatabaseBackup({"whole.qfb", day1}), 0);
    // "*" finds all three names, but only the one with both halves survives pairing.
    QueryRun run = query({{"*"}});
    ASSERT_EQ(run.rc, RC_OK) << run.message;
    ASSERT_EQ(run.results.size(), 1u);
    EXPECT_STREQ(run.results[0].objName.ll, "/whole.qfb");

    // Only data objects found: nothing remains.
    QueryRun orphan = query({{"orphan"}});
    EXPECT_EQ(orphan.rc, RC_NO_MATCHING_BACKUP);
    EXPECT_TRUE(orphan.results.empty());
    EXPECT_EQ(orphan.message, "ZLD5811E No database backup matching orphan was found for the mail server kyv1.\n");
}

TEST_F(DbBackupQueryTest, DataObjectOfAShorterNameNeverPairs) {
    registerServer();
    // "/a.qfb2" has no data object of its own; "/a.qfb.DATA" carries the same backup time.
    ASSERT_EQ(storeDatabaseBackup({"a.qfb2", day1, false, true}), 0);
    ASSERT_EQ(storeDatabaseBackup({"a.qfb", day1, true, false}), 0);
    // The second name shares "a.qfb" as a prefix with the first one's data object and has the same
    // time, yet nothing pairs.
    QueryRun run = query({{"a*"}});
    EXPECT_EQ(run.rc, RC_NO_MATCHING_BACKUP);
    EXPECT_TRUE(run.results.empty());

    // With its own data object it pairs with that one, and a.qfb with its own.
    ASSERT_EQ(storeDatabaseBackup({"a.qfb2", day1, true, false}), 0);
    ASSERT_EQ(storeDatabaseBackup({"a.qfb", day1, false, true}), 0);
    run = query({{"a*"}});
    ASSERT_EQ(run.rc, RC_OK) << run.message;
    ASSERT_EQ(run.results.size(), 2u);
    EXPECT_STREQ(run.results[0].objName.ll, "/a.qfb");
    EXPECT_EQ(idOf(run.results[0].objId), idOf(objectId(dbSpace(), "", "/a.qfb.DATA")));
    EXPECT_STREQ(run.results[1].objName.ll, "/a.qfb2");
    EXPECT_EQ(idOf(run.results[1].objId), idOf(objectId(dbSpace(), "", "/a.qfb2.DATA")));
}

TEST_F(DbBackupQueryTest, DataObjectOfAnotherBackupTimeDoesNotPair) {
    registerServer();
    // The data object's time is one second later than its database object's. Pairing fails, so the
    // times must be equal, not merely close.
    DbBackup skewed{"jdoe.qfb", day1};
    skewed.dataBackupTime = day1 + 1;
    ASSERT_EQ(storeDatabaseBackup(skewed), 0);
    EXPECT_EQ(query({{"jdoe"}}).rc, RC_NO_MATCHING_BACKUP);
}

TEST_F(DbBackupQueryTest, CaseMapsOfTheDataRecordRestoreTheNamesCase) {
    registerServer();
    // Holds the offsets into mapBytes for the high-level and low-level names, and the names
    // expected back.
    struct Case {
        uint16_t hlOffset, llOffset;
        std::vector<unsigned char> mapBytes;
        const char* hl;
        const char* ll;
    } cases[] = {
        // Mode 1 at offset 0 for /MAIL (bits of the letters 2 and 4 set), mode 2 at offset 4.
        {0, 4, {0x01 | (1u << 3) | (1u << 5), 0, 0, 0, 0x02}, "/MaIl", "/jdoe.qfb"},
        // Offsets from the storage server outside the 160 case-map bytes are not followed.
        {60000, 160, {0x02}, "/MAIL", "/JDOE.QFB"},
    };
    // Each case stores a new version one second later, so its backup is the active one and the
    // query returns it instead of the previous case's.
    time_t when = day1;
    for (const Case& c : cases) {
        // The name is stored upper-case; only the case map in the data record can bring lower-case
        // letters back.
        DbBackup mixed{"MAIL/JDOE.QFB", ++when};
        mixed.caseMaps = true;
        mixed.hlMapOffset = c.hlOffset;
        mixed.llMapOffset = c.llOffset;
        mixed.mapBytes = c.mapBytes;
        ASSERT_EQ(storeDatabaseBackup(mixed), 0);
        QueryRun run = query({{"MAIL/JDOE.QFB"}});
        ASSERT_EQ(run.rc, RC_OK) << run.message;
        ASSERT_EQ(run.results.size(), 1u);
        EXPECT_STREQ(run.results[0].objName.fs, "/kyv1.KYVDBS");
        EXPECT_STREQ(run.results[0].objName.hl, c.hl) << c.hlOffset;
        EXPECT_STREQ(run.results[0].objName.ll, c.ll) << c.llOffset;
    }
}

TEST_F(DbBackupQueryTest, UnmatchedSpecificationsAreReportedAsGiven) {
    registerServer();
    ASSERT_EQ(storeDatabaseBackup({"mail/jdoe.qfb", day1}), 0);
    // subdirs 1 gives each specification a query name for its directory and one below it. A
    // specification is reported only when none of its names matched, spelled as given, in the
    // caller's order, comma-separated. The run still returns RC_OK because one backup was found.
    QueryRun run = query({{"mail/jdoe", "mail/nobody", "ghost", "x/*"}, 0, 1});
    ASSERT_EQ(run.rc, RC_OK) << run.message;
    EXPECT_EQ(run.results.size(), 1u);
    // mail/jdoe was found in its own directory, though not below it: it is not reported.
    EXPECT_EQ(run.notFound, "mail/nobody,ghost,x/*");
}

TEST_F(DbBackupQueryTest, NoFileSpaceAndNoBackupMessages) {
    // No server is registered, so no database file space exists. The query stops with
    // RC_NO_MATCHING_FS, and the message names the server.
    QueryRun noSpace = query({{"jdoe"}});
    EXPECT_EQ(noSpace.rc, RC_NO_MATCHING_FS);
    EXPECT_EQ(noSpace.message, "ZLD5809E The storage server holds no database file space of the mail server kyv1.\n");

    // A file space of the name but of another type: none usable.
    ASSERT_EQ(registerSpace(dbSpace().c_str(), "OtherType"), 0);
    // The message lists every specification comma-separated, in the caller's order.
    QueryRun wrongType = query({{"jdoe", "mail/*"}});
    EXPECT_EQ(wrongType.rc, RC_NO_MATCHING_BACKUP);
    EXPECT_EQ(wrongType.message,
              "ZLD5811E No database backup matching jdoe,mail/* was found for the mail server kyv1.\n");
}

TEST_F(DbBackupQueryTest, NamesTextOfTheMessageKeepsWithinItsLimit) {
    registerServer();
    // Each of the first three specifications is 1002 characters. The first two plus a comma make
    // 2005, a third with its comma would reach 3008, and ",d" only reaches 2007.
    std::vector<std::string> specs = {std::string(1000, 'a') + "/x", std::string(1000, 'b') + "/y",
                                      std::string(1000, 'c') + "/z", "d"};
    QueryRun run = query({specs});
    EXPECT_EQ(run.rc, RC_NO_MATCHING_BACKUP);
    // The third would take the text beyond 2302 characters: it is left out, the fourth fits.
    EXPECT_EQ(run.message, "ZLD5811E No database backup matching " + specs[0] + "," + specs[1] +
                               ",d was found for the mail server kyv1.\n");
}

// Each request below leaves out one required part: specifications, a valid query type (3 here),
// the session, or the result list. Every one returns RC_INTERNAL_ERROR.
TEST_F(DbBackupQueryTest, IncompleteRequestsAreRefused) {
    registerServer();
    CLinkedList<dbInfo_s> empty;
    CLinkedList<S_qryRespBackupData> results;
    S_qryRespBackupData untouched {};
    results.addTail(untouched);
    char name[] = "kyv1";
    DKyvQueryBackupEri noSpecs(&status, handle, name, &empty, 0, 0, kQueryTypeDatabases, nullptr, nullptr, &results,
                               nullptr, &sessInfo, nullptr, nullptr, 0);
    EXPECT_EQ(noSpecs.ProcessRequestDetails(), RC_INTERNAL_ERROR);
    EXPECT_STREQ(noSpecs.GetMessageBuffer(), kInternalText);
    // The preset entry is still the only one, so a refused request added nothing.
    EXPECT_EQ(results.getCount(), 1u);

    CLinkedList<dbInfo_s> specs = specList({"jdoe"});
    DKyvQueryBackupEri badType(&status, handle, name, &specs, 0, 0, 3, nullptr, nullptr, &results, nullptr, &sessInfo,
                               nullptr, nullptr, 0);
    EXPECT_EQ(badType.ProcessRequestDetails(), RC_INTERNAL_ERROR);
    DKyvQueryBackupEri noSession(&status, handle, name, &specs, 0, 0, kQueryTypeDatabases, nullptr, nullptr, &results,
                                 nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(noSession.ProcessRequestDetails(), RC_INTERNAL_ERROR);
    DKyvQueryBackupEri noResults(&status, handle, name, &specs, 0, 0, kQueryTypeDatabases, nullptr, nullptr, nullptr,
                                 nullptr, &sessInfo, nullptr, nullptr, 0);
    EXPECT_EQ(noResults.ProcessRequestDetails(), RC_INTERNAL_ERROR);
    EXPECT_EQ(results.getCount(), 1u);
}

TEST_F(DbBackupQueryTest, ServerNameTooLongIsNotCut) {
    // Server names of 64 characters work for both storing and querying.
    registerServer(std::string(64, 's'));
    ASSERT_EQ(storeDatabaseBackup({"jdoe.qfb", day1}, std::string(64, 's')), 0);
    std::string longName = std::string(64, 's') + "x";
    QueryRun run = query({{"jdoe"}, 0, 0, 0, nullptr, nullptr, longName.c_str()});
    // A 65-character name is refused rather than cut to 64, which would have matched the stored
    // backup.
    EXPECT_EQ(run.rc, RC_INTERNAL_ERROR);
    EXPECT_EQ(run.message, kInternalText);
    EXPECT_TRUE(run.results.empty());
    std::string fitting(64, 's');
    EXPECT_EQ(query({{"jdoe"}, 0, 0, 0, nullptr, nullptr, fitting.c_str()}).rc, RC_OK);
}

TEST_F(DbBackupQueryTest, OneEntryPerDirectory) {
    registerServer();
    ASSERT_EQ(storeDatabaseBackup({"names.qfb", day1}), 0);
    ASSERT_EQ(storeDatabaseBackup({"names.qfb", day2}), 0);
    ASSERT_EQ(storeDatabaseBackup({"mail/a.qfb", day1}), 0);
    ASSERT_EQ(storeDatabaseBackup({"mail/b.qfb", day1}), 0);
    ASSERT_EQ(storeDatabaseBackup({"mail/deep/c.qfb", day1}), 0);
    // allStates, subdirs and gui are all 1. Each directory holding backups comes back once with
    // only its high-level name, while top-level backups stay as single entries, here both versions
    // of names.qfb.
    QueryRun run = query({{"*"}, 1, 1, 1});
    ASSERT_EQ(run.rc, RC_OK) << run.message;
    std::vector<std::string> listed;
    for (const S_qryRespBackupData& entry : run.results) listed.push_back(nameText(entry.objName));
    EXPECT_EQ(listed, std::vector<std::string>({"/mail|", "/mail/deep|", "|/names.qfb", "|/names.qfb"}));

    // Anything but the one specification "*" with sub-directories: 419, entries stay paired.
    for (const QueryArgs& refused : {QueryArgs{{"mail/*"}, 1, 1, 1}, QueryArgs{{"*", "x"}, 1, 1, 1},
                                     QueryArgs{{"*"}, 1, 0, 1}}) {
        QueryRun bad = query(refused);
        EXPECT_EQ(bad.rc, RC_INTERNAL_ERROR);
        EXPECT_EQ(bad.message, kInternalText);
        EXPECT_FALSE(bad.results.empty());
    }
}

TEST_F(DbBackupQueryTest, CallersOrderComesLast) {
    registerServer();
    ASSERT_EQ(storeDatabaseBackup({"b.qfb", day1}), 0);
    ASSERT_EQ(storeDatabaseBackup({"a.qfb", day2}), 0);
    // b.qfb was stored on the first day and a.qfb on the second. The default order and the
    // newest-date compare both put a.qfb first, while the object-id compare puts b.qfb, stored
    // first, ahead.
    QueryRun byName = query({{"*"}});
    ASSERT_EQ(byName.results.size(), 2u);
    EXPECT_EQ(relativeName(byName.results[0]), "a.qfb");
    QueryRun byDate = query({{"*"}, 0, 0, 0, nullptr, compareQryRespBackupDataBackInsDateDesc});
    ASSERT_EQ(byDate.results.size(), 2u);
    EXPECT_EQ(relativeName(byDate.results[0]), "a.qfb");
    QueryRun byObjId = query({{"*"}, 0, 0, 0, nullptr, compareQrtRespBackupObjId});
    ASSERT_EQ(byObjId.results.size(), 2u);
    EXPECT_EQ(relativeName(byObjId.results[0]), "b.qfb");
}

TEST_F(DbBackupQueryTest, OwnLogonFormRunsThroughProcessRequest) {
    registerServer();
    ASSERT_EQ(storeDatabaseBackup({"jdoe.qfb", day1}), 0);
    // This constructor form takes a logon record instead of status, handle and session, and is run
    // through ProcessRequest.
    QrtApiLogonInfo_t logon {};
    CLinkedList<dbInfo_s> specs = specList({"jdoe"});
    CLinkedList<S_qryRespBackupData> results;
    char name[] = "kyv1";
    DKyvQueryBackupEri request(&logon, name, &specs, 0, 0, kQueryTypeDatabases, nullptr, nullptr, &results, nullptr,
                               nullptr, 0);
    EXPECT_EQ(request.ProcessRequest(), RC_OK) << request.GetMessageBuffer();
    EXPECT_EQ(results.getCount(), 1u);

    // Without a name the mail server's own name is not available here: the file space
    // "/.KYVDBS" does not exist.
    CLinkedList<S_qryRespBackupData> none;
    DKyvQueryBackupEri unnamed(&logon, nullptr, &specs, 0, 0, kQueryTypeDatabases, nullptr, nullptr, &none, nullptr,
                               nullptr, 0);
    // The server name is empty, so the message below ends with an empty server name.
    EXPECT_STREQ(unnamed.GetServerName(), "");
    EXPECT_EQ(unnamed.ProcessRequest(), RC_NO_MATCHING_FS);
    EXPECT_STREQ(unnamed.GetMessageBuffer(),
                 "ZLD5809E The storage server holds no database file space of the mail server .\n");
}

TEST_F(DbBackupQueryTest, StorageFailureKeepsTheStorageText) {
    registerServer();
    ASSERT_EQ(storeDatabaseBackup({"jdoe.qfb", day1}), 0);
    // restart sets up a failure for qrtGetNextQObj. The query returns RC_STORAGE_FAILED and passes
    // the storage's own text for that code through as its message.
    restart("qrtGetNextQObj#3=2107");
    QueryRun run = query({{"jdoe"}});
    EXPECT_EQ(run.rc, RC_STORAGE_FAILED);
    EXPECT_EQ(run.message, storageText(2107));
}

// ---- the file-spec map -----------------------------------------------------------------------

S_qrtObjName queryName(const char* hl, const char* ll) { return objName("", hl, ll); }

// Maps four query names: two for one specification with pair flag 1, a data name with no
// specification, and a single name with flag 0. mapObjToFilespec receives the comma-separated
// names that found nothing and writes the specifications to report. A paired one is reported only
// when both its names appear, and unknown or specification-less names add nothing.
TEST(FilespecMap, PairedSpecificationIsReportedOnlyWhenBothNamesAreUnmatched) {
    objFilespecList_t map;
    ASSERT_EQ(mapFilespecToObj(&map, queryName("/mail", "/jdoe.qfb"), "mail/jdoe", 1), 0);
    ASSERT_EQ(mapFilespecToObj(&map, queryName("/mail/*", "/jdoe.qfb"), "mail/jdoe", 1), 0);
    ASSERT_EQ(mapFilespecToObj(&map, queryName("/mail", "/jdoe.qfb.DATA"), nullptr, 0), 0);
    ASSERT_EQ(mapFilespecToObj(&map, queryName("", "/ghost.qfb"), "ghost", 0), 0);
    struct Case {
        const char* names;
        unsigned outSize;
        const char* expected;
    } cases[] = {
        {"/mail/jdoe.qfb,/mail/*/jdoe.qfb", 100, "mail/jdoe"},
        {"/mail/jdoe.qfb", 100, ""},
        {"/mail/*/jdoe.qfb", 100, ""},
        {"/mail/jdoe.qfb.DATA", 100, ""},
        {"/ghost.qfb,/mail/jdoe.qfb,/mail/*/jdoe.qfb", 100, "ghost,mail/jdoe"},
        {"/unknown,/ghost.qfb", 100, "ghost"},
        // No room for ghost (5 + 1 must stay below the size): skipped, the next name still fits.
        {"/ghost.qfb,/mail/jdoe.qfb,/mail/*/jdoe.qfb", 6, ""},
        {"/ghost.qfb,/mail/jdoe.qfb,/mail/*/jdoe.qfb", 7, "ghost"},
        {"/mail/jdoe.qfb,/mail/*/jdoe.qfb,/ghost.qfb", 11, "mail/jdoe"},
    };
    for (const Case& c : cases) {
        // Starts with "old", so every expected empty text shows the output is always rewritten.
        char out[100] = "old";
        // With size 11, "mail/jdoe" needs 9 + 1 = 10, below 11, so it is written; adding ",ghost"
        // no longer fits.
        EXPECT_EQ(mapObjToFilespec(&map, c.names, out, c.outSize), 0);
        EXPECT_STREQ(out, c.expected) << c.names << " size " << c.outSize;
    }
}

}  // namespace
}  // namespace querytest
