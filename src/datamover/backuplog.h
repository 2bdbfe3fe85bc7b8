// Data mover: the log backup run. It archives one transaction-log extent file of the mail
// server as one backup object in the server's log file space, in a storage transaction of its
// own on the caller's session, and announces the archive in the storage server's activity log
// before (5203) and after (5204 archived, 5205 not archived).
#pragma once

#include <cstdint>

#include "agent/statuscallback.h"
#include "apikv.h"
#include "datamover/pcm.h"
#include "mailapi/kyvinfo.h"
#include "telva.h"

// Longest extent path and file-space name a run takes (characters; the members hold a
// terminator more).
constexpr unsigned kBackupLogPathMax = 1024;
constexpr unsigned kBackupLogFsNameMax = 1024;
// Catalog messages sent to the storage server's activity log; inserts: the extent's path,
// then the mail server's name.
constexpr int kMsgLogArchiveStarted = 5203;
constexpr int kMsgLogArchived = 5204;
constexpr int kMsgLogNotArchived = 5205;
// Length of the log object's object information (the 22-byte record, then zero bytes).
constexpr uint16_t kLogObjInfoLength = 60;

// CBackupLog: one object serves any number of extents, one run after the other (the log
// archiving keeps one per pass). The producer reads the extent file into the ring; the
// consumer binds a management class to the object's name, sends the object with its 60-byte
// log record and the bytes, and ends the transaction: commit when everything went well (or
// when the only failure was a 157, whose outcome the transaction's end then decides), abort
// otherwise. The extent file is never changed.
//
// The object: file space fsName; high-level name buildLogHl(delimiter, logNumber, logId);
// low-level name extractLl(logPath); object type 1; size estimate the file's size;
// compressed flag bRetryUncompressed.
//
// Threads: run blocks the caller's thread until the producer, consumer and monitor threads
// have ended. During the run the storage session belongs to the consumer thread alone.
class CBackupLog : public CPcm {
public:
    // Buffer count and size in KB of the ring; the producer's API is "Kyvora", the consumer's
    // "VKR" (the names a delay report shows).
    CBackupLog(unsigned numBuffers, unsigned bufferSize);

    int consumer() override;
    int producer() override;

    // Archives the extent logPath. statusFunctionP is only traced: progress goes to
    // globalCallBackP. kyvServerInfo gives serverName, buildNumber and logStyle; qrtSessInfo
    // the delimiter of the names; qrtHandle is the caller's logged-on session. bMountWait 1
    // sends with the mount-wait send type. activeLog goes into the object's record.
    // bRetryUncompressed 1 declares the object compressed (the caller's second try after 115).
    //
    // Returns 0 (committed, 5204 written), or:
    //   419 without starting a thread: a null kyvServerInfo or qrtSessInfo, handle 0, an empty
    //       (or null) fsName or logPath, or one longer than 1024 characters;
    //   408, 409, 414 the extent file could not be opened, read or closed; 407 its size could
    //       not be taken (each with the catalog text and the path);
    //   1315, 1316, 1317 the object's name could not be built (no text);
    //   1302 the binding answered 185 (excluded); 1313 the bound class has no backup copy
    //       group (no text); 1304 the transaction's beginning answered 157, or a 157 inside
    //       the transaction whose commit the server then took although the object had not
    //       been sent whole; 115 the object's
    //       data or end answered 155 (send it again with bRetryUncompressed 1); 418 any other
    //       storage failure or a transaction end that did not commit; another storage code
    //       when a data send failed with it (each with the storage client's text);
    //   200 or 415 when the run was cancelled.
    // After a failure m_ErrorMsgP points at the failing side's text, when it has one. A failure
    // inside the transaction aborts it and writes 5205.
    int run(unsigned statusMilliSeconds, StatusCallBack* statusFunctionP, KyvServerInfo_t* kyvServerInfo,
            ApiSessInfo* qrtSessInfo, int bMountWait, int& cancelled, uint32_t qrtHandle, const char* fsName,
            int activeLog, uint32_t logNumber, const char* logPath, UNIVERSALDOCID logId, int bRetryUncompressed);

private:
    // The consumer's steps; each returns 0 or a failure code with its text.
    int buildObjectName(S_qrtObjName& name);
    int takeExtentSize();
    int bindClass(S_qrtObjName& name, mcBindKey& key);
    int sendObject(S_qrtObjName& name, const mcBindKey& key, const qrtApiVersion& apiVersion,
                   qrtSendType sendType, bool& streamSent);
    int endTransaction(int result, bool streamSent, unsigned char& vote);

    ApiSessInfo* m_QrtSessInfoP = nullptr;
    uint32_t m_QrtHandle = 0;
    KyvServerInfo_t* m_KyvServerInfoP = nullptr;
    int m_MountWait = 0;
    int m_ActiveLog = 0;
    uint32_t m_LogNumber = 0;
    char m_LogPath[kBackupLogPathMax + 1];
    char m_FsName[kBackupLogFsNameMax + 1];
    UNIVERSALDOCID m_LogId;
    int m_RetryUncompressed = 0;
};
