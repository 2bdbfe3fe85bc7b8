// The RV5 selective backup request against the three stand-ins: a mail server alpha whose
// RV5-held databases live in the mail table spaces of KYVDB in INST1, the RV5 agent, and the
// storage stand-in. Table-space and whole-database backups, the query's answers, the exclusion
// check, databases that cannot be backed up, a refused agent, and the summaries.
#include "rv5/backuprv5eri.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "backup/candidates.h"
#include "rv5/backuprv5.h"
#include "rv5/kyvqrv5.h"
#include "rv5/rv5envfixture.h"
#include "rv5/logonwatch.h"
#include "rv5/rv5groups.h"
#include "rv5/statuslog.h"
#include "storage/qrtapiseam.h"

namespace {

using rv5engine::kNode;
using rv5engine::kPassword;
using rv5engine::kUser;
using rv5engine::LogonWatch;
using rv5engine::StatusLog;


// ---- Exclusion checks of the tests -------------------------------------------------------------

// What the last exclusion check was handed.
struct ExcludeCall {
    // calls counts the checks since SetUp reset the record, and databaseBackup stays -1 until a
    // check runs, so a test can tell that no check was reached.
    int calls = 0;
    std::string node;
    int databaseBackup = -1;
    std::vector<std::string> names;
};
// One shared record for every check function: plain function pointers cannot carry fixture state,
// so the checks write here and SetUp assigns a fresh ExcludeCall before each test.
ExcludeCall& excludeCall() {
    static ExcludeCall call;
    return call;
}

// Copies the relative names in list order before the check removes anything, so names holds what
// the check was handed, not what it kept; a null node is stored as "(null)" so the comparison
// still works.
void recordExcludeCall(CLinkedList<KyvDbInfo_t*>& list, const char* node, int databaseBackup) {
    ExcludeCall& call = excludeCall();
    ++call.calls;
    call.node = node != nullptr ? node : "(null)";
    call.databaseBackup = databaseBackup;
    call.names.clear();
    for (KyvDbInfo_t** db = list.getFirst(); db != nullptr; db = list.getNext(db))
        call.names.push_back((*db)->relativeName);
}

// Excludes nothing.
int excludeNone(DQrtApiStatus*, uint32_t, CLinkedList<KyvDbInfo_t*>& list, ApiSessInfo&, KyvServerInfo_t&,
                const char* node, int databaseBackup, uint32_t& excluded, char*) {
    // Leaves the list untouched, so every found database goes on to the backup.
    recordExcludeCall(list, node, databaseBackup);
    excluded = 0;
    return 0;
}

// Excludes every database of MAILTS2 (one table space).
int excludeMailts2(DQrtApiStatus*, uint32_t, CLinkedList<KyvDbInfo_t*>& list, ApiSessInfo&, KyvServerInfo_t&,
                   const char* node, int databaseBackup, uint32_t& excluded, char*) {
    recordExcludeCall(list, node, databaseBackup);
    excluded = 0;
    // remove returns the element after the removed one, so the loop advances only in the else
    // branch; excluded is set to 1 however many MAILTS2 databases go, because the count is of
    // table spaces, and SetUp puts one database there.
    for (KyvDbInfo_t** db = list.getFirst(); db != nullptr;) {
        if ((*db)->rv5Group != nullptr && strcmp((*db)->rv5Group, "MAILTS2") == 0) {
            db = list.remove(db);
            excluded = 1;
        } else {
            db = list.getNext(db);
        }
    }
    return 0;
}

// Excludes every database: two table spaces.
int excludeAll(DQrtApiStatus*, uint32_t, CLinkedList<KyvDbInfo_t*>& list, ApiSessInfo&, KyvServerInfo_t&,
               const char* node, int databaseBackup, uint32_t& excluded, char*) {
    // Empties the list and reports 2, matching the two table spaces SetUp fills, MAILTS1 and
    // MAILTS2.
    recordExcludeCall(list, node, databaseBackup);
    list.freeAll();
    excluded = 2;
    return 0;
}

// ---- The fixture -----------------------------------------------------------------------------

class SelRv5Test : public rv5engine::Rv5EnvFixture {
protected:
    // specs lives in the fixture because the request object is handed a pointer to it; rv5Password
    // defaults to kPassword, and a test sets a wrong one to make the agent refuse its initialise
    // request; excludeCheck defaults to excludeNone, and a test may swap it before calling
    // request.
    StatusLog statusLog;
    CLinkedList<dbInfo_s> specs;
    std::string rv5Password = kPassword;
    Rv5ExclusionCheck excludeCheck = excludeNone;
    std::string message;

    // The base fixture, then the mail server, must come up first, and each stops the setup on a
    // fatal failure; the exclusion record is reset only after both succeed.
    void SetUp() override {
        Rv5EnvFixture::SetUp();
        if (HasFatalFailure()) return;
        setUpMailServer();
        if (HasFatalFailure()) return;
        excludeCall() = ExcludeCall();
        // Only the mail server's databases in the table spaces: three in MAILTS1, one in MAILTS2.
        emptyMailTableSpaces();
        // Sizes differ on purpose: a and c are 64 KB and b is 128 KB; a and d carry titles.
        telvadmin("rv5 create mail/a.qfb --group MAILTS1 --kb 64 --title Alpha");
        telvadmin("rv5 create mail/b.qfb --group MAILTS1 --kb 128");
        telvadmin("rv5 create mail/c.qfb --group MAILTS1 --kb 64");
        telvadmin("rv5 create mail/d.qfb --group MAILTS2 --kb 64 --title Delta");
    }

    // Runs one request as the engine's request function does; message gets its text.
    int request(int database, const std::vector<std::string>& names, int statistics = 0) {
        // Clears earlier specifications so that a second request in one test does not inherit the
        // first one's names.
        specs.freeAll();
        for (const auto& name : names) {
            dbInfo_s spec{};
            utCopy(spec.name, sizeof spec.name, name.c_str());
            specs.addTail(spec);
        }
        // Settings are rebuilt from the options and configuration files on every call, so
        // rewriting qrt.opt between two requests takes effect; database 0 asks for table spaces
        // and 1 for the whole database (command 14 in the status records).
        const std::string config = configFile();
        const std::string options = optionsFile();
        RequestSettings settings = rv5engine::moverSettings(StatusLog::callback, &statusLog, options, config);
        settings.bStatistics = statistics;
        DKyvSelRv5Eri eri(settings, &specs, 1, database, kNode, kUser, rv5Password.c_str(), nullptr, excludeCheck);
        const int rc = eri.ProcessRequest();
        // The message buffer is read after ProcessRequest returns; it stays empty when the request
        // succeeds.
        message = eri.GetMessageBuffer();
        return rc;
    }

    std::vector<std::string> linesOf(int type) const { return statusLog.linesOf(type); }
    static std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
    // True only when a whole activity-log line equals the text exactly; callers pass firstLine of
    // a multi-line message.
    bool logged(const std::string& line) const {
        std::vector<std::string> log = activityLog();
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    // Renders catalog message msgNum with up to two inserts into a 4096-byte buffer, so
    // expectations use the same text the request prints.
    static std::string catalogOf(int msgNum, const char* first = nullptr, const char* second = nullptr) {
        char text[4096];
        catalogText(text, sizeof text, msgNum, first, second);
        return text;
    }
    // The backup groups on the storage server: leaders and their members, by name.
    static std::vector<std::string> groups(bool full) { return rv5engine::rv5BackupGroups(full); }
};

// ---- Table spaces ----------------------------------------------------------------------------

TEST_F(SelRv5Test, EachNamedTableSpaceIsBackedUpAndGrouped) {
    // A table space may be named bare or with its mail/ prefix; both forms match, and each group
    // lists its leader followed by its databases.
    ASSERT_EQ(request(0, {"MAILTS1", "mail/MAILTS2"}), RC_OK) << message;
    EXPECT_EQ(message, "");
    EXPECT_EQ(groups(false), (std::vector<std::string>{"/INST1/KYVDB/TSP/MAILTS1", "/INST1/KYVDB/TSP/mail/a.qfb",
                                                       "/INST1/KYVDB/TSP/mail/b.qfb", "/INST1/KYVDB/TSP/mail/c.qfb",
                                                       "/INST1/KYVDB/TSP/MAILTS2", "/INST1/KYVDB/TSP/mail/d.qfb"}));
    // The exclusion check saw the found databases, for table spaces, with the RV5 node.
    EXPECT_EQ(excludeCall().calls, 1);
    EXPECT_EQ(excludeCall().node, kNode);
    EXPECT_EQ(excludeCall().databaseBackup, 0);
    EXPECT_EQ(excludeCall().names, (std::vector<std::string>{"mail/a.qfb", "mail/b.qfb", "mail/c.qfb", "mail/d.qfb"}));
    // Status: start (command 0), 5116, 5133, the items, the finish record.
    ASSERT_GE(statusLog.lines.size(), 4u);
    // Status lines read "type N cmd C …": type 4 is the start record, type 2 a text, type 3 the
    // begin of an item numbered k/n, type 1 the finish.
    EXPECT_EQ(statusLog.lines[0], "type 4 cmd 0");
    EXPECT_EQ(statusLog.lines[1], "type 2 cmd 0 " + catalogOf(kMsgRequestStarted));
    EXPECT_EQ(statusLog.lines[2], "type 2 cmd 0 " + catalogOf(kMsgRv5LookingForTableSpaces));
    EXPECT_EQ(linesOf(STATUS_BEGIN),
              (std::vector<std::string>{"type 3 cmd 0 mail/MAILTS1 1/2", "type 3 cmd 0 mail/MAILTS2 2/2"}));
    const std::string finish = statusLog.lines.back();
    // The first 28 characters hold the counts, here 2 eligible, 2 eligible, 2 backed up, 0
    // excluded; the byte and time fields that follow vary, so only the rc suffix is checked.
    EXPECT_EQ(finish.substr(0, 28), "type 1 cmd 0 counts 2 2 2 0 ");
    EXPECT_EQ(finish.substr(finish.size() - 5), " rc 0");
    // The storage server's activity log brackets the backup.
    std::vector<std::string> ids = serverMessageIds();
    // ZLD7000 and ZLD7001 open and close the session, and each table space adds one
    // ZLD7020/ZLD7027 pair.
    EXPECT_EQ(ids, (std::vector<std::string>{"ZLD7000", "ZLD7020", "ZLD7027", "ZLD7020", "ZLD7027", "ZLD7001"}));
    // The summary in the activity log.
    std::vector<std::string> log = activityLog();
    ASSERT_FALSE(log.empty());
    const std::string summary =
        "ZLD7051I RV5 table-space backup: 2 table spaces eligible, 2 backed up, 0 databases excluded; ";
    EXPECT_EQ(log.back().substr(0, summary.size()), summary);
    // No agent is left behind.
    EXPECT_FALSE(hasZombieChild());
}

TEST_F(SelRv5Test, SpecificationsThatMatchNothingAreReportedBesideTheOthers) {
    ASSERT_EQ(request(0, {"NOSUCH", "MAILTS2"}), RC_OK) << message;
    // The unmatched pattern is reported as the fourth line, after the start record and the two
    // opening texts, with the insert "NOSUCH " carrying a trailing space, and the matching pattern
    // is still backed up.
    EXPECT_EQ(statusLog.lines[3], "type 2 cmd 0 " + catalogOf(kMsgNoDatabaseMatches, "NOSUCH "));
    EXPECT_EQ(groups(false), (std::vector<std::string>{"/INST1/KYVDB/TSP/MAILTS2", "/INST1/KYVDB/TSP/mail/d.qfb"}));
}

TEST_F(SelRv5Test, APatternThatMatchesNothingEndsWith1124OrWithoutRv5With1125) {
    // With no match at all, the request ends with 1124 before any RV5 call, and its text also
    // reaches the activity log.
    EXPECT_EQ(request(0, {"NOSUCH"}), RC_RV5_NO_TABLESPACE_MATCH);
    EXPECT_EQ(message, catalogOf(agentRcMessage(RC_RV5_NO_TABLESPACE_MATCH)));
    EXPECT_TRUE(logged(firstLine(message))) << message;
    EXPECT_EQ(calls().size(), 0u);  // RV5 never reached
    EXPECT_EQ(statusLog.lines.back(), "type 1 cmd 0 counts 0 0 0 0 0 bytes 0 rc 1124");

    // Turning RV5INIT off makes the same request end with 1125 before the query, so the exclusion
    // check is never called.
    telvadmin("unset RV5INIT");
    statusLog.lines.clear();
    EXPECT_EQ(request(0, {"MAILTS1"}), RC_RV5_NOT_ENABLED);
    EXPECT_EQ(message, catalogOf(agentRcMessage(RC_RV5_NOT_ENABLED)));
    EXPECT_EQ(excludeCall().calls, 0);
}

TEST_F(SelRv5Test, OneExcludedTableSpaceIsLeftOutAndCounted) {
    // "*" matches both table spaces; the check drops MAILTS2, so the counts read 2 eligible, 1
    // backed up, 1 excluded.
    excludeCheck = excludeMailts2;
    ASSERT_EQ(request(0, {"*"}), RC_OK) << message;
    EXPECT_EQ(groups(false), (std::vector<std::string>{"/INST1/KYVDB/TSP/MAILTS1", "/INST1/KYVDB/TSP/mail/a.qfb",
                                                       "/INST1/KYVDB/TSP/mail/b.qfb", "/INST1/KYVDB/TSP/mail/c.qfb"}));
    EXPECT_EQ(statusLog.lines.back().substr(0, 28), "type 1 cmd 0 counts 2 2 1 1 ");
}

TEST_F(SelRv5Test, WhenEveryDatabaseIsExcludedNothingIsBackedUpAndNoAgentStarts) {
    excludeCheck = excludeAll;
    // The fake agent appends to its record when started, so an empty record proves that no agent
    // was spawned; no storage session is opened either.
    useAgent(FAKE_AGENT_PATH);  // would leave its record when started
    EXPECT_EQ(request(0, {"MAILTS*"}), RC_OK) << message;
    EXPECT_EQ(message, "");
    EXPECT_EQ(calls().size(), 0u);
    EXPECT_TRUE(agentRecord().empty());
    EXPECT_EQ(linesOf(STATUS_BEGIN).size(), 0u);
    EXPECT_EQ(statusLog.lines.back(), "type 1 cmd 0 counts 2 2 0 2 0 bytes 0 rc 0");
    EXPECT_TRUE(
        logged("ZLD7051I RV5 table-space backup: 2 table spaces eligible, 0 backed up, 2 databases excluded; "
               "0.00 KB per second, 0 bytes in 0.00 seconds."));
    EXPECT_EQ(serverMessageIds(), std::vector<std::string>{});
}

TEST_F(SelRv5Test, AFailedRv5BackupLeavesTheOtherTableSpaceBackedUp) {
    // The fault makes the first RV5 backup, that of MAILTS1, return -9105; MAILTS2 is still backed
    // up and the request ends with 402.
    setEnv("RV5_STANDIN_FAULTS", "rv5Backup#1=-9105");
    EXPECT_EQ(request(0, {"MAILTS1", "MAILTS2"}), RC_REQUEST_FAILED);
    EXPECT_NE(message, "");
    EXPECT_EQ(groups(false), (std::vector<std::string>{"/INST1/KYVDB/TSP/MAILTS2", "/INST1/KYVDB/TSP/mail/d.qfb"}));
    EXPECT_EQ(statusLog.lines.back().substr(0, 28), "type 1 cmd 0 counts 2 2 1 0 ");
    // " rc 402" is the last 7 characters of the finish line.
    EXPECT_EQ(statusLog.lines.back().substr(statusLog.lines.back().size() - 7), " rc 402");
    EXPECT_TRUE(logged(firstLine(message))) << message;
}

// A database that the query could not read carries its result: it is left out and reported.
TEST_F(SelRv5Test, ADatabaseThatCannotBeReadIsReportedWith5302) {
    // Only the first quota read fails, which hits mail/a.qfb; its table space is still backed up
    // without it, and the failure plus its reason are logged.
    telvadmin("fault set QFBDbQuotaGet#1=7020");
    ASSERT_EQ(request(0, {"MAILTS1", "MAILTS2"}), RC_OK) << message;
    EXPECT_EQ(groups(false), (std::vector<std::string>{"/INST1/KYVDB/TSP/MAILTS1", "/INST1/KYVDB/TSP/mail/b.qfb",
                                                       "/INST1/KYVDB/TSP/mail/c.qfb", "/INST1/KYVDB/TSP/MAILTS2",
                                                       "/INST1/KYVDB/TSP/mail/d.qfb"}));
    EXPECT_TRUE(logged("ZLD5302E The backup of the database mail/a.qfb failed."));
    const std::string reason = catalogOf(agentRcMessage(RC_OPEN_READ_FAILED), "mail/a.qfb");
    EXPECT_TRUE(logged(firstLine(reason))) << reason;
}

TEST_F(SelRv5Test, WhenEveryFoundDatabaseFailsTheRequestEndsWith402WithoutAnAgent) {
    // Every quota read fails, so MAILTS2 loses its one database and nothing is left to back up;
    // the counts read 1 eligible, 0 backed up, 0 excluded, and no agent starts.
    telvadmin("fault set QFBDbQuotaGet#*=7020");
    useAgent(FAKE_AGENT_PATH);
    EXPECT_EQ(request(0, {"MAILTS2"}), RC_REQUEST_FAILED);
    EXPECT_EQ(message, catalogOf(agentRcMessage(RC_REQUEST_FAILED)));
    EXPECT_TRUE(agentRecord().empty());
    EXPECT_TRUE(logged("ZLD5302E The backup of the database mail/d.qfb failed."));
    EXPECT_EQ(statusLog.lines.back(), "type 1 cmd 0 counts 1 1 0 0 0 bytes 0 rc 402");
}

TEST_F(SelRv5Test, AnAgentThatRefusesTheInitEndsTheRequestWith1128) {
    // A wrong password makes the agent refuse initialisation; the message is then the agent's own
    // text, not the catalog text for 1128.
    rv5Password = "wrong";
    EXPECT_EQ(request(0, {"MAILTS1"}), RC_RV5_FAILED);
    EXPECT_NE(message, "");
    EXPECT_NE(message, catalogOf(agentRcMessage(RC_RV5_FAILED)));  // the agent's own text
    EXPECT_TRUE(logged(firstLine(message))) << message;
    EXPECT_EQ(groups(false), std::vector<std::string>{});
    EXPECT_EQ(linesOf(STATUS_BEGIN).size(), 0u);
    EXPECT_FALSE(hasZombieChild());
}

// ---- The whole database ----------------------------------------------------------------------

TEST_F(SelRv5Test, TheWholeDatabaseIsOneImageWithEveryTableSpace) {
    // LogonWatch records whether the mail runtime was up at each storage logon; a first entry of 0
    // means it was ended before the logon.
    LogonWatch watch;
    ASSERT_EQ(request(1, {"MAILTS1"}), RC_OK) << message;  // the caller's names are not used
    // The mail runtime was ended before the storage logon.
    ASSERT_FALSE(LogonWatch::mailUpAtLogon().empty());
    EXPECT_EQ(LogonWatch::mailUpAtLogon().front(), 0);
    EXPECT_EQ(excludeCall().databaseBackup, 1);
    // The query's one specification "*" found every RV5-held database.
    EXPECT_EQ(excludeCall().names, (std::vector<std::string>{"mail/a.qfb", "mail/b.qfb", "mail/c.qfb", "mail/d.qfb"}));
    // The whole-database image has leader /INST1/FULL/KYVDB and lists every table space and its
    // databases under /INST1/KYVDB/FULL.
    EXPECT_EQ(groups(true), (std::vector<std::string>{"/INST1/FULL/KYVDB", "/INST1/KYVDB/FULL/MAILTS1",
                                                      "/INST1/KYVDB/FULL/mail/a.qfb", "/INST1/KYVDB/FULL/mail/b.qfb",
                                                      "/INST1/KYVDB/FULL/mail/c.qfb", "/INST1/KYVDB/FULL/MAILTS2",
                                                      "/INST1/KYVDB/FULL/mail/d.qfb"}));
    EXPECT_EQ(statusLog.lines.front(), "type 4 cmd 14");
    EXPECT_EQ(statusLog.lines[1], "type 2 cmd 0 " + catalogOf(kMsgRequestStarted));
    EXPECT_EQ(linesOf(STATUS_BEGIN), (std::vector<std::string>{"type 3 cmd 14 KYVDB 1/1"}));
    EXPECT_EQ(statusLog.lines.back().substr(0, 29), "type 1 cmd 14 counts 1 1 1 0 ");
    // The whole-database backup is bracketed by ZLD7002 and ZLD7003 with one ZLD7023/ZLD7024 pair,
    // not a pair per table space.
    EXPECT_EQ(serverMessageIds(), (std::vector<std::string>{"ZLD7002", "ZLD7023", "ZLD7024", "ZLD7003"}));
    std::vector<std::string> log = activityLog();
    ASSERT_FALSE(log.empty());
    const std::string summary = "ZLD7053I RV5 database backup: 1 eligible, 1 backed up, 0 databases excluded; ";
    EXPECT_EQ(log.back().substr(0, summary.size()), summary);
}

// ---- Odd starts ------------------------------------------------------------------------------

TEST_F(SelRv5Test, ACancelAtTheStartRecordEndsAtOnce) {
    // Answering 415 to the start record cancels at once: only the start and finish records appear,
    // the check never runs, and the mail runtime is not left initialised.
    statusLog.answer = [](const testutil::SeenStatus& record) { return record.type == STATUS_START ? 415 : 0; };
    EXPECT_EQ(request(0, {"MAILTS1"}), RC_CANCELLED);
    EXPECT_EQ(message, catalogOf(agentRcMessage(RC_CANCELLED)));
    EXPECT_EQ(statusLog.lines,
              (std::vector<std::string>{"type 4 cmd 0", "type 1 cmd 0 counts 0 0 0 0 0 bytes 0 rc 415"}));
    EXPECT_EQ(excludeCall().calls, 0);
    EXPECT_EQ(DKyvApi::m_bInitDone, 0);
}

// A cancel seen at a check point skips the work, never the closing steps.
TEST_F(SelRv5Test, ACancelAnsweredToTheFirstTextEndsBeforeTheQuery) {
    // The three lines are the start record, the first text (answered with 415) and the finish
    // record.
    statusLog.answer = [](const testutil::SeenStatus& record) { return record.type == STATUS_MESSAGE ? 415 : 0; };
    EXPECT_EQ(request(0, {"MAILTS1"}), RC_CANCELLED);
    EXPECT_EQ(statusLog.lines.size(), 3u);
    EXPECT_EQ(statusLog.lines.back(), "type 1 cmd 0 counts 0 0 0 0 0 bytes 0 rc 415");
    EXPECT_EQ(DKyvApi::m_bInitDone, 0);  // the mail runtime was ended again
    EXPECT_EQ(excludeCall().calls, 0);
}

TEST_F(SelRv5Test, AFailedStorageLogonEndsWith418AndTheStorageText) {
    // LogonWatch with a return code makes the storage logon fail with it; the expected message is
    // fetched from the storage API for that same code.
    LogonWatch refuse(QRT_RC_COMM_FAILURE);
    EXPECT_EQ(request(0, {"MAILTS1"}), RC_STORAGE_FAILED);
    char text[1024] = {};
    DQrtApiStatus qrtStatus;
    gQrtApiObjP->AgtQrtRCMsg(&qrtStatus, 0, QRT_RC_COMM_FAILURE, text, sizeof text, nullptr);
    EXPECT_NE(std::string(text), "");
    EXPECT_EQ(message, text);
    EXPECT_EQ(statusLog.lines.back(), "type 1 cmd 0 counts 0 0 0 0 0 bytes 0 rc 418");
    EXPECT_EQ(DKyvApi::m_bInitDone, 0);
    EXPECT_EQ(calls().size(), 0u);
}

TEST_F(SelRv5Test, WithoutAnExclusionCheckNothingRuns) {
    // Without a check the request ends with RC_INTERNAL_ERROR before writing any status record,
    // not even the start record.
    excludeCheck = nullptr;
    EXPECT_EQ(request(0, {"MAILTS1"}), RC_INTERNAL_ERROR);
    EXPECT_EQ(message, catalogOf(agentRcMessage(RC_INTERNAL_ERROR)));
    EXPECT_TRUE(statusLog.lines.empty());
}

// The database backups' own exclusion check, driven by the storage options file's rules.
TEST_F(SelRv5Test, TheIncludeExcludeRulesDecideWhatIsBackedUp) {
    // The static_assert pins RemoveEXCLUDED to the exact check signature, so it can stand where
    // the test checks stand.
    static_assert(std::is_same<decltype(&RemoveEXCLUDED), Rv5ExclusionCheck>::value, "the check's form");
    excludeCheck = RemoveEXCLUDED;
    const std::string options = ScratchDir::read(optionsFile());
    // The EXCLUDE rule names MAILTS2's table-space path under the storage node alpha.KYVDBS, so
    // the real check drops that table space.
    scratch.write("qrt.opt", options + "EXCLUDE /alpha.KYVDBS/INST1/TSP/mail/MAILTS2\n");
    ASSERT_EQ(request(0, {"MAILTS*"}), RC_OK) << message;
    EXPECT_EQ(groups(false), (std::vector<std::string>{"/INST1/KYVDB/TSP/MAILTS1", "/INST1/KYVDB/TSP/mail/a.qfb",
                                                       "/INST1/KYVDB/TSP/mail/b.qfb", "/INST1/KYVDB/TSP/mail/c.qfb"}));
    EXPECT_EQ(statusLog.lines.back().substr(0, 28), "type 1 cmd 0 counts 2 2 1 1 ");

    // An EXCLUDE on the whole-database path leaves nothing to back up: 1 eligible, 0 backed up, 1
    // excluded, and no groups.
    scratch.write("qrt.opt", options + "EXCLUDE /alpha.KYVDBS/INST1/FULL/KYVDB\n");
    statusLog.lines.clear();
    ASSERT_EQ(request(1, {}), RC_OK) << message;
    EXPECT_EQ(statusLog.lines.back(), "type 1 cmd 14 counts 1 1 0 1 0 bytes 0 rc 0");
    EXPECT_EQ(groups(true), std::vector<std::string>{});
}

}  // namespace
