// Peer and file checks of the plug-in (see plugpeer.h).
#include "plugin/plugpeer.h"

#include <arpa/inet.h>
#include <limits.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int loopbackPeerOwner(int fd, uid_t* owner) {
    sockaddr_in local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || peer.sin_family != AF_INET ||
        local.sin_family != AF_INET || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
        return -1;
    FILE* table = fopen("/proc/net/tcp", "re");
    if (table == nullptr) return -1;
    // The kernel prints each address as the 32-bit word in memory order and the port in host
    // order: the peer's socket is the row whose local end is our peer and whose remote end is us.
    char line[512];
    int found = -1;
    while (found != 0 && fgets(line, sizeof line, table) != nullptr) {
        unsigned localAddr, localPort, remoteAddr, remotePort, uid;
        if (sscanf(line, " %*u: %8X:%4X %8X:%4X %*X %*X:%*X %*X:%*X %*X %u", &localAddr, &localPort, &remoteAddr,
                   &remotePort, &uid) != 5)
            continue;
        if (localAddr == peer.sin_addr.s_addr && localPort == ntohs(peer.sin_port) &&
            remoteAddr == local.sin_addr.s_addr && remotePort == ntohs(local.sin_port)) {
            *owner = static_cast<uid_t>(uid);
            found = 0;
        }
    }
    fclose(table);
    return found;
}

namespace {

// One file or folder: another owner, or write rights for group (other than root's) or others.
bool entryWritableByOthers(const struct stat& st, uid_t trusted, bool folder) {
    if (st.st_uid != 0 && st.st_uid != trusted) return true;
    if (folder && (st.st_mode & S_ISVTX) != 0) return false;
    if ((st.st_mode & S_IWOTH) != 0) return true;
    return (st.st_mode & S_IWGRP) != 0 && st.st_gid != 0;
}

}  // namespace

bool writableByOthers(const char* path, uid_t trusted, const char** why) {
    const char* ignored = nullptr;
    const char** reason = why != nullptr ? why : &ignored;
    char* resolved = realpath(path, nullptr);
    if (resolved == nullptr) {
        *reason = "cannot be resolved";
        return true;
    }
    std::string current = resolved;
    free(resolved);
    struct stat st;
    if (stat(current.c_str(), &st) != 0 || entryWritableByOthers(st, trusted, S_ISDIR(st.st_mode))) {
        *reason = "the file";
        return true;
    }
    while (current.size() > 1) {
        const size_t slash = current.find_last_of('/');
        current = slash == 0 ? "/" : current.substr(0, slash);
        if (stat(current.c_str(), &st) != 0 || entryWritableByOthers(st, trusted, true)) {
            *reason = "a folder on its path";
            return true;
        }
    }
    *reason = "";
    return false;
}
