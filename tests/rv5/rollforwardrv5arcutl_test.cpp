// The range of archived RV5 logs that a roll-forward needs, against the storage and RV5
// stand-ins: RV5 archives the logs of KYVDB, with insertion dates set through the storage
// stand-in's clock.
#include "rv5/rollforwardrv5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "agent/rcmessage.h"
#include "common/ut/rc.h"
#include "rv5/rollforwardfixture.h"
#include "rv5/rv5envfixture.h"
#include "storage/storagedate.h"

namespace {

using rv5engine::kDatabase;
using rv5engine::kNode;

using rv5engine::catalogOf;
using rv5engine::localSeconds;
using rv5engine::packedDate;
using rv5engine::storageDate;

// ---- The range of archived logs ------------------------------------------------------------------

class ArchivedLogRangeTest : public rv5engine::Rv5EnvFixture {
protected:
    char firstLog[kRv5LogNameSize];
    char lastLog[kRv5LogNameSize];
    char message[2304];

    void SetUp() override {
        Rv5EnvFixture::SetUp();
        strcpy(firstLog, "untouched");
        strcpy(lastLog, "untouched");
        message[0] = '\0';
    }

    // Makes a change in KYVDB, closes its active log and has RV5 archive it at the given time;
    // returns the archived log's name.
    std::string archiveLogAt(time_t when) {
        setEnv("QRT_STANDIN_NOW", std::to_string(static_cast<long long>(when)));
        admin({"put", kDatabase, "MAILTS1", "change.qfb", "--kb", "1"});
        std::string show = admin({"log", "show", kDatabase});
        const std::string key = "active=";
        const size_t at = show.find(key);
        EXPECT_NE(at, std::string::npos) << show;
        std::string name = show.substr(at + key.size(), show.find('\n', at) - at - key.size());
        // After a roll-forward RV5 archives into the next chain's folder.
        const size_t chainAt = show.find("chain=");
        const unsigned long chain = chainAt == std::string::npos ? 0 : std::stoul(show.substr(chainAt + 6));
        if (chain != 0) {
            char folder[32];
            snprintf(folder, sizeof folder, "C%07lu/", chain);
            name = folder + name;
        }
        admin({"log", "switch", kDatabase});
        admin({"log", "archive", kDatabase});
        unsetEnv("QRT_STANDIN_NOW");
        return name;
    }

    int range(const char* database, const dsDate_t& backup, const nfDate& pointInTime,
              size_t lastSize = kRv5LogNameSize) {
        return prepareForArcutl(database, &backup, &pointInTime, firstLog, sizeof firstLog, lastLog, lastSize,
                                message, sizeof message);
    }
};

TEST_F(ArchivedLogRangeTest, TheRangeStartsAtTheBackupAndEndsAfterThePointInTime) {
    archiveLogAt(localSeconds(2009, 12, 29, 12));
    const std::string dec31 = archiveLogAt(localSeconds(2009, 12, 31, 12));
    archiveLogAt(localSeconds(2010, 1, 2, 12));
    const std::string jan5 = archiveLogAt(localSeconds(2010, 1, 5, 12));

    // Backup on 30 December 2009 at 10:00, point in time 3 January 2010: the log of 2 January
    // is not passed over although its month is smaller than the backup's.
    ASSERT_EQ(range("KYVDB", storageDate(2009, 12, 30, 10), packedDate(2010, 1, 3, 0)), RC_OK) << message;
    EXPECT_EQ(firstLog, dec31);
    EXPECT_EQ(lastLog, jan5);
    EXPECT_STREQ(message, "");

    // RV5 files its logs under the name in capitals: a setting in small letters finds them.
    strcpy(firstLog, "untouched");
    ASSERT_EQ(range("kyvdb", storageDate(2009, 12, 30, 10), packedDate(2010, 1, 3, 0)), RC_OK) << message;
    EXPECT_EQ(firstLog, dec31);
    EXPECT_EQ(lastLog, jan5);
}

TEST_F(ArchivedLogRangeTest, EdgesOfTheRange) {
    archiveLogAt(localSeconds(2009, 12, 29, 12));
    const std::string dec31 = archiveLogAt(localSeconds(2009, 12, 31, 12));
    const std::string jan2 = archiveLogAt(localSeconds(2010, 1, 2, 12));
    const std::string jan5 = archiveLogAt(localSeconds(2010, 1, 5, 12));

    // A point in time later than every log: the last log is the newest.
    ASSERT_EQ(range("KYVDB", storageDate(2009, 12, 30, 10), packedDate(2011, 1, 1, 0)), RC_OK) << message;
    EXPECT_EQ(firstLog, dec31);
    EXPECT_EQ(lastLog, jan5);
    // A log stored exactly at the backup date is the first one; the walk ends at the first log
    // stored after the point in time.
    ASSERT_EQ(range("KYVDB", storageDate(2010, 1, 2, 12), packedDate(2010, 1, 2, 13)), RC_OK) << message;
    EXPECT_EQ(firstLog, jan2);
    EXPECT_EQ(lastLog, jan5);
    ASSERT_EQ(range("KYVDB", storageDate(2009, 12, 30, 10), packedDate(2009, 12, 30, 11)), RC_OK) << message;
    EXPECT_EQ(firstLog, dec31);
    EXPECT_EQ(lastLog, dec31);
}

TEST_F(ArchivedLogRangeTest, LogsAreTakenInOrderOfTheirInsertionDates) {
    archiveLogAt(localSeconds(2009, 12, 29, 12));
    // The storage server answers in the order of storing; the clock went back in between.
    const std::string jan5 = archiveLogAt(localSeconds(2010, 1, 5, 12));
    const std::string dec31 = archiveLogAt(localSeconds(2009, 12, 31, 12));
    ASSERT_EQ(range("KYVDB", storageDate(2009, 12, 30, 10), packedDate(2010, 1, 1, 0)), RC_OK) << message;
    EXPECT_EQ(firstLog, dec31);
    EXPECT_EQ(lastLog, jan5);
}

TEST_F(ArchivedLogRangeTest, NoLogAtOrAfterTheBackupGives1142AndLeavesTheBuffers) {
    archiveLogAt(localSeconds(2009, 12, 29, 12));
    EXPECT_EQ(range("KYVDB", storageDate(2010, 2, 1, 0), packedDate(2010, 3, 1, 0)), RC_RV5_NO_ARCHIVED_LOGS);
    EXPECT_STREQ(firstLog, "untouched");
    EXPECT_STREQ(lastLog, "untouched");
    // A database with no archived logs at all (its file space is unknown): 1142 with the storage
    // client's text for the refused query.
    EXPECT_EQ(range("NOSUCH", storageDate(2009, 1, 1, 0), packedDate(2010, 3, 1, 0)), RC_RV5_NO_ARCHIVED_LOGS);
    EXPECT_STREQ(firstLog, "untouched");
    EXPECT_NE(std::string(message), "");
}

TEST_F(ArchivedLogRangeTest, WithoutAPointInTimeNothingIsLookedFor) {
    archiveLogAt(localSeconds(2010, 1, 5, 12));
    const dsDate_t backup = storageDate(2010, 1, 1, 0);
    EXPECT_EQ(prepareForArcutl("KYVDB", &backup, nullptr, firstLog, sizeof firstLog, lastLog, sizeof lastLog, message,
                               sizeof message),
              RC_INTERNAL_ERROR);
    EXPECT_STREQ(firstLog, "untouched");
    EXPECT_STREQ(lastLog, "untouched");
}

TEST_F(ArchivedLogRangeTest, AChainedLogNameReachesTheCallerWhole) {
    archiveLogAt(localSeconds(2009, 12, 29, 12));
    // A database rolled forward once archives into its next chain: "C0000001/S<n>.LOG".
    const std::string config = home() + "/" + kNode + "/db/" + kDatabase + "/db.cfg";
    std::string text = ScratchDir::read(config);
    const size_t at = text.find("chain=0");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 7, "chain=1");
    FILE* file = fopen(config.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs(text.c_str(), file);
    fclose(file);
    const std::string chained = archiveLogAt(localSeconds(2010, 1, 5, 12));
    ASSERT_EQ(chained.substr(0, 9), "C0000001/");

    ASSERT_EQ(range("KYVDB", storageDate(2010, 1, 1, 0), packedDate(2010, 1, 6, 0)), RC_OK) << message;
    EXPECT_EQ(firstLog, chained);
    EXPECT_EQ(lastLog, chained);
    EXPECT_EQ(strlen(lastLog), 21u);
    // A buffer that cannot hold the whole name: 419, never a cut name.
    strcpy(firstLog, "untouched");
    strcpy(lastLog, "untouched");
    EXPECT_EQ(range("KYVDB", storageDate(2010, 1, 1, 0), packedDate(2010, 1, 6, 0), 21), RC_INTERNAL_ERROR);
    EXPECT_STREQ(firstLog, "untouched");
    EXPECT_STREQ(lastLog, "untouched");
}

}  // namespace
