// Agent framework: the preferences file "kyvqrt.cfg". One keyword and its value per line;
// read leniently at start-up into the option record, checked strictly when a keyword is
// set, and rewritten keyword by keyword.
//
// Setting a keyword is safe against other processes that set keywords of the same file:
// under the file's exclusive lock the file is read again, only that keyword's line is
// changed, and the result is written to a temporary file in the same folder and renamed
// into place (common/unx/sharedfile.h). Other lines, unknown keywords included, are kept as
// they were. A preferences file that is a symbolic link stays one: its target is updated, in
// the target's folder; a link to nothing is refused. Where the file's folder takes no new
// file but the file itself is writable, the file is rewritten in place under the lock. A
// file created here is never world-writable.
//
// Not thread-safe: one object per process, used on the engine's calling thread.
#pragma once

#include <sys/stat.h>

#include "agent/textstore.h"

struct optionsInfo_s;

// Preference ids: the row numbers of prefTable.
enum ePref_t {
    PREF_VORNLOGDIR = 0,
    PREF_VORNOPTFILE,
    PREF_BACKUPACTIVELOG,
    PREF_BUFFERS,
    PREF_BUFFERSIZE,
    PREF_DATEFORMAT,
    PREF_RV5ALTDBNAME,
    PREF_RV5BUFFERS,
    PREF_RV5BUFFERSIZE,
    PREF_RV5CONTAINERPATH,
    PREF_RV5LOGPATH,
    PREF_RV5LOGTARGET,
    PREF_RV5NODE,
    PREF_RV5PARALLELISM,
    PREF_RV5REPLACE,
    PREF_RV5RESTINTOPATH,
    PREF_RV5SESSIONS,
    PREF_RV5USER,
    PREF_KYVI_DIR,
    PREF_KYVINSTALLPATH,
    PREF_LANGUAGE,
    PREF_LASTPRUNEDATE,
    PREF_LOGFILE,
    PREF_LOGPREFETCH,
    PREF_LOGPRUNE,
    PREF_MOUNTWAIT,
    PREF_TELVAINIPATH,
    PREF_NUMBERFORMAT,
    PREF_ONLINE,
    PREF_PADPCT,
    PREF_REPLACE,
    PREF_SESSIONS,
    PREF_SUBDIR,
    PREF_TIMEFORMAT,
    PREF_STATISTICS,
    PREF_TRACEFILE,
    PREF_TRACEFLAGS,
    PREF_TRACEMAX,
    PREF_TRACESEGSIZE,
    PREF_KYVTXNBYTELIMIT,
    PREF_KYVTXNGROUPMAX,
    PREF_WAITTIME,
    PREF_COUNT
};

struct prefTable_s {
    ePref_t id;
    const char* keyword;
};
extern const prefTable_s prefTable[PREF_COUNT];

// Size of the value buffers callers pass (at least this many characters).
constexpr int kPrefValueSize = 2304;
// Size of the unknown-keyword list buffer.
constexpr int kPrefListSize = 4862;
// Catalog message: the preferences file (insert) is larger than kTextStoreMaxBytes.
constexpr int kMsgPrefFileTooLarge = 6472;

// How a check of a value tries the name it gives (LOGFile: the file opens for reading or can be
// made; TELVAInipath: the ini file is there).
enum class PrefNameTests {
    kAsProcess,  // at the name, with the process's rights
    kHeld,       // not at all: a run of root's that does not know yet whose it is takes the
                 // values as they are, and checks them again once it does
    kRootOnly,   // a run of root's that stays root's: LOGFile only in a folder that no user but
                 // root may change or add a name to, reached through no link another user
                 // placed, and without following a link at the file's name (else invalid)
};

class agtPreferences {
public:
    // Loads the file (a missing or unreadable file acts as an empty one).
    explicit agtPreferences(const char* fileName);
    ~agtPreferences();
    agtPreferences(const agtPreferences&) = delete;
    agtPreferences& operator=(const agtPreferences&) = delete;

    // Checks one keyword's value text (value holds kPrefValueSize characters and is
    // rewritten: default for empty, normalised form) and, with info, stores it in the
    // record. lenient: an invalid value becomes the default (except where the keyword's
    // rule says otherwise). Returns 0, 420 invalid, 417 ini file not found (TELVAInipath),
    // the TRACEFLags handler's code, or 419 for an unknown id.
    int processPref(ePref_t id, char* value, optionsInfo_s* info, int lenient);
    // Reads the keyword's value from the file into value (empty when absent) and checks
    // it as processPref; 417 counts as 0. 419 for an unknown id or without a store.
    int getPreferences(ePref_t id, char* value, optionsInfo_s* info, int lenient);
    // Applies every keyword in id order, stopping at the first failure.
    int getPreferences(optionsInfo_s* info, int lenient);
    // Checks value strictly and stores it in the keyword's line of the file (see the file
    // comment). Returns 0, 417 (stored; ini file not found), 406 or 411 (file not
    // written), 104 (the file is a symbolic link whose target does not exist; nothing
    // written), 410 (keyword and value longer than 500 characters), 419, 420.
    int setPreferences(ePref_t id, char* value, optionsInfo_s* info);
    // Appends the unknown keywords of the file to list (kPrefListSize characters), one per
    // line, upper-cased; 420 when it found any, else 0.
    int validatePreferences(char* list);
    // Writes the in-memory copy back when it changed: 0, 406 or 411.
    int saveData();
    // Whether the file was read when the object was made: 0 (read, or there is no such
    // file), or 1206 with the reason in *reason (when not null): ENXIO not a regular file,
    // EFBIG larger than kTextStoreMaxBytes, else the error of opening it.
    int readResult(int* reason) const;
    // The status of the file as it was opened to be read when the object was made (through
    // that descriptor; also of a file too large to be read) into *status: true; false when
    // none was opened (no file there, or no regular file), and after a value was set.
    bool readFile(struct stat* status) const;
    // How checks of values try the names they give from now on (kAsProcess at first).
    void setNameTests(PrefNameTests tests) { nameTests = tests; }

private:
    DcgBaseDataServer* store;
    char* fileName;
    PrefNameTests nameTests = PrefNameTests::kAsProcess;
};
