// Fixtures of the end-to-end runs of the installed kyvqrtc's restore write path: a database
// backed up and written after its backup, helpers for logged databases, log folders and the
// files a restore leaves beside a database; and the same against a mail server whose data,
// preferences, activity log and store belong to the mail server's user, for runs of root's.
#pragma once

#include "kyvqrtcfixture.h"

namespace cliente2e {

// The restore write path under an operator's worst day: in-place restores (-ACTIVate=yes
// -REPlace=yes) and restores without activation killed at several points, a damaged backup
// restored in place, a backup racing an in-place restore, and the order of the durable steps.
// Whatever happens, the live database stays as it was until a restored copy is complete, and a
// re-run of the same command completes the work.
class KyvqrtcRestoreWrite : public Kyvqrtc {
protected:
    const std::string kDb = "big.qfb";
    std::string backedUp;    // digest of the database as backed up
    std::string live;        // digest of the live database after a later write
    uintmax_t liveSize = 0;  // its size (the image of the backup has the same)

    void SetUp() override {
        Kyvqrtc::SetUp();
        if (HasFatalFailure()) return;
        int status = -1;
        std::string output = run("set buffersize=64", &status);  // many small pieces: time to stop a run
        ASSERT_EQ(status, 0) << output;
        telva("create " + kDb + " --kb 4096 --seed 7");
        backedUp = digest(kDb);
        output = run("incremental '*' -VORNPWD=secret -Quiet", &status);
        ASSERT_EQ(status, 0) << output;
        telva("write " + kDb + " --offset 8192 --len 700 --byte 5A");
        live = digest(kDb);
        ASSERT_NE(live, backedUp);
        liveSize = fs::file_size(mailDir + "/" + kDb);
    }

    ino_t liveInode() const {
        struct stat status;
        return stat((mailDir + "/" + kDb).c_str(), &status) == 0 ? status.st_ino : 0;
    }
    // True when a restore writes a new copy of the database that holds at least bytes: any file
    // beside it named after it, or the live file itself rewritten (a new file, or cut short)
    // when it was inode.
    bool copyHolds(uintmax_t bytes, ino_t inode) const {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(mailDir, error)) {
            const std::string name = entry.path().filename().string();
            struct stat status;
            if (name.find(kDb) == std::string::npos || stat(entry.path().c_str(), &status) != 0) continue;
            const uintmax_t size = static_cast<uintmax_t>(status.st_size);
            const bool rewritten = name == kDb && (size < liveSize || status.st_ino != inode);
            if (size >= bytes && (name != kDb || rewritten)) return true;
        }
        return false;
    }

    // Extents of 4 MB from here on, and lg.qfb with two writes of 2 MB after its backup, each
    // in an archived extent of its own.
    void loggedDbWithTwoArchivedExtents() {
        telva("set STANDIN_ExtentKB=4096");
        telva("log-switch");
        loggedDbWithArchivedWrites(4096, 0, 2000000);
    }

    // A logged database lg.qfb of kb KB with a first write, backed up; then two writes of len
    // bytes at offset (bytes 5A, then 5B), each in an extent of its own; the extents archived.
    void loggedDbWithArchivedWrites(int kb, size_t offset, size_t len) {
        telva("create lg.qfb --kb " + std::to_string(kb) + " --logged --seed 4");
        telva("write lg.qfb --offset 0 --len 512 --byte 41");
        int status = -1;
        std::string output = run("incremental lg.qfb -VORNPWD=secret -Quiet", &status);
        ASSERT_EQ(status, 0) << output;
        for (const char* byte : {"5A", "5B"}) {
            telva("write lg.qfb --offset " + std::to_string(offset) + " --len " + std::to_string(len) + " --byte " +
                  byte);
            telva("log-switch");
        }
        output = run("archivelog -VORNPWD=secret -Quiet", &status);
        ASSERT_EQ(status, 0) << output;
    }

    // The name of a file in folder whose name passes matches and that holds at least bytes, or
    // "" when there is none.
    static std::string fileIn(const std::string& folder, const std::function<bool(const std::string&)>& matches,
                              uintmax_t bytes) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            struct stat status;
            if (matches(name) && stat(entry.path().c_str(), &status) == 0 &&
                static_cast<uintmax_t>(status.st_size) >= bytes)
                return name;
        }
        return "";
    }
    // Starts "activatedbs -applylogs" with more arguments, standing still at every get-data
    // call (the pause gets), and lets it go on one get at a time until its recovery has written
    // at least 512 KB of a log into the log folder that was not among before (a log fetched
    // ahead, ".dad", or not, when ahead says which): its process id (held in a get then), and
    // in writing the log's name ("" when none came).
    pid_t startRecovery(const std::string& more, const std::vector<std::string>& before, const bool* ahead,
                        std::string* writing) {
        extraEnvironment = "QRT_STANDIN_FAULTS='qrtGetData#*^" + gets + "'";
        const pid_t pid = start("activatedbs -applylogs -VORNPWD=secret " + more);
        extraEnvironment.clear();
        if (pid <= 0) return pid;
        const auto matches = [&](const std::string& name) {
            return name.find("ext") != std::string::npos &&
                   (ahead == nullptr || (name.find(".tlx.dad") != std::string::npos) == *ahead) &&
                   std::find(before.begin(), before.end(), name) == before.end();
        };
        writing->clear();
        stepUntil(pid, gets, [&]() {
            *writing = fileIn(mailDir + "/translog", matches, 512 * 1024);
            return !writing->empty();
        });
        return pid;
    }
    // The pause of the runs that stand still at every get-data call.
    const std::string gets = marker("gets");
    // The extent a file name is about ("ext%08u.tlx" inside a copy's or a ".dad" name).
    static std::string extentOf(const std::string& name) {
        const size_t at = name.find("ext");
        return at == std::string::npos ? name : name.substr(at, 15);
    }
    // The names in a folder, hidden or not, sorted.
    static std::vector<std::string> namesIn(const std::string& folder) {
        std::vector<std::string> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    // Files beside the database named after it, hidden or not, other than the database.
    std::vector<std::string> filesBeside() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(mailDir)) {
            const std::string name = entry.path().filename().string();
            if (name != kDb && name.find(kDb) != std::string::npos) found.push_back(name);
        }
        return found;
    }
};

// A run of root's with the mail server user's preferences, against a mail server whose data
// folder and ini file are that user's (kyvmail), with the user's folder D (preferences, activity
// log), storage options file and store (the storage server's) the user's too, as an installation
// leaves them: the run works as that user, so what it makes for the mail server is that user's,
// and nothing it does reaches beyond that user's rights.
class KyvqrtcRootRun : public KyvqrtcRestoreWrite {
protected:
    SystemUser mailUser;
    std::string why;  // why the test cannot run, or empty
    std::string userFolder;  // D
    std::string savedAsanOptions;
    bool hadAsanOptions = false;

    void TearDown() override {
        if (hadAsanOptions)
            setenv("ASAN_OPTIONS", savedAsanOptions.c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
        KyvqrtcRestoreWrite::TearDown();
    }

    // Gives the mail server's data and the user's own files to the mail user: the data folder
    // and everything in it, the store, the options file, and a folder D of the user's that holds
    // the preferences and the activity log. The client and its catalog are the installation's
    // (root's). The scratch folder above stays root's, open to others for reading and passing.
    void giveDataToTheMailUser() {
        why = needRoot();
        if (why.empty()) why = ensureSystemUser("kyvmail", &mailUser);
        if (!why.empty()) return;
        ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
        userFolder = scratch.path() + "/D";
        ASSERT_TRUE(fs::create_directory(userFolder));
        fs::copy_file(prefs, userFolder + "/kyvqrt.cfg");
        configFile = userFolder + "/kyvqrt.cfg";
        installDir = kPrefix + "/bin/";
        logDir = userFolder + "/";
        for (const std::string& top : {mailDir, store, userFolder, options}) {
            ASSERT_EQ(lchown(top.c_str(), mailUser.uid, mailUser.gid), 0) << top;
            if (!fs::is_directory(top)) continue;
            for (const auto& entry : fs::recursive_directory_iterator(top))
                ASSERT_EQ(lchown(entry.path().c_str(), mailUser.uid, mailUser.gid), 0) << entry.path();
        }
        // A process that took on a user cannot be looked at by the leak checker at its end.
        const char* asan = getenv("ASAN_OPTIONS");
        hadAsanOptions = asan != nullptr;
        savedAsanOptions = asan != nullptr ? asan : "";
        setenv("ASAN_OPTIONS", (savedAsanOptions + (asan != nullptr ? ":" : "") + "detect_leaks=0").c_str(), 1);
    }
    // The line that says the run works as the mail user.
    std::string tookOnLine() const {
        return message(5749, mailUser.name.c_str(), static_cast<int>(mailUser.uid), static_cast<int>(mailUser.gid),
                       (mailDir + "/telva.ini").c_str());
    }
    // telvadmin run as the mail user; its output, and its exit status in *status.
    std::string asMailUser(const std::string& arguments, int* status) const {
        return runCommand("ASAN_OPTIONS=detect_leaks=0 setpriv --reuid=" + std::to_string(mailUser.uid) +
                              " --regid=" + std::to_string(mailUser.gid) + " --clear-groups '" + TELVADMIN_PATH +
                              "' -d '" + mailDir + "' " + arguments,
                          status);
    }
    // kyvqrtc run by the mail user itself, with the same preferences; its output, and its exit
    // status in *status.
    std::string mailUsersRun(const std::string& arguments, int* status) {
        const std::string saved = runAs;
        runAs = "setpriv --reuid=" + std::to_string(mailUser.uid) + " --regid=" + std::to_string(mailUser.gid) +
                " --clear-groups";
        const std::string output = run(arguments, status);
        runAs = saved;
        return output;
    }
    // Checks that path is the mail user's, that the mail server run as that user reads it with
    // the content digest expected and, with write, writes it.
    void expectTheMailUsers(const std::string& path, const std::string& expected, bool write) const {
        struct stat status {};
        ASSERT_EQ(lstat(path.c_str(), &status), 0) << path;
        EXPECT_EQ(status.st_uid, mailUser.uid) << path;
        EXPECT_EQ(status.st_gid, mailUser.gid) << path;
        int rc = -1;
        const std::string read = asMailUser("digest '" + path + "'", &rc);
        EXPECT_EQ(rc, 0) << read;
        EXPECT_EQ(read, expected) << path;
        if (!write) return;
        const std::string written = asMailUser("write '" + path + "' --offset 4096 --len 16 --byte 77", &rc);
        EXPECT_EQ(rc, 0) << written;
    }
};

}  // namespace cliente2e
