// The RV5 request functions over the RV5 stand-in: the deletion of an alternate RV5 database
// (decided on the RV5 pending list, dropped by the agent, its entries removed only after the
// drop) and the update of the stored RV5 password. The engine is set up as the client sets it
// up, on a copy of the RV5 tests' template (storage node RV5NODE, RV5 instance INST1 with user
// "kyvuser" and password "pw1", database KYVDB) and the mail stand-in's server "alpha" keeping
// its RV5-held databases in KYVDB; the agent kyvrv5c is started from the installation folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/ut/bounded.h"
#include "engine/enginefixture.h"
#include "engine/rv5pendingentry.h"
#include "engine/rv5members.h"
#include "rv5/rv5pending.h"
#include "testutil/rv5enginetree.h"

namespace enginetest {
namespace {

const char kPassword[] = "pw1";

class Rv5StandinTest : public EngineFixture {
public:
    Rv5EngineTree rv5;

    void SetUp() override {
        EngineFixture::SetUp();
        rv5.prepare(*this);
        if (HasFatalFailure()) return;
        ASSERT_EQ(setup({}), RC_OK) << buffer();
        utCopy(options.rv5User, sizeof options.rv5User, "kyvuser");
    }
    void TearDown() override {
        EngineFixture::TearDown();
        rv5.cleanup();
    }

    std::string rv5Admin(const std::string& args) { return Rv5EngineTree::rv5Admin(args); }
    bool databaseExists(const std::string& name) {
        const std::string listing = rv5Admin("db list");
        return listing.find(name) != std::string::npos;
    }

    std::string pendingFile() { return install + "alpha.rv5pend"; }
    void addPending(const std::string& ll, const std::string& alt) {
        const S_qryRespBackupData entry = rv5PendingEntry(ll, alt, kRv5RestoreKindTableSpace);
        ASSERT_EQ(pdbAddRv5PendingDBEntry(&entry, "alpha", prefs.c_str()), RC_OK);
    }
    // The alternate names of the pending file's entries, in file order.
    std::vector<std::string> pendingAlternates() {
        CLinkedList<S_qryRespBackupData> list;
        EXPECT_EQ(pdbGetRv5PendingDBList(list, "alpha", prefs.c_str(), nullptr, nullptr, false), RC_OK);
        std::vector<std::string> names;
        for (S_qryRespBackupData* entry = list.getFirst(); entry != nullptr; entry = list.getNext(entry)) {
            char name[kRv5RestoreDbNameSize + 1];
            getRv5RestoreDbName(*entry, name, sizeof name);
            names.push_back(name);
        }
        return names;
    }

    int deleteAlt(const std::string& name) {
        utCopy(options.rv5AltDbName, sizeof options.rv5AltDbName, name.c_str());
        pwScript().answers = {kPassword};
        msgBuffer[0] = '\0';
        wyqRv5DeleteAltIn in{1, &options, nullptr, nullptr, scriptedPassword, msgBuffer};
        return wyqRv5DeleteAlt(&in);
    }
};

// ---- Deletion of an alternate RV5 database ----------------------------------------------------

TEST_F(Rv5StandinTest, DeleteAltWithoutPendingFileDropsNothing) {
    rv5Admin("db create ALTDB");
    EXPECT_EQ(deleteAlt("ALTDB"), RC_NO_FILE_SIZE);
    EXPECT_TRUE(databaseExists("ALTDB"));
    EXPECT_FALSE(std::filesystem::exists(pendingFile()));
}

TEST_F(Rv5StandinTest, DeleteAltRefusesAnAlternateWithoutEntries) {
    rv5Admin("db create ALTDB");
    addPending("/MAILTS1", "ALTX");
    const std::string before = ScratchDir::read(pendingFile());
    EXPECT_EQ(deleteAlt("ALTDB"), RC_RV5_NOT_PENDING);
    EXPECT_EQ(buffer(),
              "ZLD5850E The alternate RV5 database ALTDB has no entry in the RV5 pending list; it is not deleted. A "
              "restore into it that was stopped before its end leaves no entry: run that kyvqrtc RV5RESTore command "
              "again to complete it, then delete the database.\n");
    EXPECT_EQ(ScratchDir::read(pendingFile()), before) << "the pending file is unchanged";
    EXPECT_TRUE(databaseExists("ALTDB"));
}

TEST_F(Rv5StandinTest, DeleteAltDropsTheDatabaseThenItsEntries) {
    rv5Admin("db create ALTDB");
    addPending("/MAILTS1", "ALTDB");
    addPending("/MAILTS2", "ALTX");
    addPending("/MAILTS3", "altdb");
    EXPECT_EQ(deleteAlt("ALTDB"), RC_OK) << buffer();
    EXPECT_FALSE(databaseExists("ALTDB"));
    EXPECT_EQ(pendingAlternates(), (std::vector<std::string>{"ALTX"}));
    EXPECT_TRUE(logged("Deletion of the alternate RV5 database ALTDB."));
}

TEST_F(Rv5StandinTest, DeleteAltKeepsTheEntriesWhenTheDropFails) {
    rv5Admin("db create ALTDB");
    addPending("/MAILTS1", "ALTDB");
    rv5Admin("fault set rv5DropDb#*=-9115");
    const std::string before = ScratchDir::read(pendingFile());
    EXPECT_EQ(deleteAlt("ALTDB"), RC_RV5_FAILED);
    EXPECT_EQ(buffer().substr(0, 9), "RVS9115E ") << buffer();
    EXPECT_EQ(ScratchDir::read(pendingFile()), before) << "the entries are still there";
    EXPECT_TRUE(databaseExists("ALTDB"));
}

// A database that the RV5 directory does not name: with pending entries of it, an earlier
// deletion dropped it and was stopped before it removed them, and this one removes them as a
// deletion does; without, there is nothing to delete and the agent's text says so.
TEST_F(Rv5StandinTest, DeleteAltOfADatabaseTheDirectoryDoesNotName) {
    const struct Row {
        const char* what;
        std::vector<std::string> entries;  // alternates of the pending entries
        int rc;
        const char* text;  // the buffer's first nine characters
        std::vector<std::string> left;
    } rows[] = {
        {"entries of it", {"NOSUCH", "ALTX", "nosuch"}, RC_OK, "", {"ALTX"}},
        {"no entries at all", {}, RC_RV5_FAILED, "RVS9101E ", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A pending file with the row's entries only.
        std::filesystem::remove(pendingFile());
        addPending("/MAILTS0", "GONE");
        CLinkedList<S_qryRespBackupData> list;
        uint32_t dropped = 0;
        ASSERT_EQ(pdbGetRv5PendingDBList(list, "alpha", prefs.c_str(), "GONE", &dropped, false), RC_OK);
        for (size_t index = 0; index < row.entries.size(); ++index)
            addPending("/MAILTS" + std::to_string(index + 1), row.entries[index]);

        EXPECT_EQ(deleteAlt("NOSUCH"), row.rc);
        EXPECT_EQ(buffer().substr(0, 9), row.text) << buffer();
        EXPECT_EQ(pendingAlternates(), row.left);
    }
}

// ---- The RV5 password update ----------------------------------------------------------------------

TEST_F(Rv5StandinTest, PasswordUpdateWithBothPasswordsAsksNothing) {
    const std::string stored = install + "alpha.password";
    ASSERT_FALSE(std::filesystem::exists(stored));
    wyqUpdateRv5PwdIn in{1, nullptr, &options, const_cast<char*>("old"), const_cast<char*>(kPassword),
                         scriptedPassword, msgBuffer};
    EXPECT_EQ(wyqUpdateRv5Pwd(&in), RC_OK) << buffer();
    EXPECT_EQ(buffer(), "ZLD0260I The password was changed.\n");
    EXPECT_TRUE(pwScript().calls.empty());
    EXPECT_TRUE(std::filesystem::exists(stored)) << "the password file was written";
    EXPECT_TRUE(logged("Update of the stored RV5 password."));
}

TEST_F(Rv5StandinTest, PasswordUpdateAsksForTheMissingPasswordsWithTheInstanceName) {
    pwScript().answers = {"old", kPassword};
    char none[] = "";
    wyqUpdateRv5PwdIn in{1, nullptr, &options, none, none, scriptedPassword, msgBuffer};
    EXPECT_EQ(wyqUpdateRv5Pwd(&in), RC_OK) << buffer();
    ASSERT_EQ(pwScript().calls.size(), 2u);
    EXPECT_EQ(pwScript().calls[0].reason, 106);
    EXPECT_EQ(pwScript().calls[1].reason, 105);
    EXPECT_EQ(pwScript().calls[0].node, "INST1");
    EXPECT_EQ(pwScript().calls[1].node, "INST1");
    EXPECT_EQ(pwScript().calls[0].size, 64u);
}

TEST_F(Rv5StandinTest, PasswordUpdateWithAnEmptyAnswerChangesNothing) {
    const std::string stored = install + "alpha.password";
    std::ofstream(stored) << "unchanged";
    char none[] = "";
    for (const std::vector<std::string>& answers : {std::vector<std::string>{""},
                                                    std::vector<std::string>{"old", ""}}) {
        pwScript() = PwScript();
        pwScript().answers = answers;
        wyqUpdateRv5PwdIn in{1, nullptr, &options, none, none, scriptedPassword, msgBuffer};
        EXPECT_EQ(wyqUpdateRv5Pwd(&in), RC_NO_PASSWORD);
        EXPECT_EQ(pwScript().calls.size(), answers.size());
        EXPECT_EQ(ScratchDir::read(stored), "unchanged");
    }
    // No callback at all: the same.
    wyqUpdateRv5PwdIn in{1, nullptr, &options, none, none, nullptr, msgBuffer};
    EXPECT_EQ(wyqUpdateRv5Pwd(&in), RC_NO_PASSWORD);
    // A password longer than 64 characters is refused before anything is asked.
    std::string longPassword(65, 'x');
    wyqUpdateRv5PwdIn tooLong{1, nullptr, &options, longPassword.data(), const_cast<char*>(kPassword),
                              scriptedPassword, msgBuffer};
    EXPECT_EQ(wyqUpdateRv5Pwd(&tooLong), RC_INTERNAL_ERROR);
    EXPECT_EQ(ScratchDir::read(stored), "unchanged");
}

}  // namespace
}  // namespace enginetest
