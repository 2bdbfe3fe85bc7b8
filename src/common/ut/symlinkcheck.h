// Refusal of symbolic links where a file of ours is expected (trace and log files): the
// check opens without following links, so no link can be swapped in between check and use.
#pragma once

#include <cstddef>

// True when path is a symbolic link; the link is then removed, its target goes to target
// (size bytes, empty when unreadable) and *removed tells whether the removal worked.
bool removeIfSymlink(const char* path, char* target, size_t size, bool* removed);

// Catalog messages that report the removal: the link and its target removed, or the link
// that could not be removed.
enum : int {
    MSG_LINK_REMOVED = 384,
    MSG_LINK_NOT_REMOVED = 385,
};
