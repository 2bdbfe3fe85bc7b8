// End-to-end test of the RV5 road against the three stand-ins: the mail server "alpha" keeps
// classic databases in files and RV5-held ones in two mail table spaces of KYVDB (instance
// INST1, log mode VKR). A full backup runs while another process writes to an RV5-held
// database; two writes follow at t1 and t2 and the RV5 log archive request archives the logs;
// the whole-database image is restored into ALT1 and rolled forward to a point between t1 and
// t2; the activation request copies the restored mail databases into the server's own RV5
// database with replace: each equals its state at the point in time, without the t2 write; the
// inactivation report then lists the range of the logs that no backup needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/ut/date.h"
#include "common/ut/rc.h"
#include "rv5/activaterv5eri.h"
#include "rv5/archivelogrv5eri.h"
#include "rv5/fullbackeri.h"
#include "rv5/inactrv5eri.h"
#include "rv5/kyvqrv5.h"
#include "rv5/restorerv5eri.h"
#include "rv5/rollforwardrv5eri.h"
#include "rv5/rv5groupfixture.h"
#include "rv5/rv5pending.h"
#include "rv5/statuslog.h"
#include "testutil/requestsettings.h"

namespace {

using rv5engine::kDatabase;
using rv5engine::kNode;
using rv5engine::kPassword;
using rv5engine::kUser;
using rv5engine::StatusLog;

typedef CLinkedList<S_qryRespBackupData> Records;

constexpr const char* kAlternate = "ALT1";
// The RV5-held mail databases: one in each of two mail table spaces.
const std::vector<std::string> kHeld = {"mail/r1.qfb", "mail/r2.qfb"};
const std::vector<std::string> kSpaces = {"MAILTS1", "MAILTS2"};

class Rv5RoadTest : public rv5engine::Rv5GroupFixture {
protected:
    std::string config;

    void SetUp() override {
        Rv5GroupFixture::SetUp();
        if (HasFatalFailure()) return;
        config = configFile();
        setEnv("TZ", "UTC");
        tzset();
        setUpMailServer();
        if (HasFatalFailure()) return;
        // The template's opaque members are no mail databases.
        emptyMailTableSpaces();
        telvadmin("create classic/c1.qfb --kb 64 --seed 3");
        telvadmin("create classic/c2.qfb --kb 64 --seed 4");
        for (size_t idx = 0; idx < kHeld.size(); ++idx)
            telvadmin("rv5 create " + kHeld[idx] + " --group " + kSpaces[idx] + " --kb 64 --seed " +
                      std::to_string(20 + idx));
    }

    // A write of len bytes of byte to the held database at offset (time: microseconds since 1970,
    // 0 for now).
    void write(const std::string& name, int offset, const char* byte, uint64_t time = 0) {
        telvadmin("write " + name + " --offset " + std::to_string(offset) + " --len 600 --byte " + byte +
                  (time != 0 ? " --time " + std::to_string(time) : ""));
    }
    // The content of a held database: its member in the server's RV5 database.
    std::string digest(const std::string& name) { return admin({"digest", kDatabase, spaceOf(name), name}); }
    static std::string spaceOf(const std::string& name) {
        for (size_t idx = 0; idx < kHeld.size(); ++idx)
            if (kHeld[idx] == name) return kSpaces[idx];
        return "";
    }

    // A full backup (classic databases and the whole RV5 database) while another process
    // writes to the first held database again and again.
    // The storage server's clock (and the RV5 image's timestamp) stands at a day ago meanwhile, so
    // that the logs archived during the backup are not newer than the image.
    void backUpWhileWritten() {
        setEnv("QRT_STANDIN_NOW", std::to_string(static_cast<long long>(time(nullptr) - 86400)));
        std::atomic<bool> done{false};
        std::thread writer([&]() {
            for (int round = 0; round < 10 && !(done && round >= 2); ++round)
                write(kHeld[0], 4096 + 512 * round, "3C");
        });
        StatusLog log;
        const std::string options = optionsFile();
        RequestSettings settings =
            testutil::requestSettings(StatusLog::callback, &log, options.c_str(), rv5engine::kStorageNode,
                                      rv5engine::kStoragePassword, config.c_str());
        settings.sizeEstPct = 10;
        settings.numBuffers = 2;
        settings.bufferSize = 256;
        settings.nSessions = 2;
        settings.maxObjPerTxn = 16;
        DKyvFullBackEri request(settings, 2, 1024, 1, 1, kNode, kUser, kPassword, nullptr);
        EXPECT_EQ(request.ProcessRequest(), RC_OK) << request.GetMessageBuffer();
        done = true;
        writer.join();
        unsetEnv("QRT_STANDIN_NOW");
    }

    // The RV5 pending file's entries: "ll restored-into kind".
    std::vector<std::string> pendingEntries() {
        Records entries;
        EXPECT_EQ(pdbGetRv5PendingDBList(entries, kServer, config.c_str(), nullptr, nullptr, false), RC_OK);
        std::vector<std::string> lines;
        for (S_qryRespBackupData* entry = entries.getFirst(); entry != nullptr; entry = entries.getNext(entry)) {
            char into[kRv5RestoreDbNameSize + 1];
            getRv5RestoreDbName(*entry, into, sizeof into);
            lines.push_back(std::string(entry->objName.ll) + " " + into + " " + std::to_string(rv5RestoreKind(*entry)));
        }
        return lines;
    }

    // The whole-database image's group leader.
    S_qryRespBackupData fullLeader() {
        Results leaders;
        EXPECT_EQ(queryRV5Tablespaces(handle, kServer, kNode, kDatabase, nullptr, 0, 1, kDatabase, &leaders, msg,
                                      sizeof msg),
                  RC_OK)
            << msg;
        EXPECT_EQ(leaders.getCount(), 1u);
        return leaders.getCount() != 0 ? *leaders.getFirst() : S_qryRespBackupData{};
    }


    // The storage stand-in's objects: "repository fs hl ll" of each active one.
    std::vector<std::string> storedObjects() const {
        std::vector<std::string> objects;
        std::istringstream lines(run(KV_ADMIN_PATH, {"objects", storeDir()}).output);
        std::string line;
        while (std::getline(lines, line)) {
            const std::vector<std::string> fields = split(line, '\t');
            if (fields.size() >= 7 && fields[6] == "active")
                objects.push_back(fields[2] + " " + fields[3] + " " + fields[4] + " " + fields[5]);
        }
        return objects;
    }
    static size_t countMatching(const std::vector<std::string>& lines, const std::string& head) {
        size_t count = 0;
        for (const auto& line : lines) count += line.compare(0, head.size(), head) == 0 ? 1 : 0;
        return count;
    }

    // Microseconds since 1970 of now plus seconds.
    static uint64_t secondsFromNow(int seconds) {
        return (static_cast<uint64_t>(time(nullptr)) + static_cast<uint64_t>(seconds)) * 1000000u;
    }
};

TEST_F(Rv5RoadTest, BackupArchiveRestoreRollForwardActivationAndInactivationReport) {
    // A full backup while the first held database is written to: the classic databases as data
    // objects, the RV5-held ones in one whole-database image with its groups.
    backUpWhileWritten();
    const std::vector<std::string> afterBackup = storedObjects();
    for (const char* name : {"c1.qfb", "c2.qfb"}) {
        const std::string object = std::string("backup /alpha.KYVDBS /classic /") + name;
        EXPECT_EQ(std::count(afterBackup.begin(), afterBackup.end(), object), 1) << object;
        EXPECT_EQ(std::count(afterBackup.begin(), afterBackup.end(), object + ".DATA"), 1) << object;
    }
    EXPECT_EQ(countMatching(afterBackup, "backup /KYVDB /NODE0000 /FULL_BACKUP."), 1u);
    const std::vector<std::string> serverLog = serverMessageIds();
    EXPECT_EQ(countMatching(serverLog, "ZLD5214"), 1u);
    EXPECT_EQ(countMatching(serverLog, "ZLD5246"), 1u);
    const S_qryRespBackupData leader = fullLeader();
    ASSERT_NE(leader.objName.ll[0], '\0');
    Results leaders, spaces;
    leaders.addTail(leader);
    ASSERT_EQ(getTablespaceGroups(handle, kServer, &leaders, &spaces, msg, sizeof msg, 0), RC_OK) << msg;
    EXPECT_EQ(describe(spaces),
              (std::vector<std::string>{"/INST1/KYVDB/FULL /MAILTS1 2", "/INST1/KYVDB/FULL /MAILTS2 2"}));
    rv5ObjInfo_s image;
    memcpy(&image, leader.objInfo, sizeof image);
    const std::string timestamp(image.rv5Timestamp, strnlen(image.rv5Timestamp, sizeof image.rv5Timestamp));
    ASSERT_EQ(timestamp.size(), 14u);
    // The logs the backup archived: S0000001 onward.
    unsigned logsOfBackup = 0;
    for (const auto& object : afterBackup) {
        unsigned number = 0;
        if (sscanf(object.c_str(), "archive /KYVDB /NODE0000 /S%7u.LOG", &number) == 1 && number > logsOfBackup)
            logsOfBackup = number;
    }
    ASSERT_GE(logsOfBackup, 1u);

    // Timed writes: t1, the point in time five seconds later, t2 five seconds after that.
    const uint64_t t1 = secondsFromNow(3600);
    const uint64_t t2 = t1 + 10000000u;
    for (const auto& name : kHeld) write(name, 8192, "51", t1);
    std::vector<std::string> atPointInTime;
    for (const auto& name : kHeld) atPointInTime.push_back(digest(name));
    for (const auto& name : kHeld) write(name, 12288, "52", t2);
    ASSERT_NE(digest(kHeld[0]), atPointInTime[0]);

    // The RV5 log archive: its messages in the storage server's activity log, the archived logs
    // on the storage server, nothing in the activity log.
    const std::string activityBefore = ScratchDir::read(scratch.file("kyvqrt.log"));
    {
        StatusLog log;
        const std::string options = optionsFile();
        RequestSettings settings =
            testutil::requestSettings(StatusLog::callback, &log, options.c_str(), rv5engine::kStorageNode,
                                      rv5engine::kStoragePassword, config.c_str());
        DKyvArchiveLogRv5Eri request(settings, kNode, kUser, kPassword, nullptr);
        ASSERT_EQ(request.ProcessRequest(), RC_OK) << request.GetMessageBuffer();
    }
    const std::vector<std::string> archiveLog = serverMessageIds();
    EXPECT_EQ(countMatching(archiveLog, "ZLD7032"), 1u);
    EXPECT_EQ(countMatching(archiveLog, "ZLD7033"), 1u);
    EXPECT_GE(countMatching(storedObjects(), "archive /KYVDB /NODE0000 /S"), 1u);
    EXPECT_EQ(ScratchDir::read(scratch.file("kyvqrt.log")), activityBefore);

    // The image restored into ALT1 with a container path and a log path, then rolled forward to
    // the point between t1 and t2: its pending entry becomes ready.
    const std::string containers = scratch.file("alt1-containers");
    const std::string logPath = scratch.file("alt1-logs");
    const std::string options = optionsFile();
    CLinkedList<dbInfo_s> noNames;
    {
        StatusLog log;
        RequestSettings settings = rv5engine::moverSettings(StatusLog::callback, &log, options, config);
        DKyvRestRv5Eri request(settings, &noNames, nullptr, kAlternate, 1, 0, 0, 1, 1, 0, 0, "", "", "",
                               containers.c_str(), logPath.c_str(), kNode, kUser, kPassword, nullptr, nullptr, nullptr);
        ASSERT_EQ(request.ProcessRequest(), RC_OK) << request.GetMessageBuffer();
    }
    EXPECT_EQ(pendingEntries(), (std::vector<std::string>{"/KYVDB ALT1 128"}));
    const time_t pointInTime = static_cast<time_t>(t1 / 1000000u + 5);
    struct tm local;
    localtime_r(&pointInTime, &local);
    nfDate pit{};
    dateConvert(&local, &pit);
    {
        StatusLog log;
        char firstLog[16] = {}, lastLog[16] = {}, database[16] = {};
        RequestSettings settings =
            testutil::requestSettings(StatusLog::callback, &log, options.c_str(), rv5engine::kStorageNode,
                                      rv5engine::kStoragePassword, config.c_str());
        DKyvRollForwardEri request(settings, &noNames, nullptr, 1, 0, 0, kAlternate, logPath.c_str(), kUser, kPassword,
                                   &pit, firstLog, sizeof firstLog, lastLog, sizeof lastLog, database, sizeof database,
                                   nullptr, nullptr);
        ASSERT_EQ(request.ProcessRequest(), RC_OK) << request.GetMessageBuffer();
    }
    EXPECT_EQ(pendingEntries(), (std::vector<std::string>{"/KYVDB ALT1 288"}));

    // The activation of every restored mail database of ALT1, replacing the server's own: each
    // equals its state at the point in time.
    telvadmin("calls --clear");
    CLinkedList<dbInfo_s> specs;
    dbInfo_s all{};
    utCopy(all.name, sizeof all.name, "*");
    specs.addTail(all);
    {
        StatusLog log;
        RequestSettings settings =
            testutil::requestSettings(StatusLog::callback, &log, "", rv5engine::kStorageNode, "", config.c_str());
        DKyvActivateRv5Eri request(settings, &specs, nullptr, 0, 0, 0, 0, 1, 0, "", kAlternate, kNode, nullptr);
        ASSERT_EQ(request.ProcessRequest(), RC_OK) << request.GetMessageBuffer();
        EXPECT_EQ(log.lines.back(), "type 1 cmd 0 counts 2 2 2 0 0 bytes 0 rc 0");
    }
    EXPECT_EQ(fastCopies(), (std::vector<std::string>{"ALT1 KYVDB mail/r1.qfb mail/r1.qfb wait=0 flags=136 -> 0",
                                                      "ALT1 KYVDB mail/r2.qfb mail/r2.qfb wait=0 flags=136 -> 0"}));
    for (size_t idx = 0; idx < kHeld.size(); ++idx) EXPECT_EQ(digest(kHeld[idx]), atPointInTime[idx]) << kHeld[idx];

    // The inactivation report lists the archived logs' range per chain.
    char oldestFull[kInactRv5TimestampSize] = {}, oldestTs[kInactRv5TimestampSize] = {};
    char database[kInactRv5DbNameMax + 1] = {};
    CLinkedList<Rv5InactLogInfo_t> ranges;
    {
        const std::string options = optionsFile();
        DKyvInactRv5Eri request(testutil::requestSettings(nullptr, nullptr, options.c_str(), rv5engine::kStorageNode,
                                                          rv5engine::kStoragePassword, config.c_str()),
                                nullptr, kNode, oldestFull, oldestTs, &ranges, database, sizeof database);
        ASSERT_EQ(request.ProcessRequest(), RC_OK) << request.GetMessageBuffer();
    }
    EXPECT_STREQ(database, kDatabase);
    EXPECT_EQ(std::string(oldestFull), timestamp);
    std::vector<std::string> reported;
    for (Rv5InactLogInfo_t* range = ranges.getFirst(); range != nullptr; range = ranges.getNext(range))
        reported.push_back(std::to_string(range->chain) + " " + range->firstLog + " " + range->lastLog);
    char lastBeforeArchive[16];
    snprintf(lastBeforeArchive, sizeof lastBeforeArchive, "S%07u", logsOfBackup);
    EXPECT_EQ(reported, (std::vector<std::string>{std::string("0 S0000001 ") + lastBeforeArchive}));
}

}  // namespace
