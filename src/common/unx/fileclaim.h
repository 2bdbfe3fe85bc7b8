// File claims: one process at a time works on a file name (a database being restored or
// activated), and the processes that meet it can tell.
//
// A claim on "<path>" is an exclusive flock on the mark file "<path>.kyvclaim", which holds
// the claimer's purpose (a short word, e.g. "restore" or "activate"). flock belongs to the open
// file description: other descriptors of the same file that the process opens and closes (the
// mail server's library works in-process) leave it in place, and it ends with the process, so
// a killed holder never keeps a name claimed. A claim is tried once, never waited for.
//
// The mark file: a holder that finishes removes it while still holding it; a holder that
// stops half way keeps it (release with keepMark, or a process that died), so the next
// claimer learns from left() what purpose was left unfinished. A claimer that locked a mark
// file which a finishing holder removed meanwhile finds the name pointing elsewhere and tries
// again on the current file. The mark is refused as a symbolic link and made 0600.
//
// A FileClaim belongs to one thread. Two claims on one name conflict also within one process.
#pragma once

#include <cstddef>

// The suffix of a mark file.
constexpr const char* kFileClaimSuffix = ".kyvclaim";
// Longest purpose word kept (longer ones are cut).
constexpr size_t kFileClaimPurposeSize = 32;

// out[size] = the mark file's name of path. 0, or 119 when it does not fit.
int fileClaimMarkName(const char* path, char* out, size_t size);

class FileClaim {
public:
    FileClaim() = default;
    // A claim still held ends as if its process had died: the mark stays.
    ~FileClaim() { release(true); }
    FileClaim(const FileClaim&) = delete;
    FileClaim& operator=(const FileClaim&) = delete;

    // Claims path for purpose. Returns 0 (held; left() tells the purpose an unfinished holder
    // left, "" when there was none); 112 (RC_TRY_AGAIN) when another claim holds it; 118 when
    // the mark is a symbolic link; 119 when its name is too long; another translated error
    // of open or flock (106 access denied, ...).
    int take(const char* path, const char* purpose);
    bool held() const { return m_fd >= 0; }
    // The purpose an earlier holder left unfinished, or "".
    const char* left() const { return m_left; }
    // The mark file's name (valid after take).
    const char* markName() const { return m_mark; }

    // Ends the claim. keepMark: the mark stays with this claim's purpose (the work is left
    // unfinished); otherwise it is removed first. Nothing when no claim is held.
    void release(bool keepMark);

private:
    int m_fd = -1;
    char m_mark[4096] = "";
    char m_left[kFileClaimPurposeSize] = "";
};
