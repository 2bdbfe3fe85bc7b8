// Checks the plug-in makes before it trusts what it starts and what connects to it: the owner
// of a loopback connection's peer socket (from the kernel's socket table), and whether a file
// that root is about to act on may be changed by a user other than root and the mail
// server's user.
#pragma once

#include <sys/types.h>

#include <cstddef>

// The user that owns the socket at the far end of the TCP connection fd, found in the
// kernel's socket table (/proc/net/tcp) by the connection's two addresses, and (inode, when not
// null) that socket's inode, which the descriptors of the processes that hold it name
// ("socket:[inode]"). Returns 0 and *owner, or -1 when the peer is not on the loopback address
// or its socket is not listed.
int loopbackPeerOwner(int fd, uid_t* owner, unsigned long* inode = nullptr);

// Whether a user other than root and trusted may change path or what leads to it, walked as
// given (pkWalkPath): true when a link on the way lies in a folder that anyone but root may
// change, or the file or a folder passed may be changed by another user
// (pkTrailWritableByOthers: another owner, a write right for a group other than root's or for
// others, or for a user or group of its access ACL; folders with the sticky bit excepted, where
// only owners can remove entries). *why names what failed (may be null); *who (may be null) the
// first other writer of the file or folder that failed (kNobody for a link or a path that
// cannot be walked). A path that cannot be walked to its end counts as writable.
struct OtherWriter;
bool writableByOthers(const char* path, uid_t trusted, const char** why, OtherWriter* who = nullptr);
