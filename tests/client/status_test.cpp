// The status printer: which lines each record type prints under each command, the waiting
// line, the summary counts, end records with their failure texts, and records of several
// threads at once.
#include "client/status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/rcmessage.h"
#include "client/clientoutput.h"
#include "common/ut/console.h"
#include "common/ut/num.h"
#include "common/ut/rc.h"

namespace {

// Zeroes the whole struct, so every union field and pointer a builder leaves unset reads as 0 or
// null; all the builders below start from it.
statusData_s record(uint32_t type, uint32_t operation = 0) {
    statusData_s r;
    std::memset(&r, 0, sizeof r);
    r.type = type;
    r.operation = operation;
    return r;
}

// The printer derives its rate from bytes written, in kilobytes per second: 4096 * 1024 bytes over
// 2.0 seconds is 4096 KB / 2 = 2048.00, as the first case expects.
statusData_s progress(uint64_t written, uint64_t read, uint32_t full, double seconds, uint32_t operation = 0) {
    statusData_s r = record(STATUS_PROGRESS, operation);
    r.u.progress.bytesWritten = written;
    r.u.progress.bytesRead = read;
    r.u.progress.fullBuffers = full;
    r.u.progress.seconds = seconds;
    return r;
}

statusData_s wait(const char* api) {
    statusData_s r = record(STATUS_API_DELAY);
    r.u.apiDelay.apiNameP = api;
    return r;
}

statusData_s finish(std::vector<uint32_t> counts, uint64_t bytes, double seconds, uint32_t rc = 0,
                    uint32_t operation = 0) {
    statusData_s r = record(STATUS_FINISH, operation);
    // Copies at most five counts. Counts not given stay 0 from record(), and any beyond the fifth
    // are dropped.
    for (size_t idx = 0; idx < counts.size() && idx < 5; idx++) r.u.finish.counts[idx] = counts[idx];
    r.u.finish.bytes = bytes;
    r.u.finish.seconds = seconds;
    r.u.finish.rc = rc;
    return r;
}

// The target stays null and retry 0 unless a case sets them. A nonzero retry makes the printer use
// message 5338 instead of 5300, and a target selects message 5306.
statusData_s begin(const char* name, uint32_t ordinal, uint32_t total, const char* target = nullptr,
                   uint32_t retry = 0) {
    statusData_s r = record(STATUS_BEGIN);
    r.u.begin.nameP = name;
    r.u.begin.ordinal = ordinal;
    r.u.begin.itemCount = total;
    r.u.begin.secondNameP = target;
    r.u.begin.retry = retry;
    return r;
}

// The text defaults to null; the failure case passes "" to show that an empty text is treated as
// no text.
statusData_s end(const char* name, uint32_t rc, const char* text = nullptr) {
    statusData_s r = record(STATUS_END);
    r.u.end.nameP = name;
    r.u.end.rc = rc;
    r.u.end.errorTextP = text;
    return r;
}

statusData_s textRecord(const char* text) {
    statusData_s r = record(STATUS_MESSAGE);
    r.u.message.textP = text;
    return r;
}

// Number texts as the printer makes them.
std::string count64(uint64_t value) {
    // The std::string is built from the returned pointer before the local buffer goes out of
    // scope, so the result does not dangle.
    char text[32];
    return numFormatUint64ToString(value, text, sizeof text);
}
std::string count32(uint32_t value) {
    char text[32];
    return numFormatUint32ToString(value, text, sizeof text, 0);
}
std::string twoDecimals(double value) {
    char text[kFormatDoubleSize];
    return formatDouble(value, text, 2);
}

using M = ClientOutput;

// expected is a function that gives the printed lines in order, and the loop calls it after
// feeding the records. answers holds dbCommandStatus's return value for each record.
struct Case {
    const char* name;
    int command;
    std::vector<statusData_s> records;
    std::function<std::vector<std::string>()> expected;
    std::vector<int> answers;  // empty: every answer 0
};

// Deriving from ClientOutput gives the tests unqualified use of message, printed, clearPrinted,
// joined, status and dbCommandStatus.
class StatusPrinter : public ClientOutput {};

TEST_F(StatusPrinter, PrintsEachRecordByTypeAndCommand) {
    const Case cases[] = {
        {"wait, wait, progress: the waiting line grows by a dot and is ended before the progress",
         56,
         {wait("qrtSendData"), wait("qrtSendData"), progress(4096 * 1024, 8192, 3, 2.0)},
         [] {
             // Two waits for one API make one line: message 131 and 5304, then a "." through
             // message 1. The following progress record first ends the line with 131. Its
             // arguments are, in order: full buffers 3, bytes read 8192, bytes written 4194304,
             // and the rate 2048.00.
             return std::vector<std::string>{M::message(131), M::message(5304, "qrtSendData"), M::message(1, "."),
                                             M::message(131),
                                             M::message(5303, 3u, count64(8192).c_str(),
                                                        count64(4096 * 1024).c_str(), twoDecimals(2048.0).c_str())};
         },
         {}},
        {"a wait for another API starts a new waiting line",
         56,
         {wait("qrtSendData"), wait("qrtEndTxn")},
         [] {
             // A wait for a different API does not add a dot. It starts a new line, with 131 again
             // and then 5304 for the new API.
             return std::vector<std::string>{M::message(131), M::message(5304, "qrtSendData"), M::message(131),
                                             M::message(5304, "qrtEndTxn")};
         },
         {}},
        {"progress without elapsed time shows the rate 0.00",
         76,
         {progress(5000, 5000, 1, 0.0)},
         [] {
             // With zero seconds the rate is the literal text "0.00", not a computed value.
             return std::vector<std::string>{
                 M::message(5303, 1u, count64(5000).c_str(), count64(5000).c_str(), "0.00")};
         },
         {}},
        {"progress under an RV5 restore prints nothing, yet counts as the last record",
         9,
         {wait("qrtGetData"), progress(1, 1, 1, 1.0), wait("qrtGetData")},
         [] {
             // Under command 9 the progress record prints nothing. Because it is still the last
             // record, the second wait for the same API starts a new line instead of adding a dot.
             return std::vector<std::string>{M::message(131), M::message(5304, "qrtGetData"), M::message(131),
                                             M::message(5304, "qrtGetData")};
         },
         {}},
        {"the full backup's first finish prints nothing, the next one message 7068",
         17,
         {finish({1, 2, 3, 4, 5}, 0, 0.0), finish({6, 7, 8, 1, 9}, 2048, 2.0)},
         [] {
             // Only the second finish prints. Its counts appear in the order counts[0], counts[2],
             // counts[1], counts[3], counts[4], which is 6, 8, 7, 1, 9. The rate is 2048 bytes /
             // 1024 / 2.0 s = 1.00.
             return std::vector<std::string>{M::message(7068, count32(6).c_str(), count32(8).c_str(),
                                                        count32(7).c_str(), count32(1).c_str(), count32(9).c_str(),
                                                        twoDecimals(1.0).c_str(), count64(2048).c_str(),
                                                        twoDecimals(2.0).c_str())};
         },
         {}},
        {"incremental summary: counts 1, 3, 4, 5 as texts, rate by whole kilobytes",
         56,
         {finish({10, 99, 4, 1, 2}, 3000, 2.0)},
         [] {
             // counts[1] (99) does not appear. The rate uses whole kilobytes: 3000 / 1024
             // truncates to 2, and 2 / 2.0 s gives 1.00.
             return std::vector<std::string>{M::message(5121, count32(10).c_str(), count32(4).c_str(),
                                                        count32(1).c_str(), count32(2).c_str(),
                                                        twoDecimals(1.0).c_str(), count64(3000).c_str(),
                                                        twoDecimals(2.0).c_str())};
         },
         {}},
        {"restore summary: its counts are numbers, as the activity log's line takes them",
         73,
         {finish({5, 4, 3, 2, 0}, 1024, 1.0)},
         [] {
             // Here the first four counts are passed as unsigned numbers, not formatted texts, and
             // counts[4] does not appear. The rate is 1024 / 1024 / 1.0 s = 1.00.
             return std::vector<std::string>{M::message(5124, 5u, 4u, 3u, 2u, twoDecimals(1.0).c_str(),
                                                        count64(1024).c_str(), twoDecimals(1.0).c_str())};
         },
         {}},
        {"a record's own command wins: the log recovery of an activation",
         1,
         {finish({}, 0, 0.0, 0, 74), finish({}, 0, 0.0, 5, 74)},
         [] { return std::vector<std::string>{M::message(5316), M::message(5315)}; },
         {}},
        {"start, begin (retry variant) and successful end of a backup",
         56,
         {record(STATUS_START), begin("mail/a.qfb", 1, 2), begin("mail/a.qfb", 1, 2, nullptr, 1),
          end("mail/a.qfb", 0)},
         [] {
             // The ordinal and total reach the message as texts "1" and "2". The retry record
             // (retry 1) uses 5338 where the first begin used 5300, and a successful end uses
             // 5301.
             return std::vector<std::string>{M::message(5321), M::message(5300, "mail/a.qfb", "1", "2"),
                                             M::message(5338, "mail/a.qfb", "1", "2"),
                                             M::message(5301, "mail/a.qfb")};
         },
         {}},
        {"begin of a restore names the target",
         73,
         {begin("mail/a.qfb", 3, 7, "mail/b.qfb")},
         [] { return std::vector<std::string>{M::message(5306, "mail/a.qfb", "3", "7", "mail/b.qfb")}; },
         {}},
        {"end 1318: the warning line, then the text",
         73,
         {end("mail/a.qfb", 1318, "It was replaced.\n")},
         [] {
             return std::vector<std::string>{M::message(5333, "mail/a.qfb"), M::message(1, "It was replaced.\n")};
         },
         {}},
        {"end 1318 of a log restore: the warning names the extent as it is, no database",
         75,
         {end("ext00000001.tlx", 1318, "It was skipped.\n")},
         [] {
             // This line is a literal, not message(5333, ...), so it fixes the exact text printed
             // for an extent name under command 75.
             return std::vector<std::string>{"ZLD5333W ext00000001.tlx ended with a warning.\n",
                                             M::message(1, "It was skipped.\n")};
         },
         {}},
        {"end 1319: only the text",
         73,
         {end("mail/a.qfb", 1319, "Only this.\n")},
         [] { return std::vector<std::string>{M::message(1, "Only this.\n")}; },
         {}},
        {"end with a failure under command 10: message 5310, then the text",
         10,
         {end("RV5DB", 1128, "The RV5 library failed.\n")},
         [] {
             return std::vector<std::string>{M::message(5310, "RV5DB"), M::message(1, "The RV5 library failed.\n")};
         },
         {}},
        {"end with a failure and no text: the message for the code",
         56,
         {end("mail/a.qfb", RC_CANCELLED, "")},
         [] {
             // With an empty text, the second line is the catalog text for
             // agentRcMessage(RC_CANCELLED), printed through message 1.
             return std::vector<std::string>{M::message(5302, "mail/a.qfb"),
                                             M::message(1, M::message(agentRcMessage(RC_CANCELLED)).c_str())};
         },
         {}},
        {"message output",
         57,
         {textRecord("Some text.\n")},
         [] { return std::vector<std::string>{M::message(1, "Some text.\n")}; },
         {}},
        {"a storage server's failure text without a line end is ended before the next line",
         16,
         {end("KYVDB", 124, "KVS0124E The file space is not known to the server."), finish({1, 1, 1, 0, 0}, 0, 0.0)},
         [] {
             return std::vector<std::string>{M::message(7049, "KYVDB"),
                                             M::message(1, "KVS0124E The file space is not known to the server."),
                                             M::message(1, "\n"),
                                             M::message(7068, count32(1).c_str(), count32(1).c_str(),
                                                        count32(1).c_str(), count32(0).c_str(), count32(0).c_str(),
                                                        twoDecimals(0.0).c_str(), count64(0).c_str(),
                                                        twoDecimals(0.0).c_str())};
         },
         {}},
        {"a message record without a line end is ended too",
         57,
         {textRecord("No line end.")},
         [] { return std::vector<std::string>{M::message(1, "No line end."), M::message(1, "\n")}; },
         {}},
        {"type 7 prints nothing and answers 419",
         56,
         {record(7)},
         [] { return std::vector<std::string>{}; },
         {RC_INTERNAL_ERROR}},
        {"a command without a message for the type prints nothing and answers 419",
         57,
         {record(STATUS_START), begin("x", 1, 1), end("x", 0), end("x", 5, "text"), finish({1}, 0, 0.0)},
         [] { return std::vector<std::string>{}; },
         {RC_INTERNAL_ERROR, RC_INTERNAL_ERROR, RC_INTERNAL_ERROR, RC_INTERNAL_ERROR, RC_INTERNAL_ERROR}},
    };
    // Each case gets a fresh CStatus, so waiting-line and last-record state cannot carry over from
    // one case to the next. clearPrinted runs after the command is set, so only output from the
    // records is compared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CStatus printer;
        printer.dbSetStatusCommand(c.command);
        clearPrinted();
        std::vector<int> answers;
        for (const statusData_s& r : c.records) answers.push_back(printer.dbCommandStatus(r));
        EXPECT_EQ(printed(), c.expected());
        std::vector<int> expectedAnswers = c.answers;
        // An empty answers list means one 0 for each record fed.
        if (expectedAnswers.empty()) expectedAnswers.assign(c.records.size(), 0);
        EXPECT_EQ(answers, expectedAnswers);
    }
}

// The command is set on the shared status object, and then the dbCommandStatus callback, given a
// handle, must print through it: START under a restore gives 5325. Returning it to kStatusCmdNone
// at the end keeps later tests from inheriting the restore command.
TEST_F(StatusPrinter, CallbackUsesTheOneStatusObjectAndNeverCancels) {
    status.dbSetStatusCommand(kStatusCmdRestore);
    clearPrinted();
    int handle = 0;
    EXPECT_EQ(dbCommandStatus(record(STATUS_START), &handle), 0);
    EXPECT_EQ(printed(), std::vector<std::string>{message(5325)});
    status.dbSetStatusCommand(kStatusCmdNone);
}

// Eight threads report progress and waits at once: every line that reaches the output is a
// whole progress line or a waiting line (its text and dots), never a mix of the two.
TEST_F(StatusPrinter, RecordsOfEightThreadsPrintWholeLines) {
    CStatus printer;
    printer.dbSetStatusCommand(kStatusCmdIncremental);
    clearPrinted();
    constexpr int kThreads = 8;
    constexpr int kRecords = 150;
    std::vector<std::thread> threads;
    for (int threadIdx = 0; threadIdx < kThreads; threadIdx++) {
        threads.emplace_back([&printer, threadIdx] {
            const std::string api = "api" + std::to_string(threadIdx % 2);
            for (int recordIdx = 0; recordIdx < kRecords; recordIdx++) {
                // Any 150 consecutive values of recordIdx + threadIdx contain exactly 50 multiples
                // of 3. So each thread sends 50 progress records, and 8 * 50 = 400 = kThreads *
                // kRecords / 3, the count checked at the end.
                if ((recordIdx + threadIdx) % 3 == 0)
                    printer.dbCommandStatus(progress(1024 * (recordIdx + 1), 512, 2, 1.0));
                else
                    printer.dbCommandStatus(wait(api.c_str()));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    // The progress line's shape and the waiting line's, from the catalog.
    const std::string progressPattern = message(5303, 2u, "@R@", "@W@", "@K@");
    // Escapes dots, parentheses and backslashes so the catalog text matches literally. The next
    // step turns the three placeholders into a class of number characters.
    std::string progressRegex = std::regex_replace(progressPattern, std::regex(R"([.()\\])"), "\\$&");
    progressRegex = std::regex_replace(progressRegex, std::regex("@[RWK]@"), "[0-9.,]+");
    // Drops trailing line ends, because getline yields lines without them.
    progressRegex.erase(progressRegex.find_last_not_of('\n') + 1);
    const std::regex progressLine(progressRegex);
    const std::regex waitingLine("Waiting for the storage server \\(api[01]\\)\\.*");
    // Confirms the catalog still has the text that the hand-written waitingLine pattern assumes.
    ASSERT_EQ(message(5304, "api0"), "Waiting for the storage server (api0)");

    std::istringstream all(joined());
    int progressLines = 0;
    for (std::string line; std::getline(all, line);) {
        // Empty lines are skipped; any other line that is not a progress line must be a waiting
        // line.
        if (line.empty()) continue;
        if (std::regex_match(line, progressLine)) {
            progressLines++;
            continue;
        }
        EXPECT_TRUE(std::regex_match(line, waitingLine)) << "broken line: " << line;
    }
    EXPECT_EQ(progressLines, kThreads * kRecords / 3);
}

}  // namespace
