// The identity of a run of root's: the owner of the mail server's ini file is taken on for good
// only where no other user could have lent that file; an ini file of root's, or none, leaves the
// run root's, and then only folders that no user but root may change are worked in. Every case
// that may change the process's ids runs in a child process.
#include "engine/rootrun.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "agent/preferences.h"
#include "agent/rcmessage.h"
#include "common/unx/capabilities.h"
#include "common/ut/rc.h"
#include "testutil/capabilityholder.h"
#include "testutil/messagecapture.h"
#include "testutil/scratchdir.h"
#include "testutil/syscallanswer.h"
#include "testutil/systemusers.h"
#include "testutil/unprivileged.h"

namespace {

// Formats catalog message msgNum with its inserts into a 4096-character buffer, so expectations
// match what the identity step writes.
template <typename... Inserts>
std::string catalog(int msgNum, Inserts... inserts) {
    char text[4096];
    catalogText(text, sizeof text, msgNum, inserts...);
    return text;
}

// What the identity step made of a run, as a child process saw it.
struct Outcome {
    // rc starts at -1 and run at kNotRoot until the child's text is parsed into them.
    int rc = -1;
    RootRun run = RootRun::kNotRoot;
    uid_t euid = 0;
    gid_t egid = 0;
    std::string line, message;
};

// Runs the identity step for ini and the preferences file prefs, read as the preferences object
// reads it (or as the file readAs when not empty), in a child process.
Outcome identityInChild(const std::string& ini, const std::string& prefs, const std::string& readAs = "") {
    // The step runs in a child so any change of ids stays there. The child answers rc, run, euid
    // and egid one per line, then the line text, \x01, then the message.
    const std::string text = runInChildForText([&]() {
        char line[4096] = "", message[4096] = "";
        RootRun run = RootRun::kNotRoot;
        // Reading readAs instead of prefs lets a test make the file judged differ from the file
        // that was read.
        const agtPreferences read(readAs.empty() ? prefs.c_str() : readAs.c_str());
        struct stat readStatus {};
        // The stat of what was read is passed only when something was read; unread is true when
        // the read result is not RC_OK.
        const bool wasRead = read.readFile(&readStatus);
        const bool unread = read.readResult(nullptr) != RC_OK;
        const int rc = rootRunIdentity(ini.c_str(), prefs.c_str(), wasRead ? &readStatus : nullptr, unread, &run,
                                       line, sizeof line, message, sizeof message);
        return std::to_string(rc) + "\n" + std::to_string(static_cast<int>(run)) + "\n" + std::to_string(geteuid()) +
               "\n" + std::to_string(getegid()) + "\n" + line + "\x01" + message;
    });
    Outcome outcome;
    size_t at = 0;
    // Returns the text up to end and moves past it; when end is missing it returns the rest and
    // moves to the end, so later calls give empty parts.
    auto next = [&](char end) {
        const size_t stop = text.find(end, at);
        std::string part = text.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
        at = stop == std::string::npos ? text.size() : stop + 1;
        return part;
    };
    // The leading "0" makes an empty part parse as 0 instead of making stoi throw.
    outcome.rc = std::stoi("0" + next('\n'));
    outcome.run = static_cast<RootRun>(std::stoi("0" + next('\n')));
    outcome.euid = static_cast<uid_t>(std::stoul("0" + next('\n')));
    outcome.egid = static_cast<gid_t>(std::stoul("0" + next('\n')));
    // The line text runs up to \x01 and the message is everything after it, so a newline inside
    // either text does not split them.
    outcome.line = next('\x01');
    outcome.message = text.substr(at);
    return outcome;
}

class RootRunTest : public MessageFixture {
protected:
    // Skips unless the process is root's, and when a system user or a member of group root cannot
    // be made. The scratch folder gets mode 0755, so it is not one other users may write.
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: the ini files and folders belong to other users";
        why = ensureSystemUser("kyvmail", &mail);
        if (why.empty()) why = ensureSystemUser("kyvother", &other);
        if (why.empty()) why = ensureUserInGroupRoot(&wheel);
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_EQ(startMessages(KYV_CATALOG_DIR, "wyqk.cat"), 0);
        ASSERT_EQ(0, chmod(scratch.path().c_str(), 0755));
    }
    ScratchDir scratch;
    SystemUser mail, other, wheel;  // wheel: a member of group root
    std::string why;

    // A user id without an entry in the user data base.
    static uid_t unknownUser() {
        uid_t uid = 54321;
        while (getpwuid(uid) != nullptr) ++uid;
        return uid;
    }
    // A file of root's holding the preferences of a test (they are not read for their keywords).
    static std::string prefsIn(const std::string& folder, uid_t user, mode_t mode) {
        const std::string prefs = folder + "/kyvqrt.cfg";
        std::ofstream(prefs) << "TELVAInipath /x\n";
        EXPECT_EQ(0, chown(prefs.c_str(), user, user));
        EXPECT_EQ(0, chmod(prefs.c_str(), mode));
        return prefs;
    }

    // A folder of user (made as root's below the scratch folder), with mode.
    std::string folderOf(const std::string& relative, uid_t user, mode_t mode) const {
        const std::string path = scratch.file(relative);
        EXPECT_EQ(0, mkdir(path.c_str(), mode));
        EXPECT_EQ(0, chown(path.c_str(), user, user));
        EXPECT_EQ(0, chmod(path.c_str(), mode));
        return path;
    }
    // Preferences of root's in a folder of root's alone.
    std::string rootsPrefs() const {
        const std::string folder = scratch.file("rootprefs");
        mkdir(folder.c_str(), 0755);
        const std::string prefs = folder + "/kyvqrt.cfg";
        std::ofstream(prefs) << "TELVAInipath /x\n";
        return prefs;
    }
    // telva.ini of user and group in folder.
    static std::string iniIn(const std::string& folder, uid_t user, gid_t group) {
        const std::string ini = folder + "/telva.ini";
        std::ofstream(ini) << "ServerKeyFileName=server.key\n";
        EXPECT_EQ(0, chown(ini.c_str(), user, group));
        return ini;
    }
};

// Every case builds its files in its own folder under scratch, so the cases cannot meet. Only
// cases with tookOn expect the mail user's ids and the take-on line; all others expect euid 0 and
// no line.
TEST_F(RootRunTest, ARunOfRootsTakesOnTheIniFilesOwnerOnlyWhereNoOtherUserCouldHaveLentIt) {
    struct Case {
        const char* what;
        std::function<std::string()> ini;  // builds the case; the ini file's path
        int rc;
        RootRun run;
        bool tookOn;                                            // now the mail user's
        std::function<std::string(const std::string&)> refusal;  // the message (null: none)
    };
    const Case cases[] = {
        {"the mail user's ini file in its folder", [&] { return iniIn(folderOf("mail", mail.uid, 0755), mail.uid, mail.gid); },
         RC_OK, RootRun::kTookOnUser, true, nullptr},
        {"an ini file of root's", [&] { return iniIn(folderOf("rootmail", 0, 0755), 0, 0); }, RC_OK,
         RootRun::kStaysRoot, false, nullptr},
        {"no ini file: nothing to take", [&] { return folderOf("empty", 0, 0755) + "/telva.ini"; }, RC_OK,
         RootRun::kStaysRoot, false, nullptr},
        {"reached through a link in a folder of another user",
         [&] {
             // The ini file is the mail user's, in the mail user's folder, but its path passes
             // through a link in the other user's folder; the message names that link.
             const std::string real = folderOf("real", mail.uid, 0755);
             iniIn(real, mail.uid, mail.gid);
             const std::string others = folderOf("others", other.uid, 0755);
             EXPECT_EQ(0, symlink(real.c_str(), (others + "/data").c_str()));
             return others + "/data/telva.ini";
         },
         RC_REQUEST_FAILED, RootRun::kNotRoot, false,
         [&](const std::string& ini) {
             return catalog(kMsgRootRunOwnerRefused, ini.c_str(),
                            catalog(kMsgOwnerCauseLink, scratch.file("others/data").c_str()).c_str());
         }},
        {"in a folder of another user",
         [&] { return iniIn(folderOf("otherfolder", other.uid, 0755), mail.uid, mail.gid); }, RC_REQUEST_FAILED,
         RootRun::kNotRoot, false,
         [&](const std::string& ini) {
             return catalog(kMsgRootRunOwnerRefused, ini.c_str(),
                            catalog(kMsgOwnerCauseFolder, scratch.file("otherfolder").c_str()).c_str());
         }},
        {"a root's ini file in the mail user's folder",
         [&] { return iniIn(folderOf("mailsfolder", mail.uid, 0755), 0, 0); }, RC_REQUEST_FAILED,
         RootRun::kNotRoot, false,
         [&](const std::string& ini) {
             return catalog(kMsgRootRunOwnerRefused, ini.c_str(),
                            catalog(kMsgOwnerCauseRootsInFolder, scratch.file("mailsfolder").c_str()).c_str());
         }},
        {"an ini file with a second name",
         [&] {
             // A second hard name in the same folder gives the ini file a link count of two; it is
             // refused with the cause that names no path.
             const std::string ini = iniIn(folderOf("twice", mail.uid, 0755), mail.uid, mail.gid);
             EXPECT_EQ(0, link(ini.c_str(), (scratch.path() + "/twice/lent").c_str()));
             return ini;
         },
         RC_REQUEST_FAILED, RootRun::kNotRoot, false,
         [](const std::string& ini) {
             return catalog(kMsgRootRunOwnerRefused, ini.c_str(), catalog(kMsgOwnerCauseNames).c_str());
         }},
        {"a folder at the ini file's name",
         [&] {
             // A folder at the ini file's name is refused as not a regular file.
             const std::string folder = folderOf("dir", mail.uid, 0755);
             EXPECT_EQ(0, mkdir((folder + "/telva.ini").c_str(), 0755));
             return folder + "/telva.ini";
         },
         RC_REQUEST_FAILED, RootRun::kNotRoot, false,
         [](const std::string& ini) {
             return catalog(kMsgRootRunOwnerRefused, ini.c_str(), catalog(kMsgOwnerCauseNotRegular).c_str());
         }},
        {"a name too long to look at",
         [&] { return folderOf("long", mail.uid, 0755) + "/" + std::string(300, 'n') + "/telva.ini"; },
         RC_REQUEST_FAILED, RootRun::kNotRoot, false,
         [](const std::string& ini) {
             // One 300-character path component exceeds Linux's 255-byte NAME_MAX, so looking at
             // the path fails with ENAMETOOLONG, which the cause carries.
             return catalog(kMsgRootRunOwnerRefused, ini.c_str(), catalog(kMsgOwnerCauseFailed, ENAMETOOLONG).c_str());
         }},
        {"the mail user's ini file of group root",
         [&] { return iniIn(folderOf("grouproot", mail.uid, 0755), mail.uid, 0); }, RC_REQUEST_FAILED,
         RootRun::kNotRoot, false,
         [&](const std::string& ini) { return catalog(kMsgRootRunGroupRoot, ini.c_str(), static_cast<int>(mail.uid)); }},
        {"the mail user's ini file of another user's group, in a folder that gives new files its group",
         [&] {
             // The set-group-id folder gives new files the other user's group; the ini file
             // carries that group rather than its owner's, and is refused.
             const std::string folder = folderOf("setgid", mail.uid, 0755);
             EXPECT_EQ(0, chown(folder.c_str(), mail.uid, other.gid));
             EXPECT_EQ(0, chmod(folder.c_str(), 02755));
             return iniIn(folder, mail.uid, other.gid);
         },
         RC_REQUEST_FAILED, RootRun::kNotRoot, false,
         [&](const std::string& ini) {
             return catalog(kMsgRootRunGroupNotOwners, ini.c_str(), mail.name.c_str(), static_cast<int>(mail.uid),
                            static_cast<int>(other.gid));
         }},
        {"the ini file of a user in group root, of that user's own group",
         [&] { return iniIn(folderOf("wheel", 0, 0755), wheel.uid, wheel.gid); }, RC_REQUEST_FAILED,
         RootRun::kNotRoot, false,
         [&](const std::string& ini) {
             return catalog(kMsgRootRunOwnerInGroupRoot, ini.c_str(), wheel.name.c_str(), static_cast<int>(wheel.uid));
         }},
        {"the ini file of a user without an entry in the user data base",
         [&] { return iniIn(folderOf("unknown", 0, 0755), unknownUser(), unknownUser()); }, RC_REQUEST_FAILED,
         RootRun::kNotRoot, false,
         [&](const std::string& ini) {
             // unknownUser is called again here and yields the same uid the builder gave the file.
             return catalog(kMsgRootRunOwnerUnknown, ini.c_str(), static_cast<int>(unknownUser()));
         }},
    };
    // Root's own preferences go with every case, so only the ini file decides the outcome.
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        const std::string ini = tc.ini();
        const Outcome outcome = identityInChild(ini, rootsPrefs());
        EXPECT_EQ(tc.rc, outcome.rc);
        EXPECT_EQ(static_cast<int>(tc.run), static_cast<int>(outcome.run));
        // Only a take-on changes the effective ids; every other case, refused ones included,
        // leaves the child with uid and gid 0.
        EXPECT_EQ(tc.tookOn ? mail.uid : 0u, outcome.euid);
        EXPECT_EQ(tc.tookOn ? mail.gid : 0u, outcome.egid);
        EXPECT_EQ(tc.tookOn ? catalog(kMsgRootRunTakesOnUser, mail.name.c_str(), static_cast<int>(mail.uid),
                                      static_cast<int>(mail.gid), ini.c_str())
                            : std::string(),
                  outcome.line);
        EXPECT_EQ(tc.refusal ? tc.refusal(ini) : std::string(), outcome.message);
    }
}

// A run that stays root's (an ini file of root's, or none) takes only preferences that no other
// user may change, nor make where there are none: they name the files the run writes. A run
// that takes on the ini file's owner takes only those that no user but root and that owner may
// change or make: they chose that owner, and name the files the run writes with its rights.
// Either way the preferences judged are those that were read.
TEST_F(RootRunTest, ARunOfRootsRefusesPreferencesAnotherUserMayChange) {
    // rootsIni and noIni leave the run root's and mailsIni makes it take on the mail user; the
    // loop tells these apart by the address of Case.ini.
    const std::string rootsIni = iniIn(folderOf("rootini", 0, 0755), 0, 0);
    const std::string mailsIni = iniIn(folderOf("mailini", mail.uid, 0755), mail.uid, mail.gid);
    const std::string noIni = folderOf("noini", 0, 0755) + "/telva.ini";
    struct Case {
        const char* what;
        // A reference, so the loop can compare its address with mailsIni; it binds to the locals
        // above, which outlive the table.
        const std::string& ini;
        std::function<std::string()> prefs;                     // builds the case; the preferences file
        std::function<std::string(const std::string&)> cause;  // null: taken
        std::function<std::string()> readAs = nullptr;         // the file that was read (null: prefs)
        // When set, the expected message is the not-read text naming prefs and this user, not a
        // refusal with a cause.
        const char* unreadOf = nullptr;  // refused as not read (5786), the file of this user
    };
    const Case cases[] = {
        {"root's preferences", rootsIni, [&] { return rootsPrefs(); }, nullptr},
        {"the mail user's preferences", rootsIni,
         [&] { return prefsIn(folderOf("mailprefs", mail.uid, 0755), mail.uid, 0644); },
         [&](const std::string&) { return catalog(kMsgPrefsCauseOwner, static_cast<int>(mail.uid)); }},
        {"root's preferences in the mail user's folder, and no ini file", noIni,
         [&] { return prefsIn(folderOf("mailsfolder", mail.uid, 0755), 0, 0644); },
         [&](const std::string&) { return catalog(kMsgPrefsCauseFolder, scratch.file("mailsfolder").c_str()); }},
        {"root's preferences that every user may write", rootsIni,
         [&] { return prefsIn(folderOf("rootwritable", 0, 0755), 0, 0666); },
         [&](const std::string&) { return catalog(kMsgPrefsCauseWritable, "every user"); }},
        {"root's preferences with a second name", rootsIni,
         [&] {
             const std::string prefs = prefsIn(folderOf("rootnames", 0, 0755), 0, 0644);
             EXPECT_EQ(0, link(prefs.c_str(), scratch.file("rootnames/lent").c_str()));
             return prefs;
         },
         [&](const std::string&) { return catalog(kMsgOwnerCauseNames); }},
        {"root's preferences, but another file was read", rootsIni,
         [&] { return prefsIn(folderOf("rootread", 0, 0755), 0, 0644); },
         [&](const std::string&) { return catalog(kMsgPrefsCauseReplaced); },
         [&] { return prefsIn(folderOf("mailread", mail.uid, 0755), mail.uid, 0644); }},
        {"no preferences in root's folder", rootsIni, [&] { return folderOf("rootempty", 0, 0755) + "/kyvqrt.cfg"; },
         nullptr},
        {"a FIFO, never read, in root's folder", rootsIni,
         [&] {
             // A FIFO is never read; in root's folder, with no ini folder named, it is accepted.
             const std::string prefs = folderOf("rootfifo", 0, 0755) + "/kyvqrt.cfg";
             EXPECT_EQ(0, mkfifo(prefs.c_str(), 0600));
             return prefs;
         },
         nullptr},
        // Preferences not read name no ini folder: that is the cause told, with the file's user.
        {"a FIFO, never read, in the mail user's folder", rootsIni,
         [&] {
             const std::string prefs = folderOf("mailfifo", mail.uid, 0755) + "/kyvqrt.cfg";
             EXPECT_EQ(0, mkfifo(prefs.c_str(), 0600));
             return prefs;
         },
         [&](const std::string&) { return catalog(kMsgPrefsCauseFolder, scratch.file("mailfifo").c_str()); },
         nullptr, "root"},
        {"the mail user's FIFO, never read, in its folder", rootsIni,
         [&] {
             const std::string prefs = folderOf("mailsownfifo", mail.uid, 0755) + "/kyvqrt.cfg";
             EXPECT_EQ(0, mkfifo(prefs.c_str(), 0600));
             EXPECT_EQ(0, lchown(prefs.c_str(), mail.uid, mail.gid));
             return prefs;
         },
         [&](const std::string&) { return catalog(kMsgPrefsCauseFolder, scratch.file("mailsownfifo").c_str()); },
         nullptr, mail.name.c_str()},
        // Where no other user could have made it, what stands unread is the preferences of its
        // owner as a file too large to be read is.
        {"the mail user's FIFO, never read, in root's folder", rootsIni,
         [&] {
             // Staying root's, the mail user's FIFO in root's folder is refused with the owner
             // cause and reported as unread, naming the mail user.
             const std::string prefs = folderOf("rootsmailfifo", 0, 0755) + "/kyvqrt.cfg";
             EXPECT_EQ(0, mkfifo(prefs.c_str(), 0600));
             EXPECT_EQ(0, lchown(prefs.c_str(), mail.uid, mail.gid));
             return prefs;
         },
         [&](const std::string&) { return catalog(kMsgPrefsCauseOwner, static_cast<int>(mail.uid)); }, nullptr,
         mail.name.c_str()},
        {"no preferences where every user may make them", rootsIni,
         [&] { return folderOf("sticky", 0, 01777) + "/kyvqrt.cfg"; },
         [&](const std::string&) { return catalog(kMsgPrefsCauseMissing, scratch.file("sticky").c_str()); }},
        {"no preferences in a folder of the mail user's", rootsIni,
         [&] { return folderOf("mailempty", mail.uid, 0755) + "/kyvqrt.cfg"; },
         [&](const std::string&) { return catalog(kMsgPrefsCauseFolder, scratch.file("mailempty").c_str()); }},

        {"taking on: the mail user's preferences in its folder", mailsIni,
         [&] { return prefsIn(folderOf("m-own", mail.uid, 0755), mail.uid, 0600); }, nullptr},
        {"taking on: root's preferences in root's folder", mailsIni, [&] { return rootsPrefs(); }, nullptr},
        {"taking on: no preferences in the mail user's folder", mailsIni,
         [&] { return folderOf("m-none", mail.uid, 0755) + "/kyvqrt.cfg"; }, nullptr},
        {"taking on: the mail user's FIFO, never read, in root's folder", mailsIni,
         [&] {
             // Taking on the mail user, that user's unread FIFO in root's folder is accepted.
             const std::string prefs = folderOf("m-rootsfifo", 0, 0755) + "/kyvqrt.cfg";
             EXPECT_EQ(0, mkfifo(prefs.c_str(), 0600));
             EXPECT_EQ(0, lchown(prefs.c_str(), mail.uid, mail.gid));
             return prefs;
         },
         nullptr},
        {"taking on: another user's FIFO, never read, in root's folder", mailsIni,
         [&] {
             // The other user's unread FIFO is refused with the owner cause even when the run
             // takes on the mail user.
             const std::string prefs = folderOf("m-rootsothersfifo", 0, 0755) + "/kyvqrt.cfg";
             EXPECT_EQ(0, mkfifo(prefs.c_str(), 0600));
             EXPECT_EQ(0, lchown(prefs.c_str(), other.uid, other.gid));
             return prefs;
         },
         [&](const std::string&) { return catalog(kMsgPrefsCauseOwner, static_cast<int>(other.uid)); }, nullptr,
         other.name.c_str()},
        {"taking on: another user's preferences", mailsIni,
         [&] { return prefsIn(folderOf("m-others", other.uid, 0755), other.uid, 0644); },
         [&](const std::string&) { return catalog(kMsgPrefsCauseOwner, static_cast<int>(other.uid)); }},
        {"taking on: the mail user's preferences in another user's folder", mailsIni,
         [&] { return prefsIn(folderOf("m-infolder", other.uid, 0777), mail.uid, 0644); },
         [&](const std::string&) { return catalog(kMsgOwnerCauseFolder, scratch.file("m-infolder").c_str()); }},
        {"taking on: the mail user's preferences that every user may write", mailsIni,
         [&] { return prefsIn(folderOf("m-writable", mail.uid, 0755), mail.uid, 0666); },
         [&](const std::string&) { return catalog(kMsgPrefsCauseWritableOwner, "every user"); }},
        {"taking on: the mail user's preferences reached through another user's link", mailsIni,
         [&] {
             const std::string real = folderOf("m-real", mail.uid, 0755);
             prefsIn(real, mail.uid, 0644);
             // The preferences themselves are the mail user's, but the path passes a link in the
             // other user's folder; the cause names the link.
             EXPECT_EQ(0, symlink(real.c_str(), (folderOf("m-links", other.uid, 0755) + "/cfg").c_str()));
             return scratch.file("m-links/cfg/kyvqrt.cfg");
         },
         [&](const std::string&) { return catalog(kMsgOwnerCauseLink, scratch.file("m-links/cfg").c_str()); }},
        {"taking on: the mail user's preferences with a second name", mailsIni,
         [&] {
             const std::string prefs = prefsIn(folderOf("m-names", mail.uid, 0755), mail.uid, 0644);
             EXPECT_EQ(0, link(prefs.c_str(), scratch.file("m-names/lent").c_str()));
             return prefs;
         },
         [&](const std::string&) { return catalog(kMsgOwnerCauseNames); }},
        {"taking on: no preferences where every user may make them", mailsIni,
         [&] { return folderOf("m-sticky", 0, 01777) + "/kyvqrt.cfg"; },
         [&](const std::string&) { return catalog(kMsgPrefsCauseMissingOwner, scratch.file("m-sticky").c_str()); }},
        {"taking on: the mail user's preferences, but another user's file was read", mailsIni,
         [&] { return prefsIn(folderOf("m-read", mail.uid, 0755), mail.uid, 0644); },
         [&](const std::string&) { return catalog(kMsgPrefsCauseReplaced); },
         [&] { return prefsIn(folderOf("m-readothers", other.uid, 0755), other.uid, 0644); }},
        {"taking on: the mail user's preferences read, then gone", mailsIni,
         [&] { return folderOf("m-gone", mail.uid, 0755) + "/kyvqrt.cfg"; },
         [&](const std::string&) { return catalog(kMsgPrefsCauseReplaced); },
         [&] { return prefsIn(folderOf("m-readgone", mail.uid, 0755), mail.uid, 0644); }},
    };
    // A case's readAs, when set, is the file the preferences object reads instead of prefs.
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        const std::string prefs = tc.prefs();
        const Outcome outcome = identityInChild(tc.ini, prefs, tc.readAs ? tc.readAs() : std::string());
        // Compares addresses, not strings: only cases bound to mailsIni are take-on cases.
        const bool takesOn = &tc.ini == &mailsIni;
        // Accepted: rc is RC_OK, run follows the ini file, euid is the mail user's only on a
        // take-on, and no message is left.
        if (tc.cause == nullptr) {
            EXPECT_EQ(RC_OK, outcome.rc);
            EXPECT_EQ(static_cast<int>(takesOn ? RootRun::kTookOnUser : RootRun::kStaysRoot),
                      static_cast<int>(outcome.run));
            EXPECT_EQ(takesOn ? mail.uid : 0u, outcome.euid);
            EXPECT_EQ("", outcome.message);
            continue;
        }
        // Refused: euid stays 0 and no take-on line is written, even for cases whose ini file
        // would otherwise be taken on.
        EXPECT_EQ(RC_REQUEST_FAILED, outcome.rc);
        EXPECT_EQ(0u, outcome.euid);
        EXPECT_EQ("", outcome.line);
        if (tc.unreadOf != nullptr) {
            EXPECT_EQ(catalog(kMsgRootRunPrefsUnread, prefs.c_str(), tc.unreadOf), outcome.message);
            continue;
        }
        // A take-on refusal names the mail user and its uid ahead of the ini file, the preferences
        // and the cause; otherwise the ini file, the preferences and the cause are named.
        EXPECT_EQ(takesOn ? catalog(kMsgRootRunUsersPrefsRefused, mail.name.c_str(), static_cast<int>(mail.uid),
                                    tc.ini.c_str(), prefs.c_str(), tc.cause(prefs).c_str())
                          : catalog(kMsgRootRunPrefsRefused, tc.ini.c_str(), prefs.c_str(), tc.cause(prefs).c_str()),
                  outcome.message);
    }
}

// A process that is not root's acts as itself: no ini file is looked at.
TEST_F(RootRunTest, ARunOfAnotherUserIsLeftAsItIs) {
    // The group ids are changed first, because once every uid is the mail user's the process can
    // no longer change its group ids.
    const std::string result = runInChildForText([&]() -> std::string {
        if (setresgid(mail.gid, mail.gid, mail.gid) != 0 || setresuid(mail.uid, mail.uid, mail.uid) != 0)
            return "not the mail user";
        char line[256] = "", message[256] = "";
        RootRun run = RootRun::kStaysRoot;
        // The paths do not exist; the step must return RC_OK and kNotRoot and write neither text.
        const int rc = rootRunIdentity("/nonexistent/telva.ini", "/nonexistent/kyvqrt.cfg", nullptr, false, &run,
                                       line, sizeof line, message, sizeof message);
        return rc == RC_OK && run == RootRun::kNotRoot && line[0] == '\0' && message[0] == '\0' ? "" : "changed";
    });
    EXPECT_EQ("", result);
}

// A run of the ini file's owner that holds a capability (cap_dac_read_search in every set, as a
// service manager's ambient setting gives it) is that user already: it changes no ids, gives the
// capability up and acts as itself, with nothing to say; where the capability cannot be given up
// (capset made to fail) it is refused with a text that names what it holds and the step. Another
// user's run with that capability alone cannot take the owner on: refused with 5796, its ids kept.
TEST_F(RootRunTest, TheIniFilesOwnersOwnRunGivesUpItsCapabilitiesAndActsAsItself) {
    // Both the ini file and the preferences belong to the mail user, so only the running user and
    // capset differ between cases.
    const std::string ini = iniIn(folderOf("own", mail.uid, 0755), mail.uid, mail.gid);
    const std::string prefs = prefsIn(folderOf("ownprefs", mail.uid, 0755), mail.uid, 0644);
    const struct Case {
        const char* what;
        const SystemUser& user;
        bool capsetRefused;
        // Compared with "rc run euid" and the three capability sets as numbers on one line, then
        // the line text and message run together.
        std::string outcome;  // rc, run, euid, the capabilities line, the message
    } cases[] = {
        {"the owner's run", mail, false, "0 0 " + std::to_string(mail.uid) + " Eff=0 Prm=0 Inh=0\n"},
        {"the owner's run, where capset fails", mail, true,
         "402 0 " + std::to_string(mail.uid) + " Eff=4 Prm=4 Inh=4\n" +
             catalog(kMsgOwnRunCannotGiveUp, mail.name.c_str(), static_cast<int>(mail.uid), ini.c_str(),
                     "cap_dac_read_search", "capset", "Operation not permitted")},
        {"another user's run", other, false,
         "402 0 " + std::to_string(other.uid) + " Eff=4 Prm=4 Inh=4\n" +
             catalog(kMsgRootRunCannotTakeOn, other.name.c_str(), static_cast<int>(other.uid), "cap_dac_read_search",
                     ini.c_str(), mail.name.c_str(), static_cast<int>(mail.uid))},
    };
    for (const Case& c : cases) {
        const std::string outcome = runInChildForText([&]() -> std::string {
            // The child becomes c.user holding the capability; any reason this fails is returned
            // as the outcome, and the comparison then fails with it.
            const std::string why = capabilityholder::holdAs(c.user.uid, c.user.gid, {CAP_DAC_READ_SEARCH});
            if (!why.empty()) return why;
            if (c.capsetRefused) {
                // capset is made to fail with EPERM; when no such answer can be installed the case
                // is skipped with the reason.
                const std::string noFilter = syscallanswer::answerSystemCall(SYS_capset, -1, EPERM);
                if (!noFilter.empty()) return "skip: " + noFilter;
            }
            const agtPreferences read(prefs.c_str());
            struct stat readStatus {};
            const bool wasRead = read.readFile(&readStatus);
            char line[4096] = "", message[4096] = "";
            RootRun run = RootRun::kStaysRoot;
            const int rc = rootRunIdentity(ini.c_str(), prefs.c_str(), wasRead ? &readStatus : nullptr, false, &run,
                                           line, sizeof line, message, sizeof message);
            // Capabilities are read after the step, so the output shows whether they were given
            // up.
            CapabilitySets sets;
            if (!pkReadCapabilities(&sets)) return "capget";
            return std::to_string(rc) + " " + std::to_string(static_cast<int>(run)) + " " + std::to_string(geteuid()) +
                   " Eff=" + std::to_string(sets.effective) + " Prm=" + std::to_string(sets.permitted) +
                   " Inh=" + std::to_string(sets.inheritable) + "\n" + line + message;
        });
        // A child that could not make capset fail answers with the "skip: " prefix; the rest is
        // the reason.
        if (outcome.compare(0, 6, "skip: ") == 0) GTEST_SKIP() << outcome.substr(6);
        EXPECT_EQ(c.outcome, outcome) << c.what;
    }
}

// A run that stays root's works only in mail server folders that no other user may change or
// make: the folder, each folder on its way, and a link followed to it.
TEST_F(RootRunTest, ARunThatStaysRootsRefusesAMailFolderAnotherUserMayChange) {
    // Each case builds a folder; the ini path inside it is judged by checkRootRunIniFolder alone,
    // with no ids changed.
    struct Case {
        const char* what;
        std::function<std::string()> folder;  // builds the case; the ini file's folder
        std::function<std::string(const std::string&)> cause;  // null: accepted
    };
    const Case cases[] = {
        {"root's folder", [&] { return folderOf("rootonly", 0, 0755); }, nullptr},
        {"a missing folder in root's folder", [&] { return folderOf("rootparent", 0, 0755) + "/gone"; }, nullptr},
        {"root's folder reached through root's link",
         [&] {
             const std::string real = folderOf("rootreal", 0, 0755);
             EXPECT_EQ(0, symlink(real.c_str(), scratch.file("rootlink").c_str()));
             return scratch.file("rootlink");
         },
         nullptr},
        {"the mail user's folder", [&] { return folderOf("mailown", mail.uid, 0755); },
         [&](const std::string& folder) { return catalog(kMsgFolderCauseFolder, folder.c_str()); }},
        {"root's folder that every user may write", [&] { return folderOf("open", 0, 0777); },
         [&](const std::string& folder) { return catalog(kMsgFolderCauseFolder, folder.c_str()); }},
        {"root's folder that every user may add to (sticky)", [&] { return folderOf("addable", 0, 01777); },
         [&](const std::string& folder) { return catalog(kMsgFolderCauseFolder, folder.c_str()); }},
        {"root's folder in root's folder that every user may add to (sticky)",
         [&] {
             // A sticky folder that every user may add to above a folder of root's does not refuse
             // the inner folder.
             folderOf("stickyabove", 0, 01777);
             return folderOf("stickyabove/inner", 0, 0755);
         },
         nullptr},
        {"root's folder in the mail user's folder",
         [&] {
             // A folder of the mail user's above a folder of root's refuses it, and the cause
             // names the folder above.
             folderOf("mailabove", mail.uid, 0755);
             return folderOf("mailabove/inner", 0, 0755);
         },
         [&](const std::string&) { return catalog(kMsgFolderCauseFolder, scratch.file("mailabove").c_str()); }},
        {"reached through the mail user's link in its folder",
         [&] {
             const std::string real = folderOf("realroot", 0, 0755);
             const std::string mails = folderOf("mailslinks", mail.uid, 0755);
             EXPECT_EQ(0, symlink(real.c_str(), (mails + "/data").c_str()));
             return mails + "/data";
         },
         [&](const std::string&) { return catalog(kMsgFolderCauseLink, scratch.file("mailslinks/data").c_str()); }},
        {"missing where every user may make it",
         [&] { return folderOf("sticky", 0, 01777) + "/notyet"; },
         [&](const std::string&) { return catalog(kMsgFolderCauseMissing, scratch.file("sticky").c_str()); }},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        const std::string folder = tc.folder();
        const std::string ini = folder + "/telva.ini";
        char message[4096] = "";
        const int rc = checkRootRunIniFolder(ini.c_str(), message, sizeof message);
        if (tc.cause == nullptr) {
            EXPECT_EQ(RC_OK, rc);
            EXPECT_STREQ("", message);
        } else {
            EXPECT_EQ(RC_REQUEST_FAILED, rc);
            // The refusal names the ini file, the folder judged, the TELVAInipath keyword and the
            // case's cause.
            EXPECT_EQ(catalog(kMsgRootRunFolderRefused, ini.c_str(), folder.c_str(), "TELVAInipath",
                              tc.cause(folder).c_str()),
                      std::string(message));
        }
    }
}

}  // namespace
