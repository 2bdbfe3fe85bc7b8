// Tests of the log backup query against the storage stand-in: its query names, the day
// filter, states, repeats, the order, codes and messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ut/rc.h"
#include "formats/sortorders.h"
#include "query/querylogbackup.h"
#include "query/storedbackups.h"

namespace querytest {
namespace {

// Runs the transaction-log backup query on the fixture's storage. The helper turns log names into
// logInfo_s records and passes the inactive flag, two optional day bounds and an optional compare.
// It collects the low-level names in result order along with the query names, message and
// not-found text. It also checks that every entry lies in the log file space and carries the log
// record. storeThreeDays registers the server and stores log numbers 1 to 3, one per day at 09:00.
// The tests cover how a log name becomes a query name, which versions and days are chosen,
// repeated names, the caller's order and the codes and messages of empty runs.
struct LogRun {
    int rc = -1;
    std::vector<std::string> listed;  // low-level names in result order
    std::vector<std::string> queryNames;
    std::string message;
    std::string notFound;
};

class LogBackupQueryTest : public StoredBackupsFixture {
protected:
    const time_t day1 = localTime(2026, 3, 1, 9);
    const time_t day2 = localTime(2026, 3, 2, 9);
    const time_t day3 = localTime(2026, 3, 3, 9);

    void storeThreeDays() {
        registerServer();
        ASSERT_EQ(storeLogBackup("S0000001.txn", 1, day1), 0);
        ASSERT_EQ(storeLogBackup("S0000002.txn", 2, day2), 0);
        ASSERT_EQ(storeLogBackup("S0000003.txn", 3, day3), 0);
    }

    // first and second are optional day bounds, where null leaves that side open; inactive 1 asks
    // for every version.
    LogRun query(const std::vector<std::string>& names, int inactive = 0, nfDate* first = nullptr,
                 nfDate* second = nullptr, int (*compare)(S_qryRespBackupData*, S_qryRespBackupData*) = nullptr) {
        LogRun run;
        CLinkedList<logInfo_s> logNames;
        for (const std::string& name : names) {
            logInfo_s info {};
            snprintf(info.name, sizeof info.name, "%s", name.c_str());
            logNames.addTail(info);
        }
        CLinkedList<S_qryRespBackupData> results;
        DKyvQueryLogBackupEri request(&status, handle, const_cast<char*>(server.c_str()), &logNames, inactive, first,
                                      second, &results, nullptr, &sessInfo, compare);
        run.rc = request.ProcessRequestDetails();
        for (const S_qryRespBackupData& entry : storagetest::toVector(results)) {
            run.listed.push_back(entry.objName.ll);
            EXPECT_STREQ(entry.objName.fs, "/kyv1.KYVLOGS");
            EXPECT_EQ(reinterpret_cast<const logObjInfo_s*>(entry.objInfo)->kyvoraRetVersion, 900u);
        }
        for (const S_qrtObjName& name : storagetest::toVector(const_cast<CLinkedList<S_qrtObjName>&>(request.GetLogQueryNames())))
            run.queryNames.push_back(std::string(name.hl) + "|" + name.ll);
        run.message = request.GetMessageBuffer();
        run.notFound = request.GetNotFoundText();
        return run;
    }
};

// Each log name yields one query name. The high-level part ends in "*" when there is room, and
// ".txn" is added when the name has no extension and the result fits. Nothing is stored, so every
// run ends in RC_NO_LOG_BACKUP.
TEST_F(LogBackupQueryTest, QueryNamesOfLogFileNames) {
    registerServer();
    struct Case {
        std::string logName;
        std::string name;
    } cases[] = {
        {"S0000001", "*|/S0000001.txn"},                 // no delimiter, no ".": ".txn"
        {"S0000001.TXN", "*|/S0000001.TXN"},             // own extension and case kept
        {"*", "*|/*"},
        {"logs/S1", "/logs*|/S1.txn"},
        {"/logs/a/S1.txn", "/logs/a*|/S1.txn"},
        {"//logs/S1", "/logs*|/S1.txn"},                 // leading delimiters do not count
        {"logs*/S1", "/logs*|/S1.txn"},                  // already ends in "*"
        {"/" + std::string(1023, 'd') + "/S1", "/" + std::string(1023, 'd') + "|/S1.txn"},  // 1024: no "*"
        {"x/" + std::string(252, 'l'), "/x*|/" + std::string(252, 'l')},                    // 253: no ".txn"
        {"x/" + std::string(251, 'l'), "/x*|/" + std::string(251, 'l') + ".txn"},
    };
    for (const Case& c : cases) {
        LogRun run = query({c.logName});
        EXPECT_EQ(run.rc, RC_NO_LOG_BACKUP) << c.logName;
        ASSERT_EQ(run.queryNames.size(), 1u) << c.logName;
        EXPECT_EQ(run.queryNames[0], c.name) << c.logName;
    }
}

TEST_F(LogBackupQueryTest, ListsByNameNewestFirstAndEachObjectOnce) {
    storeThreeDays();
    // With a second version of log 1 on day3, the active query lists that name once and the
    // all-versions query twice.
    ASSERT_EQ(storeLogBackup("S0000001.txn", 1, day3), 0);  // a second version of the name
    LogRun active = query({"S0000001", "S0000003.txn"});
    ASSERT_EQ(active.rc, RC_OK) << active.message;
    EXPECT_EQ(active.listed, std::vector<std::string>({"/S0000001.txn", "/S0000003.txn"}));
    LogRun all = query({"S0000001", "S0000003.txn"}, 1);
    ASSERT_EQ(all.rc, RC_OK);
    EXPECT_EQ(all.listed, std::vector<std::string>({"/S0000001.txn", "/S0000001.txn", "/S0000003.txn"}));
    // The inactive flag 2 is not 1: active only.
    EXPECT_EQ(query({"S0000001"}, 2).listed.size(), 1u);
    // The same name twice: the storage server answers twice, the list holds each object once.
    EXPECT_EQ(query({"S0000001", "S0000001"}).listed.size(), 1u);
}

// A first bound alone selects that single day, and with a second bound the range spans both days.
// A second bound alone filters nothing, as all three logs come back after day1. A first bound
// carrying a time of day, as nfDateOf gives, excludes its own day, so alone it selects nothing.
TEST_F(LogBackupQueryTest, ListsByDay) {
    storeThreeDays();
    nfDate first = dayOf(day2);
    EXPECT_EQ(query({"*"}, 0, &first).listed, std::vector<std::string>({"/S0000002.txn"}));
    nfDate second = dayOf(day3);
    EXPECT_EQ(query({"*"}, 0, &first, &second).listed,
              std::vector<std::string>({"/S0000002.txn", "/S0000003.txn"}));
    nfDate lateFirst = nfDateOf(day2);  // 09:00: its own day is excluded
    EXPECT_EQ(query({"*"}, 0, &lateFirst, &second).listed, std::vector<std::string>({"/S0000003.txn"}));
    nfDate onlySecond = dayOf(day1);
    EXPECT_EQ(query({"*"}, 0, nullptr, &onlySecond).listed.size(), 3u);
    nfDate noonFirst = nfDateOf(day2);
    LogRun none = query({"*"}, 0, &noonFirst);
    EXPECT_EQ(none.rc, RC_NO_LOG_BACKUP);
    EXPECT_EQ(none.message, "ZLD5332E No backup of the transaction log was found.\n");
}

TEST_F(LogBackupQueryTest, CallersOrderAndNamesNotFound) {
    storeThreeDays();
    // compareLogNumber sorts by log number whatever order the names came in. S0000009 matched
    // nothing and is reported as spelled, without the added ".txn".
    LogRun byNumber = query({"S0000003.txn", "S0000001.txn", "S0000009"}, 0, nullptr, nullptr, compareLogNumber);
    ASSERT_EQ(byNumber.rc, RC_OK);
    EXPECT_EQ(byNumber.listed, std::vector<std::string>({"/S0000001.txn", "/S0000003.txn"}));
    EXPECT_EQ(byNumber.notFound, "S0000009");
    LogRun newest = query({"*"}, 0, nullptr, nullptr, compareQryRespBackupDataBackInsDateDesc);
    EXPECT_EQ(newest.listed, std::vector<std::string>({"/S0000003.txn", "/S0000002.txn", "/S0000001.txn"}));
}

TEST_F(LogBackupQueryTest, NothingFoundAndNoFileSpace) {
    // Without a registered server no log file space exists. A space of another type changes the
    // code to RC_NO_MATCHING_BACKUP and lists every log name.
    LogRun noSpace = query({"S0000001"});
    EXPECT_EQ(noSpace.rc, RC_NO_MATCHING_FS);
    EXPECT_EQ(noSpace.message,
              "ZLD5810E The storage server holds no transaction-log file space of the mail server kyv1.\n");

    ASSERT_EQ(registerSpace(logSpace().c_str(), "OtherType"), 0);
    LogRun wrongType = query({"S0000001", "S0000002"});
    EXPECT_EQ(wrongType.rc, RC_NO_MATCHING_BACKUP);
    EXPECT_EQ(wrongType.message,
              "ZLD5812E No transaction-log backup matching S0000001,S0000002 was found for the mail server kyv1.\n");
}

TEST_F(LogBackupQueryTest, NothingFoundKeepsTheQueryNames) {
    registerServer();
    // This contrasts with the partial miss above: here the not-found text holds the built query
    // names with "*" and ".txn", not the names as given.
    LogRun run = query({"S0000007", "logs/S8"});
    EXPECT_EQ(run.rc, RC_NO_LOG_BACKUP);
    EXPECT_EQ(run.message, "ZLD5332E No backup of the transaction log was found.\n");
    // Nothing found ends the run before the names are translated back.
    EXPECT_EQ(run.notFound, "*/S0000007.txn,/logs*/S8.txn");
}

TEST_F(LogBackupQueryTest, NameTooLongStopsBeforeAnyQuery) {
    registerServer();
    // The 300-character last part of the second name stops the whole request, although the first
    // name is valid.
    LogRun run = query({"S1", "x/" + std::string(300, 'l')});
    EXPECT_EQ(run.rc, RC_LL_TOO_LONG);
    EXPECT_EQ(run.message, "ZLD0211E The last component of a name is longer than 255 characters.\n");
}

TEST_F(LogBackupQueryTest, OwnLogonForm) {
    storeThreeDays();
    QrtApiLogonInfo_t logon {};
    CLinkedList<logInfo_s> logNames;
    logInfo_s all {};
    snprintf(all.name, sizeof all.name, "*");
    logNames.addTail(all);
    CLinkedList<S_qryRespBackupData> results;
    // Uses the logon form with inactive 1 and "*", so all three stored logs are listed.
    DKyvQueryLogBackupEri request(&logon, const_cast<char*>(server.c_str()), &logNames, 1, nullptr, nullptr, &results,
                                  nullptr);
    EXPECT_EQ(request.ProcessRequest(), RC_OK) << request.GetMessageBuffer();
    EXPECT_EQ(results.getCount(), 3u);
}

}  // namespace
}  // namespace querytest
