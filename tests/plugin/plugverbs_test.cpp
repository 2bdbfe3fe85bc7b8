// Tests of the plug-in's wait for a reply: the status verbs it relays reach a host that reads
// every text a status type carries, as a host does.

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/plugsession.h"
#include "verbs/verbframe.h"

using namespace verbs;

namespace {

// What the host read of one status: its texts, or a mark where a text it reads was null.
struct HostSaw {
    unsigned type;
    std::string objectName, messageText;
};
std::vector<HostSaw> gSaw;

constexpr char kNull[] = "(null)";

// The host's status routine: it reads the object name of begin and end statuses and the
// message text of message and end statuses, as a host that shows them does.
void readingHost(piKyvCallBackIn* in, piKyvCallBackOut* out) {
    HostSaw saw{in->statusType, "", ""};
    const bool hasObject = in->statusType == kStatusBegin || in->statusType == kStatusEnd;
    const bool hasMessage = in->statusType == kStatusMessage || in->statusType == kStatusEnd;
    if (hasObject) saw.objectName = in->objectName != nullptr ? std::string(in->objectName, strlen(in->objectName)) : kNull;
    if (hasMessage)
        saw.messageText = in->messageText != nullptr ? std::string(in->messageText, strlen(in->messageText)) : kNull;
    gSaw.push_back(saw);
    out->bCancel = 0;
}

class Relay : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_));
        session_.buffer = static_cast<unsigned char*>(malloc(kMaxFrame));
        session_.sock = ends_[0];
        session_.callback = readingHost;
        session_.operation = 1;
        session_.statusPending = 1;
        gSaw.clear();
    }
    void TearDown() override {
        free(session_.buffer);
        close(ends_[0]);
        close(ends_[1]);
    }
    // The service's side: one frame written to the plug-in.
    void serviceSends(size_t length) { ASSERT_EQ(static_cast<int>(length), writeFrame(ends_[1], frame_, length)); }

    int ends_[2] = {-1, -1};
    piKyvUNXThreadGlobal session_{};
    unsigned char frame_[kMaxFrame];
};

TEST_F(Relay, EveryTextAStatusCarriesReachesTheHostTerminated) {
    struct Case {
        const char* what;
        uint16_t type;
        const char* objectName;
        const char* messageText;
        HostSaw expected;
    } cases[] = {
        {"end of an item that succeeded (no text)", kStatusEnd, "mail/a.qfb", nullptr, {kStatusEnd, "mail/a.qfb", ""}},
        {"end of an item that failed", kStatusEnd, "mail/b.qfb", "it failed", {kStatusEnd, "mail/b.qfb", "it failed"}},
        {"message output", kStatusMessage, nullptr, "a text", {kStatusMessage, "", "a text"}},
        {"begin", kStatusBegin, "mail/c.qfb", nullptr, {kStatusBegin, "mail/c.qfb", ""}},
    };
    for (const Case& c : cases) {
        StatusVerb status;
        status.statusType = c.type;
        serviceSends(writeStatus(frame_, status, c.objectName, c.messageText));
    }
    serviceSends(writeMessageReply(frame_, PLUG_VERB_SEND_REPLY, 0, ""));
    char message[kMaxFrame] = "x";
    EXPECT_EQ(0, RecvSendRep(&session_, message));
    EXPECT_STREQ("", message);
    ASSERT_EQ(sizeof cases / sizeof cases[0], gSaw.size());
    for (size_t caseIdx = 0; caseIdx < gSaw.size(); ++caseIdx) {
        const Case& c = cases[caseIdx];
        EXPECT_EQ(c.expected.type, gSaw[caseIdx].type) << c.what;
        EXPECT_EQ(c.expected.objectName, gSaw[caseIdx].objectName) << c.what;
        EXPECT_EQ(c.expected.messageText, gSaw[caseIdx].messageText) << c.what;
    }
}

// The start's deadline is not renewed by what the service sends: a service that keeps sending
// status verbs (each answered) and never its reply ends the wait once the deadline passed.
TEST_F(Relay, StatusVerbsDoNotRenewTheStartDeadline) {
    const auto started = std::chrono::steady_clock::now();
    session_.deadline = deadlineAfter(1000);
    session_.bounded = 1;
    // The service: a progress status every 100 ms for ten seconds, each answer read; then it
    // closes its end (which would end a wait that kept no deadline).
    std::thread service([this] {
        unsigned char frame[kMaxFrame];
        for (int sent = 0; sent < 100; ++sent) {
            StatusVerb status;
            status.statusType = kStatusProgress;
            const size_t length = writeStatus(frame, status, nullptr, nullptr);
            if (writeFrame(ends_[1], frame, length) != static_cast<int>(length)) break;
            if (readFrame(ends_[1], frame, nullptr) < 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        shutdown(ends_[1], SHUT_WR);
    });
    char message[kMaxFrame] = "";
    const int rc = RecvSendRep(&session_, message);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    shutdown(ends_[0], SHUT_RDWR);  // the service's wait for an answer ends
    service.join();
    EXPECT_EQ(-1, rc);
    EXPECT_FALSE(gSaw.empty());
    EXPECT_GE(seconds, 0.99);
    EXPECT_LT(seconds, 3.0);
}

}  // namespace
