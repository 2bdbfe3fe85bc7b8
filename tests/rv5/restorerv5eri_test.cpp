// The RV5 restore request against the three stand-ins, after real RV5 backups made by the
// backup request: database restores into an alternate database (whole or narrowed to named
// table spaces), the pending entries they leave, preparation, the refusals before any exchange
// with the agent, and the pick.
#include "rv5/restorerv5eri.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "rv5/backuprv5eri.h"
#include "rv5/kyvqrv5.h"
#include "rv5/restorerv5.h"
#include "rv5/rv5envfixture.h"
#include "rv5/rv5pending.h"
#include "rv5/statuslog.h"

namespace {

using rv5engine::kNode;
using rv5engine::kPassword;
using rv5engine::kUser;
using rv5engine::StatusLog;

// Exclusion callback for the backups: it reports no excluded items and returns 0, so the backup
// request keeps everything it was given.
int excludeNothing(DQrtApiStatus*, uint32_t, CLinkedList<KyvDbInfo_t*>&, ApiSessInfo&, KyvServerInfo_t&, const char*,
                   int, uint32_t& excluded, char*) {
    excluded = 0;
    return 0;
}

// The pick callback of the tests: each call records the list it was given (name and mark) and
// keeps the groups the script names for that round (the last round repeats).
struct PickScript {
    // Names of the groups to keep, one list per round. The last list is reused for every later
    // round.
    std::vector<std::vector<std::string>> keep;
    int answer = 0;
    int calls = 0;
    // For each call, the groups as "ll:mark", taken before the callback changes the marks.
    std::vector<std::vector<std::string>> seen;
    std::vector<int> kinds;
};
// A function-local static, so the free function scriptedPick can reach the script. SetUp resets it
// because it outlives each test.
PickScript& pickScript() {
    static PickScript script;
    return script;
}
int scriptedPick(CLinkedList<S_qryRespBackupData>& list, int kind, char*, int) {
    PickScript& script = pickScript();
    std::vector<std::string> seen;
    // The round index is min(calls, size - 1). With keep {{A, B}, {B}}, call 0 keeps A and B, and
    // call 1 and every later call keep only B. With an empty script, every group is unmarked.
    const std::vector<std::string>& keep =
        script.keep.empty() ? std::vector<std::string>() : script.keep[std::min<size_t>(script.calls, script.keep.size() - 1)];
    for (S_qryRespBackupData* group = list.getFirst(); group != nullptr; group = list.getNext(group)) {
        // Reads the mark before overwriting it, so seen shows what the request handed in.
        seen.push_back(std::string(group->objName.ll) + ":" + std::to_string(rv5Word(*group, kRv5IsPickedOffset)));
        const bool kept = std::find(keep.begin(), keep.end(), std::string(group->objName.ll)) != keep.end();
        // Every group is marked explicitly with 1 or 0, so marks left from an earlier round never
        // survive.
        setRv5Word(*group, kRv5IsPickedOffset, kept ? 1 : 0);
    }
    script.seen.push_back(seen);
    script.kinds.push_back(kind);
    ++script.calls;
    return script.answer;
}

class RestRv5Test : public rv5engine::Rv5EnvFixture {
protected:
    StatusLog statusLog;
    CLinkedList<dbInfo_s> specs;
    std::string message;

    // What one restore request is asked.
    struct Ask {
        // By default a whole-database restore (database 1) into ALT1.
        int database = 1;
        std::vector<std::string> names;
        std::string alt = "ALT1";
        // The value "default" is turned into the scratch folder alt1-containers in restore(). An
        // empty string passes no container path.
        std::string containers = "default";  // the test's container folder
        std::string logPath;
        int inPlace = 0;
        int prepare = 0;
        int pick = 0;
        // When set, this list is passed to the request in place of the one the request would query
        // itself.
        CLinkedList<S_qryRespBackupData>* refined = nullptr;
        std::string server;
        std::string source;
    };

    void SetUp() override {
        Rv5EnvFixture::SetUp();
        if (HasFatalFailure()) return;
        setUpMailServer();
        if (HasFatalFailure()) return;
        // The pick script is static, so it is reset here so that no test sees an earlier test's
        // rounds or answer.
        pickScript() = PickScript();
        emptyMailTableSpaces();
        // Creates one 64 KB file in each of the groups MAILTS1 and MAILTS2, the table spaces the
        // backups and restores below work on.
        telvadmin("rv5 create mail/a.qfb --group MAILTS1 --kb 64 --title Alpha");
        telvadmin("rv5 create mail/d.qfb --group MAILTS2 --kb 64 --title Delta");
    }

    int backup(int database, const std::vector<std::string>& names) {
        CLinkedList<dbInfo_s> list;
        for (const auto& name : names) {
            dbInfo_s spec{};
            utCopy(spec.name, sizeof spec.name, name.c_str());
            list.addTail(spec);
        }
        StatusLog ignored;
        const std::string config = configFile();
        const std::string options = optionsFile();
        // The settings take the options and config texts. config and options are locals that live
        // until the request has run.
        RequestSettings settings = rv5engine::moverSettings(StatusLog::callback, &ignored, options, config);
        // The 1 after the list is passed the same way as in restore(), and database chooses
        // between a whole-database backup (1) and a table-space backup (0).
        DKyvSelRv5Eri eri(settings, &list, 1, database, kNode, kUser, kPassword, nullptr, excludeNothing);
        const int rc = eri.ProcessRequest();
        EXPECT_EQ(rc, 0) << eri.GetMessageBuffer();
        return rc;
    }

    int restore(const Ask& ask) {
        specs.freeAll();
        for (const auto& name : ask.names) {
            dbInfo_s spec{};
            utCopy(spec.name, sizeof spec.name, name.c_str());
            specs.addTail(spec);
        }
        // Cleared so that statusLog holds only this restore's records.
        statusLog.lines.clear();
        const std::string containers = ask.containers == "default" ? scratch.file("alt1-containers") : ask.containers;
        // The request keeps the caller's texts: they live as long as it.
        const std::string config = configFile();
        const std::string options = optionsFile();
        RequestSettings settings = rv5engine::moverSettings(StatusLog::callback, &statusLog, options, config);
        // scriptedPick is the pick callback. ask.pick decides whether the request calls it at all.
        DKyvRestRv5Eri eri(settings, &specs, ask.refined, ask.alt.c_str(), 1, 0, ask.pick, 1, ask.database, ask.inPlace,
                           ask.prepare, ask.server.c_str(), ask.source.c_str(), "", containers.c_str(),
                           ask.logPath.c_str(), kNode, kUser, kPassword, nullptr, scriptedPick, nullptr);
        const int rc = eri.ProcessRequest();
        message = eri.GetMessageBuffer();
        return rc;
    }

    // The pending entries: "<ll>@<database>#<kind>".
    std::vector<std::string> pending() {
        CLinkedList<S_qryRespBackupData> list;
        // Reads the pending list that the config file keeps for the mail server alpha. Each entry
        // becomes "<ll>@<database>#<kind>", for example "/KYVDB@ALT1#128".
        EXPECT_EQ(pdbGetRv5PendingDBList(list, "alpha", configFile().c_str(), nullptr, nullptr, false), 0);
        std::vector<std::string> out;
        for (S_qryRespBackupData* item = list.getFirst(); item != nullptr; item = list.getNext(item)) {
            char name[16];
            getRv5RestoreDbName(*item, name, sizeof name);
            out.push_back(std::string(item->objName.ll) + "@" + name + "#" + std::to_string(rv5RestoreKind(*item)));
        }
        return out;
    }

    std::vector<std::string> linesOf(int type) const { return statusLog.linesOf(type); }
    static std::string catalogOf(int msgNum, const char* insert = nullptr) {
        char text[4096];
        catalogText(text, sizeof text, msgNum, insert);
        return text;
    }
    // True only for an exact match of a whole line in the activity log.
    bool logged(const std::string& line) const {
        std::vector<std::string> log = activityLog();
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    // The full backup's table-space groups (the leaders inside the whole image) and the
    // table-space backups' leaders, as the queries give them.
    CLinkedList<S_qryRespBackupData> leaders(bool full) {
        // Opens its own storage session and closes it after the query, so it holds no session
        // while a request runs.
        DQrtApiStatus qrtStatus;
        uint32_t handle = 0;
        ApiSessInfo sessInfo;
        EXPECT_EQ(gQrtApiObjP->Logon(&qrtStatus, &sessInfo, &handle), 0);
        char text[2303] = {};
        CLinkedList<S_qryRespBackupData> found;
        // With "*" this returns every leader of the chosen kind: full-backup leaders when full,
        // else the table-space leaders.
        EXPECT_EQ(queryRV5Tablespaces(handle, "alpha", kNode, rv5engine::kDatabase, nullptr, 0, full ? 1 : 0, "*",
                                      &found, text, sizeof text),
                  RC_OK);
        gQrtApiObjP->Logoff(&qrtStatus, handle);
        return found;
    }
};

// ---- Database restores -----------------------------------------------------------------------

TEST_F(RestRv5Test, AWholeDatabaseRestoreIntoAnAlternateDatabaseLeavesOnePendingEntry) {
    ASSERT_EQ(backup(1, {}), 0);
    Ask ask;
    ask.containers = scratch.file("alt1-containers");
    ask.logPath = scratch.file("alt1-logs");
    ASSERT_EQ(restore(ask), RC_OK) << message;
    // A whole-database restore with no table spaces named leaves exactly one entry, of kind 128,
    // for the alternate database.
    EXPECT_EQ(pending(), std::vector<std::string>({"/KYVDB@ALT1#128"}));
    auto restores = calls("rv5Restore");
    ASSERT_FALSE(restores.empty());
    EXPECT_EQ(restores.front().arg("target"), "ALT1");
    // The restore stopped for the container definitions (the container path) and took the log
    // path as its new log path.
    EXPECT_EQ(restores.front().arg("action"), "100");
    EXPECT_EQ(restores.front().arg("newlogpath"), ask.logPath);
    // No table spaces were named, so the agent is given an empty space list.
    EXPECT_EQ(restores.front().arg("spaces"), "");
    EXPECT_EQ(linesOf(STATUS_BEGIN), (std::vector<std::string>{"type 3 cmd 0 KYVDB 1/1"}));
    EXPECT_EQ(statusLog.lines.front(), "type 4 cmd 0");
    const std::string finish = statusLog.lines.back();
    // Only the first 28 characters are compared, which stops before the later fields of the finish
    // record.
    EXPECT_EQ(finish.substr(0, 28), "type 1 cmd 0 counts 1 1 1 0 ") << finish;
    std::vector<std::string> ids = serverMessageIds();
    // The last four ids the server received. In the failure test below, the third id is ZLD7031
    // where here it is ZLD7030.
    std::vector<std::string> tail(ids.end() - 4, ids.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"ZLD7005", "ZLD7029", "ZLD7030", "ZLD7007"}));
    std::vector<std::string> log = activityLog();
    ASSERT_FALSE(log.empty());
    const std::string summary = "ZLD7061I RV5 database restore: 1 restores run, 1 eligible, 1 restored; ";
    EXPECT_EQ(log.back().substr(0, summary.size()), summary);
    EXPECT_FALSE(hasZombieChild());
}

TEST_F(RestRv5Test, NamedTableSpacesAddEntriesOfKind576) {
    ASSERT_EQ(backup(1, {}), 0);
    Ask ask;
    ask.names = {"MAILTS1", "MAILTS2"};
    ask.containers = scratch.file("alt1-containers");
    ask.logPath = scratch.file("alt1-logs");
    ASSERT_EQ(restore(ask), RC_OK) << message;
    // Each named table space adds a kind 576 entry beside the database's kind 128 entry.
    EXPECT_EQ(pending(), std::vector<std::string>({"/KYVDB@ALT1#128", "/MAILTS1@ALT1#576", "/MAILTS2@ALT1#576"}));
    // A second restore into alt1 replaces them.
    ask.names = {"MAILTS2"};
    ask.alt = "alt1";
    ASSERT_EQ(restore(ask), RC_OK) << message;
    // Restoring into "alt1" removed the ALT1 entries too, so the replacement matched the database
    // name whatever its case.
    EXPECT_EQ(pending(), std::vector<std::string>({"/KYVDB@alt1#128", "/MAILTS2@alt1#576"}));
}

TEST_F(RestRv5Test, AFailedRestoreIsLoggedWithTheAgentsTextAndLeavesNoEntry) {
    ASSERT_EQ(backup(1, {}), 0);
    // Makes every rv5Restore call of the agent fail with the given code.
    admin({"fault", "set", "rv5Restore#*=-9107"});
    Ask ask;
    ask.logPath = scratch.file("alt1-logs");
    EXPECT_EQ(restore(ask), RC_REQUEST_FAILED);
    EXPECT_TRUE(pending().empty());
    std::vector<std::string> log = activityLog();
    const std::string notRestored = "ZLD5310E The database KYVDB was not restored. The reason follows.";
    auto found = std::find(log.begin(), log.end(), notRestored);
    ASSERT_NE(found, log.end());
    // The reason is the line right after the ZLD5310E line, and it is the agent's own text,
    // starting with "RVS".
    ASSERT_NE(found + 1, log.end());
    EXPECT_EQ((found + 1)->substr(0, 3), "RVS") << *(found + 1);
    std::vector<std::string> ids = serverMessageIds();
    std::vector<std::string> tail(ids.end() - 4, ids.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"ZLD7005", "ZLD7029", "ZLD7031", "ZLD7007"}));
    EXPECT_EQ(statusLog.lines.back().substr(0, 28), "type 1 cmd 0 counts 1 1 0 0 ");
}

TEST_F(RestRv5Test, ATableSpaceMissingFromTheBackupIsNamedAndNothingIsRestored) {
    ASSERT_EQ(backup(1, {}), 0);
    Ask ask;
    ask.names = {"MAILTS1", "NOSUCH", "OTHER"};
    ask.containers = scratch.file("alt1-containers");
    ask.logPath = scratch.file("alt1-logs");
    EXPECT_EQ(restore(ask), RC_RV5_TS_NOT_IN_BACKUP);
    // Both missing names are joined by a comma into one message, and nothing is restored, not even
    // MAILTS1.
    EXPECT_EQ(message, "ZLD5718E The table space NOSUCH,OTHER is not in the backup.\n");
    EXPECT_TRUE(calls("rv5Restore").empty());
    EXPECT_TRUE(pending().empty());
    EXPECT_TRUE(logged("ZLD5718E The table space NOSUCH,OTHER is not in the backup."));
}

// The request fails with 402; the message buffer tells why.
TEST_F(RestRv5Test, AnOnlineImageWithoutALogPathIsRefusedBeforeTheRestore) {
    ASSERT_EQ(backup(1, {}), 0);
    Ask ask;
    ask.containers = scratch.file("alt1-containers");
    // Containers are given but no log path, so the request fails before the agent is asked to
    // restore.
    EXPECT_EQ(restore(ask), RC_REQUEST_FAILED);
    EXPECT_EQ(message, "ZLD5146E No log path was given for the recovery.\n");
    EXPECT_TRUE(calls("rv5Restore").empty());
    EXPECT_TRUE(pending().empty());
    // In place, with no alternate database, the same lack of a log path gives the different
    // ZLD5148E text.
    ask.inPlace = 1;
    ask.alt = "";
    EXPECT_EQ(restore(ask), RC_REQUEST_FAILED);
    EXPECT_EQ(message, "ZLD5148E No log path was given for the recovery of the database in place.\n");
    EXPECT_TRUE(calls("rv5Restore").empty());
}

TEST_F(RestRv5Test, AnRv5DirectoryNeedsAContainerPathOrInPlace) {
    ASSERT_EQ(backup(1, {}), 0);
    telvadmin("set RV5DIRECTORY=/rv5/containers");
    const std::vector<std::string> before = serverMessageIds();
    Ask ask;
    ask.containers = "";
    ask.logPath = scratch.file("alt1-logs");
    EXPECT_EQ(restore(ask), RC_RV5_RESTORE_REFUSED);
    EXPECT_EQ(message, catalogOf(kMsgRv5Rv5Directory));
    EXPECT_EQ(message.substr(0, 9), "ZLD5720E ");
    EXPECT_EQ(serverMessageIds(), before) << "no query, no restore";
}

TEST_F(RestRv5Test, AnInPlaceRestoreOfAnOfflineImageDropsTheServersEntriesAndRegeneratesTheLinks) {
    // A database that does not archive its logs is backed up offline.
    const std::string dbConfig = home() + "/" + kNode + "/db/" + rv5engine::kDatabase + "/db.cfg";
    // The database's config is switched from logmode=VKR to OFF (11 characters replaced), so the
    // backup that follows is offline.
    std::string config = ScratchDir::read(dbConfig);
    const size_t at = config.find("logmode=VKR");
    ASSERT_NE(at, std::string::npos);
    config.replace(at, 11, "logmode=OFF");
    // scratch.write takes a path relative to the scratch root, so the root and its slash are cut
    // from the front.
    scratch.write(dbConfig.substr(scratch.path().size() + 1), config);
    ASSERT_EQ(backup(1, {}), 0);
    // Entries of the server's own database (any case) and of an alternate one.
    S_qryRespBackupData entry;
    memset(&entry, 0, sizeof entry);
    entry.stVersion = 6;
    utCopy(entry.objName.ll, sizeof entry.objName.ll, "/OLD");
    setRv5RestoreDbName(entry, "kyvdb");
    setRv5Word(entry, kRv5RestoreKindOffset, kRv5RestoreKindTableSpace);
    ASSERT_EQ(pdbAddRv5PendingDBEntry(&entry, "alpha", configFile().c_str()), 0);
    setRv5RestoreDbName(entry, "ALT2");
    ASSERT_EQ(pdbAddRv5PendingDBEntry(&entry, "alpha", configFile().c_str()), 0);
    // Turns on the mail runtime's call log and empties it, so "calls" afterwards shows only this
    // restore.
    telvadmin("set STANDIN_CallLog=1");
    telvadmin("calls --clear");

    Ask ask;
    ask.inPlace = 1;
    ask.alt = "";
    ask.containers = "";
    ASSERT_EQ(restore(ask), RC_OK) << message;
    EXPECT_EQ(pending(), std::vector<std::string>({"/OLD@ALT2#576"}));
    const std::string mailCalls = telvadmin("calls");
    EXPECT_NE(mailCalls.find("QFBRV5RegenerateLinks flags=3"), std::string::npos) << mailCalls;
    auto restores = calls("rv5Restore");
    ASSERT_FALSE(restores.empty());
}

// ---- Preparation -----------------------------------------------------------------------------

TEST_F(RestRv5Test, PreparationPrintsTheSettingLineWithoutAnAgent) {
    ASSERT_EQ(backup(1, {}), 0);
    Ask ask;
    // Preparation with named table spaces prints the setting line to stdout and starts no agent
    // (rv5InstAttach is not called again).
    ask.prepare = 1;
    ask.names = {"MAILTS1", "MAILTS2"};
    const size_t attached = calls("rv5InstAttach").size();
    testing::internal::CaptureStdout();
    const int rc = restore(ask);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, RC_OK) << message;
    EXPECT_EQ(out, "RV5SET RV5_TABLESPACEIDS_TO_RESTORE =  5, 6\n");
    EXPECT_EQ(calls("rv5InstAttach").size(), attached) << "no agent was started";
    EXPECT_EQ(statusLog.lines.front().substr(0, 6), "type 2") << "no start record when preparing";

    // A table-space backup prepared for a table-space restore needs nothing, and the request
    // prints only the explanatory text.
    ask.database = 0;
    ASSERT_EQ(backup(0, {"MAILTS1"}), 0);
    ask.names = {"MAILTS1"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(restore(ask), RC_OK) << message;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "No preparation is required for a tablespace restore\nor for a full database restore with no "
              "tablespaces specified\n");
}

// ---- Table-space restores --------------------------------------------------------------------

TEST_F(RestRv5Test, TableSpaceGroupsOfDifferentBackupsAreRefusedBeforeAnyExchange) {
    ASSERT_EQ(backup(0, {"MAILTS1"}), 0);
    ASSERT_EQ(backup(0, {"MAILTS2"}), 0);
    // The leaders of two separate table-space backups are given as the refined list, which is
    // refused before any restore and leaves no pending entry.
    CLinkedList<S_qryRespBackupData> refined = leaders(false);
    ASSERT_EQ(refined.getCount(), 2u);
    Ask ask;
    ask.database = 0;
    ask.refined = &refined;
    ask.logPath = scratch.file("alt1-logs");
    EXPECT_EQ(restore(ask), RC_RV5_RESTORE_REFUSED);
    EXPECT_EQ(message, catalogOf(kMsgRv5TimestampsDiffer));
    EXPECT_EQ(message.substr(0, 9), "ZLD5716E ");
    EXPECT_TRUE(calls("rv5Restore").empty());
    EXPECT_TRUE(pending().empty());
}

TEST_F(RestRv5Test, ATableSpaceRestoreWithNothingNamedOrPickedRestoresNothing) {
    ASSERT_EQ(backup(0, {"MAILTS1"}), 0);
    Ask ask;
    ask.database = 0;
    ask.logPath = scratch.file("alt1-logs");
    // With database 0, no names and no pick, the request succeeds doing nothing, and the finish
    // record shows all counts at 0.
    EXPECT_EQ(restore(ask), RC_OK) << message;
    EXPECT_EQ(specs.getCount(), 0u) << "nothing was queried";
    EXPECT_TRUE(calls("rv5Restore").empty());
    EXPECT_EQ(statusLog.lines.back(), "type 1 cmd 0 counts 0 0 0 0 0 bytes 0 rc 0");
    EXPECT_TRUE(pending().empty());
}

// ---- The pick --------------------------------------------------------------------------------

TEST_F(RestRv5Test, APickKeepingTwoGroupsIsAskedAgainWithBothUnmarked) {
    ASSERT_EQ(backup(0, {"MAILTS1", "MAILTS2"}), 0);
    // Round 0 keeps both groups, which is refused as more than one. Round 1 keeps only MAILTS2,
    // and MAILTS2 is what gets restored.
    pickScript().keep = {{"/MAILTS1", "/MAILTS2"}, {"/MAILTS2"}};
    Ask ask;
    ask.database = 0;
    ask.pick = 1;
    ask.logPath = scratch.file("alt1-logs");
    testing::internal::CaptureStdout();
    const int rc = restore(ask);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, RC_OK) << message;
    EXPECT_EQ(out, "Only a single group can be selected. Please try again\n");
    ASSERT_EQ(pickScript().calls, 2);
    EXPECT_EQ(pickScript().kinds, (std::vector<int>{3, 3}));
    EXPECT_EQ(pickScript().seen[0], (std::vector<std::string>{"/MAILTS1:0", "/MAILTS2:0"}));
    // The second round sees both marks at 0 again, so the request clears the marks before asking
    // once more.
    EXPECT_EQ(pickScript().seen[1], (std::vector<std::string>{"/MAILTS1:0", "/MAILTS2:0"}));
    EXPECT_EQ(pending(), std::vector<std::string>({"/MAILTS2@ALT1#128"}));
    // The caller's empty specification list now holds "*".
    ASSERT_EQ(specs.getCount(), 1u);
    EXPECT_STREQ(specs.getFirst()->name, "*");
}

TEST_F(RestRv5Test, APickThatAlwaysKeepsTwoEndsAfterTwentyRoundsWith419) {
    ASSERT_EQ(backup(0, {"MAILTS1", "MAILTS2"}), 0);
    // Keeps both groups every round, so the request gives up after kRestRv5PickRounds calls with
    // RC_INTERNAL_ERROR and restores nothing.
    pickScript().keep = {{"/MAILTS1", "/MAILTS2"}};
    Ask ask;
    ask.database = 0;
    ask.pick = 1;
    ask.logPath = scratch.file("alt1-logs");
    testing::internal::CaptureStdout();
    EXPECT_EQ(restore(ask), RC_INTERNAL_ERROR);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(pickScript().calls, kRestRv5PickRounds);
    EXPECT_TRUE(calls("rv5Restore").empty());
    EXPECT_EQ(statusLog.lines.back().substr(0, 28), "type 1 cmd 0 counts 0 0 0 0 ");
}

TEST_F(RestRv5Test, APickAnswering300EndsWith415AndStillFinishes) {
    ASSERT_EQ(backup(0, {"MAILTS1"}), 0);
    // The callback answers RC_PICK_QUIT on its first call. The request ends with RC_CANCELLED, but
    // still writes the finish record (rc 415) and the summary line.
    pickScript().answer = RC_PICK_QUIT;
    Ask ask;
    ask.database = 0;
    ask.pick = 1;
    ask.logPath = scratch.file("alt1-logs");
    EXPECT_EQ(restore(ask), RC_CANCELLED);
    EXPECT_EQ(pickScript().calls, 1);
    EXPECT_EQ(statusLog.lines.back(), "type 1 cmd 0 counts 0 0 0 0 0 bytes 0 rc 415");
    EXPECT_TRUE(calls("rv5Restore").empty());
    const std::string summary = "ZLD7060I RV5 table-space restore: 0 restores run, 0 eligible, 0 restored; ";
    std::vector<std::string> log = activityLog();
    ASSERT_GE(log.size(), 2u);
    // The summary is the second-last line of the activity log.
    EXPECT_EQ(log[log.size() - 2].substr(0, summary.size()), summary);
}

TEST_F(RestRv5Test, OverLongNamesAreRefusedWith419) {
    Ask ask;
    // An 11-character source name is refused, and so is a 257-character server name. Both are
    // refused with no backup made beforehand.
    ask.source = "TOOLONGNAME";
    EXPECT_EQ(restore(ask), RC_INTERNAL_ERROR);
    ask.source = "";
    ask.server = std::string(257, 's');
    EXPECT_EQ(restore(ask), RC_INTERNAL_ERROR);
}

// ---- Choice of the best backup ---------------------------------------------------------------

S_qryRespBackupData dated(const char* ll, uint16_t year, uint8_t month, uint8_t day, uint8_t state = 1) {
    // A group with only its name, its insertion date (hour 10) and its state set; state defaults
    // to 1.
    S_qryRespBackupData group;
    memset(&group, 0, sizeof group);
    utCopy(group.objName.ll, sizeof group.objName.ll, ll);
    group.insDate = qrtDate{year, {month}, day, 10, {0}, {0}};
    group.objState = state;
    return group;
}

std::vector<std::string> names(CLinkedList<S_qryRespBackupData>& list) {
    std::vector<std::string> out;
    for (S_qryRespBackupData* group = list.getFirst(); group != nullptr; group = list.getNext(group))
        out.push_back(group->objName.ll);
    return out;
}

TEST(FindBestBackup, KeepsTheActiveOrTheNewestNotLaterThanThePointInTime) {
    CLinkedList<S_qryRespBackupData> list;
    list.addTail(dated("/A", 2008, 3, 1));
    list.addTail(dated("/I", 2008, 4, 1, 2));
    list.addTail(dated("/B", 2008, 5, 20));
    // Without a point in time, the groups in state 1 (/A, /B) stay and the one in state 2 (/I)
    // goes.
    findBestBackup(&list, nullptr);
    EXPECT_EQ(names(list), (std::vector<std::string>{"/A", "/B"}));

    list.freeAll();
    list.addTail(dated("/Mar", 2008, 3, 1));
    list.addTail(dated("/May", 2008, 5, 20));
    list.addTail(dated("/Jul", 2008, 7, 15));
    nfDate june{};
    // The year is stored as two bytes, high byte first (7 and 216 for 2008), which gives 10 June
    // 2008.
    june.year[0] = 2008 >> 8;
    june.year[1] = 2008 & 0xFF;
    june.mon = 6;
    june.day = 10;
    // Of March, May and July, /May is the newest not later than 10 June, and it alone stays.
    findBestBackup(&list, &june);
    EXPECT_EQ(names(list), (std::vector<std::string>{"/May"}));

    list.freeAll();
    list.addTail(dated("/Dec", 2007, 12, 20));
    list.addTail(dated("/Mar", 2008, 3, 1));
    list.addTail(dated("/Mar2", 2008, 3, 1));
    // Every date is before June. The newest date, 1 March, is held by /Mar and /Mar2, and only
    // /Mar, the first in the list, stays.
    findBestBackup(&list, &june);
    EXPECT_EQ(names(list), (std::vector<std::string>{"/Mar"}));
}

}  // namespace
