// Backup queries: the pending-database file (name, append, read with clean-up and rewrite).
#include "query/pendingdb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/nls/nlsout.h"
#include "common/unx/durablefile.h"
#include "common/unx/fileclaim.h"
#include "common/unx/pkfile.h"
#include "common/unx/psenv.h"
#include "common/unx/sharedfile.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/scoped.h"
#include "common/ut/shownname.h"
#include "formats/sortorders.h"

namespace {

// Server names longer than this are refused by GetPendingListFileName rather than cut, like empty
// ones and ones holding '/'.
constexpr size_t kMaxServerName = 255;
constexpr const char* kPdbSuffix = ".pdb";
// Appended to a database's physical name to give the name of its restored image, whose absence
// imageGone tests.
constexpr const char* kImageSuffix = ".dad";

// Stores value least significant byte first whatever the host's byte order: 0x01020304 becomes the
// bytes 04 03 02 01.
void putLittle32(unsigned char* at, uint32_t value) {
    for (int byteIdx = 0; byteIdx < 4; byteIdx++) at[byteIdx] = static_cast<unsigned char>(value >> (8 * byteIdx));
}

uint32_t getLittle32(const unsigned char* at) {
    uint32_t value = 0;
    // Reads from the last byte down and shifts the value left each time, so the bytes 04 03 02 01
    // give back 0x01020304.
    for (int byteIdx = 3; byteIdx >= 0; byteIdx--) value = (value << 8) | at[byteIdx];
    return value;
}

// Writes all of data; false when a write failed or moved nothing.
bool writeFull(int fd, const void* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t put = write(fd, static_cast<const char*>(data) + done, size - done);
        // An interrupted write is retried without counting as a failure.
        if (put < 0 && errno == EINTR) continue;
        // A write of zero bytes ends the loop as a failure, so it cannot spin forever on a
        // descriptor that takes nothing.
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

void traceHeader(const unsigned char* header) {
    AGT_TRACE(TR_GENERAL, "  header %u.%u.%u.%u, stVersion %u, stLength %u\n", getLittle32(header + kPdbOffVersion),
              getLittle32(header + kPdbOffRelease), getLittle32(header + kPdbOffModification),
              getLittle32(header + kPdbOffLevel), getLittle32(header + kPdbOffStVersion),
              getLittle32(header + kPdbOffStLength));
}

// strcmp needs terminated names (terminateNames); insertion date and object id are not compared,
// so any two records of one database count as repeats.
bool sameDatabase(const S_qryRespBackupData& a, const S_qryRespBackupData& b) {
    return strcmp(a.objName.fs, b.objName.fs) == 0 && strcmp(a.objName.hl, b.objName.hl) == 0 &&
           strcmp(a.objName.ll, b.objName.ll) == 0;
}

// Entries read from the file are texts in the three name fields from here on.
void terminateNames(S_qryRespBackupData& entry) {
    // A name that fills its field without a terminator loses its last character rather than
    // reading past the field.
    entry.objName.fs[sizeof entry.objName.fs - 1] = '\0';
    entry.objName.hl[sizeof entry.objName.hl - 1] = '\0';
    entry.objName.ll[sizeof entry.objName.ll - 1] = '\0';
}

// Of several entries of one database the last read stays.
bool removeRepeats(CLinkedList<S_qryRespBackupData>& list) {
    bool removed = false;
    // Walks from the last entry back, and for each one removes every earlier entry of the same
    // database, so the entries A1, B, A2 end as B, A2.
    for (S_qryRespBackupData* later = list.getLast(); later != nullptr; later = list.getPrevious(later)) {
        S_qryRespBackupData* earlier = list.getPrevious(later);
        while (earlier != nullptr) {
            // The predecessor is fetched before a removal, so the scan goes on without touching
            // the removed entry.
            S_qryRespBackupData* before = list.getPrevious(earlier);
            if (sameDatabase(*earlier, *later)) {
                AGT_TRACE(TR_GENERAL, "  repeat of %s %s removed\n", earlier->objName.hl, earlier->objName.ll);
                list.remove(earlier);
                removed = true;
            }
            earlier = before;
        }
    }
    return removed;
}

// True when the entry's restored image is known to be gone.
bool imageGone(const S_qryRespBackupData& entry, PdbDbFileNameFn dbFileName, void* context) {
    char physical[kPdbNameSize];
    physical[0] = '\0';
    // A database whose physical name cannot be had is kept, because its image cannot be looked
    // for.
    if (dbFileName(entry.objName.hl, entry.objName.ll, physical, sizeof physical, context) != RC_OK) {
        AGT_TRACE(TR_GENERAL, "  no physical name for %s %s; the entry stays\n", entry.objName.hl, entry.objName.ll);
        return false;
    }
    char image[kPdbNameSize + 8];
    if (utFormat(image, sizeof image, "%s%s", physical, kImageSuffix) != 0) return false;
    struct stat status;
    if (stat(image, &status) == 0) return false;
    // Only a missing image drops the entry; a status that cannot be read keeps it.
    const bool gone = errno == ENOENT || errno == ENOTDIR;
    AGT_TRACE(TR_GENERAL, "  image %s %s\n", image, gone ? "is gone" : "cannot be examined: entry stays");
    if (!gone) return false;
    // A claim mark beside the database: a restore or activation of it is under way or was left
    // unfinished (an activation may have put the image in place without bringing it online);
    // the entry stays until an activation has looked at it.
    char mark[kPdbNameSize + 16];
    // lstat, not stat: a mark that is a symbolic link stands even when its target is gone.
    if (fileClaimMarkName(physical, mark, sizeof mark) == RC_OK && lstat(mark, &status) == 0) {
        AGT_TRACE(TR_GENERAL, "  %s stands: entry stays\n", mark);
        return false;
    }
    AGT_TRACE(TR_GENERAL, "  entry removed\n");
    return true;
}

// Writes every entry behind a fresh header into out; a new file is never world-writable.
int writeRecords(FILE* out, CLinkedList<S_qryRespBackupData>& list) {
    struct stat status;
    // Clears only the world-write bit and keeps the other permission and special bits that 07777
    // selects.
    if (fstat(fileno(out), &status) == 0 && (status.st_mode & S_IWOTH) != 0)
        fchmod(fileno(out), status.st_mode & 07777 & ~static_cast<mode_t>(S_IWOTH));
    unsigned char header[kPdbHeaderSize];
    // One header is built and written before every entry, so each record is a header followed by
    // an entry, as pdbReadPendingDBList reads it; an empty list gives an empty file.
    buildPdbHeader(header);
    for (S_qryRespBackupData* entry = list.getFirst(); entry != nullptr; entry = list.getNext(entry)) {
        if (fwrite(header, 1, sizeof header, out) != sizeof header || fwrite(entry, 1, kPdbEntrySize, out) != kPdbEntrySize)
            return RC_FILE_WRITE_FAILED;
    }
    return RC_OK;
}

}  // namespace

void buildPdbHeader(unsigned char* header) {
    // Zeroed first, so every byte not set below is 0; the entry length written last is what the
    // reader checks before it accepts a record.
    memset(header, 0, kPdbHeaderSize);
    memcpy(header, kPdbHeaderText, strlen(kPdbHeaderText));
    putLittle32(header + kPdbOffVersion, 5);
    putLittle32(header + kPdbOffRelease, 5);
    putLittle32(header + kPdbOffModification, 3);
    putLittle32(header + kPdbOffLevel, 0);
    putLittle32(header + kPdbOffStVersion, kPdbStVersion);
    putLittle32(header + kPdbOffStLength, static_cast<uint32_t>(kPdbEntrySize));
}

// Gives the configuration file's folder followed by serverName and ".pdb": "/opt/agent/agent.cfg"
// and the server "SRV1" give "/opt/agent/SRV1.pdb"; without a '/' in the configuration name the
// result is relative. fileName must hold kPdbNameSize bytes.
int GetPendingListFileName(const char* serverName, const char* configFile, char* fileName) {
    if (serverName == nullptr || fileName == nullptr) return RC_INTERNAL_ERROR;
    fileName[0] = '\0';
    const size_t serverLength = strlen(serverName);
    // A '/' is refused so that a server name cannot place the file in another folder.
    if (serverLength == 0 || serverLength > kMaxServerName || strchr(serverName, '/') != nullptr) {
        AGT_TRACE(TR_GENERAL, "GetPendingListFileName: server name <%s> is not usable\n", serverName);
        return RC_INTERNAL_ERROR;
    }
    char base[kPdbNameSize];
    if (configFile != nullptr && configFile[0] != '\0') {
        if (utCopy(base, sizeof base, configFile) != 0) return RC_INTERNAL_ERROR;
    } else if (psGetAgentConfig(base, sizeof base - 1) != 0) {
        AGT_TRACE(TR_GENERAL, "GetPendingListFileName: no configuration-file name\n");
        return RC_INTERNAL_ERROR;
    }
    const char* slash = strrchr(base, '/');
    // The folder part keeps its trailing '/'; "%.*s" prints only that many characters of base, and
    // none when there is no slash.
    const int folderLength = slash != nullptr ? static_cast<int>(slash - base + 1) : 0;
    if (utFormat(fileName, kPdbNameSize, "%.*s%s%s", folderLength, base, serverName, kPdbSuffix) != 0) {
        AGT_TRACE(TR_GENERAL, "GetPendingListFileName: the name would not fit\n");
        fileName[0] = '\0';
        return RC_INTERNAL_ERROR;
    }
    AGT_TRACE(TR_GENERAL, "GetPendingListFileName: %s\n", fileName);
    return RC_OK;
}

int pdbWritePendingDBEntry(const S_qryRespBackupData* entry, const char* serverName, const char* configFile) {
    AGT_TRACE(TR_GENERAL, "Enter pdbWritePendingDBEntry\n");
    char path[kPdbNameSize];
    int rc = entry == nullptr ? RC_INTERNAL_ERROR : GetPendingListFileName(serverName, configFile, path);
    if (rc == RC_OK) {
        int fd = -1;
        // Opened for appending and created when missing, under the shared lock; UniqueFd closes
        // the descriptor on every path, also when locking failed.
        rc = lockSharedFile(path, O_WRONLY | O_CREAT | O_APPEND, SharedFileLinks::kFollow, &fd);
        UniqueFd file(fd);
        struct stat status;
        if (rc != RC_OK || fstat(fd, &status) != 0) {
            AGT_TRACE(TR_GENERAL, "  %s cannot be opened and locked, rc = %d\n", path, rc);
            rc = RC_PDB_WRITE_FAILED;
        } else {
            // A torn record left at the end by a crash would shift this one out of its place.
            off_t whole = status.st_size - status.st_size % static_cast<off_t>(kPdbRecordSize);
            // whole is the size rounded down to full records: with a record size R and a size of
            // 2R+10, whole is 2R, and the 10 bytes are cut off before the append.
            if (whole != status.st_size) AGT_TRACE(TR_GENERAL, "  torn record of %lld bytes cut off\n",
                                                   static_cast<long long>(status.st_size - whole));
            unsigned char record[kPdbRecordSize];
            buildPdbHeader(record);
            memcpy(record + kPdbHeaderSize, entry, kPdbEntrySize);
            // Cut, then write, then fsync: any failure cuts the file back to whole, so no partial
            // record and no record that failed to sync is left behind.
            if ((whole != status.st_size && ftruncate(fd, whole) != 0) || !writeFull(fd, record, sizeof record) ||
                fsync(fd) != 0) {
                AGT_TRACE(TR_GENERAL, "  %s not written, errno = %d\n", path, errno);
                if (ftruncate(fd, whole) != 0) AGT_TRACE(TR_GENERAL, "  and not cut back, errno = %d\n", errno);
                rc = RC_PDB_WRITE_FAILED;
            } else if (whole == 0 && syncFolderOf(path) != RC_OK) {
                // A new file: its entry in the folder lasts before the entry is relied on.
                AGT_TRACE(TR_GENERAL, "  the folder of the new %s not synced\n", path);
                // The record just written to a file that was empty is cut away again when its
                // folder could not be synced.
                if (ftruncate(fd, whole) != 0) AGT_TRACE(TR_GENERAL, "  and not cut back, errno = %d\n", errno);
                rc = RC_PDB_WRITE_FAILED;
            }
        }
    }
    AGT_TRACE(TR_ENG, "Exit pdbWritePendingDBEntry, rc = %d\n", rc);
    return rc;
}

PendingFileOpen openPendingFile(const char* path, UniqueFd& file, int& lockRc) {
    struct stat status;
    // A missing file gives kNoFile before any lock is taken, so reading never creates the file and
    // lockRc stays as it was.
    if (stat(path, &status) != 0) return PendingFileOpen::kNoFile;
    int fd = -1;
    lockRc = lockSharedFile(path, O_RDWR, SharedFileLinks::kFollow, &fd);
    file.reset(fd);
    if (lockRc == RC_NOT_FOUND) return PendingFileOpen::kGone;
    return lockRc == RC_OK ? PendingFileOpen::kLocked : PendingFileOpen::kFailed;
}

int pdbReadPendingDBList(CLinkedList<S_qryRespBackupData>* list, const char* serverName, const char* configFile,
                         PdbDbFileNameFn dbFileName, void* context, PdbReadReport* report) {
    AGT_TRACE(TR_ENG, "Enter pdbReadPendingDBList\n");
    char path[kPdbNameSize];
    // A null list or an unusable name fails here, and rc then passes through unchanged to the
    // kNoFile return below.
    int rc = list == nullptr ? RC_INTERNAL_ERROR : GetPendingListFileName(serverName, configFile, path);
    if (report != nullptr) {
        *report = PdbReadReport();
        if (rc == RC_OK) utCopy(report->fileName, sizeof report->fileName, path);
    }
    UniqueFd file;
    // Without a usable name the file is not looked for; a missing file returns RC_OK with nothing
    // added to list.
    const PendingFileOpen opened = rc == RC_OK ? openPendingFile(path, file, rc) : PendingFileOpen::kNoFile;
    if (opened == PendingFileOpen::kNoFile) {
        AGT_TRACE(TR_ENG, "Exit pdbReadPendingDBList, no file, rc = %d\n", rc);
        return rc;
    }
    if (opened == PendingFileOpen::kGone) {
        AGT_TRACE(TR_ENG, "Exit pdbReadPendingDBList, the file went away\n");
        return RC_OK;
    }
    if (opened == PendingFileOpen::kFailed) {
        AGT_TRACE(TR_ENG, "Exit pdbReadPendingDBList, %s cannot be opened and locked, rc = %d\n", path, rc);
        if (report != nullptr) report->unread = true;
        return RC_PDB_READ_FAILED;
    }
    const int fd = file.get();
    // What another may have written is read within a bound: a larger file is not read at all.
    struct stat status;
    // The bound is checked before anything is read; a status that cannot be read takes the same
    // path and leaves list untouched.
    if (fstat(fd, &status) != 0 || static_cast<uint64_t>(status.st_size) > kPdbMaxRecords * kPdbRecordSize) {
        AGT_TRACE(TR_ENG, "Exit pdbReadPendingDBList, %s is larger than %zu records: not read\n", path, kPdbMaxRecords);
        if (report != nullptr) report->unread = true;
        return RC_PDB_READ_FAILED;
    }

    CLinkedList<S_qryRespBackupData> entries;
    bool changed = false;
    bool damaged = false;
    // complete turns false when an entry could not be added to entries, and that forbids the
    // rewrite below.
    bool complete = true;
    for (size_t recordIdx = 0;; ++recordIdx) {
        if (recordIdx == kPdbMaxRecords) {
            // It grew past the bound while it was read: what was read is not the list.
            AGT_TRACE(TR_ENG, "Exit pdbReadPendingDBList, %s grew past %zu records: not read\n", path, kPdbMaxRecords);
            if (report != nullptr) report->unread = true;
            return RC_PDB_READ_FAILED;
        }
        unsigned char header[kPdbHeaderSize];
        ssize_t got = psReadFull(fd, header, sizeof header);
        if (got == 0) break;
        S_qryRespBackupData entry;
        if (got == static_cast<ssize_t>(sizeof header)) {
            traceHeader(header);
            got = psReadFull(fd, &entry, kPdbEntrySize);
        }
        // A partial header or entry can only be the end of the file: reading stops and the file
        // counts as damaged.
        if (got != static_cast<ssize_t>(kPdbEntrySize)) {
            AGT_TRACE(TR_GENERAL, "  record cut short at the end of the file\n");
            damaged = true;
            break;
        }
        // A record whose header gives another entry length is skipped, and the damage makes the
        // file be rewritten without it.
        if (getLittle32(header + kPdbOffStLength) != kPdbEntrySize) {
            AGT_TRACE(TR_GENERAL, "  record with the entry length %u dropped\n", getLittle32(header + kPdbOffStLength));
            damaged = true;
            continue;
        }
        terminateNames(entry);
        AGT_TRACE(TR_GENERAL, "  entry %s %s %s\n", entry.objName.fs, entry.objName.hl, entry.objName.ll);
        if (entries.addTail(entry) != RC_OK) complete = false;
    }
    // The damage is shown to the user with the file's name, and the file is marked for rewriting.
    if (damaged) {
        nlprintf(agentRcMessage(RC_PDB_READ_FAILED), ShownName(path).text);
        changed = true;
    }
    // Repeats go before the sort so the last entry read for each database stays; list and
    // rewritten file are then in name order.
    if (entries.getCount() >= 2) {
        changed = removeRepeats(entries) || changed;
        entries.sortbmrg(compareQrtRespBackupDataObjname, nullptr);
    }
    if (dbFileName != nullptr) {
        // remove hands back the entry after the removed one, so getNext advances the loop only
        // when nothing was removed.
        for (S_qryRespBackupData* entry = entries.getFirst(); entry != nullptr;) {
            if (imageGone(*entry, dbFileName, context)) {
                entry = entries.remove(entry);
                changed = true;
            } else {
                entry = entries.getNext(entry);
            }
        }
    }

    if (!complete) {
        // The list lacks records the file holds: the file is not rewritten from it.
        AGT_TRACE(TR_GENERAL, "  memory ran out while reading; the file is left as it was\n");
        rc = RC_NO_MEMORY;
    } else if (changed) {
        SharedFileReplace how;
        how.links = SharedFileLinks::kFollow;
        how.lockedFd = fd;
        // A folder that takes no new file (the file itself writable): rewritten in place, still
        // under the lock, as before the file was replaced.
        how.inPlaceFallback = true;
        int replaceRc = replaceSharedFileWith(path, how, [&](FILE* out) { return writeRecords(out, entries); });
        if (replaceRc != RC_OK) {
            AGT_TRACE(TR_GENERAL, "  %s not rewritten, rc = %d\n", path, replaceRc);
            // A new file that cannot be opened for writing is reported as a read failure and every
            // other failure as a write failure; list is still filled below.
            rc = replaceRc == RC_OPEN_WRITE_FAILED ? RC_PDB_READ_FAILED : RC_PDB_WRITE_FAILED;
        }
    }
    // Entries are appended after whatever list already holds, also when the rewrite failed; an add
    // failure is reported only when nothing failed before it.
    for (S_qryRespBackupData* entry = entries.getFirst(); entry != nullptr; entry = entries.getNext(entry)) {
        if (list->addTail(*entry) != RC_OK && rc == RC_OK) rc = RC_NO_MEMORY;
    }
    AGT_TRACE(TR_ENG, "Exit pdbReadPendingDBList, %u entries, rc = %d\n", list->getCount(), rc);
    return rc;
}
