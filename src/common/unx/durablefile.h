// Durable file steps: what a power loss must not undo. A file that another file or a rename
// will point at is synced before it is pointed at; a rename is synced through its folder
// before anything that relies on it is written.
// All functions may run on any thread.
#pragma once

#include <cstddef>

// The folder part of path into out[size]: "." when path has no "/", "/" for a file right
// under the root. False when it does not fit.
bool fileFolderOf(const char* path, char* out, size_t size);

// Syncs the data and size of the file at path to disk (through a descriptor of its own; any
// descriptor of the file reaches the same data). Only a regular file is opened, without
// waiting (pkOpenRegular). 0; 408 (RC_OPEN_READ_FAILED) when it cannot be opened (a FIFO or a
// device at the name included); 411 (RC_FILE_WRITE_FAILED) when the sync failed (the data may
// not be on disk).
int syncFileData(const char* path);

// Starts writing [from, from + length) of the open file fd to disk without waiting, so that a
// later sync of a file written in a stream waits only for its tail. A hint: where the system
// cannot, nothing happens, and the later sync still does all the work and reports its errors.
void startWriteback(int fd, unsigned long long from, unsigned long long length);

// Syncs the folder that holds path, so that a rename or a new entry in it lasts. 0, or 411
// when the folder could not be opened or synced.
int syncFolderOf(const char* path);

// Renames from to to and syncs the folder of to. With replace, an existing to is replaced in
// one step (readers see the old file or the new one); without it, an existing to is left alone
// and 108 (RC_EXISTS) returned. 0; 108; 413 (RC_RENAME_FAILED) when the rename failed (from is
// then where it was); 411 when the rename is done but its folder could not be synced.
int renameDurably(const char* from, const char* to, bool replace);
