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

#include "common/unx/pathwalk.h"

int loopbackPeerOwner(int fd, uid_t* owner, unsigned long* inode) {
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
        unsigned long socketInode = 0;
        if (sscanf(line, " %*u: %8X:%4X %8X:%4X %*X %*X:%*X %*X:%*X %*X %u %*u %lu", &localAddr, &localPort,
                   &remoteAddr, &remotePort, &uid, &socketInode) != 6)
            continue;
        if (localAddr == peer.sin_addr.s_addr && localPort == ntohs(peer.sin_port) &&
            remoteAddr == local.sin_addr.s_addr && remotePort == ntohs(local.sin_port)) {
            *owner = static_cast<uid_t>(uid);
            if (inode != nullptr) *inode = socketInode;
            found = 0;
        }
    }
    fclose(table);
    return found;
}

bool writableByOthers(const char* path, uid_t trusted, const char** why, OtherWriter* who) {
    const char* ignored = nullptr;
    const char** reason = why != nullptr ? why : &ignored;
    if (who != nullptr) *who = OtherWriter();
    PathTrail trail;
    const int walked = pkWalkPath(path, nullptr, &trail);
    if (walked == kWalkLinkRefused) {
        // A folder passed before the link that others may change is the first thing to mend.
        if (!pkTrailWritableByOthers(trail, trusted, reason, who))
            *reason = "a link on its path in a folder that others may change";
        return true;
    }
    if (!trail.reached || (walked != kWalkOk && walked != kWalkNotRegular)) {
        *reason = "cannot be resolved";
        return true;
    }
    return pkTrailWritableByOthers(trail, trusted, reason, who);
}
