// Trace files of a process that runs as root and writes a trace file that another user names
// (the plug-in): the guarded open, and what the plug-in needs to hand a file it created over.
#pragma once

#include <sys/types.h>

// From now on a trace file is opened without following a symbolic link in any component of
// its name (trOpenError then tells ELOOP), and a file that exists already is used only when
// root or owner owns it and neither group nor others may write it (EPERM).
void trGuardFiles(uid_t owner);
// The error of the last trace file open that failed (0 when none failed yet).
int trOpenError();
// True when the open of the current trace file created it (it did not exist before).
bool trCreatedFile();
// The descriptor of the current trace file, or -1 (no file, a standard stream, the console).
int trFileDescriptor();
