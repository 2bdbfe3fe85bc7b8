// Engine library: the log restore request function, in its two forms (log names, or log
// backups chosen from a query).
#include <cstring>

#include "agent/agenttrace.h"
#include "common/ut/rc.h"
#include "engine/enginetext.h"
#include "engine/requestfns.h"
#include "engine/requestform.h"

namespace {

// One function name serves both overloads, the shared helpers, the trace and every activity-log
// record.
const char* const kFunction = "eriRestoreLogArchive";

// The settings of both forms (no preferences file), checked as a restore's. Returns the check's code.
int logRestoreSettings(RequestSettings& settings, StatusFunc_t statusFunction, void* handle,
                       uint32_t statusMilliSeconds, uint32_t numBuffers, uint32_t bufferSize, int bMountWait,
                       const char* optFile, const char* node, const char* password, int bStatistics,
                       QrtPwCallback_t pwCallback) {
    // Assigns into the caller's default-built settings, so both forms build their request from the
    // same values that were checked.
    settings = requestSettings(statusFunction, handle, statusMilliSeconds, numBuffers, bufferSize, bMountWait, optFile,
                               node, password, nullptr, bStatistics, pwCallback);
    return checkRestoreSettings(settings);
}

// What both forms share once the request is built: the activity-log record (5616 with the
// first name, 5617 per further name, 5618), the published run and the message. nameOf gives
// the name an element of list is recorded by.
template <typename Item, typename NameOf>
int runLogRestore(DKyvRestoreLogArchiveEri& request, CLinkedList<Item>& list, NameOf nameOf, uint32_t numBuffers,
                  uint32_t bufferSize, int bMountWait, int bPick, int bReplace, const char* serverName,
                  const char* szIntoPath, const char* szVornOptFile, const char* szVornNode, char* msgBuffer) {
    // The caller's buffer is emptied before any record or run, so it holds no earlier text while
    // the request runs.
    copyToCallerBuffer(msgBuffer, "");
    // For an empty list first is null: the opening record then gets an empty name, and the loop
    // below records nothing.
    Item* first = list.getFirst();
    {
        FlagWords words;
        logActivity(kFunction, true, kMsgLogRestoreLogFirst, numBuffers, bufferSize, words.of(bMountWait),
                    szVornOptFile, szVornNode, textOrNull(szIntoPath), words.of(bPick), textOrNull(serverName),
                    words.of(bReplace), first != nullptr ? nameOf(*first) : "");
    }
    // The loop starts after the first element; with three names, the first goes in the opening
    // record, the other two get one record each, and the closing record follows.
    for (Item* item = first != nullptr ? list.getNext(first) : nullptr; item != nullptr; item = list.getNext(item))
        logActivity(kFunction, false, kMsgLogRestoreLogMore, nameOf(*item));
    logActivity(kFunction, true, kMsgLogRestoreLogEnd);

    // The request runs only after the whole activity-log record is written.
    const int rc = runPublished(request);
    // The request's own message buffer is handed on to msgBuffer together with the run's code.
    handOnMessage(rc, request.GetMessageBuffer(), msgBuffer);
    // msgBuffer may be null here, in which case the trace shows an empty text.
    AGT_TRACE(TR_ERI, "Exit %s, rc = %d, msg = %s\n", kFunction, rc, msgBuffer != nullptr ? msgBuffer : "");
    return rc;
}

// Both forms trace through this one helper; flags show as True or False, and texts go through
// textOrNull.
void traceEntry(uint32_t numBuffers, uint32_t bufferSize, int bMountWait, int bPick, int bReplace, int bInactive,
                const char* serverName, const char* szIntoPath, const char* szVornOptFile, const char* szVornNode) {
    AGT_TRACE(TR_ERI,
              "Enter %s,\n  numBuffers : %u\n  bufferSize : %u\n  bMountWait : %s\n  bPick : %s\n  bReplace : %s\n"
              "  bInactive : %s\n  serverName : %s\n  szIntoPath : %s\n  szVornOptFile : %s\n  szVornNode : %s\n",
              kFunction, numBuffers, bufferSize, bMountWait ? "True" : "False", bPick ? "True" : "False",
              bReplace ? "True" : "False", bInactive ? "True" : "False", textOrNull(serverName),
              textOrNull(szIntoPath), textOrNull(szVornOptFile), textOrNull(szVornNode));
}

}  // namespace

// The first form takes the logs by name and, unlike the second, has bPick and pickCallbackP, which
// go to the request.
int eriRestoreLogArchive(StatusFunc_t statusFunctionP, void* handle, uint32_t statusMilliSeconds,
                         CLinkedList<logInfo_s>& logInfoList, uint32_t numBuffers, uint32_t bufferSize,
                         int bMountWait, int bPick, KyvPickCallback_t pickCallbackP, int bReplace, int bInactive,
                         const char* serverName, const char* szIntoPath, const char* szVornOptFile,
                         const char* szVornNode, const char* szVornPwd, int bStatistics, nfDate* fromDate,
                         nfDate* toDate, QrtPwCallback_t pwCallbackP, char* msgBuffer) {
    RequestSettings settings;
    const int argRc = logRestoreSettings(settings, statusFunctionP, handle, statusMilliSeconds, numBuffers, bufferSize,
                                         bMountWait, szVornOptFile, szVornNode, szVornPwd, bStatistics, pwCallbackP);
    // A failed settings check returns its code before the request is built, with no trace or
    // record and msgBuffer left as it was.
    if (argRc != RC_OK) return argRc;
    DKyvRestoreLogArchiveEri request(settings,
                                     &logInfoList, bPick, pickCallbackP, bReplace, bInactive, serverName, szIntoPath,
                                     fromDate, toDate);
    traceEntry(numBuffers, bufferSize, bMountWait, bPick, bReplace, bInactive, serverName, szIntoPath, szVornOptFile,
               szVornNode);
    // Each name is traced on its own line after the entry trace; the activity-log record repeats
    // them later.
    for (logInfo_s* log = logInfoList.getFirst(); log != nullptr; log = logInfoList.getNext(log))
        AGT_TRACE(TR_ERI, "  logInfoList[].name: %s\n", log->name);
    // Each log is recorded by its name field.
    return runLogRestore(request, logInfoList, [](const logInfo_s& log) { return log.name; }, numBuffers, bufferSize, bMountWait, bPick, bReplace, serverName, szIntoPath,
                         szVornOptFile, szVornNode, msgBuffer);
}

// The second form takes log backups from a query; it has no pick flag or callback, so 0 is traced
// and recorded for bPick.
int eriRestoreLogArchive(StatusFunc_t statusFunctionP, void* handle, uint32_t statusMilliSeconds,
                         CLinkedList<S_qryRespBackupData>& vornLogInfoList, uint32_t numBuffers, uint32_t bufferSize,
                         int bMountWait, int bReplace, int bInactive, const char* serverName, const char* szIntoPath,
                         const char* szVornOptFile, const char* szVornNode, const char* szVornPwd, int bStatistics,
                         nfDate* fromDate, nfDate* toDate, QrtPwCallback_t pwCallbackP, char* msgBuffer) {
    RequestSettings settings;
    const int argRc = logRestoreSettings(settings, statusFunctionP, handle, statusMilliSeconds, numBuffers, bufferSize,
                                         bMountWait, szVornOptFile, szVornNode, szVornPwd, bStatistics, pwCallbackP);
    if (argRc != RC_OK) return argRc;
    DKyvRestoreLogArchiveEri request(settings,
                                     &vornLogInfoList, bReplace, bInactive, serverName, szIntoPath, fromDate, toDate);
    traceEntry(numBuffers, bufferSize, bMountWait, 0, bReplace, bInactive, serverName, szIntoPath, szVornOptFile,
               szVornNode);
    // The trace shows each object name as its three parts run together: fs, then hl, then ll.
    for (S_qryRespBackupData* backup = vornLogInfoList.getFirst(); backup != nullptr;
         backup = vornLogInfoList.getNext(backup))
        AGT_TRACE(TR_ERI, "  vornLogInfoList[].objName: %s%s%s\n", backup->objName.fs, backup->objName.hl,
                  backup->objName.ll);
    // The low-level name without its leading separator.
    auto lowName = [](const S_qryRespBackupData& backup) {
        // ll + 1 skips the first character; an empty ll is returned as it is, pointing at its
        // terminator rather than past it. For example, an ll of four characters is recorded as its
        // last three.
        return backup.objName.ll[0] != '\0' ? backup.objName.ll + 1 : backup.objName.ll;
    };
    // bPick goes in as 0, so the opening record shows the word for a false flag.
    return runLogRestore(request, vornLogInfoList, lowName, numBuffers, bufferSize, bMountWait, 0, bReplace, serverName, szIntoPath,
                         szVornOptFile, szVornNode, msgBuffer);
}
