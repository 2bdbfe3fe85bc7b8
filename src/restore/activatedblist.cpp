// Restore: activation of restored databases, with the recovery of the logged ones.
#include "restore/activatedblist.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/unx/durablefile.h"
#include "common/unx/psenv.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "dbfileops/dbfileops.h"
#include "formats/objinfo.h"
#include "formats/objnames.h"
#include "mailapi/kyvapi.h"
#include "query/requestcore.h"
#include "restore/dbclaim.h"
#include "restore/recovery.h"
#include "restore/restoreentry.h"
#include "restore/restorelogcommon.h"

namespace {

uint32_t isLogged(const S_qryRespBackupData& entry) {
    dbObjInfo_s info;
    memcpy(&info, entry.objInfo, sizeof info);
    return info.dbIsLogged;
}

// Longest value read of "TRANSLOG_RECOVER_PATH".
constexpr uint16_t kRecoverPathLimit = 255;
// The restored file's name: the physical name and ".dad".
constexpr size_t kRestoredNameSize = kDbFileNameSize + 4;

// One entry's names and texts while it is handled.
struct EntryWork {
    char relativeName[kDbFileNameSize] = "";
    char fileName[kDbFileNameSize] = "";
    char restoredName[kRestoredNameSize] = "";
    char sourceServer[65] = "";
    char message[kDbFileErrorSize] = "";
    bool logsAskedNoneApplied = false;  // unlogged, activated while the logs were to be applied
    DIfcTimeUtil timer;
};

// The recovery list: names one after another, each ending in NUL; closed with an empty name.
class RecoveryList {
public:
    RecoveryList() : m_buffer(static_cast<char*>(calloc(1, 1))), m_length(0) {}
    ~RecoveryList() { free(m_buffer); }
    RecoveryList(const RecoveryList&) = delete;
    RecoveryList& operator=(const RecoveryList&) = delete;

    // Appends name and its NUL. False when the buffer cannot grow.
    bool add(const char* name) {
        const size_t nameSize = strlen(name) + 1;
        char* grown = static_cast<char*>(realloc(m_buffer, m_length + nameSize + 1));
        if (grown == nullptr) return false;
        m_buffer = grown;
        memcpy(m_buffer + m_length, name, nameSize);
        m_length += nameSize;
        m_buffer[m_length] = '\0';
        return true;
    }
    bool empty() const { return m_length == 0; }
    // The names closed by the empty name.
    const char* names() const { return m_buffer; }

private:
    char* m_buffer;
    size_t m_length;
};

// The status function's answer 415 cancels.
void noteAnswer(int answer, int& cancelled) {
    if (answer == kStatusAnswerCancel) __atomic_store_n(&cancelled, 1, __ATOMIC_SEQ_CST);
}

void send(StatusCallBack* statusFunctionP, const statusData_s& record, int& cancelled) {
    if (statusFunctionP != nullptr) noteAnswer(statusFunctionP->giveActionStatus(record), cancelled);
}

void sendMessage(StatusCallBack* statusFunctionP, const char* text, int& cancelled) {
    statusData_s record;
    memset(&record, 0, sizeof record);
    record.type = STATUS_MESSAGE;
    record.u.message.textP = text;
    send(statusFunctionP, record, cancelled);
}

void sendBegin(StatusCallBack* statusFunctionP, const char* relativeName, uint32_t ordinal, uint32_t count,
               int& cancelled) {
    noteAnswer(sendBeginRecord(statusFunctionP, 0, relativeName, nullptr, ordinal, count, 0), cancelled);
}

// The end of one database: its end record and, after a failure, the activity-log lines. An
// unlogged database brought online while the logs were to be applied took none: it stands at
// its backup's state and its later writes are lost, which the warning before its end record
// says on the status and in the activity log.
void finishEntry(StatusCallBack* statusFunctionP, EntryWork& work, uint32_t restoreRc, int& cancelled) {
    work.timer.endTimer();
    if (restoreRc == RC_OK && work.logsAskedNoneApplied) {
        const ShownName shownName(work.relativeName);
        char text[kLogMsgSize];
        catalogText(text, sizeof text, kMsgActivatedAtBackupState, shownName.text);
        sendMessage(statusFunctionP, text, cancelled);
        writeActivityLogMsg(kMsgActivatedAtBackupState, shownName.text);
    }
    noteAnswer(sendEndRecord(statusFunctionP, 0, 0, work.timer.getElapsedSec(), work.relativeName, work.message,
                             static_cast<int>(restoreRc)),
               cancelled);
    if (restoreRc == RC_OK) return;
    writeActivityLogMsg(kMsgNotActivated, ShownName(work.relativeName).text);
    if (work.message[0] != '\0') {
        writeActivityLogText(work.message);
    } else {
        char text[kDbFileErrorSize];
        agentRcText(static_cast<int>(restoreRc), text, sizeof text, "");
        writeActivityLogText(text);
    }
}

// 1 when a regular file stands at name.
bool regularFileAt(const char* name) {
    int exists = 0;
    return psIsAFile(name, &exists) == RC_OK && exists == 1;
}

// What the claim of one entry found.
enum class ClaimFound {
    kRefused,     // restoreRc and its text are set; the claim is released
    kReady,       // the ".dad" file is there and held by this run
    kFinishOnly,  // an activation that stopped after renaming the ".dad" file into place left
                  // the database offline: only bringing it online is left
};

// Claims the entry's database for this activation and looks at what is there. Another
// holder, or a ".dad" file that is gone, refuse the entry with 1318 and the reason in
// work.message; a FIFO, a device or a socket at the database's or the ".dad" file's name with
// 1115 before the claim (text 5766).
ClaimFound claimEntry(EntryWork& work, FileClaim& claim, int& restoreRc) {
    restoreRc = refuseIrregularFile(work.fileName, work.message, sizeof work.message);
    if (restoreRc == RC_OK) restoreRc = refuseIrregularFile(work.restoredName, work.message, sizeof work.message);
    if (restoreRc != RC_OK) return ClaimFound::kRefused;
    restoreRc = claimDatabase(claim, work.fileName, kMsgDbBusyNotActivated, work.relativeName, work.message,
                              sizeof work.message);
    if (restoreRc != RC_OK) return ClaimFound::kRefused;
    // A ".dad" file under its name is complete (the restore writes a hidden copy and renames
    // it), also when the restore that wrote it was killed before it recorded its entry.
    if (regularFileAt(work.restoredName)) return ClaimFound::kReady;
    if (strcmp(claim.left(), kClaimForActivation) == 0 && regularFileAt(work.fileName)) return ClaimFound::kFinishOnly;
    catalogText(work.message, sizeof work.message, kMsgRestoredFileGone, ShownName(work.restoredName).text);
    restoreRc = RC_ENTRY_SKIPPED;
    claim.release(true);  // nothing is left to finish
    return ClaimFound::kRefused;
}

// Puts the claimed restored file in place of the live database and brings it online under
// onlineName; the claim ends. The live database goes only while its replacement is there.
// A failure after the live database went keeps the claim's mark, so that the next
// activation finishes the work. The first failure's code (its text in work.message), or 0.
int putInPlace(S_qryRespBackupData& entry, EntryWork& work, FileClaim& claim, ClaimFound found,
               const char* onlineName) {
    int rc = RC_OK;
    bool liveGone = found == ClaimFound::kFinishOnly;
    if (found == ClaimFound::kReady && !regularFileAt(work.restoredName)) {
        catalogText(work.message, sizeof work.message, kMsgRestoredFileGone, ShownName(work.restoredName).text);
        rc = RC_ENTRY_SKIPPED;
    }
    // (A mark that cannot be written loses only what a killed run would tell the next one.)
    if (rc == RC_OK) claim.begin(kClaimForActivation);
    if (rc == RC_OK && found == ClaimFound::kReady) {
        if (entryRestoredInto(entry) == 1) rc = disableDbReplication(work.restoredName, work.message);
        if (rc == RC_OK) rc = deleteLiveDb(work.fileName, work.relativeName, work.message, sizeof work.message);
        liveGone = rc == RC_OK;
        if (rc == RC_OK) rc = renameDb(work.restoredName, work.fileName, work.message);
    }
    if (rc == RC_OK) rc = activateDb(onlineName, work.message);
    // The database under its name and online lasts before the claim goes, which would let
    // nothing finish the work after a power loss.
    if (rc == RC_OK) rc = syncFileData(work.fileName);
    if (rc == RC_OK) rc = syncFolderOf(work.fileName);
    if (rc != RC_OK && work.message[0] == '\0')
        agentRcText(rc, work.message, sizeof work.message, ShownName(work.fileName).text);
    claim.release(rc == RC_OK || !liveGone);
    return rc;
}

// The entry's names; the restored file is "<physical>.dad". 0 or the naming code.
int deriveNames(const S_qryRespBackupData& entry, EntryWork& work, bool withServer) {
    int rc = getRecordedDbFileNames(work.relativeName, work.fileName, entry.objName.hl, entry.objName.ll, work.message);
    if (rc == RC_OK && withServer) {
        rc = extractServerName(entry.objName.fs, FSNAME_KEY_DBS, work.sourceServer);
        if (rc != RC_OK) agentRcText(rc, work.message, sizeof work.message, ShownName(entry.objName.fs).text);
    }
    if (rc == RC_OK) {
        utCopy(work.restoredName, sizeof work.restoredName, work.fileName);
        utAppend(work.restoredName, sizeof work.restoredName, ".dad");
    }
    return rc;
}

// 1 when the mail server's alternate log folder is to be used.
int alternateRestorePath(const KyvServerInfo_t& kyvServerInfo, StatusCallBack* statusFunctionP, int& cancelled) {
    if (kyvServerInfo.buildNumber < kFirstBuildWithRecoverPath) return 0;
    DKyvApiStatus mailStatus;
    char value[kRecoverPathLimit + 1] = "";
    if (gKyvApiObjP->dSysGetEnvironmentString(&mailStatus, "TRANSLOG_RECOVER_PATH", value, kRecoverPathLimit) != 1)
        return 0;
    if (psIsAbsolutePathName(value)) return 1;
    char text[kLogMsgSize];
    const ShownName shownValue(value);
    catalogText(text, sizeof text, kMsgRecoverPathRelative, shownValue.text);
    sendMessage(statusFunctionP, text, cancelled);
    writeActivityLogMsg(kMsgRecoverPathRelative, shownValue.text);
    return 0;
}

}  // namespace

int activateDbList(uint32_t statusMilliSeconds, StatusCallBack* statusFunctionP,
                   CLinkedList<S_qryRespBackupData>& vornDbInfoList, KyvServerInfo_t& kyvServerInfo,
                   uint32_t& numLogsRestored, uint32_t& numDbsActivated, int bLogPrefetch, nfDate* pitDateTimeP,
                   ApiSessInfo& qrtSessInfo, int bApplylogs, int bMountWait, uint32_t bufferSize, uint32_t numBuffers,
                   int& cancelled, uint32_t qrtHandle, double& totalReceiveTimeSecs, uint64_t& totalBytesReceived64,
                   char* msgP) {
    AGT_TRACE_SCOPE(scope, TR_ERI, "activateDbList");
    AGT_TRACE(TR_ERI, "activateDbList: %u entries, apply logs %d, prefetch %d\n", vornDbInfoList.getCount(), bApplylogs,
              bLogPrefetch);
    if (msgP != nullptr) msgP[0] = '\0';
    numLogsRestored = numDbsActivated = 0;
    totalReceiveTimeSecs = 0;
    totalBytesReceived64 = 0;
    RecoveryList recoveryList;
    int rc = recoveryList.names() != nullptr ? RC_OK : RC_NO_MEMORY;
    uint32_t ordinal = 0;
    int inactive = 0;
    const uint32_t count = vornDbInfoList.getCount();
    // The entries that wait for the recovery, in list order, each with its claim, held until
    // it is online or has failed.
    std::vector<std::pair<S_qryRespBackupData*, std::unique_ptr<FileClaim>>> waiting;

    // First pass: every entry that needs no recovery is activated now.
    for (S_qryRespBackupData* entry = vornDbInfoList.getFirst(); entry != nullptr && !flagSet(cancelled) && rc == RC_OK;
         entry = vornDbInfoList.getNext(entry)) {
        EntryWork work;
        work.timer.startTimer();
        int restoreRc = deriveNames(*entry, work, true);
        setEntryRestoreRc(*entry, restoreRc);
        const bool logged = isLogged(*entry) == 1;
        std::unique_ptr<FileClaim> claim(new (std::nothrow) FileClaim);
        if (claim == nullptr) {
            rc = RC_NO_MEMORY;
            break;
        }
        ClaimFound found = ClaimFound::kRefused;
        if (restoreRc == RC_OK && bApplylogs == 1 && logged &&
            strcmp(work.sourceServer, kyvServerInfo.serverName) == 0) {
            found = claimEntry(work, *claim, restoreRc);
            if (found == ClaimFound::kReady) {
                if (entry->objState != QRT_STATE_ACTIVE) inactive = 1;
                if (!recoveryList.add(work.restoredName)) rc = RC_NO_MEMORY;
                AGT_TRACE(TR_ERI, "activateDbList: <%s> waits for the recovery\n", work.restoredName);
                waiting.emplace_back(entry, std::move(claim));
                continue;
            }
            // Refused, or recovered and put in place by an earlier run: told now.
            ++ordinal;
            sendBegin(statusFunctionP, work.relativeName, ordinal, count, cancelled);
        } else if (restoreRc == RC_OK) {
            ++ordinal;
            sendBegin(statusFunctionP, work.relativeName, ordinal, count, cancelled);
            if (bApplylogs == 1 && logged) {
                char text[kLogMsgSize];
                catalogText(text, sizeof text, kMsgOtherServerNoLogs);
                sendMessage(statusFunctionP, text, cancelled);
            }
            work.logsAskedNoneApplied = bApplylogs == 1 && !logged;
            found = claimEntry(work, *claim, restoreRc);
        }
        if (found != ClaimFound::kRefused) restoreRc = putInPlace(*entry, work, *claim, found, work.fileName);
        setEntryRestoreRc(*entry, restoreRc);
        if (restoreRc == RC_OK) ++numDbsActivated;
        finishEntry(statusFunctionP, work, static_cast<uint32_t>(restoreRc), cancelled);
    }

    // The recovery of the waiting entries.
    if (rc == RC_OK && !flagSet(cancelled) && !recoveryList.empty()) {
        const int bAltRestorePath = alternateRestorePath(kyvServerInfo, statusFunctionP, cancelled);
        statusData_s record;
        memset(&record, 0, sizeof record);
        record.type = STATUS_START;
        record.operation = kRecoveryCommand;
        send(statusFunctionP, record, cancelled);
        rc = restoreDbLogs(statusMilliSeconds, statusFunctionP, recoveryList.names(), kyvServerInfo, pitDateTimeP,
                           bAltRestorePath, qrtSessInfo, bLogPrefetch, bMountWait, inactive, bufferSize, numBuffers,
                           cancelled, qrtHandle, totalReceiveTimeSecs, totalBytesReceived64, numLogsRestored, msgP);
        memset(&record, 0, sizeof record);
        record.type = STATUS_FINISH;
        record.operation = kRecoveryCommand;
        record.u.finish.rc = static_cast<uint32_t>(rc);
        send(statusFunctionP, record, cancelled);
        if (rc != RC_OK) {
            for (auto& held : waiting) setEntryRestoreRc(*held.first, rc);
        }

        // Second pass: the recovered entries go online.
        for (auto& held : waiting) {
            if (rc != RC_OK || flagSet(cancelled)) break;
            S_qryRespBackupData* entry = held.first;
            EntryWork work;
            work.timer.startTimer();
            int restoreRc = deriveNames(*entry, work, false);
            if (restoreRc == RC_OK) {
                ++ordinal;
                sendBegin(statusFunctionP, work.relativeName, ordinal, count, cancelled);
                restoreRc = putInPlace(*entry, work, *held.second, ClaimFound::kReady, work.relativeName);
                if (restoreRc == RC_OK) ++numDbsActivated;
            }
            setEntryRestoreRc(*entry, restoreRc);
            finishEntry(statusFunctionP, work, static_cast<uint32_t>(restoreRc), cancelled);
        }
    }
    // Entries that were not reached keep their ".dad" files and stay pending, unclaimed.
    for (auto& held : waiting) held.second->release(false);

    if (rc == RC_OK) {
        if (flagSet(cancelled)) rc = RC_CANCELLED;
        else if (numDbsActivated != count) rc = RC_REQUEST_FAILED;
    }
    return scope.result(rc);
}
