// The full backup of classic and RV5-held databases against the three stand-ins: a mail server
// alpha with classic databases in its data directory and RV5-held ones in the mail table
// spaces of KYVDB in INST1, the RV5 agent and the storage stand-in.
#include "rv5/fullbackeri.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "mailapi/kyvapi.h"
#include "rv5/rv5envfixture.h"
#include "rv5/logonwatch.h"
#include "rv5/rv5groups.h"
#include "rv5/statuslog.h"
#include "storage/qrtapiseam.h"
#include "testutil/requestsettings.h"

namespace {

using rv5engine::StatusLog;

// Counts the storage logons and lets the end of the first session (the control session)
// answer a chosen code after it really ended.
class SessionWatch {
public:
    // Saves the real logon and logoff entry points, then swaps in lambdas. The lambdas have no
    // captures so that they can convert to the seam's plain function pointers, which is why all
    // they use sits in the static State. Creating a watch resets that State, so counts start at
    // zero for each test.
    explicit SessionWatch(int16_t controlLogoffAnswer = 0)
        : realInit_(QrtApiTestSeam::entryPoints().m_fnqrtInitExP),
          realTerminate_(QrtApiTestSeam::entryPoints().m_fnqrtTerminateP) {
        state() = State();
        state().realInit = realInit_;
        state().realTerminate = realTerminate_;
        state().controlLogoffAnswer = controlLogoffAnswer;
        QrtApiTestSeam::entryPoints().m_fnqrtInitExP = [](uint32_t* handle, qrtInitExIn_t* in,
                                                          qrtInitExOut_t* out) -> int16_t {
            // The real logon runs first, and its handle is recorded only when it answers 0, so
            // refused logons are not counted. The handle is read only after success, when it has
            // been filled in.
            const int16_t rc = state().realInit(handle, in, out);
            if (rc == 0) state().handles.push_back(*handle);
            return rc;
        };
        QrtApiTestSeam::entryPoints().m_fnqrtTerminateP = [](uint32_t handle) -> int16_t {
            // The real logoff always runs first, so the session has really ended before any answer
            // is replaced. The handle is recorded whatever the real call answered.
            const int16_t rc = state().realTerminate(handle);
            state().ended.push_back(handle);
            // The first successful logon is taken as the control session. Only its logoff answer
            // is replaced, and only when a nonzero answer was chosen. Every other session's logoff
            // code passes through unchanged.
            if (!state().handles.empty() && handle == state().handles.front() && state().controlLogoffAnswer != 0)
                return state().controlLogoffAnswer;
            return rc;
        };
    }
    // Puts back the entry points that were current when this watch was built. The watch must stay
    // alive until the request has returned, which is why each test declares it before calling
    // request().
    ~SessionWatch() {
        QrtApiTestSeam::entryPoints().m_fnqrtInitExP = realInit_;
        QrtApiTestSeam::entryPoints().m_fnqrtTerminateP = realTerminate_;
    }
    static size_t logons() { return state().handles.size(); }
    // Every session that was started was ended again.
    static bool allEnded() {
        // Checks that each recorded handle also appears among the ended ones; extra or repeated
        // ends do not matter. With no logon at all it answers true. Example: handles {7, 8, 9} and
        // ended {8, 7} gives false, because 9 never ended.
        for (uint32_t handle : state().handles)
            if (std::find(state().ended.begin(), state().ended.end(), handle) == state().ended.end()) return false;
        return true;
    }

private:
    // Shared by the static lambdas and by logons() and allEnded(). The constructor resets it, so
    // only one watch may be active at a time.
    struct State {
        qrtInitEx_t realInit = nullptr;
        qrtTerminate_t realTerminate = nullptr;
        int16_t controlLogoffAnswer = 0;
        std::vector<uint32_t> handles;
        std::vector<uint32_t> ended;
    };
    static State& state() {
        static State value;
        return value;
    }
    qrtInitEx_t realInit_;
    qrtTerminate_t realTerminate_;
};

class FullBackTest : public rv5engine::Rv5EnvFixture {
protected:
    // Collects every status record the request reports through StatusLog::callback.
    StatusLog statusLog;
    std::string message;
    // Passed as nSessions. The tests expect sessions + 1 logons: this many plus the control
    // session.
    uint32_t sessions = 2;
    // Points at the request only while ProcessRequest runs, so a status answer can cancel it. It
    // is cleared before the request object is destroyed.
    DKyvFullBackEri* current = nullptr;

    void SetUp() override {
        Rv5EnvFixture::SetUp();
        // A fatal ASSERT inside a helper only leaves that helper, so SetUp checks for one and
        // stops before going on with a half-built environment.
        if (HasFatalFailure()) return;
        setUpMailServer();
        if (HasFatalFailure()) return;
        // No RV5-held database until a test makes some.
        emptyMailTableSpaces();
    }
    void classicDatabases() {
        // Three classic databases of different sizes: two under mail/ and one at the top of the
        // data directory. classicObjects() later expects one storage entry for each.
        telvadmin("create mail/x.qfb --kb 64 --title Xray");
        telvadmin("create mail/y.qfb --kb 32");
        telvadmin("create z.qfb --kb 16");
    }
    void rv5Databases() {
        // a and b share MAILTS1 (tsid 5), and d is alone in MAILTS2 (tsid 6). This gives the full
        // group, two table-space leaders and three members that fullGroups() expects.
        telvadmin("rv5 create mail/a.qfb --group MAILTS1 --tsid 5 --kb 64 --title Alpha");
        telvadmin("rv5 create mail/b.qfb --group MAILTS1 --tsid 5 --kb 64");
        telvadmin("rv5 create mail/d.qfb --group MAILTS2 --tsid 6 --kb 64");
    }

    int request() {
        // The two strings are kept in locals because settings keeps only their c_str() pointers,
        // which must stay valid while eri exists.
        const std::string config = configFile();
        const std::string options = optionsFile();
        RequestSettings settings =
            testutil::requestSettings(StatusLog::callback, &statusLog, options.c_str(), rv5engine::kStorageNode,
                                      rv5engine::kStoragePassword, config.c_str());
        // Small buffers, a small transaction limit and the chosen session count keep the run
        // short. Tests read sessions to predict the logon count.
        settings.sizeEstPct = 10;
        settings.numBuffers = 2;
        settings.bufferSize = 256;
        settings.nSessions = sessions;
        settings.maxObjPerTxn = 16;
        DKyvFullBackEri eri(settings, 2, 1024, 1, 1, rv5engine::kNode, rv5engine::kUser, rv5engine::kPassword, nullptr);
        // Published only around ProcessRequest and cleared before eri goes out of scope, so a
        // status callback never reaches a destroyed request.
        current = &eri;
        const int rc = eri.ProcessRequest();
        current = nullptr;
        // The text is copied before eri is destroyed, because the buffer it returns belongs to
        // eri.
        message = eri.GetMessageBuffer();
        return rc;
    }
    static bool endsWith(const std::string& text, const std::string& tail) {
        // The size check comes first so the unsigned subtraction cannot wrap around. Example:
        // "type 1 cmd 0 … rc 0" ends with " rc 0" and passes, while "rc 0" alone is shorter than "
        // rc 0" and fails.
        return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    }
    std::vector<std::string> linesOf(int type) const { return statusLog.linesOf(type); }
    // Returns the last finish record, or "" when there is none, so tests can compare it without
    // checking the size first.
    std::string finish() const { return linesOf(STATUS_FINISH).empty() ? "" : linesOf(STATUS_FINISH).back(); }
    bool logged(const std::string& line) const {
        // Needs an exact match of a whole line. loggedStartingWith is used where the line ends in
        // varying rates or byte counts.
        std::vector<std::string> log = activityLog();
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    std::string loggedStartingWith(const std::string& head) const {
        for (const auto& line : activityLog())
            if (line.compare(0, head.size(), head) == 0) return line;
        return "";
    }
    // The server-log message of an id (its whole text), or "".
    std::string serverMessage(const std::string& id) const {
        // Reads the store's event list as tab-separated lines. Field 4 holds the message id and
        // field 5 its text. Lines with fewer than six fields are skipped, and the first matching
        // id wins.
        rv5test::RunResult result = run(KV_ADMIN_PATH, {"events", storeDir()});
        std::istringstream lines(result.output);
        std::string line;
        while (std::getline(lines, line)) {
            std::vector<std::string> fields = split(line, '\t');
            if (fields.size() >= 6 && fields[4] == id) return fields[5];
        }
        return "";
    }
    static std::string catalogOf(int msgNum) {
        char text[4096];
        catalogText(text, sizeof text, msgNum);
        return text;
    }
    // The classic database objects on the storage server (high- and low-level names).
    std::vector<std::string> classicObjects() const {
        // Keeps the lines under /alpha.KYVDBS and drops those under /INST1 (the RV5 backup groups)
        // and those with .DATA. With the three classic databases this gives 3.
        rv5test::RunResult result = run(KV_ADMIN_PATH, {"objects", storeDir()});
        std::vector<std::string> names;
        std::istringstream lines(result.output);
        std::string line;
        while (std::getline(lines, line))
            if (line.find("/alpha.KYVDBS") != std::string::npos && line.find("/INST1") == std::string::npos &&
                line.find(".DATA") == std::string::npos)
                names.push_back(line);
        return names;
    }
    // The full RV5 backup groups: leaders and members.
    static std::vector<std::string> fullGroups() { return rv5engine::rv5BackupGroups(true); }
};

TEST_F(FullBackTest, NoDatabaseAtAllEndsWith1108BeforeAnyLogon) {
    // The watch shows that the request fails before any storage logon. The finish record then has
    // all counts and bytes at 0.
    SessionWatch watch;
    EXPECT_EQ(request(), RC_NO_DATABASE_MATCH);
    EXPECT_EQ(SessionWatch::logons(), 0u);
    EXPECT_EQ(message, catalogOf(agentRcMessage(RC_NO_DATABASE_MATCH)));
    EXPECT_EQ(finish(), "type 1 cmd 0 counts 0 0 0 0 0 bytes 0 rc 1108");
    EXPECT_EQ(linesOf(STATUS_FINISH).size(), 1u);
    EXPECT_EQ(serverMessageIds(), std::vector<std::string>{});
    EXPECT_TRUE(logged("ZLD5115E No database matches the names given."));
    // The mail API's init flag is back at 0 once the request returns.
    EXPECT_EQ(DKyvApi::m_bInitDone, 0);
}

TEST_F(FullBackTest, ClassicAndRv5HeldDatabasesAreBackedUpInOneRun) {
    classicDatabases();
    rv5Databases();
    SessionWatch watch;
    ASSERT_EQ(request(), RC_OK) << message;
    // With the default of 2 sessions this expects 3 logons: the control session and two data
    // sessions, shared by the classic and RV5 parts.
    EXPECT_EQ(SessionWatch::logons(), sessions + 1);
    EXPECT_TRUE(SessionWatch::allEnded());
    EXPECT_EQ(classicObjects().size(), 3u);
    EXPECT_EQ(fullGroups(), (std::vector<std::string>{"/INST1/FULL/KYVDB", "/INST1/KYVDB/FULL/MAILTS1", "/INST1/KYVDB/FULL/mail/a.qfb",
                                                      "/INST1/KYVDB/FULL/mail/b.qfb", "/INST1/KYVDB/FULL/MAILTS2",
                                                      "/INST1/KYVDB/FULL/mail/d.qfb"}));
    EXPECT_EQ(serverMessageIds().front(), "ZLD5214");
    EXPECT_EQ(serverMessageIds().back(), "ZLD5246");
    // Status: start, 5116, 5117, the classic items, the scheduler's zero finish record, the
    // RV5 image, the request's finish record: found 3, excluded 0, backed up 3, RV5 found (1,
    // whatever their number), one RV5 backup.
    EXPECT_EQ(statusLog.lines[0], "type 4 cmd 0");
    EXPECT_EQ(statusLog.lines[1], "type 2 cmd 0 " + catalogOf(5116));
    EXPECT_EQ(statusLog.lines[2], "type 2 cmd 0 " + catalogOf(kMsgFullBackQueryClassic));
    std::vector<std::string> finishes = linesOf(STATUS_FINISH);
    ASSERT_EQ(finishes.size(), 2u);
    EXPECT_EQ(finishes[0], "type 1 cmd 0 counts 0 0 0 0 0 bytes 0 rc 0");
    // The first 30 characters are "type 1 cmd 0 counts " followed by the five counts, and the tail
    // must be " rc 0". The byte count between them varies from run to run and is not pinned.
    EXPECT_EQ(finishes[1].substr(0, 30), "type 1 cmd 0 counts 3 0 3 1 1 ");
    EXPECT_EQ(finishes[1].substr(finishes[1].size() - 5), " rc 0");
    EXPECT_NE(loggedStartingWith("ZLD7068I Full backup: 3 classic databases found, 3 backed up, 0 excluded; RV5-held "
                                 "databases found: 1, RV5 backups made: 1; "),
              "");
    EXPECT_EQ(serverMessage("ZLD5246").find("The full backup of the mail server alpha ended: 3 databases backed up, 1 "
                                            "RV5 backups made, "),
              0u)
        << serverMessage("ZLD5246");
    // The agent child process must have been reaped by the time the request returns.
    EXPECT_FALSE(hasZombieChild());
    EXPECT_EQ(DKyvApi::m_bInitDone, 0);
}

TEST_F(FullBackTest, OnlyRv5HeldDatabasesSkipTheSchedulerButNotTheSessions) {
    rv5Databases();
    SessionWatch watch;
    ASSERT_EQ(request(), RC_OK) << message;
    EXPECT_EQ(SessionWatch::logons(), sessions + 1);
    EXPECT_TRUE(SessionWatch::allEnded());
    // Without classic databases only the RV5 part reports, between the opening ZLD5214 and the
    // closing ZLD5246.
    EXPECT_EQ(serverMessageIds(), (std::vector<std::string>{"ZLD5214", "ZLD7023", "ZLD7024", "ZLD5246"}));
    std::vector<std::string> finishes = linesOf(STATUS_FINISH);
    ASSERT_EQ(finishes.size(), 1u);  // no zero finish record of a scheduler
    EXPECT_EQ(finishes[0].substr(0, 30), "type 1 cmd 0 counts 0 0 0 1 1 ");
    // Six groups, as in the mixed run: the full group, two table-space leaders and three members.
    EXPECT_EQ(fullGroups().size(), 6u);
}

TEST_F(FullBackTest, OnlyClassicDatabasesStartNoAgent) {
    classicDatabases();
    // With the fake agent in place, an empty agent record shows that no agent was started.
    useAgent(FAKE_AGENT_PATH);
    ASSERT_EQ(request(), RC_OK) << message;
    EXPECT_TRUE(agentRecord().empty());
    EXPECT_EQ(classicObjects().size(), 3u);
    EXPECT_EQ(finish().substr(0, 30), "type 1 cmd 0 counts 3 0 3 0 0 ");
    EXPECT_EQ(serverMessageIds().front(), "ZLD5214");
    EXPECT_EQ(serverMessageIds().back(), "ZLD5246");
}

// Everything excluded: nothing moved, no time elapsed, a rate of 0 in both summaries.
TEST_F(FullBackTest, NothingSentGivesARateOf0) {
    classicDatabases();
    // Rewrites the scratch qrt.opt as the current options plus an exclude of everything under
    // /alpha.KYVDBS. All three databases are then found and excluded: counts 3 3 0.
    const std::string options = ScratchDir::read(optionsFile());
    scratch.write("qrt.opt", options + "EXCLUDE /alpha.KYVDBS/*\n");
    ASSERT_EQ(request(), RC_OK) << message;
    EXPECT_EQ(finish(), "type 1 cmd 0 counts 3 3 0 0 0 bytes 0 rc 0");
    EXPECT_TRUE(logged("ZLD7068I Full backup: 3 classic databases found, 0 backed up, 3 excluded; RV5-held databases "
                       "found: 0, RV5 backups made: 0; 0.00 KB per second, 0 bytes in 0.00 seconds."));
    EXPECT_EQ(serverMessage("ZLD5246"),
              "The full backup of the mail server alpha ended: 0 databases backed up, 0 RV5 backups made, 0 "
              "bytes in 0.00 seconds (0.00 KB per second).");
}

TEST_F(FullBackTest, ACancelDuringTheClassicPartSkipsTheRv5PartAndEndsEverything) {
    classicDatabases();
    rv5Databases();
    useAgent(FAKE_AGENT_PATH);
    // Cancels the request when the first begin record arrives, so this happens during the classic
    // part. It answers 0 so the callback itself reports no error.
    statusLog.answer = [this](const testutil::SeenStatus& record) {
        if (record.type == STATUS_BEGIN && current != nullptr) current->SetCancel();
        return 0;
    };
    SessionWatch watch;
    EXPECT_EQ(request(), RC_CANCELLED);
    EXPECT_EQ(message, catalogOf(agentRcMessage(RC_CANCELLED)));
    EXPECT_TRUE(SessionWatch::allEnded());
    EXPECT_EQ(DKyvApi::m_bInitDone, 0);
    // An empty agent record shows that the RV5 part never started after the cancel. ZLD5246 is
    // still sent.
    EXPECT_TRUE(agentRecord().empty());
    EXPECT_EQ(serverMessageIds().back(), "ZLD5246");
    EXPECT_TRUE(endsWith(finish(), " rc 415")) << finish();
}

// The listing of RV5-held databases breaks off after the first (a of MAILTS1): the query fails
// with a found, b and d never looked at. The failure is shown as a status message and the run
// goes on with what was found: the full image is grouped with MAILTS1 and a only, and the
// request ends with 0.
// A discovery that fails after finding databases: those are backed up, but the databases after
// the failure were never tried, so the request ends with 402 and the discovery's text.
TEST_F(FullBackTest, AQueryThatFailsAfterFindingSomeBacksThemUpAndFailsTheRequest) {
    classicDatabases();
    rv5Databases();
    // The injected LstGetText fault stops the RV5 listing after a. Only MAILTS1 and a end up
    // grouped with the full image.
    telvadmin("fault set LstGetText#2=7020");
    SessionWatch watch;
    ASSERT_EQ(request(), RC_REQUEST_FAILED) << message;
    // The request's text is the injected fault's text, and the same text appears among the status
    // messages.
    EXPECT_EQ(message, "Injected fault\n");
    EXPECT_TRUE(SessionWatch::allEnded());
    const std::vector<std::string> messages = linesOf(STATUS_MESSAGE);
    EXPECT_NE(std::find(messages.begin(), messages.end(), "type 2 cmd 0 Injected fault\n"), messages.end())
        << ::testing::PrintToString(messages);
    EXPECT_EQ(classicObjects().size(), 3u);
    EXPECT_EQ(fullGroups(), (std::vector<std::string>{"/INST1/FULL/KYVDB", "/INST1/KYVDB/FULL/MAILTS1",
                                                      "/INST1/KYVDB/FULL/mail/a.qfb"}));
    EXPECT_EQ(finish().substr(0, 30), "type 1 cmd 0 counts 3 0 3 1 1 ");
    EXPECT_TRUE(endsWith(finish(), " rc " + std::to_string(RC_REQUEST_FAILED))) << finish();
    EXPECT_NE(loggedStartingWith("ZLD7068I Full backup: 3 classic databases found, 3 backed up, 0 excluded; RV5-held "
                                 "databases found: 1, RV5 backups made: 1; "),
              "");
}

TEST_F(FullBackTest, AFailedClassicBackupSkipsTheRv5PartButStillSends5246) {
    classicDatabases();
    rv5Databases();
    useAgent(FAKE_AGENT_PATH);
    // Every QFBBackupStart call fails. The exact code is not pinned, but it must match the rc in
    // the finish record.
    telvadmin("fault set QFBBackupStart#*=7020");
    const int rc = request();
    EXPECT_NE(rc, RC_OK);
    EXPECT_TRUE(agentRecord().empty());
    EXPECT_EQ(serverMessageIds().back(), "ZLD5246");
    EXPECT_TRUE(endsWith(finish(), " rc " + std::to_string(rc))) << finish();
    EXPECT_NE(message, "");
}

TEST_F(FullBackTest, AFailedControlSessionLogoffLeavesTheResultAlone) {
    classicDatabases();
    // The control session's logoff answers a communication failure after really ending. The
    // request must stay RC_OK while the failure is logged.
    SessionWatch watch(QRT_RC_COMM_FAILURE);
    ASSERT_EQ(request(), RC_OK) << message;
    EXPECT_TRUE(logged("ZLD5701E A call to the storage client library failed.")) << activityLog().size();
    char text[1024] = {};
    DQrtApiStatus qrtStatus;
    // Gets the storage library's own text for the same code, so the test can check that the
    // activity log carries it as well.
    gQrtApiObjP->AgtQrtRCMsg(&qrtStatus, 0, QRT_RC_COMM_FAILURE, text, sizeof text, nullptr);
    EXPECT_NE(std::string(text), "");
    EXPECT_TRUE(logged(text)) << text;
    EXPECT_TRUE(endsWith(finish(), " rc 0")) << finish();
}

// The agent's texts run longer than the request's buffer: cut to its 2303 characters.
TEST_F(FullBackTest, ALongAgentTextIsCutToTheBuffer) {
    rv5Databases();
    setEnv("RV5_STANDIN_FAULTS", "rv5Backup#1=-9105/text=5000");
    EXPECT_NE(request(), RC_OK);
    EXPECT_EQ(message.size(), kRequestTextSize - 1);
    EXPECT_EQ(message.compare(0, 8, "RVS9105E"), 0) << message.substr(0, 40);
}

TEST_F(FullBackTest, AnAgentThatRefusesTheInitIsLoggedWith1128) {
    rv5Databases();
    // Every instance attach is refused. The request still closes with ZLD5246 and leaves no zombie
    // agent process.
    setEnv("RV5_STANDIN_FAULTS", "rv5InstAttach#*=-9103");
    const int rc = request();
    EXPECT_NE(rc, RC_OK);
    EXPECT_TRUE(logged("ZLD5713E An RV5 library call failed, or the connection to the RV5 instance could not be set "
                       "up."));
    EXPECT_NE(message, "");
    EXPECT_EQ(serverMessageIds().back(), "ZLD5246");
    EXPECT_FALSE(hasZombieChild());
}

TEST_F(FullBackTest, ARefusedLogonEndsWith418AndTheStorageText) {
    classicDatabases();
    // Every storage logon is refused. Because the server is never reached, no server messages are
    // recorded and the request ends with RC_STORAGE_FAILED.
    rv5engine::LogonWatch refuse(QRT_RC_COMM_FAILURE);
    EXPECT_EQ(request(), RC_STORAGE_FAILED);
    EXPECT_NE(rv5engine::storageErrorText(QRT_RC_COMM_FAILURE), "");
    EXPECT_EQ(message, rv5engine::storageErrorText(QRT_RC_COMM_FAILURE));
    EXPECT_TRUE(endsWith(finish(), " rc 418")) << finish();
    EXPECT_EQ(serverMessageIds(), std::vector<std::string>{});  // no 5214, no 5246
    EXPECT_EQ(DKyvApi::m_bInitDone, 0);
}

}  // namespace
