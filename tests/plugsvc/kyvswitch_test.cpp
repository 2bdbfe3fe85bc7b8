// Tests of kyvswitch: the identity it gives the service it starts, what else of its starter's
// the service keeps, and what it refuses.

#include <fcntl.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testutil/capabilityholder.h"
#include "testutil/rootsfolder.h"
#include "testutil/runas.h"
#include "testutil/scratchdir.h"
#include "testutil/settingsprobe.h"
#include "testutil/syscallanswer.h"
#include "testutil/systemusers.h"
#include "testutil/testfiles.h"
#include "testutil/unprivileged.h"

namespace {

// A service script that tells its arguments and every id of the process that runs it.
const char* const kServiceScript =
    "echo \"args=$*\"\n"
    "grep -E '^(Uid|Gid|Groups):' /proc/self/status | tr -s '\\t ' ' '\n";

class KyvswitchTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason = needRoot();
        if (reason.empty()) reason = ensureSystemUser("kyvmail", &mail_);
        if (reason.empty()) reason = ensureSystemUser("kyvother", &other_);
        if (!reason.empty()) GTEST_SKIP() << reason;
        // The users must reach the scripts and the switcher.
        ASSERT_EQ(0, chmod(scratch_.path().c_str(), 0755));
        service_ = scratch_.write("startup", kServiceScript);
        ASSERT_EQ(0, chmod(service_.c_str(), 0755));
    }

    std::vector<std::string> args(const SystemUser& user) const {
        return {KYVSWITCH_PATH, service_, "4711", std::to_string(user.uid), std::to_string(user.gid),
                scratch_.path(), "/tmp/kyvswitchAAAAAA"};
    }

    // The ids lines that the service prints when it runs as user with only its group.
    static std::string idLines(const SystemUser& user) {
        const std::string uid = std::to_string(user.uid), gid = std::to_string(user.gid);
        return "Uid: " + uid + " " + uid + " " + uid + " " + uid + "\nGid: " + gid + " " + gid + " " + gid + " " +
               gid + "\nGroups: " + gid + " \n";
    }

    std::string expectedRun(const SystemUser& runAs, const SystemUser& asked, bool warning) const {
        return std::string(warning ? "Caller UID must be root or telva\n" : "") + "kyvswitch running as " +
               runAs.name + "\nexecv '" + service_ + "'\nargs=4711 " + std::to_string(asked.uid) + " " +
               scratch_.path() + " /tmp/kyvswitchAAAAAA\n" + idLines(runAs);
    }

    ScratchDir scratch_;
    SystemUser mail_, other_;
    std::string service_;
};

// Run as root: the service runs as the asked user with its one group, and no saved id is left.
TEST_F(KyvswitchTest, AsRootTakesOnTheUserAndGroup) {
    const RunResult run = runProgramAs(args(mail_));
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(expectedRun(mail_, mail_, false), run.output);
}

// Run by the asked user itself: no change and no warning.
TEST_F(KyvswitchTest, AsTheMailUserRunsWithoutWarning) {
    const RunResult run = runProgramAs(args(mail_), true, mail_.uid, mail_.gid);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(expectedRun(mail_, mail_, false), run.output);
}

// Run by another non-root user: warned, and the service runs as the caller.
TEST_F(KyvswitchTest, AsAnotherUserWarnsAndRunsAsTheCaller) {
    const RunResult run = runProgramAs(args(mail_), true, other_.uid, other_.gid);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(expectedRun(other_, mail_, true), run.output);
}

// A copy installed set-user-id to another user must not run at all: its caller would get that
// user's rights for any program it names.
TEST_F(KyvswitchTest, SetUserIdCopyRefuses) {
    const std::string copy = scratch_.file("kyvswitch");
    ASSERT_TRUE(copyFile(KYVSWITCH_PATH, copy, 0755));
    ASSERT_EQ(0, chown(copy.c_str(), other_.uid, other_.gid));
    ASSERT_EQ(0, chmod(copy.c_str(), 04755));
    std::vector<std::string> argv = args(mail_);
    argv[0] = copy;
    // The leak checker cannot run in a set-user-id process; the refusal is what is tested.
    const char* oldOptions = getenv("ASAN_OPTIONS");
    const std::string saved = oldOptions != nullptr ? oldOptions : "";
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const RunResult run = runProgramAs(argv);
    if (oldOptions != nullptr) setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else unsetenv("ASAN_OPTIONS");
    EXPECT_EQ(255, run.status);
    EXPECT_EQ("kyvswitch refuses to run set-user-id or set-group-id\n", run.output);
}

// Arguments that cannot be trusted are refused before any change of identity.
TEST_F(KyvswitchTest, RefusesBadArguments) {
    struct Case {
        int index;
        std::string value;
        std::string output;
    };
    const Case cases[] = {
        {3, "12ab", "Invalid user id '12ab'\n"},
        {3, "", "Invalid user id ''\n"},
        {3, "-1", "Invalid user id '-1'\n"},
        {3, "4294967295", "Invalid user id '4294967295'\n"},
        {4, "x", "Invalid group id 'x'\n"},
        {1, "startup", "The service path 'startup' is not absolute\n"},
        // The service is never root, whatever the ini file's owner.
        {3, "0", "kyvswitch never runs the service as user 0 or group " + std::to_string(mail_.gid) + "\n"},
        {4, "0", "kyvswitch never runs the service as user " + std::to_string(mail_.uid) + " or group 0\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = args(mail_);
        argv[c.index] = c.value;
        const RunResult run = runProgramAs(argv);
        EXPECT_EQ(255, run.status) << c.index << " " << c.value;
        EXPECT_EQ(c.output, run.output) << c.index << " " << c.value;
    }
    const RunResult tooFew = runProgramAs({KYVSWITCH_PATH, service_, "4711"});
    EXPECT_EQ(255, tooFew.status);
    EXPECT_EQ("Usage: kyvswitch service-path port uid gid working-dir temp-file\n", tooFew.output);
}

// A descriptor that whoever started the switcher left open never reaches the service.
TEST_F(KyvswitchTest, InheritedDescriptorsAreClosed) {
    const std::string secret = scratch_.write("secret", "root's\n");
    ASSERT_EQ(0, chmod(secret.c_str(), 0600));
    const std::string service = scratch_.write("fdservice", "n=$(ls -l /proc/$$/fd/ | grep -c secret); echo \"$n\"\n");
    ASSERT_EQ(0, chmod(service.c_str(), 0755));
    const int fd = open(secret.c_str(), O_RDONLY);  // inherited: no close-on-exec
    ASSERT_GE(fd, 0);
    std::vector<std::string> argv = args(mail_);
    argv[1] = service;
    const RunResult run = runProgramAs(argv);
    close(fd);
    EXPECT_EQ(0, run.status) << run.output;
    EXPECT_EQ("kyvswitch running as " + mail_.name + "\nexecv '" + service + "'\n0\n", run.output);
}

// The service's PATH is the search path the plug-in hands over for it (KYVSWITCH_SERVICE_PATH,
// the ini folder in front), which kyvswitch puts in place of the PATH it was started with once it
// has taken on the user (or, run by the user itself, before it runs the shell), and does not pass
// on; without that variable the PATH stays as it is.
TEST_F(KyvswitchTest, TheServiceGetsTheSearchPathHandedOverForItInPlaceOfTheSwitchers) {
    const std::string service =
        scratch_.write("pathservice", "echo \"path=$PATH service=${KYVSWITCH_SERVICE_PATH-none}\"\n");
    ASSERT_EQ(0, chmod(service.c_str(), 0755));
    const struct Row {
        const char* what;
        bool asMailUser;          // run by the mail user itself, else by root
        const char* servicePath;  // the variable's value; null: not set
        const char* path;         // the switcher's PATH
        std::string seen;         // what the service sees
    } rows[] = {
        {"root, a search path for the service", false, "/ini:/usr/bin:/bin", "/usr/bin:/bin",
         "path=/ini:/usr/bin:/bin service=none"},
        {"root, none for the service", false, nullptr, "/usr/sbin:/usr/bin:/bin", "path=/usr/sbin:/usr/bin:/bin service=none"},
        {"the mail user, a search path for the service", true, "/ini:/bin", "/usr/bin:/bin", "path=/ini:/bin service=none"},
        {"the mail user, none for the service", true, nullptr, "/usr/bin", "path=/usr/bin service=none"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> argv = {"/usr/bin/env", "PATH=" + std::string(row.path)};
        if (row.servicePath != nullptr) argv.push_back(std::string("KYVSWITCH_SERVICE_PATH=") + row.servicePath);
        else argv.insert(argv.begin() + 1, {"-u", "KYVSWITCH_SERVICE_PATH"});
        std::vector<std::string> switcher = args(mail_);
        switcher[1] = service;
        argv.insert(argv.end(), switcher.begin(), switcher.end());
        const RunResult run = runProgramAs(argv, row.asMailUser, mail_.uid, mail_.gid);
        EXPECT_EQ(0, run.status) << run.output;
        EXPECT_EQ("kyvswitch running as " + mail_.name + "\nexecv '" + service + "'\n" + row.seen + "\n", run.output);
    }
}

// Root starts the switcher from a folder of its own (hidden/pub, hidden 0700): the start
// program, the mail user's, runs in "/" and reads nothing of that folder by a relative name.
TEST_F(KyvswitchTest, TheStartRunsInTheRootFolderNotTheStartersFolder) {
    const std::string pub = makeRootsWorkingFolder(scratch_);
    ASSERT_FALSE(pub.empty());
    const std::string service =
        scratch_.write("folderservice", "cat kyv-secret 2>/dev/null || echo secret=none\necho folder=$(pwd -P)\n");
    ASSERT_EQ(0, chmod(service.c_str(), 0755));
    std::vector<std::string> argv = args(mail_);
    argv[1] = service;
    const std::string output = runInChildForText([&]() -> std::string {
        if (chdir(pub.c_str()) != 0) return "no chdir";
        const RunResult run = runProgramAs(argv);
        return "status " + std::to_string(run.status) + "\n" + run.output;
    });
    EXPECT_EQ("status 0\nkyvswitch running as " + mail_.name + "\nexecv '" + service + "'\nsecret=none\nfolder=/\n",
              output);
}

// Where the switcher cannot move to "/" (the file-call recorder makes the change fail), it
// starts nothing and tells why.
TEST_F(KyvswitchTest, AFolderChangeThatFailsStartsNothing) {
    const std::string output = runInChildForText([&]() -> std::string {
        setenv("LD_PRELOAD", KYV_TEST_FILE_ORDER_PRELOAD, 1);
        setenv("KYV_TEST_FILE_FAIL", "chdir / 13", 1);
        const char* asan = getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
        const RunResult run = runProgramAs(args(mail_));
        return "status " + std::to_string(run.status) + "\n" + run.output;
    });
    EXPECT_EQ("status 255\nchdir to / failed with 13, Permission denied\n", output);
}

// Runs the switcher as root from a starter at each row's settings (root's) with variables of
// root's (ROOTS_SECRET, HOME) beside one the road needs (KYVI_*) and PATH: the service it runs as
// the mail user shows the row's settings line (its env part: KYVI_PROBE and PATH alone).
void expectServiceSettings(const std::vector<std::string>& argv, const std::string& mailName,
                           const std::vector<std::pair<settingsprobe::StarterSettings, std::string>>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.second);
        const std::string output = runInChildForText([&]() -> std::string {
            const std::string why = settingsprobe::takeStarterSettings(row.first);
            if (!why.empty()) return "starter: " + why;
            setenv("ROOTS_SECRET", "root's", 1);
            setenv("HOME", "/root", 1);
            setenv("KYVI_PROBE", "kept", 1);
            const RunResult run = runProgramAs(argv);
            return "status " + std::to_string(run.status) + "\n" + run.output;
        });
        EXPECT_EQ("status 0\nkyvswitch running as " + mailName + "\nexecv '" + argv[1] + "'\n" + row.second +
                      " env=KYVI_PROBE,PATH,\n",
                  output);
    }
}

// Root runs the switcher at settings the mail user could not give itself (a negative nice, a
// real-time policy, the real-time I/O class, umask 000): what it runs as that user gives them up
// (best-effort I/O at the same level, umask 022); a batch policy, the idle I/O class, a positive
// nice and oom score, and a umask of root's that adds 022 already (077, 027) stay.
TEST_F(KyvswitchTest, AsRootTheServiceTakesNoneOfRootsSettingsThatTheUserCouldNotGiveItself) {
    const std::string service =
        scratch_.write("settingsservice", settingsprobe::settingsProbe({"HOME", "KYVI_PROBE", "PATH", "ROOTS_SECRET"}));
    ASSERT_EQ(0, chmod(service.c_str(), 0755));
    std::vector<std::string> argv = args(mail_);
    argv[1] = service;
    expectServiceSettings(argv, mail_.name,
                          {{{-10, SCHED_RR, 0, 0}, "nice=0 policy=0 umask=0022 oom=0 io=none"},
                           {{-5, SCHED_FIFO, 0, 0}, "nice=0 policy=0 umask=0022 oom=0 io=none"},
                           {{5, SCHED_BATCH, 077, 500}, "nice=5 policy=3 umask=0077 oom=500 io=none"},
                           {{0, SCHED_OTHER, 027, 0, IOPRIO_CLASS_IDLE, 0}, "nice=0 policy=0 umask=0027 oom=0 io=idle"},
                           {{0, SCHED_OTHER, 0, 0, IOPRIO_CLASS_RT, 3},
                            "nice=0 policy=0 umask=0022 oom=0 io=best-effort:3"}});
}

// A negative oom score of root's is given up too, while the switcher is still root.
TEST_F(KyvswitchTest, AsRootTheServiceGivesUpANegativeOomScoreOfRoots) {
    const std::string refused = settingsprobe::oomBelowZeroRefused();
    if (!refused.empty()) GTEST_SKIP() << refused;
    const std::string service =
        scratch_.write("settingsservice", settingsprobe::settingsProbe({"HOME", "KYVI_PROBE", "PATH", "ROOTS_SECRET"}));
    ASSERT_EQ(0, chmod(service.c_str(), 0755));
    std::vector<std::string> argv = args(mail_);
    argv[1] = service;
    expectServiceSettings(argv, mail_.name, {{{-10, SCHED_RR, 0, -500}, "nice=0 policy=0 umask=0022 oom=0 io=none"}});
}

// Root runs the switcher holding CAP_DAC_READ_SEARCH in its inheritable and ambient sets, with
// or without the securebit that keeps every set across a change of ids (as "setpriv" gives
// them): the service, the mail user's, holds no capability in any set and cannot read a file
// only root may read.
TEST_F(KyvswitchTest, AsRootTheServiceHoldsNoneOfRootsCapabilitiesWhateverItsSecurebits) {
    const char* const setpriv = "/usr/bin/setpriv";
    if (access(setpriv, X_OK) != 0) GTEST_SKIP() << setpriv << " is not there";
    const std::string roots = scratch_.write("roots", "root's own\n");
    ASSERT_EQ(0, chmod(roots.c_str(), 0600));
    const std::string service = scratch_.write(
        "capsservice", settingsprobe::capabilitiesProbe() + "cat '" + roots + "' 2>/dev/null || echo unreadable\n");
    ASSERT_EQ(0, chmod(service.c_str(), 0755));
    const struct Case {
        const char* what;
        std::vector<std::string> options;
    } cases[] = {
        {"inheritable and ambient, kept on the change of ids",
         {"--inh-caps", "+dac_read_search", "--ambient-caps", "+dac_read_search", "--securebits", "+no_setuid_fixup"}},
        {"inheritable and ambient", {"--inh-caps", "+dac_read_search", "--ambient-caps", "+dac_read_search"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {setpriv};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        std::vector<std::string> switcher = args(mail_);
        switcher[1] = service;
        argv.insert(argv.end(), switcher.begin(), switcher.end());
        const RunResult run = runProgramAs(argv);
        EXPECT_EQ(0, run.status) << c.what;
        EXPECT_EQ("kyvswitch running as " + mail_.name + "\nexecv '" + service + "'\n" +
                      settingsprobe::kNoCapabilities + "\nunreadable\n",
                  run.output)
            << c.what;
    }
}

// Where a capability cannot be given up, or root's user could still be taken back, once the
// switcher is the user's (here a call made to fail, or to answer success without acting), it
// starts nothing and tells which.
TEST_F(KyvswitchTest, AsRootStartsNothingWhereRootsCapabilitiesOrUserCouldStay) {
    const std::string noFilter =
        runInChildForText([] { return syscallanswer::answerSystemCall(SYS_acct, -1, EPERM); });
    if (!noFilter.empty()) GTEST_SKIP() << noFilter;
    const struct Case {
        const char* what;
        long call, first;
        int err;
        std::string output;
    } cases[] = {
        {"capset refused", SYS_capset, -1, EPERM,
         "Unable to give up the capabilities of root: capset failed with 1, Operation not permitted\n"},
        {"the clear of the ambient set refused", SYS_prctl, PR_CAP_AMBIENT, EACCES,
         "Unable to give up the capabilities of root: prctl PR_CAP_AMBIENT_CLEAR_ALL failed with 13, Permission "
         "denied\n"},
        {"root's user taken back", SYS_setresuid, -1, 0,
         "Unable to drop the privileges of root for good: uid " + std::to_string(mail_.uid) + " and gid " +
             std::to_string(mail_.gid) + " could take root back\n"},
    };
    for (const Case& c : cases) {
        const std::string output = runInChildForText([&]() -> std::string {
            const std::string why = syscallanswer::answerSystemCall(c.call, c.first, c.err);
            if (!why.empty()) return why;
            const RunResult run = runProgramAs(args(mail_));
            return "status " + std::to_string(run.status) + "\n" + run.output;
        });
        EXPECT_EQ("status 255\n" + c.output, output) << c.what;
    }
}

// A user id without a password entry: its groups are not known, so root starts nothing as it;
// run by that id itself, the switcher tells and the service starts as that id.
TEST_F(KyvswitchTest, UnknownUserIsRefusedByRootAndToldOtherwise) {
    const SystemUser ghost{"", 59999, 59999};
    const RunResult asRoot = runProgramAs(args(ghost));
    EXPECT_EQ(255, asRoot.status);
    EXPECT_EQ("Unable to get owner for uid 59999\n", asRoot.output);
    const RunResult asItself = runProgramAs(args(ghost), true, ghost.uid, ghost.gid);
    EXPECT_EQ(0, asItself.status);
    EXPECT_EQ("Unable to get owner for uid 59999\nexecv '" + service_ + "'\nargs=4711 59999 " + scratch_.path() +
                  " /tmp/kyvswitchAAAAAA\n" + idLines(ghost),
              asItself.output);
}

// Root starts the service with a group of the user's own alone, and never for a user in group
// root: before any change of identity, nothing is started.
TEST_F(KyvswitchTest, RefusesAGroupNotTheUsersAndAUserInGroupRoot) {
    SystemUser wheel;
    const std::string reason = ensureUserInGroupRoot(&wheel);
    if (!reason.empty()) GTEST_SKIP() << reason;
    const struct Case {
        const char* what;
        SystemUser asked;
        std::string output;
    } cases[] = {
        {"another user's group", {mail_.name, mail_.uid, other_.gid},
         "kyvswitch never runs the service with group " + std::to_string(other_.gid) + ", which is not a group of user " +
             std::to_string(mail_.uid) + "\n"},
        {"a user in group root", wheel,
         "kyvswitch never runs the service for user " + std::to_string(wheel.uid) + ", a member of group root\n"},
    };
    for (const Case& c : cases) {
        const RunResult run = runProgramAs(args(c.asked));
        EXPECT_EQ(255, run.status) << c.what;
        EXPECT_EQ(c.output, run.output) << c.what;
    }
}

// A set-user-id-root copy of the program that gives up root by setuid before it reads what its
// caller names (giveuproot.c), and a file only root may read, in the scratch folder; and a
// service script that tells what it runs with: the program's lines for that file (the
// securebits it ran with, then the file or "unreadable"), whether it reads the file itself, and
// its own capabilities line.
class KyvswitchPowerTest : public KyvswitchTest {
protected:
    void SetUp() override {
        KyvswitchTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        roots_ = scratch_.write("roots", "root's own\n");
        ASSERT_EQ(0, chmod(roots_.c_str(), 0600));
        const std::string helper = scratch_.file("giveuproot");
        ASSERT_TRUE(copyFile(GIVE_UP_ROOT_PATH, helper, 0755));
        ASSERT_EQ(0, chown(helper.c_str(), 0, 0));
        ASSERT_EQ(0, chmod(helper.c_str(), 04755));
        service_ = scratch_.write("powerservice", "'" + helper + "' '" + roots_ + "'\ncat '" + roots_ +
                                                      "' 2>/dev/null || echo unreadable\n" +
                                                      settingsprobe::capabilitiesProbe());
        ASSERT_EQ(0, chmod(service_.c_str(), 0755));
    }
    // The switcher's output where it started the service as runAs (warning: a caller that is not
    // the asked user) and the service held nothing of root's: no capability, and of the
    // securebits only the locks its starter held (locks, each keeping its bit clear).
    std::string startedClean(const SystemUser& runAs, bool warning, int locks = 0) const {
        return std::string(warning ? "Caller UID must be root or telva\n" : "") + "kyvswitch running as " + runAs.name +
               "\nexecv '" + service_ + "'\nsecurebits=" + std::to_string(locks) + "\nunreadable\nunreadable\n" +
               settingsprobe::kNoCapabilities + "\n";
    }
    std::string roots_;
};

// Root starts the switcher holding securebits of each row (set by the starter, which keeps
// root's capabilities, then loads the switcher): the switcher clears every set bit while it is
// root, and the service, the mail user's, holds none set, no capability, and reads nothing of
// root's through a set-user-id-root program that gives up root by setuid (with no_setuid_fixup
// left to it, that program would keep root's capabilities and read root's file). keep_caps is
// gone with the switcher's load. A lock stays, as no process can clear one; with its bit clear it
// only keeps that bit clear, and the service starts. Where a set bit cannot be cleared (its lock
// keeps it, or noroot, under which root loads the switcher without any capability), nothing is
// started.
TEST_F(KyvswitchPowerTest, NoSecurebitReachesTheServiceOrNothingIsStarted) {
    const std::string locked = "status 255\nUnable to clear the securebits ";
    const std::string lockedEnd =
        " of the starter: the clear of a locked securebit failed with 1, Operation not permitted\n";
    const int everyLock = SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_KEEP_CAPS_LOCKED |
                          SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED;
    const struct Case {
        const char* what;
        int bits;
        std::string output;
    } cases[] = {
        {"no_setuid_fixup", SECBIT_NO_SETUID_FIXUP, "status 0\n" + startedClean(mail_, false)},
        {"keep_caps", SECBIT_KEEP_CAPS, "status 0\n" + startedClean(mail_, false)},
        {"no_cap_ambient_raise", SECBIT_NO_CAP_AMBIENT_RAISE, "status 0\n" + startedClean(mail_, false)},
        {"noroot", SECBIT_NOROOT,
         "status 255\nUnable to clear the securebits 0x1 of the starter: prctl PR_SET_SECUREBITS failed with 1, "
         "Operation not permitted\n"},
        {"no_setuid_fixup and its lock", SECBIT_NO_SETUID_FIXUP | SECBIT_NO_SETUID_FIXUP_LOCKED,
         locked + "0xc" + lockedEnd},
        {"the lock of keep_caps alone", SECBIT_KEEP_CAPS_LOCKED,
         "status 0\n" + startedClean(mail_, false, SECBIT_KEEP_CAPS_LOCKED)},
        {"the lock of noroot alone", SECBIT_NOROOT_LOCKED,
         "status 0\n" + startedClean(mail_, false, SECBIT_NOROOT_LOCKED)},
        {"the lock of no_setuid_fixup alone", SECBIT_NO_SETUID_FIXUP_LOCKED,
         "status 0\n" + startedClean(mail_, false, SECBIT_NO_SETUID_FIXUP_LOCKED)},
        {"the lock of no_cap_ambient_raise alone", SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED,
         "status 0\n" + startedClean(mail_, false, SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED)},
        {"every lock with its bit clear", everyLock, "status 0\n" + startedClean(mail_, false, everyLock)},
        {"no_setuid_fixup beside the lock of keep_caps", SECBIT_NO_SETUID_FIXUP | SECBIT_KEEP_CAPS_LOCKED,
         "status 0\n" + startedClean(mail_, false, SECBIT_KEEP_CAPS_LOCKED)},
        {"every bit with its lock",
         SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP | SECBIT_NO_SETUID_FIXUP_LOCKED |
             SECBIT_KEEP_CAPS | SECBIT_KEEP_CAPS_LOCKED | SECBIT_NO_CAP_AMBIENT_RAISE |
             SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED,
         locked + "0xef" + lockedEnd},
    };
    for (const Case& c : cases) {
        const std::string output = runInChildForText([&]() -> std::string {
            if (prctl(PR_SET_SECUREBITS, c.bits, 0, 0, 0) != 0)
                return std::string("PR_SET_SECUREBITS: ") + strerror(errno);
            const RunResult run = runProgramAs(args(mail_));
            return "status " + std::to_string(run.status) + "\n" + run.output;
        });
        EXPECT_EQ(c.output, output) << c.what;
    }
}

// The switcher started by a process that is not root but holds a backup account's capabilities
// in every set (ambient too), as a host run as a service account may: it changes no ids (the mail
// user itself runs the service as itself; another user is warned and runs it as itself), and the
// service holds no capability and reads nothing of root's, also through the set-user-id-root
// program.
TEST_F(KyvswitchPowerTest, ACallerWithCapabilitiesButNotRootStartsTheServiceWithoutThem) {
    const struct Case {
        const char* what;
        const SystemUser& caller;
        bool warning;
    } cases[] = {
        {"the mail user", mail_, false},
        {"another user", other_, true},
    };
    for (const Case& c : cases) {
        const std::string output = runInChildForText([&]() -> std::string {
            const std::string why =
                capabilityholder::holdAs(c.caller.uid, c.caller.gid, capabilityholder::kBackupAccount);
            if (!why.empty()) return why;
            const RunResult run = runProgramAs(args(mail_));
            return "status " + std::to_string(run.status) + "\n" + run.output;
        });
        EXPECT_EQ("status 0\n" + startedClean(c.caller, c.warning), output) << c.what;
    }
}

}  // namespace
