// Data mover: the restore of one database backup version: the data object's image into the
// target file, then its change information through the mail server's apply calls.
#include "datamover/restoredb.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/agenttrace.h"
#include "common/nls/nls.h"
#include "common/thrd/pkthread.h"
#include "common/unx/durablefile.h"
#include "common/unx/pkfile.h"
#include "common/unx/psenv.h"
#include "common/ut/bounded.h"
#include "common/ut/firstfailure.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "datamover/backupdb.h"
#include "datamover/byteio.h"
#include "formats/objinfo.h"
#include "datamover/sidesteps.h"
#include "mailapi/kyvapi.h"
#include "storage/queryeri.h"

namespace {

typedef CBufferRing::bufferElem_t Buffer;

constexpr int kMsgRecordNotValid = 5250;  // target file, data object bytes, image bytes

const char* textOf(const char* text) { return text != nullptr ? text : ""; }

// The complete image handed to the disk on a thread of its own, through a descriptor of its
// own: the request to write it returns only once the disk has taken most of it, and meanwhile
// the mail server applies the change information (which reads the whole file). Where no
// thread or descriptor can be had, the request is made at once on the caller's thread.
class ImageWriteback {
public:
    ImageWriteback() = default;
    ImageWriteback(const ImageWriteback&) = delete;
    ImageWriteback& operator=(const ImageWriteback&) = delete;
    ~ImageWriteback() { finish(); }

    // Starts writing the first bytes of fd to the disk.
    void start(int fd, uint64_t bytes) {
        m_bytes = bytes;
        m_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (m_fd < 0) {
            startWriteback(fd, 0, bytes);
        } else if (pkThreadCreate(&m_thread, run, this) == 0) {
            m_started = true;
        } else {
            AGT_TRACE(TR_PCM, "consumeToDbFile: no thread for the image's writeback; it starts here\n");
            run(this);
        }
    }
    // Waits until the request has returned (the writing itself may go on).
    void finish() {
        if (m_started) (void)psThreadWaitForThreads(&m_thread, 1);
        m_started = false;
    }

private:
    static void* run(void* self) {
        ImageWriteback* writeback = static_cast<ImageWriteback*>(self);
        startWriteback(writeback->m_fd, 0, writeback->m_bytes);
        close(writeback->m_fd);
        return nullptr;
    }

    thread_s m_thread;
    bool m_started = false;
    int m_fd = -1;
    uint64_t m_bytes = 0;
};

}  // namespace

int consumeToDbFile(CPcm& pcm, const char* fileName, uint64_t dbFileSize64, uint64_t preImageBytes64) {
    AGT_TRACE(TR_PCM, "Enter consumeToDbFile, file = %s, image = %llu, change information = %llu\n", textOf(fileName),
              static_cast<unsigned long long>(dbFileSize64), static_cast<unsigned long long>(preImageBytes64));
    char* text = pcm.m_ConsumerErrorMsgP;
    const size_t textSize = static_cast<size_t>(pcm.m_ConsumerErrorMsgLen) + 1;
    DBaseApiStatus* status = &pcm.m_ConsumerApiStatus;
    DKyvApi* mail = gKyvApiObjP;
    CFirstFailureRc own;     // this function's failures
    CFirstFailureRc ringRc;  // a failed ring wait (the end of the data is not one)
    bool ended = false;      // the end-of-data mark was taken
    Buffer* held = nullptr;
    uint32_t offset = 0;  // into the held buffer, for both parts
    uint64_t imageDue = dbFileSize64;
    uint64_t changeDue = preImageBytes64;
    int fd = -1;
    bool opened = false;
    bool threadInit = false;
    bool applyBegun = false;
    uint32_t applyContext = 0;

    auto failed = [&]() { return own != 0 || ringRc != 0; };
    // Takes the next full buffer unless one is held: false at the end of the data (ended) or
    // after a failed wait (ringRc).
    auto holdNext = [&]() {
        if (held != nullptr) return true;
        offset = 0;
        const int waitRc = pcmTakeFull(pcm, held);
        if (waitRc == RC_END_OF_DATA) ended = true;
        else ringRc = waitRc;
        return waitRc == 0;
    };
    auto giveBack = [&]() {
        ringRc = pcm.m_Ring.unlockEmptyBuffer(held);
        held = nullptr;
    };

    if (!pcm.isCancelled()) {
        const int dirRc = psCreateDirectory(fileName);
        if (dirRc != 0) own = qrtCatalogText(dirRc, text, textSize, ShownName(fileName).text);
    }
    // A cancelled run leaves the target as it is.
    if (!failed() && !pcm.isCancelled() && checkFreeBytes(fileName, dbFileSize64) != 0)
        own = qrtCatalogText(RC_NO_SPACE, text, textSize, ShownName(fileName).text);
    if (!failed() && !pcm.isCancelled()) {
        fd = psOpen(fileName, 1);  // mail data: for its owner only
        if (fd == -1) own = qrtCatalogText(RC_OPEN_WRITE_FAILED, text, textSize, ShownName(fileName).text);
        opened = fd != -1;
    }

    // The image. Once it is complete the disk writes it while the mail server applies the change
    // information, and the sync that comes before the restored copy is named finds little left.
    ImageWriteback writeback;
    if (opened && imageDue > 0) {
        while (!failed() && imageDue > 0 && !pcm.isCancelled()) {
            if (!holdNext()) break;
            while (offset < held->ulCount && imageDue > 0 && !pcm.isCancelled() && !failed()) {
                uint64_t piece = held->ulCount - offset;
                if (piece > imageDue) piece = imageDue;
                const ssize_t written = writeFilePiece(pcm, fd, held->pData + offset, static_cast<size_t>(piece));
                if (written == -1) {
                    own = qrtCatalogText(RC_FILE_WRITE_FAILED, text, textSize, ShownName(fileName).text);
                } else {
                    offset += static_cast<uint32_t>(written);
                    pcm.m_BytesWritten += static_cast<uint64_t>(written);
                    imageDue -= static_cast<uint64_t>(written);
                }
            }
            if (offset == held->ulCount) giveBack();
        }
    }
    if (opened && dbFileSize64 > 0 && imageDue == 0 && !failed() && !pcm.isCancelled())
        writeback.start(fd, dbFileSize64);
    if (opened && psClose(fd) != 0 && !failed())
        own = qrtCatalogText(RC_FILE_CLOSE_FAILED, text, textSize, ShownName(fileName).text);

    // The change information, applied by the mail server to the closed file. An image cut short
    // by the end of the stream is not applied to.
    if (opened && !pcm.isCancelled() && !failed() && imageDue == 0) {
        const int answer = mail->dTelvaInitThread(status);
        if (mailFailed(answer)) {
            loadMailText(status, answer, text, static_cast<unsigned>(textSize));
            own = RC_MAIL_CALL_FAILED;
        } else {
            threadInit = true;
        }
    }
    if (threadInit && !failed() && !pcm.isCancelled()) {
        const int answer = mail->dQFBBackupStartApplyChangeInfo(status, &applyContext, fileName, 0,
                                                                static_cast<uint32_t>(preImageBytes64),
                                                                static_cast<uint32_t>(preImageBytes64 >> 32));
        if (mailFailed(answer)) {
            loadMailText(status, answer, text, static_cast<unsigned>(textSize));
            own = RC_MAIL_CALL_FAILED;
        } else {
            applyBegun = true;
        }
    }
    if (applyBegun) {
        while (!failed() && changeDue > 0 && !pcm.isCancelled()) {
            if (!holdNext()) break;
            while (offset < held->ulCount && changeDue > 0 && !pcm.isCancelled() && !failed()) {
                uint64_t piece = held->ulCount - offset;
                if (piece > changeDue) piece = changeDue;
                PcmStepTimer timer(pcm);
                const int answer = mail->dQFBBackupApplyNextChangeInfo(
                    status, applyContext, 0, reinterpret_cast<const char*>(held->pData + offset),
                    static_cast<uint32_t>(piece));
                if (timer.on()) {
                    (void)pcmCountCall(timer, pcm.m_ChangeInfoMs, "Change information");
                    pcm.m_ChangeInfoBytes += piece;
                }
                if (mailFailed(answer)) {
                    loadMailText(status, answer, text, static_cast<unsigned>(textSize));
                    own = RC_MAIL_CALL_FAILED;
                } else {
                    offset += static_cast<uint32_t>(piece);
                    pcm.m_BytesWritten += piece;
                    changeDue -= piece;
                }
            }
            if (offset == held->ulCount) giveBack();
        }
        // Anything short of the whole change information (a failure, a cancel, or a stream that
        // ended early) is an incomplete restore for the mail server.
        const uint32_t flags = pcm.isCancelled() || failed() || changeDue > 0 ? 1 : 0;
        const int answer = mail->dQFBBackupEndApplyChangeInfo(status, applyContext, flags);
        AGT_TRACE(TR_PCM, "consumeToDbFile: apply ended with flags %u, answer %d\n", flags, answer);
        if (mailFailed(answer)) {
            char endText[kPcmErrorTextSize];
            loadMailText(status, answer, endText, sizeof endText);
            if (!failed()) {
                text[0] = '\0';
                utAppend(text, textSize, endText);
                own = RC_MAIL_CALL_FAILED;
            }
        }
    }
    if (threadInit) mail->dTelvaTermThread(status);
    writeback.finish();

    if (opened && !pcm.isCancelled() && !failed() && (imageDue > 0 || changeDue > 0)) {
        AGT_TRACE(TR_PCM, "consumeToDbFile: the stream ended early: %llu image and %llu change bytes due\n",
                  static_cast<unsigned long long>(imageDue), static_cast<unsigned long long>(changeDue));
        own = RC_INTERNAL_ERROR;
    }
    // What is left of the stream must be empty.
    while (!pcm.isCancelled() && !failed() && !ended) {
        if (!holdNext()) break;
        if (offset < held->ulCount) {
            AGT_TRACE(TR_PCM, "consumeToDbFile: the stream holds more bytes than its record says\n");
            own = RC_INTERNAL_ERROR;
        }
        giveBack();
    }
    if (held != nullptr) giveBack();

    CFirstFailureRc rc(own);
    rc = ringRc;
    if (pcm.isCancelled() && rc == 0) rc = RC_RUN_CANCELLED;
    AGT_TRACE(TR_PCM, "Exit consumeToDbFile, rc = %d, written = %llu\n", static_cast<int>(rc),
              static_cast<unsigned long long>(pcm.m_BytesWritten.load()));
    return rc;
}

CRestoreDb::CRestoreDb(unsigned numBuffers, unsigned bufferSize) : CPcm(numBuffers, bufferSize) {
    AGT_TRACE(TR_PCM, "Enter/Exit CRestoreDb::CRestoreDb, buffers = %u, size = %u KB\n", numBuffers, bufferSize);
    setSides("VKR", "Kyvora");
}

int CRestoreDb::run(unsigned statusMilliSeconds, StatusCallBack* statusFunctionP, KyvServerInfo_t& /*kyvServerInfo*/,
                    ApiSessInfo& /*qrtSessInfo*/, S_qryRespBackupData& vornDbInfo, int& cancelled, unsigned qrtHandle,
                    char* fileNameP) {
    m_RunTimer.startTimer();
    AGT_TRACE(TR_PCM, "Enter CRestoreDb::run, file = %s, handle = %u, status callback = %p\n", textOf(fileNameP),
              qrtHandle, static_cast<void*>(statusFunctionP));
    m_VornDbInfoP = &vornDbInfo;
    m_FileNameP = fileNameP;
    m_QrtHandle = qrtHandle;
    // The record comes by reference: only the file name and the session can be missing.
    const bool complete = m_FileNameP != nullptr && m_QrtHandle != 0;
    if (!complete)
        AGT_TRACE(TR_PCM, "CRestoreDb::run: a required parameter was not passed (file %p, handle %u)\n",
                  static_cast<void*>(fileNameP), qrtHandle);
    const int rc = runWhenComplete(complete, statusMilliSeconds, cancelled);
    m_RunTimer.endTimer();
    AGT_TRACE(TR_PCM, "Exit CRestoreDb::run, rc = %d, written = %llu\n", rc,
              static_cast<unsigned long long>(m_BytesWritten.load()));
    return rc;
}

int CRestoreDb::producer() {
    m_ProducerTimer.startTimer();
    const int rc = endProducer(isCancelled() ? 0 : produceFromVorn(*this, m_QrtHandle, m_VornDbInfoP->objId));
    m_ProducerTimer.endTimer();
    return rc;
}

int CRestoreDb::consumer() {
    m_ConsumerTimer.startTimer();
    int rc = RC_RUN_CANCELLED;
    if (!isCancelled()) {
        dbObjInfo_s info;
        memcpy(&info, m_VornDbInfoP->objInfo, sizeof info);
        m_ExpectedBytes = info.dataObjSize;
        if (info.dataObjSize < info.dbSize) {
            // The record cannot describe a stream of this object: nothing is written or applied.
            AGT_TRACE(TR_PCM, "CRestoreDb::consumer: data object of %llu bytes, image of %llu bytes\n",
                      static_cast<unsigned long long>(info.dataObjSize), static_cast<unsigned long long>(info.dbSize));
            char* message = nullptr;
            nlsprintf(message, kMsgRecordNotValid, ShownName(m_FileNameP).text, PcmDecimalText(info.dataObjSize).text,
                      PcmDecimalText(info.dbSize).text);
            utCopy(m_ConsumerErrorText, sizeof m_ConsumerErrorText, textOf(message));
            free(message);
            rc = RC_INTERNAL_ERROR;
        } else {
            rc = consumeToDbFile(*this, m_FileNameP, info.dbSize, info.dataObjSize - info.dbSize);
        }
    }
    if (rc != 0) cancel();
    m_ConsumerTimer.endTimer();
    return rc;
}
