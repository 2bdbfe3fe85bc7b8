// Paths walked one component at a time, for a process that acts as root on names that other
// users may reach (the plug-in, kyvinstall): no symbolic link is followed where another user
// could have planted it, and every folder passed on the way is known, as seen through the
// descriptor that was used, so the check and the use can never be of two different files.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "common/unx/posixacl.h"

// Opens name relative to the open folder dirFd (AT_FDCWD: the working folder) as pkOpenRegular
// does: what stands at the name is looked at first (O_PATH, a link followed unless flags hold
// O_NOFOLLOW), and only a regular file is opened, through the descriptor that looked at it,
// without waiting (O_NONBLOCK, cleared again unless flags hold it) and checked again by device
// and inode; a FIFO, device or socket there is never opened (without /proc, see pkOpenLooked).
// O_CREAT makes a new file only where nothing stands (O_EXCL added, so nothing appearing
// meanwhile is opened; never through a link to nothing: ENOENT); O_TRUNC cuts the file once it
// passed. The descriptor, or -1 with errno: ENXIO for what is not a regular file, also for what
// was put in its place between the look and the open (EISDIR for a folder opened to write),
// ELOOP for a link with O_NOFOLLOW, EAGAIN when the name kept changing between look and open;
// else the look's or the open's.
int pkOpenRegularAt(int dirFd, const char* name, int flags, mode_t mode);

// Opens the regular file that pathFd, an O_PATH descriptor, designates (looked: its status,
// taken through pathFd) with flags (the access mode, O_APPEND, O_NONBLOCK; O_CREAT, O_EXCL,
// O_TRUNC and O_NOFOLLOW do not apply here; close-on-exec added, O_NONBLOCK always): through
// /proc/self/fd, so that no name is resolved again and what was looked at is what is opened.
// Without /proc it opens name of dirFd again when name is given, following no link at it (a
// name that is a link is then refused, even one the look followed). Either open takes no
// controlling terminal and never waits. The opened file is checked by device and inode against
// looked before anything is read. The descriptor (non-blocking), or -1 with errno: ENXIO when
// what stands at the name now is no regular file (a link, a FIFO, a device); EAGAIN when it is
// another regular file (the name was replaced meanwhile; a caller may look again).
int pkOpenLooked(int pathFd, const struct stat& looked, int flags, int dirFd, const char* name);
// Test hook: called with the name pkOpenLooked was given (not when none was), between the look
// and the open; null removes the hook. Process-wide.
void pkSetOpenLookedHookForTest(void (*hook)(const char* name));

// Opens path with flags and mode (O_NOFOLLOW and O_CLOEXEC added) without following a
// symbolic link in any component of it; a relative name starts at the working folder. The
// descriptor, or -1 with errno (ELOOP when a component is a link).
int pkOpenWithoutLinks(const char* path, int flags, mode_t mode);

// ---- who may change an entry ----
// "May be changed" by a user reads the mode and the access ACL: the owner; every user, with
// the others' write right; the owning group, with its write right; and a named user or group
// that the access ACL grants write within its mask. Every rule below that judges who may
// change a file or folder judges an EntryStatus, taken by pkLookAt, never a bare stat.

// The status of a file or folder (its stat) with the writers its access ACL adds.
struct EntryStatus : stat {
    AclWriters acl;
};

// Takes the status of what fd designates (any descriptor, an O_PATH one too) into *status:
// fstat, then the access ACL through the descriptor (through /proc/self/fd for an O_PATH one;
// without /proc, a folder through a descriptor of it opened again). The ACL is read only where
// the mode's group bits hold write (otherwise the mask lets no ACL entry write: acl state
// kNone); a symbolic link has none; none there, or a file system without ACLs, is kNone; one
// that cannot be read or understood is kUnknown (judged as writable by every user). 0, or -1
// with fstat's errno. Thread-safe.
int pkLookAt(int fd, EntryStatus* status);

// The first user or group besides root (and the one trusted) found to be able to change an
// entry.
struct OtherWriter {
    enum class Kind { kNobody, kUser, kGroup, kEveryone };
    Kind kind = Kind::kNobody;
    unsigned id = 0;          // kUser: the user; kGroup: the group
    bool throughAcl = false;  // granted by the access ACL (kEveryone: an ACL not understood)
};

// Who as it is named in texts: "user 1001 (kyvmail)", "group 1001 (grp)", "every user" (a
// number alone for one without a name in the user or group data base; the name shown escaped);
// empty for kNobody.
std::string pkWhoMayChange(const OtherWriter& who);
// A reason followed by who, where there is one: "the file, by user 1001 (kyvmail)" ("the file"
// alone for kNobody).
std::string pkReasonAndWho(const char* reason, const OtherWriter& who);

// A symbolic link a walk followed: its path as walked, and the status of the link and of the
// folder that holds it.
struct FollowedLink {
    std::string path;
    EntryStatus link{};
    EntryStatus folder{};
};

// What a walk of a path passed; every status as taken by pkLookAt on the descriptor the walk
// used.
struct PathTrail {
    std::vector<EntryStatus> folders;      // every folder passed, in order, "/" first
    std::vector<std::string> folderPaths;  // the path of each, as walked ("/" first)
    std::vector<FollowedLink> links;       // every link followed, in order
    EntryStatus file{};                    // the last component (valid when reached)
    bool reached = false;                  // the last component exists
    std::string refusedLink;               // the link that was not followed (kWalkLinkRefused)
};

// Outcomes of pkWalkPath.
enum : int {
    kWalkOk = 0,
    kWalkMissing = 1,       // a component does not exist (the folders before it are in the trail)
    kWalkLinkRefused = 2,   // a link in a folder that a user other than root may change
    kWalkNotRegular = 3,    // the last component is no regular file
    kWalkFailed = 4,        // any other failure (errno tells)
};

// Walks path as given (a relative name from the working folder's absolute name), component by
// component, and opens its last component for reading when fd is not null and it is a regular
// file (non-blocking, close-on-exec; the descriptor in *fd, else -1). A symbolic link is
// followed only when the folder that holds it may be changed by root alone (in a folder with
// the sticky bit, only a link of root's); at most 40 links. Every folder passed goes to
// trail->folders, the folders that held a followed link included; the last component's status
// goes to trail->file. Returns one of the kWalk codes.
int pkWalkPath(const char* path, int* fd, PathTrail* trail);

// The same walk with the last component a folder: *fd (when not null) gets a descriptor of it
// (O_RDONLY | O_DIRECTORY, close-on-exec), never of a link in its place. kWalkNotRegular when
// the last component is no folder; the folder's status goes to trail->file.
int pkWalkFolder(const char* path, int* fd, PathTrail* trail);

// Whether a user other than root and trusted may change what the trail passed: a folder or
// the file of another owner, or writable by group (other than group root) or others, or by a
// user (other than root and trusted) or group (other than group root) its access ACL names. A
// folder with the sticky bit lets others add entries but not replace those there, so it counts
// as closed. *why (may be null): "the file" or "a folder on its path"; *who (may be null): the
// first such writer of that file or folder.
bool pkTrailWritableByOthers(const PathTrail& trail, uid_t trusted, const char** why, OtherWriter* who = nullptr);

// The same rule for one status: a file or folder (folder true) of another owner than root and
// trusted, or writable by group (other than group root) or others, or by a user or group of
// its access ACL as above. *who (may be null): the first such writer (kNobody when none).
bool pkEntryWritableByOthers(const EntryStatus& st, uid_t trusted, bool folder, OtherWriter* who = nullptr);

// ---- identities ----
// Root takes a user's identity from a file (the mail server's ini file: its owner is the user
// the service runs as and the owner of the files root makes for it). The file counts only
// when it is reached from "/" through no link in, and no folder that may be changed by, anyone
// but root and the file's owner; it has one name (a hard link another user made would lend
// that user any file's owner) and lies in a folder of root or of that owner.

// Outcomes of pkIdentityOf; what (a path) names the entry that decided a refusal.
enum : int {
    kIdentityOk = 0,
    kIdentityMissing = 1,       // the file or a folder on its path does not exist
    kIdentityLink = 2,          // reached through the link `what` in a folder others may change
    kIdentityFolder = 3,        // the folder `what` on its path (its own folder included) may be
                                // changed by others: of another owner, or writable by them
    kIdentityNames = 4,         // the file has more than one name
    kIdentityNotRegular = 5,    // no regular file
    kIdentityFailed = 6,        // the walk failed (errno tells)
};

// The owner of the file at path, under the rule above: 0 with *uid and *gid, or a refusal
// with what naming its cause. Root (user or group 0) is returned like any owner; callers that
// must never act as root refuse it with their own words. Links are followed (at most 40), each
// then judged by the owner found: in a folder with the sticky bit that others may write, a
// link counts only when it is root's or the owner's. With trail (may be null) what the walk
// passed, also on a refusal (for the caller's message): the links followed with their
// folders, and the file's status when it was reached.
int pkIdentityOf(const char* path, uid_t* uid, gid_t* gid, std::string* what, PathTrail* trail = nullptr);

// ---- files that direct a run of root's ----
// What directs a run of root's (its preferences, which name the files it writes and the user
// it becomes) counts only where no user but root and the user the run works for (trusted; 0
// for a run that stays root's) could have made or changed it, by the identity rule above: a
// file of root's or trusted's that no group or other user may write, with one name, reached
// through no link another user placed and no folder another user may change. Where no file
// was read (none is there, or no regular file), none may be made by another user.

// Outcomes beyond the identity rule's (what: a path, as there).
enum : int {
    kIdentityOwner = 7,      // the file belongs to a user other than root and trusted
    kIdentityWritable = 8,   // a group, every user, or a user or group of its access ACL may write the file
    kIdentityMayBeMade = 9,  // there is none, and another user may make it in the folder `what`
    kIdentityReplaced = 10,  // the file at the path is not the one that was read
};

// The rule for the trail of the walk of path that opened the file (pkWalkPath's, the file
// reached): kIdentityOk, or the refusal (kIdentityLink, kIdentityOwner, kIdentityWritable,
// kIdentityNames, kIdentityFolder) with what naming its cause.
// *who (may be null): for kIdentityOwner, kIdentityWritable, kIdentityFolder and kIdentityLink,
// the first other writer of what decided (for a link: of its folder, or the link's owner).
int pkTrailTrustedFor(const PathTrail& trail, const char* path, uid_t trusted, std::string* what,
                      OtherWriter* who = nullptr);

// The rule for the file at path that was read as the file of status *read (null: none was
// read): walks path as pkIdentityOf does (each link judged by trusted) and compares the file it
// reaches with *read by device and inode (kIdentityReplaced when they differ, or when a file was
// read and none is there now). Where none was read, whatever is there now is judged, or,
// without a regular file there, whether another user may make one (kIdentityFolder,
// kIdentityMayBeMade). kIdentityOk, or the refusal with what naming its cause; with trail (may
// be null) what the walk passed; with who (may be null) the first other writer of what decided,
// as pkTrailTrustedFor tells it (kIdentityMayBeMade: of the folder).
int pkFileTrustedFor(const char* path, uid_t trusted, const struct stat* read, std::string* what,
                     PathTrail* trail = nullptr, OtherWriter* who = nullptr);

// Whether a user other than root and trusted may add a name to the folder st: another owner,
// or a write right for a group other than root's or for every user, or for a user or group of
// its access ACL as pkEntryWritableByOthers counts them (a sticky bit does not keep them from
// adding a name that is not there yet). *who (may be null): the first such writer.
bool pkFolderTakesNamesFromOthers(const EntryStatus& st, uid_t trusted, OtherWriter* who = nullptr);
