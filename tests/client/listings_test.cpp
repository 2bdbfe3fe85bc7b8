// The Query listings, fed by a fake engine whose exports return lists built here: the request
// records they fill, the grouping by server (regrouped for SERVer "*"), the roll-forward
// states, the log identity, the QFB/RV5 split of Query KYVora, the preferences, and failures.
#include "client/listings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/rcmessage.h"
#include "client/clientoutput.h"
#include "common/ut/console.h"
#include "common/ut/rc.h"
#include "formats/objinfo.h"
#include "formats/objnames.h"
#include "formats/sortorders.h"
#include "formats/rv5objinfo.h"

namespace {

// What the fake engine answers and what it was asked.
struct FakeEngine {
    // Each fake export returns this code, except the preference export, which returns it only for
    // the call picked by failPrefAt and 0 for every other call.
    int rc = 0;
    // Every listing query gets this list as its result through answerList, so a test fills it with
    // addTail and empties it with freeAll between rounds.
    CLinkedList<S_qryRespBackupData> backups;
    // The Kyv export returns this list only when the request carries database specifications;
    // otherwise the result is null.
    CLinkedList<KyvDbInfo_t*>* databases = nullptr;
    KyvServerInfo_t server{};
    // The last request each export received, copied by value so a test can check its fields after
    // the query returns.
    wyqQryDBBIn dbbIn{};
    wyqQryKyvIn kyvIn{};
    wyqQryLogIn logIn{};
    // Preference ids in the order they were asked for.
    std::vector<int> prefIds;
    // The default -1 matches no call index, because indices start at 0, so no preference call
    // fails unless a test sets it.
    int failPrefAt = -1;  // index of the preference call that fails with rc
};
// The exports are lambdas without captures, so they reach the current test's engine through this
// pointer; SetUp points it at the fixture's engine and TearDown clears it.
FakeEngine* gEngine = nullptr;

// Points the query output at the fake's list even when rc reports a failure, so the listing always
// finds the entries the test added.
int answerList(wyqQueryOut* out) {
    out->resultListP = &gEngine->backups;
    return gEngine->rc;
}

// Aggregate initialization is positional, so these lambdas must stay in the order of the
// ListingExports members: session, Kyv, DB backup, log, pending, the four RV5 queries, then
// preferences.
const ListingExports kFakeExports = {
    [](DBaseApiStatus*, wyqQryVornIn* in) {
        // The session id, compression, version 5, release 5 and level 3.1 reappear in
        // VornserverShowsTheSession's expected message 5403 as "NODE1", 5, 5, "3.1".
        std::snprintf(in->sessInfoP->id, sizeof in->sessInfoP->id, "NODE1");
        in->sessInfoP->compression = 2;
        in->apiVersionP->version = 5;
        in->apiVersionP->release = 5;
        in->apiVersionP->level = 3;
        in->apiVersionP->subLevel = 1;
        return gEngine->rc;
    },
    [](DBaseApiStatus*, wyqQryKyvIn* in, wyqQueryOut* out) {
        // The request is copied before serverInfoP is written, so the test sees it exactly as the
        // listing built it.
        gEngine->kyvIn = *in;
        *in->serverInfoP = gEngine->server;
        // A null result with no specifications is what makes
        // KyvoraWithoutSpecificationsShowsOnlyTheServer print only the server lines.
        out->resultListP = in->dbInfoListP->getCount() > 0 ? gEngine->databases : nullptr;
        return gEngine->rc;
    },
    [](DBaseApiStatus*, wyqQryDBBIn* in, wyqQueryOut* out) {
        gEngine->dbbIn = *in;
        // Engine text is written only on failure. For rc 112 or 113 the listing prints this text
        // through message 1 and keeps the run's rc at 0.
        if (gEngine->rc != 0) std::snprintf(in->msgBuffer, kClientMsgBufferSize, "The engine's text.\n");
        return answerList(out);
    },
    [](DBaseApiStatus*, wyqQryLogIn* in, wyqQueryOut* out) {
        // The copy keeps compareFnP, which LogArchiveGroupsByLogIdentity checks against the
        // descending insertion-date compare.
        gEngine->logIn = *in;
        return answerList(out);
    },
    [](DBaseApiStatus*, wyqQryPendIn*, wyqQueryOut* out) { return answerList(out); },
    [](DBaseApiStatus*, wyqRv5QryDBBIn*, wyqQueryOut* out) { return answerList(out); },
    [](DBaseApiStatus*, wyqRv5QryLogIn*, wyqQueryOut* out) { return answerList(out); },
    [](DBaseApiStatus*, wyqRv5QryPendIn*, wyqQueryOut* out) { return answerList(out); },
    [](DBaseApiStatus*, wyqRv5QryRollIn*, wyqQueryOut* out) { return answerList(out); },
    [](DBaseApiStatus*, wyqGetPrefIn* in) {
        // The index is the number of earlier calls, taken before the push: the first call gets 0,
        // so failPrefAt 2 fails the third call, and the test then expects three recorded ids.
        const int index = static_cast<int>(gEngine->prefIds.size());
        gEngine->prefIds.push_back(in->prefId);
        // Each value names its id, for example "/path/18" for id 18, so an expected line shows
        // which preference fills which field.
        std::snprintf(in->prefValue, kClientPrefValueSize, "/path/%d", in->prefId);
        return index == gEngine->failPrefAt ? gEngine->rc : 0;
    },
};

// Builds a response entry for a server from its file-space name "/<server>.KYVDBS". For server
// "alpha" that is "/alpha.KYVDBS". A different suffix is used in
// UnknownServerNameGoesOnWithItsText to get RC_FSNAME_NO_SERVER.
S_qryRespBackupData answer(const char* server, const char* hl, const char* ll, int day = 1) {
    S_qryRespBackupData entry;
    // Zeroing the whole entry, objInfo included, makes every field a test doesn't set read as
    // zero.
    std::memset(&entry, 0, sizeof entry);
    std::snprintf(entry.objName.fs, sizeof entry.objName.fs, "/%s.KYVDBS", server);
    std::snprintf(entry.objName.hl, sizeof entry.objName.hl, "%s", hl);
    std::snprintf(entry.objName.ll, sizeof entry.objName.ll, "%s", ll);
    entry.objState = 1;
    // Every entry gets the same insertion date, day 1 of month 2 unless day is given, so one date
    // text serves all rows of a test.
    entry.insDate.year = 2026;
    entry.insDate.mon = 2;
    entry.insDate.day = static_cast<uint8_t>(day);
    return entry;
}

// Writes the raw bytes through memcpy, so the offset needs no alignment; the caller keeps offset
// plus four inside objInfo.
void putU32(S_qryRespBackupData& entry, size_t offset, uint32_t value) {
    std::memcpy(entry.objInfo + offset, &value, sizeof value);
}
// Copies the terminator too (strlen plus one bytes), so the text reads back as a C string.
void putText(S_qryRespBackupData& entry, size_t offset, const char* text) {
    std::memcpy(entry.objInfo + offset, text, std::strlen(text) + 1);
}

// Database records as the mail-server query makes them (texts on the heap).
KyvDbInfo_t* database(const char* name, int logged, const char* group = nullptr, const char* tableSpace = nullptr) {
    // Texts are duplicated on the heap with strdup and freed by releaseDatabase. Records are RV5
    // exactly when a group is given; the group goes to className and tableSpace to rv5Group.
    KyvDbInfo_t* db = new KyvDbInfo_t();
    db->relativeName = strdup(name);
    db->dbTitle = strdup(name);
    db->sizeKB = 4;
    db->bLogged = logged;
    db->bIsRv5 = group != nullptr ? 1 : 0;
    db->className = group != nullptr ? strdup(group) : nullptr;
    db->rv5Group = tableSpace != nullptr ? strdup(tableSpace) : nullptr;
    return db;
}
// free ignores null, so the nullptr className and rv5Group of QFB records need no check; Kyvora
// tests pass this as the list's release function.
void releaseDatabase(KyvDbInfo_t* db) {
    std::free(db->relativeName);
    std::free(db->dbTitle);
    std::free(db->className);
    std::free(db->rv5Group);
    delete db;
}

class Listings : public ClientOutput {
protected:
    void SetUp() override {
        // The base SetUp runs first; TearDown reverses the order, clearing gEngine before the base
        // TearDown.
        ClientOutput::SetUp();
        gEngine = &engine;
        // The run record points at fixture members, so the listing's rc lands in holder and engine
        // text in msgBuffer, where the tests read them.
        run.optionsP = &options;
        run.rcP = &holder;
        run.apiStatusP = &apiStatus;
        run.msgBuffer = msgBuffer;
    }
    void TearDown() override {
        gEngine = nullptr;
        ClientOutput::TearDown();
    }
    // The texts of message 5409 printed, in order.
    std::vector<std::string> serversShown() {
        // Keeps only lines equal to message 5409 for "alpha" or "beta", in printed order, so a
        // server seen twice appears twice.
        std::vector<std::string> servers;
        for (const std::string& text : printed())
            for (const char* name : {"alpha", "beta"})
                if (text == message(5409, name)) servers.push_back(name);
        return servers;
    }
    // Counts printed lines equal to text as a whole; a line that merely contains it doesn't count.
    static size_t countOf(const std::string& text) {
        size_t count = 0;
        for (const std::string& each : printed()) count += each == text ? 1 : 0;
        return count;
    }

    FakeEngine engine;
    optionsInfo_s options;
    CFirstFailureRc holder;
    DBaseApiStatus apiStatus;
    char msgBuffer[kClientMsgBufferSize] = "";
    ClientRun run{};
};

// A mail database backup under "/mail", titled from ll without its slash: "/a1.qfb" gives "Title
// of a1.qfb"; the size is always 2048 bytes.
S_qryRespBackupData dbBackup(const char* server, const char* ll, int logged) {
    S_qryRespBackupData entry = answer(server, "/mail", ll);
    dbObjInfo_s info;
    std::memset(&info, 0, sizeof info);
    info.dbIsLogged = static_cast<uint32_t>(logged);
    info.dataObjSize = 2048;
    std::snprintf(info.dbTitle, sizeof info.dbTitle, "Title of %s", ll + 1);
    // The record goes to the start of objInfo, where the DB backup listing reads the logged flag,
    // size and title.
    std::memcpy(entry.objInfo, &info, sizeof info);
    return entry;
}

// Entries come in engine order beta, alpha, beta, alpha; SERVer "*" must regroup them to alpha
// then beta, with names sorted inside each group.
TEST_F(Listings, DBBackupRegroupsByServerForEveryServer) {
    engine.backups.addTail(dbBackup("beta", "/b1.qfb", 1));
    engine.backups.addTail(dbBackup("alpha", "/a2.qfb", 0));
    engine.backups.addTail(dbBackup("beta", "/b0.qfb", 1));
    engine.backups.addTail(dbBackup("alpha", "/a1.qfb", 1));
    dbInfo_s spec{};
    std::snprintf(spec.name, sizeof spec.name, "*");
    options.dbList.addTail(spec);
    options.subDir = 1;
    std::snprintf(options.server, sizeof options.server, "*");

    queryDBBackupWith(kFakeExports, run);
    EXPECT_EQ(holder, 0);
    // The request: the option record's list, its SERVer text itself, SUBDir, no point in time.
    EXPECT_EQ(engine.dbbIn.stVersion, 1);
    // Pointer equality shows the request uses the option record's own list and server buffer, not
    // copies.
    EXPECT_EQ(engine.dbbIn.dbInfoListP, &options.dbList);
    EXPECT_EQ(engine.dbbIn.serverName, options.server);
    EXPECT_EQ(engine.dbbIn.bSubDir, 1);
    // Year 0 stands for no point in time, since the listing never fills pointInTime.
    EXPECT_EQ(engine.dbbIn.pointInTime.year, 0);
    EXPECT_EQ(engine.dbbIn.msgBuffer, msgBuffer);

    EXPECT_EQ(serversShown(), (std::vector<std::string>{"alpha", "beta"}));
    const std::vector<std::string> out = printed();
    // One header line plus, for each of the two servers, a server line, a column head, two rows
    // and two separators: 1 + 2 × 6 = 13.
    ASSERT_EQ(out.size(), 1u + 2 * (2 + 2 + 2));
    EXPECT_EQ(out[0], message(5416));
    EXPECT_EQ(out[2], message(5410));
    // Rows by server and name; the logged column takes message 5788's or 5789's text.
    char date[DATE_TIME_TEXT_SIZE];
    dateDsdateToString(&engine.backups.getFirst()->insDate, date);
    char size[kFormatSizeTextSize];
    formatSizeInBytesToString(2048, size);
    char title[64];
    formatDisplayField("Title of a1.qfb", title, 15);
    // a1 was stored with logged 1 and takes message 5788's text; a2, logged 0, takes 5789's.
    EXPECT_EQ(out[3], message(5411, date, size, " A ", message(5788).c_str(), title, "mail/a1.qfb"));
    formatDisplayField("Title of a2.qfb", title, 15);
    EXPECT_EQ(out[4], message(5411, date, size, " A ", message(5789).c_str(), title, "mail/a2.qfb"));
    EXPECT_EQ(out[5], message(131));
    EXPECT_EQ(out[6], message(131));
    // Index 9 is beta's first row; it holds b0 even though the engine gave b1 first.
    EXPECT_NE(out[9].find("mail/b0.qfb"), std::string::npos);
}

// With a single named server there is no regrouping: each change of server in engine order starts
// a new server line, giving beta, alpha, beta.
TEST_F(Listings, DBBackupOfOneServerKeepsTheEnginesOrder) {
    engine.backups.addTail(dbBackup("beta", "/b1.qfb", 1));
    engine.backups.addTail(dbBackup("alpha", "/a1.qfb", 1));
    engine.backups.addTail(dbBackup("beta", "/b0.qfb", 1));
    std::snprintf(options.server, sizeof options.server, "beta");
    queryDBBackupWith(kFakeExports, run);
    EXPECT_EQ(serversShown(), (std::vector<std::string>{"beta", "alpha", "beta"}));
}

TEST_F(Listings, NoMatchIsReportedByTheEnginesTextAndIsNoFailure) {
    for (int rc : {112, 113}) {
        // Cleared each round, so each round's check sees only that round's line.
        clearPrinted();
        engine.rc = rc;
        queryDBBackupWith(kFakeExports, run);
        EXPECT_EQ(holder, 0);
        EXPECT_EQ(printed(), std::vector<std::string>{message(1, "The engine's text.\n")});
    }
    // Without clearPrinted here, the one line counted below is left over from the rc 113 round.
    engine.rc = 1117;
    queryDBBackupWith(kFakeExports, run);
    EXPECT_EQ(holder, 1117);
    EXPECT_EQ(printed().size(), 1u);  // only the earlier line: a failure prints nothing
}

TEST_F(Listings, UnknownServerNameGoesOnWithItsText) {
    // The "OTHER" suffix can't be mapped to a server. The entry is still listed under message
    // 5829's text, and the rc records RC_FSNAME_NO_SERVER.
    S_qryRespBackupData entry = dbBackup("alpha", "/a.qfb", 1);
    std::snprintf(entry.objName.fs, sizeof entry.objName.fs, "/alpha.OTHER");
    engine.backups.addTail(entry);
    queryPendingdbsWith(kFakeExports, run);
    EXPECT_EQ(holder, RC_FSNAME_NO_SERVER);
    EXPECT_EQ(countOf(message(5409, message(5829).c_str())), 1u);
}

TEST_F(Listings, PendingdbsWithoutEntriesPrintsOnlyItsNote) {
    // An empty result prints only note 5418 and isn't a failure.
    queryPendingdbsWith(kFakeExports, run);
    EXPECT_EQ(holder, 0);
    EXPECT_EQ(printed(), std::vector<std::string>{message(5418)});
}

TEST_F(Listings, RollForwardStates) {
    struct Row {
        uint32_t state;
        const char* before;  // line printed before the row, or null
        int stateMsg;        // 0: empty state text
    };
    // States 128 and 288 name their state in the row through 5834 and 5833. Every other value
    // prints its own line before the row and leaves the state text empty; for example, 7 prints
    // "Unknown state 7".
    const Row rows[] = {
        {128, nullptr, 5834}, {288, nullptr, 5833},          {32, "Backup pending\n", 0},
        {256, "Restore pending\n", 0}, {320, "Activation complete\n", 0}, {0, "Normal state\n", 0},
        {7, "Unknown state 7\n", 0},
    };
    for (const Row& row : rows) {
        S_qryRespBackupData entry = answer("alpha", "/inst/db1/TSP", "/mail/db.qfb");
        // The listing reads the state from the raw word at objInfo offset 112, written by putU32.
        putU32(entry, 112, row.state);
        putText(entry, offsetof(rv5ObjInfo_s, rv5Timestamp), "ALTDB");
        engine.backups.addTail(entry);
    }
    // An entry whose hl ends in FULL gives a row with "-" as its name and an empty ALTDB column,
    // since that text is never written for it.
    S_qryRespBackupData whole = answer("alpha", "/inst/db1/FULL", "/RV5DB");
    putU32(whole, 112, 128);
    engine.backups.addTail(whole);

    queryRV5RollforwardWith(kFakeExports, run);
    EXPECT_EQ(holder, 0);
    std::vector<std::string> expected{message(5429), message(5409, "alpha"), message(5430)};
    char date[DATE_TIME_TEXT_SIZE];
    // Rows are expected with the text of a zero date and a zero size, not the entries' insertion
    // date.
    nfDate zero{};
    dateNfDateToString(&zero, date);
    char size[kFormatSizeTextSize];
    formatSizeInBytesToString(0, size);
    for (const Row& row : rows) {
        if (row.before != nullptr) expected.push_back(message(1, row.before));
        const std::string stateText = row.stateMsg != 0 ? message(row.stateMsg) : "";
        expected.push_back(message(5431, date, size, "mail/db.qfb", "ALTDB", stateText.c_str()));
    }
    expected.push_back(message(5431, date, size, "-", "", message(5834).c_str()));
    expected.push_back(message(131));  // one separator after the server's group
    EXPECT_EQ(printed(), expected);

    // After freeAll the result is empty, and the listing prints only message 5432.
    clearPrinted();
    engine.backups.freeAll();
    queryRV5RollforwardWith(kFakeExports, run);
    EXPECT_EQ(printed(), std::vector<std::string>{message(5432)});
}

// An RV5 image head or member: size, offline flag, group text, RV5 database name (a member's
// title), table-space class.
S_qryRespBackupData rv5Answer(const char* server, const char* database, const char* tableSpace, const char* ll,
                              uint64_t size, uint32_t offline = 0) {
    // RV5 entries sit under "/inst/rv5" on day 3; the size is 64 bits wide and copied whole, the
    // flag and texts are written at their rv5ObjInfo_s offsets.
    S_qryRespBackupData entry = answer(server, "/inst/rv5", ll, 3);
    std::memcpy(entry.objInfo + offsetof(rv5ObjInfo_s, objSize), &size, sizeof size);
    putU32(entry, offsetof(rv5ObjInfo_s, offline), offline);
    putText(entry, offsetof(rv5ObjInfo_s, tsName), "GROUP");
    putText(entry, offsetof(rv5ObjInfo_s, tsClass), tableSpace);
    putText(entry, offsetof(rv5ObjInfo_s, rv5DbName), database);
    return entry;
}

TEST_F(Listings, Rv5BackupPrintsServerAndDatabaseLinesAndTheMembersOfDetail1) {
    // Images of DB1 (twice) and DB2 on alpha, and of DB2 on beta; the first holds two members.
    S_qryRespBackupData heads[] = {
        rv5Answer("alpha", "DB1", "TS1", "/ts1", 4096), rv5Answer("alpha", "DB1", "TS2", "/ts2", 8192),
        rv5Answer("alpha", "DB2", "TS3", "/ts3", 1024), rv5Answer("beta", "DB2", "TS4", "/ts4", 2048, 1)};
    // A table space for the first whole-database image; it carries the same two members.
    S_qryRespBackupData space = rv5Answer("alpha", "DB1", "TS1", "/TS1", 4096);
    S_qryRespBackupData members[] = {rv5Answer("alpha", "Member one", "", "/m1.qfb", 512),
                                     rv5Answer("alpha", "Member two", "", "/m2.qfb", 256)};
    auto memberList = [&](bool withMembers) {
        // Only the first head gets members. The member lists point into the members array on this
        // stack frame.
        auto* list = new CLinkedList<S_qryRespBackupData*>();
        if (withMembers)
            for (S_qryRespBackupData& member : members) list->addTail(&member);
        return list;
    };
    CLinkedList<TbspQryResp_t> tableSpaces(releaseTbspQryResp);
    // Every one of the four heads becomes a table-space group; only heads[0] holds members.
    for (S_qryRespBackupData& head : heads) tableSpaces.addTail({&head, memberList(&head == &heads[0])});
    CLinkedList<fullQryResp_t> databases(releaseFullQryResp);
    // The whole-database list takes heads 0, 1 and 3 (DB1 twice on alpha, DB2 on beta) and skips
    // heads[2]. Each gets a table-space list, filled only for heads[0].
    for (S_qryRespBackupData* head : {&heads[0], &heads[1], &heads[3]}) {
        auto* spaces = new CLinkedList<TbspQryResp_t>(releaseTbspQryResp);
        if (head == &heads[0]) spaces->addTail({&space, memberList(true)});
        databases.addTail({head, spaces});
    }

    auto sizeText = [](uint64_t bytes) {
        char text[kFormatSizeTextSize];
        formatSizeInBytesToString(bytes, text);
        return std::string(text);
    };
    auto field = [](const std::string& text, int width) {
        char out[512];
        formatDisplayField(text.c_str(), out, width);
        return std::string(out);
    };
    char date[DATE_TIME_TEXT_SIZE];
    dateDsdateToString(&heads[0].insDate, date);
    // The kind column of table-space rows is message 5832 padded to 10 characters.
    const std::string kind = field(message(5832), 10);
    auto tbspRow = [&](const char* tableSpace, uint64_t size) {
        return message(5423, date, sizeText(size).c_str(), " A ", kind.c_str(), tableSpace, "GROUP");
    };
    auto fullRow = [&](const char* database, uint64_t size, int kindMsg) {
        // The kind column is padded to 25. The expected rows use 5831 only for beta's DB2, the one
        // head with offline 1, and 5835 for alpha's rows.
        return message(5427, date, sizeText(size).c_str(), " A ", field(message(kindMsg), 25).c_str(), database);
    };
    auto memberTexts = [&](int idx, auto print) {
        const S_qryRespBackupData& member = members[idx];
        char name[OBJNAME_RELATIVE_SIZE];
        // The relative name is built from the member's hl and ll with the same helper the listing
        // uses, so the expected row agrees with it.
        buildRv5RelativeName(name, member.objName.hl, member.objName.ll);
        const char* title = idx == 0 ? "Member one" : "Member two";
        return print(sizeText(idx == 0 ? 512 : 256).c_str(), field(title, 15).c_str(), name);
    };
    auto tbspMember = [&](int idx) {
        return memberTexts(idx, [](const char* size, const char* title, const char* name) {
            return message(5425, size, title, name);
        });
    };
    auto fullMember = [&](int idx) {
        return memberTexts(idx, [](const char* size, const char* title, const char* name) {
            // Members of a whole-database image also name their table space, TS1.
            return message(5439, size, "TS1", title, name);
        });
    };
    const std::string sep = message(131);
    // Without members, separators come only at the end, one for each server group: two in all.
    const std::vector<std::string> tbspPlain{
        message(5409, "alpha"), message(5428, "DB1"), message(5422), tbspRow("TS1", 4096), tbspRow("TS2", 8192),
        message(5428, "DB2"), message(5422), tbspRow("TS3", 1024), message(5409, "beta"), message(5428, "DB2"),
        message(5422), tbspRow("TS4", 2048), sep, sep};
    const std::vector<std::string> fullPlain{
        message(5409, "alpha"), message(5426), fullRow("DB1", 4096, 5835), fullRow("DB1", 8192, 5835),
        message(5409, "beta"), message(5426), fullRow("DB2", 2048, 5831), sep, sep};
    struct Case {
        const char* name;
        bool full;
        int detail;
        std::vector<std::string> expected;
    };
    // Detail 2 prints table spaces like detail 0. For whole databases it adds separators and heads
    // between groups but still no member rows. Only detail 1 prints members, with message 5424 or
    // 5438 heading the member lines, even for groups that have no members.
    const Case cases[] = {
        {"table spaces", false, 0, tbspPlain},
        {"table spaces, detail 2 as 0", false, 2, tbspPlain},
        {"table spaces with members", false, 1,
         {message(5409, "alpha"), message(5428, "DB1"), message(5422), tbspRow("TS1", 4096), sep, message(5424),
          tbspMember(0), tbspMember(1), sep, message(5422), tbspRow("TS2", 8192), sep, message(5424), sep,
          message(5422), message(5428, "DB2"), message(5422), tbspRow("TS3", 1024), sep, message(5424), sep,
          message(5422), message(5409, "beta"), message(5428, "DB2"), message(5422), tbspRow("TS4", 2048), sep,
          message(5424), sep, sep}},
        {"whole databases", true, 0, fullPlain},
        {"whole databases, detail 2: heads between groups, no members", true, 2,
         {message(5409, "alpha"), message(5426), fullRow("DB1", 4096, 5835), sep, message(5426),
          fullRow("DB1", 8192, 5835), sep, message(5426), message(5409, "beta"), message(5426),
          fullRow("DB2", 2048, 5831), sep, sep}},
        {"whole databases with members", true, 1,
         {message(5409, "alpha"), message(5426), fullRow("DB1", 4096, 5835), sep, message(5438), fullMember(0),
          fullMember(1), sep, message(5426), fullRow("DB1", 8192, 5835), sep, message(5438), sep, message(5426),
          message(5409, "beta"), message(5426), fullRow("DB2", 2048, 5831), sep, message(5438), sep, sep}},
    };
    for (const Case& c : cases) {
        clearPrinted();
        const int rc = c.full ? displayFullQryList(databases, c.detail) : displayTbspQryList(tableSpaces, c.detail);
        EXPECT_EQ(rc, 0) << c.name;
        EXPECT_EQ(printed(), c.expected) << c.name;
    }
}

// The database column of a backup is the target a restore without a restore-into path writes
// to: stored names that lead outside the data folder (absolute once joined, or through "..")
// are never shown as a target, but told by message 5764 with the names as stored; the
// pending databases' names are those the restore recorded (an into name may be absolute).
TEST_F(Listings, ATargetThatLeadsOutsideItsFolderIsNeverShown) {
    enum Listing { kDBBackup, kPending, kRv5Member };
    struct Case {
        Listing listing;
        const char* hl;
        const char* ll;
        std::string column;
    } cases[] = {
        {kDBBackup, "/mail", "/a.qfb", "mail/a.qfb"},
        {kDBBackup, "//x", "/victim", message(5764, "//x", "/victim")},
        {kDBBackup, "/../../etc", "/passwd", message(5764, "/../../etc", "/passwd")},
        {kDBBackup, "/mail", "/..x.qfb", "mail/..x.qfb"},
        {kPending, "//restore", "/a.qfb", "/restore/a.qfb"},
        {kRv5Member, "/inst/TSP", "/m1.qfb", "m1.qfb"},
        {kRv5Member, "/inst/TSP", "//etc/x", message(5764, "/inst/TSP", "//etc/x")},
        {kRv5Member, "/inst/FULL/..", "/x.qfb", message(5764, "/inst/FULL/..", "/x.qfb")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hl) + c.ll);
        clearPrinted();
        engine.backups.freeAll();
        // Members are RV5 entries, the other listings take DB backup entries. hl is overwritten
        // next with the case's path.
        S_qryRespBackupData entry = c.listing == kRv5Member ? rv5Answer("alpha", "Member", "", c.ll, 512)
                                                            : dbBackup("alpha", c.ll, 1);
        std::snprintf(entry.objName.hl, sizeof entry.objName.hl, "%s", c.hl);
        std::string row;
        if (c.listing == kRv5Member) {
            S_qryRespBackupData head = rv5Answer("alpha", "DB1", "TS1", "/ts1", 4096);
            CLinkedList<TbspQryResp_t> groups(releaseTbspQryResp);
            auto* members = new CLinkedList<S_qryRespBackupData*>();
            members->addTail(&entry);
            groups.addTail({&head, members});
            EXPECT_EQ(displayTbspQryList(groups, 1), 0);
            ASSERT_GT(printed().size(), 6u);
            row = printed()[6];
        } else {
            engine.backups.addTail(entry);
            if (c.listing == kDBBackup)
                queryDBBackupWith(kFakeExports, run);
            else
                queryPendingdbsWith(kFakeExports, run);
            ASSERT_GT(printed().size(), 3u);
            row = printed()[3];
        }
        // The column ends the row.
        EXPECT_EQ(row.size() >= c.column.size() + 1 ? row.substr(row.size() - c.column.size() - 1) : row,
                  c.column + "\n");
    }
}

// A log backup on alpha: hl built by buildLogHl from the log number and identity. Number 2 gives
// ll "/S0000002.TXN". The size comes from sizeEstimate, 4096.
S_qryRespBackupData logBackup(const uint32_t words[4], uint32_t number) {
    S_qryRespBackupData entry = answer("alpha", "", "");
    std::snprintf(entry.objName.fs, sizeof entry.objName.fs, "/alpha.KYVLOGS");
    UNIVERSALDOCID logId;
    // The four 32-bit words fill the 16 bytes of the identity.
    std::memcpy(logId.Bytes, words, 16);
    buildLogHl(entry.objName.hl, '/', &number, &logId);
    std::snprintf(entry.objName.ll, sizeof entry.objName.ll, "/S%07u.TXN", number);
    entry.sizeEstimate.lo = 4096;
    return entry;
}

TEST_F(Listings, LogArchiveGroupsByLogIdentity) {
    const uint32_t first[4] = {0x1, 0x2, 0xABCDEF01, 0x4};
    const uint32_t second[4] = {0x5, 0x6, 0x7, 0x8};
    // Two logs share the first identity and one has the second, so there are two identity groups:
    // one with two rows, one with one.
    engine.backups.addTail(logBackup(first, 2));
    engine.backups.addTail(logBackup(first, 1));
    engine.backups.addTail(logBackup(second, 9));
    queryLogArchiveWith(kFakeExports, run);
    EXPECT_EQ(holder, 0);
    EXPECT_EQ(engine.logIn.compareFnP, &compareQryRespBackupDataBackInsDateDesc);

    char identity[64];
    UNIVERSALDOCID logId;
    std::memcpy(logId.Bytes, first, 16);
    formatLogIdentity(logId, identity, sizeof identity);
    // The words print as eight uppercase hex digits in the order second:first then fourth:third,
    // as the expected text shows.
    EXPECT_STREQ(identity, "OF00000002:00000001-ON00000004:ABCDEF01");
    EXPECT_EQ(countOf(message(5413, identity)), 1u);
    EXPECT_EQ(countOf(message(5413, "OF00000006:00000005-ON00000008:00000007")), 1u);
    // Each identity group repeats the server line, and each group adds two separators, giving
    // four.
    EXPECT_EQ(countOf(message(5409, "alpha")), 2u);
    EXPECT_EQ(countOf(message(5414)), 2u);
    EXPECT_EQ(countOf(message(131)), 4u);
    char date[DATE_TIME_TEXT_SIZE];
    dateDsdateToString(&engine.backups.getFirst()->insDate, date);
    char size[kFormatSizeTextSize];
    formatSizeInBytesToString(4096, size);
    // Only the row for log 2 matches. Its name shows ll without the leading slash.
    EXPECT_EQ(countOf(message(5415, date, "S0000002.TXN", " A ", size)), 1u);
}

TEST_F(Listings, KyvoraListsQfbFirstThenRv5ByGroupWithoutRegardToCase) {
    CLinkedList<KyvDbInfo_t*> databases(releaseDatabase);
    // Groups "Sales" and "sales" differ only in case and must share one group, headed by the first
    // spelling met; "Archive" sorts before it.
    databases.addTail(database("rv5/b.qfb", 1, "Sales", "TS2"));
    databases.addTail(database("mail/q1.qfb", 1));
    databases.addTail(database("rv5/a.qfb", 0, "Archive", "TS1"));
    databases.addTail(database("rv5/c.qfb", 1, "sales", "TS3"));
    databases.addTail(database("mail/q2.qfb", 0));
    engine.databases = &databases;
    std::snprintf(engine.server.serverName, sizeof engine.server.serverName, "alpha");
    std::snprintf(engine.server.buildText, sizeof engine.server.buildText, "5.0");
    engine.server.buildNumber = 166;
    engine.server.logStyle = 1;
    engine.server.rv5Enabled = 1;
    std::snprintf(engine.server.rv5Database, sizeof engine.server.rv5Database, "MAILDB");
    dbInfo_s spec{};
    std::snprintf(spec.name, sizeof spec.name, "*");
    options.dbList.addTail(spec);
    // Type 0 is sent as query type 2 and database kind 4, the same kind kyvoraDbKind gives for 0.
    options.queryType = 0;  // TYpe absent

    queryKyvoraWith(kFakeExports, run);
    EXPECT_EQ(holder, 0);
    EXPECT_EQ(engine.kyvIn.queryKind, 1);
    EXPECT_EQ(engine.kyvIn.logFilter, 1);
    EXPECT_EQ(engine.kyvIn.queryType, 2);
    EXPECT_EQ(engine.kyvIn.dbKind, 4);
    // The RV5 records left the engine's list (released through its release function).
    EXPECT_EQ(databases.getCount(), 2u);

    char size[kFormatSizeTextSize];
    formatSizeInBytesToString(4096, size);
    auto title = [](const char* text) {
        char field[64];
        formatDisplayField(text, field, 20);
        return std::string(field);
    };
    auto qfbRow = [&](const char* name, const char* logged) {
        char column[16];
        // The logged column is message 5788's or 5789's text formatted to its fixed width.
        formatLoggedColumn(message(logged[0] == 'Y' ? 5788 : 5789).c_str(), column, sizeof column);
        return message(5101, "", size, column, title(name).c_str(), name);
    };
    auto rv5Row = [&](const char* name, const char* tableSpace) {
        return message(5112, "", size, title(name).c_str(), tableSpace, name);
    };
    // QFB rows keep list order under 5100. RV5 rows follow under 5109, each group with 5118 and
    // 5119 heads and a 131 separator between groups.
    const std::vector<std::string> expected{
        message(5102, "alpha", "5.0", 166u), message(5104), message(5108, message(5788).c_str(), "MAILDB"),
        message(131), message(5100), qfbRow("mail/q1.qfb", "Yes"), qfbRow("mail/q2.qfb", "No"),
        message(5109), message(5118, "Archive"), message(5119), rv5Row("rv5/a.qfb", "TS1"),
        message(131), message(5118, "Sales"), message(5119), rv5Row("rv5/b.qfb", "TS2"),
        rv5Row("rv5/c.qfb", "TS3")};
    EXPECT_EQ(printed(), expected);
}

TEST_F(Listings, KyvoraWithoutSpecificationsShowsOnlyTheServer) {
    std::snprintf(engine.server.serverName, sizeof engine.server.serverName, "alpha");
    // A log style of 9 still leaves the server line followed only by 5105, since the engine gives
    // no database list without specifications.
    engine.server.logStyle = 9;
    queryKyvoraWith(kFakeExports, run);
    EXPECT_EQ(printed(), (std::vector<std::string>{message(5102, "alpha", "", 0u), message(5105)}));
}

TEST_F(Listings, KyvoraDatabaseKindFromType) {
    const struct {
        uint32_t type;
        int kind;
    } cases[] = {{1, 1}, {2, 2}, {0, 4}, {3, 4}};
    for (const auto& c : cases) EXPECT_EQ(kyvoraDbKind(c.type), c.kind) << c.type;
}

TEST_F(Listings, LoggedColumnHasSixCharacters) {
    for (const char* text : {"No", "Yes"}) {
        char column[16];
        formatLoggedColumn(text, column, sizeof column);
        // "No" and "Yes" both come out as six characters starting with a blank, so the column
        // lines up whatever the text.
        EXPECT_EQ(std::strlen(column), 6u) << text;
        EXPECT_EQ(column[0], ' ');
    }
    EXPECT_EQ(message(5788), "Yes");
    EXPECT_EQ(message(5789), "No");
}

TEST_F(Listings, PreferencesInTheirOrderWithRetentionNo) {
    // A prune value of -1 shows as "No" in the second line. The log file name is taken from the
    // options, not from the engine.
    options.logPruneDays = -1;
    options.rv5Sessions = 0;
    std::snprintf(options.logFile, sizeof options.logFile, "kyvqrt.log");
    queryPreferencesWith(kFakeExports, run);
    EXPECT_EQ(holder, 0);
    // The preferences are asked for in this fixed order, 28 ids in all, each once.
    EXPECT_EQ(engine.prefIds, (std::vector<int>{22, 24, 3, 4, 30, 32, 25, 5, 33, 27, 26, 18, 0, 1, 19, 34, 20, 39, 40,
                                                31, 6, 9, 10, 11, 14, 15, 16, 17}));
    const std::vector<std::string> out = printed();
    ASSERT_EQ(out.size(), 3u);
    // Values from ids 0, 1, 18 and 19 land in the first line, id 26's in the second, as their
    // "/path/<id>" texts show.
    EXPECT_EQ(out[0], message(5244, "/path/0", "/path/1", 0, 0, 0u, "/path/18", "/path/19"));
    EXPECT_EQ(out[1], message(6033, "kyvqrt.log", "No", "No", "/path/26", 0u, "No", 0, "No", "No", 0u, 0u, 0u));
    EXPECT_EQ(out[2], message(5245, "", "", "", "", "No", "", 1, ""));
}

TEST_F(Listings, PreferencesStopAtTheFirstFailure) {
    engine.rc = RC_INI_NOT_FOUND;
    // Index 2 is the third call, id 3. The listing names it BUFFers in the error text.
    engine.failPrefAt = 2;  // BUFFers
    queryPreferencesWith(kFakeExports, run);
    EXPECT_EQ(holder, RC_INI_NOT_FOUND);
    EXPECT_EQ(engine.prefIds.size(), 3u);
    // Nothing is printed once a preference fails; the three lines come only after all the values
    // are read.
    EXPECT_TRUE(printed().empty());
    char expected[kClientMsgBufferSize];
    agentRcText(RC_INI_NOT_FOUND, expected, sizeof expected, "BUFFers");
    // The run's message buffer holds the agent text for the code, naming the failed preference.
    EXPECT_STREQ(msgBuffer, expected);
}

TEST_F(Listings, VornserverShowsTheSession) {
    queryVornserverWith(kFakeExports, run);
    EXPECT_EQ(holder, 0);
    ASSERT_EQ(printed().size(), 1u);
    // The session id, version and level come from the fake export. Every other field is empty or
    // zero, except message 5401's text.
    EXPECT_EQ(printed()[0], message(5403, "NODE1", "", 5, 5, "3.1", "", "", 0, 0, 0, 0, message(5401).c_str(), "",
                                    "", ""));
}

}  // namespace
