// Data mover: the byte producers and consumers between a run's ring and a local file or a
// storage-server object. Every byte is read or written straight in the held ring buffer.
#include "datamover/byteio.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/unx/durablefile.h"
#include "common/unx/pkfile.h"
#include "common/unx/psenv.h"
#include "common/ut/bounded.h"
#include "common/ut/firstfailure.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "datamover/sidesteps.h"
#include "datamover/storageanswer.h"
#include "storage/qrtapi.h"
#include "storage/queryeri.h"

namespace {

typedef CBufferRing::bufferElem_t Buffer;

// How much a file receives before what it received is handed to the disk.
constexpr uint64_t kWritebackStep = 4ull << 20;

// An atomic, so setFreeBytesQuery can swap the query while checkFreeBytes loads it on another
// thread. It starts as psGetFreeDiskBytes.
std::atomic<FreeBytesQuery_t> gFreeBytesQuery{psGetFreeDiskBytes};

int takeEmpty(CPcm& pcm, Buffer*& buffer) { return pcmTakeEmpty(pcm, buffer); }
int takeFull(CPcm& pcm, Buffer*& buffer) { return pcmTakeFull(pcm, buffer); }

bool countStorageCall(CPcm& pcm, PcmStepTimer& timer) { return pcmCountCall(timer, pcm.m_StorageIoMs, "Storage"); }
void countFileCall(CPcm& pcm, PcmStepTimer& timer) { (void)pcmCountCall(timer, pcm.m_FileIoMs, "File"); }

// The catalog text for a local-file failure, with the file name as it is shown, into a side's
// text.
int fileFailure(int code, char* sideText, uint16_t room, const char* fileName) {
    // room counts the characters a side's text holds, so the size handed on is one more, leaving
    // space for the terminating NUL.
    return qrtCatalogText(code, sideText, static_cast<size_t>(room) + 1, ShownName(fileName).text);
}

// 408 for a file that is not a regular file, with catalog text 5766 naming it.
int notRegularFailure(char* sideText, uint16_t room, const char* fileName) {
    // A null side text still gives 408, only without any text.
    if (sideText != nullptr)
        catalogText(sideText, static_cast<size_t>(room) + 1, kMsgNotRegularMailFile, ShownName(fileName).text);
    return RC_OPEN_READ_FAILED;
}

// A storage code as a signed 32-bit return code (storage codes are 16 bits wide).
int signedStorageCode(int code) { return static_cast<int16_t>(code); }

// Returns rc unchanged, so each exit can trace and return in one statement.
int traceExit(const char* function, int rc) {
    AGT_TRACE(TR_PCM, "Exit %s, rc = %d\n", function, rc);
    return rc;
}

}  // namespace

FreeBytesQuery_t setFreeBytesQuery(FreeBytesQuery_t query) {
    // A null query restores the default. The exchange hands back the query that was in force, so a
    // test can put it back afterwards.
    return gFreeBytesQuery.exchange(query != nullptr ? query : psGetFreeDiskBytes);
}

int checkFreeBytes(const char* fileName, uint64_t needed) {
    uint64_t freeBytes = 0;
    // Any nonzero answer means the free space is unknown, and the check then passes.
    const int queryRc = gFreeBytesQuery.load()(fileName, &freeBytes);
    if (queryRc != 0) {
        AGT_TRACE(TR_PCM, "The free space for %s is not known (rc = %d); the restore goes on\n", getNullString(fileName),
                  queryRc);
        return 0;
    }
    // Equal is enough: 1000 free bytes for a 1000-byte file pass, while 999 give 405 after the
    // trace.
    if (freeBytes >= needed) return 0;
    AGT_TRACE(TR_PCM, "%llu bytes free for %s, %llu needed\n", static_cast<unsigned long long>(freeBytes),
              getNullString(fileName), static_cast<unsigned long long>(needed));
    return RC_NO_SPACE;
}

int produceFromFile(CPcm& pcm, const char* fileName) {
    AGT_TRACE(TR_PCM, "Enter produceFromFile, file = %s\n", getNullString(fileName));
    const uint32_t bufferSize = pcm.m_Ring.getBufferSize();
    CFirstFailureRc rc;
    FILE* file = nullptr;
    // A run that is already cancelled opens nothing, so rc stays 0 and the check at the end turns
    // it into 200.
    if (!pcm.isCancelled()) {
        // A FIFO or a device at the name is refused, never waited on.
        file = fileName != nullptr ? pkFopenRegular(fileName) : nullptr;
        // errno is read only when the open failed. ENXIO from pkFopenRegular gets text 5766; any
        // other failure gets the plain open text.
        if (file == nullptr && fileName != nullptr && errno == ENXIO)
            rc = notRegularFailure(pcm.m_ProducerErrorMsgP, pcm.m_ProducerErrorMsgLen, fileName);
        else if (file == nullptr)
            rc = fileFailure(RC_OPEN_READ_FAILED, pcm.m_ProducerErrorMsgP, pcm.m_ProducerErrorMsgLen, fileName);
    }
    // One EMPTY buffer per pass. With 8192-byte buffers, a 10000-byte file fills one buffer with
    // 8192 bytes and a second with 1808, and then feof ends the loop. An 8192-byte file fills the
    // first buffer exactly without setting end-of-file, so a second pass hands on a buffer with 0
    // bytes.
    while (file != nullptr && !pcm.isCancelled() && !feof(file) && rc == 0) {
        Buffer* buffer = nullptr;
        rc = takeEmpty(pcm, buffer);
        if (rc != 0) break;
        // fread may return fewer bytes than asked without being at the end, so reads repeat into
        // the buffer's free tail until it is full, the file ends or a read fails.
        while (buffer->ulCount < bufferSize && !pcm.isCancelled() && !feof(file) && rc == 0) {
            PcmStepTimer timer(pcm);
            const size_t got = fread(buffer->pData + buffer->ulCount, 1, bufferSize - buffer->ulCount, file);
            countFileCall(pcm, timer);
            // After a read error nothing from that call is counted. The loop ends on rc, and the
            // buffer is still handed on below.
            if (ferror(file)) {
                rc = fileFailure(RC_FILE_READ_FAILED, pcm.m_ProducerErrorMsgP, pcm.m_ProducerErrorMsgLen, fileName);
            } else {
                buffer->ulCount += static_cast<uint32_t>(got);
                pcm.m_BytesRead += got;
            }
        }
        AGT_TRACE(TR_PCM, "produceFromFile: buffer %p handed on with %u bytes\n", static_cast<void*>(buffer),
                  buffer->ulCount);
        // Reached on every path out of the inner loop, including after a failure or a cancel, so
        // no taken buffer stays held.
        rc = pcm.m_Ring.unlockFullBuffer(buffer);
    }
    // The file is closed whenever it was opened. A close failure counts only when nothing failed
    // before.
    if (file != nullptr && fclose(file) != 0 && rc == 0)
        rc = fileFailure(RC_FILE_CLOSE_FAILED, pcm.m_ProducerErrorMsgP, pcm.m_ProducerErrorMsgLen, fileName);
    if (pcm.isCancelled() && rc == 0) rc = RC_RUN_CANCELLED;
    return traceExit("produceFromFile", rc);
}

int produceFromVorn(CPcm& pcm, uint32_t qrtHandle, dsStruct64_t objId) {
    AGT_TRACE(TR_PCM, "Enter produceFromVorn, handle = %u, object = %u.%u\n", qrtHandle, objId.hi, objId.lo);
    // Nothing has been asked of the storage server yet, so there is no fetch to end.
    if (pcm.isCancelled()) return traceExit("produceFromVorn", RC_RUN_CANCELLED);
    DBaseApiStatus* status = &pcm.m_ProducerApiStatus;
    const uint32_t bufferSize = pcm.m_Ring.getBufferSize();
    CFirstFailureRc rc;
    // Starting at MORE_DATA lets the first inner pass run. After that, lastCode holds the answer
    // of the latest call.
    int lastCode = QRT_RC_MORE_DATA;
    // received picks the call: dqrtGetObj until a call has answered MORE_DATA or FINISHED, then
    // dqrtGetData. It also decides whether dqrtEndGetObj is needed.
    bool received = false;
    do {
        Buffer* buffer = nullptr;
        rc = takeEmpty(pcm, buffer);
        if (rc != 0) break;
        // A call may fill only part of the buffer, so calls repeat into its free tail. When a
        // MORE_DATA call fills the last free byte, this loop ends on ulCount and the outer loop
        // takes a fresh buffer for the next dqrtGetData.
        while (buffer->ulCount < bufferSize && lastCode == QRT_RC_MORE_DATA && !pcm.isCancelled() && rc == 0) {
            DataBlk block;
            memset(&block, 0, sizeof block);
            block.stVersion = QRT_DATABLK_VERSION;
            block.bufferLen = bufferSize - buffer->ulCount;
            block.numBytes = 0;
            block.bufferPtr = reinterpret_cast<char*>(buffer->pData + buffer->ulCount);
            PcmStepTimer timer(pcm);
            lastCode = received ? gQrtApiObjP->dqrtGetData(status, qrtHandle, &block)
                                : gQrtApiObjP->dqrtGetObj(status, qrtHandle, &objId, &block);
            if (countStorageCall(pcm, timer)) pcm.m_SlowGets++;
            if (lastCode == QRT_RC_MORE_DATA || lastCode == QRT_RC_FINISHED) {
                buffer->ulCount += block.numBytes;
                pcm.m_BytesRead += block.numBytes;
                received = true;
            } else {
                storageAnswerText(status, qrtHandle, lastCode, pcm.m_ProducerErrorMsgP, pcm.m_ProducerErrorMsgLen);
                // Storage code 157 maps to 1304 and every other failing code to 418. The storage
                // client's text is written into the producer's text first.
                rc = lastCode == QRT_RC_WILL_ABORT ? RC_TXN_REFUSED : RC_STORAGE_FAILED;
            }
        }
        AGT_TRACE(TR_PCM, "produceFromVorn: buffer %p handed on with %u bytes, storage code %d\n",
                  static_cast<void*>(buffer), buffer->ulCount, lastCode);
        rc = pcm.m_Ring.unlockFullBuffer(buffer);
    } while (lastCode == QRT_RC_MORE_DATA && !pcm.isCancelled() && rc == 0);
    // If the very first dqrtGetObj failed, nothing was received and no end call is made.
    if (received) {
        const int endCode = gQrtApiObjP->dqrtEndGetObj(status, qrtHandle);
        if (endCode != 0) {
            // The end call's text goes into this local array. It replaces the producer's text only
            // when nothing failed before, so an earlier failure keeps its own text.
            char text[kQrtRequestTextSize + 1];
            storageAnswerText(status, qrtHandle, endCode, text, kQrtRequestTextSize);
            if (rc == 0) {
                if (pcm.m_ProducerErrorMsgP != nullptr) {
                    pcm.m_ProducerErrorMsgP[0] = '\0';
                    utAppend(pcm.m_ProducerErrorMsgP, static_cast<size_t>(pcm.m_ProducerErrorMsgLen) + 1, text);
                }
                rc = endCode == QRT_RC_WILL_ABORT ? RC_TXN_REFUSED : RC_STORAGE_FAILED;
            }
        }
    }
    if (pcm.isCancelled() && rc == 0) rc = RC_RUN_CANCELLED;
    return traceExit("produceFromVorn", rc);
}

int consumeToVorn(CPcm& pcm, uint32_t qrtHandle) {
    AGT_TRACE(TR_PCM, "Enter consumeToVorn, handle = %u\n", qrtHandle);
    DBaseApiStatus* status = &pcm.m_ConsumerApiStatus;
    CFirstFailureRc rc;
    // Buffers come in fill order. A 201 from the wait is the normal end and leaves rc at 0.
    while (!pcm.isCancelled() && rc == 0) {
        Buffer* buffer = nullptr;
        const int waitRc = takeFull(pcm, buffer);
        if (waitRc != 0) {
            if (waitRc != RC_END_OF_DATA) rc = waitRc;
            break;
        }
        uint32_t offset = 0;
        // dqrtSendData reports in numBytes how much it took, so the rest of the buffer is offered
        // again from offset until all of it is sent.
        while (offset < buffer->ulCount && !pcm.isCancelled() && rc == 0) {
            DataBlk block;
            memset(&block, 0, sizeof block);
            block.stVersion = QRT_DATABLK_VERSION;
            block.bufferLen = buffer->ulCount - offset;
            block.numBytes = 0;
            block.bufferPtr = reinterpret_cast<char*>(buffer->pData + offset);
            PcmStepTimer timer(pcm);
            const int code = gQrtApiObjP->dqrtSendData(status, qrtHandle, &block);
            if (countStorageCall(pcm, timer)) pcm.m_SlowSends++;
            if (code == 0) {
                offset += block.numBytes;
                pcm.m_BytesWritten += block.numBytes;
            } else {
                storageAnswerText(status, qrtHandle, code, pcm.m_ConsumerErrorMsgP, pcm.m_ConsumerErrorMsgLen);
                // Code 155 maps to 115 and 157 to 1304. Any other code is read as a signed 16-bit
                // value, so 65465 comes back as -71.
                if (code == QRT_RC_OBJECT_GREW) rc = RC_SEND_UNCOMPRESSED;
                else if (code == QRT_RC_WILL_ABORT) rc = RC_TXN_REFUSED;
                else rc = signedStorageCode(code);
            }
        }
        AGT_TRACE(TR_PCM, "consumeToVorn: buffer %p returned, %u of %u bytes sent\n", static_cast<void*>(buffer), offset,
                  buffer->ulCount);
        // The buffer goes back EMPTY on every path, so after a failure the producer can still take
        // it until the caller cancels the run.
        rc = pcm.m_Ring.unlockEmptyBuffer(buffer);
    }
    if (pcm.isCancelled() && rc == 0) rc = RC_RUN_CANCELLED;
    return traceExit("consumeToVorn", rc);
}

ssize_t writeFilePiece(CPcm& pcm, int fd, const uint8_t* data, size_t size) {
    PcmStepTimer timer(pcm);
    // At most kFileWritePiece bytes go to one psWrite: a 1 MiB request writes at most 262144
    // bytes, and the caller loops over the rest.
    const ssize_t written = psWrite(fd, data, size < kFileWritePiece ? size : kFileWritePiece);
    countFileCall(pcm, timer);
    return written;
}

int consumeToFile(CPcm& pcm, const char* fileName, uint64_t fileSize64) {
    AGT_TRACE(TR_PCM, "Enter consumeToFile, file = %s, size = %llu\n", getNullString(fileName),
              static_cast<unsigned long long>(fileSize64));
    char* text = pcm.m_ConsumerErrorMsgP;
    const uint16_t room = pcm.m_ConsumerErrorMsgLen;
    CFirstFailureRc own;    // this function's failures
    CFirstFailureRc ringRc; // a failed ring wait (the end of the data is not one)
    bool ended = false;     // the end-of-data mark was taken
    Buffer* held = nullptr;
    // due counts down the bytes the file still needs. Once it reaches 0, writing stops even if the
    // held buffer has bytes left, and the tail check then reports them.
    uint64_t due = fileSize64;
    uint64_t writebackFrom = 0;  // where the writes not yet handed to the disk begin
    int fd = -1;
    // Takes the next full buffer unless one is held: false at the end of the data (ended) or
    // after a failed wait (ringRc).
    auto holdNext = [&]() {
        if (held != nullptr) return true;
        // 201 is not a failure; it only sets ended. Any other answer, 0 included, goes into
        // ringRc.
        const int waitRc = takeFull(pcm, held);
        if (waitRc == RC_END_OF_DATA) ended = true;
        else ringRc = waitRc;
        return waitRc == 0;
    };

    if (!pcm.isCancelled()) {
        const int dirRc = psCreateDirectory(fileName);
        if (dirRc != 0) own = fileFailure(dirRc, text, room, fileName);
    }
    // A cancelled run leaves the target as it is.
    if (own == 0 && !pcm.isCancelled() && checkFreeBytes(fileName, fileSize64) != 0)
        own = fileFailure(RC_NO_SPACE, text, room, fileName);
    if (own == 0 && !pcm.isCancelled()) {
        fd = psOpen(fileName, 1);
        if (fd == -1) own = fileFailure(RC_OPEN_WRITE_FAILED, text, room, fileName);
    }

    // With fileSize64 at 0 no write happens. The empty file is still synced, and the stream must
    // then hold no bytes.
    if (fd != -1 && due > 0) {
        while (own == 0 && ringRc == 0 && due > 0 && !pcm.isCancelled()) {
            if (!holdNext()) break;
            while (held->ulProcessed < held->ulCount && due > 0 && !pcm.isCancelled() && own == 0) {
                // The buffer's unwritten bytes, cut to what the file still needs: with 3808
                // unwritten and due at 1808, only 1808 bytes are written.
                uint64_t piece = held->ulCount - held->ulProcessed;
                if (piece > due) piece = due;
                const ssize_t written = writeFilePiece(pcm, fd, held->pData + held->ulProcessed, static_cast<size_t>(piece));
                if (written == -1) {
                    own = fileFailure(RC_FILE_WRITE_FAILED, text, room, fileName);
                } else {
                    // A short write advances ulProcessed by what was written, and the next pass
                    // writes the rest of the same buffer.
                    held->ulProcessed += static_cast<uint32_t>(written);
                    pcm.m_BytesWritten += static_cast<uint64_t>(written);
                    due -= static_cast<uint64_t>(written);
                    // The disk writes what came while the stream goes on; the final sync then
                    // waits only for the tail.
                    const uint64_t writtenTo = fileSize64 - due;
                    // Every 4 MiB of new data goes to startWriteback: with 256 KiB pieces, the
                    // sixteenth write reaches 4194304, starts write-back of bytes 0 to 4194304 and
                    // moves writebackFrom there.
                    if (writtenTo - writebackFrom >= kWritebackStep) {
                        startWriteback(fd, writebackFrom, writtenTo - writebackFrom);
                        writebackFrom = writtenTo;
                    }
                }
            }
            // A buffer is returned only when all of its bytes are written. One that still has
            // bytes left when due reached 0 stays held for the check below.
            if (held->ulProcessed == held->ulCount) {
                ringRc = pcm.m_Ring.unlockEmptyBuffer(held);
                held = nullptr;
            }
        }
    }
    // A complete file is on disk before anyone is told it is there (a log the mail server is
    // handed, an extent a later recovery reads after a power loss).
    if (fd != -1 && own == 0 && ringRc == 0 && due == 0 && !pcm.isCancelled() && fsync(fd) != 0)
        own = fileFailure(RC_FILE_WRITE_FAILED, text, room, fileName);
    // A close failure counts only when nothing failed before.
    if (fd != -1 && psClose(fd) != 0 && own == 0) own = fileFailure(RC_FILE_CLOSE_FAILED, text, room, fileName);
    // The end mark came before fileSize64 bytes arrived, so the file is short: 419 with no text.
    if (fd != -1 && !pcm.isCancelled() && own == 0 && ringRc == 0 && due > 0) {
        AGT_TRACE(TR_PCM, "consumeToFile: the stream ended %llu bytes before the end of the file\n",
                  static_cast<unsigned long long>(due));
        own = RC_INTERNAL_ERROR;
    }
    // What is left of the stream must be empty.
    while (!pcm.isCancelled() && own == 0 && ringRc == 0 && !ended) {
        if (!holdNext()) break;
        if (held->ulProcessed < held->ulCount) {
            AGT_TRACE(TR_PCM, "consumeToFile: the stream holds more bytes than the file size\n");
            own = RC_INTERNAL_ERROR;
        }
        ringRc = pcm.m_Ring.unlockEmptyBuffer(held);
        held = nullptr;
    }
    // Gives back a buffer still held when a loop was left early.
    if (held != nullptr) ringRc = pcm.m_Ring.unlockEmptyBuffer(held);

    // own is put in first and ringRc assigned after it. Then a cancel turns a clean result into
    // 200.
    CFirstFailureRc rc(own);
    rc = ringRc;
    if (pcm.isCancelled() && rc == 0) rc = RC_RUN_CANCELLED;
    return traceExit("consumeToFile", rc);
}
