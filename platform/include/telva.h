/* telva.h: the mail server's C API as this system uses it. Records, status type, handles,
 * time stamps and the 74 entry points (with a function-pointer typedef each). Shared by the
 * engine, which loads "libtelva.so" at run time, and by the stand-in library.
 * Plain C; every record here is passed by pointer and laid out natively (little-endian). */
#ifndef TELVA_H
#define TELVA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t STATUS;   /* 0 = success; the low 14 bits carry the code */
typedef uint32_t DHANDLE;  /* database or directory handle, never 0 when valid */
typedef uint32_t MEMHANDLE;
typedef int32_t BOOL;

#define TELVA_STATUS_MASK 0x3FFF

/* Time stamp: microseconds since 1970 UTC, Innards[0] the low word; 0 = none. */
typedef struct { uint32_t Innards[2]; } TSTAMP;
/* Log and database instance identity. */
typedef struct { uint8_t Bytes[16]; } UNIVERSALDOCID;

/* Time format: date 0 = YYYY-MM-DD with the locale's separator, 4 = always "-";
 * time 0 = HH:MM:SS, 1 adds ".hh"; zone 1 adds "Z+hh:mm"; structure 0 date, 1 time, 2 both. */
typedef struct { uint8_t Date, Time, Zone, Structure; } TSFMT;

/* International settings (140 bytes). Flags 0x0100: dates as month, day, year (MM/DD/YYYY
 * with the date separator); otherwise year, month, day. */
#define TELVA_INTL_DATE_MDY 0x0100
/* International settings (140 bytes). */
typedef struct {
  uint16_t Flags;
  uint8_t Reserved1[31];
  char DateSep[5]; /* offset 33 */
  char TimeSep[5]; /* offset 38 */
  uint8_t Reserved2[97];
} LOCALEFORMAT;

/* Replication settings (20 bytes). */
typedef struct {
  TSTAMP ID;
  uint16_t Flags; /* DBCOPY_REPLICATION_OFF */
  uint16_t CutoffInterval;
  TSTAMP Cutoff;
} DBCOPYINFO;
#define DBCOPY_REPLICATION_OFF 0x0004

/* Database limits (36 bytes): [0] quota KB, [1] warning KB, [2] size KB, [3] used KB. */
typedef struct { uint32_t Values[9]; } DBLIMITINFO;

/* Server version (four numbers). */
typedef struct { uint32_t Major, Minor, Patch, Fix; } SRVBUILDINFO;

/* One search match (64 bytes); MatchFlags bit 0x01 set when the entry matches. */
typedef struct {
  uint32_t Size;
  uint32_t EntryNumber;
  TSTAMP Modified;
  uint8_t Reserved1[34];
  uint8_t MatchFlags; /* offset 50 */
  uint8_t Reserved2[13];
} FIND_MATCH;
#define FIND_MATCH_MATCHES 0x01

/* Summary buffer of a search entry: u16 count, then items
 * {u16 name length, name, u16 type, u16 value length, value}. Opaque to callers. */
typedef struct FIELD_TABLE FIELD_TABLE;
#define SUMMARY_TYPE_TEXT 1
#define SUMMARY_TYPE_NUMBER 2
#define SUMMARY_TYPE_TSTAMP 3

/* Broken-down time (fields in this order). */
typedef struct {
  int32_t year, month, day, hour, minute, second, weekday, hundredths, zone, dst;
  TSTAMP GM;
} TELVATIME;

/* Database modes (QFBDbModeGet). */
#define DBMODE_DATABASE 1
#define DBMODE_DIRECTORY 2

/* Transaction-log styles (QFBGetTransLogStyle). */
#define TRANSLOG_STYLE_CIRCULAR 0
#define TRANSLOG_STYLE_ARCHIVE 1

/* Recovery flags (QFBRecoverDatabases). */
#define RECOVER_POINT_IN_TIME 8
#define RECOVER_TO_END 32
#define RECOVER_ALT_PATH 64

/* Search file-type word bits (QFBSearch). */
#define SEARCH_TYPE_DATABASES 0x000A
#define SEARCH_TYPE_SUBDIRS 0x2000
#define SEARCH_TYPE_DIRECTORIES 0xC000

/* Statuses the system compares by number. */
#define ERR_TELVA_NOT_FOUND 259
#define ERR_TELVA_NOT_DATABASE 513
#define ERR_TELVA_DELETE_REFUSED 553
#define ERR_TELVA_ACTIVE_LOG 5086
#define ERR_TELVA_NOT_LOGGING 5119

typedef STATUS (*TELVA_SEARCH_CB)(void* ctx, FIND_MATCH* match, FIELD_TABLE* summary);
typedef STATUS (*TELVA_RECOVER_CB)(UNIVERSALDOCID* logId, uint32_t logNumber, char* path);

/* X(return type, name, parameter list) for every entry point, in the table's order. */
#define TELVA_ENTRY_POINTS(X) \
  X(STATUS, TXT_string_bytes, (const char* text, uint16_t len, uint16_t* count, void* cls)) \
  X(STATUS, TXT_string_chars, (const char* text, uint16_t len, uint16_t* count, void* cls)) \
  X(STATUS, TelvaInitExtended, (int argc, char** argv)) \
  X(STATUS, TelvaInitIni, (const char* ini)) \
  X(STATUS, TelvaInitThread, (void)) \
  X(void, TelvaTerm, (void)) \
  X(void, TelvaTermThread, (void)) \
  X(STATUS, QFBDbClose, (DHANDLE h)) \
  X(STATUS, QFBDbGetBuildVersion, (DHANDLE h, uint16_t* build)) \
  X(STATUS, QFBDbInfoGet, (DHANDLE h, char* info)) \
  X(void, QFBDbInfoParse, (const char* info, uint16_t field, char* out, uint16_t limit)) \
  X(STATUS, QFBDbModeGet, (DHANDLE h, uint16_t* mode)) \
  X(STATUS, QFBDbModifiedTime, (DHANDLE h, TSTAMP* data, TSTAMP* nonData)) \
  X(STATUS, QFBDbOpenExtended, (const char* path, uint16_t opts, uint32_t hNames, TSTAMP* since, DHANDLE* h, TSTAMP* data, TSTAMP* nonData)) \
  X(STATUS, QFBDbOpen, (const char* path, DHANDLE* h)) \
  X(STATUS, QFBDbCreate, (const char* path, uint16_t cls, BOOL force)) \
  X(STATUS, QFBDbDelete, (const char* path)) \
  X(STATUS, QFBDbCreateExtended, (const char* path, uint16_t cls, BOOL force, uint16_t opts, uint8_t encrypt, uint32_t maxSize)) \
  X(STATUS, QFBDbPathGet, (DHANDLE h, char* canonical, char* expanded)) \
  X(STATUS, QFBDbQuotaGet, (const char* name, DBLIMITINFO* limits)) \
  X(STATUS, QFBDbReplicaInfoGet, (DHANDLE h, DBCOPYINFO* info)) \
  X(STATUS, QFBDbReplicaInfoSet, (DHANDLE h, const DBCOPYINFO* info)) \
  X(BOOL, QFBGetSummaryValue, (FIELD_TABLE* summary, const char* item, char* out, uint16_t size)) \
  X(BOOL, QFBLocateSummaryValue, (FIELD_TABLE* summary, const char* item, void** value, uint16_t* len, uint16_t* type)) \
  X(STATUS, QFBSearch, (DHANDLE dir, uint32_t hFormula, const char* view, uint16_t flags, uint16_t type, TSTAMP* since, TELVA_SEARCH_CB cb, void* ctx, TSTAMP* until)) \
  X(STATUS, QFBBackupStart, (DHANDLE h, uint32_t flags, uint32_t* ctx, uint32_t* sizeLow, uint32_t* sizeHigh)) \
  X(STATUS, QFBBackupStop, (DHANDLE h, uint32_t ctx)) \
  X(STATUS, QFBBackupEnd, (DHANDLE h, uint32_t ctx, uint32_t flags)) \
  X(STATUS, QFBBackupSetHighWaterMark, (DHANDLE h, uint32_t ctx, uint32_t low, uint32_t high)) \
  X(STATUS, QFBBackupGetChangeInfoSize, (DHANDLE h, uint32_t ctx, uint32_t flags, uint32_t* low, uint32_t* high)) \
  X(STATUS, QFBBackupGetNextChangeInfo, (DHANDLE h, uint32_t ctx, uint32_t flags, char* buf, uint32_t size, uint32_t* filled)) \
  X(STATUS, QFBBackupStartApplyChangeInfo, (uint32_t* actx, const char* path, uint32_t flags, uint32_t low, uint32_t high)) \
  X(STATUS, QFBBackupApplyNextChangeInfo, (uint32_t actx, uint32_t flags, const char* buf, uint32_t len)) \
  X(STATUS, QFBBackupEndApplyChangeInfo, (uint32_t actx, uint32_t flags)) \
  X(STATUS, QFBBringDatabaseOnline, (const char* path, uint32_t flags)) \
  X(STATUS, QFBTakeDatabaseOffline, (const char* path, uint32_t wait, uint32_t flags)) \
  X(STATUS, QFBDbGetLogInfo, (DHANDLE h, uint32_t flags, BOOL* logged, UNIVERSALDOCID* logId, UNIVERSALDOCID* dbIId, uint32_t* extent)) \
  X(STATUS, QFBGetTransLogStyle, (uint16_t* style)) \
  X(STATUS, QFBBeginArchivingLogs, (void)) \
  X(STATUS, QFBEndArchivingLogs, (void)) \
  X(STATUS, QFBGetFirstLogToArchive, (UNIVERSALDOCID* logId, uint32_t* number, char* path)) \
  X(STATUS, QFBGetNextLogToArchive, (UNIVERSALDOCID* logId, uint32_t* number, char* path)) \
  X(STATUS, QFBDoneArchivingLog, (const UNIVERSALDOCID* logId, uint32_t* number)) \
  X(STATUS, QFBRecoverDatabases, (const char* names, TELVA_RECOVER_CB cb, uint32_t flags, uint16_t* failIdx, const TSTAMP* pit)) \
  X(STATUS, ConvertTextToTSTAMP, (const void* intl, const TSFMT* fmt, char** text, uint16_t len, TSTAMP* out)) \
  X(STATUS, ConvertTSTAMPToText, (const void* intl, const TSFMT* fmt, const TSTAMP* ts, char* out, uint16_t limit, uint16_t* len)) \
  X(uint16_t, SysGetDataDirectory, (char* buf)) \
  X(BOOL, SysGetEnvironmentString, (const char* name, char* out, uint16_t limit)) \
  X(void, SysGetIntlSettings, (LOCALEFORMAT* settings, uint16_t size)) \
  X(void*, SysGetXMBCSCLS, (void)) \
  X(uint16_t, SysLoadString, (uint32_t module, STATUS code, char* buf, uint16_t size)) \
  X(uint16_t, SysTranslate, (uint16_t mode, const char* in, uint16_t len, char* out, uint16_t limit)) \
  X(STATUS, IDFGetIDInfo, (const char* keyFile, uint16_t type, char* out, uint16_t limit, uint16_t* len)) \
  X(STATUS, KEYFGetUserName, (char* out)) \
  X(int, TstampCompare, (const TSTAMP* a, const TSTAMP* b)) \
  X(STATUS, SysPathNetConstruct, (const char* port, const char* server, const char* file, char* out)) \
  X(void, SysCurrentTimeZone, (int32_t* zone, int32_t* dst)) \
  X(BOOL, TstampLocalToGM, (TELVATIME* time)) \
  X(STATUS, LstGetText, (void* list, BOOL prefix, uint16_t index, char** text, uint16_t* len)) \
  X(BOOL, SysUnlockObject, (uint32_t h)) \
  X(STATUS, SysMemFree, (uint32_t h)) \
  X(STATUS, QFBDbRename, (const char* from, const char* to)) \
  X(STATUS, QFBDbGetMajMinVersion, (DHANDLE h, SRVBUILDINFO* info)) \
  X(STATUS, QFBRV5ReconnectTelvaDatabase, (const char* path, const char* tableSpace, uint32_t a, uint32_t b)) \
  X(STATUS, QFBRV5ListQFBRV5Databases, (MEMHANDLE* hMem, void** list, const char* group)) \
  X(STATUS, QFBDbIsRV5, (DHANDLE h, BOOL* isRv5)) \
  X(STATUS, QFBRV5FastCopy, (const char* srcDb, const char* dstDb, const char* srcName, const char* dstName, const char* group, const char* sixth, uint32_t wait, uint32_t flags, uint32_t reserved)) \
  X(STATUS, QFBRV5GetDbInfoValidity, (const char* path, char* instance, uint32_t instanceLimit, char* group, uint32_t groupLimit, char* actualGroup, uint32_t actualGroupLimit, BOOL* exists, BOOL* valid, BOOL* isRv5, uint32_t flags)) \
  X(STATUS, QFBRV5GetServerInfo, (const char* server, uint32_t type, char* out, uint32_t* len)) \
  X(STATUS, QFBRV5GetInfo, (DHANDLE h, uint32_t type, void* buf, uint32_t* len)) \
  X(void, SysMemoryFree, (MEMHANDLE h)) \
  X(BOOL, SysMemoryUnlock, (MEMHANDLE h)) \
  X(STATUS, QFBRV5RegenerateLinks, (uint32_t flags)) \
  X(uint16_t, LstGetNumEntries, (void* list, BOOL prefix))

#define TELVA_DECLARE_ENTRY(ret, name, params) ret name params; typedef ret(*name##_fn) params;
TELVA_ENTRY_POINTS(TELVA_DECLARE_ENTRY)
#undef TELVA_DECLARE_ENTRY

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(TSTAMP) == 8, "TSTAMP");
static_assert(sizeof(UNIVERSALDOCID) == 16, "UNIVERSALDOCID");
static_assert(sizeof(LOCALEFORMAT) == 140, "LOCALEFORMAT");
static_assert(sizeof(DBCOPYINFO) == 20, "DBCOPYINFO");
static_assert(sizeof(DBLIMITINFO) == 36, "DBLIMITINFO");
static_assert(sizeof(SRVBUILDINFO) == 16, "SRVBUILDINFO");
static_assert(sizeof(FIND_MATCH) == 64, "FIND_MATCH");
static_assert(sizeof(TELVATIME) == 48, "TELVATIME");
#else
_Static_assert(sizeof(FIND_MATCH) == 64, "FIND_MATCH");
_Static_assert(sizeof(LOCALEFORMAT) == 140, "LOCALEFORMAT");
#endif

#endif /* TELVA_H */
