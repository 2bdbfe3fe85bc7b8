// Database backup and log archiving: one archiving pass over the mail server's
// transaction-log extents, by the disk's high and low marks.
#include "backup/archivepass.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "agent/agenttrace.h"
#include "agent/linkedlist.h"
#include "agent/processobjects.h"
#include "agent/rcmessage.h"
#include "agent/rootonlytext.h"
#include "common/unx/pkfile.h"
#include "common/unx/psenv.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "datamover/backuplog.h"
#include "formats/objnames.h"
#include "mailapi/kyvapi.h"
#include "query/requestcore.h"
#include "storage/filespace.h"
#include "storage/queryeri.h"
#include "storage/serverlog.h"

namespace {

// The query is held atomically, so setLogDiskSizeQuery's exchange and computeMarks' load each see
// a whole pointer. It starts as psGetDiskSize.
std::atomic<LogDiskSizeQuery_t> gDiskSizeQuery{psGetDiskSize};

// The file-space key of the log objects.
constexpr const char* kLogFsKey = ".KYVLOGS";

// What one answer of the server's hand-out calls gives the pass.
enum class HandOut {
    Taken,      // a record was appended
    NoMore,     // 5086 for an active log that may not be taken: no more extents
    Failed,     // the pass fails (rc set)
};

// The working values of one pass and its steps. Lives for one call of backupLogs.
class ArchivePass {
public:
    // The output references are bound to the caller's variables, so run writes the totals straight
    // into them. m_fsName stays empty until startFileSpace builds it.
    ArchivePass(uint32_t statusMilliSeconds, StatusCallBack* statusFunctionP, KyvServerInfo_t& kyvServerInfo,
                ApiSessInfo& qrtSessInfo, optStruct& sessOptions, int bBackupActiveLog, int bMountWait,
                int& cancelled, uint32_t qrtHandle, threshold_s threshold, double& elapsedSeconds, uint64_t& bytes,
                uint32_t& logsBackedUp, uint32_t& logsEligible, int bStatistics, char* msgBuffer)
        : m_statusMilliSeconds(statusMilliSeconds), m_statusFunctionP(statusFunctionP),
          m_kyvServerInfo(kyvServerInfo), m_qrtSessInfo(qrtSessInfo), m_sessOptions(sessOptions),
          m_bBackupActiveLog(bBackupActiveLog), m_bMountWait(bMountWait), m_cancelled(cancelled),
          m_qrtHandle(qrtHandle), m_threshold(threshold), m_elapsedSeconds(elapsedSeconds), m_bytes(bytes),
          m_logsBackedUp(logsBackedUp), m_logsEligible(logsEligible), m_bStatistics(bStatistics),
          m_msgBuffer(msgBuffer) {
        m_fsName[0] = '\0';
    }

    int run(uint32_t bufferSize, uint32_t numBuffers);

private:
    // The same int is also handed to each CBackupLog run, so every read and write here goes
    // through sequentially consistent atomic builtins.
    bool isCancelled() const { return __atomic_load_n(&m_cancelled, __ATOMIC_SEQ_CST) == 1; }
    void cancel() { __atomic_store_n(&m_cancelled, 1, __ATOMIC_SEQ_CST); }
    // The caller's answer to a begin or end record; 415 cancels the pass.
    void statusAnswer(int answer) {
        if (answer == kStatusAnswerCancel) cancel();
    }

    // The mail server's text for code (low 14 bits) into text[size].
    void mailText(int code, char* text, size_t size);
    // The mail server refused a call of the pass: its text into the message buffer, message
    // 5241 to the storage server. Sets and returns 416.
    int mailFailure(int code);
    // The answer of a hand-out call for record: 0 appends it; 5086 appends it as the active
    // log when that may be taken, else ends the hand-out (first: fails the pass).
    HandOut takeHandOut(int answer, logFileData_s& record, bool first);
    int collectFirst();
    // One get-next call (collection and refill). True when a record was appended.
    bool fetchNext();
    int computeMarks();
    // Subtracts m_activeLogUnknown, which stays 1 until the active log is taken, so one slot is
    // kept free for it; the result is clamped at 0. Example: m_thresholdHigh 80 gives a mark of 79
    // until the active log is appended, then 80.
    int32_t highMark() const { return std::max(m_thresholdHigh - m_activeLogUnknown, 0); }
    int32_t lowMark() const { return std::max(m_thresholdLow - m_activeLogUnknown, 0); }
    // Lowering the low mark lets the archiving loop drain one more extent. Repeated failures can
    // bring it down to 0 but never below.
    void lowerLowMark() {
        if (m_thresholdLow > 0) m_thresholdLow--;
    }
    void startFileSpace();
    // Archives record once. True when the same record is to be sent again (uncompressed).
    bool archive(logFileData_s& record);
    void reportDone(const logFileData_s& record);
    void endPass();

    uint32_t m_statusMilliSeconds;
    StatusCallBack* m_statusFunctionP;
    KyvServerInfo_t& m_kyvServerInfo;
    ApiSessInfo& m_qrtSessInfo;
    optStruct& m_sessOptions;
    int m_bBackupActiveLog;
    int m_bMountWait;
    int& m_cancelled;
    uint32_t m_qrtHandle;
    threshold_s m_threshold;
    double& m_elapsedSeconds;
    uint64_t& m_bytes;
    uint32_t& m_logsBackedUp;
    uint32_t& m_logsEligible;
    int m_bStatistics;
    char* m_msgBuffer;

    DKyvApiStatus m_mailStatus;
    DQrtApiStatus m_qrtStatus;
    CLinkedList<logFileData_s> m_logFileDataList;
    std::unique_ptr<CBackupLog> m_run;
    int m_rc = 0;
    bool m_archivingBegun = false;
    int32_t m_activeLogUnknown = 1;
    uint32_t m_maxLogFiles = 0;
    int32_t m_thresholdHigh = 0;
    int32_t m_thresholdLow = 0;
    int m_getNextRc = 0;
    uint32_t m_attempted = 0;
    bool m_doneFailure = false;
    bool m_fsDatesStarted = false;
    char m_fsName[QRT_MAX_FSNAME_LENGTH + 1];
};

// Only the low status bits select the message. The length passed is the smaller of size and
// kKyvErrorTextSize, cut to 16 bits. The text is emptied first, so it holds nothing stale if the
// load writes nothing.
void ArchivePass::mailText(int code, char* text, size_t size) {
    text[0] = '\0';
    gKyvApiObjP->dSysLoadString(&m_mailStatus, 0, static_cast<uint16_t>(code & TELVA_STATUS_MASK), text,
                                static_cast<uint16_t>(std::min<size_t>(size, kKyvErrorTextSize)));
}

// Overwrites m_rc even when a code is already set; endPass calls this only when no code is set.
// The result of writing the 5241 message is only traced.
int ArchivePass::mailFailure(int code) {
    mailText(code, m_msgBuffer, kRequestTextSize);
    char storageText[kQrtRequestTextSize];
    const int logRc = writeVornServerLog(&m_qrtStatus, storageText, m_qrtHandle, kMsgMailServerError, m_msgBuffer);
    AGT_TRACE(TR_ERI, "backupLogs: the mail server answered %d: %s (message 5241 sent: %d)\n", code, m_msgBuffer,
              logRc);
    m_rc = RC_MAIL_CALL_FAILED;
    return m_rc;
}

// Only the configured low percentage decides whether the active log may be taken, not the lowered
// mark. Taking it sets m_activeLogUnknown to 0, which stops both the collection loop and the
// refill in run.
HandOut ArchivePass::takeHandOut(int answer, logFileData_s& record, bool first) {
    AGT_TRACE(TR_ERI, "backupLogs: hand-out answer %d, extent %08X, path %s\n", answer, record.logNumber,
              record.logPath);
    const bool activeLog = answer == ERR_TELVA_ACTIVE_LOG;
    if (activeLog && record.logPath[0] != '\0' && m_bBackupActiveLog == 1 && m_threshold.low == 0) {
        // The active log, taken as a full extent; nothing is handed out after it.
        record.activeLog = 1;
        m_activeLogUnknown = 0;
    } else if (activeLog && !first) {
        m_getNextRc = answer;
        return HandOut::NoMore;
    } else if (answer != 0) {
        if (!first) m_getNextRc = answer;
        mailFailure(answer);
        return HandOut::Failed;
    }
    // The record is appended as a copy. Any non-zero answer from addTail is taken as out of
    // memory.
    if (m_logFileDataList.addTail(record) != 0) {
        m_rc = RC_NO_MEMORY;
        return HandOut::Failed;
    }
    return HandOut::Taken;
}

// The first hand-out must yield a record; any other answer, including an active log that may not
// be taken, fails the whole pass.
int ArchivePass::collectFirst() {
    logFileData_s record;
    memset(&record, 0, sizeof record);
    const int answer =
        gKyvApiObjP->dQFBGetFirstLogToArchive(&m_mailStatus, &record.logId, &record.logNumber, record.logPath);
    takeHandOut(answer, record, true);
    return m_rc;
}

// The result is used only by the refill in run, to add one to the eligible count for each record
// it appends.
bool ArchivePass::fetchNext() {
    logFileData_s record;
    memset(&record, 0, sizeof record);
    const int answer =
        gKyvApiObjP->dQFBGetNextLogToArchive(&m_mailStatus, &record.logId, &record.logNumber, record.logPath);
    return takeHandOut(answer, record, false) == HandOut::Taken;
}

// A high percentage of 0 or less sets both marks to 0. Then collection stops after the first
// extent, archiving is always due, and each archived extent is followed by one fetch, so every
// offered extent is archived one at a time.
int ArchivePass::computeMarks() {
    if (m_threshold.high <= 0) {
        m_thresholdHigh = m_thresholdLow = 0;
        return 0;
    }
    // The list is never empty here: computeMarks is called only after collectFirst has appended a
    // record without failing.
    const char* firstPath = m_logFileDataList.getFirst()->logPath;
    uint64_t diskBytes = 0;
    int rc = gDiskSizeQuery.load()(firstPath, &diskBytes);
    uint64_t extentBytes = 0;
    if (rc == 0) rc = pkFSize(firstPath, &extentBytes);
    if (rc != 0) {
        agentRcText(rc, m_msgBuffer, kRequestTextSize, ShownName(firstPath).text);
        m_rc = rc;
        return m_rc;
    }
    // Dividing by the larger percentage caps maxLogFiles so that maxLogFiles times either positive
    // percentage stays within 32 bits. Example: a 1,000,000,000-byte disk with 10,000,000-byte
    // extents fits 100, below the cap 4294967295/80 = 53687091; percentages 80 and 40 give marks
    // 80 and 40.
    const uint32_t larger = static_cast<uint32_t>(std::max(m_threshold.high, m_threshold.low));
    m_maxLogFiles = 4294967295u / larger;
    // An extent of size 0 counts as 0 fitting extents, which makes both marks 0.
    const uint64_t fitting = extentBytes == 0 ? 0 : diskBytes / extentBytes;
    // The fitting count replaces the cap only when it fits in 32 bits and is smaller than the cap.
    if ((fitting >> 32) == 0 && fitting < m_maxLogFiles) m_maxLogFiles = static_cast<uint32_t>(fitting);
    // Products in 32 bits, divided without sign, as the marks have always been computed.
    m_thresholdHigh = static_cast<int32_t>(m_maxLogFiles * static_cast<uint32_t>(m_threshold.high) / 100u);
    m_thresholdLow = static_cast<int32_t>(m_maxLogFiles * static_cast<uint32_t>(m_threshold.low) / 100u);
    AGT_TRACE(TR_ERI, "backupLogs: disk %llu bytes, extent %llu bytes, %u extents fit, marks %d / %d\n",
              static_cast<unsigned long long>(diskBytes), static_cast<unsigned long long>(extentBytes),
              m_maxLogFiles, m_thresholdHigh, m_thresholdLow);
    return 0;
}

// When the pass is cancelled right after registering, no start date is written and
// m_fsDatesStarted stays false, so run also skips the completion date. The start date's result is
// only traced.
void ArchivePass::startFileSpace() {
    m_rc = buildFsName(m_fsName, m_kyvServerInfo.serverName, kLogFsKey);
    if (m_rc != 0) {
        agentRcText(m_rc, m_msgBuffer, kRequestTextSize, ShownName(m_kyvServerInfo.serverName).text);
        return;
    }
    qrtFSAttr attr;
    buildFsAttr(attr);
    m_rc = registerFs(&m_qrtStatus, m_msgBuffer, m_qrtHandle, m_fsName, const_cast<char*>(getFsType()), attr);
    if (m_rc != 0 || isCancelled()) return;
    char storageText[kQrtRequestTextSize];
    const int dateRc = updateFsBackupDate(&m_qrtStatus, storageText, m_qrtHandle, m_fsName, attr, kFsBackupStartDate);
    AGT_TRACE(TR_ERI, "backupLogs: backup start date of %s: %d\n", m_fsName, dateRc);
    m_fsDatesStarted = true;
}

// The number is copied because the call takes a non-const pointer. A refusal leaves m_rc
// unchanged: it sets m_doneFailure, which turns the final code into 402, and lowers the low mark.
// The status answer may still cancel the pass.
void ArchivePass::reportDone(const logFileData_s& record) {
    uint32_t number = record.logNumber;
    const int answer = gKyvApiObjP->dQFBDoneArchivingLog(&m_mailStatus, &record.logId, &number);
    if (answer == 0) return;
    char text[kRequestTextSize];
    mailText(answer, text, sizeof text);
    AGT_TRACE(TR_ERI, "backupLogs: done report of extent %08X refused with %d: %s\n", record.logNumber, answer, text);
    writeActivityLogText(text);
    if (m_statusFunctionP != nullptr) statusAnswer(sendStatusMessage(*m_statusFunctionP, text));
    m_doneFailure = true;
    lowerLowMark();
}

bool ArchivePass::archive(logFileData_s& record) {
    // Only first tries are counted, so a resend without compression does not count the same extent
    // twice in the ordinal or in the final comparison with m_logsBackedUp.
    if (record.retryUncompressed == 0) m_attempted++;
    uint64_t fileBytes = 0;
    // A size that cannot be read is reported as 0 in the begin record; the run still goes ahead.
    if (pkFSize(record.logPath, &fileBytes) != 0) fileBytes = 0;
    statusData_s begin;
    memset(&begin, 0, sizeof begin);
    begin.type = STATUS_BEGIN;
    begin.u.begin.nameP = record.logPath;
    begin.u.begin.ordinal = m_attempted;
    begin.u.begin.itemCount = m_logsEligible;
    begin.u.begin.retry = static_cast<uint32_t>(record.retryUncompressed);
    begin.u.begin.size = fileBytes;
    if (m_statusFunctionP != nullptr) statusAnswer(m_statusFunctionP->giveActionStatus(begin));

    // A run that stays root's reads no extent another user may have placed or changed: it is
    // refused as an extent whose run failed, before anything opens it.
    char refusal[kRequestTextSize];
    // A refusal stands in for the run's result: its code and text go into the end record and the
    // activity log, and no bytes or seconds are added.
    const int refusedRc = refuseNameNotRootOnly(record.logPath, false, refusal, sizeof refusal);
    const bool ran = refusedRc == RC_OK;
    const int runRc = !ran ? refusedRc
                           : m_run->run(m_statusMilliSeconds, m_statusFunctionP, &m_kyvServerInfo, &m_qrtSessInfo,
                                        m_bMountWait, m_cancelled, m_qrtHandle, m_fsName, record.activeLog,
                                        record.logNumber, record.logPath, record.logId, record.retryUncompressed);
    // The totals come from the single run object that is reused for every extent, read right after
    // each run.
    const uint64_t runBytes = ran ? m_run->m_BytesWritten.load() : 0;
    const double runSeconds = ran ? m_run->m_RunTimer.getElapsedSec() : 0.0;
    const char* runText = !ran ? refusal : m_run->m_ErrorMsgP != nullptr ? m_run->m_ErrorMsgP : "";
    m_bytes += runBytes;
    m_elapsedSeconds += runSeconds;
    if (m_statusFunctionP != nullptr)
        statusAnswer(sendEndRecord(m_statusFunctionP, 0, runBytes, runSeconds, record.logPath, runText, runRc));
    AGT_TRACE(TR_ERI, "backupLogs: extent %s: rc %d, %llu bytes, %.3f s\n", record.logPath, runRc,
              static_cast<unsigned long long>(runBytes), runSeconds);

    const ShownName shownPath(record.logPath);
    // Asks for a resend at most once per extent and never when compress-always is set. Returning
    // true leaves the record at the head of the list, so run archives it again without removing it
    // or fetching another.
    if (runRc == RC_SEND_UNCOMPRESSED && m_sessOptions.compressalways == 0 && record.retryUncompressed == 0) {
        record.retryUncompressed = 1;
        writeActivityLogMsg(kMsgLogExtentResend, shownPath.text);
        return true;
    }
    // A failed extent does not set m_rc, so the pass goes on. The lowered low mark lets one more
    // extent be drained, and m_attempted now exceeds m_logsBackedUp, which gives 402 at the end.
    if (runRc != 0) {
        lowerLowMark();
        writeActivityLogMsg(kMsgLogExtentNotArchived, shownPath.text);
        if (runText[0] != '\0') {
            writeActivityLogText(runText);
        } else {
            writeActivityLogMsg(agentRcMessage(runRc), shownPath.text, "");
        }
        return false;
    }
    if (m_bStatistics == 1) {
        const int statsRc = m_run->formatStatistics(record.logPath);
        // A statistics failure sets m_rc only when no code is set yet. The extent still counts as
        // archived, but the loop in run stops after it.
        if (statsRc != 0 && m_rc == 0) m_rc = statsRc;
    }
    m_logsBackedUp++;
    // No done report is sent when the pass is cancelled, a code is already set, or the extent is
    // the active log.
    if (!isCancelled() && m_rc == 0 && record.activeLog == 0) reportDone(record);
    return false;
}

// Ends the server's pass only when its begin succeeded, and also after a cancellation or a
// failure. A refusal replaces m_rc only when no code is set, so an earlier failure's text is kept.
void ArchivePass::endPass() {
    if (!m_archivingBegun) return;
    const int answer = gKyvApiObjP->dQFBEndArchivingLogs(&m_mailStatus);
    if (answer == 0) return;
    char text[kRequestTextSize];
    mailText(answer, text, sizeof text);
    AGT_TRACE(TR_ERI, "backupLogs: the end of the pass answered %d: %s\n", answer, text);
    if (m_rc == 0) mailFailure(answer);
}

// Clears the outputs first, so they read 0 even when allocation fails. One CBackupLog with the
// given ring is built here and reused for every extent.
int ArchivePass::run(uint32_t bufferSize, uint32_t numBuffers) {
    m_msgBuffer[0] = '\0';
    m_elapsedSeconds = 0;
    m_bytes = 0;
    m_logsBackedUp = 0;
    m_logsEligible = 0;
    m_run.reset(new (std::nothrow) CBackupLog(numBuffers, bufferSize));
    if (m_run == nullptr) m_rc = RC_NO_MEMORY;

    if (m_rc == 0 && !isCancelled()) {
        // A refused begin leaves m_archivingBegun false, so endPass will not end a pass that never
        // started.
        const int answer = gKyvApiObjP->dQFBBeginArchivingLogs(&m_mailStatus);
        if (answer != 0) {
            mailFailure(answer);
        } else {
            m_archivingBegun = true;
        }
        if (m_rc == 0) collectFirst();
        if (m_rc == 0) computeMarks();
        // Collection: up to the high mark, while the server has extents and the active log
        // has not been taken.
        while (m_rc == 0 && !isCancelled() && m_getNextRc == 0 && m_activeLogUnknown == 1 &&
               static_cast<int64_t>(m_logFileDataList.getCount()) < highMark()) {
            fetchNext();
        }
        // The eligible count starts as the number collected; each successful refill adds one.
        m_logsEligible = m_logFileDataList.getCount();
        const int64_t waiting = m_logFileDataList.getCount();
        // Example: with marks 79 and 39, archiving is due only once 79 extents wait. If the server
        // offers fewer, the pass archives nothing. A high mark below the low one is never due.
        const bool due = waiting >= highMark() && highMark() >= lowMark();
        AGT_TRACE(TR_ERI, "backupLogs: %lld extents wait, high mark %d, low mark %d: archiving %s\n",
                  static_cast<long long>(waiting), highMark(), lowMark(), due ? "due" : "not due");
        if (m_rc == 0 && !isCancelled() && due) {
            startFileSpace();
            // Always works on the head of the list. With marks 79 and 39: archive the head, remove
            // it (78 wait), fetch one more (79), and so on until the server stops handing out;
            // then the list drains down to 39.
            for (logFileData_s* current = m_logFileDataList.getFirst();
                 current != nullptr && static_cast<int64_t>(m_logFileDataList.getCount()) > lowMark() &&
                 !isCancelled() && m_rc == 0;
                 current = m_logFileDataList.getFirst()) {
                if (archive(*current)) continue;
                m_logFileDataList.remove(current);
                if (!isCancelled() && m_rc == 0 && m_activeLogUnknown == 1 && m_getNextRc == 0 && fetchNext())
                    m_logsEligible++;
            }
            // The completion date is written whenever the start date was written, even when some
            // extents failed.
            if (m_fsDatesStarted) {
                char storageText[kQrtRequestTextSize];
                qrtFSAttr attr;
                buildFsAttr(attr);
                const int dateRc = updateFsBackupDate(&m_qrtStatus, storageText, m_qrtHandle, m_fsName, attr,
                                                      kFsBackupCompleteDate);
                AGT_TRACE(TR_ERI, "backupLogs: backup completion date of %s: %d\n", m_fsName, dateRc);
            }
        }
    }

    endPass();
    // The cancel and summary codes apply only when no earlier code is set, so an earlier failure
    // keeps its code.
    if (m_rc == 0) {
        if (isCancelled()) {
            m_rc = RC_CANCELLED;
        } else if (m_attempted != m_logsBackedUp || m_doneFailure) {
            m_rc = RC_REQUEST_FAILED;
        }
    }
    // Frees every record still waiting, such as those left at or below the low mark.
    m_logFileDataList.freeAll();
    return m_rc;
}

}  // namespace

// The pass object lives on the stack for this call, so its run object and list are released before
// the call returns.
int backupLogs(uint32_t statusMilliSeconds, StatusCallBack* statusFunctionP, KyvServerInfo_t& kyvServerInfo,
               ApiSessInfo& qrtSessInfo, optStruct& sessOptions, int bBackupActiveLog, int bMountWait,
               uint32_t bufferSize, uint32_t numBuffers, int& cancelled, uint32_t qrtHandle, threshold_s threshold,
               double& elapsedSeconds, uint64_t& bytes, uint32_t& logsBackedUp, uint32_t& logsEligible,
               int bStatistics, char* msgBuffer) {
    return agtTracedCall(TR_ERI, "backupLogs", [&]() -> int {
        AGT_TRACE(TR_ERI,
                  "backupLogs: server %s, handle %u, active log %d, mount wait %d, %u buffers of %u KB, marks %d / %d, "
                  "statistics %d\n",
                  kyvServerInfo.serverName, qrtHandle, bBackupActiveLog, bMountWait, numBuffers, bufferSize,
                  threshold.high, threshold.low, bStatistics);
        ArchivePass pass(statusMilliSeconds, statusFunctionP, kyvServerInfo, qrtSessInfo, sessOptions,
                         bBackupActiveLog, bMountWait, cancelled, qrtHandle, threshold, elapsedSeconds, bytes,
                         logsBackedUp, logsEligible, bStatistics, msgBuffer);
        return pass.run(bufferSize, numBuffers);
    });
}

// A null query puts psGetDiskSize back in place; the previous query is returned either way.
LogDiskSizeQuery_t setLogDiskSizeQuery(LogDiskSizeQuery_t query) {
    return gDiskSizeQuery.exchange(query != nullptr ? query : psGetDiskSize);
}
