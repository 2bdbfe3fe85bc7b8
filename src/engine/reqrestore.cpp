// Engine library: the request functions of the database restore and the database reset.
#include "agent/agenttrace.h"
#include "common/ut/rc.h"
#include "engine/enginetext.h"
#include "engine/requestfns.h"
#include "engine/requestform.h"
#include "restore/resetdb.h"
#include "restore/restoreeri.h"

// Settings are built and checked first; only then are the request, the joined names and the date
// text made, each for the trace, the log and the run in that order.
int eriRestore(StatusFunc_t statusFunctionP, void* handle, uint32_t statusMilliSeconds,
               CLinkedList<dbInfo_s>& dbInfoList, CLinkedList<S_qryRespBackupData>* VornBUInfoListP,
               uint32_t numBuffers, uint32_t bufferSize, int bMountWait, int bSubDir, int bActivate, nfDate* pitDate,
               int bPick, KyvPickCallback_t pickCallbackP, int bReplace, int bInactive, const char* serverName,
               const char* szIntoPath, const char* szVornOptFile, const char* szVornNode, const char* szVornPwd,
               const char* szConfigFile, int bStatistics, QrtPwCallback_t pwCallbackP, char* msgBuffer) {
    // Names the function in the entry trace, in the activity log call and in the exit trace that
    // runPlainRequest writes.
    static const char* const kFunction = "eriRestore";
    const RequestSettings settings = requestSettings(statusFunctionP, handle, statusMilliSeconds, numBuffers,
                                                     bufferSize, bMountWait, szVornOptFile, szVornNode, szVornPwd,
                                                     szConfigFile, bStatistics, pwCallbackP);
    // A refused setting returns its code at once, so nothing is built or logged and msgBuffer
    // keeps its content.
    const int rc = checkRestoreSettings(settings);
    if (rc != RC_OK) return rc;
    DKyvRestoreEri request(settings, &dbInfoList, VornBUInfoListP, bSubDir, bActivate, pitDate, bPick, pickCallbackP,
                           bReplace, bInactive, serverName, szIntoPath);
    // joinSpecifications needs 2303 bytes, which is kJoinedSpecRoom plus one for the terminator.
    char joined[kJoinedSpecRoom + 1];
    joinSpecifications(dbInfoList, joined);
    // Left empty when pitDate is null, so the trace and the log then show an empty point in time.
    char pitText[DATE_TIME_TEXT_SIZE];
    dateTextOf(pitDate, pitText);
    // The password argument is not among the traced values.
    AGT_TRACE(TR_ERI,
              "Enter %s,\n  zDbInputList : %s\n  numBuffers : %u\n  bufferSize : %u\n  bMountWait : %s\n"
              "  bSubDir : %s\n  bActivate : %s\n  pit : %s\n  bPick : %s\n  bReplace : %s\n  bInactive : %s\n"
              "  serverName : %s\n  szIntoPath : %s\n  szVornOptFile : %s\n  szVornNode : %s\n",
              kFunction, joined, numBuffers, bufferSize, traceFlag(bMountWait), traceFlag(bSubDir),
              traceFlag(bActivate), pitText, traceFlag(bPick), traceFlag(bReplace), traceFlag(bInactive),
              textOrNull(serverName), textOrNull(szIntoPath), szVornOptFile, szVornNode);
    {
        // The block keeps the two fetched flag texts alive only for the one log call that uses
        // them.
        FlagWords words;
        // The inserts follow the order of the log message, not the order of the arguments; for
        // example, bActivate comes second and bSubDir near the end.
        logActivity(kFunction, true, kMsgLogRestore, joined, words.of(bActivate), numBuffers, bufferSize,
                    words.of(bMountWait), szVornOptFile, szVornNode, textOrNull(szIntoPath), words.of(bPick),
                    pitText, textOrNull(serverName), words.of(bSubDir), words.of(bReplace));
    }
    // The plain form has no stopwatch and writes no performance line, unlike the reset below.
    return runPlainRequest(kFunction, request, msgBuffer);
}

// No settings check here: the list is handed straight to the request.
int eriResetDatabase(CLinkedList<dbInfo_s>& dbInfoList, char* msgBuffer) {
    static const char* const kFunction = "eriResetDatabase";
    char joined[kJoinedSpecRoom + 1];
    joinSpecifications(dbInfoList, joined);
    AGT_TRACE(TR_ERI, "Enter %s,\n", kFunction);
    logActivity(kFunction, true, kMsgLogReset, joined);
    DKyvResetDatabaseEri request(&dbInfoList);
    // This label appears in the performance line; the message handed on is the request's own.
    return runTimedRequest(kFunction, request, "dKyvResetDatabaseEriObjP->ProcessRequest()", msgBuffer);
}
