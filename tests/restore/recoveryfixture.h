// Fixture of the recovery and activation tests: the log restore fixture (a storage session
// with the mail server alpha's file spaces, the mail stand-in's data directory) with the
// mail runtime initialised for the test's request, and helpers that back a logged database
// up with the database backup run, restore it with the database restore run under its ".dad"
// name (as a restore without activation leaves it), read the mail stand-in's digests and
// call log, and build pending entries.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "datamover/backupdb.h"
#include "datamover/pcms.h"
#include "datamover/restoredb.h"
#include "restore/logrestorefixture.h"
#include "restore/recovery.h"

namespace restoretest {

class RecoveryFixture : public LogRestoreFixture {
protected:
    int cancelled = 0;

    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        LogRestoreFixture::SetUp();
        if (HasFatalFailure()) return;
        beginRequest();
    }

    // The test's request initialises the mail runtime (again, after a helper ended it).
    void beginRequest() {
        if (DKyvApi::m_bInitDone != 1) {
            ASSERT_EQ(gKyvApiObjP->Init(&mailStatus, nullptr), 0);
        }
    }
    // Sets (spec) or clears (null) the mail stand-in's faults; the runtime reads its settings
    // when a request initialises it.
    void mailFaults(const char* spec) {
        telva(spec != nullptr ? std::string("fault set '") + spec + "'" : std::string("fault clear"));
        restartRequest();
    }
    void restartRequest() {
        endRequest();
        beginRequest();
    }
    // The test's request ends the mail runtime (before a helper or a request of its own).
    void endRequest() {
        if (DKyvApi::m_bInitDone == 1) {
            EXPECT_EQ(gKyvApiObjP->Term(&mailStatus), 0);
        }
    }

    std::string physical(const std::string& relative) const { return dataDir + "/" + relative; }
    std::string dad(const std::string& relative) const { return physical(relative) + ".dad"; }

    // "key=value" of telvadmin's show for a database or file.
    std::string shown(const std::string& file, const std::string& key) {
        std::istringstream lines(telva("show '" + file + "'"));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
        return "";
    }
    std::string contentDigest(const std::string& file) { return telva("digest '" + file + "'"); }
    // The body byte at offset of a database file.
    static int bodyByte(const std::string& file, size_t offset) {
        const std::string bytes = ScratchDir::read(file);
        return 512 + offset < bytes.size() ? static_cast<unsigned char>(bytes[512 + offset]) : -1;
    }

    // The mail stand-in's call-log lines of one entry point, from the name on.
    std::vector<std::string> callsOf(const std::string& entry) {
        std::vector<std::string> lines;
        std::istringstream in(ScratchDir::read(dataDir + "/.standin/calls.log"));
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find(" " + entry + " ");
            if (at != std::string::npos) lines.push_back(line.substr(at + 1));
        }
        return lines;
    }
    // The log numbers the recovery's callbacks asked for, in order.
    std::vector<uint32_t> callbackNumbers() {
        std::vector<uint32_t> numbers;
        std::istringstream in(ScratchDir::read(dataDir + "/.standin/calls.log"));
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find("RECOVER callback n=");
            if (at != std::string::npos) numbers.push_back(static_cast<uint32_t>(std::stoul(line.substr(at + 19))));
        }
        return numbers;
    }
    void clearCalls() { std::filesystem::remove(dataDir + "/.standin/calls.log"); }

    // Backs the database up with one database backup run in its own transaction.
    int backupDb(const std::string& relative) {
        const std::string physicalName = physical(relative);
        KyvDbInfo_t info;
        memset(&info, 0, sizeof info);
        info.relativeName = const_cast<char*>(relative.c_str());
        info.physicalName = const_cast<char*>(physicalName.c_str());
        CBackupDb run(3, 64);
        int runCancelled = 0;
        const std::string fs = dbSpace();
        run.passRUNParameters(10, 1000, nullptr, &serverInfo, &sessInfo, 0, &info, handle, fs.c_str(), runCancelled);
        CBackupDb* runs[] = {&run};
        char text[kDbRunTextSize] = {};
        const int rc = RUNPcms(runs, 1, runCancelled, text, kDbRunTextSize - 1, 5450);
        if (run.m_bMsgsCached == 1) writeCachedMsgs(&status, msgBuffer, handle, run.m_MsgList);
        return rc != 0 ? rc : info.actionRc;
    }

    // The active backup version of a database as the backup query hands it to a restore: the
    // database object's answer, its record decoded, with the data object's identifier.
    S_qryRespBackupData activeVersion(const std::string& relative) {
        S_qrtObjName name;
        memset(&name, 0, sizeof name);
        utCopy(name.fs, sizeof name.fs, dbSpace().c_str());
        name.objType = QRT_OBJ_FILE;
        extractHl(name.hl, relative.c_str(), '/');
        extractLl(name.ll, relative.c_str(), '/');
        S_qrtObjName dataName = name;
        utAppend(dataName.ll, sizeof dataName.ll, LL_DB_DATA_KEY);
        std::vector<S_qryRespBackupData> dbs = versions(name, QRT_STATE_ACTIVE);
        std::vector<S_qryRespBackupData> datas = versions(dataName, QRT_STATE_ACTIVE);
        S_qryRespBackupData version;
        memset(&version, 0, sizeof version);
        EXPECT_EQ(dbs.size(), 1u) << relative;
        EXPECT_EQ(datas.size(), 1u) << relative;
        if (dbs.size() != 1 || datas.size() != 1) return version;
        version = dbs[0];
        readObjInfo(reinterpret_cast<dbObjInfo_s*>(version.objInfo));
        version.objId = datas[0].objId;
        return version;
    }

    // Restores the version into target with one database restore run in its own get.
    int restoreDbInto(S_qryRespBackupData& version, const std::string& target) {
        CRestoreDb run(3, 64);
        dsStruct64_t id = version.objId;
        qrtGetList list{QRT_GETLIST_VERSION, 1, &id, nullptr};
        int rc = gQrtApiObjP->dqrtBeginGetData(&status, handle, 0, QRT_GET_BACKUP, &list);
        if (rc != 0) return rc;
        std::vector<char> file(target.begin(), target.end());
        file.push_back('\0');
        int runCancelled = 0;
        rc = run.run(1000, nullptr, serverInfo, sessInfo, version, runCancelled, handle, file.data());
        const int endRc = gQrtApiObjP->dqrtEndGetData(&status, handle);
        return rc != 0 ? rc : endRc;
    }

    // A logged database with its first write, backed up; then `extents` more writes, one per
    // log extent (byte 0x41 + n at offset 4096 * n), the extents archived. Returns the
    // archived extents.
    std::vector<ArchivedExtent> loggedDbWithArchivedLogs(const std::string& relative, int extents) {
        telva("create " + relative + " --kb 64 --logged --seed 3");
        telva("write " + relative + " --offset 0 --len 512 --byte 40");
        EXPECT_EQ(backupDb(relative), 0);
        for (int extentIdx = 1; extentIdx <= extents; ++extentIdx) {
            char byteText[16];
            snprintf(byteText, sizeof byteText, "%02X", 0x40 + extentIdx);
            telva("write " + relative + " --offset " + std::to_string(4096 * extentIdx) + " --len 1024 --byte " +
                  byteText);
            telva("log-switch");
        }
        endRequest();
        std::vector<ArchivedExtent> archived = archiveLogs();
        beginRequest();
        return archived;
    }

    // The database's live file goes and its backup comes back as "<physical>.dad".
    void loseAndRestore(const std::string& relative) {
        std::filesystem::remove(physical(relative));
        S_qryRespBackupData version = activeVersion(relative);
        ASSERT_EQ(restoreDbInto(version, dad(relative)), 0);
    }

    // A logged database with `extents` archived log extents after its backup and an unlogged
    // one, both backed up, both live files gone and both restored as ".dad"; their backup
    // records appended to entries in that order (unlogged first). The digests are those of the
    // live files before they went (the unlogged one as backed up).
    void restoreLoggedAndPlain(CLinkedList<S_qryRespBackupData>& entries, int extents = 2) {
        telva(std::string("create ") + kPlain + " --kb 32 --seed 9");
        ASSERT_EQ(backupDb(kPlain), 0);
        plainDigest = contentDigest(kPlain);
        telva(std::string("write ") + kPlain + " --offset 0 --len 64 --byte 77");  // after the backup
        loggedDbWithArchivedLogs(kLogged, extents);
        loggedDigest = contentDigest(kLogged);
        for (const char* name : {kPlain, kLogged}) {
            loseAndRestore(name);
            entries.addTail(activeVersion(name));
        }
    }
    static constexpr const char* kLogged = "mail/logged.qfb";
    static constexpr const char* kPlain = "mail/plain.qfb";
    std::string loggedDigest, plainDigest;

    // The recovery of the names with the fixture's session; the outputs into the members below.
    int recover(const std::vector<std::string>& files, nfDate* pit = nullptr, int prefetch = 1, int altPath = 0,
                StatusCallBack* callBack = nullptr) {
        std::string list;
        for (const std::string& file : files) list.append(file).push_back('\0');
        list.push_back('\0');
        return restoreDbLogs(1000, callBack, list.data(), serverInfo, pit, altPath, sessInfo, prefetch, 0, 0, 64, 3,
                             cancelled, handle, seconds, bytes, logsRestored, message);
    }
    double seconds = -1;
    uint64_t bytes = 1;
    uint32_t logsRestored = 7;
    char message[kLogMsgSize] = "not emptied";

    // Deletes the stored backup of an archived extent from the storage server.
    void deleteStoredLog(const std::string& fileName) {
        CLinkedList<S_qryRespBackupData> stored = queryLogs({fileName}, 1);
        ASSERT_EQ(stored.getCount(), 1u);
        ASSERT_EQ(inTransaction(0,
                                [&]() {
                                    qrtDelInfo del;
                                    memset(&del, 0, sizeof del);
                                    del.backIDInfo.stVersion = 1;
                                    del.backIDInfo.objId = stored.getFirst()->objId;
                                    return gQrtApiObjP->dqrtDeleteObj(&status, handle, 2, del);
                                }),
                  0);
    }
    // The mail server's text for a status, as the recovery loads it.
    std::string mailText(int code) {
        char text[kLogMsgSize];
        gKyvApiObjP->dSysLoadString(&mailStatus, 0, static_cast<uint16_t>(code), text, sizeof text);
        return text;
    }
    // Microseconds since 1970 of a time, as the mail stand-in's --time takes them.
    static std::string micros(time_t seconds) { return std::to_string(static_cast<long long>(seconds) * 1000000LL); }

    // The ".dad" files left in a folder.
    static std::vector<std::string> dadFilesIn(const std::string& folder) {
        std::vector<std::string> found;
        for (const std::string& name : filesIn(folder))
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dad") == 0) found.push_back(name);
        return found;
    }
};

}  // namespace restoretest
