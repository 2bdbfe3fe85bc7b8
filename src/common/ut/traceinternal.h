// Shared inside the trace facility and its diagnostics: the trace object's lock, errno
// keeping, and the completion of trace file names.
#pragma once

#include <cerrno>
#include <cstddef>
#include <mutex>

// The trace object's lock. One recursive lock serves for the object's state and for each
// write to a wrapping trace file, so a segment switch inside a write (which closes and begins
// a file) never takes two locks in opposite orders.
std::recursive_mutex& traceLock();

// Keeps the caller's errno across a trace writer.
struct TrErrnoKeeper {
    int saved = errno;
    ~TrErrnoKeeper() { errno = saved; }
};

// Part after the last "/".
const char* trBaseName(const char* path);

// A name without "/" gets the directory named by PWD (or the current directory) and a "/"
// in front (psBuildCurrentPath); others, and names that would not fit, are copied (cut to
// size).
void trCompleteName(const char* name, char* out, size_t size);
