// End-to-end runs of root's that stay root's (a mail server of root's own) on the RV5 road, with
// the installation's RV5 agent C/kyvrv5c a wrapper script of root's that runs the installed agent:
// the run starts the file it checked through its descriptor, and the script's interpreter reads
// that file.
#include "rv5roadfixture.h"
#include "testutil/recordingprograms.h"

namespace cliente2e {
namespace {

// The held database of KyvqrtcRv5Held, as the RV5 road's tests set it up, but everything root's
// and the agent in the installation folder (kyvi) a script of root's (0755) that records how it
// was started and runs the installed agent.
class KyvqrtcRootScriptAgent : public KyvqrtcRv5Held {
protected:
    std::string agent, started;

    void SetUp() override {
        Kyvqrtc::SetUp();
        if (HasFatalFailure()) return;
        const std::string why = needRoot();
        if (!why.empty()) GTEST_SKIP() << why;
        makeHeldDatabase();
        if (HasFatalFailure()) return;
        agent = kyvi + "kyvrv5c";
        started = scratch.path() + "/agent-started";
        wrapper("#!/bin/sh\necho \"$0\" >>'" + started + "'\nexec '" + kPrefix + "/bin/kyvrv5c' \"$@\"\n");
    }
    // Puts a script of root's (0755) with content in the agent's place.
    void wrapper(const std::string& content) const {
        fs::remove(agent);
        std::ofstream(agent) << content;
        ASSERT_EQ(chmod(agent.c_str(), 0755), 0);
    }
    // How the agent was started each time: "/dev/fd" lines (its interpreter read the script
    // through a descriptor), else the name it was started by.
    std::vector<std::string> starts() const {
        std::vector<std::string> found;
        std::istringstream lines(fileText(started));
        for (std::string line; std::getline(lines, line);)
            found.push_back(line.compare(0, 8, "/dev/fd/") == 0 ? "/dev/fd" : line);
        return found;
    }
};

// The RV5 password update, a full backup and a log archive complete through the wrapper (each
// started its agent through /dev/fd/<n>: the file the run checked), and what they stored brings
// the held database back: restored into ALT1, rolled forward over the archived logs and
// activated, its digest is the one before its loss. (Before, each of the three commands failed:
// "File '.../kyvrv5c' not found by execl()".)
TEST_F(KyvqrtcRootScriptAgent, TheRv5CommandsOfARunThatStaysRootsCompleteThroughAWrapperScriptAgent) {
    step("updaterv5pwd pw1 pw1 pw1", {line(260)});
    step("fullselective -VORNPWD=secret", {message(7048, "KYVDB")});
    telvadmin("write mail/r1.qfb --offset 8192 --len 2048 --byte 66");
    step("rv5archivelog -VORNPWD=secret", {line(7056)});
    const std::vector<std::string> threeStarts(3, "/dev/fd");
    EXPECT_EQ(starts(), threeStarts);
    const std::string beforeLoss = heldDigest();
    rv5admin("rm KYVDB MAILTS1 mail/r1.qfb");
    ASSERT_NE(heldDigest(), beforeLoss);

    step("rv5restore -full -rv5containerpath='" + scratch.path() + "/alt1' -rv5logpath='" + scratch.path() +
             "/alt1-logs' -VORNPWD=secret",
         {message(7045, "KYVDB", "ALT1")});
    step("rv5rollforward -applylogs -VORNPWD=secret", {message(7065, "ALT1")});
    step("rv5activatedbs '*' -replace=yes", {message(5312, "mail/r1.qfb")});
    EXPECT_EQ(heldDigest(), beforeLoss);
}

// A wrapper whose interpreter does not exist: the RV5 password update fails (its connection does)
// and the run says that the interpreter was not found, never that the agent's file was.
TEST_F(KyvqrtcRootScriptAgent, AWrapperWhoseInterpreterIsMissingIsToldSo) {
    wrapper("#!/nonexistent/kyv-shell\n");
    if (HasFatalFailure()) return;
    int status = -1;
    const std::string output = run("updaterv5pwd pw1 pw1 pw1", &status);
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find("Interpreter '/nonexistent/kyv-shell' of file '" + agent + "' not found.\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("not found by execl()"), std::string::npos) << output;
}

// Root's run, with a folder of the mail user's first on its PATH that holds the mail user's own
// programs named date and sh (each records who ran it, then runs the system's program of its
// name): a wrapper agent that runs date by its name, and one whose first line is
// "#!/usr/bin/env sh", search only root's folders, so none of the mail user's programs runs (as
// root) and the RV5 password update completes through each; the agent's PATH does not name the
// mail user's folder. (Before, the wrapper ran the mail user's date, and env the mail user's sh,
// as root.)
TEST_F(KyvqrtcRootScriptAgent, TheAgentsStartSearchesNoFolderOfAUsersOnRootsPath) {
    SystemUser mail;
    const std::string noUser = ensureSystemUser("kyvmail", &mail);
    if (!noUser.empty()) GTEST_SKIP() << noUser;
    const std::string mailBin = scratch.path() + "/mailbin", ran = scratch.path() + "/markers/mail-programs-ran";
    const std::string agentPath = scratch.path() + "/markers/agent-path";
    fs::create_directories(mailBin);
    ASSERT_TRUE(writeRecordingPrograms(mailBin, {"date", "sh"}, ran, mail.uid, mail.gid));
    ASSERT_EQ(lchown(mailBin.c_str(), mail.uid, mail.gid), 0);
    extraEnvironment += " PATH='" + mailBin + "':\"$PATH\"";
    const std::string body = "echo \"$PATH\" >'" + agentPath + "'\ndate >/dev/null\nexec '" + kPrefix +
                             "/bin/kyvrv5c' \"$@\"\n";
    const struct Row {
        const char* what;
        std::string script;
    } rows[] = {
        {"a wrapper that runs date by its name", "#!/bin/sh\n" + body},
        {"a wrapper whose first line is #!/usr/bin/env sh", "#!/usr/bin/env sh\n" + body},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove(ran);
        wrapper(row.script);
        if (HasFatalFailure()) return;
        step("updaterv5pwd pw1 pw1 pw1", {line(260)});
        EXPECT_EQ(fileText(ran), "");
        const std::string seen = fileText(agentPath);
        EXPECT_FALSE(seen.empty());
        EXPECT_EQ(seen.find(mailBin), std::string::npos) << seen;
    }
}

}  // namespace
}  // namespace cliente2e
