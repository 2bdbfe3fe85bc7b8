// Data mover: the consumer of a database backup run. It stores the database as two objects in
// the storage transaction of its session, the data object (the ring's bytes) first and the
// database object (no bytes) after it, and decides where transactions begin and end: without
// grouping every database has its own; with grouping the databases of one session share one
// until an object or byte limit is reached or a database fails.
#include <cstring>

#include "agent/agenttrace.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "datamover/backupdb.h"
#include "datamover/byteio.h"
#include "formats/objinfo.h"
#include "formats/objnames.h"
#include "datamover/sidesteps.h"
#include "datamover/storageanswer.h"
#include "storage/qrtapi.h"

namespace {

const char* textOf(const char* text) { return text != nullptr ? text : ""; }

// The two objects of one database backup.
struct DbObjects {
    S_qrtObjName database;
    S_qrtObjName data;
};

}  // namespace

int CBackupDb::consumer() {
    m_ConsumerTimer.startTimer();
    const char* relativeName = m_KyvDbInfoP != nullptr ? textOf(m_KyvDbInfoP->relativeName) : "";
    const char* serverName = m_KyvServerInfoP != nullptr ? m_KyvServerInfoP->serverName : "";
    AGT_TRACE(TR_PCM,
              "Enter CBackupDb::consumer, database = %s, grouping = %u, end = %u, begin = %u, objects = %u, "
              "bytes = %llu, limits %u objects, %llu bytes\n",
              relativeName, txnGrouping, needQrtEndTxn, needQrtBeginTxn, m_currentObjPerTxn,
              static_cast<unsigned long long>(m_currentBytesPerTxn), m_maxObjPerTxn,
              static_cast<unsigned long long>(m_maxBytesPerTxn));
    DBaseApiStatus* status = &m_ConsumerApiStatus;
    DQrtApi* qrt = gQrtApiObjP;
    const uint32_t handle = m_QrtHandle;
    char* text = m_ConsumerErrorMsgP;
    const unsigned room = m_ConsumerErrorMsgLen;
    const qrtSendType sendType = m_bMountWait == 1 ? QRT_SEND_BACKUP_MOUNTWAIT : QRT_SEND_BACKUP;
    int S = 0;                            // the result
    unsigned char vote = QRT_VOTE_ABORT;  // the vote of this database's transaction end
    bool startCached = false;             // message 5200 is cached
    bool dataOpen = false;                // the data object's header was sent
    auto goOn = [&]() { return S == 0 && !isCancelled(); };
    // Every storage answer passes here: -72 and -71 end the session's schedule.
    auto answer = [&](int code) {
        if (storageSessionLost(code)) m_bFatalApiRc = 1;
        return code;
    };
    auto storageFailure = [&](int code, int rc) {
        storageAnswerText(status, handle, code, text, room);
        return rc;
    };

    DbObjects names;
    memset(&names, 0, sizeof names);
    mcBindKey dataKey, dbKey;
    memset(&dataKey, 0, sizeof dataKey);
    memset(&dbKey, 0, sizeof dbKey);
    qrtApiVersion apiVersion;
    memset(&apiVersion, 0, sizeof apiVersion);

    // The steps both objects take. Binding to the object's management class; S takes a failure.
    auto bindClass = [&](S_qrtObjName& name, mcBindKey& key, const char* what) {
        key.stVersion = QRT_MCBINDKEY_VERSION;
        const int code = answer(qrt->dqrtBindMC(status, handle, &name, QRT_SEND_BACKUP, &key));
        if (code != 0) {
            S = storageFailure(code, bindCallRc(code));
            return false;
        }
        AGT_TRACE(TR_PCM, "CBackupDb::consumer: %s object class %s, copy group %u, destination %s\n", what,
                  key.mcName, key.backup_cg_exists, key.backup_copy_dest);
        return true;
    };
    // The record's header: this writer, the storage API, the mail server, the backup's time.
    auto startRecord = [&](auto& info) {
        memset(&info, 0, sizeof info);
        setObjInfoHeader(info, objInfoApiVersion_s{apiVersion.version, apiVersion.release, apiVersion.level},
                         m_KyvServerInfoP->buildNumber, m_KyvServerInfoP->logStyle);
        info.backupTime = m_BackupTime;
    };
    // The object's attributes: its stored record of length bytes and its class.
    auto startAttr = [](ObjAttr& attr, unsigned char* stored, uint16_t length, char* mcName) {
        memset(&attr, 0, sizeof attr);
        attr.stVersion = QRT_OBJATTR_VERSION;
        attr.objInfoLength = length;
        attr.objInfo = reinterpret_cast<char*>(stored);
        attr.mcNameP = mcName;
    };

    // Names.
    if (goOn()) {
        if (m_QrtSessInfoP == nullptr || m_KyvDbInfoP == nullptr || m_KyvServerInfoP == nullptr || qrt == nullptr) {
            AGT_TRACE(TR_PCM, "CBackupDb::consumer: a required parameter was not passed\n");
            S = RC_INTERNAL_ERROR;
        }
    }
    if (goOn()) {
        qrt->dqrtQueryApiVersion(status, &apiVersion);
        const char delimiter = m_QrtSessInfoP->dirDelimiter;
        utCopy(names.database.fs, sizeof names.database.fs, m_FsName);
        names.database.objType = QRT_OBJ_FILE;
        S = extractHl(names.database.hl, relativeName, delimiter);
        if (S == 0) S = extractLl(names.database.ll, relativeName, delimiter);
        if (S == 0) m_bNamesBuilt = 1;
        AGT_TRACE(TR_PCM, "CBackupDb::consumer: names %s %s %s, rc = %d\n", names.database.fs, names.database.hl,
                  names.database.ll, S);
    }

    // Grouping: without it every database begins a transaction of its own; with it the
    // database joins the open group unless that is full, in which case the group is committed
    // first.
    if (goOn()) {
        if (txnGrouping == 0) {
            m_currentBytesPerTxn = 0;
            m_currentObjPerTxn = 0;
            m_bGroupCommitted = 0;
            needQrtBeginTxn = 1;
        } else {
            const bool objectsFull = static_cast<unsigned>(m_currentObjPerTxn) + 2 > m_maxObjPerTxn;
            const bool bytesFull = m_maxBytesPerTxn != 0 && m_currentBytesPerTxn + m_DbFileSize64 >= m_maxBytesPerTxn;
            AGT_TRACE(TR_PCM, "CBackupDb::consumer: group %s (objects %u + 2 of %u, bytes %llu + %llu of %llu)\n",
                      objectsFull || bytesFull ? "full" : "open", m_currentObjPerTxn, m_maxObjPerTxn,
                      static_cast<unsigned long long>(m_currentBytesPerTxn),
                      static_cast<unsigned long long>(m_DbFileSize64),
                      static_cast<unsigned long long>(m_maxBytesPerTxn));
            if (objectsFull || bytesFull) {
                bool committed = true;
                if (needQrtEndTxn == 1) {
                    unsigned short reason = 0;
                    const int code = answer(qrt->dqrtEndTxn(status, handle, QRT_VOTE_COMMIT, &reason));
                    vote = QRT_VOTE_COMMIT;
                    committed = txnEndedWell(code, reason);
                    if (committed) {
                        needQrtEndTxn = 0;
                        writeCachedMessages();
                    } else {
                        AGT_TRACE(TR_PCM, "CBackupDb::consumer: the group's commit answered %d, reason %u\n", code,
                                  reason);
                        S = storageFailure(txnEndTextCode(code, reason), RC_STORAGE_FAILED);
                    }
                }
                if (committed) {
                    m_currentBytesPerTxn = 0;
                    m_currentObjPerTxn = 0;
                    m_bGroupCommitted = 1;
                    needQrtBeginTxn = 1;
                }
            }
        }
    }

    // The data object's name and the start message.
    if (goOn()) {
        names.data = names.database;
        if (strlen(names.database.ll) + strlen(LL_DB_DATA_KEY) > QRT_MAX_LL_LENGTH) {
            AGT_TRACE(TR_PCM, "CBackupDb::consumer: %s%s is longer than %d characters\n", names.database.ll,
                      LL_DB_DATA_KEY, QRT_MAX_LL_LENGTH);
            S = RC_LL_TOO_LONG;
        } else {
            utAppend(names.data.ll, sizeof names.data.ll, LL_DB_DATA_KEY);
            cacheMsgForVornServerLog(m_MsgList, kMsgDbBackupStarted, relativeName, serverName);
            m_bMsgsCached = 1;
            startCached = true;
        }
    }

    // The transaction and the data object's management class.
    if (goOn() && needQrtBeginTxn == 1) {
        if (needQrtEndTxn == 1) {
            // A transaction that is still open cannot stay half-open under a new one.
            unsigned short reason = 0;
            const int code = answer(qrt->dqrtEndTxn(status, handle, QRT_VOTE_ABORT, &reason));
            AGT_TRACE(TR_PCM, "CBackupDb::consumer: the transaction left open was aborted: %d, reason %u\n", code,
                      reason);
            needQrtEndTxn = 0;
            m_currentBytesPerTxn = 0;
            m_currentObjPerTxn = 0;
        }
        const int code = answer(qrt->dqrtBeginTxn(status, handle));
        if (code == 0) {
            needQrtEndTxn = 1;
            needQrtBeginTxn = 0;
        } else {
            S = storageFailure(code, storageCallRc(code));
        }
    }
    if (goOn() && bindClass(names.data, dataKey, "data")) {
        if (dataKey.backup_cg_exists != 1) S = RC_NO_DATA_COPY_GROUP;
        if (txnGrouping == 1) utCopy(m_GroupCopyDest, sizeof m_GroupCopyDest, dataKey.backup_copy_dest);
    }

    // The data object: its header, then the ring's bytes.
    if (goOn()) {
        dbDataObjInfo_s info;
        startRecord(info);
        unsigned char stored[OBJINFO_DATA_ENCODED_LEN];
        memset(stored, 0, sizeof stored);
        writeObjInfo(stored, info);
        const uint64_t estimate = dbBackupSizeEstimate(m_DbFileSize64, m_DbBupSizeEstBufPct);
        m_ExpectedBytes = estimate;
        ObjAttr attr;
        startAttr(attr, stored, OBJINFO_DATA_STORED_LEN, dataKey.mcName);
        attr.sizeEstimate = dsStruct64_t{static_cast<uint32_t>(estimate >> 32), static_cast<uint32_t>(estimate)};
        attr.objCompressed = m_KyvDbInfoP->bRetry == 1 ? 1 : 0;
        const int code = answer(qrt->dqrtSendObj(status, handle, sendType, nullptr, &names.data, &attr, nullptr));
        AGT_TRACE(TR_PCM, "CBackupDb::consumer: data object %s%s sent, estimate %llu, rc = %d\n", names.data.hl,
                  names.data.ll, static_cast<unsigned long long>(estimate), code);
        if (code != 0) S = storageFailure(code, storageCallRc(code));
        else dataOpen = true;
    }
    if (dataOpen) {
        if (goOn()) {
            const int sent = consumeToVorn(*this, handle);
            if (storageSessionLost(sent)) m_bFatalApiRc = 1;
            if (sent == 0 || sent == RC_SEND_UNCOMPRESSED || sent == RC_TXN_REFUSED || sent == RC_RUN_CANCELLED) {
                S = sent;
            } else {
                AGT_TRACE(TR_PCM, "CBackupDb::consumer: sending the data answered %d\n", sent);
                S = RC_STORAGE_FAILED;
            }
        }
        const int code = answer(qrt->dqrtEndSendObj(status, handle));
        if (code != 0 && S == 0) S = storageFailure(code, endObjectRc(code));
    }

    // The database object: its class, then its header and at once its end.
    if (goOn() && bindClass(names.database, dbKey, "database")) {
        if (dbKey.backup_cg_exists != 1) S = RC_NO_DB_COPY_GROUP;
        else if (strcmp(dbKey.backup_copy_dest, dataKey.backup_copy_dest) != 0) S = RC_COPY_DEST_DIFFERS;
    }
    if (goOn()) {
        dbObjInfo_s info;
        startRecord(info);
        info.modifiedTime = m_ModifiedTime;
        info.dbIsLogged = m_bDbIsLogged;
        info.logExtent = m_LogExtent;
        info.logId = m_LogId;
        info.dbIId = m_DbIId;
        info.dataObjSize = m_BytesWritten.load();
        info.dbSize = m_DbFileSize64;
        if (m_KyvDbInfoP->dbTitle != nullptr) {
            strncpy(info.dbTitle, m_KyvDbInfoP->dbTitle, kBackupDbTitleLength);
            info.dbTitle[kBackupDbTitleLength] = '\0';
        }
        unsigned char stored[OBJINFO_DB_STORED_LEN];
        memset(stored, 0, sizeof stored);
        writeObjInfo(stored, info);
        ObjAttr attr;
        startAttr(attr, stored, OBJINFO_DB_STORED_LEN, dbKey.mcName);
        int code = answer(qrt->dqrtSendObj(status, handle, sendType, nullptr, &names.database, &attr, nullptr));
        if (code == 0) code = answer(qrt->dqrtEndSendObj(status, handle));
        AGT_TRACE(TR_PCM, "CBackupDb::consumer: database object sent, data %llu bytes, image %llu bytes, rc = %d\n",
                  static_cast<unsigned long long>(info.dataObjSize), static_cast<unsigned long long>(info.dbSize),
                  code);
        if (code != 0) S = storageFailure(code, storageCallRc(code));
    }

    // The end of the database.
    if (isCancelled() && S == 0) S = RC_RUN_CANCELLED;
    if (needQrtEndTxn == 1) {
        unsigned short reason = 0;
        int code = 0;  // the end's answer; 0 while the database only joins the open group
        // A 157 (the server will abort the transaction: 1304) is a failure like any other: the
        // transaction is aborted, so that none is left half-open and no data object is ever
        // committed without its database object.
        if (txnGrouping == 0) {
            vote = S == 0 ? QRT_VOTE_COMMIT : QRT_VOTE_ABORT;
            code = answer(qrt->dqrtEndTxn(status, handle, vote, &reason));
            needQrtEndTxn = 0;
        } else if (S == 0) {
            m_currentBytesPerTxn += m_DbFileSize64;
            m_currentObjPerTxn = static_cast<uint16_t>(m_currentObjPerTxn + 2);
            vote = QRT_VOTE_COMMIT;
        } else {
            vote = QRT_VOTE_ABORT;
            code = answer(qrt->dqrtEndTxn(status, handle, vote, &reason));
            needQrtEndTxn = 0;
            m_currentBytesPerTxn = 0;
            m_currentObjPerTxn = 0;
            needQrtBeginTxn = 1;
            // The group's databases were not kept: the caller must send them again.
            m_bNamesBuilt = 1;
            writeCachedMessages();
        }
        if (!txnEndedWell(code, reason)) {
            AGT_TRACE(TR_PCM, "CBackupDb::consumer: the transaction's end answered %d, reason %u\n", code, reason);
            if (S == 0) S = storageFailure(txnEndTextCode(code, reason), RC_STORAGE_FAILED);
        }
    }
    if (startCached) {
        const int message = vote == QRT_VOTE_COMMIT && S == 0 ? kMsgDbBackupDone : kMsgDbBackupFailed;
        cacheMsgForVornServerLog(m_MsgList, message, relativeName, serverName);
        m_bMsgsCached = 1;
        if (txnGrouping == 0) writeCachedMessages();
    }
    if (S != 0) cancel();
    m_ConsumerTimer.endTimer();
    AGT_TRACE(TR_PCM,
              "Exit CBackupDb::consumer, rc = %d, sent %llu bytes, end = %u, begin = %u, objects = %u, "
              "bytes = %llu, committed = %u\n",
              S, static_cast<unsigned long long>(m_BytesWritten.load()), needQrtEndTxn, needQrtBeginTxn,
              m_currentObjPerTxn, static_cast<unsigned long long>(m_currentBytesPerTxn), m_bGroupCommitted);
    return S;
}
