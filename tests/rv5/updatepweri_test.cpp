// The RV5 password update request against the RV5 agent and its stand-in instance (user
// kyvuser, password "pw1"): the check of the old password, the proof of the new one, the store
// and its failures.
#include "rv5/updatepweri.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "rv5/rv5connection.h"
#include "rv5/rv5envfixture.h"
#include "rv5/rv5password.h"

namespace {

using rv5engine::kNode;
using rv5engine::kUser;

// Each test works on one server entry named "alpha". The helpers store() and stored() use the same
// RV5Password file, keyed by that name, the config file, node and user. A test can seed that file
// before update() and read back what update() left.
class UpdatePwTest : public rv5engine::Rv5EnvFixture {
protected:
    KyvServerInfo_t server{};
    std::string message;

    void SetUp() override {
        Rv5EnvFixture::SetUp();
        // If the fixture's setup failed, the server fields stay unfilled and the test body is
        // skipped.
        if (HasFatalFailure()) return;
        utCopy(server.serverName, sizeof server.serverName, "alpha");
        utCopy(server.rv5Database, sizeof server.rv5Database, rv5engine::kDatabase);
        utCopy(server.rv5Instance, sizeof server.rv5Instance, kNode);
    }

    // Returns the request's code and keeps its message buffer in message for the assertions. An
    // empty config means the fixture's configFile(); a test passes its own config to put the store
    // elsewhere.
    int update(const std::string& oldPassword, const std::string& newPassword,
               const std::string& config = std::string()) {
        const std::string configName = config.empty() ? configFile() : config;
        DKyvUpdatePWEri eri(&server, oldPassword.c_str(), newPassword.c_str(), configName.c_str(), kUser,
                            rv5engine::scriptedPwCallback);
        const int rc = eri.ProcessRequest();
        message = eri.GetMessageBuffer();
        return rc;
    }
    int store(const std::string& password) {
        RV5Password file;
        int rc = file.Init("alpha", configFile().c_str(), kNode, kUser);
        // An Init failure is returned as it is, so setRV5password runs only on a file that
        // initialized.
        return rc != RC_OK ? rc : file.setRV5password(password.c_str());
    }
    std::string stored() {
        RV5Password file;
        char* password = nullptr;
        // "(none)" covers both a failed Init and a failed read, so tests only ever compare it
        // against a real password.
        if (file.Init("alpha", configFile().c_str(), kNode, kUser) != RC_OK || file.getRV5password(&password) != RC_OK)
            return "(none)";
        return password;
    }
    // A connection that takes its password from the store.
    int connectWithStoredPassword() {
        RV5Connection connection;
        char database[9] = {};
        char text[2304] = {};
        int rc = connection.Init("alpha", rv5engine::kDatabase, kNode, kUser, "", configFile().c_str(), database, text,
                                 sizeof text, rv5engine::scriptedPwCallback);
        // Term runs only after a successful Init, and its code replaces RC_OK, so a failing end is
        // reported too.
        if (rc == RC_OK) rc = connection.Term();
        return rc;
    }
    // Builds the exact expected message from the catalog, with insert filled in, for example the
    // password file's path.
    static std::string catalogOf(int msgNum, const std::string& insert = std::string()) {
        char text[4096];
        catalogText(text, sizeof text, msgNum, insert.c_str());
        return text;
    }
};

TEST_F(UpdatePwTest, WithoutAStoredPasswordAnyOldOneIsAcceptedAndTheNewOneStored) {
    ASSERT_EQ(update("anything", rv5engine::kPassword), RC_OK) << message;
    EXPECT_EQ(message, "");
    EXPECT_EQ(stored(), rv5engine::kPassword);
    struct stat st;
    ASSERT_EQ(stat(passwordFile("alpha").c_str(), &st), 0);
    // 07777 masks off the file-type bits, leaving only the permissions, which must be owner read
    // and write.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The next connection without a password uses it and asks nobody.
    EXPECT_EQ(connectWithStoredPassword(), RC_OK);
    // An empty call list shows the scripted password callback was never asked.
    EXPECT_TRUE(rv5engine::pwScript().calls.empty());
    EXPECT_FALSE(hasZombieChild());
}

TEST_F(UpdatePwTest, AnEmptyFileCountsAsNoStoredPassword) {
    // A file that exists but holds nothing is treated like no file at all.
    scratch.write("alpha.password", "");
    ASSERT_EQ(update("whatever", rv5engine::kPassword), RC_OK) << message;
    EXPECT_EQ(stored(), rv5engine::kPassword);
}

TEST_F(UpdatePwTest, TheOldPasswordMustMatchByteForByte) {
    ASSERT_EQ(store("Secret1"), RC_OK);
    // "secret1" differs from the stored "Secret1" only in its first letter's case and is still
    // refused. The exact bytes are then accepted, so the refused attempt left the store usable.
    EXPECT_EQ(update("secret1", rv5engine::kPassword), RC_RV5_PW_MISMATCH);
    EXPECT_EQ(message, "ZLD5150E The old RV5 password does not match the stored one. Nothing was changed.\n");
    EXPECT_EQ(stored(), "Secret1");
    // No agent was started.
    EXPECT_TRUE(calls("rv5InstAttach").empty());

    ASSERT_EQ(update("Secret1", rv5engine::kPassword), RC_OK) << message;
    EXPECT_EQ(stored(), rv5engine::kPassword);
}

TEST_F(UpdatePwTest, ADamagedFileBlocksTheUpdate) {
    scratch.write("alpha.password", "short and damaged");
    EXPECT_EQ(update("x", rv5engine::kPassword), RC_RV5_PW_FILE_DAMAGED);
    EXPECT_EQ(message, catalogOf(agentRcMessage(RC_RV5_PW_FILE_DAMAGED), passwordFile("alpha")));
    // The damaged content is left byte for byte as it was.
    EXPECT_EQ(ScratchDir::read(passwordFile("alpha")), "short and damaged");
    EXPECT_TRUE(calls("rv5InstAttach").empty());
}

TEST_F(UpdatePwTest, ANewPasswordTheAgentRefusesLeavesTheStoredOne) {
    ASSERT_EQ(store("old"), RC_OK);
    const std::string before = ScratchDir::read(passwordFile("alpha"));
    // The message must be the agent's own text, not the catalog text for RC_RV5_FAILED. The stored
    // file must be unchanged.
    EXPECT_EQ(update("old", "refused"), RC_RV5_FAILED);
    EXPECT_NE(message, "");  // the agent's text
    EXPECT_NE(message, catalogOf(agentRcMessage(RC_RV5_FAILED)));
    EXPECT_EQ(ScratchDir::read(passwordFile("alpha")), before);
    EXPECT_FALSE(hasZombieChild());
}

// The administrator is never told that the update worked when the new password was not stored.
TEST_F(UpdatePwTest, AStoreThatFailsIsReportedWithItsCode) {
    // Nothing in this test creates the "missing" folder. Writing alpha.password next to the config
    // therefore fails, and the message names that path.
    const std::string folder = scratch.file("missing");
    const std::string config = folder + "/kyvqrt.cfg";
    EXPECT_EQ(update("x", rv5engine::kPassword, config), RC_OPEN_WRITE_FAILED);
    EXPECT_EQ(message, catalogOf(agentRcMessage(RC_OPEN_WRITE_FAILED), folder + "/alpha.password"));
    // The connection was still ended.
    EXPECT_FALSE(hasZombieChild());
    // A detach call shows the agent connection was ended even though the store failed afterwards.
    EXPECT_FALSE(calls("rv5InstDetach").empty());
}

}  // namespace
