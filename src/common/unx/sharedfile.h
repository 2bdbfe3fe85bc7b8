// Shared files: files that several processes of the system read and rewrite (the activity
// log, the preferences file, the pending-database file, the RV5 pending and password files).
// Every rewrite of such a file goes through the two operations here, so each one is locked
// and replaced the same safe way.
//
// Locking: lockSharedFile takes the exclusive whole-file lock of pkOpenAndLock (same tries,
// same pause) on the file that the path names *now*: when another process renamed a new file
// over the path while we waited, the lock we got is on a file nobody reads any more, so it is
// dropped and the new file locked. The lock is a POSIX record lock: it belongs to the process
// (it serialises processes, not threads: callers serialise their own threads) and ends when
// ANY descriptor of the file in this process is closed. So while a caller holds it, nothing
// here opens the locked file except through the caller's descriptor.
//
// Replacing: replaceSharedFile writes the new content into a temporary file made exclusively
// by mkostemp ("<stem>.XXXXXX", never an existing name, never through a link) in the target's
// own folder, gives it the target's mode and (where the process may) owner and group, syncs
// it, renames it over the target and syncs the folder. Readers see the old file or the new
// one, never a part; on every failure the temporary file is removed and the target is left as
// it was.
//
// Links (SharedFileLinks): kFollow follows a symbolic link at the path (or a chain of them) to
// the final file: the lock and the replacement act on that file, in its own folder, and the
// link stays a link. A link whose target does not exist is refused with 104
// (RC_LINK_TARGET_MISSING): nothing is ever created through it. kRefuse refuses a symbolic
// link at the path with 118 (RC_SYMLINK_LOOP, as O_NOFOLLOW reports it).
//
// Only a regular file is opened (pkOpenRegular): a FIFO, device or folder at the path is
// refused at once with catalog message 6471 and 106 (RC_ACCESS_DENIED), so a FIFO put in
// place of a shared file never blocks a run.
//
// New files (the lock's O_CREAT, or a replacement of a missing target) get the mode the system
// gives a new file (0666 less the process's umask) less the world-write bit, whatever the
// umask; an existing target keeps its permission bits.
//
// All functions may run on any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <type_traits>

enum class SharedFileLinks {
    kFollow,  // act on the final target of a symbolic link; refuse a dangling link (104)
    kRefuse,  // refuse a symbolic link at the path (118)
};

// Mode requested for a file created here (open masks it with the umask): 0666 less the
// world-write bit.
constexpr mode_t kSharedFileNewMode = 0664;

// Resolves path by the link rule into out[size]: path itself when it is no symbolic link or
// does not exist; the final target (absolute) of a link that kFollow follows. Returns 0; 104
// a dangling link; 118 a link that kRefuse refuses; 119 a name that does not fit out; or the
// translated error of a failed look-up (TransErrno).
int resolveSharedFile(const char* path, SharedFileLinks links, char* out, size_t size);

// Opens the file that path names now (see Links) with flags (access mode, O_CREAT, ...;
// close-on-exec is added, and O_NOFOLLOW for kRefuse) and takes its exclusive lock with
// pkOpenAndLock's tries and pause, retrying when the path was replaced while we waited.
// Returns 0 and the locked descriptor in *fdOut (the caller closes it, which ends the lock),
// or: 104 missing (without O_CREAT) or a dangling link; 118 a refused link; 106 a file that
// is no regular file; 112
// (RC_TRY_AGAIN) when another process held the lock through every try or the file kept being
// replaced; another translated open error (106 access denied, ...).
int lockSharedFile(const char* path, int flags, SharedFileLinks links, int* fdOut);

// Writes the new content of a shared file into out (a fresh, empty binary stream, opened for
// writing and reading: the writer may reposition to overwrite what it wrote, e.g. a header).
// Returns 0, or a code of its own, which replaceSharedFile then returns unchanged with the
// target untouched. The writer never closes out.
typedef int (*SharedFileWriter)(FILE* out, void* context);

struct SharedFileReplace {
    SharedFileLinks links = SharedFileLinks::kFollow;
    // Name stem of the temporary file ("<stem>.XXXXXX" in the target's folder); null: the
    // target's own file name.
    const char* tempStem = nullptr;
    // The caller's locked descriptor of the target (lockSharedFile), or -1. Used only by the
    // in-place fallback; replaceSharedFile never closes it. After a successful rename it
    // designates the old, replaced file: the caller closes it to release the lock.
    int lockedFd = -1;
    // When no temporary file can be made beside an existing target (its folder refuses new
    // entries, the file itself is writable): rewrite the target in place instead, through
    // lockedFd when given (opened for writing), else through a descriptor opened here. The
    // content is first staged in an unnamed scratch file; the target then receives it from
    // offset 0, is cut to its length and synced. Not atomic: use it where the old behaviour was
    // an in-place rewrite under the lock.
    bool inPlaceFallback = false;
};

// Replaces the content of path (see the file comment) with what writer writes. Returns 0;
// the writer's own non-zero result; 104 a dangling link; 118 a refused link; 119 a name too
// long; 406 (RC_OPEN_WRITE_FAILED) when no temporary file can be made beside the target (and
// the fallback is off or cannot open the target); 411 (RC_FILE_WRITE_FAILED) when writing,
// flushing or syncing the new content failed; 413 (RC_RENAME_FAILED) when the finished file
// could not be renamed over the target; or the translated error of the target's look-up. On
// every result but 0 the target is as it was (the in-place fallback excepted, which may leave
// a partly written target after a write failure).
int replaceSharedFile(const char* path, const SharedFileReplace& how, SharedFileWriter writer, void* context);
// The same with a buffer of size bytes as the new content.
int replaceSharedFile(const char* path, const SharedFileReplace& how, const void* data, size_t size);

// The same with any callable taking FILE* and returning int (a lambda with captures).
template <typename Writer>
int replaceSharedFileWith(const char* path, const SharedFileReplace& how, Writer&& writer) {
    using Callable = std::remove_reference_t<Writer>;
    return replaceSharedFile(
        path, how, [](FILE* out, void* context) -> int { return (*static_cast<Callable*>(context))(out); },
        const_cast<void*>(static_cast<const void*>(&writer)));
}
