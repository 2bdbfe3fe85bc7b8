// Tests of the stand-in host pihost: its script grammar, its output lines and exit statuses,
// against a plug-in of fixed answers.

#include <string>

#include <gtest/gtest.h>

#include "testutil/runcommand.h"
#include "testutil/scratchdir.h"

namespace {

// Holds the host's output and its exit status; the status starts at -1 and is handed to runCommand
// to fill in.
struct Outcome {
    std::string output;
    int status = -1;
};

// Runs pihost with the given arguments (already quoted for the shell).
Outcome pihost(const std::string& hostDir, const std::string& arguments) {
    Outcome outcome;
    // The host directory is put in single quotes, but the arguments go in as given, so callers
    // quote any that hold spaces or quotes themselves.
    outcome.output =
        runCommand(std::string(PIHOST_PATH) + " --host-dir '" + hostDir + "' " + arguments, &outcome.status);
    return outcome;
}

// Each bad command line ends with status 2 and prints one message followed by the usage line, with
// no call made.
TEST(Pihost, UsageErrors) {
    struct Case {
        const char* arguments;
        const char* message;
    };
    const Case cases[] = {
        {"", "pihost: give a script with -f or lines with -e\n"},
        {"-e queryapp -f x", "pihost: give a script with -f or lines with -e\n"},
        {"-f /nonexistent/script", "pihost: cannot read the script /nonexistent/script\n"},
        {"--bogus", "pihost: unknown argument '--bogus'\n"},
        {"--timeout x -e queryapp", "pihost: the time-out is not a number of seconds\n"},
        {"-e 'fly away'", "pihost: line 1: unknown call 'fly'\n"},
        {"-e queryapp -e 'open now=1'", "pihost: line 2: 'open' takes no option 'now'\n"},
        {"-e 'init config=x'", "pihost: line 1: 'init' needs config= and service-dir=\n"},
        {"-e 'send'", "pihost: line 1: 'send' takes 1 word(s)\n"},
        {"-e 'expect msg~x'", "pihost: line 1: 'expect' needs rc=\n"},
        {"-e 'open msg~x'", "pihost: line 1: msg~ belongs to expect\n"},
        {"-e 'send 5 db=\"a'", "pihost: line 1: unterminated quote\n"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = pihost(FAKE_HOST_DIR, c.arguments);
        EXPECT_EQ(2, outcome.status) << c.arguments;
        EXPECT_EQ(std::string(c.message) +
                      "usage: pihost [--host-dir D] [--out FILE] [--timeout S] [--keep-going] (-f SCRIPT | -e LINE ...)\n",
                  outcome.output)
            << c.arguments;
    }
}

// A plug-in without piKyvTermUNX, or a host directory with no plugins/libPiKYV.so, ends with
// status 1 after the single load line, before piQueryApp is called.
TEST(Pihost, LoadFailures) {
    Outcome outcome = pihost(FAKE_NOTERM_HOST_DIR, "-e queryapp");
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ("CALL load rc=-1 missing=piKyvTermUNX\n", outcome.output);
    // A host directory that does not exist gives the loader's own error text inside the load line.
    outcome = pihost("/nonexistent", "-e queryapp");
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ("CALL load rc=-1 error=\"/nonexistent/plugins/libPiKYV.so: cannot open shared object file: No such "
              "file or directory\"\n",
              outcome.output);
}

// A whole script: every call's line, status lines, listed records and the records handed back.
TEST(Pihost, ScriptLines) {
    ScratchDir scratch;
    // The comment line and the blank line give no output; every other line gives its call lines,
    // as the fake plug-in answers them.
    const std::string script = scratch.write("script",
                                             "# a comment\n"
                                             "queryapp\n"
                                             "\n"
                                             "init config=/c.cfg service-dir=/s\n"
                                             "open\n"
                                             "query 3 name=* pit=2026-12-14-21:05:09\n"
                                             "send 5 db=a.qfb db=b.qfb\n"
                                             "recv 7 rec=@all into=/r\n"
                                             "cancel 3:1\n"
                                             "recv 7 rec=@2\n"
                                             "expect rc=101 msg~cancelled\n"
                                             "close\n"
                                             "term\n"
                                             "terminate\n");
    // The script's path is quoted for the shell, in the same way as the host directory.
    const Outcome outcome = pihost(FAKE_HOST_DIR, "-f '" + script + "'");
    EXPECT_EQ(0, outcome.status);
    // Traced against the fake: the query lists two records and stops at 121; each db= or record is
    // one call, and only the last one has last=1 and sends statuses, which print before the call's
    // own line; cancel 3:1 cancels at the first type-3 status, giving rc 101 and the two-line
    // message; total=4294967298 is 1 × 2^32 + 2.
    EXPECT_EQ(
        "CALL piQueryApp rc=0 kind=3 app=\"FAKE\" library=\"\" version=0.0.0 code=0\n"
        "CALL piKyvInitUNX rc=0 sessionHandle=7 initRc=0 logFileName=\"/tmp/kyv.logFAKE\" msg=\"config /c.cfg\\n\"\n"
        "CALL piKyvOpenUNX rc=0 openRc=0 msg=\"\"\n"
        "CALL piKyvBeginQueryUNX rc=0 queryRc=0 stack=0 msg=\"\"\n"
        "CALL piKyvGetNextQObjUNX rc=0\n"
        "REC 1 fs=\"/alpha.KYVDBS\" hl=\"\" ll=\"/db1.qfb\" state=1 ins=2026-12-14-21:05:09 size=4096\n"
        "CALL piKyvGetNextQObjUNX rc=0\n"
        "REC 2 fs=\"/alpha.KYVDBS\" hl=\"\" ll=\"/db2.qfb\" state=1 ins=2026-12-14-21:05:09 size=8192\n"
        "CALL piKyvGetNextQObjUNX rc=121\n"
        "CALL piKyvEndQueryUNX rc=0\n"
        "CALL piKyvSendUNX rc=0 sendRc=0 last=0 db=\"a.qfb\" msg=\"\"\n"
        "STATUS op=1 type=3 object=\"b.qfb\" count1=1 count2=1 bytes=0 total=0 rc=0 msg=\"\"\n"
        "STATUS op=1 type=1 object=\"\" count1=1 count2=1 bytes=0 total=4294967298 rc=0 msg=\"\"\n"
        "CALL piKyvSendUNX rc=0 sendRc=0 last=1 db=\"b.qfb\" msg=\"\"\n"
        "CALL piKyvRecvUNX rc=0 recvRc=0 last=0 rec=\"/db1.qfb\" msg=\"\"\n"
        "STATUS op=2 type=3 object=\"/db2.qfb\" count1=1 count2=1 bytes=0 total=0 rc=0 msg=\"\"\n"
        "STATUS op=2 type=1 object=\"\" count1=1 count2=1 bytes=0 total=4294967298 rc=0 msg=\"\"\n"
        "CALL piKyvRecvUNX rc=0 recvRc=0 last=1 rec=\"/db2.qfb\" msg=\"\"\n"
        "STATUS op=2 type=3 object=\"/db2.qfb\" count1=1 count2=1 bytes=0 total=0 rc=0 msg=\"\"\n"
        "CANCEL type=3 n=1\n"
        "CALL piKyvRecvUNX rc=101 recvRc=101 last=1 rec=\"/db2.qfb\" msg=\"cancelled\\nby host\"\n"
        "CALL piKyvCloseUNX rc=0 closeRc=0\n"
        "CALL piKyvTermUNX rc=0 termRc=0\n"
        "CALL piTerminate rc=0\n",
        outcome.output);
}

// What does not go as the script expects: exit 1, and the first failure ends the run unless
// --keep-going; a wrong host context in a status, or a null text where a host reads one, is
// told and fails the run.
TEST(Pihost, Failures) {
    // Each case gives the expected status and only the end of the output, so earlier lines such as
    // the init call need not be listed.
    struct Case {
        const char* arguments;
        int status;
        const char* tail;  // the end of the output
    };
    const Case cases[] = {
        {"-e 'init config=c service-dir=s version=2' -e open",
         1, "msg=\"config c\\n\"\nFAILED line=1 call=init\n"},
        {"--keep-going -e 'init config=c service-dir=s version=2' -e 'expect rc=0' -e open", 1,
         "EXPECT-FAILED line=2 want rc=0 got rc=5601 msg=\"config c\\n\"\nFAILED line=2 call=expect\n"
         "CALL piKyvOpenUNX rc=0 openRc=0 msg=\"\"\n"},
        {"-e 'init config=c service-dir=s version=2' -e 'expect rc=5601 msg~config c'", 0, "msg=\"config c\\n\"\n"},
        {"-e 'init config=c service-dir=s' -e 'send 5 db=bad'", 1,
         "STATUS-BADCONTEXT want=1264145992 got=1\nSTATUS op=1 type=1 object=\"\" count1=1 count2=1 bytes=0 "
         "total=4294967298 rc=0 msg=\"\"\nCALL piKyvSendUNX rc=0 sendRc=0 last=1 db=\"bad\" msg=\"\"\n"},
        {"-e 'init config=c service-dir=s' -e 'send 5 db=nulltext'", 1,
         "STATUS op=1 type=6 object=\"nulltext\" count1=1 count2=1 bytes=0 total=0 rc=0 msg=\"\"\n"
         "STATUS-NULLTEXT type=6 object=set msg=null\nSTATUS op=1 type=1 object=\"\" count1=1 count2=1 bytes=0 "
         "total=4294967298 rc=0 msg=\"\"\nCALL piKyvSendUNX rc=0 sendRc=0 last=1 db=\"nulltext\" msg=\"\"\n"},
        {"-e 'query 13' -e 'expect rc=5604'", 0, "CALL piKyvEndQueryUNX rc=0\n"},
        {"-e 'recv 7 rec=@1'", 1, "BAD-VALUE line=1 rec=@1 records=0\nFAILED line=1 call=recv\n"},
        {"-e 'use nobody'", 1, "NO-SESSION line=1 name=nobody\nFAILED line=1 call=use\n"},
        {"--timeout 1 -e 'send 5 db=hang'", 3, "TIMEOUT the call did not return\n"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = pihost(FAKE_HOST_DIR, c.arguments);
        EXPECT_EQ(c.status, outcome.status) << c.arguments << "\n" << outcome.output;
        const std::string tail = c.tail;
        // The size check comes first, so the substr below never has to start before the beginning
        // of a shorter output.
        ASSERT_GE(outcome.output.size(), tail.size()) << c.arguments << "\n" << outcome.output;
        EXPECT_EQ(tail, outcome.output.substr(outcome.output.size() - tail.size())) << c.arguments;
    }
}

// Query types and actions by their names in pihost.h (whole or without the prefix, in any
// case) run the same calls as by their numbers; a name of another kind is a bad value.
TEST(Pihost, NamesOfTheHeader) {
    // Each run starts with the same init line, so the runs differ only in how the query type and
    // actions are written.
    const std::string init = "-e 'init config=c service-dir=s' ";
    const std::string byNumber = init + "-e 'query 3 name=*' -e 'send 5 db=a' -e 'recv 7 rec=@1'";
    const Outcome numbers = pihost(FAKE_HOST_DIR, byNumber);
    ASSERT_EQ(0, numbers.status) << numbers.output;
    // One form writes the names whole, with the PIKYV_ prefix; the other drops the prefix and
    // mixes case; both must print exactly what 3, 5 and 7 print.
    for (const char* byName : {"-e 'query PIKYV_QUERY_DB_BACKUPS name=*' -e 'send PIKYV_SEND_INCREMENTAL db=a' "
                               "-e 'recv PIKYV_RECV_RESTORE rec=@1'",
                               "-e 'query db_backups name=*' -e 'send Incremental db=a' -e 'recv RESTORE rec=@1'"}) {
        const Outcome names = pihost(FAKE_HOST_DIR, init + byName);
        EXPECT_EQ(0, names.status) << byName;
        EXPECT_EQ(numbers.output, names.output) << byName;
    }
    // A query type name given as an action, an action name given as a query type, or an unknown
    // name is a bad value that ends the run with status 1.
    struct Case {
        const char* arguments;
        const char* output;
    } cases[] = {
        {"-e 'send DB_BACKUPS db=a'", "BAD-VALUE line=1 action=DB_BACKUPS\nFAILED line=1 call=send\n"},
        {"-e 'query INCREMENTAL'", "BAD-VALUE line=1 type=INCREMENTAL\nFAILED line=1 call=query\n"},
        {"-e 'recv PIKYV_RECV_NOTHING'", "BAD-VALUE line=1 action=PIKYV_RECV_NOTHING\nFAILED line=1 call=recv\n"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = pihost(FAKE_HOST_DIR, c.arguments);
        EXPECT_EQ(1, outcome.status) << c.arguments;
        EXPECT_EQ(c.output, outcome.output) << c.arguments;
    }
}

// --help (or -h) prints the usage with the defaults and the names, and ends with 0.
TEST(Pihost, HelpShowsTheUsageWithItsDefaults) {
    // -h or --help takes effect even after a -e line: the usage is printed, nothing is called and
    // the status is 0.
    for (const char* arguments : {"--help", "-h", "-e queryapp --help"}) {
        const Outcome outcome = pihost(FAKE_HOST_DIR, arguments);
        EXPECT_EQ(0, outcome.status) << arguments;
        // Position 0 means the usage is the first line of the output.
        EXPECT_EQ(0u, outcome.output.find("usage: pihost [--host-dir D] [--out FILE] [--timeout S] [--keep-going] "
                                          "(-f SCRIPT | -e LINE ...)\n"))
            << outcome.output;
        // The defaults of --host-dir, --out and --timeout, and the numbers of the three names used
        // above, must all appear.
        for (const char* part : {"(default: .)", "(default: standard output)", "(default: 300)", " DB_BACKUPS=3",
                                 " INCREMENTAL=5", " RESTORE=7"})
            EXPECT_NE(std::string::npos, outcome.output.find(part)) << part << "\n" << outcome.output;
        EXPECT_EQ(std::string::npos, outcome.output.find("CALL")) << "no call is made";
    }
}

// --out takes the lines; the standard output stays empty.
TEST(Pihost, OutFile) {
    // The file sits in a fresh scratch directory, so whatever is read back from it was written by
    // this run.
    ScratchDir scratch;
    const std::string out = scratch.file("lines");
    const Outcome outcome = pihost(FAKE_HOST_DIR, "--out '" + out + "' -e terminate");
    EXPECT_EQ(0, outcome.status);
    EXPECT_EQ("", outcome.output);
    EXPECT_EQ("CALL piTerminate rc=0\n", ScratchDir::read(out));
}

}  // namespace
