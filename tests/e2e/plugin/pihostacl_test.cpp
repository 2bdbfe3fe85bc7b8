// The plug-in, as root, counts an access ACL among the writers of what it runs and reads as
// instructions: the switcher, plugins/ and the folders above it; the preferences file and the
// folders on its path; the service's program. A file or folder whose mode reads "root and group
// root alone" but whose access ACL lets another user write it is refused, naming that user or
// group; entries for root and group root, or for the service's user on its preferences, are not.

#include "e2e/plugin/plugininstall.h"
#include "testutil/accessacl.h"

namespace plugintest {
namespace {

using PluginAcl = PluginInstall;

// Each row changes one thing and runs pihost on it. The change is an ACL entry, or an owner or
// mode that the row keeps first. The row's changes are then undone, and the init's code and
// message are compared with the row's.
TEST_F(PluginAcl, AnAccessAclThatLetsAnotherUserWriteIsRefusedNamingThatUser) {
    // A non-empty result is the reason ACLs cannot be set on the service folder s, so the test
    // skips.
    const std::string unsupported = acltest::aclUnsupported(s);
    if (!unsupported.empty()) GTEST_SKIP() << unsupported;
    const std::string plugins = host + "/plugins", switcher = plugins + "/kyvswitch";
    const std::string startup = binDir + "/tools/startup";
    // The group's name is needed to build the expected message for the row that grants to
    // kyvother's group; a null entry stops the test.
    const struct group* otherGroup = getgrgid(other.gid);
    ASSERT_NE(nullptr, otherGroup);
    const std::string byMail = "user " + std::to_string(mail.uid) + " (" + mail.name + ")";
    const std::string byOther = "user " + std::to_string(other.uid) + " (" + other.name + ")";
    const std::string byOthersGroup = "group " + std::to_string(other.gid) + " (" + otherGroup->gr_name + ")";
    const std::string switcherRefused = "The WYQ for Kyvora plugin's switcher " + switcher;
    // The escaped "\\n" is a backslash and an n, as the host's line prints it, because field
    // returns the quoted value without unescaping it.
    const std::string rootsAlone = ": root runs it only when no user but root may change it or a folder on its way.\\n";
    // The service's user, which messages about the preferences and the service's program name
    // beside root.
    const std::string mailId = std::to_string(mail.uid);
    // What a row changes, as it was: owner, group and mode (the ACL goes again).
    struct Kept {
        std::string path;
        struct stat before;
    };
    std::vector<Kept> kept;
    // It records the state before each change. An ASSERT failing inside these lambdas ends only
    // the lambda, so the loop still restores what was kept and checks HasFatalFailure afterwards.
    const auto keep = [&](const std::string& path) {
        Kept entry{path, {}};
        ASSERT_EQ(0, lstat(path.c_str(), &entry.before)) << path;
        kept.push_back(entry);
    };
    // It keeps the path before granting, so the entry is removed even if the grant fails; grant's
    // non-zero result is an errno value.
    const auto grantTo = [&](const std::string& path, const std::vector<acltest::Entry>& named) {
        keep(path);
        const int error = acltest::grant(path, named);
        ASSERT_EQ(0, error) << path << ": " << strerror(error);
    };
    // The preferences become root's and group root's, so that an entry for another user is the
    // only way that user could write them.
    const auto rootsOwn = [&](const std::string& path) {
        keep(path);
        ASSERT_EQ(0, chown(path.c_str(), 0, 0)) << path;
    };
    const acltest::Entry mailWrites{acltest::kUser, acltest::kRwx, mail.uid};
    const acltest::Entry otherWrites{acltest::kUser, acltest::kRwx, other.uid};
    const acltest::Entry othersGroupWrites{acltest::kGroup, acltest::kRwx, other.gid};
    const struct Row {
        const char* what;
        std::function<void()> lay;
        // A non-zero code means the init is refused and the session never opens.
        int rc;               // the init's code (0: the session completes)
        std::string message;  // the init's message
    } rows[] = {
        {"an entry for the mail user on the switcher", [&] { grantTo(switcher, {mailWrites}); }, 5607,
         switcherRefused + " may be changed by " + byMail + rootsAlone},
        {"an entry for kyvother's group on the switcher", [&] { grantTo(switcher, {othersGroupWrites}); }, 5607,
         switcherRefused + " may be changed by " + byOthersGroup + rootsAlone},
        {"an entry for the mail user on plugins/", [&] { grantTo(plugins, {mailWrites}); }, 5607,
         switcherRefused + " is reached through the folder " + plugins + ", which may be changed by " + byMail +
             rootsAlone},
        {"an entry for the mail user on plugins/ with the sticky bit",
         [&] {
             keep(plugins);
             // The sticky bit must not excuse the write that the ACL grants. plugins is kept
             // twice, first with its old mode and then with 01755.
             ASSERT_EQ(0, chmod(plugins.c_str(), 01755));
             grantTo(plugins, {mailWrites});
         },
         5607,
         switcherRefused + " is reached through the folder " + plugins + ", which may be changed by " + byMail +
             rootsAlone},
        {"an entry for the mail user on the host's folder, on the way", [&] { grantTo(host, {mailWrites}); }, 5607,
         switcherRefused + " is reached through the folder " + host + ", which may be changed by " + byMail +
             rootsAlone},
        {"an entry for kyvother on root's preferences",
         [&] {
             rootsOwn(prefs);
             grantTo(prefs, {otherWrites});
         },
         5605,
         "The preferences file " + prefs + " may be changed by a user other than root and " + mailId +
             " (the file, by " + byOther + ").\\n"},
        {"an entry for kyvother on root's folder on the preferences' path", [&] { grantTo(client, {otherWrites}); },
         5605,
         "The preferences file " + prefs + " may be changed by a user other than root and " + mailId +
             " (a folder on its path, by " + byOther + ").\\n"},
        {"an entry for kyvother on the program the service start runs", [&] { grantTo(startup, {otherWrites}); }, 5605,
         "The WYQ for Kyvora plugin, " + binDir + "/qrtkyvp, may be changed by a user other than root and " + mailId +
             " (the file, by " + byOther + ").\\n"},
        {"entries for root and group root on the switcher and its folders, the mail user's on root's preferences",
         [&] {
             // Named entries for uid 0 and gid 0 count as root's own, so this row's init must
             // succeed.
             const std::vector<acltest::Entry> roots = {{acltest::kUser, acltest::kRwx, 0},
                                                        {acltest::kGroup, acltest::kRwx, 0}};
             for (const std::string& path : {switcher, plugins, host}) grantTo(path, roots);
             rootsOwn(prefs);
             grantTo(prefs, {mailWrites});
         },
         0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // kept holds only this row's changes.
        kept.clear();
        row.lay();
        // A refused row's script stops after init: its expect line carries the code, so there is
        // no open, close or term.
        const Run run = row.rc == 0 ? pihost(start() + finish())
                                    : pihost("queryapp\ninit config=" + prefs + " service-dir=" + s +
                                             "\nexpect rc=" + std::to_string(row.rc) + "\nterminate\n");
        // Restoring runs newest first, so the first snapshot wins. For plugins, 01755 is applied
        // and then the original 0755, leaving 0755.
        for (auto entry = kept.rbegin(); entry != kept.rend(); ++entry) {
            EXPECT_EQ(0, acltest::removeAcl(entry->path)) << entry->path;
            EXPECT_EQ(0, chown(entry->path.c_str(), entry->before.st_uid, entry->before.st_gid)) << entry->path;
            // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops
            // the file-type bits that chmod does not take.
            EXPECT_EQ(0, chmod(entry->path.c_str(), entry->before.st_mode & 07777)) << entry->path;
        }
        // This return comes only after restoring, so a row whose setup failed leaves nothing
        // changed behind it.
        if (HasFatalFailure()) return;
        EXPECT_EQ(0, run.status) << run.out;
        // The accepted row expects an empty message, which field returns when the line has no msg
        // key.
        EXPECT_EQ(row.message, field(run.out, "CALL piKyvInitUNX", "msg")) << run.out;
        if (row.rc == 0) {
            EXPECT_NE(std::string::npos, run.out.find("CALL piKyvInitUNX rc=0")) << run.out;
        }
    }
}

}  // namespace
}  // namespace plugintest
