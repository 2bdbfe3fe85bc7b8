// End-to-end runs of kyvqrtc by a user that is not root but holds capabilities (a service
// account given ambient capabilities), with the preferences of the mail server's user: such a
// run is root's, so it works as the mail server's user where it may take that user on, and is
// refused where it may not; a plain user's run is its own, as always.
#include <pwd.h>

#include "restorewritefixture.h"
#include "testutil/capabilityholder.h"
#include "testutil/settingsprobe.h"
#include "testutil/unprivileged.h"

namespace cliente2e {
namespace {

// The mail user's preferences name a trace file of root's (0644, in a folder of root's): each
// row's user runs a backup with them, holding each row's capabilities in every set. A run that
// holds a backup account's capabilities takes on the mail user (it says so) and writes nothing
// into root's file; another user's run that lacks those that change ids is refused with a text
// that names its capabilities and does nothing; the mail user's own run needs no change of ids:
// it gives its capabilities up, says neither, and completes the backup as the user; a plain
// user's run is its own, says neither, and cannot write root's file either.
TEST_F(KyvqrtcRootRun, ARunWithCapabilitiesButNotRootWorksAsTheMailUserOrIsRefused) {
    giveDataToTheMailUser();
    if (!why.empty()) GTEST_SKIP() << why;
    if (HasFatalFailure()) return;
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "/usr/bin/setpriv is not there";
    const struct passwd* nobody = getpwuid(kUnprivilegedId);
    if (nobody == nullptr) GTEST_SKIP() << "user " << kUnprivilegedId << " has no name";
    const std::string nobodyName = nobody->pw_name;
    const std::string roots = scratch.path() + "/roots-shared";
    std::ofstream(roots) << "root's own\n";
    ASSERT_EQ(chmod(roots.c_str(), 0644), 0);
    std::ofstream(configFile) << "TELVAInipath " << mailDir << "\nVORNOPTFile " << options << "\nTRACEFIle " << roots
                              << "\nTRACEFLags ALL\n";
    const std::string ini = mailDir + "/telva.ini";
    const auto refusal = [&](const std::string& name, uid_t uid, const std::string& capabilities) {
        return message(5796, name.c_str(), static_cast<int>(uid), capabilities.c_str(), ini.c_str(),
                       mailUser.name.c_str(), static_cast<int>(mailUser.uid));
    };
    enum class Outcome { kTookOn, kRefused, kOwnersRun, kOwnRun };
    const struct Row {
        const char* what;
        uid_t uid;
        gid_t gid;
        std::string capabilities;  // setpriv's list
        Outcome outcome;
        std::string text;  // the refusal
    } rows[] = {
        {"user 65534 with a backup account's capabilities", kUnprivilegedId, kUnprivilegedId,
         capabilityholder::kBackupAccountSetpriv, Outcome::kTookOn, ""},
        {"user 65534 with cap_dac_read_search and cap_chown", kUnprivilegedId, kUnprivilegedId,
         "+dac_read_search,+chown", Outcome::kRefused,
         refusal(nobodyName, kUnprivilegedId, "cap_chown, cap_dac_read_search")},
        {"the mail user with cap_dac_read_search", mailUser.uid, mailUser.gid, "+dac_read_search", Outcome::kOwnersRun,
         ""},
        {"user 65534 without capabilities", kUnprivilegedId, kUnprivilegedId, "", Outcome::kOwnRun, ""},
    };
    const std::string tookOn = tookOnLine();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        runAs = capabilityholder::setprivAs(row.uid, row.gid, row.capabilities);
        int status = -1;
        const std::string output = run("incremental '*' -VORNPWD=secret -Quiet", &status);
        switch (row.outcome) {
        case Outcome::kTookOn:
            EXPECT_EQ(status, 0) << output;
            EXPECT_NE(output.find(tookOn), std::string::npos) << output;
            break;
        case Outcome::kRefused:
            EXPECT_NE(status, 0) << output;
            EXPECT_FALSE(row.text.empty());
            EXPECT_NE(output.find(row.text), std::string::npos) << row.text << "\n" << output;
            break;
        case Outcome::kOwnersRun:
            EXPECT_EQ(status, 0) << output;
            EXPECT_EQ(output.find(tookOn), std::string::npos) << output;
            EXPECT_EQ(output.find("ZLD5796E"), std::string::npos) << output;
            EXPECT_EQ(output.find("ZLD5795E"), std::string::npos) << output;
            break;
        case Outcome::kOwnRun:
            EXPECT_EQ(output.find(tookOn), std::string::npos) << output;
            EXPECT_EQ(output.find("ZLD5796E"), std::string::npos) << output;
            break;
        }
        EXPECT_TRUE(fileText(roots) == "root's own\n") << "root's file was written";
    }
    runAs.clear();
}

// The mail user's own run holding cap_dac_read_search in its ambient set (and so in every set), as
// a service manager's ambient setting gives it: the run is already the ini file's owner, so it
// changes no ids; it gives the capability up before it acts, and while it backs up (held in its
// first send of data, with the data mover's threads running) no thread of it holds a capability
// in any set, each runs as the mail user, and it reads nothing of root's (its trace goes nowhere
// it may not write). The backup completes, stored as the mail user's.
TEST_F(KyvqrtcRootRun, TheMailUsersOwnRunGivesUpItsCapabilitiesInEveryThreadAndCompletesTheBackup) {
    giveDataToTheMailUser();
    if (!why.empty()) GTEST_SKIP() << why;
    if (HasFatalFailure()) return;
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "/usr/bin/setpriv is not there";
    const std::string hold = marker("own-run");
    runAs = capabilityholder::setprivAs(mailUser.uid, mailUser.gid, "+dac_read_search");
    extraEnvironment = "QRT_STANDIN_FAULTS='qrtSendData#1^" + hold + "'";
    const pid_t pid = start("incremental '*' -VORNPWD=secret -Quiet");
    extraEnvironment.clear();
    runAs.clear();
    ASSERT_GT(pid, 0);
    const bool held = paused(hold);
    // Every thread's sets and user ids, as /proc shows them while the run is held.
    std::map<pid_t, std::string> threads;
    if (held) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
            const pid_t thread = static_cast<pid_t>(std::stoi(entry.path().filename().string()));
            threads[thread] =
                settingsprobe::capabilitiesOf(std::to_string(thread)) + " " + statusLineOf(thread, "Uid:");
        }
    }
    release(hold);
    const int status = finish(pid);
    ASSERT_TRUE(held) << output();
    const std::string uid = std::to_string(mailUser.uid);
    const std::string asTheUser = settingsprobe::kNoCapabilities + " " + uid + " " + uid + " " + uid + " " + uid;
    EXPECT_GT(threads.size(), 1u) << "the data mover's threads were not seen";
    for (const auto& thread : threads) EXPECT_EQ(asTheUser, thread.second) << "thread " << thread.first;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output();
    EXPECT_EQ(output().find(tookOnLine()), std::string::npos) << output();
    EXPECT_EQ(output().find("ZLD5796E"), std::string::npos) << output();
    EXPECT_EQ(output().find("ZLD5795E"), std::string::npos) << output();
}

}  // namespace
}  // namespace cliente2e
