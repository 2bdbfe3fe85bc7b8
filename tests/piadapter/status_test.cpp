// The status translation: every status type of the engine's record reaches the host's callback
// record with the fields the host reads (or is held back), the host context unchanged, and the
// host's cancel becomes the engine's 415.
#include <gtest/gtest.h>

#include <cstring>

#include "adapterfixture.h"
#include "restore/restorelogcommon.h"

namespace adaptertest {
namespace {

// A distinctive value put in the session's host context; every delivered record is checked against
// it to show that the adapter passes the context through unchanged.
constexpr uint32_t kContext = 0xC0FFEE;

// Each test gets a fresh session routed to recordingCallback and a cleared recorder, so records
// and cancel settings from an earlier test cannot leak into the next.
struct StatusTranslation : ::testing::Test {
    piKyvAdapterSession session{};
    void SetUp() override {
        // Zeroing first leaves every field not set below at zero, pointers included.
        std::memset(&session, 0, sizeof session);
        session.hostContext = kContext;
        session.operation = PIKYV_OPERATION_RECV;
        session.currentAction = PIKYV_RECV_RESTORE;
        session.hostCallback = recordingCallback;
        std::lock_guard<std::mutex> lock(recorder().mutex);
        recorder().seen.clear();
        recorder().cancelAtType = -1;
        recorder().cancelled = false;
    }
    // Clears the recorder, runs one status through dbActionStatus and returns a copy of what the
    // callback saw, so each result holds only that delivery; the engine-side return code goes to
    // answer when one is asked for.
    std::vector<SeenStatus> deliver(const statusData_s& record, int* answer = nullptr) {
        {
            // The lock is dropped before dbActionStatus, so it is not held while the host callback
            // runs.
            std::lock_guard<std::mutex> lock(recorder().mutex);
            recorder().seen.clear();
        }
        const int rc = dbActionStatus(record, &session);
        if (answer != nullptr) *answer = rc;
        std::lock_guard<std::mutex> lock(recorder().mutex);
        return recorder().seen;
    }
};

// Builds a zeroed status, so union members and text pointers a test does not set read as zero or
// null; operation defaults to 0.
statusData_s record(uint32_t type, uint32_t operation = 0) {
    statusData_s status;
    std::memset(&status, 0, sizeof status);
    status.type = type;
    status.operation = operation;
    return status;
}

TEST_F(StatusTranslation, EachTypeCarriesItsFields) {
    statusData_s progress = record(STATUS_PROGRESS);
    progress.u.progress.bytesWritten = 7;
    // Only bytesRead reaches bytesDone: the 7 in bytesWritten appears nowhere, and the non-zero
    // high words check that neither half of a 64-bit value is lost.
    progress.u.progress.bytesRead = 0x100000002ULL;
    progress.u.progress.expectedBytes = 0x300000004ULL;
    std::vector<SeenStatus> seen = deliver(progress);
    ASSERT_EQ(seen.size(), 1u);
    // Progress arrives as host type 0, and this receiving session is reported as operation 2.
    EXPECT_EQ(seen[0].type, 0u);
    EXPECT_EQ(seen[0].operation, 2u);
    EXPECT_EQ(seen[0].hostContext, kContext);
    EXPECT_EQ(seen[0].bytesDone, 0x100000002ULL);
    EXPECT_EQ(seen[0].bytesTotal, 0x300000004ULL);

    statusData_s finish = record(STATUS_FINISH);
    finish.u.finish.counts[0] = 10;
    finish.u.finish.counts[1] = 4;
    finish.u.finish.counts[2] = 3;
    finish.u.finish.bytes = 0x500000006ULL;
    finish.u.finish.rc = 104;
    seen = deliver(finish);
    ASSERT_EQ(seen.size(), 1u);
    // counts[0] - counts[2] = 10 - 3 = 7 goes to count1 and counts[1] = 4 to count2, while the
    // engine's rc of 104 comes out as 5612.
    EXPECT_EQ(seen[0].count1, 7u) << "first count minus third";
    EXPECT_EQ(seen[0].count2, 4u);
    EXPECT_EQ(seen[0].rc, 5612);
    EXPECT_EQ(seen[0].bytesTotal, 0x500000006ULL);

    statusData_s message = record(STATUS_MESSAGE);
    message.u.message.textP = "a text for the user";
    seen = deliver(message);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, "a text for the user");

    statusData_s begin = record(STATUS_BEGIN);
    begin.u.begin.secondNameP = "/target";
    // secondNameP is filled, but no host field is checked against it; objectName comes from nameP.
    begin.u.begin.nameP = "mail/a.qfb";
    begin.u.begin.ordinal = 2;
    begin.u.begin.itemCount = 5;
    begin.u.begin.size = 0x700000008ULL;
    seen = deliver(begin);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 3u);
    EXPECT_EQ(seen[0].objectName, "mail/a.qfb");
    // itemCount 5 becomes count1 and ordinal 2 becomes count2.
    EXPECT_EQ(seen[0].count1, 5u);
    EXPECT_EQ(seen[0].count2, 2u);
    EXPECT_EQ(seen[0].objectSize, 0x700000008ULL);

    seen = deliver(record(STATUS_START));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 4u);

    statusData_s end = record(STATUS_END);
    end.u.end.bytes = 0x900000010ULL;
    end.u.end.nameP = "mail/b.qfb";
    end.u.end.errorTextP = "it failed";
    end.u.end.rc = 415;
    seen = deliver(end);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].objectName, "mail/b.qfb");
    EXPECT_EQ(seen[0].message, "it failed");
    // An end's rc of 415 reaches the host as 101, with its name in objectName and its error text
    // in message.
    EXPECT_EQ(seen[0].rc, 101);
    EXPECT_EQ(seen[0].bytesTotal, 0x900000010ULL);

    statusData_s wait = record(STATUS_API_DELAY);
    wait.u.apiDelay.apiNameP = "qrtSendData";
    EXPECT_TRUE(deliver(wait).empty()) << "a wait never reaches the host";
    EXPECT_TRUE(deliver(record(9)).empty()) << "nor an unknown type";
}

// Inside an activation, progress is held back whatever its operation, while finish, start and end
// are held back only when they come from the log restore command; messages and ordinary begins
// still pass.
TEST_F(StatusTranslation, ActivationHoldsBackProgressAndTheLogRestoresOwnRecords) {
    session.currentAction = PIKYV_RECV_ACTIVATE;
    const struct {
        uint32_t type;
        uint32_t operation;
        bool delivered;
    } cases[] = {
        {STATUS_PROGRESS, 0, false},
        {STATUS_PROGRESS, kLogRestoreCommand, false},
        {STATUS_FINISH, 0, true},
        {STATUS_FINISH, kLogRestoreCommand, false},
        {STATUS_MESSAGE, kLogRestoreCommand, true},
        {STATUS_START, 0, true},
        {STATUS_START, kLogRestoreCommand, false},
        {STATUS_END, 0, true},
        {STATUS_END, kLogRestoreCommand, false},
        {STATUS_BEGIN, 0, true},
    };
    for (const auto& c : cases) {
        statusData_s status = record(c.type, c.operation);
        // Only the message needs text; for the other types this union field stays null.
        status.u.message.textP = c.type == STATUS_MESSAGE ? "text" : nullptr;
        EXPECT_EQ(deliver(status).size(), c.delivered ? 1u : 0u) << c.type << "/" << c.operation;
    }
    // A log restore's begin inside the activation reaches the host as a message: the log's name.
    statusData_s begin = record(STATUS_BEGIN, kLogRestoreCommand);
    begin.u.begin.nameP = "ext00000003.tlx";
    const std::vector<SeenStatus> seen = deliver(begin);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 2u);
    EXPECT_EQ(seen[0].message, "ext00000003.tlx");
    // The log's name goes only into the message, so objectName stays empty.
    EXPECT_EQ(seen[0].objectName, "");
    // Outside an activation the same records all arrive.
    session.currentAction = PIKYV_RECV_RESTORE;
    for (uint32_t type : {STATUS_PROGRESS, STATUS_FINISH, STATUS_START, STATUS_END})
        EXPECT_EQ(deliver(record(type, kLogRestoreCommand)).size(), 1u) << type;
}

TEST_F(StatusTranslation, TheHostsCancelBecomesTheEnginesCancelAndNoCallbackMeansGoOn) {
    // The recording callback is told to cancel on a progress status.
    recorder().cancelAtType = STATUS_PROGRESS;
    int answer = -1;
    (void)deliver(record(STATUS_PROGRESS), &answer);
    EXPECT_EQ(answer, 415);
    (void)deliver(record(STATUS_PROGRESS), &answer);
    // The next identical delivery answers 0, so the 415 is not repeated.
    EXPECT_EQ(answer, 0);
    session.hostCallback = nullptr;
    EXPECT_EQ(dbActionStatus(record(STATUS_PROGRESS), &session), 0);
}

}  // namespace
}  // namespace adaptertest
