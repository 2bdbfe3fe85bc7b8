// RV5 backup queries against the storage stand-in: leaders by name (active or every version,
// members never), a leader's members by its id, the table-space groups of full backups, and the
// complete query with the mail server's identity, its not-found messages and its logoff.
#include "rv5/kyvqrv5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "rv5/rv5groupfixture.h"
#include "formats/rv5objinfo.h"
#include "storage/qrtapiseam.h"

namespace {

using rv5engine::kDatabase;
using rv5engine::kNode;

// Counts the sessions ended through the storage library while it lives.
class TerminateCounter {
public:
    // Saves the entry point in place now so the destructor can put it back. The replacement is a
    // lambda with no captures, because only such a lambda converts to the function-pointer type.
    // It therefore reaches the saved function through the static realTerminate() rather than
    // through real_.
    TerminateCounter() : real_(QrtApiTestSeam::entryPoints().m_fnqrtTerminateP) {
        // The count is one static shared by every instance, so each new counter starts it again at
        // zero.
        count() = 0;
        realTerminate() = real_;
        // Each session end first bumps the count and then calls the saved function. The session is
        // therefore still really ended, and the code that function returns is passed back
        // unchanged.
        QrtApiTestSeam::entryPoints().m_fnqrtTerminateP = [](uint32_t handle) -> int16_t {
            ++count();
            return realTerminate()(handle);
        };
    }
    // Putting the saved entry point back keeps the counting from reaching later tests.
    ~TerminateCounter() { QrtApiTestSeam::entryPoints().m_fnqrtTerminateP = real_; }
    // A function-local static, so the lambda can reach the same counter without capturing
    // anything.
    static int& count() {
        static int value = 0;
        return value;
    }

private:
    static qrtTerminate_t& realTerminate() {
        static qrtTerminate_t fn = nullptr;
        return fn;
    }
    qrtTerminate_t real_;
};

class QueryTest : public rv5engine::Rv5GroupFixture {
protected:
    // Clears msg first, so a failed check prints only this call's text. Results are appended to
    // the caller's list, not replacing it. The full flag picks full-backup leaders (1) or
    // table-space leaders (0), and inactive widens the search to older versions.
    int leaders(Results& results, const char* name, int full, int inactive = 0, const char* server = kServer) {
        msg[0] = '\0';
        return queryRV5Tablespaces(handle, server, kNode, kDatabase, nullptr, inactive, full, name, &results, msg,
                                   sizeof msg);
    }
    // Renders catalog message message with up to two inserts, the way the requests fill msg, so
    // the tests can compare the text exactly.
    static std::string catalogOf(int message, const char* first = nullptr, const char* second = nullptr) {
        char text[2303];
        catalogText(text, sizeof text, message, first, second);
        return text;
    }
};

// ---- Leaders by name ---------------------------------------------------------------------------

TEST_F(QueryTest, OnlyTheInactiveFlag1WidensTheQueryToInactiveVersions) {
    tableSpaceBackup("MAILTS1", {"a.qfb"});
    tableSpaceBackup("MAILTS1", {"a.qfb", "b.qfb"});  // the first leader becomes inactive
    // Each case gives an inactive value and the number of leaders expected. Only 1 returns both
    // versions; 0 and 2 both return only the active leader.
    const struct {
        int inactive;
        size_t expected;
    } cases[] = {{0, 1}, {1, 2}, {2, 1}};
    for (const auto& testCase : cases) {
        // Labels any failure in this round with the inactive value being tried.
        SCOPED_TRACE(testCase.inactive);
        Results results;
        EXPECT_EQ(leaders(results, "MAILTS1", 0, testCase.inactive), RC_OK) << msg;
        EXPECT_EQ(results.getCount(), testCase.expected);
    }
}

TEST_F(QueryTest, LeadersAreFoundByNameAndMembersNever) {
    // Two table-space backups and one full backup. The wildcard query with full 0 must list only
    // the two table-space leaders. In the described lines the trailing number is 1 for a full
    // leader, 2 for a table-space leader and 4 for a member.
    tableSpaceBackup("MAILTS1", {"a.qfb", "b.qfb"});
    tableSpaceBackup("MAILTS2", {"c.qfb"});
    fullBackup({{"MAILTS1", {"a.qfb"}}});
    Results all;
    EXPECT_EQ(leaders(all, "*", 0), RC_OK) << msg;
    EXPECT_EQ(describe(all), (std::vector<std::string>{"/INST1/KYVDB/TSP /MAILTS1 2", "/INST1/KYVDB/TSP /MAILTS2 2"}));
    Results one;
    EXPECT_EQ(leaders(one, "MAILTS2", 0), RC_OK) << msg;
    EXPECT_EQ(describe(one), (std::vector<std::string>{"/INST1/KYVDB/TSP /MAILTS2 2"}));
    Results full;
    // With full 1 the name is the database, and the single full leader comes back under the FULL
    // path.
    EXPECT_EQ(leaders(full, kDatabase, 1), RC_OK) << msg;
    EXPECT_EQ(describe(full), (std::vector<std::string>{"/INST1/FULL /KYVDB 1"}));
    Results none;
    // An unknown name is not an error: the call returns RC_OK and leaves the list empty.
    EXPECT_EQ(leaders(none, "NOSUCH", 0), RC_OK) << msg;
    EXPECT_EQ(none.getCount(), 0u);
}

TEST_F(QueryTest, MembersFollowTheirLeaderAndAFullLeaderStandsAlone) {
    fullBackup({{"MAILTS1", {"a.qfb", "b.qfb"}}, {"MAILTS2", {"c.qfb"}}});
    Results full;
    ASSERT_EQ(leaders(full, kDatabase, 1), RC_OK) << msg;
    Results withSpaces;
    ASSERT_EQ(getTablespaceGroups(handle, kServer, &full, &withSpaces, msg, sizeof msg, 1), RC_OK) << msg;
    EXPECT_EQ(describe(withSpaces), (std::vector<std::string>{"/INST1/FULL /KYVDB 1", "/INST1/KYVDB/FULL /MAILTS1 2",
                                                              "/INST1/KYVDB/FULL /MAILTS2 2"}));
    Results spacesOnly;
    ASSERT_EQ(getTablespaceGroups(handle, kServer, &full, &spacesOnly, msg, sizeof msg, 0), RC_OK) << msg;
    EXPECT_EQ(describe(spacesOnly),
              (std::vector<std::string>{"/INST1/KYVDB/FULL /MAILTS1 2", "/INST1/KYVDB/FULL /MAILTS2 2"}));
    Results members;
    // Each leader of withSpaces is appended again, followed by its members in order. The full
    // leader has no members, so it stands alone at the front.
    ASSERT_EQ(queryQfbMembers(handle, kServer, &withSpaces, &members, msg, sizeof msg), RC_OK) << msg;
    EXPECT_EQ(describe(members),
              (std::vector<std::string>{"/INST1/FULL /KYVDB 1", "/INST1/KYVDB/FULL /MAILTS1 2",
                                        "/INST1/KYVDB/FULL /a.qfb 4", "/INST1/KYVDB/FULL /b.qfb 4",
                                        "/INST1/KYVDB/FULL /MAILTS2 2", "/INST1/KYVDB/FULL /c.qfb 4"}));
}

// The builders append: what the list held stays in front.
TEST_F(QueryTest, TheBuildersAppendToTheCallersList) {
    tableSpaceBackup("MAILTS1", {"a.qfb"});
    Results results;
    // The same query run twice on one list gives two records although only one backup exists,
    // because nothing is cleared between the calls.
    ASSERT_EQ(leaders(results, "MAILTS1", 0), RC_OK);
    ASSERT_EQ(leaders(results, "MAILTS1", 0), RC_OK);
    EXPECT_EQ(results.getCount(), 2u);
}

struct FailureCase {
    const char* name;
    int expected;
    std::string text;
};

TEST_F(QueryTest, AnUnknownFileSpaceAndATooLongNameAreReported) {
    tableSpaceBackup("MAILTS1", {"a.qfb"});
    Results leaderList;
    // A leader list obtained under the real server, to feed the member and group queries that are
    // then run under a server name the storage server does not know.
    ASSERT_EQ(leaders(leaderList, "MAILTS1", 0), RC_OK);
    Results results;
    // A server of which the storage server holds no file space.
    EXPECT_EQ(leaders(results, "*", 0, 0, "beta"), RC_NO_MATCHING_FS);
    EXPECT_EQ(std::string(msg), catalogOf(261, "beta"));
    msg[0] = '\0';
    EXPECT_EQ(queryQfbMembers(handle, "beta", &leaderList, &results, msg, sizeof msg), RC_NO_MATCHING_FS);
    EXPECT_NE(std::string(msg), "");
    msg[0] = '\0';
    // Given the same unknown server, the group query reports RC_NO_MATCHING_BACKUP instead of
    // RC_NO_MATCHING_FS.
    EXPECT_EQ(getTablespaceGroups(handle, "beta", &leaderList, &results, msg, sizeof msg, 1), RC_NO_MATCHING_BACKUP);
    EXPECT_NE(std::string(msg), "");
    // A file-space name over 1024 characters.
    const std::string longServer(1100, 's');
    // The too-long file-space name is refused with catalog message 212, both here and by the
    // member query.
    EXPECT_EQ(leaders(results, "*", 0, 0, longServer.c_str()), RC_FSNAME_TOO_LONG);
    EXPECT_EQ(std::string(msg), catalogOf(212));
    msg[0] = '\0';
    EXPECT_EQ(queryQfbMembers(handle, longServer.c_str(), &leaderList, &results, msg, sizeof msg), RC_FSNAME_TOO_LONG);
    EXPECT_EQ(std::string(msg), catalogOf(212));
    // A name that the low-level name cannot hold.
    const std::string longName(300, 'n');
    // A 300-character name gives RC_LL_TOO_LONG and catalog message 211.
    EXPECT_EQ(leaders(results, longName.c_str(), 0), RC_LL_TOO_LONG);
    EXPECT_EQ(std::string(msg), catalogOf(211));
    // Only the leader that queryQfbMembers appended before its member query failed.
    EXPECT_EQ(describe(results), (std::vector<std::string>{"/INST1/KYVDB/TSP /MAILTS1 2"}));
}

// ---- The complete query ----------------------------------------------------------------------

class CompleteQueryTest : public QueryTest {
protected:
    void SetUp() override {
        QueryTest::SetUp();
        // The mail server is set up only when the base fixture's setup raised no fatal failure.
        if (HasFatalFailure()) return;
        setUpMailServer();
    }
    // Builds the name list with a bounded copy into each entry's name field, clears msg, and runs
    // the whole request. No session handle is passed in: the request starts and ends its own
    // session, as the TerminateCounter tests show.
    int complete(Results& results, int full, const std::vector<std::string>& names) {
        CLinkedList<dbInfo_s> nameList;
        for (const auto& name : names) {
            dbInfo_s entry{};
            utCopy(entry.name, sizeof entry.name, name.c_str());
            nameList.addTail(entry);
        }
        msg[0] = '\0';
        return queryRV5BackupEri("", "", kNode, "kyvuser", "", nullptr, configFile().c_str(), nullptr, 0, full,
                                 &nameList, &results, msg, sizeof msg);
    }
};

TEST_F(CompleteQueryTest, AFullQueryListsEachFullBackupWithItsTableSpacesAndDatabases) {
    fullBackup({{"MAILTS1", {"a.qfb", "b.qfb"}}, {"MAILTS2", {"c.qfb"}}});
    // The table-space backup of MAILTS1 must not show up in a full query.
    tableSpaceBackup("MAILTS1", {"a.qfb"});
    Results results;
    results.addTail(S_qryRespBackupData{});  // emptied first
    ASSERT_EQ(complete(results, 1, {}), RC_OK) << msg;
    // Gives the same records, in the same order, as the chain of leaders, getTablespaceGroups and
    // queryQfbMembers above.
    EXPECT_EQ(describe(results),
              (std::vector<std::string>{"/INST1/FULL /KYVDB 1", "/INST1/KYVDB/FULL /MAILTS1 2",
                                        "/INST1/KYVDB/FULL /a.qfb 4", "/INST1/KYVDB/FULL /b.qfb 4",
                                        "/INST1/KYVDB/FULL /MAILTS2 2", "/INST1/KYVDB/FULL /c.qfb 4"}));
}

TEST_F(CompleteQueryTest, ATableSpaceQueryEndsAtTheFirstNameWithoutABackup) {
    tableSpaceBackup("MAILTS1", {"a.qfb", "b.qfb"});
    {
        Results results;
        // With MAILTS1 first, the missing NOSUCH after it is passed over: the call still succeeds
        // with MAILTS1 and its members.
        ASSERT_EQ(complete(results, 0, {"MAILTS1", "NOSUCH"}), RC_OK) << msg;
        EXPECT_EQ(describe(results),
                  (std::vector<std::string>{"/INST1/KYVDB/TSP /MAILTS1 2", "/INST1/KYVDB/TSP /a.qfb 4",
                                            "/INST1/KYVDB/TSP /b.qfb 4"}));
    }
    {
        Results results;
        // With NOSUCH first, the call fails before MAILTS1 is queried, so no record is added.
        EXPECT_EQ(complete(results, 0, {"NOSUCH", "MAILTS1"}), RC_NO_MATCHING_BACKUP);
        EXPECT_EQ(std::string(msg), catalogOf(kMsgRv5NoTableSpaceBackup, "NOSUCH", kServer));
        // Pins the rendered text of the catalog message with its two inserts, the table space and
        // the server.
        EXPECT_EQ(std::string(msg),
                  "ZLD5838E No backup of the RV5 table space NOSUCH of the mail server alpha was found on the storage "
                  "server.\n");
        EXPECT_EQ(results.getCount(), 0u);
    }
    {
        Results results;
        // A table-space query with an empty name list succeeds and finds nothing.
        EXPECT_EQ(complete(results, 0, {}), RC_OK) << msg;
        EXPECT_EQ(results.getCount(), 0u);
    }
}

TEST_F(CompleteQueryTest, AFullQueryWithoutFullBackupsEndsWith112AndLogsOff) {
    tableSpaceBackup("MAILTS1", {"a.qfb"});
    // Installed before the request so that it counts the request's own logoff. A count of exactly
    // 1 shows that the failing full query still ended its session once.
    TerminateCounter terminated;
    Results results;
    EXPECT_EQ(complete(results, 1, {}), RC_NO_MATCHING_BACKUP);
    EXPECT_EQ(
        std::string(msg),
        "ZLD5837E No backup of the whole RV5 database of the mail server alpha was found on the storage server.\n");
    EXPECT_EQ(TerminateCounter::count(), 1);
    EXPECT_EQ(results.getCount(), 0u);
}

// A failing builder keeps its code and text, and the session is still ended.
TEST_F(CompleteQueryTest, AFailedQueryStillLogsOff) {
    tableSpaceBackup("MAILTS1", {"a.qfb"});
    TerminateCounter terminated;
    CLinkedList<dbInfo_s> names;
    dbInfo_s name{};
    utCopy(name.name, sizeof name.name, "MAILTS1");
    names.addTail(name);
    Results results;
    // The first argument names the mail server. beta has no file space on the storage server, so
    // the request fails with RC_NO_MATCHING_FS and message 261, while the counter still sees one
    // logoff.
    EXPECT_EQ(queryRV5BackupEri("beta", "", kNode, "kyvuser", "", nullptr, configFile().c_str(), nullptr, 0, 0, &names,
                                &results, msg, sizeof msg),
              RC_NO_MATCHING_FS);
    EXPECT_EQ(std::string(msg), catalogOf(261, "beta"));
    EXPECT_EQ(TerminateCounter::count(), 1);
}

}  // namespace
