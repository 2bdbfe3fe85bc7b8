// The plug-in's exports to its host: the start of a session's service process (listener,
// temporary and start-up log files, the switcher, the wait for the service's connection) and
// one verb exchange per session call. Every descriptor opened here is close-on-exec; the only
// ones a child gets are the start-up log as its standard output and error.

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/nls/nls.h"
#include "common/unx/capabilities.h"
#include "common/unx/childsettings.h"
#include "common/unx/pathwalk.h"
#include "common/unx/pkspawn.h"
#include "common/unx/rootonly.h"
#include "common/unx/takeonuser.h"
#include "common/ut/bounded.h"
#include "common/ut/scoped.h"
#include "common/ut/shownname.h"
#include "common/ut/trace.h"
#include "common/ut/traceguard.h"
#include "pihost.h"
#include "plugin/piexports.h"
#include "plugin/plugpeer.h"
#include "plugin/plugsession.h"
#include "plugin/plugtrace.h"
#include "piadapter/pikeyword.h"
#include "piadapter/pisessions.h"
#include "verbs/verbframe.h"

extern char** environ;

TrFlag TR_KYV;
const TrClass PluginClassTable[] = {
    {"KYV", &TR_KYV, 0},
    {nullptr, nullptr, 0},
};

piKyvUNXThreadGlobal* UNXThreadGlobalP = nullptr;

using namespace verbs;

namespace {

constexpr size_t kMessageRoom = 4862;  // the plug-in is not told the room of the host's buffers
// The engine's warning 132, as the service gives it for a trace file it cannot open; the plug-in
// reads no message catalog in root's host.
constexpr char kTraceNotUsedText[] = "The trace file could not be used; the run goes on without a trace.";
constexpr char kDefaultConfig[] = "/opt/selkar/vkr/client/kyvora/bin/kyvqrt.cfg";
constexpr char kDefaultInstallPath[] = "/opt/orvex/pemra/bin";
constexpr char kServiceName[] = "qrtkyvp";
constexpr char kIniName[] = "telva.ini";
// The switcher's folder below the host's folder, and its name there.
constexpr char kPluginsFolder[] = "/plugins";
constexpr char kSwitcherName[] = "kyvswitch";
constexpr char kTempTemplate[] = "/tmp/kyvswitchXXXXXX";
constexpr char kLogTemplate[] = "/tmp/kyv.logXXXXXX";
// The folder of both, and the stems of their names there.
constexpr char kTempFolder[] = "/tmp";
constexpr char kTempStem[] = "kyvswitch";
constexpr char kLogStem[] = "kyv.log";
// The mail server's start script (B/qrtkyvp -> tools/startup) runs the program of the same
// name from the mail server's library folder, which lies here from its program folder B.
constexpr char kStartedFromBin[] = "../telva/latest/linux/";
// The longest a start takes: reading the preferences (within the engine's bound for a text
// store), then the wait for the service to connect and to reply to its init request, in all,
// counted from the start's beginning. A normal start (switcher, start script, the
// service's start-up, the engine's set-up) takes well under a second, a few on a loaded
// machine with a sanitizer build; a service that stops before connecting or before its reply
// must not hold the host (and every later session's start) for ever.
constexpr int kStartDeadlineSeconds = 30;
// After the start a call waits for its service as long as the service runs (a backup may take
// hours), but a stopped service (a stop signal, or a tracer's hold) must not hold the call, nor,
// with a host that makes one call at a time, every later call and session of the host. The
// watch looks at the process group the start made, not only at its first process: the start
// script may run the service as its child rather than with exec, and the service may start
// helpers that it waits for. A group seen with a stopped process on every pass of the wait (a
// pass a second) for this long is ended. A pass reads /proc within a bound, whatever the mail
// user keeps (ChildHandle::groupStopped): on a machine with more processes than a pass reads, a
// stopped process of the group outside the start's tree is found some passes later, and counted
// from then. A stop of a few seconds passes; nothing the service sends renews the count. A
// process of the service's user that leaves the group escapes the watch, as a service that runs
// without answering does: the watch is about a stopped service, not a silent one.
constexpr int kStoppedServiceSeconds = 10;
// How long a service whose connection is lost may take to end by itself (a killed one is gone
// at once; one that found its connection closed flushes its output first) before its process
// group is ended.
constexpr int kLostServiceGraceMs = 1000;
// How long the plug-in waits for the end of a child it killed to show (at once, but for one
// whose end a tracer holds).
constexpr int kReapAfterKillMs = 1000;

// The start's processes of ended sessions whose end could not be taken when their session ended
// (an end that could not signal their group, which must keep its number while the session's text
// names it; or one whose end did not show within kReapAfterKillMs), held by their handles, never
// released unreaped: their numbers, and their groups', stay their own while held. Every later
// init and term, and every pass of a session's waits, takes the ends that show, without waiting
// (reapLeftChildren), so no ended process of a session stands as a zombie of the host for long.
// Guarded by gLeftChildrenMutex: sessions run on the host's threads.
std::mutex gLeftChildrenMutex;
std::vector<ChildHandle> gLeftChildren;

void message(char* msgBuffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
void message(char* msgBuffer, const char* format, ...) {
    if (msgBuffer == nullptr) return;
    va_list args;
    va_start(args, format);
    utFormatV(msgBuffer, kMessageRoom, format, args);
    va_end(args);
}

// The session at a handle, or null.
piKyvUNXThreadGlobal* findSession(uint32_t handle) {
    if (piKyvglobalObjP == nullptr) return nullptr;
    return static_cast<piKyvUNXThreadGlobal*>(piKyvglobalObjP->getElement(static_cast<int>(handle)));
}

// The trace belongs to one session at a time. The trace object is process-wide: each init ends
// the trace an earlier session began (its file closed, its flags off) before it begins its own,
// or none, and the end of the session that began it (its term, or its failed init) ends it.
// gTraceMutex guards the owner and the trace's begin and end against another session's term on
// another thread.
std::mutex gTraceMutex;
const piKyvUNXThreadGlobal* gTraceSession = nullptr;

// Ends the plug-in's trace. The caller holds gTraceMutex.
void endTraceLocked() {
    TR_KYV = 0;
    trClose(1);
    gTraceSession = nullptr;
}

// Releases a session's state and its slot; closes what it holds, its trace included.
void releaseSession(piKyvUNXThreadGlobal* session) {
    if (session == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(gTraceMutex);
        if (gTraceSession == session) endTraceLocked();
    }
    if (session->sock >= 0) close(session->sock);
    if (piKyvglobalObjP != nullptr && session->slot >= 0) piKyvglobalObjP->removeElement(session->slot);
    free(session->buffer);
    if (UNXThreadGlobalP == session) UNXThreadGlobalP = nullptr;
    delete session;
}

// Creates a private file stem + six random characters in /tmp (a folder every user may add
// to: through its handle, O_EXCL, 0600, close-on-exec) and hands it to the user through its
// descriptor, its mode first, then its owner. The file's path goes into name[size] (room for
// the template) and its identity into *made. Returns the descriptor, or -1 with *step naming
// what failed.
int makePrivateFile(FolderHandle& tmp, const char* stem, uid_t uid, gid_t gid, char* name, size_t size,
                    EntryId* made, const char** step) {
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

// Removes the session's temporary file while it is the one made for it (what the service's
// user put at its name in /tmp meanwhile stays), and forgets it. Called only once the child
// has ended: the service removes the file by name at its own end, however the session ends,
// so it must come first (a name freed here could be made anew for another session).
void removeTempFile(piKyvUNXThreadGlobal* session) {
    if (session->tempId.ino == 0) return;
    FolderHandle tmp;
    std::string base;
    if (tmp.openFolderOf(session->tempName, FolderWalk::kRootLinks, &base) == kWalkOk)
        (void)tmp.removeEntry(base.c_str(), session->tempId);
    session->tempId = EntryId();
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
    static const char kServicePathEntry[] = PK_SERVICE_PATH_VARIABLE "=";
    std::vector<std::string> envText;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (strncmp(*entry, kServicePathEntry, sizeof kServicePathEntry - 1) != 0) envText.push_back(*entry);
    envText.push_back(kServicePathEntry + servicePath);
    std::vector<char*> envp;
    for (const std::string& entry : envText) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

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
            message(msgBuffer,
                    "The WYQ for Kyvora plugin's switcher %s cannot be started: its interpreter %s was not found.\n",
                    shown.text, ShownName(interpreter).text);
        else
            message(msgBuffer,
                    "The WYQ for Kyvora plugin's switcher %s cannot be started: its interpreter was not found.\n",
                    shown.text);
        return;
    }
    if (err == ENOSYS && !pkProcessHandlesGiven()) {
        message(msgBuffer,
                "The WYQ for Kyvora plugin's service was not started: this kernel gives no process handle and the "
                "host reaps its children, so the plug-in could not tell the service from another process that takes "
                "its number.\n");
        return;
    }
    message(msgBuffer, "Unable to create child process for WYQ plugin, errno = %d.\n", err);
}

// Tells the trace, once a session, that the host reaps its children or took the child's end:
// the child's number, and its process group's, may then be another process's, so the group is
// neither looked at nor signalled any more and the child is ended through its handle alone.
void noteHostReaps(piKyvUNXThreadGlobal* session, pid_t pid) {
    if (session->hostReapsTold != 0) return;
    session->hostReapsTold = 1;
    PLUG_TRACE(
        "The host reaps its children or took the end of child %d: its process group is neither looked at nor "
        "signalled, and the child is ended through its handle alone\n",
        static_cast<int>(pid));
}

// Takes, without waiting, the ends that show of the start's processes that ended sessions left
// (gLeftChildren), and of the signallers that earlier ends killed (pkReapEndedSignallers).
void reapLeftChildren() {
    {
        const std::lock_guard<std::mutex> hold(gLeftChildrenMutex);
        for (size_t leftIdx = 0; leftIdx < gLeftChildren.size();) {
            int status = 0;
            if (gLeftChildren[leftIdx].reap(&status, 0) == 0) {
                ++leftIdx;
                continue;
            }
            gLeftChildren.erase(gLeftChildren.begin() + static_cast<std::ptrdiff_t>(leftIdx));
        }
    }
    (void)pkReapEndedSignallers();
}

// Takes the end of the session's child within waitMs, or holds the child in gLeftChildren until a
// later call takes it: where the last end of the service could not signal its group (unsentGroup:
// the group's number must stay its own while the text names it; its end, where it has ended, is
// read without taking it), or where its end does not show by then. 1 with *status when its end
// was seen (taken, or read while it is held); 0 held, its end not seen; -1 no end to take (the
// host took it). The session no longer holds the child afterwards.
int reapOrHold(piKyvUNXThreadGlobal* session, int* status, int waitMs) {
    const pid_t pid = session->child.pid();
    int reaped = 0;
    if (session->unsentGroup > 0) reaped = session->child.endStatus(status) ? 1 : 0;
    else reaped = session->child.reap(status, waitMs);
    if (!session->child.held()) return reaped;
    PLUG_TRACE("Child %d is held until a later start or end of a session takes its end%s\n", static_cast<int>(pid),
               session->unsentGroup > 0 ? ": its process group could not be signalled" : "");
    const std::lock_guard<std::mutex> hold(gLeftChildrenMutex);
    gLeftChildren.push_back(std::move(session->child));
    session->child.release();
    return reaped;
}

// The one place that ends the service: kills the process group that the session's child leads,
// where it is surely still the child's, else the child alone (ChildHandle::endGroup), and every
// process that serves the connection through its handle (the group's signal does not reach a
// serving process where only the child was signalled, nor one that left the group), each only
// while it still runs wholly as the service's user: one that took on another user's ids (a
// set-user-id program it ran) is left, and the first such is kept for the messages. All of it
// goes with the service user's rights alone, through one signaller (pkEndHeld), so that the
// kernel refuses, as each signal is sent, every process that user could not signal itself (a
// process of the group that took on another user's ids wholly is left); the start's process
// while it is still root's switcher is ended by root. Where no signaller could send (the user
// stopped or killed it: kFailed), what was to be signalled is kept in the session for the texts
// (unsentGroup or unsentChild, unsentServing), until the next end replaces it. Says how the group
// was reached.
ChildKill killService(piKyvUNXThreadGlobal* session) {
    const pid_t pid = session->child.pid();
    ProcessKill kills[kMaxServingProcesses];
    uid_t otherUsers[kMaxServingProcesses] = {};
    const ChildKill reached = pkEndHeld(session->serviceUser, session->child.held() ? &session->child : nullptr,
                                        session->serving, kMaxServingProcesses, kills, otherUsers);
    const int err = errno;
    if (reached == ChildKill::kFailed)
        PLUG_TRACE("The process group of child %d could not be signalled with the rights of uid %d: %s\n",
                   static_cast<int>(pid), static_cast<int>(session->serviceUser), strerror(err));
    else if (pid > 0 && reached != ChildKill::kGroup)
        noteHostReaps(session, pid);
    // What this end could not send is left, and named: the group where it was to be signalled
    // (HeldSignals targets it while the child is not reaped and the host does not reap its
    // children), else the child alone.
    const pid_t group = reached == ChildKill::kFailed && !pkChildrenReapedBySystem() ? pid : 0;
    const pid_t alone = reached == ChildKill::kFailed && group == 0 ? pid : 0;
    bool changed = group != session->unsentGroup || alone != session->unsentChild;
    session->unsentGroup = group;
    session->unsentChild = alone;
    for (size_t servingIdx = 0; servingIdx < kMaxServingProcesses; ++servingIdx) {
        const ProcessHandle& serving = session->serving[servingIdx];
        const pid_t unsent = kills[servingIdx] == ProcessKill::kFailed ? serving.pid() : 0;
        changed = changed || unsent != session->unsentServing[servingIdx];
        session->unsentServing[servingIdx] = unsent;
        if (unsent > 0)
            PLUG_TRACE("The serving process %d could not be signalled with the rights of uid %d: %s\n",
                       static_cast<int>(unsent), static_cast<int>(session->serviceUser), strerror(err));
        if (kills[servingIdx] != ProcessKill::kOtherUser) continue;
        PLUG_TRACE("The serving process %d runs as uid %d now, not as the service's uid %d: it is left\n",
                   static_cast<int>(serving.pid()), static_cast<int>(otherUsers[servingIdx]),
                   static_cast<int>(serving.user()));
        if (session->leftServingPid > 0) continue;
        session->leftServingPid = serving.pid();
        session->leftServingUid = otherUsers[servingIdx];
        changed = true;
    }
    if (changed) session->leftToldOnStderr = 0;
    return reached;
}

// Whether a serving process is held.
bool servingHeld(const piKyvUNXThreadGlobal* session) {
    for (const ProcessHandle& serving : session->serving)
        if (serving.held()) return true;
    return false;
}

// The serving process that has ended (the first one found) into *pid, and how into *status
// (*seen false where that could not be read); false when none has.
bool servingEnded(const piKyvUNXThreadGlobal* session, pid_t* pid, int* status, bool* seen) {
    for (const ProcessHandle& serving : session->serving) {
        if (!serving.held()) continue;
        int shown = 0;
        const ProcessEnd end = serving.end(&shown);
        if (end == ProcessEnd::kRuns) continue;
        *pid = serving.pid();
        *seen = end == ProcessEnd::kEnded;
        *status = *seen ? shown : 0;
        return true;
    }
    return false;
}

// Whether a serving process has ended by deadline (looked at every 10 ms until then): the first
// one found, and how it ended, as servingEnded gives them.
bool awaitServingEnd(const piKyvUNXThreadGlobal* session, const timespec& deadline, pid_t* pid, int* status,
                     bool* seen) {
    for (;;) {
        if (servingEnded(session, pid, status, seen)) return true;
        const int left = millisecondsUntil(deadline);
        if (left == 0 || !servingHeld(session)) return false;
        usleep(static_cast<useconds_t>(left < 10 ? left : 10) * 1000);
    }
}

// How a child ended, for the messages: its wait status when its end was seen.
void describeEnd(bool seen, int status, char* out, size_t size) {
    if (!seen) utCopy(out, size, "its end not seen");
    else pkChildEndText(status, out, size);
}

// During the start: whether the child has ended; then *rc is 5607 and the message names the
// process and how it ended. What it left in its process group (a start script's own children)
// is ended with it.
bool childEnded(piKyvUNXThreadGlobal* session, char* msgBuffer, int* rc) {
    const ChildState state = session->child.state();
    // Nothing held tells no end.
    if (state == ChildState::kRuns || state == ChildState::kNone) return false;
    const pid_t pid = session->child.pid();
    int status = 0;
    bool seen = false;
    if (state == ChildState::kEnded) {
        (void)killService(session);
        seen = reapOrHold(session, &status, kReapAfterKillMs) == 1;
        PLUG_TRACE("waitpid returned %d\n", seen ? static_cast<int>(pid) : -1);
        PLUG_TRACE("status %d\n", status);
    } else {
        noteHostReaps(session, pid);
    }
    session->child.release();
    char how[96];
    describeEnd(seen, status, how, sizeof how);
    message(msgBuffer, "The WYQ for Kyvora plugin's service (process %d) ended before it connected: %s.\n",
            static_cast<int>(pid), how);
    *rc = PIKYV_RC_CHILD;
    return true;
}

// What endChild does with the rest of the child's process group when the child ended by
// itself: a session's normal end leaves it; a failed start ends it.
enum class Leftovers { kLeave, kEnd };

// How endChild found the child's end: its wait status, whether it ended by itself (else it was
// killed there), and whether its end was seen at all (not for one the host reaped, nor for a
// killed one whose end a tracer holds).
struct ChildEnd {
    int status = 0;
    bool byItself = false;
    bool seen = false;
};

// Ends the service process: gives it up to waitMs to end by itself (after the term verb it
// closes its connection and exits), then kills its whole process group; when it ended by
// itself, the rest of its group as leftovers says. The process is reaped, but for one the host
// reaped; one whose group an end could not signal, or a killed one whose end does not show
// within kReapAfterKillMs (the signal could not be sent, or a tracer holds its end), is held
// until a later call takes its end (reapOrHold), rather than holding the caller or being released
// unreaped. The session no longer holds the child afterwards.
ChildEnd endChild(piKyvUNXThreadGlobal* session, int waitMs, Leftovers leftovers) {
    ChildEnd end;
    if (!session->child.held()) return end;
    const pid_t pid = session->child.pid();
    const ChildState state = session->child.awaitEnd(waitMs);
    if (state == ChildState::kEnded) {
        if (leftovers == Leftovers::kEnd) (void)killService(session);
        end.seen = reapOrHold(session, &end.status, kReapAfterKillMs) == 1;
        end.byItself = true;
    } else if (state == ChildState::kRuns) {
        PLUG_TRACE("About to kill child %d\n", static_cast<int>(pid));
        (void)killService(session);
        const int reaped = reapOrHold(session, &end.status, kReapAfterKillMs);
        end.seen = reaped == 1;
        if (reaped < 0) noteHostReaps(session, pid);
    } else {
        // The host took its end: what serves the connection is still ended through its handles.
        if (leftovers == Leftovers::kEnd) (void)killService(session);
        noteHostReaps(session, pid);
        end.byItself = true;
    }
    session->child.release();
    PLUG_TRACE("Child status is %d\n", end.status);
    return end;
}

// Sends one frame of the session; false when it failed (sent is what SendVerb returned).
bool sendFrame(piKyvUNXThreadGlobal* session, size_t length, int* sent) {
    *sent = SendVerb(session, session->buffer, static_cast<unsigned short>(length > kMaxFrame ? 0 : length));
    return *sent != -1 && *sent != 0;
}

// Reads the reply of an export that takes its reply itself: 0 and the frame in the buffer,
// 5608 when the read failed or the frame does not decode, 5609 for another verb.
int readReply(piKyvUNXThreadGlobal* session, unsigned char verb, const char* exportName) {
    if (RecvVerb(session) < 0) return PIKYV_RC_VERB_IO;
    if (frameVerb(session->buffer) != verb) {
        PLUG_TRACE("Unexpected verb %d received on %s\n", frameVerb(session->buffer), exportName);
        return PIKYV_RC_UNEXPECTED_VERB;
    }
    return 0;
}

// Ends what is left of the session's service once its connection is lost (the service ended,
// was ended for a stop, the watch saw it end, or it closed its end): closes the connection, gives
// the child up to kLostServiceGraceMs to end by itself, ends its whole process group and every
// serving process, reaps the child and removes the temporary file (only now that the child has
// ended or was killed), at once: a host may never call term. The session then holds no process.
// The process the messages name, and how it ended, go into the session: the one the watch saw
// end; else a serving process that had ended by itself when the grace passed; else the first
// serving process held, which the plug-in ended; else the process the start made. Where the one
// named is the process the start made, its wait status, taken as it is reaped, tells how.
void endLostService(piKyvUNXThreadGlobal* session) {
    if (session->sock >= 0) {
        close(session->sock);
        session->sock = -1;
    }
    if (session->child.held() || servingHeld(session)) {
        // One grace for the start's process and the serving processes: a service killed closes its
        // connection a moment before its end shows.
        timespec graceEnd{};
        clock_gettime(CLOCK_MONOTONIC, &graceEnd);
        graceEnd.tv_sec += kLostServiceGraceMs / 1000;
        graceEnd.tv_nsec += (kLostServiceGraceMs % 1000) * 1000000L;
        if (graceEnd.tv_nsec >= 1000000000L) {
            graceEnd.tv_sec += 1;
            graceEnd.tv_nsec -= 1000000000L;
        }
        const pid_t start = session->child.pid();
        if (start > 0) (void)session->child.awaitEnd(kLostServiceGraceMs);
        pid_t named = 0;
        int status = 0;
        bool seen = false, byItself = false;
        if (session->endWatched != 0) {
            named = session->endedPid;
            status = session->endedStatus;
            seen = session->endedSeen != 0;
            byItself = true;
        } else if (awaitServingEnd(session, graceEnd, &named, &status, &seen)) {
            byItself = true;
        } else {
            for (const ProcessHandle& serving : session->serving)
                if (named == 0 && serving.held()) named = serving.pid();
        }
        ChildEnd end;
        if (start > 0) end = endChild(session, 0, Leftovers::kEnd);
        else (void)killService(session);
        if (named == 0 || named == start) {
            named = start;
            if (end.seen || !seen) {
                seen = end.seen;
                status = end.status;
            }
            byItself = byItself || end.byItself;
        }
        for (ProcessHandle& serving : session->serving) serving.release();
        session->endedPid = named;
        session->endedStatus = status;
        session->endedSeen = seen ? 1 : 0;
        session->endedByItself = byItself ? 1 : 0;
        session->endedStart = start;
    }
    removeTempFile(session);
}

// The name of user uid in the user data base, else its number.
std::string userName(uid_t uid) {
    const std::string name = pkUserName(uid);
    return name.empty() ? std::to_string(uid) : name;
}

// Appends to text (room for kMessageRoom) one line of what is left: process pid (a group where
// group), which what says, and the command that ends it.
void appendLeft(char* text, const char* what, pid_t pid, bool group) {
    const size_t used = strnlen(text, kMessageRoom);
    const int number = static_cast<int>(pid);
    if (group)
        utFormat(text + used, kMessageRoom - used,
                 "The WYQ for Kyvora plugin's service's process group %d %s; end it with kill -KILL -%d.\n", number, what,
                 number);
    else
        utFormat(text + used, kMessageRoom - used, "Process %d, %s; end it with kill -KILL %d.\n", number, what, number);
}

// What the ends of the session's service left into text (room for kMessageRoom; empty when
// nothing was left), a line for each, with the command that ends it: a serving process that no
// longer ran wholly as the service's user; the start's process group (or the start's process
// alone, where its group was not to be signalled) and each serving process that the last end
// could not signal because no signaller could send it.
void leftText(const piKyvUNXThreadGlobal* session, char* text) {
    text[0] = '\0';
    char what[kMessageRoom];
    if (session->leftServingPid > 0) {
        utFormat(what, sizeof what,
                 "which held the WYQ for Kyvora plugin's service's connection, runs as user %s now and was left",
                 ShownName(userName(session->leftServingUid).c_str()).text);
        appendLeft(text, what, session->leftServingPid, false);
    }
    const ShownName user(userName(session->serviceUser).c_str());
    if (session->unsentGroup > 0) {
        utFormat(what, sizeof what, "could not be ended with the rights of user %s and was left", user.text);
        appendLeft(text, what, session->unsentGroup, true);
    } else if (session->unsentChild > 0) {
        utFormat(what, sizeof what,
                 "which the WYQ for Kyvora plugin started for its service, could not be ended with the rights of user "
                 "%s and was left",
                 user.text);
        appendLeft(text, what, session->unsentChild, false);
    }
    for (const pid_t unsent : session->unsentServing) {
        if (unsent <= 0 || unsent == session->unsentGroup || unsent == session->unsentChild) continue;
        utFormat(what, sizeof what,
                 "which held the WYQ for Kyvora plugin's service's connection, could not be ended with the rights of "
                 "user %s and was left",
                 user.text);
        appendLeft(text, what, unsent, false);
    }
}

// Tells what the ends of the session's service left (leftText; nothing when nothing was left):
// appended to the message in msgBuffer; where the call has none (msgBuffer null: term, close, the
// query calls without a text), once as one line on the host's standard error (its lines joined;
// the user names in it shown escaped), until what was left changes. Traced either way.
void tellLeft(piKyvUNXThreadGlobal* session, char* msgBuffer) {
    char text[kMessageRoom];
    leftText(session, text);
    if (text[0] == '\0') return;
    PLUG_TRACE("Left by the end of the service: %s", text);
    if (msgBuffer != nullptr) {
        const size_t used = strnlen(msgBuffer, kMessageRoom);
        utCopy(msgBuffer + used, kMessageRoom - used, text);
        return;
    }
    if (session->leftToldOnStderr != 0) return;
    session->leftToldOnStderr = 1;
    size_t length = strnlen(text, sizeof text);
    for (size_t at = 0; at + 1 < length; ++at)
        if (text[at] == '\n') text[at] = ' ';
    const ssize_t written = write(STDERR_FILENO, text, length);
    (void)written;
}

// How the texts say what became of the start's process after an end: "could not be ended" where
// the last end could not signal it (tellLeft then names it), else "was ended".
const char* howEnded(const piKyvUNXThreadGlobal* session) {
    return session->unsentGroup > 0 || session->unsentChild > 0 ? "could not be ended" : "was ended";
}

// The code rc of an exchange that failed (msgBuffer may be null: not written). The one place
// every session call's failed exchange passes: when the connection was lost, what is left of
// the service is ended (endLostService), and the message says how the service ended, during
// this call or before it (an earlier call found it gone), naming the process that served it (and
// where the end could not be sent, that the service could not be ended), then what the ends left
// and how to end it (tellLeft: in msgBuffer, else on the host's standard error).
int exchangeFailed(piKyvUNXThreadGlobal* session, int rc, char* msgBuffer) {
    const bool endsNow = session->connectionLost != 0 && (session->child.held() || servingHeld(session));
    if (session->connectionLost != 0) endLostService(session);
    const int pid = static_cast<int>(session->endedPid);
    if (session->endedPid <= 0) return rc;
    const char* when = endsNow ? "during" : "before";
    if (session->stoppedEnded != 0 && session->leftPid > 0) {
        const int left = static_cast<int>(session->leftPid);
        message(msgBuffer,
                "The WYQ for Kyvora plugin's service was stopped for %d seconds: process %d was ended, but the stopped "
                "process %d of user %s was left; end it with kill -KILL %d.\n",
                kStoppedServiceSeconds, static_cast<int>(session->endedStart), left,
                ShownName(userName(session->leftUid).c_str()).text, left);
    } else if (session->stoppedEnded != 0) {
        message(msgBuffer, "The WYQ for Kyvora plugin's service (process %d) was stopped for %d seconds and %s.\n",
                static_cast<int>(session->stoppedPid), kStoppedServiceSeconds, howEnded(session));
    } else if (session->endedByItself != 0) {
        char how[96];
        describeEnd(session->endedSeen != 0, session->endedStatus, how, sizeof how);
        message(msgBuffer, "The WYQ for Kyvora plugin's service (process %d) ended %s the call: %s.\n", pid, when, how);
    } else {
        message(msgBuffer,
                "The WYQ for Kyvora plugin's service (process %d) closed its connection %s the call and %s.\n", pid,
                when, howEnded(session));
    }
    tellLeft(session, msgBuffer);
    return rc;
}

// Sends the frame of length bytes and reads its message reply of verb replyVerb: the reply's
// code, also into *outRc, and its message into msgBuffer (either may be null: not written);
// 5608 or 5609 when the exchange fails (*outRc then holds what the failed send returned, or
// stays as it was).
int exchangeForMessage(piKyvUNXThreadGlobal* session, size_t length, unsigned char replyVerb, const char* exportName,
                       uint32_t* outRc, char* msgBuffer) {
    int sent = 0;
    if (!sendFrame(session, length, &sent)) {
        if (outRc != nullptr) *outRc = static_cast<uint32_t>(sent);
        return exchangeFailed(session, PIKYV_RC_VERB_IO, msgBuffer);
    }
    int rc = readReply(session, replyVerb, exportName);
    MessageReply reply;
    if (rc == 0 && !readMessageReply(session->buffer, &reply)) rc = PIKYV_RC_VERB_IO;
    if (rc != 0) return exchangeFailed(session, rc, msgBuffer);
    if (outRc != nullptr) *outRc = static_cast<uint32_t>(reply.rc);
    copyMessage(reply.message, msgBuffer);
    return reply.rc;
}

// Sends the frame of length bytes and waits for its reply, relaying status verbs
// (RecvSendRep): the reply's code, also into *outRc; 5608 when the exchange fails.
int exchangeWithStatus(piKyvUNXThreadGlobal* session, size_t length, char* msgBuffer, uint32_t* outRc) {
    int sent = 0;
    if (!sendFrame(session, length, &sent)) {
        *outRc = static_cast<uint32_t>(sent);
        return exchangeFailed(session, PIKYV_RC_VERB_IO, msgBuffer);
    }
    int rc = RecvSendRep(session, msgBuffer);
    if (rc == -1) rc = exchangeFailed(session, PIKYV_RC_VERB_IO, msgBuffer);
    *outRc = static_cast<uint32_t>(rc);
    return rc;
}

// Fixes the start's deadline, kStartDeadlineSeconds from now, and bounds the session's reads
// and writes by it.
void fixStartDeadline(piKyvUNXThreadGlobal* session) {
    clock_gettime(CLOCK_MONOTONIC, &session->deadline);
    session->deadline.tv_sec += kStartDeadlineSeconds;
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
            message(msgBuffer, "The WYQ for Kyvora plugin's service did not connect within %d seconds and %s.\n",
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
            message(msgBuffer, "select error %d %s\n", err, strerror(err));
            *rc = PIKYV_RC_SOCKET;
            return -1;
        }
        if (selected > 0) {
            const int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) {
                message(msgBuffer, "accept returned %d\n", conn);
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

// Waits up to waitMs for the service to close its end of the connection.
void awaitClosedConnection(int sock, int waitMs) {
    pollfd entry{sock, POLLIN, 0};
    char discard[256];
    while (poll(&entry, 1, waitMs) > 0) {
        const ssize_t got = recv(sock, discard, sizeof discard, 0);
        if (got <= 0) return;
    }
}

// Everything piKyvInitUNX works out before it starts the service.
struct StartPlan {
    std::string configFile;
    PathTrail configTrail;  // what the open of the preferences file passed
    std::string installPath;
    std::string servicePath;
    std::string iniDir;
    uid_t uid = 0;
    gid_t gid = 0;
    // The host's folder, the service's folder and the trace file as the host named them, made
    // absolute (absoluteNames).
    std::string hostDir, serviceDir, traceFile;
    // Why the trace file the host named is not used, when it is not (absoluteNames).
    std::string traceRefusal;
    // The switcher: its name, and the descriptor (O_PATH) of the file that was checked, which is
    // the file started (openSwitcher).
    std::string switcher;
    UniqueFd switcherFd;
};

// Steps 7 to 9 of the start: the preferences file, opened once (walked as given, a link
// followed only in a folder that root alone may change; only a regular file is opened), read
// once within the engine's bound for a text store (a larger file is refused unread), both
// keywords read from that one reading, and the service path. 0 or the code, with the message
// written.
int planStart(const piKyvInitIn_t* in, StartPlan* plan) {
    char* msgBuffer = in->msgBuffer;
    const char* fromEnv = getenv("KYVI_CONFIG");
    plan->configFile = in->configFile[0] != '\0' ? std::string(in->configFile, strnlen(in->configFile, sizeof in->configFile))
                       : fromEnv != nullptr      ? fromEnv
                                                 : kDefaultConfig;
    int fd = -1;
    const int walked = pkWalkPath(plan->configFile.c_str(), &fd, &plan->configTrail);
    if (walked == kWalkLinkRefused) {
        message(msgBuffer,
                "The preferences file %s is reached through the link %s in a folder that a user other than "
                "root may change.\n",
                ShownName(plan->configFile.c_str()).text, ShownName(plan->configTrail.refusedLink.c_str()).text);
        return PIKYV_RC_MISSING_FILE;
    }
    FILE* prefs = walked == kWalkOk ? piBoundedPreferences(fd) : nullptr;
    const int readError = errno;
    if (fd >= 0) close(fd);
    if (prefs == nullptr && walked == kWalkOk && readError == EFBIG) {
        message(msgBuffer, "The preferences file %s is larger than %zu bytes and was not read.\n",
                ShownName(plan->configFile.c_str()).text, kPiPreferencesMaxBytes);
        return PIKYV_RC_MISSING_FILE;
    }
    if (prefs == nullptr) {
        message(msgBuffer, "Unable to open %s\n", ShownName(plan->configFile.c_str()).text);
        return PIKYV_RC_MISSING_FILE;
    }
    char value[1000];
    piReadKeyword(prefs, "KYVINSTALLPATH", strlen("KYVI"), value, sizeof value);
    plan->installPath = value[0] != '\0' ? value : kDefaultInstallPath;
    if (plan->installPath.back() != '/') plan->installPath += '/';
    rewind(prefs);
    piReadKeyword(prefs, "TELVAINIPATH", strlen("TELVAI"), value, sizeof value);
    plan->iniDir = value;
    fclose(prefs);
    plan->servicePath = plan->installPath + kServiceName;
    struct stat st;
    if (stat(plan->servicePath.c_str(), &st) != 0) {
        message(msgBuffer, "The WYQ for Kyvora plugin, %s, does not exist.\n",
                ShownName(plan->servicePath.c_str()).text);
        return PIKYV_RC_MISSING_FILE;
    }
    return 0;
}

// The service's user and group: the owner of the ini file, taken only where no other user could
// have lent it (pkIdentityOf): reached through no link in, and no folder that may be changed by,
// anyone but root and that owner; one name; a folder of root's or the owner's. Root is never
// the service.
int serviceIdentity(const std::string& iniFile, char* msgBuffer, StartPlan* plan) {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string what;
    PathTrail trail;
    const int found = pkIdentityOf(iniFile.c_str(), &uid, &gid, &what, &trail);
    // A file of root's is refused as such, wherever it lies (but a link to it that others may
    // have placed is told as the link).
    const bool rootsFile = trail.reached && (trail.file.st_uid == 0 || trail.file.st_gid == 0);
    if (rootsFile && (found == kIdentityOk || found == kIdentityFolder || found == kIdentityNames)) {
        message(msgBuffer, "File %s belongs to user %d and group %d: the WYQ for Kyvora plugin never runs as root.\n",
                ShownName(iniFile.c_str()).text, static_cast<int>(trail.file.st_uid),
                static_cast<int>(trail.file.st_gid));
        return PIKYV_RC_MISSING_FILE;
    }
    switch (found) {
    case kIdentityOk:
        break;
    case kIdentityMissing:
        message(msgBuffer, "File %s, does not exist.\n", ShownName(iniFile.c_str()).text);
        return PIKYV_RC_MISSING_FILE;
    case kIdentityLink: {
        const FollowedLink* refused = nullptr;
        for (const FollowedLink& link : trail.links)
            if (refused == nullptr && link.path == what) refused = &link;
        if (!trail.reached || refused == nullptr) {
            message(msgBuffer, "File %s is reached through more than 40 links.\n", ShownName(iniFile.c_str()).text);
        } else if (what == iniFile) {
            // The ini file's own name is the link.
            message(msgBuffer, "File %s is a link to a file of user %d in a folder of user %d.\n",
                    ShownName(iniFile.c_str()).text, static_cast<int>(trail.file.st_uid),
                    static_cast<int>(refused->folder.st_uid));
        } else {
            message(msgBuffer,
                    "File %s is reached through the link %s in a folder that a user other than root and %d may "
                    "change.\n",
                    ShownName(iniFile.c_str()).text, ShownName(what.c_str()).text, static_cast<int>(trail.file.st_uid));
        }
        return PIKYV_RC_MISSING_FILE;
    }
    case kIdentityFolder:
        message(msgBuffer,
                "File %s is reached through the folder %s, which a user other than root and %d may change.\n",
                ShownName(iniFile.c_str()).text, ShownName(what.c_str()).text, static_cast<int>(trail.file.st_uid));
        return PIKYV_RC_MISSING_FILE;
    case kIdentityNames:
        message(msgBuffer, "File %s has more than one name: its owner does not count as the mail server's user.\n",
                ShownName(iniFile.c_str()).text);
        return PIKYV_RC_MISSING_FILE;
    case kIdentityNotRegular:
        message(msgBuffer, "File %s is not a regular file.\n", ShownName(iniFile.c_str()).text);
        return PIKYV_RC_MISSING_FILE;
    default: {
        const int err = errno;
        message(msgBuffer, "File %s cannot be looked at: %s.\n", ShownName(iniFile.c_str()).text, strerror(err));
        return PIKYV_RC_MISSING_FILE;
    }
    }
    // The service holds its user's own groups alone: the ini file's group is one of them, and
    // group root none.
    std::vector<gid_t> groups;
    switch (pkGroupsToTake(uid, gid, &groups)) {
    case kGroupsOk:
        break;
    case kGroupsNoUser:
        message(msgBuffer,
                "File %s belongs to user %d, who has no entry in the user data base: the WYQ for Kyvora plugin runs "
                "the service only with that user's own groups.\n",
                ShownName(iniFile.c_str()).text, static_cast<int>(uid));
        return PIKYV_RC_MISSING_FILE;
    case kGroupsRoot:
        message(msgBuffer,
                "File %s belongs to user %d, a member of group root: the WYQ for Kyvora plugin never runs "
                "as root.\n",
                ShownName(iniFile.c_str()).text, static_cast<int>(uid));
        return PIKYV_RC_MISSING_FILE;
    default:
        message(msgBuffer,
                "File %s belongs to user %d and group %d, which is not a group of that user: the WYQ for Kyvora "
                "plugin runs the service with that user's own groups alone.\n",
                ShownName(iniFile.c_str()).text, static_cast<int>(uid), static_cast<int>(gid));
        return PIKYV_RC_MISSING_FILE;
    }
    plan->uid = uid;
    plan->gid = gid;
    return 0;
}

// A program the service start runs may not be changed by a user other than root and the
// service's own: the link chain and every folder on the way included.
int checkProgram(const std::string& path, const StartPlan& plan, char* msgBuffer) {
    const char* why = nullptr;
    OtherWriter who;
    if (!writableByOthers(path.c_str(), plan.uid, &why, &who)) return 0;
    message(msgBuffer, "The WYQ for Kyvora plugin, %s, may be changed by a user other than root and %d (%s).\n",
            ShownName(path.c_str()).text, static_cast<int>(plan.uid), pkReasonAndWho(why, who).c_str());
    return PIKYV_RC_MISSING_FILE;
}

// Step 11: the ini file and its owner, then the checks of what root is about to start.
int planIni(const piKyvInitIn_t* in, StartPlan* plan) {
    char* msgBuffer = in->msgBuffer;
    int rc = serviceIdentity(plan->iniDir + "/" + kIniName, msgBuffer, plan);
    if (rc != 0) return rc;
    // Root starts what the preferences file names: neither it nor the programs of the start
    // chain may be open to changes by anyone but root and the mail server's user. So does a host
    // that holds root's power otherwise (pkRunsAsRoot).
    if (pkRunsAsRoot()) {
        // The rule a run of the engine as root applies to its preferences (pkTrailTrustedFor), on
        // what the open of the file passed.
        std::string what;
        OtherWriter who;
        const int trusted = pkTrailTrustedFor(plan->configTrail, plan->configFile.c_str(), plan->uid, &what, &who);
        if (trusted == kIdentityNames) {
            message(msgBuffer, "The preferences file %s has more than one name.\n",
                    ShownName(plan->configFile.c_str()).text);
            return PIKYV_RC_MISSING_FILE;
        }
        if (trusted != kIdentityOk) {
            const bool theFile = trusted == kIdentityOwner || trusted == kIdentityWritable;
            message(msgBuffer, "The preferences file %s may be changed by a user other than root and %d (%s).\n",
                    ShownName(plan->configFile.c_str()).text, static_cast<int>(plan->uid),
                    pkReasonAndWho(theFile ? "the file" : "a folder on its path", who).c_str());
            return PIKYV_RC_MISSING_FILE;
        }
        rc = checkProgram(plan->servicePath, *plan, msgBuffer);
        if (rc != 0) return rc;
        // What the start script runs in the end, when it is there (without it the start
        // fails, and the start-up log tells).
        const std::string started = plan->installPath + kStartedFromBin + kServiceName;
        struct stat st;
        if (lstat(started.c_str(), &st) == 0) rc = checkProgram(started, *plan, msgBuffer);
    }
    return rc;
}

// A name the host gave in a field of its init record (size bytes), into *name: made absolute
// against the host's working folder when it is relative. The switcher and the service start in
// "/", where a relative name would reach something else, and the service and the plug-in are to
// trace into the same file. An empty name stays empty. False with the text written into
// text[textSize] (what: "folder", "trace file") when the host's working folder cannot be found,
// or the result would not fit in such a field.
bool absoluteName(const char* field, size_t size, const char* what, char* text, size_t textSize, std::string* name) {
    const std::string given(field, strnlen(field, size));
    if (given.empty() || given[0] == '/') {
        *name = given;
        return true;
    }
    char working[PATH_MAX];
    int err = 0;
    if (getcwd(working, sizeof working) == nullptr) {
        err = errno == ERANGE ? ENAMETOOLONG : errno;
    } else {
        const bool rooted = strcmp(working, "/") == 0;
        *name = std::string(working) + (rooted ? "" : "/") + given;
        if (name->size() < size) return true;
        err = ENAMETOOLONG;
    }
    utFormat(text, textSize, "The %s %s is relative and cannot be made absolute against the host's working folder: %s.\n",
             what, ShownName(given.c_str()).text, strerror(err));
    return false;
}

// The host's folder, the service's folder and the trace file of the init request, made absolute
// into plan (absoluteName). 0, or 5607 with the message written. A trace file that cannot be made
// absolute is not used, as any trace file that cannot be opened: the session runs without a
// trace, and plan->traceRefusal says why for the init's message.
int absoluteNames(const piKyvInitIn_t* in, StartPlan* plan) {
    char* msgBuffer = in->msgBuffer;
    const bool named =
        absoluteName(in->hostDir, sizeof in->hostDir, "folder", msgBuffer, kMessageRoom, &plan->hostDir) &&
        absoluteName(in->serviceDir, sizeof in->serviceDir, "folder", msgBuffer, kMessageRoom, &plan->serviceDir);
    if (!named) return PIKYV_RC_CHILD;
    char refusal[2 * PATH_MAX];
    if (!absoluteName(in->traceFile, sizeof in->traceFile, "trace file", refusal, sizeof refusal, &plan->traceFile)) {
        plan->traceFile.clear();
        plan->traceRefusal = refusal;
        PLUG_TRACE("%s", refusal);
    }
    return 0;
}

// Step 13: the switcher <host's folder>/plugins/kyvswitch, opened once into plan->switcherFd
// (O_PATH, close-on-exec): the file that is then started through that descriptor, never again by
// its name. A host of root's (its real, effective or saved user root, or a capability of root's
// power: pkRunsAsRoot) starts it with root's power, so it must be root's alone: the folder plugins/
// is walked as pkRootOnlyFolder walks it (every folder on the way root's alone, a sticky folder
// counting as closed, a link followed only where root alone may have placed it; plugins/ itself
// takes no name from another user), and the switcher, opened in that folder's descriptor without
// following a link, is a regular file of root's that no group but root's and nobody else may write
// (its mode and its access ACL, as pkEntryWritableByOthers reads them on that descriptor). A
// second name of it does not matter: only root may write the file, whatever its names, and root
// runs what stands at this name. Any other host runs the switcher as itself: it is opened as
// named. 0, or 5607 with the message.
int openSwitcher(const piKyvInitIn_t* in, StartPlan* plan) {
    char* msgBuffer = in->msgBuffer;
    const std::string folder = plan->hostDir + kPluginsFolder;
    plan->switcher = folder + "/" + kSwitcherName;
    const ShownName shown(plan->switcher.c_str());
    const bool asRoot = pkRunsAsRoot();
    int fd = -1;
    int err = 0;
    if (!asRoot) {
        fd = open(plan->switcher.c_str(), O_PATH | O_CLOEXEC);
        err = errno;
    } else {
        RootOnlyVerdict verdict;
        int folderFd = -1;
        switch (pkRootOnlyFolder(folder.c_str(), &verdict, &folderFd)) {
        case kRootOnlyOk:
        case kRootOnlyMissing:
            // Without a descriptor the folder is missing (also where another user could make it:
            // nothing is there to run yet), or no folder.
            err = ENOENT;
            break;
        case kRootOnlyLink:
            message(msgBuffer,
                    "The WYQ for Kyvora plugin's switcher %s is reached through the link %s in a folder that a user "
                    "other than root may change.\n",
                    shown.text, ShownName(verdict.what.c_str()).text);
            return PIKYV_RC_CHILD;
        case kRootOnlyFolder:
            message(msgBuffer,
                    "The WYQ for Kyvora plugin's switcher %s is reached through the folder %s, which may be changed by "
                    "%s: root runs it only when no user but root may change it or a folder on its way.\n",
                    shown.text, ShownName(verdict.what.c_str()).text, pkWhoMayChange(verdict.writer).c_str());
            return PIKYV_RC_CHILD;
        default:
            err = verdict.error;
            break;
        }
        if (folderFd >= 0) {
            fd = openat(folderFd, kSwitcherName, O_PATH | O_NOFOLLOW | O_CLOEXEC);
            err = errno;
            close(folderFd);
        }
    }
    if (fd < 0) {
        if (err == ENOENT || err == ENOTDIR)
            message(msgBuffer, "The WYQ for Kyvora plugin's switcher %s does not exist.\n", shown.text);
        else
            message(msgBuffer, "The WYQ for Kyvora plugin's switcher %s cannot be looked at: %s.\n", shown.text,
                    strerror(err));
        return PIKYV_RC_CHILD;
    }
    plan->switcherFd.reset(fd);
    if (!asRoot) return 0;
    EntryStatus st;
    if (pkLookAt(fd, &st) != 0) {
        err = errno;
        message(msgBuffer, "The WYQ for Kyvora plugin's switcher %s cannot be looked at: %s.\n", shown.text,
                strerror(err));
        return PIKYV_RC_CHILD;
    }
    if (S_ISLNK(st.st_mode)) {
        message(msgBuffer,
                "The WYQ for Kyvora plugin's switcher %s is a symbolic link: root runs only the file itself.\n",
                shown.text);
        return PIKYV_RC_CHILD;
    }
    if (!S_ISREG(st.st_mode)) {
        message(msgBuffer, "The WYQ for Kyvora plugin's switcher %s is not a regular file.\n", shown.text);
        return PIKYV_RC_CHILD;
    }
    OtherWriter who;
    if (pkEntryWritableByOthers(st, 0, false, &who)) {
        message(msgBuffer,
                "The WYQ for Kyvora plugin's switcher %s may be changed by %s: root runs it only when no user but "
                "root may change it or a folder on its way.\n",
                shown.text, pkWhoMayChange(who).c_str());
        return PIKYV_RC_CHILD;
    }
    return 0;
}

// "user 1001 (kyvmail)", or "user 1001" for a user without a name.
std::string userText(uid_t uid) {
    return pkWhoMayChange({OtherWriter::Kind::kUser, static_cast<unsigned>(uid), false});
}

// After the checks a host of root's gets: a host that holds root's power without being root
// (capabilities, pkRunsAsRoot) starts the service only as itself, when it is the service's user.
// Its child takes no capability through its load (the spawn helper), so the switcher could not
// take on another user for it, and the service would run as the host's user, reached through
// preferences and programs that the mail server's user may change. 0, or 5607 with the message
// naming the host's user and its capabilities.
int checkHostsPower(const piKyvInitIn_t* in, const StartPlan& plan) {
    const uid_t hostUser = getuid();
    if (!pkRunsAsRoot() || hostUser == 0 || hostUser == plan.uid) return 0;
    char capabilities[512];
    message(in->msgBuffer,
            "The WYQ for Kyvora plugin's host runs as %s with the capabilities %s: it starts the service as %s only "
            "when it runs as root or as that user.\n",
            userText(hostUser).c_str(), pkRootsCapabilityNames(capabilities, sizeof capabilities),
            userText(plan.uid).c_str());
    return PIKYV_RC_CHILD;
}

// The host's securebits pass to the switcher it starts, which clears each that is set and cannot
// clear one its lock keeps set (a lock alone stays: it keeps its bit clear). Such a start is
// refused here, with the reason in the host's text rather than in the start-up log only. 0, or
// 5607 with the message naming the bits.
int checkHostsSecurebits(const piKyvInitIn_t* in) {
    const int bits = prctl(PR_GET_SECUREBITS, 0, 0, 0, 0);
    if (bits < 0) return 0;  // the switcher's own check tells
    const unsigned locked = pkLockedSetSecurebits(static_cast<unsigned>(bits));
    if (locked == 0) return 0;
    char names[256];
    message(in->msgBuffer,
            "The WYQ for Kyvora plugin's host runs with the securebits %s set and locked (securebits %#x): the "
            "service would inherit them, and no process can clear a locked securebit, so the service is not "
            "started.\n",
            pkSecurebitNames(locked, names, sizeof names), static_cast<unsigned>(bits));
    return PIKYV_RC_CHILD;
}

// Starts the trace of the session (when one is asked for) once the service's user is known:
// the file is opened without following a link anywhere on its path (with one there is no
// trace), an existing one must be root's or the user's, closed to group and others, and have one
// name; only a file this open made is handed to the user, through its descriptor (checked by
// device and inode). 0, or 115 with the message.
int beginTrace(const piKyvInitIn_t* in, const StartPlan& plan) {
    if (plan.traceFile.empty()) return 0;
    const std::string& name = plan.traceFile;
    std::lock_guard<std::mutex> hold(gTraceMutex);
    trGuardFiles(plan.uid);
    if (trBegin(name.c_str(), 1) != 0) {
        // A link on the way is not followed: the session runs without the plug-in's trace, as
        // with any trace file that cannot be opened.
        const int error = trOpenError();
        if (error == EPERM) {
            message(in->msgBuffer, "The trace file %s exists and may be changed by a user other than root and %d.\n",
                    ShownName(name.c_str()).text, static_cast<int>(plan.uid));
            return PIKYV_RC_TEMP_FILE;
        }
        if (error == EMLINK) {
            message(in->msgBuffer, "The trace file %s exists and has more than one name.\n",
                    ShownName(name.c_str()).text);
            return PIKYV_RC_TEMP_FILE;
        }
        return 0;  // no trace, as with any trace file that cannot be opened
    }
    int error = 0;
    if (trHandOverMadeFile(plan.uid, plan.gid, &error) < 0)
        PLUG_TRACE("Unable to hand over the trace file %s: %s\n", name.c_str(), strerror(error));
    return 0;
}

// The listener on the loopback address; -1 and the code with the message written.
int openListener(char* msgBuffer, std::string* portText, int* rc) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        message(msgBuffer, "Unable to open socket, Errno = %d\n", errno);
        *rc = PIKYV_RC_SOCKET;
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        message(msgBuffer, "Unable to bind socket %d\n", errno);
        close(listener);
        *rc = PIKYV_RC_SOCKET;
        return -1;
    }
    socklen_t length = sizeof address;
    const int named = getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    if (named != 0) {
        message(msgBuffer, "Unable to get a port %d\n", named);
        close(listener);
        *rc = PIKYV_RC_SOCKET;
        return -1;
    }
    PLUG_TRACE("Server port Number = %d\n", ntohs(address.sin_port));
    if (listen(listener, 3) != 0) {
        message(msgBuffer, "Unable to listen\n");
        close(listener);
        *rc = PIKYV_RC_SOCKET;
        return -1;
    }
    *portText = std::to_string(ntohs(address.sin_port));
    return listener;
}

// piKyvInitUNX after the session state exists: everything up to the init reply. The caller
// releases the session when this does not return 0.
int startSession(piKyvUNXThreadGlobal* session, piKyvInitIn_t* in, piKyvInitOut_t* out) {
    char* msgBuffer = in->msgBuffer;
    session->buffer = static_cast<unsigned char*>(malloc(kMaxFrame));
    if (session->buffer == nullptr) {
        message(msgBuffer, "Unable to malloc buffer storage\n");
        return PIKYV_RC_NO_MEMORY;
    }
    utCopy(session->tempName, sizeof session->tempName, kTempTemplate);

    // The start's deadline counts from here: the reading of the preferences is part of the start.
    fixStartDeadline(session);
    StartPlan plan;
    int rc = planStart(in, &plan);
    if (rc == 0) rc = planIni(in, &plan);
    if (rc == 0) rc = absoluteNames(in, &plan);
    if (rc == 0) rc = openSwitcher(in, &plan);
    if (rc == 0) rc = checkHostsPower(in, plan);
    if (rc == 0) rc = checkHostsSecurebits(in);
    if (rc == 0) rc = beginTrace(in, plan);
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
        message(msgBuffer, "mkstemp for %s failed\n", session->tempName);
        PLUG_TRACE("The folder %s cannot be opened: %s\n", kTempFolder, strerror(err));
        session->tempName[0] = '\0';
        close(listener);
        return PIKYV_RC_TEMP_FILE;
    }
    const int tempFd = makePrivateFile(tmp, kTempStem, plan.uid, plan.gid, session->tempName,
                                       sizeof session->tempName, &session->tempId, &step);
    if (tempFd < 0) {
        const int err = errno;
        if (strcmp(step, "mkstemp") == 0)
            message(msgBuffer, "mkstemp for %s failed\n", session->tempName);
        else if (strcmp(step, "chown") == 0)
            message(msgBuffer, "chown for %s to %d failed with %d, %d, %s\n", session->tempName,
                    static_cast<int>(plan.uid), static_cast<int>(plan.gid), err, strerror(err));
        else
            message(msgBuffer, "chmod for %s failed with %d, %s\n", session->tempName, err, strerror(err));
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
        message(msgBuffer, "Unable to create logfile %s, %s\n", "kyv.logXXXXXX", strerror(err));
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
        message(msgBuffer,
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

// The session of a send or receive call (in: the host's record), made ready for the status
// relay: the host's routine, the operation, and bLastCall as the pending status. Null with *rc
// 5603 when there is no such session, or 5604 with the message written when rule (the rule of
// the call's action type) is null.
template <typename In>
piKyvUNXThreadGlobal* startAction(const In* in, piKyvStatusFn_t callback, int operation, const TypeRule* rule,
                                  const char* what, int* rc) {
    piKyvUNXThreadGlobal* session = findSession(in->sessionHandle);
    if (session == nullptr) {
        *rc = PIKYV_RC_NO_SESSION;
        return nullptr;
    }
    session->callback = callback;
    session->operation = operation;
    session->statusPending = static_cast<uint16_t>(in->bLastCall);
    if (rule == nullptr) {
        message(in->msgBuffer, "Invalid %s action type %d\n", what, static_cast<int>(in->actionType));
        *rc = PIKYV_RC_UNKNOWN_TYPE;
        return nullptr;
    }
    return session;
}

}  // namespace

namespace {

// Whether the service has ended, as a pass of the watch sees it (ServiceStillAwaited says when);
// its process and how it ended go into the session.
bool serviceEndSeen(piKyvUNXThreadGlobal* session) {
    pid_t pid = 0;
    int status = 0;
    bool seen = false;
    if (!servingEnded(session, &pid, &status, &seen)) {
        if (servingHeld(session) || session->startEndedEarly != 0 || !session->child.held()) return false;
        const ChildState state = session->child.state();
        if (state != ChildState::kEnded && state != ChildState::kReaped) return false;
        // How it ended shows as its end is taken.
        pid = session->child.pid();
    }
    session->endWatched = 1;
    session->endedPid = pid;
    session->endedStatus = status;
    session->endedSeen = seen ? 1 : 0;
    session->endedByItself = 1;
    PLUG_TRACE("The service's process %d has ended while its connection stays open: ending the call\n",
               static_cast<int>(pid));
    return true;
}

}  // namespace

bool ServiceStillAwaited(piKyvUNXThreadGlobal* session) {
    reapLeftChildren();
    if (session->stoppedEnded != 0 || session->endWatched != 0) return false;
    if (serviceEndSeen(session)) return false;
    // A serving process seen stopped through its handle; else a process of the start's group,
    // seen while the process the start made is not reaped.
    pid_t servingStopped = 0;
    for (const ProcessHandle& serving : session->serving)
        if (servingStopped == 0 && serving.stopped()) servingStopped = serving.pid();
    StoppedMember member;
    const bool groupStopped = session->child.held() && session->child.groupStopped(&member);
    if (servingStopped == 0 && !groupStopped) {
        // Once the host reaped the process the start made, nothing of its group is looked at.
        if (session->child.state() == ChildState::kReaped) noteHostReaps(session, session->child.pid());
        session->stoppedSeen = 0;
        return true;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (session->stoppedSeen == 0) {
        session->stoppedSince = now;
        session->stoppedSeen = 1;
        return true;
    }
    if (now.tv_sec - session->stoppedSince.tv_sec < kStoppedServiceSeconds) return true;
    const pid_t started = session->child.pid();
    PLUG_TRACE(
        "The service (process %d, serving process %d, stopped process %d of the group) has been stopped for "
        "%d seconds: ending it\n",
        static_cast<int>(started), static_cast<int>(session->serving[0].pid()), static_cast<int>(member.pid),
        kStoppedServiceSeconds);
    const ChildKill reached = killService(session);
    session->stoppedEnded = 1;
    session->stoppedPid = servingStopped != 0 ? servingStopped : member.pid;
    // The group's stopped process is reached by the group's signal, as the child itself, or as a
    // serving process; else it is left, and the message names it.
    bool served = false;
    for (const ProcessHandle& serving : session->serving) served = served || serving.pid() == member.pid;
    // Where nothing could be sent (kFailed), the text names the group or the start's process instead.
    if (member.pid > 0 && reached != ChildKill::kGroup && reached != ChildKill::kFailed && member.pid != started &&
        !served) {
        session->leftPid = member.pid;
        session->leftUid = member.uid;
        PLUG_TRACE("The stopped process %d of uid %d could not be reached: it is left\n", static_cast<int>(member.pid),
                   static_cast<int>(member.uid));
    }
    return false;
}

extern "C" {

int piTerminateUNX() {
    reapLeftChildren();
    printf("piTerminate (kyvplug) entered\n");
    fflush(stdout);
    return piTerminate();
}

int piKyvInitUNX(piKyvInitIn_t* in, piKyvInitOut_t* out) {
    reapLeftChildren();
    out->stVersion = 1;
    if (in->stVersion > 1) {
        message(in->msgBuffer, "caller's stVersion is higher than the WYQ for Kyvora plugin\n");
        return PIKYV_RC_VERSION;
    }
    if (newNlsGlobalObject(nullptr, 1) == nullptr) {
        printf("\n newNlsGlobalObject() failed.");
        return 1;
    }
    const int traceRc = new_TraceObject(ctUtlAppl, pthread_self(), nullptr);
    if (traceRc != 0) {
        printf("\n new_TraceObject() failed.  rc = %d", traceRc);
        return 1;
    }

    piKyvUNXThreadGlobal* session = new (std::nothrow) piKyvUNXThreadGlobal();
    if (session == nullptr || piKyvglobalObjP == nullptr) {
        delete session;
        message(in->msgBuffer, "Unable to malloc global storage\n");
        return PIKYV_RC_NO_MEMORY;
    }
    {
        // Nothing of an earlier session's trace is this session's.
        std::lock_guard<std::mutex> hold(gTraceMutex);
        endTraceLocked();
        if (strstr(in->traceFlags, "SERVICE") != nullptr) trEnable("KYV", 1, PluginClassTable, nullptr);
        gTraceSession = session;
    }
    session->sock = -1;
    session->slot = -1;
    UNXThreadGlobalP = session;
    session->slot = piKyvglobalObjP->addElement(session);
    out->sessionHandle = static_cast<uint32_t>(session->slot);
    session->hostContext = in->hostContext;

    const int rc = startSession(session, in, out);
    if (rc != 0) {
        // A service that connected ends by itself once its connection closes, after its
        // buffered output (why the start failed) has reached the start-up log, and removes the
        // temporary file itself; what is left of it goes once the service has ended.
        const bool connected = session->sock >= 0;
        if (connected) {
            close(session->sock);
            session->sock = -1;
        }
        // What the start's ends left is named after the text of why it failed.
        if (session->child.held()) endChild(session, connected ? 1000 : 0, Leftovers::kEnd);
        tellLeft(session, in->msgBuffer);
        removeTempFile(session);
        releaseSession(session);
    }
    UNXThreadGlobalP = nullptr;
    return rc;
}

int piKyvOpenUNX(piKyvOpenIn_t* in, piKyvOpenOut_t* out) {
    piKyvUNXThreadGlobal* session = findSession(in->sessionHandle);
    if (session == nullptr) return PIKYV_RC_NO_SESSION;
    session->statusPending = 0;
    return exchangeForMessage(session, writeOpen(session->buffer, session->remoteHandle), PLUG_VERB_OPEN_REPLY, "Open",
                              &out->openRc, in->msgBuffer);
}

int piKyvBeginQueryUNX(piKyvBeginQueryIn_t* in, piKyvBeginQueryOut_t* out) {
    piKyvUNXThreadGlobal* session = findSession(in->sessionHandle);
    if (session == nullptr) return PIKYV_RC_NO_SESSION;
    session->statusPending = 0;
    if (queryTypeRule(in->queryType) == nullptr) {
        message(in->msgBuffer, "An unknown query command has been detected.\n piKyvBeginQueryInP->queryType = %d\n",
                static_cast<int>(in->queryType));
        return PIKYV_RC_UNKNOWN_TYPE;
    }
    return exchangeForMessage(session, writeBeginQuery(session->buffer, *in, session->remoteHandle),
                              PLUG_VERB_BEGIN_QUERY_REPLY, "BeginQuery", &out->queryRc, in->msgBuffer);
}

int piKyvGetNextQObjUNX(piKyvGetNextQObjIn_t* in, piKyvGetNextQObjOut_t* out) {
    piKyvUNXThreadGlobal* session = findSession(in->sessionHandle);
    if (session == nullptr) return PIKYV_RC_NO_SESSION;
    session->statusPending = 0;
    int sent = 0;
    if (!sendFrame(session,
                   writeGetNext(session->buffer,
                                GetNextRequest{session->remoteHandle, static_cast<uint16_t>(in->queryType)}),
                   &sent))
        return exchangeFailed(session, PIKYV_RC_VERB_IO, nullptr);
    int rc = readReply(session, PLUG_VERB_GET_NEXT_REPLY, "GetNextQObj");
    GetNextReply reply;
    if (rc == 0 && !readGetNextReply(session->buffer, &reply)) rc = PIKYV_RC_VERB_IO;
    if (rc != 0) return exchangeFailed(session, rc, nullptr);
    copyImages(reply, *out);
    return reply.rc;
}

int piKyvEndQueryUNX(piKyvEndQueryIn_t* in) {
    piKyvUNXThreadGlobal* session = findSession(in->sessionHandle);
    if (session == nullptr) return PIKYV_RC_NO_SESSION;
    session->statusPending = 0;
    // The end-query reply carries a code and no text.
    return exchangeForMessage(
        session, writeEndQuery(session->buffer, HandleRequest{session->remoteHandle, static_cast<uint16_t>(in->queryType)}),
        PLUG_VERB_END_QUERY_REPLY, "EndQuery", nullptr, nullptr);
}

int piKyvSendUNX(piKyvSendIn_t* in, piKyvSendOut_t* out,
                                                        piKyvStatusFn_t callback) {
    int rc = 0;
    piKyvUNXThreadGlobal* session =
        startAction(in, callback, PIKYV_OPERATION_SEND, sendActionRule(in->actionType), "send", &rc);
    if (session == nullptr) return rc;
    return exchangeWithStatus(session, writeSend(session->buffer, *in, session->remoteHandle), in->msgBuffer,
                              &out->sendRc);
}

int piKyvRecvUNX(piKyvRecv_t* in, piKyvRecvOut_t* out,
                                                        piKyvStatusFn_t callback) {
    int rc = 0;
    const TypeRule* rule = recvActionRule(in->actionType);
    piKyvUNXThreadGlobal* session = startAction(in, callback, PIKYV_OPERATION_RECV, rule, "recv", &rc);
    if (session == nullptr) return rc;
    // Actions that carry no fields clear statusPending.
    if ((rule->carriage & kCarryRecvFields) == 0) session->statusPending = 0;
    return exchangeWithStatus(session, writeRecv(session->buffer, *in, session->remoteHandle), in->msgBuffer,
                              &out->recvRc);
}

int piKyvCloseUNX(piKyvCloseIn_t* in, piKyvCloseOut_t* out) {
    piKyvUNXThreadGlobal* session = findSession(in->sessionHandle);
    if (session == nullptr) return PIKYV_RC_NO_SESSION;
    session->statusPending = 0;
    return exchangeWithStatus(session, writeClose(session->buffer, session->remoteHandle), nullptr, &out->closeRc);
}

int piKyvTermUNX(piKyvTermIn_t* in, piKyvTermOut_t* out) {
    piKyvUNXThreadGlobal* session = findSession(in->sessionHandle);
    if (session == nullptr) return PIKYV_RC_NO_SESSION;
    session->statusPending = 0;
    if (session->sock >= 0) {
        (void)exchangeWithStatus(session, writeTerm(session->buffer, session->remoteHandle), nullptr, &out->termRc);
        if (out->termRc == 0) awaitClosedConnection(session->sock, 1000);
    } else {
        // An earlier call found the service gone and ended what was left of it: nothing to end.
        out->termRc = 0;
    }
    if (session->sock >= 0) close(session->sock);
    session->sock = -1;
    endChild(session, out->termRc == 0 ? 1000 : 0, Leftovers::kLeave);
    // Term's records carry no message buffer: what the session's ends left goes to the host's
    // standard error.
    tellLeft(session, nullptr);
    removeTempFile(session);
    releaseSession(session);
    reapLeftChildren();
    return 0;
}

}  // extern "C"
