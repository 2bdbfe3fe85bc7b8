// Tests of the service process qrtkyvp, run as the program against a listener of the test
// that speaks the plug-in's side of the verb protocol: the verbs it answers without a session
// and how it ends.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "verbs/verbframe.h"
#include "testutil/procinfo.h"
#include "testutil/scratchdir.h"

using namespace verbs;

namespace {

// A TCP socket bound to the loopback address at a port the system picks (its number in *port),
// listening when listening is true (one that does not listen refuses connections); -1 when it
// cannot be made.
int loopbackSocket(bool listening, std::string* port) {
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0 || (listening && listen(sock, 1) != 0)) {
        close(sock);
        return -1;
    }
    *port = std::to_string(ntohs(address.sin_port));
    return sock;
}

// Starts qrtkyvp as the switcher would, for port, the working folder and the session's
// temporary file; its process id, or -1 when it could not be started.
pid_t startService(const std::string& port, const std::string& folder, const std::string& tempName) {
    const pid_t pid = fork();
    if (pid == 0) {
        execl(QRTKYVP_PATH, QRTKYVP_PATH, port.c_str(), "0", folder.c_str(), tempName.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

class QrtkyvpTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string port;
        listener_ = loopbackSocket(true, &port);
        ASSERT_GE(listener_, 0);
        tempName_ = scratch_.write("kyvswitchTEST", "");
        pid_ = startService(port, scratch_.path(), tempName_);
        ASSERT_GE(pid_, 0);
        conn_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(conn_, 0);
    }
    void TearDown() override {
        if (conn_ >= 0) close(conn_);
        if (listener_ >= 0) close(listener_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Sends a frame and reads the reply into buffer_; the reply's length or -1.
    int exchange(size_t length) {
        if (writeFrame(conn_, frame_, length) != static_cast<int>(length)) return -1;
        return readFrame(conn_, buffer_, nullptr);
    }
    // The process's exit status once it ended, or -1.
    int exitStatus() {
        int status = 0;
        const pid_t ended = waitpid(pid_, &status, 0);
        pid_ = 0;
        return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    ScratchDir scratch_;
    std::string tempName_;
    int listener_ = -1, conn_ = -1;
    pid_t pid_ = 0;
    unsigned char frame_[kMaxFrame];
    unsigned char buffer_[kMaxFrame];
};

// A receive verb of another payload version is answered (5601), not left without a reply.
TEST_F(QrtkyvpTest, ReceiveOfAnotherVersionIsAnswered) {
    RecvRequest request;
    request.actionType = 7;
    size_t length = writeRecv(frame_, request, true, false);
    frame_[5] = 1;  // payload version 1
    ASSERT_EQ(static_cast<int>(kMessageReplyFixed), exchange(length));
    MessageReply reply;
    ASSERT_TRUE(readMessageReply(buffer_, &reply));
    EXPECT_EQ(PLUG_VERB_RECV_REPLY, frameVerb(buffer_));
    EXPECT_EQ(5601, reply.rc);
}

// A get-next verb of a type outside 1 to 12 gets 5604 in a 44-byte frame; an unknown verb
// code gets no answer and the next verb is served.
TEST_F(QrtkyvpTest, UnknownTypeAndUnknownVerb) {
    unsigned char unknown[kShortFixed] = {0, kShortFixed, 15, PLUG_VERB_MARK, 0, 1};
    ASSERT_EQ(static_cast<int>(kShortFixed), writeFrame(conn_, unknown, sizeof unknown));
    ASSERT_EQ(44, exchange(writeGetNext(frame_, GetNextRequest{0, 0})));
    GetNextReply reply;
    ASSERT_TRUE(readGetNextReply(buffer_, &reply));
    EXPECT_EQ(5604, reply.rc);
}

// The term verb without a session: 5603 in the reply, the temporary file removed, exit 0.
TEST_F(QrtkyvpTest, TermRemovesTheTemporaryFileAndEnds) {
    ASSERT_EQ(static_cast<int>(kShortFixed), exchange(writeTerm(frame_, 0)));
    MessageReply reply;
    ASSERT_TRUE(readMessageReply(buffer_, &reply));
    EXPECT_EQ(PLUG_VERB_TERM_REPLY, frameVerb(buffer_));
    EXPECT_EQ(5603, reply.rc);
    EXPECT_NE(0, access(tempName_.c_str(), F_OK));  // removed before the reply
    EXPECT_EQ(0, exitStatus());
}

// A frame whose text points outside it ends the service as a failed read would (5608), and
// the session's temporary file goes as at every end.
TEST_F(QrtkyvpTest, LyingFrameEndsTheService) {
    size_t length = writeSend(frame_, SendRequest{5, 1, 0, "db"});
    frame_[23] = 200;  // the name's length runs past the frame
    ASSERT_EQ(static_cast<int>(length), writeFrame(conn_, frame_, length));
    EXPECT_EQ(5608 & 0xff, exitStatus());
    EXPECT_EQ(-1, readFrame(conn_, buffer_, nullptr));
    EXPECT_NE(0, access(tempName_.c_str(), F_OK));
}

// The service may hold a password: it writes no core file.
TEST_F(QrtkyvpTest, WritesNoCoreFile) {
    EXPECT_EQ(coreLimitsOf(pid_), "0 0");
}

// The plug-in's end closed (a host that ended without term): the service ends with 5608 and
// removes the session's temporary file, which nobody else would.
TEST_F(QrtkyvpTest, ClosedConnectionEndsTheService) {
    close(conn_);
    conn_ = -1;
    EXPECT_EQ(5608 & 0xff, exitStatus());
    EXPECT_NE(0, access(tempName_.c_str(), F_OK));
}

// A service that cannot connect (the plug-in's listener is gone) ends with 5606 and removes the
// session's temporary file.
TEST(Qrtkyvp, FailedConnectionRemovesTheTemporaryFile) {
    // Bound, never listening: the port refuses, and stays taken until the service ended.
    std::string port;
    const int listener = loopbackSocket(false, &port);
    ASSERT_GE(listener, 0);
    ScratchDir scratch;
    const std::string tempName = scratch.write("kyvswitchTEST", "");
    const pid_t pid = startService(port, scratch.path(), tempName);
    ASSERT_GE(pid, 0);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    close(listener);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(5606 & 0xff, WEXITSTATUS(status));
    EXPECT_NE(0, access(tempName.c_str(), F_OK));
}

}  // namespace
