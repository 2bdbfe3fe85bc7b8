// Root's acts in a folder that a user may change (a mail server user's folder, a shared folder
// the administrator names): the one place where a process running as root creates, writes,
// hands over, renames and removes entries there. Everywhere else root acts only on what it
// reached through the path walker (pathwalk.h).
//
// The rules it keeps:
// - The folder is held by a handle opened without following a link where another user could
//   have planted one; every act below goes through that handle, never through the folder's
//   name again, so a folder renamed or replaced meanwhile is not followed.
// - Names are created with O_EXCL and O_NOFOLLOW: root never opens what it finds at a name.
//   Each entry made is remembered by device and inode.
// - Every later change (mode, owner, rename, removal) is of an entry this handle made in this
//   run, checked by device and inode on the descriptor or just before the call, and never of
//   an entry with more than one name (a hard link another user made to a file of root's).
// - Mode and owner change through the descriptor root wrote, before it is closed: a name that
//   is changed meanwhile cannot redirect them.
//
// A rename or removal by name leaves a moment between its check and its call. In a folder
// only root may change there is none; in a user's folder the user could swap the name in that
// moment, but then the call only moves or removes a name of the user's own folder, which the
// user could do alike; it never changes a file's content, mode or owner.
//
// One handle belongs to one thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "common/unx/pathwalk.h"

// An entry's identity: its device and inode. Trivial, so that records of C layout (filled by
// calloc) may hold one; value-initialise it (EntryId{}) for "none".
struct EntryId {
    dev_t dev;
    ino_t ino;
};
inline EntryId entryIdOf(const struct stat& st) { return EntryId{st.st_dev, st.st_ino}; }
inline bool isEntry(const struct stat& st, const EntryId& id) { return st.st_dev == id.dev && st.st_ino == id.ino; }

// How FolderHandle::open reaches the folder.
enum class FolderWalk {
    kRootLinks,  // walked as pkWalkPath walks: a link followed only where root alone may place it
    kNoLinks,    // no link in any component ("/" and "." themselves are the folders walks start from)
    kAnyLinks,   // every link followed, as the path resolves: for a process that acts only as
                 // itself (not root), to which no other user can lend anything by a link
};

// Hands the open file fd over: its mode, and its owner when uid is not (uid_t)-1, set through
// the descriptor, only when it is the entry made (device and inode), a regular file with at
// most one name (none: something was renamed over its name meanwhile). 0, or -1 with errno
// (EPERM: another entry, or more than one name).
int handOverMadeFile(int fd, const EntryId& made, uid_t uid, gid_t gid, mode_t mode);

class FolderHandle {
public:
    FolderHandle() = default;
    ~FolderHandle() { close(); }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;

    // Opens the folder at path as walk says; a link in the folder's own place counts as one in
    // its folder. One of the kWalk codes of pathwalk.h (kWalkNotRegular: no folder there);
    // with trail (may be null) what the walk passed. On a refusal errno tells it as an open
    // would: ENOENT, ELOOP (a link not followed), ENOTDIR; a failed walk keeps its own.
    int open(const char* path, FolderWalk walk, PathTrail* trail = nullptr);
    // Opens the folder that holds path (its part before the last "/": "." when it has none, "/"
    // for a name right under the root) as open does; *name gets the last component.
    int openFolderOf(const char* path, FolderWalk walk, std::string* name, PathTrail* trail = nullptr);
    // Opens the folder name of parent, never through a link. 0, or -1 with errno (ENOTDIR for
    // a link or another kind of entry there).
    int openIn(const FolderHandle& parent, const char* name);
    // Makes the folder name in this one with mode (the umask applies) and opens it into *made,
    // which then counts as made by this run. 0, or -1 with errno (EEXIST: something is there).
    int makeFolder(const char* name, mode_t mode, FolderHandle* made);
    void close();

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // The path the folder was opened by (for messages).
    const std::string& path() const { return m_path; }
    EntryId id() const { return m_id; }
    // Whether this folder itself was made by makeFolder in this run.
    bool madeByThisRun() const { return m_madeSelf; }

    // Creates name as a new regular file here (O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC added
    // to flags) with mode, remembered as made by this run. The descriptor, or -1 with errno
    // (EEXIST: the name is taken).
    int create(const char* name, int flags, mode_t mode);
    // The same under a new name stem + six random characters (*name receives it). With
    // announce, each name is handed to it before it is tried (whoever keeps it then knows the
    // name of a file made even if this process ends right after the file was made); announce
    // returning false ends the attempts with -1 and the errno it left.
    int createUnique(const std::string& stem, int flags, mode_t mode, std::string* name,
                     const std::function<bool(const std::string&)>& announce = nullptr);
    // Whether st is of an entry made here in this run.
    bool made(const struct stat& st) const;
    // Opens name here to write a file of this process's own (flags: the access mode, with
    // O_CREAT and O_TRUNC as wanted; O_NOFOLLOW and O_CLOEXEC added), never through a link and
    // without waiting: only a regular file of this process's user with at most one name, cut
    // to nothing (O_TRUNC) only once it passed. So a name swapped for a link or a hard link to
    // another file (root's own included) is never written through. A file it creates counts
    // as made here. The descriptor, or -1 with errno (ELOOP a link there, ENXIO no regular
    // file, EPERM another user's file or one with more than one name).
    int openOwn(const char* name, int flags, mode_t mode);

    // Hands the open file fd over (handOverMadeFile) when it is an entry made here.
    int handOver(int fd, uid_t uid, gid_t gid, mode_t mode) const;
    // Gives this folder itself to uid and gid with mode, through the handle. Only a folder
    // that is root's, uid's or made in this run; -1 with EPERM for another user's.
    int handOverFolder(uid_t uid, gid_t gid, mode_t mode) const;
    // Renames from to to in this folder. from must be an entry made or held here with one name;
    // replace lets it take the place of an entry at to, else an entry there is left alone
    // (EEXIST). Afterwards to must name the entry renamed (else EAGAIN: the name was swapped
    // meanwhile, and the caller fails). 0, or -1 with errno.
    int rename(const char* from, const char* to, bool replace) const;
    // Removes name when it is an entry made or held here. 0, or -1 with errno.
    int remove(const char* name) const;
    // Removes name when it is the entry id (one that an earlier handle made, e.g. a file a
    // session made at its start and removes at its end). 0, or -1 with errno (EPERM: something
    // else stands there now, left as it is).
    int removeEntry(const char* name, const EntryId& id) const;
    // Removes what a killed run of this kind left at name: only a regular file with one name
    // that is root's or uid's (a kill leaves nothing else there). With alsoNamed (may be null)
    // a second name that such a run gave the file at alsoNamed goes too: a file with two names
    // there, alsoNamed one of them. 0 when it is gone or was never there; -1 with errno (EPERM:
    // something else stands there, left as it is).
    int removeLeftover(const char* name, uid_t uid, const char* alsoNamed = nullptr) const;

    // Gives the regular file at name (one this run need not have made: the file a replacement
    // is to take the place of) a second name stem + six random characters (*held receives it),
    // so that its blocks last until that name goes. The entry is remembered as held: rename and
    // remove take it as they take an entry made here (rename only once it has one name left);
    // it is never handed over. 0, or -1 with errno (ENOENT, EPERM for no regular file there;
    // EAGAIN when the name was swapped meanwhile: then no second name is left).
    int hold(const char* name, const std::string& stem, std::string* held);
    // Syncs the folder (its new and renamed names). 0 or -1.
    int sync() const;

private:
    int m_fd = -1;
    EntryId m_id{};
    bool m_madeSelf = false;
    std::string m_path;
    std::vector<EntryId> m_made;
    std::vector<EntryId> m_held;

    // Whether st is of an entry made or held here in this run.
    bool madeOrHeld(const struct stat& st) const;
};
