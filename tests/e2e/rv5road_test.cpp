// End-to-end test of the RV5 road against the three stand-ins: the mail server "alpha" keeps
// classic databases in files and RV5-held ones in two mail table spaces of KYVDB (instance
// INST1, log mode VKR). The whole RV5 database is backed up while another process writes to an
// RV5-held database; two writes follow at t1 and t2 and the RV5 logs are archived; the image
// is restored into ALT1 and rolled forward to a point between t1 and t2; the restored mail
// databases are activated into the server's own RV5 database with replace: each equals its
// state at the point in time, without the t2 write.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/ut/date.h"
#include "common/ut/rc.h"
#include "rv5/activaterv5eri.h"
#include "rv5/backuprv5eri.h"
#include "rv5/kyvqrv5.h"
#include "rv5/rv5connection.h"
#include "rv5/rv5groupfixture.h"
#include "rv5/rv5pending.h"
#include "rv5/statuslog.h"
#include "backup/candidates.h"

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
        for (const char* space : {"MAILTS1", "MAILTS2", "MAILTS3"})
            admin({"rm", kDatabase, space, std::string(space) + ".qfb"});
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

    // The whole RV5 database backed up while another process writes to the first held
    // database again and again.
    void backUpWhileWritten() {
        std::atomic<bool> done{false};
        std::thread writer([&]() {
            for (int round = 0; round < 10 && !(done && round >= 2); ++round)
                write(kHeld[0], 4096 + 512 * round, "3C");
        });
        CLinkedList<dbInfo_s> specs;
        StatusLog log;
        DKyvSelRv5Eri request(StatusLog::callback, &log, 1000, &specs, 2, 1024, 1, 1, 0, 1, 1, 0, config.c_str(),
                              optionsFile().c_str(), rv5engine::kStorageNode, rv5engine::kStoragePassword, kNode, kUser,
                              kPassword, nullptr, nullptr, RemoveEXCLUDED);
        EXPECT_EQ(request.ProcessRequest(), RC_OK) << request.GetMessageBuffer();
        done = true;
        writer.join();
    }

    // One RV5 connection for the steps the road takes through the agent directly.
    int connected(RV5Connection& rv5) {
        char database[kRv5DbNameSize] = {};
        return rv5.Init(kServer, kDatabase, kNode, kUser, kPassword, config.c_str(), database, msg, sizeof msg,
                        nullptr);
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

    // The mail stand-in's fast copies, as its call log shows them.
    std::vector<std::string> fastCopies() const {
        std::vector<std::string> copies;
        std::istringstream in(ScratchDir::read(dataDir() + "/.standin/calls.log"));
        std::string line;
        while (std::getline(in, line)) {
            const size_t at = line.find("QFBRV5FastCopy ");
            if (at != std::string::npos) copies.push_back(line.substr(at + strlen("QFBRV5FastCopy ")));
        }
        return copies;
    }

    // Microseconds since 1970 of now plus seconds.
    static uint64_t secondsFromNow(int seconds) {
        return (static_cast<uint64_t>(time(nullptr)) + static_cast<uint64_t>(seconds)) * 1000000u;
    }
};

TEST_F(Rv5RoadTest, BackupArchiveRestoreRollForwardAndActivation) {
    // A whole-database backup while the first held database is written to.
    backUpWhileWritten();
    const S_qryRespBackupData leader = fullLeader();
    ASSERT_FALSE(HasFailure());
    rv5ObjInfo_s image;
    memcpy(&image, leader.objInfo, sizeof image);
    const std::string timestamp(image.rv5Timestamp, strnlen(image.rv5Timestamp, sizeof image.rv5Timestamp));
    ASSERT_EQ(timestamp.size(), 14u);
    ASSERT_NE(admin({"digest", kDatabase}).find("mail/r1.qfb"), std::string::npos);

    // Timed writes: t1, the point in time five seconds later, t2 five seconds after that.
    const uint64_t t1 = secondsFromNow(3600);
    const uint64_t t2 = t1 + 10000000u;
    for (const auto& name : kHeld) write(name, 8192, "51", t1);
    std::vector<std::string> atPointInTime;
    for (const auto& name : kHeld) atPointInTime.push_back(digest(name));
    for (const auto& name : kHeld) write(name, 12288, "52", t2);
    ASSERT_NE(digest(kHeld[0]), atPointInTime[0]);

    // The RV5 logs go to the storage server.
    RV5Connection rv5;
    ASSERT_EQ(connected(rv5), RC_OK) << msg;
    ASSERT_EQ(rv5.ArchiveLog(msg, sizeof msg), RC_OK) << msg;

    // The image restored into ALT1 (its own folder, its own log folder), rolled forward to the
    // point between t1 and t2, and recorded as ready.
    ASSERT_EQ(rv5.TableRestore(nullptr, timestamp.c_str(), kDatabase, kAlternate, scratch.file("alt").c_str(), "",
                               scratch.file("altlogs").c_str(), 2, 1024, 1, 1, 0, 0, 1, msg, sizeof msg),
              RC_OK)
        << msg;
    const time_t pointInTime = static_cast<time_t>(t1 / 1000000u + 5);
    struct tm local;
    localtime_r(&pointInTime, &local);
    nfDate pit{};
    dateConvert(&local, &pit);
    ASSERT_EQ(rv5.TableRollforward(1, &pit, kAlternate, scratch.file("altlogs").c_str(), msg, sizeof msg), RC_OK)
        << msg;
    ASSERT_EQ(rv5.Term(), RC_OK);
    S_qryRespBackupData ready = leader;
    setRv5Word(ready, kRv5RestoreKindOffset, kRv5RestoreKindOffline);
    memset(ready.objInfo + kRv5RestoreDbNameOffset, 0, kRv5RestoreDbNameSize);
    memcpy(ready.objInfo + kRv5RestoreDbNameOffset, kAlternate, strlen(kAlternate));
    ASSERT_EQ(pdbAddRv5PendingDBEntry(&ready, kServer, config.c_str()), RC_OK);

    // The activation of every restored mail database of ALT1, replacing the server's own.
    telvadmin("calls --clear");
    CLinkedList<dbInfo_s> specs;
    dbInfo_s all{};
    utCopy(all.name, sizeof all.name, "*");
    specs.addTail(all);
    StatusLog log;
    DKyvActivateRv5Eri activation(StatusLog::callback, &log, 1000, &specs, nullptr, 0, 0, 0, 0, 0, 1, 0, "", "",
                                  rv5engine::kStorageNode, "", config.c_str(), "", "", "", kAlternate, kNode, "", "",
                                  nullptr, nullptr);
    ASSERT_EQ(activation.ProcessRequest(), RC_OK) << activation.GetMessageBuffer();
    EXPECT_EQ(log.lines.back(), "type 1 cmd 0 counts 2 2 2 0 0 bytes 0 rc 0");
    EXPECT_EQ(fastCopies(), (std::vector<std::string>{"ALT1 KYVDB mail/r1.qfb mail/r1.qfb wait=0 flags=136 -> 0",
                                                      "ALT1 KYVDB mail/r2.qfb mail/r2.qfb wait=0 flags=136 -> 0"}));
    for (size_t idx = 0; idx < kHeld.size(); ++idx) EXPECT_EQ(digest(kHeld[idx]), atPointInTime[idx]) << kHeld[idx];
}

}  // namespace
