// Taking on a user for good: every id is the user's, the groups are the user's, root cannot be
// taken back, no capability of root's is left, the process cannot be traced, and its children
// start in a session of their own, in "/", with none of its standard descriptors.
// Each case runs in a child process (the change cannot be undone) and reports its outcome.
#include "common/unx/takeonuser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/unx/capabilities.h"
#include "common/unx/pkspawn.h"
#include "testutil/capabilityholder.h"
#include "testutil/rootsfolder.h"
#include "testutil/runcommand.h"
#include "testutil/scratchdir.h"
#include "testutil/settingsprobe.h"
#include "testutil/syscallanswer.h"
#include "testutil/systemusers.h"
#include "testutil/unprivileged.h"

namespace {

TEST(TakeOnUser, EveryIdBecomesTheUsersWithNoWayBack) {
    SystemUser mail;
    const std::string why = ensureSystemUser("kyvmail", &mail);
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string result = runInChildForText([&]() -> std::string {
        if (!pkRunsAsRoot()) return "not root before";
        const char* step = nullptr;
        if (pkTakeOnUser(mail.uid, mail.gid, &step) != 0) return std::string("failed at ") + step;
        uid_t ruid, euid, suid;
        gid_t rgid, egid, sgid;
        getresuid(&ruid, &euid, &suid);
        getresgid(&rgid, &egid, &sgid);
        if (ruid != mail.uid || euid != mail.uid || suid != mail.uid) return "user ids";
        if (rgid != mail.gid || egid != mail.gid || sgid != mail.gid) return "group ids";
        if (pkRunsAsRoot()) return "still counts as root";
        gid_t groups[256];
        const int count = getgroups(256, groups);
        for (int groupIdx = 0; groupIdx < count; ++groupIdx)
            if (groups[groupIdx] == 0) return "group root kept";
        if (setuid(0) == 0 || seteuid(0) == 0 || setgid(0) == 0) return "root taken back";
        if (prctl(PR_GET_DUMPABLE) != 0) return "may be traced";
        if (!pkTookOnUser()) return "not told";
        // A child starts in a session of its own.
        char program[] = "/bin/sh";
        char option[] = "-c";
        char script[] = "test \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\"";
        char* const argv[] = {program, option, script, nullptr};
        const pid_t child = SpawnTask(argv);
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) return "no child";
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child is in the caller's session";
        return "";
    });
    EXPECT_EQ(result, "");
}

// Runs the test named (its gtest filter) again in a copy of this program that the command line
// setpriv ("setpriv <options>") starts with KYV_TEST_STARTER_CAPABILITIES set: every thread of the
// copy, the ones a runtime starts before main among them, then holds what setpriv gave, as every
// thread of a host started so does. The copy runs the take-on and prints what it left on a line
// "outcome: ..."; that text, after checking that the copy ended with 0 and printed the line.
std::string outcomeOfCopy(const std::string& setpriv, const std::string& test) {
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        ADD_FAILURE() << "this program's path cannot be read";
        return "";
    }
    int status = -1;
    const std::string output =
        runCommand(setpriv + " env KYV_TEST_STARTER_CAPABILITIES=1 '" + self + "' --gtest_filter=" + test, &status);
    EXPECT_EQ(status, 0) << output;
    const size_t at = output.find("outcome: ");
    if (at == std::string::npos) {
        ADD_FAILURE() << "the copy printed no outcome\n" << output;
        return "";
    }
    return output.substr(at + 9, output.find('\n', at) - at - 9);
}

// Whether this process is the copy that outcomeOfCopy started.
bool isTheCopy() { return getenv("KYV_TEST_STARTER_CAPABILITIES") != nullptr; }

// Root's process holds CAP_DAC_READ_SEARCH beyond its own in its inheritable set, and in its
// ambient set, with or without the securebit that keeps every set across a change of ids: a copy
// of this program started by "setpriv --inh-caps +dac_read_search [--ambient-caps +dac_read_search]
// [--securebits +no_setuid_fixup]". The take-on clears that bit before it changes ids, and the
// process holds no capability in any set: not even the inheritable one, which a change of ids keeps.
TEST(TakeOnUser, NoCapabilityOfRootsIsLeftInAnySet) {
    SystemUser mail;
    const std::string why = ensureSystemUser("kyvmail", &mail);
    if (!why.empty()) GTEST_SKIP() << why;
    if (isTheCopy()) {
        // The copy: what the take-on leaves, on a line of its own.
        const char* step = nullptr;
        const std::string outcome = pkTakeOnUser(mail.uid, mail.gid, &step) != 0
                                        ? std::string("failed at ") + step + ": " + strerror(errno)
                                        : settingsprobe::capabilitiesOf("self");
        printf("outcome: %s\n", outcome.c_str());
        return;
    }
    const struct Case {
        const char* what;
        const char* setpriv;  // setpriv's options
        std::string outcome;
    } cases[] = {
        {"inheritable", "--inh-caps +dac_read_search", settingsprobe::kNoCapabilities},
        {"inheritable and ambient", "--inh-caps +dac_read_search --ambient-caps +dac_read_search",
         settingsprobe::kNoCapabilities},
        {"inheritable and ambient, kept on the change of ids",
         "--inh-caps +dac_read_search --ambient-caps +dac_read_search --securebits +no_setuid_fixup",
         settingsprobe::kNoCapabilities},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcomeOfCopy(std::string("setpriv ") + c.setpriv, "TakeOnUser.NoCapabilityOfRootsIsLeftInAnySet"),
                  c.outcome);
    }
}

// Root's process holds securebits of each row (set by itself, so that it still holds every
// capability of root's): the take-on clears every set bit before it changes ids, and the process
// then holds none set (none passes to its children: no_setuid_fixup would let a set-user-id-root
// program the user runs keep root's capabilities after it gives up root by setuid) and no
// capability. A lock stays, as no process can clear one: with its bit clear it only keeps that
// bit clear, and the take-on goes on. A set bit that its lock keeps cannot be cleared: the
// take-on is refused before any change of ids, as it is where the process may not clear a set
// bit (root without CAP_SETPCAP).
TEST(TakeOnUser, NoSecurebitOfRootsIsLeftOrTheTakeOnIsRefused) {
    SystemUser mail;
    const std::string why = ensureSystemUser("kyvmail", &mail);
    if (!why.empty()) GTEST_SKIP() << why;
    // The outcome of a take-on that left the process only the locks of locks.
    const auto taken = [&](int locks) {
        return "securebits=" + std::to_string(locks) + " ids=" + std::to_string(mail.uid) + " " +
               settingsprobe::kNoCapabilities;
    };
    const std::string locked = "failed at the clear of a locked securebit: Operation not permitted, ids=0";
    const int everyLock = SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_KEEP_CAPS_LOCKED |
                          SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED;
    const struct Case {
        const char* what;
        int bits;
        bool withoutSetpcap;
        std::string outcome;
    } cases[] = {
        {"no_setuid_fixup", SECBIT_NO_SETUID_FIXUP, false, taken(0)},
        {"keep_caps", SECBIT_KEEP_CAPS, false, taken(0)},
        {"noroot", SECBIT_NOROOT, false, taken(0)},
        {"no_cap_ambient_raise", SECBIT_NO_CAP_AMBIENT_RAISE, false, taken(0)},
        {"no_setuid_fixup and its lock", SECBIT_NO_SETUID_FIXUP | SECBIT_NO_SETUID_FIXUP_LOCKED, false, locked},
        {"the lock of keep_caps alone", SECBIT_KEEP_CAPS_LOCKED, false, taken(SECBIT_KEEP_CAPS_LOCKED)},
        {"the lock of noroot alone", SECBIT_NOROOT_LOCKED, false, taken(SECBIT_NOROOT_LOCKED)},
        {"every lock with its bit clear", everyLock, false, taken(everyLock)},
        {"no_setuid_fixup and keep_caps beside the locks of the others",
         SECBIT_NO_SETUID_FIXUP | SECBIT_KEEP_CAPS | SECBIT_NOROOT_LOCKED | SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED, false,
         taken(SECBIT_NOROOT_LOCKED | SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED)},
        {"keep_caps and its lock beside no_setuid_fixup",
         SECBIT_KEEP_CAPS | SECBIT_KEEP_CAPS_LOCKED | SECBIT_NO_SETUID_FIXUP, false, locked},
        {"every bit with its lock",
         SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP | SECBIT_NO_SETUID_FIXUP_LOCKED |
             SECBIT_KEEP_CAPS | SECBIT_KEEP_CAPS_LOCKED | SECBIT_NO_CAP_AMBIENT_RAISE |
             SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED,
         false, locked},
        {"no_setuid_fixup, root without CAP_SETPCAP", SECBIT_NO_SETUID_FIXUP, true,
         "failed at prctl PR_SET_SECUREBITS: Operation not permitted, ids=0"},
    };
    for (const Case& c : cases) {
        const std::string outcome = runInChildForText([&]() -> std::string {
            if (prctl(PR_SET_SECUREBITS, c.bits, 0, 0, 0) != 0)
                return std::string("PR_SET_SECUREBITS: ") + strerror(errno);
            if (c.withoutSetpcap) {
                CapabilitySets sets;
                if (!pkReadCapabilities(&sets)) return "capget";
                const uint64_t kept = sets.effective & ~(static_cast<uint64_t>(1) << CAP_SETPCAP);
                if (!capabilityholder::setSets(kept, kept, 0)) return "capset";
            }
            const char* step = nullptr;
            if (pkTakeOnUser(mail.uid, mail.gid, &step) != 0)
                return std::string("failed at ") + step + ": " + strerror(errno) + ", ids=" + std::to_string(geteuid());
            return "securebits=" + std::to_string(prctl(PR_GET_SECUREBITS, 0, 0, 0, 0)) +
                   " ids=" + std::to_string(geteuid()) + " " + settingsprobe::capabilitiesOf("self");
        });
        EXPECT_EQ(c.outcome, outcome) << c.what;
    }
}

// A process that holds root's power without being root (user 65534 with capabilities in every
// set, as a service account given ambient capabilities is) takes on the user where it holds the
// capabilities that change ids, and then holds none and cannot take its own user or root back;
// without them it fails at the first change, and holds all it held. The process is a copy of
// this program that setpriv starts as that user with those capabilities, so that every thread of
// it holds them, as in such a service. (A forked child that changed its own ids and sets would
// give them to its own thread alone: where a runtime keeps a thread of its own, as
// ThreadSanitizer's does, that thread would lose them in the change of ids, and the C library
// ends the process when a later change of ids, made in every thread, fails in only some.)
TEST(TakeOnUser, AProcessWithCapabilitiesButNotRootTakesOnTheUserOnlyWhereItMay) {
    SystemUser mail;
    const std::string why = ensureSystemUser("kyvmail", &mail);
    if (!why.empty()) GTEST_SKIP() << why;
    if (isTheCopy()) {
        const char* step = nullptr;
        std::string outcome;
        if (pkTakeOnUser(mail.uid, mail.gid, &step) != 0) {
            outcome = std::string("failed at ") + step + ": " + strerror(errno) + ", ids=" + std::to_string(geteuid()) +
                      " " + settingsprobe::capabilitiesOf("self");
        } else {
            const bool back = setresuid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) == 0 ||
                              setresuid(0, 0, 0) == 0 || setresgid(0, 0, 0) == 0;
            outcome = "taken on: ids=" + std::to_string(geteuid()) + " " + settingsprobe::capabilitiesOf("self") +
                      " way back=" + (back ? "open" : "none");
        }
        printf("outcome: %s\n", outcome.c_str());
        return;
    }
    const struct Case {
        const char* what;
        std::string capabilities;  // setpriv's list
        std::string outcome;
    } cases[] = {
        {"a backup account's capabilities", capabilityholder::kBackupAccountSetpriv,
         "taken on: ids=" + std::to_string(mail.uid) + " " + settingsprobe::kNoCapabilities + " way back=none"},
        {"cap_dac_read_search and cap_chown", "+dac_read_search,+chown",
         "failed at setgroups: Operation not permitted, ids=65534 "
         "Inh=0000000000000005 Prm=0000000000000005 Eff=0000000000000005 Amb=0000000000000005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcomeOfCopy(capabilityholder::setprivAs(kUnprivilegedId, kUnprivilegedId, c.capabilities),
                                "TakeOnUser.AProcessWithCapabilitiesButNotRootTakesOnTheUserOnlyWhereItMay"),
                  c.outcome);
    }
}

// A process that is a user already (real, effective and saved user id) and holds capabilities, as
// a service manager's ambient setting gives them to the user's own service, gives them up without
// any change of ids: afterwards it holds none in any set and cannot take root back, and where it
// holds CAP_SETPCAP it has cleared every set securebit that no lock keeps. A bit it may not clear
// stays, as its starter gave it (a lock, a bit its lock keeps, or any without CAP_SETPCAP). Where a
// capability cannot be given up (capset made to fail), it fails there; a process whose ids are not
// all one user's, or root's, is refused before anything. The process is a copy of this program
// that setpriv starts with those ids and capabilities, so that every thread of it holds them.
TEST(TakeOnUser, AUsersOwnProcessWithCapabilitiesGivesThemUpAndKeepsItsIds) {
    SystemUser mail, other;
    std::string why = ensureSystemUser("kyvmail", &mail);
    if (why.empty()) why = ensureSystemUser("kyvother", &other);
    if (!why.empty()) GTEST_SKIP() << why;
    if (isTheCopy()) {
        if (getenv("KYV_TEST_CAPSET_REFUSED") != nullptr) {
            const std::string noFilter = syscallanswer::answerSystemCall(SYS_capset, -1, EPERM);
            if (!noFilter.empty()) {
                printf("outcome: skip: %s\n", noFilter.c_str());
                return;
            }
        }
        const char* savedId = getenv("KYV_TEST_SAVED_ID");
        if (savedId != nullptr && setresuid(static_cast<uid_t>(-1), static_cast<uid_t>(-1), std::stoul(savedId)) != 0) {
            printf("outcome: the saved id cannot be set: %s\n", strerror(errno));
            return;
        }
        uid_t real = 0, effective = 0, saved = 0;
        getresuid(&real, &effective, &saved);
        const std::string ids = std::to_string(real) + "/" + std::to_string(effective) + "/" + std::to_string(saved);
        const char* step = nullptr;
        std::string outcome;
        if (pkGiveUpRootsPower(&step) != 0) {
            outcome = std::string("failed at ") + step + ": " + strerror(errno) + ", ids=" + ids + " " +
                      settingsprobe::capabilitiesOf("self");
        } else {
            const bool back = setresuid(0, 0, 0) == 0 || setresgid(0, 0, 0) == 0;
            outcome = "given up: ids=" + ids + " securebits=" + std::to_string(prctl(PR_GET_SECUREBITS, 0, 0, 0, 0)) +
                      " " + settingsprobe::capabilitiesOf("self") + " way back=" + (back ? "open" : "none") +
                      (pkRunsAsRoot() ? " root's" : "");
        }
        printf("outcome: %s\n", outcome.c_str());
        return;
    }
    const std::string mailIds =
        std::to_string(mail.uid) + "/" + std::to_string(mail.uid) + "/" + std::to_string(mail.uid);
    const auto givenUp = [&](int securebits) {
        return "given up: ids=" + mailIds + " securebits=" + std::to_string(securebits) + " " +
               settingsprobe::kNoCapabilities + " way back=none";
    };
    const std::string asMail = capabilityholder::setprivAs(mail.uid, mail.gid, "+dac_read_search");
    const std::string asMailWithSetpcap = capabilityholder::setprivAs(mail.uid, mail.gid, "+dac_read_search,+setpcap");
    // What is left where capset fails: the ambient set is given up before it.
    const std::string dacReadSearch =
        "Inh=0000000000000004 Prm=0000000000000004 Eff=0000000000000004 Amb=0000000000000000";
    const struct Case {
        const char* what;
        std::string setpriv;  // the command line before the copy
        std::string outcome;
    } cases[] = {
        {"cap_dac_read_search in the ambient set", asMail, givenUp(0)},
        {"a backup account's capabilities",
         capabilityholder::setprivAs(mail.uid, mail.gid, capabilityholder::kBackupAccountSetpriv), givenUp(0)},
        {"no_setuid_fixup, with cap_setpcap", asMailWithSetpcap + " --securebits +no_setuid_fixup", givenUp(0)},
        {"noroot beside no_setuid_fixup and its lock, with cap_setpcap",
         asMailWithSetpcap + " --securebits +noroot,+no_setuid_fixup,+no_setuid_fixup_locked",
         givenUp(SECBIT_NO_SETUID_FIXUP | SECBIT_NO_SETUID_FIXUP_LOCKED)},
        {"the lock of keep_caps", asMail + " --securebits +keep_caps_locked", givenUp(SECBIT_KEEP_CAPS_LOCKED)},
        {"no_setuid_fixup, without cap_setpcap", asMail + " --securebits +no_setuid_fixup",
         givenUp(SECBIT_NO_SETUID_FIXUP)},
        {"capset refused", asMail + " env KYV_TEST_CAPSET_REFUSED=1",
         "failed at capset: Operation not permitted, ids=" + mailIds + " " + dacReadSearch},
        {"another user's saved id",
         capabilityholder::setprivAs(mail.uid, mail.gid, "+dac_read_search,+setuid") +
             // The leak checker cannot look at a process whose ids differ.
             " env ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" KYV_TEST_SAVED_ID=" + std::to_string(other.uid),
         "failed at the check of the ids: Invalid argument, ids=" + std::to_string(mail.uid) + "/" +
             std::to_string(mail.uid) + "/" + std::to_string(other.uid) +
             " Inh=0000000000000084 Prm=0000000000000084 Eff=0000000000000084 Amb=0000000000000084"},
        {"root", "setpriv --inh-caps +dac_read_search", "failed at the check of the ids: Invalid argument, ids=0/0/0 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string outcome =
            outcomeOfCopy(c.setpriv, "TakeOnUser.AUsersOwnProcessWithCapabilitiesGivesThemUpAndKeepsItsIds");
        if (outcome.compare(0, 6, "skip: ") == 0) GTEST_SKIP() << outcome.substr(6);
        if (c.outcome.back() == ' ') EXPECT_EQ(c.outcome, outcome.substr(0, c.outcome.size()));
        else EXPECT_EQ(c.outcome, outcome);
    }
}

// Where a capability cannot be given up (capset made to fail), the take-on fails there.
TEST(TakeOnUser, FailsWhereACapabilityCannotBeGivenUp) {
    SystemUser mail;
    const std::string why = ensureSystemUser("kyvmail", &mail);
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string outcome = runInChildForText([&]() -> std::string {
        const std::string noFilter = syscallanswer::answerSystemCall(SYS_capset, -1, EPERM);
        if (!noFilter.empty()) return "skip: " + noFilter;
        const char* step = nullptr;
        if (pkTakeOnUser(mail.uid, mail.gid, &step) == 0) return "taken on";
        return std::string("failed at ") + step + ": " + strerror(errno) + (pkTookOnUser() ? ", told" : "");
    });
    if (outcome.compare(0, 6, "skip: ") == 0) GTEST_SKIP() << outcome.substr(6);
    EXPECT_EQ(outcome, "failed at capset: Operation not permitted");
}

// The ways a process starts a child of its own.
const struct SpawnCall {
    const char* what;
    pid_t (*spawn)(char* const argv[]);
} kSpawnCalls[] = {
    {"SpawnTask", [](char* const argv[]) { return SpawnTask(argv); }},
    {"SpawnTaskKeeping", [](char* const argv[]) { return SpawnTaskKeeping(argv, nullptr, 0); }},
};

// A child of a process that took on a user runs as that user, who may trace it: whichever way it
// is started, its standard input, output and error are /dev/null, not the caller's (here a file
// only root may read); a program that cannot be loaded is still told on the caller's standard
// error.
TEST(TakeOnUser, ChildrenGetNoneOfTheCallersStandardDescriptors) {
    SystemUser mail;
    const std::string why = ensureSystemUser("kyvmail", &mail);
    if (!why.empty()) GTEST_SKIP() << why;
    ScratchDir dir;
    dir.write("roots", "root's own\n");
    ASSERT_EQ(chmod(dir.file("roots").c_str(), 0600), 0);
    const std::string missing = "/kyv-missing-program";
    for (const SpawnCall& c : kSpawnCalls) {
        const std::string errors = dir.file(std::string(c.what) + ".err");
        const std::string result = runInChildForText([&]() -> std::string {
            const int input = open(dir.file("roots").c_str(), O_RDONLY);
            const int errorFd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (input < 0 || errorFd < 0 || dup2(input, 0) != 0 || dup2(input, 1) != 1 || dup2(errorFd, 2) != 2)
                return "no standard descriptors";
            if (pkTakeOnUser(mail.uid, mail.gid, nullptr) != 0) return "not taken on";
            const auto runs = [&](const std::string& program, const std::string& script) {
                std::vector<std::string> args = {program, "-c", script};
                char* argv[] = {&args[0][0], &args[1][0], &args[2][0], nullptr};
                const pid_t child = c.spawn(argv);
                int status = 0;
                if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
                return WEXITSTATUS(status);
            };
            if (runs("/bin/sh",
                     "for fd in 0 1 2; do test \"$(readlink /proc/$$/fd/$fd)\" = /dev/null || exit 1; done") != 0)
                return "the child holds the caller's standard descriptors";
            if (runs(missing, "") != 104) return "a missing program loaded";
            return "";
        });
        EXPECT_EQ(result, "") << c.what;
        EXPECT_EQ(ScratchDir::read(errors), "File '" + missing + "' not found by execl().\n") << c.what;
    }
}

// A child of a process that took on a user, started from a folder of root's that the user may
// not reach from "/" (hidden/pub), starts in "/" whichever way it is started: it reads nothing
// of that folder by a relative name (nor could the user through /proc/<pid>/cwd while the
// child's program loads).
TEST(TakeOnUser, ChildrenStartInTheRootFolderNotTheCallers) {
    SystemUser mail;
    const std::string why = ensureSystemUser("kyvmail", &mail);
    if (!why.empty()) GTEST_SKIP() << why;
    ScratchDir dir;
    const std::string pub = makeRootsWorkingFolder(dir);
    ASSERT_FALSE(pub.empty());
    for (const SpawnCall& c : kSpawnCalls) {
        const std::string result = runInChildForText([&]() -> std::string {
            if (chdir(pub.c_str()) != 0) return "no chdir";
            if (pkTakeOnUser(mail.uid, mail.gid, nullptr) != 0) return "not taken on";
            std::vector<std::string> args = workingFolderProbe();
            char* argv[] = {&args[0][0], &args[1][0], &args[2][0], nullptr};
            const pid_t child = c.spawn(argv);
            int status = 0;
            if (child < 0 || waitpid(child, &status, 0) != child) return "no child";
            return workingFolderSeen(status);
        });
        EXPECT_EQ(result, "") << c.what;
    }
}

// Root's ids are never taken on; the call changes nothing then.
TEST(TakeOnUser, RootsIdsAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "the test needs root";
    const struct Case {
        uid_t uid;
        gid_t gid;
    } cases[] = {{0, 100}, {100, 0}, {0, 0}};
    for (const Case& c : cases) {
        const std::string result = runInChildForText([&]() -> std::string {
            const char* step = nullptr;
            if (pkTakeOnUser(c.uid, c.gid, &step) == 0) return "taken";
            if (errno != EINVAL) return "errno " + std::to_string(errno);
            if (geteuid() != 0 || getegid() != 0) return "ids changed";
            if (pkTookOnUser()) return "told";
            return "";
        });
        EXPECT_EQ(result, "") << c.uid << ":" << c.gid;
    }
}

}  // namespace
