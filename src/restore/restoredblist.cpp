// Restore: the database restore list (see restoredblist.h).
#include "restore/restoredblist.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/unx/durablefile.h"
#include "common/unx/psenv.h"
#include "common/ut/shownname.h"
#include "dbfileops/dbfileops.h"
#include "formats/objinfo.h"
#include "formats/objnames.h"
#include "datamover/restoredb.h"
#include "mailapi/kyvapi.h"
#include "query/pendingdb.h"
#include "query/requestcore.h"
#include "restore/dbclaim.h"
#include "restore/restoreentry.h"
#include "restore/restoretemp.h"
#include "storage/filespace.h"
#include "storage/qrtapi.h"
#include "storage/serverlog.h"

namespace {

// Room for the target name and its ".dad" suffix.
constexpr size_t kTargetSize = kDbFileNameSize + 5;

// The texts of one entry, cleared before it is handled.
struct EntryTexts {
    char relativeName[kDbFileNameSize];
    char target[kTargetSize];
    char intoName[kDbFileNameSize];
    char message[kRestoreMsgSize];
};

uint64_t dataObjSizeOf(const S_qryRespBackupData& entry) {
    dbObjInfo_s info;
    memcpy(&info, entry.objInfo, sizeof info);
    return info.dataObjSize;
}

// The walk over one list: its counters and the open get-data sequence.
class DbRestoreWalk {
public:
    DbRestoreWalk(uint32_t statusMilliSeconds, StatusCallBack* statusFunctionP, const char* intoPath,
                  CLinkedList<S_qryRespBackupData>& list, KyvServerInfo_t& serverInfo, ApiSessInfo& sessInfo,
                  int bMountWait, uint32_t bufferSize, uint32_t numBuffers, int bReplace, int bActivate, int& cancelled,
                  uint32_t qrtHandle, int bStatistics, char* msgBuffer, const char* configFile)
        : m_statusMilliSeconds(statusMilliSeconds),
          m_status(statusFunctionP),
          m_intoPath(intoPath),
          m_into(intoPath != nullptr && intoPath[0] != '\0'),
          m_list(list),
          m_serverInfo(serverInfo),
          m_sessInfo(sessInfo),
          m_mountWait(bMountWait),
          m_replace(bReplace == 1),
          m_activate(bActivate == 1),
          m_cancelled(cancelled),
          m_handle(qrtHandle),
          m_statistics(bStatistics == 1),
          m_msgBuffer(msgBuffer),
          m_configFile(configFile),
          m_run(numBuffers, bufferSize) {}

    // The walk and the messages after it; returns the list's result.
    int walk();

    uint32_t activated = 0;
    uint32_t restored = 0;
    double seconds = 0;
    uint64_t bytes = 0;

private:
    // One entry; returns the walk's result (0 to go on).
    int restoreOne(S_qryRespBackupData& entry, uint32_t ordinal);
    // The existence test of one name: 0 (no regular file there), 1318 with text 5326 (a file
    // stands there; the entry is skipped), or the test's code with unreachableTarget's text.
    int refuseExisting(const char* name, char* message);
    // A FIFO, a device or a socket at the target or at its ".dad" name fails the entry before
    // anything is made, opened or removed for it: 0, or 1115 with text 5766 naming it.
    static int refuseIrregularTargets(const char* target, char* message);
    // The mail server writes the restored database into the hidden copy beside its final name
    // (the target, or its ".dad" name without activation): a copy whose name its interface
    // does not carry fails the entry before anything is made for it. 0, or 1199 with text 5157
    // (5158 with the length where only the interface's encoding makes it longer) naming the
    // database and the target, which tells to restore it elsewhere with -INTO; 102 when the
    // name cannot be measured.
    int refuseUncarriedCopy(const EntryTexts& texts, char* message) const;
    // Opens the get-data sequence of the batch that starts at entry. 0, or 418 with the
    // storage text.
    int beginBatch(S_qryRespBackupData& entry, char* message);
    // After a successful run: syncs the copy, removes through the mail server what stands at
    // the final name (only when replacing: otherwise nothing stood there at the check; it keeps
    // a second name in replaced meanwhile), and renames the copy over it. 0, or the entry's
    // code with its text: 1318 (5326, counted as skipped) when a file appeared at the final
    // name meanwhile and replacing is not allowed.
    int placeCopy(RestoreTemp& copy, RestoreTemp& replaced, EntryTexts& texts);
    // A ".dad" whose pending entry could not be written: the ".dad" it replaced takes its name
    // again (that one's entry still names it); without one it goes.
    void retractUnrecorded(RestoreTemp& replaced, const char* name);
    // A ".dad" whose pending entry could not be written goes (nothing was there before it).
    void removeFailedFile(const char* name);
    // The begin record of one entry (its answer is not looked at).
    void sendBegin(const EntryTexts& texts, uint32_t ordinal, uint64_t size);

    uint32_t m_statusMilliSeconds;
    StatusCallBack* m_status;
    const char* m_intoPath;
    bool m_into;
    CLinkedList<S_qryRespBackupData>& m_list;
    KyvServerInfo_t& m_serverInfo;
    ApiSessInfo& m_sessInfo;
    int m_mountWait;
    bool m_replace;
    bool m_activate;
    int& m_cancelled;
    uint32_t m_handle;
    bool m_statistics;
    char* m_msgBuffer;
    const char* m_configFile;

    CRestoreDb m_run;
    DQrtApiStatus m_storageStatus;
    CLinkedList<s_vornMsgList> m_cache;
    uint32_t m_skipped = 0;
    uint32_t m_activationsAttempted = 0;
    uint32_t m_unrecorded = 0;  // restored, but their pending entry could not be written
    bool m_getDataOpen = false;
    uint32_t m_batchLeft = 0;
    std::vector<dsStruct64_t> m_batchIds;
};

int DbRestoreWalk::refuseExisting(const char* name, char* message) {
    int exists = 0;
    const int rc = psIsAFile(name, &exists);
    if (rc != RC_OK) return unreachableTarget(name, rc, errno, message, kRestoreMsgSize);
    if (exists == 0) return RC_OK;
    catalogText(message, kRestoreMsgSize, kMsgDbFileExists, ShownName(name).text);
    m_skipped++;
    return RC_ENTRY_SKIPPED;
}

int DbRestoreWalk::refuseIrregularTargets(const char* target, char* message) {
    int rc = refuseIrregularFile(target, message, kRestoreMsgSize);
    char waiting[kTargetSize];
    if (rc == RC_OK && utFormat(waiting, sizeof waiting, "%s%s", target, kPendingSuffix) == 0)
        rc = refuseIrregularFile(waiting, message, kRestoreMsgSize);
    return rc;
}

int DbRestoreWalk::refuseUncarriedCopy(const EntryTexts& texts, char* message) const {
    char finalName[kTargetSize];
    char copyName[PATH_MAX];
    // A name too long for a copy at all is refused when the copy is made.
    if (utFormat(finalName, sizeof finalName, "%s%s", texts.target, m_activate ? "" : kPendingSuffix) != 0 ||
        RestoreTemp::nameFor(finalName, copyName, sizeof copyName) != RC_OK)
        return RC_OK;
    KyvPathCarried measure;
    const int rc = gKyvApiObjP->pathCarried(copyName, &measure);
    if (rc != RC_OK) return agentRcText(rc, message, kRestoreMsgSize);
    if (measure.carried) return RC_OK;
    AGT_TRACE(TR_ERI, "restoreDbList: the copy %s is longer than the mail server's interface carries\n", copyName);
    const ShownName database(texts.relativeName[0] != '\0' ? texts.relativeName : texts.target);
    const ShownName target(texts.target);
    if (measure.grownLength == 0)
        catalogText(message, kRestoreMsgSize, kMsgCopyPathTooLong, database.text, target.text);
    else
        catalogText(message, kRestoreMsgSize, kMsgCopyPathEncodedTooLong, database.text, target.text,
                    static_cast<unsigned>(measure.grownLength));
    return RC_MAIL_PATH_TOO_LONG;
}

int DbRestoreWalk::beginBatch(S_qryRespBackupData& entry, char* message) {
    m_batchIds.clear();
    for (S_qryRespBackupData* next = &entry; next != nullptr && m_batchIds.size() < kRestoreGetDataMax;
         next = m_list.getNext(next))
        m_batchIds.push_back(next->objId);
    qrtGetList getList;
    memset(&getList, 0, sizeof getList);
    getList.stVersion = QRT_GETLIST_VERSION;
    getList.numObjId = static_cast<uint32_t>(m_batchIds.size());
    getList.objId = m_batchIds.data();
    getList.partialObjData = nullptr;
    const int rc = gQrtApiObjP->dqrtBeginGetData(&m_storageStatus, m_handle, m_mountWait, QRT_GET_BACKUP, &getList);
    if (rc != RC_OK) {
        gQrtApiObjP->AgtQrtRCMsg(&m_storageStatus, m_handle, static_cast<short>(rc), message, kRestoreMsgSize, nullptr);
        AGT_TRACE(TR_ERI, "restoreDbList: begin of get-data gave %d\n", rc);
        return RC_STORAGE_FAILED;
    }
    m_getDataOpen = true;
    m_batchLeft = getList.numObjId;
    AGT_TRACE(TR_ERI, "restoreDbList: get-data sequence of %u objects begun\n", m_batchLeft);
    return RC_OK;
}

void DbRestoreWalk::removeFailedFile(const char* name) {
    int exists = 0;
    if (psIsAFile(name, &exists) != RC_OK || exists == 0) return;
    if (unlink(name) != 0)
        AGT_TRACE(TR_ERI, "restoreDbList: the partly restored file %s could not be removed (errno %d)\n", name, errno);
    else AGT_TRACE(TR_ERI, "restoreDbList: the partly restored file %s was removed\n", name);
}

void DbRestoreWalk::retractUnrecorded(RestoreTemp& replaced, const char* name) {
    if (replaced.name()[0] != '\0' && replaced.putBack() == RC_OK) {
        AGT_TRACE(TR_ERI, "restoreDbList: the replaced %s is back in place\n", name);
        return;
    }
    char ignored[kDbFileErrorSize];
    if (deleteDb(name, ignored) != RC_OK) removeFailedFile(name);
}

int DbRestoreWalk::placeCopy(RestoreTemp& copy, RestoreTemp& replaced, EntryTexts& texts) {
    int rc = copy.sync(texts.message, sizeof texts.message);
    // What the mail server deletes keeps a second name until the copy has taken its place, so
    // that the deletion is over at once and the final name is missing only for that instant.
    if (rc == RC_OK && m_replace) {
        replaced.holdExisting(texts.target);
        rc = m_activate ? deleteLiveDb(texts.target, texts.relativeName, texts.message, sizeof texts.message)
                        : deleteDb(texts.target, texts.message);
    }
    if (rc == RC_OK) rc = copy.place(m_replace, texts.message, sizeof texts.message);
    if (rc == RC_EXISTS) {
        catalogText(texts.message, sizeof texts.message, kMsgDbFileExists, ShownName(texts.target).text);
        m_skipped++;
        rc = RC_ENTRY_SKIPPED;
    }
    return rc;
}

void DbRestoreWalk::sendBegin(const EntryTexts& texts, uint32_t ordinal, uint64_t size) {
    (void)sendBeginRecord(m_status, 0, texts.relativeName, texts.target, ordinal, m_list.getCount(), size);
}

int DbRestoreWalk::restoreOne(S_qryRespBackupData& entry, uint32_t ordinal) {
    EntryTexts texts;
    memset(&texts, 0, sizeof texts);
    setEntryRestoreRc(entry, 0);
    setEntryRestoredInto(entry, m_into ? 1 : 0);
    const char* serverName = m_serverInfo.serverName;

    // The target names and what stands in the way. No file of an entry that is skipped or has
    // failed is touched.
    int rc = getDbFileNames(texts.relativeName, texts.target, texts.intoName, m_intoPath, entry.objName.hl,
                            entry.objName.ll, texts.message, 0);
    if (rc == RC_OK) rc = refuseIrregularTargets(texts.target, texts.message);
    if (rc == RC_OK) rc = refuseUncarriedCopy(texts, texts.message);
    // No activation takes the database while it is restored: the claim lasts until the
    // restored file is recorded or online. The work begins before the first file is deleted or
    // written, so a killed restore leaves its mark (which an activation never takes for one of
    // its own left unfinished). The mark lies beside the target: a new INTO folder is made
    // first, as the copy would.
    FileClaim claim;
    // A folder that cannot be made or reached fails the entry here, before its mark is made.
    if (rc == RC_OK) {
        FolderHandle folder;
        rc = openFinalFolder(texts.target, &folder, texts.message, sizeof texts.message);
    }
    if (rc == RC_OK)
        rc = claimDatabase(claim, texts.target, kMsgDbBusyNotRestored, texts.relativeName, texts.message,
                           sizeof texts.message);
    auto beginWork = [&]() {
        if (rc == RC_OK && !claim.begun()) claim.begin(kClaimForRestore);
        return rc == RC_OK;
    };
    if (rc == RC_OK && !m_replace) rc = refuseExisting(texts.target, texts.message);
    const bool startCached = rc == RC_OK;
    if (startCached)
        cacheMsgForVornServerLog(&m_cache, kMsgDbRestoreStarted, ShownName(texts.relativeName).text,
                                 ShownName(texts.target).text, ShownName(serverName).text);
    // Nothing that stands at the final name goes before the restored copy is complete (see
    // placeCopy). Neither does the ".dad" of an earlier restore when this one activates at
    // once: it may be the only sound copy, so it goes once the restored database is in place.
    const size_t targetLength = strlen(texts.target);
    utAppend(texts.target, sizeof texts.target, kPendingSuffix);
    char staleDad[kTargetSize] = "";
    if (rc == RC_OK) {
        if (m_activate) {
            utCopy(staleDad, sizeof staleDad, texts.target);
        } else if (!m_replace) {
            // An earlier restore of this database still awaits activation.
            rc = refuseExisting(texts.target, texts.message);
            if (beginWork()) rc = deleteDb(texts.target, texts.message);
        }
    }
    if (m_activate) texts.target[targetLength] = '\0';

    if (rc == RC_OK) sendBegin(texts, ordinal, dataObjSizeOf(entry));
    if (rc == RC_OK && !m_getDataOpen) rc = beginBatch(entry, texts.message);

    // The run, into a temporary copy beside the final name. What it replaces keeps a second
    // name until the restored database is online or recorded.
    RestoreTemp copy;
    RestoreTemp replaced;
    char copyName[PATH_MAX] = "";
    if (beginWork()) rc = copy.create(texts.target, texts.message, sizeof texts.message, true);
    if (rc == RC_OK) utCopy(copyName, sizeof copyName, copy.name());
    bool ran = false;
    bool runFailed = false;
    uint64_t runBytes = 0;
    double runSeconds = 0;
    if (rc == RC_OK) {
        rc = m_run.run(m_statusMilliSeconds, m_status, m_serverInfo, m_sessInfo, entry, m_cancelled, m_handle,
                       copyName);
        ran = true;
        runFailed = rc != RC_OK;
        runBytes = m_run.m_BytesWritten.load();
        runSeconds = m_run.m_RunTimer.getElapsedSec();
        bytes += runBytes;
        seconds += runSeconds;
    }
    int walkRc = RC_OK;
    if (ran && rc == RC_OK) {
        if (m_statistics) walkRc = m_run.formatStatistics(texts.relativeName);
        rc = placeCopy(copy, replaced, texts);
        if (rc == RC_OK && staleDad[0] != '\0') rc = deleteDb(staleDad, texts.message);
    }
    bool offline = false;  // restored and in place, but not brought online
    if (ran && rc == RC_OK) {
        restored++;
        if (m_activate) {
            m_activationsAttempted++;
            if (m_into) rc = disableDbReplication(texts.target, texts.message);
            if (rc == RC_OK) rc = activateDb(texts.target, texts.message);
            // Online lasts before the claim goes (the copy and its name were synced already).
            if (rc == RC_OK && syncFileData(texts.target) != RC_OK)
                rc = agentRcText(RC_FILE_WRITE_FAILED, texts.message, sizeof texts.message,
                                 ShownName(texts.target).text);
            if (rc == RC_OK) activated++;
            if (rc != RC_OK) {
                // Not "not restored": the restored database stands at its name, offline. Say
                // so, and what completes it, before the mail server's reason.
                offline = true;
                char reason[sizeof texts.message];
                utCopy(reason, sizeof reason, texts.message);
                catalogText(texts.message, sizeof texts.message, kMsgDbRestoredOffline,
                            ShownName(texts.relativeName).text, ShownName(texts.target).text);
                utAppend(texts.message, sizeof texts.message, reason);
            }
        } else {
            // The pending entry names the database as restored, not as backed up.
            S_qryRespBackupData pending = entry;
            if (m_into) {
                rc = extractHl(pending.objName.hl, texts.intoName, '/');
                if (rc == RC_OK) rc = extractLl(pending.objName.ll, texts.intoName, '/');
                if (rc != RC_OK) agentRcText(rc, texts.message, sizeof texts.message, ShownName(texts.intoName).text);
            }
            if (rc == RC_OK) {
                rc = pdbWritePendingDBEntry(&pending, serverName, m_configFile);
                if (rc != RC_OK) agentRcText(rc, texts.message, sizeof texts.message, "");
            }
            if (rc != RC_OK) {
                // A ".dad" that no pending entry records would never be activated, and would
                // refuse every later restore of the database: it goes again, and an earlier
                // one that it replaced is put back.
                m_unrecorded++;
                retractUnrecorded(replaced, texts.target);
            }
        }
    }
    // A copy that did not take its place goes (the destructor would too; the end record
    // follows only when it is gone), and so does the second name of what was replaced.
    copy.discard();
    replaced.discard();
    setEntryRestoreRc(entry, rc);
    // A restore that began is done either way: a copy that did not take its place is gone.
    claim.release(claim.begun());

    // The end record and, for a failure, the activity log.
    const char* text = texts.message;
    if (runFailed) text = m_run.m_ErrorMsgP != nullptr ? m_run.m_ErrorMsgP : "";
    // The end record of a database left offline shows its own text alone.
    sendEntryEnd(m_status, runBytes, runSeconds, texts.relativeName, text, offline ? RC_END_TEXT_ONLY : rc);
    if (offline) {
        writeActivityLogText(text);
    } else if (rc != RC_OK) {
        writeActivityLogMsg(kMsgDbRestoreFailed, ShownName(texts.relativeName).text);
        if (text[0] != '\0') {
            writeActivityLogText(text);
        } else {
            char reason[kRestoreMsgSize];
            agentRcText(rc, reason, sizeof reason, "");
            writeActivityLogText(reason);
        }
    }

    // The get-data sequence ends with the last object of its batch.
    if (m_getDataOpen) {
        m_batchLeft--;
        const bool lastFailed = rc != RC_OK && m_list.getNext(&entry) == nullptr;
        if (m_batchLeft == 0 && !flagSet(m_cancelled) && walkRc == RC_OK && !lastFailed) {
            m_getDataOpen = false;
            const int endRc = gQrtApiObjP->dqrtEndGetData(&m_storageStatus, m_handle);
            if (endRc != RC_OK) {
                gQrtApiObjP->AgtQrtRCMsg(&m_storageStatus, m_handle, static_cast<short>(endRc), m_msgBuffer,
                                         kRestoreMsgSize, nullptr);
                walkRc = RC_STORAGE_FAILED;
            }
        }
    }
    if (startCached)
        cacheMsgForVornServerLog(&m_cache, rc == RC_OK || offline ? kMsgDbRestored : kMsgDbNotRestored,
                                 ShownName(texts.relativeName).text, ShownName(serverName).text);
    return walkRc;
}

int DbRestoreWalk::walk() {
    if (!flagSet(m_cancelled)) m_list.sortbmrg(compareRestoreOrder, nullptr);
    uint32_t ordinal = 0;
    for (S_qryRespBackupData* entry = m_list.getFirst(); entry != nullptr && !flagSet(m_cancelled);
         entry = m_list.getNext(entry)) {
        const int walkRc = restoreOne(*entry, ++ordinal);
        if (walkRc != RC_OK) return walkRc;
    }
    char ignored[kRestoreMsgSize];
    writeCachedMsgs(&m_storageStatus, ignored, m_handle, &m_cache);
    if (flagSet(m_cancelled)) return RC_CANCELLED;
    const bool allHandled =
        restored + m_skipped == m_list.getCount() && activated == m_activationsAttempted && m_unrecorded == 0;
    return allHandled ? RC_OK : RC_REQUEST_FAILED;
}

}  // namespace

int restoreDbList(uint32_t statusMilliSeconds, StatusCallBack* statusFunctionP, const char* restoreIntoPathP,
                  CLinkedList<S_qryRespBackupData>& vornDbInfoList, KyvServerInfo_t& kyvServerInfo,
                  uint32_t& activatedCount, uint32_t& restoredCount, ApiSessInfo& qrtSessInfo, int bMountWait,
                  uint32_t bufferSize, uint32_t numBuffers, int bReplace, int bActivate, int& cancelled,
                  uint32_t qrtHandle, double& elapsedSeconds, uint64_t& bytesRestored, int bStatistics, char* msgBuffer,
                  const char* szConfigFile) {
    AGT_TRACE_SCOPE(scope, TR_ERI, "restoreDbList");
    msgBuffer[0] = '\0';
    activatedCount = restoredCount = 0;
    elapsedSeconds = 0;
    bytesRestored = 0;
    AGT_TRACE(TR_ERI, "restoreDbList: %u backups, into <%s>, replace %d, activate %d, buffers %u x %u KB\n",
              vornDbInfoList.getCount(), restoreIntoPathP != nullptr ? restoreIntoPathP : "", bReplace, bActivate,
              numBuffers, bufferSize);
    DbRestoreWalk walk(statusMilliSeconds, statusFunctionP, restoreIntoPathP, vornDbInfoList, kyvServerInfo,
                       qrtSessInfo, bMountWait, bufferSize, numBuffers, bReplace, bActivate, cancelled, qrtHandle,
                       bStatistics, msgBuffer, szConfigFile);
    const int rc = walk.walk();
    activatedCount = walk.activated;
    restoredCount = walk.restored;
    elapsedSeconds = walk.seconds;
    bytesRestored = walk.bytes;
    return scope.result(rc);
}
