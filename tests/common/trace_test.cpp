// Tests of the trace facility and the agent trace front end: flag lists, aggregates, line
// prefixes, the wrapping trace file layout, wrap and segment switching.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <set>
#include <utility>
#include <vector>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "common/ut/str.h"
#include "common/ut/trace.h"
#include "common/ut/wyqtrace.h"
#include "testutil/messagecapture.h"
#include "testutil/scratchdir.h"
#include "testutil/unprivileged.h"

namespace {

// Builds the banner that follows the 24 bytes of signature and offset in a wrapping trace file:
// the maximum size in MB left-justified in 10 columns, the fixed version text, the build date from
// trBuildDateText, then a blank line. For example, maxMB 1 gives "1" and nine blanks before the
// text.
std::string headerOf(unsigned maxMB) {
    char banner[256];
    snprintf(banner, sizeof banner, "%-10u ORVEX Selkar Vaultmar 6.2.1.00 100311A Build date: %s\n\n",
             maxMB, trBuildDateText());
    return banner;
}

// Formats the offset field stored at bytes 12 to 23 of a wrapping file, after the 12-byte
// signature: the value left-justified in 12 columns. The 16-byte buffer holds those 12 characters
// and the terminator.
std::string offsetField(uint64_t offset) {
    char field[16];
    snprintf(field, sizeof field, "%-12u", static_cast<unsigned>(offset));
    return field;
}

// Each test gets a freshly created global trace object for ctUtlAppl, with the main thread and
// trTIDProc as the thread-prefix routine, and its own scratch folder for trace files.
class TraceTest : public ::testing::Test {
protected:
    void SetUp() override { new_TraceObject(ctUtlAppl, pthread_self(), trTIDProc); }
    void TearDown() override {
        // The trace is closed first, while the object that the trace calls act on still exists,
        // and only then deleted.
        trClose(1);
        delete_TraceObject();
    }
    // Prefix parts that vary (time, ids) off, so lines can be compared.
    static void plainLines() {
        TR_TIMESTAMP = 0;
        TR_PID = 0;
        TR_TID = 0;
        TR_PREFIX = 0;
    }
    // Scratch folder; dir_.path() and dir_.file() build the trace file names under it.
    ScratchDir dir_;
};

// Names in a list are case-insensitive and separated by any white space. A leading '-' switches a
// flag off. "all" also switches on PID, which is otherwise off.
TEST_F(TraceTest, FlagListsSwitchFlagsByNameAndSign) {
    // Entries apply in order, so "-error" undoes the "ERROR" just before it.
    EXPECT_EQ(0, trEnable("ERROR -error", 0));
    EXPECT_EQ(0, TR_ERROR);
    EXPECT_EQ(0, trEnable("  general\tNls\n", 0));
    EXPECT_EQ(1, TR_GENERAL);
    EXPECT_EQ(1, TR_NLS);
    EXPECT_EQ(0, trEnable("all", 0));
    EXPECT_EQ(1, TR_GENERAL);
    EXPECT_EQ(1, TR_PID);
    EXPECT_EQ(0, trEnable("-ALL", 0));
    EXPECT_EQ(0, TR_GENERAL);
    EXPECT_EQ(0, TR_PID);
    // -ALL leaves the time-stamp and prefix flags, which the first list switched on.
    EXPECT_EQ(1, TR_TIMESTAMP);
    EXPECT_EQ(1, TR_PREFIX);
}

// Each case wraps a scratch path in quotes. trBegin must strip them, report the bare path and
// create that file.
TEST_F(TraceTest, QuotedFileNamesMayHoldBlanks) {
    struct Case {
        const char* quote;
        const char* tail;  // after the closing quote
        const char* file;  // the name used, below the scratch folder
    };
    const Case cases[] = {
        {"\"", "", "a b.trc"},
        {"'", "", "c d.trc"},
        {"\"", "x", "e f.trc"},  // broken quoting: cut at the closing quote
    };
    // Each case closes the trace, so the next trBegin opens its own file.
    for (const Case& c : cases) {
        const std::string name = std::string(c.quote) + dir_.file(c.file) + c.quote + c.tail;
        ASSERT_EQ(0, trBegin(name.c_str(), 0)) << name;
        EXPECT_EQ(dir_.file(c.file), trGetTraceFileName()) << name;
        struct stat st;
        EXPECT_EQ(0, stat(dir_.file(c.file).c_str(), &st)) << name;
        trClose(1);
    }
}

// The first flag list after creation switches TIMESTAMP and PREFIX on, whatever it names.
// trReset(0) clears them and re-arms that rule for the next list.
TEST_F(TraceTest, FirstListAfterCreationAndResetSwitchesTimestampAndPrefix) {
    EXPECT_EQ(0, trEnable("GENERAL", 0));
    EXPECT_EQ(1, TR_TIMESTAMP);
    EXPECT_EQ(1, TR_PREFIX);
    trReset(0);
    EXPECT_EQ(0, TR_TIMESTAMP);
    EXPECT_EQ(0, trEnable("NLS", 0));
    EXPECT_EQ(1, TR_TIMESTAMP);
    EXPECT_EQ(1, TR_PREFIX);
}

// An unknown name makes trEnable return -1 and print the name in upper case. Names before it stay
// applied, while names after it are not processed, so GENERAL is on and NLS stays off.
TEST_F(TraceTest, UnknownFlagStopsTheListAndIsReported) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, trEnable("GENERAL nosuch NLS", 0));
    EXPECT_EQ("Invalid trace flag: NOSUCH\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(1, TR_GENERAL);
    EXPECT_EQ(0, TR_NLS);
    // With 1 as the second argument the same failure returns -1 without printing.
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, trEnable("nosuch", 1));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

// trIsCommTracingEnabled follows the COMM flag in both directions.
TEST_F(TraceTest, CommunicationTracingFollowsTheMarkedFlag) {
    trEnable("COMM", 0);
    EXPECT_TRUE(trIsCommTracingEnabled());
    trEnable("-COMM", 0);
    EXPECT_FALSE(trIsCommTracingEnabled());
}

TEST_F(TraceTest, ServiceAggregateLeavesExactlyItsListedFlagsOff) {
    WYQCTrace agentTrace;  // second creation keeps the existing object
    TR_TIMESTAMP = 0;
    TR_PREFIX = 0;
    // Disarming the first-list rule keeps TIMESTAMP and PREFIX at the 0 set above, as SERVICE
    // leaves them.
    traceObj->firstEnablePending = false;
    EXPECT_EQ(0, agentTrace.trEnable("SERVICE", 0));
    // Thirteen names: every other row of the agent table must be on after SERVICE.
    const std::set<std::string> off = {"NLS", "THREAD", "SORTLINKEDLIST", "PERFORMANCE",
                                       "LINKEDLIST", "BUFFRING", "MUTEX", "TRACE", "MEM",
                                       "PARSE", "MBHISTORY", "TIMESTAMP", "PREFIX"};
    // AgentClassTable ends with a row whose name is null; each row's flag points at the global
    // flag it controls.
    for (const TrClass* row = AgentClassTable; row->name != nullptr; ++row) {
        EXPECT_EQ(off.count(row->name) ? 0 : 1, *row->flag) << row->name;
    }
}

TEST_F(TraceTest, DetailedAggregateSwitchesEveryAgentFlagButTimestampAndPrefix) {
    WYQCTrace agentTrace;
    // With the first-list rule disarmed, TIMESTAMP and PREFIX keep their value from creation,
    // which the test expects to be 0.
    traceObj->firstEnablePending = false;
    agentTrace.trEnable("DETAILED", 0);
    for (const TrClass* row = AgentClassTable; row->name != nullptr; ++row) {
        const bool excluded = std::string(row->name) == "TIMESTAMP" || std::string(row->name) == "PREFIX";
        EXPECT_EQ(excluded ? 0 : 1, *row->flag) << row->name;
    }
}

// Despite the name, the agent front end does print the message for an unknown name; it returns 0
// instead of -1, and CMD, listed before the unknown name, stays on.
TEST_F(TraceTest, AgentEnableNeverReportsAnUnknownName) {
    WYQCTrace agentTrace;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, agentTrace.trEnable("CMD bogus", 0));
    EXPECT_EQ("Invalid trace flag: BOGUS\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(1, TR_CMD);
}

// "StdOut" in any case traces to standard output and announces it. After trSetNoStdout the second
// line never appears.
TEST_F(TraceTest, StdoutInAnyCaseTracesToTheTerminalUntilSwitchedOff) {
    trEnable("GENERAL", 0);
    plainLines();
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, trBegin("StdOut", 0));
    trPrintf(__FILE__, __LINE__, "line %d\n", 1);
    trSetNoStdout();
    trPrintf(__FILE__, __LINE__, "line %d\n", 2);
    EXPECT_EQ("Tracing to stdout\nline 1\n", testing::internal::GetCapturedStdout());
}

// With TR_CLIENTTYPE on, each line starts with the client name padded to 12 columns in brackets.
// PREFIX adds the source base name padded to 20 columns, the line number right-aligned in 4
// columns in parentheses, and ": ". Example: "source.cpp" plus ten blanks.
TEST_F(TraceTest, LinePrefixPartsFollowTheirFlags) {
    const std::string path = dir_.path() + "/plain.trc";
    trEnable("GENERAL", 0);
    plainLines();
    TR_CLIENTTYPE = 1;
    ASSERT_EQ(0, trBegin(path.c_str(), 0));
    trPrintf("/src/a/b/source.cpp", 42, "text %s\n", "one");
    TR_PREFIX = 1;
    trPrintf("/src/a/b/source.cpp", 42, "text %s\n", "two");
    trClose(0);
    const std::string content = ScratchDir::read(path);
    // The "\n\n" before the line is the blank line that ends the file header.
    EXPECT_NE(std::string::npos, content.find("\n\n[ctUtlAppl   ]text one\n"));
    EXPECT_NE(std::string::npos, content.find("[ctUtlAppl   ]source.cpp          (  42): text two\n"));
}

// initStatement records file and line. write adds the same base-name prefix and returns a positive
// count. With mute nonzero it returns 0 and writes nothing.
TEST_F(TraceTest, StatementWriterShowsBaseNameAndLine) {
    WYQCTrace agentTrace;
    const std::string path = dir_.path() + "/stmt.trc";
    agentTrace.trEnable("CMD", 0);
    plainLines();
    TR_PREFIX = 1;
    // The :: selects the global trBegin rather than any member of the front end.
    ASSERT_EQ(0, ::trBegin(path.c_str(), 0));
    WYQCTraceStatement stmt;
    stmt.initStatement("/deep/dir/engine/setup.cpp", 7);
    EXPECT_GT(stmt.write("Enter %s\n", "wyqSetup"), 0);
    stmt.mute = 1;
    EXPECT_EQ(0, stmt.write("muted\n"));
    trClose(0);
    const std::string content = ScratchDir::read(path);
    EXPECT_NE(std::string::npos, content.find("setup.cpp           (   7): Enter wyqSetup\n"));
    EXPECT_EQ(std::string::npos, content.find("muted"));
}

// getNullString returns the marker for every argument, null or not, in both the narrow and the
// wide overload.
TEST_F(TraceTest, NullStringIsAlwaysTheMarker) {
    EXPECT_STREQ("<NULL>", getNullString(static_cast<const char*>(nullptr)));
    EXPECT_STREQ("<NULL>", getNullString("text"));
    EXPECT_STREQ(L"<NULL>", getNullString(L"text"));
}

// trPrintf, trPrint and a failing trEnable must leave errno as the caller set it, so tracing
// between a failing call and its errno check changes nothing.
TEST_F(TraceTest, WritersKeepErrno) {
    trEnable("GENERAL", 0);
    ASSERT_EQ(0, trBegin((dir_.path() + "/errno.trc").c_str(), 1));
    errno = EDOM;
    trPrintf(__FILE__, __LINE__, "x\n");
    trPrint("y\n");
    trEnable("nosuch", 1);
    EXPECT_EQ(EDOM, errno);
}

// With a maximum of 1 MB the file is wrapping. A 12-byte signature comes first, then the 12-byte
// offset of the next write, the banner, and the begin text. dataStart, where wrapping restarts,
// lies just after the banner, so the begin text sits in the data area. trClose(0) writes its end
// marker at that next offset without advancing the stored offset.
TEST_F(TraceTest, WrappingFileHeaderBytes) {
    const std::string path = dir_.path() + "/wrap.trc";
    trSetMaxTraceSize(1);
    ASSERT_EQ(0, trBegin(path.c_str(), 0));
    const int64_t dataStart = traceObj->dataStart;
    trClose(0);
    const std::string header = headerOf(1);
    const std::string expectBegin = "BEGINNING NEW TRACE\n\n";
    const uint64_t next = 24 + header.size() + expectBegin.size();
    EXPECT_EQ(static_cast<int64_t>(24 + header.size()), dataStart);
    const std::string expected = std::string("VKR Trace   ") + offsetField(next) + header + expectBegin +
                                 "\nEND OF DATA - close\n\n";
    EXPECT_EQ(expected, ScratchDir::read(path));
}

// After each write the offset field holds nextWrite and an end marker follows the data. The next
// write starts at nextWrite and overwrites the marker.
TEST_F(TraceTest, EveryWriteStoresTheOffsetAndTheEndMarker) {
    const std::string path = dir_.path() + "/marker.trc";
    trSetMaxTraceSize(1);
    trEnable("GENERAL", 0);
    ASSERT_EQ(0, trBegin(path.c_str(), 0));
    plainLines();
    trPrintf(__FILE__, __LINE__, "first\n");
    const int64_t afterFirst = traceObj->nextWrite;
    const std::string content = ScratchDir::read(path);
    EXPECT_EQ(offsetField(afterFirst), content.substr(12, 12));
    // "first\n" is 6 bytes, so the substring starts at the first line.
    EXPECT_EQ("first\n\nEND OF DATA\n\n", content.substr(afterFirst - 6));
    trPrintf(__FILE__, __LINE__, "second\n");
    EXPECT_EQ("first\nsecond\n\nEND OF DATA\n\n", ScratchDir::read(path).substr(afterFirst - 6));
}

// The 34-byte line is written with nextWrite 40 bytes before the 1 MB limit. The test expects a
// continuation text at the old position, the line at dataStart, and the stored offset and
// nextWrite both at dataStart + 34.
TEST_F(TraceTest, WrapWritesContinuationAndStartsAtTheDataStart) {
    const std::string path = dir_.path() + "/wrapped.trc";
    trSetMaxTraceSize(1);
    trEnable("GENERAL", 0);
    ASSERT_EQ(0, trBegin(path.c_str(), 0));
    plainLines();
    const std::string line = "a line that does not fit any more\n";
    const int64_t oldPos = static_cast<int64_t>(trfile::kMB) - 40;
    traceObj->nextWrite = oldPos;  // as if the file had filled up
    trPrintf(__FILE__, __LINE__, "%s", line.c_str());
    const std::string content = ScratchDir::read(path);
    const std::string wrapText = "\nContinued at beginning of file\n\n";
    EXPECT_EQ(wrapText, content.substr(oldPos, wrapText.size()));
    const int64_t dataStart = traceObj->dataStart;
    EXPECT_EQ(line, content.substr(dataStart, line.size()));
    EXPECT_EQ(offsetField(dataStart + line.size()), content.substr(12, 12));
    EXPECT_EQ(dataStart + static_cast<int64_t>(line.size()), traceObj->nextWrite);
}

// One case: the total maximum and requested segment size in MB (0 means the setter is not called),
// and the expected segment count, segment size and last segment size.
struct SegmentCase {
    unsigned maxMB;
    unsigned segMB;
    uint32_t segments;
    uint32_t segmentSize;
    uint32_t lastSegment;
};

// Without a segment size, maxima above 1000 MB are cut into 1000-MB segments. The count is rounded
// up and the last segment holds the rest: 2500 gives 3 segments of 1000, 1000 and 500. The largest
// case, 4294967295, gives 4294967 full segments plus one of 295, so the rounded-up count must not
// wrap at the 32-bit limit.
TEST_F(TraceTest, SegmentSizesFromMaximumAndSegmentSize) {
    const SegmentCase cases[] = {
        {2500, 0, 3, 1000, 500},            // above 1000 MB: segments of 1000 MB
        {3000, 0, 3, 1000, 1000},           // last segment full size
        {1000, 0, 0, 0, 0},                 // at 1000 MB: one file
        {200, 300, 1, 200, 200},            // segment lowered to the maximum
        {0, 300, 0xFFFFFFFFu, 300, 300},    // no maximum: unbounded segments
        {4294967295u, 0, 4294968, 1000, 295},    // largest maximum: no overflow
    };
    for (const SegmentCase& c : cases) {
        // Each case starts from a reset. trSetMaxTraceSegSize(0) clears any segment size left from
        // the previous case.
        trReset(0);
        trSetMaxTraceSegSize(0);
        if (c.maxMB != 0) trSetMaxTraceSize(c.maxMB);
        if (c.segMB != 0) trSetMaxTraceSegSize(c.segMB);
        EXPECT_EQ(c.segments, traceObj->segments) << c.maxMB << "/" << c.segMB;
        EXPECT_EQ(c.segmentSize, traceObj->segMB) << c.maxMB << "/" << c.segMB;
        EXPECT_EQ(c.lastSegment, traceObj->lastSegMB) << c.maxMB << "/" << c.segMB;
        // Every case expects wrapping on, including the 1000-MB case without segments and the case
        // with only a segment size.
        EXPECT_TRUE(traceObj->wrapping);
    }
}

// trReset drops the 1000-MB segmentation that 2500 set up, so a later 200 gives no segments and no
// segment size.
TEST_F(TraceTest, ResetDropsTheSegmentsWithTheSegmentSize) {
    trSetMaxTraceSize(2500);
    trReset(0);
    trSetMaxTraceSize(200);
    EXPECT_EQ(0u, traceObj->segments);
    EXPECT_EQ(0u, traceObj->segMB);
    EXPECT_EQ(200u, traceObj->maxMB);
}

// A segment size of 300 is lowered to the 200 maximum, giving one segment; the file then keeps the
// given name with no ".1" suffix.
TEST_F(TraceTest, OneSegmentKeepsThePlainName) {
    const std::string path = dir_.path() + "/one.trc";
    trSetMaxTraceSize(200);
    trSetMaxTraceSegSize(300);
    ASSERT_EQ(0, trBegin(path.c_str(), 0));
    EXPECT_EQ(path, trGetTraceFileName());
}

// A 2 MB maximum in 1-MB segments makes two files, base.1 and base.2, and trBegin opens the first.
// Putting nextWrite 20 bytes before the 1 MB end forces the next write into base.2. base.1 ends
// with a continuation note; base.2 starts with its own signature and a note naming segment 1.
TEST_F(TraceTest, FullSegmentContinuesInTheNextSegmentFile) {
    const std::string base = dir_.path() + "/seg.trc";
    trSetMaxTraceSize(2);
    trSetMaxTraceSegSize(1);
    trEnable("GENERAL", 0);
    ASSERT_EQ(0, trBegin(base.c_str(), 0));
    plainLines();
    EXPECT_EQ(base + ".1", trGetTraceFileName());
    const int64_t oldPos = static_cast<int64_t>(trfile::kMB) - 20;
    traceObj->nextWrite = oldPos;
    trPrintf(__FILE__, __LINE__, "goes to segment two\n");
    EXPECT_EQ(base + ".2", trGetTraceFileName());
    const std::string first = ScratchDir::read(base + ".1");
    // The note is 38 bytes: a newline, 35 characters of text and two newlines.
    EXPECT_EQ("\nContinued at beginning of segment 2\n\n", first.substr(oldPos, 38));
    const std::string second = ScratchDir::read(base + ".2");
    const std::string header = std::string("VKR Trace   ");
    EXPECT_EQ(header, second.substr(0, 12));
    EXPECT_NE(std::string::npos, second.find("Continued from end of segment 1\n\ngoes to segment two\n\nEND OF DATA\n\n"));
    // The second segment is the last one: when full, writing goes on in segment 1.
    traceObj->nextWrite = oldPos;
    trPrintf(__FILE__, __LINE__, "back to one\n");
    EXPECT_EQ(base + ".1", trGetTraceFileName());
}

// Beginning again with the same maximum reopens the file and appends after its content, so the
// file grows. A smaller maximum than the one stored recreates it. The header then shows 2 and only
// one begin text is left.
TEST_F(TraceTest, ExistingWrappingFileIsReusedOrRecreated) {
    const std::string path = dir_.path() + "/reuse.trc";
    trSetMaxTraceSize(5);
    ASSERT_EQ(0, trBegin(path.c_str(), 0));
    trClose(0);
    const size_t sizeAfterFirst = ScratchDir::read(path).size();
    // Same maximum: reused, writing continues at the end of the file.
    trSetMaxTraceSize(5);
    ASSERT_EQ(0, trBegin(path.c_str(), 0));
    trClose(0);
    EXPECT_GT(ScratchDir::read(path).size(), sizeAfterFirst);
    // A smaller maximum than stored: created afresh.
    trSetMaxTraceSize(2);
    ASSERT_EQ(0, trBegin(path.c_str(), 0));
    trClose(0);
    const std::string content = ScratchDir::read(path);
    EXPECT_EQ(headerOf(2), content.substr(24, headerOf(2).size()));
    // Counts the begin texts. Searching from pos + 1 moves past each hit.
    EXPECT_EQ(1u, [&] {
        size_t count = 0;
        for (size_t pos = content.find("BEGINNING NEW TRACE"); pos != std::string::npos;
             pos = content.find("BEGINNING NEW TRACE", pos + 1)) ++count;
        return count;
    }());
}

// A file without a maximum gets a plain text header with no offset field on each begin. Since
// nothing is traced and close adds nothing here, two begins leave exactly two copies.
TEST_F(TraceTest, PlainFileGetsTheAppendHeaderOnEachBegin) {
    const std::string path = dir_.path() + "/plain.trc";
    ASSERT_EQ(0, trBegin(path.c_str(), 0));
    trClose(0);
    ASSERT_EQ(0, trBegin(path.c_str(), 0));
    trClose(0);
    const std::string header = std::string("VKR Trace   ORVEX Selkar Vaultmar 6.2.1.00 100311A\nBuild Date: ") +
                               trBuildDateText() + "\nBEGINNING NEW TRACE\n\n";
    EXPECT_EQ(header + header, ScratchDir::read(path));
}

// An empty name and a 1025-character name each return -1 with a message. A path in a missing
// folder returns TR_RC_OPEN_FAILED, prints the name, and also switches GENERAL off, so nothing can
// be output.
TEST_F(TraceTest, BadNamesAndUnopenableFiles) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, trBegin("", 0));
    EXPECT_EQ(-1, trBegin(std::string(1025, 'x').c_str(), 0));
    EXPECT_EQ("Invalid trace file name\nInvalid trace file name\n", testing::internal::GetCapturedStdout());
    trEnable("GENERAL", 0);
    const std::string missing = dir_.path() + "/no/such/dir/t.trc";
    testing::internal::CaptureStdout();
    EXPECT_EQ(TR_RC_OPEN_FAILED, trBegin(missing.c_str(), 0));
    EXPECT_EQ("Unable to open trace output file " + missing + "\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(0, TR_GENERAL);
    EXPECT_FALSE(trCanOutPut());
}

// trBegin must fail on a symbolic link, and the file it points at keeps its content. The captured
// output is only drained.
TEST_F(TraceTest, BeginNeverFollowsASymbolicLink) {
    const std::string target = dir_.path() + "/target";
    const std::string link = dir_.path() + "/link.trc";
    { std::ofstream(target) << "keep"; }
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    testing::internal::CaptureStdout();
    EXPECT_EQ(TR_RC_OPEN_FAILED, trBegin(link.c_str(), 0));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ("keep", ScratchDir::read(target));
}

// A relative name is completed from the PWD environment variable, which the test points at the
// scratch folder and restores afterwards.
TEST_F(TraceTest, RelativeNameIsCompletedFromPwd) {
    const char* oldPwd = getenv("PWD");
    const std::string saved = oldPwd != nullptr ? oldPwd : "";
    setenv("PWD", dir_.path().c_str(), 1);
    EXPECT_EQ(0, trBegin("rel.trc", 0));
    EXPECT_EQ(dir_.path() + "/rel.trc", trGetTraceFileName());
    setenv("PWD", saved.c_str(), 1);
}

// The main thread, registered at creation, gets an empty banner. A thread trTIDProc has not seen
// gets a banner line laid out as the expected snprintf shows, with 0 as its number.
TEST_F(TraceTest, ThreadBannerOnlyWhenTheThreadChanges) {
    char banner[TR_BANNER_SIZE];
    char prefix[TR_TID_PREFIX_SIZE];
    trTIDProc(banner, prefix);
    EXPECT_STREQ("", banner);
    std::string otherBanner;
    std::thread([&] {
        char threadBanner[TR_BANNER_SIZE];
        char threadPrefix[TR_TID_PREFIX_SIZE];
        trTIDProc(threadBanner, threadPrefix);
        otherBanner = threadBanner;
    }).join();
    char expected[TR_BANNER_SIZE];
    snprintf(expected, sizeof expected, "\n%32s thread %s%2d================>\n", "New", "       ", 0);
    EXPECT_EQ(expected, otherBanner);
}

// After plainLines only GENERAL is still on, so the query lists that single class and then the
// destination.
TEST_F(TraceTest, QueryListsEnabledFlagsAndDestination) {
    trEnable("GENERAL", 0);
    plainLines();
    testing::internal::CaptureStdout();
    trBegin("STDOUT", 0);
    trQuery();
    EXPECT_EQ("Tracing to stdout\nCurrent trace classes enabled:  GENERAL\n\nTracing is active to standard output.\n",
              testing::internal::GetCapturedStdout());
}

TEST_F(TraceTest, ConsoleCallbackGetsTextsWithoutPrefix) {
    // Static, because the callback is a capture-free lambda turned into a function pointer and can
    // reach only static data.
    static std::vector<std::pair<int, std::string>> calls;
    calls.clear();
    trInstallConsoleCallback(
        [](trConsoleMsg_t kind, const char* text, void*) {
            calls.emplace_back(kind, text != nullptr ? text : "");
            return 0;
        },
        nullptr);
    trEnable("GENERAL", 0);
    // The name "console" sends tracing to standard error, as the second call's text shows.
    ASSERT_EQ(0, trBegin("console", 0));
    trPrintf(__FILE__, __LINE__, "hello\n");
    trClose(0);
    // Four calls: one of kind 0, the destination text, the traced line without the client prefix,
    // and one of kind 2 at close.
    ASSERT_EQ(4u, calls.size());
    EXPECT_EQ(0, calls[0].first);
    EXPECT_EQ(std::make_pair(1, std::string("Tracing to stderr")), calls[1]);
    EXPECT_EQ(1, calls[2].first);
    EXPECT_TRUE(calls[2].second.find("hello\n") != std::string::npos);
    EXPECT_EQ(std::string::npos, calls[2].second.find("[ctUtlAppl"));
    EXPECT_EQ(2, calls[3].first);
}

// With PID and TID on, the prefix is the process id with at least 6 digits in brackets, then the
// kernel thread id in brackets, then " : ".
TEST_F(TraceTest, PrefixHoldsProcessAndThreadIds) {
    const std::string path = dir_.path() + "/ids.trc";
    trEnable("GENERAL PID TID", 0);
    TR_TIMESTAMP = 0;
    TR_PREFIX = 0;
    ASSERT_EQ(0, trBegin(path.c_str(), 0));
    trPrintf(__FILE__, __LINE__, "ids\n");
    trClose(0);
    char expected[64];
    snprintf(expected, sizeof expected, "[%.6u] [%u] : ids\n", static_cast<unsigned>(getpid()),
             static_cast<unsigned>(gettid()));
    EXPECT_NE(std::string::npos, ScratchDir::read(path).find(expected)) << ScratchDir::read(path);
}

TEST_F(TraceTest, ConcurrentWritersKeepLinesWhole) {
    const std::string path = dir_.path() + "/threads.trc";
    trSetMaxTraceSize(1);
    trEnable("GENERAL", 0);
    ASSERT_EQ(0, trBegin(path.c_str(), 0));
    plainLines();
    std::vector<std::thread> writers;
    for (int writer = 0; writer < 4; ++writer) {
        writers.emplace_back([writer] {
            for (int line = 0; line < 200; ++line) trPrintf(__FILE__, __LINE__, "writer %d line %03d end\n", writer, line);
        });
    }
    for (std::thread& thread : writers) thread.join();
    trClose(0);
    const std::string content = ScratchDir::read(path);
    for (int writer = 0; writer < 4; ++writer) {
        for (int line = 0; line < 200; line += 37) {
            char text[64];
            snprintf(text, sizeof text, "writer %d line %03d end\n", writer, line);
            EXPECT_NE(std::string::npos, content.find(text)) << text;
        }
    }
}

// Writers on three threads while the main thread closes, resets and begins the trace again
// and again: each write lands whole in an open output or is dropped, never written to a
// stream that another thread closed. Run in a child whose standard output is /dev/null, so
// the standard-output case writes nowhere visible and a crash shows as the child's end.
TEST_F(TraceTest, CloseAndResetWhileOtherThreadsWrite) {
    const std::string plain = dir_.path() + "/plain.trc";
    // The same run is made once with the plain file and once with standard output as the target.
    for (const std::string& target : {plain, std::string("STDOUT")}) {
        // The test expects 0, which only the end of the lambda returns; 1 and 2 mark a failed
        // setup in the child.
        const int result = runInChild([&] {
            // Standard output goes to /dev/null before tracing starts, so the STDOUT target writes
            // nowhere.
            const int devNull = open("/dev/null", O_WRONLY);
            if (devNull < 0 || dup2(devNull, STDOUT_FILENO) < 0) return 1;
            trEnable("GENERAL", 1);
            plainLines();
            if (trBegin(target.c_str(), 0) != 0) return 2;
            std::atomic<bool> stop{false};
            std::vector<std::thread> writers;
            for (int writer = 0; writer < 3; ++writer) {
                // Each writer calls the three writing routines in a loop until stop is set.
                writers.emplace_back([&stop, writer] {
                    const unsigned char bytes[] = {1, 2, 3, 4, 5};
                    while (!stop) {
                        trPrintf(__FILE__, __LINE__, "writer %d whole line\n", writer);
                        trPrint("writer %d unprefixed line\n", writer);
                        trPrintStr(bytes, sizeof bytes, CF_HEX);
                    }
                });
            }
            // Even rounds close the trace; odd rounds reset it. A reset clears the flags, so
            // GENERAL is enabled again and the prefix flags switched on by the first list are
            // turned off. Each round then begins again, ignoring the result.
            for (int round = 0; round < 400; ++round) {
                if (round % 2 == 0) {
                    trClose(0);
                } else {
                    trReset(1);
                    trEnable("GENERAL", 1);
                    plainLines();
                }
                trBegin(target.c_str(), 0);
            }
            // Writers are stopped and joined before the final close, so no writer outlives the
            // trace.
            stop = true;
            for (std::thread& thread : writers) thread.join();
            trClose(1);
            return 0;
        });
        EXPECT_EQ(0, result) << target;
    }
    // Every line that reached the plain file is whole. (A line may carry a time stamp, when
    // it was written between a reset's first flag list and the test's switching it off, and
    // the raw bytes of trPrintStr end no line, so the next text follows them.)
    const std::string content = ScratchDir::read(plain);
    unsigned lines = 0;
    // Skips "writer N" (8 bytes, as the writer number is one digit) and checks that the next 17
    // bytes start one of the two line endings. rfind(x, 0) == 0 tests for a prefix.
    for (size_t at = content.find("writer "); at != std::string::npos; at = content.find("writer ", at + 1)) {
        ++lines;
        const std::string rest = content.substr(at + strlen("writer 0"), strlen(" unprefixed line\n"));
        EXPECT_TRUE(rest.rfind(" whole line\n", 0) == 0 || rest.rfind(" unprefixed line\n", 0) == 0)
            << content.substr(at, 40);
    }
    EXPECT_GT(lines, 0u);
}

// A status trace: with no trace begun it begins dir/name without announcement, STATUSLOG on
// and PREFIX off (tracing being off); once a trace runs it only switches STATUSLOG on and
// names the file in use. A missing directory or name is 109.
TEST_F(TraceTest, StatusLogBeginsOrJoinsTheTrace) {
    // A null folder, an empty name and an empty folder each return TR_RC_BAD_ARG. The last case
    // also passes null for the result buffer, and used stays empty.
    char used[TR_NAME_SIZE] = "";
    EXPECT_EQ(TR_RC_BAD_ARG, trInitializeStatusLog(nullptr, "status.trc", used));
    EXPECT_EQ(TR_RC_BAD_ARG, trInitializeStatusLog(dir_.path().c_str(), "", used));
    EXPECT_EQ(TR_RC_BAD_ARG, trInitializeStatusLog("", "status.trc", nullptr));
    EXPECT_STREQ("", used);

    ASSERT_EQ(0, trInitializeStatusLog(dir_.path().c_str(), "status.trc", used));
    const std::string path = dir_.path() + "/status.trc";
    EXPECT_EQ(path, used);
    EXPECT_EQ(path, trGetTraceFileName());
    EXPECT_TRUE(trIsStarted());
    EXPECT_EQ(1, TR_STATUS_LOG);
    EXPECT_EQ(0, TR_PREFIX);
    EXPECT_EQ(1, TR_TIMESTAMP);
    const std::string header = ScratchDir::read(path);
    // The file content must not hold the announcement that trBegin gives.
    EXPECT_EQ(std::string::npos, header.find("Tracing to file:")) << header;

    // A second status trace joins the running one, whatever name it gives.
    TR_STATUS_LOG = 0;
    char joined[TR_NAME_SIZE] = "";
    ASSERT_EQ(0, trInitializeStatusLog("/elsewhere", "other.trc", joined));
    EXPECT_EQ(path, joined);
    EXPECT_EQ(1, TR_STATUS_LOG);
    struct stat info {};
    // The second call neither uses nor creates the file it names.
    EXPECT_NE(0, stat("/elsewhere/other.trc", &info));
}

// With tracing on, the status list keeps the PREFIX that tracing switched on.
TEST_F(TraceTest, StatusLogKeepsThePrefixWhenTracingIsOn) {
    trEnable("GENERAL", 0);
    ASSERT_EQ(1, TR_PREFIX);
    // A null result buffer is accepted here.
    ASSERT_EQ(0, trInitializeStatusLog(dir_.path().c_str(), "status.trc", nullptr));
    EXPECT_EQ(1, TR_PREFIX);
    EXPECT_EQ(1, TR_STATUS_LOG);
    EXPECT_EQ(dir_.path() + "/status.trc", trGetTraceFileName());
}

// The dump shows "(5 Bytes)" and then rows of 4 bytes: hex, then the characters, with '.' for
// bytes that are not printable. The last row is padded by 3 blanks for each missing byte plus the
// 4-blank gap. CF_HEX and CF_TEXT print unbroken runs that end no line, so they follow each other
// directly. CF_HEX_GROUPED puts a blank after every 4 bytes.
TEST_F(TraceTest, FormattedDumpShowsBytesAndCharacters) {
    const std::string path = dir_.path() + "/dump.trc";
    trEnable("GENERAL", 0);
    ASSERT_EQ(0, trBegin(path.c_str(), 0));
    const unsigned char bytes[] = {'A', 'B', 0x01, 'z', 0xFF};
    trPrintFormattedDump(bytes, sizeof bytes, 4);
    trPrintStr(bytes, sizeof bytes, CF_HEX);
    trPrintStr(bytes, sizeof bytes, CF_TEXT);
    const unsigned char many[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    trPrintStr(many, sizeof many, CF_HEX_GROUPED);
    trClose(0);
    const std::string content = ScratchDir::read(path);
    EXPECT_NE(std::string::npos, content.find("(5 Bytes)\n\n"));
    EXPECT_NE(std::string::npos, content.find("41 42 01 7A     AB.z\n"));
    EXPECT_NE(std::string::npos, content.find("FF " + std::string(3 * 3 + 4, ' ') + ".\n\n"));
    EXPECT_NE(std::string::npos, content.find("4142017AFFAB.z."));
    EXPECT_NE(std::string::npos, content.find("00010203 04050607 08"));
}

}  // namespace

namespace {

// Message capture is started from the catalog before the trace object exists and ended after it is
// deleted. Messages the trace code issues can then be read back with captured().
class TraceFileRefusal : public MessageFixture {
protected:
    void SetUp() override {
        ASSERT_EQ(0, startMessages(KYV_CATALOG_DIR, "wyqk.cat"));
        new_TraceObject(ctUtlAppl, pthread_self(), trTIDProc);
    }
    void TearDown() override {
        trClose(1);
        delete_TraceObject();
        MessageFixture::TearDown();
    }
    ScratchDir dir_;
};

// A trace file that is no regular file is refused at once with its own message, growing or
// wrapping: a FIFO in its place would block the traced program for ever.
TEST_F(TraceFileRefusal, TraceFileThatIsNoRegularFileIsRefused) {
    const std::string fifo = dir_.path() + "/fifo.trc";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // A reader, so that an open that does not check returns instead of waiting.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // 0 leaves the file growing; 4 makes it a wrapping 4 MB file. Both must fail with exactly one
    // message.
    for (unsigned maxMB : {0u, 4u}) {
        SCOPED_TRACE(maxMB);
        clearCaptured();
        if (maxMB != 0) trSetMaxTraceSize(maxMB);
        EXPECT_EQ(TR_RC_OPEN_FAILED, trBegin(fifo.c_str(), 0));
        ASSERT_EQ(1u, captured(6).size());
        EXPECT_EQ("ZLD6471E The file " + fifo + " is not a regular file and is not used.\n", captured(6)[0]);
    }
    close(reader);
    struct stat info {};
    // The FIFO is still in place afterwards, neither replaced nor removed.
    ASSERT_EQ(0, lstat(fifo.c_str(), &info));
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

}  // namespace
