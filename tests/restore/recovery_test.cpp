// Tests of the recovery with logs fetched on demand: a logged database backed up, written to
// over several log extents that are archived (and so gone from the log folder), restored as
// "<physical>.dad" and recovered by the mail stand-in, which asks for each archived extent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "restore/recoveryfixture.h"

namespace restoretest {
namespace {

constexpr const char* kDb = "mail/a.qfb";

class RecoveryTest : public RecoveryFixture {
protected:
    // The begin records' targets, file names only.
    static std::vector<std::string> targets(const StatusRecorder& recorder) {
        std::vector<std::string> names;
        for (const SeenRecord& seen : recorder.ofType(STATUS_BEGIN))
            names.push_back(std::filesystem::path(seen.second).filename().string());
        return names;
    }
    // A message as the storage server's activity log keeps it: "ZLD<number>", a tab, the text.
    template <typename... Inserts>
    static std::string serverText(int number, Inserts... inserts) {
        const std::string full = text(number, inserts...);
        const size_t blank = full.find(' ');
        return "ZLD" + std::to_string(number) + "\t" + (blank != std::string::npos ? full.substr(blank + 1) : full);
    }
    // A logged database backed up after a first write at `now`, then one write per extent
    // (byte 0x41 + n at offset 4096 * n, at now + 100 * n) for n from 1 to `extents`, the
    // extents archived.
    void timedWritesArchived(time_t now, int extents) {
        telva(std::string("create ") + kDb + " --kb 64 --logged --seed 3");
        telva(std::string("write ") + kDb + " --offset 0 --len 512 --byte 40 --time " + micros(now));
        ASSERT_EQ(backupDb(kDb), 0);
        for (int extentIdx = 1; extentIdx <= extents; ++extentIdx) {
            char byteText[16];
            snprintf(byteText, sizeof byteText, "%02X", 0x40 + extentIdx);
            timedWrite(extentIdx, byteText, now + 100 * extentIdx);
        }
        endRequest();
        archiveLogs();
    }
    // Writes one byte value over 1024 bytes at offset 4096 * slot with the given time, then
    // switches the log.
    void timedWrite(int slot, const char* byte, time_t when) {
        telva(std::string("write ") + kDb + " --offset " + std::to_string(4096 * slot) + " --len 1024 --byte " + byte +
              " --time " + micros(when));
        telva("log-switch");
    }
};

TEST_F(RecoveryTest, RecoversThroughEveryArchivedExtentInOrderAndPrefetchesTheNext) {
    std::vector<ArchivedExtent> archived = loggedDbWithArchivedLogs(kDb, 4);
    ASSERT_EQ(archived.size(), 5u);
    ASSERT_TRUE(archived.back().active);
    const std::string liveDigest = contentDigest(kDb);
    loseAndRestore(kDb);
    clearCalls();
    StorageCalls calls;
    StatusRecorder recorder;
    StatusCallBack callBack(StatusRecorder::record, &recorder);

    ASSERT_EQ(recover({dad(kDb)}, nullptr, 1, 0, &callBack), 0) << message;

    EXPECT_EQ(callbackNumbers(), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(callsOf("QFBRecoverDatabases"), (std::vector<std::string>{"QFBRecoverDatabases flags=32 pit=0 -> 0"}));
    // The first log is fetched when asked for, each later one ahead of its request; the
    // backup of the active log is never fetched.
    EXPECT_EQ(targets(recorder), (std::vector<std::string>{"ext00000001.tlx", "ext00000002.tlx.dad",
                                                           "ext00000003.tlx.dad", "ext00000004.tlx.dad"}));
    EXPECT_EQ(calls.getObjects(), 4);
    EXPECT_EQ(calls.backupQueries(), 1);
    EXPECT_EQ(contentDigest(dad(kDb)), liveDigest);
    EXPECT_EQ(shown(dad(kDb), "recovered"), "end");
    EXPECT_EQ(dadFilesIn(translog()), std::vector<std::string>{});
    EXPECT_EQ(logsRestored, 4u);
    uint64_t archivedBytes = 0;
    for (size_t extentIdx = 0; extentIdx < 4; ++extentIdx) archivedBytes += archived[extentIdx].bytes.size();
    EXPECT_EQ(bytes, archivedBytes);
    EXPECT_GE(seconds, 0.0);
    EXPECT_STREQ(message, "");
    EXPECT_EQ(g_LogPrefetch, 1);
    const std::vector<std::string> sent = serverMessages();
    ASSERT_FALSE(sent.empty());
    EXPECT_NE(std::find(sent.begin(), sent.end(), serverText(kMsgLogRestoreBegins, "alpha")), sent.end());
    EXPECT_EQ(sent.back(),
              serverText(kMsgRecoverySummary, "alpha", 4u, std::to_string(archivedBytes).c_str(), seconds));
}

TEST_F(RecoveryTest, FlagsFollowThePointInTimeAndTheAlternateFolder) {
    const time_t now = time(nullptr) + 10;
    timedWritesArchived(now, 2);
    const std::string altFolder = scratch.file("altlogs");
    telva("set TRANSLOG_RECOVER_PATH=" + altFolder);
    beginRequest();
    S_qryRespBackupData version = activeVersion(kDb);
    nfDate between = querytest::nfDateOf(now + 150);

    struct Case {
        bool pointInTime;
        int altPath;
        std::string flags;
        int lastByte;  // the byte of the second write after the recovery
    };
    const Case cases[] = {{false, 0, "flags=32", 0x42},
                          {false, 1, "flags=96", 0x42},
                          {true, 0, "flags=8", -2},
                          {true, 1, "flags=72", -2}};
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.flags);
        ASSERT_EQ(restoreDbInto(version, dad(kDb)), 0);
        const int untouched = bodyByte(dad(kDb), 4096 * 2);
        clearCalls();
        StatusRecorder recorder;
        StatusCallBack callBack(StatusRecorder::record, &recorder);
        ASSERT_EQ(recover({dad(kDb)}, testCase.pointInTime ? &between : nullptr, 1, testCase.altPath, &callBack), 0)
            << message;
        const std::vector<std::string> recoveries = callsOf("QFBRecoverDatabases");
        ASSERT_EQ(recoveries.size(), 1u);
        EXPECT_NE(recoveries[0].find(testCase.flags + " "), std::string::npos) << recoveries[0];
        EXPECT_EQ(bodyByte(dad(kDb), 4096), 0x41);
        EXPECT_EQ(bodyByte(dad(kDb), 4096 * 2), testCase.lastByte == -2 ? untouched : testCase.lastByte);
        EXPECT_EQ(shown(dad(kDb), "recovered"), testCase.pointInTime ? "pit" : "end");
        const std::vector<SeenRecord> begins = recorder.ofType(STATUS_BEGIN);
        ASSERT_FALSE(begins.empty());
        EXPECT_EQ(std::filesystem::path(begins[0].second).parent_path().string(),
                  testCase.altPath == 1 ? altFolder : translog());
        EXPECT_EQ(dadFilesIn(altFolder), std::vector<std::string>{});
        EXPECT_EQ(dadFilesIn(translog()), std::vector<std::string>{});
    }
}

TEST_F(RecoveryTest, APointInTimeThatCannotBeConvertedGives1309AndStartsNothing) {
    loggedDbWithArchivedLogs(kDb, 1);
    loseAndRestore(kDb);
    mailFaults("TstampLocalToGM#*=1");
    clearCalls();
    StorageCalls calls;
    nfDate pit = querytest::nfDateOf(time(nullptr));

    EXPECT_EQ(recover({dad(kDb)}, &pit), RC_PARSE_BAD_PIT);

    EXPECT_TRUE(callsOf("QFBRecoverDatabases").empty());
    EXPECT_EQ(calls.getObjects(), 0);
    EXPECT_STREQ(message, "");
    EXPECT_EQ(logsRestored, 0u);
    EXPECT_EQ(shown(dad(kDb), "recovered"), "no");
}

TEST_F(RecoveryTest, CancelledOnEntryGives415AndCallsNothing) {
    loggedDbWithArchivedLogs(kDb, 1);
    loseAndRestore(kDb);
    clearCalls();
    cancelled = 1;

    EXPECT_EQ(recover({dad(kDb)}), RC_CANCELLED);

    EXPECT_TRUE(callsOf("QFBRecoverDatabases").empty());
    EXPECT_EQ(seconds, 0.0);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(logsRestored, 0u);
    EXPECT_STREQ(message, "");
}

TEST_F(RecoveryTest, AMissingExtentGives402WithTheCallbacksText) {
    std::vector<ArchivedExtent> archived = loggedDbWithArchivedLogs(kDb, 3);
    // The archived extent 2 is gone from the storage server.
    deleteStoredLog("ext00000002.tlx");
    loseAndRestore(kDb);
    clearCalls();

    EXPECT_EQ(recover({dad(kDb)}), RC_REQUEST_FAILED);

    uint32_t words[4];
    logIdWords(archived[1].logId, words);
    EXPECT_EQ(std::string(message),
              text(5704, (translog() + "/ext00000002.tlx").c_str(), words[0], words[1], words[2], words[3], 2u));
    EXPECT_EQ(callbackNumbers(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(shown(dad(kDb), "recovered"), "no");
    EXPECT_EQ(logsRestored, 1u);
    EXPECT_EQ(dadFilesIn(translog()), std::vector<std::string>{});
    // The mail server's text went to the storage server, and the summary still follows the
    // restores.
    const std::vector<std::string> sent = serverMessages();
    EXPECT_NE(std::find(sent.begin(), sent.end(), serverText(kMsgMailServerError, mailText(7015).c_str())), sent.end())
        << ::testing::PrintToString(sent);
    EXPECT_EQ(sent.back(), serverText(kMsgRecoverySummary, "alpha", 1u, std::to_string(bytes).c_str(), seconds));
}

TEST_F(RecoveryTest, AMailServerFailureGives416WithItsTextAndTheFileItFailedOn) {
    loggedDbWithArchivedLogs(kDb, 1);
    loseAndRestore(kDb);
    telva("create mail/unrestored.qfb --kb 16 --logged");
    const std::string longName = "/" + std::string(2400, 'n') + "/tail.qfb.dad";
    const std::string onFile = text(kMsgRecoveryFailedOn);

    struct Case {
        const char* label;
        std::vector<std::string> files;
        const char* fault;
        const char* failedFile;  // the file the message ends with, or null
        int mailRc;              // the mail server's status, 0: as its call log shows it
    };
    const std::string unrestored = physical("mail/unrestored.qfb");
    const Case cases[] = {
        {"second file not restored", {dad(kDb), unrestored}, nullptr, unrestored.c_str(), 0},
        {"name cut at the front", {longName}, nullptr, longName.c_str(), 259},
        {"no file named", {dad(kDb)}, "QFBRecoverDatabases#1=7018", nullptr, 0},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        mailFaults(testCase.fault);
        clearCalls();
        EXPECT_EQ(recover(testCase.files), RC_MAIL_CALL_FAILED);
        const std::vector<std::string> recoveries = callsOf("QFBRecoverDatabases");
        ASSERT_EQ(recoveries.size(), 1u);
        const size_t arrow = recoveries[0].rfind("-> ");
        ASSERT_TRUE(testCase.mailRc != 0 || arrow != std::string::npos) << recoveries[0];
        const int mailRc = testCase.mailRc != 0 ? testCase.mailRc : std::stoi(recoveries[0].substr(arrow + 3));
        std::string expected = mailText(mailRc);
        if (testCase.failedFile != nullptr) {
            expected += " " + onFile;
            const std::string name = testCase.failedFile;
            const size_t room = kLogMsgSize - 1 - expected.size();
            expected += name.size() <= room ? name : "..." + name.substr(name.size() - (room - 3));
        }
        EXPECT_EQ(std::string(message), expected);
        EXPECT_LE(strlen(message), kLogMsgSize - 1);
        EXPECT_TRUE(callbackNumbers().empty());
    }
}

TEST_F(RecoveryTest, NothingIsPrefetchedOverAFileOfThatName) {
    std::vector<ArchivedExtent> archived = loggedDbWithArchivedLogs(kDb, 4);
    const std::string liveDigest = contentDigest(kDb);
    loseAndRestore(kDb);
    std::ofstream(translog() + "/ext00000003.tlx") << "an old copy";
    StatusRecorder recorder;
    StatusCallBack callBack(StatusRecorder::record, &recorder);

    ASSERT_EQ(recover({dad(kDb)}, nullptr, 1, 0, &callBack), 0) << message;

    // Log 3 is fetched when asked for, into its own name; log 4 ahead again.
    EXPECT_EQ(targets(recorder), (std::vector<std::string>{"ext00000001.tlx", "ext00000002.tlx.dad", "ext00000003.tlx",
                                                           "ext00000004.tlx.dad"}));
    EXPECT_EQ(contentDigest(dad(kDb)), liveDigest);
    EXPECT_EQ(dadFilesIn(translog()), std::vector<std::string>{});
}

TEST_F(RecoveryTest, WithoutPrefetchEveryLogIsFetchedWhenAskedFor) {
    loggedDbWithArchivedLogs(kDb, 3);
    const std::string liveDigest = contentDigest(kDb);
    loseAndRestore(kDb);
    StatusRecorder recorder;
    StatusCallBack callBack(StatusRecorder::record, &recorder);

    ASSERT_EQ(recover({dad(kDb)}, nullptr, 0, 0, &callBack), 0) << message;

    EXPECT_EQ(targets(recorder), (std::vector<std::string>{"ext00000001.tlx", "ext00000002.tlx", "ext00000003.tlx"}));
    EXPECT_EQ(contentDigest(dad(kDb)), liveDigest);
}

// The storage get of the third log restore (extent 3, fetched ahead) begins only once the
// recovery stops the restore it no longer needs: the prefetch is still running when the
// recovery ends, however the threads are scheduled.
struct HeldThirdGet {
    HeldThirdGet() {
        real() = QrtApiTestSeam::entryPoints().m_fnqrtBeginGetDataP;
        calls() = 0;
        QrtApiTestSeam::entryPoints().m_fnqrtBeginGetDataP = [](uint32_t handle, int mountWait, qrtGetType type,
                                                                qrtGetList* list) -> int16_t {
            if (++calls() >= 3)
                while (__atomic_load_n(&g_RestoreCancelled, __ATOMIC_SEQ_CST) == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return real()(handle, mountWait, type, list);
        };
    }
    ~HeldThirdGet() { QrtApiTestSeam::entryPoints().m_fnqrtBeginGetDataP = real(); }
    static qrtBeginGetData_t& real() {
        static qrtBeginGetData_t fn = nullptr;
        return fn;
    }
    static std::atomic<int>& calls() {
        static std::atomic<int> count{0};
        return count;
    }
};

TEST_F(RecoveryTest, AnUnclaimedPrefetchIsStoppedAndACancelArrivingMeanwhileIsKept) {
    const time_t now = time(nullptr) + 10;
    timedWritesArchived(now, 3);
    beginRequest();
    loseAndRestore(kDb);
    nfDate between = querytest::nfDateOf(now + 150);
    // The status function records, and cancels the request (as an interrupt would) when the end
    // record of a stopped log restore arrives: while the recovery waits for that restore.
    StatusRecorder recorder;
    recorder.onRecord = [this](const statusData_s& data) {
        if (data.type == STATUS_END && data.u.end.rc == RC_LOG_RESTORE_STOPPED)
            __atomic_store_n(&cancelled, 1, __ATOMIC_SEQ_CST);
    };
    StatusCallBack callBack(StatusRecorder::record, &recorder);
    HeldThirdGet held;

    EXPECT_EQ(recover({dad(kDb)}, &between, 1, 0, &callBack), RC_CANCELLED);

    // The recovery ended in extent 2 while extent 3 was being fetched ahead: that restore
    // stopped with 1310, its file is gone, and the cancel that came meanwhile stays.
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(callbackNumbers(), (std::vector<uint32_t>{1, 2}));
    const std::vector<SeenRecord> ends = recorder.ofType(STATUS_END);
    ASSERT_EQ(ends.size(), 3u);
    // Named by the log, or by its target when it was stopped before its search.
    EXPECT_EQ(std::filesystem::path(ends[2].name).filename().string().rfind("ext00000003.tlx", 0), 0u) << ends[2].name;
    EXPECT_EQ(ends[2].rc, static_cast<uint32_t>(RC_LOG_RESTORE_STOPPED));
    EXPECT_EQ(ends[2].text, "");
    EXPECT_EQ(dadFilesIn(translog()), std::vector<std::string>{});
    EXPECT_EQ(shown(dad(kDb), "recovered"), "pit");
    EXPECT_EQ(bodyByte(dad(kDb), 4096), 0x41);
    EXPECT_NE(bodyByte(dad(kDb), 4096 * 2), 0x42);
}

// The callback fails only because of the cancel: the recovery ends as cancelled, not as failed.
TEST_F(RecoveryTest, ACancelWhileALogIsFetchedGives415) {
    loggedDbWithArchivedLogs(kDb, 2);
    loseAndRestore(kDb);
    // The status function records, and cancels the request (as an interrupt would) at the begin
    // record of the first log restore: while the mail server waits for that log.
    StatusRecorder recorder;
    recorder.onRecord = [this](const statusData_s& data) {
        if (data.type == STATUS_BEGIN) __atomic_store_n(&cancelled, 1, __ATOMIC_SEQ_CST);
    };
    StatusCallBack callBack(StatusRecorder::record, &recorder);

    EXPECT_EQ(recover({dad(kDb)}, nullptr, 1, 0, &callBack), RC_CANCELLED);

    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(callbackNumbers(), (std::vector<uint32_t>{1}));
    EXPECT_EQ(shown(dad(kDb), "recovered"), "no");
    EXPECT_EQ(dadFilesIn(translog()), std::vector<std::string>{});
}

}  // namespace
}  // namespace restoretest
