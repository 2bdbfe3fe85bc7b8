// Data mover: the log backup run (one transaction-log extent into one storage object).
#include "datamover/backuplog.h"

#include <cstring>

#include "agent/agenttrace.h"
#include "common/unx/pkfile.h"
#include "common/ut/bounded.h"
#include "common/ut/firstfailure.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "datamover/byteio.h"
#include "formats/objinfo.h"
#include "formats/objnames.h"
#include "datamover/storageanswer.h"
#include "storage/queryeri.h"
#include "storage/serverlog.h"

namespace {

// The consumer's local text for storage answers that may not replace an earlier failure's.
constexpr size_t kLocalTextSize = kQrtRequestTextSize + 1;

// Copies text into field[size] when it fits whole; otherwise leaves the field empty. True
// when it fit (a null text is the empty text and fits).
bool copyWhole(char* field, size_t size, const char* text) {
    if (utCopy(field, size, text) == 0) return true;
    // Clearing the field makes a value that is too long look empty, so run's completeness check
    // refuses it rather than sending a shortened path or name.
    field[0] = '\0';
    return false;
}

}  // namespace

CBackupLog::CBackupLog(unsigned numBuffers, unsigned bufferSize) : CPcm(numBuffers, bufferSize) {
    AGT_TRACE(TR_PCM, "Enter/Exit CBackupLog::CBackupLog\n");
    setSides("Kyvora", "VKR");
    m_LogPath[0] = '\0';
    m_FsName[0] = '\0';
    // m_LogId has no default initializer, unlike most members, so it is zeroed here until run
    // assigns it.
    memset(&m_LogId, 0, sizeof m_LogId);
}

// Every argument is copied into members before any thread starts, because the producer and
// consumer read the path, name, handle and session from the object rather than from run's
// parameters.
int CBackupLog::run(unsigned statusMilliSeconds, StatusCallBack* statusFunctionP, KyvServerInfo_t* kyvServerInfo,
                    ApiSessInfo* qrtSessInfo, int bMountWait, int& cancelled, uint32_t qrtHandle, const char* fsName,
                    int activeLog, uint32_t logNumber, const char* logPath, UNIVERSALDOCID logId,
                    int bRetryUncompressed) {
    AGT_TRACE(TR_PCM,
              "Enter CBackupLog::run, status function %p, mount wait %d, handle %u, file space %s, active %d, "
              "log number %08X, path %s, retry uncompressed %d\n",
              static_cast<void*>(statusFunctionP), bMountWait, qrtHandle, getNullString(fsName), activeLog, logNumber,
              getNullString(logPath), bRetryUncompressed);
    // The run timer also covers a run that is refused as incomplete.
    m_RunTimer.startTimer();
    m_KyvServerInfoP = kyvServerInfo;
    m_QrtSessInfoP = qrtSessInfo;
    m_QrtHandle = qrtHandle;
    m_MountWait = bMountWait;
    m_ActiveLog = activeLog;
    m_LogNumber = logNumber;
    m_LogId = logId;
    m_RetryUncompressed = bRetryUncompressed;
    // A path or name that does not fit whole is refused, never used cut.
    const bool pathFits = copyWhole(m_LogPath, sizeof m_LogPath, logPath);
    const bool fsFits = copyWhole(m_FsName, sizeof m_FsName, fsName);

    // Because copyWhole empties an over-long value, the empty-string tests here also catch it: a
    // 1025-character path leaves m_LogPath empty, so complete is false.
    const bool complete = m_KyvServerInfoP != nullptr && m_QrtSessInfoP != nullptr && m_QrtHandle != 0 &&
                          m_LogPath[0] != '\0' && m_FsName[0] != '\0';
    // This only traces which argument was missing; the refusal itself is left to runWhenComplete,
    // which receives complete.
    if (!complete)
        AGT_TRACE(TR_PCM,
                  "CBackupLog::run: a required parameter was not passed: server info %p, session info %p, "
                  "handle %u, file space \"%s\" (%s), log path \"%s\" (%s)\n",
                  static_cast<void*>(m_KyvServerInfoP), static_cast<void*>(m_QrtSessInfoP), m_QrtHandle, m_FsName,
                  fsFits ? "fits" : "longer than 1024 characters", m_LogPath,
                  pathFits ? "fits" : "longer than 1024 characters");
    const int rc = runWhenComplete(complete, statusMilliSeconds, cancelled);
    m_RunTimer.endTimer();
    AGT_TRACE(TR_PCM, "Exit CBackupLog::run, rc = %d, bytes written %llu\n", rc,
              static_cast<unsigned long long>(m_BytesWritten.load()));
    return rc;
}

int CBackupLog::producer() {
    AGT_TRACE(TR_PCM, "Enter CBackupLog::producer, file %s\n", m_LogPath);
    m_ProducerTimer.startTimer();
    // A run that is already cancelled skips reading the file and hands 0 to endProducer.
    const int rc = endProducer(isCancelled() ? 0 : produceFromFile(*this, m_LogPath));
    m_ProducerTimer.endTimer();
    AGT_TRACE(TR_PCM, "Exit CBackupLog::producer, rc = %d\n", rc);
    return rc;
}

int CBackupLog::buildObjectName(S_qrtObjName& name) {
    // Zeroing the name first gives each of its fields a terminator before any builder writes to
    // it.
    memset(&name, 0, sizeof name);
    const char delimiter = m_QrtSessInfoP->dirDelimiter;
    // A file-space name that does not fit name.fs yields RC_FSNAME_TOO_LONG, and the high- and
    // low-level builders still run afterwards.
    CFirstFailureRc rc(utCopy(name.fs, sizeof name.fs, m_FsName) == 0 ? 0 : static_cast<int>(RC_FSNAME_TOO_LONG));
    rc = buildLogHl(name.hl, delimiter, &m_LogNumber, &m_LogId);
    rc = extractLl(name.ll, m_LogPath, delimiter);
    name.objType = QRT_OBJ_FILE;
    // The trace shows all three parts of the name even when one of the steps failed.
    AGT_TRACE(TR_PCM, "CBackupLog: object %s %s %s, rc = %d\n", name.fs, name.hl, name.ll, static_cast<int>(rc));
    return rc;
}

int CBackupLog::takeExtentSize() {
    uint64_t size = 0;
    const int rc = pkFSize(m_LogPath, &size);
    // On failure the expected size becomes 0, so no size from an earlier run with this object
    // remains.
    m_ExpectedBytes = rc == 0 ? size : 0;
    if (rc != 0)
        qrtCatalogText(rc, m_ConsumerErrorMsgP, static_cast<size_t>(m_ConsumerErrorMsgLen) + 1,
                       ShownName(m_LogPath).text);
    return rc;
}

int CBackupLog::bindClass(S_qrtObjName& name, mcBindKey& key) {
    memset(&key, 0, sizeof key);
    key.stVersion = QRT_MCBINDKEY_VERSION;
    const int code = gQrtApiObjP->dqrtBindMC(&m_ConsumerApiStatus, m_QrtHandle, &name, QRT_SEND_BACKUP, &key);
    if (code != 0) {
        storageAnswerText(&m_ConsumerApiStatus, m_QrtHandle, code, m_ConsumerErrorMsgP, m_ConsumerErrorMsgLen);
        // bindCallRc maps the binding's storage code to the run's code, for example 185 to 1302 as
        // the header lists.
        return bindCallRc(code);
    }
    AGT_TRACE(TR_PCM, "CBackupLog: management class %s, backup copy group %u, destination %s\n", key.mcName,
              key.backup_cg_exists, key.backup_copy_dest);
    // A binding can succeed while the class has no backup copy group; only backup_cg_exists == 1
    // lets the send go ahead.
    return key.backup_cg_exists == 1 ? 0 : static_cast<int>(RC_LOG_NO_COPY_GROUP);
}

int CBackupLog::sendObject(S_qrtObjName& name, const mcBindKey& key, const qrtApiVersion& apiVersion,
                           qrtSendType sendType, bool& streamSent) {
    logObjInfo_s info;
    memset(&info, 0, sizeof info);
    setObjInfoHeader(info, objInfoApiVersion_s{apiVersion.version, apiVersion.release, apiVersion.level},
                     m_KyvServerInfoP->buildNumber, m_KyvServerInfoP->logStyle);
    info.activeLog = static_cast<uint32_t>(m_ActiveLog);
    // The 60-byte buffer is zeroed before writeObjInfo runs, so the bytes after the record stay
    // zero.
    unsigned char infoBytes[kLogObjInfoLength];
    memset(infoBytes, 0, sizeof infoBytes);
    writeObjInfo(infoBytes, info);

    // mcName is a writable copy because attr.mcNameP takes a char pointer, while key is passed in
    // as const.
    char mcName[sizeof key.mcName];
    utCopy(mcName, sizeof mcName, key.mcName);
    const uint64_t size = m_ExpectedBytes.load();
    ObjAttr attr;
    memset(&attr, 0, sizeof attr);
    attr.stVersion = QRT_OBJATTR_VERSION;
    // The 64-bit size is split into two 32-bit halves: 4294967312 bytes gives {1, 16}.
    attr.sizeEstimate = dsStruct64_t{static_cast<uint32_t>(size >> 32), static_cast<uint32_t>(size)};
    attr.objCompressed = m_RetryUncompressed == 1 ? 1 : 0;
    attr.objInfoLength = kLogObjInfoLength;
    attr.objInfo = reinterpret_cast<char*>(infoBytes);
    attr.mcNameP = mcName;

    const int code = gQrtApiObjP->dqrtSendObj(&m_ConsumerApiStatus, m_QrtHandle, sendType, nullptr, &name, &attr,
                                              nullptr);
    // When SendObj fails no data has been sent, so no end call is made.
    if (code != 0) {
        storageAnswerText(&m_ConsumerApiStatus, m_QrtHandle, code, m_ConsumerErrorMsgP, m_ConsumerErrorMsgLen);
        return storageCallRc(code);
    }
    CFirstFailureRc rc;
    // A cancel after the object was opened sends no data and leaves streamSent false, yet
    // EndSendObj still runs so the object is closed.
    if (!isCancelled()) {
        rc = consumeToVorn(*this, m_QrtHandle);
        streamSent = rc == 0;
    }
    const int endCode = gQrtApiObjP->dqrtEndSendObj(&m_ConsumerApiStatus, m_QrtHandle);
    if (endCode != 0) {
        // The end's text goes into a local buffer first, so it replaces the consumer's text only
        // when nothing has failed yet; a failed data send keeps its own code and text.
        char text[kLocalTextSize];
        storageAnswerText(&m_ConsumerApiStatus, m_QrtHandle, endCode, text, kLocalTextSize - 1);
        if (rc == 0) {
            m_ConsumerErrorMsgP[0] = '\0';
            utAppend(m_ConsumerErrorMsgP, static_cast<size_t>(m_ConsumerErrorMsgLen) + 1, text);
            rc = endObjectRc(endCode);
        }
    }
    return rc;
}

int CBackupLog::endTransaction(int result, bool streamSent, unsigned char& vote) {
    // A 157 leaves the outcome to the transaction's end: commit, and let its answer decide.
    const bool answered157 = result == RC_TXN_REFUSED;
    if (answered157) result = 0;
    // The vote goes back through the reference; consumer uses it to choose between 5204 and 5205.
    vote = result == 0 ? QRT_VOTE_COMMIT : QRT_VOTE_ABORT;
    unsigned short reason = 0;
    const int code = gQrtApiObjP->dqrtEndTxn(&m_ConsumerApiStatus, m_QrtHandle, vote, &reason);
    AGT_TRACE(TR_PCM, "CBackupLog: transaction ended with vote %u: code %d, reason %u\n", vote, code, reason);
    if (!txnEndedWell(code, reason)) {
        char text[kLocalTextSize];
        storageAnswerText(&m_ConsumerApiStatus, m_QrtHandle, txnEndTextCode(code, reason), text, kLocalTextSize - 1);
        // Only a run with no failure so far takes the end's text and RC_STORAGE_FAILED; a run that
        // failed earlier (result 115, say) keeps 115. A 157 that was reset to 0 above becomes 418
        // here if the commit also fails.
        if (result == 0) {
            utCopy(m_ConsumerErrorMsgP, static_cast<size_t>(m_ConsumerErrorMsgLen) + 1, text);
            result = RC_STORAGE_FAILED;
        }
    } else if (answered157 && !streamSent) {
        // The server took the commit although the object was not sent whole: not archived.
        // The consumer's text still holds the 157's.
        result = RC_TXN_REFUSED;
    }
    return result;
}

// Each step runs only while the run is not cancelled and the steps before it succeeded. The
// transaction is ended whenever it was begun, and 5204 or 5205 is written whenever 5203 was
// attempted.
int CBackupLog::consumer() {
    AGT_TRACE(TR_PCM, "Enter CBackupLog::consumer\n");
    m_ConsumerTimer.startTimer();
    CFirstFailureRc rc;
    qrtSendType sendType = QRT_SEND_BACKUP;
    qrtApiVersion apiVersion;
    memset(&apiVersion, 0, sizeof apiVersion);
    S_qrtObjName name;
    memset(&name, 0, sizeof name);
    bool messageDue = false;  // 5203 went out: 5204 or 5205 follows
    bool txnOpen = false;
    bool streamSent = false;  // the whole stream went into the object
    unsigned char vote = 0;
    char logText[kLocalTextSize];
    // The server name is read without a check; run has already refused a null m_KyvServerInfoP.
    const char* serverName = m_KyvServerInfoP->serverName;

    if (!isCancelled()) {
        // Only a bMountWait of exactly 1 chooses the mount-wait send type.
        sendType = m_MountWait == 1 ? QRT_SEND_BACKUP_MOUNTWAIT : QRT_SEND_BACKUP;
        gQrtApiObjP->dqrtQueryApiVersion(&m_ConsumerApiStatus, &apiVersion);
    }
    if (!isCancelled()) rc = buildObjectName(name);
    if (!isCancelled() && rc == 0) rc = takeExtentSize();
    if (!isCancelled() && rc == 0) {
        (void)writeVornServerLog(&m_ConsumerApiStatus, logText, m_QrtHandle, kMsgLogArchiveStarted, m_LogPath,
                                 serverName);
        // This is set even if the write failed, so a closing message follows every 5203 attempt.
        messageDue = true;
        if (!isCancelled()) {
            const int code = gQrtApiObjP->dqrtBeginTxn(&m_ConsumerApiStatus, m_QrtHandle);
            if (code == 0) {
                txnOpen = true;
            } else {
                storageAnswerText(&m_ConsumerApiStatus, m_QrtHandle, code, m_ConsumerErrorMsgP,
                                  m_ConsumerErrorMsgLen);
                // storageCallRc maps a failed begin to the run's code, for example 157 to 1304 as
                // the header lists.
                rc = storageCallRc(code);
            }
        }
        // key is declared outside the calls so that sendObject receives the class that bindClass
        // bound.
        mcBindKey key{};
        if (txnOpen && !isCancelled()) rc = bindClass(name, key);
        if (txnOpen && rc == 0 && !isCancelled()) rc = sendObject(name, key, apiVersion, sendType, streamSent);
    }
    int result = rc;
    // A cancel that produced no code of its own becomes RC_RUN_CANCELLED, so a cancelled run never
    // counts as committed and its transaction is aborted.
    if (isCancelled() && result == 0) result = RC_RUN_CANCELLED;
    // Whatever failed after BeginTxn, the transaction is ended here, so none stays open on the
    // caller's session.
    if (txnOpen) result = endTransaction(result, streamSent, vote);
    if (messageDue) {
        // 5204 needs both a commit vote and result 0: a 157 with a stream that was not sent whole
        // commits but returns RC_TXN_REFUSED, so 5205 is written.
        const int message = vote == QRT_VOTE_COMMIT && result == 0 ? kMsgLogArchived : kMsgLogNotArchived;
        (void)writeVornServerLog(&m_ConsumerApiStatus, logText, m_QrtHandle, message, m_LogPath, serverName);
    }
    // Any non-zero result, including a cancel, calls cancel().
    if (result != 0) cancel();
    m_ConsumerTimer.endTimer();
    AGT_TRACE(TR_PCM, "Exit CBackupLog::consumer, rc = %d\n", result);
    return result;
}
