// Data mover: failures of a database backup run. Mail-server refusals end the online backup
// the right way (or not at all when it never began); a storage failure at any step leaves no
// new backup version active; management classes without a copy group or with different copy
// destinations refuse the backup.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbrunfixture.h"
#include "storage/queryeri.h"
#include "testutil/fifowatch.h"

using namespace dbtest;

namespace {

class DbBackupFailure : public DbRunFixture {
protected:
    // The flag the entry-point shims raise.
    static int*& flagToRaise() {
        static int* flag = nullptr;
        return flag;
    }
    static QFBBackupStart_fn& realStart() {
        static QFBBackupStart_fn fn = nullptr;
        return fn;
    }
    std::string activeIds(const DbRecord& db) {
        std::string ids;
        for (const S_qrtObjName& name : {dbName(db), dataName(db)})
            for (const S_qryRespBackupData& version : versions(name, QRT_STATE_ACTIVE))
                ids += std::to_string(version.objId.hi) + "." + std::to_string(version.objId.lo) + " ";
        return ids;
    }
    // Rewrites the storage options with the given class lines and logs on again.
    void storageOptions(const std::string& lines) {
        std::ofstream(options) << "SERVERNAME TESTSRV\nNODENAME NODE1\nSTOREDIR " << store << "\n"
                               << extraOptions() << lines;
        restart(nullptr);
    }
};

constexpr uint64_t kHeader = 512;

// What follows the mail server's text when a backup of name cannot begin.
std::string markRemedy(const std::string& name) {
    return "ZLD6473I If the mail server reports " + name +
           " as already in backup and no other backup of it is running, an interrupted backup left that mark: run "
           "kyvqrtc RESETdatabase " + name + ", then back it up again.\n";
}

}  // namespace

TEST_F(DbBackupFailure, AFileShorterThanItsStartSizeEndsTheBackupAsFailed) {
    DbRecord* db = createDb("short.qfb", 16);
    // Once the ring (3 buffers of 4 KB) has been filled and one more buffer read, the server
    // cuts the body to 1 KB: the file ends before the size that the backup's start reported.
    // The fourth buffer can only be read after the consumer emptied one, so the consumer has
    // sent its start message by then; a failure before that would cancel the run before the
    // consumer's first step and leave no server message at all.
    addHook("on-hwm short.qfb 16384 truncate 1024");
    EXPECT_EQ(backup(*db), RC_INTERNAL_ERROR);
    EXPECT_EQ(lastRun->m_DbFileSize64, kHeader + 16 * 1024);
    EXPECT_STREQ(lastRun->m_ErrorMsgP, "");
    EXPECT_EQ(db->info.actionRc, RC_INTERNAL_ERROR);
    EXPECT_EQ(callsOf("QFBBackupStop").size(), 1u);
    const std::vector<std::string> ends = callsOf("QFBBackupEnd");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_NE(ends[0].find("flags=1 -> 0"), std::string::npos) << ends[0];
    EXPECT_EQ(callsOf("QFBDbClose").size(), 1u);
    EXPECT_EQ(activeIds(*db), "");
    std::vector<std::string> events = serverEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], "NODE1\t2\tZLD5202\tThe backup of the database short.qfb of the mail server alpha failed.\n");
}

TEST_F(DbBackupFailure, AFailedBackupStartIsNeitherStoppedNorEnded) {
    DbRecord* db = createDb("nostart.qfb", 4);
    mailFaults("QFBBackupStart#*=7020");
    EXPECT_EQ(backup(*db), RC_MAIL_CALL_FAILED);
    const std::string text = mailText(7020);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(std::string(lastRun->m_ErrorMsgP), text + "\n" + markRemedy("nostart.qfb"));
    EXPECT_TRUE(callsOf("QFBBackupStop").empty());
    EXPECT_TRUE(callsOf("QFBBackupEnd").empty());
    EXPECT_EQ(callsOf("QFBDbClose").size(), 1u);
    std::vector<std::string> events = serverEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "NODE1\t2\tZLD5241\tThe mail server reported an error: " + text + "\n");
    // RUNPcms told the activity log which run failed and why.
    const std::string log = ScratchDir::read(logName);
    EXPECT_NE(log.find("ZLD5450E The backup on session 0 failed with return code 416."), std::string::npos) << log;
    EXPECT_NE(log.find(text), std::string::npos);
}

// A backup killed while it ran leaves the server's mark on the database: every later backup
// of it is refused until the mark is cleared, and the failure says how.
TEST_F(DbBackupFailure, AMarkLeftByAKilledBackupNamesTheReset) {
    DbRecord* db = createDb("marked.qfb", 4);
    mail("backup-mark marked.qfb");
    EXPECT_EQ(backup(*db), RC_MAIL_CALL_FAILED);
    EXPECT_EQ(std::string(lastRun->m_ErrorMsgP), mailText(7005) + "\n" + markRemedy("marked.qfb"));
    EXPECT_TRUE(callsOf("QFBBackupEnd").empty());
    const std::string log = ScratchDir::read(logName);
    EXPECT_NE(log.find("RESETdatabase marked.qfb"), std::string::npos) << log;
}

// The databases whose backup the mail server would not begin, told within a text's bound: one
// gets its remedy whole where it fits; several, or one whose remedy does not fit, get the remedy
// once and a line each, whole and in order, while room stays for the count of the rest, which
// ends the text when not all fit; the list starts on a line of its own; a full text takes
// nothing.
TEST_F(DbBackupFailure, TheListOfMarkedDatabasesNamesWhatFitsWholeAndCountsTheRest) {
    const std::string remedy =
        "ZLD6475I If the mail server reports any of these databases as already in backup and no other backup of it "
        "is running, an interrupted backup left that mark: run kyvqrtc RESETdatabase with its name, then back it up "
        "again.\n";
    const auto rest = [](int count) {
        return "ZLD6476I And " + std::to_string(count) + " more: see the activity log.\n";
    };
    const std::string failed = "ZLD5702E A call to the mail-server library failed.\n";
    const std::string longName = std::string(300, 'x') + ".qfb";
    const std::string kiloName = std::string(1000, 'k') + "/y.qfb";
    const struct Row {
        const char* what;
        std::string before;  // the text already there
        size_t size;
        std::vector<std::string> names;
        size_t named;
        std::string after;
    } rows[] = {
        {"one", failed, 2304, {"a.qfb"}, 1, failed + markRemedy("a.qfb")},
        {"two after a text without a line end", "text", 2304, {"a.qfb", "b/c.qfb"}, 2,
         "text\n" + remedy + "  a.qfb\n  b/c.qfb\n"},
        {"one whose remedy does not fit", "", 500, {longName}, 0, remedy + rest(1)},
        {"three of about 1 KB in a call's text", failed, 2304, {kiloName + "1", kiloName + "2", kiloName + "3"}, 1,
         failed + remedy + "  " + kiloName + "1\n" + rest(2)},
        {"four of which two fit with the count", "", remedy.size() + 2 * 9 + rest(2).size() + 1,
         {"n1.qfb", "n2.qfb", "n3.qfb", "n4.qfb"}, 2, remedy + "  n1.qfb\n  n2.qfb\n" + rest(2)},
        {"four that fit, the last in the room kept", "", remedy.size() + 3 * 9 + rest(1).size() + 1,
         {"n1.qfb", "n2.qfb", "n3.qfb", "n4.qfb"}, 4, remedy + "  n1.qfb\n  n2.qfb\n  n3.qfb\n  n4.qfb\n"},
        {"a full text", std::string(99, 't'), 100, {"a.qfb", "b.qfb"}, 0, std::string(99, 't')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::unique_ptr<DbRecord>> dbs;
        CLinkedList<KyvDbInfo_t*> list;
        for (const std::string& name : row.names) {
            dbs.emplace_back(new DbRecord(name, dataDir + "/" + name));
            list.addTail(&dbs.back()->info);
        }
        std::vector<char> text(row.size, '\0');
        memcpy(text.data(), row.before.c_str(), row.before.size() + 1);
        EXPECT_EQ(appendBackupMarkList(text.data(), text.size(), list, kMsgBackupMarksRestInLog), row.named);
        EXPECT_EQ(std::string(text.data()), row.after);
        list.freeAll();
    }
}

TEST_F(DbBackupFailure, MailRefusalsBeforeTheCopy) {
    mail("create good.qfb --kb 1");
    std::filesystem::create_directories(dataDir + "/folder");
    struct Case {
        const char* name;   // relative name
        const char* fault;  // mail fault, or null
        int expected;
        std::string text;
        size_t serverMessages;
    } cases[] = {
        {"missing.qfb", nullptr, RC_MAIL_CALL_FAILED, mailText(259), 1},
        {"folder", nullptr, RC_NOT_DB_MODE, "ZLD5420E The database is not in a mode that allows this operation.\n", 0},
        {"good.qfb", "QFBDbModeGet#*=7020", RC_MAIL_CALL_FAILED, mailText(7020), 1},
        {"good.qfb", "QFBDbGetLogInfo#*=7018", RC_MAIL_CALL_FAILED, mailText(7018), 1},
    };
    size_t events = 0;
    for (const Case& tc : cases) {
        SCOPED_TRACE(std::string(tc.name) + " " + (tc.fault != nullptr ? tc.fault : ""));
        mailFaults(tc.fault);
        clearMailCalls();
        DbRecord db(tc.name, dataDir + "/" + tc.name);
        EXPECT_EQ(backup(db), tc.expected);
        EXPECT_EQ(std::string(lastRun->m_ErrorMsgP), tc.text);
        events += tc.serverMessages;
        EXPECT_EQ(serverEvents().size(), events);
        // An online backup that began is stopped and ended as failed.
        const bool started = tc.fault != nullptr && std::string(tc.fault).find("GetLogInfo") != std::string::npos;
        EXPECT_EQ(callsOf("QFBBackupEnd").size(), started ? 1u : 0u);
        if (started) {
            EXPECT_NE(callsOf("QFBBackupEnd")[0].find("flags=1"), std::string::npos);
        }
    }
}

TEST_F(DbBackupFailure, ACancelAfterTheStartEndsTheBackupAsFailed) {
    DbRecord* db = createDb("cancel.qfb", 4);
    flagToRaise() = &cancelled;
    mailtest::PointerSwap<QFBBackupStart_fn> shim(
        DKyvApi::m_fnQFBBackupStartP, [](DHANDLE h, uint32_t flags, uint32_t* ctx, uint32_t* low, uint32_t* high) {
            STATUS rc = realStart()(h, flags, ctx, low, high);
            *flagToRaise() = 1;
            return rc;
        });
    realStart() = shim.saved();
    EXPECT_EQ(backup(*db), RC_CANCELLED);
    EXPECT_EQ(callsOf("QFBBackupStop").size(), 1u);
    const std::vector<std::string> ends = callsOf("QFBBackupEnd");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_NE(ends[0].find("flags=1 -> 0"), std::string::npos) << ends[0];
    EXPECT_TRUE(callsOf("QFBDbGetLogInfo").empty());
    EXPECT_EQ(activeIds(*db), "");
    EXPECT_TRUE(serverEvents().empty());
}

// A FIFO put in place of the database after the mail server began its backup (just before the
// image is read) is refused at the producer's open, which never waits; the backup ends as
// failed, naming it.
TEST_F(DbBackupFailure, AFifoSwappedInForTheDatabaseIsRefusedNotWaitedOn) {
    DbRecord* db = createDb("swapped.qfb", 4);
    static std::string* swapped = nullptr;
    static QFBDbGetLogInfo_fn realLogInfo = nullptr;
    swapped = &db->physicalName;
    mailtest::PointerSwap<QFBDbGetLogInfo_fn> shim(
        DKyvApi::m_fnQFBDbGetLogInfoP,
        [](DHANDLE h, uint32_t flags, BOOL* logged, UNIVERSALDOCID* logId, UNIVERSALDOCID* dbIId, uint32_t* extent) {
            STATUS rc = realLogInfo(h, flags, logged, logId, dbIId, extent);
            if (rename(swapped->c_str(), (*swapped + ".moved").c_str()) != 0 || mkfifo(swapped->c_str(), 0600) != 0)
                return static_cast<STATUS>(7020);
            return rc;
        });
    realLogInfo = shim.saved();
    FifoWatch watch(db->physicalName);
    EXPECT_EQ(backup(*db), RC_OPEN_READ_FAILED);
    EXPECT_FALSE(watch.waited());
    EXPECT_EQ(std::string(lastRun->m_ErrorMsgP), formatCatalogMessage(5766, db->physicalName.c_str()));
    const std::vector<std::string> ends = callsOf("QFBBackupEnd");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_NE(ends[0].find("flags=1"), std::string::npos) << ends[0];
    EXPECT_EQ(activeIds(*db), "");
    struct stat after;
    ASSERT_EQ(lstat(db->physicalName.c_str(), &after), 0);
    EXPECT_TRUE(S_ISFIFO(after.st_mode));
}

TEST_F(DbBackupFailure, ACancelBeforeTheOpenMakesNoMailCall) {
    DbRecord* db = createDb("early.qfb", 4);
    clearMailCalls();
    CBackupDb run(3, 4);
    prepare(run, *db, nullptr);
    cancelled = 1;
    int rc = -1;
    std::thread thread([&] { rc = run.RUN(); });
    thread.join();
    EXPECT_EQ(rc, RC_CANCELLED);
    EXPECT_EQ(mailCalls(), "");
}

TEST_F(DbBackupFailure, AStorageFailureAtAnyStepLeavesTheLastVersionActive) {
    DbRecord* db = createDb("kept.qfb", 12);
    ASSERT_EQ(backup(*db), 0);
    const std::string kept = activeIds(*db);
    ASSERT_FALSE(kept.empty());
    struct Case {
        std::string fault;
        int expected;
        int textCode;  // the storage code whose text the run shows; 0: none
        bool fatal;    // the session is lost
    } cases[] = {
        {"qrtBeginTxn#1=2106", RC_STORAGE_FAILED, QRT_RC_STORE_IO, false},
        {"qrtBeginTxn#1=157", RC_TXN_REFUSED, QRT_RC_WILL_ABORT, false},
        {"qrtBindMC#1=185", RC_EXCLUDED, QRT_RC_EXCLUDED, false},
        {"qrtBindMC#1=2106", RC_STORAGE_FAILED, QRT_RC_STORE_IO, false},
        {"qrtSendObj#1=2106", RC_STORAGE_FAILED, QRT_RC_STORE_IO, false},
        {"qrtSendData#1=155", RC_SEND_UNCOMPRESSED, QRT_RC_OBJECT_GREW, false},
        {"qrtSendData#2=2106", RC_STORAGE_FAILED, QRT_RC_STORE_IO, false},
        {"qrtSendData#1=157", RC_TXN_REFUSED, QRT_RC_WILL_ABORT, false},
        {"qrtSendData#2=-72", RC_STORAGE_FAILED, QRT_RC_CONNECTION_LOST, true},
        {"qrtEndSendObj#1=155", RC_SEND_UNCOMPRESSED, QRT_RC_OBJECT_GREW, false},
        {"qrtEndSendObj#1=-71", RC_STORAGE_FAILED, QRT_RC_COMM_FAILURE, true},
        {"qrtBindMC#2=185", RC_EXCLUDED, QRT_RC_EXCLUDED, false},
        {"qrtBindMC#2=157", RC_TXN_REFUSED, QRT_RC_WILL_ABORT, false},  // after the data object: aborted
        {"qrtSendObj#2=2106", RC_STORAGE_FAILED, QRT_RC_STORE_IO, false},
        {"qrtEndSendObj#2=2106", RC_STORAGE_FAILED, QRT_RC_STORE_IO, false},
        {"qrtEndTxn#1=2302:2106", RC_STORAGE_FAILED, QRT_RC_STORE_IO, false},
    };
    size_t events = serverEvents().size();
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.fault);
        restart(tc.fault.c_str());
        db->info.actionRc = 0;
        EXPECT_EQ(backup(*db), tc.expected);
        EXPECT_EQ(std::string(lastRun->m_ErrorMsgP), storageText(tc.textCode, handle));
        EXPECT_EQ(lastRun->m_bFatalApiRc, tc.fatal ? 1u : 0u);
        EXPECT_EQ(lastRun->needQrtEndTxn, 0u) << "no transaction is left open";
        EXPECT_EQ(activeIds(*db), kept);
        EXPECT_NE(callsOf("QFBBackupEnd").back().find("flags=1 -> 0"), std::string::npos);
        std::vector<std::string> ids = serverMessageIds();
        ASSERT_EQ(ids.size(), events + 2);
        EXPECT_EQ(ids[events], "ZLD5200");
        EXPECT_EQ(ids[events + 1], "ZLD5202");
        events = ids.size();
    }
}

TEST_F(DbBackupFailure, ManagementClassesWithoutCopyGroupOrWithOtherDestinations) {
    DbRecord* db = createDb("policy.qfb", 2);
    const std::string noCopyGroup = "ZLD0214E No backup copy group applies to the object on the storage server.\n";
    struct Case {
        const char* lines;
        int expected;
        int textCode;         // the storage code whose text the run shows; 0: none
        std::string catalog;  // the text the caller shows for a run without one
    } cases[] = {
        {"MGMTCLASS NOCOPY NOBACKUP\nINCLUDE *.DATA NOCOPY\n", RC_NO_DATA_COPY_GROUP, 0, noCopyGroup},
        {"MGMTCLASS NOCOPY NOBACKUP\nINCLUDE * NOCOPY\nINCLUDE *.DATA STANDARD\n", RC_NO_DB_COPY_GROUP, 0, noCopyGroup},
        {"MGMTCLASS ELSEWHERE OTHERPOOL\nINCLUDE *.DATA ELSEWHERE\n", RC_COPY_DEST_DIFFERS, 0,
         "ZLD0215E The data object and the database object of the backup are bound to management classes with "
         "different backup copy destinations.\n"},
        {"EXCLUDE *.DATA\n", RC_EXCLUDED, QRT_RC_EXCLUDED, ""},
        {"MGMTCLASS ELSEWHERE OTHERPOOL\nINCLUDE * ELSEWHERE\n", 0, 0, ""},  // both in the other pool: fine
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.lines);
        storageOptions(tc.lines);
        db->info.actionRc = 0;
        EXPECT_EQ(backup(*db), tc.expected);
        EXPECT_EQ(std::string(lastRun->m_ErrorMsgP != nullptr ? lastRun->m_ErrorMsgP : ""),
                  tc.textCode != 0 ? storageText(tc.textCode, handle) : "");
        if (!tc.catalog.empty()) {
            char text[kDbRunTextSize];
            qrtCatalogText(tc.expected, text, sizeof text);
            EXPECT_EQ(std::string(text), tc.catalog);
        }
        S_qryRespBackupData version;
        EXPECT_EQ(activeVersion(*db, &version), tc.expected == 0);
    }
}
