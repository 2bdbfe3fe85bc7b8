// Data mover: the log restore run. It writes one archived transaction-log object back into a
// local file, which must receive exactly as many bytes as the object's query record announces.
#pragma once

#include <cstdint>

#include "agent/statuscallback.h"
#include "apikv.h"
#include "datamover/pcm.h"
#include "mailapi/kyvinfo.h"

// CRestoreLog: one object serves any number of log objects, one run after the other (the
// activation's log-restore thread runs it once per log the mail server asks for; the restore
// of a list of logs once per object of its get). The producer fetches the object's bytes into
// the ring; the consumer writes them into the target file.
//
// The caller has logged on, found the object with a backup query and begun a get whose list
// holds it on the session (dqrtBeginGetData); it ends the get after its last run.
//
// Threads: run blocks the caller's thread until the producer, consumer and monitor threads
// have ended. The producer uses the storage session, the consumer the target file.
class CRestoreLog : public CPcm {
public:
    // Buffer count and size in KB of the ring; the consumer's API is "Kyvora", the producer's
    // "VKR" (the names a delay report shows).
    CRestoreLog(unsigned numBuffers, unsigned bufferSize);

    int consumer() override;
    int producer() override;

    // Restores the object of vornLogInfo (its object id and size estimate) into fileNameP,
    // creating the file's missing directories and creating or truncating the file.
    // statusFunctionP is only traced: progress goes to globalCallBackP. kyvServerInfo and
    // qrtSessInfo must be given but are not read. The record and the file name are kept by
    // address: they must stay valid and unchanged until run returns.
    //
    // Returns 0, or:
    //   419 without starting a thread: a null kyvServerInfo, qrtSessInfo, vornLogInfo or
    //       fileNameP, or handle 0;
    //   418 a get call or the end of the object's get failed; 1304 the storage client answered
    //       157 (both with the storage client's text);
    //   405 fewer free bytes than the size estimate where the file goes (no text);
    //   406, 411, 414 the file could not be opened, written or closed; a code of
    //       psCreateDirectory (403, 404, 419, 424) when a directory could not be made (each with
    //       the catalog text and the file name);
    //   419 (no text) when the object held fewer or more bytes than its size estimate;
    //   200 or 415 when the run was cancelled.
    // After a failure m_ErrorMsgP points at the failing side's text, when it has one. A failed
    // run leaves what it wrote in the file; removing it is the caller's decision.
    int run(unsigned statusMilliSeconds, StatusCallBack* statusFunctionP, KyvServerInfo_t* kyvServerInfo,
            ApiSessInfo* qrtSessInfo, S_qryRespBackupData* vornLogInfo, int& cancelled, uint32_t qrtHandle,
            const char* fileNameP);

private:
    uint32_t m_QrtHandle = 0;
    S_qryRespBackupData* m_VornLogInfoP = nullptr;
    const char* m_FileNameP = nullptr;
};
