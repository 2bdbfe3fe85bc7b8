// Fixture of the log restore tests: a logged-on session of the storage stand-in with the mail
// server alpha's file spaces, the mail stand-in's data directory (server "alpha") with the
// process's mail objects set up as the engine's set-up does, and helpers that make real
// archived extents (logged writes on the mail stand-in, archived as the log archiving does),
// store log backups of any shape, record status records and count storage calls.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "datamover/backuplog.h"
#include "formats/objinfo.h"
#include "formats/objnames.h"
#include "mailapi/kyvapi.h"
#include "mailapi/mailfixture.h"
#include "query/querylogbackup.h"
#include "query/storedbackups.h"
#include "restore/restorelogcommon.h"
#include "storage/qrtapiseam.h"
#include "testutil/statusrecorder.h"

namespace restoretest {

// The tests' status function and what it keeps of a record.
using SeenRecord = testutil::SeenStatus;
using StatusRecorder = testutil::StatusRecorder;

// Counts the storage calls of interest, the ids each get-data sequence asked for and the ends
// of the sequences, while it lives.
class StorageCalls {
public:
    StorageCalls() {
        data() = Data();
        realBeginGetData() = QrtApiTestSeam::entryPoints().m_fnqrtBeginGetDataP;
        realBeginQuery() = QrtApiTestSeam::entryPoints().m_fnqrtBeginQueryP;
        realGetObj() = QrtApiTestSeam::entryPoints().m_fnqrtGetObjP;
        realEndGetData() = QrtApiTestSeam::entryPoints().m_fnqrtEndGetDataP;
        QrtApiTestSeam::entryPoints().m_fnqrtBeginGetDataP = [](uint32_t handle, int mountWait, qrtGetType type,
                                                                qrtGetList* list) -> int16_t {
            data().getDataSizes.push_back(list != nullptr ? list->numObjId : 0);
            return realBeginGetData()(handle, mountWait, type, list);
        };
        QrtApiTestSeam::entryPoints().m_fnqrtBeginQueryP = [](uint32_t handle, qrtQueryType type,
                                                              void* query) -> int16_t {
            if (type == QRT_QUERY_BACKUP) data().backupQueries++;
            return realBeginQuery()(handle, type, query);
        };
        QrtApiTestSeam::entryPoints().m_fnqrtGetObjP = [](uint32_t handle, dsStruct64_t* id,
                                                          DataBlk* block) -> int16_t {
            data().getObjects++;
            return realGetObj()(handle, id, block);
        };
        QrtApiTestSeam::entryPoints().m_fnqrtEndGetDataP = [](uint32_t handle) -> int16_t {
            data().getDataEnds++;
            return realEndGetData()(handle);
        };
    }
    ~StorageCalls() {
        QrtApiTestSeam::entryPoints().m_fnqrtBeginGetDataP = realBeginGetData();
        QrtApiTestSeam::entryPoints().m_fnqrtBeginQueryP = realBeginQuery();
        QrtApiTestSeam::entryPoints().m_fnqrtGetObjP = realGetObj();
        QrtApiTestSeam::entryPoints().m_fnqrtEndGetDataP = realEndGetData();
    }
    StorageCalls(const StorageCalls&) = delete;
    StorageCalls& operator=(const StorageCalls&) = delete;

    const std::vector<uint32_t>& getDataSizes() const { return data().getDataSizes; }
    int backupQueries() const { return data().backupQueries; }
    int getObjects() const { return data().getObjects; }
    int getDataEnds() const { return data().getDataEnds; }

private:
    struct Data {
        std::vector<uint32_t> getDataSizes;
        int backupQueries = 0;
        int getObjects = 0;
        int getDataEnds = 0;
    };
    static Data& data() {
        static Data seen;
        return seen;
    }
    static qrtBeginGetData_t& realBeginGetData() {
        static qrtBeginGetData_t fn = nullptr;
        return fn;
    }
    static qrtBeginQuery_t& realBeginQuery() {
        static qrtBeginQuery_t fn = nullptr;
        return fn;
    }
    static qrtGetObj_t& realGetObj() {
        static qrtGetObj_t fn = nullptr;
        return fn;
    }
    static qrtEndGetData_t& realEndGetData() {
        static qrtEndGetData_t fn = nullptr;
        return fn;
    }
};

// An extent that the archiving pass handed out and stored.
struct ArchivedExtent {
    std::string fileName;  // ext%08u.tlx
    uint32_t number = 0;
    UNIVERSALDOCID logId{};
    std::string bytes;    // the file as it was archived
    bool active = false;  // handed out as the active extent
};

// One log backup stored directly, as the log archiving stores it unless a field says otherwise.
struct StoredLog {
    std::string fileName;
    uint32_t number = 1;
    UNIVERSALDOCID logId{};
    std::string data;
    time_t when = 0;
    uint32_t activeLog = 0;
    objInfoAgentVersion_s version{OBJINFO_AGENT_SUBLEVEL, OBJINFO_AGENT_RELEASE, OBJINFO_AGENT_VERSION,
                                  OBJINFO_AGENT_LEVEL};
};

// A log identifier made of one repeated byte.
inline UNIVERSALDOCID logIdOf(uint8_t byte) {
    UNIVERSALDOCID id;
    memset(id.Bytes, byte, sizeof id.Bytes);
    return id;
}

// The log backup of log number of the identifier made of idByte, stored at when, its file
// named "ext" + the number in eight digits + ".tlx".
inline StoredLog logOf(uint32_t number, const std::string& data, time_t when, uint8_t idByte = 0x11) {
    StoredLog stored;
    stored.number = number;
    stored.logId = logIdOf(idByte);
    stored.fileName = "ext" + std::to_string(100000000 + number).substr(1) + ".tlx";
    stored.data = data;
    stored.when = when;
    return stored;
}

// Bytes that differ from buffer to buffer, seeded.
inline std::string logBytes(size_t size, unsigned seed) {
    std::string data(size, '\0');
    for (size_t idx = 0; idx < size; ++idx)
        data[idx] = static_cast<char>((idx * 7 + idx / 4096 * 13 + seed * 31) & 0xff);
    return data;
}

class LogRestoreFixture : public querytest::StoredBackupsFixture {
protected:
    std::string dataDir;
    DKyvApiStatus mailStatus;
    KyvServerInfo_t serverInfo{};
    char programName[8] = "kyvtest";
    char* programArgs[2] = {programName, nullptr};
    KyvoraApiInfo_t mailInfo{};
    bool dbCreated = false;

    void SetUp() override {
        StoredBackupsFixture::SetUp();
        if (HasFatalFailure()) return;
        server = "alpha";
        registerServer();
        dataDir = scratch.file("data");
        std::error_code error;
        std::filesystem::copy(MAIL_TEMPLATE_DIR, dataDir, std::filesystem::copy_options::recursive, error);
        ASSERT_FALSE(error) << error.message();
        mailInfo.argc = 1;
        mailInfo.argv = programArgs;
        utCopy(mailInfo.dataDirectory, sizeof mailInfo.dataDirectory, dataDir.c_str());
        ASSERT_EQ(SetupKyvoraApiObjects(&mailStatus, &mailInfo), 0);
        utCopy(serverInfo.serverName, sizeof serverInfo.serverName, "alpha");
        serverInfo.buildNumber = 190;
        serverInfo.logStyle = 1;
    }

    void TearDown() override {
        if (gKyvApiObjP != nullptr && DKyvApi::m_bInitDone == 1) gKyvApiObjP->Term(&mailStatus);
        CleanupKyvoraApiObjects(&mailStatus);
        StoredBackupsFixture::TearDown();
    }

    std::string telva(const std::string& args) { return mailtest::telvadmin(dataDir, args); }
    std::string translog() const { return dataDir + "/translog"; }

    // Fills `count` extents of the mail server's log with one logged write of `size` bytes
    // each, switching to a new extent after each.
    void writeExtents(int count, size_t size) {
        if (!dbCreated) telva("create mail/a.qfb --kb 64 --logged");
        dbCreated = true;
        for (int extentIdx = 0; extentIdx < count; ++extentIdx) {
            telva("write mail/a.qfb --offset 0 --len " + std::to_string(size) + " --seed " +
                  std::to_string(extentIdx + 1));
            telva("log-switch");
        }
    }

    // One archiving pass as the log archiving makes it: every extent the mail server hands out
    // is sent by a log backup run (the active one with its active-log flag) and the full ones
    // are reported done (the mail server then deletes them).
    std::vector<ArchivedExtent> archiveLogs() {
        std::vector<ArchivedExtent> extents;
        EXPECT_EQ(gKyvApiObjP->Init(&mailStatus, nullptr), 0);
        EXPECT_EQ(gKyvApiObjP->dQFBBeginArchivingLogs(&mailStatus), 0);
        CBackupLog run(2, 64);
        char path[1025];
        for (bool first = true;; first = false) {
            ArchivedExtent extent;
            const int answer =
                first ? gKyvApiObjP->dQFBGetFirstLogToArchive(&mailStatus, &extent.logId, &extent.number, path)
                      : gKyvApiObjP->dQFBGetNextLogToArchive(&mailStatus, &extent.logId, &extent.number, path);
            if (answer != 0 && answer != 5086) break;
            extent.active = answer == 5086;
            extent.bytes = ScratchDir::read(path);
            extent.fileName = std::filesystem::path(path).filename().string();
            int cancelled = 0;
            EXPECT_EQ(run.run(1000, nullptr, &serverInfo, &sessInfo, 0, cancelled, handle, logSpace().c_str(),
                              extent.active ? 1 : 0, extent.number, path, extent.logId, 0),
                      0)
                << path;
            if (!extent.active) {
                EXPECT_EQ(gKyvApiObjP->dQFBDoneArchivingLog(&mailStatus, &extent.logId, &extent.number), 0);
            }
            extents.push_back(extent);
            if (extent.active) break;
        }
        EXPECT_EQ(gKyvApiObjP->dQFBEndArchivingLogs(&mailStatus), 0);
        EXPECT_EQ(gKyvApiObjP->Term(&mailStatus), 0);
        return extents;
    }

    // Stores one log backup of alpha as described, in a transaction of its own at log.when.
    int storeLog(const StoredLog& log) { return storeLogs({log}); }

    // Stores the log backups in as few transactions as the server allows, at the first one's
    // time.
    int storeLogs(const std::vector<StoredLog>& logs) {
        const size_t perTransaction = sessInfo.maxObjPerTxn != 0 ? sessInfo.maxObjPerTxn : 1;
        int rc = 0;
        for (size_t first = 0; rc == 0 && first < logs.size(); first += perTransaction) {
            rc = inTransaction(logs[first].when, [&]() {
                int sendRc = 0;
                for (size_t logIdx = first; sendRc == 0 && logIdx < logs.size() && logIdx < first + perTransaction;
                     ++logIdx)
                    sendRc = sendLog(logs[logIdx]);
                return sendRc;
            });
        }
        return rc;
    }

    // Sends one log object with its log record in the open transaction.
    int sendLog(const StoredLog& log) {
        S_qrtObjName name;
        memset(&name, 0, sizeof name);
        utCopy(name.fs, sizeof name.fs, logSpace().c_str());
        name.objType = QRT_OBJ_FILE;
        buildLogHl(name.hl, '/', &log.number, &log.logId);
        utCopy(name.ll, sizeof name.ll, ("/" + log.fileName).c_str());
        logObjInfo_s info;
        memset(&info, 0, sizeof info);
        setObjInfoHeader(info, objInfoApiVersion_s{5, 5, 0}, 190, 1);
        info.agentVersion = log.version;
        info.activeLog = log.activeLog;
        unsigned char bytes[OBJINFO_LOG_STORED_LEN] = {};
        writeObjInfo(bytes, info);
        return sendObject(name, log.data, bytes, sizeof bytes);
    }

    // The log backups of alpha for the names, as the log backup query gives them.
    CLinkedList<S_qryRespBackupData> queryLogs(std::vector<std::string> names, int inactive = 0) {
        CLinkedList<logInfo_s> logNames;
        for (const std::string& logName : names) {
            logInfo_s element{};
            utCopy(element.name, sizeof element.name, logName.c_str());
            logNames.addTail(element);
        }
        CLinkedList<S_qryRespBackupData> found;
        int cancel = 0;
        DKyvQueryLogBackupEri query(&status, handle, const_cast<char*>("alpha"), &logNames, inactive, nullptr, nullptr,
                                    &found, &cancel, &sessInfo, nullptr);
        EXPECT_EQ(query.ProcessRequestDetails(), 0) << query.GetMessageBuffer();
        return found;
    }

    // The storage server's activity-log events as "<id> <text>".
    std::vector<std::string> serverMessages() {
        std::vector<std::string> found;
        for (const std::string& event : serverEvents()) {
            const size_t idTab = event.find('\t', event.find('\t') + 1);
            found.push_back(idTab == std::string::npos ? event : event.substr(idTab + 1));
        }
        return found;
    }
    std::string activityLog() { return ScratchDir::read(logName); }

    // The catalog text of a message with its inserts.
    template <typename... Inserts>
    static std::string text(int message, Inserts... inserts) {
        return mailtest::catalog(message, inserts...);
    }
};

// The names of the files in a folder, sorted.
inline std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Holds a run at a storage pause (the fault "qrtGetData#n^marker") until one of the hidden
// copies in folder that runs write (restore/restoretemp.h) holds bytes: what came before the
// paused call is in the file then, however the run's threads are scheduled. Releases the run
// once it stands there and that holds (at the latest after 60 s of standing), and when this
// object ends.
class ReleaseWhenWritten {
public:
    ReleaseWhenWritten(const std::string& marker, const std::string& folder)
        : marker_(marker), thread_([this, folder]() {
              for (int held = 0; !stop_; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
                  if (!std::filesystem::exists(marker_)) continue;
                  if (written(folder) || ++held > 60000) break;
              }
              std::filesystem::remove(marker_);
          }) {}
    ~ReleaseWhenWritten() {
        stop_ = true;
        thread_.join();
    }
    ReleaseWhenWritten(const ReleaseWhenWritten&) = delete;
    ReleaseWhenWritten& operator=(const ReleaseWhenWritten&) = delete;

private:
    static bool written(const std::string& folder) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            if (name[0] == '.' && entry.is_regular_file(error) && entry.file_size(error) > 0 && !error) return true;
        }
        return false;
    }
    std::string marker_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace restoretest
