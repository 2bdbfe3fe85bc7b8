// Restore: claims on databases (see dbclaim.h).
#include "restore/dbclaim.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "dbfileops/dbfileops.h"

namespace {

// The user name of a file's owner (its number when it has none), or "?".
struct OwnerName {
    // Stays "?" when the file cannot be examined.
    char text[64] = "?";
};
OwnerName ownerOf(const char* path) {
    OwnerName owner;
    struct stat status;
    if (stat(path, &status) != 0) return owner;
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[1024];
    // getpwuid_r fills entry from buffer; a failed lookup or a user id with no account gives the
    // number instead, such as "1001".
    if (getpwuid_r(status.st_uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        utCopy(owner.text, sizeof owner.text, found->pw_name);
    else
        utFormat(owner.text, sizeof owner.text, "%u", static_cast<unsigned>(status.st_uid));
    return owner;
}

}  // namespace

int claimDatabase(FileClaim& claim, const char* physical, int busyMessage, const char* name, char* message,
                  size_t size) {
    const int rc = claim.take(physical);
    if (rc == RC_OK) {
        AGT_TRACE(TR_ERI, "claimDatabase: %s claimed (left unfinished: <%s>)\n", physical, claim.left());
        return RC_OK;
    }
    AGT_TRACE(TR_ERI, "claimDatabase: %s not claimed, rc = %d\n", physical, rc);
    // Another process holds the claim: the entry is skipped (1318), not failed, with busyMessage
    // naming the database.
    if (rc == RC_TRY_AGAIN) {
        catalogText(message, size, busyMessage, ShownName(name).text);
        return RC_ENTRY_SKIPPED;
    }
    const ShownName mark(claim.markName());
    // The refusal's cause matters only for access denied; any other code falls to kNone and gets
    // message 5736 with that code.
    switch (rc == RC_ACCESS_DENIED ? claim.refusal() : FileClaim::Refusal::kNone) {
    case FileClaim::Refusal::kUnreadable:
        // The owner is looked up on the mark file, whose name the claim reports.
        catalogText(message, size, kMsgClaimOfOtherUser, mark.text, ownerOf(claim.markName()).text);
        break;
    case FileClaim::Refusal::kManyNames:
        catalogText(message, size, kMsgClaimManyNames, mark.text);
        break;
    case FileClaim::Refusal::kNotRegular:
        catalogText(message, size, kMsgClaimNotRegular, mark.text);
        break;
    case FileClaim::Refusal::kNone:
        catalogText(message, size, kMsgClaimUnusable, mark.text, rc);
        break;
    }
    return rc;
}

int deleteLiveDb(const char* physical, const char* name, char* message, size_t size) {
    const int rc = deleteDb(physical, message);
    // Only a refused mail call gets the remedy; success and every other code pass through
    // unchanged.
    if (rc != RC_MAIL_CALL_FAILED) return rc;
    // The mail server keeps a database in use while a backup's mark lies on it, also one left
    // by a backup that was killed: name the remedy after the server's text.
    const size_t length = strnlen(message, size);
    // Room for at least a newline and a terminator is needed, or the server's text stays alone:
    // with size 100, length 97 appends and length 98 does not.
    if (length + 2 < size) {
        if (length > 0 && message[length - 1] != '\n') utAppend(message, size, "\n");
        const size_t used = strlen(message);
        const ShownName shown(name);
        // Message 6474 goes after the existing text into what is left of the buffer, with the name
        // inserted twice.
        catalogText(message + used, size - used, kMsgBackupMarkBlocks, shown.text, shown.text);
    }
    return rc;
}
