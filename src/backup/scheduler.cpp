// Database backup: the session scheduler (passes of parallel database backup runs, transaction
// groups, retry and in-doubt queues).
#include "backup/scheduler.h"

#include <cstring>
#include <memory>
#include <new>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/unx/pkfile.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "formats/objnames.h"
#include "datamover/pcms.h"
#include "datamover/storageanswer.h"
#include "query/requestcore.h"
#include "storage/filespace.h"
#include "storage/queryeri.h"

namespace {

const char* textOf(const char* text) { return text != nullptr ? text : ""; }

// The smallest group: one database, its data object and its database object.
constexpr uint16_t kObjectsPerDb = 2;
// Room of the runs' failure text that RUNPcms fills.
constexpr unsigned kRunsTextSize = 2304;

// A database backup run that tells whether RUNPcms started it: a run that never ran leaves
// its database's result untouched, and must not be booked as a success.
class SchedulerRun : public CBackupDb {
public:
    SchedulerRun(unsigned numBuffers, unsigned bufferSize) : CBackupDb(numBuffers, bufferSize) {}
    int RUN() override {
        m_ran = true;
        return CBackupDb::RUN();
    }
    bool ran() const { return m_ran; }

private:
    bool m_ran = false;
};

typedef CLinkedList<KyvDbInfo_t*> DbQueue;

// One call of backupDbList: its working values and steps.
class Scheduler {
public:
    Scheduler(uint32_t pad, uint32_t statusMs, StatusCallBack* callBack, CLinkedList<KyvDbInfo_t*>& dbs,
              KyvServerInfo_t& server, uint32_t& counted, int mountWait, uint32_t bufferSize, uint32_t numBuffers,
              int& cancelled, double& seconds, uint64_t& bytes, int statistics, char* msgBuffer)
        : m_pad(pad), m_statusMs(statusMs), m_callBack(callBack), m_dbs(dbs), m_server(server), m_counted(counted),
          m_mountWait(mountWait), m_bufferSize(bufferSize), m_numBuffers(numBuffers), m_cancelled(cancelled),
          m_seconds(seconds), m_bytes(bytes), m_statistics(statistics), m_msgBuffer(msgBuffer) {
        m_fsName[0] = '\0';
    }
    ~Scheduler();

    int run(CLinkedList<kyvBackupSession_s>& sessionList, uint32_t maxBytesPerTxn, uint16_t maxObjPerTxn);

private:
    bool isCancelled() const { return __atomic_load_n(&m_cancelled, __ATOMIC_SEQ_CST) == 1; }
    int registerFileSpace(CLinkedList<kyvBackupSession_s>& sessionList, qrtFSAttr& attr);
    int copySessions(CLinkedList<kyvBackupSession_s>& sessionList);
    void passes();
    // One session's turns of a pass: true when it holds a prepared run, false when it was
    // closed (it had nothing left to take).
    bool takeTurns(kyvBackupSession_s& session);
    KyvDbInfo_t* retryChoice(kyvBackupSession_s& session);
    KyvDbInfo_t* normalChoice(kyvBackupSession_s& session);
    // Prepares the session's run for db (retry: taken from the retry queue); false when db
    // carries discovery's mark (it is then reported failed at once and the session turns again).
    bool prepareRun(kyvBackupSession_s& session, KyvDbInfo_t* db, bool retry);
    void book(kyvBackupSession_s& session, int passRc);
    void bookFailure(kyvBackupSession_s& session, KyvDbInfo_t* db, CBackupDb& run, bool grouped, bool inRetry);
    // Ends the session's open storage transaction with a commit: the in-doubt databases are
    // stored, or, when the commit is refused, uncounted and reported failed. Writes the cached
    // server-log messages. Returns the commit's answer (0 when none was open).
    int endOpenGroup(kyvBackupSession_s& session);
    // True while a session still holds databases queued for their retry.
    bool retriesLeft();
    // After the last pass: the queued databases that were reported sent inside a group that
    // was then aborted are reported as not backed up (their retry never ran).
    void reportUnsent(kyvBackupSession_s& session);
    void writeSessionMessages(kyvBackupSession_s& session);
    void destroySession(kyvBackupSession_s& session);
    // The begin record of db: its number in the list among the list's databases; retry marks a
    // database backed up once more.
    void beginRecord(KyvDbInfo_t* db, uint32_t ordinal, bool retry);
    // The number of db in the list, from 1 (0 when it is not there).
    uint32_t positionOf(const KyvDbInfo_t* db);
    void endRecord(KyvDbInfo_t* db, uint64_t bytes, double seconds, const char* errorText, int rc);
    void logFailedDb(KyvDbInfo_t* db, const char* errorText);
    void setResult(int rc) { m_result = rc; }

    uint32_t m_pad, m_statusMs;
    StatusCallBack* m_callBack;
    CLinkedList<KyvDbInfo_t*>& m_dbs;
    KyvServerInfo_t& m_server;
    uint32_t& m_counted;
    int m_mountWait;
    uint32_t m_bufferSize, m_numBuffers;
    int& m_cancelled;
    double& m_seconds;
    uint64_t& m_bytes;
    int m_statistics;
    char* m_msgBuffer;

    DQrtApiStatus m_status;
    char m_fsName[QRT_MAX_FSNAME_LENGTH + 1];
    int m_result = 0;
    bool m_grouping = false;
    uint64_t m_maxBytes = 0;
    uint16_t m_maxObj = kObjectsPerDb;
    CLinkedList<kyvBackupSession_s> m_sessions;
    KyvDbInfo_t** m_dbCursor = nullptr;
    bool m_firstDb = true;
    bool m_firstPass = true;
    uint32_t m_ordinal = 0;
    bool m_stopAfterPass = false;
};

Scheduler::~Scheduler() {
    for (kyvBackupSession_s* session = m_sessions.getFirst(); session != nullptr;
         session = m_sessions.getNext(session))
        destroySession(*session);
}

void Scheduler::destroySession(kyvBackupSession_s& session) {
    delete session.backupDb;
    session.backupDb = nullptr;
    delete session.retryList;
    session.retryList = nullptr;
    delete session.indoubtList;
    session.indoubtList = nullptr;
    session.retryEntry = nullptr;
    session.indoubtEntry = nullptr;
    session.msgList.freeAll();
}

void Scheduler::beginRecord(KyvDbInfo_t* db, uint32_t ordinal, bool retry) {
    uint64_t size = 0;
    if (db->physicalName != nullptr && db->physicalName[0] != '\0' && pkFSize(db->physicalName, &size) != 0) size = 0;
    (void)sendBeginRecord(m_callBack, 0, textOf(db->relativeName), nullptr, ordinal, m_dbs.getCount(), size,
                          retry ? 1 : 0);
}

uint32_t Scheduler::positionOf(const KyvDbInfo_t* db) {
    uint32_t position = 1;
    for (KyvDbInfo_t** entry = m_dbs.getFirst(); entry != nullptr; entry = m_dbs.getNext(entry), position++)
        if (*entry == db) return position;
    return 0;
}

void Scheduler::endRecord(KyvDbInfo_t* db, uint64_t bytes, double seconds, const char* errorText, int rc) {
    (void)sendEndRecord(m_callBack, 0, bytes, seconds, textOf(db->relativeName), errorText, rc);
}

void Scheduler::logFailedDb(KyvDbInfo_t* db, const char* errorText) {
    writeActivityLogMsg(kMsgDbBackupFailedLog, ShownName(db->relativeName).text);
    if (errorText != nullptr && errorText[0] != '\0') {
        writeActivityLogText(errorText);
    } else {
        char text[kRequestTextSize];
        agentRcText(db->actionRc, text, sizeof text, "", "");
        writeActivityLogText(text);
    }
}

int Scheduler::registerFileSpace(CLinkedList<kyvBackupSession_s>& sessionList, qrtFSAttr& attr) {
    int rc = buildFsAttr(attr);
    char text[kQrtRequestTextSize + 1];
    text[0] = '\0';
    for (kyvBackupSession_s* session = sessionList.getFirst(); session != nullptr && rc == 0 && !isCancelled();
         session = sessionList.getNext(session)) {
        rc = registerFs(&m_status, text, session->qrtHandle, m_fsName, const_cast<char*>(getFsType()), attr);
        if (rc != 0 && m_msgBuffer != nullptr) utCopy(m_msgBuffer, kQrtRequestTextSize + 1, text);
    }
    AGT_TRACE(TR_ENG, "backupDbList: file space %s registered on %u sessions, rc = %d\n", m_fsName,
              sessionList.getCount(), rc);
    return rc;
}

int Scheduler::copySessions(CLinkedList<kyvBackupSession_s>& sessionList) {
    for (kyvBackupSession_s* from = sessionList.getFirst(); from != nullptr; from = sessionList.getNext(from)) {
        kyvBackupSession_s copy(*from);
        // The caller's run pointer is never taken over: the scheduler deletes only its own runs.
        copy.backupDb = nullptr;
        copy.retryEntry = nullptr;
        copy.indoubtEntry = nullptr;
        copy.retryList = new (std::nothrow) DbQueue();
        copy.indoubtList = new (std::nothrow) DbQueue();
        if (copy.retryList == nullptr || copy.indoubtList == nullptr || copy.msgList.getCopyRc() != 0 ||
            m_sessions.addTail(copy) != 0) {
            delete copy.retryList;
            delete copy.indoubtList;
            return RC_NO_MEMORY;
        }
        if (m_sessions.getLast()->msgList.getCopyRc() != 0) return RC_NO_MEMORY;
    }
    return 0;
}

KyvDbInfo_t* Scheduler::retryChoice(kyvBackupSession_s& session) {
    KyvDbInfo_t** entry = nullptr;
    if (session.retryEntry != nullptr) {
        // The entry sent in the previous pass leaves the queue; the one after it is next.
        entry = session.retryList->remove(session.retryEntry);
    } else {
        entry = session.retryList->getFirst();
    }
    session.retryEntry = entry;
    return entry != nullptr ? *entry : nullptr;
}

KyvDbInfo_t* Scheduler::normalChoice(kyvBackupSession_s& session) {
    if (session.retryDatabaseBackup == 1) {
        // Leaving retry processing: the next database begins a transaction afresh.
        session.retryDatabaseBackup = 0;
        session.needQrtBeginTxn = 1;
        session.currentBytesPerTxn = 0;
        session.currentObjPerTxn = 0;
    }
    session.txnGrouping = m_grouping ? 1 : 0;
    if (m_firstDb) {
        m_firstDb = false;
    } else if (m_dbCursor != nullptr) {
        m_dbCursor = m_dbs.getNext(m_dbCursor);
    }
    if (m_firstPass) {
        session.needQrtBeginTxn = 1;
        session.currentBytesPerTxn = 0;
        session.currentObjPerTxn = 0;
    }
    return m_dbCursor != nullptr ? *m_dbCursor : nullptr;
}

bool Scheduler::prepareRun(kyvBackupSession_s& session, KyvDbInfo_t* db, bool retry) {
    db->actionRc = 0;
    session.curDbInfo = db;
    // Normal turns take the list in order, so their count is the database's number; a retry
    // is the same database once more, under its own number (never one past the total).
    const uint32_t ordinal = retry ? positionOf(db) : ++m_ordinal;
    beginRecord(db, ordinal, retry);
    int failure = 0;
    const char* failureText = nullptr;
    SchedulerRun* run = nullptr;
    if (db->bOpenFailed != 0) {
        AGT_TRACE(TR_ENG, "backupDbList: %s could not be opened by the discovery; not sent\n",
                  textOf(db->relativeName));
        failure = RC_MAIL_CALL_FAILED;
        failureText = db->errorText;
    } else {
        run = new (std::nothrow) SchedulerRun(m_numBuffers, m_bufferSize);
        if (run == nullptr) failure = RC_NO_MEMORY;
    }
    if (failure != 0) {
        // Not sent: reported at once, and the session takes another turn.
        db->actionRc = failure;
        endRecord(db, 0, 0.0, failureText, failure);
        if (failure == RC_NO_MEMORY) logFailedDb(db, nullptr);
        session.curDbInfo = nullptr;
        return false;
    }
    run->m_CollectStatistics = m_statistics == 1 ? 1 : 0;
    run->m_ChangeInfoLabel = "Kyvora";
    run->m_maxBytesPerTxn = m_maxBytes;
    run->m_maxObjPerTxn = m_maxObj;
    run->txnGrouping = session.txnGrouping;
    run->needQrtEndTxn = session.needQrtEndTxn;
    run->needQrtBeginTxn = session.needQrtBeginTxn;
    run->retryDatabaseBackup = session.retryDatabaseBackup;
    run->m_currentBytesPerTxn = session.currentBytesPerTxn;
    run->m_currentObjPerTxn = session.currentObjPerTxn;
    run->passRUNParameters(m_pad, m_statusMs, globalCallBackP, &m_server, &session.sessInfo, m_mountWait, db,
                           session.qrtHandle, m_fsName, m_cancelled);
    session.backupDb = run;
    return true;
}

bool Scheduler::takeTurns(kyvBackupSession_s& session) {
    for (;;) {
        KyvDbInfo_t* db = retryChoice(session);
        const bool retry = db != nullptr;
        if (retry) {
            // A retried database always has a transaction of its own. A group still open on
            // the session is committed first: its databases are counted, and the run would
            // otherwise abort it when it begins its own transaction.
            if (session.needQrtEndTxn == 1) {
                const int answer = endOpenGroup(session);
                if (answer != 0) setResult(answer);
            }
            session.txnGrouping = 0;
            session.needQrtBeginTxn = 1;
            session.retryDatabaseBackup = 1;
        } else {
            const bool leavingRetry = session.retryDatabaseBackup == 1;
            if (leavingRetry && session.needQrtEndTxn == 1) {
                const int answer = endOpenGroup(session);
                if (answer != 0) setResult(answer);
            }
            db = normalChoice(session);
        }
        if (db == nullptr) return false;
        if (prepareRun(session, db, retry)) return true;
    }
}

void Scheduler::writeSessionMessages(kyvBackupSession_s& session) {
    if (session.msgList.getCount() == 0) return;
    char text[kQrtRequestTextSize + 1];
    text[0] = '\0';
    const int rc = writeCachedMsgs(&m_status, text, session.qrtHandle, &session.msgList);
    if (rc != 0) AGT_TRACE(TR_ENG, "backupDbList: cached messages not written, rc = %d: %s\n", rc, text);
    session.msgList.freeAll();
}

int Scheduler::endOpenGroup(kyvBackupSession_s& session) {
    int answer = 0;
    if (session.needQrtEndTxn == 1) {
        unsigned short reason = 0;
        answer = gQrtApiObjP->dqrtEndTxn(&m_status, session.qrtHandle, QRT_VOTE_COMMIT, &reason);
        AGT_TRACE(TR_ENG, "backupDbList: commit of the open group on session %u: %d, reason %u, %u in doubt\n",
                  session.qrtHandle, answer, reason, session.indoubtList->getCount());
        if (answer == 0 && !txnEndedWell(answer, reason)) answer = reason;
        if (answer != 0) {
            // The group never reached the server: its databases are not backed up.
            char text[kQrtRequestTextSize + 1];
            storageAnswerText(&m_status, session.qrtHandle, txnEndTextCode(answer, reason), text,
                              kQrtRequestTextSize);
            if (m_msgBuffer != nullptr && m_msgBuffer[0] == '\0') utCopy(m_msgBuffer, kQrtRequestTextSize + 1, text);
            for (KyvDbInfo_t** entry = session.indoubtList->getFirst(); entry != nullptr;
                 entry = session.indoubtList->getNext(entry)) {
                KyvDbInfo_t* db = *entry;
                if (m_counted > 0) m_counted--;
                db->actionRc = RC_STORAGE_FAILED;
                endRecord(db, 0, 0.0, text, RC_STORAGE_FAILED);
                logFailedDb(db, text);
            }
        }
        session.indoubtList->freeAll();
        session.needQrtEndTxn = 0;
        session.needQrtBeginTxn = 1;
        session.currentBytesPerTxn = 0;
        session.currentObjPerTxn = 0;
    }
    writeSessionMessages(session);
    return answer;
}

bool Scheduler::retriesLeft() {
    for (kyvBackupSession_s* session = m_sessions.getFirst(); session != nullptr;
         session = m_sessions.getNext(session))
        if (session->retryList->getCount() != 0) return true;
    return false;
}

void Scheduler::reportUnsent(kyvBackupSession_s& session) {
    const int rc = isCancelled() ? static_cast<int>(RC_CANCELLED) : static_cast<int>(RC_REQUEST_FAILED);
    for (KyvDbInfo_t** entry = session.retryList->getFirst(); entry != nullptr;
         entry = session.retryList->getNext(entry)) {
        KyvDbInfo_t* db = *entry;
        // The entry retried in the last pass is booked already; failed ones were reported.
        if (entry == session.retryEntry || db->actionRc != 0) continue;
        db->actionRc = rc;
        endRecord(db, 0, 0.0, nullptr, rc);
        logFailedDb(db, nullptr);
    }
}

void Scheduler::bookFailure(kyvBackupSession_s& session, KyvDbInfo_t* db, CBackupDb& run, bool grouped,
                            bool inRetry) {
    const int result = db->actionRc;
    if (grouped && run.m_bGroupCommitted == 1) {
        session.indoubtList->freeAll();
        run.m_bGroupCommitted = 0;
    }
    if (session.compressAlways == 0 && db->bRetry != 1 && result == RC_SEND_UNCOMPRESSED) {
        db->bRetry = 1;
        session.retryList->addTail(db);
        writeActivityLogMsg(kMsgDbResendUncompressed, ShownName(db->relativeName).text);
    }
    if (grouped && run.m_bNamesBuilt == 1) {
        // The run aborted the open group: its databases go back to the retry queue.
        for (session.indoubtEntry = session.indoubtList->getFirst(); session.indoubtEntry != nullptr;
             session.indoubtEntry = session.indoubtList->getNext(session.indoubtEntry)) {
            session.retryList->addTail(*session.indoubtEntry);
            if (m_counted > 0) m_counted--;
        }
        session.indoubtEntry = nullptr;
        session.indoubtList->freeAll();
        run.m_bGroupCommitted = 0;
    }
    if (result != RC_SEND_UNCOMPRESSED && !inRetry) session.retryList->addTail(db);
    logFailedDb(db, run.m_ErrorMsgP);
}

void Scheduler::book(kyvBackupSession_s& session, int passRc) {
    SchedulerRun& run = *static_cast<SchedulerRun*>(session.backupDb);
    KyvDbInfo_t* db = session.curDbInfo;
    const bool grouped = session.txnGrouping == 1;
    const bool inRetry = session.retryDatabaseBackup == 1;
    if (!run.ran() && db->actionRc == 0) {
        // RUNPcms stopped before it started this run (cancelled, or no threads).
        db->actionRc = passRc != 0 ? passRc : RC_CANCELLED;
    }
    session.needQrtBeginTxn = run.needQrtBeginTxn;
    session.needQrtEndTxn = run.needQrtEndTxn;
    session.currentBytesPerTxn = run.m_currentBytesPerTxn;
    session.currentObjPerTxn = run.m_currentObjPerTxn;
    const uint64_t runBytes = run.m_BytesWritten.load();
    const double runSeconds = run.ran() ? run.m_RunTimer.getElapsedSec() : 0.0;
    endRecord(db, runBytes, runSeconds, run.m_ErrorMsgP, db->actionRc);
    if (db->actionRc != 0) {
        bookFailure(session, db, run, grouped, inRetry);
    } else {
        if (m_statistics == 1) setResult(run.formatStatistics(textOf(db->relativeName)));
        m_counted++;
        if (grouped) {
            if (run.m_bGroupCommitted == 1) {
                session.indoubtList->freeAll();
                run.m_bGroupCommitted = 0;
            }
            if (!inRetry) session.indoubtList->addTail(db);
        }
    }
    m_bytes += runBytes;
    m_seconds += runSeconds;
    if (run.m_bMsgsCached == 1) {
        for (s_vornMsgList* message = run.m_MsgList->getFirst(); message != nullptr;
             message = run.m_MsgList->getNext(message))
            session.msgList.addTail(*message);
    }
    if (run.m_bFatalApiRc == 1) m_stopAfterPass = true;
    AGT_TRACE(TR_ENG,
              "backupDbList: %s on session %u: rc %d, %llu bytes, counted %u, retry queue %u, in doubt %u, "
              "end %u, begin %u, objects %u\n",
              textOf(db->relativeName), session.qrtHandle, db->actionRc, static_cast<unsigned long long>(runBytes),
              m_counted, session.retryList->getCount(), session.indoubtList->getCount(), session.needQrtEndTxn,
              session.needQrtBeginTxn, session.currentObjPerTxn);
    delete session.backupDb;
    session.backupDb = nullptr;
}

void Scheduler::passes() {
    const unsigned capacity = m_sessions.getCount();
    std::unique_ptr<SchedulerRun*[]> runs(new (std::nothrow) SchedulerRun*[capacity]);
    if (!runs) {
        setResult(RC_NO_MEMORY);
        return;
    }
    m_dbCursor = m_dbs.getFirst();
    m_firstDb = true;
    m_firstPass = true;
    m_ordinal = 0;
    char runsText[kRunsTextSize];
    // Also once every database was handed out: a session may still hold retries (a group
    // aborted in the last pass), which must not be dropped when the other sessions are done.
    while (!isCancelled() && (m_dbCursor != nullptr || retriesLeft())) {
        for (kyvBackupSession_s* session = m_sessions.getFirst(); session != nullptr;) {
            if (takeTurns(*session)) {
                session = m_sessions.getNext(session);
                continue;
            }
            // Nothing left for this session: its open group is committed and it leaves the
            // pass; the sessions after it still take their turns.
            const bool groupOpen = session->needQrtEndTxn == 1;
            const int answer = endOpenGroup(*session);
            if (groupOpen) setResult(answer);
            AGT_TRACE(TR_ENG, "backupDbList: session %u closed, %u retries left unsent\n", session->qrtHandle,
                      session->retryList->getCount());
            destroySession(*session);
            session = m_sessions.remove(session);
        }
        if (m_sessions.getCount() == 0) break;

        // Every session left holds a prepared run.
        unsigned numRuns = 0;
        for (kyvBackupSession_s* session = m_sessions.getFirst(); session != nullptr;
             session = m_sessions.getNext(session))
            runs[numRuns++] = static_cast<SchedulerRun*>(session->backupDb);
        const int passRc =
            RUNPcms(runs.get(), numRuns, m_cancelled, runsText, kRunsTextSize - 1, kMsgBackupRunFailed);
        setResult(passRc);
        for (kyvBackupSession_s* session = m_sessions.getFirst(); session != nullptr;
             session = m_sessions.getNext(session))
            book(*session, passRc);
        m_firstPass = false;
        if (m_stopAfterPass) {
            AGT_TRACE(TR_ENG, "backupDbList: a storage session was lost; no further pass\n");
            break;
        }
    }
}

int Scheduler::run(CLinkedList<kyvBackupSession_s>& sessionList, uint32_t maxBytesPerTxn, uint16_t maxObjPerTxn) {
    m_result = buildFsName(m_fsName, m_server.serverName, FSNAME_KEY_DBS);
    if (m_result != 0) return m_result;
    kyvBackupSession_s* first = sessionList.getFirst();
    if (first == nullptr) return m_result = RC_INTERNAL_ERROR;
    qrtFSAttr attr;
    memset(&attr, 0, sizeof attr);
    bool fileSpaceReady = false;
    if (!isCancelled()) {
        m_result = registerFileSpace(sessionList, attr);
        if (m_result == 0 && !isCancelled()) {
            char text[kQrtRequestTextSize + 1];
            const int stamp = updateFsBackupDate(&m_status, text, first->qrtHandle, m_fsName, attr, kFsBackupStartDate);
            if (stamp != 0) AGT_TRACE(TR_ENG, "backupDbList: backup start date not stamped, rc = %d\n", stamp);
            fileSpaceReady = true;
        }
    }
    if (fileSpaceReady) {
        m_maxBytes = static_cast<uint64_t>(maxBytesPerTxn) * 1024u;
        m_grouping = maxBytesPerTxn != 0;
        if (maxObjPerTxn < 3) {
            m_maxObj = kObjectsPerDb;
        } else {
            m_maxObj = maxObjPerTxn < first->sessInfo.maxObjPerTxn ? maxObjPerTxn : first->sessInfo.maxObjPerTxn;
            // A server limit below one database's two objects cannot hold a group.
            if (m_maxObj < kObjectsPerDb) m_maxObj = kObjectsPerDb;
            m_grouping = true;
        }
        AGT_TRACE(TR_ENG, "backupDbList: %u databases, %u sessions, grouping %d, %u objects, %llu bytes\n",
                  m_dbs.getCount(), sessionList.getCount(), m_grouping ? 1 : 0, m_maxObj,
                  static_cast<unsigned long long>(m_maxBytes));
        m_result = copySessions(sessionList);
        if (m_result == 0) passes();
        // The sessions still open: their groups are committed.
        for (kyvBackupSession_s* session = m_sessions.getFirst(); session != nullptr;
             session = m_sessions.getNext(session)) {
            reportUnsent(*session);
            if (session->needQrtEndTxn == 1) setResult(endOpenGroup(*session));
            else writeSessionMessages(*session);
        }
        char text[kQrtRequestTextSize + 1];
        const int stamp =
            updateFsBackupDate(&m_status, text, first->qrtHandle, m_fsName, attr, kFsBackupCompleteDate);
        if (stamp != 0) AGT_TRACE(TR_ENG, "backupDbList: backup completion date not stamped, rc = %d\n", stamp);
    }
    if (m_result == 0) {
        if (isCancelled()) m_result = RC_CANCELLED;
        else if (m_counted != m_dbs.getCount()) m_result = RC_REQUEST_FAILED;
    }
    return m_result;
}

}  // namespace

int backupDbList(uint32_t dbBufSizeEstBufPct, uint32_t statusMilliSeconds, StatusCallBack* statusFunctionP,
                 CLinkedList<KyvDbInfo_t*>& kyvDbInfoList, KyvServerInfo_t& kyvServerInfo, uint32_t& numDbBackedUp,
                 CLinkedList<kyvBackupSession_s>& sessionList, int bMountWait, uint32_t bufferSize, uint32_t numBuffers,
                 uint32_t maxBytesPerTxn, uint16_t maxObjPerTxn, int& cancelled, double& elapsedSeconds,
                 uint64_t& bytesBackedUp, int bStatistics, char* msgBuffer) {
    AGT_TRACE_SCOPE(scope, TR_ENG, "backupDbList");
    if (msgBuffer != nullptr) msgBuffer[0] = '\0';
    bytesBackedUp = 0;
    elapsedSeconds = 0;
    numDbBackedUp = 0;
    Scheduler scheduler(dbBufSizeEstBufPct, statusMilliSeconds, statusFunctionP, kyvDbInfoList, kyvServerInfo,
                        numDbBackedUp, bMountWait, bufferSize, numBuffers, cancelled, elapsedSeconds, bytesBackedUp,
                        bStatistics, msgBuffer);
    const int rc = scheduler.run(sessionList, maxBytesPerTxn, maxObjPerTxn);
    AGT_TRACE(TR_ENG, "backupDbList: %u of %u databases backed up, %llu bytes, rc = %d\n", numDbBackedUp,
              kyvDbInfoList.getCount(), static_cast<unsigned long long>(bytesBackedUp), rc);
    return scope.result(rc);
}
