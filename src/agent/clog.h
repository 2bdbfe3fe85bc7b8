// Agent framework: the activity log, a text file of dated lines that records what every
// operation did, pruned at most once a day by a retention period in days.
#pragma once

#include "common/thrd/pkthread.h"
#include "common/ut/date.h"

// Longest log name that SetLogName accepts.
constexpr int kLogNameMax = 1024;
// Size of the log name field.
constexpr int kLogNameSize = 1280;
// Longest text that one LogActivityLog call writes; the rest of a longer text is cut off.
constexpr int kLogTextMax = 4861;

// CLog: the process's activity log ("kyvqrt.log" by default, chosen by the engine's set-up).
//
// Writes append one dated line ("<date> <time> <text>\n", by the configured date and time
// formats) per line of text. Pruning removes the lines older than the retention period from
// the head of the file and appends a note about it.
//
// Other processes (the command-line client, the plug-in's service process) write the same
// file: every append and the whole pruning hold the exclusive file lock (pkOpenAndLock) of
// the log, and pruning replaces the log by renaming a finished temporary file
// ("<log>.tmp") over it, so no line appended by another process is lost and a failed
// pruning leaves the log as it was.
//
// Thread-safe: one mutex serialises writes and pruning within the process.
class CLog {
public:
    // Empty name, retention 60 days, never pruned.
    CLog();
    ~CLog();

    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    const char* GetLogName() const { return m_LogName; }
    // Opens (creating it and its missing directories when needed) and closes the named file,
    // then takes over the name. Returns 0, or 406 when the name is empty, longer than 1024
    // characters, or the file cannot be opened (the name is then unchanged). With openError,
    // a file that cannot be opened is not told here: *openError gets the error for the caller
    // to tell beside its own text (logOpenFailureMessage, common/ut/logfile.h); 0 otherwise.
    int SetLogName(const char* logName, int* openError = nullptr);

    int GetRetentionDays() const { return m_RetentionDays; }
    // Days to keep; -1 disables pruning, 0 prunes every line. Returns 0.
    int SetRetentionDays(int days);

    // Sets the last-pruned date from "<date text> <time text>" (configured formats);
    // "00/00/0000 00:00:00" means never; a text that does not parse leaves the date as it
    // was. Returns 0.
    int SetLastPruned(const char* dateTime);
    // Copies the last-pruned date out (all fields 0: never). Returns 0.
    int GetLastPruned(nfDate* out) const;

    // Appends text, one dated line per line of text (empty lines skipped). Returns 0; 900
    // without a log name; 406 when the log cannot be opened or locked; 411 when a write failed.
    int LogActivityLog(const char* text);
    // Formats catalog message msgNum with the inserts and appends it as above. Returns that
    // result, or 1004 when the message cannot be formatted.
    int LogActivityLog(unsigned int msgNum, ...);

    // Prunes the log unless pruning is disabled or was done today. Returns 0; 900 without a
    // log name; 901 when the log cannot be opened, locked or read; 902 when the pruned log
    // cannot be renamed into place; 903 when pruning is disabled or already done today (not
    // an error); 406 when the temporary file cannot be created; 414 when it cannot be
    // written or closed. On every failure the log is left as it was.
    int PruneLogFile();

private:
    int appendLines(const char* text);

    char m_LogName[kLogNameSize];
    int m_RetentionDays;
    nfDate m_LastPruned;
    MutexDesc* m_MutexP;
};
