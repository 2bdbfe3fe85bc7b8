// Test helper of the backup queries: backups stored in the storage stand-in exactly as the
// database backup and the log backup write them, until those runs exist. One database backup
// is two objects in one transaction, with the same high-level name and backup time: the data
// object (low-level name + ".DATA", the image bytes, a dbDataObjInfo_s record) and the database
// object (the low-level name, no bytes, a dbObjInfo_s record), in "/<server>.KYVDBS" of type
// "KyvoraData". One log backup is one object in "/<server>.KYVLOGS" named by buildLogHl and
// "/" + the extent's file name, with a logObjInfo_s record.
#pragma once

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "common/ut/date.h"
#include "common/ut/num.h"
#include "formats/objinfo.h"
#include "formats/objnames.h"
#include "storage/storagefixture.h"

namespace querytest {

// nfDate of a time (local time, as the store records its dates).
inline nfDate nfDateOf(time_t seconds) {
    struct tm parts;
    localtime_r(&seconds, &parts);
    nfDate date;
    dateConvert(&parts, &date);
    return date;
}

// A day at midnight, local time.
inline nfDate dayOf(time_t seconds) {
    nfDate date = nfDateOf(seconds);
    date.hour = date.min = date.sec = 0;
    return date;
}

// A fixed moment of local time (so tests do not depend on the clock).
inline time_t localTime(int year, int month, int day, int hour = 12, int minute = 0, int second = 0) {
    struct tm parts {};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1;
    return mktime(&parts);
}

// How one database backup is stored; by default as the database backup stores it.
struct DbBackup {
    DbBackup(std::string name, time_t at, bool data = true, bool database = true)
        : relativeName(std::move(name)), when(at), withData(data), withDatabase(database) {}

    std::string relativeName;                // e.g. "mail/jdoe.qfb"
    time_t when;                             // backup time and storage insertion time
    bool withData;                           // store the data object
    bool withDatabase;                       // store the database object
    std::string dataLlOverride;              // another low-level name for the data object
    time_t dataBackupTime = 0;               // another backup time in the data record
    // Case maps in the data record (not written by this system's backups).
    bool caseMaps = false;
    uint16_t hlMapOffset = 0, llMapOffset = 0;
    std::vector<unsigned char> mapBytes;     // at the start of the 160 case-map bytes
    // The transaction log the backup recorded: its identifier and first needed extent.
    UNIVERSALDOCID logId {};
    uint32_t logExtent = 0;
};

class StoredBackupsFixture : public storagetest::SessionFixture {
protected:
    std::string server = "kyv1";
    ApiSessInfo sessInfo {};

    void SetUp() override {
        SessionFixture::SetUp();
        if (HasFatalFailure()) return;
        sessInfo.stVersion = QRT_SESSINFO_VERSION;
        ASSERT_EQ(gQrtApiObjP->dqrtQuerySessInfo(&status, handle, &sessInfo), 0);
    }

    std::string dbSpace(const std::string& name = "") const { return "/" + (name.empty() ? server : name) + ".KYVDBS"; }
    std::string logSpace(const std::string& name = "") const { return "/" + (name.empty() ? server : name) + ".KYVLOGS"; }

    // Registers the server's database and log file spaces with the system's type.
    void registerServer(const std::string& name = "") {
        ASSERT_EQ(registerSpace(dbSpace(name).c_str(), getFsType()), 0);
        ASSERT_EQ(registerSpace(logSpace(name).c_str(), getFsType()), 0);
    }

    // Stores one database backup of the server (see DbBackup).
    int storeDatabaseBackup(const DbBackup& backup, const std::string& serverName = "") {
        S_qrtObjName dbName;
        memset(&dbName, 0, sizeof dbName);
        snprintf(dbName.fs, sizeof dbName.fs, "%s", dbSpace(serverName).c_str());
        dbName.objType = QRT_OBJ_FILE;
        int rc = extractHl(dbName.hl, backup.relativeName.c_str(), '/');
        if (rc == 0) rc = extractLl(dbName.ll, backup.relativeName.c_str(), '/');
        if (rc != 0) return rc;
        S_qrtObjName dataName = dbName;
        const std::string dataLl =
            backup.dataLlOverride.empty() ? std::string(dbName.ll) + ".DATA" : backup.dataLlOverride;
        snprintf(dataName.ll, sizeof dataName.ll, "%s", dataLl.c_str());

        const objInfoApiVersion_s api{5, 5, 0};
        dbDataObjInfo_s dataInfo;
        memset(&dataInfo, 0, sizeof dataInfo);
        setObjInfoHeader(dataInfo, api, 900, 1);
        dataInfo.backupTime = nfDateOf(backup.dataBackupTime != 0 ? backup.dataBackupTime : backup.when);
        size_t dataInfoLength = OBJINFO_DATA_STORED_LEN;
        if (backup.caseMaps) {
            SetTwo(dataInfo.hlCaseMapOffset, backup.hlMapOffset);
            SetTwo(dataInfo.caseMapsPresent, 1);
            SetTwo(dataInfo.llCaseMapOffset, backup.llMapOffset);
            memcpy(dataInfo.caseMaps, backup.mapBytes.data(), std::min(backup.mapBytes.size(), sizeof dataInfo.caseMaps));
            dataInfoLength = OBJINFO_DATA_ENCODED_LEN;
        }
        unsigned char dataBytes[OBJINFO_DATA_ENCODED_LEN] = {};
        writeObjInfo(dataBytes, dataInfo);

        dbObjInfo_s dbInfo;
        memset(&dbInfo, 0, sizeof dbInfo);
        setObjInfoHeader(dbInfo, api, 900, 1);
        dbInfo.backupTime = nfDateOf(backup.when);
        dbInfo.dbIsLogged = 1;
        dbInfo.logId = backup.logId;
        dbInfo.logExtent = backup.logExtent;
        dbInfo.dataObjSize = 8 + backup.relativeName.size();
        dbInfo.dbSize = dbInfo.dataObjSize;
        snprintf(dbInfo.dbTitle, sizeof dbInfo.dbTitle, "Title of %s", backup.relativeName.c_str());
        unsigned char dbBytes[OBJINFO_DB_STORED_LEN] = {};
        writeObjInfo(dbBytes, dbInfo);

        return inTransaction(backup.when, [&]() {
            int sendRc = 0;
            if (backup.withData) sendRc = sendObject(dataName, "image of " + backup.relativeName, dataBytes, static_cast<uint16_t>(dataInfoLength));
            if (sendRc == 0 && backup.withDatabase) sendRc = sendObject(dbName, "", dbBytes, sizeof dbBytes);
            return sendRc;
        });
    }

    // Stores one archived log extent of the server, inserted at `when`, of the log logIdP
    // (null: the identifier of sixteen 0x11 bytes).
    int storeLogBackup(const std::string& fileName, uint32_t logNumber, time_t when, const std::string& serverName = "",
                       const UNIVERSALDOCID* logIdP = nullptr) {
        S_qrtObjName name;
        memset(&name, 0, sizeof name);
        snprintf(name.fs, sizeof name.fs, "%s", logSpace(serverName).c_str());
        name.objType = QRT_OBJ_FILE;
        UNIVERSALDOCID logId;
        memset(&logId, 0x11, sizeof logId);
        if (logIdP != nullptr) logId = *logIdP;
        buildLogHl(name.hl, '/', &logNumber, &logId);
        snprintf(name.ll, sizeof name.ll, "/%s", fileName.c_str());
        logObjInfo_s info;
        memset(&info, 0, sizeof info);
        setObjInfoHeader(info, objInfoApiVersion_s{5, 5, 0}, 900, 1);
        unsigned char bytes[OBJINFO_LOG_STORED_LEN] = {};
        writeObjInfo(bytes, info);
        return inTransaction(when, [&]() { return sendObject(name, "log extent " + fileName, bytes, sizeof bytes); });
    }

    // The object id of the active (or newest) version of a name, for checking pairings.
    dsStruct64_t objectId(const std::string& fs, const std::string& hl, const std::string& ll) {
        std::vector<S_qryRespBackupData> found = versions(objName(fs.c_str(), hl.c_str(), ll.c_str()));
        EXPECT_FALSE(found.empty()) << fs << hl << ll;
        return found.empty() ? dsStruct64_t{0, 0} : found.back().objId;
    }
};

inline uint64_t idOf(const dsStruct64_t& id) { return (static_cast<uint64_t>(id.hi) << 32) | id.lo; }

}  // namespace querytest
