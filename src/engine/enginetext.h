// Engine library: the catalog messages of the engine and the bounded copies into the callers'
// message buffers. (Texts are formatted with catalogText / agentRcText, agent/rcmessage.h.)
#pragma once

#include <cstddef>

// Catalog messages of the engine.
enum EngineMessage : int {
    kMsgLine = 1,              // one insert as the whole line
    kMsgText = 2,              // one line of a longer text
    kMsgPerformance = 153,     // elapsed seconds, label
    kMsgTraceFileNotUsed = 132,
    kMsgInstallDirNotFound = 133,
    kMsgLogDirNotFound = 134,
    kMsgPasswordChanged = 260,
    kMsgLogNotPruned = 5220,
    kMsgLogPruned = 5221,
    kMsgLogNameTooLong = 5222,
    kMsgLogNameUnusable = 5226,
    kMsgStorageInitFailed = 5412,
    kMsgMailLibraryPath = 5804,       // library, LD_LIBRARY_PATH, loader's text, default folder
    kMsgMailLibraryNoPath = 5805,     // library, loader's text, default folder
    kMsgMailIniFolderUnknown = 5787,  // the mail server's code, the unread preferences file
    kMsgLogSelective = 5600,
    kMsgLogIncremental = 5601,
    kMsgLogArchive = 5602,
    kMsgLogQueryKyvora = 5603,
    kMsgLogQueryServer = 5604,
    kMsgLogChangePassword = 5605,
    kMsgLogQueryDbBackup = 5606,
    kMsgLogQueryLogBackup = 5607,
    kMsgLogRestore = 5608,
    kMsgLogActivate = 5609,
    kMsgLogInactivate = 5610,
    kMsgLogQueryPending = 5611,
    kMsgLogRestoreLogFirst = 5616,
    kMsgLogRestoreLogMore = 5617,
    kMsgLogRestoreLogEnd = 5618,
    kMsgLogRv5Selective = 5619,
    kMsgLogRv5Restore = 5620,
    kMsgLogRv5RollForward = 5621,
    kMsgLogRv5Activate = 5622,
    kMsgLogRv5ArchiveLog = 5623,
    kMsgLogRv5QueryBackup = 5624,
    kMsgLogRv5QueryRollForward = 5625,
    kMsgLogRv5FullBackup = 5627,
    kMsgLogRv5UpdatePassword = 5628,
    kMsgLogRv5RestoreMore = 5629,
    kMsgLogRv5DeleteAlt = 5630,
    kMsgRv5NoUser = 5145,
    kMsgRv5OneSpecification = 5716,
    kMsgRv5NoWildcard = 5717,
    kMsgRv5InPlace = 5719,
    kMsgRv5AltNotPending = 5850,
    kMsgRv5IntoAbsolute = 5143,
    kMsgFlagYes = 5788,
    kMsgFlagNo = 5789,
    kMsgLogReset = 5972,
    kMsgUnknownPrefKeywords = 6041,
};

// Size of a formatted engine text (4861 characters and the terminator).
constexpr size_t kEngineTextSize = 4862;

// The text of the message that explains rc with every insert shown as "*", for codes whose
// inserts are not known here (never reads missing arguments). Empty when there is none.
void rcTextNoInserts(int rc, char* out, size_t size);
// The text of the set-up failure rc (finalRc) with the inserts set-up gave it (the storage
// level required, the mail library's name, the preferences file); other codes as
// rcTextNoInserts.
void setupFailureText(int rc, char* out, size_t size);

// Copies text into the caller's message buffer (kWyqMsgBufferSize bytes), replacing its
// content, at most 4861 characters. Nothing for a null buffer; a null text empties it.
void copyToCallerBuffer(char* msgBuffer, const char* text);
// True when the caller's buffer is null or empty.
bool callerBufferEmpty(const char* msgBuffer);
