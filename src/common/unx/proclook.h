// Bounded looks through /proc, whatever the processes looked at hold or another user keeps: the
// holders of a socket (pkHoldSocketHolders), what the watch of a held child's process group keeps
// between its passes (ChildHandle::groupStopped, heldprocess.h), and the fields of a stat line. A
// look by number proves nothing by itself: what it finds counts only while a handle shows, after
// the look, that the number is still its process's.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>

class ProcessHandle;

// The bound of one look through /proc: a look for a socket's holders, a pass of the watch of a
// child's process group. Each read of /proc (a process's status or stat, a task's children, a
// descriptor's link) takes one of kProcLookEntries, and the look ends once they are spent, or,
// past its first few hundred reads, once kProcLookMilliseconds have passed.
constexpr size_t kProcLookEntries = 8192;
constexpr long long kProcLookMilliseconds = 200;

// A process of a held child's group that a look saw stopped, for texts only (0: none seen):
// nothing may be done to a process by its number.
struct StoppedMember {
    pid_t pid = 0;
    uid_t uid = 0;  // its effective user, read in the same look
};

// What one pass of the watch of a held child's process group (ChildHandle::groupStopped) did, for
// traces and tests.
struct GroupLook {
    size_t entriesRead = 0;     // the reads of /proc it made (each took one of its bound)
    bool endedAtBound = false;  // its walk through /proc stopped at its bound short of /proc's end
    bool walkEnded = false;     // its walk reached /proc's end: the next pass walks from the start
};

// Most processes of a held child's process group that the watch of the group keeps between its
// passes, to look at first.
constexpr size_t kGroupMembersKept = 16;

// What the watch of a held child's process group keeps from one pass to the next (ChildHandle::
// groupStopped): the processes of the group it found, by number (a stopped one first), and where
// its walk through /proc stands: a stream of /proc held open (close-on-exec) and the process it
// listed last that the last pass's bound left unread. The handle's own: moved with it, cleared
// when it is released.
class GroupWatch {
public:
    GroupWatch() = default;
    ~GroupWatch() { clear(); }
    GroupWatch(GroupWatch&& other) noexcept;
    GroupWatch& operator=(GroupWatch&& other) noexcept;
    GroupWatch(const GroupWatch&) = delete;
    GroupWatch& operator=(const GroupWatch&) = delete;
    // Forgets the members and closes the walk.
    void clear();

    DIR* walk = nullptr;  // null: the next pass walks from the start of /proc
    pid_t unread = 0;     // listed by the walk, not read yet (0: none)
    pid_t members[kGroupMembersKept] = {};
    size_t memberCount = 0;
};

// What one look for a socket's holders did, for traces and tests.
struct SocketHolderLook {
    size_t entriesRead = 0;     // the reads of /proc it made (each took one of kProcLookEntries)
    bool endedAtBound = false;  // it ended at its bound before it had looked at all it would have
};

// Holds, by handles (heldprocess.h), the processes of user uid (effective) that hold a descriptor
// of the socket with the inode socketInode (/proc/<pid>/fd/* -> "socket:[inode]"), up to room of
// them: each handle is taken before the look at that process and kept only while present() after
// it, so the process looked at was the handle's throughout. Where near is a process's number (0:
// none), that process and those below it (its children, theirs, at most 64) are looked at first,
// and where one of them holds the socket, they alone are held; else the other processes of the
// session that near leads (session id near: a child started across the boundary leads its own),
// those with numbers above near first; a process that put itself in another session is not
// looked at. Without near, every process of /proc, in its order. The look is bounded
// (kProcLookEntries, kProcLookMilliseconds): where the bound ends it, what was held until then is
// kept and *look (when given) says so. The number near only says where to look: what is held is
// proven by the socket. Returns how many were held into holders; 0 also where the kernel gives no
// process handle or /proc cannot be read.
size_t pkHoldSocketHolders(unsigned long socketInode, uid_t uid, ProcessHandle* holders, size_t room,
                           pid_t near = 0, SocketHolderLook* look = nullptr);

// The fields of a /proc/<pid>/stat line from the third on, into fields[count]: fields[0] the
// state (its letter's code), fields[idx] the number of field idx + 3. The command name in
// parentheses may hold blanks and parentheses: the fields follow the last ')'. How many were
// read: fewer than count where the line ends first, 0 without a name. Thread-safe.
size_t pkStatFields(const char* line, long long* fields, size_t count);
