// Files, directories and file locks: the portable file kit (pk names), the platform file
// layer (psFile names) and the thin descriptor calls. Every descriptor and stream opened
// here is close-on-exec, so a child started with SpawnTask inherits none of them.
// All functions may run on any thread.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Longest file name (bytes, terminator not counted) that the kit copies into its buffers.
constexpr size_t kPkMaxName = 1024;
// Tries and pause of pkOpenAndLock.
constexpr unsigned kPkLockRetries = 300;
constexpr unsigned kPkLockSleepMs = 100;
// Largest piece pkBinCopyFile moves at once.
constexpr size_t kPkMaxCopyChunk = 65536;

// Every open of a name here goes through pkOpenRegular: what stands at the name is looked at
// first and only a regular file is opened (a FIFO, device or socket never is), without waiting.

// ---- portable file kit ----
// An open stream (large files, close-on-exec) of a regular file (pkOpenRegular; mode "r", "w"
// or "a", each with "+", "b", "x" or "e") or null with errno. The caller closes it.
FILE* pkFopen(const char* name, const char* mode);
FILE* pkFopen(const wchar_t* name, const char* mode);
// 0 or -1.
short pkRename(const char* oldName, const char* newName);
short pkRename(const wchar_t* oldName, const wchar_t* newName);  // names up to 256 bytes
// Removes a file or an empty directory; 0 or -1.
short pkRemove(const char* name);
short pkRemove(const wchar_t* name);
char* pkFgets(char* buf, int size, FILE* stream);
wchar_t* pkFgets(wchar_t* buf, int size, FILE* stream);  // does nothing, returns null
int pkFputs(const char* text, FILE* stream);
int pkFputs(const wchar_t* text, FILE* stream);  // does nothing, returns 0
// Formatted output to a stream (-1 for a null stream) or standard output; the number is ignored.
int pkFprintf(int ignored, FILE* stream, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int pkPrintf(int ignored, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Formatted output into buf of bufSize bytes, always terminated (nothing written when bufSize
// is 0). Returns the length the full text would have; a result >= bufSize means truncation.
int pkSprintf(size_t bufSize, char* buf, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int pkVsprintf(size_t bufSize, char* buf, const char* fmt, va_list args);
// A new wide format in which the conversions marked in mask (bit 0: first "%") take wide
// arguments ("%s" -> "%ls", "%c" -> "%lc"). Null when memory runs out; the caller free()s it.
wchar_t* scanstr(unsigned mask, const wchar_t* format);
// Copies a text file line by line: 1, or 0 when either file cannot be opened.
int pkCopyFile(const char* source, const char* target);
int pkCopyFile(const wchar_t* source, const wchar_t* target);  // names up to 1025 bytes; 0 for a longer one
// Copies a file in binary in pieces of chunk bytes (at most 65536); the target is truncated.
// 0; 942 when either file cannot be opened; 152 read failure; 165 write failure.
int pkBinCopyFile(const char* source, const char* target, size_t chunk);
int pkBinCopyFile(const wchar_t* source, const wchar_t* target, size_t chunk);  // names up to 1279 bytes
// Opens name with flags as pkOpenRegular does (mode 0666 less umask) and takes an exclusive write
// lock over the whole file, trying 300 times 100 ms apart. Returns the descriptor holding the
// lock (closing it releases the lock), or -1 when the open fails or every try was refused.
// Serialises processes, not threads of one process.
int pkOpenAndLock(const char* name, int flags);
int pkOpenAndLock(const wchar_t* name, int flags);  // name up to 1025 bytes
// The lock step of pkOpenAndLock on a descriptor the caller opened: the same tries, pause and
// trace lines, the lines naming caller as the function. 0 when the lock is held, -1 when every
// try was refused (the descriptor stays open either way).
int pkLockOpenFile(int fd, const char* caller);
// Test hook: the tries and pause of the lock loop (tries 0 restores 300 tries 100 ms apart).
// Process-wide; for tests that wait for a lock that is never released.
void pkSetLockRetriesForTest(unsigned tries, unsigned sleepMs);
// 0 and the size, or 407 when the file's status cannot be read.
int pkFSize(const char* name, uint64_t* sizeP);
int pkFSize(const wchar_t* name, uint64_t* sizeP);  // name up to 1025 bytes; 407 for a longer one
int pkLocateFile(const char* a, const char* b, const char* c, const char* d, int* out);  // 0

// Opens name with flags (close-on-exec is added) and mode, refusing anything that is not a
// regular file (a FIFO, device, socket or folder), for the files the system writes or reads
// as its own (logs, traces, shared files, preferences): what stands at the name is looked at
// first (O_PATH; a link followed unless flags hold O_NOFOLLOW), so a FIFO or device there is
// never opened (opening a device can act: a watchdog arms, a tape rewinds); the regular file
// looked at is opened through that look, never waiting (O_NONBLOCK, cleared again on the
// opened descriptor unless flags hold it), and checked again by device and inode. The rest as
// pkOpenRegularAt (pathwalk.h) tells. Returns the descriptor, or -1 with errno: ENXIO for a
// file that is not regular, else as pkOpenRegularAt.
int pkOpenRegular(const char* name, int flags, mode_t mode);
// The regular file name as a stream to read in binary ("rb"), opened as pkOpenRegular does
// (never waiting at the open, close-on-exec). Null with errno (ENXIO: not a regular file). The
// caller closes it.
FILE* pkFopenRegular(const char* name);
// Catalog message that names a file pkOpenRegular refused (insert: the file's name).
constexpr int kMsgNotRegularFile = 6471;
// Catalog message that names a file of the mail server's (a database, a restored database
// awaiting activation, a log extent) that is not a regular file, so that it is neither opened
// nor replaced nor removed (insert: the file's name).
constexpr int kMsgNotRegularMailFile = 5766;

// What stands at a name, links followed. It is only looked at (stat): nothing is opened, so a
// FIFO or a device at the name is never waited on.
enum class PkFileKind {
    kNone,     // nothing: the name, or a folder on its way, does not exist
    kRegular,  // a regular file
    kFolder,   // a folder
    kOther,    // a FIFO, a device or a socket: what an open may wait on or cannot take
    kUnknown,  // it cannot be looked at (errno tells why)
};
PkFileKind pkFileKind(const char* name);

// True when the open descriptor fd designates the file that name (relative to the folder
// dirFd, or to the working folder with AT_FDCWD) names now: the check after a lock was taken
// that the file was not removed or replaced meanwhile. A link at name counts as the file it
// points at with followLinks, else as itself (never the file).
bool pkIsNamedFile(int fd, const char* name, bool followLinks = false, int dirFd = AT_FDCWD);

// ---- platform file layer ----
// Opens with flags | flags2 and mode, as pkOpenRegular does; the descriptor or -1.
int psFileOpen(const char* name, int flags, int ignored1, int flags2, int ignored2, mode_t mode, void* ignored3);
// Bytes read (0 at end of file) with *rcP 0; on failure 0 and *rcP = TransErrno(errno, "read").
ssize_t psFileRead(int fd, void* buf, size_t size, int* rcP);
// Bytes written with *rcP 0. A write that moves no byte fails: 0 and *rcP =
// TransErrno(errno, "write"), or 165 when the system gave no error number.
ssize_t psFileWrite(int fd, const void* buf, size_t size, int* rcP);
int psFileClose(int fd);
// 0 or TransErrno(errno, "unlink").
int psFileRemove(const char* name, void* ignored);
// Mode requested for every folder the system creates (mkdir masks it with the umask): never
// writable by group or others, whatever the umask, so nobody else can replace a log, trace or
// restored file in it.
constexpr mode_t kNewFolderMode = 0755;
// Creates one directory (kNewFolderMode less umask); 0 or TransErrno(errno, "psFileCreateDir:mkdir").
int psFileCreateDir(const char* name, void* ignored);
// Removes one empty directory; 0 or -1; a null or empty name gives 0.
int psFileRemoveDir(const char* name);
// Removes a directory tree. Every entry is removed relative to its open folder's descriptor
// (openat, unlinkat), so a folder swapped for a symbolic link during the walk never sends a
// removal outside the tree. Symbolic links inside are removed as links, never followed; a
// name that is itself a symbolic link (or cannot be opened as a directory) removes nothing
// and gives 0. The first failure is returned: TransErrno of a file's unlink, or -1 for a
// folder that could not be removed.
int psFileRemoveDirEx(const char* name);
// Test hook: called with each folder's name after psFileRemoveDirEx opened it and before it
// removes its entries; null removes the hook. Process-wide.
void psSetRemoveDirHookForTest(void (*hook)(const char* folder));
int psFileExists(const char* name);  // 1 or 0
// If name holds no "/", target receives $PWD (or the working directory) + "/" + name without
// its leading white space. 0, or 1702 when the result does not fit targetSize bytes (target
// then empty).
int psBuildCurrentPath(char* target, size_t targetSize, const char* name);
int psFileLock(int fd, int cmd, short type, int64_t start, short whence, int64_t length);
// -1 test failed; 0 nothing would block; else the holder's process id.
pid_t psFileLockTest(int fd, short type, int64_t start, short whence, int64_t length);
// Writes a fresh temporary file name (under 20 bytes) into target; -1 for a null target, else 0.
int psFileTempName(char* target);
int psGetAccessibleTempName(const char* ignored, char* target);
int psFileTempNameEx(const char* ignored, char* target);
// 0 when name is a symbolic link (target, when given, receives its content; it must hold
// 1025 bytes); 104 when missing, not a link or unreachable; else TransErrno(errno, "readlink").
int psIsFileSymLink(const char* name, char* target);
// Removes the link itself; 0 or TransErrno(errno, "unlink") (104 when missing).
int psDeleteSymLink(const char* name);
int sourceCmp(const char* a, const char* b);  // 0 equal, 2 different
// Not supported on this platform: 906.
int psFileCaseDirectory(void);
int psFileRemoveEx(void);
int psFileRenameEx(void);
int psFileEnumEntries(void);
// Clears both outputs and returns 4321.
int psFileGetDirSize(const char* name, int ignored, uint64_t* countP, uint64_t* sizeP);
int psCreateFileMap(void);  // -1
// Do nothing on this platform, return 0.
int psFileRename(void);
int psFileGetFileSize(void);
int psFileGetTime(void);
int psFileSetTime(void);
int psFileSeek(void);
int psFileSeek64(void);
int psFileMap(void);
int psFileMapEx(void);
int psFileMapView(void);
int psGetAllocationGranularity(void);
int psIsHardLink(void);
void psFileUnmap(void);

// ---- descriptor calls ----
// create 1: read-write, create, truncate, 0600, a file of the process's own: never through a
// link at the name, nor for root one in a folder another user may change, and only a regular
// file of the process's user with one name (a name swapped for a link or a hard link by
// another user is refused, errno ELOOP or EPERM, before anything is cut); else read-write an
// existing regular file (pkOpenRegular). fd or -1.
int psOpen(const char* name, int create);
ssize_t psRead(int fd, void* buf, size_t size);
// Reads with psRead until count bytes are in or the file ends, resuming a read that a signal
// interrupted. The bytes read (fewer than count only at end of file), or -1 when a read
// failed (errno tells why).
ssize_t psReadFull(int fd, void* buf, size_t count);
ssize_t psWrite(int fd, const void* data, size_t size);
int psClose(int fd);
// Both ends are close-on-exec. A caller that hands one end to a child clears FD_CLOEXEC on
// that end (fcntl) before SpawnTask and closes it in the parent afterwards.
int psPipe(int fds[2]);
