// Test helper: whether a file was opened while a test ran, told by the kernel (inotify's
// IN_OPEN on the file itself), whoever opened it and through whichever name or link. Looking
// at what stands at a name (its status, or a descriptor opened with O_PATH) is no open and is
// not told. With plantNodes, the things another user could put where a regular file belongs:
// a FIFO, a character device node, and links to each.
#pragma once

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) watch_ = inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_DONT_FOLLOW);
    }
    ~OpenWatch() {
        if (fd_ >= 0) close(fd_);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // Whether the watch could be set (else opened() tells nothing).
    bool ready() const { return fd_ >= 0 && watch_ >= 0; }
    // Whether the file was opened since the watch began or since the last call.
    bool opened() {
        alignas(struct inotify_event) char events[4096];
        bool seen = false;
        for (;;) {
            const ssize_t got = read(fd_, events, sizeof events);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
                if ((event->mask & IN_OPEN) != 0) seen = true;
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            }
        }
        return seen;
    }

private:
    int fd_ = -1;
    int watch_ = -1;
};

// One thing put where a regular file belongs: path is the name to hand to the code under test,
// node the FIFO or device it is or leads to (the file to watch).
struct PlantedNode {
    std::string what;
    std::string path;
    std::string node;
};

// Makes in folder a FIFO ("fifo"), a character device node with the numbers of /dev/null
// ("device"; only root may make one) and a link to each ("to-fifo", "to-device") into
// *planted. "" when all were made, else why not.
inline std::string plantNodes(const std::string& folder, std::vector<PlantedNode>* planted) {
    const std::string fifo = folder + "/fifo", device = folder + "/device";
    if (mkfifo(fifo.c_str(), 0600) != 0) return "mkfifo " + fifo + ": " + strerror(errno);
    if (mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
        return "mknod " + device + ": " + strerror(errno) + " (a device node needs root)";
    for (const char* name : {"fifo", "device"}) {
        const std::string link = folder + "/to-" + name;
        if (symlink((folder + "/" + name).c_str(), link.c_str()) != 0) return "symlink " + link + ": " + strerror(errno);
    }
    *planted = {{"a FIFO", fifo, fifo},
                {"a character device", device, device},
                {"a link to a FIFO", folder + "/to-fifo", fifo},
                {"a link to a character device", folder + "/to-device", device}};
    return "";
}
