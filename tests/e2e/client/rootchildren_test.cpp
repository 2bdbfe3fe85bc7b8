// Runs of root's that take on the mail server's user (kyvmail), and what they leave to others:
// the RV5 agent such a run starts runs as that user, who may trace it, so it holds none of the
// descriptors root handed the run (root's terminal, a file only root may read).
#include "restorewritefixture.h"

namespace cliente2e {
namespace {

class KyvqrtcRootRunChildren : public KyvqrtcRootRun {
protected:
    // The standard input root gives a run, for the rows that look at what its children hold: a
    // file only root may read, or a terminal.
    struct Input {
        const char* what;
        std::string path;
    };
    std::vector<Input> rootsInputs(const PtyTerminal& terminal) {
        const std::string rootsFile = scratch.path() + "/roots-input";
        std::ofstream(rootsFile) << "root's own\n";
        EXPECT_EQ(chmod(rootsFile.c_str(), 0600), 0);
        EXPECT_FALSE(terminal.path().empty());
        return {{"a file only root may read", rootsFile}, {"root's terminal", terminal.path()}};
    }
};

// The RV5 agent of a run of root's that took on the mail user (held as it attaches to the RV5
// instance) has /dev/null on descriptors 0 to 2, whether root gave the run a file only
// root may read or root's terminal as its input; neither, nor the run's output file of root's,
// is among its descriptors.
TEST_F(KyvqrtcRootRunChildren, TheRv5AgentOfARunThatTookOnTheMailUserHoldsNoneOfRootsDescriptors) {
    const std::string rv5Home = scratch.path() + "/rv5";
    fs::create_directories(rv5Home);
    std::ofstream(prefs, std::ios::app) << "RV5USER kyvuser\n";
    const std::string tools = "env LD_LIBRARY_PATH='" + libDirs + "' RV5_STANDIN_HOME='" + rv5Home + "' QRTI_CONFIG='" +
                              options + "' ASAN_OPTIONS=detect_leaks=0 '" + kPrefix + "/bin/";
    for (const std::string& command :
         {tools + "rv5admin' init NODE0000 --vendoropt '" + options + "'",
          "echo pw1 | " + tools + "rv5admin' user add kyvuser", tools + "telvadmin' -d '" + mailDir + "' rv5 init KYVDB NODE0000"}) {
        int status = -1;
        const std::string output = runCommand(command, &status);
        ASSERT_EQ(status, 0) << command << "\n" << output;
    }
    giveDataToTheMailUser();
    if (!why.empty()) GTEST_SKIP() << why;
    if (HasFatalFailure()) return;
    int status = -1;
    const std::string given = runCommand(
        "chown -R " + std::to_string(mailUser.uid) + ":" + std::to_string(mailUser.gid) + " '" + rv5Home + "'", &status);
    ASSERT_EQ(status, 0) << given;
    const PtyTerminal terminal;
    int round = 0;
    for (const Input& input : rootsInputs(terminal)) {
        SCOPED_TRACE(input.what);
        const std::string hold = marker("agent" + std::to_string(++round));
        extraEnvironment = "RV5_STANDIN_HOME='" + rv5Home + "' RV5_STANDIN_FAULTS='rv5InstAttach#1^" + hold + "'";
        const pid_t pid = start("updaterv5pwd pw1 pw1 pw1", 0, input.path);
        extraEnvironment.clear();
        ASSERT_GT(pid, 0);
        const bool held = paused(hold);
        const pid_t agent = held ? childNamed(pid, "kyvrv5c") : 0;
        const std::map<int, std::string> descriptors = descriptorsOf(agent);
        release(hold);
        finish(pid);
        ASSERT_TRUE(held) << output();
        ASSERT_GT(agent, 0) << output();
        EXPECT_NE(output().find(tookOnLine()), std::string::npos) << output();
        for (int fd = 0; fd <= 2; ++fd) {
            ASSERT_EQ(descriptors.count(fd), 1u) << fd;
            EXPECT_EQ(descriptors.at(fd), "/dev/null") << fd;
        }
        for (const auto& descriptor : descriptors) {
            EXPECT_NE(descriptor.second, input.path) << descriptor.first;
            EXPECT_NE(descriptor.second, scratch.path() + "/out.txt") << descriptor.first;
        }
    }
}

}  // namespace
}  // namespace cliente2e
