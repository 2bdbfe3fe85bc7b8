// The RV5 exports' own checks (RV5 user, restore arguments, activation target, the alternate
// database's name, the stubs, the inactivation's list) and the RV5 roll-forward query over the
// RV5 pending file, with the mail stand-in that offers RV5.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "common/ut/bounded.h"
#include "engine/enginefixture.h"
#include "engine/rv5pendingentry.h"
#include "engine/rv5members.h"
#include "rv5/inactrv5eri.h"
#include "rv5/rv5pending.h"

namespace enginetest {
namespace {

const char kNoUserText[] = "ZLD5145E The RV5 user is not set. Set the RV5USER option or preference and try again.\n";
const char kOneSpecText[] =
    "ZLD5716E A table-space restore restores from one backup: give one specification or choose one backup, of one "
    "time.\n";
const char kWildcardText[] =
    "ZLD5717E A table-space restore needs the name of one table space; wildcards are not allowed.\n";
const char kInPlaceText[] = "ZLD5719E INPlace is allowed only for a full restore without named databases.\n";
const char kAbsoluteText[] = "ZLD5143E The INTO path must be relative to the data directory.\n";
const char kInternalText[] = "ZLD0003E An internal processing error occurred: the request was incomplete or not valid.\n";

// Fixture of the RV5 export tests: it adds to EngineFixture the helpers that set the RV5 user,
// force a failed set-up, count activity texts and build or write RV5 pending entries.
class Rv5ExportsTest : public EngineFixture {
public:
    // A non-empty RV5 user gets past the user check, so later checks or the guard decide the
    // outcome; utCopy is bounded by the field's size.
    void fillRv5User() { utCopy(options.rv5User, sizeof options.rv5User, "kyvuser"); }
    // A set-up that fails after the message catalog was opened (an option that is not known).
    void failSetUp() {
        // An unknown option makes set-up stop at kStageCatalog with a non-OK code, so the guard
        // refuses any request that passes its own checks, and nothing else runs.
        ASSERT_NE(setup({"incremental", "a.qfb", "-NOSUCHOPTION=1"}), RC_OK);
        ASSERT_EQ(out.stage, kStageCatalog);
        // The set-up's refusal text is cleared, so the buffer then holds only what the export
        // under test writes.
        msgBuffer[0] = '\0';
    }
    // The number of activity-log texts; comparing it before and after a call shows whether a
    // request function ran and logged.
    size_t logSize() { return activityTexts().size(); }

    // One RV5 pending entry of the alternate database alt in the given state.
    static S_qryRespBackupData pendingEntry(const std::string& ll, const std::string& alt, uint32_t state) {
        return rv5PendingEntry(ll, alt, state);
    }
    void addPending(const std::string& ll, const std::string& alt, uint32_t state) {
        const S_qryRespBackupData entry = pendingEntry(ll, alt, state);
        // Writes the entry into the pending file of the name alpha (install + "alpha.rv5pend", see
        // pendingFile), with the preferences file as context; the test stops if that fails.
        ASSERT_EQ(pdbAddRv5PendingDBEntry(&entry, "alpha", prefs.c_str()), RC_OK);
    }
    std::string pendingFile() { return install + "alpha.rv5pend"; }
    static std::string altOf(const S_qryRespBackupData& entry) {
        // One byte more than kRv5RestoreDbNameSize, to hold the terminator after a name of full
        // length.
        char name[kRv5RestoreDbNameSize + 1];
        getRv5RestoreDbName(entry, name, sizeof name);
        return name;
    }
};

// ---- The RV5 user check ---------------------------------------------------------------------------

TEST_F(Rv5ExportsTest, AnEmptyRv5UserIsRefusedBeforeAnythingRuns) {
    // Set-up succeeds but options.rv5User stays empty, so each export below must refuse on the
    // user check alone.
    ASSERT_EQ(setup({}), RC_OK) << buffer();
    CLinkedList<dbInfo_s> names;
    addName(names, "MAILTS1");
    wyqRv5RollForwardOut rollOut{};
    // Six exports, each given only the options and the buffer (plus a list where its checks read
    // one); the user check must come before any use of the missing records.
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"full backup",
         [&] {
             wyqRv5FullBackupIn in{1, nullptr, &options, nullptr, nullptr, nullptr, nullptr, msgBuffer};
             return wyqRv5FullBackup(&in);
         }},
        {"selective",
         [&] {
             wyqRv5SelectiveIn in{};
             in.dbInfoListP = &names;
             in.optionsP = &options;
             in.msgBuffer = msgBuffer;
             return wyqRv5Selective(&in);
         }},
        {"archive log",
         [&] {
             wyqRv5ArchiveLogIn in{1, &options, nullptr, nullptr, nullptr, nullptr, msgBuffer};
             return wyqRv5ArchiveLog(&in);
         }},
        {"roll-forward",
         [&] {
             wyqRv5RollForwardIn in{};
             in.optionsP = &options;
             in.msgBuffer = msgBuffer;
             return wyqRv5RollForward(&in, &rollOut);
         }},
        {"delete alternate",
         [&] {
             wyqRv5DeleteAltIn in{1, &options, nullptr, nullptr, nullptr, msgBuffer};
             return wyqRv5DeleteAlt(&in);
         }},
        {"restore",
         [&] {
             wyqRv5RestoreIn in{};
             in.dbInfoListP = &names;
             in.optionsP = &options;
             in.msgBuffer = msgBuffer;
             return wyqRv5Restore(&in);
         }},
    };
    // The log count is taken once, so any entry added by any of the six calls fails the check at
    // the end.
    const size_t entries = logSize();
    for (const auto& call : calls) {
        SCOPED_TRACE(call.first);
        // The buffer starts non-empty, so the expected text proves it is replaced and not appended
        // to.
        utCopy(msgBuffer, sizeof msgBuffer, "old text");
        EXPECT_EQ(call.second(), RC_RV5_NO_USER);
        EXPECT_EQ(buffer(), kNoUserText);
    }
    EXPECT_EQ(logSize(), entries) << "no request function ran";
}

TEST_F(Rv5ExportsTest, RestoreChecksItsUserEvenAfterAFailedSetUp) {
    // Even after a failed set-up the user check still runs first: without a user the result is
    // RC_RV5_NO_USER, not the guard's refusal.
    failSetUp();
    wyqRv5RestoreIn in{};
    in.optionsP = &options;
    in.msgBuffer = msgBuffer;
    EXPECT_EQ(wyqRv5Restore(&in), RC_RV5_NO_USER);
    EXPECT_EQ(buffer(), kNoUserText);
    fillRv5User();
    msgBuffer[0] = '\0';
    // With the user set, the argument checks pass (no lists given) and the failed set-up's guard
    // refuses, leaving the cleared buffer empty.
    EXPECT_EQ(wyqRv5Restore(&in), RC_GUARD_REFUSED) << "the checks passed, the guard refused";
    EXPECT_EQ(buffer(), "");
}

// ---- The restore's argument checks ------------------------------------------------------------

struct RestoreCase {
    // Each row describes one restore request: its specifications (or a null list), how many
    // backups to pass, the full and inplace options, and the expected code and text.
    const char* name;
    std::vector<std::string> specifications;
    bool nullSpecifications;
    int backups;
    int32_t full;
    int32_t inplace;
    int rc;
    const char* text;
};

TEST_F(Rv5ExportsTest, RestoreRefusesArgumentsThatDoNotFitTogether) {
    // Rows refused by argument checks expect RC_RV5_BAD_ARGUMENTS and their text; rows whose
    // arguments fit reach the guard, which refuses with RC_GUARD_REFUSED and no text. For example,
    // {"a.qfb"} with full=1 and inplace=1 is refused because INPlace needs a full restore without
    // named databases, while the same options with an empty or null list pass.
    const RestoreCase cases[] = {
        {"two specifications", {"MAILTS1", "MAILTS2"}, false, 0, 0, 0, RC_RV5_BAD_ARGUMENTS, kOneSpecText},
        {"two backups", {}, false, 2, 0, 0, RC_RV5_BAD_ARGUMENTS, kOneSpecText},
        {"a wildcard", {"MAIL*"}, false, 0, 0, 0, RC_RV5_BAD_ARGUMENTS, kWildcardText},
        {"in place for table spaces", {"MAILTS1"}, false, 0, 0, 1, RC_RV5_BAD_ARGUMENTS, kInPlaceText},
        {"in place with named databases", {"a.qfb"}, false, 0, 1, 1, RC_RV5_BAD_ARGUMENTS, kInPlaceText},
        {"in place, full, empty list", {}, false, 0, 1, 1, RC_GUARD_REFUSED, ""},
        {"in place, full, no list", {}, true, 0, 1, 1, RC_GUARD_REFUSED, ""},
        {"one table space", {"MAILTS1"}, false, 1, 0, 0, RC_GUARD_REFUSED, ""},
        {"full with names", {"a.qfb", "b.qfb"}, false, 3, 1, 0, RC_GUARD_REFUSED, ""},
    };
    // The failed set-up makes the guard the last stop, so a row with fitting arguments ends there
    // and no restore is started.
    failSetUp();
    fillRv5User();
    for (const RestoreCase& row : cases) {
        SCOPED_TRACE(row.name);
        CLinkedList<dbInfo_s> names;
        for (const std::string& name : row.specifications) addName(names, name);
        CLinkedList<S_qryRespBackupData> backups;
        // A pending entry serves as a backup record; only the list's count matters to these
        // checks.
        for (int index = 0; index < row.backups; ++index) backups.addTail(pendingEntry("/x", "ALT", 0));
        options.full = row.full;
        options.inplace = row.inplace;
        wyqRv5RestoreIn in{};
        in.dbInfoListP = row.nullSpecifications ? nullptr : &names;
        in.VornBUInfoListP = &backups;
        in.optionsP = &options;
        in.msgBuffer = msgBuffer;
        // Refused rows start with text to be overwritten; guard rows start empty, since the guard
        // adds nothing.
        utCopy(msgBuffer, sizeof msgBuffer, row.rc == RC_GUARD_REFUSED ? "" : "replaced");
        EXPECT_EQ(wyqRv5Restore(&in), row.rc);
        EXPECT_EQ(buffer(), row.text);
        // The restore must leave the backup list with the same number of entries it was given.
        EXPECT_EQ(backups.getCount(), static_cast<unsigned>(row.backups)) << "the caller's list is not changed";
    }
}

// ---- The activation's target, the alternate database's name ------------------------------------

TEST_F(Rv5ExportsTest, ActivationRefusesAnAbsoluteTarget) {
    ASSERT_EQ(setup({}), RC_OK) << buffer();
    fillRv5User();
    // Modifiable arrays, because szIntoPath takes a char pointer.
    char absolute[] = "/restored";
    char relative[] = "restored";
    struct Row {
        const char* name;
        char* into;
        const char* intoOption;
        bool refused;
    };
    // The target comes from the argument or, when that is null, from the INTO option; a leading
    // slash in either is refused, while a relative or empty target lets the activation run.
    const Row rows[] = {
        {"absolute", absolute, "", true},
        {"absolute INTO value", nullptr, "/restored", true},
        {"relative", relative, "", false},
        {"empty", nullptr, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        utCopy(options.into, sizeof options.into, row.intoOption);
        msgBuffer[0] = '\0';
        const size_t entries = logSize();
        wyqRv5ActivateIn in{};
        in.optionsP = &options;
        in.szIntoPath = row.into;
        // The scripted password callback answers any prompt the activation makes once it runs.
        in.pwCallbackP = scriptedPassword;
        in.msgBuffer = msgBuffer;
        const int rc = wyqRv5Activate(&in);
        if (row.refused) {
            EXPECT_EQ(rc, RC_RV5_INTO_ABSOLUTE);
            EXPECT_EQ(buffer(), kAbsoluteText);
            // An absolute target is refused before the activation logs anything.
            EXPECT_EQ(logSize(), entries);
        } else {
            EXPECT_NE(rc, RC_RV5_INTO_ABSOLUTE);
            const std::vector<std::string> texts = activityTexts();
            ASSERT_GT(texts.size(), entries) << "the activation ran";
            // rfind with position 0 tests for a prefix: the first new activity text must start
            // with the activation's line.
            EXPECT_EQ(texts[entries].rfind("RV5 activation of : into ", 0), 0u) << texts[entries];
        }
    }
}

// The first specification "ABCDEFGHIJ" is cut to its first eight characters, ABCDEFGH; once dbList
// is empty, the rv5AltDbName option ALTOPT is used instead.
TEST_F(Rv5ExportsTest, DeleteAltTakesEightCharactersOfTheFirstSpecificationElseTheOption) {
    ASSERT_EQ(setup({}), RC_OK) << buffer();
    fillRv5User();
    utCopy(options.rv5AltDbName, sizeof options.rv5AltDbName, "ALTOPT");
    addName(options.dbList, "ABCDEFGHIJ");
    wyqRv5DeleteAltIn in{1, &options, nullptr, nullptr, scriptedPassword, msgBuffer};
    // Without an RV5 pending file nothing is dropped.
    EXPECT_EQ(wyqRv5DeleteAlt(&in), RC_NO_FILE_SIZE);
    // The deletion is logged under the derived name before the pending-file lookup fails.
    EXPECT_TRUE(logged("Deletion of the alternate RV5 database ABCDEFGH.")) << activityTexts().back();
    EXPECT_EQ(buffer(), "ZLD5850E The alternate RV5 database ABCDEFGH has no entry in the RV5 pending list; it is "
                        "not deleted. A restore into it that was stopped before its end leaves no entry: run that "
                        "kyvqrtc RV5RESTore command again to complete it, then delete the database.\n");
    // Emptying the specification list makes the name fall back to the option.
    options.dbList.freeAll();
    msgBuffer[0] = '\0';
    EXPECT_EQ(wyqRv5DeleteAlt(&in), RC_NO_FILE_SIZE);
    EXPECT_TRUE(logged("Deletion of the alternate RV5 database ALTOPT.")) << activityTexts().back();
}

// ---- The stubs ------------------------------------------------------------------------------------

TEST_F(Rv5ExportsTest, EachStubPrintsItsLineAndFails) {
    // Each stub prints its line to standard output and returns RC_INTERNAL_ERROR; the expected
    // lines differ in a leading space, so each is matched exactly.
    ASSERT_EQ(setup({}), RC_OK) << buffer();
    CLinkedList<logInfo_s> logNames;
    const std::vector<std::tuple<const char*, std::function<int()>, const char*>> stubs = {
        {"full activate",
         [&] {
             wyqRv5FullActivateIn in{1, &options, nullptr, nullptr, nullptr, msgBuffer};
             return wyqRv5FullActivate(&in);
         },
         " eriRv5FullActivate not implemented\n"},
        {"full restore",
         [&] {
             wyqRv5FullRestoreIn in{1, &options, nullptr, nullptr, nullptr, nullptr, nullptr, msgBuffer};
             return wyqRv5FullRestore(&in);
         },
         " eriRv5FullRestore not implemented\n"},
        {"log restore by names",
         [&] {
             // The log restore has one stub line whether it is given a list of log names (this
             // row) or none (the next row).
             wyqRv5RestoreLogIn in{};
             in.logInfoList = &logNames;
             in.optionsP = &options;
             in.msgBuffer = msgBuffer;
             return wyqRv5RestoreLog(&in);
         },
         "eriRv5RestoreLogArchive not implemented\n"},
        {"log restore by backups",
         [&] {
             wyqRv5RestoreLogIn in{};
             in.optionsP = &options;
             in.msgBuffer = msgBuffer;
             return wyqRv5RestoreLog(&in);
         },
         "eriRv5RestoreLogArchive not implemented\n"},
        {"log query",
         [&] {
             CLinkedList<S_qryRespBackupData> results;
             // The log query gets null records and must leave the result list empty.
             const int rc = eriRv5QueryLogBackup(nullptr, nullptr, 0, &results, nullptr, msgBuffer);
             EXPECT_EQ(results.getCount(), 0u);
             return rc;
         },
         " eriRv5QueryLogBackup not implemented\n"},
    };
    for (const auto& stub : stubs) {
        SCOPED_TRACE(std::get<0>(stub));
        msgBuffer[0] = '\0';
        // Standard output is captured around the call alone, so only the stub's own line is
        // compared.
        testing::internal::CaptureStdout();
        const int rc = std::get<1>(stub)();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::get<2>(stub));
        EXPECT_EQ(rc, RC_INTERNAL_ERROR) << "nothing was done: never reported as success";
        // The log query writes nothing to the buffer, so the internal-error text is checked only
        // for the wyq exports.
        if (std::string(std::get<0>(stub)) != "log query") {
            EXPECT_EQ(buffer(), kInternalText);
        }
    }
}

// ---- The inactivation's list --------------------------------------------------------------------

TEST_F(Rv5ExportsTest, InactivationHandsItsListAlsoWhenRefused) {
    // No set-up runs: a failed final code at kStageParsed makes the guard refuse.
    initializeOptions(options);
    finalRc = RC_CATALOG_INIT_FAILED;
    apiState = kStageParsed;
    wyqRv5InactivateObjsIn in{1, &options, nullptr, nullptr, nullptr, nullptr, msgBuffer};
    wyqRv5InactivateObjsOut out{};
    EXPECT_EQ(wyqRv5InactivateObjs(&in, &out), RC_GUARD_REFUSED);
    // Even when refused, the inactivation hands back a list, empty here; the caller owns it and
    // must delete it.
    ASSERT_NE(out.inactListP, nullptr);
    EXPECT_EQ(out.inactListP->getCount(), 0u);
    delete out.inactListP;
}

// ---- The roll-forward query -----------------------------------------------------------------------

TEST_F(Rv5ExportsTest, RollForwardQueryNeverOffersRestoredEntriesAndOrdersByAlternate) {
    ASSERT_EQ(setup({}), RC_OK) << buffer();
    // ALTB has a table-space entry (/b.qfb) and an offline one (/d.qfb); the table-space entry is
    // dropped, leaving three offline entries, whose alternates come back sorted as ALTA, ALTB,
    // ALTC.
    addPending("/a.qfb", "ALTC", kRv5RestoreKindOffline);
    addPending("/b.qfb", "ALTB", kRv5RestoreKindTableSpace);
    addPending("/c.qfb", "ALTA", kRv5RestoreKindOffline);
    addPending("/d.qfb", "ALTB", kRv5RestoreKindOffline);
    CLinkedList<S_qryRespBackupData> results;
    EXPECT_EQ(eriRv5QueryRollForward(results, prefs.c_str(), msgBuffer), RC_OK) << buffer();
    std::vector<std::string> alternates;
    for (S_qryRespBackupData* entry = results.getFirst(); entry != nullptr; entry = results.getNext(entry))
        alternates.push_back(altOf(*entry));
    EXPECT_EQ(alternates, (std::vector<std::string>{"ALTA", "ALTB", "ALTC"}));
    EXPECT_TRUE(logged("Query of the RV5 table spaces awaiting roll-forward."));
}

TEST_F(Rv5ExportsTest, RollForwardQueryDropsRestoredEntriesAlsoWhenTheReadFails) {
    ASSERT_EQ(setup({}), RC_OK) << buffer();
    // A file shorter than its header cannot be read.
    std::ofstream(pendingFile()) << "short";
    CLinkedList<S_qryRespBackupData> results;
    // The caller's list holds a table-space entry and an offline one; even though the query fails,
    // the table-space entry is removed and only ALTY's stays.
    results.addTail(pendingEntry("/x.qfb", "ALTX", kRv5RestoreKindTableSpace));
    results.addTail(pendingEntry("/y.qfb", "ALTY", kRv5RestoreKindOffline));
    EXPECT_NE(eriRv5QueryRollForward(results, prefs.c_str(), msgBuffer), RC_OK);
    ASSERT_EQ(results.getCount(), 1u);
    EXPECT_EQ(altOf(*results.getFirst()), "ALTY");
}

}  // namespace
}  // namespace enginetest

namespace enginetest {
namespace {

// ---- The pending query --------------------------------------------------------------------------

TEST_F(Rv5ExportsTest, PendingQueryDropsTheNamedAlternatesEntriesFromTheFile) {
    ASSERT_EQ(setup({}), RC_OK) << buffer();
    // ALTA has a table-space entry, while ALTB has an offline and a table-space one; the query
    // names ALTB in lower case.
    addPending("/a.qfb", "ALTA", kRv5RestoreKindTableSpace);
    addPending("/b.qfb", "ALTB", kRv5RestoreKindOffline);
    addPending("/c.qfb", "ALTB", kRv5RestoreKindTableSpace);
    // The answer goes to the storage logon's password prompt.
    pwScript().answers = {"secret"};
    // Members already in the caller's list stay, and come back sorted by high-level, then
    // low-level name.
    CLinkedList<S_qryRespBackupData> results;
    // m2 is added before m1, so a sorted result shows the query orders the list.
    for (const char* name : {"/m2.qfb", "/m1.qfb"}) {
        S_qryRespBackupData member = pendingEntry(name, "ALTM", kRv5RestoreKindOffline);
        utCopy(member.objName.hl, sizeof member.objName.hl, "/mail");
        results.addTail(member);
    }
    results.addTail(pendingEntry("/m0.qfb", "ALTM", kRv5RestoreKindOffline));
    EXPECT_EQ(eriRv5QueryPendingDBs(results, prefs.c_str(), "altb", msgBuffer), RC_OK) << buffer();
    std::vector<std::string> names;
    for (S_qryRespBackupData* entry = results.getFirst(); entry != nullptr; entry = results.getNext(entry))
        names.push_back(std::string(entry->objName.hl) + entry->objName.ll);
    // Only the caller's three entries come back; /INST1/... precedes /mail/... as 'I' precedes
    // 'm'. Neither ALTB entry is added.
    EXPECT_EQ(names, (std::vector<std::string>{"/INST1/KYVDB/TSP/m0.qfb", "/mail/m1.qfb", "/mail/m2.qfb"}))
        << "no entry of ALTA is ready for activation";
    CLinkedList<S_qryRespBackupData> left;
    // Reading the file back shows both ALTB entries removed and ALTA's entry kept.
    ASSERT_EQ(pdbGetRv5PendingDBList(left, "alpha", prefs.c_str(), nullptr, nullptr, false), RC_OK);
    ASSERT_EQ(left.getCount(), 1u);
    EXPECT_EQ(altOf(*left.getFirst()), "ALTA");
    EXPECT_TRUE(logged("Query of the databases awaiting activation."));
}

TEST_F(Rv5ExportsTest, PendingQueryReportsAFailedLogoff) {
    // The fault setting is in the environment only during set-up, and the test expects it to make
    // the storage logoff fail.
    setenv("QRT_STANDIN_FAULTS", "qrtTerminate#1=2", 1);
    const int setupRc = setup({});
    unsetenv("QRT_STANDIN_FAULTS");
    ASSERT_EQ(setupRc, RC_OK) << buffer();
    addPending("/a.qfb", "ALTA", kRv5RestoreKindTableSpace);
    pwScript().answers = {"secret"};
    CLinkedList<S_qryRespBackupData> results;
    msgBuffer[0] = '\0';
    // A null alternate name is accepted; the failed logoff turns an otherwise finished query into
    // RC_STORAGE_FAILED with the storage library's text.
    EXPECT_EQ(eriRv5QueryPendingDBs(results, prefs.c_str(), nullptr, msgBuffer), RC_STORAGE_FAILED);
    EXPECT_EQ(buffer(), "KVS0002E No object matches the query, name or object id.\n");
}

TEST_F(Rv5ExportsTest, PendingQueryReportsAFailedLogonWithTheStorageText) {
    ASSERT_EQ(setup({}), RC_OK) << buffer();
    addPending("/a.qfb", "ALTA", kRv5RestoreKindTableSpace);
    // The file's bytes are kept, so it can be shown unchanged after the refused logon.
    const std::string before = ScratchDir::read(pendingFile());
    CLinkedList<S_qryRespBackupData> results;
    // No answer to the storage password prompt: nothing is read or dropped.
    EXPECT_EQ(eriRv5QueryPendingDBs(results, prefs.c_str(), "alta", msgBuffer), RC_STORAGE_FAILED);
    EXPECT_EQ(buffer(), "KVS0137E Authentication failed: the node name or password is wrong or missing.\n");
    EXPECT_EQ(ScratchDir::read(pendingFile()), before);
}

}  // namespace
}  // namespace enginetest
