// Root-only places (see rootonly.h).
#include "common/unx/rootonly.h"

#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "common/unx/pathwalk.h"

namespace {

std::atomic<bool> gRootOnlyRun{false};

int refuse(RootOnlyVerdict* verdict, int cause, const std::string& what) {
    verdict->cause = cause;
    verdict->what = what;
    return cause;
}

// The same for a folder that decided (folder: its status; writer: who besides root may change it).
int refuseFolder(RootOnlyVerdict* verdict, int cause, const std::string& what, const EntryStatus& folder,
                 const OtherWriter& writer) {
    verdict->folder = folder;
    verdict->writer = writer;
    return refuse(verdict, cause, what);
}

// What a path names.
enum class Target { kFolder, kFile, kName };

// The verdict on a walk of path (walked, with the errno it left) that ended in trail.
int judge(const char* path, int walked, int error, const PathTrail& trail, Target target, RootOnlyVerdict* verdict) {
    if (walked == kWalkLinkRefused) return refuse(verdict, kRootOnlyLink, trail.refusedLink);
    const auto folderPath = [&](size_t folderIdx) {
        return folderIdx < trail.folderPaths.size() ? trail.folderPaths[folderIdx] : std::string(path);
    };
    OtherWriter writer;
    for (size_t folderIdx = 0; folderIdx < trail.folders.size(); ++folderIdx)
        if (pkEntryWritableByOthers(trail.folders[folderIdx], 0, true, &writer))
            return refuseFolder(verdict, kRootOnlyFolder, folderPath(folderIdx), trail.folders[folderIdx], writer);
    if (walked == kWalkFailed) {
        verdict->error = error;
        return refuse(verdict, kRootOnlyFailed, path);
    }
    const size_t last = trail.folders.empty() ? 0 : trail.folders.size() - 1;
    if (walked == kWalkMissing || !trail.reached) {
        // Where the missing part would be made: nobody but root may make it there.
        if (!trail.folders.empty() && pkFolderTakesNamesFromOthers(trail.folders.back(), 0, &writer))
            return refuseFolder(verdict, kRootOnlyMissing, folderPath(last), trail.folders.back(), writer);
        return kRootOnlyOk;
    }
    if (target == Target::kFolder) {
        // The folder itself: nobody else may even add a name to it, sticky bit or not.
        return pkFolderTakesNamesFromOthers(trail.file, 0, &writer)
                   ? refuseFolder(verdict, kRootOnlyFolder, path, trail.file, writer)
                   : kRootOnlyOk;
    }
    if (!trail.folders.empty() && pkFolderTakesNamesFromOthers(trail.folders.back(), 0, &writer))
        return refuseFolder(verdict, kRootOnlyFolder, folderPath(last), trail.folders.back(), writer);
    if (pkEntryWritableByOthers(trail.file, 0, S_ISDIR(trail.file.st_mode), &writer)) {
        verdict->file = trail.file;
        verdict->writer = writer;
        return refuse(verdict, kRootOnlyFile, path);
    }
    if (target == Target::kFile && S_ISREG(trail.file.st_mode) && trail.file.st_nlink > 1)
        return refuse(verdict, kRootOnlyNames, path);
    return kRootOnlyOk;
}

// Walks path and judges what the walk passed; for a folder, *fd (when not null) gets the
// walk's descriptor of it when it is judged root's alone (else -1).
int walkAndJudge(const char* path, Target target, RootOnlyVerdict* verdict, int* fd = nullptr) {
    if (path == nullptr) path = "";
    *verdict = RootOnlyVerdict();
    PathTrail trail;
    errno = 0;
    int opened = -1;
    const int walked =
        target == Target::kFolder ? pkWalkFolder(path, fd != nullptr ? &opened : nullptr, &trail)
                                  : pkWalkPath(path, nullptr, &trail);
    const int judged = judge(path, walked, errno, trail, target, verdict);
    if (fd != nullptr) {
        if (judged != kRootOnlyOk && opened >= 0) {
            close(opened);
            opened = -1;
        }
        *fd = opened;
    }
    return judged;
}

}  // namespace

int pkRootOnlyFolder(const char* path, RootOnlyVerdict* verdict, int* fd) {
    return walkAndJudge(path, Target::kFolder, verdict, fd);
}

int pkRootOnlyFile(const char* path, RootOnlyVerdict* verdict) { return walkAndJudge(path, Target::kFile, verdict); }

int pkRootOnlyName(const char* path, RootOnlyVerdict* verdict) { return walkAndJudge(path, Target::kName, verdict); }

int pkOpenRootOnlyProgram(const char* path, RootOnlyVerdict* verdict, int* fd) {
    *fd = -1;
    if (path == nullptr) path = "";
    *verdict = RootOnlyVerdict();
    PathTrail trail;
    errno = 0;
    int opened = -1;
    const int walked = pkWalkPath(path, &opened, &trail);
    const int judged = judge(path, walked, errno, trail, Target::kName, verdict);
    if (judged == kRootOnlyOk && opened >= 0) {
        *fd = opened;
        return kRootOnlyOk;
    }
    if (opened >= 0) close(opened);
    if (judged != kRootOnlyOk) return judged;
    // Nothing to start: missing where nobody but root may make it, or no regular file.
    verdict->cause = kRootOnlyFailed;
    verdict->what = path;
    verdict->error = walked == kWalkMissing ? ENOENT : EACCES;
    return kRootOnlyFailed;
}

std::string pkRootOnlySearchFolders(const char* value) {
    std::string kept;
    if (value == nullptr) return kept;
    const char* entry = value;
    for (;;) {
        const char* end = strchr(entry, ':');
        const size_t length = end != nullptr ? static_cast<size_t>(end - entry) : strlen(entry);
        if (length > 0 && entry[0] == '/') {
            const std::string folder(entry, length);
            RootOnlyVerdict verdict;
            int fd = -1;
            // Only a folder that stands there: the walk hands a descriptor of none other.
            if (pkRootOnlyFolder(folder.c_str(), &verdict, &fd) == kRootOnlyOk && fd >= 0) {
                if (!kept.empty()) kept += ':';
                kept += folder;
            }
            if (fd >= 0) close(fd);
        }
        if (end == nullptr) break;
        entry = end + 1;
    }
    return kept;
}

std::string pkRootsSearchPath(const char* value) {
    std::string kept = pkRootOnlySearchFolders(value);
    if (kept.empty()) kept = pkRootOnlySearchFolders(kRootsFixedSearchPath);
    if (kept.empty()) kept = kNoSearchPath;
    return kept;
}

void pkSetRootOnlyRun(bool on) { gRootOnlyRun.store(on); }

bool pkRootOnlyRun() { return gRootOnlyRun.load(); }
