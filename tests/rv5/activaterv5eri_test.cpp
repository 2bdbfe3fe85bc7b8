// The activation of restored RV5-held databases (DKyvActivateRv5Eri) against the three
// stand-ins: the mail server "alpha" keeps its RV5-held databases in KYVDB of INST1; restored
// copies wait in the alternate databases ALT1 and ALT2; the request copies them into KYVDB
// through the mail server's fast copy.
#include "rv5/activaterv5eri.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "rv5/kyvqrv5.h"
#include "rv5/qfbrv5list.h"
#include "rv5/rv5groupfixture.h"
#include "rv5/rv5pending.h"
#include "rv5/statuslog.h"
#include "testutil/requestsettings.h"

namespace {

using rv5engine::kNode;
using rv5engine::StatusLog;

typedef CLinkedList<S_qryRespBackupData> Records;

// The pick list's script: the relative names to choose (all when pickAll) and the answer; the
// kinds it was called with.
struct PickScript {
    std::vector<std::string> choose;
    bool pickAll = false;
    int answer = 0;
    std::vector<int> kinds;
    std::vector<size_t> offered;
};
PickScript& pickScript() {
    static PickScript script;
    return script;
}
int scriptedPick(Records& list, int kind, char* text, int changed) {
    PickScript& script = pickScript();
    script.kinds.push_back(kind);
    script.offered.push_back(list.getCount());
    EXPECT_STREQ(text, "");
    EXPECT_EQ(changed, 0);
    for (S_qryRespBackupData* entry = list.getFirst(); entry != nullptr; entry = list.getNext(entry)) {
        bool chosen = script.pickAll;
        for (const auto& name : script.choose) chosen = chosen || std::string(entry->objName.ll) == "/" + name;
        if (chosen) setRv5Word(*entry, kRv5IsPickedOffset, 1);
    }
    return script.answer;
}

// The request's flags and lists for one run.
struct Activation {
    Records* pending = nullptr;
    std::vector<std::string> specs;
    bool withSpecs = false;
    int pick = 0;
    int inactive = 0;
    int isolate = 0;
    int lockGroup = 0;
    int replace = 0;
    std::string into;
    std::string altDb;
    KyvPickCallback_t pickCallback = nullptr;
};

class ActivateRv5Test : public rv5engine::Rv5GroupFixture {
protected:
    StatusLog log;
    DKyvActivateRv5Eri* current = nullptr;

    void SetUp() override {
        Rv5GroupFixture::SetUp();
        if (HasFatalFailure()) return;
        pickScript() = PickScript();
        setUpMailServer();
        if (HasFatalFailure()) return;
        alternate("ALT1", {"mail/a.qfb", "mail/b.qfb", "mail/c.qfb"}, 1);
        alternate("ALT2", {"mail/a.qfb"}, 50);
        telvadmin("calls --clear");
    }

    // An alternate database whose mail table space MAILTS1 holds the members (mail-format
    // databases, made through the mail stand-in while it names that database; their stubs go).
    void alternate(const std::string& name, const std::vector<std::string>& members, int seed) {
        admin({"db", "create", name, "--logmode", "VKR"});
        telvadmin("set RV5DATABASE=" + name);
        for (const auto& member : members) {
            telvadmin("rv5 create " + member + " --group MAILTS1 --kb 8 --seed " + std::to_string(seed++));
            std::filesystem::remove(dataDir() + "/" + member);
        }
        telvadmin(std::string("set RV5DATABASE=") + rv5engine::kDatabase);
    }
    std::string digest(const std::string& db, const std::string& member) {
        return admin({"digest", db, "MAILTS1", member});
    }

    // A member record as the member listing gives it: a mail database of MAILTS1's group in a
    // full image of KYVDB, restored into alt.
    static S_qryRespBackupData member(const std::string& rel, const char* alt) {
        S_qryRespBackupData record{};
        utCopy(record.objName.fs, sizeof record.objName.fs, "/alpha.KYVDBS");
        utCopy(record.objName.hl, sizeof record.objName.hl, "/INST1/KYVDB/FULL");
        utCopy(record.objName.ll, sizeof record.objName.ll, ("/" + rel).c_str());
        rv5ObjInfo_s info{};
        info.objKind = kRv5ObjKindMember;
        info.objSize = 8192;
        utCopy(info.rv5DbName, sizeof info.rv5DbName, "KYVDB");
        utCopy(info.rv5Timestamp, sizeof info.rv5Timestamp, alt);
        memcpy(record.objInfo, &info, sizeof info);
        return record;
    }
    static Records members(const std::vector<std::pair<std::string, const char*>>& names) {
        Records list;
        for (const auto& name : names) list.addTail(member(name.first, name.second));
        return list;
    }

    int activate(Activation req) {
        const std::string config = configFile();
        CLinkedList<dbInfo_s> specs;
        for (const auto& name : req.specs) {
            dbInfo_s spec{};
            utCopy(spec.name, sizeof spec.name, name.c_str());
            specs.addTail(spec);
        }
        RequestSettings settings =
            testutil::requestSettings(StatusLog::callback, &log, "", "RV5NODE", "", config.c_str());
        DKyvActivateRv5Eri request(settings, req.withSpecs ? &specs : nullptr, req.pending, req.pick, req.inactive,
                                   req.isolate, req.lockGroup, req.replace, 5, req.into.c_str(), req.altDb.c_str(),
                                   kNode, req.pickCallback);
        current = &request;
        const int rc = request.ProcessRequest();
        current = nullptr;
        utCopy(msg, sizeof msg, request.GetMessageBuffer());
        return rc;
    }

    std::vector<std::string> lines(unsigned type) const {
        std::vector<std::string> found;
        const std::string prefix = "type " + std::to_string(type) + " ";
        for (const auto& line : log.lines)
            if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
        return found;
    }
    static std::string catalogOf(int message, const char* first = nullptr, const char* second = nullptr,
                                 const char* third = nullptr) {
        char text[2303];
        catalogText(text, sizeof text, message, first, second, third);
        return text;
    }
    // Writes the RV5 pending file: the groups of a full image restored into alt (288).
    void pendFullImage(const char* alt) {
        Results full;
        ASSERT_EQ(queryRV5Tablespaces(handle, kServer, kNode, rv5engine::kDatabase, nullptr, 0, 1, rv5engine::kDatabase,
                                      &full, msg, sizeof msg),
                  RC_OK)
            << msg;
        for (S_qryRespBackupData* leader = full.getFirst(); leader != nullptr; leader = full.getNext(leader)) {
            S_qryRespBackupData entry = *leader;
            setRv5Word(entry, kRv5RestoreKindOffset, kRv5RestoreKindOffline);
            memset(entry.objInfo + kRv5RestoreDbNameOffset, 0, kRv5RestoreDbNameSize);
            memcpy(entry.objInfo + kRv5RestoreDbNameOffset, alt, strlen(alt));
            ASSERT_EQ(pdbAddRv5PendingDBEntry(&entry, kServer, configFile().c_str()), RC_OK);
        }
    }
};

TEST_F(ActivateRv5Test, TheCopyFlagsFollowTheRequestsFlags) {
    const struct {
        int replace, lockGroup, isolate;
        const char* into;
        uint32_t flags;
    } cases[] = {
        {0, 0, 0, "", 0x80},           {1, 0, 0, "", 0x88},           {0, 1, 0, "", 0xC0},
        {0, 0, 1, "", 0xA0},           {0, 0, 0, "restored/", 0x82}, {1, 1, 1, "restored/", 0xEA},
        {0, 0, 0, nullptr, 0x80},
    };
    for (const auto& testCase : cases) {
        RequestSettings settings = testutil::requestSettings(StatusLog::callback, &log, "", "", "", "");
        DKyvActivateRv5Eri request(settings, nullptr, nullptr, 0, 0, testCase.isolate, testCase.lockGroup,
                                   testCase.replace, 0, testCase.into, "", "", nullptr);
        EXPECT_EQ(request.copyFlags(), testCase.flags) << testCase.replace << testCase.lockGroup << testCase.isolate;
    }
}

// The caller's list: each database copied from its alternate database into the server's own,
// content equal; the status records, the call log and the summary.
TEST_F(ActivateRv5Test, TheCallersCandidatesAreCopiedIntoTheServersDatabase) {
    Records list = members({{"mail/b.qfb", "ALT1"}, {"mail/a.qfb", "ALT1"}});
    Activation req;
    req.pending = &list;
    req.replace = 1;
    EXPECT_EQ(activate(req), RC_OK) << msg;
    EXPECT_EQ(digest("KYVDB", "mail/a.qfb"), digest("ALT1", "mail/a.qfb"));
    EXPECT_EQ(digest("KYVDB", "mail/b.qfb"), digest("ALT1", "mail/b.qfb"));
    EXPECT_EQ(fastCopies(), (std::vector<std::string>{"ALT1 KYVDB mail/a.qfb mail/a.qfb wait=5 flags=136 -> 0",
                                                      "ALT1 KYVDB mail/b.qfb mail/b.qfb wait=5 flags=136 -> 0"}));
    EXPECT_EQ(log.lines.front(), "type 4 cmd 0");
    EXPECT_EQ(log.lines[1], "type 2 cmd 0 " + catalogOf(kMsgRequestStarted));
    EXPECT_EQ(lines(STATUS_BEGIN), (std::vector<std::string>{"type 3 cmd 0 mail/a.qfb 1/2", "type 3 cmd 0 mail/b.qfb 2/2"}));
    EXPECT_EQ(lines(STATUS_END),
              (std::vector<std::string>{"type 6 cmd 0 mail/a.qfb rc 0 0", "type 6 cmd 0 mail/b.qfb rc 0 0"}));
    EXPECT_EQ(log.lines.back(), "type 1 cmd 0 counts 2 2 2 0 0 bytes 0 rc 0");
    EXPECT_EQ(activityLog().back() + "\n", catalogOf(kMsgRv5ActivateSummary, "2", "2", "2"));
    // The stub of each activated database is in the data directory.
    telvadmin("show mail/a.qfb");
}

TEST_F(ActivateRv5Test, AStartRecordAnswered415TouchesNothing) {
    log.answer = [](const testutil::SeenStatus& record) { return record.type == STATUS_START ? 415 : 0; };
    Records list = members({{"mail/a.qfb", "ALT1"}});
    Activation req;
    req.pending = &list;
    EXPECT_EQ(activate(req), RC_CANCELLED);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"type 4 cmd 0", "type 1 cmd 0 counts 0 0 0 0 0 bytes 0 rc 415"}));
    EXPECT_EQ(ScratchDir::read(dataDir() + "/.standin/calls.log"), "");
    EXPECT_NE(activityLog().back().find("0 pending databases, 0 eligible, 0 activated"), std::string::npos)
        << activityLog().back();
}

// An existing target without replace is skipped (1318, message 5326, no 5310); the run still
// ends with 0 when the rest was activated.
TEST_F(ActivateRv5Test, AnExistingTargetIsSkippedWithoutReplace) {
    telvadmin("rv5 create mail/a.qfb --group MAILTS1 --kb 64");
    const std::string before = digest("KYVDB", "mail/a.qfb");
    Records list = members({{"mail/a.qfb", "ALT1"}, {"mail/b.qfb", "ALT1"}});
    Activation req;
    req.pending = &list;
    EXPECT_EQ(activate(req), RC_OK) << msg;
    EXPECT_EQ(digest("KYVDB", "mail/a.qfb"), before);
    EXPECT_EQ(digest("KYVDB", "mail/b.qfb"), digest("ALT1", "mail/b.qfb"));
    EXPECT_EQ(lines(STATUS_END),
              (std::vector<std::string>{"type 6 cmd 0 mail/a.qfb rc 1318 0", "type 6 cmd 0 mail/b.qfb rc 0 0"}));
    EXPECT_EQ(lines(STATUS_BEGIN), (std::vector<std::string>{"type 3 cmd 0 mail/b.qfb 2/2"}));
    EXPECT_EQ(fastCopies(), (std::vector<std::string>{"ALT1 KYVDB mail/b.qfb mail/b.qfb wait=5 flags=128 -> 0"}));
    for (const auto& line : activityLog()) EXPECT_EQ(line.find("ZLD5310"), std::string::npos) << line;
    EXPECT_EQ(log.lines.back(), "type 1 cmd 0 counts 2 2 1 0 0 bytes 0 rc 0");
}

TEST_F(ActivateRv5Test, TheSkipMessageNamesTheFile) {
    telvadmin("rv5 create mail/a.qfb --group MAILTS1 --kb 64");
    Records list = members({{"mail/a.qfb", "ALT1"}});
    Activation req;
    req.pending = &list;
    EXPECT_EQ(activate(req), RC_OK);
    const std::string file = dataDir() + "/mail/a.qfb";
    EXPECT_EQ(std::string(msg), catalogOf(kMsgRv5TargetExists, file.c_str()));
    EXPECT_EQ(std::string(msg), "ZLD5326W The file " + file +
                                    " exists and is not replaced, so this backup is not restored. Use the replace "
                                    "option to restore over it; a file ending in .dad is a restored database that "
                                    "awaits activation.\n");
}

// A failed fast copy: 416 with the mail server's text in the end record and after 5310; the
// rest goes on and the run ends with 402.
TEST_F(ActivateRv5Test, AFailedCopyIsReportedAndTheRunEndsWith402) {
    telvadmin("fault set QFBRV5FastCopy#1=7020");
    Records list = members({{"mail/a.qfb", "ALT1"}, {"mail/b.qfb", "ALT1"}});
    Activation req;
    req.pending = &list;
    EXPECT_EQ(activate(req), RC_REQUEST_FAILED);
    EXPECT_EQ(digest("KYVDB", "mail/b.qfb"), digest("ALT1", "mail/b.qfb"));
    const std::vector<std::string> ends = lines(STATUS_END);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0], "type 6 cmd 0 mail/a.qfb rc 416 0");
    const std::vector<std::string> activity = activityLog();
    size_t at = 0;
    while (at < activity.size() && activity[at].find("ZLD5310E") == std::string::npos) ++at;
    ASSERT_LT(at + 1, activity.size());
    EXPECT_EQ(activity[at] + "\n", catalogOf(kMsgRv5NotActivated, "mail/a.qfb"));
    EXPECT_EQ(activity[at], "ZLD5310E The database mail/a.qfb was not restored. The reason follows.");
    EXPECT_EQ(activity[at + 1], "Injected fault");
    EXPECT_EQ(log.lines.back(), "type 1 cmd 0 counts 2 2 1 0 0 bytes 0 rc 402");
}

// With replace the database that stands at the target stays whole until the copy has taken its
// place: a copy that fails (at its start, or half way) or that the mail server refuses (a
// protected database) leaves it as it was, with 416, entry 5310 and the mail server's text, and
// the run ends with 402; the same activation run again replaces it.
TEST_F(ActivateRv5Test, WithReplaceAFailedOrRefusedCopyLeavesTheLiveDatabase) {
    telvadmin("rv5 create mail/a.qfb --group MAILTS1 --kb 64");
    const std::string before = digest("KYVDB", "mail/a.qfb");
    ASSERT_NE(before, digest("ALT1", "mail/a.qfb"));
    const struct Case {
        const char* what;
        const char* faults;  // of the mail server ("" for none)
        bool protect;        // the database at the target is delete-protected
        const char* copied;  // the copy's call-log result
        const char* text;    // the mail server's text after entry 5310
    } cases[] = {
        {"the copy fails", "QFBRV5FastCopy#*=7020", false, "FAULT -> 7020", "Injected fault"},
        {"the copy fails half way", "QFBRV5FastCopy:replace#*=7018", false, "wait=5 flags=136 -> 7018",
         "I/O error"},
        {"the database is protected", "", true, "wait=5 flags=136 -> 553",
         "Database is in use or protected and cannot be deleted"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        log.lines.clear();
        telvadmin("calls --clear");
        if (tc.faults[0] != '\0') telvadmin(std::string("fault set ") + tc.faults);
        if (tc.protect) telvadmin("protect mail/a.qfb on");
        Records list = members({{"mail/a.qfb", "ALT1"}});
        Activation req;
        req.pending = &list;
        req.replace = 1;
        EXPECT_EQ(activate(req), RC_REQUEST_FAILED);
        EXPECT_EQ(digest("KYVDB", "mail/a.qfb"), before);
        EXPECT_EQ(lines(STATUS_END), (std::vector<std::string>{"type 6 cmd 0 mail/a.qfb rc 416 0"}));
        const std::vector<std::string> copies = fastCopies();
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_NE(copies[0].find(tc.copied), std::string::npos) << copies[0];
        EXPECT_EQ(ScratchDir::read(dataDir() + "/.standin/calls.log").find("QFBDbDelete"), std::string::npos);
        const std::vector<std::string> activity = activityLog();
        ASSERT_GE(activity.size(), 3u);
        EXPECT_EQ(activity[activity.size() - 3], "ZLD5310E The database mail/a.qfb was not restored. The reason follows.");
        EXPECT_EQ(activity[activity.size() - 2].find(tc.text), 0u) << activity[activity.size() - 2];
        EXPECT_EQ(log.lines.back(), "type 1 cmd 0 counts 1 1 0 0 0 bytes 0 rc 402");
        telvadmin("fault clear");
        if (tc.protect) telvadmin("protect mail/a.qfb off");
    }
    Records list = members({{"mail/a.qfb", "ALT1"}});
    Activation req;
    req.pending = &list;
    req.replace = 1;
    EXPECT_EQ(activate(req), RC_OK) << msg;
    EXPECT_EQ(digest("KYVDB", "mail/a.qfb"), digest("ALT1", "mail/a.qfb"));
}

// An into path: the database is copied under the into name, with the flag 0x02.
TEST_F(ActivateRv5Test, AnIntoPathNamesTheTarget) {
    Records list = members({{"mail/a.qfb", "ALT1"}});
    Activation req;
    req.pending = &list;
    req.into = "copies/=";
    EXPECT_EQ(activate(req), RC_OK) << msg;
    EXPECT_EQ(fastCopies(), (std::vector<std::string>{"ALT1 KYVDB mail/a.qfb copies/mail/a.qfb wait=5 flags=130 -> 0"}));
    // "member=<space> <name> <size> <digest>": the same size and digest under the other name.
    const std::string copied = digest("KYVDB", "copies/mail/a.qfb"), source = digest("ALT1", "mail/a.qfb");
    ASSERT_NE(copied, "");
    EXPECT_EQ(copied.substr(copied.find(".qfb ")), source.substr(source.find(".qfb ")));
}

// A candidate whose stored names lead outside the data folder (absolute once joined, or through
// "..") is never copied: its end record carries 1323 or 1321 and the text that names the stored
// names and the target, the others are activated, and the run ends with 402.
TEST_F(ActivateRv5Test, ACandidateWhoseNamesLeadOutsideIsNeverCopied) {
    const std::string outside = dataDir() + "-outside/x.qfb";
    struct Case {
        std::string rel;  // the member's low-level name less its delimiter
        int rc;
        std::string text;
    } cases[] = {
        {outside, RC_NAME_ABSOLUTE,
         catalogOf(5762, "/INST1/KYVDB/FULL", ("/" + outside).c_str(), outside.c_str())},
        {"../x.qfb", RC_NAME_HAS_PARENT, catalogOf(5763, "/INST1/KYVDB/FULL", "/../x.qfb", "../x.qfb")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rel);
        log.lines.clear();
        telvadmin("calls --clear");
        Records list = members({{c.rel, "ALT1"}, {"mail/a.qfb", "ALT1"}});
        Activation req;
        req.pending = &list;
        req.replace = 1;
        EXPECT_EQ(activate(req), RC_REQUEST_FAILED) << msg;
        EXPECT_EQ(fastCopies(), (std::vector<std::string>{"ALT1 KYVDB mail/a.qfb mail/a.qfb wait=5 flags=136 -> 0"}));
        EXPECT_FALSE(std::filesystem::exists(dataDir() + "-outside"));
        const std::vector<std::string> ends = lines(STATUS_END);
        ASSERT_EQ(ends.size(), 2u);
        EXPECT_EQ(ends[0], "type 6 cmd 0 " + c.rel + " rc " + std::to_string(c.rc) + " 0");
        const std::vector<std::string> activity = activityLog();
        EXPECT_NE(std::find(activity.begin(), activity.end(), c.text.substr(0, c.text.size() - 1)), activity.end())
            << c.text;
    }
}

// One database found through two specifications is activated once; the specifications choose
// among the members of the pending file's ready entries.
TEST_F(ActivateRv5Test, ADatabaseFoundTwiceIsActivatedOnce) {
    fullBackup({{"MAILTS1", {"mail/a.qfb", "mail/b.qfb", "mail/c.qfb"}}});
    pendFullImage("ALT1");
    Activation req;
    req.withSpecs = true;
    req.specs = {"mail/a*", "*a.qfb", "mail/c.qfb"};
    req.replace = 1;
    req.altDb = "ALT1";
    EXPECT_EQ(activate(req), RC_OK) << msg;
    EXPECT_EQ(fastCopies(), (std::vector<std::string>{"ALT1 KYVDB mail/a.qfb mail/a.qfb wait=5 flags=136 -> 0",
                                                      "ALT1 KYVDB mail/c.qfb mail/c.qfb wait=5 flags=136 -> 0"}));
}

// Without specifications nothing is taken; an empty list with a pick offers every member, and
// a pick flag without a pick callback activates every candidate.
TEST_F(ActivateRv5Test, SpecificationsAndThePickChooseTheCandidates) {
    fullBackup({{"MAILTS1", {"mail/a.qfb", "mail/b.qfb", "mail/c.qfb"}}});
    pendFullImage("ALT1");
    {
        SCOPED_TRACE("no specification list");
        Activation req;
        EXPECT_EQ(activate(req), RC_OK) << msg;
        EXPECT_EQ(fastCopies().size(), 0u);
        EXPECT_EQ(log.lines.back(), "type 1 cmd 0 counts 0 0 0 0 0 bytes 0 rc 0");
    }
    {
        SCOPED_TRACE("an empty list and a pick");
        pickScript().choose = {"mail/b.qfb"};
        Activation req;
        req.withSpecs = true;
        req.pick = 1;
        req.replace = 1;
        req.pickCallback = scriptedPick;
        EXPECT_EQ(activate(req), RC_OK) << msg;
        EXPECT_EQ(pickScript().kinds, (std::vector<int>{kPickListRv5Activation}));
        EXPECT_EQ(pickScript().offered, (std::vector<size_t>{3}));
        EXPECT_EQ(fastCopies(), (std::vector<std::string>{"ALT1 KYVDB mail/b.qfb mail/b.qfb wait=5 flags=136 -> 0"}));
    }
    telvadmin("calls --clear");
    {
        SCOPED_TRACE("a pick flag without a callback");
        Activation req;
        req.withSpecs = true;
        req.pick = 1;
        req.replace = 1;
        EXPECT_EQ(activate(req), RC_OK) << msg;
        EXPECT_EQ(fastCopies().size(), 3u);
    }
    {
        SCOPED_TRACE("the pick quit");
        pickScript() = PickScript();
        pickScript().answer = RC_PICK_QUIT;
        Activation req;
        req.withSpecs = true;
        req.pick = 1;
        req.pickCallback = scriptedPick;
        EXPECT_EQ(activate(req), RC_CANCELLED);
    }
}

// One mail database pending from two alternate databases, both chosen: 1127, nothing copied.
TEST_F(ActivateRv5Test, OneDatabaseFromTwoAlternateDatabasesIsRefused) {
    Records list = members({{"mail/a.qfb", "ALT2"}, {"mail/b.qfb", "ALT1"}, {"mail/a.qfb", "ALT1"}});
    Activation req;
    req.pending = &list;
    req.replace = 1;
    EXPECT_EQ(activate(req), RC_RV5_TWO_ALT_SOURCES);
    EXPECT_EQ(std::string(msg), "ZLD5341E The database mail/a.qfb is pending from two alternate RV5 databases, ALT1 "
                                "and ALT2. Choose the databases of one of them to activate.\n");
    EXPECT_EQ(fastCopies().size(), 0u);
    EXPECT_EQ(log.lines.back(), "type 1 cmd 0 counts 0 0 0 0 0 bytes 0 rc 1127");
}

// A member listing that fails ends the request with its code: no pick, nothing copied.
TEST_F(ActivateRv5Test, AFailedMemberListingEndsTheRequestBeforeThePick) {
    fullBackup({{"MAILTS1", {"mail/a.qfb"}}});
    pendFullImage("ALT1");
    rv5engine::MemberQueryFault fault(157);
    Activation req;
    req.withSpecs = true;
    req.pick = 1;
    req.pickCallback = scriptedPick;
    pickScript().pickAll = true;
    EXPECT_EQ(activate(req), RC_STORAGE_FAILED);
    EXPECT_NE(std::string(msg), "");
    EXPECT_TRUE(pickScript().kinds.empty());
    EXPECT_EQ(fastCopies().size(), 0u);
}

// The alternate-database filter: without the inactive flag only ALT2's entries are listed.
TEST_F(ActivateRv5Test, TheAlternateDatabaseFilterAppliesUnlessInactive) {
    fullBackup({{"MAILTS1", {"mail/a.qfb"}}});
    pendFullImage("ALT1");
    Activation req;
    req.withSpecs = true;
    req.specs = {"*"};
    req.replace = 1;
    req.altDb = "ALT2";
    EXPECT_EQ(activate(req), RC_OK) << msg;
    EXPECT_EQ(fastCopies().size(), 0u);
    req.inactive = 1;
    EXPECT_EQ(activate(req), RC_OK) << msg;
    EXPECT_EQ(fastCopies().size(), 1u);
}

// A cancel during the loop: the database being activated is finished and reported, then 415.
TEST_F(ActivateRv5Test, ACancelDuringTheLoopFinishesTheCurrentDatabase) {
    log.answer = [this](const testutil::SeenStatus& record) {
        if (record.type == STATUS_BEGIN && current != nullptr) current->SetCancel();
        return 0;
    };
    Records list = members({{"mail/a.qfb", "ALT1"}, {"mail/b.qfb", "ALT1"}});
    Activation req;
    req.pending = &list;
    req.replace = 1;
    EXPECT_EQ(activate(req), RC_CANCELLED);
    EXPECT_EQ(lines(STATUS_END), (std::vector<std::string>{"type 6 cmd 0 mail/a.qfb rc 0 0"}));
    EXPECT_EQ(fastCopies().size(), 1u);
    EXPECT_EQ(log.lines.back(), "type 1 cmd 0 counts 2 2 1 0 0 bytes 0 rc 415");
}

}  // namespace
