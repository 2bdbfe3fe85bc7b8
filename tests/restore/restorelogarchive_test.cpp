// Restore: the log restore request against both stand-ins: extents archived from the mail
// stand-in come back byte for byte into the INTO folder or the server's log directory; without
// names only the newest log; backups of other log identifiers, existing files and unpicked
// entries dropped; pick outcomes; stored names that are not file names refused.
#include "restore/restorelogarchive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logrestorefixture.h"

using namespace restoretest;

namespace {

// What the test pick function does and saw.
struct PickScript {
    int answer = 0;
    bool markAll = true;
    std::vector<int> kinds;
    std::vector<int> listChanged;
    std::vector<std::vector<std::string>> offered;  // low-level names per call

    static PickScript& get() {
        static PickScript script;
        return script;
    }
    static int pick(CLinkedList<S_qryRespBackupData>& list, int kind, char* pitText, int changed) {
        PickScript& script = get();
        script.kinds.push_back(kind);
        script.listChanged.push_back(changed);
        EXPECT_STREQ(pitText, "");
        std::vector<std::string> names;
        for (S_qryRespBackupData* record = list.getFirst(); record != nullptr; record = list.getNext(record)) {
            names.push_back(record->objName.ll);
            if (script.markAll) logInfoOf(*record)->bIsPicked = 1;
        }
        script.offered.push_back(names);
        return script.answer;
    }
};

// One request's settings.
struct Settings {
    std::vector<std::string> names;
    bool withInto = true;
    std::string into;
    int pick = 0;
    KyvPickCallback_t pickFunction = nullptr;
    int replace = 0;
};

class RestoreLogArchiveTest : public LogRestoreFixture {
protected:
    struct Outcome {
        int rc = -1;
        std::string message;
        uint32_t found = 0, requested = 0, restored = 0;
    };

    void SetUp() override {
        LogRestoreFixture::SetUp();
        PickScript::get() = PickScript();
        into = scratch.file("into");
    }

    // The log-name form with the settings; names are the caller's list.
    Outcome byNames(const Settings& settings, CLinkedList<logInfo_s>* names = nullptr) {
        CLinkedList<logInfo_s> own;
        CLinkedList<logInfo_s>* list = names != nullptr ? names : &own;
        for (const std::string& name : settings.names) {
            logInfo_s element{};
            utCopy(element.name, sizeof element.name, name.c_str());
            list->addTail(element);
        }
        RequestSettings requestSettings;
        requestSettings.statusFunction = StatusRecorder::record;
        requestSettings.statusHandle = &status_;
        requestSettings.statusMilliSeconds = 1000;
        requestSettings.numBuffers = 3;
        requestSettings.bufferSize = 64;
        requestSettings.optFile = "qrt.opt";
        requestSettings.node = "NODE1";
        requestSettings.password = "";
        DKyvRestoreLogArchiveEri request(requestSettings, list, settings.pick, settings.pickFunction, settings.replace, 0,
                                         "", settings.withInto ? intoOf(settings).c_str() : nullptr, nullptr, nullptr);
        return run(request);
    }

    // The backup-record form with the caller's records.
    Outcome byRecords(CLinkedList<S_qryRespBackupData>& records, const Settings& settings) {
        RequestSettings requestSettings;
        requestSettings.statusFunction = StatusRecorder::record;
        requestSettings.statusHandle = &status_;
        requestSettings.statusMilliSeconds = 1000;
        requestSettings.numBuffers = 3;
        requestSettings.bufferSize = 64;
        requestSettings.optFile = "qrt.opt";
        requestSettings.node = "NODE1";
        requestSettings.password = "";
        DKyvRestoreLogArchiveEri request(requestSettings, &records, settings.replace, 0, nullptr,
                                         settings.withInto ? intoOf(settings).c_str() : nullptr, nullptr, nullptr);
        return run(request);
    }

    Outcome run(DKyvRestoreLogArchiveEri& request) {
        Outcome outcome;
        outcome.rc = request.ProcessRequest();
        outcome.message = request.GetMessageBuffer();
        outcome.found = request.GetLogsFound();
        outcome.requested = request.GetLogsRequested();
        outcome.restored = request.GetLogsRestored();
        return outcome;
    }

    const std::string& intoOf(const Settings& settings) const { return settings.into.empty() ? into : settings.into; }

    // The texts of the message records, in order.
    std::vector<std::string> statusTexts() const {
        std::vector<std::string> texts;
        for (const SeenRecord& seen : status_.ofType(STATUS_MESSAGE)) texts.push_back(seen.text);
        return texts;
    }
    bool serverSent(const std::string& id) {
        for (const std::string& message : serverMessages())
            if (message.compare(0, id.size(), id) == 0) return true;
        return false;
    }

    StatusRecorder status_;
    std::string into;
    const time_t t0_ = querytest::localTime(2024, 3, 1);
};

}  // namespace

// The main road: extents that the mail server handed out for archiving, stored by the log
// backup run (and then deleted by the mail server), come back byte for byte.
TEST_F(RestoreLogArchiveTest, ArchivedExtentsComeBackEqualToTheExtents) {
    writeExtents(3, 60000);
    std::vector<ArchivedExtent> extents = archiveLogs();
    ASSERT_EQ(extents.size(), 4u);  // three full extents, then the active one
    ASSERT_TRUE(extents[3].active);
    Settings settings;
    for (int extentIdx = 0; extentIdx < 3; ++extentIdx) settings.names.push_back(extents[extentIdx].fileName);
    Outcome outcome = byNames(settings);
    ASSERT_EQ(outcome.rc, RC_OK) << outcome.message;
    EXPECT_EQ(outcome.message, "");
    EXPECT_EQ(outcome.found, 3u);
    EXPECT_EQ(outcome.requested, 3u);
    EXPECT_EQ(outcome.restored, 3u);
    EXPECT_EQ(filesIn(into), (std::vector<std::string>{extents[0].fileName, extents[1].fileName, extents[2].fileName}));
    for (int extentIdx = 0; extentIdx < 3; ++extentIdx)
        EXPECT_EQ(ScratchDir::read(into + "/" + extents[extentIdx].fileName), extents[extentIdx].bytes);

    // Status: start, the status texts, three begin and end records, finish.
    ASSERT_FALSE(status_.records.empty());
    EXPECT_EQ(status_.records.front().type, STATUS_START);
    EXPECT_EQ(status_.records.front().operation, kLogRestoreCommand);
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{"ZLD5116I The request has started.\n",
                                                       "ZLD0157I Logging on to the storage server.\n",
                                                       "ZLD5331I Querying the storage server for transaction-log "
                                                       "backups.\n"}));
    EXPECT_EQ(status_.ofType(STATUS_BEGIN).size(), 3u);
    EXPECT_EQ(status_.ofType(STATUS_END).size(), 3u);
    const SeenRecord& finish = status_.records.back();
    EXPECT_EQ(finish.type, STATUS_FINISH);
    EXPECT_EQ(finish.operation, kLogRestoreCommand);
    EXPECT_EQ(finish.counts[0], 3u);
    EXPECT_EQ(finish.counts[1], 3u);
    EXPECT_EQ(finish.counts[2], 3u);
    EXPECT_EQ(finish.bytes, 3 * extents[0].bytes.size());
    EXPECT_EQ(finish.rc, 0u);

    // The storage server's activity log: 5236 first, 5242 last; the activity log: 5330.
    std::vector<std::string> messages = serverMessages();
    ASSERT_GE(messages.size(), 2u);
    const std::string begun = "ZLD5236\tThe restore of transaction logs of the mail server alpha has started.\n";
    const std::string ended =
        "ZLD5242\tThe restore of transaction logs of the mail server alpha has ended: 3 logs "
        "restored, " +
        std::to_string(3 * extents[0].bytes.size()) + " bytes in ";
    size_t begunAt = 0;
    while (begunAt < messages.size() && messages[begunAt] != begun) begunAt++;
    ASSERT_LT(begunAt, messages.size());
    EXPECT_EQ(messages.back().compare(0, ended.size(), ended), 0) << messages.back();
    EXPECT_EQ(messages.size() - begunAt, 8u);  // 5236, three times 5238 and 5240, 5242
    EXPECT_NE(activityLog().find("ZLD5330I Log restore: 3 log backups found, 3 to restore, 3 restored; "),
              std::string::npos);
}

// Without an INTO folder the logs go to the mail server's transaction-log directory, where
// the recovery reads them.
TEST_F(RestoreLogArchiveTest, WithoutIntoTheLogsGoToTheServersLogDirectory) {
    writeExtents(2, 60000);
    std::vector<ArchivedExtent> extents = archiveLogs();
    ASSERT_EQ(extents.size(), 3u);
    ASSERT_FALSE(std::filesystem::exists(translog() + "/" + extents[0].fileName));
    Settings settings;
    settings.withInto = false;
    settings.names = {extents[0].fileName, extents[1].fileName};
    Outcome outcome = byNames(settings);
    ASSERT_EQ(outcome.rc, RC_OK) << outcome.message;
    for (int extentIdx = 0; extentIdx < 2; ++extentIdx)
        EXPECT_EQ(ScratchDir::read(translog() + "/" + extents[extentIdx].fileName), extents[extentIdx].bytes);
    EXPECT_EQ(status_.ofType(STATUS_BEGIN).at(0).second, translog() + "/" + extents[0].fileName);

    // No "TRANSLOG_Path" setting: 1119 with the discovery's text.
    std::string ini = ScratchDir::read(dataDir + "/telva.ini");
    ini.erase(ini.find("TRANSLOG_Path="), ini.find('\n', ini.find("TRANSLOG_Path=")) - ini.find("TRANSLOG_Path=") + 1);
    scratch.write("data/telva.ini", ini);
    outcome = byNames(settings);
    EXPECT_EQ(outcome.rc, RC_NO_TRANSLOG_PATH);
    EXPECT_EQ(outcome.message, "ZLD5710E The mail-server setting TRANSLOG_Path is missing.\n");
    EXPECT_EQ(status_.records.back().rc, static_cast<uint32_t>(RC_NO_TRANSLOG_PATH));
}

// In the mail server's own log directory an extent that is there is the server's (the active
// one, or a full one not yet archived: archived ones the server deletes), and an archived copy
// of it is older: it is never replaced, with or without replace. Elsewhere replace replaces.
TEST_F(RestoreLogArchiveTest, AnExtentInTheServersLogDirectoryIsNeverReplaced) {
    writeExtents(1, 60000);
    std::vector<ArchivedExtent> extents = archiveLogs();
    ASSERT_EQ(extents.size(), 2u);
    const ArchivedExtent& active = extents[1];
    ASSERT_TRUE(active.active);
    writeExtents(1, 30000);  // the active extent gets a record its archived copy lacks, and fills
    const std::string live = ScratchDir::read(translog() + "/" + active.fileName);
    ASSERT_TRUE(live.size() > active.bytes.size());

    for (int replace : {1, 0}) {
        SCOPED_TRACE(replace);
        status_.records.clear();
        Settings settings;
        settings.withInto = false;
        settings.replace = replace;
        settings.names = {active.fileName};
        Outcome outcome = byNames(settings);
        ASSERT_EQ(outcome.rc, RC_OK) << outcome.message;
        EXPECT_EQ(outcome.requested, 0u);
        EXPECT_TRUE(ScratchDir::read(translog() + "/" + active.fileName) == live) << "the live extent changed";
        std::vector<SeenRecord> ends = status_.ofType(STATUS_END);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].rc, static_cast<uint32_t>(RC_ENTRY_SKIPPED));
        EXPECT_EQ(ends[0].text, "ZLD5342W The file " + translog() + "/" + active.fileName +
                                    " is in the mail server's transaction-log directory and is not replaced: the "
                                    "server may still be writing it, or has not archived all of it. Restore it into "
                                    "another folder (INTOPath), or remove the file first.\n");
    }
    EXPECT_EQ(telva("log-dump '" + translog() + "/" + active.fileName + "'").find("error"), std::string::npos);

    // Into another folder replace replaces the file there.
    std::filesystem::create_directory(into);
    scratch.write("into/" + active.fileName, "an older restore");
    Settings settings;
    settings.replace = 1;
    settings.names = {active.fileName};
    Outcome outcome = byNames(settings);
    ASSERT_EQ(outcome.rc, RC_OK) << outcome.message;
    EXPECT_TRUE(ScratchDir::read(into + "/" + active.fileName) == active.bytes) << "not replaced";
}

// With neither names nor records only the most recently backed-up log object is restored,
// from its newest backup; the caller's empty list stays empty.
TEST_F(RestoreLogArchiveTest, WithoutNamesOnlyTheNewestLogIsRestored) {
    ASSERT_EQ(storeLog(logOf(1, "log 1", t0_)), 0);
    ASSERT_EQ(storeLog(logOf(3, "older log 3", t0_ + 60)), 0);
    ASSERT_EQ(storeLog(logOf(2, "log 2", t0_ + 120)), 0);
    ASSERT_EQ(storeLog(logOf(3, "newest log 3", t0_ + 180)), 0);
    for (bool recordForm : {false, true}) {
        SCOPED_TRACE(recordForm ? "record form" : "log-name form");
        std::filesystem::remove_all(into);
        CLinkedList<logInfo_s> names;
        CLinkedList<S_qryRespBackupData> records;
        Outcome outcome = recordForm ? byRecords(records, Settings()) : byNames(Settings(), &names);
        ASSERT_EQ(outcome.rc, RC_OK) << outcome.message;
        EXPECT_EQ(outcome.found, 3u);
        EXPECT_EQ(outcome.requested, 1u);
        EXPECT_EQ(filesIn(into), std::vector<std::string>{"ext00000003.tlx"});
        EXPECT_EQ(ScratchDir::read(into + "/ext00000003.tlx"), "newest log 3");
        EXPECT_EQ(names.getCount(), 0u);
    }
}

// An archiving pass stores many extents within one second: of backups stored at the same time
// the one stored last is the newest.
TEST_F(RestoreLogArchiveTest, WithoutNamesTheNewestLogIsTheLastStoredOfOneSecond) {
    ASSERT_EQ(storeLogs({logOf(1, "log 1", t0_), logOf(2, "log 2", t0_), logOf(3, "log 3", t0_)}), 0);
    Outcome outcome = byNames(Settings());
    ASSERT_EQ(outcome.rc, RC_OK) << outcome.message;
    EXPECT_EQ(outcome.requested, 1u);
    EXPECT_EQ(filesIn(into), std::vector<std::string>{"ext00000003.tlx"});
}

// Log names given and no pick: backups of another log identifier than the newest log's are
// dropped, each with an end record.
TEST_F(RestoreLogArchiveTest, BackupsOfAnotherLogIdentifierAreDropped) {
    ASSERT_EQ(storeLog(logOf(1, "old log 1", t0_)), 0);
    ASSERT_EQ(storeLog(logOf(2, "old log 2", t0_ + 60)), 0);
    StoredLog newer = logOf(1, "new log 1", t0_ + 120, 0x22);
    newer.fileName = "new00000001.tlx";
    ASSERT_EQ(storeLog(newer), 0);
    Settings settings;
    settings.names = {"*"};
    Outcome outcome = byNames(settings);
    ASSERT_EQ(outcome.rc, RC_OK) << outcome.message;
    EXPECT_EQ(outcome.found, 3u);
    EXPECT_EQ(outcome.requested, 1u);
    EXPECT_EQ(filesIn(into), std::vector<std::string>{"new00000001.tlx"});
    std::vector<SeenRecord> ends = status_.ofType(STATUS_END);
    ASSERT_EQ(ends.size(), 3u);
    for (int endIdx = 0; endIdx < 2; ++endIdx) {
        EXPECT_EQ(ends[endIdx].rc, static_cast<uint32_t>(RC_ENTRY_SKIPPED));
        EXPECT_EQ(ends[endIdx].text,
                  "ZLD5334W The log backup belongs to the log identifier "
                  "11111111-11111111-11111111-11111111, not to the newest log, so it is not "
                  "restored.\n");
    }
    EXPECT_EQ(ends[2].rc, 0u);
}

// An existing file without replace is dropped before the pick, and the pick is told so.
TEST_F(RestoreLogArchiveTest, ExistingFilesAreDroppedBeforeThePick) {
    ASSERT_EQ(storeLog(logOf(1, "log 1", t0_)), 0);
    ASSERT_EQ(storeLog(logOf(2, "log 2", t0_ + 60)), 0);
    std::filesystem::create_directory(into);
    scratch.write("into/ext00000001.tlx", "present");
    Settings settings;
    settings.names = {"*"};
    settings.pick = 1;
    settings.pickFunction = PickScript::pick;
    Outcome outcome = byNames(settings);
    ASSERT_EQ(outcome.rc, RC_OK) << outcome.message;
    PickScript& script = PickScript::get();
    EXPECT_EQ(script.kinds, std::vector<int>{kPickListLogBackups});
    EXPECT_EQ(script.listChanged, std::vector<int>{1});
    // With a pick no newest log is looked for: every log of "*" is offered.
    EXPECT_EQ(script.offered, (std::vector<std::vector<std::string>>{{"/ext00000002.tlx"}}));
    EXPECT_EQ(ScratchDir::read(into + "/ext00000001.tlx"), "present");
    EXPECT_EQ(ScratchDir::read(into + "/ext00000002.tlx"), "log 2");
    std::vector<SeenRecord> ends = status_.ofType(STATUS_END);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].name, "ext00000001.tlx");
    EXPECT_EQ(ends[0].rc, static_cast<uint32_t>(RC_ENTRY_SKIPPED));
    EXPECT_EQ(ends[0].text, "ZLD5328W The file " + into +
                                "/ext00000001.tlx exists and is not replaced. Use the replace option to restore "
                                "over it.\n");

    // Every file present: nothing restored, 5236 and 5242 not sent, and no failure.
    scratch.write("into/ext00000002.tlx", "present too");
    settings.pick = 0;
    outcome = byNames(settings);
    EXPECT_EQ(outcome.rc, RC_OK);
    EXPECT_EQ(outcome.requested, 0u);
    EXPECT_EQ(ScratchDir::read(into + "/ext00000002.tlx"), "present too");
    EXPECT_EQ(status_.records.back().counts[1], 0u);
}

// A target whose existence cannot be told (a link that loops) is dropped before the pick, with
// a text that names it and why.
TEST_F(RestoreLogArchiveTest, ATargetThatCannotBeExaminedIsDroppedNamingItAndWhy) {
    ASSERT_EQ(storeLog(logOf(1, "log 1", t0_)), 0);
    ASSERT_EQ(storeLog(logOf(2, "log 2", t0_ + 60)), 0);
    std::filesystem::create_directory(into);
    const std::string looping = into + "/ext00000001.tlx";
    ASSERT_EQ(symlink(looping.c_str(), looping.c_str()), 0);
    Settings settings;
    settings.names = {"*"};
    settings.pick = 1;
    settings.pickFunction = PickScript::pick;
    Outcome outcome = byNames(settings);
    ASSERT_EQ(outcome.rc, RC_OK) << outcome.message;
    EXPECT_EQ(PickScript::get().offered, (std::vector<std::vector<std::string>>{{"/ext00000002.tlx"}}));
    std::vector<SeenRecord> ends = status_.ofType(STATUS_END);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].name, "ext00000001.tlx");
    EXPECT_EQ(ends[0].rc, static_cast<uint32_t>(RC_ENTRY_SKIPPED));
    EXPECT_EQ(ends[0].text,
              "ZLD5778E The file " + looping + " cannot be reached: Too many levels of symbolic links.\n");
}

TEST_F(RestoreLogArchiveTest, PickOutcomes) {
    ASSERT_EQ(storeLog(logOf(1, "log 1", t0_)), 0);
    ASSERT_EQ(storeLog(logOf(2, "log 2 of another identifier", t0_ + 60, 0x22)), 0);
    struct Case {
        const char* what;
        KyvPickCallback_t function;
        int answer;
        bool markAll;
        int rc;
        std::string message;
    } cases[] = {
        {"no pick function", nullptr, 0, true, RC_INTERNAL_ERROR,
         "ZLD0003E An internal processing error occurred: the request was incomplete or not valid.\n"},
        {"the user quit", PickScript::pick, RC_PICK_QUIT, true, RC_CANCELLED,
         "ZLD0150W The operation was cancelled by the user.\n"},
        {"nothing picked", PickScript::pick, 0, false, RC_OK, ""},
        {"two log identifiers picked", PickScript::pick, 0, true, RC_LOG_IDS_MIXED,
         "ZLD5243E The transaction logs chosen belong to more than one log identifier. Choose logs of one log "
         "identifier only.\n"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        PickScript::get() = PickScript();
        PickScript::get().answer = tc.answer;
        PickScript::get().markAll = tc.markAll;
        Settings settings;
        settings.names = {"*"};
        settings.pick = 1;
        settings.pickFunction = tc.function;
        Outcome outcome = byNames(settings);
        EXPECT_EQ(outcome.rc, tc.rc);
        EXPECT_EQ(outcome.message, tc.message);
        EXPECT_EQ(outcome.requested, 0u);
        EXPECT_TRUE(filesIn(into).empty());
        EXPECT_FALSE(serverSent("ZLD5236"));
        if (!tc.message.empty()) {
            EXPECT_NE(activityLog().find(tc.message), std::string::npos);
        }
    }
}

// With a pick and no names, only the newest log object's versions are offered.
TEST_F(RestoreLogArchiveTest, WithoutNamesThePickOffersTheNewestLogOnly) {
    ASSERT_EQ(storeLog(logOf(1, "log 1", t0_)), 0);
    ASSERT_EQ(storeLog(logOf(2, "log 2", t0_ + 60)), 0);
    Settings settings;
    settings.pick = 1;
    settings.pickFunction = PickScript::pick;
    Outcome outcome = byNames(settings);
    ASSERT_EQ(outcome.rc, RC_OK) << outcome.message;
    EXPECT_EQ(PickScript::get().offered, (std::vector<std::vector<std::string>>{{"/ext00000002.tlx"}}));
    EXPECT_EQ(PickScript::get().listChanged, std::vector<int>{0});
    EXPECT_EQ(filesIn(into), std::vector<std::string>{"ext00000002.tlx"});
}

// A stored name that would lead out of the folder is refused; nothing is written anywhere.
TEST_F(RestoreLogArchiveTest, AStoredNameWithDotDotIsRefused) {
    StoredLog escape = logOf(1, "escaping bytes", t0_);
    escape.fileName = "..";
    ASSERT_EQ(storeLog(escape), 0);
    const std::string parent = scratch.file("restore");
    Settings settings;
    settings.into = parent + "/into";
    settings.replace = 1;
    std::filesystem::create_directories(settings.into);
    Outcome outcome = byNames(settings);
    EXPECT_EQ(outcome.rc, RC_REQUEST_FAILED);
    EXPECT_EQ(outcome.message,
              "ZLD0151E The operation failed. See the activity log and the messages above for the "
              "reason.\n");
    std::vector<SeenRecord> ends = status_.ofType(STATUS_END);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].rc, static_cast<uint32_t>(RC_NAME_HAS_PARENT));
    EXPECT_EQ(ends[0].text, "ZLD0220E The name .. holds a '..' component and is not used as a local path.\n");
    EXPECT_EQ(filesIn(parent), std::vector<std::string>{"into"});
    EXPECT_TRUE(filesIn(settings.into).empty());
    EXPECT_NE(activityLog().find("ZLD5319E The transaction log .. was not restored. The reason follows.\n"),
              std::string::npos);
}

TEST_F(RestoreLogArchiveTest, QueryOutcomes) {
    // Nothing stored: 5332.
    Settings settings;
    settings.names = {"ext00000001.tlx"};
    Outcome outcome = byNames(settings);
    EXPECT_EQ(outcome.rc, RC_NO_LOG_BACKUP);
    EXPECT_EQ(outcome.message, "ZLD5332E No backup of the transaction log was found.\n");
    EXPECT_EQ(status_.records.back().type, STATUS_FINISH);
    EXPECT_NE(activityLog().find("ZLD5330I Log restore: 0 log backups found, 0 to restore, 0 restored; "),
              std::string::npos);

    // A name that matches nothing is reported; the others are restored.
    ASSERT_EQ(storeLog(logOf(1, "log 1", t0_)), 0);
    status_.records.clear();
    settings.names = {"ext00000001.tlx", "nothere.tlx"};
    outcome = byNames(settings);
    EXPECT_EQ(outcome.rc, RC_OK) << outcome.message;
    EXPECT_EQ(statusTexts().back(), "ZLD5335W Nothing was found for these names: nothere.tlx\n");
    EXPECT_EQ(ScratchDir::read(into + "/ext00000001.tlx"), "log 1");
}

// The caller's records are restored as given, and dropped ones leave the caller's list.
TEST_F(RestoreLogArchiveTest, TheRecordFormRestoresTheCallersRecords) {
    ASSERT_EQ(storeLog(logOf(1, "log 1", t0_)), 0);
    ASSERT_EQ(storeLog(logOf(2, "log 2", t0_ + 60)), 0);
    CLinkedList<S_qryRespBackupData> records = queryLogs({"*"});
    std::filesystem::create_directory(into);
    scratch.write("into/ext00000002.tlx", "present");
    Outcome outcome = byRecords(records, Settings());
    ASSERT_EQ(outcome.rc, RC_OK) << outcome.message;
    EXPECT_EQ(outcome.found, 2u);
    EXPECT_EQ(outcome.requested, 1u);
    ASSERT_EQ(records.getCount(), 1u);
    EXPECT_STREQ(records.getFirst()->objName.ll, "/ext00000001.tlx");
    EXPECT_EQ(ScratchDir::read(into + "/ext00000001.tlx"), "log 1");
}

// A start record answered with 415 ends the request before the mail server or the storage
// server is reached; the finish record and the summary still go out.
TEST_F(RestoreLogArchiveTest, AStartAnswerEndsTheRequest) {
    ASSERT_EQ(storeLog(logOf(1, "log 1", t0_)), 0);
    status_.startAnswer = RC_CANCELLED;
    StorageCalls calls;
    Outcome outcome = byNames(Settings());
    EXPECT_EQ(outcome.rc, RC_CANCELLED);
    EXPECT_EQ(outcome.message, "ZLD0150W The operation was cancelled by the user.\n");
    EXPECT_TRUE(statusTexts().empty());
    EXPECT_EQ(calls.backupQueries(), 0);
    EXPECT_EQ(status_.records.back().type, STATUS_FINISH);
    EXPECT_EQ(status_.records.back().rc, static_cast<uint32_t>(RC_CANCELLED));
    EXPECT_TRUE(filesIn(into).empty());
}
