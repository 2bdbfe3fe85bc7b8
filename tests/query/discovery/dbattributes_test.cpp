// Database discovery: a specification that names something other than a database, and the
// failures of the attribute reader, against the mail stand-in.
#include "discoveryfixture.h"

using namespace discoverytest;

namespace {

class DbAttributesTest : public DiscoveryFixture {};

TEST_F(DbAttributesTest, AFileThatIsNotADatabaseIsReportedAs513) {
    // Files the server does not even take for databases: the existence test finds them, and
    // makes each a failure entry named as given.
    scratch.write("data/notes.txt", "plain text\n");
    std::filesystem::create_directories(dir + "/mail");
    scratch.write("data/mail/notes.txt", "plain text\n");
    admin("create mail/a.qfb");
    for (const char* spec : {"notes.txt", "mail/notes.txt"}) {
        Discovery run;
        discover(run, {"mail/a.qfb", spec});
        EXPECT_EQ(run.rc, RC_REQUEST_FAILED) << spec;
        // The text names the file found; the entry is one the backups report and never open.
        const std::string told =
            "File is not a database ZLD5114E The database " + dir + "/" + spec + " could not be opened.\n";
        EXPECT_EQ(run.message, told) << spec;
        const KyvDbInfo_t* record = run.find(spec);
        ASSERT_NE(record, nullptr) << spec;
        EXPECT_EQ(record->actionRc, ERR_TELVA_NOT_DATABASE);
        EXPECT_EQ(record->physicalName, nullptr);
        EXPECT_EQ(record->bOpenFailed, 1);
        ASSERT_NE(record->errorText, nullptr) << spec;
        EXPECT_EQ(std::string(record->errorText), told);
    }

    // A "*.qfb" without a header: the server itself answers 513 when it is opened.
    admin("junk mail/j.qfb");
    Discovery junk;
    discover(junk, {"mail/j.qfb"});
    EXPECT_EQ(junk.rc, RC_REQUEST_FAILED);
    EXPECT_EQ(junk.message, "File is not a database ZLD5114E The database " + dir + "/mail/j.qfb could not be opened.\n");
    EXPECT_EQ(junk.results.getCount(), 0u);

    // A directory named as a database.
    Discovery directory;
    discover(directory, {"mail"});
    EXPECT_EQ(directory.rc, RC_REQUEST_FAILED);
    EXPECT_EQ(directory.message, "ZLD5407E The path " + dir + "/mail is not a database.\n");
}

TEST_F(DbAttributesTest, AFailingAttributeCallFailsTheRunWithItsText) {
    admin("rv5 init RVDB RVINST");
    admin("rv5 create mail/r.qfb --group G1 --tsid 7 --class Gold");
    const char* calls[] = {"QFBDbPathGet", "QFBDbInfoGet", "QFBRV5GetInfo", "ConvertTSTAMPToText", "QFBDbQuotaGet",
                           "QFBDbGetLogInfo"};
    for (const char* call : calls) {
        admin(std::string("fault set ") + call + "#*=7020");
        Discovery run;
        Filters filters;
        filters.dbKind = KYV_DBKIND_ANY;
        discover(run, {"mail/r.qfb"}, filters);
        EXPECT_EQ(run.rc, RC_REQUEST_FAILED) << call;
        EXPECT_EQ(run.message, "Injected fault\n") << call;
        EXPECT_EQ(run.results.getCount(), 0u) << call;
    }
    admin("fault clear");
    EXPECT_EQ(callLog().find("LEAK"), std::string::npos);
}

}  // namespace
