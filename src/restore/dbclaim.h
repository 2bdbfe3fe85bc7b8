// Restore: claims on databases, shared by the database restore and the activation, so that
// two of them never work on one database at once (see common/unx/fileclaim.h). The claim is
// taken on the database's physical file name; its mark file "<physical>.kyvclaim" lies
// beside the database. A restore holds it from its first check of the target until the
// restored file is recorded or online; an activation from its first look at the ".dad" file
// until the database is online. Each begins its work (the mark names it) before it changes a
// file, so what a killed holder left unfinished is told by the mark's purpose.
#pragma once

#include <cstddef>

#include "common/unx/fileclaim.h"

// Purposes written into the mark when the work begins.
constexpr const char* kClaimForRestore = "restore";
constexpr const char* kClaimForActivation = "activate";

// Catalog messages of claims. 5732 another process holds the database: not activated by this
// run (insert: the database); 5733 the restored file is gone (insert: the ".dad" file); 5735
// another process holds the database: this backup is not restored (insert: the database);
// 5736 the mark file cannot be used (inserts: its name, the code); 5737 the mark file is
// another user's and may not be read (inserts: its name, its owner; the remedy follows); 5779
// the mark file has more than one name, 5780 it is no regular file (insert: its name; the
// remedy follows). 6474 follows the mail server's refusal to delete a database in use: the
// remedy for a mark left by an interrupted backup (the database's name twice).
constexpr int kMsgDbBusyNotActivated = 5732;
constexpr int kMsgRestoredFileGone = 5733;
constexpr int kMsgDbBusyNotRestored = 5735;
constexpr int kMsgClaimUnusable = 5736;
constexpr int kMsgClaimOfOtherUser = 5737;
constexpr int kMsgClaimManyNames = 5779;
constexpr int kMsgClaimNotRegular = 5780;
constexpr int kMsgBackupMarkBlocks = 6474;

// Claims the database whose physical file is physical. Returns 0 (held); 1318 with catalog
// message busyMessage (insert: name) in message[size] when another process holds it; the
// claim's own code when its mark cannot be used: 106 with message 5737, 5779 or 5780 (the
// refusal's cause), any other with message 5736.
int claimDatabase(FileClaim& claim, const char* physical, int busyMessage, const char* name, char* message,
                  size_t size);

// Deletes the claimed database at physical (name: as the user names it) through the mail
// server before its replacement takes its place (deleteDb). When the mail server refuses (416:
// in use or protected), message[size] holds its text and then message 6474, which names the
// reset command for a mark left by an interrupted backup.
int deleteLiveDb(const char* physical, const char* name, char* message, size_t size);
