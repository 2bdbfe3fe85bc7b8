// Agent framework: the texts of a run that stays root's (see rootonlytext.h).
#include "agent/rootonlytext.h"

#include <cstring>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"

void rootOnlyCause(const RootOnlyVerdict& verdict, char* cause, size_t size) {
    // The names may come from stored data (a restored database's): shown escaped.
    const ShownName shownWhat(verdict.what.c_str());
    const char* what = shownWhat.text;
    switch (verdict.cause) {
    case kRootOnlyLink:
        catalogText(cause, size, kMsgRootOnlyCauseLink, what);
        break;
    case kRootOnlyFolder:
        catalogText(cause, size, kMsgRootOnlyCauseFolder, what);
        break;
    case kRootOnlyMissing:
        catalogText(cause, size, kMsgRootOnlyCauseMissing, what);
        break;
    case kRootOnlyNames:
        catalogText(cause, size, kMsgRootOnlyCauseNames);
        break;
    case kRootOnlyFile: {
        char permissions[8];
        utFormat(permissions, sizeof permissions, "%04o", static_cast<unsigned>(verdict.file.st_mode & 07777));
        // A writer the mode does not show is named, with the ACL that lets it write.
        if (verdict.writer.throughAcl)
            catalogText(cause, size, kMsgRootOnlyCauseFileAcl, static_cast<int>(verdict.file.st_uid),
                        static_cast<int>(verdict.file.st_gid), permissions, pkWhoMayChange(verdict.writer).c_str());
        else
            catalogText(cause, size, kMsgRootOnlyCauseFile, static_cast<int>(verdict.file.st_uid),
                        static_cast<int>(verdict.file.st_gid), permissions);
        break;
    }
    default:
        catalogText(cause, size, kMsgRootOnlyCauseFailed, strerror(verdict.error));
        break;
    }
}

int refuseNameNotRootOnly(const char* path, bool folder, char* message, size_t size) {
    if (!pkRootOnlyRun()) return RC_OK;
    RootOnlyVerdict verdict;
    const int judged = folder ? pkRootOnlyFolder(path, &verdict) : pkRootOnlyName(path, &verdict);
    // A path that cannot be looked at (a file where a folder goes) holds nothing of another
    // user's: the steps that use it say what stands in the way.
    if (judged == kRootOnlyOk || judged == kRootOnlyFailed) return RC_OK;
    return refuseNameVerdict(path, verdict, message, size);
}

int refuseNameVerdict(const char* path, const RootOnlyVerdict& verdict, char* message, size_t size) {
    char cause[kRootOnlyCauseSize];
    rootOnlyCause(verdict, cause, sizeof cause);
    if (message != nullptr) catalogText(message, size, kMsgRootOnlyNameRefused, ShownName(path).text, cause);
    AGT_TRACE(TR_GENERAL, "Root run: %s refused: %s\n", path, cause);
    return RC_REQUEST_FAILED;
}
