// Tests of the query exports and their end-queries against the stand-ins, after real backups
// through the exports: what each query lists, its order, its refusals and texts, and that
// every end-query releases its list once (the leak check of the sanitizer build sees the rest).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ut/bounded.h"
#include "formats/objnames.h"
#include "engine/enginefixture.h"
#include "storage/qrtapi.h"

namespace enginetest {
namespace {

// Runs every query export and its end-query after creating databases with the mail-admin helper
// and backing them up through wyqIncremental, wyqArchiveLog or wyqRestore. Each query hands its
// records back in wyqQueryOut.resultListP as a CLinkedList whose element type depends on the
// query, so the helpers cast it back with listOf before reading. Each end-query must release that
// list, null the pointer, and accept a second call or a null record. The refusal tests force
// finalRc and apiState to a failed set-up, then restore them, so later queries in the same test
// run normally.
const char kInternalText[] = "ZLD0003E An internal processing error occurred: the request was incomplete or not valid.\n";
// Printed to stdout, not the buffer, when the DBB name list is null or empty.
const char kDbbListText[] = "A dbInfoList of names must be specified for query DBB\n";
// Printed to stdout when the mail-server query gets no name list.
const char kKyvListText[] = "The input dbInfoListP must not be null\n";

// resultListP is untyped: the caller must name the element type the query filled in, or the walk
// reads the wrong layout.
template <typename T>
CLinkedList<T>* listOf(const wyqQueryOut& out) {
    return static_cast<CLinkedList<T>*>(out.resultListP);
}

// Joins each record's high-level and low-level names into one string; a null list gives an empty
// vector.
std::vector<std::string> namesOf(const wyqQueryOut& out) {
    std::vector<std::string> names;
    auto* list = listOf<S_qryRespBackupData>(out);
    if (list == nullptr) return names;
    for (S_qryRespBackupData* entry = list->getFirst(); entry != nullptr; entry = list->getNext(entry))
        names.push_back(std::string(entry->objName.hl) + entry->objName.ll);
    return names;
}

class QueriesTest : public EngineFixture {
public:
    // The list is local, so it only has to outlive this one call.
    int incremental(const std::vector<std::string>& names) {
        CLinkedList<dbInfo_s> list;
        for (const std::string& name : names) addName(list, name);
        wyqIncrementalIn in{};
        in.stVersion = 1;
        in.dbInfoListP = &list;
        in.optionsP = &options;
        in.pwCallbackP = scriptedPassword;
        in.msgBuffer = msgBuffer;
        msgBuffer[0] = '\0';
        return wyqIncremental(&in);
    }

    // names is passed as given, null included, so the list refusals can be reached.
    int queryDbb(CLinkedList<dbInfo_s>* names, wyqQueryOut* out) {
        wyqQryDBBIn in{};
        in.stVersion = 1;
        in.dbInfoListP = names;
        in.optionsP = &options;
        in.pwCallbackP = scriptedPassword;
        in.msgBuffer = msgBuffer;
        msgBuffer[0] = '\0';
        return wyqQryDBB(&in, out);
    }

    // kind goes straight into fsKind; the tests use 1 and 2, and 3 to reach the refusal.
    int queryServers(uint32_t kind, wyqQueryOut* out) {
        wyqQryServerBackupIn in{};
        in.stVersion = 1;
        in.optionsP = &options;
        in.pwCallbackP = scriptedPassword;
        in.fsKind = kind;
        in.msgBuffer = msgBuffer;
        msgBuffer[0] = '\0';
        return wyqQryServerBackup(&in, out);
    }

    // logFilter and queryType stay fixed; logPathSize 1024 matches the buffer of the log-path
    // test.
    int queryKyv(int32_t kind, CLinkedList<dbInfo_s>* names, int32_t dbKind, KyvServerInfo_t* info,
                 wyqQueryOut* out, char* logPath = nullptr) {
        wyqQryKyvIn in{};
        in.stVersion = 1;
        in.queryKind = kind;
        in.dbInfoListP = names;
        in.serverInfoP = info;
        in.logFilter = 1;
        in.queryType = 2;
        in.logPathBuffer = logPath;
        in.logPathSize = 1024;
        in.dbKind = dbKind;
        in.msgBuffer = msgBuffer;
        msgBuffer[0] = '\0';
        return wyqQryKyv(&in, out);
    }

    // Registers file spaces of other servers or types through a session of the engine's
    // storage object, as another agent would have.
    void registerSpaces(const std::vector<std::pair<std::string, std::string>>& spaces) {
        DQrtApiStatus status;
        ApiSessInfo sessInfo{};
        sessInfo.stVersion = QRT_SESSINFO_VERSION;
        uint32_t handle = 0;
        // An ASSERT in a void helper only returns from the helper; the calling test goes on.
        ASSERT_EQ(gQrtApiObjP->Logon(&status, &sessInfo, &handle), 0);
        for (const auto& space : spaces) {
            S_regFSData reg{};
            reg.stVersion = QRT_REGFSDATA_VERSION;
            reg.fsName = const_cast<char*>(space.first.c_str());
            reg.fsType = const_cast<char*>(space.second.c_str());
            EXPECT_EQ(gQrtApiObjP->dqrtRegisterFS(&status, handle, &reg), 0) << space.first;
        }
        // Ends the session so the handle is not left open for the engine's own queries.
        gQrtApiObjP->Logoff(&status, handle);
    }

    // No null check: call only after a query that handed back a list.
    static std::vector<std::string> serversOf(const wyqQueryOut& out) {
        std::vector<std::string> names;
        auto* list = listOf<kyvoraServerName_t>(out);
        for (kyvoraServerName_t* entry = list->getFirst(); entry != nullptr; entry = list->getNext(entry))
            names.push_back(entry->name);
        return names;
    }
};

TEST_F(QueriesTest, DbbListsTheBackupsSortedAndEndsOnce) {
    mailAdmin("create zeta.qfb --kb 16");
    mailAdmin("create mail/beta.qfb --kb 16");
    mailAdmin("create alpha.qfb --kb 16");
    ASSERT_EQ(setup({"incremental", "*", "-VORNPWD=secret"}), RC_OK) << buffer();
    ASSERT_EQ(incremental({"zeta.qfb", "mail/beta.qfb", "alpha.qfb"}), RC_OK) << buffer();

    CLinkedList<dbInfo_s> every;
    addName(every, "*");
    wyqQueryOut out{};
    out.stVersion = 1;
    every.getFirst()->name[0] = '*';
    CLinkedList<dbInfo_s> names;
    // Given in creation order, not sorted, so the order of the result shows the query's own sort.
    for (const char* name : {"zeta.qfb", "mail/beta.qfb", "alpha.qfb"}) addName(names, name);
    ASSERT_EQ(queryDbb(&names, &out), RC_OK) << buffer();
    const std::vector<std::string> listed = namesOf(out);
    ASSERT_EQ(listed.size(), 3u);
    // High-level name first ("/" before "/mail"), then low-level name.
    EXPECT_EQ(listed, (std::vector<std::string>{"/alpha.qfb", "/zeta.qfb", "/mail/beta.qfb"}));
    // The entry lists the names comma-joined in the caller's order, not the sorted one.
    EXPECT_TRUE(logged("Query of database backups of zeta.qfb,mail/beta.qfb,alpha.qfb: options file " +
                       storageOptions + ", node , inactive No, server <NULL>, subdirectories No."))
        << activityTexts().back();
    EXPECT_EQ(wyqEndQryDBB(&out), RC_OK);
    // The end nulls the pointer, which is what makes the second end a no-op.
    EXPECT_EQ(out.resultListP, nullptr);
    EXPECT_EQ(wyqEndQryDBB(&out), RC_OK);  // a second end does nothing
}

TEST_F(QueriesTest, FailingDbbLeavesNoListAndRefusalsComeBeforeAnything) {
    // Before set-up: the list check first, then -1 with the set-up failure's text.
    CLinkedList<dbInfo_s> empty;
    wyqQueryOut out{};
    // Captured because the list refusals print to stdout.
    testing::internal::CaptureStdout();
    EXPECT_EQ(queryDbb(nullptr, &out), RC_LIST_MISSING);
    EXPECT_EQ(queryDbb(&empty, &out), RC_LIST_MISSING);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(kDbbListText) + kDbbListText);
    CLinkedList<dbInfo_s> names;
    addName(names, "nothing.qfb");
    // A non-empty list passes the list check and reaches the set-up guard.
    EXPECT_EQ(queryDbb(&names, &out), RC_GUARD_REFUSED);
    EXPECT_EQ(buffer(), "");  // no catalog before set-up
    EXPECT_EQ(out.resultListP, nullptr);

    ASSERT_EQ(setup({"incremental", "*", "-VORNPWD=secret"}), RC_OK) << buffer();
    // A set-up that stopped before the storage layer: refused with its text, no list.
    finalRc = RC_STORAGE_FAILED;
    apiState = kStageActivityLog;
    EXPECT_EQ(queryDbb(&names, &out), RC_GUARD_REFUSED);
    EXPECT_EQ(buffer(), "ZLD5701E A call to the storage client library failed.\n");
    EXPECT_EQ(out.resultListP, nullptr);
    // Restored so the query below gets past the guard.
    finalRc = RC_OK;
    apiState = kStageMail;

    // nothing.qfb was never backed up, so the query fails, yet must leave a text and no list.
    const int rc = queryDbb(&names, &out);
    EXPECT_NE(rc, RC_OK);
    EXPECT_NE(buffer(), "");
    EXPECT_EQ(out.resultListP, nullptr);
    EXPECT_EQ(wyqEndQryDBB(&out), RC_OK);
}

TEST_F(QueriesTest, DbbWithAPointInTimeOfYearZeroQueriesWithoutADate) {
    mailAdmin("create data.qfb --kb 16");
    ASSERT_EQ(setup({"incremental", "*", "-VORNPWD=secret"}), RC_OK) << buffer();
    ASSERT_EQ(incremental({"data.qfb"}), RC_OK) << buffer();
    CLinkedList<dbInfo_s> names;
    addName(names, "data.qfb");
    wyqQryDBBIn in{};
    in.stVersion = 1;
    in.dbInfoListP = &names;
    in.optionsP = &options;
    in.pwCallbackP = scriptedPassword;
    in.msgBuffer = msgBuffer;
    wyqQueryOut out{};
    // in{} leaves the point in time zero; year zero means no date filter, so the fresh backup is
    // listed.
    ASSERT_EQ(wyqQryDBB(&in, &out), RC_OK) << buffer();
    EXPECT_EQ(namesOf(out).size(), 1u);
    // Released before out is reused, or the next query would overwrite a live list.
    wyqEndQryDBB(&out);
    // A point in time before the backup: nothing was active then.
    in.pointInTime.year = 2001;
    in.pointInTime.mon = 1;
    in.pointInTime.day = 1;
    msgBuffer[0] = '\0';
    EXPECT_NE(wyqQryDBB(&in, &out), RC_OK);
    EXPECT_EQ(out.resultListP, nullptr);
}

TEST_F(QueriesTest, ServerBackupListsTheOwnersOfEachKind) {
    mailAdmin("create data.qfb --kb 16");
    ASSERT_EQ(setup({"incremental", "*", "-VORNPWD=secret"}), RC_OK) << buffer();
    ASSERT_EQ(incremental({"data.qfb"}), RC_OK) << buffer();
    // Kind 1 takes .KYVDBS names and kind 2 .KYVLOGS names; delta has a foreign type and
    // "/.KYVDBS" names no server, so neither adds an owner, while alpha comes from the engine's
    // own backup.
    registerSpaces({{"/beta.KYVDBS", getFsType()},
                    {"/beta.KYVLOGS", getFsType()},
                    {"/gamma.KYVLOGS", getFsType()},
                    {"/delta.KYVDBS", "OtherAgent"},
                    {"/.KYVDBS", getFsType()}});

    wyqQueryOut out{};
    ASSERT_EQ(queryServers(1, &out), RC_OK) << buffer();
    // The query's order; a foreign type and a name without a server add nothing.
    EXPECT_EQ(serversOf(out), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(buffer(), "");
    EXPECT_EQ(wyqEndQryServerBackup(&out), RC_OK);
    EXPECT_EQ(wyqEndQryServerBackup(&out), RC_OK);

    ASSERT_EQ(queryServers(2, &out), RC_OK) << buffer();
    EXPECT_EQ(serversOf(out), (std::vector<std::string>{"beta", "gamma"}));
    wyqEndQryServerBackup(&out);

    // Kind 3 is refused, yet an empty list is still handed back and must be ended.
    EXPECT_EQ(queryServers(3, &out), RC_INTERNAL_ERROR);
    EXPECT_EQ(buffer(), kInternalText);
    ASSERT_NE(out.resultListP, nullptr);
    EXPECT_EQ(listOf<kyvoraServerName_t>(out)->getCount(), 0u);
    wyqEndQryServerBackup(&out);
}

TEST_F(QueriesTest, KyvQueryFormsAndRefusals) {
    mailAdmin("create data.qfb --kb 16");
    mailAdmin("create other.qfb --kb 16");
    KyvServerInfo_t info{};
    wyqQueryOut out{};
    // Before set-up the guard refuses first, with the set-up failure's text.
    EXPECT_EQ(queryKyv(1, nullptr, 4, &info, &out), RC_GUARD_REFUSED);
    EXPECT_EQ(buffer(), "");  // no catalog before set-up

    ASSERT_EQ(setup({"incremental", "*", "-VORNPWD=secret"}), RC_OK) << buffer();
    testing::internal::CaptureStdout();
    // After set-up a null list gets the same code, with its text printed to stdout.
    EXPECT_EQ(queryKyv(1, nullptr, 4, &info, &out), RC_GUARD_REFUSED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kKyvListText);
    EXPECT_EQ(buffer(), "");

    // No specification: no list, the server's identity all the same.
    CLinkedList<dbInfo_s> none;
    // A sentinel showing that the export overwrites resultListP.
    out.resultListP = &none;  // overwritten
    ASSERT_EQ(queryKyv(1, &none, 4, &info, &out), RC_OK) << buffer();
    EXPECT_EQ(out.resultListP, nullptr);
    // The server's name is filled even when no list is returned.
    EXPECT_STREQ(info.serverName, "alpha");
    EXPECT_EQ(wyqEndQryKyv(&out), RC_OK);

    // Kind 4 lists every database; the end releases every record and its texts.
    CLinkedList<dbInfo_s> every;
    addName(every, "*.qfb");
    ASSERT_EQ(queryKyv(1, &every, 4, &info, &out), RC_OK) << buffer();
    std::vector<std::string> listed;
    // The list holds pointers to records, hence the double pointer per element.
    auto* records = listOf<KyvDbInfo_t*>(out);
    ASSERT_NE(records, nullptr);
    for (KyvDbInfo_t** record = records->getFirst(); record != nullptr; record = records->getNext(record))
        listed.push_back((*record)->relativeName);
    EXPECT_EQ(listed, (std::vector<std::string>{"data.qfb", "other.qfb"}));
    EXPECT_TRUE(logged("Query of the mail server: databases *.qfb, subdirectories No, kind ."))
        << activityTexts().back();
    EXPECT_EQ(wyqEndQryKyv(&out), RC_OK);
    EXPECT_EQ(wyqEndQryKyv(&out), RC_OK);

    // Kind 1 names "QFB" in the entry.
    ASSERT_EQ(queryKyv(1, &every, 1, &info, &out), RC_OK) << buffer();
    EXPECT_TRUE(logged("Query of the mail server: databases *.qfb, subdirectories No, kind QFB."));
    wyqEndQryKyv(&out);

    // Another query kind runs nothing: 0 and an empty list.
    ASSERT_EQ(queryKyv(3, &every, 4, &info, &out), RC_OK);
    ASSERT_NE(out.resultListP, nullptr);
    EXPECT_EQ(listOf<KyvDbInfo_t*>(out)->getCount(), 0u);
    wyqEndQryKyv(&out);

    // The log-path form.
    char logPath[1024] = "";
    ASSERT_EQ(queryKyv(2, &none, 4, &info, &out, logPath), RC_OK) << buffer();
    EXPECT_EQ(std::string(logPath), mailDir + "/translog");
}

TEST_F(QueriesTest, KyvQueryKindsSelectFileOrRv5HeldDatabases) {
    mailAdmin("create mail/a.qfb --kb 16");
    mailAdmin("rv5 init RVDB RVINST");
    mailAdmin("rv5 create mail/r.qfb --group G1 --tsid 7 --class Gold");
    ASSERT_EQ(setup({"incremental", "*", "-VORNPWD=secret"}), RC_OK) << buffer();
    // dbKind 1 selects file databases, 2 RV5-held ones and 4 both, with an empty kind text; 3
    // selects by the class/group spec "Gold/G1" made below.
    struct Case {
        int32_t dbKind;
        const char* spec;
        std::vector<std::string> names;
        const char* kindText;
    } cases[] = {
        {1, "mail/*", {"mail/a.qfb"}, "QFB"},
        {2, "mail/*", {"mail/r.qfb"}, "RV5"},
        {4, "mail/*", {"mail/a.qfb", "mail/r.qfb"}, ""},
        {3, "Gold/G1", {"mail/r.qfb"}, "RV5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dbKind);
        KyvServerInfo_t info{};
        wyqQueryOut out{};
        CLinkedList<dbInfo_s> names;
        addName(names, c.spec);
        ASSERT_EQ(queryKyv(1, &names, c.dbKind, &info, &out), RC_OK) << buffer();
        std::vector<std::string> listed;
        auto* records = listOf<KyvDbInfo_t*>(out);
        for (KyvDbInfo_t** record = records->getFirst(); record != nullptr; record = records->getNext(record))
            listed.push_back((*record)->relativeName);
        EXPECT_EQ(listed, c.names);
        EXPECT_TRUE(logged(std::string("Query of the mail server: databases ") + c.spec +
                           ", subdirectories No, kind " + c.kindText + "."));
        EXPECT_EQ(wyqEndQryKyv(&out), RC_OK);
    }
}

// Negating strcmp reverses the order: for "a" and "b" strcmp is negative, the result positive, so
// "b" comes first.
int newestFirst(S_qryRespBackupData* a, S_qryRespBackupData* b) {
    return -std::strcmp(a->objName.ll, b->objName.ll);
}

TEST_F(QueriesTest, LogQueryAsksForEveryNameInTheCallersOrder) {
    mailAdmin("create logged.qfb --kb 4 --logged");
    // Each pass writes 40 bytes at offset 0, 16 or 32 with seed 1 to 3, then switches logs, so at
    // least three extents are archived.
    for (int extent = 0; extent < 3; ++extent) {
        mailAdmin("write logged.qfb --offset " + std::to_string(extent * 16) + " --len 40 --seed " +
                  std::to_string(extent + 1));
        mailAdmin("log-switch");
    }
    ASSERT_EQ(setup({"archivelog", "-VORNPWD=secret"}), RC_OK) << buffer();
    wyqArchiveLogIn archive{};
    archive.stVersion = 1;
    archive.optionsP = &options;
    archive.pwCallbackP = scriptedPassword;
    archive.msgBuffer = msgBuffer;
    ASSERT_EQ(wyqArchiveLog(&archive), RC_OK) << buffer();

    wyqQryLogIn in{};
    in.stVersion = 1;
    in.optionsP = &options;
    in.compareFnP = newestFirst;
    in.pwCallbackP = scriptedPassword;
    in.msgBuffer = msgBuffer;
    wyqQueryOut out{};
    msgBuffer[0] = '\0';
    ASSERT_EQ(wyqQryLog(&in, &out), RC_OK) << buffer();
    const std::vector<std::string> listed = namesOf(out);
    ASSERT_GE(listed.size(), 3u);
    for (size_t i = 1; i < listed.size(); ++i) {
        // Compares from the last '/' on, the low-level part newestFirst sorts by, in descending
        // order.
        const std::string previous = listed[i - 1].substr(listed[i - 1].rfind('/'));
        const std::string current = listed[i].substr(listed[i].rfind('/'));
        EXPECT_GE(previous, current);
    }
    EXPECT_TRUE(logged("Query of log backups: options file " + storageOptions +
                       ", node , inactive No, server ."))
        << activityTexts().back();
    EXPECT_EQ(wyqEndQryLog(&out), RC_OK);
    EXPECT_EQ(wyqEndQryLog(&out), RC_OK);
}

TEST_F(QueriesTest, PendingQueryListsRestoredDatabasesSorted) {
    for (const char* name : {"zeta.qfb", "alpha.qfb", "mail/beta.qfb"}) mailAdmin(std::string("create ") + name + " --kb 16");
    ASSERT_EQ(setup({"incremental", "*", "-VORNPWD=secret"}), RC_OK) << buffer();
    ASSERT_EQ(incremental({"zeta.qfb", "alpha.qfb", "mail/beta.qfb"}), RC_OK) << buffer();

    wyqQryPendIn in{};
    in.stVersion = 1;
    in.optionsP = &options;
    in.msgBuffer = msgBuffer;
    wyqQueryOut out{};
    // Before any restore nothing awaits activation.
    ASSERT_EQ(wyqQryPend(&in, &out), RC_OK) << buffer();
    EXPECT_TRUE(namesOf(out).empty());
    wyqEndQryPend(&out);

    // Restore without activation: the databases await activation.
    CLinkedList<dbInfo_s> names;
    for (const char* name : {"zeta.qfb", "alpha.qfb", "mail/beta.qfb"}) addName(names, name);
    wyqRestoreIn restore{};
    restore.stVersion = 1;
    restore.dbInfoListP = &names;
    restore.optionsP = &options;
    restore.pwCallbackP = scriptedPassword;
    restore.msgBuffer = msgBuffer;
    // Replace is needed because the databases still exist where they are restored.
    options.replace = 1;
    msgBuffer[0] = '\0';
    ASSERT_EQ(wyqRestore(&restore), RC_OK) << buffer();

    msgBuffer[0] = '\0';
    ASSERT_EQ(wyqQryPend(&in, &out), RC_OK) << buffer();
    // Sorted the same way as the DBB query, high-level name first.
    EXPECT_EQ(namesOf(out), (std::vector<std::string>{"/alpha.qfb", "/zeta.qfb", "/mail/beta.qfb"}));
    EXPECT_TRUE(logged("Query of the databases awaiting activation."));
    EXPECT_EQ(gDBaseEriObjP.load(), nullptr);
    EXPECT_EQ(wyqEndQryPend(&out), RC_OK);
    EXPECT_EQ(wyqEndQryPend(&out), RC_OK);
}

TEST_F(QueriesTest, Rv5QueryExportsRefuseCheckAndHandTheirLists) {
    // The RV5 DBB query: its list check before anything, then the mail layer must be up.
    wyqRv5QryDBBIn dbb{};
    dbb.stVersion = 1;
    dbb.optionsP = &options;
    dbb.msgBuffer = msgBuffer;
    wyqQueryOut out{};
    CLinkedList<dbInfo_s> empty;
    testing::internal::CaptureStdout();
    // dbInfoListP is still null from dbb{}, so the list check refuses first.
    EXPECT_EQ(wyqRv5QryDBB(&dbb, &out), RC_LIST_MISSING);
    dbb.dbInfoListP = &empty;
    EXPECT_EQ(wyqRv5QryDBB(&dbb, &out), RC_LIST_MISSING);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(kDbbListText) + kDbbListText);
    CLinkedList<dbInfo_s> names;
    addName(names, "MAILTS1");
    dbb.dbInfoListP = &names;
    EXPECT_EQ(wyqRv5QryDBB(&dbb, &out), RC_GUARD_REFUSED);
    EXPECT_EQ(out.resultListP, nullptr);

    ASSERT_EQ(setup({"incremental", "*", "-VORNPWD=secret"}), RC_OK) << buffer();
    // Set-up stopped at the storage layer: the mail layer this query needs is not up.
    finalRc = RC_STORAGE_FAILED;
    apiState = kStageStorage;
    msgBuffer[0] = '\0';
    EXPECT_EQ(wyqRv5QryDBB(&dbb, &out), RC_GUARD_REFUSED);
    EXPECT_EQ(buffer(), "ZLD5701E A call to the storage client library failed.\n");
    EXPECT_EQ(out.resultListP, nullptr);
    finalRc = RC_OK;
    apiState = kStageMail;

    // The RV5 log query is not implemented: its line, a failure with its text, an empty list.
    wyqRv5QryLogIn log{};
    log.stVersion = 1;
    log.optionsP = &options;
    log.msgBuffer = msgBuffer;
    msgBuffer[0] = '\0';
    testing::internal::CaptureStdout();
    EXPECT_EQ(wyqRv5QryLog(&log, &out), RC_INTERNAL_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " eriRv5QueryLogBackup not implemented\n");
    EXPECT_EQ(buffer(), kInternalText);
    ASSERT_NE(out.resultListP, nullptr);
    EXPECT_EQ(listOf<S_qryRespBackupData>(out)->getCount(), 0u);
    EXPECT_EQ(wyqRv5EndQryLog(&out), RC_OK);
    EXPECT_EQ(wyqRv5EndQryLog(&out), RC_OK);

    // The roll-forward query without an RV5 pending file: nothing to roll forward, an empty list.
    wyqRv5QryRollIn roll{};
    roll.stVersion = 1;
    roll.optionsP = &options;
    roll.msgBuffer = msgBuffer;
    msgBuffer[0] = '\0';
    EXPECT_EQ(wyqRv5QryRoll(&roll, &out), RC_OK) << buffer();
    ASSERT_NE(out.resultListP, nullptr);
    EXPECT_EQ(listOf<S_qryRespBackupData>(out)->getCount(), 0u);
    EXPECT_EQ(wyqRv5EndQryRoll(&out), RC_OK);
    EXPECT_EQ(wyqRv5EndQryRoll(&out), RC_OK);
}

TEST_F(QueriesTest, EveryEndQueryOfANullListDoesNothing) {
    // Each end-query must accept both an empty record and a null one.
    for (auto end : {wyqEndQryKyv, wyqEndQryDBB, wyqEndQryLog, wyqEndQryPend, wyqEndQryServerBackup,
                     wyqRv5EndQryDBB, wyqRv5EndQryLog, wyqRv5EndQryPend, wyqRv5EndQryRoll}) {
        wyqQueryOut out{};
        EXPECT_EQ(end(&out), RC_OK);
        EXPECT_EQ(end(nullptr), RC_OK);
    }
    // A null record must simply be ignored.
    wyqFreeKyvDbInfo(nullptr);
}

TEST_F(QueriesTest, StorageQueryFillsTheSessionInformation) {
    ApiSessInfo sessInfo{};
    sessInfo.stVersion = QRT_SESSINFO_VERSION;
    qrtApiVersionEx version{};
    wyqQryVornIn in{};
    in.stVersion = 1;
    in.optionsP = &options;
    in.sessInfoP = &sessInfo;
    in.apiVersionP = &version;
    in.pwCallbackP = scriptedPassword;
    in.msgBuffer = msgBuffer;
    // Refused before set-up.
    EXPECT_EQ(wyqQryVorn(&in), RC_GUARD_REFUSED);
    ASSERT_EQ(setup({"query", "vornserver", "-VORNPWD=secret"}), RC_OK) << buffer();
    msgBuffer[0] = '\0';
    ASSERT_EQ(wyqQryVorn(&in), RC_OK) << buffer();
    // The session information is written back into the caller's record.
    EXPECT_STREQ(sessInfo.id, "NODE1");
    EXPECT_TRUE(logged("Query of the storage server: options file " + storageOptions + ", node ."));
}

}  // namespace
}  // namespace enginetest
