// Relational-store operations: table-space grouping, the RV5 backup with its image check, and
// the backup groups that tie each image to its mail databases.
#include "rv5/backuprv5.h"

#include <cstring>
#include <new>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/date.h"
#include "common/ut/num.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "common/ut/str.h"
#include "formats/objnames.h"
#include "query/requestcore.h"
#include "rv5/rv5steps.h"
#include "rv5/rv5texts.h"
#include "storage/filespace.h"
#include "storage/queryeri.h"
#include "storage/queryloop.h"
#include "storage/serverlog.h"

namespace {

// High-level pattern of RV5's image objects (RV5 puts its partition number after "NODE").
constexpr const char* kRv5ImageHlPattern = "NODE*";
constexpr const char* kFullImagePrefix = "FULL_BACKUP.";
constexpr const char* kTableSpaceImagePrefix = "TSP_BACKUP.";
// Room of an item's failure text: an agent's response text.
constexpr size_t kItemTextSize = kRv5MsgSize;
// Begin-record text: class, "/" and table-space name.
constexpr size_t kItemNameSize = kRv5ClassNameSize + kRv5TableSpaceNameSize + 1;

bool isCancelled(const int* cancelled) {
    return cancelled != nullptr && __atomic_load_n(cancelled, __ATOMIC_SEQ_CST) == 1;
}

// Copies text into a fixed field, zero-padded, cut to the field and terminated.
template <size_t Size>
void setField(char (&field)[Size], const char* text) {
    memset(field, 0, Size);
    utCopy(field, Size, text);
}

// The member's title from offset 140 (at most 103 characters and a NUL); the bytes after its
// NUL keep what the record held.
void setTitle(rv5ObjInfo_s& record, const char* title) {
    utCopy(reinterpret_cast<char*>(&record) + offsetof(rv5ObjInfo_s, rv5DbName), kRv5TitleSize, title);
}

S_qrtObjName groupName(const char* fs, const char* hl, const char* ll) {
    return storageObjectName(fs, hl, ll, QRT_OBJ_DIRECTORY);
}

// The storage client's text for code into text[size] (when it is empty). Returns code.
int storageTextOnce(DBaseApiStatus* status, uint32_t handle, int code, char* text, size_t size) {
    return text[0] == '\0' ? storageCodeText(status, handle, code, text, size) : code;
}

// Sends one status record; returns the caller's answer.
int sendStatus(StatusCallBack* status, const statusData_s& record) {
    return status != nullptr ? status->giveActionStatus(record) : 0;
}

// Everything one call of backupKyvRV5 shares between its steps.
struct Rv5Backup {
    StatusCallBack* status;
    RV5Connection* rv5;
    CLinkedList<KyvTableSpace_t>* tableSpaces;
    KyvServerInfo_t* server;
    int* cancelled;
    uint32_t handle;
    const char* node;
    uint32_t bufferSize, numBuffers, parallelism, sessions;
    int statistics;
    char* message;
    size_t messageSize;
    DQrtApiStatus apiStatus;
    char fs[OBJNAME_FS_SIZE];
    char database[kRv5DbNameSize];
    rv5ObjInfo_s record;
    ObjAttr attributes;
    char owner[1];
    // The whole-database group, once opened, and whether its close went through.
    bool fullGroupOpened = false;
    bool fullGroupClosed = false;
    dsStruct64_t fullLeaderId{0, 0};
    S_qrtObjName fullLeader;
    char serverLogText[kQrtRequestTextSize];

    // Sends a catalog message to the storage server's activity log (a failure is only traced).
    void serverLog(int msgNum, const char* first, const char* second) {
        const int rc = writeVornServerLog(&apiStatus, serverLogText, handle, msgNum, first, second);
        if (rc != RC_OK) AGT_TRACE(TR_ENG, "Message %d did not reach the server log, rc = %d\n", msgNum, rc);
    }

    // The leader fields every leader sets anew (texts zero-padded to their fields).
    void setLeader(uint64_t size, int online, const char* tsName, uint32_t tsId, uint32_t kind, const char* tsClass,
                   const char* timestamp) {
        record.objSize = size;
        memset(&record.modifiedTime, 0, sizeof record.modifiedTime);
        record.offline = online != 0 ? 0 : 1;
        setField(record.tsName, tsName);
        record.tsId = tsId;
        record.objKind = kind;
        setField(record.rv5DbName, database);
        setField(record.tsClass, tsClass);
        setField(record.rv5Timestamp, timestamp);
    }

    // Writes the whole-database group of one image: its leader, one table-space group per
    // entry, each assigned to it, then the close, which only a complete image gets. Returns the
    // first failure (storage code); a cancel during the walk leaves the group open for the
    // end of the operation to delete, with the walk's result.
    int writeFullGroup(uint64_t size, int online, const char* timestamp, char* itemText) {
        char hl[OBJNAME_HL_SIZE];
        char ll[OBJNAME_LL_SIZE];
        utFormat(hl, sizeof hl, "/%s/%s", node, RV5_HL_MARKER_FULL);
        utFormat(ll, sizeof ll, "/%s", database);
        fullLeader = groupName(fs, hl, ll);
        setLeader(size, online, kRv5FullTsName, 0, kRv5ObjKindFull, "", timestamp);
        int rc = gQrtApiObjP->groupOpen(&apiStatus, handle, &fullLeader, &attributes, owner, &fullLeaderId, 1);
        if (rc != RC_OK) return storageTextOnce(&apiStatus, handle, rc, itemText, kItemTextSize);
        fullGroupOpened = true;
        char spaceHl[OBJNAME_HL_SIZE];
        utFormat(spaceHl, sizeof spaceHl, "/%s/%s/%s", node, database, RV5_HL_MARKER_FULL);
        const Rv5ParentGroup parent{&fullLeader, fullLeaderId};
        for (KyvTableSpace_t* space = tableSpaces->getFirst();
             space != nullptr && rc == RC_OK && !isCancelled(cancelled); space = tableSpaces->getNext(space)) {
            // Each table-space leader inside the image: its own id at 132 and the image's
            // values; its name only in its low-level name (tsName stays "FULL RV5"). It joins
            // the whole-database group before its own close, so that its group too becomes
            // the active version only with the whole image.
            setLeader(size, online, kRv5FullTsName, space->tableSpaceId, kRv5ObjKindTableSpace, space->className,
                      timestamp);
            char spaceLl[OBJNAME_LL_SIZE];
            utFormat(spaceLl, sizeof spaceLl, "/%s", space->tableSpace);
            S_qrtObjName spaceLeader = groupName(fs, spaceHl, spaceLl);
            dsStruct64_t spaceLeaderId{0, 0};
            rc = openTablespace(handle, &spaceLeader, owner, space, &spaceLeaderId, &attributes, timestamp, &parent);
            if (rc != RC_OK) storageTextOnce(&apiStatus, handle, rc, itemText, kItemTextSize);
        }
        // Only a complete image is closed: the close makes it the active backup. An incomplete
        // (or cancelled) one stays open and is deleted at the end of the operation.
        if (rc != RC_OK || isCancelled(cancelled)) return rc;
        unsigned short reason = 0;
        const int closeRc = gQrtApiObjP->groupClose(&apiStatus, handle, &fullLeader, &reason);
        if (closeRc != RC_OK) {
            char line[kItemTextSize];
            utFormat(line, sizeof line, "Group close for %s%s%s failed. Reason %d  Cleanup is required!!!!\n",
                     fullLeader.fs, fullLeader.hl, fullLeader.ll, static_cast<int>(reason));
            logActivityText(line);
            return storageTextOnce(&apiStatus, handle, closeRc, itemText, kItemTextSize);
        }
        fullGroupClosed = true;
        return RC_OK;
    }

    // Writes the group of one table-space image.
    int writeTableSpaceGroup(KyvTableSpace_t* space, uint64_t size, int online, const char* timestamp, char* itemText) {
        setLeader(size, online, space->tableSpace, space->tableSpaceId, kRv5ObjKindTableSpace, space->className,
                  timestamp);
        char hl[OBJNAME_HL_SIZE];
        char ll[OBJNAME_LL_SIZE];
        utFormat(hl, sizeof hl, "/%s/%s/%s", node, database, RV5_HL_MARKER_TSP);
        utFormat(ll, sizeof ll, "/%s", space->tableSpace);
        S_qrtObjName leader = groupName(fs, hl, ll);
        dsStruct64_t leaderId{0, 0};
        const int rc = openTablespace(handle, &leader, owner, space, &leaderId, &attributes, timestamp);
        return rc == RC_OK ? rc : storageTextOnce(&apiStatus, handle, rc, itemText, kItemTextSize);
    }

    // One item: the table space, or the whole database when space is null. Returns the item's
    // result; *imageMissing is set when its image check failed.
    int backupItem(KyvTableSpace_t* space, uint32_t ordinal, uint32_t total, uint32_t* backedUp, double* elapsedSeconds,
                   uint64_t* bytes, bool* imageMissing) {
        const uint32_t command = space == nullptr ? kStatusCmdRv5DatabaseBackup : 0;
        const char* itemName = space != nullptr ? space->tableSpace : database;
        char itemText[kItemTextSize] = {};

        // Begin record.
        char beginName[kItemNameSize];
        if (space != nullptr && space->className[0] != '\0')
            utFormat(beginName, sizeof beginName, "%s/%s", space->className, space->tableSpace);
        else utCopy(beginName, sizeof beginName, itemName);
        (void)sendBeginRecord(status, command, beginName, nullptr, ordinal, total, 0);

        // Stopwatch and the server log.
        DIfcTimeUtil stopwatch;
        stopwatch.startTimer();
        serverLog(space != nullptr ? kMsgRv5TsBackupStartServer : kMsgRv5DbBackupStartServer, itemName,
                  server->serverName);

        // The backup through RV5.
        char timestamp[kRv5TimestampSize] = {};
        uint64_t size = 0;
        int online = 0;
        int rc = rv5->BackupTable(space != nullptr ? space->tableSpace : nullptr, timestamp, &size, &online, numBuffers,
                                  bufferSize, parallelism, sessions, itemText, sizeof itemText);
        stopwatch.endTimer();
        if (rc != RC_OK) size = 0;

        // Progress, then the image check.
        if (rc == RC_OK) {
            statusData_s progress;
            memset(&progress, 0, sizeof progress);
            progress.type = STATUS_PROGRESS;
            progress.operation = command;
            progress.u.progress.bytesWritten = size;
            progress.u.progress.bytesRead = size;
            progress.u.progress.expectedBytes = size;
            (void)sendStatus(status, progress);
            rc = queryVKRbackup(handle, timestamp, space == nullptr ? 1 : 0, database, kRv5ImageHlPattern, itemText,
                                sizeof itemText);
            if (rc != RC_OK) *imageMissing = true;
        }

        // The backup group.
        if (rc == RC_OK) {
            dateLocal(&record.backupTime);
            rc = space != nullptr ? writeTableSpaceGroup(space, size, online, timestamp, itemText)
                                  : writeFullGroup(size, online, timestamp, itemText);
        }

        // End record.
        const double itemSeconds = stopwatch.getElapsedSec();
        const int endAnswer = sendEndRecord(status, command, size, itemSeconds, itemName, itemText, rc);

        // Logging.
        if (rc != RC_OK) {
            if (space != nullptr) {
                serverLog(kMsgRv5TsBackupFailedServer, itemName, server->serverName);
                logActivity(kMsgRv5TsBackupFailed, ShownName(itemName).text);
            } else {
                logActivity(kMsgRv5DbBackupFailed, ShownName(itemName).text);
                serverLog(kMsgRv5DbBackupFailedServer, itemName, server->serverName);
            }
            if (itemText[0] == '\0') agentRcText(rc, itemText, sizeof itemText);
            logActivityText(itemText);
            utCopy(message, messageSize, itemText);
        } else {
            serverLog(space != nullptr ? kMsgRv5TsBackupDoneServer : kMsgRv5DbBackupDoneServer, itemName,
                      server->serverName);
            if (statistics == 1) logRv5Statistics(itemName, server->serverName, stopwatch.getElapsedMs(), size);
            ++*backedUp;
        }

        // Accounting.
        *bytes += size;
        *elapsedSeconds += itemSeconds;
        if (endAnswer == kStatusAnswerCancel && cancelled != nullptr) __atomic_store_n(cancelled, 1, __ATOMIC_SEQ_CST);
        return rc;
    }
};

}  // namespace

void releaseKyvTableSpace(KyvTableSpace_t entry) { delete entry.databases; }

void logRv5Statistics(const char* itemName, const char* serverName, uint32_t elapsedMs, uint64_t size) {
    char sizeText[24];
    char rateText[24];
    I64toCh(size, sizeText, sizeof sizeText, 10);
    I64toCh(elapsedMs != 0 ? size / elapsedMs : 0, rateText, sizeof rateText, 10);
    logActivity(kMsgStatisticsOf, ShownName(itemName).text);
    logActivity(kMsgStatisticsUnits);
    logActivity(kMsgStatisticsChangeInfo, ShownName(serverName).text, elapsedMs, sizeText, rateText);
}

int getKyvRV5Groups(CLinkedList<KyvDbInfo_t*>* databases, CLinkedList<KyvTableSpace_t>* tableSpaces, int* notHeld) {
    AGT_TRACE_SCOPE(scope, TR_ENG, "getKyvRV5Groups");
    for (KyvDbInfo_t** dbP = databases->getFirst(); dbP != nullptr; dbP = databases->getNext(dbP)) {
        KyvDbInfo_t* db = *dbP;
        if (db->actionRc != RC_OK) {
            AGT_TRACE(TR_ENG, "%s is left out, result %d\n", db->relativeName ? db->relativeName : "", db->actionRc);
            if (notHeld != nullptr) *notHeld = 1;
            continue;
        }
        const char* spaceName = db->rv5Group != nullptr ? db->rv5Group : "";
        KyvTableSpace_t* match = nullptr;
        if (spaceName[0] != '\0') {
            for (KyvTableSpace_t* space = tableSpaces->getFirst(); space != nullptr && match == nullptr;
                 space = tableSpaces->getNext(space))
                if (strcmp(space->tableSpace, spaceName) == 0) match = space;
        }
        if (match != nullptr) {
            (void)match->databases->addTail(db);  // a node that cannot be had: the step is skipped
            continue;
        }
        KyvTableSpace_t entry;
        memset(&entry, 0, sizeof entry);
        utCopy(entry.tableSpace, sizeof entry.tableSpace, spaceName);
        utCopy(entry.className, sizeof entry.className, db->className);
        entry.tableSpaceId = db->tableSpaceId;
        entry.databases = new (std::nothrow) CLinkedList<KyvDbInfo_t*>();
        if (entry.databases == nullptr) continue;
        if (entry.databases->addTail(db) != RC_OK || tableSpaces->addTail(entry) != RC_OK) delete entry.databases;
        AGT_TRACE(TR_ENG, "%s joins table space %s\n", db->relativeName ? db->relativeName : "", spaceName);
    }
    return scope.result(RC_OK);
}

int queryVKRbackup(uint32_t qrtHandle, const char* timestamp, int fullImage, const char* rv5Database,
                   const char* highLevelPattern, char* message, size_t messageSize) {
    AGT_TRACE_SCOPE(scope, TR_ENG, "queryVKRbackup");
    DQrtApiStatus status;
    S_qrtObjName name;
    memset(&name, 0, sizeof name);
    char database[kRv5DbNameSize];
    utCopy(database, sizeof database, rv5Database);
    StrUpper(database);
    utFormat(name.fs, sizeof name.fs, "/%s", database);
    utFormat(name.hl, sizeof name.hl, "/%s", highLevelPattern != nullptr ? highLevelPattern : "");
    utFormat(name.ll, sizeof name.ll, "/%s%s.1", fullImage == 1 ? kFullImagePrefix : kTableSpaceImagePrefix,
             timestamp != nullptr ? timestamp : "");
    name.objType = QRT_OBJ_FILE;
    AGT_TRACE(TR_ENG, "Looking for %s%s%s\n", name.fs, name.hl, name.ll);
    char owner[1] = {'\0'};
    qryBackupData query = backupQueryOf(name, owner, QRT_STATE_ACTIVE);
    S_qryRespBackupData response;
    bool found = false;
    int firstAnswer = 0;
    QrtQueryOutcome outcome = qrtRunQuery(
        &status, qrtHandle, QRT_QUERY_BACKUP, &query, response, QRT_QRYRESPBACKUP_VERSION, nullptr,
        [&](int answer, uint32_t numBytes) {
            firstAnswer = answer;
            // Only an answer that carried a record is an image.
            found = answer == QRT_RC_MORE_DATA || ((answer == QRT_RC_OK || answer == QRT_RC_FINISHED) && numBytes != 0);
            return false;
        });
    auto storageText = [&](int code) { storageCodeText(&status, qrtHandle, code, message, messageSize); };
    if (outcome.beginAnswer != RC_OK) {
        if (outcome.beginAnswer == RC_PW_CANCELLED) {
            agentRcText(RC_PW_CANCELLED, message, messageSize);
            return scope.result(RC_CANCELLED);
        }
        storageText(outcome.beginAnswer);
        return scope.result(RC_REQUEST_FAILED);
    }
    if (outcome.endAnswer != RC_OK) {
        AGT_TRACE(TR_ENG, "The query could not end, rc = %d\n", outcome.endAnswer);
        if (!found && outcome.endAnswer == RC_PW_CANCELLED) {
            agentRcText(RC_PW_CANCELLED, message, messageSize);
            return scope.result(RC_CANCELLED);
        }
        storageText(outcome.endAnswer);
    }
    if (!found) {
        AGT_TRACE(TR_ENG, "Image not found, first answer %d\n", firstAnswer);
        if (outcome.endAnswer == RC_OK)
            catalogText(message, messageSize, kMsgRv5ImageNotFound, ShownName(name.fs).text, ShownName(name.hl).text,
                        ShownName(name.ll).text);
        return scope.result(RC_REQUEST_FAILED);
    }
    return scope.result(RC_OK);
}

int openTablespace(uint32_t qrtHandle, S_qrtObjName* leaderName, char* owner, KyvTableSpace_t* tableSpace,
                   dsStruct64_t* leaderId, ObjAttr* attributes, const char* timestamp, const Rv5ParentGroup* parent) {
    AGT_TRACE_SCOPE(scope, TR_ENG, "openTablespace");
    (void)timestamp;
    DQrtApiStatus status;
    rv5ObjInfo_s& record = *reinterpret_cast<rv5ObjInfo_s*>(attributes->objInfo);
    int rc = gQrtApiObjP->groupOpen(&status, qrtHandle, leaderName, attributes, owner, leaderId, 1);
    if (rc != RC_OK) return scope.result(rc);
    // One member per database.
    for (KyvDbInfo_t** dbP = tableSpace->databases != nullptr ? tableSpace->databases->getFirst() : nullptr;
         dbP != nullptr && rc == RC_OK; dbP = tableSpace->databases->getNext(dbP)) {
        KyvDbInfo_t* db = *dbP;
        S_qrtObjName member = *leaderName;
        if (utFormat(member.ll, sizeof member.ll, "/%s", db->relativeName != nullptr ? db->relativeName : "") != 0) {
            AGT_TRACE(TR_ENG, "The name %s is too long for a member\n", db->relativeName);
            rc = RC_LL_TOO_LONG;
            break;
        }
        record.modifiedTime = db->modifiedTime;
        record.objSize = static_cast<uint64_t>(db->sizeKB) * 1024u;
        record.tsId = 0;
        record.objKind = kRv5ObjKindMember;
        setTitle(record, db->dbTitle != nullptr ? db->dbTitle : "");
        rc = gQrtApiObjP->groupAdd(&status, qrtHandle, &member, attributes, *leaderId, QRT_MEMBER_MEMBER);
    }
    // Inside a whole-database image, the table space's leader joins that group.
    if (rc == RC_OK && parent != nullptr) {
        qrtGetList members;
        memset(&members, 0, sizeof members);
        members.stVersion = QRT_GETLIST_VERSION;
        members.numObjId = 1;
        members.objId = leaderId;
        rc = gQrtApiObjP->groupAssign(&status, qrtHandle, parent->name, parent->leaderId, QRT_MEMBER_MEMBER, &members);
    }
    // Close, only a complete group: the close makes it the active version of its names.
    if (rc == RC_OK) {
        unsigned short reason = 0;
        rc = gQrtApiObjP->groupClose(&status, qrtHandle, leaderName, &reason);
        if (rc != RC_OK) {
            char line[kItemTextSize];
            utFormat(line, sizeof line, "Group close for %s%s%s failed. Reason code %d Cleanup is required!!!!\n",
                     leaderName->fs, leaderName->hl, leaderName->ll, static_cast<int>(reason));
            logActivityText(line);
        }
    }
    // A group that did not come out whole is deleted.
    if (rc != RC_OK) {
        const int deleteRc = gQrtApiObjP->groupDelete(&status, qrtHandle, *leaderId);
        if (deleteRc != RC_OK) {
            char line[kItemTextSize];
            utFormat(line, sizeof line, "Group delete for %s%s%s failed. Cleanup is required!!!!\n", leaderName->fs,
                     leaderName->hl, leaderName->ll);
            logActivityText(line);
        }
    }
    return scope.result(rc);
}

int backupKyvRV5(StatusCallBack* status, RV5Connection* rv5, CLinkedList<KyvTableSpace_t>* tableSpaces,
                 KyvServerInfo_t* server, uint32_t* backedUp, int* cancelled, uint32_t qrtHandle,
                 double* elapsedSeconds, uint64_t* bytes, const char* szRv5Node, uint32_t bufferSize,
                 uint32_t numBuffers, uint32_t parallelism, uint32_t sessions, int mountWait, int bStatistics,
                 int databaseBackup, char* message, size_t messageSize) {
    AGT_TRACE_SCOPE(scope, TR_ENG, "backupKyvRV5");
    (void)mountWait;
    // Start.
    if (message != nullptr && messageSize > 0) message[0] = '\0';
    *bytes = 0;
    *elapsedSeconds = 0;
    *backedUp = 0;
    Rv5Backup backup{};
    backup.status = status;
    backup.rv5 = rv5;
    backup.tableSpaces = tableSpaces;
    backup.server = server;
    backup.cancelled = cancelled;
    backup.handle = qrtHandle;
    backup.node = szRv5Node != nullptr ? szRv5Node : "";
    backup.bufferSize = bufferSize;
    backup.numBuffers = numBuffers;
    backup.parallelism = parallelism;
    backup.sessions = sessions;
    backup.statistics = bStatistics;
    backup.message = message;
    backup.messageSize = messageSize;
    utCopy(backup.database, sizeof backup.database, server->rv5WorkDatabase);
    int rc = buildFsName(backup.fs, server->serverName, FSNAME_KEY_DBS);
    if (rc != RC_OK) return scope.result(agentRcText(rc, message, messageSize));
    char fsType[QRT_MAX_FSTYPE_LENGTH + 1];
    utCopy(fsType, sizeof fsType, getFsType());
    qrtFSAttr fsAttr;
    buildFsAttr(fsAttr);
    char storageText[kQrtRequestTextSize] = {};
    rc = registerFs(&backup.apiStatus, storageText, qrtHandle, backup.fs, fsType, fsAttr);
    if (rc != RC_OK) {
        utCopy(message, messageSize, storageText);
        return scope.result(rc);
    }
    if (isCancelled(cancelled)) return scope.result(RC_CANCELLED);

    // The record and the object attributes.
    memcpy(backup.record.agentVersion, kRv5AgentVersion, sizeof backup.record.agentVersion);
    qrtApiVersion apiVersion;
    memset(&apiVersion, 0, sizeof apiVersion);
    gQrtApiObjP->dqrtQueryApiVersion(&backup.apiStatus, &apiVersion);
    backup.record.vornApiVersion[0] = apiVersion.version;
    backup.record.vornApiVersion[1] = apiVersion.release;
    backup.record.vornApiVersion[2] = apiVersion.level;
    backup.record.kyvoraRetVersion = server->buildNumber;
    backup.record.kyvoraLogType = server->logStyle;
    backup.attributes.stVersion = QRT_OBJATTR_VERSION;
    backup.attributes.objInfoLength = sizeof backup.record;
    backup.attributes.objInfo = reinterpret_cast<char*>(&backup.record);

    // The items.
    const uint32_t total = databaseBackup == 1 ? 1 : tableSpaces->getCount();
    bool imageMissing = false;
    int lastItemRc = RC_OK;
    if (databaseBackup == 1) {
        lastItemRc = backup.backupItem(nullptr, 1, 1, backedUp, elapsedSeconds, bytes, &imageMissing);
    } else {
        uint32_t ordinal = 0;
        for (KyvTableSpace_t* space = tableSpaces->getFirst();
             space != nullptr && !imageMissing && !isCancelled(cancelled); space = tableSpaces->getNext(space)) {
            lastItemRc = backup.backupItem(space, ++ordinal, total, backedUp, elapsedSeconds, bytes, &imageMissing);
        }
    }

    // The end.
    int result = imageMissing ? static_cast<int>(RC_RV5_IMAGE_NOT_FOUND) : RC_OK;
    // A whole-database group that was not closed is incomplete: it goes. (A closed one is
    // complete and already the active backup; deleting it would leave none active.)
    if ((lastItemRc != RC_OK || isCancelled(cancelled)) && backup.fullGroupOpened && !backup.fullGroupClosed) {
        const int deleteRc = gQrtApiObjP->groupDelete(&backup.apiStatus, qrtHandle, backup.fullLeaderId);
        if (deleteRc != RC_OK) {
            char line[kItemTextSize];
            utFormat(line, sizeof line, "Group delete for %s%s%s failed.  Cleanup is required!!!!\n",
                     backup.fullLeader.fs, backup.fullLeader.hl, backup.fullLeader.ll);
            logActivityText(line);
        }
    }
    if (result == RC_OK) {
        if (isCancelled(cancelled)) result = RC_CANCELLED;
        else if (*backedUp != total) result = RC_REQUEST_FAILED;
    }
    AGT_TRACE(TR_ENG, "%u of %u backed up, %llu bytes\n", *backedUp, total, static_cast<unsigned long long>(*bytes));
    return scope.result(result);
}
