// End-to-end runs of the installed kyvqrtc on the RV5 road: a database held in the RV5 store
// lost and brought back, a full backup failing at a group step, roll-forwards and activations
// killed or failing.
#include <regex>

#include "rv5roadfixture.h"
#include "testutil/smallfolder.h"

namespace cliente2e {
namespace {

// The RV5 road through the client as a user runs it from a plain installation: KYVI_DIR names
// the installation's bin/ folder (where kyvqrtc, kyvrv5c and the catalog are installed), the
// preferences file lies elsewhere; the held database of KyvqrtcRv5Held.
class KyvqrtcRv5Road : public KyvqrtcRv5Held {
protected:
    void SetUp() override {
        Kyvqrtc::SetUp();
        if (HasFatalFailure()) return;
        installDir = kPrefix + "/bin/";
        configFile = prefs;
        makeHeldDatabase();
    }
    // The restore of the full backup into the alternate database ALT1.
    std::string restoreIntoAlt1() const {
        return "rv5restore -full -rv5containerpath='" + scratch.path() + "/alt1' -rv5logpath='" + scratch.path() +
               "/alt1-logs' -VORNPWD=secret";
    }
    // The more environment of a run that the file-call recorder kills, with the RV5 agent it
    // starts, at the first call that where ("<before|after> <rename|mkdir|unlink> <text>") names.
    static std::string killedAt(const std::string& where) {
        return " LD_PRELOAD='" + std::string(KYV_TEST_FILE_ORDER_PRELOAD) + "' KYV_TEST_FILE_KILL='" + where +
               "' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\"";
    }
    // The RV5 password stored, a full backup, and the held database lost: its digest at the
    // backup.
    std::string backedUpAndLost() {
        step("updaterv5pwd pw1 pw1 pw1", {line(260)});
        step("fullselective -VORNPWD=secret", {message(7048, "KYVDB")});
        const std::string atBackup = heldDigest();
        rv5admin("rm KYVDB MAILTS1 mail/r1.qfb");
        return atBackup;
    }
    // The RV5 password stored, a full backup, its restore into the alternate database ALT1
    // and the roll-forward to the end of the logs: the restored held database's digest.
    std::string backedUpRestoredAndRolledForward() {
        step("updaterv5pwd pw1 pw1 pw1", {line(260)});
        step("fullselective -VORNPWD=secret", {message(7048, "KYVDB")});
        step(restoreIntoAlt1(), {message(7045, "KYVDB", "ALT1")});
        step("rv5rollforward -applylogs -VORNPWD=secret", {message(7065, "ALT1")});
        return rv5admin("digest ALT1 MAILTS1 mail/r1.qfb");
    }
    // The RV5 pending file's entries (beside the preferences file): "database kind" each.
    std::vector<std::string> pendingEntries() const {
        constexpr size_t kHeader = 80, kEntry = 3056, kKindAt = 2560, kNameAt = 2610, kNameSize = 15;
        std::vector<std::string> entries;
        for (const auto& file : fs::directory_iterator(fs::path(prefs).parent_path())) {
            const std::string name = file.path().filename().string();
            if (name.size() < 8 || name.compare(name.size() - 8, 8, ".rv5pend") != 0) continue;
            const std::string bytes = fileText(file.path().string());
            for (size_t at = kHeader; at + kEntry <= bytes.size(); at += kEntry) {
                uint32_t kind = 0;
                memcpy(&kind, bytes.data() + at + kKindAt, sizeof kind);
                const std::string database(bytes.data() + at + kNameAt,
                                           strnlen(bytes.data() + at + kNameAt, kNameSize));
                entries.push_back(database + " " + std::to_string(kind));
            }
        }
        return entries;
    }
};

TEST_F(KyvqrtcRv5Road, LostHeldDatabaseComesBackFromTheInstallationAsInstalled) {
    step("updaterv5pwd pw1 pw1 pw1", {line(260)});
    step("fullselective -VORNPWD=secret", {message(7048, "KYVDB")});
    telvadmin("write mail/r1.qfb --offset 8192 --len 2048 --byte 66");
    step("rv5archivelog -VORNPWD=secret", {line(7056)});
    const std::string beforeLoss = heldDigest();
    rv5admin("rm KYVDB MAILTS1 mail/r1.qfb");
    ASSERT_NE(heldDigest(), beforeLoss);

    step(restoreIntoAlt1(), {message(7045, "KYVDB", "ALT1"), message(5309, "KYVDB")});
    step("rv5rollforward -applylogs -VORNPWD=secret", {message(7065, "ALT1")});
    step("rv5activatedbs '*' -replace=yes", {message(5312, "mail/r1.qfb")});
    EXPECT_EQ(heldDigest(), beforeLoss);
}

// A full backup whose storage server refuses a step of the RV5 backup groups fails; the
// earlier full backup stays the one that the query lists and the restore brings back.
TEST_F(KyvqrtcRv5Road, AFullBackupFailingAtAGroupStepLeavesTheEarlierOneToRestore) {
    step("updaterv5pwd pw1 pw1 pw1", {line(260)});
    step("fullselective -VORNPWD=secret", {message(7048, "KYVDB")});
    const std::string atBackup = heldDigest();
    const std::string listed = run("query rv5backup -full -VORNPWD=secret", nullptr);

    // The second one: the table space's group cannot be opened (the engine's second group call).
    const std::string environment = extraEnvironment;
    extraEnvironment += " QRT_STANDIN_FAULTS='qrtGroupHandler#2=2302'";
    int status = -1;
    const std::string output = run("fullselective -VORNPWD=secret", &status);
    extraEnvironment = environment;
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find(message(7049, "KYVDB")), std::string::npos) << output;

    EXPECT_EQ(run("query rv5backup -full -VORNPWD=secret", &status), listed);
    EXPECT_EQ(status, 0);
    rv5admin("rm KYVDB MAILTS1 mail/r1.qfb");
    step(restoreIntoAlt1(), {message(7045, "KYVDB", "ALT1"), message(5309, "KYVDB")});
    step("rv5rollforward -applylogs -VORNPWD=secret", {message(7065, "ALT1")});
    step("rv5activatedbs '*' -replace=yes", {message(5312, "mail/r1.qfb")});
    EXPECT_EQ(heldDigest(), atBackup);
}

// A full backup into a store whose file system has no room for the RV5 image, over one RV5
// session, or over three of which the first finds room: the run ends with 402 and tells, on the
// screen and in the activity log, the storage's own text beside the RV5 store's line: the data
// file that could not be written and the reason. The RV5 database is never told backed up, and
// no object of the image stays.
TEST_F(KyvqrtcRv5Road, AFullBackupIntoAFullStoreNamesTheDataFileAndTheReason) {
    step("updaterv5pwd pw1 pw1 pw1", {line(260)});
    const std::string noRoomLine = noRoomText().substr(1);  // in the activity log after the date
    const std::string storeLine = "RVS9108E The storage call qrtSendData failed (code 2106).\n";
    // The summary up to the RV5 backups made (its rate, bytes and seconds vary).
    const std::string summary = message(7068, "0", "0", "0", "1", "0", "\x01", "\x01", "\x01");
    const std::string noneMade = summary.substr(0, summary.find('\x01'));
    const std::string callLog = rv5Home + "/NODE0000/calls.log";
    const struct Row {
        const char* sessions;
        size_t room;       // bytes left free in the store's file system
        size_t continued;  // session objects stored before the failure
    } rows[] = {
        {"1", 0, 0},
        {"3", 36 * 1024, 1},  // room for the first session object of about 22 KB, not the second
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("RV5 sessions ") + row.sessions);
        SmallFolder objectsFolder(store + "/objects", "256k");
        if (!objectsFolder.held()) GTEST_SKIP() << objectsFolder.reason();
        objectsFolder.fill(row.room);
        fs::remove(logDir + "kyvqrt.log");
        fs::remove(callLog);
        const std::string eventsBefore = runCommand(std::string(KV_ADMIN_PATH) + " events '" + store + "'");
        int status = -1;
        const std::string said =
            run("fullselective -RV5SESSions=" + std::string(row.sessions) + " -VORNPWD=secret", &status);
        EXPECT_EQ(status, 402 & 0xFF) << said;  // fewer images backed up than asked for
        EXPECT_TRUE(std::regex_search(said, std::regex(noRoomText()))) << said;
        EXPECT_NE(said.find("\n" + storeLine), std::string::npos) << said;
        EXPECT_NE(said.find(message(7049, "KYVDB")), std::string::npos) << said;
        EXPECT_EQ(said.find(message(7048, "KYVDB")), std::string::npos) << said;
        const std::string log = fileText(logDir + "kyvqrt.log");
        EXPECT_TRUE(std::regex_search(log, std::regex(noRoomLine))) << log;
        EXPECT_NE(log.find(" " + storeLine), std::string::npos) << log;
        EXPECT_NE(log.find(noneMade), std::string::npos) << noneMade << "\n" << log;
        const std::string events = runCommand(std::string(KV_ADMIN_PATH) + " events '" + store + "'");
        EXPECT_EQ(count(events, "\tZLD7024\t"), 0u) << events;
        EXPECT_EQ(count(events, "\tZLD7025\t"), count(eventsBefore, "\tZLD7025\t") + 1) << events;
        const std::string objects = runCommand(std::string(KV_ADMIN_PATH) + " objects '" + store + "'");
        EXPECT_EQ(objects.find("FULL_BACKUP."), std::string::npos) << objects;
        // The RV5 store's backup calls that went on to a next session object.
        const std::string calls = fileText(callLog);
        size_t continued = 0;
        for (size_t at = calls.find(" rv5Backup "); at != std::string::npos; at = calls.find(" rv5Backup ", at + 1))
            continued += calls.compare(calls.find('\n', at) - 5, 5, " rc=2") == 0;
        EXPECT_EQ(continued, row.continued) << calls;
    }
}

// The roll-forward killed where it replaces the restored database's entry in the RV5 pending
// file: before the new file is renamed into place the entry awaits its roll-forward, after it
// the entry awaits the activation; never is it gone. A re-run then completes the road.
struct RollForwardKill {
    const char* when;                  // before or after the rename onto the pending file
    std::vector<std::string> entries;  // what the pending file then holds: "database kind"
};
void PrintTo(const RollForwardKill& kill, std::ostream* out) { *out << "killed " << kill.when << " the rename"; }

class KyvqrtcRv5RollForwardKill : public KyvqrtcRv5Road, public ::testing::WithParamInterface<RollForwardKill> {};

TEST_P(KyvqrtcRv5RollForwardKill, LeavesTheRestoredDatabasesEntry) {
    const std::string atBackup = backedUpAndLost();
    step(restoreIntoAlt1(), {message(7045, "KYVDB", "ALT1")});
    ASSERT_EQ(pendingEntries(), (std::vector<std::string>{"ALT1 128"}));

    const std::string environment = extraEnvironment;
    extraEnvironment += killedAt(std::string(GetParam().when) + " rename .rv5pend");
    int status = -1;
    const std::string output = run("rv5rollforward -applylogs -VORNPWD=secret", &status);
    extraEnvironment = environment;
    ASSERT_NE(status, 0) << "the run was to be killed:\n" << output;
    EXPECT_EQ(pendingEntries(), GetParam().entries);

    // The re-run finds the roll-forward done (or nothing left to roll forward) and the entry
    // is ready; the activation brings the database back as it was at the backup.
    run("rv5rollforward -applylogs -VORNPWD=secret", &status);
    EXPECT_EQ(pendingEntries(), (std::vector<std::string>{"ALT1 288"}));
    step("rv5activatedbs '*' -replace=yes", {message(5312, "mail/r1.qfb")});
    EXPECT_EQ(heldDigest(), atBackup);
}

INSTANTIATE_TEST_SUITE_P(AtTheReplace, KyvqrtcRv5RollForwardKill,
                         ::testing::Values(RollForwardKill{"before", {"ALT1 128"}},
                                           RollForwardKill{"after", {"ALT1 288"}}),
                         [](const ::testing::TestParamInfo<RollForwardKill>& info) {
                             return std::string(info.param.when) + "TheRename";
                         });

// A restore into a database that already awaits its roll-forward, killed where its entries
// take the place of the earlier ones in the RV5 pending file: before the rename the earlier
// entry stays, after it the new one is there; never is the database's entry gone. The road
// then goes on from the entry left.
TEST_F(KyvqrtcRv5Road, ARestoreKilledAtThePendingReplaceLeavesAnEntry) {
    const std::string atBackup = backedUpAndLost();
    const std::string restore = restoreIntoAlt1();
    step(restore, {message(7045, "KYVDB", "ALT1")});
    ASSERT_EQ(pendingEntries(), (std::vector<std::string>{"ALT1 128"}));

    for (const char* when : {"before", "after"}) {
        SCOPED_TRACE(std::string("killed ") + when + " the rename");
        const std::string environment = extraEnvironment;
        extraEnvironment += killedAt(std::string(when) + " rename .rv5pend");
        int status = -1;
        const std::string output = run(restore, &status);
        extraEnvironment = environment;
        ASSERT_NE(status, 0) << "the run was to be killed:\n" << output;
        EXPECT_EQ(pendingEntries(), (std::vector<std::string>{"ALT1 128"})) << output;
    }
    step("rv5rollforward -applylogs -VORNPWD=secret", {message(7065, "ALT1")});
    step("rv5activatedbs '*' -replace=yes", {message(5312, "mail/r1.qfb")});
    EXPECT_EQ(heldDigest(), atBackup);
}

// A restore into a new alternate database whose RV5 agent is killed while the RV5 store makes
// that database, before the store's directory names it: its folder just made, or made whole. No
// pending entry is written, so the deletion of the alternate is refused with the text that names
// the re-run; the same restore run again completes (the roll-forward and the activation then
// bring the held database back as it was, and the alternate can be deleted), and nothing is left
// of the directory update that was cut short.
struct MakeAlternateKill {
    const char* what;
    const char* kill;  // where the file-call recorder kills the agent
};
void PrintTo(const MakeAlternateKill& kill, std::ostream* out) { *out << kill.what; }

class KyvqrtcRv5MakeAlternateKill : public KyvqrtcRv5Road,
                                    public ::testing::WithParamInterface<MakeAlternateKill> {};

TEST_P(KyvqrtcRv5MakeAlternateKill, TheRestoreRunAgainCompletes) {
    const std::string atBackup = backedUpAndLost();
    const std::string restore = restoreIntoAlt1();
    const std::string instance = rv5Home + "/NODE0000";

    const std::string environment = extraEnvironment;
    extraEnvironment += killedAt(GetParam().kill);
    int status = -1;
    std::string output = run(restore, &status);
    extraEnvironment = environment;
    ASSERT_NE(status, 0) << "the agent was to be killed:\n" << output;
    ASSERT_TRUE(fs::exists(instance + "/db/ALT1")) << output;
    EXPECT_EQ(pendingEntries(), std::vector<std::string>{});

    output = run("rv5deletealternate", &status);
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find(message(5850, "ALT1")), std::string::npos) << output;

    step(restore, {message(7045, "KYVDB", "ALT1"), message(5309, "KYVDB")});
    EXPECT_EQ(pendingEntries(), (std::vector<std::string>{"ALT1 128"}));
    for (const auto& entry : fs::directory_iterator(instance))
        EXPECT_EQ(entry.path().filename().string().find("dbdir.tmp."), std::string::npos) << entry.path();
    step("rv5rollforward -applylogs -VORNPWD=secret", {message(7065, "ALT1")});
    step("rv5activatedbs '*' -replace=yes", {message(5312, "mail/r1.qfb")});
    EXPECT_EQ(heldDigest(), atBackup);
    step("rv5deletealternate", {});
    EXPECT_FALSE(fs::exists(instance + "/db/ALT1"));
}

INSTANTIATE_TEST_SUITE_P(BeforeTheDirectoryNamesIt, KyvqrtcRv5MakeAlternateKill,
                         ::testing::Values(MakeAlternateKill{"FolderJustMade", "after mkdir NODE0000/db/ALT1"},
                                           MakeAlternateKill{"FolderMadeWhole", "before rename NODE0000/dbdir"}),
                         [](const ::testing::TestParamInfo<MakeAlternateKill>& info) {
                             return std::string(info.param.what);
                         });

// A deletion of the alternate database whose run is killed while the RV5 store drops it (before
// or after the store's directory stops naming it, or while its folder goes), or after the drop
// before the alternate's pending entries go: the entries are still there, and the same deletion
// run again completes (reported as done, the database and its entries gone). A restore into the
// alternate then works as the first one did.
struct DeleteAlternateKill {
    const char* what;
    const char* kill;  // where the file-call recorder kills the run (the RV5 agent, or the client)
    bool named;        // whether the store's directory still names the alternate after the kill
};
void PrintTo(const DeleteAlternateKill& kill, std::ostream* out) { *out << kill.what; }

class KyvqrtcRv5DeleteAlternateKill : public KyvqrtcRv5Road,
                                      public ::testing::WithParamInterface<DeleteAlternateKill> {};

TEST_P(KyvqrtcRv5DeleteAlternateKill, TheDeletionRunAgainCompletes) {
    const std::string restored = backedUpRestoredAndRolledForward();
    const std::vector<std::string> entries = pendingEntries();
    ASSERT_FALSE(entries.empty());

    const std::string environment = extraEnvironment;
    extraEnvironment += killedAt(GetParam().kill);
    int status = -1;
    std::string output = run("rv5deletealternate", &status);
    extraEnvironment = environment;
    ASSERT_NE(status, 0) << "the run was to be killed:\n" << output;
    EXPECT_EQ(pendingEntries(), entries) << output;
    EXPECT_EQ(rv5admin("db list").find("ALT1") != std::string::npos, GetParam().named);

    step("rv5deletealternate", {message(5836, "ALT1")});
    EXPECT_EQ(pendingEntries(), std::vector<std::string>{});
    EXPECT_EQ(rv5admin("db list").find("ALT1"), std::string::npos);

    step(restoreIntoAlt1(), {message(7045, "KYVDB", "ALT1")});
    EXPECT_EQ(pendingEntries(), (std::vector<std::string>{"ALT1 128"}));
    step("rv5rollforward -applylogs -VORNPWD=secret", {message(7065, "ALT1")});
    EXPECT_EQ(rv5admin("digest ALT1 MAILTS1 mail/r1.qfb"), restored);
    step("rv5deletealternate", {message(5836, "ALT1")});
    EXPECT_FALSE(fs::exists(rv5Home + "/NODE0000/db/ALT1"));
}

INSTANTIATE_TEST_SUITE_P(
    AtAStepOfTheDrop, KyvqrtcRv5DeleteAlternateKill,
    ::testing::Values(DeleteAlternateKill{"BeforeTheDirectoryIsWritten", "before rename NODE0000/dbdir", true},
                      DeleteAlternateKill{"AfterTheDirectoryIsWritten", "after rename NODE0000/dbdir", false},
                      DeleteAlternateKill{"WhileTheFolderGoes", "after unlink NODE0000/db/ALT1/db.cfg", false},
                      DeleteAlternateKill{"BeforeThePendingEntriesGo", "before rename .rv5pend", false}),
    [](const ::testing::TestParamInfo<DeleteAlternateKill>& info) { return std::string(info.param.what); });

// An activation with replace whose copy fails, or that is killed while the mail server copies,
// leaves the live held database as it was; the same command run again puts the restored one in
// its place.
TEST_F(KyvqrtcRv5Road, AFailedOrKilledActivationWithReplaceKeepsTheLiveDatabase) {
    const std::string restored = backedUpRestoredAndRolledForward();
    telvadmin("write mail/r1.qfb --offset 8192 --len 2048 --byte 66");
    const std::string live = heldDigest();
    ASSERT_NE(live, restored);

    const std::string pause = marker("copy");
    const struct Row {
        const char* what;
        std::string faults;  // of the mail server
        bool kill;           // killed while paused in the copy
    } rows[] = {
        {"the copy fails", "QFBRV5FastCopy#1=7020", false},
        {"killed in the copy", "QFBRV5FastCopy:replace#1^" + pause, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string standIns = extraEnvironment;
        extraEnvironment += " TELVA_STANDIN_FAULTS='" + row.faults + "'";
        const pid_t pid = start("rv5activatedbs '*' -replace=yes");
        extraEnvironment = standIns;
        ASSERT_GT(pid, 0);
        if (row.kill) {
            EXPECT_TRUE(paused(pause)) << output();
            kill(pid, SIGKILL);
        }
        const int status = finish(pid);
        release(pause);
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output();
        EXPECT_EQ(heldDigest(), live) << output();
    }
    step("rv5activatedbs '*' -replace=yes", {message(5312, "mail/r1.qfb")});
    EXPECT_EQ(heldDigest(), restored);
}

// What a power loss cannot undo once the activation with replace is reported: the mail server's
// copy is synced before it is renamed over the held database's member, and the stub beside the
// mail databases before it is renamed over the old one; each folder is synced after its rename
// and before the copy call returns (its line in the mail server's call log, written as it
// returns). Recorded by the interposer in the client process, which runs the mail server.
TEST_F(KyvqrtcRv5Road, ReplacingCopyIsSyncedIntoItsFoldersBeforeTheCopyReturns) {
    const std::string restored = backedUpRestoredAndRolledForward();
    telvadmin("set STANDIN_CallLog=1");
    telvadmin("calls --clear");
    const std::string callLog = mailDir + "/.standin/calls.log";

    std::string output;
    std::vector<std::string> calls;
    ASSERT_EQ(runRecorded("rv5activatedbs '*' -replace=yes", &output, &calls), 0) << output;
    ASSERT_NE(output.find(message(5312, "mail/r1.qfb")), std::string::npos) << output;
    EXPECT_EQ(heldDigest(), restored);
    const std::string log = joined(calls);

    // The held database's member in KYVDB, as it stands now.
    std::string member;
    for (const auto& entry : fs::recursive_directory_iterator(rv5Home))
        if (entry.path().filename() == "mail%2Fr1.qfb.qfbm" &&
            entry.path().string().find("/KYVDB/") != std::string::npos)
            member = fs::canonical(entry.path()).string();
    ASSERT_FALSE(member.empty()) << log;
    const struct Row {
        const char* what;
        std::string finalName;  // canonical
    } rows[] = {
        {"the member", member},
        {"the stub", fs::canonical(mailDir + "/mail/r1.qfb").string()},
    };
    const auto canonicalOr = [](const std::string& path) {
        std::error_code error;
        const fs::path found = fs::weakly_canonical(path, error);
        return error ? path : found.string();
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string folder = fs::path(row.finalName).parent_path().string();
        // The last rename onto the final name, and the copy it renamed.
        size_t renamed = calls.size();
        std::string copy;
        for (size_t idx = 0; idx < calls.size(); ++idx) {
            std::istringstream words(calls[idx]);
            std::string call, from, to;
            if (words >> call >> from >> to && call == "rename" && canonicalOr(to) == row.finalName) {
                renamed = idx;
                copy = canonicalOr(fs::path(from).parent_path().string()) + "/" + fs::path(from).filename().string();
            }
        }
        ASSERT_LT(renamed, calls.size()) << "a copy is renamed to " << row.finalName << "\n" << log;
        const auto after = [&calls](size_t from, const std::string& line) {
            return static_cast<size_t>(std::find(calls.begin() + static_cast<long>(from), calls.end(), line) -
                                       calls.begin());
        };
        // The copy call's line in the call log: the first one written after the rename.
        const size_t returned = after(renamed, "open " + callLog);
        ASSERT_LT(returned, calls.size()) << log;
        size_t lines = 0;
        for (size_t idx = 0; idx <= returned; ++idx) lines += calls[idx] == "open " + callLog;
        std::istringstream logged(fileText(callLog));
        std::string entry;
        for (size_t idx = 0; idx < lines; ++idx) std::getline(logged, entry);
        EXPECT_NE(entry.find(" QFBRV5FastCopy "), std::string::npos) << entry;

        const size_t copySynced = std::find(calls.begin(), calls.end(), "fsync " + copy) - calls.begin();
        EXPECT_LT(copySynced, renamed) << "the copy is synced before its rename\n" << log;
        const size_t folderSynced = after(renamed, "fsync " + folder);
        EXPECT_LT(folderSynced, returned) << "the folder is synced after the rename and before the call returns\n"
                                          << log;
    }
}

}  // namespace
}  // namespace cliente2e
