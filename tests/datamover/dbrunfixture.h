// Fixture of the database backup and restore runs: a storage session on a scratch store of the
// storage stand-in (file space "/alpha.KYVDBS" registered) and a scratch data directory of the
// mail stand-in (server "alpha", call log on, calls from threads without their own
// initialisation refused), with the process's mail objects set up and a request's runtime
// initialised, as the engine has them when a backup or restore request runs. Helpers back a
// database up through RUNPcms, find its backup version as the backup query gives it, and
// restore it through a CRestoreDb inside a get.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/ut/rc.h"
#include "datamover/backupdb.h"
#include "formats/objinfo.h"
#include "formats/objnames.h"
#include "datamover/pcms.h"
#include "datamover/restoredb.h"
#include "mailapi/kyvapi.h"
#include "mailapi/mailfixture.h"
#include "storage/qrtapiseam.h"
#include "storage/storagefixture.h"
#include "testutil/storagenames.h"

namespace dbtest {

constexpr const char* kServer = "alpha";
constexpr const char* kFs = "/alpha.KYVDBS";
constexpr unsigned kRunsMessage = 5450;

// A database record as discovery makes it, with texts this holder owns.
struct DbRecord {
    explicit DbRecord(const std::string& relative, const std::string& physical, const char* title = nullptr)
        : relativeName(relative), physicalName(physical), title(title != nullptr ? title : "") {
        memset(&info, 0, sizeof info);
        info.relativeName = const_cast<char*>(relativeName.c_str());
        info.physicalName = const_cast<char*>(physicalName.c_str());
        info.dbTitle = title != nullptr ? const_cast<char*>(this->title.c_str()) : nullptr;
    }
    DbRecord(const DbRecord&) = delete;
    DbRecord& operator=(const DbRecord&) = delete;
    std::string relativeName, physicalName, title;
    KyvDbInfo_t info;
};

// A session's transaction state between runs, as the scheduler keeps it.
struct SessionState {
    uint32_t txnGrouping = 0;
    uint32_t needQrtEndTxn = 0;
    uint32_t needQrtBeginTxn = 1;
    uint64_t currentBytes = 0;
    uint16_t currentObjects = 0;
    uint64_t maxBytes = 0;
    uint16_t maxObjects = 0;
};

// Counts storage transaction begins and ends (with their votes) while it lives.
class TxnCounter {
public:
    TxnCounter() {
        begins() = 0;
        votes().clear();
        realBegin() = QrtApiTestSeam::entryPoints().m_fnqrtBeginTxnP;
        realEnd() = QrtApiTestSeam::entryPoints().m_fnqrtEndTxnP;
        QrtApiTestSeam::entryPoints().m_fnqrtBeginTxnP = [](uint32_t handle) -> int16_t {
            begins()++;
            return realBegin()(handle);
        };
        QrtApiTestSeam::entryPoints().m_fnqrtEndTxnP = [](uint32_t handle, uint8_t vote, uint16_t* reason) -> int16_t {
            votes().push_back(vote);
            return realEnd()(handle, vote, reason);
        };
    }
    ~TxnCounter() {
        QrtApiTestSeam::entryPoints().m_fnqrtBeginTxnP = realBegin();
        QrtApiTestSeam::entryPoints().m_fnqrtEndTxnP = realEnd();
    }
    static int& begins() {
        static int count = 0;
        return count;
    }
    static std::vector<int>& votes() {
        static std::vector<int> list;
        return list;
    }

private:
    static qrtBeginTxn_t& realBegin() {
        static qrtBeginTxn_t fn = nullptr;
        return fn;
    }
    static qrtEndTxn_t& realEnd() {
        static qrtEndTxn_t fn = nullptr;
        return fn;
    }
};

class DbRunFixture : public storagetest::SessionFixture {
protected:
    std::string dataDir;
    DKyvApiStatus mailStatus;
    char programName[8] = "kyvtest";
    char* programArgs[2] = {programName, nullptr};
    KyvoraApiInfo_t mailInfo{};
    KyvServerInfo_t server{};
    ApiSessInfo sessInfo{};
    int cancelled = 0;

    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        SessionFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(registerSpace(kFs), 0);
        ASSERT_EQ(gQrtApiObjP->dqrtQuerySessInfo(&status, handle, &sessInfo), 0);
        dataDir = scratch.path() + "/data";
        std::error_code error;
        std::filesystem::copy(MAIL_TEMPLATE_DIR, dataDir, std::filesystem::copy_options::recursive, error);
        ASSERT_FALSE(error) << error.message();
        mail("set STANDIN_StrictThreads=1");
        mailInfo.argc = 1;
        mailInfo.argv = programArgs;
        utCopy(mailInfo.dataDirectory, sizeof mailInfo.dataDirectory, dataDir.c_str());
        ASSERT_EQ(SetupKyvoraApiObjects(&mailStatus, &mailInfo), 0);
        ASSERT_EQ(gKyvApiObjP->Init(&mailStatus, nullptr), 0);
        utCopy(server.serverName, sizeof server.serverName, kServer);
        server.buildNumber = 190;
        server.logStyle = 1;
    }
    void TearDown() override {
        if (gKyvApiObjP != nullptr && DKyvApi::m_bInitDone == 1) gKyvApiObjP->Term(&mailStatus);
        CleanupKyvoraApiObjects(&mailStatus);
        SessionFixture::TearDown();
    }

    std::string mail(const std::string& args, int* rc = nullptr) { return mailtest::telvadmin(dataDir, args, rc); }
    // Sets (spec) or clears (null) the mail stand-in's faults; the runtime reads its settings
    // when a request initialises it, so the request's initialisation is done again.
    void mailFaults(const char* spec) {
        mail(spec != nullptr ? std::string("fault set '") + spec + "'" : std::string("fault clear"));
        ASSERT_EQ(gKyvApiObjP->Term(&mailStatus), 0);
        ASSERT_EQ(gKyvApiObjP->Init(&mailStatus, nullptr), 0);
    }
    std::string mailCalls() { return ScratchDir::read(dataDir + "/.standin/calls.log"); }
    void clearMailCalls() { std::filesystem::remove(dataDir + "/.standin/calls.log"); }
    // The call-log lines of one entry point (without their time and thread).
    std::vector<std::string> callsOf(const std::string& entry) {
        std::vector<std::string> lines;
        std::istringstream in(mailCalls());
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string micros, pid, tid, name;
            words >> micros >> pid >> tid >> name;
            if (name == entry) lines.push_back(line.substr(line.find(name)));
        }
        return lines;
    }
    // The mail server's text for a status, as the runs load it.
    std::string mailText(int code) {
        char text[kDbRunTextSize];
        loadMailText(&mailStatus, code, text, sizeof text);
        return text;
    }
    std::string digest(const std::string& file) { return mail("digest --image '" + file + "'"); }
    // Adds a one-shot backup hook, as "telvadmin hook add" words it (event, database, ...),
    // straight into the stand-in's hook list (one process start less per hook).
    void addHook(const std::string& words) {
        std::ofstream(dataDir + "/.standin/hooks", std::ios::app) << words << "\n";
    }

    // A database of the stand-in: body of kb KB, made with seed.
    DbRecord* createDb(const std::string& relative, unsigned kb, unsigned seed = 1, const char* title = nullptr,
                       bool logged = false) {
        std::string args = "create " + relative + " --kb " + std::to_string(kb) + " --seed " + std::to_string(seed);
        if (logged) args += " --logged";
        if (title != nullptr) args += std::string(" --title '") + title + "'";
        mail(args);
        records.emplace_back(new DbRecord(relative, dataDir + "/" + relative, title));
        return records.back().get();
    }

    // Hands a run the session's state (when given) and its parameters, as the scheduler does.
    void prepare(CBackupDb& run, DbRecord& db, const SessionState* state) {
        if (state != nullptr) {
            run.txnGrouping = state->txnGrouping;
            run.needQrtEndTxn = state->needQrtEndTxn;
            run.needQrtBeginTxn = state->needQrtBeginTxn;
            run.m_currentBytesPerTxn = state->currentBytes;
            run.m_currentObjPerTxn = state->currentObjects;
            run.m_maxBytesPerTxn = state->maxBytes;
            run.m_maxObjPerTxn = state->maxObjects;
        }
        run.passRUNParameters(10, 1000, nullptr, &server, &sessInfo, 0, &db.info, handle, kFs, cancelled);
    }
    // One backup run of the database on the fixture's session, carrying the session state in
    // and out. Returns the run's result; the run stays for inspection until the next call.
    int backup(DbRecord& db, SessionState* state = nullptr, unsigned bufferKb = 4, unsigned buffers = 3) {
        lastRun.reset(new CBackupDb(buffers, bufferKb));
        CBackupDb& run = *lastRun;
        prepare(run, db, state);
        CBackupDb* runs[] = {&run};
        char text[kDbRunTextSize] = {};
        const int rc = RUNPcms(runs, 1, cancelled, text, kDbRunTextSize - 1, kRunsMessage);
        if (state != nullptr) {
            state->needQrtEndTxn = run.needQrtEndTxn;
            state->needQrtBeginTxn = run.needQrtBeginTxn;
            state->currentBytes = run.m_currentBytesPerTxn;
            state->currentObjects = run.m_currentObjPerTxn;
        }
        // The scheduler writes the messages a run leaves cached.
        if (run.m_bMsgsCached == 1) writeCachedMsgs(&status, msgBuffer, handle, run.m_MsgList);
        return rc != 0 ? rc : db.info.actionRc;
    }
    // The caller's commit of a session's last open group.
    int commitGroup(SessionState& state) {
        if (state.needQrtEndTxn != 1) return 0;
        unsigned short reason = 0;
        state.needQrtEndTxn = 0;
        return gQrtApiObjP->dqrtEndTxn(&status, handle, QRT_VOTE_COMMIT, &reason);
    }

    // The object names of a database's backup.
    S_qrtObjName dbName(const DbRecord& db) {
        S_qrtObjName name = objName(kFs, "", "");
        extractHl(name.hl, db.relativeName.c_str(), '/');
        extractLl(name.ll, db.relativeName.c_str(), '/');
        return name;
    }
    S_qrtObjName dataName(const DbRecord& db) {
        S_qrtObjName name = dbName(db);
        utAppend(name.ll, sizeof name.ll, LL_DB_DATA_KEY);
        return name;
    }
    // The active backup version as the backup query hands it to a restore: the database
    // object's answer with its record decoded and the data object's identifier.
    bool activeVersion(const DbRecord& db, S_qryRespBackupData* version) {
        std::vector<S_qryRespBackupData> dbs = versions(dbName(db), QRT_STATE_ACTIVE);
        std::vector<S_qryRespBackupData> datas = versions(dataName(db), QRT_STATE_ACTIVE);
        if (dbs.size() != 1 || datas.size() != 1) return false;
        *version = dbs[0];
        readObjInfo(reinterpret_cast<dbObjInfo_s*>(version->objInfo));
        version->objId = datas[0].objId;
        return true;
    }
    static dbObjInfo_s recordOf(const S_qryRespBackupData& version) {
        dbObjInfo_s info;
        memcpy(&info, version.objInfo, sizeof info);
        return info;
    }
    static void setRecord(S_qryRespBackupData& version, const dbObjInfo_s& info) {
        memcpy(version.objInfo, &info, sizeof info);
    }
    // Restores the version into target in a get of its data object. Returns the run's result.
    int restore(S_qryRespBackupData& version, const std::string& target, CRestoreDb* runP = nullptr,
                unsigned bufferKb = 4) {
        CRestoreDb local(3, bufferKb);
        CRestoreDb& run = runP != nullptr ? *runP : local;
        dsStruct64_t id = version.objId;
        qrtGetList list{QRT_GETLIST_VERSION, 1, &id, nullptr};
        EXPECT_EQ(gQrtApiObjP->dqrtBeginGetData(&status, handle, 0, QRT_GET_BACKUP, &list), 0);
        std::vector<char> file(target.begin(), target.end());
        file.push_back('\0');
        const int rc = run.run(1000, nullptr, server, sessInfo, version, cancelled, handle, file.data());
        EXPECT_EQ(gQrtApiObjP->dqrtEndGetData(&status, handle), 0);
        return rc;
    }
    // The storage server's activity-log messages (their ids) in order.
    std::vector<std::string> serverMessageIds() {
        std::vector<std::string> ids;
        for (const std::string& event : serverEvents()) {
            std::istringstream fields(event);
            std::string node, severity, id;
            std::getline(fields, node, '\t');
            std::getline(fields, severity, '\t');
            std::getline(fields, id, '\t');
            ids.push_back(id);
        }
        return ids;
    }

    std::vector<std::unique_ptr<DbRecord>> records;
    std::unique_ptr<CBackupDb> lastRun;
};

}  // namespace dbtest
