// Data mover: the online backup of one mail database: the run's own steps around the threads
// (open, online-backup start, stop and end, close) and its producer, which reads the file
// image and then the change information into the ring.
#include "datamover/backupdb.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/nls/nls.h"
#include "common/unx/pkfile.h"
#include "common/ut/bounded.h"
#include "common/ut/firstfailure.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "datamover/sidesteps.h"
#include "mailapi/kyvapi.h"
#include "storage/queryeri.h"

namespace {

typedef CBufferRing::bufferElem_t Buffer;

// API names shown in the API-delay records: the producer talks to the mail server, the
// consumer to the storage server.
const char* const kMailApiName = "Kyvora";
const char* const kStorageApiName = "VKR";

// Turns null into empty text, so traces and copies never see a null name.
const char* textOf(const char* text) { return text != nullptr ? text : ""; }

// A file-space name holds at most 1024 characters.
constexpr size_t kQrtFsNameSize = QRT_MAX_FSNAME_LENGTH + 1;
// Guards the utCopy in passRUNParameters, which copies into m_FsName with kQrtFsNameSize as the
// limit.
static_assert(kQrtFsNameSize <= kBackupDbFsNameSize, "the run's file-space name holds any file-space name");

}  // namespace

// Adds pct percent of the size, rounded to the nearest byte. A file above kBackupDbLargeFile gets
// half the percent, rounded up, and pct is updated for the caller. For example, 1000 bytes at pct
// 10 pads (10000 + 50) / 100 = 100, giving 1100; a large file at pct 5 uses 3.
uint64_t dbBackupSizeEstimate(uint64_t fileSize64, uint32_t& pct) {
    if (fileSize64 > kBackupDbLargeFile) pct = (pct + 1) / 2;
    // The runtime's Mul64 does not tell an overflow: the product is checked here.
    uint64_t padding = 0;
    if (__builtin_mul_overflow(fileSize64, static_cast<uint64_t>(pct), &padding)) {
        AGT_TRACE(TR_PCM, "dbBackupSizeEstimate: %llu x %u does not fit 64 bits; the largest padding is taken\n",
                  static_cast<unsigned long long>(fileSize64), pct);
        // 50 can still be added to this value without wrapping, so the rounding below stays within
        // 64 bits.
        padding = 0xFFFFFFFFFFFFFFCDull;
    }
    return fileSize64 + (padding + 50) / 100;
}

// Does nothing for a null or zero-size buffer. Otherwise the text starts empty and the mail
// runtime loads the text for the status masked to its low 14 bits.
void loadMailText(DBaseApiStatus* status, int mailStatus, char* text, unsigned size) {
    if (text == nullptr || size == 0) return;
    text[0] = '\0';
    gKyvApiObjP->dSysLoadString(status, 0, static_cast<uint16_t>(mailStatus & 0x3FFF), text,
                                static_cast<uint16_t>(size));
}

// Appends the catalog remedy that names the database, only when the whole remedy and its
// terminator fit; otherwise text is left unchanged. For example, size 100, 40 bytes without a
// final newline and a 58-byte remedy give 1 + 58 < 60, so it fits and ends at byte 99. nlsprintf
// allocates the remedy, and it is freed here either way.
bool appendBackupMarkRemedy(char* text, size_t size, const char* name) {
    if (text == nullptr || size == 0) return false;
    char* remedy = nullptr;
    const ShownName shownName(name);
    nlsprintf(remedy, kMsgBackupMarkRemedy, shownName.text, shownName.text);
    if (remedy == nullptr) return false;
    const size_t length = strnlen(text, size);
    // Empty text gets no leading newline.
    const bool lineEnd = length != 0 && text[length - 1] != '\n';
    const bool fits = length < size && (lineEnd ? 1 : 0) + strlen(remedy) < size - length;
    if (fits) {
        if (lineEnd) utAppend(text, size, "\n");
        utAppend(text, size, remedy);
    }
    free(remedy);
    return fits;
}

// One list line: the shown name indented by two spaces. The result is true only when utFormat
// returned 0.
bool backupMarkListLine(char* line, size_t size, const char* name) {
    return utFormat(line, size, "  %s\n", ShownName(name).text) == 0;
}

namespace {

// Appends line to the text in text[size] when it fits whole with keep more bytes left free;
// true when it was appended.
bool appendWhole(char* text, size_t size, const char* line, size_t keep) {
    const size_t length = strnlen(text, size);
    const size_t lineLength = strlen(line);
    // For example, size 20, length 10 and keep 4 let a 5-byte line in (5 + 4 < 10) but not a
    // 6-byte one, and a refused line writes nothing. The copy also takes the terminator.
    if (length >= size || lineLength + keep >= size - length) return false;
    memcpy(text + length, line, lineLength + 1);
    return true;
}

}  // namespace

// Names the databases under a header, one per line, and returns how many were named; those that do
// not fit are counted by a closing rest line. A single database gets the one-line remedy instead
// when it fits. A null, zero-size or already full buffer, or an empty list, returns 0 untouched.
size_t appendBackupMarkList(char* text, size_t size, const CLinkedList<KyvDbInfo_t*>& dbs, int restMessage) {
    const size_t count = dbs.getCount();
    if (text == nullptr || size == 0 || strnlen(text, size) >= size || count == 0) return 0;
    KyvDbInfo_t** entry = dbs.getFirst();
    // When the single remedy does not fit, the same database is tried as a list below.
    if (count == 1 && appendBackupMarkRemedy(text, size, textOf((*entry)->relativeName))) return 1;
    const size_t length = strlen(text);
    // Without room for the separating newline nothing is added, and 0 is returned.
    if (length != 0 && text[length - 1] != '\n' && !appendWhole(text, size, "\n", 0)) return 0;
    // Room for the line of the rest stays free until the last database is named: its count is
    // at most count, so its text is no longer than this one.
    char rest[256];
    catalogText(rest, sizeof rest, restMessage, static_cast<unsigned>(count));
    const size_t keep = strlen(rest);
    char header[1024];
    catalogText(header, sizeof header, kMsgBackupMarksRemedy);
    size_t named = 0;
    // When the header does not fit, nothing is named and the rest line counts every database.
    if (appendWhole(text, size, header, keep)) {
        char line[kShownNameSize + 4];
        for (; entry != nullptr; entry = dbs.getNext(entry)) {
            // The last database needs no room kept free, since no rest line follows once all are
            // named.
            const bool last = named + 1 == count;
            if (!backupMarkListLine(line, sizeof line, textOf((*entry)->relativeName)) ||
                !appendWhole(text, size, line, last ? 0 : keep))
                break;
            named++;
        }
    }
    if (named < count) {
        // Rebuilt with the number not named: for example, 5 databases of which 3 fit give the rest
        // line for 2. It is added only when it fits whole.
        catalogText(rest, sizeof rest, restMessage, static_cast<unsigned>(count - named));
        (void)appendWhole(text, size, rest, 0);
    }
    return named;
}

CBackupDb::CBackupDb(unsigned numBuffers, unsigned bufferSize)
    : CPcm(numBuffers, bufferSize), m_MsgList(new CLinkedList<s_vornMsgList>()) {
    AGT_TRACE(TR_PCM, "Enter/Exit CBackupDb::CBackupDb, buffers = %u, size = %u KB\n", numBuffers, bufferSize);
    // The producer side talks to the mail server and the consumer side to the storage server, for
    // the delay records.
    setSides(kMailApiName, kStorageApiName);
    memset(&m_StatusData, 0, sizeof m_StatusData);
    memset(m_GroupCopyDest, 0, sizeof m_GroupCopyDest);
    memset(&m_ModifiedTime, 0, sizeof m_ModifiedTime);
    memset(&m_BackupTime, 0, sizeof m_BackupTime);
    memset(m_FsName, 0, sizeof m_FsName);
    memset(&m_DbIId, 0, sizeof m_DbIId);
    memset(&m_LogId, 0, sizeof m_LogId);
}

CBackupDb::~CBackupDb() {
    AGT_TRACE(TR_PCM, "Enter/Exit CBackupDb::~CBackupDb\n");
    // The object owns the message list that the constructor allocated.
    delete m_MsgList;
}

// Stores the run's inputs for RUN, which refuses to start when a required pointer is missing. Any
// bMountWait other than 1 counts as 0, and a null fsName counts as empty. Always returns 0.
int CBackupDb::passRUNParameters(unsigned dbBupSizeEstBufPct, unsigned statusMilliSeconds,
                                 PcmStatusFunc_t statusFunctionP, KyvServerInfo_t* kyvServerInfo,
                                 ApiSessInfo* qrtSessInfo, int bMountWait, KyvDbInfo_t* kyvDbInfo, unsigned qrtHandle,
                                 const char* fsName, int& cancelled) {
    AGT_TRACE(TR_PCM, "CBackupDb::passRUNParameters: pad %u %%, interval %u ms, mount wait %d, handle %u, fs %s\n",
              dbBupSizeEstBufPct, statusMilliSeconds, bMountWait, qrtHandle, textOf(fsName));
    m_DbBupSizeEstBufPct = dbBupSizeEstBufPct;
    CPcm::passRUNParameters(statusMilliSeconds, statusFunctionP, cancelled);
    m_KyvServerInfoP = kyvServerInfo;
    m_QrtSessInfoP = qrtSessInfo;
    m_bMountWait = bMountWait == 1 ? 1 : 0;
    m_KyvDbInfoP = kyvDbInfo;
    m_QrtHandle = qrtHandle;
    utCopy(m_FsName, kQrtFsNameSize, textOf(fsName));
    return 0;
}

// Loads the server's text for answer into the producer's message and makes it the run's message.
// It also queues the text for the server log, which writeCachedMessages writes later. Returns
// RC_MAIL_CALL_FAILED for R.
int CBackupDb::runMailFailure(DBaseApiStatus* status, int answer, const char* call) {
    AGT_TRACE(TR_PCM, "CBackupDb::RUN: %s answered %d\n", call, answer);
    loadMailText(status, answer, m_ProducerErrorMsgP, kDbRunTextSize);
    m_ErrorMsgP = m_ProducerErrorMsgP;
    cacheMsgForVornServerLog(m_MsgList, kMsgMailServerError, m_ProducerErrorMsgP);
    m_bMsgsCached = 1;
    return RC_MAIL_CALL_FAILED;
}

// Writes the queued messages through the consumer's status and the storage handle. A failure is
// only traced, and the flag is cleared either way.
void CBackupDb::writeCachedMessages() {
    if (m_bMsgsCached != 1) return;
    char text[kQrtRequestTextSize + 1];
    text[0] = '\0';
    const int rc = writeCachedMsgs(&m_ConsumerApiStatus, text, m_QrtHandle, m_MsgList);
    if (rc != 0) AGT_TRACE(TR_PCM, "CBackupDb: the cached messages could not be written, rc = %d: %s\n", rc, text);
    m_bMsgsCached = 0;
}

// Runs its steps in order (thread init, open, mode check, backup start, log information), each one
// only while no earlier step failed and nothing cancelled. The base then runs the threads.
// Clean-up afterwards undoes, in reverse order, each step that took effect, whatever R is.
int CBackupDb::RUN() {
    m_RunTimer.startTimer();
    const char* name = m_KyvDbInfoP != nullptr ? textOf(m_KyvDbInfoP->relativeName) : "";
    AGT_TRACE(TR_PCM, "Enter CBackupDb::RUN, database = %s\n", name);
    // Resets the results of an earlier run on this object, so a step skipped now never reports old
    // values.
    m_DbFileSize64 = 0;
    m_bBackupStarted = 0;
    m_bDbIsLogged = 0;
    m_hBackupContext = 0;
    m_hDb = 0;
    m_LogExtent = 0;
    memset(&m_ModifiedTime, 0, sizeof m_ModifiedTime);
    memset(&m_DbIId, 0, sizeof m_DbIId);
    memset(&m_LogId, 0, sizeof m_LogId);
    memset(&m_BackupTime, 0, sizeof m_BackupTime);
    m_ProducerErrorText[0] = '\0';
    m_ConsumerErrorText[0] = '\0';

    DKyvApiStatus runStatus;
    runStatus.apiNameP = kMailApiName;
    DKyvApi* mail = gKyvApiObjP;
    int R = 0;
    bool threadInit = false;
    // backupStarted stays set after the producer clears m_bBackupStarted, so the end call below is
    // still made.
    bool backupStarted = false;
    // The run is cancelled by RUNPcms (cancel()) or by the caller's flag.
    auto cancelled = [this]() { return isCancelled() || callerFlag() == 1; };
    auto noFailure = [&]() { return R == 0 && !cancelled(); };

    // A missing parameter fails the run before any mail call, and noFailure then skips every step.
    if (m_KyvDbInfoP == nullptr || m_KyvServerInfoP == nullptr || m_QrtSessInfoP == nullptr || mail == nullptr) {
        AGT_TRACE(TR_PCM, "CBackupDb::RUN: a required parameter was not passed\n");
        R = RC_INTERNAL_ERROR;
    }
    if (noFailure()) {
        const int answer = mail->dTelvaInitThread(&runStatus);
        if (mailFailed(answer)) {
            loadMailText(&runStatus, answer, m_ProducerErrorMsgP, kDbRunTextSize);
            m_ErrorMsgP = m_ProducerErrorMsgP;
            R = RC_MAIL_CALL_FAILED;
        } else {
            threadInit = true;
        }
    }
    TSTAMP dataModified, nonDataModified;
    memset(&dataModified, 0, sizeof dataModified);
    memset(&nonDataModified, 0, sizeof nonDataModified);
    if (noFailure()) {
        const int answer = mail->dQFBDbOpenExtended(&runStatus, m_KyvDbInfoP->relativeName, 0, 0, nullptr, &m_hDb,
                                                    &dataModified, &nonDataModified);
        if (mailFailed(answer)) R = runMailFailure(&runStatus, answer, "QFBDbOpenExtended");
    }
    // Keeps the later stamp: the non-data stamp when the data stamp compares lower.
    if (noFailure())
        m_ModifiedTime =
            mail->dTstampCompare(&runStatus, &dataModified, &nonDataModified) < 0 ? nonDataModified : dataModified;
    if (noFailure()) {
        uint16_t mode = 0;
        const int answer = mail->dQFBDbModeGet(&runStatus, m_hDb, &mode);
        if (mailFailed(answer)) {
            R = runMailFailure(&runStatus, answer, "QFBDbModeGet");
        } else if (mode != DBMODE_DATABASE) {
            AGT_TRACE(TR_PCM, "CBackupDb::RUN: %s has mode %u, not a database\n", name, mode);
            // Refuses a file that opens but is not in database mode, with catalog text that names
            // it.
            R = qrtCatalogText(RC_NOT_DB_MODE, m_ProducerErrorMsgP, kDbRunTextSize, ShownName(name).text);
            m_ErrorMsgP = m_ProducerErrorMsgP;
        } else {
            // The backup time is taken only once the file is known to be a database.
            dateLocal(&m_BackupTime);
        }
    }
    if (noFailure()) {
        uint32_t sizeLow = 0, sizeHigh = 0;
        const int answer = mail->dQFBBackupStart(&runStatus, m_hDb, 0, &m_hBackupContext, &sizeLow, &sizeHigh);
        if (mailFailed(answer)) {
            R = runMailFailure(&runStatus, answer, "QFBBackupStart");
            // A backup that was killed leaves the server's mark on the database, and every
            // later backup of it is refused until the mark is cleared: name the remedy.
            appendBackupMarkRemedy(m_ProducerErrorMsgP, kDbRunTextSize, name);
            // Records the refused start apart from R.
            m_bBackupStartRefused = 1;
        } else {
            backupStarted = true;
            m_bBackupStarted = 1;
            // For example, high 1 and low 16 give 4294967312 bytes.
            m_DbFileSize64 = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
        }
    }
    if (noFailure()) {
        BOOL logged = 0;
        const int answer = mail->dQFBDbGetLogInfo(&runStatus, m_hDb, 0, &logged, &m_LogId, &m_DbIId, &m_LogExtent);
        if (mailFailed(answer)) {
            R = runMailFailure(&runStatus, answer, "QFBDbGetLogInfo");
        } else if (logged == 1) {
            m_bDbIsLogged = 1;
        } else {
            m_bDbIsLogged = 0;
            m_LogExtent = 0;
            memset(&m_LogId, 0, sizeof m_LogId);
            memset(&m_DbIId, 0, sizeof m_DbIId);
        }
    }
    AGT_TRACE(TR_PCM, "CBackupDb::RUN: %s size %llu, logged %u, extent %u, context %u\n", name,
              static_cast<unsigned long long>(m_DbFileSize64), m_bDbIsLogged, m_LogExtent, m_hBackupContext);

    if (R == 0) {
        // A cancel just before the threads would start gives RC_CANCELLED.
        if (!cancelled()) R = CPcm::RUN();
        else R = RC_CANCELLED;
    }

    // Clean-up: every failure here is traced only.
    if (m_bBackupStarted == 1) {
        // Stops here only when the producer did not, for example when its thread init failed.
        const int answer = mail->dQFBBackupStop(&runStatus, m_hDb, m_hBackupContext);
        if (mailFailed(answer)) AGT_TRACE(TR_PCM, "CBackupDb::RUN: QFBBackupStop answered %d\n", answer);
        m_bBackupStarted = 0;
    }
    if (backupStarted) {
        // The end call gets 1 when R is non-zero, 0 otherwise.
        const uint32_t flags = R != 0 ? 1 : 0;
        const int answer = mail->dQFBBackupEnd(&runStatus, m_hDb, m_hBackupContext, flags);
        if (mailFailed(answer)) AGT_TRACE(TR_PCM, "CBackupDb::RUN: QFBBackupEnd(%u) answered %d\n", flags, answer);
        m_hBackupContext = 0;
    }
    if (m_hDb != 0) {
        const int answer = mail->dQFBDbClose(&runStatus, m_hDb);
        if (mailFailed(answer)) AGT_TRACE(TR_PCM, "CBackupDb::RUN: QFBDbClose answered %d\n", answer);
        m_hDb = 0;
    }
    // The mail thread ends last, after every call that used runStatus.
    if (threadInit) mail->dTelvaTermThread(&runStatus);

    m_RunTimer.endTimer();
    // Only the first failure reaches the database entry; a non-zero actionRc that is already set
    // is kept.
    if (m_KyvDbInfoP != nullptr && m_KyvDbInfoP->actionRc == 0 && R != 0) m_KyvDbInfoP->actionRc = R;
    AGT_TRACE(TR_PCM, "Exit CBackupDb::RUN, database = %s, rc = %d, bytes = %llu\n", name, R,
              static_cast<unsigned long long>(m_BytesWritten.load()));
    return R;
}

// Runs with its own mail thread and status. It reads the file image, then stops the backup so that
// the change information ends at that point, then reads the change information and completes the
// transfer. Any non-zero result calls cancel().
int CBackupDb::producer() {
    m_ProducerTimer.startTimer();
    AGT_TRACE(TR_PCM, "Enter CBackupDb::producer\n");
    DKyvApi* mail = gKyvApiObjP;
    CFirstFailureRc rc;
    const int init = mail->dTelvaInitThread(&m_ProducerApiStatus);
    const bool threadInit = !mailFailed(init);
    if (!threadInit) {
        loadMailText(&m_ProducerApiStatus, init, m_ProducerErrorMsgP, kDbRunTextSize);
        rc = RC_MAIL_CALL_FAILED;
    }
    if (!isCancelled() && rc == 0)
        rc = produceFromDbFile(m_KyvDbInfoP->physicalName, m_DbFileSize64, m_hBackupContext, m_hDb);
    // The image ends here, whatever happened: the change information is gathered up to now.
    // A thread without the mail runtime leaves the stop to RUN.
    if (m_bBackupStarted == 1 && threadInit) {
        const int answer = mail->dQFBBackupStop(&m_ProducerApiStatus, m_hDb, m_hBackupContext);
        // Cleared even when the stop failed, so RUN does not stop the backup again.
        m_bBackupStarted = 0;
        if (mailFailed(answer) && rc == 0) {
            loadMailText(&m_ProducerApiStatus, answer, m_ProducerErrorMsgP, kDbRunTextSize);
            rc = RC_MAIL_CALL_FAILED;
        }
    }
    if (!isCancelled() && rc == 0) rc = produceFromPreImageBuffers(m_hBackupContext, m_hDb);
    if (!isCancelled() && rc == 0) rc = m_Ring.completeDataTransfer();
    else if (rc == 0) rc = RC_RUN_CANCELLED;
    if (threadInit) mail->dTelvaTermThread(&m_ProducerApiStatus);
    if (rc != 0) cancel();
    m_ProducerTimer.endTimer();
    AGT_TRACE(TR_PCM, "Exit CBackupDb::producer, rc = %d, bytes read = %llu\n", static_cast<int>(rc),
              static_cast<unsigned long long>(m_BytesRead.load()));
    return rc;
}

// Reads the size reported at the backup's start, buffer by buffer into the ring, and after each
// read tells the server how far the image has been read. For example, 65536-byte buffers and a
// size of 100000 give one full buffer and one of 34464, and the read never goes past that size.
int CBackupDb::produceFromDbFile(const char* fileName, uint64_t dbFileSize64, uint32_t hBackupContext, DHANDLE hDb) {
    AGT_TRACE(TR_PCM, "Enter CBackupDb::produceFromDbFile, file = %s, size = %llu\n", textOf(fileName),
              static_cast<unsigned long long>(dbFileSize64));
    const uint32_t bufferSize = m_Ring.getBufferSize();
    CFirstFailureRc rc;
    uint64_t remaining = dbFileSize64;
    uint64_t read = 0;
    FILE* file = nullptr;
    if (!isCancelled()) {
        // A FIFO or a device swapped in for the database is refused, never waited on.
        file = fileName != nullptr ? pkFopenRegular(fileName) : nullptr;
        if (file == nullptr && fileName != nullptr && errno == ENXIO) {
            catalogText(m_ProducerErrorMsgP, kDbRunTextSize, kMsgNotRegularMailFile, ShownName(fileName).text);
            rc = RC_OPEN_READ_FAILED;
        } else if (file == nullptr) {
            rc = qrtCatalogText(RC_OPEN_READ_FAILED, m_ProducerErrorMsgP, kDbRunTextSize, ShownName(fileName).text);
        }
    }
    while (file != nullptr && remaining > 0 && !isCancelled() && !feof(file) && rc == 0) {
        Buffer* buffer = nullptr;
        // A buffer that cannot be taken ends the loop with that result.
        const int takeRc = pcmTakeEmpty(*this, buffer);
        rc = takeRc;
        if (takeRc != 0) break;
        while (buffer->ulCount < bufferSize && remaining > 0 && !isCancelled() && !feof(file) && rc == 0) {
            uint64_t want = bufferSize - buffer->ulCount;
            // want is capped at the bytes still owed, so the last buffer of the image may go to
            // the ring partly filled.
            if (want > remaining) want = remaining;
            PcmStepTimer timer(*this);
            const size_t got = fread(buffer->pData + buffer->ulCount, 1, static_cast<size_t>(want), file);
            (void)pcmCountCall(timer, m_FileIoMs, "File");
            if (ferror(file)) {
                rc = qrtCatalogText(RC_FILE_READ_FAILED, m_ProducerErrorMsgP, kDbRunTextSize,
                                    ShownName(fileName).text);
                break;
            }
            buffer->ulCount += static_cast<uint32_t>(got);
            read += got;
            m_BytesRead += got;
            remaining -= got;
            // The mark is the total read so far, split into low and high 32-bit halves.
            const int answer =
                gKyvApiObjP->dQFBBackupSetHighWaterMark(&m_ProducerApiStatus, hDb, hBackupContext,
                                                        static_cast<uint32_t>(read), static_cast<uint32_t>(read >> 32));
            if (mailFailed(answer)) {
                loadMailText(&m_ProducerApiStatus, answer, m_ProducerErrorMsgP, kDbRunTextSize);
                rc = RC_MAIL_CALL_FAILED;
            }
        }
        // Every buffer taken goes back to the ring as full, with whatever it holds.
        rc = m_Ring.unlockFullBuffer(buffer);
    }
    // A file that ends short of its size at the start is an internal error, and the missing bytes
    // are traced.
    if (file != nullptr && !isCancelled() && rc == 0 && remaining > 0) {
        AGT_TRACE(TR_PCM,
                  "CBackupDb::produceFromDbFile: the file ended %llu bytes before the size at the backup's start\n",
                  static_cast<unsigned long long>(remaining));
        rc = RC_INTERNAL_ERROR;
    }
    // A close failure is reported only when nothing failed before it.
    if (file != nullptr && fclose(file) != 0 && rc == 0)
        rc = qrtCatalogText(RC_FILE_CLOSE_FAILED, m_ProducerErrorMsgP, kDbRunTextSize, ShownName(fileName).text);
    if (isCancelled() && rc == 0) rc = RC_RUN_CANCELLED;
    AGT_TRACE(TR_PCM, "Exit CBackupDb::produceFromDbFile, rc = %d, read = %llu\n", static_cast<int>(rc),
              static_cast<unsigned long long>(read));
    return rc;
}

// Asks the server for change information into each buffer's free room until an answer brings 0
// bytes, which ends the data. filled starts at 1 only so that the loops are entered.
int CBackupDb::produceFromPreImageBuffers(uint32_t hBackupContext, DHANDLE hDb) {
    AGT_TRACE(TR_PCM, "Enter CBackupDb::produceFromPreImageBuffers\n");
    const uint32_t bufferSize = m_Ring.getBufferSize();
    CFirstFailureRc rc;
    uint32_t filled = 1;  // bytes of the last answer
    uint64_t total = 0;
    while (!isCancelled() && rc == 0 && filled > 0) {
        Buffer* buffer = nullptr;
        const int takeRc = pcmTakeEmpty(*this, buffer, true);
        rc = takeRc;
        if (takeRc != 0) break;
        while (buffer->ulCount < bufferSize && !isCancelled() && rc == 0 && filled > 0) {
            PcmStepTimer timer(*this);
            filled = 0;
            const int answer = gKyvApiObjP->dQFBBackupGetNextChangeInfo(
                &m_ProducerApiStatus, hDb, hBackupContext, 0, reinterpret_cast<char*>(buffer->pData + buffer->ulCount),
                bufferSize - buffer->ulCount, &filled);
            if (mailFailed(answer)) {
                loadMailText(&m_ProducerApiStatus, answer, m_ProducerErrorMsgP, kDbRunTextSize);
                rc = RC_MAIL_CALL_FAILED;
                break;
            }
            // A count beyond the room offered would move ulCount past the buffer, so the run stops
            // instead.
            if (filled > bufferSize - buffer->ulCount) {
                AGT_TRACE(TR_PCM, "CBackupDb::produceFromPreImageBuffers: %u bytes reported for a room of %u\n", filled,
                          bufferSize - buffer->ulCount);
                rc = RC_INTERNAL_ERROR;
                break;
            }
            // Call time and bytes are counted only while the step timer is on.
            if (timer.on()) {
                (void)pcmCountCall(timer, m_ChangeInfoMs, "Change information");
                m_ChangeInfoBytes += filled;
            }
            buffer->ulCount += filled;
            m_BytesRead += filled;
            total += filled;
        }
        rc = m_Ring.unlockFullBuffer(buffer);
    }
    if (isCancelled() && rc == 0) rc = RC_RUN_CANCELLED;
    AGT_TRACE(TR_PCM, "Exit CBackupDb::produceFromPreImageBuffers, rc = %d, bytes = %llu\n", static_cast<int>(rc),
              static_cast<unsigned long long>(total));
    return rc;
}
