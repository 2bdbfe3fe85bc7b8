// Set-up utility: the run-wide state (replaying or recording a response file) and the answer
// readers that every question of kyvinstall goes through, so that a run can be recorded and
// replayed without a terminal. One thread, one run.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Exit codes of kyvinstall.
constexpr int kInstallExitOk = 0;
constexpr int kInstallExitFailed = 8;
constexpr int kInstallExitNoDescription = 102;

// Catalog messages of the answer readers.
constexpr int kMsgYesNo = 371;
constexpr int kMsgResponseEnded = 6044;

// Run-wide state.
extern int silentInstall;   // 1 while answers are replayed from the response file
extern int saveInput;       // 1 while accepted answers are recorded into the response file
extern FILE* silentInput;   // the response file, opened for reading when replaying
extern int inputLineCount;  // response-file lines read so far (the insert of message 6044)
extern int responseFd;      // the response file, opened for writing when recording; -1 otherwise

// Ends the utility with code: message 5996 first when showFailure, then everything of the run
// released (releaseHook below), the message system ended and the process exited.
[[noreturn]] void endInstall(int code, bool showFailure);
// Called by endInstall to release the run's objects; the main flow sets it.
extern void (*releaseHook)();

// Message 6044 with the lines read, then the end with code 8 without message 5996: what a
// response file that ran out or held an answer that is not accepted does.
[[noreturn]] void endReplay();

// Reads one line of at most 79 characters (lineSize - 1 with another lineSize; a longer line
// continues as the next answer), from the response file when replaying (counted in
// inputLineCount) or from standard input; removes
// the line end and leading blanks and copies at most length characters into buffer (length + 1
// bytes). The end of the response file ends the utility (endReplay) unless replayEndAllowed.
// Returns false at the end of the input (buffer empty), true otherwise.
bool readAnswerLine(char* buffer, size_t length, size_t lineSize = 80, bool replayEndAllowed = false);
// The same for a name or a directory: up to 1023 characters.
bool readLongAnswer(std::string* answer, bool replayEndAllowed = false);

// Writes answer and a line end to the response file while recording.
void recordAnswer(const char* answer);

// Reads answers until one matches the response letters of catalog message msgNum (the
// message's help topic, upper case): the letter's position from 1, an empty answer where a
// line end is a letter, the first byte + 256 for "*", the negated number for "#". The accepted
// answer is recorded. A refused answer shows message 372 with the accepted letters and asks
// again; when replaying it ends the utility (endReplay). The end of standard input ends the
// utility with 5996 and 8. accepted, when given, receives the accepted answer as read (for a
// caller that records it later, when it was given while recording was paused).
int promptResponse(int msgNum, std::string* accepted = nullptr);

// Message 371 and its answer: true for yes (the first response letter).
bool promptYesNo(std::string* accepted = nullptr);
