/*
 * Plug-in host interface (libPiKYV): the records that the storage product's client program
 * (the host) passes to the plug-in's exports, the status callback records, the plug-in's
 * return codes and the export prototypes. Included by the plug-in, the service process
 * qrtkyvp, the request adapter and our host stand-in; the host links nothing else of ours.
 * Plain C.
 *
 * Byte order and alignment: host byte order (little-endian), natural alignment. Texts are
 * NUL-terminated and bounded by their fixed sizes; a null text pointer counts as empty.
 *
 * Pointer width. The record images that travel whole between the plug-in and the service
 * (query record, database record, server information, session information, API version, RV5
 * information, the callback's answer) hold no pointers and keep their sizes and offsets byte
 * for byte. The request and result records that carry pointers (message buffers, names, the
 * name stack, the get-next buffer pointers, the callback's texts) keep their field order and
 * fixed text sizes, but their pointers take the native 64-bit width, so the fields after the
 * first pointer move: the sizes and offsets asserted at the end of this file are the native
 * ones, and the comments give the 32-bit layout's offsets where they differ.
 */
#ifndef PIHOST_H
#define PIHOST_H

#include <stddef.h>
#include <stdint.h>

#include "apikv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Return codes of the plug-in and the request adapter ---------------------------------- */
#define PIKYV_RC_OK                 0
#define PIKYV_RC_CANCELLED          101   /* the engine's 415: the host cancelled */
#define PIKYV_RC_NO_MEMORY          102
#define PIKYV_RC_TEMP_FILE          115   /* the temporary or start-up log file failed */
#define PIKYV_RC_FINISHED           121   /* a query has nothing (more) to return */
#define PIKYV_RC_VERSION            5601  /* record version above 1 */
#define PIKYV_RC_NO_ENGINE          5602  /* libWyqKYV.so cannot be loaded */
#define PIKYV_RC_NO_SESSION         5603  /* no session with that handle */
#define PIKYV_RC_UNKNOWN_TYPE       5604  /* query or action type outside the accepted set */
#define PIKYV_RC_MISSING_FILE       5605  /* preferences file, service program or ini missing */
#define PIKYV_RC_SOCKET             5606  /* socket, bind, port, listen, select or accept */
#define PIKYV_RC_CHILD              5607  /* the service did not start or ended first */
#define PIKYV_RC_VERB_IO            5608  /* sending a verb or reading its reply failed */
#define PIKYV_RC_UNEXPECTED_VERB    5609  /* the reply carried another verb */
#define PIKYV_RC_ENGINE_FAILURE     5611  /* engine codes 100, 101, 103, 105-199, 418 */
#define PIKYV_RC_STORAGE_LIBRARY    5612  /* engine code 104 */
#define PIKYV_RC_LIBRARY            5615  /* engine codes 430, 1107 */
#define PIKYV_RC_OTHER              5616  /* any other engine code */
#define PIKYV_RC_ALREADY_OPEN       5617  /* a session is already open */

/* ---- Query and action types --------------------------------------------------------------- */
enum {
    PIKYV_QUERY_KYV_DBS = 1,          /* mail-server databases, QFB only */
    PIKYV_QUERY_SESSION = 2,          /* storage-server session */
    PIKYV_QUERY_DB_BACKUPS = 3,
    PIKYV_QUERY_LOG_BACKUPS = 4,
    PIKYV_QUERY_PENDING = 5,
    PIKYV_QUERY_DB_SERVERS = 6,       /* mail servers with database file spaces */
    PIKYV_QUERY_LOG_SERVERS = 7,      /* mail servers with log file spaces */
    PIKYV_QUERY_KYV_RV5_GROUPS = 8,   /* mail-server databases, RV5 groups */
    PIKYV_QUERY_RV5_BACKUPS = 9,
    PIKYV_QUERY_RV5_FULL_BACKUPS = 10,
    PIKYV_QUERY_RV5_PENDING = 11,
    PIKYV_QUERY_RV5_ROLLFORWARD = 12
};

enum {
    PIKYV_SEND_ARCHIVE_LOG = 2,
    PIKYV_SEND_INCREMENTAL = 5,
    PIKYV_SEND_RESET_DB = 6,
    PIKYV_SEND_SELECTIVE = 9,
    PIKYV_SEND_RV5_ARCHIVE_LOG = 11,
    PIKYV_SEND_RV5_DATABASE = 16,     /* whole RV5 database (FULL) */
    PIKYV_SEND_RV5_TABLESPACES = 17,
    PIKYV_SEND_RV5_FULL_BACKUP = 18
};

enum {
    PIKYV_RECV_ACTIVATE = 1,
    PIKYV_RECV_INACTIVATE_LOG = 4,
    PIKYV_RECV_FORWARDED_ONLY = 6,    /* accepted and forwarded by the plug-in; no adapter action */
    PIKYV_RECV_RESTORE = 7,
    PIKYV_RECV_RESTORE_LOG = 8,
    PIKYV_RECV_RV5_ACTIVATE = 10,
    PIKYV_RECV_RV5_INACTIVATE = 12,
    PIKYV_RECV_RV5_RESTORE_DB = 13,   /* whole RV5 database (FULL) */
    PIKYV_RECV_RV5_RESTORE = 14,
    PIKYV_RECV_RV5_ROLLFORWARD = 15
};

/* Status types of the callback record. */
enum {
    PIKYV_STATUS_PROGRESS = 0,
    PIKYV_STATUS_FINISH = 1,
    PIKYV_STATUS_MESSAGE = 2,
    PIKYV_STATUS_BEGIN = 3,
    PIKYV_STATUS_START = 4,
    PIKYV_STATUS_WAIT = 5,            /* never delivered to the host */
    PIKYV_STATUS_END = 6
};

/* operation of the callback record. */
enum { PIKYV_OPERATION_SEND = 1, PIKYV_OPERATION_RECV = 2 };

/* ---- Fixed sizes ---------------------------------------------------------------------------- */
#define PIKYV_PATH_SIZE           1280   /* hostDir, extraText1, serviceDir, traceFile, configFile */
#define PIKYV_SHORT_TEXT_SIZE     256    /* extraText2, traceFlags */
#define PIKYV_PROGRAM_NAME_SIZE   1284   /* piKyvOpenIn_t.programName */
#define PIKYV_LOG_FILE_NAME_SIZE  1280   /* piKyvInitOut_t.logFileName (the host's choice of room) */
#define PIKYV_NAME_STRING_SIZE    1281   /* one name of a name stack */
#define PIKYV_QUERY_RECORD_SIZE   3056
#define PIKYV_DB_RECORD_SIZE      3008
#define PIKYV_SERVER_INFO_SIZE    300
#define PIKYV_SESS_INFO_SIZE      1740
#define PIKYV_API_VERSION_SIZE    6
#define PIKYV_RV5_INFO_SIZE       1029
#define PIKYV_APP_NAME_SIZE       17
#define PIKYV_APP_LIBRARY_SIZE    256
#define PIKYV_APP_BANNER_SIZE     1025
#define PIKYV_APP_TRAILER_SIZE    256    /* the empty text at the end of piQueryKyvAppOut_t */

/* ---- Records that travel whole (no pointers; sizes and offsets exact) ----------------------- */

/* The query record: the storage query record in the host's memory image (3056 bytes). The
 * plug-in reads the high-level name at 1027, the low-level name at 2052, the decoded object
 * information at 2448 and the size estimate at 2724 (high word) and 2728 (low word). */
typedef S_qryRespBackupData kyvqryRespBackupData;

/* Session information (1740 bytes): the storage client's record. */
typedef ApiSessInfo piKyvSessInfo_t;

/* API version (6 bytes). */
typedef struct {
    uint16_t version;
    uint16_t release;
    uint16_t level;
} piKyvApiVersion_t;

/* Server information (300 bytes); for query types 6 and 7 the buffer holds a server name text
 * at its start instead. */
typedef struct {
    char     serverName[257];           /* 0 */
    char     buildText[13];             /* 257 */
    uint16_t buildNumber;               /* 270 */
    uint16_t logStyle;                  /* 272 transaction-log style */
    uint8_t  reserved[2];               /* 274 */
    uint32_t bRv5;                      /* 276 1 when the server keeps databases in RV5 */
    char     rv5DbName[9];              /* 280 only when bRv5 */
    char     rv5InstanceName[11];       /* 289 only when bRv5 */
} piKyvServerInfo_t;

/* Database record (3008 bytes); each query type fills its own subset. */
typedef struct {
    uint32_t word0;                     /* 0 the database record's first word */
    uint32_t word1;                     /* 4 its second word */
    char     relativeName[1281];        /* 8 */
    char     path[1281];                /* 1289 */
    char     title[289];                /* 2570 */
    char     modifiedText[32];          /* 2859 in the user's date and time format */
    char     logIdText[65];             /* 2891 log backups: the log identifier text */
    uint32_t sizeKB;                    /* 2956 */
    uint32_t bLogged;                   /* 2960 */
    uint32_t bDirectory;                /* 2964 */
    uint32_t resultRc;                  /* 2968 */
    uint32_t retryCount;                /* 2972 */
    uint32_t bRv5;                      /* 2976 */
    char     rv5TableSpace[14];         /* 2980 */
    char     rv5Class[14];              /* 2994 */
} piKyvDbRecord_t;

/* RV5 information (1029 bytes); the query type says what each text holds. */
typedef struct {
    char    firstText[514];             /* 0 */
    char    secondText[257];            /* 514 */
    char    thirdText[257];             /* 771 */
    uint8_t stateByte;                  /* 1028 roll-forward candidates: the state's low byte */
} piKyvRv5Info_t;

/* The callback's answer (8 bytes), zeroed before each call. */
typedef struct {
    uint32_t reserved;                  /* 0 not read */
    uint32_t bCancel;                   /* 4 the host sets 1 to cancel the running operation */
} piKyvCallBackOut;

/* One name of a name stack (1281 characters). */
typedef struct {
    char name[PIKYV_NAME_STRING_SIZE];
} nameString_t;

/* ---- Records with pointers (native width; field order and text sizes kept) ------------------ */

/* Status callback record: 68 bytes with 32-bit pointers, 88 here; offsets up to hostContext
 * are those of the 32-bit layout, then objectName sits at 24 (20), count1 at 32 (24), count2 36
 * (28), bytesDone 40 (32), bytesTotal 48 (40), objectSize 56 (48), statusRc 64 (56),
 * messageText 72 (60), the last word 80 (64). 64-bit quantities: high word first. */
typedef struct {
    uint32_t    reserved0;              /* 0 */
    uint32_t    reserved1;              /* 4 */
    uint32_t    operation;              /* 8 1 send, 2 receive */
    uint32_t    statusType;             /* 12 */
    uint32_t    hostContext;            /* 16 the initialisation record's hostContext */
    const char* objectName;             /* begin, end */
    uint32_t    count1;                 /* begin: item number; finish: first count */
    uint32_t    count2;                 /* begin: item count; finish: second count */
    uint32_t    bytesDoneHi, bytesDoneLo;       /* progress */
    uint32_t    bytesTotalHi, bytesTotalLo;     /* progress: expected; finish, end: moved */
    uint32_t    objectSizeHi, objectSizeLo;     /* begin */
    int32_t     statusRc;               /* finish, end: the mapped result code */
    const char* messageText;            /* message output, end */
    uint32_t    reserved2;
} piKyvCallBackIn;

/* The host's status routine, passed with each send and receive call. */
typedef void (*piKyvStatusFn_t)(piKyvCallBackIn* in, piKyvCallBackOut* out);

/* Name stack: names are taken from the top (index count - 1); the count drops by one for each
 * name taken. 12 bytes with 32-bit pointers, 16 here. */
#ifdef __cplusplus
}  /* extern "C" */
template <typename T>
struct stack {
    uint32_t capacity;
    int32_t  count;
    T*       items;
};
typedef stack<nameString_t> piKyvNameStack_t;
extern "C" {
#else
typedef struct {
    uint32_t      capacity;
    int32_t       count;
    nameString_t* items;
} piKyvNameStack_t;
#endif

/* piQueryApp's request: not read. */
typedef struct {
    uint16_t stVersion;
} piQueryAppIn_t;

/* piQueryApp's identification (no pointers). */
typedef struct {
    uint16_t recordKind;                            /* 0: 3 */
    char     appName[PIKYV_APP_NAME_SIZE];          /* 2: "PIKYV" */
    char     libraryName[PIKYV_APP_LIBRARY_SIZE];   /* 19: "libPiKYV.so" */
    char     banner[PIKYV_APP_BANNER_SIZE];         /* 275 */
    uint16_t version;                               /* 1300: 5 */
    uint16_t release;                               /* 1302: 5 */
    uint16_t level;                                 /* 1304: 3 */
    uint8_t  reserved0[2];                          /* 1306 */
    uint32_t word1308;                              /* 1308: not written by piQueryApp */
    uint8_t  appCode;                               /* 1312: 11 */
    uint8_t  reserved1[3];                          /* 1313 */
    uint32_t word1316;                              /* 1316: 0 */
    uint16_t half1320;                              /* 1320: 0 */
    char     trailer[PIKYV_APP_TRAILER_SIZE];       /* 1322: "" */
} piQueryKyvAppOut_t;

/* Session start. Every offset is that of the 32-bit layout; msgBuffer is 8 bytes wide, so the
 * record is 6944 bytes (6940). */
typedef struct {
    uint16_t stVersion;                             /* 0: 0 or 1 */
    uint16_t hostVersion[3];                        /* 2: not read; the service fills 5, 5, 3 */
    uint32_t hostContext;                           /* 8 */
    uint8_t  reserved[4];                           /* 12 */
    char     hostDir[PIKYV_PATH_SIZE];              /* 16 */
    char     extraText1[PIKYV_PATH_SIZE];           /* 1296 */
    char     serviceDir[PIKYV_PATH_SIZE];           /* 2576 */
    char     extraText2[PIKYV_SHORT_TEXT_SIZE];     /* 3856 */
    char     traceFile[PIKYV_PATH_SIZE];            /* 4112 */
    char     traceFlags[PIKYV_SHORT_TEXT_SIZE];     /* 5392 */
    char     configFile[PIKYV_PATH_SIZE];           /* 5648 */
    uint32_t extraValue;                            /* 6928 */
    uint8_t  reserved2[4];                          /* 6932 */
    char*    msgBuffer;                             /* 6936 */
} piKyvInitIn_t;

typedef struct {
    uint16_t stVersion;                             /* 0: 1 */
    uint8_t  reserved[6];                           /* 2 */
    uint32_t sessionHandle;                         /* 8 */
    uint8_t  reserved2[2];                          /* 12 */
    uint16_t initRc;                                /* 14 */
    char     logFileName[PIKYV_LOG_FILE_NAME_SIZE]; /* 16 the start-up log file */
} piKyvInitOut_t;

/* 1300 bytes here (1296): msgBuffer at 1296 (1292). */
typedef struct {
    uint16_t stVersion;                             /* 0 */
    uint32_t sessionHandle;                         /* 4 */
    char     programName[PIKYV_PROGRAM_NAME_SIZE];  /* 8 the engine's argv[0] */
    char*    msgBuffer;
} piKyvOpenIn_t;

typedef struct {
    uint16_t stVersion;                             /* 0 */
    uint32_t reserved;                              /* 4: stays 0 */
    uint32_t openRc;                                /* 8 */
} piKyvOpenOut_t;

/* 88 bytes here (60): nameStackP 24 (20), pointInTime 32 (24), serverName 40 (32), logFilter
 * 48 (36), dbQueryType 52 (40), bInactive 56 (44), msgBuffer 64 (48), reserved 72 (52),
 * extraName 80 (56). */
typedef struct {
    uint16_t          stVersion;                    /* 0 */
    uint32_t          sessionHandle;                /* 4 */
    uint32_t          queryType;                    /* 8 1 to 12 */
    uint32_t          bSubDir;                      /* 12 low 16 bits carried */
    uint32_t          bGuiFilter;                   /* 16 low 16 bits carried */
    piKyvNameStack_t* nameStackP;                   /* a name stack, or null */
    qrtDate           pointInTime;                  /* year 0: none */
    char*             serverName;                   /* or null */
    uint32_t          logFilter;                    /* 1 all, 2 logged only, 3 unlogged only */
    uint32_t          dbQueryType;                  /* 1 dbs and dirs, 2 dbs, 3 dirs */
    uint32_t          bInactive;
    char*             msgBuffer;
    uint32_t          reserved;
    char*             extraName;                    /* RV5 backup query: carried, not used */
} piKyvBeginQueryIn_t;

typedef struct {
    uint16_t stVersion;                             /* 0 */
    uint32_t queryRc;                               /* 4 */
} piKyvBeginQueryOut_t;

typedef struct {
    uint16_t stVersion;                             /* 0 */
    uint32_t sessionHandle;                         /* 4 */
    uint32_t queryType;                             /* 8 */
} piKyvGetNextQObjIn_t;

/* Seven buffer pointers, each may be null: at 8, 16, ... 56 here (8, 12, ... 32). */
typedef struct {
    uint16_t              stVersion;                /* 0 */
    uint32_t              reserved0;                /* 4 */
    piKyvSessInfo_t*      sessInfoP;                /* 1740 bytes */
    piKyvApiVersion_t*    apiVersionP;              /* 6 bytes */
    piKyvServerInfo_t*    serverInfoP;              /* 300 bytes */
    piKyvDbRecord_t*      dbRecordP;                /* 3008 bytes */
    kyvqryRespBackupData* qryRecordP;               /* 3056 bytes */
    void*                 reserved1;
    piKyvRv5Info_t*       rv5InfoP;                 /* 1029 bytes */
} piKyvGetNextQObjOut_t;

typedef struct {
    uint16_t stVersion;                             /* 0 */
    uint32_t sessionHandle;                         /* 4 */
    uint32_t queryType;                             /* 8 */
} piKyvEndQueryIn_t;

/* Not read or written by the request adapter. */
typedef struct {
    uint16_t stVersion;                             /* 0 */
    uint32_t queryRc;                               /* 4 */
} piKyvEndQueryOut_t;

/* 40 bytes here (28): dbName 16 (12), reserved 24 (16), bLastCall 28 (20), msgBuffer 32 (24). */
typedef struct {
    uint16_t stVersion;                             /* 0 */
    uint32_t sessionHandle;                         /* 4 */
    uint32_t actionType;                            /* 8 */
    char*    dbName;                                /* one database name, or null */
    uint32_t reserved;
    uint32_t bLastCall;                             /* low 16 bits carried */
    char*    msgBuffer;
} piKyvSendIn_t;

typedef struct {
    uint16_t stVersion;                             /* 0 */
    uint32_t sendRc;                                /* 4 */
} piKyvSendOut_t;

/* 128 bytes here (84): dbName 32 (28), intoPath 40 (32), qryRecordP 48 (36), bLastCall 56
 * (40), msgBuffer 64 (44), pointInTime 72 (48), rv5AltDbName 80 (56), rv5IntoPath 88 (60),
 * rv5LogPath 96 (64), rv5ContainerPath 104 (68), bInPlace 112 (72), bLockGroup 116 (76),
 * bIsolate 120 (80). */
typedef struct {
    uint16_t              stVersion;                /* 0: 2 or more carries pointInTime */
    uint32_t              sessionHandle;            /* 4 */
    uint32_t              actionType;               /* 8 */
    uint32_t              bActivate;                /* 12 */
    uint32_t              bApplyLogs;               /* 16 */
    uint32_t              bReplace;                 /* 20 */
    uint32_t              bSubDir;                  /* 24 */
    char*                 dbName;                   /* a database or log name, or null */
    char*                 intoPath;                 /* or null */
    kyvqryRespBackupData* qryRecordP;               /* one query record, or null */
    uint32_t              bLastCall;                /* low 16 bits carried */
    char*                 msgBuffer;
    dsDate_t              pointInTime;              /* year 0: none */
    char*                 rv5AltDbName;
    char*                 rv5IntoPath;              /* not carried by the verb */
    char*                 rv5LogPath;
    char*                 rv5ContainerPath;
    uint32_t              bInPlace;                 /* low 16 bits carried */
    uint32_t              bLockGroup;               /* low 16 bits carried */
    uint32_t              bIsolate;                 /* low 16 bits carried */
} piKyvRecv_t;

typedef struct {
    uint16_t stVersion;                             /* 0 */
    uint32_t inactivatedCount;                      /* 4 receive action 4: logs inactivated */
    uint32_t recvRc;                                /* 8 */
} piKyvRecvOut_t;

typedef struct {
    uint16_t stVersion;                             /* 0 */
    uint32_t sessionHandle;                         /* 4 */
} piKyvCloseIn_t;

typedef struct {
    uint16_t stVersion;                             /* 0 */
    uint32_t closeRc;                               /* 4 */
} piKyvCloseOut_t;

typedef struct {
    uint16_t stVersion;                             /* 0 */
    uint32_t sessionHandle;                         /* 4 */
} piKyvTermIn_t;

typedef struct {
    uint16_t stVersion;                             /* 0 */
    uint32_t termRc;                                /* 4 */
} piKyvTermOut_t;

/* ---- The plug-in's exports (plain names; the low 16 bits of the result are a signed code) --- */
typedef int (*piQueryApp_t)(piQueryAppIn_t*, piQueryKyvAppOut_t*);
typedef int (*piTerminate_t)(void);
typedef int (*piTerminateUNX_t)(void);
typedef int (*piKyvInitUNX_t)(piKyvInitIn_t*, piKyvInitOut_t*);
typedef int (*piKyvOpenUNX_t)(piKyvOpenIn_t*, piKyvOpenOut_t*);
typedef int (*piKyvBeginQueryUNX_t)(piKyvBeginQueryIn_t*, piKyvBeginQueryOut_t*);
typedef int (*piKyvGetNextQObjUNX_t)(piKyvGetNextQObjIn_t*, piKyvGetNextQObjOut_t*);
typedef int (*piKyvEndQueryUNX_t)(piKyvEndQueryIn_t*);
typedef int (*piKyvSendUNX_t)(piKyvSendIn_t*, piKyvSendOut_t*, piKyvStatusFn_t);
typedef int (*piKyvRecvUNX_t)(piKyvRecv_t*, piKyvRecvOut_t*, piKyvStatusFn_t);
typedef int (*piKyvCloseUNX_t)(piKyvCloseIn_t*, piKyvCloseOut_t*);
typedef int (*piKyvTermUNX_t)(piKyvTermIn_t*, piKyvTermOut_t*);

#ifdef __cplusplus
}  /* extern "C" */
#endif

/* ---- Layout checks ------------------------------------------------------------------------ */
#ifdef __cplusplus
#define PIHOST_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define PIHOST_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
/* Images that travel whole: exact. */
PIHOST_STATIC_ASSERT(sizeof(kyvqryRespBackupData) == PIKYV_QUERY_RECORD_SIZE, "query record");
PIHOST_STATIC_ASSERT(offsetof(kyvqryRespBackupData, objName.hl) == 1027, "query record hl");
PIHOST_STATIC_ASSERT(offsetof(kyvqryRespBackupData, objName.ll) == 2052, "query record ll");
PIHOST_STATIC_ASSERT(offsetof(kyvqryRespBackupData, objInfo) == 2448, "query record objInfo");
PIHOST_STATIC_ASSERT(offsetof(kyvqryRespBackupData, sizeEstimate) == 2724, "query record size");
PIHOST_STATIC_ASSERT(sizeof(piKyvSessInfo_t) == PIKYV_SESS_INFO_SIZE, "session information");
PIHOST_STATIC_ASSERT(sizeof(piKyvApiVersion_t) == PIKYV_API_VERSION_SIZE, "API version");
PIHOST_STATIC_ASSERT(offsetof(piKyvApiVersion_t, level) == 4, "API version level");
PIHOST_STATIC_ASSERT(sizeof(piKyvServerInfo_t) == PIKYV_SERVER_INFO_SIZE, "server information");
PIHOST_STATIC_ASSERT(offsetof(piKyvServerInfo_t, buildText) == 257, "server buildText");
PIHOST_STATIC_ASSERT(offsetof(piKyvServerInfo_t, buildNumber) == 270, "server buildNumber");
PIHOST_STATIC_ASSERT(offsetof(piKyvServerInfo_t, logStyle) == 272, "server logStyle");
PIHOST_STATIC_ASSERT(offsetof(piKyvServerInfo_t, bRv5) == 276, "server bRv5");
PIHOST_STATIC_ASSERT(offsetof(piKyvServerInfo_t, rv5DbName) == 280, "server rv5DbName");
PIHOST_STATIC_ASSERT(offsetof(piKyvServerInfo_t, rv5InstanceName) == 289, "server rv5InstanceName");
PIHOST_STATIC_ASSERT(sizeof(piKyvDbRecord_t) == PIKYV_DB_RECORD_SIZE, "database record");
PIHOST_STATIC_ASSERT(offsetof(piKyvDbRecord_t, relativeName) == 8, "db relativeName");
PIHOST_STATIC_ASSERT(offsetof(piKyvDbRecord_t, path) == 1289, "db path");
PIHOST_STATIC_ASSERT(offsetof(piKyvDbRecord_t, title) == 2570, "db title");
PIHOST_STATIC_ASSERT(offsetof(piKyvDbRecord_t, modifiedText) == 2859, "db modifiedText");
PIHOST_STATIC_ASSERT(offsetof(piKyvDbRecord_t, logIdText) == 2891, "db logIdText");
PIHOST_STATIC_ASSERT(offsetof(piKyvDbRecord_t, sizeKB) == 2956, "db sizeKB");
PIHOST_STATIC_ASSERT(offsetof(piKyvDbRecord_t, bLogged) == 2960, "db bLogged");
PIHOST_STATIC_ASSERT(offsetof(piKyvDbRecord_t, bDirectory) == 2964, "db bDirectory");
PIHOST_STATIC_ASSERT(offsetof(piKyvDbRecord_t, resultRc) == 2968, "db resultRc");
PIHOST_STATIC_ASSERT(offsetof(piKyvDbRecord_t, retryCount) == 2972, "db retryCount");
PIHOST_STATIC_ASSERT(offsetof(piKyvDbRecord_t, bRv5) == 2976, "db bRv5");
PIHOST_STATIC_ASSERT(offsetof(piKyvDbRecord_t, rv5TableSpace) == 2980, "db rv5TableSpace");
PIHOST_STATIC_ASSERT(offsetof(piKyvDbRecord_t, rv5Class) == 2994, "db rv5Class");
PIHOST_STATIC_ASSERT(sizeof(piKyvRv5Info_t) == PIKYV_RV5_INFO_SIZE, "RV5 information");
PIHOST_STATIC_ASSERT(offsetof(piKyvRv5Info_t, secondText) == 514, "RV5 secondText");
PIHOST_STATIC_ASSERT(offsetof(piKyvRv5Info_t, thirdText) == 771, "RV5 thirdText");
PIHOST_STATIC_ASSERT(offsetof(piKyvRv5Info_t, stateByte) == 1028, "RV5 stateByte");
PIHOST_STATIC_ASSERT(sizeof(piKyvCallBackOut) == 8, "callback answer");
PIHOST_STATIC_ASSERT(offsetof(piKyvCallBackOut, bCancel) == 4, "callback bCancel");
PIHOST_STATIC_ASSERT(sizeof(nameString_t) == PIKYV_NAME_STRING_SIZE, "nameString_t");
PIHOST_STATIC_ASSERT(offsetof(piQueryKyvAppOut_t, appName) == 2, "app appName");
PIHOST_STATIC_ASSERT(offsetof(piQueryKyvAppOut_t, libraryName) == 19, "app libraryName");
PIHOST_STATIC_ASSERT(offsetof(piQueryKyvAppOut_t, banner) == 275, "app banner");
PIHOST_STATIC_ASSERT(offsetof(piQueryKyvAppOut_t, version) == 1300, "app version");
PIHOST_STATIC_ASSERT(offsetof(piQueryKyvAppOut_t, word1308) == 1308, "app 1308");
PIHOST_STATIC_ASSERT(offsetof(piQueryKyvAppOut_t, appCode) == 1312, "app appCode");
PIHOST_STATIC_ASSERT(offsetof(piQueryKyvAppOut_t, word1316) == 1316, "app 1316");
PIHOST_STATIC_ASSERT(offsetof(piQueryKyvAppOut_t, half1320) == 1320, "app 1320");
PIHOST_STATIC_ASSERT(offsetof(piQueryKyvAppOut_t, trailer) == 1322, "app trailer");
PIHOST_STATIC_ASSERT(offsetof(piKyvInitOut_t, sessionHandle) == 8, "init sessionHandle");
PIHOST_STATIC_ASSERT(offsetof(piKyvInitOut_t, initRc) == 14, "init initRc");
PIHOST_STATIC_ASSERT(offsetof(piKyvInitOut_t, logFileName) == 16, "init logFileName");
PIHOST_STATIC_ASSERT(offsetof(piKyvOpenOut_t, openRc) == 8, "open openRc");
PIHOST_STATIC_ASSERT(offsetof(piKyvBeginQueryOut_t, queryRc) == 4, "begin queryRc");
PIHOST_STATIC_ASSERT(offsetof(piKyvSendOut_t, sendRc) == 4, "send sendRc");
PIHOST_STATIC_ASSERT(offsetof(piKyvRecvOut_t, inactivatedCount) == 4, "recv count");
PIHOST_STATIC_ASSERT(offsetof(piKyvRecvOut_t, recvRc) == 8, "recv recvRc");
PIHOST_STATIC_ASSERT(offsetof(piKyvCloseOut_t, closeRc) == 4, "close closeRc");
PIHOST_STATIC_ASSERT(offsetof(piKyvTermOut_t, termRc) == 4, "term termRc");
/* Records with pointers: the numbers before the first pointer keep their offsets. */
PIHOST_STATIC_ASSERT(offsetof(piKyvInitIn_t, hostContext) == 8, "init hostContext");
PIHOST_STATIC_ASSERT(offsetof(piKyvInitIn_t, hostDir) == 16, "init hostDir");
PIHOST_STATIC_ASSERT(offsetof(piKyvInitIn_t, extraText1) == 1296, "init extraText1");
PIHOST_STATIC_ASSERT(offsetof(piKyvInitIn_t, serviceDir) == 2576, "init serviceDir");
PIHOST_STATIC_ASSERT(offsetof(piKyvInitIn_t, extraText2) == 3856, "init extraText2");
PIHOST_STATIC_ASSERT(offsetof(piKyvInitIn_t, traceFile) == 4112, "init traceFile");
PIHOST_STATIC_ASSERT(offsetof(piKyvInitIn_t, traceFlags) == 5392, "init traceFlags");
PIHOST_STATIC_ASSERT(offsetof(piKyvInitIn_t, configFile) == 5648, "init configFile");
PIHOST_STATIC_ASSERT(offsetof(piKyvInitIn_t, extraValue) == 6928, "init extraValue");
PIHOST_STATIC_ASSERT(offsetof(piKyvInitIn_t, msgBuffer) == 6936, "init msgBuffer");
PIHOST_STATIC_ASSERT(offsetof(piKyvOpenIn_t, programName) == 8, "open programName");
PIHOST_STATIC_ASSERT(offsetof(piKyvBeginQueryIn_t, queryType) == 8, "begin queryType");
PIHOST_STATIC_ASSERT(offsetof(piKyvBeginQueryIn_t, bGuiFilter) == 16, "begin bGuiFilter");
PIHOST_STATIC_ASSERT(offsetof(piKyvGetNextQObjIn_t, queryType) == 8, "next queryType");
PIHOST_STATIC_ASSERT(offsetof(piKyvEndQueryIn_t, queryType) == 8, "end queryType");
PIHOST_STATIC_ASSERT(offsetof(piKyvSendIn_t, actionType) == 8, "send actionType");
PIHOST_STATIC_ASSERT(offsetof(piKyvRecv_t, bSubDir) == 24, "recv bSubDir");
PIHOST_STATIC_ASSERT(offsetof(piKyvCallBackIn, hostContext) == 16, "callback hostContext");
PIHOST_STATIC_ASSERT(sizeof(qrtDate) == 8, "pointInTime");

#endif /* PIHOST_H */
