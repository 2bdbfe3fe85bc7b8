// Engine library: the request functions of the database backups, the log archive and the log
// inactivation.
#include "agent/agenttrace.h"
#include "backup/archivelogs.h"
#include "backup/inactlogs.h"
#include "backup/incrbackup.h"
#include "backup/selbackup.h"
#include "common/ut/rc.h"
#include "engine/enginetext.h"
#include "engine/requestfns.h"
#include "engine/requestform.h"

namespace {

// The settings of a database backup.
RequestSettings backupSettings(StatusFunc_t statusFunction, void* handle, uint32_t statusMilliSeconds,
                               uint32_t sizeEstPct, uint32_t numBuffers, uint32_t bufferSize, uint32_t sessions,
                               uint32_t maxBytesPerTxn, uint16_t maxObjPerTxn, int bMountWait, const char* optFile,
                               const char* node, const char* password, const char* configFile, int bStatistics,
                               QrtPwCallback_t pwCallback) {
    // Starts from the settings every request shares, then sets the four backup-only fields, which
    // requestSettings has no parameters for; sessions and the transaction limits go into
    // nSessions, maxBytesPerTxn and maxObjPerTxn unchanged, with no range check here.
    RequestSettings settings = requestSettings(statusFunction, handle, statusMilliSeconds, numBuffers, bufferSize,
                                               bMountWait, optFile, node, password, configFile, bStatistics,
                                               pwCallback);
    settings.sizeEstPct = sizeEstPct;
    settings.nSessions = sessions;
    settings.maxBytesPerTxn = maxBytesPerTxn;
    settings.maxObjPerTxn = maxObjPerTxn;
    return settings;
}

}  // namespace

int eriIncrementalBackup(StatusFunc_t statusFunctionP, void* handle, uint32_t statusMilliSeconds,
                         CLinkedList<dbInfo_s>& dbInfoList, uint32_t dbBupSizeEstBufPct, uint32_t numBuffers,
                         uint32_t bufferSize, uint32_t sessions, uint32_t maxBytesPerTxn, uint16_t maxObjPerTxn,
                         int bMountWait, int bSubDir, int bRecursive, const char* szVornOptFile,
                         const char* szVornNode, const char* szVornPwd, const char* szConfigFile, int bStatistics,
                         QrtPwCallback_t pwCallbackP, char* msgBuffer) {
    static const char* const kFunction = "eriIncrementalBackup";
    // dbBupSizeEstBufPct becomes sizeEstPct in the settings; the list, bSubDir and bRecursive go
    // to the request instead.
    const RequestSettings settings =
        backupSettings(statusFunctionP, handle, statusMilliSeconds, dbBupSizeEstBufPct, numBuffers, bufferSize,
                       sessions, maxBytesPerTxn, maxObjPerTxn, bMountWait, szVornOptFile, szVornNode, szVornPwd,
                       szConfigFile, bStatistics, pwCallbackP);
    // The shared backup-settings check comes first; only when it passes are the database
    // specifications checked, through a static method, so no request exists yet.
    int rc = checkBackupSettings(settings);
    if (rc == RC_OK) rc = DKyvIncrBackEri::checkSpecifications(dbInfoList);
    // Either failure returns its code before the request is built and before any trace or
    // activity-log record.
    if (rc != RC_OK) return rc;
    // The request takes the list and the two directory flags; the settings carry everything else.
    DKyvIncrBackEri request(settings, dbInfoList, bSubDir, bRecursive);
    char joined[kJoinedSpecRoom + 1];
    // joinSpecifications writes the list's specifications into this buffer as one text, which both
    // the trace and the activity-log record then show.
    joinSpecifications(dbInfoList, joined);
    AGT_TRACE(TR_ERI,
              "Enter %s,\n  zDbInputList : %s\n  numBuffers : %u\n  bufferSize : %u\n  sessions : %u\n"
              "  bMountWait : %s\n  bSubDir : %s\n  szVornOptFile : %s\n  szVornNode : %s\n  szConfigFile : %s\n",
              kFunction, joined, numBuffers, bufferSize, sessions, traceFlag(bMountWait), traceFlag(bSubDir),
              szVornOptFile, szVornNode, textOrNull(szConfigFile));
    {
        // Sessions and the config file appear in the trace but not in this record; bRecursive
        // appears in neither.
        FlagWords words;
        logActivity(kFunction, true, kMsgLogIncremental, joined, numBuffers, bufferSize, words.of(bMountWait),
                    words.of(bSubDir), szVornOptFile, szVornNode);
    }
    // runPlainRequest runs the built request with msgBuffer, and its code is the function's
    // result.
    return runPlainRequest(kFunction, request, msgBuffer);
}

int eriSelectiveBackup(StatusFunc_t statusFunctionP, void* handle, uint32_t statusMilliSeconds,
                       CLinkedList<dbInfo_s>& dbInfoList, CLinkedList<KyvDbInfo_t*>* kyvDbInfoListP,
                       uint32_t dbBupSizeEstBufPct, uint32_t numBuffers, uint32_t bufferSize, uint32_t sessions,
                       uint32_t maxBytesPerTxn, uint16_t maxObjPerTxn, int bLoggedOnly, int bMountWait, int bSubDir,
                       int bRecursive, const char* szVornOptFile, const char* szVornNode, const char* szVornPwd,
                       int bStatistics, QrtPwCallback_t pwCallbackP, char* msgBuffer) {
    static const char* const kFunction = "eriSelectiveBackup";
    // The selective backup takes no config file, so nullptr goes in its place.
    const RequestSettings settings =
        backupSettings(statusFunctionP, handle, statusMilliSeconds, dbBupSizeEstBufPct, numBuffers, bufferSize,
                       sessions, maxBytesPerTxn, maxObjPerTxn, bMountWait, szVornOptFile, szVornNode, szVornPwd,
                       nullptr, bStatistics, pwCallbackP);
    // Only the settings are checked here; unlike the incremental backup, the specifications get no
    // separate check before the request is built.
    const int rc = checkBackupSettings(settings);
    if (rc != RC_OK) return rc;
    // kyvDbInfoListP is passed on as given; this function neither checks nor traces it.
    DKyvSelBackEri request(settings, dbInfoList, kyvDbInfoListP, bLoggedOnly, bSubDir, bRecursive);
    char joined[kJoinedSpecRoom + 1];
    joinSpecifications(dbInfoList, joined);
    // The trace adds bLoggedOnly and has no config-file line, as this backup is given none.
    AGT_TRACE(TR_ERI,
              "Enter %s,\n  zDbInputList : %s\n  numBuffers : %u\n  bufferSize : %u\n  sessions : %u\n"
              "  bLoggedOnly : %s\n  bMountWait : %s\n  bSubDir : %s\n  szVornOptFile : %s\n  szVornNode : %s\n",
              kFunction, joined, numBuffers, bufferSize, sessions, traceFlag(bLoggedOnly), traceFlag(bMountWait),
              traceFlag(bSubDir), szVornOptFile, szVornNode);
    {
        FlagWords words;
        logActivity(kFunction, true, kMsgLogSelective, joined, numBuffers, bufferSize, words.of(bLoggedOnly),
                    words.of(bMountWait), words.of(bSubDir), szVornOptFile, szVornNode);
    }
    return runPlainRequest(kFunction, request, msgBuffer);
}

int eriArchiveLogs(StatusFunc_t statusFunctionP, void* handle, uint32_t statusMilliSeconds,
                   uint32_t dbBupSizeEstBufPct, int bBackupActiveLog, uint32_t numBuffers, uint32_t bufferSize,
                   int bMountWait, threshold_s threshold, const char* szVornOptFile, const char* szVornNode,
                   const char* szVornPwd, int bStatistics, QrtPwCallback_t pwCallbackP, char* msgBuffer) {
    static const char* const kFunction = "eriArchiveLogs";
    // The archive uses requestSettings directly rather than backupSettings, so only sizeEstPct is
    // added; sessions and the transaction limits keep whatever requestSettings gives them.
    RequestSettings settings = requestSettings(statusFunctionP, handle, statusMilliSeconds, numBuffers, bufferSize,
                                               bMountWait, szVornOptFile, szVornNode, szVornPwd, nullptr, bStatistics,
                                               pwCallbackP);
    settings.sizeEstPct = dbBupSizeEstBufPct;
    // Checked as a backup even though it is built without backupSettings.
    const int rc = checkBackupSettings(settings);
    if (rc != RC_OK) return rc;
    DKyvArchiveLogsEri request(settings, bBackupActiveLog, threshold);
    AGT_TRACE(TR_ERI,
              "Enter %s,\n  numBuffers : %u\n  bufferSize : %u\n  bBackupActiveLog : %s\n  bMountWait : %s\n"
              "  threshold : %d/%d\n  szVornOptFile : %s\n  szVornNode : %s\n",
              kFunction, numBuffers, bufferSize, traceFlag(bBackupActiveLog), traceFlag(bMountWait), threshold.high,
              threshold.low, szVornOptFile, szVornNode);
    {
        FlagWords words;
        // The record carries the threshold as high, then low, and leaves out bBackupActiveLog,
        // which only the trace shows.
        logActivity(kFunction, true, kMsgLogArchive, numBuffers, bufferSize, words.of(bMountWait), threshold.high,
                    threshold.low, szVornOptFile, szVornNode);
    }
    return runPlainRequest(kFunction, request, msgBuffer);
}

int eriInactivateLogs(const char* szVornNode, const char* szVornOptFile, const char* szVornPwd,
                      char* szKyvServerName, QrtPwCallback_t pwCallbackP, uint16_t* count, char* szMsgBuffer) {
    static const char* const kFunction = "eriInactivateLogs";
    // The inactivation has no status reporting, buffers, mount wait, preferences file or
    // statistics: all are passed as null or 0, which leaves only the logon data.
    const RequestSettings settings = requestSettings(nullptr, nullptr, 0, 0, 0, 0, szVornOptFile, szVornNode,
                                                     szVornPwd, nullptr, 0, pwCallbackP);
    // Checked as storage settings only; a null count is refused next with RC_INTERNAL_ERROR, and
    // either refusal returns before the request is built.
    int rc = checkStorageSettings(settings);
    if (rc == RC_OK && count == nullptr) rc = RC_INTERNAL_ERROR;
    if (rc != RC_OK) return rc;
    DKyvInactLogsEri request(settings, szKyvServerName, count);
    AGT_TRACE(TR_ERI, "Enter %s,\n  szVornNode : %s\n  szVornOptFile : %s\n  szKyvServerName : %s\n", kFunction,
              szVornNode, szVornOptFile, textOrNull(szKyvServerName));
    // No flags here, so no FlagWords scope is needed.
    logActivity(kFunction, true, kMsgLogInactivate, szVornNode, szVornOptFile, textOrNull(szKyvServerName));
    // The message goes to szMsgBuffer; count is handed to the request and is not written by this
    // function.
    return runPlainRequest(kFunction, request, szMsgBuffer);
}
