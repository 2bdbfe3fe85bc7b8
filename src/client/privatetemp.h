// Command-line client: the private, empty file in /tmp whose name stands in for the program's
// own while the engine's set-up runs, and the remover child that makes and removes it.
#pragma once

#include <sys/types.h>

#include <string>

#include "common/unx/folderhandle.h"
#include "common/unx/pkspawn.h"

// The template the file's name is made from; the messages about the file name it.
constexpr const char* kTempTemplate = "/tmp/ORVEX_WYQXXXXXX";

// The program's own name is never shown to the engine: a private, empty file of the real user
// (mode 04700) stands in for it while the engine's set-up runs. A run of root's may take on the
// mail server's user during that set-up, and that user may not remove root's file from /tmp;
// and a kill of the run, or of its whole process group, may come at any moment. So a small
// child (the remover) that keeps the rights the run started with and nothing else makes the
// file, tells the client its name before it makes it and its identity once made, and removes
// it once the client closes its end of their socket, or ends in any way. The child exists
// before the file, in a session of its own that a kill of the run's group or the end of its
// terminal's session does not reach.
//
// The remover may itself be killed or stopped. The client never waits for it without a
// deadline, and never waits for one that is stopped: it closes its end and goes on (the remover
// removes the file when it continues). When the remover ended without removing the file, the
// client removes it where it may (always in a run of a user's own; in a run of root's until it
// took on another user), and only while it is the file the remover made (by device and inode,
// or, when the remover ended before it told them, a regular file with one name of the run's
// user, where nobody else could have put one). A run that is not root's and cannot have a
// remover makes and removes the file itself. Every failure is told on standard output (the
// catalog is not open yet) with the call that failed and the system's reason.
//
// What the remover tells the client (privatetemp.cpp).
struct RemoverWord;

// One object per run, on the run's main thread, before the engine starts threads.
class PrivateTempFile {
public:
    PrivateTempFile();
    ~PrivateTempFile() { remove(); }
    PrivateTempFile(const PrivateTempFile&) = delete;
    PrivateTempFile& operator=(const PrivateTempFile&) = delete;

    // Makes the file. 0, or 115 (RC_TEMP_FILE_FAILED) once it has printed what failed; nothing
    // of the run's is left in /tmp then, but what a stopped remover makes and removes when it
    // continues.
    int make();
    // Removes the file (through the remover, or itself); prints what happened when the remover
    // did not end as it should. At most a few seconds; a no-op when there is no file.
    void remove();
    // The file's path once it is made; the template before.
    char* name() { return name_; }

private:
    // What the client heard from the remover before a deadline.
    enum class Heard { kWord, kEnded, kStopped, kSilent };

    Heard hear(RemoverWord* word, long long deadline);
    bool reap(int* status, long long deadline);
    int startFailed(const char* call, int error);
    int readyFailed(Heard heard);
    int makeItself();
    void forgetRemover();

    char name_[256];
    std::string base_;  // the file's name in /tmp, once the remover announced it
    EntryId made_{};    // the file's identity, once made
    bool selfMade_ = false;
    bool rootsRun_ = false;
    uid_t owner_ = 0;      // the run's real user: the file's owner
    ChildHandle remover_;  // the remover, held from its fork until its end is taken or it is left
    pid_t removerPid_ = 0;  // its number from its fork, for texts only (also where it could not be held)
    int removerEnd_ = -1;
};
