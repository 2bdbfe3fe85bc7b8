// Database backup: the incremental backup request.
#include "backup/incrbackup.h"

#include <cassert>
#include <cstring>
#include <new>
#include <set>
#include <string>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "backup/backupsteps.h"
#include "backup/candidates.h"
#include "backup/scheduler.h"
#include "common/unx/pkfile.h"
#include "common/ut/bounded.h"
#include "common/ut/console.h"
#include "common/ut/date.h"
#include "common/ut/num.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "dbfileops/dbfileops.h"
#include "formats/objnames.h"
#include "mailapi/kyvapi.h"
#include "query/pendingdb.h"
#include "query/querydbbackup.h"
#include "query/querykyv.h"
#include "query/requestcore.h"
#include "storage/queryeri.h"
#include "storage/serverlog.h"

namespace {

// Room given to the grouped number texts of message 5121.
constexpr unsigned char kNumberTextSize = 50;

// The physical file of a pending entry's database, for the pending file's check of its
// ".dad" image (the mail runtime is initialised on the request's thread).
int pendingDbFileName(const char* hl, const char* ll, char* dbFileName, size_t size, void*) {
    char relativeName[kDbFileNameSize];
    char fileName[kDbFileNameSize];
    char text[kDbFileErrorSize];
    const int rc = getRecordedDbFileNames(relativeName, fileName, hl, ll, text);
    if (rc != 0) return rc;
    return utCopy(dbFileName, size, fileName);
}

// The relative name of a backup (or pending) entry into out[OBJNAME_RELATIVE_SIZE]; empty
// when it cannot be built.
void entryRelativeName(const S_qryRespBackupData& entry, char* out) {
    if (buildRelativeName(out, entry.objName.hl, entry.objName.ll) != 0) out[0] = '\0';
}

// Removes from backups, which stay active, the backups of the databases that were backed up
// or kept (every listed database but those excluded while sent). Both lists are in ascending
// byte order of the relative name.
void keepListedBackups(CLinkedList<KyvDbInfo_t*>& dbList, CLinkedList<S_qryRespBackupData>& backups) {
    KyvDbInfo_t** dbEntry = dbList.getFirst();
    S_qryRespBackupData* backup = backups.getFirst();
    char name[OBJNAME_RELATIVE_SIZE];
    while (dbEntry != nullptr && backup != nullptr) {
        entryRelativeName(*backup, name);
        const char* dbName = (*dbEntry)->relativeName != nullptr ? (*dbEntry)->relativeName : "";
        const int order = strcmp(dbName, name);
        if (order < 0) {
            dbEntry = dbList.getNext(dbEntry);
        } else if (order > 0) {
            backup = backups.getNext(backup);
        } else if ((*dbEntry)->actionRc == RC_EXCLUDED) {
            dbEntry = dbList.getNext(dbEntry);
        } else {
            backup = backups.remove(backup);
        }
    }
}

// Removes from backups the backups of pending databases (restored, awaiting activation).
void keepPendingBackups(CLinkedList<S_qryRespBackupData>& pending, CLinkedList<S_qryRespBackupData>& backups) {
    S_qryRespBackupData* entry = pending.getFirst();
    S_qryRespBackupData* backup = backups.getFirst();
    char pendingName[OBJNAME_RELATIVE_SIZE];
    char backupName[OBJNAME_RELATIVE_SIZE];
    while (entry != nullptr && backup != nullptr) {
        entryRelativeName(*entry, pendingName);
        entryRelativeName(*backup, backupName);
        const int order = strcmp(pendingName, backupName);
        if (order < 0) {
            entry = pending.getNext(entry);
        } else if (order > 0) {
            backup = backups.getNext(backup);
        } else {
            AGT_TRACE(TR_ENG, "DKyvIncrBackEri: the backup of %s is kept: the database is pending\n", backupName);
            backup = backups.remove(backup);
        }
    }
}

// The relative names of the listed databases into names. Without memory the set stays short,
// which only keeps more backups active (see keepUndiscoveredBackups).
void noteDiscovered(CLinkedList<KyvDbInfo_t*>& dbList, std::set<std::string>& names) {
    try {
        for (KyvDbInfo_t** entry = dbList.getFirst(); entry != nullptr; entry = dbList.getNext(entry))
            if ((*entry)->relativeName != nullptr) names.insert((*entry)->relativeName);
    } catch (const std::bad_alloc&) {
        AGT_TRACE(TR_ENG, "DKyvIncrBackEri: no memory for the discovered names (%zu noted)\n", names.size());
    }
}

// Removes from backups the backups of databases that discovery did not list but that are still
// on the server. The backup query matches more than discovery does (it adds ".qfb" to a name
// without extension and takes wildcards in the directory part), so a backup left over is not
// proof that its database is gone. A database whose file cannot be named is kept too.
void keepUndiscoveredBackups(const std::set<std::string>& discovered, CLinkedList<S_qryRespBackupData>& backups) {
    char name[OBJNAME_RELATIVE_SIZE];
    char fileName[kDbFileNameSize];
    S_qryRespBackupData* backup = backups.getFirst();
    while (backup != nullptr) {
        entryRelativeName(*backup, name);
        if (discovered.count(name) != 0) {
            backup = backups.getNext(backup);
            continue;
        }
        uint64_t size = 0;
        const int nameRc =
            pendingDbFileName(backup->objName.hl, backup->objName.ll, fileName, sizeof fileName, nullptr);
        if (nameRc == 0 && pkFSize(fileName, &size) != 0) {
            backup = backups.getNext(backup);
            continue;
        }
        AGT_TRACE(TR_ENG, "DKyvIncrBackEri: the backup of %s is kept: the database is not gone (%s, rc %d)\n", name,
                  fileName, nameRc);
        backup = backups.remove(backup);
    }
}

}  // namespace

namespace {

constexpr DbBackupShape kIncrShape = {"DKyvIncrBackEri", kMsgIncrBackupStarted, kMsgIncrBackupEnded, false, true, true};

}  // namespace

struct DKyvIncrBackEri::Extra {
    CLinkedList<S_qryRespBackupData> backups;
    CLinkedList<S_qryRespBackupData> pending;
    std::set<std::string> discovered;  // every database discovery listed, before the filters
};

DKyvIncrBackEri::DKyvIncrBackEri(const RequestSettings& settings, CLinkedList<dbInfo_s>& dbInfoList, int bSubDir,
                                 int bRecursive)
    : DKyvDbBackupEri(settings, kIncrShape, dbInfoList, nullptr, bSubDir, bRecursive) {
    // The caller checked the specifications before building the request.
    assert(checkSpecifications(dbInfoList) == RC_OK);
    AGT_TRACE(TR_ERI,
              "DKyvIncrBackEri: %u specifications, pad %u %%, %u buffers of %u KB, %u sessions, %u KB and %u "
              "objects per transaction, mount wait %d, subdirectories %d, recursive %d, statistics %d, options file "
              "%s, node %s, preferences %s, precondition rc = %d\n",
              dbInfoList.getCount(), settings.sizeEstPct, settings.numBuffers, settings.bufferSize, settings.nSessions,
              settings.maxBytesPerTxn, settings.maxObjPerTxn, settings.bMountWait, bSubDir, bRecursive,
              settings.bStatistics, getNullString(settings.optFile), getNullString(settings.node),
              getNullString(settings.configFile), m_preconditionRc);
}

int DKyvIncrBackEri::checkSpecifications(const CLinkedList<dbInfo_s>& dbInfoList) {
    return dbInfoList.getCount() != 0 ? RC_OK : RC_INTERNAL_ERROR;
}

int DKyvIncrBackEri::ProcessRequestDetails() {
    Extra extra;
    m_extra = &extra;
    const int rc = DKyvDbBackupEri::ProcessRequestDetails();
    m_extra = nullptr;
    return rc;
}

// 4. Discovery: nothing matched is an empty list.
int DKyvIncrBackEri::findDatabases(Run& run) {
    const int queryRc = discover(run, KYV_LOGFILTER_ALL);
    m_numFound = run.dbList->getCount();
    noteDiscovered(*run.dbList, m_extra->discovered);
    int rc = 0;
    if (queryRc != 0 && queryRc != RC_NO_DATABASE_MATCH) {
        if (run.scratch[0] != '\0') utCopy(m_msgBuffer, sizeof m_msgBuffer, run.scratch);
        rc = queryRc;
    }
    AGT_TRACE(TR_ERI, "DKyvIncrBackEri: discovery of server %s: rc %d, %u databases\n", run.server.serverName, queryRc,
              m_numFound);
    return rc;
}

void DKyvIncrBackEri::chooseDatabases(Run& run, int& rc) {
    CLinkedList<KyvDbInfo_t*>& dbList = *run.dbList;
    CLinkedList<S_qryRespBackupData>& backups = m_extra->backups;
    // 7. The active backups of the same specifications, as deep as discovery searched: a
    // recursive search without the sub-directory flag (the plug-in's) lists databases below the
    // folders too, and their backups must be seen to drop the unchanged and expire the gone.
    if (rc == 0) {
        sendStatusText(kMsgQueryingBackups);
        const int subdirs = m_bSubDir != 0 || m_bRecursive != 0 ? 1 : 0;
        DKyvQueryBackupEri query(&run.qrtStatus, run.first->qrtHandle, run.server.serverName, m_dbInfoList, 0, subdirs,
                                 kQueryTypeDatabases, nullptr, nullptr, &backups, GetCancelPtr(),
                                 &run.first->sessInfo, nullptr, nullptr, 0);
        const int queryRc = query.ProcessRequestDetails();
        if (queryRc == RC_NO_MATCHING_BACKUP || queryRc == RC_NO_MATCHING_FS) {
            backups.freeAll();
        } else if (queryRc != 0) {
            const char* text = query.GetMessageBuffer();
            if (text != nullptr && text[0] != '\0') utCopy(m_msgBuffer, sizeof m_msgBuffer, text);
            rc = queryRc;
        }
        AGT_TRACE(TR_ERI, "DKyvIncrBackEri: backup query: rc %d, %u backups\n", queryRc, backups.getCount());
        cancelCheck(rc);
    }
    // 8, 9. The filters, with the lists traced around them.
    TRACEKyvoraDBList(&run.kyvStatus, "DKyvIncrBackEri", "before the filters", dbList);
    TRACEVORNQueryList(&run.kyvStatus, "DKyvIncrBackEri", "before the filters", backups);
    if (rc == 0) {
        if (dbList.getCount() != 0) removeExcluded(run);
        if (cancelCheck(rc) && dbList.getCount() != 0 && backups.getCount() != 0)
            rc = RemoveUNCHANGED(&run.kyvStatus, dbList, backups);
    }
    TRACEKyvoraDBList(&run.kyvStatus, "DKyvIncrBackEri", "after the filters", dbList);
    TRACEVORNQueryList(&run.kyvStatus, "DKyvIncrBackEri", "after the filters", backups);
}

void DKyvIncrBackEri::afterBackup(Run& run, int& rc) {
    CLinkedList<KyvDbInfo_t*>& dbList = *run.dbList;
    CLinkedList<S_qryRespBackupData>& backups = m_extra->backups;
    CLinkedList<S_qryRespBackupData>& pending = m_extra->pending;
    // 12. The backups to keep: of listed databases, and of pending ones.
    if (dbList.getCount() != 0 && backups.getCount() != 0) keepListedBackups(dbList, backups);
    if (backups.getCount() != 0) {
        const int pendingRc =
            pdbReadPendingDBList(&pending, run.server.serverName, m_settings.configFile, pendingDbFileName, nullptr);
        AGT_TRACE(TR_ERI, "DKyvIncrBackEri: pending list rc = %d, %u entries\n", pendingRc, pending.getCount());
        if (pending.getCount() != 0) keepPendingBackups(pending, backups);
    }
    if (backups.getCount() != 0) keepUndiscoveredBackups(m_extra->discovered, backups);
    cancelCheck(rc);
    // 13. Expiry of the backups left.
    if (backups.getCount() != 0 && run.first != nullptr) {
        CallbackStatusMsg("\n");
        char name[OBJNAME_RELATIVE_SIZE];
        for (S_qryRespBackupData* backup = backups.getFirst(); backup != nullptr; backup = backups.getNext(backup)) {
            entryRelativeName(*backup, name);
            if (catalogText(m_statusText, sizeof m_statusText, kMsgExpiringBackup, ShownName(name).text) != 0) {
                if (sendEndRecord(&m_statusCallBack, 0, 0, 0, name, m_statusText, RC_BACKUP_EXPIRED) ==
                    kStatusAnswerCancel)
                    SetCancel();
            }
            if (ExpireKyvoraBackup(&run.qrtStatus, run.first->qrtHandle, &backup->objName, backup->copyGroup) == 0)
                m_numExpired++;
        }
    }
}

void DKyvIncrBackEri::closeRun(Run&, int& rc) { failOnNamedUnmatched(rc); }

void DKyvIncrBackEri::writeSummary(const RequestFigures& figures) {
    char inspectedText[kNumberTextSize], backedUpText[kNumberTextSize], excludedText[kNumberTextSize],
        expiredText[kNumberTextSize];
    writeActivityLogMsg(kMsgIncrBackupSummary, numFormatUint32ToString(m_numFound, inspectedText, kNumberTextSize, 0),
                        numFormatUint32ToString(m_numBackedUp, backedUpText, kNumberTextSize, 0),
                        numFormatUint32ToString(m_numExcluded, excludedText, kNumberTextSize, 0),
                        numFormatUint32ToString(m_numExpired, expiredText, kNumberTextSize, 0), figures.rateText,
                        figures.bytesText, figures.secondsText);
}
