// Restore: the temporary copy that a restore writes before it takes its place.
//
// A restored database, ".dad" file or transaction-log extent (restored by a log restore, or
// fetched for a recovery under the name the mail server gave or ahead under its ".dad" name) is
// written under a hidden name in the folder of its final name, ".<final file name>.rst-XXXXXX",
// which no discovery lists (it neither ends in ".qfb" nor is it visible), no backup takes and
// no recovery asks for. Only after the run succeeded is it synced
// and renamed over the final name, and its folder synced: whatever stops a run before that (a
// failure, a cancel, a signal, a full disk, a power loss) leaves the final name as it was.
//
// While a process writes a temporary copy it holds an flock(2) lock on it. A copy whose lock
// can be taken belongs to a run that has ended without placing it (killed): the next restore
// of the same final name removes such leftovers before it makes its own copy.
//
// The final name's folder is a folder of the mail server's user. Every act there goes through
// one handle on the folder (common/unx/folderhandle.h), never through the folder's name again:
// the copy is made with O_EXCL, synced and renamed through it, and the folders missing on the
// way are made through it. A run acts as itself: a run of root's works as the mail server's
// user (the engine's set-up takes that user on), or stays root's only where the mail server's
// folders are root's alone; root's run still reaches the folder without following a link that
// a user other than root could have planted, and of what another run left there it removes
// only what such a run leaves (a regular file of root's, with one name or as a second name of
// the final name's file).
#pragma once

#include <climits>
#include <cstddef>

#include "common/unx/folderhandle.h"

// Message 5748: the folder of a final name is reached, in a run of root's, through a link in a
// folder that a user other than root may change (inserts: the final name, the link). Messages
// 5776 and 5777: a folder cannot be reached or made (inserts: the folder, the system's reason);
// 5778: a file cannot be reached (inserts: the file, the system's reason).
constexpr int kMsgFolderThroughUsersLink = 5748;
constexpr int kMsgFolderUnreachable = 5776;
constexpr int kMsgFolderNotMade = 5777;
constexpr int kMsgFileUnreachable = 5778;
// Message 5790: a file could not be written or synced (inserts: the file written, the system's
// reason).
constexpr int kMsgFileNotWritten = 5790;

// Makes the folders missing on the way to finalName's folder (each one's entry synced) and opens
// that folder into *folder, as this run reaches it. 0, or a
// code with its catalog text in message[size]: 424 finalName is not absolute, 404 its folder's
// path is too long (207, naming finalName), 403 something else stands where a folder goes (206,
// naming it) or a folder cannot be made (5777), 411 a new folder's entry could not be synced,
// 419 a folder cannot be opened (5776), 402 with message 5748 (a link refused), or, in a run
// that stays root's, with message 5782 (a folder another user may change, or make the missing
// part of its path in).
int openFinalFolder(const char* finalName, FolderHandle* folder, char* message, size_t size);

// The text of an existence test of a restore target that failed with the system's error (a
// psIsAFile failure, rc): 5776 naming target's folder when a folder on its way may not be
// searched (EACCES), else 5778 naming target; each with the system's reason. Returns rc.
int unreachableTarget(const char* target, int rc, int error, char* message, size_t size);

class RestoreTemp {
public:
    RestoreTemp() = default;
    RestoreTemp(const RestoreTemp&) = delete;
    RestoreTemp& operator=(const RestoreTemp&) = delete;
    // A copy that was not placed is removed.
    ~RestoreTemp() { discard(); }

    // Removes the leftovers of ended runs for finalName, then makes this run's copy (mode
    // 0600, empty) in finalName's folder (openFinalFolder). With claimed (the caller
    // holds the claim on finalName's database, so no other run writes a copy for it) leftovers
    // of another user that cannot be locked go too. 0, or a code with its catalog text in
    // message[size]: one of openFinalFolder's, 406 when the copy cannot be made, 1702 when a
    // name would be too long.
    int create(const char* finalName, char* message, size_t size, bool claimed = false);

    // The full name of a copy for finalName with its random part as "XXXXXX" (a copy's name is
    // as long), into name[size]: the name a restore hands the mail server to write into. 0, or
    // 1702 (name empty) when it does not fit or no copy can be made in that folder (its path is
    // longer than openFinalFolder takes).
    static int nameFor(const char* finalName, char* name, size_t size);

    // Removes the leftovers of ended runs for finalName, as create does (claimed as there),
    // without making a copy or a folder.
    static void removeLeftovers(const char* finalName, bool claimed = false);

    // Gives the file that stands at finalName a second, hidden name of the copies' form (not
    // locked: the caller's claim keeps other restores of the name away), so that its blocks are
    // freed only when this object lets the name go (discard), not while the file's final name
    // is deleted: a large file takes the file system long to free, and the final name stays
    // missing until the replacement takes it. Nothing is held when no regular file stands
    // there or no second name can be made. After a kill the name is a leftover that the next
    // restore of finalName removes like a copy. The file stays as it is.
    void holdExisting(const char* finalName);

    // Gives the file held by holdExisting its final name again, over whatever stands there now
    // (the held file is the one to keep after all), and syncs the folder. 0, 413 (the file
    // stays held) or 411 (the name is back, its folder not synced).
    int putBack();

    // The copy's name (empty before create and after place or discard).
    const char* name() const { return m_name; }

    // Syncs the copy's data through its descriptor, so that nothing that names it lasts
    // without it. 0, or 411 with text 5790 naming the copy and the system's reason (a full
    // disk found only at the sync, say), also when the copy's name no longer names it.
    int sync(char* message, size_t size);

    // Renames the copy to the final name and syncs the folder. With replace an existing final
    // file is replaced in one step; without it, 108 (RC_EXISTS) is returned and the copy stays
    // (the caller decides). 0; 108; 413 with message 209; 411 when the rename is done but the
    // folder sync failed (the copy is in place all the same).
    int place(bool replace, char* message, size_t size);

    // Removes the copy unless it was placed, and releases its lock.
    void discard();

private:
    // The copy's (or the held file's) name in the folder, and the final name's.
    const char* entryName() const;
    const char* finalEntryName() const;

    FolderHandle m_folder;
    char m_name[PATH_MAX] = "";
    char m_final[PATH_MAX] = "";
    int m_lockFd = -1;
};
