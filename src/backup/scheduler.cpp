// Database backup: the session scheduler (passes of parallel database backup runs, transaction
// groups, retry and in-doubt queues).
#include "backup/scheduler.h"

#include <cstring>
#include <memory>
#include <new>

#include "agent/agenttrace.h"
#include "agent/clog.h"
#include "agent/processobjects.h"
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

// A database sent inside its session's open transaction group: it is told backed up only once
// the group committed, so its end record waits here with its figures, and its server-log
// message "backed up" (in the session's list) is turned into "failed" when the group is lost.
struct InDoubtEnd {
    KyvDbInfo_t* db;
    uint64_t bytes;
    double seconds;
    s_vornMsgList* doneMessage;  // in the session's msgList, or null
};

// How an open group ended for its in-doubt databases.
enum class GroupEnd {
    kCommitted,  // stored: each gets its end record now
    kAborted,    // a run of the session aborted it: back to the retry queue, uncounted, not reported yet
    kRefused,    // its commit was refused: uncounted and reported failed with the commit's text
};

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
    void book(kyvBackupSession_s& session, int passRc, const char* passText);
    void bookFailure(kyvBackupSession_s& session, KyvDbInfo_t* db, CBackupDb& run, bool grouped, bool inRetry,
                     const char* errorText);
    // Keeps db in the session's open group with its end record held back (sent at once when
    // it cannot be kept).
    void holdInDoubt(kyvBackupSession_s& session, KyvDbInfo_t* db, uint64_t bytes, double seconds);
    // The one end of the session's in-doubt databases (see GroupEnd); empties the queue.
    // text: the refused commit's storage text.
    void settleInDoubt(kyvBackupSession_s& session, GroupEnd how, const char* text = nullptr);
    InDoubtEnd* heldEndOf(const KyvDbInfo_t* db);
    // Ends the session's open storage transaction with a commit: the in-doubt databases are
    // stored, or, when the commit is refused, uncounted and reported failed. Writes the cached
    // server-log messages. Returns 0 (also when none was open), or 418 when the commit was
    // refused (the first refusal is kept for the call's result).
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
    // Notes db, once, as a database whose backup the mail server would not begin.
    void noteRefusedStart(KyvDbInfo_t* db);
    // The call's text of a failed call that met such databases: the text of its code (unless
    // a text is there already), then each of them with the remedy (appendBackupMarkList); those
    // it cannot hold are named in the activity log (logRefusedStarts).
    void nameRefusedStarts();
    // The whole list of such databases in the activity log: message 6475 and a line for each.
    // True when the log took every line.
    bool logRefusedStarts();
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
    CLinkedList<InDoubtEnd> m_inDoubtEnds;
    int m_commitFailure = 0;  // the first refused commit of an open group
    // The databases whose backup the mail server would not begin, in the order first met.
    CLinkedList<KyvDbInfo_t*> m_refusedStarts;
};

Scheduler::~Scheduler() {
    for (kyvBackupSession_s* session = m_sessions.getFirst(); session != nullptr;
         session = m_sessions.getNext(session))
        destroySession(*session);
}

void Scheduler::destroySession(kyvBackupSession_s& session) {
    // Nothing of a group that was not ended stays held (its records point into the session).
    if (session.indoubtList != nullptr) {
        for (KyvDbInfo_t** entry = session.indoubtList->getFirst(); entry != nullptr;
             entry = session.indoubtList->getNext(entry)) {
            InDoubtEnd* held = heldEndOf(*entry);
            if (held != nullptr) m_inDoubtEnds.remove(held);
        }
    }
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

void Scheduler::noteRefusedStart(KyvDbInfo_t* db) {
    for (KyvDbInfo_t** entry = m_refusedStarts.getFirst(); entry != nullptr; entry = m_refusedStarts.getNext(entry))
        if (*entry == db) return;
    if (m_refusedStarts.addTail(db) != 0)
        AGT_TRACE(TR_ENG, "backupDbList: %s cannot be noted for the call's text\n", textOf(db->relativeName));
}

// A database whose backup the mail server would not begin (a mark a killed backup left on it
// refuses every later one) is named with its remedy in the call's text too: a caller that shows
// no line of the database's own (a plug-in's call, a quiet run) still tells what to do. The text
// is bounded, so a list it cannot hold whole goes to the activity log whole as well, and the
// text's last line says how many more are named there (or, where the log could not take them,
// that the status of each one's backup names it).
void Scheduler::nameRefusedStarts() {
    if (m_result == 0 || m_msgBuffer == nullptr || m_refusedStarts.getCount() == 0) return;
    // Empty inserts keep a message that expects some well formed, as the request's closing text.
    if (m_msgBuffer[0] == '\0') agentRcText(m_result, m_msgBuffer, kRequestTextSize, "", "");
    char before[kRequestTextSize];
    utCopy(before, sizeof before, m_msgBuffer);
    const size_t named = appendBackupMarkList(m_msgBuffer, kRequestTextSize, m_refusedStarts, kMsgBackupMarksRestInLog);
    if (named == m_refusedStarts.getCount() || logRefusedStarts()) return;
    utCopy(m_msgBuffer, kRequestTextSize, before);
    (void)appendBackupMarkList(m_msgBuffer, kRequestTextSize, m_refusedStarts, kMsgBackupMarksRestNotInLog);
}

bool Scheduler::logRefusedStarts() {
    if (logClass == nullptr) return false;
    char line[kLogTextMax + 1];
    catalogText(line, sizeof line, kMsgBackupMarksRemedy);
    if (writeActivityLogText(line) != 0) return false;
    for (KyvDbInfo_t** entry = m_refusedStarts.getFirst(); entry != nullptr; entry = m_refusedStarts.getNext(entry)) {
        if (!backupMarkListLine(line, sizeof line, textOf((*entry)->relativeName)) || writeActivityLogText(line) != 0) {
            AGT_TRACE(TR_ENG, "backupDbList: the activity log did not take %s\n", textOf((*entry)->relativeName));
            return false;
        }
    }
    return true;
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
            if (session.needQrtEndTxn == 1) (void)endOpenGroup(session);
            session.txnGrouping = 0;
            session.needQrtBeginTxn = 1;
            session.retryDatabaseBackup = 1;
        } else {
            const bool leavingRetry = session.retryDatabaseBackup == 1;
            if (leavingRetry && session.needQrtEndTxn == 1) (void)endOpenGroup(session);
            db = normalChoice(session);
        }
        if (db == nullptr) return false;
        if (prepareRun(session, db, retry)) return true;
    }
}

void Scheduler::writeSessionMessages(kyvBackupSession_s& session) {
    if (session.msgList.getCount() == 0) return;
    // The messages leave the list: a database still in doubt keeps no place in it.
    for (KyvDbInfo_t** entry = session.indoubtList->getFirst(); entry != nullptr;
         entry = session.indoubtList->getNext(entry)) {
        InDoubtEnd* held = heldEndOf(*entry);
        if (held != nullptr) held->doneMessage = nullptr;
    }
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
        const int code = gQrtApiObjP->dqrtEndTxn(&m_status, session.qrtHandle, QRT_VOTE_COMMIT, &reason);
        AGT_TRACE(TR_ENG, "backupDbList: commit of the open group on session %u: %d, reason %u, %u in doubt\n",
                  session.qrtHandle, code, reason, session.indoubtList->getCount());
        if (code == 0 && txnEndedWell(code, reason)) {
            settleInDoubt(session, GroupEnd::kCommitted);
        } else {
            // The group never reached the server: its databases are not backed up. The call
            // ends with the storage failure's code, as a refused commit inside a run does.
            char text[kQrtRequestTextSize + 1];
            storageAnswerText(&m_status, session.qrtHandle, txnEndTextCode(code != 0 ? code : reason, reason), text,
                              kQrtRequestTextSize);
            if (m_msgBuffer != nullptr && m_msgBuffer[0] == '\0') utCopy(m_msgBuffer, kQrtRequestTextSize + 1, text);
            settleInDoubt(session, GroupEnd::kRefused, text);
            answer = RC_STORAGE_FAILED;
            if (m_commitFailure == 0) m_commitFailure = answer;
        }
        session.needQrtEndTxn = 0;
        session.needQrtBeginTxn = 1;
        session.currentBytesPerTxn = 0;
        session.currentObjPerTxn = 0;
    }
    writeSessionMessages(session);
    return answer;
}

void Scheduler::holdInDoubt(kyvBackupSession_s& session, KyvDbInfo_t* db, uint64_t bytes, double seconds) {
    s_vornMsgList* done = session.msgList.getLast();
    if (done != nullptr && done->msgNum != kMsgDbBackupDone) done = nullptr;
    if (session.indoubtList->addTail(db) != 0 || m_inDoubtEnds.addTail(InDoubtEnd{db, bytes, seconds, done}) != 0) {
        // No room to hold it: told now, as the one thing that can still be told.
        AGT_TRACE(TR_ENG, "backupDbList: %s cannot be held until its group ends\n", textOf(db->relativeName));
        KyvDbInfo_t** last = session.indoubtList->getLast();
        if (last != nullptr && *last == db) session.indoubtList->remove(last);
        endRecord(db, bytes, seconds, nullptr, 0);
    }
}

InDoubtEnd* Scheduler::heldEndOf(const KyvDbInfo_t* db) {
    InDoubtEnd* held = m_inDoubtEnds.getFirst();
    while (held != nullptr && held->db != db) held = m_inDoubtEnds.getNext(held);
    return held;
}

void Scheduler::settleInDoubt(kyvBackupSession_s& session, GroupEnd how, const char* text) {
    for (KyvDbInfo_t** entry = session.indoubtList->getFirst(); entry != nullptr;
         entry = session.indoubtList->getNext(entry)) {
        KyvDbInfo_t* db = *entry;
        InDoubtEnd* held = heldEndOf(db);
        const InDoubtEnd end = held != nullptr ? *held : InDoubtEnd{db, 0, 0.0, nullptr};
        if (held != nullptr) m_inDoubtEnds.remove(held);
        if (how == GroupEnd::kCommitted) {
            endRecord(db, end.bytes, end.seconds, nullptr, 0);
            continue;
        }
        // Not stored: the server log says so too, and the database is uncounted.
        if (end.doneMessage != nullptr) {
            CLinkedList<s_vornMsgList> failed;
            cacheMsgForVornServerLog(&failed, kMsgDbBackupFailed, textOf(db->relativeName), m_server.serverName);
            if (failed.getFirst() != nullptr) *end.doneMessage = *failed.getFirst();
        }
        if (m_counted > 0) m_counted--;
        if (how == GroupEnd::kAborted) {
            session.retryList->addTail(db);
        } else {
            db->actionRc = RC_STORAGE_FAILED;
            endRecord(db, 0, 0.0, text, RC_STORAGE_FAILED);
            logFailedDb(db, text);
        }
    }
    session.indoubtEntry = nullptr;
    session.indoubtList->freeAll();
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

void Scheduler::bookFailure(kyvBackupSession_s& session, KyvDbInfo_t* db, CBackupDb& run, bool grouped, bool inRetry,
                            const char* errorText) {
    const int result = db->actionRc;
    if (grouped && run.m_bGroupCommitted == 1) {
        settleInDoubt(session, GroupEnd::kCommitted);
        run.m_bGroupCommitted = 0;
    }
    if (session.compressAlways == 0 && db->bRetry != 1 && result == RC_SEND_UNCOMPRESSED) {
        db->bRetry = 1;
        session.retryList->addTail(db);
        writeActivityLogMsg(kMsgDbResendUncompressed, ShownName(db->relativeName).text);
    }
    if (grouped && run.m_bNamesBuilt == 1) {
        // The run aborted the open group: its databases go back to the retry queue.
        settleInDoubt(session, GroupEnd::kAborted);
        run.m_bGroupCommitted = 0;
    }
    if (result != RC_SEND_UNCOMPRESSED && !inRetry) session.retryList->addTail(db);
    logFailedDb(db, errorText);
}

void Scheduler::book(kyvBackupSession_s& session, int passRc, const char* passText) {
    SchedulerRun& run = *static_cast<SchedulerRun*>(session.backupDb);
    KyvDbInfo_t* db = session.curDbInfo;
    const bool grouped = session.txnGrouping == 1;
    const bool inRetry = session.retryDatabaseBackup == 1;
    const char* errorText = run.m_ErrorMsgP;
    // A run that answers 415 while the request was not cancelled was stopped by RUNPcms before
    // its data began to move (the run tells such a stop as cancelled, not as 200).
    const bool stoppedBeforeItsData = db->actionRc == RC_CANCELLED && !isCancelled();
    if ((!run.ran() && db->actionRc == 0) || db->actionRc == RC_RUN_CANCELLED || stoppedBeforeItsData) {
        // RUNPcms stopped this run, before it started it (cancelled, or no threads) or because
        // another run of the pass failed: the database was not backed up for that failure,
        // which its result and text say (a stop of its own has no text to tell).
        const bool passFailed = passRc != 0 && passRc != RC_RUN_CANCELLED && passRc != RC_CANCELLED;
        db->actionRc = passFailed ? passRc : RC_CANCELLED;
        errorText = passFailed ? passText : nullptr;
    }
    session.needQrtBeginTxn = run.needQrtBeginTxn;
    session.needQrtEndTxn = run.needQrtEndTxn;
    session.currentBytesPerTxn = run.m_currentBytesPerTxn;
    session.currentObjPerTxn = run.m_currentObjPerTxn;
    const uint64_t runBytes = run.m_BytesWritten.load();
    const double runSeconds = run.ran() ? run.m_RunTimer.getElapsedSec() : 0.0;
    // The run's server-log messages join the session's first: a database held in doubt keeps
    // the place of its "backed up" message.
    if (run.m_bMsgsCached == 1) {
        for (s_vornMsgList* message = run.m_MsgList->getFirst(); message != nullptr;
             message = run.m_MsgList->getNext(message))
            session.msgList.addTail(*message);
    }
    if (db->actionRc != 0) {
        endRecord(db, runBytes, runSeconds, errorText, db->actionRc);
        bookFailure(session, db, run, grouped, inRetry, errorText);
        if (run.m_bBackupStartRefused == 1) noteRefusedStart(db);
    } else {
        if (m_statistics == 1) setResult(run.formatStatistics(textOf(db->relativeName)));
        m_counted++;
        if (grouped && run.m_bGroupCommitted == 1) {
            settleInDoubt(session, GroupEnd::kCommitted);
            run.m_bGroupCommitted = 0;
        }
        // A database of an open group is told backed up when its group commits.
        if (grouped && !inRetry) holdInDoubt(session, db, runBytes, runSeconds);
        else endRecord(db, runBytes, runSeconds, nullptr, 0);
    }
    m_bytes += runBytes;
    m_seconds += runSeconds;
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
            book(*session, passRc, runsText);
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
    // A refused commit of a group whose databases were reported failed is the call's result,
    // whatever later pass went well.
    if (m_result == 0) m_result = m_commitFailure;
    if (m_result == 0) {
        if (isCancelled()) m_result = RC_CANCELLED;
        else if (m_counted != m_dbs.getCount()) m_result = RC_REQUEST_FAILED;
    }
    nameRefusedStarts();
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
