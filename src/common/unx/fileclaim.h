// File claims: one process at a time works on a file name (a database being restored or
// activated), and the processes that meet it can tell.
//
// A claim on "<path>" is an exclusive flock on the mark file "<path>.kyvclaim". flock belongs
// to the open file description: other descriptors of the same file that the process opens and
// closes (the mail server's library works in-process) leave it in place, and it ends with the
// process, so a killed holder never keeps a name claimed. A claim is tried once, never waited
// for.
//
// The mark's content tells what a holder left unfinished: a holder writes its purpose (a
// short word, e.g. "restore" or "activate") with begin() before it changes anything, and
// removes the mark, while still holding it, once its work is done. A holder that stops half
// way, or dies, leaves the mark with its purpose, which the next claimer reads from left(); a
// holder that changed nothing leaves the mark as it found it. A claimer that locked a mark
// which a finishing holder removed meanwhile finds the name pointing elsewhere and tries again
// on the current file. The mark is refused as a symbolic link and made 0644: a lock needs no
// write right, so a user who may not write another user's mark (one that root's run left in
// the mail user's folder) locks it through a read-only descriptor; when its holder has ended,
// a mark of the claimer's own (with what the old one told) takes its place where the folder
// allows.
//
// A FileClaim belongs to one thread. Two claims on one name conflict also within one process.
#pragma once

#include <cstddef>

// The suffix of a mark file.
constexpr const char* kFileClaimSuffix = ".kyvclaim";
// Longest purpose word kept, its terminator included (longer ones are cut).
constexpr size_t kFileClaimPurposeSize = 32;

// out[size] = the mark file's name of path. 0, or 119 when it does not fit.
int fileClaimMarkName(const char* path, char* out, size_t size);

class FileClaim {
public:
    FileClaim() = default;
    // A claim still held ends as if its process had died.
    ~FileClaim() { release(false); }
    FileClaim(const FileClaim&) = delete;
    FileClaim& operator=(const FileClaim&) = delete;

    // Claims path. Returns 0 (held; left() tells the purpose an unfinished holder left, ""
    // when there was none); 112 (RC_TRY_AGAIN) when another claim holds it; 118 when the mark
    // is a symbolic link; 119 when its name is too long; another translated error of open or
    // flock (104 no such folder, ...); 106 (RC_ACCESS_DENIED) when the mark is another
    // user's and may not even be read by this one (nothing can tell whether its holder runs),
    // or is no regular file with one name (no run made it: a hard link, a FIFO or a folder
    // another user put there, left as it is); refusal() tells which; also (refusal() kNone) in
    // a run that stays root's when the mark's folder is not root's alone (common/unx/rootonly.h).
    // Another user's mark is never written,
    // also where this process may (root): it is locked and, its holder ended, replaced by one
    // of this process's own.
    int take(const char* path);
    bool held() const { return m_fd >= 0; }

    // Why the last take refused the mark with 106.
    enum class Refusal { kNone, kUnreadable, kNotRegular, kManyNames };
    Refusal refusal() const { return m_refusal; }
    // The purpose an earlier holder left unfinished, or "".
    const char* left() const { return m_left; }
    // The mark file's name (valid after take).
    const char* markName() const { return m_mark; }

    // Writes purpose into the mark: this holder's work is under way. 0, or the translated
    // error of the write (the claim holds all the same).
    int begin(const char* purpose);
    bool begun() const { return m_begun; }

    // Ends the claim. done: the work is complete and the mark is removed first. Otherwise a
    // holder that began keeps its mark (its work is left unfinished), and one that did not
    // leaves the mark as it found it (removed when it was fresh). Nothing when no claim is held.
    void release(bool done);

private:
    int m_fd = -1;
    bool m_begun = false;
    Refusal m_refusal = Refusal::kNone;
    char m_mark[4096] = "";
    char m_left[kFileClaimPurposeSize] = "";
};
