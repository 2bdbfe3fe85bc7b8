// Log files of dated text lines: either growing, with lines older than a number of days
// pruned from the front, or wrapping inside a fixed size under a header line that records
// where the next line goes. Opening never follows a symbolic link, creates missing folders
// and converts the file between the two layouts when the settings changed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cwchar>

// Wrapping log layout.
namespace logfile {
constexpr char kHeaderFormat[] = "LOGHEADERREC %-12lu";  // bytes 0-24: next-write offset
constexpr unsigned kHeaderFieldLen = 25;
constexpr unsigned kBannerPos = 25;
constexpr char kBannerFormat[] = "%-10u ORVEX Selkar Vaultmar 6.2.1.00 100311A             %s\n\n";
constexpr unsigned kNeverPrune = 10000;
constexpr unsigned kNameSize = 1028;
constexpr unsigned kMaxPathLen = 1024;
constexpr unsigned kProgressLines = 25000;
constexpr char kPruneFileName[] = "qrtprune.log";
}  // namespace logfile

// Catalog messages of the log files.
enum : int {
    MSG_LOG_IS_LINK = 487,
    MSG_LOG_OPEN_FAILED = 488,
    MSG_END_OF_DATA = 489,
    MSG_WRAP_MARKER = 490,
    MSG_LOG_WRITE_FAILED = 495,
    MSG_LOG_TO_SAVE = 496,
    MSG_LOG_UNWRAP = 497,
    MSG_LINES_COPIED = 498,
    MSG_PRUNE_OPEN_FAILED = 521,
};

// A log file. Not thread-safe: the owner serialises access (the error log is written under
// the message mutex).
class DLogFile {
public:
    DLogFile();

    // Sets the maximum size in bytes (0 = growing), the save file for displaced or pruned
    // lines (not copied: the caller keeps it alive while the log is used; may be null), the
    // prune days (10000 = never), the prune mode ('S' keeps
    // pruned lines in the save file) and the wide switch; clears enabled, wrapping, last error
    // and the file.
    void InitializeLogFile(unsigned maxSize, const char* saveName, unsigned pruneDays, char pruneMode,
                           unsigned unused, int wide);
    // Opens the named file for writing, converting its layout to the settings. Returns the
    // file (owned by this object; the owner closes it with utCloseFile) or null, with the
    // error number in lastError. A symbolic link is refused (lastError EBADF) and removed.
    // Failures are printed (logOpenFailureMessage) unless ownerTellsFailure is set, and go to
    // the system log too; a new file directly under "/" is refused (EACCES).
    FILE* utOpenOutputFile(const char* path);
    // The same for a wide name (at most 1027 bytes once converted), except that nothing goes to
    // the system log, a file directly under "/" is allowed, and a new file with the wide switch
    // starts with the byte-order mark 0xFF 0xFE (a wrapping layout puts its header there
    // instead).
    FILE* utOpenOutputFile(const wchar_t* path);
    // Before a write of size bytes to a wrapping file: wraps when needed and positions.
    void utCheckWrap(int size);
    // After a write to a wrapping file: stores the next-write offset, writes the end marker.
    void utSetNextWrite();
    // Converts an existing file to the current settings; isNew tells the file was just made.
    // Returns 0 or -1.
    int utWrapFile(const char* path, int isNew);
    // Prunes lines older than days from the front of path, keeping them in saveName's file
    // (in the log's folder) when given. Closes file first. Returns 0 or -1; the log is
    // replaced only when the pruned copy is complete.
    int utPruneFile(const char* path, const char* saveName, FILE*& file, unsigned days);
    // Creates a new temporary prune file in the folder of path (exclusively, mode 0600); its
    // name goes to outName (at least kNameSize + 32 bytes). Returns the file or null.
    FILE* openTemp(const char* path, char* outName);
    // Closes the file and clears enabled.
    void utCloseFile();

    char name[logfile::kNameSize];
    uint32_t headerLength;
    uint32_t maxSize;
    uint32_t enabled;
    int wrapping;
    uint32_t nextWrite;
    char* saveName;
    uint32_t pruneDays;
    char pruneMode;
    uint32_t lastError;
    FILE* file;
    int wide;
    // Set by an owner that tells a refused or failed open itself, beside its own texts (with
    // logOpenFailureMessage and lastError): utOpenOutputFile then prints no text of it (the
    // system log still gets it, and a removed link is still told). Kept by InitializeLogFile.
    bool ownerTellsFailure = false;

private:
    FILE* openOutput(const char* path, bool wideForm);
    // A refused or failed open of name: printed unless ownerTellsFailure, to the system log as
    // toSyslog says.
    void tellOpenFailure(const char* name, int error, bool toSyslog) const;
};

// The catalog message that tells why utOpenOutputFile refused or could not open a log file, by
// its lastError: 487 a symbolic link (EBADF), 6471 not a regular file (ENXIO), else 488. The
// inserts, the same for each: the file's name, the error number and the system's text for it
// (the first two messages use the name alone).
int logOpenFailureMessage(int error);

// Creates a folder and its missing parents (psFileCreateDir). Returns 0 (also when it exists),
// -1 for an empty path, a path without "/" or an unexpected error, or psFileCreateDir's code.
int utBuildPath(const char* path);

// Texts of the end-of-data and wrap markers (catalog messages 489 and 490).
const char* logEndMarkerText();
const char* logWrapMarkerText();

// The runtime's static log files.
extern DLogFile errorLogFile, schedLogFile, webLogFile, auditLogFile;
