// Agent framework: the texts of a run that stays root's (common/unx/rootonly.h) when a name it
// would use is not root's alone.
#pragma once

#include <climits>
#include <cstddef>

#include "common/unx/rootonly.h"

// Catalog messages: 5781 a file the run writes or reads as instructions is refused (inserts:
// the mail server's ini file, the file, what it is, the cause); 5782 a name of the mail
// server's is refused (the name, the cause). The causes: 5753 a link, 5754 a folder others may
// change, 5755 missing where others may make it, 5756 cannot be looked at, 5783 more than one
// name, 5784 a file others may change (owner, group, permissions), 5797 one that its access ACL
// lets others change (owner, group, permissions, who).
enum RootOnlyMessage : int {
    kMsgRootOnlyFileRefused = 5781,
    kMsgRootOnlyNameRefused = 5782,
    kMsgRootOnlyCauseLink = 5753,
    kMsgRootOnlyCauseFolder = 5754,
    kMsgRootOnlyCauseMissing = 5755,
    kMsgRootOnlyCauseFailed = 5756,
    kMsgRootOnlyCauseNames = 5783,
    kMsgRootOnlyCauseFile = 5784,
    kMsgRootOnlyCauseFileAcl = 5797,
};

// Room for a cause: a path and the words around it.
constexpr size_t kRootOnlyCauseSize = PATH_MAX + 256;

// The cause of a refused verdict (a text that follows the name it is about) into cause[size].
void rootOnlyCause(const RootOnlyVerdict& verdict, char* cause, size_t size);

// The refusal of path, which verdict judged not root's alone: 402 (RC_REQUEST_FAILED) with
// message 5782 naming path and the cause in message[size] (message may be null: not written),
// the refusal traced. Thread-safe.
int refuseNameVerdict(const char* path, const RootOnlyVerdict& verdict, char* message, size_t size);

// For a process under the root-only rule (pkRootOnlyRun): 0 when path (a folder when folder is
// true, else a name in the mail server's folders, which need not exist: pkRootOnlyName) is
// root's alone, or cannot be looked at past folders of root's alone (the steps that use it
// report that); else 402 (RC_REQUEST_FAILED) with message 5782 naming path and the cause in
// message[size]. 0 for any other process, which nothing here looks at. Thread-safe.
int refuseNameNotRootOnly(const char* path, bool folder, char* message, size_t size);
