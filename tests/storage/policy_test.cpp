// Storage client layer: policy administration tools.
#include "common/ut/rc.h"
#include "storage/policy.h"
#include "storagefixture.h"

using namespace storagetest;

// Declares two classes besides the default STANDARD, so the query further down lists three. FAST's
// numbers equal those of policy().
class PolicyTest : public SessionFixture {
protected:
    std::string extraOptions() override {
        return "PASSWORDACCESS PROMPT\n"
               "MGMTCLASS FAST BACKUPPOOL VEREXISTS=2 VERDELETED=1 RETEXTRA=30 RETONLY=60\n"
               "MGMTCLASS SLOW TAPEPOOL VEREXISTS=5 VERDELETED=2 RETEXTRA=90 RETONLY=365\n"
               "DEFAULTMC STANDARD\n";
    }
    // A zeroed record with one-letter names and FAST's version and retention numbers. The expected
    // command texts are built from these.
    S_vkrSimplePolicy policy() {
        S_vkrSimplePolicy record;
        memset(&record, 0, sizeof record);
        strcpy(record.m_szDomainName, "D");
        strcpy(record.m_szPolicySetName, "S");
        strcpy(record.m_szMgmtClassName, "C");
        strcpy(record.m_szCGName, "G");
        record.m_iVerExists = 2;
        record.m_iVerDeleted = 1;
        record.m_iRetExtra = 30;
        record.m_iRetOnly = 60;
        return record;
    }
};

// Each operation builds its admin command and then returns RC_INTERNAL_ERROR. GetAdminCommand
// still holds the text, including its trailing space.
TEST_F(PolicyTest, CommandsArePreparedButNotSent) {
    char adminId[] = "admin", adminPw[] = "adminpw";
    vkrPolicyManager manager(&status, handle, msgBuffer, adminId, adminPw, nullptr);
    struct Case {
        int (vkrPolicyManager::*operation)(S_vkrSimplePolicy);
        const char* command;
    } cases[] = {
        {&vkrPolicyManager::CreatePolicy, "*QZM* DEFINE DOMAIN D "},
        {&vkrPolicyManager::UpdatePolicy,
         "*QZM* UPDATE COPYGROUP D S C G VEREXISTS=2 VERDELETED=1 RETEXTRA=30 RETONLY=60 "},
        {&vkrPolicyManager::DeletePolicy, "*QZM* DELETE COPYGROUP D S C G "},
    };
    for (const Case& tc : cases) {
        // Calls the operation through the member pointer, on a fresh record each time.
        EXPECT_EQ((manager.*tc.operation)(policy()), RC_INTERNAL_ERROR);
        EXPECT_STREQ(manager.GetAdminCommand(), tc.command);
    }
}

TEST_F(PolicyTest, CommandsNeedTheAdministrator) {
    char empty[] = "", adminPw[] = "adminpw";
    vkrPolicyManager manager(&status, handle, msgBuffer, empty, adminPw, nullptr);
    // An empty administrator ID leaves m_szAdminID null. Every operation then answers RC_NO_MEMORY
    // and no command is built.
    EXPECT_EQ(manager.m_szAdminID, nullptr);
    EXPECT_EQ(manager.CreatePolicy(policy()), RC_NO_MEMORY);
    EXPECT_STREQ(manager.GetAdminCommand(), "");
    // A zero session handle yields RC_NO_MEMORY for updates and queries even when an administrator
    // is given.
    vkrPolicyManager noSession(&status, 0, msgBuffer, adminPw, adminPw, nullptr);
    EXPECT_EQ(noSession.UpdatePolicy(policy()), RC_NO_MEMORY);
    CLinkedList<S_vkrSimplePolicy> policies;
    EXPECT_EQ(noSession.QueryAllPolicy(policies), RC_NO_MEMORY);
}

TEST_F(PolicyTest, QueryAllPolicyListsTheClassesOfTheDomain) {
    // No administrator is needed to query: each listed entry carries the domain and policy set
    // STANDARD.
    vkrPolicyManager manager(&status, handle, msgBuffer, nullptr, nullptr, nullptr);
    CLinkedList<S_vkrSimplePolicy> policies;
    EXPECT_EQ(manager.QueryAllPolicy(policies), 0);
    EXPECT_STREQ(manager.GetDefaultMgmtClass(), "STANDARD");
    std::vector<S_vkrSimplePolicy> listed = toVector(policies);
    ASSERT_EQ(listed.size(), 3u);
    bool sawFast = false;
    for (const S_vkrSimplePolicy& entry : listed) {
        EXPECT_STREQ(entry.m_szDomainName, "STANDARD");
        EXPECT_STREQ(entry.m_szPolicySetName, "STANDARD");
        if (strcmp(entry.m_szMgmtClassName, "FAST") == 0) {
            sawFast = true;
            EXPECT_EQ(entry.m_iVerExists, 2);
            EXPECT_EQ(entry.m_iVerDeleted, 1);
            EXPECT_EQ(entry.m_iRetExtra, 30);
            EXPECT_EQ(entry.m_iRetOnly, 60);
        }
    }
    EXPECT_TRUE(sawFast);
}

TEST_F(PolicyTest, AFailedFetchEndsTheClassQuery) {
    // The second fetch of the class query fails. The first detail is kept and the catalog text is
    // reported.
    restart("qrtGetNextQObj#2=2107");
    char domain[kPolicyNameSize], policySet[kPolicyNameSize], defaultClass[32];
    CLinkedList<S_qryRespMCDetailData> details;
    EXPECT_EQ(getManagementClassDetails(&status, handle, domain, policySet, defaultClass, details, msgBuffer),
              RC_STORAGE_FAILED);
    EXPECT_EQ(std::string(msgBuffer), storageText(QRT_RC_CATALOG));
    EXPECT_EQ(details.getCount(), 1u);
    // The query was ended: the session takes the next one.
    details.freeAll();
    // A new query succeeds and lists all three classes. This holds only because the failed query
    // was ended.
    EXPECT_EQ(getManagementClassDetails(&status, handle, domain, policySet, defaultClass, details, msgBuffer), 0);
    EXPECT_EQ(details.getCount(), 3u);
    // A null status pointer is refused with RC_INTERNAL_ERROR.
    EXPECT_EQ(getManagementClassDetails(nullptr, handle, domain, policySet, defaultClass, details, msgBuffer),
              RC_INTERNAL_ERROR);
}

TEST_F(PolicyTest, SnapshotManagerIsRecognisedByTheServerAddressInAnyCase) {
    std::string managerOptions = dir + "/manager.opt";
    std::ofstream(managerOptions) << "SERVERNAME TESTSRV\nSERVERADDRESS pyrrhixManager\nNODENAME NODE1\nSTOREDIR "
                                  << store << "\n";
    // Logs off and zeroes the handle first, so the fixture does not reuse a session that Term
    // ends.
    gQrtApiObjP->Logoff(&status, handle);
    handle = 0;
    QrtApiSetupInfo_t callerSetup = {nullptr, nullptr};
    gQrtApiObjP->SetSetupData(&callerSetup);
    struct Case {
        std::string optFile;
        bool expected;
    } cases[] = {{managerOptions, true}, {options, false}};
    for (const Case& tc : cases) {
        // Ends the environment before each probe, because the probe sets one up with its own
        // options file.
        gQrtApiObjP->Term(&status);  // the test sets up the environment with its own options file
        EXPECT_EQ(vornUtilIsQZMServer(const_cast<char*>("NODE1"), const_cast<char*>("secret"),
                                      const_cast<char*>(tc.optFile.c_str()), nullptr),
                  tc.expected)
            << tc.optFile;
        // After each probe the caller's setup data is still in place and the library is unloaded.
        // Setup reloads it for the next case and for teardown.
        EXPECT_EQ(DQrtApi::GetSetupData(), &callerSetup);
        EXPECT_EQ(QrtApiTestSeam::libraryHandle(), nullptr);  // it ended the environment and unloaded the library
        EXPECT_EQ(gQrtApiObjP->Setup(), 0);
    }
    // Clears the setup data so later tests do not see this test's record.
    gQrtApiObjP->SetSetupData(nullptr);
}
