// Paths walked one component at a time (see pathwalk.h).
#include "common/unx/pathwalk.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <deque>

#include "common/unx/takeonuser.h"
#include "common/ut/bounded.h"
#include "common/ut/shownname.h"

namespace {

constexpr int kMaxLinks = 40;

// The components of path in order ("" and "." dropped).
void splitInto(const std::string& path, std::deque<std::string>* parts, bool front) {
    std::deque<std::string> found;
    size_t from = 0;
    while (from <= path.size()) {
        size_t slash = path.find('/', from);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(from, slash - from);
        if (!part.empty() && part != ".") found.push_back(part);
        from = slash + 1;
    }
    if (front) parts->insert(parts->begin(), found.begin(), found.end());
    else parts->insert(parts->end(), found.begin(), found.end());
}

// The absolute form of path (a relative one from the working folder); false when the working
// folder cannot be named.
bool absolute(const char* path, std::string* out) {
    if (path[0] == '/') {
        *out = path;
        return true;
    }
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return false;
    *out = std::string(cwd) + "/" + path;
    return true;
}

// Whether folder has the sticky bit and may take a name, a link of their own, from a user
// other than root and trusted: a write right for a group (group root's too) or for every user,
// or for a user or group of its access ACL.
bool stickyTakesLinks(const EntryStatus& folder, uid_t trusted) {
    if ((folder.st_mode & S_ISVTX) == 0) return false;
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 || pkFolderTakesNamesFromOthers(folder, trusted);
}

// A link in folder may be followed: only root may change the folder, and in a folder with the
// sticky bit (where others may add links of their own) the link is root's.
bool linkMayBeFollowed(const EntryStatus& folder, const EntryStatus& link) {
    if (pkEntryWritableByOthers(folder, 0, true)) return false;
    if (stickyTakesLinks(folder, 0)) return link.st_uid == 0;
    return true;
}

// The attribute of the ACL through get (a getxattr of the entry), into *acl.
template <typename Get>
void readAcl(Get get, AclWriters* acl) {
    unsigned char small[512];
    ssize_t got = get(small, sizeof small);
    if (got >= 0) {
        pkParseAccessAcl(small, static_cast<size_t>(got), acl);
        return;
    }
    if (errno == ENODATA || errno == EOPNOTSUPP) return;  // none, or no ACLs on this file system
    acl->state = AclWriters::State::kUnknown;
    if (errno != ERANGE) return;
    // Larger than the first room: as large as it is now, within the bound.
    const ssize_t size = get(nullptr, 0);
    if (size <= 0 || static_cast<size_t>(size) > posixacl::kMaxBytes) return;
    std::vector<unsigned char> large(static_cast<size_t>(size));
    got = get(large.data(), large.size());
    if (got >= 0) pkParseAccessAcl(large.data(), static_cast<size_t>(got), acl);
}

// The access ACL of the entry of status st that fd designates, into *acl (see pkLookAt).
void readAccessAcl(int fd, const struct stat& st, AclWriters* acl) {
    const char* name = posixacl::kAccessAttribute;
    int error = 0;
    // A descriptor open for reading or writing answers itself; an O_PATH one does not (EBADF).
    readAcl(
        [&](void* buffer, size_t size) {
            const ssize_t got = fgetxattr(fd, name, buffer, size);
            error = got < 0 ? errno : 0;
            return got;
        },
        acl);
    if (error != EBADF) return;
    *acl = AclWriters();
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    readAcl(
        [&](void* buffer, size_t size) {
            const ssize_t got = getxattr(self, name, buffer, size);
            error = got < 0 ? errno : 0;
            return got;
        },
        acl);
    if (error != ENOENT || !S_ISDIR(st.st_mode)) return;
    // No /proc: a folder answers through a descriptor of it opened again, if it is the same.
    *acl = AclWriters();
    acl->state = AclWriters::State::kUnknown;
    const int opened = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) return;
    struct stat same;
    if (fstat(opened, &same) == 0 && same.st_dev == st.st_dev && same.st_ino == st.st_ino) {
        *acl = AclWriters();
        readAcl([&](void* buffer, size_t size) { return fgetxattr(opened, name, buffer, size); }, acl);
    }
    close(opened);
}

// The first writer of st besides root and trusted: its owner; or, unless ownerOnly, every user
// (the others' write right, or an ACL not understood where the mask may grant write), its
// owning group (other than group root), and the users (other than root and trusted) and groups
// (other than group root) its access ACL grants write.
OtherWriter firstOtherWriter(const EntryStatus& st, uid_t trusted, bool ownerOnly) {
    using Kind = OtherWriter::Kind;
    if (st.st_uid != 0 && st.st_uid != trusted) return {Kind::kUser, static_cast<unsigned>(st.st_uid), false};
    if (ownerOnly) return {};
    if ((st.st_mode & S_IWOTH) != 0) return {Kind::kEveryone, 0, false};
    // With an ACL the mode's group bits are its mask: no entry writes without write there.
    if ((st.st_mode & S_IWGRP) == 0) return {};
    switch (st.acl.state) {
    case AclWriters::State::kNone:
        if (st.st_gid != 0) return {Kind::kGroup, static_cast<unsigned>(st.st_gid), false};
        return {};
    case AclWriters::State::kUnknown:
        return {Kind::kEveryone, 0, true};
    case AclWriters::State::kRead:
        break;
    }
    if (st.acl.owningGroupWrites && st.st_gid != 0) return {Kind::kGroup, static_cast<unsigned>(st.st_gid), false};
    for (const uid_t user : st.acl.users)
        if (user != 0 && user != trusted) return {Kind::kUser, static_cast<unsigned>(user), true};
    for (const gid_t group : st.acl.groups)
        if (group != 0) return {Kind::kGroup, static_cast<unsigned>(group), true};
    return {};
}

// Hands found to *who (when not null); whether it names a writer.
bool tell(const OtherWriter& found, OtherWriter* who) {
    if (who != nullptr) *who = found;
    return found.kind != OtherWriter::Kind::kNobody;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    void reset(int other) {
        if (fd >= 0) close(fd);
        fd = other;
    }
};

}  // namespace

int pkLookAt(int fd, EntryStatus* status) {
    status->acl = AclWriters();
    if (fstat(fd, status) != 0) return -1;
    if (!S_ISLNK(status->st_mode) && (status->st_mode & S_IWGRP) != 0) readAccessAcl(fd, *status, &status->acl);
    return 0;
}

std::string pkWhoMayChange(const OtherWriter& who) {
    char text[kShownNameSize + 32];
    switch (who.kind) {
    case OtherWriter::Kind::kUser: {
        const std::string name = pkUserName(static_cast<uid_t>(who.id));
        if (name.empty()) utFormat(text, sizeof text, "user %u", who.id);
        else utFormat(text, sizeof text, "user %u (%s)", who.id, ShownName(name.c_str()).text);
        return text;
    }
    case OtherWriter::Kind::kGroup: {
        struct group entry {};
        struct group* found = nullptr;
        std::vector<char> buffer(16384);
        if (getgrgid_r(static_cast<gid_t>(who.id), &entry, buffer.data(), buffer.size(), &found) != 0 ||
            found == nullptr)
            utFormat(text, sizeof text, "group %u", who.id);
        else utFormat(text, sizeof text, "group %u (%s)", who.id, ShownName(found->gr_name).text);
        return text;
    }
    case OtherWriter::Kind::kEveryone:
        return "every user";
    case OtherWriter::Kind::kNobody:
        break;
    }
    return std::string();
}

std::string pkReasonAndWho(const char* reason, const OtherWriter& who) {
    std::string text = reason != nullptr ? reason : "";
    if (who.kind != OtherWriter::Kind::kNobody) text += ", by " + pkWhoMayChange(who);
    return text;
}

bool pkEntryWritableByOthers(const EntryStatus& st, uid_t trusted, bool folder, OtherWriter* who) {
    const bool sticky = folder && (st.st_mode & S_ISVTX) != 0;
    return tell(firstOtherWriter(st, trusted, sticky), who);
}

bool pkTrailWritableByOthers(const PathTrail& trail, uid_t trusted, const char** why, OtherWriter* who) {
    const char* ignored = nullptr;
    const char** reason = why != nullptr ? why : &ignored;
    if (trail.reached && pkEntryWritableByOthers(trail.file, trusted, S_ISDIR(trail.file.st_mode), who)) {
        *reason = "the file";
        return true;
    }
    for (const EntryStatus& folder : trail.folders) {
        if (pkEntryWritableByOthers(folder, trusted, true, who)) {
            *reason = "a folder on its path";
            return true;
        }
    }
    *reason = "";
    return false;
}

int pkOpenWithoutLinks(const char* path, int flags, mode_t mode) {
    if (path == nullptr || path[0] == '\0') {
        errno = ENOENT;
        return -1;
    }
    std::deque<std::string> parts;
    splitInto(path, &parts, false);
    Fd dir;
    dir.reset(open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return -1;
    if (parts.empty()) {
        errno = EISDIR;
        return -1;
    }
    while (parts.size() > 1) {
        // O_NOFOLLOW with O_DIRECTORY: a link in the folder's place fails (ENOTDIR).
        const int next = openat(dir.fd, parts.front().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            if (errno == ENOTDIR) {
                struct stat st;
                if (fstatat(dir.fd, parts.front().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                    errno = ELOOP;
            }
            return -1;
        }
        dir.reset(next);
        parts.pop_front();
    }
    return openat(dir.fd, parts.front().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

namespace {

// Which links a walk follows: those root alone may have placed, or every one (recorded, for the
// caller to judge once it knows whom to trust).
enum class LinkRule { kRootOnly, kAny };

// What the last component must be.
enum class Last { kRegular, kFolder };

// Opens the folder name of folder dirFd with flags (never through a link), only when it is
// still the entry the walk looked at (trail->file): then 0 with the descriptor in *fd and its
// status in trail->file; kWalkFailed otherwise (EAGAIN: the name was swapped meanwhile).
int openSame(int dirFd, const std::string& name, int flags, int* fd, PathTrail* trail) {
    const int opened = openat(dirFd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    EntryStatus same;
    if (opened < 0) return kWalkFailed;
    if (pkLookAt(opened, &same) != 0 || same.st_dev != trail->file.st_dev || same.st_ino != trail->file.st_ino) {
        close(opened);
        errno = EAGAIN;
        return kWalkFailed;
    }
    trail->file = same;
    *fd = opened;
    return kWalkOk;
}

int walk(const char* path, int* fd, PathTrail* trail, LinkRule rule, Last last) {
    if (fd != nullptr) *fd = -1;
    *trail = PathTrail();
    std::string full;
    if (path == nullptr || path[0] == '\0' || !absolute(path, &full)) return kWalkFailed;
    std::deque<std::string> parts;
    splitInto(full, &parts, false);
    Fd dir;
    dir.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    EntryStatus st;
    if (dir.fd < 0 || pkLookAt(dir.fd, &st) != 0) return kWalkFailed;
    trail->folders.push_back(st);
    trail->folderPaths.push_back("/");
    std::string walked;  // the path of dir as walked ("" for "/")
    int links = 0;
    while (!parts.empty()) {
        const std::string name = parts.front();
        parts.pop_front();
        Fd next;
        next.reset(openat(dir.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd < 0) return errno == ENOENT ? kWalkMissing : kWalkFailed;
        if (pkLookAt(next.fd, &st) != 0) return kWalkFailed;
        if (S_ISLNK(st.st_mode)) {
            // The folder that holds the link is dir, the last folder passed.
            const EntryStatus folder = trail->folders.back();
            const std::string linkPath = walked + "/" + name;
            if ((rule == LinkRule::kRootOnly && !linkMayBeFollowed(folder, st)) || ++links > kMaxLinks) {
                trail->refusedLink = linkPath;
                return kWalkLinkRefused;
            }
            trail->links.push_back({linkPath, st, folder});
            char target[PATH_MAX];
            const ssize_t length = readlinkat(next.fd, "", target, sizeof target - 1);
            if (length <= 0) return kWalkFailed;
            target[length] = '\0';
            splitInto(target, &parts, true);
            if (target[0] == '/') {
                dir.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (dir.fd < 0 || pkLookAt(dir.fd, &st) != 0) return kWalkFailed;
                trail->folders.push_back(st);
                trail->folderPaths.push_back("/");
                walked.clear();
            }
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (name == "..") {
                const size_t slash = walked.rfind('/');
                walked = slash == std::string::npos ? std::string() : walked.substr(0, slash);
            } else {
                walked += "/" + name;
            }
            if (parts.empty()) {
                // The path names a folder: the folder is its last component.
                trail->file = st;
                trail->reached = true;
                if (last != Last::kFolder) return kWalkNotRegular;
                return fd == nullptr ? kWalkOk : openSame(dir.fd, name, O_RDONLY | O_DIRECTORY, fd, trail);
            }
            trail->folders.push_back(st);
            trail->folderPaths.push_back(walked);
            dir.reset(next.fd);
            next.fd = -1;
            continue;
        }
        if (!parts.empty()) {
            errno = ENOTDIR;
            return kWalkFailed;
        }
        trail->file = st;
        trail->reached = true;
        if (!S_ISREG(st.st_mode) || last != Last::kRegular) return kWalkNotRegular;
        if (fd == nullptr) return kWalkOk;
        // The file looked at, opened through the descriptor that looked (never by its name
        // again): what was swapped in at the name meanwhile is never opened.
        *fd = pkOpenLooked(next.fd, st, O_RDONLY | O_NONBLOCK | O_NOFOLLOW, dir.fd, name.c_str());
        return *fd >= 0 ? kWalkOk : kWalkFailed;
    }
    // "/" itself: the last component, a folder, as any other folder a path names.
    trail->file = trail->folders.back();
    trail->folders.pop_back();
    trail->folderPaths.pop_back();
    trail->reached = true;
    if (last != Last::kFolder) return kWalkNotRegular;
    if (fd != nullptr) {
        *fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (*fd < 0) return kWalkFailed;
    }
    return kWalkOk;
}

}  // namespace

int pkWalkPath(const char* path, int* fd, PathTrail* trail) {
    return walk(path, fd, trail, LinkRule::kRootOnly, Last::kRegular);
}

int pkWalkFolder(const char* path, int* fd, PathTrail* trail) {
    return walk(path, fd, trail, LinkRule::kRootOnly, Last::kFolder);
}

namespace {

// What of the file itself the identity rule looks at: nothing (none was reached), its one
// name, or also its owner and write rights.
enum class FileRule { kNone, kOneName, kWhole };

// The identity rule on what a walk of path passed, for the user trusted besides root: every
// link followed (in a folder with the sticky bit that others may write, a link of root's or
// trusted's alone), the file as rule says, and every folder on the way. kIdentityOk, or the
// refusal with what naming its cause and *who (may be null) the first other writer found.
int judgeTrail(const PathTrail& trail, const char* path, uid_t trusted, FileRule rule, std::string* what,
               OtherWriter* who) {
    for (const FollowedLink& link : trail.links) {
        const bool othersLink = link.link.st_uid != 0 && link.link.st_uid != trusted;
        if (pkEntryWritableByOthers(link.folder, trusted, true, who) ||
            (stickyTakesLinks(link.folder, trusted) && othersLink)) {
            if (othersLink && who != nullptr && who->kind == OtherWriter::Kind::kNobody)
                *who = {OtherWriter::Kind::kUser, static_cast<unsigned>(link.link.st_uid), false};
            *what = link.path;
            return kIdentityLink;
        }
    }
    const bool whole = rule == FileRule::kWhole;
    if (whole && trail.file.st_uid != 0 && trail.file.st_uid != trusted) {
        (void)tell({OtherWriter::Kind::kUser, static_cast<unsigned>(trail.file.st_uid), false}, who);
        *what = path;
        return kIdentityOwner;
    }
    if (whole && pkEntryWritableByOthers(trail.file, trusted, false, who)) {
        *what = path;
        return kIdentityWritable;
    }
    if (rule != FileRule::kNone && trail.file.st_nlink != 1) {
        *what = path;
        return kIdentityNames;
    }
    // The file's own folder is among those passed: one of another owner than root and trusted
    // counts as open to others.
    for (size_t folderIdx = 0; folderIdx < trail.folders.size(); ++folderIdx) {
        if (pkEntryWritableByOthers(trail.folders[folderIdx], trusted, true, who)) {
            *what = folderIdx < trail.folderPaths.size() ? trail.folderPaths[folderIdx] : std::string(path);
            return kIdentityFolder;
        }
    }
    return kIdentityOk;
}

// The identity rule's outcome of a walk (LinkRule::kAny) that reached no regular file.
int walkRefusal(int walked, const PathTrail& trail, std::string* what) {
    if (walked == kWalkMissing) return kIdentityMissing;
    if (walked == kWalkNotRegular) return kIdentityNotRegular;
    // More than 40 links: judged like a link nobody may lend.
    if (walked == kWalkLinkRefused) {
        *what = trail.refusedLink;
        return kIdentityLink;
    }
    return kIdentityFailed;
}

}  // namespace

bool pkFolderTakesNamesFromOthers(const EntryStatus& st, uid_t trusted, OtherWriter* who) {
    return tell(firstOtherWriter(st, trusted, false), who);
}

int pkIdentityOf(const char* path, uid_t* uid, gid_t* gid, std::string* what, PathTrail* kept) {
    what->clear();
    PathTrail ignored;
    PathTrail& trail = kept != nullptr ? *kept : ignored;
    const int walked = walk(path, nullptr, &trail, LinkRule::kAny, Last::kRegular);
    if (walked != kWalkOk) return walkRefusal(walked, trail, what);
    const int judged = judgeTrail(trail, path, trail.file.st_uid, FileRule::kOneName, what, nullptr);
    if (judged != kIdentityOk) return judged;
    *uid = trail.file.st_uid;
    *gid = trail.file.st_gid;
    return kIdentityOk;
}

int pkTrailTrustedFor(const PathTrail& trail, const char* path, uid_t trusted, std::string* what, OtherWriter* who) {
    what->clear();
    if (who != nullptr) *who = OtherWriter();
    return judgeTrail(trail, path, trusted, FileRule::kWhole, what, who);
}

int pkFileTrustedFor(const char* path, uid_t trusted, const struct stat* read, std::string* what, PathTrail* kept,
                     OtherWriter* who) {
    what->clear();
    PathTrail ignored;
    PathTrail& trail = kept != nullptr ? *kept : ignored;
    if (who != nullptr) *who = OtherWriter();
    const int walked = walk(path, nullptr, &trail, LinkRule::kAny, Last::kRegular);
    if (walked == kWalkOk) {
        if (read != nullptr && (read->st_dev != trail.file.st_dev || read->st_ino != trail.file.st_ino)) {
            *what = path;
            return kIdentityReplaced;
        }
        return judgeTrail(trail, path, trusted, FileRule::kWhole, what, who);
    }
    if (walked != kWalkMissing && walked != kWalkNotRegular) return walkRefusal(walked, trail, what);
    if (read != nullptr) {
        *what = path;
        return kIdentityReplaced;
    }
    // Nothing was read: none may be made there by another user, in the last folder passed nor
    // in one before it, nor reached through another user's link.
    const int judged = judgeTrail(trail, path, trusted, FileRule::kNone, what, who);
    if (judged == kIdentityLink || judged == kIdentityFolder) return judged;
    what->clear();
    if (who != nullptr) *who = OtherWriter();
    if (!trail.folders.empty() && pkFolderTakesNamesFromOthers(trail.folders.back(), trusted, who)) {
        *what = trail.folderPaths.empty() ? std::string(path) : trail.folderPaths.back();
        return kIdentityMayBeMade;
    }
    return kIdentityOk;
}
