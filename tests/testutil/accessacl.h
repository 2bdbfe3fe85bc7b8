// Test helpers: the access ACL of a file or folder, written as the extended attribute the kernel
// keeps it in ("system.posix_acl_access": a version of 4 bytes, 2, then entries of 8 bytes,
// tag, permissions and id, little-endian), so that the tests need no ACL tools. Setting an ACL
// needs the file's owner or root.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace acltest {

constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;
constexpr uint16_t kRwx = 7, kRx = 5, kR = 4;
constexpr uint32_t kNoId = 0xFFFFFFFFu;

struct Entry {
    uint16_t tag;
    uint16_t permissions;
    uint32_t id;
};

// The attribute's bytes for entries, as they are given.
inline std::string bytesOf(const std::vector<Entry>& entries, uint32_t version = 2) {
    std::string bytes;
    const auto put = [&](uint32_t value, int size) {
        for (int byteIdx = 0; byteIdx < size; ++byteIdx) bytes += static_cast<char>((value >> (8 * byteIdx)) & 0xFF);
    };
    put(version, 4);
    for (const Entry& entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return bytes;
}

// Sets the access ACL of path (a link is not followed) to entries in the kernel's order: 0 or
// the error number.
inline int setAcl(const std::string& path, const std::vector<Entry>& entries) {
    const std::string bytes = bytesOf(entries);
    return lsetxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) == 0 ? 0 : errno;
}

// Gives path an access ACL that keeps the rights its mode gives its owner, its group and others,
// and adds named (each a kUser or kGroup entry: id and permissions, users first, each kind in
// ascending ids) under mask; the mode's group bits then show mask. 0 or the error number.
inline int grant(const std::string& path, const std::vector<Entry>& named, uint16_t mask = kRwx) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return errno;
    const uint16_t mode = static_cast<uint16_t>(st.st_mode & 0777);
    std::vector<Entry> entries = {{kUserObj, static_cast<uint16_t>(mode >> 6), kNoId}};
    for (const Entry& entry : named)
        if (entry.tag == kUser) entries.push_back(entry);
    entries.push_back({kGroupObj, static_cast<uint16_t>((mode >> 3) & 7), kNoId});
    for (const Entry& entry : named)
        if (entry.tag == kGroup) entries.push_back(entry);
    entries.push_back({kMask, mask, kNoId});
    entries.push_back({kOther, static_cast<uint16_t>(mode & 7), kNoId});
    return setAcl(path, entries);
}

// The same for one named user (uid) or group, with permissions.
inline int grantUser(const std::string& path, uint32_t uid, uint16_t permissions = kRwx, uint16_t mask = kRwx) {
    return grant(path, {{kUser, permissions, uid}}, mask);
}
inline int grantGroup(const std::string& path, uint32_t gid, uint16_t permissions = kRwx, uint16_t mask = kRwx) {
    return grant(path, {{kGroup, permissions, gid}}, mask);
}

// Removes path's access ACL (the mode's group bits stay as they are): 0 or the error number.
inline int removeAcl(const std::string& path) {
    return lremovexattr(path.c_str(), "system.posix_acl_access") == 0 || errno == ENODATA ? 0 : errno;
}

// Why ACLs cannot be set in folder (a file system without them), or "" when they can.
inline std::string aclUnsupported(const std::string& folder) {
    const std::string probe = folder + "/.acl-probe";
    const int fd = creat(probe.c_str(), 0644);
    if (fd < 0) return "cannot make " + probe;
    close(fd);
    const int error = grantUser(probe, 0);
    unlink(probe.c_str());
    return error == 0 ? std::string() : "access ACLs cannot be set in " + folder + ": " + strerror(error);
}

}  // namespace acltest
