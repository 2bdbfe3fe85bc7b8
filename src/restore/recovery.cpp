// Restore: recovery of restored database files with transaction logs fetched on demand.
#include "restore/recovery.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/unx/fileclaim.h"
#include "common/unx/psenv.h"
#include "common/ut/bounded.h"
#include "common/ut/num.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "dbfileops/dbfileops.h"
#include "formats/objnames.h"
#include "mailapi/kyvapi.h"
#include "restore/restorelogcommon.h"
#include "restore/restorelogone.h"
#include "storage/qrtapi.h"
#include "storage/serverlog.h"
#include "storage/storagedate.h"

conditionBundle g_RestoreExecuteEvent;
conditionBundle g_RestoreDoneEvent;
int g_RestoreExecuteEventInitialized = 0;
int g_RestoreDoneEventInitialized = 0;
int g_RestoreExit = 0;
int g_RestoreActive = 0;
int g_RestoreRc = 0;
int g_RestoreCancelled = 0;
int g_RecoverCallbackRc = 0;
char* g_RecoverCallbackMsgP = nullptr;
char* g_LogPathP = nullptr;
uint32_t g_LogNumber = 0;
UNIVERSALDOCID g_LogId;
CLinkedList<S_qryRespBackupData>* g_VornLogInfoListP = nullptr;
S_qryRespBackupData* g_VornLogInfoP = nullptr;
S_qryRespBackupData* g_PreviousVornLogInfoP = nullptr;
int g_NeedQrtEndGetData = 0;
int g_LogPrefetch = 0;
int g_Inactive = 0;
int g_MountWait = 0;
StatusCallBack* g_StatusFunctionP = nullptr;
unsigned g_StatusMilliSeconds = 0;
KyvServerInfo_t* g_KyvServerInfoP = nullptr;
ApiSessInfo* g_QrtSessInfoP = nullptr;
uint32_t g_QrtHandle = 0;
nfDate* g_PitDateTimeP = nullptr;
CRestoreLog* g_RestoreLogP = nullptr;
int* g_CancelledP = nullptr;
uint32_t g_LogCount = 0, g_NumLogsRestored = 0;
uint64_t g_TotalBytesReceived64 = 0;
double g_TotalReceiveTimeSecs = 0;

namespace {

// Longest target path the callback takes (the mail server's path translated).
constexpr size_t kTranslatedPathSize = 1025;
// How often the recovery renews its stop of a restore it no longer needs while it waits.
constexpr unsigned long kStopRenewMs = 50;

// The text of the restore that failed last, for the callback's message.
char g_RestoreFailureText[kLogMsgSize];

bool cancelSet() { return g_CancelledP != nullptr && flagSet(*g_CancelledP); }
void setFlag(int& flag, int value) { __atomic_store_n(&flag, value, __ATOMIC_SEQ_CST); }

// Claims on the names of the log extents this recovery fetches (common/unx/fileclaim.h): the
// mail server deletes a fetched extent once it has replayed it, so two recoveries of the same
// server (of other databases, in other processes) must not fetch one extent into its one log
// folder at once. One slot holds the extent asked for last, from before its fetch until the
// mail server asks for the next one (it has replayed and deleted this one then) or the
// recovery ends; the other the extent fetched ahead.
FileClaim g_ExtentClaims[2];
int g_AskedClaim = 0;  // the slot of the extent asked for; the other is the one fetched ahead
FileClaim& askedClaim() { return g_ExtentClaims[g_AskedClaim]; }
FileClaim& aheadClaim() { return g_ExtentClaims[1 - g_AskedClaim]; }
// Whether the restore handed over holds its extent's claim (written with the other hand-off
// fields, before the execute event is posted).
bool g_HandedOverClaimed = false;

// Claims the extent's final name for the one asked for, waiting while another process holds it
// (at most kExtentClaimWaitSeconds, and not past a cancel). 0; 415 when cancelled; 1318 with
// message 5738 in the caller's buffer when the wait ran out. A mark that cannot be used is
// traced and the extent fetched unclaimed, as before there were claims.
int claimAskedExtent(const char* extent) {
    FileClaim& claim = askedClaim();
    DIfcTimeUtil waited;
    waited.startTimer();
    for (;;) {
        const int rc = claim.take(extent);
        if (rc == RC_OK) return RC_OK;
        if (rc != RC_TRY_AGAIN) {
            AGT_TRACE(TR_ERI, "restoreLogCallBack: <%s> not claimed (rc = %d); fetched all the same\n", extent, rc);
            return RC_OK;
        }
        if (cancelSet()) return RC_CANCELLED;
        waited.endTimer();
        if (waited.getElapsedMs() >= kExtentClaimWaitSeconds * 1000u) {
            if (g_RecoverCallbackMsgP != nullptr)
                catalogText(g_RecoverCallbackMsgP, kLogMsgSize, kMsgExtentHeldTooLong, ShownName(extent).text,
                            kExtentClaimWaitSeconds);
            return RC_ENTRY_SKIPPED;
        }
        waited.milliSleep(20);
    }
}

// g_LogPathP resized to hold text and set to it. False when memory is lacking (unchanged).
bool setLogPath(const char* text) {
    const size_t size = strlen(text) + 1;
    char* grown = static_cast<char*>(realloc(g_LogPathP, size));
    if (grown == nullptr) return false;
    g_LogPathP = grown;
    memcpy(g_LogPathP, text, size);
    return true;
}

// The mail server's text for a status (low 14 bits) into text[size], sent as message 5241
// to the storage server's activity log.
void mailFailureText(DKyvApiStatus& mailStatus, int mailRc, char* text, size_t size) {
    text[0] = '\0';
    gKyvApiObjP->dSysLoadString(&mailStatus, 0, static_cast<uint16_t>(mailRc & 0x3fff), text,
                                static_cast<uint16_t>(size));
    DQrtApiStatus status;
    char serverText[kQrtMsgBufferSize];
    if (g_QrtHandle != 0) writeVornServerLog(&status, serverText, g_QrtHandle, kMsgMailServerError, text);
}

// Hands the restore of g_LogPathP to the restore thread. 0, or the post's code.
int handOver() {
    setFlag(g_RestoreActive, 1);
    const int rc = pkPostCb(&g_RestoreExecuteEvent);
    if (rc != 0) {
        AGT_TRACE(TR_ERI, "restoreLogCallBack: the restore thread could not be woken, rc = %d\n", rc);
        setFlag(g_RestoreActive, 0);
    }
    return rc;
}

// The restored log named g_LogPathP moves to target. 0, or 413 with the catalog text in the
// caller's buffer.
int moveIntoPlace(const char* target) {
    if (::rename(g_LogPathP, target) == 0) return RC_OK;
    AGT_TRACE(TR_ERI, "restoreLogCallBack: <%s> could not be renamed to <%s>\n", g_LogPathP, target);
    return agentRcText(RC_RENAME_FAILED, g_RecoverCallbackMsgP, kLogMsgSize, ShownName(g_LogPathP).text,
                       ShownName(target).text);
}

// A prefetched log that the mail server did not ask for next: it keeps its own name in that
// directory, or goes when it cannot.
void keepUnclaimedPrefetch() {
    char dir[kTranslatedPathSize];
    logFolderOf(g_LogPathP, dir, sizeof dir);
    char ownName[kLogTargetPathSize];
    const int nameRc =
        g_PreviousVornLogInfoP != nullptr
            ? buildLogTargetPath(dir, logFileNameOf(*g_PreviousVornLogInfoP), ownName, sizeof ownName, nullptr, 0)
            : RC_INTERNAL_ERROR;
    if (nameRc != RC_OK || ::rename(g_LogPathP, ownName) != 0) {
        AGT_TRACE(TR_ERI, "restoreLogCallBack: the prefetched <%s> is removed\n", g_LogPathP);
        if (::unlink(g_LogPathP) != 0) AGT_TRACE(TR_ERI, "restoreLogCallBack: <%s> could not be removed\n", g_LogPathP);
    }
    aheadClaim().release(true);
}

// After the log logNumber of logId was put in place: fetches log logNumber + 1 of the same
// identifier into "<dir>/<its name>.dad", unless it is a backup of the active log, a file of
// its name exists, or it is not known.
void prefetchNext(const UNIVERSALDOCID& logId, uint32_t logNumber, const char* translated) {
    if (g_PreviousVornLogInfoP == nullptr || g_VornLogInfoListP == nullptr) return;
    const char delimiter = g_QrtSessInfoP->dirDelimiter;
    for (S_qryRespBackupData* record = g_VornLogInfoListP->getNext(g_PreviousVornLogInfoP);
         record != nullptr && g_RestoreActive == 0 && !cancelSet(); record = g_VornLogInfoListP->getNext(record)) {
        uint32_t number = 0;
        UNIVERSALDOCID id;
        if (extractHlLogInfo(record->objName.hl, delimiter, number, id) != RC_OK) continue;
        if (number != logNumber + 1 || memcmp(id.Bytes, logId.Bytes, sizeof id.Bytes) != 0) continue;
        if (isActiveLogBackup(*record)) {
            AGT_TRACE(TR_ERI, "restoreLogCallBack: log %u is a backup of the active log: no prefetch\n", number);
            return;
        }
        char dir[kTranslatedPathSize];
        logFolderOf(translated, dir, sizeof dir);
        char name[kLogTargetPathSize];
        if (buildLogTargetPath(dir, logFileNameOf(*record), name, sizeof name, nullptr, 0) != RC_OK) return;
        // Another recovery that fetches this extent now is left alone (no waiting ahead).
        if (aheadClaim().take(name) != RC_OK) {
            AGT_TRACE(TR_ERI, "restoreLogCallBack: <%s> is not claimed: no prefetch\n", name);
            return;
        }
        int isFile = 0;
        if (psIsAFile(name, &isFile) != 0 || isFile == 1) {
            AGT_TRACE(TR_ERI, "restoreLogCallBack: <%s> exists: no prefetch\n", name);
            aheadClaim().release(true);
            return;
        }
        if (utAppend(name, sizeof name, ".dad") != 0 || !setLogPath(name)) {
            aheadClaim().release(true);
            return;
        }
        g_VornLogInfoP = record;
        g_LogNumber = number;
        g_LogId = id;
        g_HandedOverClaimed = aheadClaim().held();
        AGT_TRACE(TR_ERI, "restoreLogCallBack: prefetching log %u into <%s>\n", number, g_LogPathP);
        if (handOver() != 0) aheadClaim().release(true);
        return;
    }
}

// The recovery's stop of a restore it no longer needs: the restore thread is told through
// g_RestoreCancelled and the run object (the request's cancel flag is left alone, so that a
// cancel arriving meanwhile is kept), renewed until the done event comes. 0 or the wait's code.
int stopUnclaimedRestore() {
    setFlag(g_RestoreCancelled, 1);
    conditionBundle& done = g_RestoreDoneEvent;
    for (;;) {
        if (g_RestoreLogP != nullptr) g_RestoreLogP->cancel();
        const int lockRc = pkAcquireMutex(done.mutexP);
        if (lockRc != 0) return lockRc;
        const int waitRc = done.posted != 0 ? 0 : pkTimedWaitCb(&done, kStopRenewMs);
        const bool posted = done.posted != 0;
        done.posted = 0;
        const int releaseRc = pkReleaseMutex(done.mutexP);
        if (posted) return releaseRc;
        if (waitRc != 0 && waitRc != RC_WAIT_TIMEOUT) return waitRc;
        if (releaseRc != 0) return releaseRc;
    }
}

// The recovery list's n-th name (from 1), or null.
const char* nthName(const char* list, unsigned index) {
    for (unsigned nameIdx = 1; list != nullptr && *list != '\0'; ++nameIdx, list += strlen(list) + 1)
        if (nameIdx == index) return list;
    return nullptr;
}

// msgP[kLogMsgSize] after a failed recovery: the mail server's text, then, when the server
// named a file, catalog text 5706 and that name, cut at the front ("...") to fit.
void recoveryFailureText(char* msgP, const char* mailText, const char* failedFile) {
    utCopy(msgP, kLogMsgSize, mailText);
    if (failedFile == nullptr) return;
    const ShownName shown(failedFile);
    const char* failedName = shown.text;
    char onFile[kLogMsgSize];
    catalogText(onFile, sizeof onFile, kMsgRecoveryFailedOn);
    const size_t mailLength = strlen(msgP);
    if (mailLength > 0 && msgP[mailLength - 1] != '\n' && msgP[mailLength - 1] != ' ') utAppend(msgP, kLogMsgSize, " ");
    utAppend(msgP, kLogMsgSize, onFile);
    const size_t room = kLogMsgSize - 1 - strlen(msgP);
    const size_t nameLength = strlen(failedName);
    if (nameLength <= room) {
        utAppend(msgP, kLogMsgSize, failedName);
        return;
    }
    const size_t dots = room < 3 ? room : 3;
    utAppend(msgP, strlen(msgP) + dots + 1, "...");
    utAppend(msgP, kLogMsgSize, failedName + nameLength - (room - dots));
}

// The recovery time: the local point in time converted by the mail server. 0 or 1309.
int convertPointInTime(DKyvApiStatus& mailStatus, const nfDate& pit, TSTAMP& recoveryTime) {
    dsDate_t parts;
    dateNfdateToDsdate(&pit, &parts);
    TELVATIME time;
    memset(&time, 0, sizeof time);
    time.year = parts.year;
    time.month = parts.mon;
    time.day = parts.day;
    time.hour = parts.hour;
    time.minute = parts.min;
    time.second = parts.sec;
    int32_t zone = 0, dst = 0;
    gKyvApiObjP->dSysCurrentTimeZone(&mailStatus, &zone, &dst);
    time.zone = zone;
    time.dst = dst;
    if (gKyvApiObjP->dTstampLocalToGM(&mailStatus, &time) != 0) {
        AGT_TRACE(TR_ERI, "restoreDbLogs: the point in time could not be converted\n");
        return RC_PARSE_BAD_PIT;
    }
    recoveryTime = time.GM;
    return RC_OK;
}

}  // namespace

extern "C" void* runRestoreLog(void*) {
    AGT_TRACE(TR_ERI, "Enter runRestoreLog\n");
    int eventRc = 0;
    while (!flagSet(g_RestoreExit) && eventRc == 0) {
        eventRc = pkEventWait(&g_RestoreExecuteEvent);
        if (flagSet(g_RestoreExit) || eventRc != 0) break;
        g_RestoreRc = restoreLog(g_LogId, g_LogNumber, g_LogPathP, g_StatusMilliSeconds, g_StatusFunctionP,
                                 g_PreviousVornLogInfoP, g_VornLogInfoP, *g_VornLogInfoListP, *g_KyvServerInfoP,
                                 *g_QrtSessInfoP, *g_RestoreLogP, g_NeedQrtEndGetData, g_RestoreCancelled,
                                 *g_CancelledP, g_MountWait, g_Inactive, g_QrtHandle, g_TotalBytesReceived64,
                                 g_TotalReceiveTimeSecs, g_NumLogsRestored, g_LogCount, g_RestoreFailureText,
                                 g_HandedOverClaimed);
        eventRc = pkPostCb(&g_RestoreDoneEvent);
    }
    AGT_TRACE(TR_ERI, "Exit runRestoreLog, rc = %d\n", eventRc);
    return reinterpret_cast<void*>(static_cast<intptr_t>(eventRc));
}

extern "C" STATUS restoreLogCallBack(UNIVERSALDOCID* logIdP, uint32_t logNumber, char* logPathP) {
    AGT_TRACE_SCOPE(scope, TR_ERI, "restoreLogCallBack");
    AGT_TRACE(TR_ERI, "restoreLogCallBack: log number %u, active %d, prefetch %d\n", logNumber, g_RestoreActive,
              g_LogPrefetch);
    DKyvApiStatus mailStatus;
    char translated[kTranslatedPathSize] = "";
    int& rc = g_RecoverCallbackRc;

    auto body = [&]() {
        // The request.
        if (cancelSet() || rc != RC_OK) return;
        if (logPathP == nullptr || logIdP == nullptr) {
            rc = RC_INTERNAL_ERROR;
            return;
        }
        void* cls = gKyvApiObjP->dSysGetXMBCSCLS(&mailStatus);
        uint16_t pathBytes = 0;
        const int lengthRc = gKyvApiObjP->dTXT_string_bytes(&mailStatus, logPathP, 0xFFFF, &pathBytes, cls);
        if (lengthRc != 0) {
            if (g_RecoverCallbackMsgP != nullptr)
                mailFailureText(mailStatus, lengthRc, g_RecoverCallbackMsgP, kLogMsgSize);
            rc = RC_MAIL_CALL_FAILED;
            return;
        }
        if (cancelSet()) return;
        const uint16_t length = gKyvApiObjP->dSysTranslate(&mailStatus, 1, logPathP, pathBytes, translated,
                                                           static_cast<uint16_t>(sizeof translated - 1));
        translated[length < sizeof translated ? length : sizeof translated - 1] = '\0';
        if (cancelSet()) return;
        if (g_RestoreExecuteEventInitialized != 1 || g_RestoreDoneEventInitialized != 1 ||
            g_RecoverCallbackMsgP == nullptr || g_VornLogInfoListP == nullptr || g_KyvServerInfoP == nullptr ||
            g_QrtSessInfoP == nullptr || g_RestoreLogP == nullptr || g_CancelledP == nullptr || g_QrtHandle == 0) {
            rc = RC_INTERNAL_ERROR;
            return;
        }
        // A FIFO, a device or a socket where the extent goes is neither replaced by it nor
        // handed to the mail server, whose open would wait on it.
        rc = refuseIrregularFile(translated, g_RecoverCallbackMsgP, kLogMsgSize);
        if (rc != RC_OK) return;
        if (cancelSet()) return;
        if (g_LogPathP == nullptr) {
            g_LogPathP = static_cast<char*>(malloc(strlen(translated) + 1));
            if (g_LogPathP == nullptr) {
                rc = RC_NO_MEMORY;
                return;
            }
            g_LogPathP[0] = '\0';
        }

        // The extent asked for before has been replaced and deleted by now: its name is free.
        askedClaim().release(true);

        // A restore still active is a prefetch: in order, it is the one asked for.
        bool prefetchAskedFor = false;
        if (g_RestoreActive == 1) {
            if (memcmp(logIdP->Bytes, g_LogId.Bytes, sizeof g_LogId.Bytes) == 0 && logNumber == g_LogNumber) {
                prefetchAskedFor = true;
            } else {
                AGT_TRACE(TR_ERI, "restoreLogCallBack: log %u asked for, %u prefetched: prefetch off\n", logNumber,
                          g_LogNumber);
                g_LogPrefetch = 0;
                const int waitRc = pkEventWait(&g_RestoreDoneEvent);
                if (waitRc != 0) {
                    rc = waitRc;
                    return;
                }
                setFlag(g_RestoreActive, 0);
                if (g_RestoreRc == RC_OK) keepUnclaimedPrefetch();
                else aheadClaim().release(true);
            }
        }
        if (prefetchAskedFor) {
            g_AskedClaim = 1 - g_AskedClaim;  // its claim, taken when it was fetched ahead
        } else {
            // No other recovery fetches this extent or hands it to the mail server meanwhile.
            const int claimRc = claimAskedExtent(translated);
            if (claimRc != RC_OK) {
                rc = claimRc;
                return;
            }
            if (!setLogPath(translated)) {
                rc = RC_NO_MEMORY;
                return;
            }
            g_VornLogInfoP = nullptr;
            g_LogNumber = logNumber;
            g_LogId = *logIdP;
            g_HandedOverClaimed = askedClaim().held();
            const int postRc = handOver();
            if (postRc != 0) {
                rc = postRc;
                return;
            }
            if (cancelSet()) return;
        }

        // Wait for the restore and put the log where the server asked for it.
        if (g_RestoreActive != 1) {
            rc = RC_INTERNAL_ERROR;
            return;
        }
        const int waitRc = pkEventWait(&g_RestoreDoneEvent);
        if (waitRc != 0) {
            rc = waitRc;
            return;
        }
        setFlag(g_RestoreActive, 0);
        if (g_RestoreRc != RC_OK) {
            rc = g_RestoreRc;
            // The failed restore's text tells the caller why the recovery stopped.
            if (g_RecoverCallbackMsgP[0] == '\0') {
                if (g_RestoreFailureText[0] != '\0') utCopy(g_RecoverCallbackMsgP, kLogMsgSize, g_RestoreFailureText);
                else agentRcText(rc, g_RecoverCallbackMsgP, kLogMsgSize, "");
            }
            return;
        }
        rc = moveIntoPlace(translated);
        if (rc != RC_OK) return;

        // The next log of the same identifier, while the server replays this one.
        if (!cancelSet() && g_LogPrefetch == 1) prefetchNext(*logIdP, logNumber, translated);
    };
    body();

    if (cancelSet()) {
        if (rc == RC_OK) rc = RC_CANCELLED;
        return scope.result(static_cast<STATUS>(1));
    }
    return scope.result(static_cast<STATUS>(rc != RC_OK ? 1 : 0));
}

int restoreDbLogs(uint32_t statusMilliSeconds, StatusCallBack* statusFunctionP, const char* dbFileNameListP,
                  KyvServerInfo_t& kyvServerInfo, nfDate* pitDateTimeP, int bAltRestorePath, ApiSessInfo& qrtSessInfo,
                  int logPrefetch, int bMountWait, int inactive, uint32_t bufferSize, uint32_t numBuffers,
                  int& cancelled, uint32_t qrtHandle, double& totalReceiveTimeSecs, uint64_t& totalBytesReceived64,
                  uint32_t& numLogsRestored, char* msgP) {
    AGT_TRACE_SCOPE(scope, TR_ERI, "restoreDbLogs");
    AGT_TRACE(TR_ERI, "restoreDbLogs: prefetch %d, alternate path %d, inactive %d, point in time %s\n", logPrefetch,
              bAltRestorePath, inactive, pitDateTimeP != nullptr ? "given" : "none");
    if (msgP != nullptr) msgP[0] = '\0';
    g_LogCount = g_NumLogsRestored = 0;
    g_TotalBytesReceived64 = 0;
    g_TotalReceiveTimeSecs = 0;
    CRestoreLog run(numBuffers, bufferSize);
    CLinkedList<S_qryRespBackupData> logInfoList;
    DKyvApiStatus mailStatus;
    DQrtApiStatus status;
    int rc = RC_OK;
    bool threadStarted = false;
    thread_s thread;

    if (!flagSet(cancelled)) {
        // The recovery's flags and time.
        uint32_t flags = kRecoverToEnd;
        TSTAMP recoveryTime{};
        const TSTAMP* recoveryTimeP = nullptr;
        if (pitDateTimeP != nullptr) {
            rc = convertPointInTime(mailStatus, *pitDateTimeP, recoveryTime);
            flags = kRecoverPointInTime;
            recoveryTimeP = &recoveryTime;
        }
        if (bAltRestorePath != 0) flags += kRecoverAltPath;

        // Events and the restore thread.
        if (rc == RC_OK) {
            g_RestoreExecuteEventInitialized = g_RestoreDoneEventInitialized = 0;
            g_RestoreExecuteEvent = conditionBundle{};
            g_RestoreDoneEvent = conditionBundle{};
            rc = pkInitCb(&g_RestoreExecuteEvent, 0);
            if (rc == 0) g_RestoreExecuteEventInitialized = 1;
            if (rc == 0) rc = pkInitCb(&g_RestoreDoneEvent, 0);
            if (rc == 0 && g_RestoreExecuteEventInitialized == 1) g_RestoreDoneEventInitialized = 1;
        }
        if (rc == RC_OK) {
            g_RestoreExit = 0;
            rc = pkThreadCreate(&thread, runRestoreLog, nullptr);
            threadStarted = rc == 0;
        }

        // The module state, then the recovery.
        if (rc == RC_OK && !flagSet(cancelled)) {
            g_VornLogInfoListP = &logInfoList;
            g_LogPrefetch = logPrefetch;
            g_MountWait = bMountWait;
            g_Inactive = inactive;
            g_QrtHandle = qrtHandle;
            g_RecoverCallbackMsgP = msgP;
            g_StatusFunctionP = statusFunctionP;
            g_StatusMilliSeconds = statusMilliSeconds;
            g_KyvServerInfoP = &kyvServerInfo;
            g_QrtSessInfoP = &qrtSessInfo;
            g_PitDateTimeP = pitDateTimeP;
            g_RestoreLogP = &run;
            g_CancelledP = &cancelled;
            g_NeedQrtEndGetData = g_RestoreCancelled = g_RestoreActive = g_RecoverCallbackRc = g_RestoreRc = 0;
            g_LogNumber = 0;
            memset(&g_LogId, 0, sizeof g_LogId);
            g_PreviousVornLogInfoP = g_VornLogInfoP = nullptr;
            g_LogPathP = nullptr;
            g_RestoreFailureText[0] = '\0';
            for (FileClaim& claim : g_ExtentClaims) claim.release(true);
            g_AskedClaim = 0;
            g_HandedOverClaimed = false;

            uint16_t failedIndex = 0;
            AGT_TRACE(TR_ERI, "restoreDbLogs: recovery with flags %u\n", flags);
            const int recoverRc = gKyvApiObjP->dQFBRecoverDatabases(&mailStatus, dbFileNameListP, restoreLogCallBack,
                                                                    flags, &failedIndex, recoveryTimeP);
            if (recoverRc != 0) {
                AGT_TRACE(TR_ERI, "restoreDbLogs: the recovery failed with %d, file %u, callback %d\n", recoverRc,
                          failedIndex, g_RecoverCallbackRc);
                char mailText[kLogMsgSize];
                mailFailureText(mailStatus, recoverRc, mailText, sizeof mailText);
                if (g_RecoverCallbackRc != RC_OK) {
                    // A callback that failed only because the user cancelled makes the
                    // recovery a cancelled one, not a failed one.
                    const bool byCancel =
                        g_RecoverCallbackRc == RC_CANCELLED || g_RecoverCallbackRc == RC_RUN_CANCELLED;
                    rc = byCancel && flagSet(cancelled) ? RC_CANCELLED : RC_REQUEST_FAILED;
                } else {
                    if (msgP != nullptr)
                        recoveryFailureText(msgP, mailText,
                                            failedIndex >= 1 ? nthName(dbFileNameListP, failedIndex) : nullptr);
                    rc = RC_MAIL_CALL_FAILED;
                }
            }

            // A restore handed over and never asked for (a prefetch): stopped, and its file goes.
            if (g_RestoreActive == 1) {
                const int waitRc = stopUnclaimedRestore();
                if (waitRc == 0) {
                    setFlag(g_RestoreActive, 0);
                    if (g_LogPathP != nullptr && g_LogPathP[0] != '\0') {
                        AGT_TRACE(TR_ERI, "restoreDbLogs: the unclaimed <%s> is removed\n", g_LogPathP);
                        if (::unlink(g_LogPathP) != 0)
                            AGT_TRACE(TR_ERI, "restoreDbLogs: <%s> could not be removed\n", g_LogPathP);
                    }
                } else if (rc == RC_OK) {
                    rc = waitRc;
                }
            }
        }

        // The restore thread ends.
        if (threadStarted) {
            setFlag(g_RestoreExit, 1);
            const int postRc = pkPostCb(&g_RestoreExecuteEvent);
            if (postRc != 0) {
                if (rc == RC_OK) rc = postRc;
            } else {
                const int joinRc = psThreadWaitForThreads(&thread, 1);
                if (joinRc != 0 && rc == RC_OK) rc = joinRc;
            }
        }
        // The mail server is done with every extent fetched: their names are free.
        for (FileClaim& claim : g_ExtentClaims) claim.release(true);

        // The last get-data sequence, unless a stopped restore left it in between.
        if (g_RestoreCancelled == 0 && !flagSet(cancelled) && g_NeedQrtEndGetData == 1 && rc == RC_OK) {
            const int endRc = gQrtApiObjP->dqrtEndGetData(&status, qrtHandle);
            if (endRc != 0) {
                char text[kLogMsgSize];
                gQrtApiObjP->AgtQrtRCMsg(&status, qrtHandle, static_cast<short>(endRc), text, sizeof text, nullptr);
                AGT_TRACE(TR_ERI, "restoreDbLogs: the get-data sequence could not be ended: %s\n", text);
            }
            g_NeedQrtEndGetData = 0;
        }

        // Clean-up.
        if (g_RestoreExecuteEventInitialized == 1) {
            if (pkDeleteCb(&g_RestoreExecuteEvent) != 0)
                AGT_TRACE(TR_ERI, "restoreDbLogs: execute event not deleted\n");
            g_RestoreExecuteEventInitialized = 0;
            g_RestoreExecuteEvent = conditionBundle{};
        }
        if (g_RestoreDoneEventInitialized == 1) {
            if (pkDeleteCb(&g_RestoreDoneEvent) != 0) AGT_TRACE(TR_ERI, "restoreDbLogs: done event not deleted\n");
            g_RestoreDoneEventInitialized = 0;
            g_RestoreDoneEvent = conditionBundle{};
        }
        free(g_LogPathP);
        g_LogPathP = nullptr;
        if (threadStarted && psThreadRelease(&thread) != 0) AGT_TRACE(TR_ERI, "restoreDbLogs: thread not released\n");
    }

    if (flagSet(cancelled) && rc == RC_OK) rc = RC_CANCELLED;
    totalReceiveTimeSecs = g_TotalReceiveTimeSecs;
    totalBytesReceived64 = g_TotalBytesReceived64;
    numLogsRestored = g_NumLogsRestored;

    // The messages of the log restores, and the summary, to the storage server.
    if (g_vkrMsgsCached == 1) {
        char serverText[kQrtMsgBufferSize];
        if (g_vkrMsgLogP != nullptr) writeCachedMsgs(&status, serverText, qrtHandle, g_vkrMsgLogP);
        delete g_vkrMsgLogP;
        g_vkrMsgLogP = nullptr;
        char bytesText[24];
        if (I64toCh(g_TotalBytesReceived64, bytesText, sizeof bytesText, 10) == nullptr) bytesText[0] = '\0';
        writeVornServerLog(&status, serverText, qrtHandle, kMsgRecoverySummary, kyvServerInfo.serverName,
                           g_NumLogsRestored, bytesText, g_TotalReceiveTimeSecs);
        g_vkrMsgsCached = 0;
    }

    // What pointed into this call's objects points nowhere now.
    g_VornLogInfoListP = nullptr;
    g_VornLogInfoP = g_PreviousVornLogInfoP = nullptr;
    g_RestoreLogP = nullptr;
    g_RecoverCallbackMsgP = nullptr;
    logInfoList.freeAll();
    return scope.result(rc);
}
