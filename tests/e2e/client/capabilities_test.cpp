// End-to-end runs of kyvqrtc by a user that is not root but holds capabilities (a service
// account given ambient capabilities), with the preferences of the mail server's user: such a
// run is root's, so it works as the mail server's user where it may take that user on, and is
// refused where it may not; a plain user's run is its own, as always.
#include <pwd.h>

#include "restorewritefixture.h"
#include "testutil/capabilityholder.h"
#include "testutil/unprivileged.h"

namespace cliente2e {
namespace {

// The mail user's preferences name a trace file of root's (0644, in a folder of root's): each
// row's user runs a backup with them, holding each row's capabilities in every set. A run that
// holds a backup account's capabilities takes on the mail user (it says so) and writes nothing
// into root's file; one that lacks those that change ids, the mail user's own among them, is
// refused with a text that names its capabilities and does nothing; a plain user's run is its
// own, says neither, and cannot write root's file either.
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
    enum class Outcome { kTookOn, kRefused, kOwnRun };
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
        {"the mail user with cap_dac_read_search", mailUser.uid, mailUser.gid, "+dac_read_search", Outcome::kRefused,
         refusal(mailUser.name, mailUser.uid, "cap_dac_read_search")},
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
        case Outcome::kOwnRun:
            EXPECT_EQ(output.find(tookOn), std::string::npos) << output;
            EXPECT_EQ(output.find("ZLD5796E"), std::string::npos) << output;
            break;
        }
        EXPECT_TRUE(fileText(roots) == "root's own\n") << "root's file was written";
    }
    runAs.clear();
}

}  // namespace
}  // namespace cliente2e
