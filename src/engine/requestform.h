// Engine library: the pattern every request function shares. A request function builds its
// request object, records the operation in the activity log, publishes the request as the
// current one (gDBaseEriObjP) exactly while DBaseEri::ProcessRequest runs, and hands the
// request's message on to the caller. These helpers hold each step once.
#pragma once

#include <cstdint>

#include "agent/baseeri.h"
#include "agent/linkedlist.h"
#include "agent/options.h"
#include "common/ut/date.h"
#include "query/requestcore.h"

// Room of the joined specification text (characters).
constexpr int kJoinedSpecRoom = 2302;

// The specifications' names in list order, separated by "," (a name that does not fit is left
// out, its separator kept while the text is shorter than 2302 characters). out holds 2303 bytes.
void joinSpecifications(CLinkedList<dbInfo_s>& list, char* out);

// The texts of catalog messages 5788 (flag set) and 5789 (flag clear), fetched once per call.
class FlagWords {
public:
    FlagWords();
    const char* of(int flag) const { return flag != 0 ? yes_ : no_; }

private:
    char yes_[64];
    char no_[64];
};

// "<NULL>" for a null text.
const char* textOrNull(const char* text);

// Writes catalog message msg with the inserts into the activity log. When that fails and
// report is true: traces "Exit <function>, could not write to file <log>." and prints the text
// of the message that explains the code on standard output, with the log's name as insert.
// The operation goes on: returns nothing.
void logActivity(const char* function, bool report, unsigned msg, ...);

// Publishes request, runs ProcessRequest and withdraws it, whatever it returned. Returns the
// request's code.
int runPublished(DBaseEri& request);
// The timed form's run: runPublished with a stopwatch, the stop line on 415 and the
// performance line (message 153 with the label) under TR_PERFORMANCE.
int runTimed(DBaseEri& request, const char* label);
// The end of the plain form: the published run, the message handed on, the exit trace
// "Exit <function>, rc = <rc>". Returns the request's code.
int runPlainRequest(const char* function, DBaseEri& request, char* msgBuffer);
// The same in the timed form: runTimed with the label, then the message and the exit trace.
// message (null: the request's GetMessageBuffer) is the text handed on.
int runTimedRequest(const char* function, DBaseEri& request, const char* label, char* msgBuffer,
                    const char* message = nullptr);
// The date text of an entry: empty for a null date, else the date as dateNfDateToString writes
// it. out holds DATE_TIME_TEXT_SIZE bytes.
const char* dateTextOf(const nfDate* date, char* out);
// "True" / "False" for the entry trace lines.
inline const char* traceFlag(int flag) { return flag != 0 ? "True" : "False"; }

// When rc is not 0 and message is not empty, copies message into the caller's buffer,
// replacing its content, at most 4861 characters; otherwise leaves the buffer as it was.
void handOnMessage(int rc, const char* message, char* msgBuffer);

// The settings value of a request, built once from the request function's arguments (the
// backups add their own values: the size pad, the sessions and the transaction limits). Its
// preconditions: checkRestoreSettings and checkBackupSettings (query/requestcore.h).
RequestSettings requestSettings(StatusFunc_t statusFunction, void* handle, uint32_t statusMilliSeconds,
                                uint32_t numBuffers, uint32_t bufferSize, int bMountWait, const char* optFile,
                                const char* node, const char* password, const char* configFile, int bStatistics,
                                QrtPwCallback_t pwCallback);
