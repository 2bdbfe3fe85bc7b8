// Engine library: the request function of the activation of restored databases.
#include "agent/agenttrace.h"
#include "common/ut/rc.h"
#include "engine/enginetext.h"
#include "engine/requestfns.h"
#include "engine/requestform.h"
#include "restore/activateeri.h"

int eriActivatedbs(StatusFunc_t statusFunctionP, void* handle, uint32_t statusMilliSeconds,
                   CLinkedList<S_qryRespBackupData>* KyvPendingListP, uint32_t numBuffers, uint32_t bufferSize,
                   int bMountWait, int bLogPrefetch, int bApplylogs, nfDate* applyLogsDate, int bPick,
                   KyvPickCallback_t pickCallbackP, const char* szVornOptFile, const char* szVornNode,
                   const char* szVornPwd, const char* szConfigFile, QrtPwCallback_t pwCallbackP, char* msgBuffer) {
    static const char* const kFunction = "eriActivatedbs";
    // The activation has no statistics flag of its own, so the settings get bStatistics 0; the
    // pending list, the flags, the date and the pick callback go to the request instead.
    const RequestSettings settings = requestSettings(statusFunctionP, handle, statusMilliSeconds, numBuffers,
                                                     bufferSize, bMountWait, szVornOptFile, szVornNode, szVornPwd,
                                                     szConfigFile, 0, pwCallbackP);
    // Settings are checked as a restore's before anything else; a refusal returns its code at
    // once, with no request built, no trace and no activity-log record.
    const int rc = checkRestoreSettings(settings);
    if (rc != RC_OK) return rc;
    DKyvActivateEri request(settings, KyvPendingListP, bLogPrefetch, bApplylogs, applyLogsDate, bPick, pickCallbackP);
    char dateText[DATE_TIME_TEXT_SIZE];
    // The apply-logs date is turned into text once, and that text serves both the trace and the
    // activity-log record.
    dateTextOf(applyLogsDate, dateText);
    AGT_TRACE(TR_ERI,
              "Enter %s,\n  numBuffers : %u\n  bufferSize : %u\n  bMountWait : %s\n  bLogPrefetch : %s\n"
              "  bApplylogs : %s\n  applyLogsDate : %s\n  bPick : %s\n  szVornOptFile : %s\n  szVornNode : %s\n",
              kFunction, numBuffers, bufferSize, traceFlag(bMountWait), traceFlag(bLogPrefetch),
              traceFlag(bApplylogs), dateText, traceFlag(bPick), szVornOptFile, szVornNode);
    {
        // The braces keep words to this one activity-log record.
        FlagWords words;
        logActivity(kFunction, true, kMsgLogActivate, dateText, numBuffers, bufferSize, words.of(bMountWait),
                    words.of(bLogPrefetch), words.of(bApplylogs), szVornOptFile, szVornNode, words.of(bPick));
    }
    // runPlainRequest runs the request with msgBuffer, and its code is the function's result.
    return runPlainRequest(kFunction, request, msgBuffer);
}
