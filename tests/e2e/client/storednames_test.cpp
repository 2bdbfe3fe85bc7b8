// End-to-end runs of the installed kyvqrtc against backups whose stored names would lead outside
// the folder they are restored into: the storage server answers with names that were planted in
// its catalog (as a server that another node wrote to, or a damaged one, would), and neither a
// restore nor a listing takes them as a target.
#include <sqlite3.h>

#include <map>

#include "kyvqrtcfixture.h"

namespace cliente2e {
namespace {

class KyvqrtcStoredNames : public Kyvqrtc {
protected:
    std::string victimDir, victim;  // a folder outside the mail server's data folder, and a file in it

    void SetUp() override {
        Kyvqrtc::SetUp();
        if (HasFatalFailure()) return;
        telva("create ann.qfb --kb 64 --seed 3");
        int status = -1;
        const std::string output = run("incremental '*' -VORNPWD=secret -Quiet", &status);
        ASSERT_EQ(status, 0) << output;
        victimDir = scratch.path() + "/victimdir";
        victim = victimDir + "/victim";
        fs::create_directories(victimDir);
        std::ofstream(victim) << "not the mail server's";
    }

    // Gives the backup of ann.qfb (its database and data objects) the stored names hl and ll.
    void plantNames(const std::string& hl, const std::string& ll) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((store + "/catalog.db").c_str(), &db), SQLITE_OK);
        sqlite3_stmt* update = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db,
                                     "UPDATE objects SET hl = ?1, ll = ?2 || substr(ll, length(?4) + 1) "
                                     "WHERE hl = ?3 AND ll IN (?4, ?4 || '.DATA')",
                                     -1, &update, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_bind_text(update, 1, hl.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(update, 2, ll.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(update, 3, storedHl.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(update, 4, storedLl.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(update), SQLITE_DONE) << sqlite3_errmsg(db);
        EXPECT_EQ(sqlite3_changes(db), 2);
        sqlite3_finalize(update);
        sqlite3_close(db);
        storedHl = hl;
        storedLl = ll;
    }
    std::string storedHl = "", storedLl = "/ann.qfb";  // the names the backup has now

    // Every entry below folder with the size and a hash of its bytes.
    static std::map<std::string, std::string> contents(const std::string& folder) {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const std::string bytes = entry.is_regular_file() ? fileText(entry.path().string()) : "";
            found[entry.path().string()] = entry.is_regular_file() ? std::to_string(bytes.size()) + " bytes, hash " +
                                                                         std::to_string(std::hash<std::string>{}(bytes))
                                                                   : "(folder)";
        }
        return found;
    }
};

// A restore that replaces and activates (the one that would overwrite what stands at the
// target) refuses each planted name with the message that names it, and leaves the folder
// outside the data folder as it was; the listing shows no target for them.
TEST_F(KyvqrtcStoredNames, NamesThatLeadOutsideAreNeitherRestoredNorListedAsATarget) {
    struct Case {
        const char* what;
        std::string hl;
        std::string ll;
        std::string target;  // as the names would lead
        int message;
    } cases[] = {
        {"absolute once joined", "/" + victimDir, "/victim", victim, 5762},
        {"through '..'", "/../victimdir", "/victim", "../victimdir/victim", 5763},
    };
    const auto before = contents(victimDir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plantNames(c.hl, c.ll);
        int status = -1;
        std::string output = run("restore '*' -SUBDir=Yes -REPlace=Yes -ACTIVate=Yes -VORNPWD=secret", &status);
        EXPECT_NE(status, 0) << output;
        const std::string refusal = message(c.message, c.hl.c_str(), c.ll.c_str(), c.target.c_str());
        ASSERT_FALSE(refusal.empty());
        EXPECT_NE(output.find(refusal), std::string::npos) << output;
        EXPECT_EQ(contents(victimDir), before);

        output = run("query dbbackup '*' -SUBDir=Yes -VORNPWD=secret", &status);
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find(message(5764, c.hl.c_str(), c.ll.c_str())), std::string::npos) << output;
        EXPECT_EQ(output.find(" " + c.target + "\n"), std::string::npos) << output;  // never as the column
    }
}

// A database backed up under its full path (the high-level name "//" + folder) is restored
// through a restore-into path that begins with a folder: inside that folder.
TEST_F(KyvqrtcStoredNames, AnAbsoluteNameIsRestoredInsideTheIntoFolder) {
    plantNames("/" + victimDir, "/victim");
    const auto before = contents(victimDir);
    const std::string into = scratch.path() + "/r/";
    int status = -1;
    const std::string output =
        run("restore '*' -SUBDir=Yes -INTO='" + into + "==' -ACTIVate=Yes -VORNPWD=secret", &status);
    ASSERT_EQ(status, 0) << output;
    EXPECT_TRUE(fs::exists(into + "/" + victim)) << output;
    EXPECT_EQ(contents(victimDir), before);
}

// A stored name with control characters (a terminal's escape sequences, a bell) reaches root's
// terminal escaped, never raw: in the listing, in the restore's lines and messages, and in the
// log restore's, while the file restored takes the stored name itself.
TEST_F(KyvqrtcStoredNames, ControlCharactersOfAStoredNameAreShownEscaped) {
    const std::string raw = "ann\x1b]0;owned\x07\x1b[2J.qfb";
    const std::string shown = "ann\\x1b]0;owned\\x07\\x1b[2J.qfb";
    // No byte of the name's control characters is in what a run prints.
    auto rawFree = [](const std::string& output) {
        return output.find('\x1b') == std::string::npos && output.find('\x07') == std::string::npos;
    };
    plantNames("", "/" + raw);
    int status = -1;
    std::string output = run("query dbbackup '*' -VORNPWD=secret", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find(" " + shown + "\n"), std::string::npos) << output;
    EXPECT_TRUE(rawFree(output)) << output;

    output = run("restore '*' -VORNPWD=secret", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find(message(5306, shown.c_str(), "1", "1", (mailDir + "/" + shown + ".dad").c_str())),
              std::string::npos)
        << output;
    EXPECT_TRUE(rawFree(output)) << output;
    EXPECT_TRUE(fs::exists(mailDir + "/" + raw + ".dad")) << "the file takes the stored name";
    // Restored once more without replacing: the message that names the file that stands there.
    output = run("restore '*' -REPlace=No -VORNPWD=secret", &status);
    EXPECT_NE(output.find(message(5326, (mailDir + "/" + shown + ".dad").c_str())), std::string::npos) << output;
    EXPECT_TRUE(rawFree(output)) << output;

    // A log extent stored under such a name, restored into a folder twice.
    telva("create lg.qfb --kb 64 --logged --seed 4");
    telva("log-switch");
    output = run("archivelog -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << output;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((store + "/catalog.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* update = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE objects SET ll = ?1 WHERE fs LIKE '%.KYVLOGS' AND ll <> ''", -1, &update,
                                 nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    const std::string rawLog = "/ext\x1b[31mred\x07.txn";
    sqlite3_bind_text(update, 1, rawLog.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(update), SQLITE_DONE) << sqlite3_errmsg(db);
    EXPECT_GE(sqlite3_changes(db), 1);
    sqlite3_finalize(update);
    sqlite3_close(db);
    const std::string into = scratch.path() + "/logs";
    const std::string shownLog = into + "/ext\\x1b[31mred\\x07.txn";
    output = run("restorelogarchive '*' -INTOPath='" + into + "' -VORNPWD=secret", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find(shownLog), std::string::npos) << output;
    EXPECT_TRUE(rawFree(output)) << output;
    EXPECT_TRUE(fs::exists(into + rawLog)) << output;
    output = run("restorelogarchive '*' -INTOPath='" + into + "' -REPlace=No -VORNPWD=secret", &status);
    EXPECT_NE(output.find(message(5328, shownLog.c_str())), std::string::npos) << output;
    EXPECT_TRUE(rawFree(output)) << output;
}

}  // namespace
}  // namespace cliente2e
