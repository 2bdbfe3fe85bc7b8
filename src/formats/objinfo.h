// Stored formats: the object-information records stored with every object on the storage server
// (log extent, database data object, database object), their portable big-endian form and
// their decoding, in place, inside a storage query answer.
//
// Each record has two layouts:
// - the stored form that writeObjInfo produces: every number big-endian, fields packed
//   without gaps; the offsets below (OBJINFO_*) are the stored bytes and never change;
// - the native layout (the structs below) that readObjInfo decodes into and that restore
//   and query code reads. Records whose writer version is 5520 or lower were stored in the
//   native layout already and are taken as they are.
// Thread safety: every function works only on its arguments.
#pragma once

#include <cstddef>
#include <cstdint>

#include "apikv.h"
#include "common/ut/date.h"
#include "telva.h"

// --- Writer version ------------------------------------------------------------------------
// This system writes the version 5.5.3.0; its number (version x 1000 + release x 100 +
// level x 10 + sublevel) is 5530. Records of number 5520 or lower hold the native layout.
constexpr uint16_t OBJINFO_AGENT_VERSION = 5;
constexpr uint16_t OBJINFO_AGENT_RELEASE = 5;
constexpr uint16_t OBJINFO_AGENT_LEVEL = 3;
constexpr uint16_t OBJINFO_AGENT_SUBLEVEL = 0;
constexpr uint32_t OBJINFO_LAST_NATIVE_VERSION = 5520;

// The writer's version, in its stored order: sublevel, release, version, level.
struct objInfoAgentVersion_s {
    uint16_t sublevel;
    uint16_t release;
    uint16_t version;
    uint16_t level;
};
static_assert(sizeof(objInfoAgentVersion_s) == 8, "agent version: 4 x u16");

// The storage client API's version as its version query reports it.
struct objInfoApiVersion_s {
    uint16_t version;
    uint16_t release;
    uint16_t level;
};
static_assert(sizeof(objInfoApiVersion_s) == 6, "storage API version: 3 x u16");

// --- Stored form: lengths and offsets --------------------------------------------------------
// Common header, bytes 0 to 17 of all three records: nine BE16 values in field order.
constexpr size_t OBJINFO_HEADER_LEN = 18;

// Log record: the header and activeLog (BE32); the object carries 60 bytes (the rest zero).
constexpr size_t OBJINFO_LOG_ACTIVE = 18;
constexpr size_t OBJINFO_LOG_ENCODED_LEN = 22;
constexpr size_t OBJINFO_LOG_STORED_LEN = 60;

// Data record: backupTime (nfDate as is), four 16-bit fields (kept big-endian, as is) and the
// 160 case-map bytes; encoded in 193 bytes of which the object carries the first 58.
constexpr size_t OBJINFO_DATA_BACKUP_TIME = 18;
constexpr size_t OBJINFO_DATA_CASE_FIELDS = 25;  // 8 bytes: hl offset, present, ll offset, reserved
constexpr size_t OBJINFO_DATA_CASE_MAPS = 33;
constexpr size_t OBJINFO_DATA_CASE_MAPS_LEN = 160;
constexpr size_t OBJINFO_DATA_ENCODED_LEN = 193;
constexpr size_t OBJINFO_DATA_STORED_LEN = 58;

// Database record: the object carries 232 bytes (the 190 encoded bytes, then zeros).
constexpr size_t OBJINFO_DB_BACKUP_TIME = 18;
constexpr size_t OBJINFO_DB_WORDS = 25;  // twelve BE32: modifiedTime (2), dbIsLogged, logExtent, logId (4), dbIId (4)
constexpr size_t OBJINFO_DB_DATA_OBJ_SIZE = 73;  // BE64
constexpr size_t OBJINFO_DB_DB_SIZE = 81;        // BE64
constexpr size_t OBJINFO_DB_TITLE = 89;          // 101 bytes: up to 100 characters, then zeros
constexpr size_t OBJINFO_DB_TITLE_SIZE = 101;
constexpr size_t OBJINFO_DB_ENCODED_LEN = 190;
constexpr size_t OBJINFO_DB_STORED_LEN = 232;

// --- Native layouts ---------------------------------------------------------------------------
// Numbers in host byte order. The first 18 bytes (the header fields) are the same in all three.

// Log record, 60 bytes.
struct logObjInfo_s {
    objInfoAgentVersion_s agentVersion;    // 0
    objInfoApiVersion_s vornApiVersion;    // 8
    uint16_t kyvoraRetVersion;             // 14: the mail server's build number
    uint16_t kyvoraLogType;                // 16: the mail server's transaction-log style
    unsigned char reserved1[10];           // 18
    uint32_t activeLog;                    // 28: 1 when the extent was the active one
    uint32_t restoreRunWord;               // 32: run-time word of the log restore; never stored
    uint32_t bIsPicked;                    // 36: selection mark of the restore requests
    unsigned char reserved2[20];           // 40
};
static_assert(sizeof(logObjInfo_s) == 60, "logObjInfo_s is 60 bytes");
static_assert(offsetof(logObjInfo_s, kyvoraLogType) == 16, "logObjInfo_s.kyvoraLogType");
static_assert(offsetof(logObjInfo_s, activeLog) == 28, "logObjInfo_s.activeLog");
static_assert(offsetof(logObjInfo_s, restoreRunWord) == 32, "logObjInfo_s.restoreRunWord");
static_assert(offsetof(logObjInfo_s, bIsPicked) == 36, "logObjInfo_s.bIsPicked");
static_assert(offsetof(logObjInfo_s, reserved2) == 40, "logObjInfo_s.reserved2");

// Data record, 218 bytes. The four 16-bit fields stay big-endian here too (read them with
// GetTwo); records of this system carry no case maps (caseMapsPresent 0).
struct dbDataObjInfo_s {
    objInfoAgentVersion_s agentVersion;    // 0
    objInfoApiVersion_s vornApiVersion;    // 8
    uint16_t kyvoraRetVersion;             // 14
    uint16_t kyvoraLogType;                // 16
    unsigned char reserved1[8];            // 18
    nfDate backupTime;                     // 26: pairs the data object with its database object
    unsigned char hlCaseMapOffset[2];      // 33: BE16, offset in caseMaps of the high-level map
    unsigned char caseMapsPresent[2];      // 35: BE16, non-zero when case maps are carried
    unsigned char llCaseMapOffset[2];      // 37: BE16, offset in caseMaps of the low-level map
    unsigned char reserved2[2];            // 39: BE16
    unsigned char reserved3[16];           // 41
    unsigned char caseMaps[160];           // 57: maps in the form MixCase applies
    unsigned char reserved4;               // 217
};
static_assert(sizeof(dbDataObjInfo_s) == 218, "dbDataObjInfo_s is 218 bytes");
static_assert(offsetof(dbDataObjInfo_s, backupTime) == 26, "dbDataObjInfo_s.backupTime");
static_assert(offsetof(dbDataObjInfo_s, hlCaseMapOffset) == 33, "dbDataObjInfo_s.hlCaseMapOffset");
static_assert(offsetof(dbDataObjInfo_s, caseMapsPresent) == 35, "dbDataObjInfo_s.caseMapsPresent");
static_assert(offsetof(dbDataObjInfo_s, llCaseMapOffset) == 37, "dbDataObjInfo_s.llCaseMapOffset");
static_assert(offsetof(dbDataObjInfo_s, caseMaps) == 57, "dbDataObjInfo_s.caseMaps");
static_assert(offsetof(dbDataObjInfo_s, reserved4) == 217, "dbDataObjInfo_s.reserved4");

// Database record, 232 bytes. The layout comes from a 32-bit platform where 64-bit numbers
// sit on 4-byte boundaries: packed to 4 so that dataObjSize stays at offset 84.
#pragma pack(push, 4)
struct dbObjInfo_s {
    objInfoAgentVersion_s agentVersion;    // 0
    objInfoApiVersion_s vornApiVersion;    // 8
    uint16_t kyvoraRetVersion;             // 14
    uint16_t kyvoraLogType;                // 16
    unsigned char reserved1[8];            // 18
    nfDate backupTime;                     // 26: the same value as the data object's record
    unsigned char reserved2[3];            // 33
    TSTAMP modifiedTime;                   // 36: the database's modification time
    uint32_t dbIsLogged;                   // 44: 1 when the database is transaction-logged
    uint32_t logExtent;                    // 48: log extent number recorded by the backup
    UNIVERSALDOCID logId;                  // 52: stored as four 32-bit words in memory order
    UNIVERSALDOCID dbIId;                  // 68: database instance identifier, the same way
    uint64_t dataObjSize;                  // 84: bytes of the data object
    uint64_t dbSize;                       // 92: bytes of the file image at its start
    unsigned char restoreRunArea1[4];      // 100: run-time area of the restore requests
    uint32_t bIsPicked;                    // 104: selection mark of the restore requests
    unsigned char restoreRunArea2[20];     // 108: run-time area of the restore requests
    char dbTitle[101];                     // 128: at most 100 characters, always terminated
    unsigned char reserved3[3];            // 229
};
#pragma pack(pop)
static_assert(sizeof(dbObjInfo_s) == 232, "dbObjInfo_s is 232 bytes");
static_assert(offsetof(dbObjInfo_s, backupTime) == 26, "dbObjInfo_s.backupTime");
static_assert(offsetof(dbObjInfo_s, modifiedTime) == 36, "dbObjInfo_s.modifiedTime");
static_assert(offsetof(dbObjInfo_s, dbIsLogged) == 44, "dbObjInfo_s.dbIsLogged");
static_assert(offsetof(dbObjInfo_s, logExtent) == 48, "dbObjInfo_s.logExtent");
static_assert(offsetof(dbObjInfo_s, logId) == 52, "dbObjInfo_s.logId");
static_assert(offsetof(dbObjInfo_s, dbIId) == 68, "dbObjInfo_s.dbIId");
static_assert(offsetof(dbObjInfo_s, dataObjSize) == 84, "dbObjInfo_s.dataObjSize");
static_assert(offsetof(dbObjInfo_s, dbSize) == 92, "dbObjInfo_s.dbSize");
static_assert(offsetof(dbObjInfo_s, bIsPicked) == 104, "dbObjInfo_s.bIsPicked");
static_assert(offsetof(dbObjInfo_s, dbTitle) == 128, "dbObjInfo_s.dbTitle");
static_assert(offsetof(dbObjInfo_s, reserved3) == 229, "dbObjInfo_s.reserved3");

// Every encoded form fits its native record (readObjInfo decodes in place), and every native
// record fits the object-information field of a query answer.
static_assert(OBJINFO_LOG_ENCODED_LEN <= sizeof(logObjInfo_s) && OBJINFO_LOG_STORED_LEN == sizeof(logObjInfo_s),
              "log record lengths");
static_assert(OBJINFO_DATA_ENCODED_LEN <= sizeof(dbDataObjInfo_s), "data record lengths");
static_assert(OBJINFO_DB_ENCODED_LEN <= sizeof(dbObjInfo_s) && OBJINFO_DB_STORED_LEN == sizeof(dbObjInfo_s),
              "database record lengths");
static_assert(sizeof(dbObjInfo_s) <= sizeof(S_qryRespBackupData::objInfo), "records fit a query answer");

// --- Interfaces ------------------------------------------------------------------------------

// Fills the four header fields of a native record that this system writes: the agent version
// 5.5.3.0, the storage API version, the mail server's build number and its log style. The
// caller zero-fills the record first. Works for all three record types.
template <typename Record>
void setObjInfoHeader(Record& info, const objInfoApiVersion_s& apiVersion, uint16_t buildNumber,
                      uint16_t logStyle) {
    info.agentVersion.sublevel = OBJINFO_AGENT_SUBLEVEL;
    info.agentVersion.release = OBJINFO_AGENT_RELEASE;
    info.agentVersion.version = OBJINFO_AGENT_VERSION;
    info.agentVersion.level = OBJINFO_AGENT_LEVEL;
    info.vornApiVersion = apiVersion;
    info.kyvoraRetVersion = buildNumber;
    info.kyvoraLogType = logStyle;
}

// Write the stored form of a native record into out: 22 bytes (log record), 193 bytes (data
// record; the object carries the first 58) or 190 bytes (database record). Nothing else of
// out is touched: callers encode into zero-filled buffers of the stored length (60 and 232
// bytes; at least 193 for the data record). The database title is written up to its first
// zero byte and at most 100 characters, followed by zero bytes up to stored byte 189.
void writeObjInfo(unsigned char* out, const logObjInfo_s& info);
void writeObjInfo(unsigned char* out, const dbDataObjInfo_s& info);
void writeObjInfo(unsigned char* out, const dbObjInfo_s& info);

// Decode, in place, the object information that the storage server returned into the native
// layout. info points at the stored bytes and must have room for the whole native record (60,
// 218 or 232 bytes; the object-information field of S_qryRespBackupData has it). A header
// stored little-endian (version part above 255) is read swapped; a record whose writer
// version is 5520 or lower is left as stored; otherwise every stored field is read and every
// other byte (reserved bytes, run-time words, bIsPicked) is zero. Either way the database
// title is terminated within its 101 bytes, since the bytes come from outside. Call it once
// per answer, before reading any field.
void readObjInfo(logObjInfo_s* info);
void readObjInfo(dbDataObjInfo_s* info);
void readObjInfo(dbObjInfo_s* info);

// Exchanges the two bytes of a 16-bit value in place.
void swapBytes(short* value);
