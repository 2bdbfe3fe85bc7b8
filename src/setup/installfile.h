// Set-up utility: the files kyvinstall looks for, reads and creates (CInstallFile), and the
// symbolic links it places (CInstallLink, makeLink). Every failure is reported here with its
// catalog message; callers only see the failure value. One thread.
//
// Files are never reached through a link where one could be planted: every open adds
// O_NOFOLLOW. What kyvinstall makes in a user's folder (the files, their modes and owners) goes
// through that folder's handle (common/unx/folderhandle.h), never through these objects' names.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One symbolic link: its own name (the path that is created or was followed) and its target
// (the text it holds).
struct CInstallLink {
    std::string name;
    std::string target;
};

// Most links followed from one name before the search gives up.
constexpr int kMaxLinkChain = 20;

class CInstallFile {
public:
    explicit CInstallFile(const std::string& requestedName);
    ~CInstallFile();
    CInstallFile(const CInstallFile&) = delete;
    CInstallFile& operator=(const CInstallFile&) = delete;

    // Searches the ":"-separated folders of dirList (the folders of PATH when null) for the
    // requested name; "." is the working folder. A regular file is recorded with its owner's
    // name, mode, ids and size; a link is followed (at most 20 links, each recorded in links)
    // and the file counts as found only when a regular file ends the chain, recorded with its
    // own folder and name. Folders and other kinds of entries are reported (5998, 5999) and
    // passed over; an owner without a user entry (5997), an unreadable or empty link (6000,
    // 6001) and a chain that does not end in a file (6002) stop the search with nothing found.
    void search(const char* dirList);
    bool found() const { return !name.empty(); }

    // Opens the file for reading (message 200 on failure). 0 or -1.
    int openRead();
    // Reads the whole open file into contents (200 on a failed or short read; 5 when the
    // memory cannot be had). 0 or -1.
    int readAll();
    // Writes count bytes (203 on failure). 0 or -1.
    int writeData(const void* data, size_t count);
    int writeText(const std::string& text) { return writeData(text.data(), text.size()); }
    // Truncates the open file to length (203 on failure). 0 or -1.
    int truncateTo(off_t length);
    // Closes the file when it is open.
    void closeFile();

    std::string requestedName;
    std::string name;  // empty while the file is not found or not created
    std::string directory;
    std::string fullPath;
    std::string owner;
    uint32_t mode = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint64_t size = 0;
    std::unique_ptr<char[]> contents;
    int fd = -1;
    int isOpen = 0;
    std::vector<CInstallLink> links;
    // The folder the file's name is relative to for every operation (not owned), or AT_FDCWD
    // to work by the full path.
    int dirFd = AT_FDCWD;

private:
    // The path to hand to the *at calls.
    const char* atPath() const { return dirFd == AT_FDCWD ? fullPath.c_str() : name.c_str(); }
    // Records the regular file at path; false (after 5997) when its owner has no user entry.
    bool record(const std::string& path);
    void followChain(const std::string& start);
};

// Looks for file as an administrator would: in PATH (offered with 5981 when found under the
// requested name), then in defaultDir (may be null; offered with 5981), then, with ask, in the
// folders the administrator types (5982 or 5983; one trailing "/" of an answer is dropped; a
// found answer is recorded in the response file). With accept the found files are taken
// without asking. A typed answer that finds nothing is told (6003 for a directory that is not
// there, else 6062) before the question comes again. Returns the file, found or not: not found
// when the administrator gives an empty answer (after 6063) or input ends, when a replayed
// answer finds nothing (after 6044), and when the run is stopped at one of its questions.
std::unique_ptr<CInstallFile> locateFile(const char* file, const char* defaultDir, const char* description, int ask,
                                         int accept);

// The answer to the offer of message 6032 for the existing file *name (yes or no, recorded
// like every answer): overwrite it, or take *name + "2" (*name changes); stopped when the run
// stopped while asking (*name unchanged).
enum class RenameAnswer { kOverwrite, kRenamed, kStopped };
RenameAnswer askOverwriteOrRename(std::string* name);

// Creates or opens name (a full path when it begins with "/"; otherwise in directory, or in
// the working folder when directory is null, or relative to dirFd when that is an open
// folder) with flags (O_NOFOLLOW and O_CLOEXEC added) and mode, only as a regular file and
// without waiting (a FIFO or device at the name is refused like a link). Unless noRename, an existing
// entry is offered for overwriting (6032): no appends "2" to the name. On failure the name
// stays empty and message 200 is shown unless flags are 0.
std::unique_ptr<CInstallFile> createFile(const char* name, const char* directory, int flags, mode_t mode, int noRename,
                                         int dirFd = AT_FDCWD);

// The flags kyvinstall creates its files with: write-only, create and truncate.
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_TRUNC;

// Makes link.name a symbolic link holding link.target. An existing file or link to another
// target is replaced when the administrator agrees (6004, 6009); a link already right is kept
// (6008); a folder refuses (6007); any other kind of entry is left as it is (6010). 0 when the
// link stands as wanted (or was left), -1 otherwise.
int makeLink(const CInstallLink& link);
