// RV5 connection: how the agent is started (its argument vector by trace flags, the descriptors
// it receives), the operations refused before Init, Term's edge cases, where the password comes
// from and when it is stored, the failures of Init with their texts and no agent left behind,
// and the request fields that reach the RV5 stand-in through the real agent.
#include "rv5/rv5connection.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "agent/rootonlytext.h"
#include "common/unx/pathwalk.h"
#include "common/unx/rootonly.h"
#include "common/ut/rc.h"
#include "rv5/rv5password.h"
#include "rv5/rv5texts.h"
#include "rv5/rv5envfixture.h"
#include "testutil/tracecapture.h"

namespace {

using rv5engine::kDatabase;
using rv5engine::kNode;
using rv5engine::kPassword;
using rv5engine::kUser;
using rv5engine::pwScript;
using rv5engine::scriptedPwCallback;

constexpr const char* kServer = "SRV1";
constexpr size_t kMsgSize = 2303;

// Helpers used below (configFile, useAgent, agentRecord, calls, scratch, setEnv, passwordFile,
// hasZombieChild) come from the base fixture. This class adds one message buffer shared by every
// call, the database name that Init fills in, and wrappers for Init, the password store and the
// message catalog.
class ConnectionTest : public rv5engine::Rv5EnvFixture {
protected:
    char msg[kMsgSize] = {};
    // Init writes the database name it settled on here; the caller's-password test expects it to
    // equal kDatabase.
    char dbName[kRv5DbNameSize] = {};

    // Every Init in these tests goes through this wrapper unless a test needs other login values.
    // It uses server kServer, node kNode, user kUser and the fixture's configuration file; the
    // database and the password callback can be varied.
    int init(RV5Connection& connection, const char* password, QrtPwCallback_t callback = nullptr,
             const char* database = kDatabase) {
        // Tests that loop reuse msg, so it is emptied first. Otherwise a call that writes no text
        // would show the text of the case before it.
        msg[0] = '\0';
        return connection.Init(kServer, database, kNode, kUser, password, configFile().c_str(), dbName, msg, sizeof msg,
                               callback);
    }
    // Reads the password back through a fresh RV5Password store for the same server,
    // configuration, node and user that Init uses. A store that cannot be set up gives "(no
    // store)" and a failed read gives "(none)", so a comparison with kPassword fails readably.
    std::string storedPassword() {
        RV5Password store;
        if (store.Init(kServer, configFile().c_str(), kNode, kUser) != 0) return "(no store)";
        char* text = nullptr;
        return store.getRV5password(&text) == 0 ? text : "(none)";
    }
    // Writes a password through the same store class so a test can start from a stored one. A
    // fatal assertion inside a helper ends only the helper, not the calling test.
    void storePassword(const char* password) {
        RV5Password store;
        ASSERT_EQ(store.Init(kServer, configFile().c_str(), kNode, kUser), 0);
        ASSERT_EQ(store.setRV5password(password), 0);
    }
    // The catalog text of a return code, as the requests show it.
    static std::string textOf(int msgNum) {
        // nlsprintf allocates the text into this pointer, which is released with free below. A
        // missing catalog entry turns into "(missing)", so the comparison fails rather than
        // building a string from null.
        char* text = nullptr;
        nlsprintf(text, msgNum);
        std::string result = text != nullptr ? text : "(missing)";
        free(text);
        return result;
    }
    // The catalog text of a message with its inserts.
    template <typename... Inserts>
    static std::string formatted(int msgNum, Inserts... inserts) {
        // Same as textOf, with the inserts passed in order. The root-only messages use it twice,
        // since their cause is itself a formatted message inserted into the outer one.
        char* text = nullptr;
        nlsprintf(text, msgNum, inserts...);
        std::string result = text != nullptr ? text : "(missing)";
        free(text);
        return result;
    }
    // Lines of the test agent's record that start with prefix.
    std::vector<std::string> recordLines(const std::string& prefix) const {
        // Filters the fake agent's record by prefix with a starts-with test and keeps the record's
        // order. Callers use .at(0) for the first match, which throws instead of reading past the
        // end when the agent never wrote the line.
        std::vector<std::string> lines;
        for (const auto& line : agentRecord())
            if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
        return lines;
    }
};

// ---- The agent's start ---------------------------------------------------------------------

struct TraceFlagCase {
    const char* name;
    const char* flags;       // switched on through the agent trace tables ("" none)
    const char* agentFlags;  // the eighth argument after "-traceflags=" ("" no seventh and eighth)
};

// Without trace flags the agent gets six arguments; with any agent trace flag it also gets a trace
// file and a trace flag list.
TEST_F(ConnectionTest, TheArgumentVectorFollowsTheTraceFlags) {
    const TraceFlagCase cases[] = {
        {"none on", "", ""},
        {"only the detail flag", "KYVRV5_DETAIL", "KYVRV5_DETAIL"},
        {"all three", "KYVRV5_DETAIL KYVRV5 API", "API,KYVRV5,KYVRV5_DETAIL"},
        {"API alone", "API", "API"},
    };
    // The fake agent writes a record of its arguments, descriptors and requests, which recordLines
    // reads back.
    useAgent(FAKE_AGENT_PATH);
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The record is removed before each case, so lines left by the previous case's agent
        // cannot satisfy the .at(0) lookups below.
        std::remove(scratch.file("agent.record").c_str());
        std::unique_ptr<TraceCapture> trace;
        // The capture lives only for this iteration because the unique_ptr releases it, so each
        // case's flags stay within that case.
        if (testCase.flags[0] != '\0') trace.reset(new TraceCapture(testCase.flags, TraceTables::kAgent));
        RV5Connection connection;
        ASSERT_EQ(init(connection, kPassword), RC_OK) << msg;
        EXPECT_EQ(connection.Term(), RC_OK);
        const bool withTrace = testCase.agentFlags[0] != '\0';
        // Example from the table: switching on "KYVRV5_DETAIL KYVRV5 API" gives argc=8 and
        // "-traceflags=API,KYVRV5,KYVRV5_DETAIL". The list reaches the agent in alphabetical
        // order, not in the order the flags were switched on.
        EXPECT_EQ(recordLines("start ").at(0), withTrace ? "start argc=8" : "start argc=6");
        EXPECT_EQ(recordLines("argv[0]=").at(0), "argv[0]=" + binDir() + "/kyvrv5c");
        EXPECT_EQ(recordLines("argv[1]=").at(0), "argv[1]=" + std::to_string(kRv5CallerCheckNumber));
        if (withTrace) {
            EXPECT_EQ(recordLines("argv[6]=").at(0), std::string("argv[6]=-tracefile=") + trGetTraceFileName());
            EXPECT_EQ(recordLines("argv[7]=").at(0), std::string("argv[7]=-traceflags=") + testCase.agentFlags);
            // When the engine's own KYVRV5 trace is on, its trace shows argv[1] masked as
            // XXXXXXXX, and the caller check number appears nowhere in it.
            if (TR_KYVRV5) {
                EXPECT_TRUE(trace->contains("argv[1]=XXXXXXXX\n")) << trace->text();
                EXPECT_FALSE(trace->contains(std::to_string(kRv5CallerCheckNumber))) << trace->text();
            }
        } else {
            EXPECT_TRUE(recordLines("argv[6]=").empty());
        }
    }
}

// The agent reads requests on argument 2 and writes responses on 3; 4 and 5 are the engine's
// ends. It holds nothing else of the engine's: not a descriptor opened without close-on-exec.
TEST_F(ConnectionTest, TheAgentReceivesOnlyTheFourPipeEnds) {
    useAgent(FAKE_AGENT_PATH);
    // This descriptor is opened in the test process on purpose. If it reached the agent, the fds=
    // line compared below would list it and the test would fail.
    const int leaky = open(scratch.file("kyvqrt.log").c_str(), O_RDONLY);  // no O_CLOEXEC on purpose
    ASSERT_GE(leaky, 0);
    RV5Connection connection;
    ASSERT_EQ(init(connection, kPassword), RC_OK) << msg;
    EXPECT_EQ(connection.Term(), RC_OK);
    close(leaky);
    // argv[2] to argv[5] carry the numbers of the four pipe ends, each a decimal string read from
    // after the '='.
    std::vector<std::string> fds;
    for (int argIdx = 2; argIdx <= 5; ++argIdx) {
        std::string line = recordLines("argv[" + std::to_string(argIdx) + "]=").at(0);
        fds.push_back(line.substr(line.find('=') + 1));
    }
    EXPECT_EQ(recordLines("direction[2]=").at(0), "direction[2]=read");
    EXPECT_EQ(recordLines("direction[3]=").at(0), "direction[3]=write");
    EXPECT_EQ(recordLines("direction[4]=").at(0), "direction[4]=read");
    EXPECT_EQ(recordLines("direction[5]=").at(0), "direction[5]=write");
    // The expected list is the standard three descriptors plus the four ends, sorted numerically.
    // For ends 7, 8, 9 and 10 it is "fds=0,1,2,7,8,9,10"; a plain string sort would put 10 before
    // 2.
    std::vector<std::string> expected = {"0", "1", "2"};
    expected.insert(expected.end(), fds.begin(), fds.end());
    std::sort(expected.begin(), expected.end(),
              [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
    std::string expectedList;
    for (const auto& fd : expected) expectedList += (expectedList.empty() ? "" : ",") + fd;
    EXPECT_EQ(recordLines("fds=").at(0), "fds=" + expectedList);
}

// ---- Before Init, and Term ----------------------------------------------------------------

TEST_F(ConnectionTest, OperationsBeforeInitAreRefusedAndSendNothing) {
    RV5Connection connection;
    char stamp[kRv5TimestampSize] = {};
    // Both outputs start at 7, so the checks after the loop show that no refused operation wrote
    // them.
    uint64_t size = 7;
    int online = 7;
    nfDate date{};
    // Each operation is wrapped as a std::function so all five run in one loop, each under its own
    // SCOPED_TRACE name.
    const struct {
        const char* name;
        std::function<int()> call;
    } operations[] = {
        {"ArchiveLog", [&] { return connection.ArchiveLog(msg, sizeof msg); }},
        {"BackupTable",
         [&] { return connection.BackupTable("MAILTS1", stamp, &size, &online, 2, 1024, 1, 1, msg, sizeof msg); }},
        {"TableRestore",
         [&] {
             return connection.TableRestore(nullptr, "20100307140509", kDatabase, "ALT1", "/tmp", nullptr, nullptr, 2,
                                            1024, 1, 1, 1, 0, 1, msg, sizeof msg);
         }},
        {"TableRollforward",
         [&] { return connection.TableRollforward(1, &date, kDatabase, nullptr, msg, sizeof msg); }},
        {"DeleteAlt", [&] { return connection.DeleteAlt("ALT1", msg, sizeof msg); }},
    };
    for (const auto& operation : operations) {
        SCOPED_TRACE(operation.name);
        // Without Init every operation returns RC_INTERNAL_ERROR, starts no agent (pid stays -1)
        // and writes no text.
        EXPECT_EQ(operation.call(), RC_INTERNAL_ERROR);
        EXPECT_EQ(connection.AgentPid(), -1);
        EXPECT_STREQ(msg, "");
    }
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(online, 7);
    EXPECT_TRUE(calls().empty());
}

TEST_F(ConnectionTest, TermWithoutInitAndASecondTermSendNothing) {
    useAgent(FAKE_AGENT_PATH);
    RV5Connection idle;
    // Term on a connection that never ran Init still returns RC_OK, and no agent record exists
    // afterwards.
    EXPECT_EQ(idle.Term(), RC_OK);
    EXPECT_TRUE(agentRecord().empty());

    RV5Connection connection;
    ASSERT_EQ(init(connection, kPassword), RC_OK) << msg;
    const pid_t pid = connection.AgentPid();
    EXPECT_EQ(connection.Term(), RC_OK);
    // A second Term also returns RC_OK. The record below shows it sent nothing: two requests in
    // all, exactly one of type 7.
    EXPECT_EQ(connection.Term(), RC_OK);
    EXPECT_EQ(connection.IsSetUp(), 0);
    EXPECT_EQ(recordLines("request ").size(), 2u);  // the init and one term
    EXPECT_EQ(recordLines("request type=7").size(), 1u);
    // The agent's process was collected: no such child remains.
    EXPECT_EQ(connection.AgentPid(), -1);
    // Term already collected the agent, so waitpid finds no such child and sets ECHILD.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // After Term the connection refuses work as it did before Init.
    EXPECT_EQ(connection.ArchiveLog(msg, sizeof msg), RC_INTERNAL_ERROR);
}

// An agent destroyed with its connection still set up reads end of file, ends and is reaped.
TEST_F(ConnectionTest, ADestroyedConnectionLeavesNoAgentBehind) {
    useAgent(FAKE_AGENT_PATH);
    pid_t pid = -1;
    {
        // The closing brace destroys the connection while it is still set up. The checks after it
        // show the agent saw end of requests once, ended and was collected with no zombie left.
        RV5Connection connection;
        ASSERT_EQ(init(connection, kPassword), RC_OK) << msg;
        pid = connection.AgentPid();
        ASSERT_GT(pid, 0);
    }
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_FALSE(hasZombieChild());
    EXPECT_EQ(recordLines("end of requests").size(), 1u);
}

// ---- The password ---------------------------------------------------------------------------

TEST_F(ConnectionTest, TheCallersPasswordIsUsedAndNeverStored) {
    RV5Connection connection;
    // The scripted callback is given but must not be asked, since the caller passed a password.
    // Its call list stays empty and no password file is created.
    ASSERT_EQ(init(connection, kPassword, scriptedPwCallback), RC_OK) << msg;
    EXPECT_STREQ(dbName, kDatabase);
    EXPECT_EQ(connection.Term(), RC_OK);
    EXPECT_TRUE(pwScript().calls.empty());
    EXPECT_FALSE(std::filesystem::exists(passwordFile(kServer)));
}

TEST_F(ConnectionTest, TheStoredPasswordIsUsedWhenTheCallerGivesNoneAndIsNotWrittenBack) {
    storePassword(kPassword);
    const std::string before = ScratchDir::read(passwordFile(kServer));
    struct stat statBefore {};
    ASSERT_EQ(stat(passwordFile(kServer).c_str(), &statBefore), 0);
    // A null pointer and an empty string both count as no password from the caller, so the stored
    // one is used in both cases.
    for (const char* callerPassword : {static_cast<const char*>(nullptr), ""}) {
        RV5Connection connection;
        ASSERT_EQ(init(connection, callerPassword, scriptedPwCallback), RC_OK) << msg;
        EXPECT_EQ(connection.Term(), RC_OK);
    }
    EXPECT_TRUE(pwScript().calls.empty());
    struct stat statAfter {};
    ASSERT_EQ(stat(passwordFile(kServer).c_str(), &statAfter), 0);
    // The same inode rules out replacement by a new file, and the same content rules out a rewrite
    // in place.
    EXPECT_EQ(statAfter.st_ino, statBefore.st_ino);  // never replaced
    EXPECT_EQ(ScratchDir::read(passwordFile(kServer)), before);
}

TEST_F(ConnectionTest, ATypedPasswordIsStoredOnlyAfterTheAgentAcceptedIt) {
    // Refused by the RV5 instance: not stored.
    pwScript().answers = {{"wrong", 0}};
    {
        RV5Connection connection;
        EXPECT_NE(init(connection, "", scriptedPwCallback), RC_OK);
        EXPECT_NE(std::string(msg), "");
        EXPECT_EQ(connection.IsSetUp(), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(passwordFile(kServer)));
    // The callback was asked exactly once; the fields below are the exact values the connection
    // passed to it.
    ASSERT_EQ(pwScript().calls.size(), 1u);
    const auto& call = pwScript().calls[0];
    EXPECT_EQ(call.reason, 137);
    EXPECT_EQ(call.mode, 0);
    EXPECT_EQ(call.current, "");
    EXPECT_EQ(call.node, kNode);
    EXPECT_EQ(call.stored, "");
    EXPECT_EQ(call.size, 65u);

    // Accepted: stored, and read from the file the next time.
    pwScript().answers = {{kPassword, 0}};
    {
        RV5Connection connection;
        ASSERT_EQ(init(connection, "", scriptedPwCallback), RC_OK) << msg;
        EXPECT_EQ(connection.Term(), RC_OK);
    }
    EXPECT_EQ(storedPassword(), kPassword);
    RV5Connection again;
    ASSERT_EQ(init(again, "", scriptedPwCallback), RC_OK) << msg;
    // The count is two, from the refused and the accepted Init. The third Init read the stored
    // password and did not ask.
    EXPECT_EQ(pwScript().calls.size(), 2u);
    EXPECT_EQ(again.Term(), RC_OK);
}

TEST_F(ConnectionTest, NoPasswordEndsInitBeforeTheAgentStarts) {
    useAgent(FAKE_AGENT_PATH);
    const struct {
        const char* name;
        bool withCallback;
        int callbackRc;
        int expectedRc;
        int message;
    } cases[] = {
        {"callback declined (101)", true, RC_PW_CANCELLED, RC_CANCELLED, 150},
        {"callback answered empty with 0", true, 0, RC_NO_PASSWORD, 258},
        {"callback answered empty with 5", true, 5, RC_NO_PASSWORD, 258},
        {"no callback", false, 0, RC_NO_PASSWORD, 258},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The scripted answer is set in every case; in the no-callback case it is never read.
        pwScript().answers = {{"", testCase.callbackRc}};
        RV5Connection connection;
        EXPECT_EQ(init(connection, nullptr, testCase.withCallback ? scriptedPwCallback : nullptr), testCase.expectedRc);
        EXPECT_EQ(std::string(msg), textOf(testCase.message));
        EXPECT_EQ(connection.AgentPid(), -1);
    }
    // Across all four cases the record stays empty: Init ends before any agent is started.
    EXPECT_TRUE(agentRecord().empty());
}

// A typed password with a non-zero answer ends Init with that answer, without a text.
TEST_F(ConnectionTest, ACallbackFailureWithAPasswordEndsInitWithItsCode) {
    useAgent(FAKE_AGENT_PATH);
    pwScript().answers = {{"typed", 77}};
    RV5Connection connection;
    // A typed password with a non-zero code ends Init with exactly that code (77 here). No text,
    // no agent and no password file result.
    EXPECT_EQ(init(connection, nullptr, scriptedPwCallback), 77);
    EXPECT_STREQ(msg, "");
    EXPECT_TRUE(agentRecord().empty());
    EXPECT_FALSE(std::filesystem::exists(passwordFile(kServer)));
}

TEST_F(ConnectionTest, LoginValuesLongerThanTheirFieldsAreRefusedBeforeTheAgentStarts) {
    useAgent(FAKE_AGENT_PATH);
    // A 64-character password is the longest accepted; one more character is refused. The node and
    // database cases likewise refuse 9 characters, and the user case refuses 31.
    const std::string password64(64, 'p');
    const std::string password65(65, 'p');
    const struct {
        const char* name;
        const char* node;
        const char* database;
        const char* user;
        std::string password;
        int expected;
    } cases[] = {
        {"64-character password", kNode, kDatabase, kUser, password64, RC_OK},
        {"65-character password", kNode, kDatabase, kUser, password65, RC_INTERNAL_ERROR},
        {"9-character node", "INSTANCE1", kDatabase, kUser, kPassword, RC_INTERNAL_ERROR},
        {"9-character database", kNode, "KYVDB1234", kUser, kPassword, RC_INTERNAL_ERROR},
        {"31-character user", kNode, kDatabase, "u234567890123456789012345678901", kPassword, RC_INTERNAL_ERROR},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::remove(scratch.file("agent.record").c_str());
        RV5Connection connection;
        msg[0] = '\0';
        EXPECT_EQ(connection.Init(kServer, testCase.database, testCase.node, testCase.user, testCase.password.c_str(),
                                  configFile().c_str(), dbName, msg, sizeof msg, nullptr),
                  testCase.expected);
        if (testCase.expected == RC_OK) {
            // The fake agent's init request carries the whole 64-character password, so an
            // accepted value is sent uncut.
            EXPECT_EQ(recordLines("request type=1").at(0).find("password=" + password64) != std::string::npos, true);
            EXPECT_EQ(connection.Term(), RC_OK);
        } else {
            // Each refused value gives the kMsgRv5LoginTooLong text and leaves the record empty,
            // so no agent was started.
            EXPECT_EQ(std::string(msg), textOf(kMsgRv5LoginTooLong));
            EXPECT_TRUE(agentRecord().empty());
        }
    }
}

// ---- Failures of Init ----------------------------------------------------------------------

TEST_F(ConnectionTest, AMissingAgentProgramFailsWithTheChannelCodeAndLeavesNoZombie) {
    // An empty agent path. Outside the root-only rule this ends in RC_RV5_PIPE_FAILED with the
    // generic init text, unlike the "no agent" case under the rule, which gives
    // RC_RV5_AGENT_NOT_STARTED and message 5141.
    useAgent("");
    RV5Connection connection;
    EXPECT_EQ(init(connection, kPassword), RC_RV5_PIPE_FAILED);
    EXPECT_EQ(std::string(msg), textOf(kMsgRv5InitFailed));
    EXPECT_EQ(connection.IsSetUp(), 0);
    EXPECT_EQ(connection.AgentPid(), -1);
    EXPECT_FALSE(hasZombieChild());
    EXPECT_EQ(connection.ArchiveLog(msg, sizeof msg), RC_INTERNAL_ERROR);
}

// ---- The agent of a run that stays root's ------------------------------------------------------

// Marks the process as one under the root-only rule for a scope.
struct RootOnlyRunFor {
    // Sets the rule for one scope. The destructor always sets it back to false rather than to the
    // earlier setting.
    explicit RootOnlyRunFor(bool on) { pkSetRootOnlyRun(on); }
    ~RootOnlyRunFor() { pkSetRootOnlyRun(false); }
};

// Another user's ids, which need no entry in the user data base.
constexpr uid_t kOtherUid = 4242;
constexpr gid_t kOtherGid = 4242;

// A run that stays root's starts the agent only where no user but root may change it: the
// program itself (its owner, a group or every user that may write it), a folder on its way or
// its own folder (which takes no name from another user, sticky bit or not), and a link on its
// way (one another user placed). Otherwise Init ends with 402 and message 5782 naming the agent
// and the cause, and nothing is started (the test agent, had it run, would have left its
// record). The installation's link to the agent (root's, in root's folder) and root's agent with
// a second name in root's folder are started; a missing agent ends with 1139 and message 5141;
// a run not under the rule starts another user's agent by its name, as before.
TEST_F(ConnectionTest, ARunThatStaysRootsStartsOnlyAnAgentNoUserButRootMayChange) {
    namespace fs = std::filesystem;
    // In every case the agent is addressed by this name under binDir. The refused messages name it
    // even when the cause lies in another folder or link.
    const std::string agent = binDir() + "/kyvrv5c";
    const std::string others = scratch.file("others");
    // Replaces the file at path with a copy of the fake agent, then sets its owner and mode. A
    // failed ASSERT here ends only the lambda, which is why the loop checks HasFatalFailure after
    // lay.
    const auto copyAgent = [](const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
        fs::remove(path);  // never through the link that stands there
        fs::copy_file(FAKE_AGENT_PATH, path);
        ASSERT_EQ(chown(path.c_str(), uid, gid), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    };
    // Builds the cause text for a file from its owner uid, group gid and mode string, as the
    // message inserts expect them.
    const auto fileCause = [](int uid, int gid, const char* permissions) {
        return formatted(kMsgRootOnlyCauseFile, uid, gid, permissions);
    };
    // lay builds each case's files. message is a function so its text is built only after lay and
    // Init have run.
    const struct Case {
        const char* what;
        bool rootOnly;
        std::function<void()> lay;
        int rc;
        std::function<std::string()> message;  // "" when the agent starts
    } cases[] = {
        {"the installation's link to the agent, root's in root's folder", true, [] {}, RC_OK, [] { return ""; }},
        {"root's agent with a second name in root's folder", true,
         [&] {
             copyAgent(agent, 0, 0, 0755);
             ASSERT_EQ(link(agent.c_str(), (agent + ".second").c_str()), 0);
         },
         RC_OK, [] { return ""; }},
        {"the agent of another user's", true, [&] { copyAgent(agent, kOtherUid, kOtherGid, 0755); }, RC_REQUEST_FAILED,
         [&] {
             return formatted(kMsgRootOnlyNameRefused, agent.c_str(), fileCause(kOtherUid, kOtherGid, "0755").c_str());
         }},
        {"root's agent that a group other than root's may write", true, [&] { copyAgent(agent, 0, kOtherGid, 0775); },
         RC_REQUEST_FAILED,
         [&] { return formatted(kMsgRootOnlyNameRefused, agent.c_str(), fileCause(0, kOtherGid, "0775").c_str()); }},
        {"root's agent that every user may write", true, [&] { copyAgent(agent, 0, 0, 0757); }, RC_REQUEST_FAILED,
         [&] { return formatted(kMsgRootOnlyNameRefused, agent.c_str(), fileCause(0, 0, "0757").c_str()); }},
        {"root's link to root's agent in another user's folder", true,
         [&] {
             copyAgent(others + "/kyvrv5c", 0, 0, 0755);
             useAgent(others + "/kyvrv5c");
         },
         RC_REQUEST_FAILED,
         [&] {
             return formatted(kMsgRootOnlyNameRefused, agent.c_str(),
                              formatted(kMsgRootOnlyCauseFolder, others.c_str()).c_str());
         }},
        {"root's link to another user's link in that user's folder", true,
         [&] {
             ASSERT_EQ(symlink(FAKE_AGENT_PATH, (others + "/link").c_str()), 0);
             ASSERT_EQ(lchown((others + "/link").c_str(), kOtherUid, kOtherGid), 0);
             useAgent(others + "/link");
         },
         RC_REQUEST_FAILED,
         [&] {
             return formatted(kMsgRootOnlyNameRefused, agent.c_str(),
                              formatted(kMsgRootOnlyCauseLink, (others + "/link").c_str()).c_str());
         }},
        {"root's agent in a folder of root's with the sticky bit that every user may add to", true,
         [&] {
             copyAgent(agent, 0, 0, 0755);
             // 01777 lets every user add names to the folder despite the sticky bit. The loop sets
             // the folder back to 0700 before each case and once more at the end.
             ASSERT_EQ(chmod(binDir().c_str(), 01777), 0);
         },
         RC_REQUEST_FAILED,
         [&] {
             return formatted(kMsgRootOnlyNameRefused, agent.c_str(),
                              formatted(kMsgRootOnlyCauseFolder, binDir().c_str()).c_str());
         }},
        {"no agent", true, [&] { useAgent(""); }, RC_RV5_AGENT_NOT_STARTED, [] { return textOf(5141); }},
        {"the agent of another user's, in a run not under the rule", false,
         [&] { copyAgent(agent, kOtherUid, kOtherGid, 0755); }, RC_OK, [] { return ""; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts the same way: a fresh folder owned by the other user, binDir at 0700,
        // no second name, and the fake agent path. Cases cannot see each other's files.
        fs::remove_all(others);
        ASSERT_TRUE(fs::create_directory(others));
        ASSERT_EQ(chown(others.c_str(), kOtherUid, kOtherGid), 0);
        ASSERT_EQ(chmod(binDir().c_str(), 0700), 0);
        fs::remove(agent + ".second");
        useAgent(FAKE_AGENT_PATH);
        c.lay();
        // A failed fatal assertion in lay ends the test, so Init never runs on a half-built case.
        if (HasFatalFailure()) return;
        std::remove(scratch.file("agent.record").c_str());
        // The rule is switched on only after lay, so the setup runs outside it. It is switched off
        // when the iteration ends.
        RootOnlyRunFor rule(c.rootOnly);
        RV5Connection connection;
        EXPECT_EQ(init(connection, kPassword), c.rc) << msg;
        EXPECT_EQ(std::string(msg), c.message());
        if (c.rc == RC_OK) {
            EXPECT_EQ(connection.Term(), RC_OK);
            // A started agent always sees binDir's kyvrv5c as argv[0], even when the test pointed
            // the agent path elsewhere.
            EXPECT_EQ(recordLines("argv[0]=").at(0), "argv[0]=" + agent);
        } else {
            EXPECT_TRUE(agentRecord().empty());
            EXPECT_EQ(connection.IsSetUp(), 0);
            EXPECT_EQ(connection.AgentPid(), -1);
        }
        EXPECT_FALSE(hasZombieChild());
    }
    ASSERT_EQ(chmod(binDir().c_str(), 0700), 0);
}

// What was looked at is what runs: the agent's name swapped, between the walk's look at the
// agent and its open, for root's own script (which would pass every check, and writes a mark
// when it runs) starts the agent that was looked at, never the script.
namespace swapped {
// The hook is a plain function pointer with no context, so its inputs and result live in these
// namespace globals.
std::string name, script;
bool done = false;
void swapAgent(const char* looked) {
    // Acts once, and only when the walk reports kyvrv5c. Later calls return at once, so the rename
    // cannot repeat.
    if (done || std::string(looked) != "kyvrv5c") return;
    // Moves the script onto the agent's name between the look and the open. done records that the
    // rename succeeded, and the test asserts on it.
    done = rename(script.c_str(), name.c_str()) == 0;
}
}  // namespace swapped

TEST_F(ConnectionTest, TheAgentOfARunThatStaysRootsIsTheFileItLookedAtNeverItsName) {
    useAgent(FAKE_AGENT_PATH);
    const std::string mark = scratch.file("script-ran");
    swapped::name = binDir() + "/kyvrv5c";
    swapped::script = scratch.write("script", "#!/bin/sh\ntouch '" + mark + "'\n");
    swapped::done = false;
    ASSERT_EQ(chmod(swapped::script.c_str(), 0755), 0);
    RootOnlyRunFor rule(true);
    // The hook is installed just before Init and removed just after it, so no later code runs with
    // it.
    pkSetOpenLookedHookForTest(swapped::swapAgent);
    RV5Connection connection;
    const int rc = init(connection, kPassword);
    pkSetOpenLookedHookForTest(nullptr);
    EXPECT_TRUE(swapped::done);
    EXPECT_EQ(rc, RC_OK) << msg;
    EXPECT_EQ(connection.Term(), RC_OK);
    // One argv[0] line shows the fake agent, the file that was looked at, ran once. The missing
    // mark shows the script never ran.
    EXPECT_EQ(recordLines("argv[0]=").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(mark));
}

TEST_F(ConnectionTest, AnAgentThatRefusesInitLeavesItsTextOrMessage5721) {
    useAgent(FAKE_AGENT_PATH);
    const struct {
        const char* name;
        const char* text;
        std::string expected;
    } cases[] = {
        {"with a text", "RVS9103E user or password refused", "RVS9103E user or password refused"},
        {"without a text", "", textOf(kMsgRv5InitFailed)},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The fake agent answers init with -9103, which Init returns unchanged. Its text, when
        // non-empty, becomes msg; otherwise msg gets the generic init-failure text.
        setEnv("FAKE_AGENT_INIT_RC", "-9103");
        setEnv("FAKE_AGENT_INIT_TEXT", testCase.text);
        RV5Connection connection;
        EXPECT_EQ(init(connection, kPassword), -9103);
        EXPECT_EQ(std::string(msg), testCase.expected);
        EXPECT_EQ(connection.IsSetUp(), 0);
        EXPECT_FALSE(hasZombieChild());
    }
}

TEST_F(ConnectionTest, AnUnknownInstanceIsReportedWithTheAgentsText) {
    RV5Connection connection;
    msg[0] = '\0';
    EXPECT_NE(connection.Init(kServer, kDatabase, "NOINST", kUser, kPassword, configFile().c_str(), dbName, msg,
                              sizeof msg, nullptr),
              RC_OK);
    EXPECT_NE(std::string(msg), "");
    EXPECT_NE(std::string(msg), textOf(kMsgRv5InitFailed));
    EXPECT_FALSE(hasZombieChild());
}

// ---- Operations through the real agent and the RV5 stand-in -------------------------------

TEST_F(ConnectionTest, TheImageSizeIsReportedMegabytesTimes1048576) {
    setEnv("RV5_STANDIN_FAULTS", "rv5Backup:sizemb=4096");
    RV5Connection connection;
    ASSERT_EQ(init(connection, kPassword), RC_OK) << msg;
    char stamp[kRv5TimestampSize] = {};
    uint64_t size = 0;
    int online = -1;
    ASSERT_EQ(connection.BackupTable(nullptr, stamp, &size, &online, 2, 1024, 1, 1, msg, sizeof msg), RC_OK) << msg;
    EXPECT_EQ(size, 4294967296ull);
    EXPECT_EQ(online, 1);
    EXPECT_EQ(strlen(stamp), 14u);
    EXPECT_EQ(connection.Term(), RC_OK);
    std::vector<rv5engine::CallLine> backups = calls("rv5Backup");
    ASSERT_FALSE(backups.empty());
}

TEST_F(ConnectionTest, ThePointInTimeReachesTheStandInOnlyWithTheFlagExactly1) {
    nfDate date{};
    // The date is laid out byte by byte: the year in two bytes, high byte first (2010 >> 8 and
    // 2010 & 0xFF), then month, day, hour, minute and second.
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&date);
    bytes[0] = 2010 >> 8;
    bytes[1] = 2010 & 0xFF;
    bytes[2] = 3;
    bytes[3] = 7;
    bytes[4] = 14;
    bytes[5] = 5;
    bytes[6] = 9;
    const struct {
        int flag;
        const char* stop;
    } cases[] = {
        {1, "2010-03-07-14.05.09.000000"}, {0, "9999-12-31-23.59.59.999999"}, {2, "9999-12-31-23.59.59.999999"}};
    RV5Connection connection;
    ASSERT_EQ(init(connection, kPassword), RC_OK) << msg;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.flag);
        admin({"calls", "--clear"});
        msg[0] = '\0';
        EXPECT_NE(connection.TableRollforward(testCase.flag, &date, kDatabase, nullptr, msg, sizeof msg), RC_OK);
        std::vector<rv5engine::CallLine> rollforwards = calls("rv5Rollforward");
        ASSERT_FALSE(rollforwards.empty());
        EXPECT_EQ(rollforwards.back().arg("stop"), testCase.stop);
    }
    EXPECT_EQ(connection.Term(), RC_OK);
}

// The agent's text runs up to 4861 characters; a caller's buffer of 1025 bytes gets 1024 of
// them and the terminator, and nothing beyond.
TEST_F(ConnectionTest, ALongAgentTextIsCutToTheCallersBuffer) {
    setEnv("RV5_STANDIN_FAULTS", "rv5Backup#1=-9105/text=5000");
    RV5Connection connection;
    ASSERT_EQ(init(connection, kPassword), RC_OK) << msg;
    // The buffer is 64 bytes larger than the 1025 passed in and is filled with 'Z'. The loop below
    // proves nothing was written past byte 1024.
    char guarded[1025 + 64];
    memset(guarded, 'Z', sizeof guarded);
    char stamp[kRv5TimestampSize] = {};
    uint64_t size = 99;
    int online = 99;
    EXPECT_NE(connection.BackupTable("KYVORA", stamp, &size, &online, 2, 1024, 1, 1, guarded, 1025), RC_OK);
    EXPECT_EQ(strlen(guarded), 1024u);
    for (size_t idx = 1025; idx < sizeof guarded; ++idx) ASSERT_EQ(guarded[idx], 'Z') << idx;
    // On failure the size and online outputs keep their 99s.
    EXPECT_EQ(size, 99u);  // outputs only on success
    EXPECT_EQ(online, 99);
    EXPECT_EQ(connection.Term(), RC_OK);
}

// The request fields of restore, roll-forward and delete as the agent receives them.
TEST_F(ConnectionTest, RestoreAndRollforwardFieldsFollowTheirFlags) {
    useAgent(FAKE_AGENT_PATH);
    RV5Connection connection;
    ASSERT_EQ(init(connection, kPassword), RC_OK) << msg;
    // The table space list is a run of null-terminated names ending in an empty one; the record
    // shows it as "TS1,TS2".
    const char list[] = "TS1\0TS2\0";
    EXPECT_EQ(connection.TableRestore(list, "20100307140509", "KYVDB", "ALT1", "/data", "/redirect", "/newlogs", 2,
                                      1024, 1, 1, 5, 0, 1, msg, sizeof msg),
              RC_OK);
    EXPECT_EQ(connection.TableRestore(nullptr, "20100307140509", "KYVDB", "ALT1", "/data", nullptr, nullptr, 2, 1024, 1,
                                      1, 0, 1, 2, msg, sizeof msg),
              RC_OK);
    EXPECT_EQ(connection.TableRollforward(1, nullptr, "KYVDB", "/logs", msg, sizeof msg), RC_OK);
    nfDate date{};
    date.year[0] = 2010 >> 8;
    date.year[1] = 2010 & 0xFF;
    date.mon = 3;
    date.day = 7;
    EXPECT_EQ(connection.TableRollforward(0, &date, "KYVDB", nullptr, msg, sizeof msg), RC_OK);
    EXPECT_EQ(connection.DeleteAlt("ALT1", msg, sizeof msg), RC_OK);
    EXPECT_EQ(connection.HistoryGetEntry(msg), RC_OK);
    EXPECT_EQ(connection.Term(), RC_OK);
    std::vector<std::string> requests = recordLines("request type=");
    ASSERT_EQ(requests.size(), 7u);
    EXPECT_EQ(requests[1],
              "request type=4 full=1 replace=1 list=TS1,TS2 timestamp=20100307140509 source=KYVDB target=ALT1 "
              "targetpath=/data redirect=/redirect newlogpath=/newlogs");
    // This call also passes ALT1 and paths, yet target, redirect and newlogpath arrive empty,
    // because its flag arguments differ from the first call's.
    EXPECT_EQ(requests[2],
              "request type=4 full=0 replace=0 list= timestamp=20100307140509 source=KYVDB target= targetpath=/data "
              "redirect= newlogpath=");
    EXPECT_EQ(requests[3], "request type=5 command=1 pitflag=1 pit= database=KYVDB logtarget=/logs");
    // pit= is empty in both roll-forwards: the first has flag 1 but no date, and the second has a
    // date but flag 0.
    EXPECT_EQ(requests[4], "request type=5 command=1 pitflag=0 pit= database=KYVDB logtarget=");
    EXPECT_EQ(requests[5], "request type=6 database=ALT1");
}

TEST_F(ConnectionTest, AValueTooLongForItsFieldIsRefusedAndNothingIsSent) {
    useAgent(FAKE_AGENT_PATH);
    RV5Connection connection;
    ASSERT_EQ(init(connection, kPassword), RC_OK) << msg;
    // 1025 characters is one too many for the field. The refusal names the value in the ZLD5728E
    // text, and nothing is sent.
    const std::string longPath(1025, 'p');
    EXPECT_EQ(connection.TableRestore(nullptr, "20100307140509", "KYVDB", "ALT1", longPath.c_str(), nullptr, nullptr, 2,
                                      1024, 1, 1, 0, 0, 1, msg, sizeof msg),
              RC_INTERNAL_ERROR);
    EXPECT_EQ(std::string(msg), "ZLD5728E The value " + longPath + " is too long for the request to the RV5 agent.\n");
    // The ten-character alternate name is refused the same way. The record then holds only two
    // requests, the init and the term.
    EXPECT_EQ(connection.DeleteAlt("ALTERNATE1", msg, sizeof msg), RC_INTERNAL_ERROR);
    EXPECT_EQ(connection.Term(), RC_OK);
    EXPECT_EQ(recordLines("request type=").size(), 2u);
}

// The agent's text of a successful roll-forward is copied too; other operations copy it only
// on failure.
TEST_F(ConnectionTest, OnlyTheRollforwardCopiesTheTextOfASuccess) {
    useAgent(FAKE_AGENT_PATH);
    // Makes every text from the fake agent five characters long, so a copied text shows up as
    // "mmmmm".
    setEnv("FAKE_AGENT_TEXT_LENGTH", "5");
    RV5Connection connection;
    ASSERT_EQ(init(connection, kPassword), RC_OK) << msg;
    msg[0] = '\0';
    // A successful ArchiveLog leaves msg empty; the successful roll-forward below does copy its
    // text.
    EXPECT_EQ(connection.ArchiveLog(msg, sizeof msg), RC_OK);
    EXPECT_STREQ(msg, "");
    EXPECT_EQ(connection.TableRollforward(0, nullptr, "KYVDB", nullptr, msg, sizeof msg), RC_OK);
    EXPECT_STREQ(msg, "mmmmm");
    EXPECT_EQ(connection.Term(), RC_OK);
}

}  // namespace
