// The end of a session's service, the texts of an end, and the watch of a service that stopped
// or ended (see plugend.h).

#include "plugin/plugend.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/unx/folderhandle.h"
#include "common/unx/pkspawn.h"
#include "common/unx/takeonuser.h"
#include "common/ut/bounded.h"
#include "common/ut/shownname.h"
#include "pihost.h"
#include "plugin/plugmessage.h"
#include "plugin/plugtrace.h"
#include "verbs/verbframe.h"

using namespace verbs;

namespace {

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

}  // namespace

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

namespace {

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
    else if (pid > 0 && reached != ChildKill::kGroup) noteHostReaps(session, pid);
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

}  // namespace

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
    tellHost(msgBuffer, "The WYQ for Kyvora plugin's service (process %d) ended before it connected: %s.\n",
             static_cast<int>(pid), how);
    *rc = PIKYV_RC_CHILD;
    return true;
}

// The process is reaped, but for one the host reaped; one whose group an end could not signal,
// or a killed one whose end does not show within kReapAfterKillMs (the signal could not be sent,
// or a tracer holds its end), is held until a later call takes its end (reapOrHold), rather than
// holding the caller or being released unreaped.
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

void removeTempFile(piKyvUNXThreadGlobal* session) {
    if (session->tempId.ino == 0) return;
    FolderHandle tmp;
    std::string base;
    if (tmp.openFolderOf(session->tempName, FolderWalk::kRootLinks, &base) == kWalkOk)
        (void)tmp.removeEntry(base.c_str(), session->tempId);
    session->tempId = EntryId();
}

namespace {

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
        const timespec graceEnd = deadlineAfter(kLostServiceGraceMs);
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
                 "The WYQ for Kyvora plugin's service's process group %d %s; end it with kill -KILL -%d.\n", number,
                 what, number);
    else
        utFormat(text + used, kMessageRoom - used, "Process %d, %s; end it with kill -KILL %d.\n", number, what,
                 number);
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

}  // namespace

// What is left: a serving process that no longer ran wholly as the service's user; the start's
// process group (or the start's process alone, where its group was not to be signalled) and each
// serving process that the last end could not signal because no signaller could send it. On the
// host's standard error its lines are joined, and the user names in it shown escaped.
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

const char* howEnded(const piKyvUNXThreadGlobal* session) {
    return session->unsentGroup > 0 || session->unsentChild > 0 ? "could not be ended" : "was ended";
}

// The message names the process that served the session (and where the end could not be sent,
// that the service could not be ended), and whether it ended during this call or before it (an
// earlier call found it gone).
int exchangeFailed(piKyvUNXThreadGlobal* session, int rc, char* msgBuffer) {
    const bool endsNow = session->connectionLost != 0 && (session->child.held() || servingHeld(session));
    if (session->connectionLost != 0) endLostService(session);
    const int pid = static_cast<int>(session->endedPid);
    if (session->endedPid <= 0) return rc;
    const char* when = endsNow ? "during" : "before";
    if (session->stoppedEnded != 0 && session->leftPid > 0) {
        const int left = static_cast<int>(session->leftPid);
        tellHost(
            msgBuffer,
            "The WYQ for Kyvora plugin's service was stopped for %d seconds: process %d was ended, but the stopped "
            "process %d of user %s was left; end it with kill -KILL %d.\n",
            kStoppedServiceSeconds, static_cast<int>(session->endedStart), left,
            ShownName(userName(session->leftUid).c_str()).text, left);
    } else if (session->stoppedEnded != 0) {
        tellHost(msgBuffer, "The WYQ for Kyvora plugin's service (process %d) was stopped for %d seconds and %s.\n",
                 static_cast<int>(session->stoppedPid), kStoppedServiceSeconds, howEnded(session));
    } else if (session->endedByItself != 0) {
        char how[96];
        describeEnd(session->endedSeen != 0, session->endedStatus, how, sizeof how);
        tellHost(msgBuffer, "The WYQ for Kyvora plugin's service (process %d) ended %s the call: %s.\n", pid, when,
                 how);
    } else {
        tellHost(msgBuffer,
                 "The WYQ for Kyvora plugin's service (process %d) closed its connection %s the call and %s.\n", pid,
                 when, howEnded(session));
    }
    tellLeft(session, msgBuffer);
    return rc;
}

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

// Each pass of the watch first takes, without waiting, the ends of the start's processes that
// ended sessions left held. The service has ended when a serving process has ended (through its
// handle), whatever still holds the connection (a helper the service started that took its
// socket with it); where no serving process is held, when the process the start made has ended
// (or its end was taken by the host), unless it had ended already when the start completed (a
// start script that left the service in the background). The exchange that waited then ends
// what is left of the session (exchangeFailed). One seen stopped (a serving process, through its
// handle, or a process of the process group the start made, stopped by a signal or held by a
// tracer) on every pass for kStoppedServiceSeconds is ended: the group is killed, or the start's
// process alone where the group is not surely the start's any more (ChildHandle::endGroup), and
// every serving process through its handle (stoppedPid the process seen stopped, leftPid a
// stopped process of the group that none of that reached, or, where no signal could be sent,
// unsentGroup and the fields after it; the exchange that waited reaps the child, or holds it
// where it cannot). The group is looked at only while the process the start made is not reaped,
// each pass within a bound of reads of /proc (ChildHandle::groupStopped: a stopped process of the
// group that is not below the start's process may be found only some passes later, on a machine
// with many processes, and is counted from then); the serving processes for as long as their
// handles show them present. A session with neither is waited for.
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
