// Restore: whom the files a restore makes for the mail server belong to.
//
// A run of any user but root makes its files as that user, and nothing is handed over. A run
// of root's (root using the mail server user's preferences) gives every file it makes in the
// mail server's folders (restored databases, waiting ".dad" copies, restored and fetched log
// extents, the folders it makes for them) to the mail server's user and group: the owner of
// the mail server's ini file, "telva.ini" in the folder that the preference TELVAInipath
// names. That owner counts only as pkIdentityOf (common/unx/pathwalk.h) allows: reached through
// no link in, and no folder that may be changed by, anyone but root and that owner, and the
// file with one name. An ini file of root's own leaves the files root's (nothing to hand over).
// The owner is looked up for each file, never kept from one run for the next.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Catalog messages: 5739 a run of root's refused (inserts: the ini file, the cause); the
// causes, inserted into it: 5741 the file or a folder on its path is missing, 5742 reached
// through a link others may change (the link), 5743 a folder others may change (the folder),
// 5744 more than one name, 5746 not a regular file, 5747 the walk failed (errno).
constexpr int kMsgRootRunOwnerRefused = 5739;
constexpr int kMsgOwnerCauseMissing = 5741;
constexpr int kMsgOwnerCauseLink = 5742;
constexpr int kMsgOwnerCauseFolder = 5743;
constexpr int kMsgOwnerCauseNames = 5744;
constexpr int kMsgOwnerCauseNotRegular = 5746;
constexpr int kMsgOwnerCauseFailed = 5747;

struct RestoreOwner {
    bool asRoot = false;                     // the run is root's
    uid_t uid = static_cast<uid_t>(-1);      // -1: nothing is handed over
    gid_t gid = static_cast<gid_t>(-1);
    bool handsOver() const { return uid != static_cast<uid_t>(-1); }
};

// The owner for the files of a run whose effective user is euid, from the ini file iniFile.
// 0; or, for root when pkIdentityOf refuses the ini file, 402 with message 5739 naming it and
// the cause in message[size] (*owner then hands nothing over).
int restoreOwnerFor(uid_t euid, const char* iniFile, RestoreOwner* owner, char* message, size_t size);

// The same for this process and the ini file the mail runtime was set up with (the data
// directory of its set-up data followed by "/telva.ini"; "telva.ini" in the working folder when
// none is set, as the mail server reads it then).
int restoreOwner(RestoreOwner* owner, char* message, size_t size);
