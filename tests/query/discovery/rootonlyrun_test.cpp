// Database discovery in a run that stays root's (common/unx/rootonly.h), against the mail
// stand-in: a database in a folder another user may change is listed as a failure entry with
// the refusal as its text and never opened; so is a database that a link file of root's names
// in such a folder (found through the link, refused before a backup opens it). Root's own
// databases are listed as before, and a process under no such rule lists everything as it
// always did.
#include <sys/stat.h>
#include <unistd.h>

#include "agent/rootonlytext.h"
#include "discoveryfixture.h"

using namespace discoverytest;

namespace {

// A user other than root (it needs no entry in the user data base to own a folder).
constexpr uid_t kOtherUser = 65534;

class RootOnlyRunDiscoveryTest : public DiscoveryFixture {
protected:
    void TearDown() override {
        pkSetRootOnlyRun(false);
        DiscoveryFixture::TearDown();
    }
};

TEST_F(RootOnlyRunDiscoveryTest, ADatabaseAnotherUserMayChangeIsAFailureEntryNeverOpened) {
    if (geteuid() != 0) GTEST_SKIP() << "only root gives a folder to another user";
    const std::string msub = dir + "/msub";
    const std::string theirs = scratch.path() + "/theirs";
    admin("rv5 init RVDB RVINST");
    admin("create a.qfb");
    admin("create msub/x.qfb");
    admin("rv5 create msub/r.qfb --group G1");
    admin("create '" + theirs + "/t.qfb'");
    admin("link lk.qfb '" + theirs + "/t.qfb'");
    for (const std::string& folder : {msub, theirs}) ASSERT_EQ(chown(folder.c_str(), kOtherUser, kOtherUser), 0);

    const Filters named;
    Filters searched;
    searched.subDir = 1;
    Filters groups;
    groups.dbKind = KYV_DBKIND_RV5GROUPS;
    const struct Row {
        const char* what;
        const char* spec;  // beside "a.qfb", root's own, unless searched
        Filters filters;
        std::string refused;   // the failure entry's name
        std::string path;      // the name the refusal gives
        std::string folder;    // the folder it is reached through
        std::string unopened;  // what no open of the mail server's names ("" when the link is opened)
    } rows[] = {
        {"a database in another user's folder, by name", "msub/x.qfb", named, "msub/x.qfb", msub + "/x.qfb", msub,
         "x.qfb"},
        {"a database in another user's folder, searched", "*", searched, "msub/x.qfb", msub + "/x.qfb", msub, "x.qfb"},
        {"root's link file naming a database in another user's folder, by name", "lk.qfb", named, "lk.qfb",
         theirs + "/t.qfb", theirs, ""},
        {"root's link file naming a database in another user's folder, searched", "*", searched, "lk.qfb",
         theirs + "/t.qfb", theirs, ""},
        {"an RV5 member whose stub lies in another user's folder", "*", groups, "msub/r.qfb", msub + "/r.qfb", msub,
         "r.qfb"},
    };
    for (const Row& row : rows) {
        for (const bool rootOnly : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (rootOnly ? ", root's alone" : ", any process"));
            pkSetRootOnlyRun(rootOnly);
            clearCallLog();
            Discovery run;
            if (std::string(row.spec) == "*") discover(run, {row.spec}, row.filters);
            else discover(run, {row.spec, "a.qfb"}, row.filters);
            EXPECT_EQ(run.rc, 0) << run.message;
            const KyvDbInfo_t* record = run.find(row.refused);
            ASSERT_NE(record, nullptr);
            if (!rootOnly) {
                EXPECT_EQ(record->bOpenFailed, 0);
                EXPECT_EQ(record->actionRc, 0);
                continue;
            }
            EXPECT_EQ(record->bOpenFailed, 1);
            EXPECT_EQ(record->actionRc, RC_REQUEST_FAILED);
            const std::string refusal = catalog(kMsgRootOnlyNameRefused, row.path.c_str(),
                                                catalog(kMsgRootOnlyCauseFolder, row.folder.c_str()).c_str());
            ASSERT_FALSE(refusal.empty());
            EXPECT_EQ(record->errorText != nullptr ? std::string(record->errorText) : "", refusal);
            if (row.filters.dbKind != KYV_DBKIND_RV5GROUPS) {
                const KyvDbInfo_t* roots = run.find("a.qfb");
                ASSERT_NE(roots, nullptr);
                EXPECT_EQ(roots->bOpenFailed, 0);
                EXPECT_EQ(roots->actionRc, 0);
            }
            if (!row.unopened.empty()) {
                std::istringstream calls(callLog());
                for (std::string call; std::getline(calls, call);)
                    EXPECT_TRUE(call.find("QFBDbOpen") == std::string::npos ||
                                call.find(row.unopened) == std::string::npos)
                        << call;
            }
        }
    }
}

// The refusal shows the name as every message shows a name from stored or user-made data: a
// control character escaped, never raw on root's terminal.
TEST_F(RootOnlyRunDiscoveryTest, TheRefusalShowsTheNameEscaped) {
    if (geteuid() != 0) GTEST_SKIP() << "only root gives a folder to another user";
    const std::string msub = dir + "/msub";
    const std::string name = "msub/e\x1b[31m.qfb";
    admin("create '" + name + "'");
    ASSERT_EQ(chown(msub.c_str(), kOtherUser, kOtherUser), 0);
    pkSetRootOnlyRun(true);
    Discovery run;
    discover(run, {name.c_str()}, Filters());
    const KyvDbInfo_t* record = run.find(name);
    ASSERT_NE(record, nullptr);
    const std::string refusal = catalog(kMsgRootOnlyNameRefused, (msub + "/e\\x1b[31m.qfb").c_str(),
                                        catalog(kMsgRootOnlyCauseFolder, msub.c_str()).c_str());
    ASSERT_FALSE(refusal.empty());
    EXPECT_EQ(record->errorText != nullptr ? std::string(record->errorText) : "", refusal);
}

}  // namespace
