// Fixture of the end-to-end runs of kyvqrtc on the RV5 road: the RV5 stand-in instance NODE0000
// keeps the mail server's RV5-held database mail/r1.qfb in KYVDB and stores its images and logs
// under the client's own storage node, with the token that one logon with the node's password
// left (GENERATE), so that the commands without a password option need no prompt; with the
// stand-ins' admin programs as installed and a step that expects a command to succeed.
#pragma once

#include "kyvqrtcfixture.h"

namespace cliente2e {

class KyvqrtcRv5Held : public Kyvqrtc {
protected:
    std::string rv5Home;

    // Sets up the instance, its user kyvuser (password pw1) and the held database, with the
    // preferences naming kyvuser and the alternate database ALT1; the runs find the instance
    // through RV5_STANDIN_HOME. Called by a test's SetUp after Kyvqrtc::SetUp.
    void makeHeldDatabase() {
        rv5Home = scratch.path() + "/rv5";
        extraEnvironment = "RV5_STANDIN_HOME='" + rv5Home + "'";
        std::ofstream(options) << "SERVERNAME TESTSRV\nNODENAME NODE1\nSTOREDIR " << store
                               << "\nPASSWORDACCESS GENERATE\n";
        makeRv5Instance(rv5Home);
        if (HasFatalFailure()) return;
        std::ofstream(prefs, std::ios::app) << "RV5ALtdbname ALT1\n";
        rv5admin("vendor-logon", "secret");
        telvadmin("rv5 create mail/r1.qfb --group MAILTS1 --class mail --kb 64 --seed 7");
    }
    // Runs an installed stand-in admin program with arguments (already quoted for the shell)
    // and a line on its standard input; expects success and returns its output.
    std::string installed(const std::string& program, const std::string& arguments,
                          const std::string& input = "") const {
        int status = -1;
        const std::string output =
            runCommand("echo '" + input + "' | " + installedProgram(rv5Home, program) + " " + arguments, &status);
        EXPECT_EQ(status, 0) << program << " " << arguments << ": " << output;
        return output;
    }
    std::string rv5admin(const std::string& arguments, const std::string& input = "") const {
        return installed("rv5admin", arguments, input);
    }
    std::string telvadmin(const std::string& arguments) const {
        return installed("telvadmin", "-d '" + mailDir + "' " + arguments);
    }
    // The RV5-held database's member digest.
    std::string heldDigest() const { return rv5admin("digest KYVDB MAILTS1 mail/r1.qfb"); }
    // Runs kyvqrtc and expects exit code 0 and each of the texts in its output.
    void step(const std::string& arguments, const std::vector<std::string>& texts) {
        int status = -1;
        const std::string output = run(arguments, &status);
        EXPECT_EQ(status, 0) << arguments << ":\n" << output;
        for (const auto& text : texts) EXPECT_NE(output.find(text), std::string::npos) << arguments << ":\n" << output;
    }
};

}  // namespace cliente2e
