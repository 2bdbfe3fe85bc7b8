// Engine library: the RV5 request functions of the plain form, the RV5 backup query and the
// entry points that are not implemented.
#include "engine/rv5members.h"

#include <cstdio>

#include "agent/agenttrace.h"
#include "backup/candidates.h"
#include "common/ut/rc.h"
#include "engine/enginetext.h"
#include "engine/mailbracket.h"
#include "engine/requestform.h"
#include "engine/wyqapi.h"
#include "rv5/activaterv5eri.h"
#include "rv5/archivelogrv5eri.h"
#include "rv5/backuprv5eri.h"
#include "rv5/fullbackeri.h"
#include "rv5/inactrv5eri.h"
#include "rv5/restorerv5eri.h"
#include "rv5/rollforwardrv5eri.h"
#include "rv5/kyvqrv5.h"

namespace {

// The end of the plain form with the RV5 support test between publishing the request and
// running it: without support the request is not run, the code is 1133 and the current
// request is withdrawn all the same.
int runRv5Request(const char* function, DBaseEri& request, char* msgBuffer) {
    // The request is published as the current one before it runs, so code that reads gDBaseEriObjP
    // during ProcessRequest sees it. It is set even when RV5 support is missing and the request
    // never runs.
    gDBaseEriObjP = &request;
    // Starting from the not-supported code means the else branch needs no assignment. Without
    // support the function returns this code unchanged.
    int rc = RC_RV5_NOT_SUPPORTED;
    if (mailRv5Supported()) {
        // Only here is the request run; its code replaces the not-supported code.
        rc = request.ProcessRequest();
    } else {
        AGT_TRACE(TR_ERI, "%s: the mail server's library has no RV5 support\n", function);
    }
    // Cleared on both paths before returning. The request is a local of the calling member and is
    // destroyed when that member returns, so leaving the pointer set would leave it pointing at a
    // dead object.
    gDBaseEriObjP = nullptr;
    // Called on both paths, with the code, the request's own message buffer and the caller's
    // buffer. What reaches msgBuffer is decided inside handOnMessage from rc.
    handOnMessage(rc, request.GetMessageBuffer(), msgBuffer);
    AGT_TRACE(TR_ERI, "Exit %s, rc = %d\n", function, rc);
    return rc;
}

}  // namespace

// ---- The RV5 backup query ---------------------------------------------------------------------

int eriRv5QueryDbBackup(QrtApiLogonInfo_t* logonInfo, const char* serverName, CLinkedList<dbInfo_s>* dbInfoListP,
                        int bInactive, int /*unused1*/, int bDatabase, CLinkedList<S_qryRespBackupData>* results,
                        const char* szRv5Database, const char* szRv5Node, const char* szRv5User,
                        const char* szRv5Password, QrtPwCallback_t rv5pwCallbackP, const char* szConfigFile,
                        char* msgBuffer, const qrtDate* pointInTime, int /*unused2*/) {
    // The name is used for the trace lines and as the activity-log entry's function name.
    static const char* const kFunction = "eriRv5QueryDbBackup";
    // Starts as an empty string, so the log entry gets an empty specification insert when
    // dbInfoListP is null. The extra byte holds the terminator.
    char joined[kJoinedSpecRoom + 1] = "";
    // The specifications are joined only when a list is given. The null case is turned into an
    // internal error further down, after the log entry has been written.
    if (dbInfoListP != nullptr) joinSpecifications(*dbInfoListP, joined);
    AGT_TRACE(TR_ERI, "Enter %s,\n", kFunction);
    {
        // words lives only for this block, which holds the one logActivity call that uses the
        // texts words.of returns.
        FlagWords words;
        // The logon record feeds only this log entry, through its option file and node name; it is
        // never passed to the query. Each field read is guarded, so a null logonInfo gives
        // null-text inserts instead of a dereference.
        logActivity(kFunction, true, kMsgLogRv5QueryBackup, joined, words.of(bDatabase), words.of(bInactive),
                    textOrNull(szRv5Database), textOrNull(serverName),
                    textOrNull(logonInfo != nullptr ? logonInfo->optFile : nullptr),
                    textOrNull(logonInfo != nullptr ? logonInfo->nodeName : nullptr));
    }
    // The not-supported code stays the result when both lists are present but the mail object has
    // no RV5 support; nothing is queried then.
    int rc = RC_RV5_NOT_SUPPORTED;
    // The null checks come before the support test, so a missing list yields the internal error
    // whether or not RV5 is supported.
    if (results == nullptr || dbInfoListP == nullptr) {
        rc = RC_INTERNAL_ERROR;
    } else if (mailRv5Supported()) {
        // A null msgBuffer is passed with a size of 0, so the query is given no room to write
        // text. Otherwise it gets the full kWyqMsgBufferSize. The query receives bInactive,
        // bDatabase and pointInTime directly.
        rc = queryRV5BackupEri(serverName, szRv5Database, szRv5Node, szRv5User, szRv5Password, rv5pwCallbackP,
                               szConfigFile, pointInTime, bInactive, bDatabase, dbInfoListP, results, msgBuffer,
                               msgBuffer != nullptr ? kWyqMsgBufferSize : 0);
    }
    // The count is the whole length of results. Entries the caller put in the list before the call
    // are counted along with the appended ones, and a null list traces 0.
    AGT_TRACE(TR_ERI, "eriQueryQrtBackup() returned (%d) elements.\n",
              results != nullptr ? static_cast<int>(results->getCount()) : 0);
    AGT_TRACE(TR_ERI, "Exit %s, rc = %d\n", kFunction, rc);
    return rc;
}

// ---- Not implemented ------------------------------------------------------------------------------

namespace {

// Prints the line of an entry point that is not implemented. 419: nothing was done, and the
// export then adds the code's catalog text.
int notImplemented(const char* line) {
    // The line goes to standard output rather than to the trace, so it is seen even with tracing
    // off.
    std::printf("%s\n", line);
    // Flushed at once so the line is not held in a buffer if the process stops soon after.
    std::fflush(stdout);
    // The same code as a missing list in the members below, so the caller cannot tell "not
    // implemented" from an internal error by the code alone.
    return RC_INTERNAL_ERROR;
}

}  // namespace

// Every parameter is unnamed and ignored. Neither results nor msgBuffer is touched.
int eriRv5QueryLogBackup(QrtApiLogonInfo_t*, const char*, int, CLinkedList<S_qryRespBackupData>*, Rv5CompareFn_t,
                         char*) {
    return notImplemented(" eriRv5QueryLogBackup not implemented");
}

// Ignores all arguments, including the status callback and handle, so no status is ever reported
// through them.
int eriRv5FullActivate(StatusFunc_t, void*, uint32_t, int, const char*, const char*, const char*, const char*,
                       nfDate*, QrtPwCallback_t, char*) {
    return notImplemented(" eriRv5FullActivate not implemented");
}

// Ignores all arguments; the printed line keeps its leading space as written.
int eriRv5FullRestore(StatusFunc_t, void*, uint32_t, uint32_t, uint32_t, uint32_t, int, int, int, const char*,
                      const char*, const char*, const char*, const char*, const char*, const char*, nfDate*,
                      QrtPwCallback_t, QrtPwCallback_t, char*) {
    return notImplemented(" eriRv5FullRestore not implemented");
}

// One of two overloads of the same name, told apart only by the list type in the fourth parameter.
// This one takes backup records, is selected by the compiler, and does nothing beyond the printed
// line.
int eriRv5RestoreLogArchive(StatusFunc_t, void*, uint32_t, CLinkedList<S_qryRespBackupData>&, uint32_t, uint32_t, int,
                            int, int, int, const char*, const char*, const char*, const char*, const char*,
                            const char*, const char*, const char*, QrtPwCallback_t, QrtPwCallback_t, char*) {
    return notImplemented("eriRv5RestoreLogArchive not implemented");
}

// The overload taking log names. It prints the same line as the other overload without a leading
// space, so the two cannot be told apart in the output.
int eriRv5RestoreLogArchive(StatusFunc_t, void*, uint32_t, CLinkedList<logInfo_s>&, uint32_t, uint32_t, int, int,
                            KyvPickCallback_t, int, int, int, const char*, const char*, const char*, const char*,
                            const char*, const char*, const char*, const char*, QrtPwCallback_t, QrtPwCallback_t,
                            char*) {
    return notImplemented("eriRv5RestoreLogArchive not implemented");
}

// ---- The members of the plain form ----------------------------------------------------------------

int eriRv5SelectiveBackup(StatusFunc_t statusFunctionP, void* handle, CLinkedList<dbInfo_s>* dbInfoListP,
                          uint32_t statusMilliSeconds, uint32_t numBuffers, uint32_t bufferSize,
                          uint32_t nParallelism, uint32_t nSessions, int bMountWait, int bOnline, int bDatabase,
                          int bStatistics, const char* szConfigFile, const char* szVornOptFile,
                          const char* szVornNode, const char* szVornPwd, const char* szRv5Node,
                          const char* szRv5User, const char* szRv5Password, QrtPwCallback_t pwCallbackP,
                          QrtPwCallback_t rv5pwCallbackP, char* msgBuffer) {
    // The name is used for the trace lines, the log entry and the exit trace in runRv5Request.
    static const char* const kFunction = "eriRv5SelectiveBackup";
    // A null list returns before any trace, log entry or publication of a request. gDBaseEriObjP
    // is left untouched.
    if (dbInfoListP == nullptr) return RC_INTERNAL_ERROR;
    // The common settings are built first from the arguments they take. Session count and other
    // extras are then set on the returned struct before it reaches the request.
    RequestSettings settings =
        requestSettings(statusFunctionP, handle, statusMilliSeconds, numBuffers, bufferSize, bMountWait, szVornOptFile,
                        szVornNode, szVornPwd, szConfigFile, bStatistics, pwCallbackP);
    // requestSettings has no session parameter, so the caller's nSessions is set here. It must
    // happen before the request is constructed from settings.
    settings.nSessions = nSessions;
    // Built before the support test, so the request object exists even when it will not run.
    // bOnline is traced but not passed to the request.
    DKyvSelRv5Eri request(settings, dbInfoListP, nParallelism, bDatabase, szRv5Node, szRv5User, szRv5Password,
                          rv5pwCallbackP, RemoveEXCLUDED);
    // Left unset because joinSpecifications fills it, and the list is known non-null from the
    // check above.
    char joined[kJoinedSpecRoom + 1];
    joinSpecifications(*dbInfoListP, joined);
    // None of the password arguments is traced, and bStatistics appears only in the settings.
    AGT_TRACE(TR_ERI,
              "Enter %s,\n  zDbInputList : %s\n  numBuffers : %u\n  bufferSize : %u\n  nParallelism : %u\n"
              "  nSessions : %u\n  bMountWait : %s\n  bOnline : %s\n  bDatabase : %s\n  szVornOptFile : %s\n"
              "  szVornNode : %s\n  szRv5Node : %s\n  szRv5User : %s\n",
              kFunction, joined, numBuffers, bufferSize, nParallelism, nSessions, traceFlag(bMountWait),
              traceFlag(bOnline), traceFlag(bDatabase), textOrNull(szVornOptFile), textOrNull(szVornNode),
              textOrNull(szRv5Node), textOrNull(szRv5User));
    {
        FlagWords words;
        // The entry carries the joined specifications, bDatabase's word, and the options file and
        // node.
        logActivity(kFunction, true, kMsgLogRv5Selective, joined, words.of(bDatabase), textOrNull(szVornOptFile),
                    textOrNull(szVornNode));
    }
    // Publishing, the support test, running, handing on the message and the exit trace all happen
    // in runRv5Request.
    return runRv5Request(kFunction, request, msgBuffer);
}

int eriRv5FullBackup(StatusFunc_t statusFunctionP, void* handle, uint32_t statusMilliSeconds,
                     uint32_t dbBupSizeEstBufPct, uint32_t numBuffers, uint32_t bufferSize, uint32_t nParallelism,
                     uint32_t rv5Buffers, uint32_t rv5BufferSize, uint32_t rv5Parallelism, uint32_t rv5Sessions,
                     uint32_t maxBytesPerTxn, uint16_t maxObjPerTxn, int bMountWait, int bStatistics,
                     int bParallelRV5, const char* szConfigFile, const char* szVornOptFile, const char* szVornNode,
                     const char* szVornPwd, const char* szRv5Node, const char* szRv5User, const char* szRv5Password,
                     QrtPwCallback_t pwCallbackP, QrtPwCallback_t rv5pwCallbackP, char* msgBuffer) {
    // No list argument here, so this member has no early null return.
    static const char* const kFunction = "eriRv5FullBackup";
    // bStatistics goes into the settings only; it appears in neither the trace nor the log entry.
    RequestSettings settings = requestSettings(statusFunctionP, handle, statusMilliSeconds, numBuffers, bufferSize,
                                               bMountWait, szVornOptFile, szVornNode, szVornPwd, szConfigFile,
                                               bStatistics, pwCallbackP);
    // The size-estimate percentage is set only by this member among those shown here.
    settings.sizeEstPct = dbBupSizeEstBufPct;
    // The classic side's nParallelism is stored as the session count. The rv5 buffer, size,
    // parallelism and session counts go to the request constructor instead.
    settings.nSessions = nParallelism;
    // Transaction limits are set before construction, since the request takes settings at that
    // point.
    settings.maxBytesPerTxn = maxBytesPerTxn;
    settings.maxObjPerTxn = maxObjPerTxn;
    // bParallelRV5 is not passed to the request; it reaches only the trace below.
    DKyvFullBackEri request(settings, rv5Buffers, rv5BufferSize, rv5Parallelism, rv5Sessions, szRv5Node, szRv5User,
                            szRv5Password, rv5pwCallbackP);
    AGT_TRACE(TR_ERI,
              "Enter %s,\n  numBuffers : %u\n  bufferSize : %u\n  nParallelism : %u\n  rv5Buffers : %u\n"
              "  rv5BufferSize : %u\n  rv5Parallelism : %u\n  rv5Sessions : %u\n  bMountWait : %s\n"
              "  bParallelRV5 : %s\n  szVornOptFile : %s\n  szVornNode : %s\n  szRv5Node : %s\n  szRv5User : %s\n",
              kFunction, numBuffers, bufferSize, nParallelism, rv5Buffers, rv5BufferSize, rv5Parallelism, rv5Sessions,
              traceFlag(bMountWait), traceFlag(bParallelRV5), textOrNull(szVornOptFile), textOrNull(szVornNode),
              textOrNull(szRv5Node), textOrNull(szRv5User));
    {
        // The third and fifth inserts are fixed words: no subdirectories, RV5-held databases included.
        FlagWords words;
        // The numeric inserts are numBuffers and bufferSize as given. bMountWait is the only
        // caller flag turned into a word.
        logActivity(kFunction, true, kMsgLogRv5FullBackup, numBuffers, bufferSize, words.of(0), words.of(bMountWait),
                    words.of(1), textOrNull(szVornOptFile), textOrNull(szVornNode));
    }
    return runRv5Request(kFunction, request, msgBuffer);
}

int eriRv5ArchiveLog(StatusFunc_t statusFunctionP, void* handle, uint32_t statusMilliSeconds, int bMountWait,
                     const char* szVornOptFile, const char* szVornNode, const char* szVornPwd,
                     const char* szConfigFile, const char* szRv5Node, const char* szRv5User,
                     const char* szRv5Password, QrtPwCallback_t pwCallbackP, QrtPwCallback_t rv5pwCallbackP,
                     char* msgBuffer) {
    static const char* const kFunction = "eriRv5ArchiveLog";
    // Buffers, buffer size and statistics are all 0, since the archive request takes none from the
    // caller. The settings are built inline in the constructor call.
    DKyvArchiveLogRv5Eri request(requestSettings(statusFunctionP, handle, statusMilliSeconds, 0, 0, bMountWait,
                                                 szVornOptFile, szVornNode, szVornPwd, szConfigFile, 0, pwCallbackP),
                                 szRv5Node, szRv5User, szRv5Password, rv5pwCallbackP);
    // This trace includes szConfigFile, which the backup members do not trace.
    AGT_TRACE(TR_ERI,
              "Enter %s,\n  bMountWait : %s\n  szVornOptFile : %s\n  szVornNode : %s\n  szConfigFile : %s\n"
              "  szRv5Node : %s\n  szRv5User : %s\n",
              kFunction, traceFlag(bMountWait), textOrNull(szVornOptFile), textOrNull(szVornNode),
              textOrNull(szConfigFile), textOrNull(szRv5Node), textOrNull(szRv5User));
    // No flag inserts, so no FlagWords is needed; the entry names only the options file and node.
    logActivity(kFunction, true, kMsgLogRv5ArchiveLog, textOrNull(szVornOptFile), textOrNull(szVornNode));
    return runRv5Request(kFunction, request, msgBuffer);
}

int eriRv5InactivateObjs(const char* szVornNode, const char* szVornOptFile, const char* szVornPwd,
                         const char* szKyvServerName, const char* szRv5Database, const char* szRv5Node,
                         const char* szRv5User, const char* /*szRv5Password*/, const char* szConfigFile,
                         QrtPwCallback_t pwCallbackP, QrtPwCallback_t /*rv5pwCallbackP*/, char* msgBuffer,
                         char* text1, char* text2, CLinkedList<Rv5InactLogInfo_t>* inactList, char* text3) {
    static const char* const kFunction = "eriRv5InactivateObjs";
    // No status callback, handle, interval or mount wait: all are zero or null. The RV5 user,
    // password and password callback are not given to the request. text3 gets a room of 9 bytes,
    // or 0 when it is null; text1 and text2 are passed without sizes.
    DKyvInactRv5Eri request(requestSettings(nullptr, nullptr, 0, 0, 0, 0, szVornOptFile, szVornNode, szVornPwd,
                                            szConfigFile, 0, pwCallbackP),
                            szRv5Database, szRv5Node, text1, text2, inactList, text3,
                            text3 != nullptr ? kRv5DbNameTextSize : 0);
    // szKyvServerName reaches only this trace and the log entry, never the request.
    AGT_TRACE(TR_ERI,
              "Enter %s,\n  szVornNode : %s\n  szVornOptFile : %s\n  szKyvServerName : %s\n  szRv5Database : %s\n"
              "  szRv5Node : %s\n  szRv5User : %s\n",
              kFunction, textOrNull(szVornNode), textOrNull(szVornOptFile), textOrNull(szKyvServerName),
              textOrNull(szRv5Database), textOrNull(szRv5Node), textOrNull(szRv5User));
    logActivity(kFunction, true, kMsgLogInactivate, textOrNull(szVornNode), textOrNull(szVornOptFile),
                textOrNull(szKyvServerName));
    // The caller's texts and inactList are filled only if the request runs. Without RV5 support
    // they stay as the caller left them.
    return runRv5Request(kFunction, request, msgBuffer);
}

int eriRv5Activatedbs(StatusFunc_t statusFunctionP, void* handle, uint32_t statusMilliSeconds,
                      CLinkedList<dbInfo_s>* dbInfoListP, CLinkedList<S_qryRespBackupData>* KyvPendingListP,
                      int bMountWait, int bPick, int bInactive, int bIsolate, int bLockGroup, int bReplace,
                      uint32_t waitTime, const char* szIntoPath, const char* szVornOptFile, const char* szVornNode,
                      const char* szVornPwd, const char* szConfigFile, const char* szRv5Node, const char* /*text1*/,
                      const char* /*text2*/, const char* /*text3*/, const char* szRv5AltDbName,
                      KyvPickCallback_t pickCallbackP, QrtPwCallback_t pwCallbackP, char* msgBuffer) {
    static const char* const kFunction = "eriRv5Activatedbs";
    // Checked before the request is built, since the constructor receives dbInfoListP and
    // joinSpecifications dereferences it.
    if (dbInfoListP == nullptr) return RC_INTERNAL_ERROR;
    // text1, text2 and text3 are unused. szRv5AltDbName goes to the request unconditionally,
    // whatever bInactive or the pending list say.
    DKyvActivateRv5Eri request(requestSettings(statusFunctionP, handle, statusMilliSeconds, 0, 0, bMountWait,
                                               szVornOptFile, szVornNode, szVornPwd, szConfigFile, 0, pwCallbackP),
                               dbInfoListP, KyvPendingListP, bPick, bInactive, bIsolate, bLockGroup, bReplace, waitTime,
                               szIntoPath, szRv5AltDbName, szRv5Node, pickCallbackP);
    char joined[kJoinedSpecRoom + 1];
    joinSpecifications(*dbInfoListP, joined);
    // The alternate database only when the activation reads the pending list itself.
    const char* alternate = bInactive != 0 || KyvPendingListP != nullptr ? "" : textOrNull(szRv5AltDbName);
    // The trace shows szRv5AltDbName as given, unlike the log entry below, which may blank it.
    AGT_TRACE(TR_ERI,
              "Enter %s,\n  zDbInputList : %s\n  bMountWait : %s\n  bPick : %s\n  bInactive : %s\n"
              "  bIsolate : %s\n  bLockGroup : %s\n  bReplace : %s\n  waitTime : %u\n  szIntoPath : %s\n"
              "  szRv5Node : %s\n  szRv5AltDbName : %s\n",
              kFunction, joined, traceFlag(bMountWait), traceFlag(bPick), traceFlag(bInactive), traceFlag(bIsolate),
              traceFlag(bLockGroup), traceFlag(bReplace), waitTime, textOrNull(szIntoPath), textOrNull(szRv5Node),
              textOrNull(szRv5AltDbName));
    {
        FlagWords words;
        // The alternate insert works because || binds tighter than ?:, so either condition gives
        // "". For example, bInactive 0 with no pending list logs the given name, while bInactive
        // 1, or any non-null pending list, logs an empty text.
        logActivity(kFunction, true, kMsgLogRv5Activate, joined, textOrNull(szIntoPath), alternate, words.of(bPick),
                    words.of(bInactive), words.of(bReplace), words.of(bLockGroup), words.of(bIsolate));
    }
    return runRv5Request(kFunction, request, msgBuffer);
}

int eriRv5Restore(StatusFunc_t statusFunctionP, void* handle, CLinkedList<dbInfo_s>* dbInfoListP,
                  CLinkedList<S_qryRespBackupData>* VornBUInfoListP, uint32_t statusMilliSeconds,
                  uint32_t numBuffers, uint32_t bufferSize, uint32_t parallelism, uint32_t sessions, int bMountWait,
                  int bActivate, int bPick, int bReplace, int bDatabase, int bInplace, int bStatistics, int bPrepare,
                  const char* szServerName, const char* szRv5Database, const char* szRestoreIntoPath,
                  const char* szVornOptFile, const char* szVornNode, const char* szVornPwd, const char* szConfigFile,
                  const char* szRv5AltDbName, const char* szContainerPath, const char* szLogPath,
                  const char* szRv5Node, const char* szRv5User, const char* szRv5Password, nfDate* pointInTime,
                  KyvPickCallback_t pickCallbackP, QrtPwCallback_t pwCallbackP, QrtPwCallback_t rv5pwCallbackP,
                  char* msgBuffer) {
    static const char* const kFunction = "eriRv5Restore";
    // A null list returns the internal error before any trace or log entry.
    if (dbInfoListP == nullptr) return RC_INTERNAL_ERROR;
    RequestSettings settings =
        requestSettings(statusFunctionP, handle, statusMilliSeconds, numBuffers, bufferSize, bMountWait, szVornOptFile,
                        szVornNode, szVornPwd, szConfigFile, bStatistics, pwCallbackP);
    // Only sessions is set afterwards. parallelism goes to the request constructor, not to the
    // settings.
    settings.nSessions = sessions;
    // Both password callbacks are used: pwCallbackP through the settings and rv5pwCallbackP
    // through the request.
    DKyvRestRv5Eri request(settings, dbInfoListP, VornBUInfoListP, szRv5AltDbName, parallelism, bActivate, bPick,
                           bReplace, bDatabase, bInplace, bPrepare, szServerName, szRv5Database, szRestoreIntoPath,
                           szContainerPath, szLogPath, szRv5Node, szRv5User, szRv5Password, pointInTime, pickCallbackP,
                           rv5pwCallbackP);
    char joined[kJoinedSpecRoom + 1];
    joinSpecifications(*dbInfoListP, joined);
    // The date text is made once and used by both the trace and the second log entry.
    char dateText[DATE_TIME_TEXT_SIZE];
    dateTextOf(pointInTime, dateText);
    AGT_TRACE(TR_ERI,
              "Enter %s,\n  zDbInputList : %s\n  numBuffers : %u\n  bufferSize : %u\n  parallelism : %u\n"
              "  sessions : %u\n  bMountWait : %s\n  bActivate : %s\n  bPick : %s\n  bReplace : %s\n"
              "  bDatabase : %s\n  bInplace : %s\n  bPrepare : %s\n  szServerName : %s\n  szRv5Database : %s\n"
              "  szRestoreIntoPath : %s\n  szRv5AltDbName : %s\n  szContainerPath : %s\n  logPath : %s\n"
              "  pointInTime : %s\n  szRv5Node : %s\n  szRv5User : %s\n",
              kFunction, joined, numBuffers, bufferSize, parallelism, sessions, traceFlag(bMountWait),
              traceFlag(bActivate), traceFlag(bPick), traceFlag(bReplace), traceFlag(bDatabase), traceFlag(bInplace),
              traceFlag(bPrepare), textOrNull(szServerName), textOrNull(szRv5Database), textOrNull(szRestoreIntoPath),
              textOrNull(szRv5AltDbName), textOrNull(szContainerPath), textOrNull(szLogPath), dateText,
              textOrNull(szRv5Node), textOrNull(szRv5User));
    {
        // Two entries; only the second one's failure is reported.
        FlagWords words;
        // The first entry holds the specifications, bDatabase's word and the four path and name
        // texts.
        logActivity(kFunction, false, kMsgLogRv5Restore, joined, words.of(bDatabase), textOrNull(szRv5AltDbName),
                    textOrNull(szRestoreIntoPath), textOrNull(szLogPath), textOrNull(szContainerPath));
        // The second entry holds the remaining flags, the date text, the database and server
        // names, and the options file and node.
        logActivity(kFunction, true, kMsgLogRv5RestoreMore, words.of(bInplace), words.of(bPick), dateText,
                    textOrNull(szRv5Database), textOrNull(szServerName), words.of(bPrepare), words.of(bReplace),
                    textOrNull(szVornOptFile), textOrNull(szVornNode));
    }
    return runRv5Request(kFunction, request, msgBuffer);
}

int eriRv5RollForward(StatusFunc_t statusFunctionP, void* handle, uint32_t statusMilliSeconds,
                      CLinkedList<dbInfo_s>* dbInfoListP, CLinkedList<S_qryRespBackupData>* KyvPendingListP,
                      int bApplylogs, int bPick, int bPrepare, const char* szRv5AltDbName, const char* szVornOptFile,
                      const char* szVornNode, const char* szVornPwd, const char* szConfigFile,
                      const char* szRv5LogTarget, const char* szRv5Node, const char* szRv5User,
                      const char* szRv5Password, nfDate* pointInTime, KyvPickCallback_t pickCallbackP,
                      QrtPwCallback_t pwCallbackP, QrtPwCallback_t rv5pwCallbackP, char* text1, char* text2,
                      char* text3, char* msgBuffer) {
    // The name is used for the trace lines, the log entry and the exit trace in runRv5Request.
    static const char* const kFunction = "eriRv5RollForward";
    if (dbInfoListP == nullptr) return RC_INTERNAL_ERROR;
    // Mount wait, buffers and statistics are 0, since the roll-forward takes none from the caller.
    // Each text is given 256 bytes for a log name or 9 for the database name, or a size of 0 when
    // its pointer is null. szRv5Node is traced but not passed to the request.
    DKyvRollForwardEri request(requestSettings(statusFunctionP, handle, statusMilliSeconds, 0, 0, 0, szVornOptFile,
                                               szVornNode, szVornPwd, szConfigFile, 0, pwCallbackP),
                               dbInfoListP, KyvPendingListP, bApplylogs, bPick, bPrepare, szRv5AltDbName,
                               szRv5LogTarget, szRv5User, szRv5Password, pointInTime, text1,
                               text1 != nullptr ? kRv5LogNameTextSize : 0, text2,
                               text2 != nullptr ? kRv5LogNameTextSize : 0, text3,
                               text3 != nullptr ? kRv5DbNameTextSize : 0, pickCallbackP, rv5pwCallbackP);
    // Filled only after the null check above, since joinSpecifications reads the list.
    char joined[kJoinedSpecRoom + 1];
    joinSpecifications(*dbInfoListP, joined);
    char dateText[DATE_TIME_TEXT_SIZE];
    // pointInTime goes to the request as given, and only its text form is traced and logged.
    dateTextOf(pointInTime, dateText);
    AGT_TRACE(TR_ERI,
              "Enter %s,\n  zDbInputList : %s\n  bApplylogs : %s\n  bPick : %s\n  bPrepare : %s\n"
              "  szRv5AltDbName : %s\n  szRv5LogTarget : %s\n  pointInTime : %s\n  szRv5Node : %s\n"
              "  szRv5User : %s\n",
              kFunction, joined, traceFlag(bApplylogs), traceFlag(bPick), traceFlag(bPrepare),
              textOrNull(szRv5AltDbName), textOrNull(szRv5LogTarget), dateText, textOrNull(szRv5Node),
              textOrNull(szRv5User));
    {
        FlagWords words;
        // bApplylogs, bPrepare and bPick appear as words; the alternate name and log target are
        // left out of this entry.
        logActivity(kFunction, true, kMsgLogRv5RollForward, joined, words.of(bApplylogs), dateText,
                    words.of(bPrepare), words.of(bPick));
    }
    // text1, text2 and text3 are written only if the request runs; without RV5 support they keep
    // their old contents.
    return runRv5Request(kFunction, request, msgBuffer);
}
