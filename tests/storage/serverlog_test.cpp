// Storage client layer: catalog messages sent to the storage server's activity log, directly
// and through the per-session cache.
#include <thread>

#include "common/ut/rc.h"
#include "storage/serverlog.h"
#include "storagefixture.h"

using namespace storagetest;

namespace {

// Catalog message 2 is a bare "%s" shown without its identifier: its insert becomes the
// whole formatted text, so any first word can be tried.
constexpr int kBareText = 2;

}  // namespace

class ServerLogTest : public SessionFixture {};

TEST_F(ServerLogTest, TheSeverityFollowsTheLetterOfTheFirstWord) {
    struct Case {
        const char* text;
        const char* severity;
        const char* message;
    } cases[] = {
        {"ZLD0001S severe", "3", "severe"},
        {"ZLD0001E error text", "2", "error text"},
        {"ZLD0001W warning", "1", "warning"},
        {"ZLD0001I information", "0", "information"},
        {"ZLD0001e lower case", "0", "lower case"},
        {"NOBLANKW", "1", ""},
        {"   ", "0", "   "},
    };
    for (const Case& tc : cases) EXPECT_EQ(writeVornServerLog(&status, msgBuffer, handle, kBareText, tc.text), 0);
    std::vector<std::string> events = serverEvents();
    // serverEvents joins a line that does not start with a record number onto the event before it,
    // so each call counts as one event even when its text holds a newline.
    ASSERT_EQ(events.size(), sizeof cases / sizeof cases[0]);
    for (size_t caseIdx = 0; caseIdx < events.size(); ++caseIdx)
        EXPECT_EQ(events[caseIdx],
                  std::string("NODE1\t") + cases[caseIdx].severity + "\tZLD0002\t" + cases[caseIdx].message);
}

TEST_F(ServerLogTest, CatalogMessagesCarryTheirNumberAsTheApplicationId) {
    EXPECT_EQ(writeVornServerLog(&status, msgBuffer, handle, 151), 0);
    EXPECT_EQ(writeVornServerLog(&status, msgBuffer, handle, 201, "/x/y.log"), 0);
    EXPECT_EQ(writeVornServerLog(&status, msgBuffer, handle, 6999), 0);  // not in the catalog
    std::vector<std::string> events = serverEvents();
    ASSERT_EQ(events.size(), 3u);
    // Catalog texts keep their trailing newline, unlike the bare texts of the first test.
    EXPECT_EQ(events[0], "NODE1\t2\tZLD0151\tThe operation failed. See the activity log and the messages above for the "
                         "reason.\n");
    EXPECT_EQ(events[1], "NODE1\t2\tZLD0201\tThe file /x/y.log could not be opened for writing.\n");
    // A number missing from the catalog is still logged, with severity 0 and a fixed text, and the
    // call still returns 0.
    EXPECT_EQ(events[2], "NODE1\t0\tZLD6999\tUnable to  retrieve message from catalog\n");
    // A sent message leaves the caller's buffer empty.
    EXPECT_STREQ(msgBuffer, "");
}

TEST_F(ServerLogTest, ARefusedEventGives418WithTheStorageText) {
    // restart logs off, sets the fault list, sets the library up again so the list is read, and
    // logs on anew; the fault refuses the first log event of the new setup.
    restart("qrtLogEventEx#1=2107");
    EXPECT_EQ(writeVornServerLog(&status, msgBuffer, handle, 151), RC_STORAGE_FAILED);
    EXPECT_EQ(std::string(msgBuffer), storageText(QRT_RC_CATALOG));
    // A refused event leaves nothing in the activity log.
    EXPECT_TRUE(serverEvents().empty());
}

TEST_F(ServerLogTest, CachedMessagesAreSentInOrderAndARefusalKeepsTheRest) {
    CLinkedList<s_vornMsgList> cache;
    // An empty cache returns 0 without reaching storage.
    EXPECT_EQ(writeCachedMsgs(&status, msgBuffer, handle, &cache), 0);  // empty: no storage call
    EXPECT_TRUE(serverEvents().empty());
    EXPECT_EQ(cacheMsgForVornServerLog(&cache, kBareText, "ZLD0001I first"), 0);
    EXPECT_EQ(cacheMsgForVornServerLog(&cache, kBareText, "ZLD0001W second"), 0);
    EXPECT_EQ(cacheMsgForVornServerLog(&cache, kBareText, "ZLD0001E third"), 0);
    ASSERT_EQ(cache.getCount(), 3u);
    EXPECT_STREQ(cache.getFirst()->text, "ZLD0001I first");
    // The cache keeps the catalog number and the unformatted text; the severity is worked out only
    // when the message is sent.
    EXPECT_EQ(cache.getFirst()->msgNum, kBareText);

    // This fault refuses the second log event, so the first cached message goes out and the
    // refusal stops the loop.
    restart("qrtLogEventEx#2=2107");
    EXPECT_EQ(writeCachedMsgs(&status, msgBuffer, handle, &cache), RC_STORAGE_FAILED);
    EXPECT_EQ(std::string(msgBuffer), storageText(QRT_RC_CATALOG));
    // The sent message has left the list; the refused one stays at the front, followed by the
    // rest, in their order.
    std::vector<s_vornMsgList> left = toVector(cache);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_STREQ(left[0].text, "ZLD0001W second");
    EXPECT_STREQ(left[1].text, "ZLD0001E third");

    // A later call sends the kept messages, unchanged.
    msgBuffer[0] = '\0';
    EXPECT_EQ(writeCachedMsgs(&status, msgBuffer, handle, &cache), 0);
    // Every message sent leaves the cache, so a full run empties it.
    EXPECT_EQ(cache.getCount(), 0u);
    std::vector<std::string> events = serverEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], "NODE1\t0\tZLD0002\tfirst");
    EXPECT_EQ(events[1], "NODE1\t1\tZLD0002\tsecond");
    EXPECT_EQ(events[2], "NODE1\t2\tZLD0002\tthird");
}

TEST_F(ServerLogTest, LongTextsAreCutToTheCachedField) {
    CLinkedList<s_vornMsgList> cache;
    std::string longText = "ZLD0001W " + std::string(3000, 'x');
    EXPECT_EQ(cacheMsgForVornServerLog(&cache, kBareText, longText.c_str()), 0);
    // The copy is cut to the field's size less one, keeping room for the terminator.
    EXPECT_EQ(strlen(cache.getFirst()->text), kVornMsgTextSize - 1);
}

TEST_F(ServerLogTest, SessionsOnSeveralThreadsSendTheirOwnMessages) {
    constexpr int kMessages = 25;
    uint32_t second = 0;
    // A second session on the same storage client object, used by the other thread.
    ASSERT_EQ(logon("secret", &second), 0);
    auto sender = [&](uint32_t session, char letter, int* failures) {
        DQrtApiStatus threadStatus;
        char buffer[kQrtMsgBufferSize];
        for (int msgIdx = 0; msgIdx < kMessages; ++msgIdx) {
            std::string text = std::string("ZLD0001") + letter + " thread " + letter + " message " +
                               std::to_string(msgIdx);
            // Each thread uses its own status and buffer, so only the session handle and the
            // library are shared.
            if (writeVornServerLog(&threadStatus, buffer, session, kBareText, text.c_str()) != 0) (*failures)++;
        }
    };
    int failuresW = 0, failuresE = 0;
    std::thread first(sender, handle, 'W', &failuresW);
    std::thread other(sender, second, 'E', &failuresE);
    first.join();
    other.join();
    EXPECT_EQ(failuresW + failuresE, 0);
    // The fixture's TearDown logs off only handle, so the second session is ended here.
    EXPECT_EQ(gQrtApiObjP->Logoff(&status, second), 0);
    int seenW = 0, seenE = 0;
    for (const std::string& event : serverEvents()) {
        // W messages must arrive with severity 1 and E messages with 2; any other event fails the
        // test, which catches texts crossing between sessions.
        if (event.find("\t1\tZLD0002\tthread W message ") != std::string::npos) seenW++;
        else if (event.find("\t2\tZLD0002\tthread E message ") != std::string::npos) seenE++;
        else ADD_FAILURE() << event;
    }
    EXPECT_EQ(seenW, kMessages);
    EXPECT_EQ(seenE, kMessages);
}
