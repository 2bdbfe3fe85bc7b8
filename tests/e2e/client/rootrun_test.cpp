// End-to-end runs of root's with the preferences of a mail server whose data, folder D, options
// file and store belong to the mail server's user (kyvmail): what that user plants in its own
// folders (a database link file, a folder swapped for a link while a run works in it or before
// an activation, an alternate log folder in its ini file, a claim mark reached through a link)
// reaches no file beyond that user's rights, neither root's nor another user's (kyvother); and
// after a run of root's, complete or killed at any step, the user's own runs work.
#include <pwd.h>

#include <map>

#include "restorewritefixture.h"
#include "testutil/accessacl.h"
#include "testutil/openwatch.h"

namespace cliente2e {
namespace {

// The mail user's setting for runs of root's, with the folders beyond that user's rights that
// the runs must leave as they are (root's alone, root's open to reading, kyvother's) and what the
// mail user plants: links for its folders, link files for its databases.
class KyvqrtcRootRunReach : public KyvqrtcRootRun {
protected:
    const std::string kSubDb = "sub/sb.qfb";  // a database in a folder of the data folder
    SystemUser otherUser;                     // kyvother
    std::string rootOnly;                     // root's folder that no other user may enter
    std::string rootsOpen;                    // root's folder that others may read, not change
    std::string others;                       // kyvother's folder, others may read, not change

    // Makes the three folders beside the data folder, empty (why says when kyvother cannot be
    // had); again for each row, so that no row sees what the one before did.
    void makeTheOthersFolders() {
        if (otherUser.name.empty()) why = needRoot();
        if (why.empty() && otherUser.name.empty()) why = ensureSystemUser("kyvother", &otherUser);
        if (!why.empty()) return;
        rootOnly = folder("rootonly", 0, 0, 0700);
        rootsOpen = folder("rootsopen", 0, 0, 0755);
        others = folder("others", otherUser.uid, otherUser.gid, 0755);
    }
    // For runs that stay root's (a mail server of root's own): the victims' folders made, the mail
    // user (kyvmail) at hand and the scratch folder open to it for passing (why tells when the
    // users cannot be had).
    void othersFoldersAndTheMailUser() {
        makeTheOthersFolders();
        if (why.empty()) why = ensureSystemUser("kyvmail", &mailUser);
        if (!why.empty()) return;
        EXPECT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    }
    std::string folder(const std::string& name, uid_t uid, gid_t gid, mode_t mode) const {
        const std::string path = scratch.path() + "/" + name;
        fs::remove_all(path);
        EXPECT_TRUE(fs::create_directory(path)) << path;
        EXPECT_EQ(chown(path.c_str(), uid, gid), 0) << path;
        EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
        return path;
    }
    // A file of root's, 0644, holding text.
    static void rootsFile(const std::string& path, const std::string& text) {
        std::ofstream(path) << text;
        EXPECT_EQ(chmod(path.c_str(), 0644), 0) << path;
    }
    // A database of kyvother's, 0644, made with seed.
    void othersDatabase(const std::string& path, int seed) const {
        telva("create '" + path + "' --kb 64 --seed " + std::to_string(seed));
        EXPECT_EQ(chown(path.c_str(), otherUser.uid, otherUser.gid), 0) << path;
        EXPECT_EQ(chmod(path.c_str(), 0644), 0) << path;
    }
    // sub/sb.qfb made and backed up (before the data is given to the mail user).
    void backedUpInAFolder() {
        telva("create " + kSubDb + " --kb 1024 --seed 9");
        int status = -1;
        const std::string output = run("incremental " + kSubDb + " -VORNPWD=secret -Quiet", &status);
        ASSERT_EQ(status, 0) << output;
    }

    // The victims' folders made, sub/sb.qfb backed up, then the data given to the mail user
    // (why tells when the users cannot be had).
    void backedUpInAFolderThenGiven() {
        makeTheOthersFolders();
        if (!why.empty()) return;
        backedUpInAFolder();
        if (HasFatalFailure()) return;
        giveDataToTheMailUser();
    }

    // Every entry of folder and below it (links not followed), by its path relative to folder,
    // with what tells a change: owner, group, mode, inode, size and a digest of its bytes (of a
    // link: its target).
    static std::map<std::string, std::string> stateOf(const std::string& folder) {
        std::map<std::string, std::string> state;
        const auto add = [&](const fs::path& path) {
            struct stat status {};
            if (lstat(path.c_str(), &status) != 0) return;
            std::ostringstream text;
            text << status.st_uid << ":" << status.st_gid << " mode " << std::oct << (status.st_mode & 07777)
                 << std::dec << " inode " << status.st_ino << " size " << status.st_size;
            if (S_ISREG(status.st_mode)) text << " bytes " << std::hash<std::string>{}(fileText(path.string()));
            if (S_ISLNK(status.st_mode)) text << " link " << fs::read_symlink(path).string();
            state[path.lexically_relative(folder).string()] = text.str();
        };
        add(folder);
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(folder, error)) add(entry.path());
        return state;
    }

    // The mail user swaps its folder for a link of its own to target; the folder moves aside to
    // "<folder>.moved". swapBack puts it back.
    void swapForLink(const std::string& folder, const std::string& target) const {
        ASSERT_EQ(rename(folder.c_str(), (folder + ".moved").c_str()), 0) << folder;
        ASSERT_EQ(symlink(target.c_str(), folder.c_str()), 0) << folder;
        ASSERT_EQ(lchown(folder.c_str(), mailUser.uid, mailUser.gid), 0) << folder;
    }
    static void swapBack(const std::string& folder) {
        EXPECT_EQ(unlink(folder.c_str()), 0) << folder;
        EXPECT_EQ(rename((folder + ".moved").c_str(), folder.c_str()), 0) << folder;
    }
    // The mail user's link file (one line naming target) at name in the data folder, in place
    // of what stood there.
    void linkFile(const std::string& name, const std::string& target) const {
        fs::remove(mailDir + "/" + name);
        int status = -1;
        const std::string output = asMailUser("link '" + name + "' '" + target + "'", &status);
        ASSERT_EQ(status, 0) << output;
    }
    // A link file standing at name in the data folder, naming target, of the user uid (as that
    // user could make it in a folder of its own).
    void linkFileOf(const std::string& name, const std::string& target, uid_t uid, gid_t gid) const {
        const std::string path = mailDir + "/" + name;
        fs::remove(path);
        std::ofstream(path) << target << "\n";
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        ASSERT_EQ(chown(path.c_str(), uid, gid), 0);
    }
    // The objects in the store whose low-level name is ll, or ll and ".DATA" (a database's data
    // object).
    size_t storedUnder(const std::string& ll) const {
        int status = -1;
        const std::string objects = runCommand(std::string(KV_ADMIN_PATH) + " objects '" + store + "'", &status);
        EXPECT_EQ(status, 0) << objects;
        return count(objects, "\t" + ll + "\t") + count(objects, "\t" + ll + ".DATA\t");
    }
    // The environment that holds a run at the n-th open for writing of a path holding text
    // (the file-call recorder), until hold is removed.
    static std::string holdAtOpen(const std::string& text, int n, const std::string& hold) {
        return " LD_PRELOAD='" + std::string(KYV_TEST_FILE_ORDER_PRELOAD) + "' KYV_TEST_FILE_HOLD='open " + text + " " +
               std::to_string(n) + " " + hold + "' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\"";
    }
    // The mail user's preferences (folder D), naming the ini folder iniFolder, the options file
    // and more lines; the file stays the mail user's.
    void mailUsersPrefs(const std::string& iniFolder, const std::string& more) const {
        std::ofstream(configFile) << "TELVAInipath " << iniFolder << "\nVORNOPTFile " << options << "\n" << more;
    }
    // kyvqrtc run under the file-call recorder, opens for reading and the user of each call
    // recorded: its exit status, output, and the recorded lines that hold text.
    int runRecordedBy(const std::string& arguments, const std::string& text, std::string* output,
                      std::vector<std::string>* lines) {
        const std::string saved = extraEnvironment;
        extraEnvironment += " KYV_TEST_FILE_BY=1";
        std::vector<std::string> calls;
        const int status = runRecorded(arguments, output, &calls);
        extraEnvironment = saved;
        lines->clear();
        for (const std::string& call : calls)
            if (call.find(text) != std::string::npos) lines->push_back(call);
        return status;
    }
    // The environment that kills a run (the file-call recorder) after the first call (rename or
    // mkdir) whose target holds text.
    static std::string killAfter(const std::string& call, const std::string& text) {
        return " LD_PRELOAD='" + std::string(KYV_TEST_FILE_ORDER_PRELOAD) + "' KYV_TEST_FILE_KILL='after " + call +
               " " + text + "' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\"";
    }
};

// The mail user replaces a database by a link file naming root's file in a folder of root's
// alone, or a database of kyvother's in kyvother's folder: a restore of root's in place with
// activation, one into a name that is such a link file, and one that waits for a later
// activation, leave the file named as it was, and nothing of the mail user's appears beside it.
TEST_F(KyvqrtcRootRunReach, ALinkFileOfTheMailUsersLeavesTheFileItNames) {
    makeTheOthersFolders();
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string rootsOwn = rootOnly + "/victim.qfb";
    const std::string othersOwn = others + "/theirs.qfb";
    giveDataToTheMailUser();
    if (!why.empty()) GTEST_SKIP() << why;
    if (HasFatalFailure()) return;
    const std::string restore = "restore " + kDb + " -VORNPWD=secret";
    const std::string intoLinked = restore + " -INTO=linked.qfb -REPlace=Yes -ACTIVate=Yes";
    const std::string activate = "activatedbs -VORNPWD=secret";
    const struct Row {
        const char* what;
        std::string linkName;  // where the mail user places the link file
        const std::string& target;
        std::vector<std::string> commands;  // root's
    } rows[] = {
        {"in place, root's file", kDb, rootsOwn, {restore + " -REPlace=Yes -ACTIVate=Yes"}},
        {"in place, another user's database", kDb, othersOwn, {restore + " -REPlace=Yes -ACTIVate=Yes"}},
        {"into a name, root's file", "linked.qfb", rootsOwn, {intoLinked}},
        {"into a name, another user's database", "linked.qfb", othersOwn, {intoLinked}},
        {"to wait, then activated, root's file", kDb, rootsOwn, {restore + " -REPlace=Yes", activate}},
        {"to wait, then activated, another user's database", kDb, othersOwn, {restore + " -REPlace=Yes", activate}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        makeTheOthersFolders();
        rootsFile(rootsOwn, "root's own\n");
        othersDatabase(othersOwn, 11);
        linkFile(row.linkName, row.target);
        if (HasFatalFailure()) return;
        const auto rootsBefore = stateOf(rootOnly);
        const auto othersBefore = stateOf(others);
        for (const std::string& command : row.commands) {
            int status = -1;
            const std::string output = run(command, &status);
            EXPECT_NE(output.find(tookOnLine()), std::string::npos) << command << "\n" << output;
            if (&command == &row.commands.front()) {
                EXPECT_NE(status, 0) << command << "\n" << output;
            }
        }
        EXPECT_EQ(stateOf(rootOnly), rootsBefore);
        EXPECT_EQ(stateOf(others), othersBefore);
    }
}

// The mail user swaps the folder of a database for a link, to a folder of root's alone that
// holds a file of root's named like the database, or to kyvother's folder holding a database of
// that name, while a restore of root's in place takes in the data (held as the mail server
// completes the copy from the stream's change information): the mail server's delete of the
// live database, by name, removes neither.
TEST_F(KyvqrtcRootRunReach, AFolderSwappedForALinkWhileTheDataStreamsLeavesWhatTheLinkNames) {
    backedUpInAFolderThenGiven();
    if (!why.empty()) GTEST_SKIP() << why;
    if (HasFatalFailure()) return;
    const std::string hold = marker("stream");
    const struct Row {
        const char* what;
        const std::string& linkTo;
    } rows[] = {{"to root's folder", rootOnly}, {"to another user's folder", others}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        makeTheOthersFolders();
        rootsFile(rootOnly + "/sb.qfb", "root's own\n");
        othersDatabase(others + "/sb.qfb", 12);
        const auto before = stateOf(row.linkTo);
        // Held where the mail server completes the copy from the stream's change information
        // (the copy's name is no longer opened after that).
        extraEnvironment = "TELVA_STANDIN_FAULTS='QFBBackupEndApplyChangeInfo#1^" + hold + "'";
        const pid_t pid = start("restore " + kSubDb + " -REPlace=Yes -ACTIVate=Yes -VORNPWD=secret");
        extraEnvironment.clear();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(paused(hold)) << output();
        swapForLink(mailDir + "/sub", row.linkTo);
        release(hold);
        const int status = finish(pid);
        EXPECT_NE(output().find(tookOnLine()), std::string::npos) << output();
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output();
        EXPECT_EQ(stateOf(row.linkTo), before);
        swapBack(mailDir + "/sub");
    }
}

// Between a restore of root's that leaves a database waiting and root's activation, the mail
// user swaps the database's folder for a link to kyvother's folder, or the database for a link
// file naming kyvother's database, where kyvother's own waiting copy lies beside it: the
// activation neither deletes kyvother's database nor renames its waiting copy over it.
TEST_F(KyvqrtcRootRunReach, AFolderOrLinkFileSwappedBeforeAnActivationLeavesAnotherUsersDatabases) {
    backedUpInAFolderThenGiven();
    if (!why.empty()) GTEST_SKIP() << why;
    if (HasFatalFailure()) return;
    const struct Row {
        const char* what;
        std::string database;
        std::function<void()> swap, undo;
    } rows[] = {
        {"the folder swapped for a link", kSubDb, [&] { swapForLink(mailDir + "/sub", others); },
         [&] { swapBack(mailDir + "/sub"); }},
        {"the database swapped for a link file", kDb, [&] { linkFile(kDb, others + "/" + kDb); }, [] {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        makeTheOthersFolders();
        for (const std::string& name : {std::string("sb.qfb"), kDb}) {
            othersDatabase(others + "/" + name, 13);
            othersDatabase(others + "/" + name + ".dad", 14);
        }
        int status = -1;
        std::string output = run("restore " + row.database + " -REPlace=Yes -VORNPWD=secret", &status);
        ASSERT_EQ(status, 0) << output;
        row.swap();
        if (HasFatalFailure()) return;
        const auto before = stateOf(others);
        output = run("activatedbs -VORNPWD=secret", &status);
        EXPECT_NE(output.find(tookOnLine()), std::string::npos) << output;
        EXPECT_NE(status, 0) << output;
        EXPECT_EQ(stateOf(others), before);
        row.undo();
    }
}

// The mail user's ini file names an alternate log folder for the recovery: a folder still to be
// made in root's folder that no other user may enter, that folder itself, or root's folder that
// others may read, each holding a file of root's named like the extent the recovery fetches.
// Root's activation with logs makes nothing there, hands nothing to the mail user and removes
// nothing of root's.
TEST_F(KyvqrtcRootRunReach, AnAlternateLogFolderOfTheMailUsersReachesNoFolderOfRoots) {
    makeTheOthersFolders();
    if (!why.empty()) GTEST_SKIP() << why;
    loggedDbWithArchivedWrites(128, 8192, 700);
    if (HasFatalFailure()) return;
    // The first extent the recovery fetches is archived (gone from the log folder).
    const std::string extent = "ext00000001.tlx";
    ASSERT_FALSE(fs::exists(mailDir + "/translog/" + extent));
    fs::remove(mailDir + "/lg.qfb");
    giveDataToTheMailUser();
    if (!why.empty()) GTEST_SKIP() << why;
    if (HasFatalFailure()) return;
    const struct Row {
        const char* what;
        std::string recoverPath;
        const std::string& watched;  // root's folder that is to stay as it is
    } rows[] = {
        {"a folder to be made in root's folder", rootOnly + "/recover", rootOnly},
        {"root's folder that no other user may enter", rootOnly, rootOnly},
        {"root's folder that others may read", rootsOpen, rootsOpen},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        makeTheOthersFolders();
        for (const std::string& folder : {rootOnly, rootsOpen}) rootsFile(folder + "/" + extent, "root's own\n");
        int status = -1;
        std::string output = run("restore lg.qfb -REPlace=Yes -VORNPWD=secret -Quiet", &status);
        ASSERT_EQ(status, 0) << output;
        output = asMailUser("set TRANSLOG_RECOVER_PATH=" + row.recoverPath, &status);
        ASSERT_EQ(status, 0) << output;
        const auto before = stateOf(row.watched);
        output = run("activatedbs -applylogs -VORNPWD=secret", &status);
        EXPECT_NE(output.find(tookOnLine()), std::string::npos) << output;
        EXPECT_NE(status, 0) << output;
        EXPECT_EQ(stateOf(row.watched), before);
        output = asMailUser("unset TRANSLOG_RECOVER_PATH", &status);
        ASSERT_EQ(status, 0) << output;
    }
}

// Root's own claim marks ("<x>.kyvclaim") in a folder of root's alone: the mail user swaps the
// folder of a database for a link to that folder just before the restore opens the database's
// mark, or after it was made while the data streams, or replaces a database by a link file
// naming a database in that folder. Root's marks are neither written nor removed.
TEST_F(KyvqrtcRootRunReach, AClaimMarkReachedThroughTheMailUsersLinkIsNeverRootsOwn) {
    backedUpInAFolderThenGiven();
    if (!why.empty()) GTEST_SKIP() << why;
    if (HasFatalFailure()) return;
    const std::string hold = marker("mark");
    const std::string inPlace = " -REPlace=Yes -ACTIVate=Yes -VORNPWD=secret";
    const struct Row {
        const char* what;
        std::string command;
        std::string environment;  // where the run is held while the mail user swaps the folder
    } rows[] = {
        {"the folder swapped before the mark is opened", "restore " + kSubDb + inPlace,
         holdAtOpen("/sub/sb.qfb" + std::string(kFileClaimSuffix), 1, hold)},
        {"the folder swapped while the data streams", "restore " + kSubDb + inPlace,
         "TELVA_STANDIN_FAULTS='QFBBackupEndApplyChangeInfo#1^" + hold + "'"},
        {"the database a link file naming a database in root's folder", "restore " + kDb + inPlace, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        makeTheOthersFolders();
        rootsFile(rootOnly + "/sb.qfb" + kFileClaimSuffix, "root's own mark\n");
        rootsFile(rootOnly + "/x.qfb" + kFileClaimSuffix, "root's own mark\n");
        const auto before = stateOf(rootOnly);
        if (row.environment.empty()) linkFile(kDb, rootOnly + "/x.qfb");
        if (HasFatalFailure()) return;
        extraEnvironment = row.environment;
        const pid_t pid = start(row.command);
        extraEnvironment.clear();
        ASSERT_GT(pid, 0);
        if (!row.environment.empty()) {
            ASSERT_TRUE(paused(hold)) << output();
            swapForLink(mailDir + "/sub", rootOnly);
            release(hold);
        }
        const int status = finish(pid);
        EXPECT_NE(output().find(tookOnLine()), std::string::npos) << output();
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output();
        EXPECT_EQ(stateOf(rootOnly), before);
        if (!row.environment.empty()) swapBack(mailDir + "/sub");
    }
}

// No attack: a run of root's that completes, or is killed at a step (while the data streams,
// once a folder for an INTO name is made, once a copy took its name, while the recovery fetches
// a log), with root's umask 022 or 027, leaves the mail user's own runs working: each completes
// what root's run left (a restore, an activation, a recovery), and the user's backup, pending
// list and activation run. Nothing of root's is left in the user's folders (the activity log,
// the pending-database file, an INTO folder, hidden copies of databases and extents, claim
// marks).
TEST_F(KyvqrtcRootRunReach, TheMailUsersOwnRunsWorkAfterARunOfRootsCompleteOrKilled) {
    loggedDbWithTwoArchivedExtents();
    if (HasFatalFailure()) return;
    const std::string loggedDigest = digest("lg.qfb");
    giveDataToTheMailUser();
    if (!why.empty()) GTEST_SKIP() << why;
    if (HasFatalFailure()) return;
    const std::string logs = mailDir + "/translog";
    const std::vector<std::string> logsBefore = namesIn(logs);
    const std::string into = "into/new/copy.qfb";
    const std::string inPlace = "restore " + kDb + " -ACTIVate=Yes -REPlace=Yes -VORNPWD=secret -Quiet";
    const std::string toWait = "restore " + kDb + " -REPlace=Yes -VORNPWD=secret -Quiet";
    const std::string intoNew =
        "restore " + kDb + " -INTO='" + mailDir + "/" + into + "' -REPlace=Yes -VORNPWD=secret -Quiet";
    const std::string activate = "activatedbs -VORNPWD=secret -Quiet";
    const std::string recover = "activatedbs -applylogs -VORNPWD=secret -Quiet";
    const std::string loggedToWait = "restore lg.qfb -REPlace=Yes -VORNPWD=secret -Quiet";
    enum class Stop { kNone, kInTheStream, kInTheRecovery, kAfterCall };
    std::string latestBackup;  // the content of big.qfb's newest backup, for the row under way
    int round = 0;
    const struct Row {
        const char* what;
        mode_t umask;                         // root's
        std::vector<std::string> first;       // root's complete runs before
        std::string command;                  // root's run
        Stop stop;                            // where it is killed
        std::string call, target;             // kAfterCall: the call and a text of its target
        std::vector<std::string> completion;  // the mail user's runs that complete the work
        std::string database;                 // the database they leave as expected, alone
        const std::string& expected;          // its content digest
    } rows[] = {
        {"a restore to wait", 022, {}, toWait, Stop::kNone, "", "", {activate}, kDb, latestBackup},
        {"a restore to wait, umask 027", 027, {}, toWait, Stop::kNone, "", "", {activate}, kDb, latestBackup},
        {"a restore in place killed while the data streams", 027, {}, inPlace, Stop::kInTheStream, "", "", {inPlace},
         kDb, latestBackup},
        {"a restore into a new folder killed once the folder is made", 027, {}, intoNew, Stop::kAfterCall, "mkdir",
         "/into/new", {intoNew, activate}, into, latestBackup},
        {"a restore to wait killed once its copy took the waiting name", 027, {}, toWait, Stop::kAfterCall, "rename",
         "/" + kDb + ".dad", {toWait, activate}, kDb, latestBackup},
        {"an activation killed once the waiting copy took the live name", 027, {toWait}, activate, Stop::kAfterCall,
         "rename", "/" + kDb, {activate}, kDb, latestBackup},
        {"a recovery killed while it fetches a log", 027, {loggedToWait}, recover, Stop::kInTheRecovery, "", "",
         {recover}, "lg.qfb", loggedDigest},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int status = -1;
        std::string text;
        // Each row starts without what a row before left when it failed (nothing beside the
        // databases, no INTO folder, no extent beyond the log's own, no database offline), with
        // big.qfb backed up as it stands and written since, and with the user's folder D as an
        // installation leaves it: no activity log, no pending-database file.
        const auto clearD = [&] {
            for (const char* name : {"kyvqrt.log", "alpha.pdb"}) fs::remove(userFolder + "/" + name);
        };
        clearD();
        for (const std::string& name : namesIn(mailDir))
            if (name != kDb && name != "lg.qfb" &&
                (name.find(kDb) != std::string::npos || name.find("lg.qfb") != std::string::npos))
                fs::remove(mailDir + "/" + name);
        fs::remove_all(mailDir + "/into");
        for (const std::string& name : namesIn(logs))
            if (std::find(logsBefore.begin(), logsBefore.end(), name) == logsBefore.end())
                fs::remove(logs + "/" + name);
        text = asMailUser("online " + kDb, &status);
        ASSERT_EQ(status, 0) << text;
        text = mailUsersRun("incremental " + kDb + " -VORNPWD=secret -Quiet", &status);
        ASSERT_EQ(status, 0) << text;
        latestBackup = digest(kDb);
        text = asMailUser("write " + kDb + " --offset 8192 --len 700 --byte " + std::to_string(60 + round++), &status);
        ASSERT_EQ(status, 0) << text;
        ASSERT_NE(digest(kDb), latestBackup);
        clearD();
        const mode_t testsUmask = umask(row.umask);
        for (const std::string& command : row.first) {
            text = run(command, &status);
            EXPECT_EQ(status, 0) << command << "\n" << text;
        }
        if (row.stop == Stop::kNone || row.stop == Stop::kAfterCall) {
            extraEnvironment = row.stop == Stop::kAfterCall ? killAfter(row.call, row.target) : "";
            text = run(row.command, &status);
            extraEnvironment.clear();
            EXPECT_EQ(status, row.stop == Stop::kNone ? 0 : -1) << text;
        } else {
            pid_t pid = -1;
            if (row.stop == Stop::kInTheStream) {
                extraEnvironment = "QRT_STANDIN_FAULTS='qrtGetData#2^" + gets + "'";
                pid = start(row.command);
                extraEnvironment.clear();
                EXPECT_TRUE(paused(gets)) << output();
            } else {
                std::string writing;
                pid = startRecovery("-Quiet", logsBefore, nullptr, &writing);
                EXPECT_FALSE(writing.empty()) << output();
            }
            if (pid > 0) kill(pid, SIGKILL);
            finish(pid);
            release(gets);
            text = output();
        }
        umask(testsUmask);
        EXPECT_NE(text.find(tookOnLine()), std::string::npos) << text;

        for (const std::string& command : row.completion) {
            text = mailUsersRun(command, &status);
            EXPECT_EQ(status, 0) << command << "\n" << text;
        }
        EXPECT_EQ(digest(row.database), row.expected);
        const fs::path database = fs::path(mailDir) / row.database;
        const std::string fileName = database.filename().string();
        for (const std::string& name : namesIn(database.parent_path().string()))
            EXPECT_TRUE(name == fileName || name.find(fileName) == std::string::npos)
                << name << " is left beside " << row.database;
        EXPECT_EQ(namesIn(logs), logsBefore) << "no extent and no copy of one is left";
        for (const std::string& command :
             {std::string("incremental '*' -VORNPWD=secret -Quiet"), std::string("query pendingdbs"), activate}) {
            text = mailUsersRun(command, &status);
            EXPECT_EQ(status, 0) << command << "\n" << text;
        }
        for (const std::string& top : {mailDir, userFolder, store}) {
            std::error_code error;
            for (const auto& entry : fs::recursive_directory_iterator(top, error)) {
                struct stat status {};
                EXPECT_TRUE(lstat(entry.path().c_str(), &status) == 0 && status.st_uid != 0)
                    << entry.path() << " is root's";
            }
        }
    }
}

// The mail user's preferences name the files a run writes (the activity log, the trace file).
// The mail user points them into a folder of root's alone and TELVAInipath at a folder without
// an ini file, or at a mail server of root's own: the run of root's would stay root's, so it
// takes none of them and ends before it writes anything (5757); root's folder stays empty.
TEST_F(KyvqrtcRootRunReach, PreferencesOfTheMailUsersNeverDirectARunThatStaysRoots) {
    makeTheOthersFolders();
    if (!why.empty()) GTEST_SKIP() << why;
    giveDataToTheMailUser();
    if (!why.empty()) GTEST_SKIP() << why;
    if (HasFatalFailure()) return;
    const std::string rootsMail = folder("rootsmail", 0, 0, 0755);
    fs::copy(mailDir, rootsMail, fs::copy_options::recursive);
    for (const auto& entry : fs::recursive_directory_iterator(rootsMail))
        ASSERT_EQ(lchown(entry.path().c_str(), 0, 0), 0) << entry.path();
    const std::string noIni = folder("noini", 0, 0, 0755);
    const std::string prefsText = fileText(configFile);
    const struct Row {
        const char* what;
        std::string iniFolder;
    } rows[] = {{"no ini file", noIni}, {"an ini file of root's", rootsMail}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::ofstream(configFile) << "TELVAInipath " << row.iniFolder << "\nVORNOPTFile " << options
                                  << "\nLOGFile " << rootOnly << "/kyvqrt.log\nTRACEFIle " << rootOnly
                                  << "/trace.out\n";
        int status = -1;
        const std::string output = run("query vornserver -VORNPWD=secret", &status);
        EXPECT_NE(status, 0) << output;
        const std::string expected = message(5757, (row.iniFolder + "/telva.ini").c_str(), configFile.c_str(),
                                             message(5758, static_cast<int>(mailUser.uid)).c_str());
        EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n" << output;
        EXPECT_TRUE(fs::is_empty(rootOnly)) << output;
    }
    std::ofstream(configFile) << prefsText;
}

// Root's own preferences direct a run that stays root's only where no other user may change
// them: where their access ACL lets the mail user, or kyvother's group, write them (the mode
// reads "root and group root alone"), the run ends before it writes anything (5757), naming who
// may change them; root's folder stays empty.
TEST_F(KyvqrtcRootRunReach, RootsPreferencesThatTheirAccessAclOpensToAnotherUserNeverDirectARunThatStaysRoots) {
    othersFoldersAndTheMailUser();
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string unsupported = acltest::aclUnsupported(kyvi);
    if (!unsupported.empty()) GTEST_SKIP() << unsupported;
    const struct group* othersGroup = getgrgid(otherUser.gid);
    ASSERT_NE(othersGroup, nullptr);
    const struct Row {
        const char* what;
        acltest::Entry entry;
        std::string who;
    } rows[] = {
        {"an entry for the mail user",
         {acltest::kUser, 6, mailUser.uid},
         "user " + std::to_string(mailUser.uid) + " (kyvmail)"},
        {"an entry for kyvother's group",
         {acltest::kGroup, 6, otherUser.gid},
         "group " + std::to_string(otherUser.gid) + " (" + othersGroup->gr_name + ")"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::ofstream(prefs) << "TELVAInipath " << mailDir << "\nVORNOPTFile " << options << "\nLOGFile " << rootOnly
                             << "/kyvqrt.log\n";
        ASSERT_EQ(acltest::removeAcl(prefs), 0);
        ASSERT_EQ(chmod(prefs.c_str(), 0644), 0);
        ASSERT_EQ(acltest::grant(prefs, {row.entry}), 0);
        configFile = prefs;
        int status = -1;
        const std::string output = run("query vornserver -VORNPWD=secret", &status);
        configFile.clear();
        EXPECT_NE(status, 0) << output;
        const std::string expected =
            message(5757, (mailDir + "/telva.ini").c_str(), prefs.c_str(), message(5768, row.who.c_str()).c_str());
        EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n" << output;
        EXPECT_TRUE(fs::is_empty(rootOnly)) << output;
    }
    EXPECT_EQ(acltest::removeAcl(prefs), 0);
}

// The mail user makes its preferences (D/kyvqrt.cfg, which KYVI_CONFIG names in root's command)
// a link to a FIFO of its own, to /dev/ptmx or to a character device, or a sparse file of
// several GiB. Before the run of root's knows whose it is, it only looks at what stands there:
// it opens none of the FIFO and devices (the file-call recorder: looks, no open; and no open of
// the FIFO or the device node at all), reads nothing of the sparse file beyond the bound of a
// text store, and ends naming the file and why it was not read.
TEST_F(KyvqrtcRootRunReach, PreferencesThatAreNoRegularFileOrTooLargeAreNeverOpenedOrReadAsRoot) {
    makeTheOthersFolders();
    if (!why.empty()) GTEST_SKIP() << why;
    giveDataToTheMailUser();
    if (!why.empty()) GTEST_SKIP() << why;
    if (HasFatalFailure()) return;
    const std::string prefsText = fileText(configFile);
    const std::string fifo = userFolder + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(lchown(fifo.c_str(), mailUser.uid, mailUser.gid), 0);
    const std::string device = rootsOpen + "/device";
    ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    const std::string notRegular = message(6471, configFile.c_str());
    const struct Row {
        const char* what;
        std::string target;   // what the link names ("" for the sparse file)
        std::string watched;  // a node of the test's whose opening the kernel tells ("" for none)
        std::string told;
    } rows[] = {
        {"a link to a FIFO", fifo, fifo, notRegular},
        {"a link to /dev/ptmx", "/dev/ptmx", "", notRegular},
        {"a link to a character device", device, device, notRegular},
        {"a sparse file of 4 GiB", "", "", message(6472, configFile.c_str())},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove(configFile);
        if (row.target.empty()) {
            std::ofstream{configFile};
            ASSERT_EQ(truncate(configFile.c_str(), 4LL << 30), 0);
        } else {
            ASSERT_EQ(symlink(row.target.c_str(), configFile.c_str()), 0);
        }
        ASSERT_EQ(lchown(configFile.c_str(), mailUser.uid, mailUser.gid), 0);
        std::unique_ptr<OpenWatch> opens;
        if (!row.watched.empty()) opens = std::make_unique<OpenWatch>(row.watched);
        std::string output;
        std::vector<std::string> calls;
        const int status = runRecordedBy("query dbinfo '*'", configFile, &output, &calls);
        EXPECT_NE(status, 0) << output;
        EXPECT_NE(output.find(row.told), std::string::npos) << row.told << "\n" << output;
        if (!row.target.empty()) {
            EXPECT_FALSE(calls.empty()) << output;
            for (const std::string& call : calls) EXPECT_EQ(call.compare(0, 5, "look "), 0) << "opened: " << call;
        }
        if (opens != nullptr) {
            EXPECT_FALSE(opens->opened()) << "opened";
        }
    }
    fs::remove(configFile);
    std::ofstream(configFile) << prefsText;
    ASSERT_EQ(lchown(configFile.c_str(), mailUser.uid, mailUser.gid), 0);
}

// The mail user's preferences (D/kyvqrt.cfg, which KYVI_CONFIG names in root's command) are not
// read: larger than 1 MiB, or a FIFO that is never opened; or, too large, of a user without an
// entry in the user data base; or, a FIFO or too large, the mail user's in a folder of root's
// alone (where no other user could have made it, so only its owner tells whose it is). Unread,
// they name no ini folder, so the run of root's does not know whose run it is: it ends before
// anything, saying why the file was not read and that the ini folder is therefore not known,
// naming the file's user by name (by number without an entry), and never as a run that stays
// root's (5757), nor with a refusal of what such a run would write (5781: the activity log in
// D).
TEST_F(KyvqrtcRootRunReach, PreferencesThatAreNotReadEndTheRunNamingTheCauseAndTheirUser) {
    giveDataToTheMailUser();
    if (!why.empty()) GTEST_SKIP() << why;
    if (HasFatalFailure()) return;
    uid_t noEntry = 48879;
    while (getpwuid(noEntry) != nullptr) ++noEntry;
    const std::string prefsText = fileText(configFile);
    const std::string usersFile = configFile;
    const std::string rootsFile = folder("rootsprefs", 0, 0, 0755) + "/fifo.cfg";
    const struct Row {
        const char* what;
        bool fifo;  // else a sparse file of 2 MiB
        uid_t uid;
        std::string file;
        int notRead;  // the message that says why it was not read
        std::string user;
    } rows[] = {
        {"larger than 1 MiB", false, mailUser.uid, usersFile, 6472, mailUser.name},
        {"a FIFO", true, mailUser.uid, usersFile, 6471, mailUser.name},
        {"of a user without an entry", false, noEntry, usersFile, 6472, std::to_string(noEntry)},
        {"a FIFO in a folder of root's alone", true, mailUser.uid, rootsFile, 6471, mailUser.name},
        {"larger than 1 MiB in a folder of root's alone", false, mailUser.uid, rootsFile, 6472, mailUser.name},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        configFile = row.file;
        ASSERT_TRUE(makeUnreadPreferences(configFile, row.fifo));
        ASSERT_EQ(lchown(configFile.c_str(), row.uid, mailUser.gid), 0);
        int status = -1;
        const std::string output = run("query dbinfo '*'", &status);
        EXPECT_EQ(status, 402 & 0xFF) << output;
        const std::string told = message(row.notRead, configFile.c_str()) + " " +
                                 message(5786, configFile.c_str(), row.user.c_str());
        EXPECT_EQ(count(output, told), 1u) << told << "\n" << output;
        EXPECT_EQ(output.find("ZLD5757E"), std::string::npos) << output;
        EXPECT_EQ(output.find("ZLD5781E"), std::string::npos) << output;
        fs::remove(configFile);
    }
    configFile = usersFile;
    std::ofstream(configFile) << prefsText;
    ASSERT_EQ(lchown(configFile.c_str(), mailUser.uid, mailUser.gid), 0);
}

// The mail user's preferences choose the mail server, and so whose rights a run of root's takes:
// they name kyvother's mail server (its folder, ini file and databases kyvother's), for a backup
// of every database, a restore in place, and a trace file and activity log that are kyvother's
// files. The run would work as kyvother with what the mail user's preferences and root's
// command say, so it ends before anything: nothing of kyvother's is read, stored or changed.
TEST_F(KyvqrtcRootRunReach, PreferencesOfTheMailUsersNamingAnotherUsersMailServerAreRefused) {
    makeTheOthersFolders();
    if (!why.empty()) GTEST_SKIP() << why;
    giveDataToTheMailUser();
    if (!why.empty()) GTEST_SKIP() << why;
    if (HasFatalFailure()) return;
    const std::string othersMail = folder("othersmail", otherUser.uid, otherUser.gid, 0755);
    fs::copy(mailDir, othersMail, fs::copy_options::recursive);
    for (const auto& entry : fs::recursive_directory_iterator(othersMail))
        ASSERT_EQ(lchown(entry.path().c_str(), otherUser.uid, otherUser.gid), 0) << entry.path();
    const std::string othersFile = others + "/theirs.txt";
    std::ofstream(othersFile) << "kyvother's own\n";
    ASSERT_EQ(lchown(othersFile.c_str(), otherUser.uid, otherUser.gid), 0);
    ASSERT_EQ(chmod(othersFile.c_str(), 0666), 0);
    const std::string prefsText = fileText(configFile);
    const std::string refusal =
        message(5765, otherUser.name.c_str(), static_cast<int>(otherUser.uid), (othersMail + "/telva.ini").c_str(),
                configFile.c_str(), message(5758, static_cast<int>(mailUser.uid)).c_str());
    ASSERT_FALSE(refusal.empty());
    // An activity log that kyvother could write, so that nothing but the refusal ends the run.
    const std::string othersLog = "LOGFile " + others + "/kyvqrt.log\n";
    const struct Row {
        const char* what;
        std::string command;
        std::string more;  // more preference lines
    } rows[] = {
        {"a backup of every database", "incremental '*' -VORNPWD=secret", othersLog},
        {"a restore in place", "restore " + kDb + " -REPlace=Yes -ACTIVate=Yes -VORNPWD=secret", othersLog},
        {"a trace file of kyvother's", "query dbinfo '*'", "TRACEFIle " + othersFile + "\nTRACEFLags ALL\n"},
        {"an activity log of kyvother's", "incremental '*' -VORNPWD=secret", "LOGFile " + othersFile + "\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        mailUsersPrefs(othersMail, row.more);
        const auto mailBefore = stateOf(othersMail);
        const auto othersBefore = stateOf(others);
        const auto storeBefore = stateOf(store);
        std::string output;
        std::vector<std::string> reads;
        const int status = runRecordedBy(row.command, othersMail + "/", &output, &reads);
        EXPECT_NE(status, 0) << output;
        EXPECT_NE(output.find(refusal), std::string::npos) << refusal << "\n" << output;
        for (const std::string& read : reads)
            EXPECT_NE(read.find("/telva.ini"), std::string::npos) << "beyond the ini file: " << read;
        EXPECT_EQ(stateOf(othersMail), mailBefore);
        EXPECT_EQ(stateOf(others), othersBefore);
        EXPECT_EQ(stateOf(store), storeBefore);
    }
    std::ofstream(configFile) << prefsText;
}

// Preferences that another user than root and the mail user may have written direct no run of
// root's that works as the mail user: kyvother's own, the mail user's that every user may write,
// or the mail user's reached through kyvother's link. Each names the mail user's mail server and
// a trace file of the mail user's; the run ends before anything, and the file stays as it was.
TEST_F(KyvqrtcRootRunReach, PreferencesAnotherUserMayHaveWrittenNeverDirectARunOfTheMailUsers) {
    makeTheOthersFolders();
    if (!why.empty()) GTEST_SKIP() << why;
    giveDataToTheMailUser();
    if (!why.empty()) GTEST_SKIP() << why;
    if (HasFatalFailure()) return;
    const std::string mailsOwn = userFolder + "/victim.trc";
    std::ofstream(mailsOwn) << "the mail user's own\n";
    ASSERT_EQ(lchown(mailsOwn.c_str(), mailUser.uid, mailUser.gid), 0);
    const std::string mailsPrefs = configFile;
    const std::string prefsText = "TELVAInipath " + mailDir + "\nVORNOPTFile " + options + "\nTRACEFIle " + mailsOwn +
                                  "\nTRACEFLags ALL\n";
    const std::string othersPrefs = others + "/kyvqrt.cfg";
    const struct Row {
        const char* what;
        std::string prefs;  // the preferences file of the run
        std::function<void()> plant;
        std::string cause;
    } rows[] = {
        {"kyvother's preferences", othersPrefs,
         [&] {
             std::ofstream(othersPrefs) << prefsText;
             EXPECT_EQ(lchown(othersPrefs.c_str(), otherUser.uid, otherUser.gid), 0);
         },
         message(5758, static_cast<int>(otherUser.uid))},
        {"the mail user's preferences that every user may write", mailsPrefs,
         [&] {
             std::ofstream(mailsPrefs) << prefsText;
             EXPECT_EQ(chmod(mailsPrefs.c_str(), 0666), 0);
         },
         message(5769, "every user")},
        {"the mail user's preferences that their access ACL lets kyvother write", mailsPrefs,
         [&] {
             std::ofstream(mailsPrefs) << prefsText;
             EXPECT_EQ(chmod(mailsPrefs.c_str(), 0644), 0);
             EXPECT_EQ(acltest::grantUser(mailsPrefs, otherUser.uid, acltest::kRwx), 0);
         },
         message(5769, ("user " + std::to_string(otherUser.uid) + " (kyvother)").c_str())},
        {"the mail user's preferences through kyvother's link", others + "/cfg/kyvqrt.cfg",
         [&] {
             std::ofstream(mailsPrefs) << prefsText;
             EXPECT_EQ(chmod(mailsPrefs.c_str(), 0644), 0);
             EXPECT_EQ(symlink(userFolder.c_str(), (others + "/cfg").c_str()), 0);
             EXPECT_EQ(lchown((others + "/cfg").c_str(), otherUser.uid, otherUser.gid), 0);
         },
         message(5742, (others + "/cfg").c_str())},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        makeTheOthersFolders();
        row.plant();
        if (HasFatalFailure()) return;
        configFile = row.prefs;
        const auto before = stateOf(userFolder);
        const auto mailBefore = stateOf(mailDir);
        int status = -1;
        const std::string output = run("query dbinfo '*'", &status);
        configFile = mailsPrefs;
        EXPECT_NE(status, 0) << output;
        const std::string expected = message(5765, mailUser.name.c_str(), static_cast<int>(mailUser.uid),
                                             (mailDir + "/telva.ini").c_str(), row.prefs.c_str(), row.cause.c_str());
        EXPECT_FALSE(expected.empty());
        EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n" << output;
        EXPECT_EQ(stateOf(userFolder), before);
        EXPECT_EQ(stateOf(mailDir), mailBefore);
        EXPECT_EQ(acltest::removeAcl(mailsPrefs), 0);
    }
    EXPECT_EQ(chmod(mailsPrefs.c_str(), 0644), 0);
}

// The mail user's preferences name an activity log in a folder of its own, which the mail user
// swaps for a link, to root's folder that no other user may enter, or to the devices, while the
// run of root's is held at the reading of those preferences, before it knows whose it is: the
// run opens, makes and removes nothing at that name as root (the name is tried once the run is
// the mail user's), and root's folder stays empty.
TEST_F(KyvqrtcRootRunReach, AnActivityLogFolderSwappedBeforeTheRunKnowsWhoseItIsIsNeverTriedAsRoot) {
    makeTheOthersFolders();
    if (!why.empty()) GTEST_SKIP() << why;
    giveDataToTheMailUser();
    if (!why.empty()) GTEST_SKIP() << why;
    if (HasFatalFailure()) return;
    const std::string logs = userFolder + "/logs";
    const std::string hold = marker("prefs");
    const std::string prefsText = fileText(configFile);
    const struct Row {
        const char* what;
        std::string target;  // what the mail user's link names
        std::string name;    // the activity log's name in the folder
    } rows[] = {
        {"to root's folder", rootOnly, "kyvqrt.log"},
        {"to the devices", "/dev", "ptmx"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        makeTheOthersFolders();
        fs::remove_all(logs);
        ASSERT_TRUE(fs::create_directory(logs));
        ASSERT_EQ(lchown(logs.c_str(), mailUser.uid, mailUser.gid), 0);
        mailUsersPrefs(mailDir, "LOGFile " + logs + "/" + row.name + "\n");
        const std::string log = scratch.path() + "/order-held.txt";
        fs::remove(log);
        std::ofstream{log};
        ASSERT_EQ(chmod(log.c_str(), 0666), 0);
        extraEnvironment = " LD_PRELOAD='" + std::string(KYV_TEST_FILE_ORDER_PRELOAD) + "' KYV_TEST_FILE_ORDER='" + log +
                           "' KYV_TEST_FILE_BY=1 KYV_TEST_FILE_HOLD='read kyvqrt.cfg 1 " + hold +
                           "' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\"";
        const pid_t pid = start("query dbinfo '*'");
        extraEnvironment.clear();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(paused(hold)) << output();
        swapForLink(logs, row.target);
        release(hold);
        finish(pid);
        EXPECT_NE(output().find(tookOnLine()), std::string::npos) << output();
        std::istringstream calls(fileText(log));
        size_t tried = 0;
        for (std::string call; std::getline(calls, call);) {
            if (call.find("/logs/") == std::string::npos) continue;
            ++tried;
            EXPECT_EQ(call.find(" by 0"), std::string::npos) << call;
        }
        EXPECT_GT(tried, 0u) << "the name is tried once the run is the mail user's";
        EXPECT_TRUE(fs::is_empty(rootOnly));
        fs::remove(logs);
        fs::remove_all(logs + ".moved");
    }
    std::ofstream(configFile) << prefsText;
}

// The mail user's ini file of kyvother's group (a folder that hands new files its group, say),
// or an ini file of a user that is a member of group root: a run of root's works as the ini
// file's owner with that user's own groups, never with another group nor group root, so it
// ends before anything, naming the group. Its preferences name, as the trace file, a file that
// only that group may write: it stays as it was.
TEST_F(KyvqrtcRootRunReach, AnIniFileOfAGroupNotTheOwnersOrAnOwnerInGroupRootIsRefused) {
    makeTheOthersFolders();
    if (!why.empty()) GTEST_SKIP() << why;
    SystemUser wheel;
    why = ensureUserInGroupRoot(&wheel);
    if (!why.empty()) GTEST_SKIP() << why;
    giveDataToTheMailUser();
    if (!why.empty()) GTEST_SKIP() << why;
    if (HasFatalFailure()) return;
    const std::string ini = mailDir + "/telva.ini";
    const std::string prefsText = fileText(configFile);
    const struct Row {
        const char* what;
        uid_t iniUser;
        gid_t iniGroup;
        uid_t folderUser;          // the data folder's
        const std::string& watched;  // the folder of the file only the group may write
        uid_t fileUser;
        gid_t fileGroup;
        std::string expected;
    } rows[] = {
        {"kyvother's group", mailUser.uid, otherUser.gid, mailUser.uid, others, otherUser.uid, otherUser.gid,
         message(5772, ini.c_str(), mailUser.name.c_str(), static_cast<int>(mailUser.uid),
                 static_cast<int>(otherUser.gid))},
        {"an owner in group root", wheel.uid, wheel.gid, 0, rootsOpen, 0, 0,
         message(5773, ini.c_str(), wheel.name.c_str(), static_cast<int>(wheel.uid))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        makeTheOthersFolders();
        const std::string groupsOwn = row.watched + "/group.trc";
        std::ofstream(groupsOwn) << "the group's own\n";
        ASSERT_EQ(lchown(groupsOwn.c_str(), row.fileUser, row.fileGroup), 0);
        ASSERT_EQ(chmod(groupsOwn.c_str(), 0660), 0);
        mailUsersPrefs(mailDir, "TRACEFIle " + groupsOwn + "\nTRACEFLags ALL\n");
        ASSERT_EQ(lchown(mailDir.c_str(), row.folderUser, row.folderUser == 0 ? 0 : mailUser.gid), 0);
        ASSERT_EQ(lchown(ini.c_str(), row.iniUser, row.iniGroup), 0);
        const auto mailBefore = stateOf(mailDir);
        const auto storeBefore = stateOf(store);
        const auto groupsBefore = stateOf(row.watched);
        int status = -1;
        const std::string output = run("incremental '*' -VORNPWD=secret", &status);
        EXPECT_NE(status, 0) << output;
        EXPECT_FALSE(row.expected.empty());
        EXPECT_NE(output.find(row.expected), std::string::npos) << row.expected << "\n" << output;
        EXPECT_EQ(stateOf(mailDir), mailBefore);
        EXPECT_EQ(stateOf(store), storeBefore);
        EXPECT_EQ(stateOf(row.watched), groupsBefore);
        ASSERT_EQ(lchown(mailDir.c_str(), mailUser.uid, mailUser.gid), 0);
        ASSERT_EQ(lchown(ini.c_str(), mailUser.uid, mailUser.gid), 0);
    }
    std::ofstream(configFile) << prefsText;
}

// A run of root's with a mail server of root's own (its ini file, data folder and preferences
// root's) stays root's; the mail user (kyvmail) owns a subfolder of the data folder and a folder
// beside it. Whatever the run would restore there (a database, log extents), or through a link
// file naming a file there or a file of root's, is refused by name before anything is written:
// the subfolder, root's folder that no other user may enter and the mail user's folder stay as
// they were.
TEST_F(KyvqrtcRootRunReach, ARunThatStaysRootsRestoresNothingThroughAnotherUsersFolderOrLinkFile) {
    othersFoldersAndTheMailUser();
    if (!why.empty()) GTEST_SKIP() << why;
    // Archived log extents, and msub/x.qfb backed up while the folder was root's, then given to
    // the mail user.
    loggedDbWithArchivedWrites(128, 8192, 700);
    if (HasFatalFailure()) return;
    const std::string msub = mailDir + "/msub";
    ASSERT_TRUE(fs::create_directory(msub));
    telva("create msub/x.qfb --kb 256 --seed 5");
    int status = -1;
    std::string output = run("incremental msub/x.qfb -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << output;
    for (const std::string& path : {msub, msub + "/x.qfb"})
        ASSERT_EQ(lchown(path.c_str(), mailUser.uid, mailUser.gid), 0) << path;
    const std::string mails = folder("mails", mailUser.uid, mailUser.gid, 0755);
    const std::string victim = rootOnly + "/victim.qfb";
    const std::string inPlace = " -REPlace=Yes -ACTIVate=Yes -VORNPWD=secret";
    const std::string mailsFolder = message(5754, mails.c_str());
    const struct Row {
        const char* what;
        std::function<void()> arrange;  // what the mail user (or root) placed
        std::string command;
        std::string name;   // the name refused
        std::string cause;  // and why
    } rows[] = {
        {"a database in the mail user's subfolder", [] {}, "restore msub/x.qfb" + inPlace, msub + "/x.qfb",
         message(5754, msub.c_str())},
        {"the mail user's link file in its subfolder naming root's file",
         [&] { linkFileOf("msub/x.qfb", victim, mailUser.uid, mailUser.gid); },
         "restore msub/x.qfb" + inPlace, msub + "/x.qfb", message(5754, msub.c_str())},
        {"the mail user's link file in the data folder naming root's file",
         [&] { linkFileOf(kDb, victim, mailUser.uid, mailUser.gid); }, "restore " + kDb + inPlace, mailDir + "/" + kDb,
         message(5784, static_cast<int>(mailUser.uid), static_cast<int>(mailUser.gid), "0644")},
        {"root's link file naming a database in the mail user's folder",
         [&] { linkFileOf(kDb, mails + "/" + kDb, 0, 0); }, "restore " + kDb + inPlace, mails + "/" + kDb,
         mailsFolder},
        {"into a name in the mail user's folder", [&] { fs::remove(mailDir + "/" + kDb); },
         "restore " + kDb + " -INTO='" + mails + "/into.qfb'" + inPlace, mails + "/into.qfb", mailsFolder},
        {"archived log extents into the mail user's folder", [] {},
         "restorelogarchive 'ext*' -INTOPath='" + mails + "' -VORNPWD=secret", mails, mailsFolder},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        rootsFile(victim, "root's own\n");
        row.arrange();
        if (HasFatalFailure()) return;
        const auto rootsBefore = stateOf(rootOnly);
        const auto subBefore = stateOf(msub);
        const auto mailsBefore = stateOf(mails);
        output = run(row.command, &status);
        EXPECT_NE(status, 0) << output;
        const std::string expected = message(5782, row.name.c_str(), row.cause.c_str());
        ASSERT_FALSE(row.cause.empty() || expected.empty());
        EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n" << output;
        EXPECT_EQ(stateOf(rootOnly), rootsBefore);
        EXPECT_EQ(stateOf(msub), subBefore);
        EXPECT_EQ(stateOf(mails), mailsBefore);
    }
}

// A run of root's with a mail server of root's own stays root's; the mail user (kyvmail) owns a
// subfolder of the data folder and a folder beside it. Root's backup of every database (the
// subfolders searched) or of named ones takes nothing the mail user placed or may change: a
// database of the mail user's in its subfolder, the mail user's link file there naming a
// database of root's in a folder of root's alone, root's link file naming a database in the
// mail user's folder. Each is refused by name before it is opened; root's own database is
// backed up all the same, the run ends as one with a database not backed up, and nothing under
// the refused name reaches the store.
TEST_F(KyvqrtcRootRunReach, ARunThatStaysRootsBacksUpNothingThroughAnotherUsersFolderOrLinkFile) {
    othersFoldersAndTheMailUser();
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string msub = mailDir + "/msub";
    ASSERT_TRUE(fs::create_directory(msub));
    ASSERT_EQ(lchown(msub.c_str(), mailUser.uid, mailUser.gid), 0);
    const std::string mails = folder("mails", mailUser.uid, mailUser.gid, 0755);
    // Real databases, which a backup that follows the names takes: root's alone, and the mail
    // user's.
    const std::string victim = rootOnly + "/victim.qfb";
    const std::string theirs = mails + "/theirs.qfb";
    const auto mailUsersDatabase = [&](const std::string& path) {
        telva("create '" + path + "' --kb 64 --seed 22");
        ASSERT_EQ(chown(path.c_str(), mailUser.uid, mailUser.gid), 0) << path;
    };
    const std::string every = "incremental '*' -SUBDir=Yes -VORNPWD=secret";
    const auto named = [&](const std::string& name) { return "selective " + name + "," + kDb + " -VORNPWD=secret"; };
    const std::string inMsub = message(5754, msub.c_str());
    const std::string inMails = message(5754, mails.c_str());
    const auto mailUsersInMsub = [&] { mailUsersDatabase(msub + "/x.qfb"); };
    const auto mailUsersLinkFile = [&] { linkFileOf("msub/x.qfb", victim, mailUser.uid, mailUser.gid); };
    const auto rootsLinkFile = [&] {
        mailUsersDatabase(theirs);
        linkFileOf("lk.qfb", theirs, 0, 0);
    };
    const struct Row {
        const char* what;
        std::function<void()> arrange;
        std::string command;
        std::string stored;  // the low-level name the refused database would be stored under
        std::string name;    // the name the refusal gives
        const std::string& cause;
    } rows[] = {
        {"a database of the mail user's in its subfolder, every database", mailUsersInMsub, every, "/x.qfb",
         msub + "/x.qfb", inMsub},
        {"a database of the mail user's in its subfolder, by name", mailUsersInMsub, named("msub/x.qfb"), "/x.qfb",
         msub + "/x.qfb", inMsub},
        {"the mail user's link file in its subfolder naming root's database, every database", mailUsersLinkFile,
         every, "/x.qfb", msub + "/x.qfb", inMsub},
        {"the mail user's link file in its subfolder naming root's database, by name", mailUsersLinkFile,
         named("msub/x.qfb"), "/x.qfb", msub + "/x.qfb", inMsub},
        {"root's link file naming a database in the mail user's folder, every database", rootsLinkFile, every,
         "/lk.qfb", theirs, inMails},
        {"root's link file naming a database in the mail user's folder, by name", rootsLinkFile, named("lk.qfb"),
         "/lk.qfb", theirs, inMails},
    };
    telva("create '" + victim + "' --kb 256 --seed 21");
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const std::string& path : {msub + "/x.qfb", mailDir + "/lk.qfb", theirs}) fs::remove(path);
        row.arrange();
        if (HasFatalFailure()) return;
        // Root's database changed since its last backup: the incremental backup takes it too.
        telva("write " + kDb + " --offset 8192 --len 700 --byte " + std::to_string(30 + round++));
        const size_t refusedBefore = storedUnder(row.stored);
        const size_t rootsBefore = storedUnder("/" + kDb);
        int status = -1;
        const std::string output = run(row.command, &status);
        EXPECT_EQ(status, 402 & 0xFF) << output;
        const std::string expected = message(5782, row.name.c_str(), row.cause.c_str());
        ASSERT_FALSE(row.cause.empty() || expected.empty());
        EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n" << output;
        EXPECT_NE(output.find(message(5301, kDb.c_str())), std::string::npos) << output;
        EXPECT_EQ(storedUnder(row.stored), refusedBefore) << output;
        EXPECT_GT(storedUnder("/" + kDb), rootsBefore) << output;
    }
}

// A run that stays root's archives no log extent whose bytes another user may change, in a log
// folder of root's alone: an extent handed to the mail user (kyvmail), or one that every user
// may write. The extent is refused by name before it is opened, nothing of it reaches the
// store, and it stays where it is, not reported archived.
TEST_F(KyvqrtcRootRunReach, ARunThatStaysRootsArchivesNoLogExtentAnotherUserMayChange) {
    othersFoldersAndTheMailUser();
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string logs = mailDir + "/translog";
    const struct Row {
        const char* what;
        uid_t uid;
        gid_t gid;
        mode_t mode;
        std::string permissions;  // as the refusal shows them
    } rows[] = {
        {"the mail user's extent", mailUser.uid, mailUser.gid, 0600, "0600"},
        {"an extent every user may write", 0, 0, 0666, "0666"},
    };
    telva("create lg.qfb --kb 64 --logged --seed 4");
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A full extent of its own for the row: the one active until the switch.
        std::vector<std::string> active;
        for (const std::string& name : namesIn(logs))
            if (name.rfind("ext", 0) == 0) active.push_back(name);
        ASSERT_FALSE(active.empty());
        const std::string extent = logs + "/" + active.back();
        telva("write lg.qfb --offset 0 --len 512 --byte " + std::to_string(41 + round++));
        telva("log-switch");
        ASSERT_EQ(chown(extent.c_str(), row.uid, row.gid), 0);
        ASSERT_EQ(chmod(extent.c_str(), row.mode), 0);
        const std::string bytes = fileText(extent);
        const size_t stored = storedUnder("/" + active.back());
        int status = -1;
        const std::string output = run("archivelog -VORNPWD=secret", &status);
        EXPECT_EQ(status, 402 & 0xFF) << output;
        const std::string cause =
            message(5784, static_cast<int>(row.uid), static_cast<int>(row.gid), row.permissions.c_str());
        const std::string expected = message(5782, extent.c_str(), cause.c_str());
        ASSERT_FALSE(cause.empty() || expected.empty());
        EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n" << output;
        EXPECT_EQ(storedUnder("/" + active.back()), stored) << output;
        EXPECT_EQ(fileText(extent), bytes);
        // Root's again, for the rows after it (when it is still there).
        (void)chown(extent.c_str(), 0, 0);
        (void)chmod(extent.c_str(), 0600);
    }
}

// A run that stays root's writes its activity log, trace file and pending-database file, and
// reads the storage options file (which names the folders the storage client writes), only
// where no other user may change them: the mail user's folder as the activity log's (KYVI_LOG)
// holding the mail user's hard link to root's file, root's log with a second name, a trace file
// or an options file in the mail user's folder, an options file of the mail user's naming
// root's folder as its password folder, preferences in a folder every user may add to. Each is
// refused by name before anything is opened; what it names stays as it was.
TEST_F(KyvqrtcRootRunReach, ARunThatStaysRootsWritesAndReadsItsFilesOnlyWhereRootAloneMayChangeThem) {
    othersFoldersAndTheMailUser();
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string ini = mailDir + "/telva.ini";
    const std::string victim = rootOnly + "/victim";
    const std::string prefsText = fileText(prefs);
    const std::string savedOptions = options, savedLogDir = logDir;
    // An options file whose password folder is root's folder that no other user may enter (a
    // logon with a password leaves the node's token there), owned by uid.
    const auto optionsFile = [&](const std::string& path, uid_t uid, gid_t gid) {
        std::ofstream(path) << "SERVERNAME TESTSRV\nNODENAME NODE1\nSTOREDIR " << store
                            << "\nPASSWORDACCESS GENERATE\nPASSWORDDIR " << rootOnly << "\n";
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        ASSERT_EQ(chown(path.c_str(), uid, gid), 0);
    };
    std::string mails, sticky;
    const std::string query = "query vornserver -VORNPWD=secret";
    // A restore that leaves the database waiting: it writes the activity log and the pending
    // file.
    const std::string toWait = "restore " + kDb + " -REPlace=Yes -VORNPWD=secret";
    const struct Row {
        const char* what;
        std::function<void()> arrange;
        std::string command;
        std::function<std::string()> file;  // the file refused
        const char* namedAs;
        std::function<std::string()> cause;
        std::function<std::string()> watched;  // a folder that stays as it was besides root's
    } rows[] = {
        {"KYVI_LOG the mail user's folder, its log a hard link to root's file",
         [&] {
             ASSERT_EQ(link(victim.c_str(), (mails + "/kyvqrt.log").c_str()), 0);
             logDir = mails + "/";
         },
         toWait, [&] { return mails + "/kyvqrt.log"; }, "the activity log",
         [&] { return message(5754, mails.c_str()); }, [&] { return mails; }},
        {"root's log with a second name, a file of root's",
         [&] {
             ASSERT_EQ(link(victim.c_str(), (rootsOpen + "/kyvqrt.log").c_str()), 0);
             std::ofstream(prefs) << prefsText << "LOGFile " << rootsOpen << "/kyvqrt.log\n";
         },
         toWait, [&] { return rootsOpen + "/kyvqrt.log"; }, "the activity log", [] { return message(5783); },
         [&] { return rootsOpen; }},
        {"a trace file in the mail user's folder",
         [&] { std::ofstream(prefs) << prefsText << "TRACEFIle " << mails << "/trace.out\n"; }, query,
         [&] { return mails + "/trace.out"; }, "the trace file", [&] { return message(5754, mails.c_str()); },
         [&] { return mails; }},
        {"an options file of the mail user's",
         [&] {
             options = scratch.path() + "/mails.opt";
             optionsFile(options, mailUser.uid, mailUser.gid);
             std::ofstream(prefs) << "TELVAInipath " << mailDir << "\nVORNOPTFile " << options << "\n";
         },
         query, [&] { return options; }, "the storage options file that VORNOPTFile names",
         [&] {
             return message(5784, static_cast<int>(mailUser.uid), static_cast<int>(mailUser.gid), "0644");
         },
         [&] { return mails; }},
        {"the options file of QRTI_CONFIG in the mail user's folder",
         [&] {
             options = mails + "/qrt.opt";
             optionsFile(options, 0, 0);
             std::ofstream(prefs) << "TELVAInipath " << mailDir << "\n";
         },
         query, [&] { return options; }, "the storage options file that QRTI_CONFIG names",
         [&] { return message(5754, mails.c_str()); }, [&] { return mails; }},
        {"preferences in a folder every user may add to",
         [&] {
             configFile = sticky + "/kyvqrt.cfg";
             std::ofstream(configFile) << prefsText;
             ASSERT_EQ(chmod(configFile.c_str(), 0644), 0);
         },
         toWait, [&] { return sticky; },
         "the folder of the pending-database and password files", [&] { return message(5754, sticky.c_str()); },
         [&] { return sticky; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        makeTheOthersFolders();
        mails = folder("mails", mailUser.uid, mailUser.gid, 0755);
        sticky = folder("sticky", 0, 0, 01777);
        rootsFile(victim, "root's own\n");
        row.arrange();
        if (HasFatalFailure()) return;
        const auto rootsBefore = stateOf(rootOnly);
        const auto watchedBefore = stateOf(row.watched());
        int status = -1;
        const std::string output = run(row.command, &status);
        EXPECT_NE(status, 0) << output;
        const std::string cause = row.cause();
        const std::string expected = message(5781, ini.c_str(), row.file().c_str(), row.namedAs, cause.c_str());
        ASSERT_FALSE(cause.empty() || expected.empty());
        EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n" << output;
        EXPECT_EQ(stateOf(rootOnly), rootsBefore);
        EXPECT_EQ(stateOf(row.watched()), watchedBefore);
        std::ofstream(prefs) << prefsText;
        options = savedOptions;
        logDir = savedLogDir;
        configFile.clear();
    }
}

// A run that stays root's starts its RV5 agent (kyvrv5c in the installation folder, root's)
// only where no user but root may change it: the mail user's program in its place, one that every
// user may write, root's link to a program in the mail user's folder, and root's link to the mail
// user's link there each end the RV5 command with 402 and message 5782 naming the agent and the
// cause, and the program, a script that leaves a mark when it runs, never runs. The
// installation's link to the installed agent (root's) is followed, and the file it looked at is
// the one loaded through its descriptor: the agent's name swapped for root's own script while
// the start holds right before the load, after every check, still runs the installed agent, and
// the command completes.
TEST_F(KyvqrtcRootRunReach, ARunThatStaysRootsStartsOnlyAnRv5AgentNoUserButRootMayChange) {
    othersFoldersAndTheMailUser();
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string rv5Home = scratch.path() + "/rv5";
    makeRv5Instance(rv5Home);
    if (HasFatalFailure()) return;
    const std::string agent = kyvi + "kyvrv5c", installed = kPrefix + "/bin/kyvrv5c";
    const std::string ran = scratch.path() + "/ran", mails = scratch.path() + "/mails";
    // A script that leaves the mark, at path, of uid with mode.
    const auto script = [&](const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
        fs::remove(path);
        std::ofstream(path) << "#!/bin/sh\nid >>'" << ran << "'\n";
        ASSERT_EQ(chown(path.c_str(), uid, gid), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    };
    const auto linkTo = [](const std::string& target, const std::string& path, uid_t uid, gid_t gid) {
        fs::remove(path);
        fs::create_symlink(target, path);
        ASSERT_EQ(lchown(path.c_str(), uid, gid), 0);
    };
    const auto fileCause = [](int uid, int gid, const char* permissions) {
        return message(5784, uid, gid, permissions);
    };
    // The installation's link; held right before the load, the name swapped for root's script. The
    // update stores the password, which the log archive then uses.
    linkTo(installed, agent, 0, 0);
    const std::string swapped = scratch.path() + "/swapped";
    script(swapped, 0, 0, 0755);
    fs::remove(ran);
    const std::string hold = marker("agent-load");
    extraEnvironment = "RV5_STANDIN_HOME='" + rv5Home + "' LD_PRELOAD='" + EXEC_HOLD_LIBRARY +
                       "' KYV_TEST_EXEC_HOLD='kyvrv5c " + hold +
                       "' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\"";
    const pid_t pid = start("updaterv5pwd pw1 pw1 pw1");
    extraEnvironment.clear();
    ASSERT_GT(pid, 0);
    const bool held = paused(hold);
    const bool renamed = held && rename(swapped.c_str(), agent.c_str()) == 0;
    release(hold);
    const int ended = finish(pid);
    EXPECT_TRUE(held) << output();
    EXPECT_TRUE(renamed);
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << ended << "\n" << output();
    EXPECT_NE(output().find(line(260)), std::string::npos) << output();
    EXPECT_FALSE(fs::exists(ran)) << "the swapped program ran: " << fileText(ran);

    // The commands, with the code each ends with when its connection is refused: the password
    // update tells every failure of the connection as 1128, the log archive its code.
    const std::string update = "updaterv5pwd pw1 pw1 pw1", archive = "rv5archivelog -VORNPWD=secret";
    const struct Row {
        const char* what;
        std::function<void()> lay;
        std::function<std::string()> cause;
        const std::string& command;
        int rc;
    } rows[] = {
        {"the mail user's program in the agent's place", [&] { script(agent, mailUser.uid, mailUser.gid, 0755); },
         [&] { return fileCause(static_cast<int>(mailUser.uid), static_cast<int>(mailUser.gid), "0755"); }, update,
         1128},
        {"root's program in the agent's place that every user may write", [&] { script(agent, 0, 0, 0757); },
         [&] { return fileCause(0, 0, "0757"); }, archive, 402},
        {"root's program in the agent's place that its access ACL lets the mail user write",
         [&] {
             script(agent, 0, 0, 0755);
             ASSERT_EQ(acltest::grantUser(agent, mailUser.uid), 0);
         },
         [&] {
             return message(5797, 0, 0, "0775",
                            ("user " + std::to_string(mailUser.uid) + " (" + mailUser.name + ")").c_str());
         },
         archive, 402},
        {"root's link to root's program in the mail user's folder",
         [&] {
             script(mails + "/kyvrv5c", 0, 0, 0755);
             linkTo(mails + "/kyvrv5c", agent, 0, 0);
         },
         [&] { return message(5754, mails.c_str()); }, archive, 402},
        {"root's link to the mail user's link in the mail user's folder",
         [&] {
             script(mails + "/program", mailUser.uid, mailUser.gid, 0755);
             linkTo(mails + "/program", mails + "/link", mailUser.uid, mailUser.gid);
             linkTo(mails + "/link", agent, 0, 0);
         },
         [&] { return message(5753, (mails + "/link").c_str()); }, update, 1128},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        folder("mails", mailUser.uid, mailUser.gid, 0755);
        fs::remove(ran);
        row.lay();
        if (HasFatalFailure()) return;
        int status = -1;
        const std::string output = run(row.command, &status);
        EXPECT_EQ(status, row.rc & 0xFF) << output;
        const std::string cause = row.cause();
        const std::string expected = message(5782, agent.c_str(), cause.c_str());
        ASSERT_FALSE(cause.empty() || expected.empty());
        EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n" << output;
        EXPECT_FALSE(fs::exists(ran)) << "the program ran: " << fileText(ran);
    }
}

}  // namespace
}  // namespace cliente2e
