// Fixture of the backup and log archiving tests: a scratch store of the storage stand-in with
// one logged-on session (StoredBackupsFixture, server "alpha") and a scratch data directory of
// the mail stand-in (a copy of the mail layer tests' template: server "alpha", archive-style
// log with extent 1 active, call log on) with the process's mail objects set up as the engine's
// set-up does; a recording status function; helpers that shape the mail server's log and read
// what the stand-ins recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "agent/clog.h"
#include "agent/statuscallback.h"
#include "backup/archivepass.h"
#include "common/ut/bounded.h"
#include "mailapi/kyvapi.h"
#include "mailfixture.h"
#include "query/storedbackups.h"
#include "testutil/statusrecorder.h"

namespace backuptest {

// The tests' status function: it keeps every status record but progress and API delay.
using StatusEntry = testutil::SeenStatus;
struct StatusLog : testutil::StatusRecorder {
    StatusLog() { dropped = {STATUS_PROGRESS, STATUS_API_DELAY}; }
};

class BackupFixture : public querytest::StoredBackupsFixture {
protected:
    std::string dataDir;
    DKyvApiStatus kyvStatus;
    char programName[8] = "kyvtest";
    char* programArgs[2] = {programName, nullptr};
    KyvoraApiInfo_t mailInfo{};

    void SetUp() override {
        server = "alpha";
        StoredBackupsFixture::SetUp();
        if (HasFatalFailure()) return;
        setenv("TZ", "UTC", 1);
        tzset();
        dataDir = dir + "/data";
        std::error_code error;
        std::filesystem::copy(MAIL_TEMPLATE_DIR, dataDir, std::filesystem::copy_options::recursive, error);
        ASSERT_FALSE(error) << error.message();
        mailInfo.argc = 1;
        mailInfo.argv = programArgs;
        utCopy(mailInfo.dataDirectory, sizeof mailInfo.dataDirectory, dataDir.c_str());
        ASSERT_EQ(SetupKyvoraApiObjects(&kyvStatus, &mailInfo), 0);
    }

    void TearDown() override {
        setLogDiskSizeQuery(nullptr);
        if (gKyvApiObjP != nullptr && DKyvApi::m_bInitDone == 1) gKyvApiObjP->Term(&kyvStatus);
        CleanupKyvoraApiObjects(&kyvStatus);
        StoredBackupsFixture::TearDown();
    }

    // The log disk's size that diskOfExtents sets.
    static uint64_t& diskBytes() {
        static uint64_t bytes = 0;
        return bytes;
    }
    static int fixedDiskSize(const char*, uint64_t* totalP) {
        *totalP = diskBytes();
        return 0;
    }
    // Pretends that the log disk holds count extents of the size of extent number.
    void diskOfExtents(uint64_t count, uint32_t number = 1) {
        diskBytes() = count * extentBytes(number).size();
        setLogDiskSizeQuery(fixedDiskSize);
    }

    std::string mailAdmin(const std::string& args, int* rc = nullptr) { return mailtest::telvadmin(dataDir, args, rc); }

    // Makes count more full extents: each switch fills the active extent and starts the next.
    // withRecords: a logged write into the active extent before each switch, so extents differ
    // in size and content.
    void fillExtents(int count, bool withRecords = false) {
        if (!withRecords) {
            mailAdmin("log-switch --count " + std::to_string(count));
            return;
        }
        if (!std::filesystem::exists(dataDir + "/logged.qfb")) mailAdmin("create logged.qfb --kb 4 --logged");
        for (int extentIdx = 0; extentIdx < count; ++extentIdx) {
            if (withRecords)
                mailAdmin("write logged.qfb --offset " + std::to_string(extentIdx * 16) + " --len " +
                          std::to_string(16 + extentIdx * 8) + " --seed " + std::to_string(extentIdx + 1));
            mailAdmin("log-switch");
        }
    }

    std::string extentPath(uint32_t number) const {
        char name[32];
        snprintf(name, sizeof name, "/translog/ext%08u.tlx", number);
        return dataDir + name;
    }
    std::string extentBytes(uint32_t number) const { return ScratchDir::read(extentPath(number)); }
    bool extentExists(uint32_t number) const { return std::filesystem::exists(extentPath(number)); }

    // The mail server's log identifier (from "telvadmin log show").
    UNIVERSALDOCID mailLogId() {
        std::istringstream lines(mailAdmin("log show"));
        std::string line;
        UNIVERSALDOCID id{};
        while (std::getline(lines, line)) {
            if (line.compare(0, 6, "logid=") != 0) continue;
            for (int byteIdx = 0; byteIdx < 16; ++byteIdx)
                id.Bytes[byteIdx] = static_cast<uint8_t>(std::stoul(line.substr(6 + byteIdx * 2, 2), nullptr, 16));
        }
        return id;
    }

    // The call-log lines of one entry point, without time, process and thread: "<name> <args> -> <rc>".
    std::vector<std::string> mailCalls(const std::string& entry) {
        std::vector<std::string> found;
        std::istringstream lines(ScratchDir::read(dataDir + "/.standin/calls.log"));
        std::string line;
        while (std::getline(lines, line)) {
            size_t pos = 0;
            for (int field = 0; field < 3 && pos != std::string::npos; ++field) pos = line.find(' ', pos + 1);
            if (pos == std::string::npos) continue;
            const std::string call = line.substr(pos + 1);
            if (call.compare(0, entry.size() + 1, entry + " ") == 0) found.push_back(call);
        }
        return found;
    }
    // The extent numbers the mail server accepted as archived.
    std::vector<uint32_t> doneReports() {
        std::vector<uint32_t> numbers;
        for (const std::string& call : mailCalls("QFBDoneArchivingLog")) {
            unsigned number = 0;
            if (sscanf(call.c_str(), "QFBDoneArchivingLog n=%u -> 0", &number) == 1 && call.size() > 5 &&
                call.substr(call.size() - 5) == " -> 0")
                numbers.push_back(number);
        }
        return numbers;
    }

    // The events whose id is "ZLD" + number.
    std::vector<std::string> eventsOf(int number) {
        char id[16];
        snprintf(id, sizeof id, "\tZLD%04d\t", number);
        std::vector<std::string> found;
        for (const std::string& event : events())
            if (event.find(id) != std::string::npos) found.push_back(event);
        return found;
    }

    // The activity log's lines without their date and time ("<date> <time> <text>").
    std::vector<std::string> activityLog() {
        std::vector<std::string> found;
        std::istringstream lines(ScratchDir::read(logName));
        std::string line;
        while (std::getline(lines, line)) {
            const size_t dateEnd = line.find(' ');
            const size_t timeEnd = dateEnd == std::string::npos ? dateEnd : line.find(' ', dateEnd + 1);
            found.push_back(timeEnd == std::string::npos ? line : line.substr(timeEnd + 1));
        }
        return found;
    }
    // The first line of a text.
    static std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

    // The active log objects of the server, as (log number, stored bytes), read back through
    // the storage client in one get-data sequence.
    std::vector<std::pair<uint32_t, std::string>> storedExtents() {
        std::vector<std::pair<uint32_t, std::string>> found;
        std::vector<dsStruct64_t> ids;
        S_qrtObjName any = objName(logSpace().c_str(), "/*", "/*");
        for (const S_qryRespBackupData& object : versions(any, QRT_STATE_ACTIVE)) {
            uint32_t number = 0;
            UNIVERSALDOCID id;
            EXPECT_EQ(extractHlLogInfo(object.objName.hl, '/', number, id), 0) << object.objName.hl;
            found.emplace_back(number, "");
            ids.push_back(object.objId);
        }
        if (ids.empty()) return found;
        qrtGetList list{QRT_GETLIST_VERSION, static_cast<uint32_t>(ids.size()), ids.data(), nullptr};
        EXPECT_EQ(gQrtApiObjP->dqrtBeginGetData(&status, handle, 0, QRT_GET_BACKUP, &list), 0);
        std::vector<char> buffer(64 * 1024);
        for (size_t objectIdx = 0; objectIdx < ids.size(); ++objectIdx) {
            DataBlk block{QRT_DATABLK_VERSION, static_cast<uint32_t>(buffer.size()), 0, buffer.data()};
            int rc = gQrtApiObjP->dqrtGetObj(&status, handle, &ids[objectIdx], &block);
            while (rc == QRT_RC_MORE_DATA || rc == QRT_RC_FINISHED) {
                found[objectIdx].second.append(buffer.data(), block.numBytes);
                if (rc == QRT_RC_FINISHED) break;
                block.numBytes = 0;
                rc = gQrtApiObjP->dqrtGetData(&status, handle, &block);
            }
            EXPECT_EQ(rc, QRT_RC_FINISHED) << "object " << found[objectIdx].first;
            gQrtApiObjP->dqrtEndGetObj(&status, handle);
        }
        EXPECT_EQ(gQrtApiObjP->dqrtEndGetData(&status, handle), 0);
        return found;
    }

    // The mail server's text for a status, as the mail layer gives it.
    std::string mailText(int code) {
        const bool ownRuntime = DKyvApi::m_bInitDone == 0 && gKyvApiObjP->Init(&kyvStatus, nullptr) == 0;
        char text[kKyvErrorTextSize];
        gKyvApiObjP->dSysLoadString(&kyvStatus, 0, static_cast<uint16_t>(code), text, sizeof text);
        if (ownRuntime) gKyvApiObjP->Term(&kyvStatus);
        return text;
    }
};

}  // namespace backuptest
