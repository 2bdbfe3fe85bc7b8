// Stored formats: the names under which the system files its objects on the storage server
// (file space, high-level and low-level name) and the values recovered from them: a
// database's relative name, the mail server's name, a log extent's number and identifier.
// Shared by the engine, the command-line client and the plug-in.
//
// All functions are pure text work on the caller's buffers, keep no state and may run on any
// thread. Results are agent return codes (0, or one of the RC_* codes named below); a
// function that fails leaves its output as documented (mostly the empty text). Outputs are
// the caller's buffers and must have the sizes given here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "apikv.h"
#include "telva.h"

// Buffer sizes (longest text + terminator).
constexpr size_t OBJNAME_FS_SIZE = QRT_MAX_FSNAME_LENGTH + 1;   // 1025
constexpr size_t OBJNAME_HL_SIZE = QRT_MAX_HL_LENGTH + 1;       // 1025
constexpr size_t OBJNAME_LL_SIZE = QRT_MAX_LL_LENGTH + 1;       // 257
constexpr size_t OBJNAME_RELATIVE_SIZE = 1281;                  // relative database name
constexpr size_t OBJNAME_SERVER_SIZE = 65;                      // mail-server name
constexpr size_t OBJNAME_LOG_HL_LEN = 42;                       // every log object's high-level name

// File-space keys: the server's database and log file spaces; ".*" matches every file space
// of the server in a query, ".ERROR" matches none.
constexpr const char* FSNAME_KEY_DBS = ".KYVDBS";
constexpr const char* FSNAME_KEY_LOGS = ".KYVLOGS";
constexpr const char* FSNAME_KEY_ALL = ".*";
constexpr const char* FSNAME_KEY_ERROR = ".ERROR";

// A database's data object has the database object's low-level name followed by this key.
constexpr const char* LL_DB_DATA_KEY = ".DATA";

// Markers that end the high-level names of RV5 image groups: a whole-database image and a
// table-space image.
constexpr const char* RV5_HL_MARKER_FULL = "FULL";
constexpr const char* RV5_HL_MARKER_TSP = "TSP";

// fsName[1025] = "/" + serverName + fsNameKey. 0, or RC_FSNAME_TOO_LONG (1315) when that would
// exceed 1024 characters (fsName is then empty). A null input counts as the empty text.
int buildFsName(char* fsName, const char* serverName, const char* fsNameKey);

// The file-space type of every file space of the system, "KyvoraData" (constant text).
const char* getFsType();

// Fills the file-space attributes given when a file space is registered: all zero. Always 0.
int buildFsAttr(qrtFSAttr& attr);

// hl[1025] = the high-level name of a database's relative name: the delimiter followed by the
// text before the last delimiter. Empty when the name has no delimiter or only a leading one.
// 0, or RC_HL_TOO_LONG (1316) when that text exceeds 1023 characters (hl is then empty).
int extractHl(char* hl, const char* relativeName, char dirDelimiter);

// ll[257] = the low-level name: the delimiter followed by the text after the last delimiter
// (the whole name when it has none). 0, or RC_LL_TOO_LONG (1317) when that text exceeds 255
// characters (ll is then empty).
int extractLl(char* ll, const char* relativeName, char dirDelimiter);

// relativeName[1281] = a database's relative name from its object's names: hl without its
// leading delimiter, then ll with its delimiter (without it when nothing precedes it). hl may
// be null. 0, or RC_RELNAME_TOO_LONG (1306) when a part would take the name beyond 1280
// characters; relativeName then holds what was built before that part.
int buildRelativeName(char* relativeName, const char* hl, const char* ll);

// The same for an object of an RV5-held database: only the part of hl after its first "FULL"
// (else its first "TSP") counts; a marker at the end of hl leaves ll alone. 0, or 1306.
int buildRv5RelativeName(char* relativeName, const char* hl, const char* ll);

// serverName[65] = the text between the leading "/" and fsNameKey at the end of fsNameParm.
// 0, or RC_FSNAME_NO_SERVER (1305) when there is no such text, it exceeds 64 characters, the
// name does not start with "/" or does not end with the key; serverName is then untouched.
int extractServerName(const char* fsNameParm, const char* fsNameKey, char* serverName);

// hl[1025] = the 42-character high-level name of a log extent object: the delimiter, the 16
// identifier bytes in storage order as 32 upper-case hexadecimal digits, the delimiter and the
// log number as 8 upper-case hexadecimal digits; the rest of the 1025 bytes is zero. A null
// logIdP or logNumberP puts the storage server's one-character wildcard "?" in every digit of
// its place, so that a query selects every log of that number or identifier. Always 0.
// The log number is the mail server's 32-bit extent number (a 64-bit "unsigned long" here
// would not fit the name's eight digits).
int buildLogHl(char* hl, char dirDelimiter, const uint32_t* logNumberP, const UNIVERSALDOCID* logIdP);

// Reads logNumber and logId back from a log object's high-level name (as buildLogHl makes it;
// hexadecimal digits in either case). 0, or RC_NOT_LOG_NAME (1308) when the name is not 42
// characters, does not have the delimiter at characters 0 and 33, or holds anything but
// hexadecimal digits in the identifier or number part (wildcards included); logNumber and
// logId are then zero.
int extractHlLogInfo(const char* hl, char dirDelimiter, uint32_t& logNumber, UNIVERSALDOCID& logId);

// Where a local name built from stored object names leads, seen from the folder it is restored
// into (the mail server's data folder, a restore-into path, a log folder). Names that come from
// the storage server are not trusted to stay inside it: the join of the high-level name "//x"
// and the low-level name "/victim" is "/x/victim", an absolute name, and a ".." component
// climbs out.
enum class StoredNameReach {
    kInside,    // the name stays inside its folder
    kAbsolute,  // the name begins with what the stored names gave, and that makes it absolute
    kParent,    // a "/"-separated component of the name is ".."
};

// The one decision of every road that turns stored names into a local path: the database
// restore (classic and RV5, with or without a restore-into path) and the target column of the
// listings (the log restore takes a plain file name only, which leaves ".." alone to refuse). name: the local name as built (null counts as empty);
// givenPrefix: how many of its leading characters the user gave (a restore-into path's text
// before its "==" or "="), 0 when the name begins with the stored part; a name the user gave
// whole has givenPrefix = strlen(name). kParent when a component of the name is "..", else
// kAbsolute when givenPrefix is 0 and the name begins with "/", else kInside. Pure; any thread.
StoredNameReach storedNameReach(const char* name, size_t givenPrefix);
