// Storage stand-in: transactions, versions, queries, restores and include/exclude rules.
#include "kvfixture.h"

#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace kvtest {
namespace {

class TxnTest : public StoreTest {
protected:
    // Adds two management classes, LOGS with destination LOGPOOL keeping five versions and NOCOPY
    // with no backup copy, and three rules. The last two overlap on /srv1/skip/keep*, where the
    // later INCLUDE wins over the EXCLUDE.
    std::string extraOptions() override {
        return "MGMTCLASS LOGS LOGPOOL VEREXISTS=5\n"
               "MGMTCLASS NOCOPY NOBACKUP\n"
               "INCLUDE \"/srv1/logs/*\" LOGS\n"
               "EXCLUDE \"/srv1/skip/*\"\n"
               "INCLUDE \"/srv1/skip/keep*\"\n";
    }
};

TEST_F(TxnTest, CommittedObjectsComeBackByteForByteInListOrder) {
    // A writer and a separate reader session, so the test shows what another session sees before
    // and after the commit.
    uint32_t writer = session();
    uint32_t reader = session();
    ASSERT_EQ(registerFs(writer, "/srv1"), 0);
    std::vector<std::pair<S_qrtObjName, std::string>> objects = {
        // Many pieces, and more than twice the bytes after which the store starts a data file
        // on its way to disk while the object is still being sent.
        {objName("/srv1", "/db", "/a.nsf"), pattern(33 * 1024 * 1024 + 17, 1)},
        {objName("/srv1", "/db", "/b.nsf"), pattern(1000, 2)},
        {objName("/srv1", "/db", "/empty.nsf"), std::string()},
    };
    ASSERT_EQ(api().qrtBeginTxn(writer), 0);
    // Each object goes in pieces of 65539 bytes, a size that lines up with no power of two. The
    // first object, of 33*1048576+17 = 34603025 bytes, takes 527 full pieces and a last one of
    // 63972 bytes.
    for (const auto& object : objects) ASSERT_EQ(send(writer, object.first, object.second, 65536 + 3), 0);

    // Not visible before the commit, not even to another session.
    int16_t beginRc = -1;
    std::vector<int16_t> codes;
    // QRT_STATE_ANY still finds nothing: uncommitted objects are hidden from every query, inactive
    // versions included.
    backups(reader, objName("/srv1", "/db", "/*"), QRT_STATE_ANY, &beginRc, nullptr, &codes);
    EXPECT_EQ(codes, (std::vector<int16_t>{QRT_RC_NO_MATCH}));

    // Seeded with 99 so the test sees the commit write a zero reason.
    uint16_t reason = 99;
    ASSERT_EQ(api().qrtEndTxn(writer, QRT_VOTE_COMMIT, &reason), 0);
    EXPECT_EQ(reason, 0);

    auto found = backups(reader, objName("/srv1", "/db", "/*"), QRT_STATE_ACTIVE, &beginRc);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].stVersion, QRT_QRYRESPBACKUP_VERSION);
    EXPECT_STREQ(found[0].objName.ll, "/a.nsf");
    EXPECT_EQ(found[0].sizeEstimate.lo, objects[0].second.size());
    EXPECT_EQ(std::string(found[0].objInfo, found[0].objInfolen), "info");
    EXPECT_STREQ(found[0].mcName, "STANDARD");
    // Ids rise in the order the objects were sent, and the restore order's fifth word rises with
    // them.
    EXPECT_LT(idOf(found[0]), idOf(found[1]));
    EXPECT_LT(found[0].restoreOrderExt[4], found[1].restoreOrderExt[4]);

    // Asked for in reverse order, delivered in the order of the list, in small pieces.
    auto bytes = restore(reader, {idOf(found[2]), idOf(found[1]), idOf(found[0])}, 100000);
    // found[2] is the empty object, so it comes back first; the 100000-byte pieces split the large
    // object over many gets.
    ASSERT_EQ(bytes.size(), 3u);
    EXPECT_TRUE(bytes[0].empty());
    EXPECT_EQ(bytes[1], objects[1].second);
    // EXPECT_TRUE on == keeps a failure from printing two strings of over 33 MB.
    EXPECT_TRUE(bytes[2] == objects[0].second);

    // kvadmin dumps the same bytes.
    std::string dumped = admin("dump " + store + " " + std::to_string(idOf(found[1])));
    EXPECT_EQ(dumped, objects[1].second);
    api().qrtTerminate(writer);
    api().qrtTerminate(reader);
}

// The response record is kept byte for byte by the system (pending files), so its layout is
// checked at the byte offsets the system reads, in host (little-endian) order.
TEST_F(TxnTest, BackupResponseBytesSitAtTheirOffsets) {
    uint32_t handle = session();
    ASSERT_EQ(registerFs(handle, "/srv1"), 0);
    setenv("QRT_STANDIN_NOW", "1700000000", 1);
    ASSERT_EQ(backup(handle, {{objName("/srv1", "/db", "/a.nsf"), "12345"}}), 0);
    int16_t beginRc = -1;
    auto found = backups(handle, objName("/srv1", "/db", "/a.nsf"), QRT_STATE_ANY, &beginRc);
    ASSERT_EQ(found.size(), 1u);
    // The record is read as raw bytes, and le16/le32 assemble values lowest byte first, so the
    // checks hold the byte layout and not just the field values the struct gives.
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&found[0]);
    auto le16 = [raw](size_t at) { return unsigned(raw[at]) | unsigned(raw[at + 1]) << 8; };
    auto le32 = [raw](size_t at) {
        return uint32_t(raw[at]) | uint32_t(raw[at + 1]) << 8 | uint32_t(raw[at + 2]) << 16 | uint32_t(raw[at + 3]) << 24;
    };
    qrtDate inserted;
    inserted = storageDate(1700000000);
    // The record version, then the three name parts as terminated strings at their offsets.
    EXPECT_EQ(le16(0), 6u);
    EXPECT_STREQ(reinterpret_cast<const char*>(raw + 2), "/srv1");
    EXPECT_STREQ(reinterpret_cast<const char*>(raw + 1027), "/db");
    EXPECT_STREQ(reinterpret_cast<const char*>(raw + 2052), "/a.nsf");
    EXPECT_EQ(raw[2309], QRT_OBJ_FILE);
    EXPECT_EQ(le32(2312), 1u);                                  // copy group
    EXPECT_STREQ(reinterpret_cast<const char*>(raw + 2316), "STANDARD");
    // The id is stored as two 32-bit words, the high one at 2412 and the low one at 2416; joining
    // them as high<<32 | low must give the id the struct reports.
    EXPECT_EQ((uint64_t(le32(2412)) << 32) | le32(2416), idOf(found[0]));
    EXPECT_EQ(raw[2429], QRT_STATE_ACTIVE);
    // The insertion date is the clock set above; its year, month and second are checked at their
    // offsets.
    EXPECT_EQ(le16(2430), inserted.year);
    EXPECT_EQ(raw[2432], inserted.month);
    EXPECT_EQ(raw[2436], inserted.second);
    EXPECT_EQ(memcmp(raw + 2448, "info", 4), 0);
    EXPECT_EQ(le32(2720), static_cast<uint32_t>(idOf(found[0])));  // restore order, last word
    EXPECT_EQ(le32(2724), 0u);
    // Five, the length of the "12345" sent.
    EXPECT_EQ(le32(2728), 5u);                                  // size estimate
    api().qrtTerminate(handle);
}

TEST_F(TxnTest, AbortedTransactionLeavesNoObjectAndNoDataFile) {
    uint32_t handle = session();
    ASSERT_EQ(registerFs(handle, "/srv1"), 0);
    ASSERT_EQ(api().qrtBeginTxn(handle), 0);
    ASSERT_EQ(send(handle, objName("/srv1", "/db", "/a.nsf"), pattern(300000, 3)), 0);
    ASSERT_EQ(send(handle, objName("/srv1", "/db", "/b.nsf"), pattern(10, 4)), 0);
    // One temporary data file per object sent, both still on disk until the vote.
    EXPECT_EQ(dataFiles().size(), 2u);  // the temporary files while the transaction is open
    uint16_t reason = 0;
    // An abort vote answers QRT_RC_CHECK_REASON_CODE, with the reason saying the client aborted,
    // and the temporary files go with it.
    EXPECT_EQ(api().qrtEndTxn(handle, QRT_VOTE_ABORT, &reason), QRT_RC_CHECK_REASON_CODE);
    EXPECT_EQ(reason, QRT_RC_ABORTED_BY_CLIENT);
    EXPECT_TRUE(dataFiles().empty());
    int16_t beginRc = -1;
    std::vector<int16_t> codes;
    backups(handle, objName("/srv1", "*", "*"), QRT_STATE_ANY, &beginRc, nullptr, &codes);
    EXPECT_EQ(codes, (std::vector<int16_t>{QRT_RC_NO_MATCH}));

    // A transaction left open by the end of the session is aborted too, with an object half sent.
    ASSERT_EQ(api().qrtBeginTxn(handle), 0);
    ASSERT_EQ(send(handle, objName("/srv1", "/db", "/c.nsf"), pattern(10, 5)), 0);
    // d.nsf gets one 100-byte block and no qrtEndSendObj, so it is still half sent when the
    // session ends.
    S_qrtObjName half = objName("/srv1", "/db", "/d.nsf");
    ObjAttr attr;
    memset(&attr, 0, sizeof attr);
    attr.stVersion = QRT_OBJATTR_VERSION;
    char bytes[100] = {};
    DataBlk block{QRT_DATABLK_VERSION, sizeof bytes, 0, bytes};
    ASSERT_EQ(api().qrtSendObj(handle, QRT_SEND_BACKUP, nullptr, &half, &attr, &block), 0);
    EXPECT_EQ(dataFiles().size(), 2u);
    // Ending the session with the transaction open aborts it: both temporary files go and kvadmin
    // lists no object at all.
    EXPECT_EQ(api().qrtTerminate(handle), 0);
    EXPECT_TRUE(dataFiles().empty());
    EXPECT_EQ(admin("objects " + store), "");
}

TEST_F(TxnTest, DataFilesAreNamedByObjectIdOnly) {
    uint32_t handle = session();
    ASSERT_EQ(registerFs(handle, "/srv1"), 0);
    // Names whose parts climb out with ".." or hold a blank must not shape any path on disk.
    ASSERT_EQ(backup(handle, {{objName("/srv1", "/../../..", "/../escape"), "x"},
                              {objName("/srv1", "/a/b", "/c d"), "y"}}),
              0);
    // Sixteen lowercase hex digits and .dat: the id alone.
    std::regex idName("^[0-9a-f]{16}\\.dat$");
    auto names = dataFiles();
    ASSERT_EQ(names.size(), 2u);
    for (const std::string& name : names) EXPECT_TRUE(std::regex_match(name, idName)) << name;
    struct stat st;
    EXPECT_NE(stat((dir + "/escape").c_str(), &st), 0);
    api().qrtTerminate(handle);
}

// After a commit each object's bytes sit under their final name only, with no temporary file
// left. Temporary files of a process that is gone are removed when a process first opens the
// store; those of running processes (and names that are not ours) stay.
TEST_F(TxnTest, CommitLeavesOnlyFinalDataFilesAndStaleTempFilesOfDeadProcessesGo) {
    // The child exits at once and is reaped, so its pid names a process that is gone, unless the
    // system hands the number out again meanwhile.
    pid_t dead = fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) _exit(0);
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    struct Case {
        std::string name;
        bool stays;
    } cases[] = {
        {"tmp-" + std::to_string(dead) + "-1-1.part", false},
        {"tmp-" + std::to_string(dead) + "-7-12.part", false},
        {"tmp-1-1-1.part", true},                                  // pid 1 runs
        {"tmp-" + std::to_string(getpid()) + "-999-1.part", true}, // this process
        {"tmp-x-1-1.part", true},                                  // no pid
        {"tmp-" + std::to_string(dead) + "-1-1.other", true},      // not a temporary data file
    };
    // Each name is written as a file among the data files before the library first opens the
    // store.
    for (const Case& c : cases) writeFile(store + "/objects/" + c.name, "partial");

    uint32_t handle = session();  // the library opens this store for the first time
    ASSERT_EQ(registerFs(handle, "/srv1"), 0);
    const std::string data = pattern(300000, 9);
    ASSERT_EQ(backup(handle, {{objName("/srv1", "/db", "/a.nsf"), data}}), 0);
    // The first object's id is 1, written as 16 hex digits; every file the sweep must keep is
    // expected beside it.
    std::vector<std::string> expected{"0000000000000001.dat"};
    for (const Case& c : cases)
        if (c.stays) expected.push_back(c.name);
    std::vector<std::string> names = dataFiles();
    // Both lists are sorted, since the folder listing comes in no set order.
    std::sort(expected.begin(), expected.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
    std::ifstream committed(store + "/objects/0000000000000001.dat", std::ios::binary);
    std::ostringstream bytes;
    bytes << committed.rdbuf();
    // The committed file holds exactly the 300000 bytes sent, with nothing missing or left over
    // from the temporary file.
    EXPECT_TRUE(bytes.str() == data);
    api().qrtTerminate(handle);
}

TEST_F(TxnTest, NewVersionInactivatesTheOldAndPointInTimeFindsTheOneActiveThen) {
    uint32_t handle = session();
    ASSERT_EQ(registerFs(handle, "/srv1"), 0);
    // Two versions an hour apart, each committed with the clock set to its time.
    const int64_t t1 = 1700000000, t2 = t1 + 3600;
    setenv("QRT_STANDIN_NOW", std::to_string(t1).c_str(), 1);
    ASSERT_EQ(backup(handle, {{objName("/srv1", "/db", "/a.nsf"), "version one"}}), 0);
    setenv("QRT_STANDIN_NOW", std::to_string(t2).c_str(), 1);
    ASSERT_EQ(backup(handle, {{objName("/srv1", "/db", "/a.nsf"), "version two"}}), 0);

    int16_t beginRc = -1;
    auto active = backups(handle, objName("/srv1", "/db", "/a.nsf"), QRT_STATE_ACTIVE, &beginRc);
    ASSERT_EQ(active.size(), 1u);
    auto all = backups(handle, objName("/srv1", "/db", "/a.nsf"), QRT_STATE_ANY, &beginRc);
    ASSERT_EQ(all.size(), 2u);
    // The query lists the older, now inactive, version first.
    EXPECT_EQ(all[0].objState, QRT_STATE_INACTIVE);
    EXPECT_EQ(all[1].objState, QRT_STATE_ACTIVE);
    qrtDate expected;
    expected = storageDate(t2);
    // The old version's expiry date is the moment the new one came in, t2, which is also the new
    // one's insertion date.
    EXPECT_EQ(memcmp(&all[0].expDate, &expected, sizeof expected), 0);  // deactivation date
    EXPECT_EQ(memcmp(&all[1].insDate, &expected, sizeof expected), 0);
    EXPECT_EQ(idOf(active[0]), idOf(all[1]));

    struct Case {
        int64_t when;
        const char* content;
    } cases[] = {{t1 + 60, "version one"}, {t2, "version two"}, {t2 + 60, "version two"}};
    for (const Case& c : cases) {
        qrtDate pit;
        pit = storageDate(c.when);
        auto then = backups(handle, objName("/srv1", "/db", "/a.nsf"), QRT_STATE_ACTIVE, &beginRc, &pit);
        ASSERT_EQ(then.size(), 1u) << c.when;
        EXPECT_EQ(restore(handle, {idOf(then[0])})[0], c.content);
    }
    qrtDate before;
    // A minute before the first version nothing was active, so the query answers QRT_RC_NO_MATCH.
    before = storageDate(t1 - 60);
    std::vector<int16_t> codes;
    backups(handle, objName("/srv1", "/db", "/a.nsf"), QRT_STATE_ACTIVE, &beginRc, &before, &codes);
    EXPECT_EQ(codes, (std::vector<int16_t>{QRT_RC_NO_MATCH}));

    // Inactivation by name, then deletion by id.
    ASSERT_EQ(api().qrtBeginTxn(handle), 0);
    S_qrtObjName name = objName("/srv1", "/db", "/a.nsf");
    qrtDelInfo del;
    memset(&del, 0, sizeof del);
    del.backInfo.stVersion = QRT_DELINFO_VERSION;
    del.backInfo.objNameP = &name;
    del.backInfo.copyGroup = active[0].copyGroup;
    // Deleting by name inactivates the active version instead of removing it, so afterwards
    // nothing is active.
    EXPECT_EQ(api().qrtDeleteObj(handle, QRT_DEL_BACKUP, del), 0);
    uint16_t reason = 0;
    ASSERT_EQ(api().qrtEndTxn(handle, QRT_VOTE_COMMIT, &reason), 0);
    std::vector<int16_t> activeCodes;
    backups(handle, name, QRT_STATE_ACTIVE, &beginRc, nullptr, &activeCodes);
    EXPECT_EQ(activeCodes, (std::vector<int16_t>{QRT_RC_NO_MATCH}));
    ASSERT_EQ(api().qrtBeginTxn(handle), 0);
    // A second delete by name finds no active version and answers QRT_RC_NO_MATCH.
    EXPECT_EQ(api().qrtDeleteObj(handle, QRT_DEL_BACKUP, del), QRT_RC_NO_MATCH);
    // Cleared again so nothing of the by-name request carries into the by-id one.
    memset(&del, 0, sizeof del);
    del.backIDInfo.stVersion = QRT_DELINFO_VERSION;
    del.backIDInfo.objId = all[0].objId;
    EXPECT_EQ(api().qrtDeleteObj(handle, QRT_DEL_BACKUP_ID, del), 0);
    ASSERT_EQ(api().qrtEndTxn(handle, QRT_VOTE_COMMIT, &reason), 0);
    // Removing version one by id leaves a single version, the inactive version two, with its
    // single data file.
    EXPECT_EQ(backups(handle, name, QRT_STATE_ANY, &beginRc).size(), 1u);
    EXPECT_EQ(dataFiles().size(), 1u);
    api().qrtTerminate(handle);
}

TEST_F(TxnTest, QueryAnswersPatternsAndMissingFileSpace) {
    uint32_t handle = session();
    ASSERT_EQ(registerFs(handle, "/srv1"), 0);
    ASSERT_EQ(registerFs(handle, "/srv2"), 0);
    ASSERT_EQ(backup(handle, {{objName("/srv1", "/db", "/mail1.nsf"), "1"},
                              {objName("/srv1", "/db", "/mail2.nsf"), "2"},
                              {objName("/srv1", "/db", "/mail10.nsf"), "10"},
                              {objName("/srv1", "/other", "/mail1.nsf"), "o"},
                              {objName("/srv2", "/db", "/mail1.nsf"), "s2"}}),
              0);
    // Each row gives a name pattern, the code qrtBeginQuery must answer, and the codes of the
    // answers: one QRT_RC_MORE_DATA per record then QRT_RC_FINISHED, or QRT_RC_NO_MATCH alone.
    struct Case {
        const char* fs;
        const char* hl;
        const char* ll;
        int16_t beginRc;
        std::vector<int16_t> codes;
    } cases[] = {
        {"/srv1", "/db", "/mail?.nsf", 0, {QRT_RC_MORE_DATA, QRT_RC_MORE_DATA, QRT_RC_FINISHED}},
        {"/srv1", "/db", "/mail*.nsf", 0, {QRT_RC_MORE_DATA, QRT_RC_MORE_DATA, QRT_RC_MORE_DATA, QRT_RC_FINISHED}},
        {"/srv1", "*", "/mail1.nsf", 0, {QRT_RC_MORE_DATA, QRT_RC_MORE_DATA, QRT_RC_FINISHED}},
        {"/srv*", "/db", "/mail1.nsf", 0, {QRT_RC_MORE_DATA, QRT_RC_MORE_DATA, QRT_RC_FINISHED}},
        {"/srv1", "/db", "/MAIL1.NSF", 0, {QRT_RC_NO_MATCH}},
        {"/srv2", "/db", "/none*", 0, {QRT_RC_NO_MATCH}},
        {"/nofs", "/db", "*", QRT_RC_FS_NOT_KNOWN, {}},
        {"/nofs*", "/db", "*", QRT_RC_FS_NOT_KNOWN, {}},
    };
    // "?" stands for one character, so /mail?.nsf finds mail1 and mail2 but not mail10, which "*"
    // also finds. "*" as the middle part takes /db and /other, and upper case finds nothing. An
    // unknown space, even given as a pattern, fails at the start with QRT_RC_FS_NOT_KNOWN and
    // gives no answers.
    for (const Case& c : cases) {
        int16_t beginRc = -1;
        std::vector<int16_t> codes;
        backups(handle, objName(c.fs, c.hl, c.ll), QRT_STATE_ACTIVE, &beginRc, nullptr, &codes);
        EXPECT_EQ(beginRc, c.beginRc) << c.fs << c.hl << c.ll;
        EXPECT_EQ(codes, c.codes) << c.fs << c.hl << c.ll;
    }
    // After the last answer, 121 again with no data.
    qryBackupData record;
    memset(&record, 0, sizeof record);
    record.stVersion = QRT_QRYBACKUP_VERSION;
    S_qrtObjName name = objName("/srv2", "*", "*");
    record.objName = &name;
    record.objState = QRT_STATE_ANY;
    ASSERT_EQ(api().qrtBeginQuery(handle, QRT_QUERY_BACKUP, &record), 0);
    // Only one query may be open per session; a second begin answers QRT_RC_WRONG_STATE.
    EXPECT_EQ(api().qrtBeginQuery(handle, QRT_QUERY_BACKUP, &record), QRT_RC_WRONG_STATE);
    S_qryRespBackupData response;
    DataBlk block{QRT_DATABLK_VERSION, sizeof response, 0, reinterpret_cast<char*>(&response)};
    // /srv2 holds one object: one full record, then the end.
    EXPECT_EQ(api().qrtGetNextQObj(handle, &block), QRT_RC_MORE_DATA);
    EXPECT_EQ(block.numBytes, sizeof response);
    EXPECT_EQ(api().qrtGetNextQObj(handle, &block), QRT_RC_FINISHED);
    EXPECT_EQ(block.numBytes, 0u);
    // Asking past the end keeps answering QRT_RC_FINISHED; ending the query twice is refused.
    EXPECT_EQ(api().qrtGetNextQObj(handle, &block), QRT_RC_FINISHED);
    EXPECT_EQ(api().qrtEndQuery(handle), 0);
    EXPECT_EQ(api().qrtEndQuery(handle), QRT_RC_WRONG_STATE);

    // Active-object query and management classes.
    qryABackupData activeRecord{1, &name};
    int16_t beginRc = -1;
    // The active-object query of /srv2 finds its one object.
    auto activeList = query<S_qryARespBackupData>(handle, QRT_QUERY_ACTIVE, &activeRecord, &beginRc);
    ASSERT_EQ(activeList.size(), 1u);
    EXPECT_STREQ(activeList[0].objName.fs, "/srv2");
    qryMCData mcRecord{1, const_cast<char*>(""), 1};
    auto classes = query<S_qryRespMCDetailData>(handle, QRT_QUERY_MC, &mcRecord, &beginRc);
    // STANDARD comes first, then the classes of the options file in their order; NOCOPY has no
    // backup copy group.
    ASSERT_EQ(classes.size(), 3u);
    EXPECT_STREQ(classes[0].mcName, "STANDARD");
    EXPECT_STREQ(classes[1].mcName, "LOGS");
    EXPECT_EQ(classes[1].backupDet.verDataExst, 5);
    EXPECT_STREQ(classes[1].backupDet.destName, "LOGPOOL");
    EXPECT_EQ(classes[2].backupDet.exists, 0);
    api().qrtTerminate(handle);
}

TEST_F(TxnTest, IncludeExcludeRulesBindClassesOrExclude) {
    uint32_t handle = session();
    ASSERT_EQ(registerFs(handle, "/srv1"), 0);
    struct Case {
        const char* hl;
        const char* ll;
        int16_t rc;
        const char* mc;
        uint32_t backupCg;
        const char* dest;
    } cases[] = {
        {"/db", "/a.nsf", 0, "STANDARD", 1, "BACKUPPOOL"},
        {"/logs", "/1.txn", 0, "LOGS", 1, "LOGPOOL"},
        {"/skip", "/a.nsf", QRT_RC_EXCLUDED, "", 0, ""},
        {"/skip", "/keep.nsf", 0, "STANDARD", 1, "BACKUPPOOL"},  // the last matching rule wins
    };
    // The rule order decides: keep.nsf matches both the EXCLUDE and the later INCLUDE, and the
    // later one wins with the default class. An excluded name answers QRT_RC_EXCLUDED with the
    // class fields left empty.
    for (const Case& c : cases) {
        S_qrtObjName name = objName("/srv1", c.hl, c.ll);
        mcBindKey key;
        memset(&key, 0, sizeof key);
        key.stVersion = QRT_MCBINDKEY_VERSION;
        EXPECT_EQ(api().qrtBindMC(handle, &name, QRT_SEND_BACKUP, &key), c.rc) << c.hl << c.ll;
        EXPECT_STREQ(key.mcName, c.mc);
        EXPECT_EQ(key.backup_cg_exists, c.backupCg);
        EXPECT_STREQ(key.backup_copy_dest, c.dest);
    }
    ASSERT_EQ(api().qrtBeginTxn(handle), 0);
    // Refused sends do not spoil the open transaction: the commit succeeds and stores the one
    // accepted object, bound to LOGS.
    EXPECT_EQ(send(handle, objName("/srv1", "/skip", "/a.nsf"), "x"), QRT_RC_EXCLUDED);
    EXPECT_EQ(send(handle, objName("/nofs", "/db", "/a.nsf"), "x"), QRT_RC_FS_NOT_KNOWN);
    EXPECT_EQ(send(handle, objName("/srv1", "/logs", "/2.txn"), "x"), 0);
    uint16_t reason = 0;
    ASSERT_EQ(api().qrtEndTxn(handle, QRT_VOTE_COMMIT, &reason), 0);
    int16_t beginRc = -1;
    auto found = backups(handle, objName("/srv1", "/logs", "*"), QRT_STATE_ACTIVE, &beginRc);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_STREQ(found[0].mcName, "LOGS");
    api().qrtTerminate(handle);
}

// An archive query of a name over every date, with a description pattern.
qryArchiveData archiveQuery(S_qrtObjName* name, const char* descr) {
    qryArchiveData record;
    memset(&record, 0, sizeof record);
    record.stVersion = 1;
    record.objName = name;
    // memset leaves every lower bound at year 0, and upper years of 65535 let every insertion and
    // expiry date through.
    record.insDateUpperBound.year = 65535;
    record.expDateUpperBound.year = 65535;
    record.descr = const_cast<char*>(descr);
    return record;
}

TEST_F(TxnTest, ArchiveObjectsAreQueriedByInsertionDate) {
    uint32_t handle = session();
    ASSERT_EQ(registerFs(handle, "/RV5DB"), 0);
    // Two log files a day apart, each archived in its own transaction with the clock at its time.
    const int64_t t1 = 1700000000, t2 = t1 + 86400;
    const char* logs[] = {"/S0000001.LOG", "/S0000002.LOG"};
    int64_t times[] = {t1, t2};
    for (int idx = 0; idx < 2; ++idx) {
        setenv("QRT_STANDIN_NOW", std::to_string(times[idx]).c_str(), 1);
        ASSERT_EQ(api().qrtBeginTxn(handle), 0);
        ASSERT_EQ(send(handle, objName("/RV5DB", "/NODE0000", logs[idx]), "log", 65536, QRT_SEND_ARCHIVE), 0);
        uint16_t reason = 0;
        ASSERT_EQ(api().qrtEndTxn(handle, QRT_VOTE_COMMIT, &reason), 0);
    }
    S_qrtObjName name = objName("/RV5DB", "/NODE*", "/*S*.LOG");
    qryArchiveData record = archiveQuery(&name, "*");
    int16_t beginRc = -1;
    auto all = query<S_qryRespArchiveData>(handle, QRT_QUERY_ARCHIVE, &record, &beginRc);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].stVersion, QRT_QRYRESPARCHIVE_VERSION);
    EXPECT_STREQ(all[1].objName.ll, "/S0000002.LOG");
    // A lower bound an hour after t1 leaves only the second log.
    record.insDateLowerBound = storageDate(t1 + 3600);
    auto later = query<S_qryRespArchiveData>(handle, QRT_QUERY_ARCHIVE, &record, &beginRc);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_STREQ(later[0].objName.ll, "/S0000002.LOG");
    // Archive objects are no backup versions: both stay, and a backup query does not see them.
    std::vector<int16_t> codes;
    backups(handle, objName("/RV5DB", "*", "*"), QRT_STATE_ANY, &beginRc, nullptr, &codes);
    EXPECT_EQ(codes, (std::vector<int16_t>{QRT_RC_NO_MATCH}));
    // A file space that is not registered fails at the start of an archive query as well.
    S_qrtObjName missing = objName("/NOLOGS", "/NODE*", "*");
    record.objName = &missing;
    query<S_qryRespArchiveData>(handle, QRT_QUERY_ARCHIVE, &record, &beginRc);
    EXPECT_EQ(beginRc, QRT_RC_FS_NOT_KNOWN);
    api().qrtTerminate(handle);
}

TEST_F(TxnTest, AnArchiveSendKeepsItsDescriptionForTheQueries) {
    uint32_t handle = session();
    ASSERT_EQ(registerFs(handle, "/RV5DB"), 0);
    ASSERT_EQ(api().qrtBeginTxn(handle), 0);
    S_qrtObjName name = objName("/RV5DB", "/NODE0000", "/S0000001.LOG");
    sndArchiveData archive{QRT_SNDARCHIVE_VERSION, const_cast<char*>("RV5 LOG")};
    ObjAttr attr;
    memset(&attr, 0, sizeof attr);
    attr.stVersion = QRT_OBJATTR_VERSION;
    // The description comes with the send and no data block at all; the object ends right away
    // with qrtEndSendObj.
    ASSERT_EQ(api().qrtSendObj(handle, QRT_SEND_ARCHIVE, &archive, &name, &attr, nullptr), 0);
    ASSERT_EQ(api().qrtEndSendObj(handle), 0);
    uint16_t reason = 0;
    ASSERT_EQ(api().qrtEndTxn(handle, QRT_VOTE_COMMIT, &reason), 0);
    qryArchiveData record = archiveQuery(&name, "*");
    struct Case {
        const char* pattern;
        size_t found;
    } cases[] = {{"RV5*", 1}, {"*", 1}, {"other", 0}};
    // The description is matched as a pattern: RV5* and * find the object and "other" does not. A
    // match carries the description back in reserved2.
    for (const auto& c : cases) {
        record.descr = const_cast<char*>(c.pattern);
        int16_t beginRc = -1;
        auto answers = query<S_qryRespArchiveData>(handle, QRT_QUERY_ARCHIVE, &record, &beginRc);
        ASSERT_EQ(answers.size(), c.found) << c.pattern;
        if (c.found) {
            EXPECT_STREQ(answers[0].reserved2, "RV5 LOG");
        }
    }
    api().qrtTerminate(handle);
}

TEST_F(TxnTest, DeletingAFileSpaceRemovesItsObjectsAndDataFiles) {
    uint32_t handle = session();
    ASSERT_EQ(registerFs(handle, "/srv1"), 0);
    ASSERT_EQ(registerFs(handle, "/srv2"), 0);
    ASSERT_EQ(backup(handle, {{objName("/srv1", "/db", "/a"), "a"}, {objName("/srv2", "/db", "/b"), "b"}}), 0);
    // Deleting /srv1 takes its object and data file with it; a second delete finds the space gone.
    EXPECT_EQ(api().qrtDeleteFS(handle, const_cast<char*>("/srv1"), 0), 0);
    EXPECT_EQ(api().qrtDeleteFS(handle, const_cast<char*>("/srv1"), 0), QRT_RC_FS_NOT_KNOWN);
    EXPECT_EQ(dataFiles().size(), 1u);
    int16_t beginRc = -1;
    // Queries of the deleted space fail at the start, as for a space never registered, while /srv2
    // is untouched.
    backups(handle, objName("/srv1", "*", "*"), QRT_STATE_ANY, &beginRc);
    EXPECT_EQ(beginRc, QRT_RC_FS_NOT_KNOWN);
    EXPECT_EQ(backups(handle, objName("/srv2", "*", "*"), QRT_STATE_ANY, &beginRc).size(), 1u);

    // The extended end of an object reports its byte count.
    ASSERT_EQ(api().qrtBeginTxn(handle), 0);
    S_qrtObjName name = objName("/srv2", "/db", "/c");
    ObjAttr attr;
    memset(&attr, 0, sizeof attr);
    attr.stVersion = QRT_OBJATTR_VERSION;
    std::string data = pattern(70000, 9);
    DataBlk block{QRT_DATABLK_VERSION, static_cast<uint32_t>(data.size()), 0, const_cast<char*>(data.data())};
    // The whole 70000 bytes go in the first block, and numBytes reports all of them taken.
    ASSERT_EQ(api().qrtSendObj(handle, QRT_SEND_BACKUP, nullptr, &name, &attr, &block), 0);
    EXPECT_EQ(block.numBytes, data.size());
    qrtEndSendObjExIn_t in{1, handle};
    qrtEndSendObjExOut_t out;
    memset(&out, 0, sizeof out);
    // Version 2 of the out record is asked for; it reports the byte count, whose low word must be
    // 70000.
    out.stVersion = 2;
    ASSERT_EQ(api().qrtEndSendObjEx(&in, &out), 0);
    EXPECT_EQ(out.totalBytesSent.lo, data.size());
    uint16_t reason = 0;
    ASSERT_EQ(api().qrtEndTxn(handle, QRT_VOTE_COMMIT, &reason), 0);
    auto found = backups(handle, name, QRT_STATE_ACTIVE, &beginRc);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(restore(handle, {idOf(found[0])})[0], data);
    api().qrtTerminate(handle);
}

TEST_F(TxnTest, CallsOutOfSequenceAreRefused) {
    uint32_t handle = session();
    ASSERT_EQ(registerFs(handle, "/srv1"), 0);
    uint16_t reason = 0;
    DataBlk block{QRT_DATABLK_VERSION, 0, 0, nullptr};
    // With no transaction, send or get open, each ending or data call answers QRT_RC_WRONG_STATE;
    // a second begin inside a transaction does too.
    EXPECT_EQ(api().qrtEndTxn(handle, QRT_VOTE_COMMIT, &reason), QRT_RC_WRONG_STATE);
    EXPECT_EQ(api().qrtSendData(handle, &block), QRT_RC_WRONG_STATE);
    EXPECT_EQ(api().qrtEndSendObj(handle), QRT_RC_WRONG_STATE);
    EXPECT_EQ(api().qrtGetData(handle, &block), QRT_RC_WRONG_STATE);
    EXPECT_EQ(api().qrtEndGetData(handle), QRT_RC_WRONG_STATE);
    ASSERT_EQ(api().qrtBeginTxn(handle), 0);
    EXPECT_EQ(api().qrtBeginTxn(handle), QRT_RC_WRONG_STATE);
    // A vote other than commit or abort is refused and leaves the transaction open, so the commit
    // after it still succeeds.
    EXPECT_EQ(api().qrtEndTxn(handle, 7, &reason), QRT_RC_INVALID_PARM);
    EXPECT_EQ(api().qrtEndTxn(handle, QRT_VOTE_COMMIT, &reason), 0);

    // One id over QRT_MAX_GET_OBJ makes the list too long. Ids are set as {0, 1}, the second word
    // being the low one, as ids[1].lo = 2 below shows.
    std::vector<dsStruct64_t> ids(QRT_MAX_GET_OBJ + 1, dsStruct64_t{0, 1});
    qrtGetList list{QRT_GETLIST_VERSION, static_cast<uint32_t>(ids.size()), ids.data(), nullptr};
    EXPECT_EQ(api().qrtBeginGetData(handle, 0, QRT_GET_BACKUP, &list), QRT_RC_GET_LIST_TOO_LONG);
    list.numObjId = 2;
    ids[1].lo = 2;
    ASSERT_EQ(api().qrtBeginGetData(handle, 0, QRT_GET_BACKUP, &list), 0);
    char buffer[16];
    DataBlk getBlock{QRT_DATABLK_VERSION, sizeof buffer, 0, buffer};
    // Asking for the second id moves past the first. It is not in the store, so the call answers
    // QRT_RC_OBJ_NOT_FOUND, and the first id can no longer be fetched.
    EXPECT_EQ(api().qrtGetObj(handle, &ids[1], &getBlock), QRT_RC_OBJ_NOT_FOUND);
    EXPECT_EQ(api().qrtGetObj(handle, &ids[0], &getBlock), QRT_RC_NOT_IN_GET_LIST);  // passed already
    EXPECT_EQ(api().qrtEndGetData(handle), 0);
    api().qrtTerminate(handle);
}

}  // namespace
}  // namespace kvtest
