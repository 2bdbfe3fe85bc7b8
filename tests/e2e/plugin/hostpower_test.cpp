// The plug-in in a host that is not root: a host that holds root's power through capabilities
// (a service account given ambient capabilities) is judged as root's, and starts the service
// only as root would leave it, without any capability; a plain host that is not root runs as it
// always did.

#include <linux/securebits.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <string>

#include "e2e/plugin/plugininstall.h"
#include "testutil/capabilityholder.h"
#include "testutil/settingsprobe.h"
#include "testutil/unprivileged.h"

namespace plugintest {
namespace {

class PluginHostPower : public PluginInstall {
protected:
    void SetUp() override {
        PluginInstall::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "/usr/bin/setpriv is not there";
        roots600 = s + "/roots-private";
        roots644 = s + "/roots-shared";
        std::ofstream(roots600) << "root's own\n";
        std::ofstream(roots644) << "root's own\n";
        ASSERT_EQ(0, chmod(roots600.c_str(), 0600));
        ASSERT_EQ(0, chmod(roots644.c_str(), 0644));
        // What the start script runs in the end (L/qrtkyvp): a start program that tells what it
        // holds (capabilities and securebits) and tries root's files, then runs the service.
        seen = logDir + "/power-seen";
        ASSERT_TRUE(replaceStartProgram(*this, "{\n" + settingsprobe::capabilitiesProbe() +
                                                   "setpriv -d | grep '^Securebits:'\ncat '" + roots600 +
                                                   "' 2>/dev/null || echo unreadable\n{ echo appended >>'" + roots644 +
                                                   "'; } 2>/dev/null && echo appended || echo unwritable\n} >>'" +
                                                   seen + "'\nexec '" + client + "/qrtkyvp' \"$@\"\n"));
    }

    // Runs pihost on script as user uid (group gid, no other group), holding capabilities (a
    // setpriv list, "" for none) in its inheritable and ambient sets and so in its permitted and
    // effective ones; its lines (--out) go to a folder of that user's.
    PluginInstall::Run pihostAs(uid_t uid, gid_t gid, const std::string& capabilities, const std::string& script) {
        static int runNumber = 0;
        const std::string folder = s + "/host-run" + std::to_string(++runNumber);
        fs::create_directories(folder);
        EXPECT_EQ(0, chown(folder.c_str(), uid, gid));
        EXPECT_EQ(0, chmod(folder.c_str(), 0700));
        const std::string name = folder + "/script";
        std::ofstream(name) << script;
        PluginInstall::Run run;
        run.stdOut =
            runCommand("ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" " +
                           capabilityholder::setprivAs(uid, gid, capabilities) + " " + PIHOST_PATH + " --host-dir '" +
                           host + "' --timeout 120 --out '" + name + ".out' -f '" + name + "' </dev/null",
                       &run.status);
        run.out = readText(name + ".out");
        return run;
    }

    std::string roots600, roots644, seen;
};

// The host as each row's user, with each row's capabilities; the mail user's preferences name
// the mail server's start script. A host that is not root but holds root's power is refused the
// start (5607) with a text that names its user and capabilities, before any file is made for the
// session or anything is started, unless it is the mail user itself: then the start script and
// what it runs hold no capability, read nothing of root's and change nothing of root's. A plain
// host of the mail user's runs the session as it always did.
TEST_F(PluginHostPower, AHostWithCapabilitiesButNotRootStartsTheServiceOnlyAsTheMailUserAndWithoutThem) {
    const std::string mailText = "user " + std::to_string(mail.uid) + " (" + mail.name + ")";
    const struct passwd* nobody = getpwuid(kUnprivilegedId);
    ASSERT_NE(nullptr, nobody) << "user " << kUnprivilegedId << " has no name";
    const std::string nobodyText = "user " + std::to_string(kUnprivilegedId) + " (" + nobody->pw_name + ")";
    const std::string clean = settingsprobe::kNoCapabilities + "\nSecurebits: [none]\nunreadable\nunwritable\n";
    const struct Row {
        const char* what;
        uid_t uid;
        gid_t gid;
        std::string capabilities;  // setpriv's list
        std::string refusal;       // the init's message; "" for a session that completes
    } rows[] = {
        {"user 65534 with a backup account's capabilities", kUnprivilegedId, kUnprivilegedId,
         capabilityholder::kBackupAccountSetpriv,
         "The WYQ for Kyvora plugin's host runs as " + nobodyText + " with the capabilities " +
             capabilityholder::kBackupAccountNames + ": it starts the service as " + mailText +
             " only when it runs as root or as that user.\\n"},
        {"user 65534 with cap_dac_read_search and cap_chown", kUnprivilegedId, kUnprivilegedId,
         "+dac_read_search,+chown",
         "The WYQ for Kyvora plugin's host runs as " + nobodyText +
             " with the capabilities cap_chown, cap_dac_read_search: it starts the service as " + mailText +
             " only when it runs as root or as that user.\\n"},
        {"the mail user with a backup account's capabilities", mail.uid, mail.gid,
         capabilityholder::kBackupAccountSetpriv, ""},
        {"the mail user without capabilities", mail.uid, mail.gid, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove(seen);
        const bool refused = !row.refusal.empty();
        const Run run =
            pihostAs(row.uid, row.gid, row.capabilities,
                     refused ? "queryapp\ninit config=" + prefs + " service-dir=" + s + "\nexpect rc=5607\nterminate\n"
                             : start() + "query 2\n" + finish());
        EXPECT_EQ(0, run.status) << run.out << run.stdOut;
        if (refused) {
            EXPECT_EQ(row.refusal, field(run.out, "CALL piKyvInitUNX", "msg")) << run.out;
            EXPECT_EQ("", field(run.out, "CALL piKyvInitUNX", "logFileName")) << run.out;
            EXPECT_FALSE(fs::exists(seen)) << readText(seen);
        } else {
            EXPECT_NE(std::string::npos, run.out.find("SESSION node=\"NODE1\"")) << run.out;
            EXPECT_EQ(clean, readText(seen)) << run.out;
        }
        EXPECT_EQ("root's own\n", readText(roots644));
    }
}

// Root's host under the securebits of each row, as a service manager's hardened setting gives
// them (set in a child of the test, which then runs pihost). A lock whose bit is clear only keeps
// that bit clear: the session completes, and what the service's start runs holds no capability and
// no securebit set, only the host's locks, and reads and changes nothing of root's. A set bit that
// its lock keeps no process can clear, and the service would inherit it: the start is refused
// (5607) before any file is made for the session or anything is started, with the reason in the
// host's text.
TEST_F(PluginHostPower, ARootHostUnderLockedSecurebitsStartsTheServiceWithNoneSetOrTellsWhyNot) {
    const auto clean = [](const std::string& securebits) {
        return settingsprobe::kNoCapabilities + "\nSecurebits: " + securebits + "\nunreadable\nunwritable\n";
    };
    const auto refusal = [](const std::string& names, const std::string& bits) {
        return "The WYQ for Kyvora plugin's host runs with the securebits " + names + " set and locked (securebits " +
               bits +
               "): the service would inherit them, and no process can clear a locked securebit, so the "
               "service is not started.\\n";
    };
    const struct Row {
        const char* what;
        int bits;
        std::string seen;     // what the start program tells; "" where it must not run
        std::string refusal;  // the init's message; "" for a session that completes
    } rows[] = {
        {"keep_caps_locked", SECBIT_KEEP_CAPS_LOCKED, clean("keep_caps_locked"), ""},
        {"noroot_locked", SECBIT_NOROOT_LOCKED, clean("noroot_locked"), ""},
        {"every lock with its bit clear",
         SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_KEEP_CAPS_LOCKED |
             SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED,
         clean("noroot_locked,no_setuid_fixup_locked,keep_caps_locked,0x80"), ""},
        {"no_setuid_fixup beside keep_caps_locked", SECBIT_NO_SETUID_FIXUP | SECBIT_KEEP_CAPS_LOCKED,
         clean("keep_caps_locked"), ""},
        {"no_setuid_fixup set and locked", SECBIT_NO_SETUID_FIXUP | SECBIT_NO_SETUID_FIXUP_LOCKED, "",
         refusal("no_setuid_fixup", "0xc")},
        {"no_setuid_fixup and no_cap_ambient_raise set and locked, beside keep_caps_locked",
         SECBIT_NO_SETUID_FIXUP | SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_NO_CAP_AMBIENT_RAISE |
             SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED | SECBIT_KEEP_CAPS_LOCKED,
         "", refusal("no_setuid_fixup, no_cap_ambient_raise", "0xec")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove(seen);
        const bool refused = !row.refusal.empty();
        const std::string script =
            refused ? "queryapp\ninit config=" + prefs + " service-dir=" + s + "\nexpect rc=5607\nterminate\n"
                    : start() + "query 2\n" + finish();
        const std::string outcome = runInChildForText([&]() -> std::string {
            if (prctl(PR_SET_SECUREBITS, row.bits, 0, 0, 0) != 0)
                return std::string("PR_SET_SECUREBITS: ") + strerror(errno);
            const Run run = pihost(script);
            return std::to_string(run.status) + "\n" + run.out;
        });
        const size_t lineEnd = outcome.find('\n');
        ASSERT_NE(std::string::npos, lineEnd) << outcome;
        const std::string out = outcome.substr(lineEnd + 1);
        EXPECT_EQ("0", outcome.substr(0, lineEnd)) << out;
        if (refused) {
            EXPECT_EQ(row.refusal, field(out, "CALL piKyvInitUNX", "msg")) << out;
            EXPECT_EQ("", field(out, "CALL piKyvInitUNX", "logFileName")) << out;
            EXPECT_FALSE(fs::exists(seen)) << readText(seen);
        } else {
            EXPECT_NE(std::string::npos, out.find("SESSION node=\"NODE1\"")) << out;
            EXPECT_EQ(row.seen, readText(seen)) << out;
        }
        EXPECT_EQ("root's own\n", readText(roots644));
    }
}

}  // namespace
}  // namespace plugintest
