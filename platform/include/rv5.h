/*
 * rv5.h: the RV5 relational store's client library (librv5) as the RV5 agent uses it: the
 * communication area, the parameter records, the table-space, container and directory records,
 * configuration tokens, option bits, caller actions, return codes and the 24 entry points (with
 * a function-pointer typedef each). Plain C; shared by the agent, which loads "librv5.so" at run
 * time and resolves the entry points by name, and by our stand-in of the library.
 *
 * Conventions:
 * - Every entry point returns an int and leaves the same code in the communication area: below
 *   0 a failure, above 0 a warning, 0 success, 100 no more data. rv5MsgText and rv5StateText
 *   return the length of the text they wrote instead.
 * - Versioned calls take RV5_VERSION; any other version answers RV5_RC_BAD_ARGUMENT.
 * - Database names and aliases have at most 8 characters and do not depend on case (the
 *   library keeps them in capitals); table-space names have at most 12 characters and are
 *   compared exactly; paths have at most 1023 bytes.
 * - Texts handed to the library are NUL-terminated. Out-texts are written with their terminator
 *   and bounded by the sizes given here (RV5_LOGMODE_SIZE ...).
 *
 * Pointer width: the parameter records carry pointers and take the native 64-bit width; they
 * keep their field order. The roll-forward record is 18 pointer-sized words (144 bytes here,
 * 72 with 32-bit pointers). Records without pointers have fixed sizes, asserted at the end.
 */
#ifndef RV5_H
#define RV5_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version, sizes, names --------------------------------------------------------------- */
#define RV5_VERSION                9000000   /* every versioned call */
#define RV5_DBNAME_MAX             8         /* database name or alias, characters */
#define RV5_DBNAME_SIZE            9
#define RV5_TBSP_NAME_MAX          12        /* table-space name, characters */
#define RV5_TBSP_NAME_SIZE         13
#define RV5_PATH_MAX               1023
#define RV5_PATH_SIZE              1024
#define RV5_TIMESTAMP_SIZE         15        /* image timestamp: 14 digits, local time */
#define RV5_STOPTIME_SIZE          27        /* "YYYY-MM-DD-hh.mm.ss.ffffff" */
#define RV5_MSG_FILE               "rv5sql.mo" /* the message file rv5MsgText knows */
#define RV5_END_OF_LOGS            "9999-12-31-23.59.59.999999"

/* System table spaces of every database; the mail server's own is KYVORA. */
#define RV5_TBSP_CATALOG           "RVMETASPC"   /* id 1 */
#define RV5_TBSP_DATA              "RVDATASPC1"  /* id 2 */
#define RV5_TBSP_UTIL              "RVUTILSPC"   /* id 3 */
#define RV5_TBSP_MAIL              "KYVORA"      /* id 4 */

/* ---- Return codes (communication area's code) -------------------------------------------- */
#define RV5_RC_OK                  0
#define RV5_RC_MORE_SESSIONS       2         /* backup: more session objects follow, continue */
#define RV5_RC_NO_MORE_DATA        100
#define RV5_RC_RF_SPACES_OFFLINE   1271      /* roll-forward done, some spaces stay not-restored */
#define RV5_RC_CONTAINERS_NEEDED   1277      /* restore waits for container definitions */
#define RV5_RC_NOT_ALL_RESTORED    2563      /* restore done, not every table space */
#define RV5_RC_RF_NOTHING_WAITS    (-1261)   /* roll-forward: nothing is rollforward-pending */
#define RV5_RC_RF_LOG_MISSING      (-1266)   /* roll-forward: a log inside the needed sequence is missing */
#define RV5_RC_DETACH_NEEDED       (-1428)   /* the attachment is stale: detach and call again */
#define RV5_RC_RF_STOP_AFTER_END   (-4970)   /* the stop time lies after the last record found */
#define RV5_RC_DB_NOT_FOUND        (-9101)   /* database, alias or table space not found */
#define RV5_RC_NO_INSTANCE         (-9102)   /* no instance, or not attached */
#define RV5_RC_AUTH                (-9103)   /* user or password refused */
#define RV5_RC_BAD_ARGUMENT        (-9104)   /* argument, version, bits, action, token, handle or pointer */
#define RV5_RC_NEEDS_VKR           (-9105)   /* the database's log mode is not VKR */
#define RV5_RC_IMAGE_NOT_FOUND     (-9106)   /* no such image, or a space missing from it */
#define RV5_RC_DAMAGED             (-9107)   /* image or log damaged */
#define RV5_RC_STORAGE             (-9108)   /* a storage call failed (detail[0] its code) */
#define RV5_RC_EXCLUDED            (-9109)   /* the storage rules exclude the object */
#define RV5_RC_CONTAINER_UNUSABLE  (-9110)   /* a container cannot be used (path, reason) */
#define RV5_RC_BEFORE_END          (-9111)   /* stop or completion before the image's end */
#define RV5_RC_OUT_OF_SEQUENCE     (-9112)   /* call out of sequence */
#define RV5_RC_INTERRUPTED         (-9114)   /* interrupted (SIGINT) */
#define RV5_RC_IO                  (-9115)   /* I/O failure (errno in detail[0]) */

/* ---- Communication area (136 bytes) ------------------------------------------------------ */
#define RV5_TOKENS_SIZE            70
#define RV5_TOKEN_SEPARATOR        '\xFF'    /* between the inserts in tokens */
typedef struct {
    int32_t  code;                       /* 0: below 0 failure, above 0 warning */
    char     state[5];                   /* 4: "00000", "02000", "W" / "R" + 4 digits; not terminated */
    char     reserved1[3];               /* 9 */
    uint16_t tokenLength;                /* 12: bytes used in tokens */
    char     tokens[RV5_TOKENS_SIZE];    /* 14: the message's inserts, separated by 0xFF */
    char     entryPoint[16];             /* 84: the entry point that set the code (its first 16 characters) */
    int32_t  detail[6];                  /* 100: detail[0] a storage code or an errno; detail[1] the
                                            library's number of a failed storage call's own text */
    char     reserved2[12];              /* 124 */
} RV5CA;

/* ---- Configuration (rv5CfgGet, rv5CfgSet) ------------------------------------------------ */
#define RV5_TOKEN_LOGMODE1         822       /* database: first log-archive method ("VKR": the storage server) */
#define RV5_TOKEN_LOGOPTS1         824       /* database: first log-archive options */
#define RV5_TOKEN_DFTDBPATH        27        /* instance: default database path */
#define RV5_LOGMODE_SIZE           256       /* value buffer of token 822: at most 255 characters */
#define RV5_LOGOPTS_SIZE           244       /* token 824: at most 243 */
#define RV5_DFTDBPATH_SIZE         216       /* token 27: at most 215 */
#define RV5_CFG_DATABASE           1         /* level: a database's configuration */
#define RV5_CFG_INSTANCE           2         /* level: the instance's configuration */

typedef struct {
    uint16_t token;
    char*    value;                      /* read: a buffer of the token's size; write: a text */
    uint16_t flags;                      /* 0 */
} RV5CfgItem;

typedef struct {
    uint32_t    nItems;
    RV5CfgItem* items;
    uint32_t    level;                   /* RV5_CFG_DATABASE or RV5_CFG_INSTANCE */
    char*       dbName;                  /* database alias (database level) */
} RV5CfgRequest;

/* ---- Shared parts of backup and restore -------------------------------------------------- */
typedef struct {
    uint32_t count;
    char**   names;                      /* count table-space names */
} RV5NameList;

#define RV5_MEDIA_STORAGE          'A'   /* the storage server, through the storage client library */
typedef struct {
    uint32_t locationCount;              /* the number of storage sessions (0 counts as 1) */
    char     locationType;               /* RV5_MEDIA_STORAGE */
    char**   locations;                  /* none: null */
} RV5MediaList;

/* Caller actions of backup and restore. */
#define RV5_ACTION_START           0     /* first call */
#define RV5_ACTION_CONTINUE        1     /* continue after a warning or after container definitions */
#define RV5_ACTION_START_REDIRECT  100   /* restore's first call: stop for container definitions */

/* ---- Backup ------------------------------------------------------------------------------ */
#define RV5_BACKUP_OFFLINE         0x0000u   /* offline, the whole database */
#define RV5_BACKUP_ONLINE          0x1100u   /* online, the whole database */
#define RV5_BACKUP_TABLESPACES     0x0003u   /* with RV5_BACKUP_ONLINE: the listed table spaces */

typedef struct {
    char*        alias;                  /* database alias */
    RV5NameList* spaces;                 /* the table spaces of a table-space backup; else null */
    RV5MediaList media;
    char*        user;
    char*        password;
    char*        vendorOptions;          /* options for the storage client, or null */
    uint32_t     vendorOptionsLength;
    uint32_t     callerAction;           /* RV5_ACTION_START, then RV5_ACTION_CONTINUE */
    uint32_t     bufferSize;             /* KiB; 0: 1024 */
    uint32_t     buffers;                /* 0: 2 */
    uint32_t     parallelism;
    uint32_t     options;                /* RV5_BACKUP_* */
    char         timestamp[RV5_TIMESTAMP_SIZE]; /* out: the image's timestamp */
    uint32_t     sizeMB;                 /* out: the image's size in MB, rounded up */
} RV5BackupParam;

/* ---- Restore ----------------------------------------------------------------------------- */
#define RV5_RESTORE_DB             0x0080u   /* whole-database image, every space */
#define RV5_RESTORE_DB_LISTED      0x3080u   /* whole-database image, the listed spaces */
#define RV5_RESTORE_TBSP_IMAGE     0x2080u   /* table-space image, every space of it */

typedef struct {
    char*        sourceAlias;            /* the image's database */
    char*        targetAlias;            /* null or empty: in place */
    char*        timestamp;              /* null or empty: the newest image of that kind */
    char*        targetPath;             /* where a new target database is made */
    RV5NameList* spaces;                 /* with RV5_RESTORE_DB_LISTED; else null */
    RV5MediaList media;
    char*        user;
    char*        password;
    char*        newLogPath;             /* the target's active-log folder, or null */
    char*        logTarget;              /* where the image's logs are written, or null */
    char*        vendorOptions;
    uint32_t     vendorOptionsLength;
    uint32_t     parallelism;
    uint32_t     bufferSize;
    uint32_t     buffers;
    uint32_t     callerAction;           /* RV5_ACTION_* */
    uint32_t     options;                /* RV5_RESTORE_* */
} RV5RestoreParam;

/* ---- Roll-forward ------------------------------------------------------------------------ */
#define RV5_RF_RECORD_ID           5     /* word 0 */
#define RV5_RF_COMPLETE            2     /* caller action: complete where the database stands */
#define RV5_RF_ROLL_COMPLETE       3     /* apply up to the stop time, then complete */
#define RV5_RF_QUERY               4     /* report only */
#define RV5_RF_CONTINUE            11    /* or-ed into the action to continue after a warning */
#define RV5_RF_FLAG_REQUIRED       0x1u  /* flags: always set */
#define RV5_RF_FLAG_LOCAL_LOGS     0x2u  /* flags: only the logs at hand (no archive) */

/* The library's output record (72 bytes). */
typedef struct {
    char     text[33];
    uint32_t count;
    uint32_t result[8];                  /* query: result[1] the sequence of the next log needed */
} RV5RollforwardOut;

/* 18 pointer-sized words; every word not named here must be 0. */
typedef struct {
    uintptr_t          recordId;         /* word 0: RV5_RF_RECORD_ID */
    char*              alias;            /* 1 */
    uintptr_t          callerAction;     /* 2: RV5_RF_* */
    char*              stopTime;         /* 3: "YYYY-MM-DD-hh.mm.ss.ffffff" local time, or null */
    char*              user;             /* 4 */
    char*              password;         /* 5 */
    char*              overflowLogPath;  /* 6: looked at first for logs, or null */
    RV5RollforwardOut* out;              /* 7: the output record, or null */
    uintptr_t          word8[3];         /* 8-10: 0 */
    uintptr_t          word11;           /* 11: 1 */
    uintptr_t          word12[2];        /* 12-13: 0 */
    uintptr_t          word14;           /* 14: 1 */
    uintptr_t          word15[2];        /* 15-16: 0 */
    uintptr_t          flags;            /* 17: RV5_RF_FLAG_* */
} RV5RollforwardParam;
#define RV5_RF_WORDS               18

/* ---- Log archive ------------------------------------------------------------------------- */
typedef struct {
    char*    alias;
    char*    user;
    char*    password;
    uint32_t reserved[4];                /* 0 */
} RV5ArchiveLogParam;

/* ---- Table spaces and containers (rv5TbspQuery, rv5ContQuery, rv5ContSet) ---------------- */
#define RV5_TBSP_QUERY_WAITING1    0xFFFDu   /* the two reserved values of rv5TbspQuery */
#define RV5_TBSP_QUERY_WAITING2    0xFFFEu
#define RV5_TBSP_DIRECTORY         0x1u      /* flags: directory-managed space */
#define RV5_TBSP_CONTAINERS        0x2u      /* flags: container-managed space */
#define RV5_CONT_PATH              0         /* container types */
#define RV5_CONT_FILE              2
#define RV5_CONT_DEVICE            6
#define RV5_CONTSET_REPLACE        1         /* rv5ContSet option */

typedef struct {                         /* 24 bytes */
    uint32_t id;
    char     name[RV5_TBSP_NAME_SIZE];
    uint32_t flags;                      /* RV5_TBSP_DIRECTORY or RV5_TBSP_CONTAINERS */
} RV5TbspInfo;

typedef struct {                         /* 1032 bytes */
    char     path[RV5_PATH_SIZE];        /* the container's name */
    uint32_t type;                       /* RV5_CONT_* */
    uint32_t usable;                     /* 1 when the path can be used at the restore's target */
} RV5ContInfo;

/* ---- Database directory ------------------------------------------------------------------ */
typedef struct {                         /* 1040 bytes */
    char alias[8];                       /* blank-padded, not terminated */
    char name[8];                        /* blank-padded, not terminated */
    char path[RV5_PATH_SIZE];            /* the folder that holds the database's folder */
} RV5DirEntry;

typedef struct {
    char*    path;                       /* null: the instance's directory */
    uint16_t handle;                     /* out */
    uint16_t count;                      /* out: entries in the snapshot */
} RV5DirOpenScanParam;

typedef struct {
    uint16_t    handle;
    RV5DirEntry entry;                   /* out */
} RV5DirNextEntryParam;

typedef struct {
    uint16_t handle;
} RV5DirCloseScanParam;

/* ---- Recovery history and pruning (no history is kept) ----------------------------------- */
typedef struct {
    char*    alias;
    char*    timestamp;
    char*    objectName;
    uint16_t callerAction;
    uint16_t handle;                     /* out */
    uint16_t count;                      /* out */
} RV5HistoryOpenParam;

typedef struct {
    uint16_t handle;
    uint16_t callerAction;
    void*    entry;                      /* out */
} RV5HistoryEntryParam;

typedef struct {
    char*    entryId;
    char*    newLocation;
    char*    newComment;
    char*    newStatus;
} RV5HistoryUpdateParam;

typedef struct {
    char*    text;                       /* a timestamp or a log name */
    uint32_t callerAction;
    uint32_t option;
} RV5PruneParam;

/* ---- Entry points ------------------------------------------------------------------------ */
int rv5HistoryCloseScan(uint32_t version, uint16_t handle, RV5CA* ca);
int rv5HistoryGetEntry(uint32_t version, RV5HistoryEntryParam* param, RV5CA* ca);
int rv5HistoryOpenScan(uint32_t version, RV5HistoryOpenParam* param, RV5CA* ca);
int rv5HistoryUpdate(uint32_t version, RV5HistoryUpdateParam* param, RV5CA* ca);
int rv5Prune(uint32_t version, RV5PruneParam* param, RV5CA* ca);
int rv5CfgGet(uint32_t version, RV5CfgRequest* request, RV5CA* ca);
int rv5CfgSet(uint32_t version, RV5CfgRequest* request, RV5CA* ca);
int rv5ArchiveLog(uint32_t version, RV5ArchiveLogParam* param, RV5CA* ca);
int rv5Backup(uint32_t version, RV5BackupParam* param, RV5CA* ca);
int rv5Restore(uint32_t version, RV5RestoreParam* param, RV5CA* ca);
int rv5Rollforward(uint32_t version, RV5RollforwardParam* param, RV5CA* ca);
int rv5InstAttach(const char* node, const char* user, const char* password, RV5CA* ca);
int rv5InstDetach(RV5CA* ca);
/* Returns the length written (without the terminator); 0 for another message file. */
int rv5MsgText(char* buffer, uint32_t size, uint32_t width, const char* messageFile, RV5CA* ca);
int rv5StateText(char* buffer, uint32_t size, uint32_t width, const char* state);
/* The waiting restore's table spaces; *spaces is the library's, freed with rv5MemFree. */
int rv5TbspQuery(RV5CA* ca, uint32_t* count, RV5TbspInfo** spaces, uint32_t reserved1, uint32_t reserved2);
/* A space's planned containers; *containers is the library's, freed with rv5MemFree. */
int rv5ContQuery(RV5CA* ca, uint32_t tbspId, uint32_t* count, RV5ContInfo** containers);
int rv5ContSet(RV5CA* ca, uint32_t option, uint32_t tbspId, uint32_t count, RV5ContInfo* containers);
int rv5MemFree(RV5CA* ca, void* memory);
int rv5DropDb(const char* database, const char* reserved, RV5CA* ca);
int rv5SigInstall(RV5CA* ca);
int rv5DbDirOpenScan(uint32_t version, RV5DirOpenScanParam* param, RV5CA* ca);
int rv5DbDirGetNextEntry(uint32_t version, RV5DirNextEntryParam* param, RV5CA* ca);
int rv5DbDirCloseScan(uint32_t version, RV5DirCloseScanParam* param, RV5CA* ca);

/* Function-pointer types of the entry points, for the agent's run-time binding. */
typedef int (*rv5HistoryCloseScan_t)(uint32_t, uint16_t, RV5CA*);
typedef int (*rv5HistoryGetEntry_t)(uint32_t, RV5HistoryEntryParam*, RV5CA*);
typedef int (*rv5HistoryOpenScan_t)(uint32_t, RV5HistoryOpenParam*, RV5CA*);
typedef int (*rv5HistoryUpdate_t)(uint32_t, RV5HistoryUpdateParam*, RV5CA*);
typedef int (*rv5Prune_t)(uint32_t, RV5PruneParam*, RV5CA*);
typedef int (*rv5CfgGet_t)(uint32_t, RV5CfgRequest*, RV5CA*);
typedef int (*rv5CfgSet_t)(uint32_t, RV5CfgRequest*, RV5CA*);
typedef int (*rv5ArchiveLog_t)(uint32_t, RV5ArchiveLogParam*, RV5CA*);
typedef int (*rv5Backup_t)(uint32_t, RV5BackupParam*, RV5CA*);
typedef int (*rv5Restore_t)(uint32_t, RV5RestoreParam*, RV5CA*);
typedef int (*rv5Rollforward_t)(uint32_t, RV5RollforwardParam*, RV5CA*);
typedef int (*rv5InstAttach_t)(const char*, const char*, const char*, RV5CA*);
typedef int (*rv5InstDetach_t)(RV5CA*);
typedef int (*rv5MsgText_t)(char*, uint32_t, uint32_t, const char*, RV5CA*);
typedef int (*rv5StateText_t)(char*, uint32_t, uint32_t, const char*);
typedef int (*rv5TbspQuery_t)(RV5CA*, uint32_t*, RV5TbspInfo**, uint32_t, uint32_t);
typedef int (*rv5ContQuery_t)(RV5CA*, uint32_t, uint32_t*, RV5ContInfo**);
typedef int (*rv5ContSet_t)(RV5CA*, uint32_t, uint32_t, uint32_t, RV5ContInfo*);
typedef int (*rv5MemFree_t)(RV5CA*, void*);
typedef int (*rv5DropDb_t)(const char*, const char*, RV5CA*);
typedef int (*rv5SigInstall_t)(RV5CA*);
typedef int (*rv5DbDirOpenScan_t)(uint32_t, RV5DirOpenScanParam*, RV5CA*);
typedef int (*rv5DbDirGetNextEntry_t)(uint32_t, RV5DirNextEntryParam*, RV5CA*);
typedef int (*rv5DbDirCloseScan_t)(uint32_t, RV5DirCloseScanParam*, RV5CA*);

/* The 24 entry points in the order the agent resolves them, as one list: X(name) for each. */
#define RV5_FOR_EACH_ENTRY_POINT(X)                                                               \
    X(rv5HistoryCloseScan) X(rv5HistoryGetEntry) X(rv5HistoryOpenScan) X(rv5HistoryUpdate)       \
    X(rv5Prune) X(rv5CfgGet) X(rv5CfgSet) X(rv5ArchiveLog) X(rv5Backup) X(rv5Restore)            \
    X(rv5Rollforward) X(rv5InstAttach) X(rv5InstDetach) X(rv5MsgText) X(rv5StateText)            \
    X(rv5TbspQuery) X(rv5ContQuery) X(rv5ContSet) X(rv5MemFree) X(rv5DropDb) X(rv5SigInstall)    \
    X(rv5DbDirOpenScan) X(rv5DbDirGetNextEntry) X(rv5DbDirCloseScan)

#define RV5_ENTRY_POINT_COUNT 24
#define RV5_ENTRY_POINT_NAME_(name) #name,
/* The names as a list of string literals, for an array initializer. */
#define RV5_ENTRY_POINT_NAMES RV5_FOR_EACH_ENTRY_POINT(RV5_ENTRY_POINT_NAME_)

#ifdef __cplusplus
}
#endif

/* ---- Layout checks ----------------------------------------------------------------------- */
#ifdef __cplusplus
#define RV5_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define RV5_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
RV5_STATIC_ASSERT(sizeof(RV5CA) == 136, "RV5CA");
RV5_STATIC_ASSERT(offsetof(RV5CA, state) == 4, "RV5CA.state");
RV5_STATIC_ASSERT(offsetof(RV5CA, tokenLength) == 12, "RV5CA.tokenLength");
RV5_STATIC_ASSERT(offsetof(RV5CA, tokens) == 14, "RV5CA.tokens");
RV5_STATIC_ASSERT(offsetof(RV5CA, entryPoint) == 84, "RV5CA.entryPoint");
RV5_STATIC_ASSERT(offsetof(RV5CA, detail) == 100, "RV5CA.detail");
RV5_STATIC_ASSERT(sizeof(RV5RollforwardOut) == 72, "RV5RollforwardOut");
RV5_STATIC_ASSERT(offsetof(RV5RollforwardOut, count) == 36, "RV5RollforwardOut.count");
RV5_STATIC_ASSERT(offsetof(RV5RollforwardOut, result) == 40, "RV5RollforwardOut.result");
RV5_STATIC_ASSERT(sizeof(RV5TbspInfo) == 24, "RV5TbspInfo");
RV5_STATIC_ASSERT(offsetof(RV5TbspInfo, flags) == 20, "RV5TbspInfo.flags");
RV5_STATIC_ASSERT(sizeof(RV5ContInfo) == 1032, "RV5ContInfo");
RV5_STATIC_ASSERT(offsetof(RV5ContInfo, type) == 1024, "RV5ContInfo.type");
RV5_STATIC_ASSERT(sizeof(RV5DirEntry) == 1040, "RV5DirEntry");
RV5_STATIC_ASSERT(offsetof(RV5DirEntry, name) == 8, "RV5DirEntry.name");
RV5_STATIC_ASSERT(offsetof(RV5DirEntry, path) == 16, "RV5DirEntry.path");
RV5_STATIC_ASSERT(sizeof(RV5DirNextEntryParam) == 1042, "RV5DirNextEntryParam");
RV5_STATIC_ASSERT(sizeof(RV5DirCloseScanParam) == 2, "RV5DirCloseScanParam");
/* The roll-forward record: word n at n pointer widths. */
RV5_STATIC_ASSERT(sizeof(RV5RollforwardParam) == RV5_RF_WORDS * sizeof(void*), "RV5RollforwardParam");
RV5_STATIC_ASSERT(offsetof(RV5RollforwardParam, out) == 7 * sizeof(void*), "RV5RollforwardParam.out");
RV5_STATIC_ASSERT(offsetof(RV5RollforwardParam, word11) == 11 * sizeof(void*), "RV5RollforwardParam.word11");
RV5_STATIC_ASSERT(offsetof(RV5RollforwardParam, word14) == 14 * sizeof(void*), "RV5RollforwardParam.word14");
RV5_STATIC_ASSERT(offsetof(RV5RollforwardParam, flags) == 17 * sizeof(void*), "RV5RollforwardParam.flags");

#endif /* RV5_H */
