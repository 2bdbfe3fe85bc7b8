// Fixture of the database backup tests: the database runs' fixture (a scratch store of the
// storage stand-in, a scratch data directory of the mail stand-in with server "alpha", the
// process's mail objects set up) plus a status function that records what the backup reports,
// the storage sessions of a backup and the activity log's lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "agent/options.h"
#include "backup/backupsteps.h"
#include "backupfixture.h"
#include "backup/scheduler.h"
#include "query/requestcore.h"
#include "datamover/dbrunfixture.h"

namespace dbbackuptest {

// The status records' views the backup tests compare.
// "<name>:<rc>" of every end record, in order.
inline std::string endsOf(const backuptest::StatusLog& log) {
    std::string text;
    for (const backuptest::StatusEntry& entry : log.ofType(STATUS_END)) text += entry.name + ":" + std::to_string(entry.rc) + " ";
    return text;
}
// "<name> <ordinal>/<count>" of every begin record, in order, with " again" for a retry.
inline std::string beginsOf(const backuptest::StatusLog& log) {
    std::string text;
    for (const backuptest::StatusEntry& entry : log.ofType(STATUS_BEGIN))
        text += entry.name + " " + std::to_string(entry.ordinal) + "/" + std::to_string(entry.count) +
                (entry.retry != 0 ? " again" : "") + ", ";
    return text;
}
// The texts of the message records, in order.
inline std::vector<std::string> messagesOf(const backuptest::StatusLog& log) {
    std::vector<std::string> texts;
    for (const backuptest::StatusEntry& entry : log.ofType(STATUS_MESSAGE)) texts.push_back(entry.text);
    return texts;
}
// The finish record, or null.
inline const backuptest::StatusEntry* finishOf(const backuptest::StatusLog& log) {
    for (const backuptest::StatusEntry& entry : log.records)
        if (entry.type == STATUS_FINISH) return &entry;
    return nullptr;
}

class BackupFixture : public dbtest::DbRunFixture {
protected:
    backuptest::StatusLog statusLog;
    CLinkedList<kyvBackupSession_s> sessions;
    char text[kRequestTextSize] = {};

    void TearDown() override {
        logoffBackupSessions(&status, sessions, text);
        sessions.freeAll();
        DbRunFixture::TearDown();
    }

    // Logs nSessions backup sessions on; the test fails when any logon fails.
    void logonSessions(uint32_t nSessions) { ASSERT_EQ(logonBackupSessions(&status, nSessions, sessions, text), 0) << text; }

    // Restarts the storage library with faults (or none) and logs the fixture's session on
    // again; backup sessions must be logged on after this.
    void storageFaults(const char* faults) { restart(faults); }

    // The activity log's lines (without their dates).
    std::vector<std::string> activityLog() {
        std::vector<std::string> lines;
        std::istringstream in(ScratchDir::read(logName));
        for (std::string line; std::getline(in, line);) {
            // "<date> <time> <text>"
            size_t start = line.find(' ');
            if (start != std::string::npos) start = line.find(' ', start + 1);
            lines.push_back(start == std::string::npos ? line : line.substr(start + 1));
        }
        return lines;
    }
    bool activityLogHas(const std::string& textPart) {
        for (const std::string& line : activityLog())
            if (line.find(textPart) != std::string::npos) return true;
        return false;
    }

    // Rewrites the storage options with extra lines (include-exclude rules, client options) and
    // logs the fixture's session on again.
    void storageOptions(const std::string& lines) {
        std::ofstream(options) << "SERVERNAME TESTSRV\nNODENAME NODE1\nSTOREDIR " << store << "\n"
                               << extraOptions() << lines;
        restart(nullptr);
    }

    // Whether the database's backup is active on the storage server (both objects).
    bool stored(const dbtest::DbRecord& db) {
        S_qryRespBackupData version;
        return activeVersion(db, &version);
    }
    // The number of backup versions of the database object (any state).
    size_t versionCount(const dbtest::DbRecord& db) { return versions(dbName(db)).size(); }
};

// A backup request's run: its specifications, and what its end shows.
class RequestFixture : public BackupFixture {
protected:
    uint32_t nSessions = 1;
    int rc = -1;
    std::string failureText;
    uint32_t counts[5] = {};  // the finish record's counts

    void SetUp() override {
        BackupFixture::SetUp();
        if (HasFatalFailure()) return;
        // The request initialises the mail runtime itself.
        ASSERT_EQ(gKyvApiObjP->Term(&mailStatus), 0);
    }

    static void fillSpecs(CLinkedList<dbInfo_s>& specList, const std::vector<std::string>& specs) {
        for (const std::string& spec : specs) {
            dbInfo_s info;
            utCopy(info.name, sizeof info.name, spec.c_str());
            specList.addTail(info);
        }
    }
    // Runs the request (ProcessRequest) and keeps its code, failure text and finish counts.
    template <typename Request>
    int runRequest(Request& request) {
        rc = request.ProcessRequest();
        failureText = request.GetMessageBuffer();
        const backuptest::StatusEntry* finish = finishOf(statusLog);
        EXPECT_NE(finish, nullptr);
        if (finish != nullptr) {
            std::copy(finish->counts, finish->counts + 5, counts);
            EXPECT_EQ(finish->rc, static_cast<uint32_t>(rc));
        }
        return rc;
    }
    std::vector<uint32_t> countList() { return std::vector<uint32_t>(counts, counts + 5); }
    bool serverLogHas(const std::string& id) {
        const std::vector<std::string> ids = serverMessageIds();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }
};

}  // namespace dbbackuptest
