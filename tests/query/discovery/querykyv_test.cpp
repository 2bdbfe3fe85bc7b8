// Database discovery: the server record, the transaction-log path and the database list of
// DKyvQueryEri against the mail stand-in: names, duplicates, unmatched specifications,
// cancellation, bounds and the RV5 password that the list forms accept.
#include <cstring>
#include <functional>

#include "testutil/tracecapture.h"
#include "discoveryfixture.h"

using namespace discoverytest;

namespace {

class DiscoveryTest : public DiscoveryFixture {};

TEST_F(DiscoveryTest, TheServerRecordHoldsNameBuildLogStyleAndRv5Settings) {
    Discovery run;
    // Pre-filling the RV5 database field with "left" makes the empty-string check below show that
    // the run overwrote the caller's text rather than leaving it.
    utCopy(run.server.rv5Database, sizeof run.server.rv5Database, "left");
    // The specification and result lists are null here, so the run fills only the server record
    // and lists no databases.
    DKyvQueryEri request(nullptr, &run.server, nullptr, 0, 1, 2, 1, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(request.ProcessRequest(), 0);
    EXPECT_STREQ(request.GetMessageBuffer(), "");
    EXPECT_STREQ(run.server.serverName, "alpha");
    EXPECT_EQ(run.server.buildNumber, 190);
    EXPECT_STREQ(run.server.buildText, "6.1.0.0");
    EXPECT_EQ(run.server.logStyle, TRANSLOG_STYLE_ARCHIVE);
    // The library has the RV5 entry points, so the settings are read (and are empty).
    EXPECT_EQ(run.server.rv5Enabled, 0);
    EXPECT_STREQ(run.server.rv5Database, "");

    // A fresh Discovery record is used after RV5 is set up with RVDB and RVINST, so no value left
    // by the first run can satisfy the checks; the work database is expected to equal RVDB.
    admin("rv5 init RVDB RVINST");
    Discovery rv5;
    DKyvQueryEri again(nullptr, &rv5.server, nullptr, 0, 1, 2, 1, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(again.ProcessRequest(), 0);
    EXPECT_EQ(rv5.server.rv5Enabled, 1);
    EXPECT_STREQ(rv5.server.rv5Database, "RVDB");
    EXPECT_STREQ(rv5.server.rv5Instance, "RVINST");
    EXPECT_STREQ(rv5.server.rv5WorkDatabase, "RVDB");
}

TEST_F(DiscoveryTest, EveryLogStyleIsReportedAndANonLoggingServerIsNoFailure) {
    struct Case {
        const char* style;
        uint16_t expected;
    } cases[] = {{"archive", TRANSLOG_STYLE_ARCHIVE}, {"circular", TRANSLOG_STYLE_CIRCULAR}, {"none", 5119}};
    for (const Case& tc : cases) {
        // Each case first rebuilds the setup with its own --log option, so the server reports one
        // style alone.
        reinit(std::string("--log ") + tc.style);
        Discovery run;
        DKyvQueryEri request(nullptr, &run.server, nullptr, 0, 1, 2, 1, 0, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(request.ProcessRequest(), 0) << tc.style;
        EXPECT_EQ(run.server.logStyle, tc.expected) << tc.style;
    }
}

// Each case prepares one failure, then expects its own return code and the exact message text,
// including the closing newline.
TEST_F(DiscoveryTest, ServerInformationFailuresCarryTheirTexts) {
    struct Case {
        const char* name;
        // prepare runs after reinit and before the request is built, so its setting or fault is in
        // place when ProcessRequest reads the server.
        std::function<void()> prepare;
        int rc;
        std::string text;
    } cases[] = {
        {"no key file setting", [&] { setIni("ServerKeyFileName", nullptr); }, RC_NO_SERVER_KEY_FILE,
         "ZLD5404E The ini file of the mail server names no server key file (ServerKeyFileName or KeyFilename).\n"},
        {"common name too long",
         [&] { scratch.write("data/server.key", "TELVA-STANDIN-KEY 1\nCN=" + std::string(65, 'n') + "/O=Test\n"); },
         RC_SERVER_NAME_TOO_LONG, "ZLD5198E The common name of the mail server is longer than 64 characters.\n"},
        {"RV5 without database", [&] { setIni("RV5INIT", "ok"); }, RC_RV5_NO_DATABASE,
         "ZLD5139E The mail server keeps databases in RV5, but its ini file has no RV5DATABASE setting.\n"},
        {"build version", [&] { admin("fault set QFBDbGetBuildVersion#*=7020"); }, RC_MAIL_CALL_FAILED,
         "Injected fault\n"},
        {"data directory", [&] { admin("fault set SysGetDataDirectory#*=0"); }, RC_NO_DATA_DIRECTORY,
         "ZLD5111E The data directory of the mail server could not be determined, or it is empty.\n"},
        {"directory open", [&] { admin("fault set QFBDbOpenExtended#*=259"); }, RC_MAIL_CALL_FAILED,
         "File does not exist ZLD5113E The directory " + dir + " could not be opened.\n"},
        {"log style", [&] { admin("fault set QFBGetTransLogStyle#*=7020"); }, RC_MAIL_CALL_FAILED, "Injected fault\n"},
        // The request's own initialisation of the runtime.
        {"no ini file", [&] { std::filesystem::remove(dir + "/telva.ini"); }, RC_MAIL_CALL_FAILED,
         "ZLD5130E The mail server reported error 7028 before its runtime was initialised; it has no further text "
         "for it.\n"},
    };
    for (const Case& tc : cases) {
        // reinit("") is called before every prepare, so each case starts from a fresh setup
        // instead of from the previous case's fault.
        reinit("");
        tc.prepare();
        Discovery run;
        DKyvQueryEri request(nullptr, &run.server, nullptr, 0, 1, 2, 1, 0, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(request.ProcessRequest(), tc.rc) << tc.name;
        // Comparing the buffer with a std::string checks the whole text, not just its start.
        EXPECT_EQ(request.GetMessageBuffer(), tc.text) << tc.name;
    }
}

// A relative value is joined to the data directory with a slash, as in dir + "/translog"; an
// absolute one is kept as given.
TEST_F(DiscoveryTest, TheLogPathIsTheIniValueRelativeToTheDataDirectory) {
    // The 240-character value fits a 2049-byte buffer once joined to dir, but the last case's
    // 256-byte buffer is too small for it.
    const std::string longValue(240, 't');
    struct Case {
        const char* value;  // null: unset
        // The same size both allocates the buffer and is passed to the request as its length.
        int bufferSize;
        int rc;
        std::string path;
        std::string text;
    } cases[] = {
        {"translog", 2049, 0, dir + "/translog", ""},
        {"/var/log/telva", 256, 0, "/var/log/telva", ""},
        {nullptr, 2049, RC_NO_TRANSLOG_PATH, "", "ZLD5710E The mail-server setting TRANSLOG_Path is missing.\n"},
        {longValue.c_str(), 2049, 0, dir + "/" + longValue, ""},
        // A path that does not fit is refused, never cut back to the data directory alone.
        {longValue.c_str(), 256, RC_PATH_BUFFER_SHORT, "",
         "ZLD0167E The path is too long for the buffer that should hold it.\n"},
    };
    for (const Case& tc : cases) {
        // A null value removes the setting, which gives the unset case.
        setIni("TRANSLOG_Path", tc.value);
        // The buffer is filled with 'x' and has no terminator of its own; the failure cases expect
        // an empty string, so the request must write a terminator at the start even when it
        // refuses.
        std::vector<char> logPath(static_cast<size_t>(tc.bufferSize), 'x');
        // This five-argument form takes only the log-path buffer and its size, with no server
        // record and no lists.
        DKyvQueryEri request(nullptr, logPath.data(), tc.bufferSize, nullptr, nullptr);
        EXPECT_EQ(request.ProcessRequest(), tc.rc) << (tc.value ? tc.value : "unset") << " " << tc.bufferSize;
        EXPECT_EQ(std::string(logPath.data()), tc.path);
        EXPECT_EQ(request.GetMessageBuffer(), tc.text);
    }
}

TEST_F(DiscoveryTest, ARunWithNothingAskedForSucceedsAndAnEmptyListFindsNothing) {
    // With every output null, nothing is asked for and the run still returns 0.
    DKyvQueryEri nothing(nullptr, nullptr, nullptr, 0, 1, 2, 1, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(nothing.ProcessRequest(), 0);

    Discovery run;
    // An empty specification list matches nothing, so the run fails with RC_NO_DATABASE_MATCH.
    discover(run, {});
    EXPECT_EQ(run.rc, RC_NO_DATABASE_MATCH);
    EXPECT_EQ(run.message, "ZLD5115E No database matches the names given.\n");

    // A result list needs a specification list and a server record.
    CLinkedList<KyvDbInfo_t*> results(freeKyvDbInfo);
    // A result list and a server record without a specification list are refused as
    // RC_INTERNAL_ERROR.
    DKyvQueryEri noSpecs(nullptr, &run.server, &results, 0, 1, 2, 1, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(noSpecs.ProcessRequest(), RC_INTERNAL_ERROR);
}

TEST_F(DiscoveryTest, ADatabaseByNameCarriesItsAttributes) {
    // The body is 3 KB and the database is marked as logged; the write below stamps the data with
    // a time in 2100.
    admin("create mail/a.qfb --kb 3 --title 'Alpha mail' --logged");
    admin("write mail/a.qfb --offset 0 --len 1 --byte 01 --time 4102444800000000");
    admin("create b.qfb --kb 1 --title ''");
    Discovery run;
    discover(run, {"mail/a.qfb", "b.qfb"});
    ASSERT_EQ(run.rc, 0) << run.message;
    EXPECT_EQ(run.message, "");
    // The expected order differs from the order of the specifications given.
    ASSERT_EQ(run.names(), (std::vector<std::string>{"b.qfb", "mail/a.qfb"}));

    const KyvDbInfo_t* a = run.find("mail/a.qfb");
    EXPECT_STREQ(a->physicalName, (dir + "/mail/a.qfb").c_str());
    EXPECT_STREQ(a->dbTitle, "Alpha mail");
    EXPECT_EQ(a->sizeKB, 4u);  // 3 KB of body and the 512-byte header
    EXPECT_EQ(a->bLogged, 1);
    // The database instance id is compared in hex with what the admin tool shows for the same
    // file.
    EXPECT_EQ(hexOf(a->dbIId), shown("mail/a.qfb", "dbiid"));
    // The data stamp (2100-01-01) is the later of the two.
    EXPECT_EQ(microsOf(a->modifiedTime), 4102444800000000ull);
    EXPECT_STREQ(a->modifiedText, "01/01/2100 00:00:00");
    EXPECT_EQ(a->bDirectory, 0);
    EXPECT_EQ(a->bOpenFailed, 0);
    EXPECT_EQ(a->actionRc, 0);
    EXPECT_EQ(a->bIsRv5, 0);

    const KyvDbInfo_t* b = run.find("b.qfb");
    // An empty title gives a null dbTitle, not an empty string.
    EXPECT_EQ(b->dbTitle, nullptr);
    EXPECT_EQ(b->bLogged, 0);
    // 1024 bytes of body plus the 512-byte header is 1536 bytes, which rounds up to 2 KB; for
    // a.qfb, 3072 + 512 = 3584 bytes gives 4.
    EXPECT_EQ(b->sizeKB, 2u);
}

TEST_F(DiscoveryTest, TheLaterModificationStampWins) {
    admin("create mail/a.qfb");
    // A header change after creation moves only the second (non-data) stamp on.
    admin("title mail/a.qfb Later");
    Discovery run;
    discover(run, {"mail/a.qfb"});
    ASSERT_EQ(run.rc, 0) << run.message;
    // The reported time must equal the non-data stamp shown by the admin tool, compared as decimal
    // text.
    EXPECT_EQ(std::to_string(microsOf(run.find("mail/a.qfb")->modifiedTime)), shown("mail/a.qfb", "nondatatime"));
}

TEST_F(DiscoveryTest, DuplicateSpecificationsGiveOneRecord) {
    admin("create mail/a.qfb");
    admin("create mail/b.qfb");
    Discovery run;
    // Four specifications name two databases, one of them by name twice and again through the
    // wildcard, yet only two records come back.
    discover(run, {"mail/b.qfb", "mail/a.qfb", "mail/*.qfb", "mail/a.qfb"});
    ASSERT_EQ(run.rc, 0) << run.message;
    EXPECT_EQ(run.names(), (std::vector<std::string>{"mail/a.qfb", "mail/b.qfb"}));
}

TEST_F(DiscoveryTest, UnmatchedSpecificationsAreListedBesideFoundOnes) {
    admin("create mail/a.qfb");
    Discovery found;
    discover(found, {"mail/none.qfb", "mail/a.qfb", "gone/*.qfb"});
    EXPECT_EQ(found.rc, 0);
    // Unmatched specifications are listed in the order given, each followed by one space, and rc
    // stays 0 because one database matched.
    EXPECT_EQ(found.message, "mail/none.qfb gone/*.qfb ");
    EXPECT_EQ(found.names(), std::vector<std::string>{"mail/a.qfb"});

    // Alone, they find nothing: 1108, whether a name or a wildcard in a missing directory.
    for (const char* spec : {"mail/none.qfb", "gone/*.qfb"}) {
        Discovery alone;
        discover(alone, {spec});
        EXPECT_EQ(alone.rc, RC_NO_DATABASE_MATCH) << spec;
        EXPECT_EQ(alone.message, "ZLD5115E No database matches the names given.\n") << spec;
    }
}

TEST_F(DiscoveryTest, TheUnmatchedListStopsWhereItsMessageWouldNotFit) {
    admin("create mail/a.qfb");
    // Names as long as the mail server's interface carries (full paths of at most 256 bytes),
    // of a length that leaves room for the short one after the last long one that fits.
    const size_t reserve = catalog(5335, " ").size();
    // room is the buffer size, less the terminator and that reserve.
    const size_t room = kKyvQueryUnmatchedSize - 1 - reserve;
    // The starting length is the longest relative name whose full path (dir, a slash and the name)
    // fits within kKyvPathCarried.
    size_t length = kKyvPathCarried - dir.size() - 1;
    while (room % (length + 1) < std::string("mail/short.qfb ").size()) --length;
    const size_t fits = room / (length + 1);
    // At least two long names must fit, so the list holds more than one before it stops.
    ASSERT_GE(fits, 2u);
    // "mail/" and ".qfb" add 9 characters, so the name is exactly length characters long.
    const std::string longName = "mail/" + std::string(length - 9, 'n') + ".qfb";
    std::vector<const char*> specs(fits + 1, longName.c_str());
    // There are fits + 1 long copies, one more than fit, and a.qfb is put second so the run has a
    // match and ends with rc 0.
    specs.insert(specs.begin() + 1, "mail/a.qfb");
    specs.push_back("mail/short.qfb");
    Discovery run;
    // The specifications are added one at a time, and discover is then called with no further
    // names.
    for (const char* spec : specs) run.addSpecs({spec});
    discover(run, {});
    EXPECT_EQ(run.rc, 0) << run.message;
    // The long names fill the list; the next one does not fit, the short one still does.
    std::string listed;
    for (size_t nameIdx = 0; nameIdx < fits; ++nameIdx) listed += longName + " ";
    EXPECT_EQ(run.message, listed + "mail/short.qfb ");
}

// Names longer than the mail server's interface carries that name no file are unmatched like
// any other: two fill the list, the third does not fit, the short one after it still does.
TEST_F(DiscoveryTest, UnmatchedNamesLongerThanTheInterfaceCarriesFillTheListAsOthers) {
    admin("create mail/a.qfb");
    std::string longName = "mail/" + std::string(200, 'n') + "/" + std::string(700, 'm') + ".qfb";
    Discovery run;
    discover(run, {longName.c_str(), "mail/a.qfb", longName.c_str(), longName.c_str(), "mail/short.qfb"});
    EXPECT_EQ(run.rc, 0) << run.message;
    // The third long copy no longer fits and is left out, while the shorter name after it still
    // fits.
    EXPECT_EQ(run.message, longName + " " + longName + " mail/short.qfb ");
    EXPECT_EQ(run.names(), std::vector<std::string>{"mail/a.qfb"});
}

TEST_F(DiscoveryTest, ASpecificationTooLongForThePathBufferIsRefused) {
    // dir, a slash and this specification make 1025 characters, one more than the 1024 limit.
    std::string tooLong = std::string(1025 - dir.size() - 1, 'x');
    // The longest that fits: directories of 100 characters (a file-system limit applies to each).
    std::string fits;
    while (fits.size() + 101 < 1024 - dir.size() - 1) fits += std::string(100, 'y') + "/";
    // Padding with 'z' brings dir, the slash and the specification to exactly 1024 characters,
    // which is accepted.
    fits += std::string(1024 - dir.size() - 1 - fits.size(), 'z');
    Discovery run;
    discover(run, {fits.c_str(), tooLong.c_str()});
    // One refused specification fails the whole run, even though the other one fits.
    EXPECT_EQ(run.rc, RC_REQUEST_FAILED);
    // The refused name never reaches the call log, so the refusal comes before any mail-server
    // call made with it.
    EXPECT_EQ(callLog().find(tooLong), std::string::npos);
    EXPECT_EQ(run.message, "ZLD5151E The database specification " + tooLong +
                               " does not fit behind the data directory in 1024 characters.\n");

    // The longest specification allowed (2303 characters) is refused the same way.
    Discovery longest;
    discover(longest, {std::string(2303, 'z').c_str()});
    EXPECT_EQ(longest.rc, RC_REQUEST_FAILED);
}

TEST_F(DiscoveryTest, ACancelledRunEndsWith415) {
    admin("create mail/a.qfb");
    beginRequest();
    Discovery run;
    run.addSpecs({"mail/a.qfb"});
    int cancel = 1;
    // The buffer starts as "old text", and the check right after construction shows that the
    // constructor already empties it.
    char message[kKyvQueryMsgSize] = "old text";
    DKyvApiStatus callerStatus;
    // This longer form takes the caller's status, the lists, a pointer to the cancel flag and the
    // caller's message buffer, which GetMessageBuffer then returns.
    DKyvQueryEri request(&callerStatus, &run.specs, &run.server, &run.results, 0, 1, &cancel, 2, 1, 0, nullptr, nullptr,
                         nullptr, nullptr, message, 0);
    EXPECT_STREQ(message, "");
    EXPECT_EQ(request.GetMessageBuffer(), message);
    // The cancel flag is set to 1, so ProcessRequestDetails stops with RC_CANCELLED and writes the
    // warning into the caller's buffer.
    EXPECT_EQ(request.ProcessRequestDetails(), RC_CANCELLED);
    EXPECT_STREQ(message, "ZLD0150W The operation was cancelled by the user.\n");

    // With the flag cleared, the same lists and buffer are used again, and the list ends with
    // a.qfb alone.
    cancel = 0;
    DKyvQueryEri again(&callerStatus, &run.specs, &run.server, &run.results, 0, 1, &cancel, 2, 1, 0, nullptr, nullptr,
                       nullptr, nullptr, message, 0);
    EXPECT_EQ(again.ProcessRequestDetails(), 0);
    EXPECT_EQ(run.names(), std::vector<std::string>{"mail/a.qfb"});
}

TEST_F(DiscoveryTest, TheRv5PasswordIsNeitherTracedNorKept) {
    admin("create mail/a.qfb");
    static const char kPassword[] = "Secret-RV5-Pw";
    char password[sizeof kPassword];
    // Copying the password into a local array means the pointer searched for below is this array's
    // address, not the constant's.
    memcpy(password, kPassword, sizeof kPassword);
    TraceCapture trace("ALL", TraceTables::kAgent);
    Discovery run;
    run.addSpecs({"mail/a.qfb"});
    {
        DKyvQueryEri request(&run.specs, &run.server, &run.results, 0, 1, 2, 1, 1, "rv5user", password, "kyvqrt.cfg",
                             nullptr);
        // Neither the text nor a pointer to it is in the request.
        const char* bytes = reinterpret_cast<const char*>(&request);
        const char* pointer = password;
        EXPECT_EQ(memmem(bytes, sizeof request, kPassword, strlen(kPassword)), nullptr);
        EXPECT_EQ(memmem(bytes, sizeof request, &pointer, sizeof pointer), nullptr);
        // The request goes out of scope before the trace is checked, so everything it traces, up
        // to its exit, is in the capture.
        EXPECT_EQ(request.ProcessRequest(), 0);
    }
    // The exit line shows that tracing was on, so the password's absence from the trace means
    // something.
    EXPECT_TRUE(trace.contains("Exit DKyvQueryEri::ProcessRequestDetails, rc = 0")) << trace.text();
    EXPECT_FALSE(trace.contains(kPassword));
}

}  // namespace
