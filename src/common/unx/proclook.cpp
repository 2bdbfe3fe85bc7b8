// Bounded looks through /proc: the readers of a process's stat and status, the look for a
// socket's holders, and the passes of the watch of a held child's process group.
#include "common/unx/proclook.h"

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/unx/childsettings.h"
#include "common/unx/heldprocess.h"
#include "common/unx/spawninternal.h"
#include "common/ut/bounded.h"

using spawninternal::lookAtProcess;
using spawninternal::monotonicMs;
using spawninternal::ProcEntry;
using spawninternal::ProcessLook;
using spawninternal::userIdsOf;

namespace {

// Whether a /proc entry's name is a process's number.
bool isProcessEntry(const char* name) { return name[0] >= '1' && name[0] <= '9'; }

// Stopped by a signal (T) or held by a tracer (t).
bool isStoppedState(char state) { return state == 'T' || state == 't'; }

}  // namespace

size_t pkStatFields(const char* line, long long* fields, size_t count) {
    const char* at = strrchr(line, ')');
    if (at == nullptr) return 0;
    ++at;
    size_t shown = 0;
    for (; shown < count; ++shown) {
        while (*at == ' ') ++at;
        if (*at == '\0' || *at == '\n') break;
        char* end = nullptr;
        if (shown == 0) {
            fields[0] = static_cast<unsigned char>(*at);
            end = const_cast<char*>(at) + 1;
        } else {
            fields[shown] = strtoll(at, &end, 10);
        }
        if (end == at) break;
        at = end;
    }
    return shown;
}

// The readers of /proc that the helper's files share (spawninternal.h says what each reads).
namespace spawninternal {

bool lookAtProcess(const char* entry, ProcessLook* look) {
    char path[64];
    utFormat(path, sizeof path, "/proc/%s/stat", entry);
    // The pid, the name (at most 16 characters) and 50 numbers.
    char line[1024];
    if (pkReadProcFile(path, line, sizeof line) <= 0) return false;
    long long fields[50];  // fields 3 (the state) to 52 (the exit code)
    const size_t shown = pkStatFields(line, fields, 50);
    *look = ProcessLook();
    if (shown < 3 || fields[0] == 0) return false;
    look->state = static_cast<char>(fields[0]);
    look->group = static_cast<pid_t>(fields[2]);
    if (shown > 3) look->session = static_cast<pid_t>(fields[3]);
    if (shown > 19) look->startTime = static_cast<unsigned long long>(fields[19]);
    look->exitShown = shown == 50;
    if (look->exitShown) look->exitCode = static_cast<int>(fields[49]);
    return true;
}

bool userIdsOf(const char* entry, uid_t ids[4]) {
    char path[64];
    utFormat(path, sizeof path, "/proc/%s/status", entry);
    char text[2048];
    if (pkReadProcFile(path, text, sizeof text) <= 0) return false;
    const char* line = strstr(text, "\nUid:");
    unsigned long read[4] = {};
    if (line == nullptr || sscanf(line + 5, " %lu %lu %lu %lu", &read[0], &read[1], &read[2], &read[3]) != 4)
        return false;
    for (int idx = 0; idx < 4; ++idx) ids[idx] = static_cast<uid_t>(read[idx]);
    return true;
}

int processStopped(pid_t pid) {
    if (pid <= 0) return -1;
    ProcessLook look;
    if (!lookAtProcess(ProcEntry(pid).text, &look)) return -1;
    return isStoppedState(look.state) ? 1 : 0;
}

unsigned long long startTimeOf(pid_t pid) {
    ProcessLook look;
    return lookAtProcess(ProcEntry(pid).text, &look) ? look.startTime : 0;
}

}  // namespace spawninternal

namespace {

// Reads the effective user of the process named by its /proc entry (the second number of the
// "Uid:" line of its status); false when it cannot be read.
bool effectiveUserOf(const char* entry, uid_t* uid) {
    uid_t ids[4] = {};
    if (!userIdsOf(entry, ids)) return false;
    *uid = ids[1];
    return true;
}

// Most processes looked at below a process where the holders of a socket are looked for first.
constexpr size_t kNearProcessesMax = 64;

// The reads a look for a socket's holders may make before its clock is looked at first, and
// between two looks at it: a look that stays small is never cut short by a pause of its thread.
constexpr size_t kProcLookClockEvery = 256;

// The bound of one look through /proc (kProcLookEntries, kProcLookMilliseconds), or of a part
// of one (entries of its own, the look's end time): each read of /proc takes one entry first.
class LookBudget {
public:
    LookBudget() : LookBudget(kProcLookEntries, monotonicMs() + kProcLookMilliseconds) {}
    LookBudget(size_t entries, long long endMs) : entries_(entries), endMs_(endMs) {}
    // Takes one entry for a read: false once the bound is met, and from then on.
    bool take() {
        if (met_) return false;
        if (spent_ >= entries_ ||
            (spent_ > 0 && spent_ % kProcLookClockEvery == 0 && monotonicMs() >= endMs_)) {
            met_ = true;
            return false;
        }
        ++spent_;
        return true;
    }
    bool met() const { return met_; }
    size_t spent() const { return spent_; }

private:
    size_t entries_;
    long long endMs_;
    size_t spent_ = 0;
    bool met_ = false;
};

// One look for a socket's holders: what it looks for, where it puts them, and its bound.
struct HolderSearch {
    HolderSearch(const char* lookedFor, uid_t user, ProcessHandle* into, size_t size)
        : target(lookedFor), uid(user), holders(into), room(size) {}
    const char* target;  // the descriptor's link text, "socket:[inode]"
    uid_t uid;
    ProcessHandle* holders;
    size_t room;
    size_t count = 0;
    LookBudget budget;
    bool done() const { return count >= room || budget.met(); }
};

// Whether the process named by its /proc entry holds a descriptor that names target (as its
// /proc/<pid>/fd entry reads, "socket:[123]"); false also when its descriptors cannot be read,
// or the bound is met before the descriptor is found (each link read takes an entry).
bool holdsDescriptorOf(const char* entry, const char* target, LookBudget* budget) {
    char path[64];
    utFormat(path, sizeof path, "/proc/%s/fd", entry);
    if (!budget->take()) return false;
    DIR* fds = opendir(path);
    if (fds == nullptr) return false;
    bool found = false;
    while (!found) {
        const dirent* fd = readdir(fds);
        if (fd == nullptr) break;
        if (fd->d_name[0] < '0' || fd->d_name[0] > '9') continue;
        if (!budget->take()) break;
        char named[64];
        const ssize_t length = readlinkat(dirfd(fds), fd->d_name, named, sizeof named - 1);
        if (length <= 0) continue;
        named[length] = '\0';
        found = strcmp(named, target) == 0;
    }
    closedir(fds);
    return found;
}

// The user of the process named by entry, through one read that takes an entry of the bound.
bool boundedUserOf(const char* entry, uid_t* uid, LookBudget* budget) {
    return budget->take() && effectiveUserOf(entry, uid);
}

// The process numbered by entry (its /proc name) held into the search's next handle when it is of
// the search's user and holds a descriptor named its target: the handle is taken first, then
// the looks, and it is kept only while its process is still present after them, so the number
// looked at was the handle's process's throughout. The first look at its user only spares the
// closer look; it counts for nothing.
void holdIfHolder(const char* entry, HolderSearch* search) {
    uid_t owner = 0;
    if (!boundedUserOf(entry, &owner, &search->budget) || owner != search->uid) return;
    ProcessHandle handle;
    if (!handle.open(static_cast<pid_t>(atoi(entry)), search->uid)) return;
    if (!boundedUserOf(entry, &owner, &search->budget) || owner != search->uid ||
        !holdsDescriptorOf(entry, search->target, &search->budget) || !handle.present())
        return;
    search->holders[search->count++] = std::move(handle);
}

// The session of the process named by its /proc entry, through one read that takes an entry of
// the bound; false when it cannot be read or the bound is met.
bool sessionOf(const char* entry, pid_t* session, LookBudget* budget) {
    ProcessLook look;
    if (!budget->take() || !lookAtProcess(entry, &look)) return false;
    *session = look.session;
    return true;
}

// The numbers of pid and of the processes below it (its children, theirs, ...) as /proc lists
// them now (/proc/<pid>/task/<tid>/children, each read taking an entry of the bound), at most
// room, pid first; numbers only, for looks that prove themselves. How many.
size_t processesBelow(pid_t pid, pid_t* out, size_t room, LookBudget* budget) {
    if (pid <= 0 || room == 0) return 0;
    size_t count = 0;
    out[count++] = pid;
    for (size_t next = 0; next < count && count < room && !budget->met(); ++next) {
        char path[64];
        utFormat(path, sizeof path, "/proc/%d/task", static_cast<int>(out[next]));
        DIR* tasks = opendir(path);
        if (tasks == nullptr) continue;
        for (const dirent* task = readdir(tasks); task != nullptr && count < room; task = readdir(tasks)) {
            if (!isProcessEntry(task->d_name)) continue;
            if (!budget->take()) break;
            char childrenPath[96];
            utFormat(childrenPath, sizeof childrenPath, "/proc/%d/task/%s/children", static_cast<int>(out[next]),
                     task->d_name);
            char text[1024];
            if (pkReadProcFile(childrenPath, text, sizeof text) <= 0) continue;
            for (char* at = text; *at != '\0' && count < room;) {
                char* end = nullptr;
                const long child = strtol(at, &end, 10);
                if (end == at) break;
                if (child > 0) out[count++] = static_cast<pid_t>(child);
                at = end;
            }
        }
        closedir(tasks);
    }
    return count;
}

// Which processes one pass over /proc looks at: those of session (0: of any session) with
// numbers from first up to before end (end 0: no end), but for the skipped ones, already looked at.
struct ProcessRange {
    pid_t session = 0;
    pid_t first = 1;
    pid_t end = 0;
    const pid_t* skipped = nullptr;
    size_t skippedCount = 0;
};

// One pass over /proc, in its order (rising numbers), for the holders among range's processes.
void lookThroughProc(const ProcessRange& range, HolderSearch* search) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return;
    while (!search->done()) {
        const dirent* entry = readdir(proc);
        if (entry == nullptr) break;
        if (!isProcessEntry(entry->d_name)) continue;
        const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        if (range.end > 0 && pid >= range.end) break;
        if (pid < range.first || std::find(range.skipped, range.skipped + range.skippedCount, pid) !=
                                     range.skipped + range.skippedCount)
            continue;
        pid_t session = 0;
        if (range.session > 0 && (!sessionOf(entry->d_name, &session, &search->budget) || session != range.session))
            continue;
        holdIfHolder(entry->d_name, search);
    }
    closedir(proc);
}

}  // namespace

size_t pkHoldSocketHolders(unsigned long socketInode, uid_t uid, ProcessHandle* holders, size_t room, pid_t near,
                           SocketHolderLook* look) {
    if (look != nullptr) *look = SocketHolderLook();
    if (socketInode == 0 || room == 0 || !pkProcessHandlesGiven()) return 0;
    char target[40];
    utFormat(target, sizeof target, "socket:[%lu]", socketInode);
    HolderSearch search(target, uid, holders, room);
    // Where the holders are likely (the process that started the service and those below it)
    // first: a look at every process of the machine costs a read for each.
    pid_t nearby[kNearProcessesMax];
    const size_t nearCount = processesBelow(near, nearby, kNearProcessesMax, &search.budget);
    for (size_t nearIdx = 0; nearIdx < nearCount && !search.done(); ++nearIdx) {
        holdIfHolder(ProcEntry(nearby[nearIdx]).text, &search);
    }
    if (search.count == 0 && near <= 0) lookThroughProc(ProcessRange(), &search);
    if (search.count == 0 && near > 0) {
        // A service the start left running beyond its tree stays in its session: a session's
        // number is its leader's, and stays taken while any process is in it. Those started
        // after the start first (numbers above near, unless the numbers wrapped around since).
        ProcessRange range;
        range.session = near;
        range.skipped = nearby;
        range.skippedCount = nearCount;
        range.first = near + 1;
        lookThroughProc(range, &search);
        range.first = 1;
        range.end = near;
        if (search.count == 0) lookThroughProc(range, &search);
    }
    if (look != nullptr) {
        look->entriesRead = search.budget.spent();
        look->endedAtBound = search.budget.met();
    }
    return search.count;
}

GroupWatch::GroupWatch(GroupWatch&& other) noexcept
    : walk(other.walk), unread(other.unread), memberCount(other.memberCount) {
    std::copy(other.members, other.members + memberCount, members);
    other.walk = nullptr;
    other.unread = 0;
    other.memberCount = 0;
}

GroupWatch& GroupWatch::operator=(GroupWatch&& other) noexcept {
    if (this == &other) return *this;
    clear();
    walk = other.walk;
    unread = other.unread;
    memberCount = other.memberCount;
    std::copy(other.members, other.members + memberCount, members);
    other.walk = nullptr;
    other.unread = 0;
    other.memberCount = 0;
    return *this;
}

void GroupWatch::clear() {
    if (walk != nullptr) closedir(walk);
    walk = nullptr;
    unread = 0;
    memberCount = 0;
}

namespace {

// What a pass of the watch of a process group made of one process.
enum class MemberShown {
    kNotRead,  // the pass's bound allowed no (further) read of it
    kOther,    // it cannot be read (it is gone), or it is not of the group
    kRuns,     // of the group, not stopped
    kStopped,  // of the group and stopped (its user read too)
};

// One pass of the watch of the process group that group names: its bound in two parts, the
// processes it looked at, and what it found.
struct GroupPass {
    GroupPass(pid_t leader, GroupWatch* kept, size_t bound)
        : group(leader), watch(kept), entries(bound), endMs(monotonicMs() + kProcLookMilliseconds),
          near(bound / 2, endMs), walk(0, endMs) {}
    pid_t group;
    GroupWatch* watch;
    size_t entries;
    long long endMs;
    LookBudget near;  // the kept members, the leader and those below it: half of the bound at most
    LookBudget walk;  // the walk through /proc: what the near part left of the bound
    pid_t looked[kGroupMembersKept + kNearProcessesMax];  // by the near part, which the walk skips
    size_t lookedCount = 0;
    bool listed = false;  // a process of the group was read
    StoppedMember found;
    bool done() const { return found.pid != 0; }
    bool lookedAt(pid_t pid) const { return std::find(looked, looked + lookedCount, pid) != looked + lookedCount; }
    void noteLooked(pid_t pid) {
        if (lookedCount < sizeof looked / sizeof looked[0]) looked[lookedCount++] = pid;
    }
};

// Reads process pid (a look by number: it counts only while the group's leader is not reaped
// after the pass) within budget: whether it is of the pass's group and stands stopped, and then
// its user, the process then going into pass->found.
MemberShown readMember(pid_t pid, GroupPass* pass, LookBudget* budget) {
    if (!budget->take()) return MemberShown::kNotRead;
    const ProcEntry entry(pid);
    ProcessLook look;
    if (!lookAtProcess(entry.text, &look) || look.group != pass->group) return MemberShown::kOther;
    pass->listed = true;
    if (!isStoppedState(look.state)) return MemberShown::kRuns;
    if (!budget->take()) return MemberShown::kNotRead;
    // One whose user cannot be read any more is gone already.
    uid_t uid = 0;
    if (!effectiveUserOf(entry.text, &uid)) return MemberShown::kOther;
    pass->found.pid = pid;
    pass->found.uid = uid;
    return MemberShown::kStopped;
}

// Keeps pid among the members the watch looks at first: a stopped one at the front (in place of
// the last one where every place is taken), another one where there is room.
void keepMember(GroupWatch* watch, pid_t pid, bool stopped) {
    pid_t* const begin = watch->members;
    pid_t* at = std::find(begin, begin + watch->memberCount, pid);
    if (at == begin + watch->memberCount) {
        if (!stopped && watch->memberCount == kGroupMembersKept) return;
        if (watch->memberCount < kGroupMembersKept) ++watch->memberCount;
        at = begin + watch->memberCount - 1;
        *at = pid;
    }
    if (stopped) std::rotate(begin, at, at + 1);
}

// The members kept from earlier passes, within the near part: one that no longer shows the group
// is dropped.
void lookAtKeptMembers(GroupPass* pass) {
    GroupWatch* const watch = pass->watch;
    for (size_t memberIdx = 0; memberIdx < watch->memberCount && !pass->done();) {
        const pid_t pid = watch->members[memberIdx];
        const MemberShown shown = readMember(pid, pass, &pass->near);
        if (shown == MemberShown::kNotRead) return;
        pass->noteLooked(pid);
        if (shown == MemberShown::kOther) {
            std::copy(watch->members + memberIdx + 1, watch->members + watch->memberCount, watch->members + memberIdx);
            --watch->memberCount;
            continue;
        }
        if (shown == MemberShown::kStopped) keepMember(watch, pid, true);
        ++memberIdx;
    }
}

// The group's leader and the processes below it, within the near part.
void lookBelowLeader(GroupPass* pass) {
    if (pass->done()) return;
    pid_t nearby[kNearProcessesMax];
    const size_t nearCount = processesBelow(pass->group, nearby, kNearProcessesMax, &pass->near);
    for (size_t nearIdx = 0; nearIdx < nearCount && !pass->done(); ++nearIdx) {
        const pid_t pid = nearby[nearIdx];
        if (pass->lookedAt(pid)) continue;
        const MemberShown shown = readMember(pid, pass, &pass->near);
        if (shown == MemberShown::kNotRead) return;
        pass->noteLooked(pid);
        if (shown == MemberShown::kRuns || shown == MemberShown::kStopped)
            keepMember(pass->watch, pid, shown == MemberShown::kStopped);
    }
}

// The walk through /proc, from where the last pass left it, within what the near part left of the
// bound: it stops at a stopped process of the group, at the bound (the process it could not read
// is read first next time), or at /proc's end (the next walk starts anew).
void walkThroughProc(GroupPass* pass, GroupLook* told) {
    const size_t nearSpent = pass->near.spent();
    pass->walk = LookBudget(pass->entries > nearSpent ? pass->entries - nearSpent : 0, pass->endMs);
    if (pass->done()) return;
    GroupWatch* const watch = pass->watch;
    if (watch->walk == nullptr) {
        watch->unread = 0;
        watch->walk = opendir("/proc");
        if (watch->walk == nullptr) return;
    }
    pid_t pid = watch->unread;
    watch->unread = 0;
    while (!pass->done()) {
        if (pid == 0) {
            const dirent* entry = readdir(watch->walk);
            if (entry == nullptr) {
                closedir(watch->walk);
                watch->walk = nullptr;
                told->walkEnded = true;
                return;
            }
            if (!isProcessEntry(entry->d_name)) continue;
            pid = static_cast<pid_t>(atoi(entry->d_name));
        }
        if (!pass->lookedAt(pid)) {
            const MemberShown shown = readMember(pid, pass, &pass->walk);
            if (shown == MemberShown::kNotRead) {
                watch->unread = pid;
                return;
            }
            if (shown == MemberShown::kRuns || shown == MemberShown::kStopped)
                keepMember(watch, pid, shown == MemberShown::kStopped);
        }
        pid = 0;
    }
}

}  // namespace

// A pass looks, in this order, at the members of the group kept from earlier passes (at most
// kGroupMembersKept, a stopped one first; one that no longer shows the group is dropped) and at the
// child and the processes below it, these together within half of bound; then it walks on through
// /proc from where the last pass's walk stopped, within what is left of bound, and from /proc's
// start once a walk has reached its end. A member found is kept and looked at first on every later
// pass; what was kept is forgotten once the child is reaped.
bool ChildHandle::groupStopped(StoppedMember* seen, GroupLook* look, size_t bound) {
    GroupLook told;
    if (look != nullptr) *look = told;
    if (!held()) return false;
    GroupPass pass(pid_, &watch_, bound);
    lookAtKeptMembers(&pass);
    lookBelowLeader(&pass);
    walkThroughProc(&pass, &told);
    told.entriesRead = pass.near.spent() + pass.walk.spent();
    told.endedAtBound = pass.walk.met();
    if (look != nullptr) *look = told;
    // The group's number was the child's throughout the pass only when the child is still not
    // reaped after it; what the watch kept is of no use once it is.
    if (state() == ChildState::kReaped) {
        watch_.clear();
        return false;
    }
    // A /proc that lists nobody of the group, not even its unreaped leader, tells nothing.
    if (pass.found.pid == 0 && !pass.listed && stopped()) pass.found.pid = pid_;
    if (seen != nullptr) *seen = pass.found;
    return pass.found.pid != 0;
}
