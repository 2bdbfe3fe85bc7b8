// Data mover: the log restore run (one archived log object into a local file).
#include "datamover/restorelog.h"

#include "agent/agenttrace.h"
#include "common/ut/rc.h"
#include "datamover/byteio.h"

namespace {

// The size estimate is kept as two 32-bit halves, hi shifted above lo: hi 1 and lo 5 give
// 4294967301 bytes.
uint64_t sizeOf(const S_qryRespBackupData& record) {
    return (static_cast<uint64_t>(record.sizeEstimate.hi) << 32) | record.sizeEstimate.lo;
}

}  // namespace

CRestoreLog::CRestoreLog(unsigned numBuffers, unsigned bufferSize) : CPcm(numBuffers, bufferSize) {
    AGT_TRACE(TR_PCM, "Enter/Exit CRestoreLog::CRestoreLog\n");
    setSides("VKR", "Kyvora");
}

int CRestoreLog::run(unsigned statusMilliSeconds, StatusCallBack* statusFunctionP, KyvServerInfo_t* kyvServerInfo,
                     ApiSessInfo* qrtSessInfo, S_qryRespBackupData* vornLogInfo, int& cancelled, uint32_t qrtHandle,
                     const char* fileNameP) {
    AGT_TRACE(TR_PCM, "Enter CRestoreLog::run, status function %p, handle %u, file %s\n",
              static_cast<void*>(statusFunctionP), qrtHandle, getNullString(fileNameP));
    // The timer starts before the argument check, so a refused run also gets a measured run time.
    m_RunTimer.startTimer();
    m_VornLogInfoP = vornLogInfo;
    m_FileNameP = fileNameP;
    m_QrtHandle = qrtHandle;
    // kyvServerInfo and qrtSessInfo are only tested for null, never read; a handle of 0 counts as
    // missing.
    const bool complete = kyvServerInfo != nullptr && qrtSessInfo != nullptr && m_VornLogInfoP != nullptr &&
                          m_FileNameP != nullptr && m_QrtHandle != 0;
    if (!complete)
        AGT_TRACE(TR_PCM,
                  "CRestoreLog::run: a required parameter was not passed: server info %p, session info %p, "
                  "record %p, file %p, handle %u\n",
                  static_cast<void*>(kyvServerInfo), static_cast<void*>(qrtSessInfo),
                  static_cast<void*>(m_VornLogInfoP), static_cast<const void*>(m_FileNameP), m_QrtHandle);
    // With complete false no thread starts and the run returns 419.
    const int rc = runWhenComplete(complete, statusMilliSeconds, cancelled);
    m_RunTimer.endTimer();
    AGT_TRACE(TR_PCM, "Exit CRestoreLog::run, rc = %d, bytes written %llu\n", rc,
              static_cast<unsigned long long>(m_BytesWritten.load()));
    return rc;
}

int CRestoreLog::producer() {
    AGT_TRACE(TR_PCM, "Enter CRestoreLog::producer\n");
    m_ProducerTimer.startTimer();
    // A run already cancelled fetches nothing; endProducer is reached either way, with the fetch's
    // result or 0.
    const int rc = endProducer(isCancelled() ? 0 : produceFromVorn(*this, m_QrtHandle, m_VornLogInfoP->objId));
    m_ProducerTimer.endTimer();
    AGT_TRACE(TR_PCM, "Exit CRestoreLog::producer, rc = %d\n", rc);
    return rc;
}

int CRestoreLog::consumer() {
    AGT_TRACE(TR_PCM, "Enter CRestoreLog::consumer, file %s\n", m_FileNameP);
    m_ConsumerTimer.startTimer();
    // A consumer that finds the run cancelled writes nothing and reports the cancel code.
    int rc = RC_RUN_CANCELLED;
    if (!isCancelled()) {
        // The record's size estimate becomes the exact count the file must receive; a stream with
        // fewer or more bytes fails with 419.
        m_ExpectedBytes = sizeOf(*m_VornLogInfoP);
        rc = consumeToFile(*this, m_FileNameP, m_ExpectedBytes.load());
    }
    // Any failed or cancelled write cancels the whole run, so the producer does not go on filling
    // the ring.
    if (rc != 0) cancel();
    m_ConsumerTimer.endTimer();
    AGT_TRACE(TR_PCM, "Exit CRestoreLog::consumer, rc = %d\n", rc);
    return rc;
}
