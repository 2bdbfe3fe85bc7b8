// End-to-end runs of the installed kyvqrtc against a FIFO planted where a database, a restored
// database awaiting activation or a log extent belongs: every run ends, leaves the FIFO as it
// was and, where it meets the FIFO, says so naming it.
#include <sys/stat.h>
#include <sys/types.h>

#include "kyvqrtcfixture.h"

namespace cliente2e {
namespace {

// Where the FIFO stands.
enum class Placement {
    kLive,     // at the database's name a.qfb
    kWaiting,  // at its restored copy's name a.qfb.dad
    kLinked,   // in place of the database elsewhere that a link file at a.qfb names
    kExtent,   // at the name of the full, not yet archived log extent 2
};

// What a run says about the FIFO.
enum class Said {
    kNotRegular,    // the catalog text that names a file that is not a regular file
    kNotADatabase,  // the discovery's failure entry: the mail server cannot open the database
};

struct Case {
    const char* name;
    Placement where;
    const char* command;
    bool pending;  // a restore without activation (a.qfb.dad and its pending entry) comes first
    Said said;
};

// Each placement with each command that meets it. (The others never reach the FIFO: the
// discovery lists no ".dad" file, a restore without activation and a backup touch no extent.)
const Case kCases[] = {
    {"LiveRestoreReplace", Placement::kLive, "restore a.qfb -REPlace=Yes", false, Said::kNotRegular},
    {"LiveRestoreInPlace", Placement::kLive, "restore a.qfb -ACTIVate=Yes -REPlace=Yes", false, Said::kNotRegular},
    {"LiveRestoreNoActivation", Placement::kLive, "restore a.qfb -ACTIVate=No", false, Said::kNotRegular},
    {"LiveActivate", Placement::kLive, "activatedbs -applylogs", true, Said::kNotRegular},
    {"LiveIncremental", Placement::kLive, "incremental '*'", false, Said::kNotADatabase},
    {"WaitingRestoreReplace", Placement::kWaiting, "restore a.qfb -REPlace=Yes", false, Said::kNotRegular},
    {"WaitingRestoreInPlace", Placement::kWaiting, "restore a.qfb -ACTIVate=Yes -REPlace=Yes", false,
     Said::kNotRegular},
    {"WaitingRestoreNoActivation", Placement::kWaiting, "restore a.qfb -ACTIVate=No", false, Said::kNotRegular},
    {"WaitingActivate", Placement::kWaiting, "activatedbs -applylogs", true, Said::kNotRegular},
    {"LinkedRestoreReplace", Placement::kLinked, "restore a.qfb -REPlace=Yes", false, Said::kNotRegular},
    {"LinkedRestoreInPlace", Placement::kLinked, "restore a.qfb -ACTIVate=Yes -REPlace=Yes", false, Said::kNotRegular},
    {"LinkedRestoreNoActivation", Placement::kLinked, "restore a.qfb -ACTIVate=No", false, Said::kNotRegular},
    {"LinkedActivate", Placement::kLinked, "activatedbs -applylogs", true, Said::kNotRegular},
    {"LinkedIncremental", Placement::kLinked, "incremental '*'", false, Said::kNotADatabase},
    {"ExtentActivate", Placement::kExtent, "activatedbs -applylogs", true, Said::kNotRegular},
    {"ExtentArchive", Placement::kExtent, "archivelog", false, Said::kNotRegular},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The limit of one run: generous, for a loaded machine; a run that waits on the FIFO never ends.
constexpr int kRunLimitSeconds = 60;

class KyvqrtcFifo : public Kyvqrtc, public ::testing::WithParamInterface<Case> {
protected:
    // A logged a.qfb, backed up; two later writes, each in an extent of its own: extent 1
    // archived (and so gone from the log folder), extent 2 full and not yet archived.
    void SetUp() override {
        Kyvqrtc::SetUp();
        if (HasFatalFailure()) return;
        telva("create a.qfb --kb 64 --logged --seed 5");
        int status = -1;
        std::string output = run("incremental a.qfb -VORNPWD=secret -Quiet", &status);
        ASSERT_EQ(status, 0) << output;
        telva("write a.qfb --offset 0 --len 700 --byte 5A");
        telva("log-switch");
        output = run("archivelog -VORNPWD=secret -Quiet", &status);
        ASSERT_EQ(status, 0) << output;
        telva("write a.qfb --offset 4096 --len 700 --byte 5B");
        telva("log-switch");
        ASSERT_TRUE(fs::exists(mailDir + "/translog/ext00000002.tlx"));
    }

    // Where the FIFO of where goes.
    std::string fifoPath(Placement where) const {
        switch (where) {
        case Placement::kLive:
            return mailDir + "/a.qfb";
        case Placement::kWaiting:
            return mailDir + "/a.qfb.dad";
        case Placement::kLinked:
            return scratch.path() + "/elsewhere/pipe.qfb";
        case Placement::kExtent:
            return mailDir + "/translog/ext00000002.tlx";
        }
        return "";
    }
    // Before anything is restored: for kLinked, a.qfb moves elsewhere and a link file takes its
    // name (so that a restore without activation puts its copy beside the moved database).
    void prepare(Placement where) {
        if (where != Placement::kLinked) return;
        const std::string moved = fifoPath(where);
        fs::create_directories(fs::path(moved).parent_path());
        fs::rename(mailDir + "/a.qfb", moved);
        telva("link a.qfb '" + moved + "'");
    }
    // Puts the FIFO of where in place of what stood at its name; its path.
    std::string plant(Placement where) {
        const std::string fifo = fifoPath(where);
        fs::remove(fifo);
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0) << fifo;
        return fifo;
    }

    // Runs the command in the background; true when it ended within the limit (its exit status
    // in *status), else it is killed and false.
    bool runBounded(const std::string& arguments, int* status) {
        const pid_t pid = start(arguments + " -VORNPWD=secret");
        if (pid <= 0) return false;
        for (int tick = 0; tick < kRunLimitSeconds * 100 && !ended(pid); ++tick) usleep(10000);
        const bool done = ended(pid);
        if (!done) kill(pid, SIGKILL);
        const int waited = finish(pid);
        *status = WIFEXITED(waited) ? WEXITSTATUS(waited) : -1;
        return done;
    }
};

TEST_P(KyvqrtcFifo, TheRunEndsLeavesTheFifoAndNamesIt) {
    const Case& c = GetParam();
    int status = -1;
    prepare(c.where);
    if (c.pending) {
        const std::string output = run("restore a.qfb -ACTIVate=No -VORNPWD=secret -Quiet", &status);
        ASSERT_EQ(status, 0) << output;
        ASSERT_TRUE(fs::exists(fifoPath(c.where == Placement::kLinked ? c.where : Placement::kLive) + ".dad"));
    }
    const std::string fifo = plant(c.where);
    struct stat planted;
    ASSERT_EQ(lstat(fifo.c_str(), &planted), 0);
    // The link file's line (read only when a.qfb is one: the test never opens the FIFO).
    const std::string link = c.where == Placement::kLinked ? fileText(mailDir + "/a.qfb") : "";

    ASSERT_TRUE(runBounded(c.command, &status))
        << c.command << " did not end within " << kRunLimitSeconds << " s: it waits on the FIFO " << fifo << "\n"
        << output();
    const std::string said = output();

    struct stat after;
    ASSERT_EQ(lstat(fifo.c_str(), &after), 0) << "the FIFO is gone\n" << said;
    EXPECT_TRUE(S_ISFIFO(after.st_mode)) << said;
    EXPECT_EQ(after.st_ino, planted.st_ino) << "the FIFO was replaced\n" << said;
    EXPECT_EQ(after.st_nlink, 1u) << said;
    if (c.where == Placement::kLinked) {
        EXPECT_EQ(fileText(mailDir + "/a.qfb"), link) << said;
    }

    switch (c.said) {
    case Said::kNotRegular: {
        EXPECT_NE(status, 0) << said;
        const std::string named = message(5766, fifo.c_str());
        ASSERT_FALSE(named.empty()) << "message 5766 is not in the catalog";
        EXPECT_NE(said.find(named), std::string::npos) << said;
        break;
    }
    case Said::kNotADatabase:
        EXPECT_NE(status, 0) << said;
        EXPECT_NE(said.find("File is not a database"), std::string::npos) << said;
        EXPECT_NE(said.find(message(5114, "a.qfb")), std::string::npos) << said;
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Placements, KyvqrtcFifo, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cliente2e
