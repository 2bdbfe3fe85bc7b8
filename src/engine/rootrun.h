// Engine set-up: a run of the engine as root works for the mail server only with that server's
// user's rights. The mail server's API takes path names, so no check of ours could close the
// moment between a check and the API's open, delete or rename in a folder another user may
// change; instead:
// - with a mail server whose ini file ("telva.ini" in the folder the preference TELVAInipath
//   names) belongs, by the identity rule (pkIdentityOf, common/unx/pathwalk.h), to a user other
//   than root, the run takes on that user for good (common/unx/takeonuser.h) before it opens,
//   creates or removes anything beyond its catalog, the preferences and the ini file's identity,
//   with that user's own groups, and only when the preferences it read may be changed by no
//   user but root and that one (they chose the ini file, and name the files the run writes);
// - with an ini file of root's own, or none, the run stays root's and works only in mail server
//   folders (the ini file's folder, the data folder, the log folders) that no user but root may
//   change, nor reach through a link such a user placed, and with preferences of root's alone.
// The steps run on set-up's thread, before the storage and mail libraries are loaded.
#pragma once

#include <sys/stat.h>

#include <cstddef>

class DKyvApi;
class DBaseApiStatus;

// Catalog messages: 5749 the run took on the ini file's owner (inserts: user name, user id,
// group id, ini file); 5739 the ini file's owner cannot be taken (ini file, cause), with the
// causes 5741-5747, and 5775 (a root's ini file in a folder others may change); 5750 the ini
// file's group is root's (ini file, user id); 5772 the ini file's group is not one of its
// owner's (ini file, user name, user id, group id); 5773 the owner is in group root (ini file,
// user name, user id); 5774 the owner has no entry in the user data base (ini file, user id);
// 5751 taking on the user failed (user id, group id, ini file, call, error text); 5752 a mail
// server folder of a run that stays root's is refused (ini file, folder, the setting that names
// it, cause), with the causes 5753 (a link), 5754 (a folder others may change), 5755 (missing
// where others may make it), 5756 (cannot be looked at); 5757 the preferences of a run that
// stays root's are refused (ini file, preferences file, cause) and 5765 those of a run that
// would take on the ini file's owner (user name, user id, ini file, preferences file, cause),
// the cause one of 5742, 5744, 5747, 5758 (another owner), 5771 (replaced after it was read),
// and for a run that stays root's 5767 (a folder), 5768 (writable: who may write it), 5759
// (missing where others may make it), for one that takes on the owner 5743, 5769 (as 5768) and
// 5770; 5786 preferences that were not read are refused (preferences file, the name of its
// user, or the number without one); 5796 a run that holds root's power without being root
// cannot take on the owner (its user's name and id, the capabilities it holds, ini file, the
// owner's name and id); 5795 the owner's own run that holds root's power could not give it up
// (its user's name and id, ini file, the capabilities it holds, the step, error text).
enum RootRunMessage : int {
    kMsgRootRunOwnerRefused = 5739,
    kMsgOwnerCauseMissing = 5741,
    kMsgOwnerCauseLink = 5742,
    kMsgOwnerCauseFolder = 5743,
    kMsgOwnerCauseNames = 5744,
    kMsgOwnerCauseNotRegular = 5746,
    kMsgOwnerCauseFailed = 5747,
    kMsgRootRunTakesOnUser = 5749,
    kMsgRootRunGroupRoot = 5750,
    kMsgRootRunTakeOnFailed = 5751,
    kMsgRootRunFolderRefused = 5752,
    kMsgFolderCauseLink = 5753,
    kMsgFolderCauseFolder = 5754,
    kMsgFolderCauseMissing = 5755,
    kMsgFolderCauseFailed = 5756,
    kMsgRootRunPrefsRefused = 5757,
    kMsgPrefsCauseOwner = 5758,
    kMsgPrefsCauseMissing = 5759,
    kMsgRootRunUsersPrefsRefused = 5765,
    kMsgPrefsCauseFolder = 5767,
    kMsgPrefsCauseWritable = 5768,
    kMsgPrefsCauseWritableOwner = 5769,
    kMsgPrefsCauseMissingOwner = 5770,
    kMsgPrefsCauseReplaced = 5771,
    kMsgRootRunGroupNotOwners = 5772,
    kMsgRootRunOwnerInGroupRoot = 5773,
    kMsgRootRunOwnerUnknown = 5774,
    kMsgOwnerCauseRootsInFolder = 5775,
    kMsgRootRunPrefsUnread = 5786,
    kMsgOwnRunCannotGiveUp = 5795,
    kMsgRootRunCannotTakeOn = 5796,
};

// What the identity step made of the run.
enum class RootRun {
    kNotRoot,     // the process is not root's: it acts as itself
    kTookOnUser,  // root's, now the ini file owner's for good
    kStaysRoot,   // root's, with an ini file of root's or none: the mail folders are checked
};

// The ini file of the mail server whose folder the preference TELVAInipath names (iniFolder;
// "telva.ini" in the working folder when it is empty, as the mail server reads it then).
void mailIniFile(const char* iniFolder, char* out, size_t size);

// The identity step. For a process that is not root's (pkRunsAsRoot: neither user root nor a holder
// of root's power): 0 and kNotRoot. For root's: looks up the owner of iniFile by the identity rule;
// the owner's own run (its real, effective and saved user id the owner's, holding capabilities)
// changes no ids: it gives up every capability and clears the securebits it may
// (pkGiveUpRootsPower), and then works as the user's plain run does (0 and kNotRoot; 402 with
// message 5795 when it cannot); another user's: takes it on with its own groups (0, kTookOnUser,
// and line[lineSize] the text that says so); root's, or no such file: 0 and kStaysRoot. Either way
// only when the preferences read (prefsFile, prefsRead the status of the file that was opened to be
// read, null when none was) may be changed by no user but root and the one the run works as, by the
// rule of pkFileTrustedFor (common/unx/pathwalk.h). 402 with message[size] saying why when the
// owner cannot be taken (a refusal of the rule, an ini file of group root or of a group its owner
// is not in, an owner in group root or without an entry in the user data base, a run that is not
// user root and lacks CAP_SETUID or CAP_SETGID, or a failed change of ids; after the last the
// process must act no further) or the preferences are refused. prefsUnread: a preferences file is
// there but was not read (no regular file, or too large), so iniFile is the default's, not one it
// names: what stands at prefsFile then counts by its owner too (a FIFO or device of another user's
// is refused as that user's file too large to be read is), and refused preferences are told by that
// cause (5786, naming the user of what stands at prefsFile).
int rootRunIdentity(const char* iniFile, const char* prefsFile, const struct stat* prefsRead, bool prefsUnread,
                    RootRun* run, char* line, size_t lineSize, char* message, size_t size);

// For a run that stays root's, before the mail library is initialised: the ini file's folder.
// 0, or 402 with message[size] naming the folder and why.
int checkRootRunIniFolder(const char* iniFile, char* message, size_t size);

// For a run that stays root's, once the mail library is set up: the data folder and the log
// folders ("TRANSLOG_Path", and "TRANSLOG_RECOVER_PATH" when it is absolute), looked up through
// api (the shared mail object, whose runtime this initialises and ends again on this thread).
// 0; 402 with message[size] naming the first folder refused and why; or the runtime's code
// (message empty).
int checkRootRunMailFolders(DKyvApi& api, DBaseApiStatus* status, const char* iniFile, char* message, size_t size);
