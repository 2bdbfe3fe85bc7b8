// Root-only places: whether a path names something that no user but root may change, for a
// process of root's that stays root's (a run of the engine as root with a mail server of
// root's own) and works only with what root alone may change. One rule, decided here, for
// every place such a run resolves a name: the files it writes or reads as instructions, the
// mail server's databases, folders and marks.
//
// The rule, on a walk of the path as pkWalkPath walks it (a symbolic link is followed only
// where root alone may have placed it):
// - no folder on the way may be changed by a user other than root (another owner, or a write
//   right for a group other than root's or for others, or for a user other than root or a group
//   other than root's that its access ACL names: pathwalk.h, pkEntryWritableByOthers; a folder
//   with the sticky bit does not let them replace what is there, so on the way it counts as
//   closed);
// - the folder that holds the name (for a folder: the folder itself), or, when a part of the
//   path is missing, the folder where it would be made, takes no name from such a user, sticky
//   bit or not: a name they add (a link file, a database, a link) would be taken for root's;
// - what stands at a file's name belongs to root and may be written by no group but root's and
//   by nobody else, through its mode or its access ACL; a file the run writes as its own (a
//   log) has one name besides (a second name another user gave a file of root's would make root
//   change the file behind it).
//
// The process-wide setting says whether the process works under this rule: the engine's
// set-up sets it for a run that stays root's and its tear-down clears it; a process that is
// not root's, or that took on a user, never has it, so nothing changes for it. Any thread may
// read it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "common/unx/pathwalk.h"

// What keeps a path from being root's alone (RootOnlyVerdict::cause).
enum : int {
    kRootOnlyOk = 0,
    kRootOnlyLink = 1,     // reached through the link `what` that a user other than root may have placed
    kRootOnlyFolder = 2,   // the folder `what` may be changed, or take a name, by such a user
    kRootOnlyMissing = 3,  // missing, and such a user may make it in the folder `what`
    kRootOnlyFile = 4,     // the file `what` may be changed by such a user (owner, group, mode, ACL)
    kRootOnlyNames = 5,    // the file `what` has more than one name
    kRootOnlyFailed = 6,   // the path cannot be looked at (error)
};

struct RootOnlyVerdict {
    int cause = kRootOnlyOk;
    std::string what;     // the link, folder or file that decided
    int error = 0;        // kRootOnlyFailed: errno
    EntryStatus file{};   // kRootOnlyFile: the status of what stands at the name
    EntryStatus folder{};  // kRootOnlyFolder, kRootOnlyMissing: the status of the folder `what`
    // kRootOnlyFile, kRootOnlyFolder, kRootOnlyMissing: the first user or group besides root
    // found to be able to change the file or folder that decided.
    OtherWriter writer;
};

// Judges the folder at path: its folders on the way, and the folder itself, which may take no
// name from another user (a missing folder: where it would be made). kRootOnlyOk, or the
// cause in *verdict. With fd (may be null): the descriptor of the folder the walk judged
// (close-on-exec, the caller's to close) when it is there and root's alone, else -1.
int pkRootOnlyFolder(const char* path, RootOnlyVerdict* verdict, int* fd = nullptr);

// Judges the file at path (or whatever stands at its name), which need not exist: its folders,
// the folder that holds it, and what stands there, which has one name. kRootOnlyOk, or the
// cause in *verdict.
int pkRootOnlyFile(const char* path, RootOnlyVerdict* verdict);

// The same for a name in the mail server's folders (a database, a link file), whose file may
// have a second name: what stands at a name in a folder only root may change was put there by
// root, whatever other names it has (a restore holds the database it replaces under a hidden
// second name until the replacement is in place, and a run killed meanwhile leaves it for the
// next one to remove).
int pkRootOnlyName(const char* path, RootOnlyVerdict* verdict);

// Opens the program at path that a process under this rule starts, once: walked as pkWalkPath
// walks it (a symbolic link followed, at the program's own name too, only where root alone may
// have placed it) and judged as pkRootOnlyName judges a name: every folder on the way root's
// alone (one with the sticky bit counting as closed), the folder that holds the program taking
// no name from another user, and the program a file of root's that no group but root's and
// nobody else may write. A second name of it does not matter: only root may change the file,
// whatever its names, and what stands at this name root alone put there. kRootOnlyOk with *fd
// a descriptor of the file the walk looked at and judged (opened to read, close-on-exec; the
// caller's to close), through which alone the caller starts it (pkspawn.h: programFd), never
// by its name again; otherwise the cause in *verdict and *fd -1: kRootOnlyFailed with error
// ENOENT when nothing stands at the name (and no other user may put anything there), EACCES
// when what stands there is no regular file, or the walk's error.
int pkOpenRootOnlyProgram(const char* path, RootOnlyVerdict* verdict, int* fd);

// Root's command search path. What a process of root's starts before anything takes on a user
// (the plug-in's switcher, a script's interpreter, the RV5 agent of a run that stays root's)
// searches for a program by its name only in folders that no user but root may change: a
// program another user placed in a folder of the search would run as root.

// The search path taken where a PATH keeps no folder, or where there is none; judged as any.
constexpr const char* kRootsFixedSearchPath = "/usr/sbin:/usr/bin:/sbin:/bin";
// The search path where not even the fixed one keeps a folder: it names no folder, so a search
// by name finds nothing (an empty one would search the working folder).
constexpr const char* kNoSearchPath = "/dev/null";

// The entries of the search path value (colon-separated; null: none) that are folders no user
// but root may change, in their order, joined by ':' ("" when none is kept). An entry is kept
// when it is absolute and pkRootOnlyFolder judges it root's alone and finds it there: every
// folder on the way root's alone (one with the sticky bit counting as closed), a link followed
// only where root alone may have placed it, and the folder itself taking no name from another
// user, sticky bit or not (so /tmp itself is dropped). An empty or relative entry (the working
// folder, or a folder reached from it) is dropped, and so is a missing folder, or one that
// cannot be looked at. Walks each entry; thread-safe; allocates (meant to run before a fork).
std::string pkRootOnlySearchFolders(const char* value);

// The search path a process of root's gives what it starts: pkRootOnlySearchFolders(value)
// where that keeps a folder, else those of kRootsFixedSearchPath that it keeps, else
// kNoSearchPath. Thread-safe; allocates.
std::string pkRootsSearchPath(const char* value);

// The process-wide setting (see above).
void pkSetRootOnlyRun(bool on);
bool pkRootOnlyRun();
