// Restore: whom a run gives the files it makes for the mail server: a run of root's the owner
// of the mail server's ini file, only where no other user could have lent that file; a run of
// another user nobody (it acts as itself).
#include "restore/restoreowner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "agent/rcmessage.h"
#include "common/ut/rc.h"
#include "testutil/messagecapture.h"
#include "testutil/scratchdir.h"

namespace {

// Arbitrary numeric ids that chown applies to scratch files as they stand. kMail owns the ini file
// in the good case, and kOther owns the folders that could lend it.
constexpr uid_t kMail = 45611, kOther = 45612;
constexpr gid_t kMailGroup = 45613;

template <typename... Inserts>
std::string catalog(int msgNum, Inserts... inserts) {
    char text[4096];
    catalogText(text, sizeof text, msgNum, inserts...);
    return text;
}

class RestoreOwnerTest : public MessageFixture {
protected:
    void SetUp() override {
        // Chown to other ids needs root, so the test skips otherwise. The catalog must load before
        // any expected text is built.
        if (geteuid() != 0) GTEST_SKIP() << "needs root: the ini files belong to other users";
        ASSERT_EQ(startMessages(KYV_CATALOG_DIR, "wyqk.cat"), 0);
    }
    ScratchDir scratch;
    // A folder of user (made with its parents as root's), with mode.
    std::string folderOf(const std::string& relative, uid_t user, mode_t mode) const {
        const std::string path = scratch.file(relative);
        // mkdir's mode is cut by the umask, so the chmod below sets the exact mode. For example,
        // with umask 022, 0777 would come out as 0755 and the "open" case would lose its point.
        EXPECT_EQ(0, mkdir(path.c_str(), mode));
        // The folder's group is set to the same numeric id as its owner.
        EXPECT_EQ(0, chown(path.c_str(), user, user));
        EXPECT_EQ(0, chmod(path.c_str(), mode));
        return path;
    }
    // telva.ini of user (group group) in folder.
    static std::string iniIn(const std::string& folder, uid_t user, gid_t group) {
        const std::string ini = folder + "/telva.ini";
        // Only the file's ownership and place matter to the cases; the line inside is just
        // content.
        std::ofstream(ini) << "ServerKeyFileName=server.key\n";
        EXPECT_EQ(0, chown(ini.c_str(), user, group));
        return ini;
    }
};

TEST_F(RestoreOwnerTest, ARootRunTakesTheIniFilesOwnerOnlyWhereNoOtherUserCouldHaveLentIt) {
    struct Case {
        const char* what;
        // Each case uses its own folder name under the shared scratch folder, so files built by
        // earlier cases never meet later ones.
        std::function<std::string()> ini;  // builds the case; the ini file's path
        int rc;
        uid_t uid;         // handed to (-1: nothing)
        gid_t gid;
        std::function<std::string(const std::string&)> cause;  // the refusal's cause
    };
    // -1 stands for "nothing handed over" in both owner fields. Every refused case and root's own
    // ini file expect it.
    const uid_t none = static_cast<uid_t>(-1);
    const gid_t noGroup = static_cast<gid_t>(-1);
    const Case cases[] = {
        {"the mail user's ini file in its folder",
         [&] { return iniIn(folderOf("mail", kMail, 0755), kMail, kMailGroup); }, RC_OK, kMail, kMailGroup, nullptr},
        {"an ini file of root's: nothing to hand over",
         [&] { return iniIn(folderOf("rootmail", 0, 0755), 0, 0); }, RC_OK, none, noGroup, nullptr},
        {"no ini file", [&] { return folderOf("empty", kMail, 0755) + "/telva.ini"; }, RC_REQUEST_FAILED, none,
         noGroup, [](const std::string&) { return catalog(kMsgOwnerCauseMissing); }},
        {"reached through a link in a folder of another user",
         [&] {
             const std::string real = folderOf("real", kMail, 0755);
             iniIn(real, kMail, kMailGroup);
             const std::string others = folderOf("others", kOther, 0755);
             // others/data is a link to real, placed in a folder kOther owns. The ini path then
             // runs through another user's link, and the cause names the link, not the real
             // folder.
             EXPECT_EQ(0, symlink(real.c_str(), (others + "/data").c_str()));
             return others + "/data/telva.ini";
         },
         RC_REQUEST_FAILED, none, noGroup,
         [&](const std::string&) { return catalog(kMsgOwnerCauseLink, scratch.file("others/data").c_str()); }},
        {"in a folder of another user",
         [&] { return iniIn(folderOf("otherfolder", kOther, 0755), kMail, kMailGroup); }, RC_REQUEST_FAILED, none,
         noGroup, [&](const std::string&) { return catalog(kMsgOwnerCauseFolder, scratch.file("otherfolder").c_str()); }},
        {"in a folder every user may change",
         [&] { return iniIn(folderOf("open", kMail, 0777), kMail, kMailGroup); }, RC_REQUEST_FAILED, none, noGroup,
         [&](const std::string&) { return catalog(kMsgOwnerCauseFolder, scratch.file("open").c_str()); }},
        {"an ini file with a second name",
         [&] {
             const std::string ini = iniIn(folderOf("twice", kMail, 0755), kMail, kMailGroup);
             // A second hard name raises the ini file's link count to 2, so the file could have
             // been lent. The refusal's cause carries no path.
             EXPECT_EQ(0, link(ini.c_str(), (scratch.path() + "/twice/lent").c_str()));
             return ini;
         },
         RC_REQUEST_FAILED, none, noGroup, [](const std::string&) { return catalog(kMsgOwnerCauseNames); }},
        {"a folder at the ini file's name",
         [&] {
             const std::string folder = folderOf("dir", kMail, 0755);
             // telva.ini exists here but is a folder. The check must reject it as not a regular
             // file rather than read its owner.
             EXPECT_EQ(0, mkdir((folder + "/telva.ini").c_str(), 0755));
             return folder + "/telva.ini";
         },
         RC_REQUEST_FAILED, none, noGroup, [](const std::string&) { return catalog(kMsgOwnerCauseNotRegular); }},
        {"a name too long to look at",
         [&] { return folderOf("long", kMail, 0755) + "/" + std::string(300, 'n') + "/telva.ini"; },
         RC_REQUEST_FAILED, none, noGroup, [](const std::string&) { return catalog(kMsgOwnerCauseFailed, ENAMETOOLONG); }},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        const std::string ini = tc.ini();
        RestoreOwner owner;
        char message[4096] = "";
        // Uid 0 makes this a run of root's, so the ini file is inspected.
        EXPECT_EQ(tc.rc, restoreOwnerFor(0, ini.c_str(), &owner, message, sizeof message));
        // asRoot holds in every case, refused ones included; only uid and gid show the result.
        EXPECT_TRUE(owner.asRoot);
        EXPECT_EQ(tc.uid, owner.uid);
        EXPECT_EQ(tc.gid, owner.gid);
        // Success leaves the message empty. A refusal wraps its cause and the ini path in
        // kMsgRootRunOwnerRefused.
        if (tc.cause == nullptr)
            EXPECT_STREQ("", message);
        else
            EXPECT_EQ(catalog(kMsgRootRunOwnerRefused, ini.c_str(), tc.cause(ini).c_str()), std::string(message));
    }
}

// A run of another user makes its files as itself: no ini file is looked at, nothing refused.
TEST_F(RestoreOwnerTest, ARunOfAnotherUserHandsNothingOver) {
    RestoreOwner owner;
    char message[256] = "";
    // The ini path lies in a folder that is never made. RC_OK with an empty message shows that a
    // run of kMail does not look at it.
    EXPECT_EQ(RC_OK, restoreOwnerFor(kMail, scratch.file("none/telva.ini").c_str(), &owner, message, sizeof message));
    EXPECT_FALSE(owner.asRoot);
    // handsOver is false because a run of another user keeps its own ownership.
    EXPECT_FALSE(owner.handsOver());
    EXPECT_STREQ("", message);
}

}  // namespace
