// End-to-end runs of the installed kyvqrtc racing itself: activations and restores of the same
// databases at once, as separate processes.
#include "kyvqrtcfixture.h"

namespace cliente2e {
namespace {

// Activations and restores of the same databases at once, as separate kyvqrtc processes.
class KyvqrtcRace : public Kyvqrtc {
protected:
    // A kyvqrtc run in the background; what it prints goes to a file.
    class Background {
    public:
        Background(const std::string& command, const std::string& outputFile) : output_(outputFile) {
            const std::string shell = command + " >'" + outputFile + "' 2>&1 </dev/null";
            pid_ = fork();
            if (pid_ == 0) {
                execl("/bin/sh", "sh", "-c", shell.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
        }
        ~Background() {
            if (pid_ > 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        Background(const Background&) = delete;
        Background& operator=(const Background&) = delete;

        // The exit status (-1 when it did not exit normally).
        int wait() {
            int status = -1;
            if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        void killNow() {
            if (pid_ <= 0) return;
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        std::string output() const { return fileText(output_); }

    private:
        pid_t pid_ = -1;
        std::string output_;
    };

    // The databases backed up, lost, and restored without activation: each waits as
    // "<name>.dad" in the pending list. Returns their digests as backed up.
    std::vector<std::string> restoredAndPending(const std::vector<std::string>& names, int kb) {
        std::vector<std::string> digests;
        for (size_t idx = 0; idx < names.size(); ++idx)
            telva("create " + names[idx] + " --kb " + std::to_string(kb) + " --seed " + std::to_string(idx + 11));
        int status = -1;
        std::string output = run("incremental '*' -VORNPWD=secret -Quiet", &status);
        EXPECT_EQ(status, 0) << output;
        for (const std::string& name : names) {
            digests.push_back(digest(name));
            fs::remove(mailDir + "/" + name);
        }
        output = run("restore '*' -VORNPWD=secret -Quiet", &status);
        EXPECT_EQ(status, 0) << output;
        for (const std::string& name : names) EXPECT_TRUE(fs::exists(mailDir + "/" + name + ".dad")) << name;
        return digests;
    }
    std::string shownState(const std::string& name) const {
        const std::string shown = telva("show '" + mailDir + "/" + name + "'");
        const size_t at = shown.find("offline=");
        return at == std::string::npos ? shown : shown.substr(at, shown.find('\n', at) - at);
    }
};

// Two activations started one after the other while the first is still at work: each
// database is activated by exactly one of them, the other says why it leaves it alone (held
// by the other run, or already put in place), and every database ends as it was restored.
TEST_F(KyvqrtcRace, TwoActivationsAtOnceActivateEachDatabaseOnce) {
    const std::vector<std::string> names = {"a1.qfb", "b2.qfb", "c3.qfb"};
    const std::vector<std::string> restored = restoredAndPending(names, 64);
    // The first run stands still while it brings a1 online (a1 put in place); the second runs
    // meanwhile, from start to end.
    const std::string pause = marker("online");
    extraEnvironment = "TELVA_STANDIN_FAULTS='QFBBringDatabaseOnline#1^" + pause + "'";
    Background first(commandLine("activatedbs -applylogs -VORNPWD=secret"), scratch.file("first.out"));
    extraEnvironment.clear();
    ASSERT_TRUE(paused(pause)) << first.output();
    ASSERT_FALSE(fs::exists(mailDir + "/a1.qfb.dad"));
    int status = -1;
    const std::string second = run("activatedbs -applylogs -VORNPWD=secret", &status);
    release(pause);
    const int firstStatus = first.wait();
    const std::string firstOutput = first.output();

    size_t firstActivated = 0;
    for (size_t idx = 0; idx < names.size(); ++idx) {
        const char* name = names[idx].c_str();
        EXPECT_FALSE(fs::exists(mailDir + "/" + names[idx] + ".dad")) << name;
        EXPECT_EQ(digest(names[idx]), restored[idx]) << name;
        EXPECT_EQ(shownState(names[idx]), "offline=0") << name;
        const std::string activatedLine = message(5312, name);
        const size_t byFirst = count(firstOutput, activatedLine);
        EXPECT_EQ(byFirst + count(second, activatedLine), 1u) << name;
        firstActivated += byFirst;
        // The run that left it alone says why.
        const std::string& other = byFirst == 1 ? second : firstOutput;
        const std::string dad = mailDir + "/" + names[idx] + ".dad";
        EXPECT_EQ(count(other, message(5732, name)) + count(other, message(5733, dad.c_str())), 1u) << name << "\n"
                                                                                                 << other;
    }
    // The first put a1 in place before the second began.
    EXPECT_EQ(count(firstOutput, message(5312, "a1.qfb")), 1u) << firstOutput;
    EXPECT_EQ(firstStatus, firstActivated == names.size() ? 0 : 402 & 0xFF) << firstOutput;
    EXPECT_EQ(status, 402 & 0xFF) << second;
    // Nothing waits any more.
    const std::string third = run("activatedbs -applylogs -VORNPWD=secret", &status);
    EXPECT_EQ(status, 0) << third;
    EXPECT_EQ(count(third, head(5312)), 0u) << third;
}

// An activation while a second restore (with replace) rewrites the restored file of a pending
// database: the activation leaves it alone and says so, the restore completes, and the next
// activation puts the whole restored database in place.
TEST_F(KyvqrtcRace, ARestoreUnderWayIsNotActivated) {
    const std::vector<std::string> restored = restoredAndPending({"big.qfb"}, 16384);
    const uintmax_t fullSize = fs::file_size(mailDir + "/big.qfb.dad");
    int status = -1;
    std::string output = run("set replace=yes", &status);
    ASSERT_EQ(status, 0) << output;
    // The restore stands still in the middle of its data while the activation runs.
    const std::string pause = marker("get");
    extraEnvironment = "QRT_STANDIN_FAULTS='qrtGetData#3^" + pause + "'";
    Background restore(commandLine("restore big.qfb -VORNPWD=secret"), scratch.file("restore.out"));
    extraEnvironment.clear();
    ASSERT_TRUE(paused(pause)) << restore.output();
    output = run("activatedbs -VORNPWD=secret", &status);
    release(pause);
    EXPECT_EQ(status, 402 & 0xFF) << output;
    EXPECT_NE(output.find(message(5732, "big.qfb")), std::string::npos) << output;
    EXPECT_EQ(count(output, message(5312, "big.qfb")), 0u) << output;
    EXPECT_FALSE(fs::exists(mailDir + "/big.qfb"));

    const int restoreStatus = restore.wait();
    ASSERT_EQ(restoreStatus, 0) << restore.output();
    EXPECT_EQ(fs::file_size(mailDir + "/big.qfb.dad"), fullSize);
    output = run("activatedbs -VORNPWD=secret", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(count(output, message(5312, "big.qfb")), 1u) << output;
    EXPECT_EQ(digest("big.qfb"), restored[0]);
}

// Two activations with logs at once, of two databases of one server waiting in two pending
// lists (two preferences files, as the plug-in's beside a user's): both need the same archived
// extents, which the mail server takes from its one log folder and deletes after replaying each.
// Each extent is fetched by one of them at a time, so in every round both succeed and both
// databases reach their latest state (both begin their recoveries together).
TEST_F(KyvqrtcRace, TwoRecoveriesOfOneServerAtOnceBothSucceed) {
    const std::vector<std::string> names = {"d1.qfb", "d2.qfb"};
    telva("set STANDIN_ExtentKB=1024");
    telva("log-switch");
    for (size_t idx = 0; idx < names.size(); ++idx)
        telva("create " + names[idx] + " --kb 2048 --logged --seed " + std::to_string(idx + 21));
    int status = -1;
    std::string output = run("incremental '*' -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << output;
    // Four extents, each holding writes of both databases.
    for (int extent = 0; extent < 4; ++extent) {
        for (size_t idx = 0; idx < names.size(); ++idx)
            telva("write " + names[idx] + " --offset " + std::to_string(extent * 400000) + " --len 400000 --byte " +
                  std::to_string(30 + extent * 2 + static_cast<int>(idx)));
        telva("log-switch");
    }
    output = run("archivelog -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << output;
    std::vector<std::string> latest;
    for (const std::string& name : names) {
        latest.push_back(digest(name));
        fs::remove(mailDir + "/" + name);
    }

    // Each database restored into the pending list of its own preferences file; what waits is
    // kept, to be put back for every round.
    const std::string otherPrefs = scratch.path() + "/other/kyvqrt.cfg";
    fs::create_directories(fs::path(otherPrefs).parent_path());
    fs::copy_file(prefs, otherPrefs);
    const std::string configs[] = {prefs, otherPrefs};
    const std::string kept = scratch.path() + "/kept";
    fs::create_directories(kept);
    for (size_t idx = 0; idx < names.size(); ++idx) {
        configFile = configs[idx];
        output = run("restore " + names[idx] + " -VORNPWD=secret -Quiet", &status);
        ASSERT_EQ(status, 0) << output;
        fs::copy_file(mailDir + "/" + names[idx] + ".dad", kept + "/" + names[idx] + ".dad");
        fs::copy_file(fs::path(configs[idx]).parent_path() / "alpha.pdb", kept + "/" + std::to_string(idx) + ".pdb");
    }
    configFile.clear();

    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (size_t idx = 0; idx < names.size(); ++idx) {
            fs::remove(mailDir + "/" + names[idx]);
            fs::copy_file(kept + "/" + names[idx] + ".dad", mailDir + "/" + names[idx] + ".dad",
                          fs::copy_options::overwrite_existing);
            fs::copy_file(kept + "/" + std::to_string(idx) + ".pdb", fs::path(configs[idx]).parent_path() / "alpha.pdb",
                          fs::copy_options::overwrite_existing);
        }
        // Both stand at the start of their recovery until both are there; then both go on.
        std::vector<std::unique_ptr<Background>> runs;
        std::vector<std::string> starts;
        for (size_t idx = 0; idx < names.size(); ++idx) {
            starts.push_back(marker("recovery" + std::to_string(idx)));
            configFile = configs[idx];
            extraEnvironment = "TELVA_STANDIN_FAULTS='QFBRecoverDatabases#1^" + starts[idx] + "'";
            runs.emplace_back(new Background(commandLine("activatedbs -applylogs -VORNPWD=secret"),
                                             scratch.file("activation" + std::to_string(idx) + ".out")));
        }
        configFile.clear();
        extraEnvironment.clear();
        for (const std::string& start : starts) EXPECT_TRUE(paused(start));
        for (const std::string& start : starts) release(start);
        for (size_t idx = 0; idx < names.size(); ++idx) {
            EXPECT_EQ(runs[idx]->wait(), 0) << runs[idx]->output();
            EXPECT_EQ(count(runs[idx]->output(), message(5312, names[idx].c_str())), 1u) << runs[idx]->output();
            EXPECT_EQ(digest(names[idx]), latest[idx]) << names[idx];
        }
        if (HasFailure()) break;
    }
}

// An activation killed after it renamed a restored file into place, before the database was
// online: the same command run again brings it online, and nothing waits afterwards.
TEST_F(KyvqrtcRace, ARerunCompletesAKilledActivation) {
    const std::vector<std::string> restored = restoredAndPending({"k1.qfb"}, 64);
    const std::string pause = marker("online");
    extraEnvironment = "TELVA_STANDIN_FAULTS='QFBBringDatabaseOnline#1^" + pause + "'";
    Background killed(commandLine("activatedbs -VORNPWD=secret"), scratch.file("killed.out"));
    extraEnvironment.clear();
    ASSERT_TRUE(paused(pause)) << killed.output();
    ASSERT_TRUE(fs::exists(mailDir + "/k1.qfb"));
    killed.killNow();
    release(pause);
    EXPECT_NE(shownState("k1.qfb"), "offline=0");

    int status = -1;
    std::string output = run("activatedbs -VORNPWD=secret", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(count(output, message(5312, "k1.qfb")), 1u) << output;
    EXPECT_EQ(shownState("k1.qfb"), "offline=0");
    EXPECT_EQ(digest("k1.qfb"), restored[0]);
    EXPECT_FALSE(fs::exists(mailDir + "/k1.qfb.kyvclaim"));
    output = run("activatedbs -VORNPWD=secret", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(count(output, head(5312)), 0u) << output;
}

}  // namespace
}  // namespace cliente2e
