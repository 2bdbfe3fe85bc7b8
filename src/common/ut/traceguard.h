// Trace files of a process that runs as root and writes a trace file that another user names
// (the plug-in): the guarded open, and what the plug-in needs to hand a file it created over.
#pragma once

#include <sys/types.h>

// From now on a trace file is opened without following a symbolic link in any component of
// its name (trOpenError then tells ELOOP): its folder is held by a handle (folderhandle.h) and
// a new file is made there with O_EXCL. A file that exists already is used only when root or
// owner owns it and neither group nor others may write it, nor a user or group its access ACL
// names beyond root and owner (EPERM), and it has one name (EMLINK).
void trGuardFiles(uid_t owner);
// The error of the last trace file open that failed (0 when none failed since the last trBegin).
int trOpenError();
// Hands the current trace file to uid and gid (mode 0640) through its descriptor, only when the
// guarded open that opened it made it (checked by device and inode, and that it has one name).
// 0 when handed over; 1 when there is no such file (none open, or it existed before: nothing is
// handed over); -1 with *error set when the hand-over failed.
int trHandOverMadeFile(uid_t uid, gid_t gid, int* error);
