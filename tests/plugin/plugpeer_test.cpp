// Tests of the plug-in's peer and file checks: the owner of a loopback connection's peer
// socket, and files that a user other than root and the mail user may change.

#include "plugin/plugpeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "testutil/scratchdir.h"
#include "testutil/systemusers.h"

namespace {

// A listener on the loopback address and a connection to it made by a process of user uid
// (or by this process when uid is ours); the accepted socket.
class LoopbackPair {
public:
    // The listener binds port 0, so the kernel picks a free loopback port, and getsockname writes
    // that port back into address for the child's connect.
    explicit LoopbackPair(uid_t uid) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        listen(listener_, 1);
        // The child writes one byte on this pipe once it is connected, and the parent waits for
        // that byte before accept; if the child exits first, the read sees end of file, so accept
        // is skipped and accepted_ stays -1 instead of blocking.
        int ready[2];
        // When no pipe can be made, no child starts and accepted() reports -1.
        if (pipe(ready) != 0) return;
        child_ = fork();
        if (child_ == 0) {
            // The child changes to uid only when it differs from its effective uid; exit codes 1,
            // 2 and 3 tell which step failed.
            if (uid != geteuid() && setuid(uid) != 0) _exit(1);
            const int sock = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(2);
            char byte = 0;
            if (write(ready[1], &byte, 1) != 1) _exit(3);
            // pause keeps the child, and with it the connecting socket and its owner, alive until
            // the destructor kills it.
            pause();
            _exit(0);
        }
        // Closing the parent's write end lets the read below see end of file if the child dies.
        close(ready[1]);
        char byte;
        if (read(ready[0], &byte, 1) == 1) accepted_ = accept(listener_, nullptr, nullptr);
        close(ready[0]);
    }
    // SIGKILL ends the paused child and waitpid reaps it before the sockets are closed.
    ~LoopbackPair() {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        if (accepted_ >= 0) close(accepted_);
        close(listener_);
    }
    int accepted() const { return accepted_; }

private:
    int listener_ = -1;
    int accepted_ = -1;
    pid_t child_ = -1;
};

TEST(PlugPeer, OwnerOfTheConnectingSocket) {
    // Switching users needs root and a system user named kyvmail, else the test is skipped with
    // the reason given; for each uid, the accepted socket's peer owner must be the connecting
    // process's uid.
    SystemUser mail;
    std::string reason = needRoot();
    if (reason.empty()) reason = ensureSystemUser("kyvmail", &mail);
    if (!reason.empty()) GTEST_SKIP() << reason;
    for (uid_t uid : {mail.uid, static_cast<uid_t>(0)}) {
        LoopbackPair pair(uid);
        ASSERT_GE(pair.accepted(), 0);
        // Starts at a value the call is not expected to give, so an output left untouched fails.
        uid_t owner = 12345;
        EXPECT_EQ(0, loopbackPeerOwner(pair.accepted(), &owner)) << uid;
        EXPECT_EQ(uid, owner);
    }
}

// The inode of the socket at the far end of a loopback connection is that socket's own: each end
// of a connection this process made to itself names the other's.
TEST(PlugPeer, InodeOfTheConnectingSocket) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    socklen_t length = sizeof address;
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
    ASSERT_EQ(0, listen(listener, 1));
    const int connecting = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, connect(connecting, reinterpret_cast<sockaddr*>(&address), sizeof address));
    const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    struct stat connectingSocket {
    }, acceptedSocket{};
    ASSERT_EQ(0, fstat(connecting, &connectingSocket));
    ASSERT_EQ(0, fstat(accepted, &acceptedSocket));
    uid_t owner = 12345;
    unsigned long inode = 0;
    EXPECT_EQ(0, loopbackPeerOwner(accepted, &owner, &inode));
    // This process made both ends, so the owner is its own effective uid.
    EXPECT_EQ(geteuid(), owner);
    EXPECT_EQ(static_cast<unsigned long>(connectingSocket.st_ino), inode);
    EXPECT_EQ(0, loopbackPeerOwner(connecting, &owner, &inode));
    EXPECT_EQ(static_cast<unsigned long>(acceptedSocket.st_ino), inode);
    for (const int fd : {accepted, connecting, listener}) close(fd);
}

TEST(PlugPeer, FilesOthersMayChange) {
    ScratchDir scratch;
    // The folder is closed to group and others, so in the first cases only the file's own owner,
    // group and mode decide.
    ASSERT_EQ(0, chmod(scratch.path().c_str(), 0755));
    const std::string file = scratch.write("prefs", "x");
    struct Case {
        mode_t mode;
        uid_t owner;
        gid_t group;
        bool writable;
    };
    const uid_t trusted = 4242;
    // A file counts as writable by others with the other-write bit, with group write for group
    // 4242 though that number is the trusted uid, or when an owner other than root or trusted
    // holds it, even at 0644.
    const Case cases[] = {
        {0644, 0, 0, false},        {0664, 0, 0, false},        {0666, 0, 0, true},
        {0664, 0, 4242, true},      {0644, trusted, 0, false},  {0644, 4343, 0, true},
    };
    // Giving the file to other owners with chown needs root.
    if (geteuid() != 0) GTEST_SKIP() << "the test needs root to give the file away";
    for (const Case& c : cases) {
        ASSERT_EQ(0, chown(file.c_str(), c.owner, c.group));
        ASSERT_EQ(0, chmod(file.c_str(), c.mode));
        const char* why = nullptr;
        EXPECT_EQ(c.writable, writableByOthers(file.c_str(), trusted, &why)) << std::oct << c.mode << " " << c.owner;
        if (c.writable) {
            EXPECT_STREQ("the file", why);
        }
    }
    ASSERT_EQ(0, chown(file.c_str(), 0, 0));
    ASSERT_EQ(0, chmod(file.c_str(), 0644));
    // With the file back to root and 0644, only the world-writable folder makes it count.
    ASSERT_EQ(0, chmod(scratch.path().c_str(), 0777));
    const char* why = nullptr;
    EXPECT_TRUE(writableByOthers(file.c_str(), trusted, &why));
    EXPECT_STREQ("a folder on its path", why);
    // The sticky bit makes the same world-writable folder acceptable.
    ASSERT_EQ(0, chmod(scratch.path().c_str(), 01777));
    EXPECT_FALSE(writableByOthers(file.c_str(), trusted, &why));
    // A path that cannot be resolved counts as writable by others.
    EXPECT_TRUE(writableByOthers((scratch.path() + "/missing").c_str(), trusted, &why));
    EXPECT_STREQ("cannot be resolved", why);
}

}  // namespace
