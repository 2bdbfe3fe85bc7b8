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
#pragma once

#include <climits>
#include <cstddef>

class RestoreTemp {
public:
    RestoreTemp() = default;
    RestoreTemp(const RestoreTemp&) = delete;
    RestoreTemp& operator=(const RestoreTemp&) = delete;
    // A copy that was not placed is removed.
    ~RestoreTemp() { discard(); }

    // Removes the leftovers of ended runs for finalName, then makes this run's copy (mode
    // 0600, empty) in finalName's folder, creating the folder's missing directories. With
    // claimed (the caller holds the claim on finalName's database, so no other run writes a
    // copy for it) leftovers of another user that cannot be locked go too. 0, or a code with its
    // catalog text in message[size]: one of psCreateDirectory (403, 404, 419, 424), 406 when the
    // copy cannot be made, 1702 when a name would be too long.
    int create(const char* finalName, char* message, size_t size, bool claimed = false);

    // Removes the leftovers of ended runs for finalName, as create does, without making a copy.
    static void removeLeftovers(const char* finalName);

    // Gives the file that stands at finalName a second, hidden name of the copies' form (not
    // locked: the caller's claim keeps other restores of the name away), so that its blocks are
    // freed only when this object lets the name go (discard), not while the file's final name
    // is deleted: a large file takes the file system long to free, and the final name stays
    // missing until the replacement takes it. Nothing is held when no regular file stands
    // there or no second name can be made. After a kill the name is a leftover that the next
    // restore of finalName removes like a copy.
    void holdExisting(const char* finalName);

    // Gives the file held by holdExisting its final name again, over whatever stands there now
    // (the held file is the one to keep after all), and syncs the folder. 0, or the code of
    // renameDurably (413, 411); on 413 the file stays held.
    int putBack();

    // The copy's name (empty before create and after place or discard).
    const char* name() const { return m_name; }

    // Syncs the copy's data, so that nothing that names it lasts without it. 0, or 411 with
    // its text (naming the final name).
    int sync(char* message, size_t size);

    // Renames the copy to the final name and syncs the folder. With replace an existing final
    // file is replaced in one step; without it, 108 (RC_EXISTS) is returned and the copy stays
    // (the caller decides). 0; 108; 413 with message 209; 411 when the rename is done but the
    // folder sync failed (the copy is in place all the same).
    int place(bool replace, char* message, size_t size);

    // Removes the copy unless it was placed, and releases its lock.
    void discard();

private:
    char m_name[PATH_MAX] = "";
    char m_final[PATH_MAX] = "";
    int m_lockFd = -1;
};
