// Database discovery: wildcard and sub-directory searches, query types, log and kind filters,
// failure entries, RV5 groups and the summary-value reader, against the mail stand-in.
#include <cstring>

#include "common/mem/pkmem.h"
#include "discoveryfixture.h"

using namespace discoverytest;

namespace {

using Names = std::vector<std::string>;

// Checks that a record is held in RV5 with the given group, table space id and class; the ASSERT
// returns only from this helper, so the calling test goes on after a null record.
void expectRv5Placement(const KyvDbInfo_t* record, const char* group, uint32_t tableSpaceId, const char* className) {
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->bIsRv5, 1);
    EXPECT_STREQ(record->rv5Group, group);
    EXPECT_EQ(record->tableSpaceId, tableSpaceId);
    EXPECT_STREQ(record->className, className);
}

// Builds a tree with one database at the top, a logged and an unlogged one in mail, a hidden one,
// a logged one in mail/sub, and a second a.qfb two levels further down.
class DbSearchTest : public DiscoveryFixture {
protected:
    void SetUp() override {
        DiscoveryFixture::SetUp();
        admin("create top.qfb");
        admin("create mail/a.qfb --logged");
        admin("create mail/b.qfb");
        // No case below expects this name, so every search must leave out names that start with a
        // dot.
        admin("create mail/.hidden.qfb");
        admin("create mail/sub/c.qfb --logged");
        // Shares the name a.qfb with the one in mail, which lets a plain name with the
        // sub-directory flag show that the search covers the whole tree.
        admin("create mail/sub/deep/a.qfb");
    }
};

TEST_F(DbSearchTest, WildcardsAndTheSubDirectoryFlagDecideWhereTheSearchGoes) {
    struct Case {
        const char* spec;
        int subDir;
        Names names;
    } cases[] = {
        {"mail/*.qfb", 0, {"mail/a.qfb", "mail/b.qfb"}},
        {"mail/*.qfb", 1, {"mail/a.qfb", "mail/b.qfb", "mail/sub/c.qfb", "mail/sub/deep/a.qfb"}},
        {"mail/sub/*", 0, {"mail/sub/c.qfb"}},
        {"*", 0, {"top.qfb"}},
        {"m*/b*", 0, {}},  // the directory part is a name, not a pattern
        // Without "*" the sub-directory flag searches the whole tree for the name.
        {"mail/a.qfb", 1, {"mail/a.qfb", "mail/sub/deep/a.qfb"}},
        {"mail/a.qfb", 0, {"mail/a.qfb"}},
    };
    for (const Case& tc : cases) {
        Discovery run;
        Filters filters;
        filters.subDir = tc.subDir;
        discover(run, {tc.spec}, filters);
        // An empty expected list stands for RC_NO_DATABASE_MATCH, and any match gives 0.
        EXPECT_EQ(run.rc, tc.names.empty() ? RC_NO_DATABASE_MATCH : 0) << tc.spec << " " << tc.subDir;
        EXPECT_EQ(run.names(), tc.names) << tc.spec << " " << tc.subDir;
    }
    // A wildcard in a directory that does not exist is "nothing found" (259), not a failure.
    beginRequest();
    // Builds the request by hand so that processDirectory's own return for a missing folder can be
    // checked, instead of the rc of the whole run.
    Discovery run;
    DKyvQueryEri request(&status, &run.specs, &run.server, &run.results, 0, 1, nullptr, 2, 1, 0, nullptr, nullptr,
                         nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(request.processDirectory((dir + "/gone/*.qfb").c_str()), ERR_TELVA_NOT_FOUND);
    EXPECT_EQ(std::string(request.GetMessageBuffer()),
              "File does not exist ZLD5113E The directory " + dir + "/gone could not be opened.\n");
    // The call log must hold calls with both of these argument texts; the same flags and type are
    // passed to the search in the summary test below.
    EXPECT_NE(callLog().find("type=0x200A"), std::string::npos);
    EXPECT_NE(callLog().find("flags=6 type=0x000A"), std::string::npos);
}

// The table expects every type to list only entries directly in mail unless subDir is set, with
// directories after the databases.
TEST_F(DbSearchTest, QueryTypesListDirectoriesBesideOrInsteadOfDatabases) {
    struct Case {
        int queryType;
        int subDir;
        Names names;
    } cases[] = {
        {AGTQUERY_FIND_ALL, 0, {"mail/a.qfb", "mail/b.qfb", "mail/sub"}},
        {AGTQUERY_FIND_DIRS_ONLY, 0, {"mail/sub"}},
        {AGTQUERY_FIND_DIRS_ONLY, 1, {"mail/sub", "mail/sub/deep"}},
        {AGTQUERY_FIND_DBS_ONLY, 0, {"mail/a.qfb", "mail/b.qfb"}},
        {7, 0, {"mail/a.qfb", "mail/b.qfb"}},
    };
    // Case 7 is not one of the named query types, and the table expects it to list databases only.
    for (const Case& tc : cases) {
        Discovery run;
        Filters filters;
        filters.queryType = tc.queryType;
        filters.subDir = tc.subDir;
        discover(run, {"mail/*.qfb"}, filters);
        ASSERT_EQ(run.rc, 0) << tc.queryType << run.message;
        EXPECT_EQ(run.names(), tc.names) << tc.queryType << " " << tc.subDir;
    }
    Discovery run;
    Filters filters;
    filters.queryType = AGTQUERY_FIND_ALL;
    discover(run, {"mail/*"}, filters);
    const KyvDbInfo_t* sub = run.find("mail/sub");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->bDirectory, 1);
    EXPECT_STREQ(sub->physicalName, (dir + "/mail/sub").c_str());
    EXPECT_EQ(sub->sizeKB, 4u);  // a directory of 4096 bytes
    // A directory gets a size but no modified text.
    EXPECT_EQ(sub->modifiedText, nullptr);
    EXPECT_EQ(run.find("mail/a.qfb")->bDirectory, 0);
}

TEST_F(DbSearchTest, TheLogFilterKeepsLoggedOrUnloggedDatabases) {
    struct Case {
        int logFilter;
        Names names;
    } cases[] = {
        {KYV_LOGFILTER_ALL, {"mail/a.qfb", "mail/b.qfb", "mail/sub/c.qfb", "mail/sub/deep/a.qfb"}},
        {KYV_LOGFILTER_LOGGED_ONLY, {"mail/a.qfb", "mail/sub/c.qfb"}},
        {KYV_LOGFILTER_UNLOGGED_ONLY, {"mail/b.qfb", "mail/sub/deep/a.qfb"}},
    };
    // Each filter is checked twice, once through a tree search and once by naming the four
    // databases, and both results must match the same list.
    for (const Case& tc : cases) {
        // Through the search, and database by database.
        Discovery searched;
        Filters filters;
        filters.logFilter = tc.logFilter;
        filters.subDir = 1;
        discover(searched, {"mail/*"}, filters);
        EXPECT_EQ(searched.names(), tc.names) << tc.logFilter;
        Discovery named;
        // Turned off for the named run, because with the flag a plain name also finds every
        // database of that name in the tree, so mail/a.qfb would also bring in
        // mail/sub/deep/a.qfb.
        filters.subDir = 0;
        discover(named, {"mail/a.qfb", "mail/b.qfb", "mail/sub/c.qfb", "mail/sub/deep/a.qfb"}, filters);
        EXPECT_EQ(named.names(), tc.names) << tc.logFilter;
    }
}

TEST_F(DbSearchTest, TheDatabaseKindKeepsFileOrRv5HeldDatabases) {
    // The RV5 instance must be set up before an RV5-held database can be created.
    admin("rv5 init RVDB RVINST");
    admin("rv5 create mail/r.qfb --group G1 --tsid 7 --class Gold");
    struct Case {
        int dbKind;
        Names names;
    } cases[] = {
        {KYV_DBKIND_QFB, {"mail/a.qfb", "mail/b.qfb"}},
        {KYV_DBKIND_RV5, {"mail/r.qfb"}},
        {KYV_DBKIND_ANY, {"mail/a.qfb", "mail/b.qfb", "mail/r.qfb"}},
    };
    for (const Case& tc : cases) {
        Discovery searched;
        Filters filters;
        filters.dbKind = tc.dbKind;
        discover(searched, {"mail/*"}, filters);
        EXPECT_EQ(searched.names(), tc.names) << tc.dbKind;
        Discovery named;
        discover(named, {"mail/a.qfb", "mail/b.qfb", "mail/r.qfb"}, filters);
        EXPECT_EQ(named.names(), tc.names) << tc.dbKind;
    }
    Discovery run;
    Filters filters;
    filters.dbKind = KYV_DBKIND_RV5;
    discover(run, {"mail/r.qfb"}, filters);
    expectRv5Placement(run.find("mail/r.qfb"), "G1", 7, "Gold");
}

// The junk file is listed among the results, the run still returns 0 with an empty message, and
// its error text gives the name as the search found it.
TEST_F(DbSearchTest, ADatabaseThatCannotBeOpenedIsAFailureEntryAndTheSearchGoesOn) {
    admin("junk mail/j.qfb");
    Discovery run;
    discover(run, {"mail/*.qfb"});
    ASSERT_EQ(run.rc, 0) << run.message;
    EXPECT_EQ(run.message, "");
    EXPECT_EQ(run.names(), (Names{"mail/a.qfb", "mail/b.qfb", "mail/j.qfb"}));
    const KyvDbInfo_t* junk = run.find("mail/j.qfb");
    EXPECT_EQ(junk->bOpenFailed, 1);
    EXPECT_EQ(junk->actionRc, RC_MAIL_CALL_FAILED);
    ASSERT_NE(junk->errorText, nullptr);
    EXPECT_STREQ(junk->errorText, "File is not a database ZLD5114E The database mail/j.qfb could not be opened.\n");
    EXPECT_EQ(junk->physicalName, nullptr);
}

TEST_F(DbSearchTest, ASearchThatFailsOrADirectoryThatIsADatabaseFailsTheRun) {
    struct Case {
        const char* spec;
        const char* fault;
        int rc;
        std::string text;
    } cases[] = {
        {"mail/*", "QFBSearch#*=7020", RC_REQUEST_FAILED, "Injected fault\n"},
        {"mail/a.qfb/*", nullptr, RC_REQUEST_FAILED,
         "ZLD5406E The path " + dir + "/mail/a.qfb is a database, not a directory.\n"},
    };
    for (const Case& tc : cases) {
        // Only cases with a fault set one, and each pass clears it so that it does not carry over
        // into the next case.
        if (tc.fault != nullptr) admin(std::string("fault set ") + tc.fault);
        Discovery run;
        discover(run, {tc.spec});
        EXPECT_EQ(run.rc, tc.rc) << tc.spec;
        EXPECT_EQ(run.message, tc.text) << tc.spec;
        admin("fault clear");
    }
}

// Four RV5 databases in three groups (r3 with an empty class, r4 with no table space or class) and
// one file database that no group search should list.
class Rv5GroupTest : public DiscoveryFixture {
protected:
    void SetUp() override {
        DiscoveryFixture::SetUp();
        admin("rv5 init RVDB RVINST");
        admin("rv5 create mail/r1.qfb --group G1 --tsid 7 --class Gold");
        admin("rv5 create mail/r2.qfb --group G2 --tsid 8 --class Silver");
        // The empty class is reported as "Default", which the test below checks.
        admin("rv5 create mail/r3.qfb --group G3 --tsid 9 --class ''");
        admin("rv5 create mail/r4.qfb --group G1");
        admin("create mail/plain.qfb");
    }
    // Filters that make the names given be taken as RV5 group specifications rather than paths.
    Filters groups() {
        Filters filters;
        filters.dbKind = KYV_DBKIND_RV5GROUPS;
        return filters;
    }
};

TEST_F(Rv5GroupTest, GroupSpecificationsNameAClassPatternBeforeTheLastSlash) {
    struct Case {
        const char* spec;
        Names names;
    } cases[] = {
        {"G1", {"mail/r1.qfb", "mail/r4.qfb"}},
        {"*", {"mail/r1.qfb", "mail/r2.qfb", "mail/r3.qfb", "mail/r4.qfb"}},
        {"Gold/G1", {"mail/r1.qfb", "mail/r4.qfb"}},
        {"S*/*", {"mail/r2.qfb"}},
        {"*/G2", {"mail/r2.qfb"}},
        {"Default/*", {"mail/r3.qfb"}},
        {"Gold/G2", {}},
    };
    for (const Case& tc : cases) {
        Discovery run;
        discover(run, {tc.spec}, groups());
        EXPECT_EQ(run.rc, tc.names.empty() ? RC_NO_DATABASE_MATCH : 0) << tc.spec;
        EXPECT_EQ(run.names(), tc.names) << tc.spec;
    }
    // A table space without a class description has the class "Default".
    Discovery run;
    discover(run, {"G3"}, groups());
    expectRv5Placement(run.find("mail/r3.qfb"), "G3", 9, "Default");
}

TEST_F(Rv5GroupTest, AnEmptyListingFindsNothingAndAnUnreadableDatabaseIsAFailureEntry) {
    Discovery none;
    discover(none, {"NOSUCH"}, groups());
    EXPECT_EQ(none.rc, RC_NO_DATABASE_MATCH);

    // A spec that matches nothing beside one that matches gives rc 0, and the message names the
    // spec that matched nothing, followed by a space.
    Discovery beside;
    discover(beside, {"NOSUCH", "G2"}, groups());
    EXPECT_EQ(beside.rc, 0);
    EXPECT_EQ(beside.message, "NOSUCH ");

    // A failing quota call turns only that database into a failure entry (RC_OPEN_READ_FAILED),
    // and the run still succeeds.
    admin("fault set QFBDbQuotaGet#*=7020");
    Discovery run;
    discover(run, {"G2"}, groups());
    EXPECT_EQ(run.rc, 0);
    const KyvDbInfo_t* r2 = run.find("mail/r2.qfb");
    ASSERT_NE(r2, nullptr);
    EXPECT_EQ(r2->bOpenFailed, 1);
    EXPECT_EQ(r2->actionRc, RC_OPEN_READ_FAILED);
    EXPECT_STREQ(r2->errorText, "Injected fault\n");

    // A failing group listing fails the whole run with the fault's text.
    admin("fault set QFBRV5ListQFBRV5Databases#*=7020");
    Discovery listing;
    discover(listing, {"G2"}, groups());
    EXPECT_EQ(listing.rc, RC_REQUEST_FAILED);
    EXPECT_EQ(listing.message, "Injected fault\n");
}

// The summary-value reader, fed by a search of the data directory.
struct SummaryRead {
    // The request whose getDatabaseAttributes fills each record.
    DKyvQueryEri* request;
    // Records kept by the callback; the test frees each one itself, since they are not held in a
    // list with a free function.
    std::vector<KyvDbInfo_t*> records;
};

// Called once for each search match: it allocates a zeroed record and fills it from the entry's
// summary fields, and on failure it frees the record and returns 7020, so no partly filled record
// is kept.
STATUS readSummary(void* context, FIND_MATCH*, FIELD_TABLE* summary) {
    auto* read = static_cast<SummaryRead*>(context);
    auto* record = static_cast<KyvDbInfo_t*>(agtCalloc(__FILE__, __LINE__, 1, sizeof(KyvDbInfo_t)));
    if (read->request->getDatabaseAttributes(record, summary, 0) != 0) {
        freeKyvDbInfo(record);
        return 7020;
    }
    read->records.push_back(record);
    return 0;
}

TEST_F(DbSearchTest, TheSummaryValueReaderTakesWhatTheSearchEntryHolds) {
    admin("create solo/s.qfb --kb 3 --title Solo --logged");
    // The time is in microseconds, and 4102444800 seconds after the Unix epoch is 2100-01-01
    // 00:00:00, which the text check below expects.
    admin("write solo/s.qfb --offset 0 --len 1 --byte 01 --time 4102444800000000");
    beginRequest();
    DKyvApiStatus status;
    // The request has no spec, server or result lists, because only its attribute reader is used
    // here.
    DKyvQueryEri request(&status, nullptr, nullptr, nullptr, 0, 1, nullptr, 2, 1, 0, nullptr, nullptr, nullptr,
                         nullptr, nullptr, 0);
    DHANDLE handle = 0;
    // Opens the folder solo itself, so that the search lists the databases in it.
    ASSERT_EQ(api().KyvoraOpen(&status, "solo", 0, 0, nullptr, &handle, nullptr, nullptr, nullptr, kKyvOpenDirectory),
              0);
    SummaryRead read{&request, {}};
    // readSummary gets &read as its context for each entry found.
    EXPECT_EQ(api().dQFBSearch(&status, handle, 0, nullptr, 6, 0x000A, nullptr, readSummary, &read, nullptr), 0);
    // The handle is closed before the checks, so a failed ASSERT below cannot leave it open.
    EXPECT_EQ(api().dQFBDbClose(&status, handle), 0);
    ASSERT_EQ(read.records.size(), 1u);
    KyvDbInfo_t* record = read.records[0];
    EXPECT_STREQ(record->relativeName, "solo/s.qfb");
    EXPECT_STREQ(record->physicalName, (dir + "/solo/s.qfb").c_str());
    EXPECT_STREQ(record->dbTitle, "Solo");
    EXPECT_STREQ(record->modifiedText, "2100-01-01 00:00:00");
    // microsOf joins the two 32-bit halves of the stamp, high word Innards[1], so the stored value
    // must be exactly the microseconds that were written.
    EXPECT_EQ(microsOf(record->modifiedTime), 4102444800000000ull);
    // The database was created with --kb 3, yet the record must report 4.
    EXPECT_EQ(record->sizeKB, 4u);
    // A logged database is expected to be reported with the value 2.
    EXPECT_EQ(record->bLogged, 2);
    freeKyvDbInfo(record);
}

}  // namespace
