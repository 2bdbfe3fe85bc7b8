// The start of a session's service (see plugstart.h): the private files in /tmp, the switcher,
// the listener and the wait for the service's connection, and the init exchange. Every
// descriptor opened here is close-on-exec; the only ones a child gets are the start-up log as
// its standard output and error.

#include "plugin/plugstart.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/unx/childsettings.h"
#include "common/unx/folderhandle.h"
#include "common/unx/pkspawn.h"
#include "common/unx/takeonuser.h"
#include "common/ut/bounded.h"
#include "common/ut/shownname.h"
#include "plugin/plugend.h"
#include "plugin/plugmessage.h"
#include "plugin/plugpeer.h"
#include "plugin/plugplan.h"
#include "plugin/plugtable.h"
#include "plugin/plugtrace.h"
#include "verbs/verbframe.h"

extern char** environ;

using namespace verbs;

namespace {

// The engine's warning 132, as the service gives it for a trace file it cannot open; the plug-in
// reads no message catalog in root's host.
constexpr char kTraceNotUsedText[] = "The trace file could not be used; the run goes on without a trace.";
constexpr char kTempTemplate[] = "/tmp/kyvswitchXXXXXX";
constexpr char kLogTemplate[] = "/tmp/kyv.logXXXXXX";
// The folder of both, and the stems of their names there.
constexpr char kTempFolder[] = "/tmp";
constexpr char kTempStem[] = "kyvswitch";
constexpr char kLogStem[] = "kyv.log";
// The longest a start takes: reading the preferences (within the engine's bound for a text
// store), then the wait for the service to connect and to reply to its init request, in all,
// counted from the start's beginning. A normal start (switcher, start script, the
// service's start-up, the engine's set-up) takes well under a second, a few on a loaded
// machine with a sanitizer build; a service that stops before connecting or before its reply
// must not hold the host (and every later session's start) for ever.
constexpr int kStartDeadlineSeconds = 30;

// Creates a private file stem + six random characters in /tmp (a folder every user may add
// to: through its handle, O_EXCL, 0600, close-on-exec) and hands it to the user through its
// descriptor, its mode first, then its owner. The file's path goes into name[size] (room for
// the template) and its identity into *made. Returns the descriptor, or -1 with *step naming
// what failed.
int makePrivateFile(FolderHandle& tmp, const char* stem, uid_t uid, gid_t gid, char* name, size_t size, EntryId* made,
                    const char** step) {
    std::string base;
    const int fd = tmp.createUnique(stem, O_RDWR, 0600, &base);
    if (fd < 0) {
        *step = "mkstemp";
        return -1;
    }
    utFormat(name, size, "%s/%s", kTempFolder, base.c_str());
    struct stat st;
    if (fstat(fd, &st) != 0 || tmp.handOver(fd, static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0600) != 0) {
        *step = "chmod";
    } else if (tmp.handOver(fd, uid, gid, 0600) != 0) {
        *step = "chown";
    } else {
        *step = "";
        *made = entryIdOf(st);
        return fd;
    }
    const int err = errno;
    close(fd);
    (void)tmp.remove(base.c_str());
    errno = err;
    return -1;
}

// Starts the switcher (args[0] its name; the program the file of programFd, which openSwitcher
// checked) with /dev/null as its standard input, the start-up log as its standard
// output and error, and servicePath, the service's search path (the ini folder in front of the
// host's PATH), in a variable of its own, which kyvswitch makes the service's PATH once it has
// taken on the mail user: until then the switcher searches the host's PATH, of which a host of
// root's gives it only root's folders (the spawn helper's rule); the host's own descriptors and
// environment stay as they were. It crosses the boundary (it becomes the mail server's user, who
// may trace the service): it keeps no other descriptor of the host's, close-on-exec or not, and
// leads a session of its own, so that neither it nor anything the start runs holds the host's
// terminal, as a descriptor or as its controlling terminal, nor a file root opened. Its session
// is also its process group, from before its program loads, so that everything the start runs
// (the start script's own children too) can be ended with it; the host's terminal signals stay
// the host's.
pid_t startSwitcher(const std::vector<std::string>& args, int programFd, int logFd, const std::string& servicePath,
                    ChildHandle* child, int* err) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::string serviceEntry = PK_SERVICE_PATH_VARIABLE "=" + servicePath;
    std::vector<char*> envp(pkVariablesWith(environ, &serviceEntry[0], nullptr, 0) + 1);
    (void)pkVariablesWith(environ, &serviceEntry[0], envp.data(), envp.size());

    SpawnSetup setup;
    setup.stdFds[1] = logFd;
    setup.stdFds[2] = logFd;
    setup.envp = envp.data();
    setup.programFd = programFd;
    const pid_t pid = SpawnAcross(argv.data(), setup, child);
    *err = pid < 0 ? errno : 0;
    return pid;
}

// The message of a start that made no process (err: why): on a kernel without process handles,
// a host that reaps its children is refused the start (the spawn helper's ENOSYS), since the
// service could be held only by its number, which is free the moment it ends. The switcher is
// loaded through programFd, the descriptor of the file openSwitcher found at switcher: a load
// that fails with ENOENT lacked the interpreter that file names, never the file itself.
void tellStartNotMade(char* msgBuffer, int err, const std::string& switcher, int programFd) {
    if (err == ENOENT) {
        const ShownName shown(switcher.c_str());
        char interpreter[kProgramInterpreterSize];
        if (pkProgramInterpreter(programFd, interpreter, sizeof interpreter))
            tellHost(msgBuffer,
                     "The WYQ for Kyvora plugin's switcher %s cannot be started: its interpreter %s was not found.\n",
                     shown.text, ShownName(interpreter).text);
        else
            tellHost(msgBuffer,
                     "The WYQ for Kyvora plugin's switcher %s cannot be started: its interpreter was not found.\n",
                     shown.text);
        return;
    }
    if (err == ENOSYS && !pkProcessHandlesGiven()) {
        tellHost(msgBuffer,
                 "The WYQ for Kyvora plugin's service was not started: this kernel gives no process handle and the "
                 "host reaps its children, so the plug-in could not tell the service from another process that takes "
                 "its number.\n");
        return;
    }
    tellHost(msgBuffer, "Unable to create child process for WYQ plugin, errno = %d.\n", err);
}

// Fixes the start's deadline, kStartDeadlineSeconds from now, and bounds the session's reads
// and writes by it.
void fixStartDeadline(piKyvUNXThreadGlobal* session) {
    session->deadline = deadlineAfter(kStartDeadlineSeconds * 1000);
    session->bounded = 1;
}

// Holds the processes that serve the service's connection while it proves who they are: those of
// the service's user that hold its peer socket (peerSocket, its inode) now, each by a handle
// taken before the look at it (pkHoldSocketHolders), within the look's bound: one not found is
// told as one that could not be held.
void holdServingProcesses(piKyvUNXThreadGlobal* session, unsigned long peerSocket, uid_t user) {
    // The service is the start's process or below it, unless it left: looked for there first,
    // then in the start's session.
    SocketHolderLook look;
    const size_t held =
        pkHoldSocketHolders(peerSocket, user, session->serving, kMaxServingProcesses, session->child.pid(), &look);
    PLUG_TRACE("The service's socket %lu is held by %d processes of uid %d, the first %d%s\n", peerSocket,
               static_cast<int>(held), static_cast<int>(user), static_cast<int>(session->serving[0].pid()),
               look.endedAtBound ? "; the look for the serving process ended at its bound" : "");
}

// The wait for the service's connection (a listener ready within 1 s, again and again while
// the child runs), within the start's deadline: a child that stops without ending (or never
// connects) is killed and reaped once it passed. The child is looked at on every pass,
// whatever woke the wait, so that connections of others can never keep a failed start
// waiting. Returns the connected socket, or -1 with *rc set.
int waitForService(piKyvUNXThreadGlobal* session, int listener, uid_t expectedOwner, char* msgBuffer, int* rc) {
    for (;;) {
        reapLeftChildren();
        if (childEnded(session, msgBuffer, rc)) return -1;
        const int left = millisecondsUntil(session->deadline);
        if (left == 0) {
            PLUG_TRACE("No connection within %d seconds: ending child %d\n", kStartDeadlineSeconds,
                       static_cast<int>(session->child.pid()));
            endChild(session, 0, Leftovers::kEnd);
            tellHost(msgBuffer, "The WYQ for Kyvora plugin's service did not connect within %d seconds and %s.\n",
                     kStartDeadlineSeconds, howEnded(session));
            *rc = PIKYV_RC_CHILD;
            return -1;
        }
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(listener, &ready);
        timeval timeout{1, 0};
        if (left < 1000) timeout = timeval{0, static_cast<suseconds_t>(left) * 1000};
        const int selected = select(listener + 1, &ready, nullptr, nullptr, &timeout);
        if (selected < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            tellHost(msgBuffer, "select error %d %s\n", err, strerror(err));
            *rc = PIKYV_RC_SOCKET;
            return -1;
        }
        if (selected > 0) {
            const int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) {
                tellHost(msgBuffer, "accept returned %d\n", conn);
                *rc = PIKYV_RC_SOCKET;
                return -1;
            }
            uid_t owner = static_cast<uid_t>(-1);
            unsigned long peerSocket = 0;
            const int found = loopbackPeerOwner(conn, &owner, &peerSocket);
            PLUG_TRACE("Connection whose socket belongs to uid %d (found %d), the service's user is %d\n",
                       static_cast<int>(owner), found, static_cast<int>(expectedOwner));
            if (found == 0 && owner == expectedOwner) {
                holdServingProcesses(session, peerSocket, expectedOwner);
                return conn;
            }
            // Anyone on this host may connect first: only the session's service is served.
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            getpeername(conn, reinterpret_cast<sockaddr*>(&peer), &length);
            PLUG_TRACE("Refused a connection from %s port %d: not the service of this session\n",
                       inet_ntoa(peer.sin_addr), ntohs(peer.sin_port));
            close(conn);
        }
    }
}

// The listener on the loopback address; -1 and the code with the message written.
int openListener(char* msgBuffer, std::string* portText, int* rc) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        tellHost(msgBuffer, "Unable to open socket, Errno = %d\n", errno);
        *rc = PIKYV_RC_SOCKET;
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        tellHost(msgBuffer, "Unable to bind socket %d\n", errno);
        close(listener);
        *rc = PIKYV_RC_SOCKET;
        return -1;
    }
    socklen_t length = sizeof address;
    const int named = getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    if (named != 0) {
        tellHost(msgBuffer, "Unable to get a port %d\n", named);
        close(listener);
        *rc = PIKYV_RC_SOCKET;
        return -1;
    }
    PLUG_TRACE("Server port Number = %d\n", ntohs(address.sin_port));
    if (listen(listener, 3) != 0) {
        tellHost(msgBuffer, "Unable to listen\n");
        close(listener);
        *rc = PIKYV_RC_SOCKET;
        return -1;
    }
    *portText = std::to_string(ntohs(address.sin_port));
    return listener;
}

}  // namespace

int startSession(piKyvUNXThreadGlobal* session, piKyvInitIn_t* in, piKyvInitOut_t* out) {
    char* msgBuffer = in->msgBuffer;
    session->buffer = static_cast<unsigned char*>(malloc(kMaxFrame));
    if (session->buffer == nullptr) {
        tellHost(msgBuffer, "Unable to malloc buffer storage\n");
        return PIKYV_RC_NO_MEMORY;
    }
    utCopy(session->tempName, sizeof session->tempName, kTempTemplate);

    // The start's deadline counts from here: the reading of the preferences is part of the start.
    fixStartDeadline(session);
    StartPlan plan;
    int rc = planServiceStart(in, &plan);
    if (rc == 0) rc = beginTrace(plan.traceFile, plan.uid, plan.gid, msgBuffer);
    if (rc != 0) return rc;
    std::string portText;
    const int listener = openListener(msgBuffer, &portText, &rc);
    if (listener < 0) return rc;
    // The service's PATH: the ini folder in front of the host's.
    const char* oldPath = getenv("PATH");
    const std::string servicePath = plan.iniDir + ":" + (oldPath != nullptr ? oldPath : "");

    const char* step = "";
    FolderHandle tmp;
    if (tmp.open(kTempFolder, FolderWalk::kRootLinks) != kWalkOk) {
        const int err = errno;
        tellHost(msgBuffer, "mkstemp for %s failed\n", session->tempName);
        PLUG_TRACE("The folder %s cannot be opened: %s\n", kTempFolder, strerror(err));
        session->tempName[0] = '\0';
        close(listener);
        return PIKYV_RC_TEMP_FILE;
    }
    const int tempFd = makePrivateFile(tmp, kTempStem, plan.uid, plan.gid, session->tempName, sizeof session->tempName,
                                       &session->tempId, &step);
    if (tempFd < 0) {
        const int err = errno;
        if (strcmp(step, "mkstemp") == 0) tellHost(msgBuffer, "mkstemp for %s failed\n", session->tempName);
        else if (strcmp(step, "chown") == 0)
            tellHost(msgBuffer, "chown for %s to %d failed with %d, %d, %s\n", session->tempName,
                     static_cast<int>(plan.uid), static_cast<int>(plan.gid), err, strerror(err));
        else tellHost(msgBuffer, "chmod for %s failed with %d, %s\n", session->tempName, err, strerror(err));
        session->tempName[0] = '\0';
        close(listener);
        return PIKYV_RC_TEMP_FILE;
    }
    close(tempFd);

    char logName[sizeof kLogTemplate];
    utCopy(logName, sizeof logName, kLogTemplate);
    EntryId logId{};
    const int logFd = makePrivateFile(tmp, kLogStem, plan.uid, plan.gid, logName, sizeof logName, &logId, &step);
    if (logFd < 0) {
        const int err = errno;
        PLUG_TRACE("Unable to create logfile %s %s\n", "kyv.logXXXXXX", strerror(err));
        tellHost(msgBuffer, "Unable to create logfile %s, %s\n", "kyv.logXXXXXX", strerror(err));
        close(listener);
        return PIKYV_RC_TEMP_FILE;
    }
    utCopy(out->logFileName, sizeof out->logFileName, logName);

    const std::vector<std::string> args = {
        plan.switcher,   plan.servicePath, portText, std::to_string(plan.uid), std::to_string(plan.gid),
        plan.serviceDir, session->tempName};
    // A host of root's has the service run as its user (checkHostsPower); any other host, as
    // itself: what ends the service signals with that user's rights.
    const uid_t expectedOwner = pkRunsAsRoot() ? plan.uid : getuid();
    session->serviceUser = expectedOwner;
    int err = 0;
    const pid_t started = startSwitcher(args, plan.switcherFd.get(), logFd, servicePath, &session->child, &err);
    close(logFd);
    if (started < 0) {
        tellStartNotMade(msgBuffer, err, plan.switcher, plan.switcherFd.get());
        close(listener);
        return PIKYV_RC_CHILD;
    }

    session->sock = waitForService(session, listener, expectedOwner, msgBuffer, &rc);
    close(listener);
    if (session->sock < 0) return rc;

    // The service gets the names made absolute, as the switcher did.
    piKyvInitIn_t named = *in;
    utCopy(named.hostDir, sizeof named.hostDir, plan.hostDir.c_str());
    utCopy(named.serviceDir, sizeof named.serviceDir, plan.serviceDir.c_str());
    utCopy(named.traceFile, sizeof named.traceFile, plan.traceFile.c_str());
    // The init exchange (status verbs relayed on the way) keeps the start's deadline; a service
    // that stops after connecting is ended once it passed.
    int sent = 0;
    if (!sendFrame(session, writeInit(session->buffer, named), &sent)) {
        out->initRc = static_cast<uint16_t>(sent);
        rc = PIKYV_RC_VERB_IO;
    } else {
        session->statusPending = 0;
        rc = RecvSendRep(session, msgBuffer);
        if (rc == -1) rc = PIKYV_RC_VERB_IO;
        out->initRc = static_cast<uint16_t>(rc);
        // A trace file that could not be used is told after the service's own text, as the
        // service's engine tells one it cannot open (its warning 132), and the session goes on.
        if (rc != PIKYV_RC_VERB_IO && !plan.traceRefusal.empty() && msgBuffer != nullptr) {
            const size_t used = strnlen(msgBuffer, kMessageRoom);
            utFormat(msgBuffer + used, kMessageRoom - used, "%sZLD0132W %s\n", plan.traceRefusal.c_str(),
                     kTraceNotUsedText);
        }
    }
    if (rc == PIKYV_RC_VERB_IO && millisecondsUntil(session->deadline) == 0) {
        PLUG_TRACE("No init reply within %d seconds: ending child %d\n", kStartDeadlineSeconds,
                   static_cast<int>(session->child.pid()));
        endChild(session, 0, Leftovers::kEnd);
        tellHost(msgBuffer,
                 "The WYQ for Kyvora plugin's service did not reply to its init request within %d seconds of its "
                 "start and %s.\n",
                 kStartDeadlineSeconds, howEnded(session));
        rc = PIKYV_RC_CHILD;
        out->initRc = static_cast<uint16_t>(rc);
    }
    // The session's later calls wait as long as their operation runs. A start's process that has
    // ended by now left the service running in the background (or the start failed).
    session->bounded = 0;
    session->startEndedEarly = session->child.state() != ChildState::kRuns ? 1 : 0;
    // Its name in /tmp: what follows "/tmp/".
    if (rc == 0) (void)tmp.removeEntry(logName + sizeof kTempFolder, logId);
    return rc;
}
