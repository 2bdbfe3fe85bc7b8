// Restore: whom the files a restore makes belong to (see restoreowner.h).
#include "restore/restoreowner.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/unx/pathwalk.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "mailapi/kyvapi.h"

namespace {

// A cause may insert a whole path (the refused link or folder), so its buffer holds PATH_MAX
// characters plus 256 more for the message's own words.
constexpr size_t kCauseSize = PATH_MAX + 256;

// The cause of a refusal (an insert of message 5739) into cause[size].
void causeText(int refusal, const std::string& what, int error, char* cause, size_t size) {
    // Each refusal of pkIdentityOf picks its own cause. The link and folder causes insert what,
    // the path it names. Any other value, a failed walk among them, inserts the saved errno.
    switch (refusal) {
    case kIdentityMissing:
        catalogText(cause, size, kMsgOwnerCauseMissing);
        break;
    case kIdentityLink:
        catalogText(cause, size, kMsgOwnerCauseLink, what.c_str());
        break;
    case kIdentityFolder:
        catalogText(cause, size, kMsgOwnerCauseFolder, what.c_str());
        break;
    case kIdentityNames:
        catalogText(cause, size, kMsgOwnerCauseNames);
        break;
    case kIdentityNotRegular:
        catalogText(cause, size, kMsgOwnerCauseNotRegular);
        break;
    default:
        catalogText(cause, size, kMsgOwnerCauseFailed, error);
        break;
    }
}

}  // namespace

// *owner is reset first, so a refusal leaves it handing nothing over (uid -1) while asRoot is
// already true.
int restoreOwnerFor(uid_t euid, const char* iniFile, RestoreOwner* owner, char* message, size_t size) {
    *owner = RestoreOwner();
    // A run of any user but root reads no ini file and hands nothing over.
    if (euid != 0) return RC_OK;
    owner->asRoot = true;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string what;
    // errno is cleared before pkIdentityOf and saved right after it. The cause of a failed walk is
    // then that walk's own error, not one left from earlier or changed by the trace.
    errno = 0;
    const int found = pkIdentityOf(iniFile, &uid, &gid, &what);
    const int error = errno;
    if (found != kIdentityOk) {
        char cause[kCauseSize];
        causeText(found, what, error, cause, sizeof cause);
        catalogText(message, size, kMsgRootRunOwnerRefused, iniFile, cause);
        AGT_TRACE(TR_ERI, "restoreOwner: %s refused (%d, <%s>, errno %d)\n", iniFile, found, what.c_str(), error);
        return RC_REQUEST_FAILED;
    }
    // The ini file of root's: the files stay root's as made.
    if (uid != 0) {
        // Only a non-root owner is kept. An ini file of 1001:1001 gives uid 1001 and gid 1001; one
        // owned by uid 0 leaves -1, so handsOver() stays false.
        owner->uid = uid;
        owner->gid = gid;
    }
    AGT_TRACE(TR_ERI, "restoreOwner: files made for the mail server go to %d:%d (%s)\n", static_cast<int>(owner->uid),
              static_cast<int>(owner->gid), iniFile);
    return RC_OK;
}

int restoreOwner(RestoreOwner* owner, char* message, size_t size) {
    const char* folder = DKyvApi::m_KyvoraApiInfo.dataDirectory;
    // There is room for the whole data directory plus "/telva.ini" (10 characters) and its
    // terminator, within the 16 added.
    char iniFile[sizeof DKyvApi::m_KyvoraApiInfo.dataDirectory + 16];
    // strnlen keeps the read within the field in case the directory fills it without a terminator.
    const size_t length = strnlen(folder, sizeof DKyvApi::m_KyvoraApiInfo.dataDirectory);
    // "/data/" and "/data" both give "/data/telva.ini". An empty directory gives "telva.ini",
    // relative to the working folder.
    if (length == 0)
        utCopy(iniFile, sizeof iniFile, "telva.ini");
    else
        utFormat(iniFile, sizeof iniFile, "%s%stelva.ini", folder, folder[length - 1] == '/' ? "" : "/");
    // The effective user, not the real one, decides whether the run counts as root's.
    return restoreOwnerFor(geteuid(), iniFile, owner, message, size);
}
