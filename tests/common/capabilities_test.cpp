// Root's power held otherwise than as user id 0: which processes count as root's (a user id 0,
// or a capability that passes file permissions or ids, named in the texts), and that a child
// started across the boundary takes no capability from a starter that is not root. Each case
// runs in a child process of the test (a change of ids cannot be undone).
#include "common/unx/capabilities.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/securebits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/unx/pkspawn.h"
#include "common/unx/takeonuser.h"
#include "testutil/capabilityholder.h"
#include "testutil/scratchdir.h"
#include "testutil/settingsprobe.h"
#include "testutil/unprivileged.h"

namespace {

// A process of user 65534, or of root (uid 0), or of user 65534 whose saved user id is still 0,
// holding exactly the sets of each row: it counts as root's where it has a user id 0, or one of
// root's capabilities in its effective or permitted set, and its texts name those it holds.
TEST(RootsPower, IsAUserIdZeroOrACapabilityThatPassesPermissionsOrIds) {
    if (geteuid() != 0) GTEST_SKIP() << "the test needs root: it gives processes capabilities";
    enum class Ids { kUser, kRoot, kSavedRoot };
    const struct Case {
        const char* what;
        Ids ids;
        std::vector<int> effective, permitted, inheritable;
        bool roots;
        std::string names;
    } cases[] = {
        {"a user without capabilities", Ids::kUser, {}, {}, {}, false, "none"},
        {"a user with capabilities that pass no permission",
         Ids::kUser,
         {CAP_NET_BIND_SERVICE, CAP_SYS_NICE},
         {CAP_NET_BIND_SERVICE, CAP_SYS_NICE},
         {},
         false,
         "none"},
        {"a user with cap_setuid in its inheritable set alone", Ids::kUser, {}, {}, {CAP_SETUID}, false, "none"},
        {"a user with cap_dac_read_search and cap_chown, permitted but not effective",
         Ids::kUser,
         {},
         {CAP_DAC_READ_SEARCH, CAP_CHOWN},
         {},
         true,
         "cap_chown, cap_dac_read_search"},
        {"a user with cap_sys_admin", Ids::kUser, {CAP_SYS_ADMIN}, {CAP_SYS_ADMIN}, {}, true, "cap_sys_admin"},
        {"a user with a backup account's capabilities", Ids::kUser, capabilityholder::kBackupAccount,
         capabilityholder::kBackupAccount, capabilityholder::kBackupAccount, true,
         capabilityholder::kBackupAccountNames},
        {"root without any capability", Ids::kRoot, {}, {}, {}, true, "none"},
        {"a user whose saved user id is 0, without any capability", Ids::kSavedRoot, {}, {}, {}, true, "none"},
    };
    for (const Case& c : cases) {
        const std::string outcome = runInChildForText([&]() -> std::string {
            std::vector<int> all = c.permitted;
            all.insert(all.end(), c.inheritable.begin(), c.inheritable.end());
            if (c.ids == Ids::kUser) {
                const std::string why = capabilityholder::holdAs(kUnprivilegedId, kUnprivilegedId, all, false);
                if (!why.empty()) return why;
            } else if (c.ids == Ids::kSavedRoot) {
                if (setresuid(kUnprivilegedId, kUnprivilegedId, 0) != 0) return "setresuid";
            }
            if (!capabilityholder::setSets(capabilityholder::bitsOf(c.effective), capabilityholder::bitsOf(c.permitted),
                                           capabilityholder::bitsOf(c.inheritable)))
                return "capset";
            char names[512];
            return std::string(pkRunsAsRoot() ? "root's" : "not root's") + ", " +
                   pkRootsCapabilityNames(names, sizeof names);
        });
        EXPECT_EQ(std::string(c.roots ? "root's" : "not root's") + ", " + c.names, outcome) << c.what;
    }
}

// A text of the names is cut to its room, and always ended.
TEST(RootsPower, TheNamesAreCutToTheirRoom) {
    if (geteuid() != 0) GTEST_SKIP() << "the test needs root: it gives a process capabilities";
    const std::string outcome = runInChildForText([]() -> std::string {
        const std::string why =
            capabilityholder::holdAs(kUnprivilegedId, kUnprivilegedId, {CAP_CHOWN, CAP_DAC_OVERRIDE}, false);
        if (!why.empty()) return why;
        char names[14];
        memset(names, 'x', sizeof names);
        return pkRootsCapabilityNames(names, sizeof names);
    });
    EXPECT_EQ("cap_chown, ca", outcome);
}

// The securebits no process can clear are the set bits whose lock is set: a lock alone, or a lock
// beside another bit that is set, keeps nothing set. The texts name each bit as the system's tools
// do, and a bit without a name (a newer kernel's) by its number; cut to their room.
TEST(Securebits, OnlyASetBitWhoseLockIsSetCannotBeClearedAndTheTextsNameTheBits) {
    const unsigned everyLock = SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_KEEP_CAPS_LOCKED |
                               SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED;
    const struct Case {
        unsigned bits;
        unsigned locked;  // pkLockedSetSecurebits
        const char* names;
    } cases[] = {
        {0, 0, "none"},
        {SECBIT_KEEP_CAPS_LOCKED, 0, "keep_caps_locked"},
        {everyLock, 0, "noroot_locked, no_setuid_fixup_locked, keep_caps_locked, no_cap_ambient_raise_locked"},
        {SECBIT_NO_SETUID_FIXUP | SECBIT_KEEP_CAPS_LOCKED, 0, "no_setuid_fixup, keep_caps_locked"},
        {SECBIT_NO_SETUID_FIXUP | SECBIT_NO_SETUID_FIXUP_LOCKED, SECBIT_NO_SETUID_FIXUP,
         "no_setuid_fixup, no_setuid_fixup_locked"},
        {SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_KEEP_CAPS, SECBIT_NOROOT, "noroot, noroot_locked, keep_caps"},
        {0xFF, SECBIT_NOROOT | SECBIT_NO_SETUID_FIXUP | SECBIT_KEEP_CAPS | SECBIT_NO_CAP_AMBIENT_RAISE,
         "noroot, noroot_locked, no_setuid_fixup, no_setuid_fixup_locked, keep_caps, keep_caps_locked, "
         "no_cap_ambient_raise, no_cap_ambient_raise_locked"},
        {1u << 8 | 1u << 9, 1u << 8, "bit 8, bit 9"},
        {1u << 10 | 1u << 11 | 1u << 12, 1u << 10, "bit 10, bit 11, bit 12"},
        {1u << 31 | 1u << 30, 1u << 30, "bit 30, bit 31"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(c.locked, pkLockedSetSecurebits(c.bits));
        char names[512];
        EXPECT_EQ(std::string(c.names), pkSecurebitNames(c.bits, names, sizeof names));
    }
    char small[12];
    memset(small, 'x', sizeof small);
    EXPECT_EQ("keep_caps_l", std::string(pkSecurebitNames(SECBIT_KEEP_CAPS_LOCKED, small, sizeof small)));
}

// A starter that is not root but holds cap_dac_read_search in every set (ambient too), as a
// service account given ambient capabilities does, starts a shell that tells its capabilities
// and reads a file only root may read: started across the boundary, the shell holds none and
// reads nothing; started plainly (not across), it holds them and reads the file, as the kernel
// passes ambient capabilities on.
TEST(SpawnAcross, AChildTakesNoCapabilityFromAStarterThatIsNotRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "the test needs root: it gives the starter capabilities";
    ScratchDir dir;
    const std::string roots = dir.write("roots", "root's own\n");
    ASSERT_EQ(0, chmod(roots.c_str(), 0600));
    const std::string script =
        settingsprobe::capabilitiesProbe() + "cat '" + roots + "' 2>/dev/null || echo unreadable";
    const struct Case {
        const char* what;
        bool across;
        std::string output;
    } cases[] = {
        {"across the boundary", true, settingsprobe::kNoCapabilities + "\nunreadable\n"},
        {"plainly", false,
         "Inh=0000000000000004 Prm=0000000000000004 Eff=0000000000000004 Amb=0000000000000004\nroot's own\n"},
    };
    for (const Case& c : cases) {
        const std::string output = runInChildForText([&]() -> std::string {
            const std::string why = capabilityholder::holdAs(kUnprivilegedId, kUnprivilegedId, {CAP_DAC_READ_SEARCH});
            if (!why.empty()) return why;
            int ends[2];
            if (pipe2(ends, O_CLOEXEC) != 0) return "no pipe";
            std::vector<std::string> args = {"/bin/sh", "-c", script};
            char* argv[] = {&args[0][0], &args[1][0], &args[2][0], nullptr};
            pid_t child = -1;
            if (c.across) {
                SpawnSetup setup;
                setup.stdFds[1] = ends[1];
                child = SpawnAcross(argv, setup);
            } else {
                if (dup2(ends[1], STDOUT_FILENO) != STDOUT_FILENO) return "no dup2";
                child = SpawnTaskKeeping(argv, nullptr, 0);
            }
            close(ends[1]);
            if (!c.across) close(STDOUT_FILENO);
            std::string text;
            char buffer[512];
            for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;)
                text.append(buffer, static_cast<size_t>(got));
            int status = 0;
            if (child < 0 || waitpid(child, &status, 0) != child) return "no child";
            return text;
        });
        EXPECT_EQ(c.output, output) << c.what;
    }
}

}  // namespace
