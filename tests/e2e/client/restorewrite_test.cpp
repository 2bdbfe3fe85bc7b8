// End-to-end runs of the installed kyvqrtc's restore write path: in-place restores and restores
// without activation killed at several points, a damaged backup restored in place, a backup
// racing an in-place restore, and the order of the durable steps.
#include "restorewritefixture.h"

namespace cliente2e {
namespace {

// A run stopped before its copy is complete, or before the database it replaces is deleted,
// leaves the database (and, without activation, the absence of a ".dad") as it was; the same
// command run again restores the backup.
TEST_F(KyvqrtcRestoreWrite, KilledRunLeavesTheLiveDatabaseAndTheReRunCompletesIt) {
    const std::string inPlace = "restore " + kDb + " -ACTIVate=yes -REPlace=yes -VORNPWD=secret -Quiet";
    const std::string pending = "restore " + kDb + " -VORNPWD=secret -Quiet";
    // The run stands still at every get-data call (or once, when its copy is complete) and is
    // let on one call at a time until its copy holds stopAt bytes; then it gets the signal.
    const std::string inGets = "QRT_STANDIN_FAULTS='qrtGetData#*^" + gets + "'";
    const std::string atTheEnd = "TELVA_STANDIN_FAULTS='QFBBackupEndApplyChangeInfo#1^" + gets + "'";
    // Killed (the file-call recorder) once the database it replaces holds its hidden second name.
    const std::string atTheHold = "LD_PRELOAD='" + std::string(KYV_TEST_FILE_ORDER_PRELOAD) +
                                  "' KYV_TEST_FILE_KILL='after link /." + kDb +
                                  ".rst-' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\"";
    const std::string none;
    const struct Row {
        const char* what;
        const std::string& arguments;
        int signal;                 // sent once the copy holds stopAt bytes; 0: none
        const std::string& faults;  // where the run stands still so that it can be stopped there
        uintmax_t stopAt;           // bytes of the copy
        rlim_t fileLimit;           // RLIMIT_FSIZE of the run; 0: none
    } rows[] = {
        {"SIGTERM in the image", inPlace, SIGTERM, inGets, 256 * 1024, 0},
        {"SIGHUP in the image", inPlace, SIGHUP, inGets, 256 * 1024, 0},
        {"SIGINT in the image", inPlace, SIGINT, inGets, 256 * 1024, 0},
        {"SIGKILL in the image", inPlace, SIGKILL, inGets, 1024 * 1024, 0},
        {"SIGKILL while the copy is completed", inPlace, SIGKILL, atTheEnd, liveSize, 0},
        {"a file size limit", inPlace, 0, none, 0, 1024 * 1024},
        {"SIGKILL once the database it replaces holds a second name", inPlace, 0, atTheHold, 0, 0},
        {"SIGKILL of a restore without activation", pending, SIGKILL, inGets, 1024 * 1024, 0},
    };
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The live database differs from the backup (and from what the rows before left).
        telva("write " + kDb + " --offset 8192 --len 700 --byte " + std::to_string(60 + round++));
        const std::string before = digest(kDb);
        ASSERT_NE(before, backedUp);
        const ino_t inode = liveInode();
        extraEnvironment = row.faults;
        const pid_t pid = start(row.arguments, row.fileLimit);
        ASSERT_GT(pid, 0);
        if (row.signal != 0) {
            const bool writing = stepUntil(pid, gets, [&]() { return copyHolds(row.stopAt, inode); });
            kill(pid, row.signal);
            EXPECT_TRUE(writing) << output();
            stepToTheEnd(pid, gets);  // a run that handles the signal goes on to its end
        }
        extraEnvironment.clear();
        const int status = finish(pid);
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output();
        EXPECT_EQ(digest(kDb), before) << output();
        EXPECT_FALSE(fs::exists(mailDir + "/" + kDb + ".dad")) << "a .dad appears only when complete";
        // The listing shows the database once, and no copy of it.
        const std::string listing = run("query kyvora '*'", nullptr);
        std::istringstream listed(listing);
        size_t linesNamingIt = 0;
        for (std::string line; std::getline(listed, line);) linesNamingIt += line.find(kDb) != std::string::npos;
        EXPECT_EQ(linesNamingIt, 1u) << listing;

        extraEnvironment.clear();
        int rerun = -1;
        const std::string again = run(row.arguments, &rerun);
        EXPECT_EQ(rerun, 0) << again;
        if (&row.arguments == &inPlace) {
            EXPECT_EQ(digest(kDb), backedUp);
            EXPECT_EQ(filesBeside(), std::vector<std::string>{}) << "the copy of the killed run is gone";
        } else {
            EXPECT_EQ(digest(kDb), before);
            EXPECT_EQ(digest(kDb + ".dad"), backedUp);
            EXPECT_EQ(filesBeside(), std::vector<std::string>{kDb + ".dad"}) << "the copy of the killed run is gone";
        }
    }
}

// A backup whose data object is damaged (the storage server answers 2116 at its end) restored
// in place: the run fails and the live database is as it was, with no copy left beside it.
// A restore with activation whose bring-online fails: the restored database stands at its
// name, offline. The run says so and what completes it (not "was not restored"), and the
// run it names completes it.
TEST_F(KyvqrtcRestoreWrite, BringOnlineFailureSaysTheDatabaseStandsOfflineAndWhatCompletesIt) {
    const std::string command = "restore " + kDb + " -ACTIVate=yes -REPlace=yes -VORNPWD=secret";
    extraEnvironment = "TELVA_STANDIN_FAULTS='QFBBringDatabaseOnline#*=7018'";
    int status = -1;
    const std::string output = run(command, &status);
    extraEnvironment.clear();
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find(message(5760, kDb.c_str(), (mailDir + "/" + kDb).c_str())), std::string::npos) << output;
    EXPECT_NE(output.find("I/O error"), std::string::npos) << output;
    EXPECT_EQ(output.find(message(5310, kDb.c_str())), std::string::npos) << output;
    EXPECT_EQ(digest(kDb), backedUp);
    EXPECT_NE(telva("show " + kDb).find("offline=1\n"), std::string::npos);
    EXPECT_NE(fileText(logDir + "kyvqrt.log").find("ZLD5760E The database " + kDb + " was restored to "),
              std::string::npos);

    const std::string again = run(command, &status);
    EXPECT_EQ(status, 0) << again;
    EXPECT_EQ(digest(kDb), backedUp);
    EXPECT_NE(telva("show " + kDb).find("offline=0\n"), std::string::npos);
}

TEST_F(KyvqrtcRestoreWrite, DamagedBackupRestoredInPlaceKeepsTheLiveDatabase) {
    fs::path largest;
    for (const auto& entry : fs::directory_iterator(store + "/objects"))
        if (largest.empty() || entry.file_size() > fs::file_size(largest)) largest = entry.path();
    ASSERT_GT(fs::file_size(largest), liveSize / 2) << largest;
    {
        std::fstream data(largest, std::ios::in | std::ios::out | std::ios::binary);
        data.seekp(static_cast<std::streamoff>(liveSize / 2));
        data.put('\x7f');
    }
    int status = -1;
    const std::string output = run("restore " + kDb + " -ACTIVate=yes -REPlace=yes -VORNPWD=secret", &status);
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find("2116"), std::string::npos) << output;
    EXPECT_EQ(digest(kDb), live);
    EXPECT_EQ(filesBeside(), std::vector<std::string>{});
}

// A selective backup while an in-place restore writes its copy backs up the live database as
// it stands, whole; the restore then completes, and the newest backup restores as that whole
// database.
TEST_F(KyvqrtcRestoreWrite, BackupDuringAnInPlaceRestoreStoresTheWholeLiveDatabase) {
    // The restore stands still in the middle of its copy while the backup runs from start to end.
    extraEnvironment = "QRT_STANDIN_FAULTS='qrtGetData#*^" + gets + "'";
    const pid_t pid = start("restore " + kDb + " -ACTIVate=yes -REPlace=yes -VORNPWD=secret -Quiet");
    extraEnvironment.clear();
    ASSERT_GT(pid, 0);
    const ino_t inode = liveInode();
    const bool writing = stepUntil(pid, gets, [&]() { return copyHolds(256 * 1024, inode); });
    int status = -1;
    const std::string backup = run("selective " + kDb + " -VORNPWD=secret -Quiet", &status);
    stepToTheEnd(pid, gets);
    const int restoreStatus = finish(pid);
    ASSERT_TRUE(writing) << output();
    EXPECT_EQ(status, 0) << backup;
    ASSERT_TRUE(WIFEXITED(restoreStatus) && WEXITSTATUS(restoreStatus) == 0) << output();
    EXPECT_EQ(digest(kDb), backedUp);

    const std::string side = scratch.path() + "/side/" + kDb;
    const std::string restored = run("restore " + kDb + " -INTO='" + side + "' -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << restored;
    EXPECT_EQ(telva("digest '" + side + ".dad'"), live) << "the newest backup is the whole live database";
}

// What a power loss cannot undo: the restored copy is synced before it is renamed to its final
// name, the folder is synced after the rename, and only then is the pending entry written.
// Recorded by an interposer in the client process.
TEST_F(KyvqrtcRestoreWrite, CopyIsSyncedRenamedAndItsFolderSyncedBeforeThePendingEntry) {
    const std::string folder = fs::canonical(mailDir).string();
    const struct Row {
        const char* what;
        std::string arguments;
        std::string finalName;
        bool pendingEntry;
    } rows[] = {
        {"without activation", "restore " + kDb + " -VORNPWD=secret -Quiet", folder + "/" + kDb + ".dad", true},
        {"in place", "restore " + kDb + " -ACTIVate=yes -REPlace=yes -VORNPWD=secret -Quiet", folder + "/" + kDb,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string output;
        std::vector<std::string> calls;
        ASSERT_EQ(runRecorded(row.arguments, &output, &calls), 0) << output;
        const std::string log = joined(calls);
        const auto at = [&calls](const std::string& line) {
            return static_cast<size_t>(std::find(calls.begin(), calls.end(), line) - calls.begin());
        };
        size_t renamed = calls.size();
        std::string copy;
        for (size_t idx = 0; idx < calls.size(); ++idx) {
            const std::string suffix = " " + row.finalName;
            const std::string& call = calls[idx];
            if (call.compare(0, 7, "rename ") == 0 && call.size() > suffix.size() &&
                call.compare(call.size() - suffix.size(), suffix.size(), suffix) == 0) {
                renamed = idx;
                copy = call.substr(7, call.size() - 7 - suffix.size());
            }
        }
        ASSERT_LT(renamed, calls.size()) << "the copy is renamed to " << row.finalName << "\n" << log;
        EXPECT_EQ(fs::path(copy).parent_path().string(), folder);
        EXPECT_EQ(fs::path(copy).filename().string()[0], '.') << "a copy is hidden: " << copy;
        EXPECT_LT(at("fsync " + copy), renamed) << log;
        const size_t folderSynced = at("fsync " + folder);
        EXPECT_GT(folderSynced, renamed) << log;
        EXPECT_LT(folderSynced, calls.size()) << log;
        size_t pendingOpens = 0;
        for (size_t idx = 0; idx < calls.size(); ++idx) {
            const std::string& call = calls[idx];
            if (call.compare(0, 5, "open ") != 0 || call.size() < 4 || call.compare(call.size() - 4, 4, ".pdb") != 0)
                continue;
            ++pendingOpens;
            EXPECT_GT(idx, folderSynced) << "the pending entry is written after the folder sync: " << call;
        }
        EXPECT_EQ(pendingOpens > 0, row.pendingEntry) << log;
    }
}

// What a power loss must not undo before a claim mark goes or an entry names it: the database an
// activation put under its name and brought online (the file, then its folder, synced before
// its mark is removed); a new pending file (its folder synced before the restore's mark goes);
// the folders a restore makes for an INTO name (each synced into its parent before the
// pending entry is written).
TEST_F(KyvqrtcRestoreWrite, WhatAClaimOrAnEntryReliesOnIsSyncedBeforeIt) {
    const std::string folder = fs::canonical(mailDir).string();
    const std::string claimMark = "unlink " + folder + "/" + kDb + ".kyvclaim";
    const std::string pendingFile = kyvi + "alpha.pdb";
    const std::string into = scratch.path() + "/into/new";
    const struct Row {
        const char* what;
        std::string before;               // a run first (not recorded), "" for none
        std::string arguments;            // the recorded run
        std::string after;                // the syncs come after its first call ("": from the start)
        std::vector<std::string> synced;  // calls that must come between the two
        std::string limit;                // and before its first call
    } rows[] = {
        {"the activation", "restore " + kDb + " -VORNPWD=secret -Quiet", "activatedbs -VORNPWD=secret -Quiet",
         "rename " + folder + "/" + kDb + ".dad " + folder + "/" + kDb,
         {"fsync " + folder + "/" + kDb, "fsync " + folder}, claimMark},
        {"a new pending file", "", "restore " + kDb + " -VORNPWD=secret -Quiet", "open " + pendingFile,
         {"fsync " + fs::path(kyvi).parent_path().string()}, claimMark},
        {"new folders of an INTO name", "", "restore " + kDb + " -INTO='" + into + "/" + kDb + "' -VORNPWD=secret -Quiet",
         "", {"fsync " + scratch.path(), "fsync " + scratch.path() + "/into"}, "open " + pendingFile},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove(pendingFile);
        fs::remove(mailDir + "/" + kDb + ".dad");
        int status = -1;
        if (!row.before.empty()) {
            const std::string text = run(row.before, &status);
            ASSERT_EQ(status, 0) << text;
        }
        std::string output;
        std::vector<std::string> calls;
        ASSERT_EQ(runRecorded(row.arguments, &output, &calls), 0) << output;
        const std::string log = joined(calls);
        const auto first = [&calls](const std::string& line) {
            return static_cast<size_t>(std::find(calls.begin(), calls.end(), line) - calls.begin());
        };
        const size_t from = row.after.empty() ? 0 : first(row.after);
        const size_t limit = first(row.limit);
        ASSERT_LT(from, calls.size()) << row.after << "\n" << log;
        ASSERT_LT(limit, calls.size()) << row.limit << "\n" << log;
        ASSERT_LE(from, limit) << log;
        for (const std::string& call : row.synced)
            EXPECT_NE(std::find(calls.begin() + static_cast<long>(from), calls.begin() + static_cast<long>(limit), call),
                      calls.begin() + static_cast<long>(limit))
                << call << " after " << row.after << " and before " << row.limit << "\n" << log;
    }
}

// The database that an in-place restore replaces gets a second, hidden name before the mail
// server deletes it, and that name goes only after the copy took the final name: the deletion
// does not wait for the file system to free a large file, so the final name is missing only
// for an instant (a kill in it leaves the old database under the second name, which the next
// run removes like a copy).
TEST_F(KyvqrtcRestoreWrite, AReplacedDatabaseKeepsASecondNameUntilItsReplacementIsInPlace) {
    const std::string finalName = fs::canonical(mailDir).string() + "/" + kDb;
    std::string output;
    std::vector<std::string> calls;
    ASSERT_EQ(runRecorded("restore " + kDb + " -ACTIVate=yes -REPlace=yes -VORNPWD=secret -Quiet", &output, &calls), 0)
        << output;
    const std::string log = joined(calls);
    const size_t none = calls.size();
    size_t linked = none, deleted = none, renamed = none, released = none;
    std::string second;
    const std::string linkPrefix = "link " + finalName + " ";
    const std::string renameSuffix = " " + finalName;
    for (size_t idx = 0; idx < calls.size(); ++idx) {
        const std::string& call = calls[idx];
        if (linked == none && call.compare(0, linkPrefix.size(), linkPrefix) == 0) {
            linked = idx;
            second = call.substr(linkPrefix.size());
        } else if (deleted == none && call == "unlink " + finalName) {
            deleted = idx;
        } else if (call.compare(0, 7, "rename ") == 0 && call.size() > renameSuffix.size() &&
                   call.compare(call.size() - renameSuffix.size(), renameSuffix.size(), renameSuffix) == 0) {
            renamed = idx;
        } else if (!second.empty() && call == "unlink " + second) {
            released = idx;
        }
    }
    ASSERT_LT(deleted, none) << "the mail server deletes the live database\n" << log;
    ASSERT_LT(linked, deleted) << log;
    EXPECT_EQ(fs::path(second).filename().string()[0], '.') << second;
    EXPECT_LT(deleted, renamed) << log;
    EXPECT_LT(renamed, released) << log;
    EXPECT_LT(released, none) << log;
    EXPECT_EQ(digest(kDb), backedUp);
    EXPECT_EQ(filesBeside(), std::vector<std::string>{});
}

// A restore as the mail server's user after a run of root's was killed in the middle of the
// same restore: root's claim mark and root's copy lie beside the database. A mark that the user
// may read is locked through a read-only descriptor, found ended and replaced by the user's own:
// the restore completes, and neither root's mark nor its copy is left. A mark that the user may
// not even read is named, with its owner and what to do; nothing is touched then.
TEST_F(KyvqrtcRestoreWrite, TheMailUsersRestoreClearsWhatAKilledRunOfRootLeft) {
    SystemUser mailUser;
    const std::string why = runAsTheMailUser(&mailUser);
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string mark = mailDir + "/" + kDb + ".kyvclaim";
    const std::string copy = mailDir + "/." + kDb + ".rst-R00tKd";
    const struct Row {
        const char* what;
        mode_t markMode;
        bool completes;
    } rows[] = {{"a mark the mail user may read", 0644, true}, {"a mark the mail user may not read", 0600, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string before = digest(kDb);
        std::ofstream(mark) << "restore\n";
        ASSERT_EQ(chmod(mark.c_str(), row.markMode), 0);
        std::ofstream(copy) << std::string(100000, 'r');
        ASSERT_EQ(chmod(copy.c_str(), 0600), 0);
        int status = -1;
        const std::string text = run("restore " + kDb + " -ACTIVate=yes -REPlace=yes -VORNPWD=secret", &status);
        if (row.completes) {
            EXPECT_EQ(status, 0) << text;
            EXPECT_EQ(digest(kDb), backedUp);
            EXPECT_EQ(filesBeside(), std::vector<std::string>{}) << "root's mark and copy are gone";
        } else {
            EXPECT_NE(status, 0) << text;
            EXPECT_NE(text.find(message(5737, mark.c_str(), "root")), std::string::npos) << text;
            EXPECT_EQ(digest(kDb), before);
            EXPECT_TRUE(fs::exists(mark));
        }
    }
    runAs.clear();
    extraEnvironment.clear();
}

// The mail server's user's log restore (into an INTO folder and into the log folder) and
// recovery after runs of root's were killed while they fetched the same log extents (runs that
// stayed root's, with an ini file of root's at the time): root's hidden copies of each extent,
// under its own name and its ".dad" name, and root's claim marks lie in the folder; and after a
// killed log restore of root's, which worked as the mail user. Each run holds its extent's claim, so nobody else writes a copy of it, and
// removes them although it may not open them: it succeeds, the extents and the recovered
// database are whole, and nothing of root's runs is left.
TEST_F(KyvqrtcRestoreWrite, TheMailUsersLogRunsClearTheExtentCopiesKilledRunsOfRootLeft) {
    const std::string logs = mailDir + "/translog";
    loggedDbWithTwoArchivedExtents();
    if (HasFatalFailure()) return;
    const std::string liveDigest = digest("lg.qfb");
    const std::vector<std::string> logsBefore = namesIn(logs);
    int status = -1;
    const std::string reference = scratch.path() + "/reference";
    std::string text = run("restorelogarchive 'ext*' -INTOPath='" + reference + "' -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << text;
    const std::vector<std::string> extents = namesIn(reference);
    // The archived extents (the active one stays in the log folder, where nothing replaces it);
    // the recovery of lg.qfb fetches the two newest, those of its writes after its backup.
    std::vector<std::string> archived;
    for (const std::string& extent : extents)
        if (std::find(logsBefore.begin(), logsBefore.end(), extent) == logsBefore.end()) archived.push_back(extent);
    ASSERT_GE(archived.size(), 2u);
    const std::vector<std::string> recovered(archived.end() - 2, archived.end());
    SystemUser mailUser;
    const std::string why = runAsTheMailUser(&mailUser);
    if (!why.empty()) GTEST_SKIP() << why;
    // What killed runs of root's leave in folder for each of the extents: a copy under each of
    // its two names (root's, 0600) and the mark of root's claim (0644).
    const auto leaveRootsCopies = [&](const std::string& folder, const std::vector<std::string>& fetched) {
        fs::create_directories(folder);
        ASSERT_EQ(chown(folder.c_str(), mailUser.uid, mailUser.gid), 0);
        for (const std::string& extent : fetched) {
            for (const std::string& copy : {"." + extent + ".rst-R00tKd", "." + extent + ".dad.rst-R00tKd"}) {
                std::ofstream(folder + "/" + copy) << std::string(100000, 'r');
                ASSERT_EQ(chmod((folder + "/" + copy).c_str(), 0600), 0);
            }
            std::ofstream(folder + "/" + extent + kFileClaimSuffix) << "";
            ASSERT_EQ(chmod((folder + "/" + extent + kFileClaimSuffix).c_str(), 0644), 0);
        }
    };
    const auto expectWholeExtents = [&](const std::string& folder, const std::vector<std::string>& restored) {
        for (const std::string& extent : restored)
            EXPECT_TRUE(fileText(folder + "/" + extent) == fileText(reference + "/" + extent)) << extent;
    };

    {
        SCOPED_TRACE("the recovery, in the log folder");
        leaveRootsCopies(logs, recovered);
        fs::remove(mailDir + "/lg.qfb");
        text = run("restore lg.qfb -VORNPWD=secret -Quiet", &status);
        ASSERT_EQ(status, 0) << text;
        text = run("activatedbs -applylogs -VORNPWD=secret -Quiet", &status);
        EXPECT_EQ(status, 0) << text;
        EXPECT_EQ(digest("lg.qfb"), liveDigest);
        EXPECT_EQ(namesIn(logs), logsBefore) << "no copy and no mark is left";
    }
    {
        SCOPED_TRACE("a log restore into an INTO folder");
        const std::string into = scratch.path() + "/into";
        leaveRootsCopies(into, extents);
        text = run("restorelogarchive 'ext*' -INTOPath='" + into + "' -VORNPWD=secret -Quiet", &status);
        EXPECT_EQ(status, 0) << text;
        expectWholeExtents(into, extents);
        EXPECT_EQ(namesIn(into), extents) << "no copy and no mark is left";
    }
    {
        SCOPED_TRACE("a log restore into the log folder");
        leaveRootsCopies(logs, archived);
        text = run("restorelogarchive 'ext*' -VORNPWD=secret -Quiet", &status);
        EXPECT_EQ(status, 0) << text;
        expectWholeExtents(logs, archived);
        std::vector<std::string> expected = logsBefore;
        expected.insert(expected.end(), archived.begin(), archived.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(namesIn(logs), expected) << "no copy and no mark is left";
    }
    {
        SCOPED_TRACE("a log restore of root's killed while it wrote a copy");
        const std::string into = scratch.path() + "/into-killed";
        fs::create_directories(into);
        ASSERT_EQ(chown(into.c_str(), mailUser.uid, mailUser.gid), 0);
        const std::string arguments = "restorelogarchive 'ext*' -INTOPath='" + into + "' -VORNPWD=secret -Quiet";
        const std::string asTheMailUser = runAs, environment = extraEnvironment;
        runAs.clear();
        extraEnvironment = "QRT_STANDIN_FAULTS='qrtGetData#*^" + gets + "'";
        const pid_t pid = start(arguments);
        runAs = asTheMailUser;
        extraEnvironment = environment;
        ASSERT_GT(pid, 0);
        std::string writing;
        stepUntil(pid, gets, [&]() {
            writing = fileIn(
                into, [&](const std::string& name) { return name.find(".rst-") != std::string::npos; }, 512 * 1024);
            return !writing.empty();
        });
        kill(pid, SIGKILL);
        finish(pid);
        release(gets);
        ASSERT_FALSE(writing.empty()) << output();
        // The run of root's worked as the owner of the mail server's ini file.
        struct stat left {};
        ASSERT_EQ(lstat((into + "/" + writing).c_str(), &left), 0);
        ASSERT_EQ(left.st_uid, mailUser.uid) << "the killed run left the mail user's copy " << writing;

        text = run(arguments, &status);
        EXPECT_EQ(status, 0) << text;
        expectWholeExtents(into, extents);
        EXPECT_EQ(namesIn(into), extents) << "no copy and no mark is left";
    }
    runAs.clear();
    extraEnvironment.clear();
}

// A database restored and activated in place, and one restored and activated under a new name
// in a folder the run makes: the mail user's, and the mail server opens and writes them.
TEST_F(KyvqrtcRootRun, ARestoreOfRootsWithActivationLeavesTheMailUsersDatabase) {
    giveDataToTheMailUser();
    if (!why.empty()) GTEST_SKIP() << why;
    if (HasFatalFailure()) return;
    const std::string into = mailDir + "/restored/copy.qfb";
    const struct Row {
        const char* what;
        std::string arguments;
        std::string database;
        const char* madeFolder;  // a folder the run makes for it, or null
    } rows[] = {
        {"in place", "restore " + kDb + " -ACTIVate=yes -REPlace=yes -VORNPWD=secret -Quiet", mailDir + "/" + kDb,
         nullptr},
        {"into a new name", "restore " + kDb + " -INTO='" + into + "' -ACTIVate=yes -VORNPWD=secret -Quiet", into,
         "restored"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int status = -1;
        const std::string output = run(row.arguments, &status);
        ASSERT_EQ(status, 0) << output;
        EXPECT_NE(output.find(tookOnLine()), std::string::npos) << output;
        expectTheMailUsers(row.database, backedUp, true);
        if (row.madeFolder != nullptr) {
            struct stat folder {};
            ASSERT_EQ(stat((mailDir + "/" + row.madeFolder).c_str(), &folder), 0);
            EXPECT_EQ(folder.st_uid, mailUser.uid);
            EXPECT_EQ(folder.st_gid, mailUser.gid);
        }
    }
}

// A logged database restored by root to wait (".dad"), then activated by root with its logs:
// the waiting copy and the database are the mail user's, made so by the run working as that
// user: nothing is handed over (the file-call recorder sees no change of owner).
TEST_F(KyvqrtcRootRun, AWaitingCopyOfRootsActivatedWithItsLogsIsTheMailUsers) {
    loggedDbWithArchivedWrites(128, 8192, 700);
    if (HasFatalFailure()) return;
    const std::string liveDigest = digest("lg.qfb");
    fs::remove(mailDir + "/lg.qfb");
    giveDataToTheMailUser();
    if (!why.empty()) GTEST_SKIP() << why;
    if (HasFatalFailure()) return;
    int status = -1;
    std::string output = run("restore lg.qfb -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find(tookOnLine()), std::string::npos) << output;
    const std::string waiting = mailDir + "/lg.qfb.dad";
    struct stat dad {};
    ASSERT_EQ(lstat(waiting.c_str(), &dad), 0);
    EXPECT_EQ(dad.st_uid, mailUser.uid);
    EXPECT_EQ(dad.st_gid, mailUser.gid);

    std::vector<std::string> calls;
    ASSERT_EQ(runRecorded("activatedbs -applylogs -VORNPWD=secret -Quiet", &output, &calls), 0) << output;
    expectTheMailUsers(mailDir + "/lg.qfb", liveDigest, false);
    size_t fetched = 0;
    std::string tempFile;
    for (const std::string& call : calls) {
        EXPECT_EQ(call.find("chown " + mailDir), std::string::npos) << call;
        if (call.compare(0, 7, "rename ") == 0 && call.find(".tlx") != std::string::npos) ++fetched;
        // The client's own temporary file, made by root before the run took on the user.
        if (call.compare(0, 20, "chown /tmp/ORVEX_WYQ") == 0) tempFile = call.substr(6, call.find(' ', 6) - 6);
    }
    EXPECT_GE(fetched, 2u) << joined(calls);
    ASSERT_FALSE(tempFile.empty()) << joined(calls);
    EXPECT_FALSE(fs::exists(tempFile)) << tempFile << " is removed although the run no longer is root's";
}

// A run of root's whose ini file has a second name (one the mail user could have made to lend
// another user's file) is refused before it changes anything, and says why.
TEST_F(KyvqrtcRootRun, ARootRunWhoseIniFileHasASecondNameIsRefusedAndChangesNothing) {
    giveDataToTheMailUser();
    if (!why.empty()) GTEST_SKIP() << why;
    if (HasFatalFailure()) return;
    const std::string ini = mailDir + "/telva.ini";
    ASSERT_EQ(link(ini.c_str(), (mailDir + "/lent.ini").c_str()), 0);
    int status = -1;
    const std::string output = run("restore " + kDb + " -ACTIVate=yes -REPlace=yes -VORNPWD=secret", &status);
    EXPECT_NE(status, 0) << output;
    const std::string expected = message(5739, ini.c_str(), message(5744).c_str());
    EXPECT_EQ(expected,
              "ZLD5739E This run is root's, so it works as the owner of the mail server's ini file " + ini +
                  ". That owner is not taken: the file has more than one name, so another user may have lent it. "
                  "Nothing is done: run the command as the mail server's user, or see that no user but root and "
                  "that owner may change the ini file or a folder on its path.\n");
    EXPECT_NE(output.find(expected), std::string::npos) << output;
    EXPECT_EQ(digest(kDb), live);
    EXPECT_EQ(filesBeside(), std::vector<std::string>{});
}

// A mail server whose ini file is root's leaves the run root's; then every mail server folder
// must be root's alone: a data folder, log folder or alternate log folder that the mail user may
// change, or reaches through its link, is refused by name before the mail server is reached, and
// nothing there changes. The storage commands still run.
TEST_F(KyvqrtcRootRun, ARunOfRootsWithRootsIniFileRefusesMailFoldersAnotherUserMayChange) {
    why = ensureSystemUser("kyvmail", &mailUser);
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    const std::string mailsOwn = scratch.path() + "/mailsown";
    ASSERT_TRUE(fs::create_directory(mailsOwn));
    ASSERT_EQ(chown(mailsOwn.c_str(), mailUser.uid, mailUser.gid), 0);
    const std::string ini = mailDir + "/telva.ini";
    const std::string iniText = fileText(ini);
    const struct Row {
        const char* what;
        std::string setting;  // added to the ini file
        std::string folder;   // the folder refused
        const char* namedBy;
        std::function<void()> build;  // what the mail user placed
    } rows[] = {
        {"the data folder", "STANDIN_DataDirectory=" + mailsOwn + "/data", mailsOwn + "/data", "the data directory",
         [&] {
             fs::copy(mailDir, mailsOwn + "/data", fs::copy_options::recursive);
             for (const auto& entry : fs::recursive_directory_iterator(mailsOwn))
                 ASSERT_EQ(lchown(entry.path().c_str(), mailUser.uid, mailUser.gid), 0);
         }},
        {"the log folder", "TRANSLOG_Path=" + mailsOwn + "/translog", mailsOwn + "/translog", "TRANSLOG_Path",
         [&] {
             fs::copy(mailDir + "/translog", mailsOwn + "/translog", fs::copy_options::recursive);
             for (const auto& entry : fs::recursive_directory_iterator(mailsOwn))
                 ASSERT_EQ(lchown(entry.path().c_str(), mailUser.uid, mailUser.gid), 0);
         }},
        {"the alternate log folder", "TRANSLOG_RECOVER_PATH=" + mailsOwn + "/recover", mailsOwn + "/recover",
         "TRANSLOG_RECOVER_PATH", [] {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The setting replaces a line of the same name.
        const std::string name = row.setting.substr(0, row.setting.find('=') + 1);
        std::istringstream lines(iniText);
        std::string text;
        for (std::string iniLine; std::getline(lines, iniLine);)
            if (iniLine.compare(0, name.size(), name) != 0) text += iniLine + "\n";
        std::ofstream(ini) << text << row.setting << "\n";
        row.build();
        const std::string before = digest(kDb);
        int status = -1;
        const std::string output = run("restore " + kDb + " -ACTIVate=yes -REPlace=yes -VORNPWD=secret", &status);
        EXPECT_NE(status, 0) << output;
        // The first folder on the way that the mail user may change is named.
        const std::string expected =
            message(5752, ini.c_str(), row.folder.c_str(), row.namedBy, message(5754, mailsOwn.c_str()).c_str());
        EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n" << output;
        EXPECT_NE(output.find("Initialization failed\n"), std::string::npos) << output;
        EXPECT_EQ(digest(kDb), before);
        EXPECT_EQ(filesBeside(), std::vector<std::string>{});
        const std::string storage = run("query vornserver -VORNPWD=secret", &status);
        EXPECT_EQ(status, 0) << storage;
        fs::remove_all(mailsOwn);
        ASSERT_TRUE(fs::create_directory(mailsOwn));
        ASSERT_EQ(chown(mailsOwn.c_str(), mailUser.uid, mailUser.gid), 0);
    }
    std::ofstream(ini) << iniText;
}

// A run of root's writes its copy only through what it made: the mail user swaps the copy's
// name, while the run stands just before the data mover opens it to write, for a link or a
// hard link to a file of root's. Root's file keeps its bytes, owner and mode; the run fails and
// nothing takes the waiting copy's name.
TEST_F(KyvqrtcRootRun, ACopySwappedForALinkToRootsFileIsNeverWrittenThrough) {
    giveDataToTheMailUser();
    if (!why.empty()) GTEST_SKIP() << why;
    if (HasFatalFailure()) return;
    const std::string rootOnly = scratch.path() + "/rootonly";
    ASSERT_TRUE(fs::create_directory(rootOnly));
    ASSERT_EQ(chmod(rootOnly.c_str(), 0700), 0);
    const std::string rootFile = rootOnly + "/secret";
    const struct Row {
        const char* what;
        bool hardLink;
    } rows[] = {{"a symbolic link", false}, {"a hard link", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::ofstream(rootFile) << "root's own\n";
        ASSERT_EQ(chmod(rootFile.c_str(), 0600), 0);
        const std::string target = mailDir + "/swapped.qfb";
        const std::string hold = marker("open");
        const std::string environment = extraEnvironment;
        // The second open for writing of the copy: the first makes it, the second is the data
        // mover's.
        extraEnvironment += " LD_PRELOAD='" + std::string(KYV_TEST_FILE_ORDER_PRELOAD) +
                            "' KYV_TEST_FILE_HOLD='open /.swapped.qfb 2 " + hold +
                            "' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\"";
        const pid_t pid = start("restore " + kDb + " -INTO='" + target + "' -VORNPWD=secret");
        extraEnvironment = environment;
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(paused(hold)) << output();
        std::string copy;
        for (const auto& entry : fs::directory_iterator(mailDir))
            if (entry.path().filename().string().rfind(".swapped.qfb", 0) == 0) copy = entry.path().string();
        ASSERT_FALSE(copy.empty());
        fs::remove(copy);
        if (row.hardLink) {
            ASSERT_EQ(link(rootFile.c_str(), copy.c_str()), 0);
        } else {
            fs::create_symlink(rootFile, copy);
            ASSERT_EQ(lchown(copy.c_str(), mailUser.uid, mailUser.gid), 0);
        }
        release(hold);
        const int status = finish(pid);
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output();
        EXPECT_EQ(fileText(rootFile), "root's own\n") << output();
        struct stat st {};
        ASSERT_EQ(stat(rootFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_FALSE(fs::exists(target));
        EXPECT_FALSE(fs::exists(target + ".dad"));
        fs::remove(copy);
    }
}

// Log extents that recovery fetches from the storage server are synced before they are closed
// and handed to the mail server, as restored databases are.
TEST_F(KyvqrtcRestoreWrite, RestoredLogExtentsAreSyncedBeforeTheyAreClosed) {
    loggedDbWithArchivedWrites(128, 8192, 700);
    if (HasFatalFailure()) return;
    int status = -1;
    std::string output;
    fs::remove(mailDir + "/lg.qfb");
    output = run("restore lg.qfb -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << output;

    std::vector<std::string> calls;
    ASSERT_EQ(runRecorded("activatedbs -applylogs -VORNPWD=secret -Quiet", &output, &calls), 0) << output;
    size_t extents = 0;
    for (size_t idx = 0; idx < calls.size(); ++idx) {
        const std::string& call = calls[idx];
        // The extent, or the hidden copy that takes its name once complete (not the mark of
        // its claim, which holds no data).
        if (call.compare(0, 5, "open ") != 0 ||
            (call.find("/ext") == std::string::npos && call.find("/.ext") == std::string::npos) ||
            call.find(".tlx") == std::string::npos || call.find(kFileClaimSuffix) != std::string::npos)
            continue;
        const std::string path = call.substr(5);
        ++extents;
        const auto synced = std::find(calls.begin() + static_cast<long>(idx), calls.end(), "fsync " + path);
        EXPECT_NE(synced, calls.end()) << path << " is synced after it was written\n" << joined(calls);
    }
    EXPECT_GE(extents, 2u) << joined(calls);
}

// A log restore that replaces an extent, stopped while it writes the new one: the extent that
// stood there stays as it was and nothing partial appears under its name; the same command run
// again restores the whole extent over it and leaves no copy behind.
TEST_F(KyvqrtcRestoreWrite, StoppedLogRestoreLeavesTheExtentItReplacesAndTheReRunCompletesIt) {
    // One archived extent of 3 MB.
    telva("set STANDIN_ExtentKB=4096");
    telva("log-switch");
    telva("create lg.qfb --kb 4096 --logged --seed 4");
    telva("write lg.qfb --offset 0 --len 3000000 --byte 41");
    telva("log-switch");
    int status = -1;
    std::string text = run("archivelog -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << text;
    // Every archived extent, restored as it is stored, for reference.
    const std::string reference = scratch.path() + "/reference";
    text = run("restorelogarchive '*' -INTOPath='" + reference + "' -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << text;
    std::string extent;
    for (const std::string& name : namesIn(reference))
        if (extent.empty() || fs::file_size(reference + "/" + name) > fs::file_size(reference + "/" + extent))
            extent = name;
    ASSERT_GT(fs::file_size(reference + "/" + extent), 3000000u) << extent;
    const std::string whole = fileText(reference + "/" + extent);

    const std::string into = scratch.path() + "/into";
    const std::string arguments =
        "restorelogarchive " + extent + " -INTOPath='" + into + "' -REPlace=yes -VORNPWD=secret -Quiet";
    const struct Row {
        const char* what;
        int signal;
    } rows[] = {{"SIGKILL", SIGKILL}, {"SIGINT", SIGINT}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(into);
        fs::create_directories(into);
        std::ofstream(into + "/" + extent) << "the extent as it stood";
        extraEnvironment = "QRT_STANDIN_FAULTS='qrtGetData#*^" + gets + "'";
        const pid_t pid = start(arguments);
        extraEnvironment.clear();
        ASSERT_GT(pid, 0);
        std::string writing;
        stepUntil(pid, gets, [&]() {
            writing = fileIn(
                into, [&](const std::string& name) { return name.find(extent) != std::string::npos; }, 512 * 1024);
            return !writing.empty();
        });
        kill(pid, row.signal);
        stepToTheEnd(pid, gets);
        const int stopped = finish(pid);
        EXPECT_FALSE(writing.empty()) << output();
        EXPECT_FALSE(WIFEXITED(stopped) && WEXITSTATUS(stopped) == 0) << output();
        const std::string standing = fileText(into + "/" + extent);
        EXPECT_TRUE(standing == "the extent as it stood") << standing.size() << " bytes\n" << output();
        // Besides the extent, only hidden names, and the mark of the killed run's claim on the
        // extent, which holds no data (the next run of the extent takes and removes it).
        for (const std::string& name : namesIn(into))
            EXPECT_TRUE(name == extent || name[0] == '.' || name == extent + kFileClaimSuffix)
                << name << " is not the extent and not hidden";

        const std::string again = run(arguments, &status);
        EXPECT_EQ(status, 0) << again;
        EXPECT_TRUE(fileText(into + "/" + extent) == whole) << "the whole extent is in place";
        EXPECT_EQ(namesIn(into), std::vector<std::string>{extent}) << "no copy is left";
    }
}

// A log restore killed just after its extent took its name leaves the mark of its claim beside
// the extent. The run that follows finds the extent in place and skips it (in the server's log
// folder with or without replace, in another folder without replace): the extent stays as it is
// and the mark, which no run holds any more, goes.
TEST_F(KyvqrtcRestoreWrite, ARunThatSkipsTheExtentOfAKilledLogRestoreRemovesItsMark) {
    loggedDbWithArchivedWrites(128, 8192, 700);
    if (HasFatalFailure()) return;
    const std::string logs = mailDir + "/translog";
    const std::string reference = scratch.path() + "/reference";
    int status = -1;
    std::string text = run("restorelogarchive '*' -INTOPath='" + reference + "' -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << text;
    // An archived extent that the server's log folder no longer holds.
    std::string extent;
    for (const std::string& name : namesIn(reference))
        if (extent.empty() && !fs::exists(logs + "/" + name)) extent = name;
    ASSERT_FALSE(extent.empty()) << "every archived extent is still in " << logs;
    const std::string into = scratch.path() + "/into";
    fs::create_directories(into);
    const struct Row {
        const char* what;
        std::string folder;   // the extent's
        std::string options;  // of both runs
        int skipped;          // the message that tells why the second run skips the extent
    } rows[] = {
        {"the server's log folder", logs, " -REPlace=No", 5342},
        {"the server's log folder, with replace", logs, " -REPlace=Yes", 5342},
        {"another folder", into, " -INTOPath='" + into + "' -REPlace=No", 5328},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string restore = "restorelogarchive " + extent + row.options + " -VORNPWD=secret";
        const std::string target = row.folder + "/" + extent;
        extraEnvironment = " LD_PRELOAD='" + std::string(KYV_TEST_FILE_ORDER_PRELOAD) + "' KYV_TEST_FILE_KILL='after " +
                           "rename " + fs::path(row.folder).filename().string() + "/" + extent +
                           "' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\"";
        text = run(restore + " -Quiet", &status);
        extraEnvironment.clear();
        ASSERT_NE(status, 0) << "the run was to be killed:\n" << text;
        ASSERT_TRUE(fs::exists(target + kFileClaimSuffix)) << text;

        text = run(restore, &status);
        EXPECT_EQ(status, 0) << text;
        EXPECT_NE(text.find(message(row.skipped, target.c_str())), std::string::npos) << text;
        EXPECT_TRUE(fileText(target) == fileText(reference + "/" + extent)) << "the extent is left as it is";
        EXPECT_FALSE(fs::exists(target + kFileClaimSuffix)) << "the killed run's mark is gone";
        fs::remove(target);
    }
}

// An activation killed while its recovery fetches a log, the one the mail server asked for or
// the next one ahead: no part of that log lies under its name or its ".dad" name, where the
// mail server or a later run could take it as whole; the same command run again recovers the
// database and leaves nothing behind in the log folder.
TEST_F(KyvqrtcRestoreWrite, KilledRecoveryLeavesNoPartialLogAndTheReRunCompletesIt) {
    const std::string logs = mailDir + "/translog";
    loggedDbWithTwoArchivedExtents();
    if (HasFatalFailure()) return;
    int status = -1;
    std::string text;
    const std::string liveDigest = digest("lg.qfb");
    const std::vector<std::string> logsBefore = namesIn(logs);

    const struct Row {
        const char* what;
        bool ahead;  // the log being fetched when the run is killed is fetched ahead (".dad")
    } rows[] = {{"the log asked for", false}, {"the next log, fetched ahead", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove(mailDir + "/lg.qfb");
        text = run("restore lg.qfb -VORNPWD=secret -Quiet", &status);
        ASSERT_EQ(status, 0) << text;
        std::string writing;
        const pid_t pid = startRecovery("-Quiet", logsBefore, &row.ahead, &writing);
        ASSERT_GT(pid, 0);
        kill(pid, SIGKILL);
        finish(pid);
        release(gets);
        ASSERT_FALSE(writing.empty()) << output();
        const std::string extent = extentOf(writing);
        EXPECT_FALSE(fs::exists(logs + "/" + extent)) << "part of " << extent << " under its name";
        EXPECT_FALSE(fs::exists(logs + "/" + extent + ".dad")) << "part of " << extent << " under its .dad name";

        const std::string again = run("activatedbs -applylogs -VORNPWD=secret -Quiet", &status);
        EXPECT_EQ(status, 0) << again;
        EXPECT_EQ(digest("lg.qfb"), liveDigest);
        EXPECT_EQ(namesIn(logs), logsBefore) << "no log and no copy of one is left";
    }
}

// Ctrl-C while the recovery of an activation fetches a log ends the run as a cancel (415 and the
// cancelled text), as any other interrupted command does, not as a failure; the database stays
// pending and the same command run again activates it.
TEST_F(KyvqrtcRestoreWrite, InterruptDuringTheRecoveryIsACancel) {
    const std::string logs = mailDir + "/translog";
    loggedDbWithTwoArchivedExtents();
    if (HasFatalFailure()) return;
    const std::string liveDigest = digest("lg.qfb");
    const std::vector<std::string> logsBefore = namesIn(logs);
    fs::remove(mailDir + "/lg.qfb");
    int status = -1;
    std::string text = run("restore lg.qfb -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << text;

    std::string writing;
    const pid_t pid = startRecovery("", logsBefore, nullptr, &writing);
    ASSERT_GT(pid, 0);
    kill(pid, SIGINT);
    stepToTheEnd(pid, gets);
    const int stopped = finish(pid);
    ASSERT_FALSE(writing.empty()) << output();
    ASSERT_TRUE(WIFEXITED(stopped)) << output();
    EXPECT_EQ(WEXITSTATUS(stopped), 415 & 0xFF) << output();
    EXPECT_NE(output().find(line(150)), std::string::npos) << output();
    EXPECT_EQ(output().find(line(151)), std::string::npos) << output();
    EXPECT_TRUE(fs::exists(mailDir + "/lg.qfb.dad"));

    text = run("activatedbs -applylogs -VORNPWD=secret -Quiet", &status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(digest("lg.qfb"), liveDigest);
}

}  // namespace
}  // namespace cliente2e
