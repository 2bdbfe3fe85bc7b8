// Command-line client: the private file in /tmp and its remover child (see privatetemp.h).
#include "client/privatetemp.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>

#include "common/unx/pkspawn.h"
#include "common/unx/takeonuser.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"

// One message of the remover to the client, always whole: a name it is about to make, the
// file it made, or what failed.
struct RemoverWord {
    char kind;      // kNamed, kMade or kFailed
    char text[32];  // kNamed: the file's name in /tmp; kFailed: the path the failed call was on
    char call[16];  // kFailed: the call
    int error;      // kFailed: its errno
    EntryId made;   // kMade: the file's device and inode
};

namespace {

constexpr char kNamed = 'N';
constexpr char kMade = 'M';
constexpr char kFailed = 'F';

// The template's folder and its name without the six X.
constexpr const char* kTempFolder = "/tmp";
constexpr const char* kTempStem = "ORVEX_WYQ";
constexpr size_t kTempSuffixLength = 6;
constexpr mode_t kTempFileMode = 04700;
// How long the client waits for the remover's answers (it makes or removes one empty file), and
// how often it looks meanwhile whether the remover was stopped.
constexpr int kRemoverWaitSeconds = 10;
constexpr int kStopCheckMs = 50;

long long nowMs() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

long long deadlineFromNow() { return nowMs() + kRemoverWaitSeconds * 1000LL; }

// Whether name is one the remover may announce: the stem and six letters or digits.
bool isTempName(const char* name) {
    const size_t stemLength = strlen(kTempStem);
    if (strncmp(name, kTempStem, stemLength) != 0 || strlen(name) != stemLength + kTempSuffixLength) return false;
    for (const char* letter = name + stemLength; *letter != '\0'; ++letter)
        if (!((*letter >= 'a' && *letter <= 'z') || (*letter >= 'A' && *letter <= 'Z') ||
              (*letter >= '0' && *letter <= '9')))
            return false;
    return true;
}

// How a child ended, for the messages: "killed by signal 9 (Killed)", "exit status 1".
void describeEnd(bool known, int status, char* out, size_t size) {
    if (!known) utCopy(out, size, "its end not seen");
    else pkChildEndText(status, out, size);
}

// Tells that the file could not be made: the line a failed making has always printed, then the
// call that failed, the path it was on and the system's reason.
void tellNotMade(const char* call, const char* path, int error) {
    printf("mkstemp for %s failed\n", kTempTemplate);
    printf("%s of %s failed: %s\n", call, path, strerror(error));
}

// Makes the private file in tmp: a new name of the stem and six random characters (each handed
// to announce, when given, before it is tried), created with O_EXCL, then given to the real
// user and group with its mode through the descriptor. Its name in *base and identity in *made:
// 0, or -1 with errno and *call naming what failed.
int createPrivateFile(FolderHandle& tmp, const std::function<bool(const std::string&)>& announce, std::string* base,
                      EntryId* made, const char** call) {
    *call = "open";
    const int fd = tmp.createUnique(kTempStem, O_RDWR, 0600, base, announce);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        close(fd);
        (void)tmp.remove(base->c_str());
        *call = "fstat";
        errno = error;
        return -1;
    }
    *made = entryIdOf(st);
    // As the file always was: owner and mode set when they can be, no failure of its own.
    (void)tmp.handOver(fd, getuid(), getgid(), kTempFileMode);
    close(fd);
    return 0;
}

// Removes base from /tmp while it is the file made (made), or, with made unknown (ino 0), while
// it is a regular file with one name of root's or owner's, which is all a remover that ended
// before it told the identity can have left there (in a folder where only the owner of an
// entry and root may remove or rename it). 0, or -1 with errno (ENOENT: nothing there; EPERM:
// something else stands there, or the file is not this process's to remove).
int removePrivateFile(const std::string& base, const EntryId& made, uid_t owner) {
    FolderHandle tmp;
    if (tmp.open(kTempFolder, FolderWalk::kRootLinks) != kWalkOk) return -1;
    if (made.ino != 0) return tmp.removeEntry(base.c_str(), made);
    return tmp.removeLeftover(base.c_str(), owner);
}

bool sendWord(int end, const RemoverWord& word) {
    const char* from = reinterpret_cast<const char*>(&word);
    size_t done = 0;
    while (done < sizeof word) {
        const ssize_t sent = send(end, from + done, sizeof word - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        done += static_cast<size_t>(sent);
    }
    return true;
}

// The remover's part, in the child, on its end of the socket. Never returns.
[[noreturn]] void runRemover(int end) {
    (void)setsid();
    for (const int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE, SIGUSR1}) signal(sig, SIG_IGN);
    // Only its end of the socket stays open: the child holds nothing else of the run, and only
    // the client's close or end lets it go.
    const unsigned kept = static_cast<unsigned>(end);
    if (kept > 0) (void)close_range(0, kept - 1, 0);
    (void)close_range(kept + 1, ~0U, 0);
    FolderHandle tmp;
    std::string base;
    EntryId made{};
    const char* call = "open";
    int rc = tmp.open(kTempFolder, FolderWalk::kRootLinks) == kWalkOk ? 0 : -1;
    // Each name is told before it is tried: a remover ended right after the file was made still
    // leaves its name with the client. A client that is gone by then gets no file.
    const auto announce = [end](const std::string& name) {
        RemoverWord named{};
        named.kind = kNamed;
        utCopy(named.text, sizeof named.text, name.c_str());
        return sendWord(end, named);
    };
    if (rc == 0) rc = createPrivateFile(tmp, announce, &base, &made, &call);
    if (rc != 0) {
        RemoverWord failed{};
        failed.kind = kFailed;
        failed.error = errno;
        utCopy(failed.call, sizeof failed.call, call);
        utCopy(failed.text, sizeof failed.text, tmp.isOpen() ? kTempTemplate : kTempFolder);
        (void)sendWord(end, failed);
        _exit(1);
    }
    RemoverWord told{};
    told.kind = kMade;
    told.made = made;
    // A client that is gone already lets the remover go on to remove the file.
    (void)sendWord(end, told);
    for (;;) {
        char byte = 0;
        const ssize_t got = read(end, &byte, 1);
        if (got > 0 || (got < 0 && errno == EINTR)) continue;
        break;
    }
    const int removed = tmp.removeEntry(base.c_str(), made);
    _exit(removed == 0 || errno == ENOENT ? 0 : 1);
}

}  // namespace

PrivateTempFile::PrivateTempFile() { utCopy(name_, sizeof name_, kTempTemplate); }

int PrivateTempFile::make() {
    owner_ = getuid();
    rootsRun_ = pkRunsAsRoot();
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return startFailed("socketpair", errno);
    const pid_t pid = fork();
    if (pid < 0) {
        const int error = errno;
        close(ends[0]);
        close(ends[1]);
        return startFailed("fork", error);
    }
    if (pid == 0) runRemover(ends[1]);
    close(ends[1]);
    removerEnd_ = ends[0];
    removerPid_ = pid;
    // Held right after its fork: the run has no other child yet, so where the system reaps the
    // run's children, a remover that already ended cannot have left its number to another child
    // (and a process that is no child is refused). One not held (a kernel without process
    // handles where the system reaps the run's children) is heard, never looked at.
    (void)remover_.adopt(pid);
    const long long deadline = deadlineFromNow();
    for (;;) {
        RemoverWord word{};
        const Heard heard = hear(&word, deadline);
        if (heard != Heard::kWord) return readyFailed(heard);
        word.text[sizeof word.text - 1] = '\0';
        word.call[sizeof word.call - 1] = '\0';
        if (word.kind == kNamed && isTempName(word.text)) {
            base_ = word.text;
        } else if (word.kind == kMade && !base_.empty()) {
            made_ = word.made;
            utFormat(name_, sizeof name_, "%s/%s", kTempFolder, base_.c_str());
            return RC_OK;
        } else if (word.kind == kFailed) {
            tellNotMade(word.call, word.text, word.error);
            int status = 0;
            (void)reap(&status, deadline);
            forgetRemover();
            return RC_TEMP_FILE_FAILED;
        }
    }
}

void PrivateTempFile::remove() {
    if (selfMade_) {
        selfMade_ = false;
        if (removePrivateFile(base_, made_, owner_) != 0 && errno != ENOENT)
            printf("unlinkat of %s failed: %s\n", name_, strerror(errno));
        return;
    }
    if (removerEnd_ < 0) return;
    // The end of the socket lets the remover go: it removes the file and ends.
    (void)shutdown(removerEnd_, SHUT_WR);
    const long long deadline = deadlineFromNow();
    RemoverWord ignored{};
    Heard heard = Heard::kWord;
    while (heard == Heard::kWord) heard = hear(&ignored, deadline);
    if (heard == Heard::kEnded) {
        int status = 0;
        const bool known = reap(&status, deadline);
        if (!known || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            char what[96];
            describeEnd(known, status, what, sizeof what);
            const int removed = removePrivateFile(base_, made_, owner_);
            const int error = errno;
            if (!known && removed != 0 && error == ENOENT) {
                // An end not seen with the file gone: the remover did its work, nothing to tell.
            } else if (removed == 0) {
                printf("The remover of %s ended (%s) before it removed the file; the client removed it\n", name_, what);
            } else if (error == ENOENT) {
                printf("The remover of %s ended (%s); the file is gone\n", name_, what);
            } else {
                printf("The remover of %s ended (%s) before it removed the file; the file stays: %s\n", name_, what,
                       strerror(error));
            }
        }
    } else if (heard == Heard::kStopped) {
        printf("The remover of %s (process %d) is stopped; it removes the file when it continues\n", name_,
               static_cast<int>(removerPid_));
    } else {
        printf("The remover of %s (process %d) did not end within %d seconds; it removes the file when it goes on\n",
               name_, static_cast<int>(removerPid_), kRemoverWaitSeconds);
    }
    forgetRemover();
}

PrivateTempFile::Heard PrivateTempFile::hear(RemoverWord* word, long long deadline) {
    char* into = reinterpret_cast<char*>(word);
    size_t have = 0;
    for (;;) {
        const long long left = deadline - nowMs();
        struct pollfd ready = {removerEnd_, POLLIN, 0};
        const int polled =
            poll(&ready, 1, static_cast<int>(left < kStopCheckMs ? (left > 0 ? left : 0) : kStopCheckMs));
        if (polled > 0) {
            const ssize_t got = read(removerEnd_, into + have, sizeof *word - have);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) return Heard::kEnded;
            have += static_cast<size_t>(got);
            if (have == sizeof *word) return Heard::kWord;
            continue;
        }
        if (polled < 0 && errno != EINTR) return Heard::kSilent;
        if (remover_.stopped()) return Heard::kStopped;
        if (nowMs() >= deadline) return Heard::kSilent;
    }
}

bool PrivateTempFile::reap(int* status, long long deadline) {
    // Its socket closes as it ends: the end itself follows at once.
    const long long left = deadline - nowMs();
    return remover_.reap(status, static_cast<int>(left > 0 ? left : 0)) == 1;
}

int PrivateTempFile::startFailed(const char* call, int error) {
    // A run of root's needs the remover: once it took on another user, it could not remove
    // root's file itself.
    if (!rootsRun_) return makeItself();
    printf("The remover of %s could not be started: %s failed: %s\n", kTempTemplate, call, strerror(error));
    return RC_TEMP_FILE_FAILED;
}

int PrivateTempFile::readyFailed(Heard heard) {
    const std::string shown = base_.empty() ? std::string(kTempTemplate) : std::string(kTempFolder) + "/" + base_;
    if (heard == Heard::kEnded) {
        int status = 0;
        const bool known = reap(&status, deadlineFromNow());
        char what[96];
        describeEnd(known, status, what, sizeof what);
        printf("The remover of %s ended (%s) before the file was ready\n", shown.c_str(), what);
        // What it may have made goes; the client is still the run's user.
        if (!base_.empty() && removePrivateFile(base_, EntryId{}, owner_) != 0 && errno != ENOENT)
            printf("%s stays: %s\n", shown.c_str(), strerror(errno));
    } else if (heard == Heard::kStopped) {
        // It makes and removes its file when it continues, once it reads the end of the socket.
        printf("The remover of %s (process %d) is stopped before the file was ready\n", shown.c_str(),
               static_cast<int>(removerPid_));
    } else {
        printf("The remover of %s (process %d) did not answer within %d seconds\n", shown.c_str(),
               static_cast<int>(removerPid_), kRemoverWaitSeconds);
    }
    forgetRemover();
    base_.clear();
    if (rootsRun_) return RC_TEMP_FILE_FAILED;
    printf("The client makes and removes the file itself\n");
    return makeItself();
}

int PrivateTempFile::makeItself() {
    FolderHandle tmp;
    const char* call = "open";
    const bool folderOpen = tmp.open(kTempFolder, FolderWalk::kRootLinks) == kWalkOk;
    if (!folderOpen || createPrivateFile(tmp, nullptr, &base_, &made_, &call) != 0) {
        tellNotMade(call, folderOpen ? kTempTemplate : kTempFolder, errno);
        base_.clear();
        return RC_TEMP_FILE_FAILED;
    }
    selfMade_ = true;
    utFormat(name_, sizeof name_, "%s/%s", kTempFolder, base_.c_str());
    return RC_OK;
}

void PrivateTempFile::forgetRemover() {
    if (removerEnd_ >= 0) close(removerEnd_);
    removerEnd_ = -1;
    removerPid_ = 0;
    remover_.release();
}
