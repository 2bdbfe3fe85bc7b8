// Tests of the file-space query by kind against the storage stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/ut/rc.h"
#include "query/queryfsbykind.h"
#include "query/storedbackups.h"

namespace querytest {
namespace {

// Runs the file-space query by kind on a fixture holding two registered servers and three other
// spaces, and records the responses, the bare names and the message. The query builds a pattern
// from the server name, where "*" means any server, and the kind. Only spaces of the system's own
// type come back: kFsKindDatabases and kFsKindLogs pick the ".KYVDBS" or ".KYVLOGS" ending, and
// kFsKindAll also returns "/alpha.OTHER". Kinds 0 and 7 turn into ".ERROR" names. Either list may
// be left out.
struct FsRun {
    int rc = -1;
    std::vector<std::string> responses;
    std::vector<std::string> names;
    std::string message;
};

class FilespaceKindTest : public StoredBackupsFixture {
protected:
    void SetUp() override {
        StoredBackupsFixture::SetUp();
        // Skips registration when the base setup already failed fatally.
        if (HasFatalFailure()) return;
        registerServer("alpha");
        registerServer("beta");
        ASSERT_EQ(registerSpace("/gamma.KYVDBS", "OtherType"), 0);   // right name, other type
        ASSERT_EQ(registerSpace("/alpha.OTHER", getFsType()), 0);    // the system's type, no key
        ASSERT_EQ(registerSpace("/home", "EXT4"), 0);
    }

    // Each list is passed only when asked for, and a null pointer makes the request skip it. Every
    // response must carry the system's file-space type.
    FsRun query(const char* serverName, int kind, bool withResponses = true, bool withNames = true) {
        FsRun run;
        CLinkedList<S_qryRespFSData> responses;
        CLinkedList<agtRespFSData> names;
        DKyvQueryFilespaceEri request(&status, handle, const_cast<char*>(serverName), kind,
                                      withResponses ? &responses : nullptr, withNames ? &names : nullptr, nullptr);
        run.rc = request.ProcessRequestDetails();
        for (const S_qryRespFSData& response : storagetest::toVector(responses)) {
            run.responses.push_back(response.fsName);
            EXPECT_STREQ(response.fsType, "API:KyvoraData");
        }
        for (const agtRespFSData& name : storagetest::toVector(names)) run.names.push_back(name.fsName);
        run.message = request.GetMessageBuffer();
        return run;
    }
};

TEST_F(FilespaceKindTest, KindsSelectTheSystemsFileSpaces) {
    struct Case {
        const char* server;
        int kind;
        std::vector<std::string> found;
    } cases[] = {
        {"*", kFsKindDatabases, {"/alpha.KYVDBS", "/beta.KYVDBS"}},
        {"*", kFsKindLogs, {"/alpha.KYVLOGS", "/beta.KYVLOGS"}},
        {"*", kFsKindAll, {"/alpha.KYVDBS", "/alpha.KYVLOGS", "/beta.KYVDBS", "/beta.KYVLOGS", "/alpha.OTHER"}},
        {"alpha", kFsKindDatabases, {"/alpha.KYVDBS"}},
        {"alpha", kFsKindAll, {"/alpha.KYVDBS", "/alpha.KYVLOGS", "/alpha.OTHER"}},
        {"*", 7, {}},  // ".ERROR" matches nothing the system creates
    };
    // Responses are compared as sorted sets, but the names list must still match them entry for
    // entry.
    for (const Case& c : cases) {
        FsRun run = query(c.server, c.kind);
        EXPECT_EQ(run.rc, RC_OK) << c.server << " kind " << c.kind << ": " << run.message;
        std::vector<std::string> sortedResponses = run.responses;
        std::vector<std::string> expected = c.found;
        std::sort(sortedResponses.begin(), sortedResponses.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sortedResponses, expected) << c.server << " kind " << c.kind;
        // Every response gives exactly one name, in the same order.
        EXPECT_EQ(run.names, run.responses);
    }
}

TEST_F(FilespaceKindTest, OtherTypeIsNotReturnedAndMissingServerGives113) {
    // gamma has a space of the right name but another type. It is left out without an error, while
    // a server with no space at all gives RC_NO_MATCHING_FS naming the pattern tried.
    FsRun gamma = query("gamma", kFsKindDatabases);
    EXPECT_EQ(gamma.rc, RC_OK);
    EXPECT_TRUE(gamma.responses.empty());

    FsRun missing = query("delta", kFsKindLogs);
    EXPECT_EQ(missing.rc, RC_NO_MATCHING_FS);
    EXPECT_EQ(missing.message, "ZLD0261E The storage server holds no file space that matches /delta.KYVLOGS.\n");
    FsRun errorKind = query("alpha", 0);
    EXPECT_EQ(errorKind.rc, RC_NO_MATCHING_FS);
    EXPECT_EQ(errorKind.message, "ZLD0261E The storage server holds no file space that matches /alpha.ERROR.\n");
}

TEST_F(FilespaceKindTest, ListsAreOptional) {
    FsRun namesOnly = query("*", kFsKindDatabases, false, true);
    EXPECT_EQ(namesOnly.rc, RC_OK);
    EXPECT_TRUE(namesOnly.responses.empty());
    EXPECT_EQ(namesOnly.names.size(), 2u);
    FsRun responsesOnly = query("*", kFsKindDatabases, true, false);
    EXPECT_EQ(responsesOnly.rc, RC_OK);
    EXPECT_EQ(responsesOnly.responses.size(), 2u);
    EXPECT_TRUE(responsesOnly.names.empty());
}

TEST_F(FilespaceKindTest, ServerNameTooLongForThePattern) {
    std::string longName(1020, 'x');
    // A 1020-character server name plus its ending does not fit the pattern, so the request is
    // refused with the internal error.
    FsRun run = query(longName.c_str(), kFsKindDatabases);
    EXPECT_EQ(run.rc, RC_INTERNAL_ERROR);
    EXPECT_EQ(run.message, "ZLD0003E An internal processing error occurred: the request was incomplete or not valid.\n");
}

TEST_F(FilespaceKindTest, OwnLogonForm) {
    QrtApiLogonInfo_t logon {};
    CLinkedList<S_qryRespFSData> responses;
    CLinkedList<agtRespFSData> names;
    char all[] = "*";
    DKyvQueryFilespaceEri request(&logon, all, kFsKindLogs, &responses, &names);
    EXPECT_EQ(request.ProcessRequest(), RC_OK) << request.GetMessageBuffer();
    EXPECT_EQ(names.getCount(), 2u);
}

TEST(FilespaceCompare, ComparesByName) {
    S_qryRespFSData a {};
    S_qryRespFSData b {};
    snprintf(a.fsName, sizeof a.fsName, "/alpha.KYVDBS");
    snprintf(b.fsName, sizeof b.fsName, "/beta.KYVDBS");
    // The third argument is null here, and the order follows the names' string order.
    EXPECT_LT(compareQrtRespFSDataFsname(&a, &b, nullptr), 0);
    EXPECT_GT(compareQrtRespFSDataFsname(&b, &a, nullptr), 0);
    EXPECT_EQ(compareQrtRespFSDataFsname(&a, &a, nullptr), 0);
    EXPECT_STREQ(getQrtRespFSDataFsname(&a), "/alpha.KYVDBS");
}

}  // namespace
}  // namespace querytest
