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

// Run-wide state.
extern int silentInstall;   // 1 while answers are replayed from the response file
extern int saveInput;       // 1 while accepted answers are recorded into the response file
extern FILE* silentInput;   // the response file, opened for reading when replaying
extern int inputLineCount;  // response-file lines read so far (the insert of message 6044)
extern int responseFd;      // the response file, opened for writing when recording; -1 otherwise

// The end of a run. A step that cannot go on stops the run: stopInstall shows message 5996
// first when showFailure and keeps code as the run's exit code (the first stop wins: a later
// one shows nothing and keeps the first code), and returns that code, which every step
// returns up to installMain. Once the run is stopped, the answer readers read and record
// nothing (they answer as at the end of the input), so no step asks, writes or links more.
int stopInstall(int code, bool showFailure);
// Message 6044 with the lines read, then the stop with code 8 without message 5996: what a
// response file that ran out or held an answer that is not accepted does.
int stopReplay();
// The run's exit code once it is stopped; 0 while it goes on.
int installStopped();
// The end of every run that got past the message system's start: everything of the run
// released (releaseHook below), the response file closed and the message system ended.
// Returns code, installMain's result.
int finishInstall(int code);
// Called by finishInstall to release the run's objects; the main flow sets it.
extern void (*releaseHook)();

// Reads one line of at most 79 characters (lineSize - 1 with another lineSize; a longer line
// continues as the next answer), from the response file when replaying (counted in
// inputLineCount) or from standard input; removes
// the line end and leading blanks and copies at most length characters into buffer (length + 1
// bytes). Unless replayEndAllowed (where the end of the input is an answer), the end of the
// response file stops the run (stopReplay) and the end of standard input is told (message
// 6065) before the caller stops the run.
// Returns false at the end of the input or once the run is stopped (buffer empty), else true.
bool readAnswerLine(char* buffer, size_t length, size_t lineSize = 80, bool replayEndAllowed = false);
// The same for a name or a directory: up to 1023 characters.
bool readLongAnswer(std::string* answer, bool replayEndAllowed = false);

// Writes answer and a line end to the response file while recording.
void recordAnswer(const char* answer);

// Reads answers until one matches the response letters of catalog message msgNum (the
// message's help topic, upper case): the letter's position from 1, an empty answer where a
// line end is a letter, the first byte + 256 for "*", the negated number for "#". The accepted
// answer is recorded. A refused answer shows message 372 with the accepted letters (separated
// by ", ") and asks again with message msgNum, the question; when replaying it stops the run
// (stopReplay). The end of standard input stops the run with 5996 and 8. Once the run is
// stopped it answers 0 (no letter). accepted, when given, receives the accepted answer as read
// (for a caller that records it later, when it was given while recording was paused).
int promptResponse(int msgNum, std::string* accepted = nullptr);

// Message 371 and its answer: true for yes (the first response letter); false once the run
// is stopped (callers look at installStopped before they go on).
bool promptYesNo(std::string* accepted = nullptr);
