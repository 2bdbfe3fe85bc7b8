// Database backup: the exclusion and unchanged filters, the expiry of one database backup and
// the trace dumps of database and backup lists.
#include "backup/candidates.h"

#include <cstring>

#include "agent/agenttrace.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "formats/objinfo.h"
#include "formats/objnames.h"
#include "storage/filespace.h"
#include "storage/queryeri.h"

namespace {

// Null names become empty text, so they can be passed to %s, strcmp and the name builders.
const char* textOf(const char* text) { return text != nullptr ? text : ""; }

// The table-space class of an RV5 name: "Default" when the mail server gives none.
constexpr const char* kDefaultRv5Class = "Default";

// One excluded RV5 table space's name.
struct SpaceName {
    // Sized like a low-level name plus its terminator, because the table-space name is the
    // low-level part of the name that is bound.
    char name[QRT_MAX_LL_LENGTH + 1];
};

// Binds a management class to name for a backup; the storage answer.
int bindForBackup(DQrtApiStatus* status, uint32_t handle, S_qrtObjName& name) {
    mcBindKey key;
    memset(&key, 0, sizeof key);
    key.stVersion = QRT_MCBINDKEY_VERSION;
    // The key is zeroed and versioned before the bind. Its class name is only traced; the caller
    // sees just the bind's answer.
    const int answer = gQrtApiObjP->dqrtBindMC(status, handle, &name, QRT_SEND_BACKUP, &key);
    AGT_TRACE(TR_ENG, "RemoveEXCLUDED: %s%s%s bound to %s, answer %d\n", name.fs, name.hl, name.ll, key.mcName,
              answer);
    return answer;
}

S_qrtObjName emptyName(const char* fsName) {
    S_qrtObjName name;
    // Zeroing leaves hl and ll empty until the callers fill them.
    memset(&name, 0, sizeof name);
    utCopy(name.fs, sizeof name.fs, fsName);
    name.objType = QRT_OBJ_FILE;
    return name;
}

// A classic database is excluded when the rules exclude its database object or its data
// object. A name that cannot be built binds nothing: the database stays.
bool classicExcluded(DQrtApiStatus* status, uint32_t handle, const char* fsName, const KyvDbInfo_t& db,
                     char delimiter) {
    S_qrtObjName name = emptyName(fsName);
    // The high- and low-level names are split from the relative name at the session's directory
    // delimiter.
    if (extractHl(name.hl, textOf(db.relativeName), delimiter) != 0 ||
        extractLl(name.ll, textOf(db.relativeName), delimiter) != 0) {
        AGT_TRACE(TR_ENG, "RemoveEXCLUDED: no object names for %s; kept\n", textOf(db.relativeName));
        return false;
    }
    // When the database object is already excluded, the second bind is skipped.
    if (bindForBackup(status, handle, name) == QRT_RC_EXCLUDED) return true;
    // The data object's name is the same ll with LL_DB_DATA_KEY appended. If that name does not
    // fit, the database counts as not excluded.
    if (utAppend(name.ll, sizeof name.ll, LL_DB_DATA_KEY) != 0) return false;
    return bindForBackup(status, handle, name) == QRT_RC_EXCLUDED;
}

// The RV5 image's name: "/<node>/<marker>[/<class>]" and "/<last part>".
bool rv5Excluded(DQrtApiStatus* status, uint32_t handle, const char* fsName, const char* node, const char* marker,
                 const char* className, const char* lastPart) {
    S_qrtObjName name = emptyName(fsName);
    // Example: node "n1" and marker M give hl "/n1/M". A null node gives "//M".
    if (utFormat(name.hl, sizeof name.hl, "/%s/%s", textOf(node), marker) != 0) return false;
    // A null className (the whole-database backup) adds no class part. An empty one adds
    // "/Default", so hl becomes "/n1/M/Default".
    if (className != nullptr) {
        const char* shown = className[0] != '\0' ? className : kDefaultRv5Class;
        if (utAppend(name.hl, sizeof name.hl, "/") != 0 || utAppend(name.hl, sizeof name.hl, shown) != 0)
            return false;
    }
    // A name that does not fit in hl or ll returns false, so the database stays in the list.
    if (utFormat(name.ll, sizeof name.ll, "/%s", textOf(lastPart)) != 0) return false;
    return bindForBackup(status, handle, name) == QRT_RC_EXCLUDED;
}

// The relative name of a backup record into out[OBJNAME_RELATIVE_SIZE]; empty when it
// cannot be built (such a backup pairs with nothing).
void backupRelativeName(const S_qryRespBackupData& backup, char* out) {
    // An empty name sorts before any non-empty database name, so the merge in RemoveUNCHANGED
    // steps past such a backup.
    if (buildRelativeName(out, backup.objName.hl, backup.objName.ll) != 0) out[0] = '\0';
}

dbObjInfo_s recordOf(const S_qryRespBackupData& backup) {
    dbObjInfo_s info;
    // The record bytes are copied into a local struct so that its fields are read from a properly
    // typed object.
    memcpy(&info, backup.objInfo, sizeof info);
    return info;
}

// "YYYY-MM-DD HH:MM:SS" of a mail-server time stamp into text[81], or "???:kyvStatus=<n>".
void stampText(DKyvApiStatus* status, const TSTAMP& stamp, char* text) {
    uint16_t length = 0;
    // A capacity of 80 leaves room in text[81] for the terminator that is written below.
    const int answer = gKyvApiObjP->dConvertTSTAMPToText(status, nullptr, nullptr, &stamp, text, 80, &length);
    if (answer != 0) {
        utFormat(text, 81, "???:kyvStatus=%d", answer);
        return;
    }
    // The length is clamped to 80 so the terminator always falls inside the buffer.
    text[length <= 80 ? length : 80] = '\0';
}

uint32_t firstWord(const UNIVERSALDOCID& id) {
    uint32_t word = 0;
    // The first four bytes of the identifier are copied through memcpy and printed with %08x.
    memcpy(&word, &id, sizeof word);
    return word;
}

}  // namespace

int RemoveEXCLUDED(DQrtApiStatus* status, uint32_t qrtHandle, CLinkedList<KyvDbInfo_t*>& kyvDbInfoList,
                   ApiSessInfo& qrtSessInfo, KyvServerInfo_t& kyvServerInfo, const char* szRv5Node,
                   int databaseBackup, uint32_t& excludedCount, char* msgBuffer) {
    AGT_TRACE_SCOPE(scope, TR_ENG, "RemoveEXCLUDED");
    // Reset first, so that an early return reports no exclusions.
    excludedCount = 0;
    char fsName[QRT_MAX_FSNAME_LENGTH + 1];
    // Each preparation step runs only while rc is still 0.
    int rc = buildFsName(fsName, kyvServerInfo.serverName, FSNAME_KEY_DBS);
    qrtFSAttr attr;
    memset(&attr, 0, sizeof attr);
    if (rc == 0) rc = buildFsAttr(attr);
    if (rc == 0) {
        char text[kQrtRequestTextSize + 1];
        text[0] = '\0';
        rc = registerFs(status, text, qrtHandle, fsName, const_cast<char*>(getFsType()), attr);
        // The storage client's text is copied only when msgBuffer is not null, and never more than
        // sizeof text bytes.
        if (rc != 0 && msgBuffer != nullptr) utCopy(msgBuffer, sizeof text, text);
    }
    // On any failure the list has not been touched yet.
    if (rc != 0) return scope.result(rc);

    // Excluded table spaces, each counted once (exact names).
    CLinkedList<SpaceName> excludedSpaces;
    // The loop moves entry itself: remove returns the entry after the removed one, and getNext is
    // used otherwise.
    for (KyvDbInfo_t** entry = kyvDbInfoList.getFirst(); entry != nullptr;) {
        KyvDbInfo_t* db = *entry;
        // Any bIsRv5 value other than 1 is handled as a classic database.
        if (db->bIsRv5 != 1) {
            if (!classicExcluded(status, qrtHandle, fsName, *db, qrtSessInfo.dirDelimiter)) {
                entry = kyvDbInfoList.getNext(entry);
                continue;
            }
            AGT_TRACE(TR_ENG, "RemoveEXCLUDED: %s is excluded\n", textOf(db->relativeName));
            excludedCount++;
            // remove releases the record through the list's release function and returns the next
            // entry.
            entry = kyvDbInfoList.remove(entry);
        } else if (databaseBackup == 1) {
            // The same name is bound for every RV5 database, so the first RV5 entry reached
            // decides whether the whole rest of the list goes.
            if (!rv5Excluded(status, qrtHandle, fsName, szRv5Node, RV5_HL_MARKER_FULL, nullptr,
                             kyvServerInfo.rv5WorkDatabase)) {
                entry = kyvDbInfoList.getNext(entry);
                continue;
            }
            // The whole RV5 database is excluded: this database and every one after it go.
            AGT_TRACE(TR_ENG, "RemoveEXCLUDED: the RV5 database %s is excluded from %s on\n",
                      kyvServerInfo.rv5WorkDatabase, textOf(db->relativeName));
            while (entry != nullptr) entry = kyvDbInfoList.remove(entry);
            // The whole RV5 database counts as one exclusion.
            excludedCount = 1;
        } else {
            if (!rv5Excluded(status, qrtHandle, fsName, szRv5Node, RV5_HL_MARKER_TSP, textOf(db->className),
                             db->rv5Group)) {
                entry = kyvDbInfoList.getNext(entry);
                continue;
            }
            const char* space = textOf(db->rv5Group);
            bool known = false;
            // A linear search with exact comparison: table spaces A, B, A are counted as two.
            for (SpaceName* seen = excludedSpaces.getFirst(); seen != nullptr && !known;
                 seen = excludedSpaces.getNext(seen))
                known = strcmp(seen->name, space) == 0;
            AGT_TRACE(TR_ENG, "RemoveEXCLUDED: %s of table space %s is excluded\n", textOf(db->relativeName), space);
            if (!known) {
                SpaceName added;
                utCopy(added.name, sizeof added.name, space);
                // Without memory the name goes uncounted; the database is removed all the same.
                excludedSpaces.addTail(added);
            }
            // The count is taken from the distinct names recorded so far, not incremented per
            // database.
            excludedCount = excludedSpaces.getCount();
            entry = kyvDbInfoList.remove(entry);
        }
    }
    AGT_TRACE(TR_ENG, "RemoveEXCLUDED: %u excluded, %u left\n", excludedCount, kyvDbInfoList.getCount());
    return scope.result(0);
}

int RemoveUNCHANGED(DKyvApiStatus* status, CLinkedList<KyvDbInfo_t*>& kyvDbInfoList,
                    CLinkedList<S_qryRespBackupData>& backupList) {
    AGT_TRACE_SCOPE(scope, TR_ENG, "RemoveUNCHANGED");
    KyvDbInfo_t** dbEntry = kyvDbInfoList.getFirst();
    S_qryRespBackupData* backup = backupList.getFirst();
    char backupName[OBJNAME_RELATIVE_SIZE];
    // The merge ends when either list runs out. The databases still left after that have no backup
    // to match and stay in the list.
    while (dbEntry != nullptr && backup != nullptr) {
        KyvDbInfo_t* db = *dbEntry;
        backupRelativeName(*backup, backupName);
        // Example: database "a.nsf" against backup "b.nsf" gives order < 0. The database has no
        // backup yet, so only the database side moves on.
        const int order = strcmp(textOf(db->relativeName), backupName);
        if (order < 0) {
            dbEntry = kyvDbInfoList.getNext(dbEntry);
            continue;
        }
        // A backup whose name sorts first has no database; it is passed over and kept.
        if (order > 0) {
            backup = backupList.getNext(backup);
            continue;
        }
        const dbObjInfo_s record = recordOf(*backup);
        bool unchanged = false;
        // The identifier bytes are compared with memcmp. The time stamps are compared by the mail
        // server, which answers 0 when they are equal.
        if (db->bLogged != 0) {
            unchanged = memcmp(&db->dbIId, &record.dbIId, sizeof db->dbIId) == 0 && record.dbIsLogged == 1;
        } else {
            unchanged = gKyvApiObjP->dTstampCompare(status, &db->modifiedTime, &record.modifiedTime) == 0 &&
                        record.dbIsLogged == 0;
        }
        AGT_TRACE(TR_ENG, "RemoveUNCHANGED: %s, logged %d, stored logged %u: %s\n", textOf(db->relativeName),
                  db->bLogged, record.dbIsLogged, unchanged ? "unchanged" : "changed");
        if (unchanged) {
            // Both records are released and both cursors move to their next entries.
            dbEntry = kyvDbInfoList.remove(dbEntry);
            backup = backupList.remove(backup);
        } else {
            // A changed database stays in the list. The same backup is then compared with the next
            // database, sorts before it and is skipped there.
            dbEntry = kyvDbInfoList.getNext(dbEntry);
        }
    }
    return scope.result(0);
}

int16_t ExpireKyvoraBackup(DQrtApiStatus* status, uint32_t qrtHandle, S_qrtObjName* objName, uint32_t copyGroup) {
    AGT_TRACE(TR_ENG, "Enter ExpireKyvoraBackup, %s%s%s, copy group %u\n", objName->fs, objName->hl, objName->ll,
              copyGroup);
    // Without a begun transaction nothing is deleted and there is no transaction to end.
    const int16_t begin = static_cast<int16_t>(gQrtApiObjP->dqrtBeginTxn(status, qrtHandle));
    if (begin != 0) {
        AGT_TRACE(TR_ENG, "Exit ExpireKyvoraBackup, the transaction did not begin: %d\n", begin);
        return begin;
    }
    qrtDelInfo info;
    memset(&info, 0, sizeof info);
    info.backInfo.stVersion = QRT_DELINFO_VERSION;
    info.backInfo.objNameP = objName;
    info.backInfo.copyGroup = copyGroup;
    // The database object is inactivated first; its data object is tried only if that succeeds.
    int16_t deleted = static_cast<int16_t>(gQrtApiObjP->dqrtDeleteObj(status, qrtHandle, QRT_DEL_BACKUP, info));
    if (deleted == 0) {
        // The name is copied, so the caller's objName keeps its ll.
        S_qrtObjName dataName = *objName;
        if (utAppend(dataName.ll, sizeof dataName.ll, LL_DB_DATA_KEY) != 0) {
            // Such a database object has no data object of its own name: nothing is expired.
            deleted = static_cast<int16_t>(RC_LL_TOO_LONG);
        } else {
            // info is reused; only the object name pointer changes.
            info.backInfo.objNameP = &dataName;
            deleted = static_cast<int16_t>(gQrtApiObjP->dqrtDeleteObj(status, qrtHandle, QRT_DEL_BACKUP, info));
        }
    }
    unsigned short reason = 0;
    const int16_t end = static_cast<int16_t>(
        gQrtApiObjP->dqrtEndTxn(status, qrtHandle, deleted == 0 ? QRT_VOTE_COMMIT : QRT_VOTE_ABORT, &reason));
    int16_t rc = 0;
    // An abort vote answers 2302 with reason 3: the deletion's own answer then tells why.
    if (end != 0 && !(deleted != 0 && end == QRT_RC_CHECK_REASON_CODE && reason == QRT_RC_ABORTED_BY_CLIENT)) rc = end;
    else rc = deleted;
    AGT_TRACE(TR_ENG, "Exit ExpireKyvoraBackup, delete %d, end %d (reason %u), rc = %d\n", deleted, end, reason, rc);
    return rc;
}

void TRACEKyvoraDBList(DKyvApiStatus* status, const char* function, const char* description,
                       CLinkedList<KyvDbInfo_t*>& kyvDbInfoList) {
    // Returning early when the flag is off skips the time-stamp conversions as well.
    if (!TR_ENG) return;
    AGT_TRACE(TR_ENG, "%s: %s, %u databases\n", textOf(function), textOf(description), kyvDbInfoList.getCount());
    // 81 bytes, matching the size that stampText writes into.
    char time[81];
    for (KyvDbInfo_t** entry = kyvDbInfoList.getFirst(); entry != nullptr; entry = kyvDbInfoList.getNext(entry)) {
        const KyvDbInfo_t* db = *entry;
        stampText(status, db->modifiedTime, time);
        AGT_TRACE(TR_ENG, "  %s: %s, title \"%s\", modified %s, logged %d, instance %08x\n", textOf(description),
                  textOf(db->relativeName), textOf(db->dbTitle), time, db->bLogged, firstWord(db->dbIId));
    }
}

void TRACEVORNQueryList(DKyvApiStatus* status, const char* function, const char* description,
                        CLinkedList<S_qryRespBackupData>& backupList) {
    if (!TR_ENG) return;
    AGT_TRACE(TR_ENG, "%s: %s, %u backups\n", textOf(function), textOf(description), backupList.getCount());
    char time[81];
    for (S_qryRespBackupData* backup = backupList.getFirst(); backup != nullptr; backup = backupList.getNext(backup)) {
        const dbObjInfo_s record = recordOf(*backup);
        stampText(status, record.modifiedTime, time);
        // At most 100 characters of the record's title are printed.
        AGT_TRACE(TR_ENG, "  %s: %s %s, title \"%.100s\", modified %s, logged %u, instance %08x\n",
                  textOf(description), backup->objName.hl, backup->objName.ll, record.dbTitle, time,
                  record.dbIsLogged, firstWord(record.dbIId));
    }
}
