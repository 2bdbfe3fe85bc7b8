// The RV5 request functions against a mail stand-in build that lacks one RV5 entry point: set-up
// succeeds without RV5 support, every RV5 member writes its activity-log entry and returns 1133
// without running its request, and the current request is withdrawn.
#include <gtest/gtest.h>

#include <functional>

#include "common/ut/bounded.h"
#include "engine/enginefixture.h"
#include "engine/rv5members.h"
#include "mailapi/kyvapi.h"
#include "rv5/inactrv5eri.h"

namespace enginetest {
namespace {

// Runs each RV5 request function against a mail-server build that lacks one RV5 entry point, so
// set-up succeeds with m_bRv5Supported clear. Each row of the case table calls one eri member with
// arguments picked to show in its activity-log entry; the loop then checks what every row shares:
// RC_RV5_NOT_SUPPORTED, no database object left in gDBaseEriObjP, an untouched message buffer, and
// exactly the expected entries appended after those already logged. The last test goes through the
// exported wyqRv5ArchiveLog, which, unlike the members, writes kNoRv5Text into the buffer.
const char kNoRv5Text[] = "ZLD5138E RV5 support is not enabled for this mail server.\n";

// The lambdas get the fixture by reference, so these arguments live as long as the test; the char
// arrays are the writable buffers some members take.
class NoRv5Test : public EngineFixture {
public:
    // A writable empty string for parameters that take char* rather than const char*.
    char empty[1] = "";
    CLinkedList<dbInfo_s> names;
    CLinkedList<S_qryRespBackupData> pending;
    // text3 must hold an RV5 database name, hence its own size constant.
    char text1[256] = {}, text2[256] = {}, text3[kRv5DbNameTextSize] = {};
    CLinkedList<Rv5InactLogInfo_t> ranges;
    // The year is two big-endian bytes: 0x07 * 256 + 0xEA = 7 * 256 + 234 = 2026, then month 12,
    // day 1 and 10:20:30, which the restore entry prints as "12/01/2026 10:20:30".
    nfDate pit{{0x07, 0xEA}, 12, 1, 10, 20, 30};  // 2026, big-endian
};

// One row per member: a name for the trace, the call itself, and the entries it must append in
// order.
struct MemberCase {
    const char* name;
    std::function<int(NoRv5Test&)> call;
    std::vector<std::string> entries;  // the activity-log texts it writes; empty: only checked for 1133
};

TEST_F(NoRv5Test, EveryRv5MemberWritesItsEntryAndReturns1133) {
    // Set-up itself succeeds here; only the RV5 flag below records the missing entry point.
    ASSERT_EQ(setup({}), RC_OK) << buffer();
    ASSERT_NE(gKyvApiObjP, nullptr);
    ASSERT_EQ(gKyvApiObjP->m_bRv5Supported, 0);
    // Two names, so entries show the comma-joined list "MAILTS1,MAILTS2".
    addName(names, "MAILTS1");
    addName(names, "MAILTS2");
    // One pending record gives the first activation row a non-empty pending list.
    pending.addTail(S_qryRespBackupData{});
    const MemberCase cases[] = {
        {"full backup",
         [](NoRv5Test& t) {
             // The entry is written from these arguments, yet the request never runs, so none of
             // them reaches the mail or storage layer.
             return eriRv5FullBackup(nullptr, nullptr, 1000, 0, 2, 64, 1, 2, 1024, 1, 1, 0, 0, 1, 0, 1,
                                     t.prefs.c_str(), "opt", "NODE1", "pw", "INST1", "kyvuser", "", nullptr, nullptr,
                                     t.msgBuffer);
         },
         {"Full backup: buffers 2, buffer size 64 KB, subdirectories No, mount wait Yes, RV5-held databases Yes, "
          "options file opt, node NODE1."}},
        {"selective",
         [](NoRv5Test& t) {
             return eriRv5SelectiveBackup(nullptr, nullptr, &t.names, 1000, 2, 1024, 1, 1, 0, 1, 1, 0,
                                          t.prefs.c_str(), "opt", "NODE1", "pw", "INST1", "kyvuser", "", nullptr,
                                          nullptr, t.msgBuffer);
         },
         {"Selective RV5 backup of MAILTS1,MAILTS2: whole database Yes, options file opt, node NODE1."}},
        {"restore",
         [](NoRv5Test& t) {
             // Null into and container paths appear as "<NULL>" in the entry, and pit supplies its
             // point in time.
             return eriRv5Restore(nullptr, nullptr, &t.names, nullptr, 1000, 2, 1024, 1, 1, 0, 0, 1, 1, 0, 0, 0, 1,
                                  nullptr, "KYVDB", nullptr, "opt", "NODE1", "pw", t.prefs.c_str(), "ALTDB", nullptr,
                                  "logs", "INST1", "kyvuser", "", &t.pit, nullptr, nullptr, nullptr, t.msgBuffer);
         },
         {"RV5 restore of MAILTS1,MAILTS2: whole database No, alternate database ALTDB, into <NULL>, log path logs, "
          "container path <NULL>.",
          "RV5 restore (continued): in place No, pick Yes, point in time 12/01/2026 10:20:30, RV5 database KYVDB, "
          "server <NULL>, prepare Yes, replace Yes, options file opt, node NODE1."}},
        {"roll-forward",
         [](NoRv5Test& t) {
             // No point in time is passed, so that part of the entry stays empty.
             return eriRv5RollForward(nullptr, nullptr, 1000, &t.names, nullptr, 1, 0, 1, "ALTDB", "opt", "NODE1",
                                      "pw", t.prefs.c_str(), "target", "INST1", "kyvuser", "", nullptr, nullptr,
                                      nullptr, nullptr, t.text2, t.text3, t.text1, t.msgBuffer);
         },
         {"RV5 roll-forward of MAILTS1,MAILTS2: apply logs Yes, point in time , prepare Yes, pick No."}},
        {"activation with a pending list",
         [](NoRv5Test& t) {
             // Pick and replace flags set: they show as Yes in the entry.
             return eriRv5Activatedbs(nullptr, nullptr, 1000, &t.names, &t.pending, 0, 1, 0, 1, 0, 1, 60, "into",
                                      "opt", "NODE1", "pw", t.prefs.c_str(), "INST1", t.empty, t.empty, t.empty,
                                      "ALTDB", nullptr, nullptr, t.msgBuffer);
         },
         {"RV5 activation of MAILTS1,MAILTS2: into into, alternate database , pick Yes, inactive No, replace Yes, "
          "lock group No, isolate Yes."}},
        {"activation without a pending list",
         [](NoRv5Test& t) {
             // Same member with a null pending list, a null into path and every flag zero, so the
             // entry reads "into <NULL>" and each flag No.
             return eriRv5Activatedbs(nullptr, nullptr, 1000, &t.names, nullptr, 0, 0, 0, 0, 0, 0, 60, nullptr, "opt",
                                      "NODE1", "pw", t.prefs.c_str(), "INST1", t.empty, t.empty, t.empty, "ALTDB",
                                      nullptr, nullptr, t.msgBuffer);
         },
         {"RV5 activation of MAILTS1,MAILTS2: into <NULL>, alternate database ALTDB, pick No, inactive No, replace "
          "No, lock group No, isolate No."}},
        {"archive log",
         [](NoRv5Test& t) {
             // The entry names only the options file and node.
             return eriRv5ArchiveLog(nullptr, nullptr, 1000, 0, "opt", "NODE1", "pw", t.prefs.c_str(), "INST1",
                                     "kyvuser", "", nullptr, nullptr, t.msgBuffer);
         },
         {"RV5 log archive: options file opt, node NODE1."}},
        {"inactivation",
         [](NoRv5Test& t) {
             // A null server shows as "<NULL>", as in the plain inactivation.
             return eriRv5InactivateObjs("NODE1", "opt", "pw", nullptr, "KYVDB", "INST1", "kyvuser", "",
                                         t.prefs.c_str(), nullptr, nullptr, t.msgBuffer, t.text1, t.text2, &t.ranges,
                                         t.text3);
         },
         {"Inactivation of archived logs: node NODE1, options file opt, server <NULL>."}},
        {"backup query",
         [](NoRv5Test& t) {
             CLinkedList<S_qryRespBackupData> results;
             // Nothing runs, so the results list must stay empty.
             const int rc = eriRv5QueryDbBackup(nullptr, nullptr, &t.names, 0, 0, 1, &results, nullptr, "INST1",
                                                "kyvuser", "", nullptr, t.prefs.c_str(), t.msgBuffer, nullptr, 0);
             EXPECT_EQ(results.getCount(), 0u);
             return rc;
         },
         {"Query of the RV5 backups of MAILTS1,MAILTS2: whole database Yes, inactive No, RV5 database <NULL>, server "
          "<NULL>, options file <NULL>, node <NULL>."}},
        {"roll-forward query",
         [](NoRv5Test& t) {
             CLinkedList<S_qryRespBackupData> results;
             // This member takes the results list by reference, not by pointer.
             return eriRv5QueryRollForward(results, t.prefs.c_str(), t.msgBuffer);
         },
         {"Query of the RV5 table spaces awaiting roll-forward."}},
        {"delete alternate",
         [](NoRv5Test& t) {
             return eriRv5DeleteAlt(t.prefs.c_str(), "ALTDB", "kyvuser", "", nullptr, t.msgBuffer);
         },
         {"Deletion of the alternate RV5 database ALTDB."}},
        {"password update",
         [](NoRv5Test& t) {
             return eriUpdateRv5Pwd("old", "new", t.prefs.c_str(), "kyvuser", nullptr, t.msgBuffer);
         },
         {"Update of the stored RV5 password."}},
    };
    for (const MemberCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Counted first so only the entries this row appends are compared.
        const size_t before = activityTexts().size();
        // Preloaded text: the members must not touch the buffer when refusing.
        utCopy(msgBuffer, sizeof msgBuffer, "as it was");
        EXPECT_EQ(row.call(*this), RC_RV5_NOT_SUPPORTED);
        EXPECT_EQ(gDBaseEriObjP, nullptr);
        EXPECT_EQ(buffer(), "as it was");
        const std::vector<std::string> texts = activityTexts();
        EXPECT_EQ(texts.size(), before + row.entries.size());
        // On a count mismatch the index loop would read past the end of texts, so the row stops
        // here.
        if (texts.size() != before + row.entries.size()) continue;
        for (size_t index = 0; index < row.entries.size(); ++index)
            EXPECT_EQ(texts[before + index], row.entries[index]);
    }
}

TEST_F(NoRv5Test, TheExportWritesTheTextOf1133) {
    ASSERT_EQ(setup({}), RC_OK) << buffer();
    // The export is given an RV5 user in its options before it runs.
    utCopy(options.rv5User, sizeof options.rv5User, "kyvuser");
    // Field order: version 1, the options, four null pointers, then the message buffer.
    wyqRv5ArchiveLogIn in{1, &options, nullptr, nullptr, nullptr, nullptr, msgBuffer};
    // Cleared so the check below sees exactly the text the export writes.
    msgBuffer[0] = '\0';
    EXPECT_EQ(wyqRv5ArchiveLog(&in), RC_RV5_NOT_SUPPORTED);
    // Unlike the members, the export writes the text of 1133 itself.
    EXPECT_EQ(buffer(), kNoRv5Text);
}

}  // namespace
}  // namespace enginetest
