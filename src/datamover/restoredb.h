// Data mover: the restore of one backup version of a mail database into a file. The producer
// fetches the database's data object from the storage server into the ring; the consumer
// writes the first dbSize bytes (the file image) into the target file and hands the rest (the
// change information) to the mail server, which applies it to the file.
#pragma once

#include <cstdint>

#include "agent/statuscallback.h"
#include "apikv.h"
#include "datamover/pcm.h"
#include "mailapi/kyvinfo.h"

// The consumer side of a database restore: creates the file's missing directories, checks the
// free space for the image (fewer free bytes than dbFileSize64: 405; a failed query is only
// traced), writes dbFileSize64 bytes of the stream into fileName (created or truncated), closes
// it, and applies the next preImageBytes64 bytes as change information on this thread, between
// its own TelvaInitThread and TelvaTermThread (the apply is begun and ended even when there is
// no change information). The apply ends with flag 1 (incomplete) after a failure, a cancel or
// an early end of the stream, else with 0. An early end in the image skips the apply. Results:
// 0; a code of psCreateDirectory, 405, 406, 411, 414 with the catalog text and the file name;
// 416 with the mail server's text; 419 when the stream is shorter than both parts or longer;
// a failed ring wait's code; 200 when cancelled. A buffer may carry the image's end and the
// change information's start. A complete image is handed to the disk (not waited for) while the
// apply runs; the caller's sync of the file then finds little left to write.
int consumeToDbFile(CPcm& pcm, const char* fileName, uint64_t dbFileSize64, uint64_t preImageBytes64);

// CRestoreDb: one object for a whole restore list, run once per database in the order of the
// get that the caller began on its storage session (and ends after the list). Before each run
// the caller has the database object's query record, whose object identifier is that of the
// database's data object and whose object information is decoded (dbObjInfo_s: dataObjSize,
// dbSize). After a run: m_BytesWritten, m_RunTimer and, after a failure, m_ErrorMsgP.
//
// Results of run: 0; 419 a required argument is missing (no thread starts), the stream is
// shorter or longer than the record says, or the record is not valid (dataObjSize below
// dbSize: nothing is fetched into the file or applied, message 5250); 418 or 1304 fetching the
// object failed (the storage text); 405, 406, 411, 414 or a directory code for the target file;
// 416 the mail server refused the apply (its text); 200 or 415 cancelled.
//
// The target file is created (or truncated) before the first byte arrives and left as far as
// it got after a failure: what becomes of it is the caller's decision.
class CRestoreDb : public CPcm {
public:
    // The ring: numBuffers buffers of bufferSize KB; API names "Kyvora" (consumer) and "VKR"
    // (producer); no record, file or session yet.
    CRestoreDb(unsigned numBuffers, unsigned bufferSize);

    // Restores the backup version vornDbInfo into fileNameP over the storage session
    // qrtHandle. statusFunctionP is only traced: progress goes to globalCallBackP;
    // kyvServerInfo and qrtSessInfo are not read. The record and the file name are held by
    // address until run returns.
    int run(unsigned statusMilliSeconds, StatusCallBack* statusFunctionP, KyvServerInfo_t& kyvServerInfo,
            ApiSessInfo& qrtSessInfo, S_qryRespBackupData& vornDbInfo, int& cancelled, unsigned qrtHandle,
            char* fileNameP);

    int consumer() override;
    int producer() override;

    uint32_t m_QrtHandle = 0;
    S_qryRespBackupData* m_VornDbInfoP = nullptr;
    char* m_FileNameP = nullptr;
};
