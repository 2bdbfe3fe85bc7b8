// Tests of message output and the trace diagnostics that use it: callbacks by severity,
// error-log and audit-log lines, diagnostics, the settings report, trace file naming and
// test flags.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <type_traits>
#include <utility>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <unistd.h>

#include "common/nls/nls.h"
#include "common/nls/nlsout.h"
#include "common/ut/logfile.h"
#include "common/nls/locale.h"
#include "common/ut/date.h"
#include "common/ut/num.h"
#include "common/ut/trace.h"
#include "testutil/messagecapture.h"
#include "testutil/scratchdir.h"

namespace {

size_t countLines(const std::string& text) {
    size_t count = 0;
    for (char ch : text) count += ch == '\n';
    return count;
}

// Each test starts with the message catalog open and a trace object for the current thread.
// TearDown closes both logs and the trace before the base fixture ends, so a log left open by one
// test cannot receive lines from the next.
class OutputTest : public MessageFixture {
protected:
    void SetUp() override {
        ASSERT_EQ(0, startMessages(KYV_CATALOG_DIR, "wyqk.cat"));
        new_TraceObject(ctUtlAppl, pthread_self(), trTIDProc);
    }
    // The logs and the trace object are released before the base fixture tears down, which
    // reverses the order of SetUp, where the catalog starts first.
    void TearDown() override {
        errorLogFile.utCloseFile();
        auditLogFile.utCloseFile();
        trClose(1);
        delete_TraceObject();
        MessageFixture::TearDown();
    }
    // Prepares the error log with no pruning and opens it at a fresh file in the scratch
    // directory. An ASSERT inside a helper returns only from the helper, so a failed open does not
    // by itself stop the calling test.
    void openErrorLog() {
        errorLogFile.InitializeLogFile(0, nullptr, logfile::kNeverPrune, 'D', 0, 0);
        ASSERT_NE(nullptr, errorLogFile.utOpenOutputFile(errorLog().c_str()));
    }
    std::string errorLog() const { return dir_.path() + "/error.log"; }
    ScratchDir dir_;
};

TEST_F(OutputTest, ErrorMessageGoesToItsCallbackAndTheErrorLog) {
    openErrorLog();
    // Message 201 has severity 6 here. Its text lands once in the severity-6 capture and, with the
    // log open, once more at the end of a single error-log line.
    EXPECT_EQ(0, nlprintf(201, "/x/kyvqrt.log"));
    const std::string text = "ZLD0201E The file /x/kyvqrt.log could not be opened for writing.\n";
    ASSERT_EQ(1u, captured(6).size());
    EXPECT_EQ(text, captured(6)[0]);
    // The log line must start with a 10-character date that parses and end with the exact message
    // text.
    const std::string log = ScratchDir::read(errorLog());
    EXPECT_EQ(1u, countLines(log));
    nfDate day;
    EXPECT_EQ(0, dateParse(log.substr(0, 10).c_str(), &day));
    EXPECT_EQ(text, log.substr(log.size() - text.size()));
    // Below severity 5 nothing is logged.
    nlprintf(5221, "/x/kyvqrt.log");
    // Message 5221 goes to the severity-4 callback, and the log still holds only one line.
    EXPECT_EQ(1u, captured(4).size());
    EXPECT_EQ(1u, countLines(ScratchDir::read(errorLog())));
}

TEST_F(OutputTest, ErrorLogLinesFollowTheLocaleDateFormat) {
    // Format 3 writes dates as year-month-day. Format 1 is put back right after the write, so
    // later tests see the usual format even if a check fails.
    setDateFmt(3);  // "%Y-%m-%d"
    openErrorLog();
    EXPECT_LT(0, LogMsg("dated"));
    setDateFmt(1);
    const std::string log = ScratchDir::read(errorLog());
    nfDate today;
    dateLocal(&today);
    char expected[DATE_TEXT_SIZE];
    // Builds the expected 11-character prefix, the date plus one blank, from the local date read
    // back with dateLocal.
    snprintf(expected, sizeof expected, "%04u-%02u-%02u ", static_cast<unsigned>(GetTwo(today.year)) % 10000u,
             today.mon % 100u, today.day % 100u);
    EXPECT_EQ(expected, log.substr(0, 11));
    EXPECT_EQ(" dated\n", log.substr(log.size() - 7));
}

TEST_F(OutputTest, MissingMessageCallsNoCallbackOfItsOwn) {
    // A missing message number produces a not-found text. The loop accepts that text only at
    // severity 6, so no other severity's callback may fire.
    nlprintf(9998, "x");
    for (unsigned sev = 0; sev < NLS_SEVERITIES; ++sev) {
        for (const std::string& text : captured(sev)) {
            EXPECT_EQ(6u, sev);
            EXPECT_NE(std::string::npos, text.find("Message No 9998 could not be found."));
        }
    }
}

TEST_F(OutputTest, StreamOutputWritesTheText) {
    // nlfprintf writes to the given stream. The empty severity-5 capture shows that this warning
    // does not also reach its callback.
    testing::internal::CaptureStdout();
    nlfprintf(stdout, 150);
    EXPECT_EQ("ZLD0150W The operation was cancelled by the user.\n", testing::internal::GetCapturedStdout());
    EXPECT_TRUE(captured(5).empty());
}

TEST_F(OutputTest, LogMsgNeedsAnEnabledLog) {
    // With no log open, LogMsg writes nothing and returns 0. A null text returns NLS_RC_BAD_ARG.
    // Once the log is open, a wide text is written and a positive count comes back.
    EXPECT_EQ(0, LogMsg("nothing open"));
    EXPECT_EQ(NLS_RC_BAD_ARG, LogMsg(static_cast<const char*>(nullptr)));
    openErrorLog();
    EXPECT_GT(LogMsg(L"wide text"), 0);
    EXPECT_NE(std::string::npos, ScratchDir::read(errorLog()).find(" wide text\n"));
}

// A severe message of another thread while the error log is being opened under the message
// mutex (as the activity log opens it) waits for the open and lands in the log: the enabled
// flag is read under the mutex, not before it.
TEST_F(OutputTest, LogMsgOfAnotherThreadWaitsForTheLogBeingOpened) {
    std::atomic<bool> done(false);
    std::atomic<int> written(0);
    std::thread writer;
    {
        // Holding NlsLock here plays the opener's part: the writer thread must block on the same
        // mutex until the log is both initialized and open.
        NlsLock opening;
        errorLogFile.InitializeLogFile(0, nullptr, logfile::kNeverPrune, 'D', 0, 0);
        writer = std::thread([&] {
            written = LogMsg("severe line of another thread");
            done = true;
        });
        // Give the writer every chance to run; it must not get past the message mutex.
        for (int waitIdx = 0; waitIdx < 200 && !done; ++waitIdx) usleep(1000);
        EXPECT_FALSE(done.load());
        ASSERT_NE(nullptr, errorLogFile.utOpenOutputFile(errorLog().c_str()));
    }
    // The lock is released at the closing brace, so the writer can finish only after the log is
    // open, and its line must be in the file.
    writer.join();
    EXPECT_GT(written.load(), 0);
    EXPECT_NE(std::string::npos, ScratchDir::read(errorLog()).find(" severe line of another thread\n"));
}

// System-log texts: only type 7 is sent.
std::vector<std::string>& systemLogTexts() {
    // The hook lambda captures nothing, so the collected texts are kept in a function-local static
    // that it can reach without a capture.
    static std::vector<std::string> texts;
    return texts;
}

TEST_F(OutputTest, OnlyErrorTypeReachesTheSystemLog) {
    systemLogTexts().clear();
    psSetSystemLogHookForTest([](const char* text) { systemLogTexts().push_back(text); });
    // Only a call with type 7 and a nonzero third argument reaches the hook. Type 5, or type 7
    // with 0, sends nothing.
    psLogMsg(5, "not sent", 1);
    psLogMsg(7, "not enabled", 0);
    psLogMsg(7, "sent", 1);
    // The hook is reset before the check, so a failing expectation cannot leave it set for other
    // tests.
    psSetSystemLogHookForTest(nullptr);
    EXPECT_EQ(std::vector<std::string>{"sent"}, systemLogTexts());
}

TEST_F(OutputTest, AuditLineHasExactlyOneLineEnd) {
    auditLogFile.InitializeLogFile(0, nullptr, logfile::kNeverPrune, 'D', 0, 0);
    const std::string path = dir_.path() + "/audit.log";
    ASSERT_NE(nullptr, auditLogFile.utOpenOutputFile(path.c_str()));
    // The text already ends in a line end, yet the log must hold exactly one line, so LogAuditMsg
    // adds no second line end in that case.
    char text[] = "audited\n";
    EXPECT_EQ(0, LogAuditMsg(text));
    const std::string log = ScratchDir::read(path);
    EXPECT_EQ(1u, countLines(log));
    EXPECT_EQ(" audited\n", log.substr(log.size() - 9));
}

TEST_F(OutputTest, LoggingVariantLogsAboveSeverityFour) {
    openErrorLog();
    char* text = nullptr;
    // The caller frees the returned text. Being a severity-6 message, it also writes one error-log
    // line.
    EXPECT_GT(nlLogsprintf(text, 203, "/x/f"), 0);
    EXPECT_STREQ("ZLD0203E An error occurred while the file /x/f was written.\n", text);
    free(text);
    EXPECT_EQ(1u, countLines(ScratchDir::read(errorLog())));
    EXPECT_EQ(-1, psLogNlsMsg(203, 7, 0, "/x/f"));
    EXPECT_EQ(0, psLogNlsMsg(5221, 5, 1, "/x/f"));
}

TEST_F(OutputTest, TraceFunctorKeepsErrnoAndWritesWithItsPosition) {
    const std::string trace = dir_.path() + "/fkt.trc";
    trEnable("GENERAL", 0);
    // With timestamps off, each trace line is just position and text, so the test can match it
    // exactly.
    TR_TIMESTAMP = 0;
    ASSERT_EQ(0, trBegin(trace.c_str(), 0));
    errno = ERANGE;
    // The trace line shows only the base name of the given path, padded to 20 columns, and the
    // line number right-aligned in four, as in "file.cpp            (  12)".
    TRACE_Fkt("/src/common/unx/file.cpp", 12)(TR_GENERAL, "value %d\n", 5);
    // TR_NLS is not enabled, so this call writes nothing. The ERANGE put in errno must survive
    // both calls.
    TRACE_Fkt("/src/common/unx/file.cpp", 13)(TR_NLS, "not traced\n");
    EXPECT_EQ(ERANGE, errno);
    const std::string content = ScratchDir::read(trace);
    EXPECT_NE(std::string::npos, content.find("file.cpp            (  12): value 5\n"));
    EXPECT_EQ(std::string::npos, content.find("not traced"));
}

TEST_F(OutputTest, DiagnosticReachesTheErrorLogWithTheTraceClosed) {
    openErrorLog();
    // No trace file was begun, so the diagnostic goes to the error log, where it appears after
    // "Runtime diagnostic:".
    TR_PREFIX = 0;
    EXPECT_EQ(0, trLogDiagMsg(__FILE__, __LINE__, 1, "mutex %d busy\n", 3));
    const std::string log = ScratchDir::read(errorLog());
    EXPECT_NE(std::string::npos, log.find(" Runtime diagnostic: mutex 3 busy\n"));
}

TEST_F(OutputTest, NlsLogPrintfTracesAndRoutesTheMessage) {
    const std::string trace = dir_.path() + "/nls.trc";
    const std::string route = dir_.path() + "/route.txt";
    trEnable("ERROR", 0);
    TR_TIMESTAMP = 0;
    TR_PREFIX = 0;
    ASSERT_EQ(0, trBegin(trace.c_str(), 0));
    FILE* routeFile = fopen(route.c_str(), "w");
    // While the route is set, the error text goes to this file as well as into the trace enabled
    // for ERROR. The route is cleared before fclose, so nothing is written to a closed stream.
    trRouteErrToFile(routeFile);
    EXPECT_GT(trNlsLogPrintf(__FILE__, __LINE__, 0, 204, "/x/f"), 0);
    trRouteErrToFile(nullptr);
    fclose(routeFile);
    const std::string text = "ZLD0204E The file /x/f could not be closed.\n";
    EXPECT_EQ(text, ScratchDir::read(route));
    EXPECT_NE(std::string::npos, ScratchDir::read(trace).find(text));
}

// The settings report takes its buffer size from every caller: a call without one does not
// compile, so no caller can write a default size into a smaller buffer.
template <typename Buffer, typename = void>
struct StatusWithoutSize : std::false_type {};
// The specialization is chosen only when trStatus('g', buffer) is a valid call, so the
// static_assert fails the build if a form without a size exists.
template <typename Buffer>
struct StatusWithoutSize<Buffer, std::void_t<decltype(trStatus('g', std::declval<Buffer>()))>> : std::true_type {};
static_assert(!StatusWithoutSize<char*>::value, "trStatus must not default its buffer size");

TEST_F(OutputTest, SettingsReportKeepsToTheGivenSize) {
    trEnable("GENERAL", 0);
    char report[64];
    // The 'x' fill shows the limit. With size 32, the report is cut to 31 characters plus its
    // terminator, and byte 32 keeps its 'x'.
    memset(report, 'x', sizeof report);
    ASSERT_EQ(0, trStatus('g', report, 32));
    EXPECT_EQ(31u, strlen(report));
    EXPECT_EQ('x', report[32]);
}

TEST_F(OutputTest, SettingsReportListsEveryFlagTwoToALine) {
    trEnable("GENERAL", 0);
    char report[8192];
    ASSERT_EQ(0, trStatus('g', report, sizeof report));
    const std::string text = report;
    // The report opens with the trace file settings (no file, max 0, segment size 0, disabled),
    // then a blank line and the flag list.
    EXPECT_EQ(0u, text.find("  TRACEFILE:    \n  TRACEMAX :    0\n  TRACESEGSIZE: 0\n  TRACE STATUS: Disabled\n\n"
                            "  Trace flags:\n"));
    char pair[128];
    // Flags come two to a line: each name is left-justified in 23 columns and followed by its
    // padded state, as with ERROR OFF next to GENERAL ON.
    snprintf(pair, sizeof pair, "  %-23sOFF       %-23sON \n", "ERROR", "GENERAL");
    EXPECT_NE(std::string::npos, text.find(pair)) << text;
    // Mode 'e' lists only the flags switched on, here GENERAL together with TIMESTAMP and PREFIX.
    ASSERT_EQ(0, trStatus('e', report, sizeof report));
    EXPECT_NE(std::string::npos, std::string(report).find("  Trace flags switched on:\n  GENERAL\n  TIMESTAMP\n  PREFIX\n"));
}

TEST_F(OutputTest, TraceFileNameRefusesLinksAndBadNames) {
    // An empty name fails with -1 and a severity-6 message that quotes the name and the
    // 1024-character limit.
    EXPECT_EQ(-1, trSetTraceFileName(""));
    ASSERT_EQ(1u, captured(6).size());
    EXPECT_EQ("ZLD0368E The trace file name '' is empty or longer than 1024 characters.\n", captured(6)[0]);
    const std::string target = dir_.path() + "/real.trc";
    const std::string link = dir_.path() + "/link.trc";
    { std::ofstream(target) << "x"; }
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    clearCaptured();
    // A symbolic link is refused with its own code. The link itself is removed, as the failing
    // lstat shows, and two warnings name the link and its target.
    EXPECT_EQ(TR_RC_NAME_IS_LINK, trSetTraceFileName(link.c_str()));
    struct stat info {};
    EXPECT_NE(0, lstat(link.c_str(), &info));
    ASSERT_EQ(2u, captured(5).size());
    EXPECT_EQ("ZLD0383W The trace file " + link + " is a symbolic link and is not used.\n", captured(5)[0]);
    EXPECT_EQ("ZLD0384W The symbolic link pointing to " + target + " was removed: " + link + "\n", captured(5)[1]);
    // The first accepted name is kept. A later call still returns 0, but trGetTraceFileName keeps
    // giving the first name.
    EXPECT_EQ(0, trSetTraceFileName(target.c_str()));
    EXPECT_EQ(target, trGetTraceFileName());
    EXPECT_EQ(0, trSetTraceFileName((dir_.path() + "/other.trc").c_str()));
    EXPECT_EQ(target, trGetTraceFileName());
}

TEST_F(OutputTest, TestFlagsTakeNumbersAndTexts) {
    // Flags are name:value pairs separated by blanks. A number sets the record's number and a
    // quoted value sets its text. Records are indexed in the order trQueryTestFlags prints them,
    // so NOCATALOG is 0 and SLOWWRITE is 1.
    EXPECT_EQ(0, trProcTestFlags("nocatalog:5 slowwrite:\"two words\""));
    EXPECT_EQ(1, TestClassTable[0].rec->flag);
    EXPECT_EQ(5u, TestClassTable[0].rec->number);
    EXPECT_STREQ("two words", TestClassTable[1].rec->text);
    // A value with trailing characters, or an unknown flag name, fails with -1.
    EXPECT_EQ(-1, trProcTestFlags("nocatalog:5x"));
    EXPECT_EQ(-1, trProcTestFlags("unknown"));
    testing::internal::CaptureStdout();
    trQueryTestFlags();
    EXPECT_EQ("Test Class Table:NOCATALOG, SLOWWRITE, CONTINUEWITHUNKNOWNRC, INSTRUMENT\n", testing::internal::GetCapturedStdout());
}

}  // namespace

namespace {

// Collects the variable arguments into a va_list, since nlLogPrintf takes them only in that form.
int logPrintf(eventLog_t* record, char* buffer, unsigned short room, ...) {
    va_list args;
    va_start(args, room);
    const int used = nlLogPrintf(record, buffer, room, args);
    va_end(args);
    return used;
}

TEST_F(OutputTest, EventRecordHoldsItemsThenText) {
    eventLog_t record {};
    record.msgNum = 384;
    record.flags = 8 | 0x20;
    char buffer[256];
    const std::string text = "ZLD0384W The symbolic link pointing to B was removed: A\n";
    const int used = logPrintf(&record, buffer, sizeof buffer, "A", "B");
    // Each item is a 4-byte header of two big-endian 16-bit values followed by its bytes. The
    // first value is the item's whole length, here 4 + 1 = 5. The two items take 10 bytes, and the
    // message text follows them.
    const std::string items("\x00\x05\x00\x05" "A" "\x00\x05\x00\x05" "B", 10);
    ASSERT_EQ(static_cast<int>(items.size() + text.size()), used);
    EXPECT_EQ(items + text, std::string(buffer, static_cast<size_t>(used)));
    // The record also receives event type 3 and the text length, and the warning still reaches its
    // severity-5 callback.
    EXPECT_EQ(3, record.eventType);
    EXPECT_EQ(text.size(), record.textLen);
    ASSERT_EQ(1u, captured(5).size());
    EXPECT_EQ(text, captured(5)[0]);
    // Number items of a printf-form message: %d gives a 32-bit item, %s has no item type.
    record.msgNum = 488;
    record.flags = 8;
    const int usedNumbers = logPrintf(&record, buffer, sizeof buffer, "/f", 13, "Permission denied");
    ASSERT_GT(usedNumbers, 20);
    // For "/f" the item is a bare 4-byte header with length 4. For 13 it is 8 bytes: length 8,
    // type 3, then 13 as four big-endian bytes. For the last string it is another bare header.
    EXPECT_EQ(std::string("\x00\x04\x00\x00" "\x00\x08\x00\x03\x00\x00\x00\x0D" "\x00\x04\x00\x00", 16),
              std::string(buffer, 16));
    // Too small a buffer: nothing.
    EXPECT_EQ(0, logPrintf(&record, buffer, 12, "/f", 13, "Permission denied"));
}

}  // namespace
