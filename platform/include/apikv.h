/*
 * Storage client library interface (libApiKV): the records, constants and 43 entry points
 * through which the engine reaches the storage server. Plain C; shared by the engine, which
 * loads the library at run time and resolves the entry points by name, and by our stand-in.
 *
 * Byte order: every number in these records is in host byte order. Texts are NUL-terminated
 * and bounded by their fixed field sizes.
 *
 * Pointer width: the records that carry pointers (DataBlk, ObjAttr, qrtGetList, qrtDelInfo,
 * S_regFSData, S_qrtFSUpd, S_envSetUp, qrtInitExIn_t, qrtGroupHandlerIn_t, qrtLogExIn_t and
 * the query records) keep their field order and text sizes but take the native 64-bit pointer
 * width, so their sizes differ from the 32-bit sizes the interface was first laid out with
 * (for example DataBlk is 24 bytes here instead of 20, ObjAttr 104 instead of 92). Records
 * without pointers keep their sizes byte for byte (asserted at the end of this file).
 */
#ifndef APIKV_H
#define APIKV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Return codes (signed 16-bit; only the low 16 bits count) ---------------------------- */
#define QRT_RC_OK                  0
#define QRT_RC_NO_MATCH            2     /* nothing matches the query, name or object id */
#define QRT_RC_ABORTED_BY_CLIENT   3     /* reason code: the transaction ended by the client's abort vote */
#define QRT_RC_PASSWORD_EXPIRED    52    /* logon: the session is started, the password must be changed */
#define QRT_RC_FINISHED            121   /* query or object data finished */
#define QRT_RC_FS_NOT_KNOWN        124   /* the file space is not registered for the node */
#define QRT_RC_AUTH_FAILURE        137   /* wrong or missing password, or unknown node */
#define QRT_RC_OBJECT_GREW         155   /* the object grew while the client compressed it */
#define QRT_RC_WILL_ABORT          157   /* the server will abort the open transaction */
#define QRT_RC_PASSWORD_REJECTED   168   /* authentication failure (injected only by the stand-in) */
#define QRT_RC_NODE_REJECTED       169   /* authentication failure (injected only by the stand-in) */
#define QRT_RC_EXCLUDED            185   /* the include/exclude rules exclude the object */
#define QRT_RC_FS_ALREADY_REGISTERED 2062
#define QRT_RC_MORE_DATA           2200  /* a query response or more object data follows */
#define QRT_RC_CHECK_REASON_CODE   2302  /* the transaction was not committed; see the reason code */
#define QRT_RC_COMM_FAILURE        (-71) /* the session can no longer reach the server */
#define QRT_RC_CONNECTION_LOST     (-72) /* the server ended the session */

/* Codes of the stand-in's own (clear failures that no caller acts on by number). */
#define QRT_RC_INVALID_HANDLE      2101  /* no session with this handle */
#define QRT_RC_WRONG_STATE         2102  /* call out of sequence (no transaction, no query, ...) */
#define QRT_RC_INVALID_PARM        2103  /* null pointer, bad structure version, bad value */
#define QRT_RC_INVALID_NAME        2104  /* object or file-space name empty, too long or unterminated */
#define QRT_RC_OBJ_NOT_FOUND       2105  /* no object with this id for the node */
#define QRT_RC_STORE_IO            2106  /* the store's data files could not be read or written */
#define QRT_RC_CATALOG             2107  /* the store's catalog failed, or no store at STOREDIR */
#define QRT_RC_NO_MEMORY           2108
#define QRT_RC_NOT_SET_UP          2109  /* qrtSetUp has not run in this process */
#define QRT_RC_GET_LIST_TOO_LONG   2110  /* more than QRT_MAX_GET_OBJ ids in one get list */
#define QRT_RC_NOT_IN_GET_LIST     2111  /* the object is not (or no longer) next in the get list */
#define QRT_RC_TXN_OBJ_LIMIT       2113  /* reason code: more objects than maxObjPerTxn */
#define QRT_RC_NO_MESSAGE          2114  /* qrtRCMsg: no text for the code */
#define QRT_RC_OPTIONS             2115  /* the options file cannot be read or holds a bad line */
#define QRT_RC_DATA_DAMAGED        2116  /* an object's stored bytes are damaged: data file missing, of
                                            another size than the catalog's, or failing its checksum */

/* ---- Limits and constants ---------------------------------------------------------------- */
#define QRT_MAX_FSNAME_LENGTH      1024
#define QRT_MAX_HL_LENGTH          1024
#define QRT_MAX_LL_LENGTH          256
#define QRT_MAX_FSTYPE_LENGTH      32
#define QRT_MAX_NODE_LENGTH        64
#define QRT_MAX_PASSWORD_LENGTH    64
#define QRT_MAX_OWNER_LENGTH       64
#define QRT_MAX_MC_NAME_LENGTH     30
#define QRT_MAX_GET_OBJ            200   /* object ids in one get list */
#define QRT_MSG_TEXT_SIZE          1024  /* qrtRCMsg writes at most this many bytes, NUL included */
#define QRT_PATH_SIZE              1280
#define QRT_FS_ATTR_SIZE           504
#define QRT_FS_TYPE_PREFIX         "API:"

/* Structure versions the system sets. */
#define QRT_DATABLK_VERSION        2
#define QRT_OBJATTR_VERSION        2
#define QRT_MCBINDKEY_VERSION      1
#define QRT_GETLIST_VERSION        2
#define QRT_DELINFO_VERSION        1
#define QRT_REGFSDATA_VERSION      1
#define QRT_FSUPD_VERSION          1
#define QRT_ENVSETUP_VERSION       4
#define QRT_INITEXIN_VERSION       4
#define QRT_INITEXOUT_VERSION      2
#define QRT_APIVERSIONEX_VERSION   2
#define QRT_SESSINFO_VERSION       3
#define QRT_QRYBACKUP_VERSION      2
#define QRT_QRYRESPBACKUP_VERSION  6
#define QRT_QRYRESPARCHIVE_VERSION 5
#define QRT_QRYRESPFS_VERSION      3
#define QRT_QRYRESPMC_VERSION      3
#define QRT_QRYARESPBACKUP_VERSION 1

/* Object types and states. */
#define QRT_OBJ_FILE               1
#define QRT_OBJ_DIRECTORY          2
#define QRT_OBJ_ANY_TYPE           0xFE
#define QRT_STATE_ACTIVE           1
#define QRT_STATE_INACTIVE         2
#define QRT_STATE_ANY              0xFF

/* Transaction votes. */
#define QRT_VOTE_COMMIT            1
#define QRT_VOTE_ABORT             2

/* File-space update actions (bits). */
#define QRT_FSUPD_OCCUPANCY        2
#define QRT_FSUPD_CAPACITY         4
#define QRT_FSUPD_BACKSTARTDATE    8
#define QRT_FSUPD_BACKCOMPLETEDATE 16

/* Object update actions. */
#define QRT_UPDATE_OWNER           1
#define QRT_UPDATE_OBJINFO         2
#define QRT_UPDATE_MC              4

/* Backup groups: type, actions and member types. */
#define QRT_GROUP_TYPE             2
#define QRT_GROUP_OPEN             2
#define QRT_GROUP_CLOSE            3
#define QRT_GROUP_ADD              4
#define QRT_GROUP_ASSIGN           5
#define QRT_GROUP_REMOVE           6
#define QRT_MEMBER_LEADER          1
#define QRT_MEMBER_MEMBER          2

/* Enumerations, passed as 32-bit integers. */
typedef int32_t qrtSendType;      /* 0 backup, 1 archive, 2 backup with mount wait, 3 archive with mount wait */
#define QRT_SEND_BACKUP            0
#define QRT_SEND_ARCHIVE           1
#define QRT_SEND_BACKUP_MOUNTWAIT  2
#define QRT_SEND_ARCHIVE_MOUNTWAIT 3

typedef int32_t qrtDelType;       /* 0 archive object by id, 1 inactivate backup by name, 2 delete backup by id */
#define QRT_DEL_ARCHIVE            0
#define QRT_DEL_BACKUP             1
#define QRT_DEL_BACKUP_ID          2

typedef int32_t qrtQueryType;
#define QRT_QUERY_ARCHIVE          0
#define QRT_QUERY_BACKUP           1
#define QRT_QUERY_ACTIVE           2
#define QRT_QUERY_FILESPACE        3
#define QRT_QUERY_MC               4
#define QRT_QUERY_GROUP_MEMBERS    9
#define QRT_QUERY_OPEN_GROUPS      10

typedef int32_t qrtGetType;       /* 0 backup objects, 1 archive objects */
#define QRT_GET_BACKUP             0
#define QRT_GET_ARCHIVE            1

typedef int32_t qrtAccessType;    /* 0 backup, 1 archive */
#define QRT_ACCESS_BACKUP          0
#define QRT_ACCESS_ARCHIVE         1

typedef int32_t qrtLogSeverity;   /* 0 information, 1 warning, 2 error, 3 severe */
#define QRT_SEV_INFO               0
#define QRT_SEV_WARNING            1
#define QRT_SEV_ERROR              2
#define QRT_SEV_SEVERE             3

/* ---- Basic records ----------------------------------------------------------------------- */

/* An unsigned 64-bit number as two 32-bit halves, the high half first. */
typedef struct {
    uint32_t hi;
    uint32_t lo;
} dsStruct64_t;

/* The storage client's date: year, month, day, hour, minute, second; a year of 0 means none.
 * The engine's runtime names the same fields mon, min and sec (and uses this one definition
 * for its dsDate_t), so both names are kept. */
typedef struct {
    uint16_t year;
    union { uint8_t month; uint8_t mon; };
    uint8_t  day;
    uint8_t  hour;
    union { uint8_t minute; uint8_t min; };
    union { uint8_t second; uint8_t sec; };
} qrtDate;
typedef qrtDate dsDate_t;

/* An object name: file space, high-level and low-level name, object type. */
typedef struct {
    char    fs[QRT_MAX_FSNAME_LENGTH + 1];
    char    hl[QRT_MAX_HL_LENGTH + 1];
    char    ll[QRT_MAX_LL_LENGTH + 1];
    uint8_t objType;
} S_qrtObjName;

/* Buffer descriptor of the send, get and query-next calls. */
typedef struct {
    uint16_t stVersion;
    uint32_t bufferLen;    /* bytes in the buffer */
    uint32_t numBytes;     /* bytes used: set by the library */
    char*    bufferPtr;
} DataBlk;

typedef struct {
    uint16_t version;
    uint16_t release;
    uint16_t level;
} qrtApiVersion;

typedef struct {
    uint16_t stVersion;
    uint16_t version;
    uint16_t release;
    uint16_t level;
    uint16_t subLevel;
    uint8_t  reserved[6];
} qrtApiVersionEx;

typedef struct {
    char* optionsFileP;    /* the engine's storage options file name (not read by the library) */
    char** argvP;          /* the argument vector handed to qrtSetUp */
} QrtApiSetupInfo_t;

/* Environment set-up record of qrtSetUp. */
typedef struct {
    uint16_t stVersion;                 /* 4 */
    char     dsmiDir[QRT_PATH_SIZE];    /* library directory */
    char     dsmiConfig[QRT_PATH_SIZE]; /* options file */
    char     dsmiLog[QRT_PATH_SIZE];    /* log directory */
    char**   argv;
    char     reserved[260];
    uint32_t setUpFlag;                 /* the engine sets 1 */
} S_envSetUp;

/* ---- Sessions ---------------------------------------------------------------------------- */

typedef struct {
    uint16_t         stVersion;         /* 4 */
    qrtApiVersionEx* apiVersionExP;
    char*            clientNodeNameP;   /* null or empty: NODENAME of the options file */
    char*            clientOwnerNameP;
    char*            clientPasswordP;
    char*            userNameP;
    char*            userPasswordP;
    char*            applicationTypeP;
    char*            configfile;        /* options file; null or empty: the one of qrtSetUp */
    char*            options;           /* options text, "-KEYWORD=value" words */
    char*            newPasswordP;      /* null: no change; else the password is changed at logon */
    char             reserved[28];
} qrtInitExIn_t;

typedef struct {
    uint16_t stVersion;                 /* 2 */
    uint16_t userNameAuthorities;
    uint16_t infoRC;
    char     serverName[66];
    uint16_t serverVer;
    uint16_t serverRel;
    uint16_t serverLev;
    uint16_t serverSubLev;
} qrtInitExOut_t;

/* Session information (1740 bytes, no pointers). */
typedef struct {
    uint16_t stVersion;                 /* 3 */
    char     serverHost[66];
    uint16_t serverPort;
    qrtDate  serverDate;
    char     serverType[34];
    uint16_t serverVer;
    uint16_t serverRel;
    uint16_t serverLev;
    uint16_t serverSubLev;
    char     nodeType[17];
    char     fsdelim;                   /* file-space delimiter */
    union {
        char hldelim;                   /* high-level-name delimiter */
        char dirDelimiter;
    };
    uint8_t  compression;
    uint8_t  archDel;
    uint8_t  backDel;
    uint32_t maxBytesPerTxn;            /* KiB; 0 means no limit */
    uint16_t maxObjPerTxn;
    char     id[65];                    /* node name */
    char     owner[65];
    char     configfile[QRT_PATH_SIZE];
    uint8_t  noTrace;
    char     domainName[31];
    char     policyName[40];
    char     dfltMCName[32];
    uint16_t backRetention;
    uint16_t archRetention;
    char     adsmServerName[72];        /* storage server name */
} ApiSessInfo;

/* Client options (no pointers). */
typedef struct {
    char     dsmiDir[QRT_PATH_SIZE];
    char     dsmiConfig[QRT_PATH_SIZE];
    char     serverName[65];
    char     reserved1[2];
    char     serverAddress[1025];       /* SERVERADDRESS, else the SERVERNAME value */
    char     nodeName[65];
    uint8_t  compression;
    uint8_t  compressalways;
    uint8_t  reserved2[9];
    uint32_t passwordAccess;            /* 0 prompt, 1 generate */
    char     passwordDir[QRT_PATH_SIZE];
} optStruct;

/* ---- Objects and transactions ------------------------------------------------------------ */

typedef struct {
    uint16_t     stVersion;             /* 1 */
    char         mcName[QRT_MAX_MC_NAME_LENGTH + 1];
    uint32_t     backup_cg_exists;      /* 1 when the class has a backup copy group */
    uint32_t     archive_cg_exists;
    char         backup_copy_dest[QRT_MAX_MC_NAME_LENGTH + 1];
    char         archive_copy_dest[QRT_MAX_MC_NAME_LENGTH + 1];
} mcBindKey;

typedef struct {
    uint16_t     stVersion;             /* 2 */
    char         owner[QRT_MAX_OWNER_LENGTH + 1];
    dsStruct64_t sizeEstimate;
    uint32_t     objCompressed;
    uint16_t     objInfoLength;         /* at most 255 bytes are kept */
    char*        objInfo;
    char*        mcNameP;               /* null: the class of the include/exclude rules */
} ObjAttr;

typedef struct {
    uint16_t      stVersion;            /* 2 */
    uint32_t      numObjId;
    dsStruct64_t* objId;
    void*         partialObjData;       /* null */
} qrtGetList;

typedef struct {                        /* inactivate the active backup version of a name */
    uint16_t      stVersion;            /* 1 */
    S_qrtObjName* objNameP;
    uint32_t      copyGroup;
} qrtDelBackInfo;

typedef struct {                        /* delete a backup object by id */
    uint16_t     stVersion;             /* 1 */
    dsStruct64_t objId;
} qrtDelBackIDInfo;

typedef struct {                        /* delete an archive object by id */
    uint16_t     stVersion;             /* 1 */
    dsStruct64_t objId;
} qrtDelArchInfo;

typedef union {
    qrtDelBackInfo   backInfo;
    qrtDelBackIDInfo backIDInfo;
    qrtDelArchInfo   archInfo;
} qrtDelInfo;

typedef struct {
    uint16_t stVersion;
    uint32_t dsmHandle;
    uint8_t  vote;
} qrtEndTxnExIn_t;

typedef struct {
    uint16_t     stVersion;
    uint16_t     reason;
    dsStruct64_t groupLeaderObjId;
    uint32_t     reserved;
} qrtEndTxnExOut_t;

typedef struct {
    uint16_t stVersion;
    uint32_t dsmHandle;
} qrtEndSendObjExIn_t;

typedef struct {
    uint16_t     stVersion;             /* 2 */
    dsStruct64_t totalBytesSent;
    uint32_t     objCompressed;
    dsStruct64_t totalCompressSize;
    dsStruct64_t totalLFBytesSent;
    uint8_t      encryptionType;
} qrtEndSendObjExOut_t;

/* Send buffer of an archive send (qrtSendObj with QRT_SEND_ARCHIVE or QRT_SEND_ARCHIVE_MOUNTWAIT):
 * the archive description, which archive queries match and report. */
typedef struct {
    uint16_t stVersion;                 /* 1 */
    char*    descr;                     /* at most 255 characters; null: none */
} sndArchiveData;
#define QRT_SNDARCHIVE_VERSION     1

/* ---- File spaces ------------------------------------------------------------------------- */

typedef struct {
    char fsInfo[QRT_FS_ATTR_SIZE];      /* passed on unread */
} qrtFSAttr;

typedef struct {
    uint16_t     stVersion;             /* 1 */
    char*        fsName;
    char*        fsType;                /* stored as "API:" + type */
    dsStruct64_t occupancy;
    dsStruct64_t capacity;
    qrtFSAttr    fsAttr;
} S_regFSData;

typedef struct {
    uint16_t     stVersion;             /* 1 */
    char*        fsType;
    dsStruct64_t occupancy;
    dsStruct64_t capacity;
    qrtFSAttr    fsAttr;
} S_qrtFSUpd;

/* ---- Groups ------------------------------------------------------------------------------ */

typedef struct {
    uint16_t      stVersion;            /* 1 */
    uint32_t      dsmHandle;
    uint8_t       groupType;            /* 2 */
    uint8_t       actionType;           /* QRT_GROUP_OPEN .. QRT_GROUP_REMOVE */
    uint8_t       memberType;           /* 1 leader, 2 member */
    dsStruct64_t  leaderObjId;
    uint32_t      reserved;
    S_qrtObjName* objNameP;
    qrtGetList    memberObjList;
} qrtGroupHandlerIn_t;

typedef struct {
    uint16_t stVersion;                 /* 1 */
    uint16_t reserved;
} qrtGroupHandlerOut_t;

/* ---- Activity log and messages ----------------------------------------------------------- */

typedef struct {
    uint16_t stVersion;                 /* 0 */
    uint32_t severity;                  /* qrtLogSeverity */
    char     appMsgID[8];
    uint32_t logType;                   /* 0: the server's activity log */
    char*    message;
    char     reserved[48];
} qrtLogExIn_t;

typedef struct {
    uint16_t stVersion;
} qrtLogExOut_t;

typedef struct {
    uint16_t stVersion;
    uint32_t dsmHandle;
    int16_t  code;
} qrtRCMsgIn_t;

typedef struct {
    uint16_t stVersion;
    char*    msgBuffer;
    uint32_t msgBufferSize;
    uint32_t msgLength;                 /* full length of the text */
} qrtRCMsgOut_t;

/* ---- Rename and access rules ------------------------------------------------------------- */

typedef struct {
    uint16_t     stVersion;
    uint32_t     dsmHandle;
    uint8_t      repository;            /* 0 backup */
    char         newHl[QRT_MAX_HL_LENGTH + 1];
    char         newLl[QRT_MAX_LL_LENGTH + 1];
    dsStruct64_t objId;
} qrtRenameIn_t;

typedef struct {
    uint16_t stVersion;
} qrtRenameOut_t;

typedef struct {
    uint16_t     stVersion;
    uint32_t     accessType;
    uint32_t     ruleNumber;
    S_qrtObjName objName;
    char         node[QRT_MAX_NODE_LENGTH + 1];
    char         owner[QRT_MAX_OWNER_LENGTH + 1];
} qryRespAccessData;

/* ---- Query records ----------------------------------------------------------------------- */

typedef struct {                        /* QRT_QUERY_BACKUP */
    uint16_t      stVersion;            /* 2 */
    S_qrtObjName* objName;              /* fs, hl and ll may hold "*" and "?" */
    char*         owner;                /* null or empty: any owner */
    uint8_t       objState;             /* 1 active, 2 inactive, 255 any */
    qrtDate       pitDate;              /* year 0: none; else the versions active then */
} qryBackupData;

typedef struct {                        /* QRT_QUERY_ACTIVE */
    uint16_t      stVersion;            /* 1 */
    S_qrtObjName* objName;
} qryABackupData;

typedef struct {                        /* QRT_QUERY_FILESPACE */
    uint16_t stVersion;                 /* 1 */
    char*    fsName;                    /* "*" and "?" allowed */
} qryFSData;

typedef struct {                        /* QRT_QUERY_MC */
    uint16_t stVersion;                 /* 1 */
    char*    mcName;                    /* null or empty: all classes */
    uint32_t mcDetail;
} qryMCData;

typedef struct {                        /* QRT_QUERY_ARCHIVE */
    uint16_t      stVersion;            /* 1 */
    S_qrtObjName* objName;
    char*         owner;
    qrtDate       insDateLowerBound;
    qrtDate       insDateUpperBound;
    qrtDate       expDateLowerBound;
    qrtDate       expDateUpperBound;
    char*         descr;                /* "*" or null: any */
} qryArchiveData;

typedef struct {                        /* QRT_QUERY_GROUP_MEMBERS */
    uint16_t     stVersion;             /* 1 */
    uint8_t      groupType;             /* 2 */
    char*        fsName;
    char*        owner;
    dsStruct64_t groupLeaderObjId;
    uint8_t      objType;               /* 254: any */
} qryGroupMemberData;

typedef struct {                        /* QRT_QUERY_OPEN_GROUPS */
    uint16_t      stVersion;            /* 1 */
    uint8_t       groupType;            /* 2 */
    S_qrtObjName* objName;              /* its file space selects the leaders */
    char*         owner;
    dsStruct64_t  reserved;
    uint8_t       objType;              /* 254: any */
} qryOpenGroupData;

/* ---- Query responses --------------------------------------------------------------------- */

/* One backup object (3056 bytes, no pointers); archive answers use the same layout. */
typedef struct {
    uint16_t     stVersion;             /* 6 (5 for archive answers) */
    S_qrtObjName objName;
    uint32_t     copyGroup;
    char         mcName[31];
    char         owner[65];
    dsStruct64_t objId;
    dsStruct64_t reserved1;
    uint8_t      mediaClass;
    uint8_t      objState;              /* 1 active, 2 inactive */
    qrtDate      insDate;
    qrtDate      expDate;               /* backup: the deactivation date of an inactive version */
    uint16_t     objInfolen;
    char         objInfo[256];
    uint32_t     restoreOrderExt[5];    /* most significant word first */
    dsStruct64_t sizeEstimate;
    uint32_t     isGroupLeader;
    uint32_t     isOpenGroup;
    uint8_t      objCompressed;
    char         reserved2[315];
} S_qryRespBackupData;
typedef S_qryRespBackupData S_qryRespArchiveData;

/* One active backup object (2680 bytes). */
typedef struct {
    uint16_t     stVersion;             /* 1 */
    S_qrtObjName objName;
    uint32_t     copyGroup;
    char         mcName[31];
    char         owner[65];
    dsStruct64_t objId;
    dsStruct64_t reserved1;
    uint8_t      mediaClass;
    uint8_t      objState;
    qrtDate      insDate;
    qrtDate      expDate;
    uint16_t     reserved2;
    dsStruct64_t sizeEstimate;
    char         reserved3[224];
} S_qryARespBackupData;

/* One file space (1604 bytes). */
typedef struct {
    uint16_t     stVersion;             /* 3 */
    char         fsName[QRT_MAX_FSNAME_LENGTH + 1];
    char         fsType[QRT_MAX_FSTYPE_LENGTH + 1];
    dsStruct64_t occupancy;
    dsStruct64_t capacity;
    qrtFSAttr    fsAttr;
    qrtDate      backStartDate;
    qrtDate      backCompleteDate;
    char         reserved[8];
} S_qryRespFSData;

typedef struct {
    char     cgName[31];
    uint8_t  exists;
    uint16_t frequency;
    uint16_t verDataExst;
    uint16_t verDataDltd;
    uint16_t retXtraVers;
    uint16_t retOnlyVers;
    char     destName[31];
} qrtBackupCGDetail;

typedef struct {
    char     cgName[31];
    uint8_t  exists;
    uint16_t retainVers;
    char     destName[31];
} qrtArchiveCGDetail;

/* One management class with its copy groups (460 bytes). */
typedef struct {
    uint16_t           stVersion;       /* 3 */
    char               mcName[31];
    char               mcDesc[255];
    qrtBackupCGDetail  backupDet;
    qrtArchiveCGDetail archDet;
    char               reserved[32];
} S_qryRespMCDetailData;

/* ---- Entry points ------------------------------------------------------------------------ */

/* Every function returns a signed 16-bit code (0 = success) unless it is void. Sessions are
 * known by an unsigned 32-bit handle; 0 is never a session. Different sessions may be used
 * from different threads at once; one session is used by one thread at a time. */
int16_t qrtBeginGetData(uint32_t handle, int mountWait, qrtGetType getType, qrtGetList* list);
int16_t qrtBeginQuery(uint32_t handle, qrtQueryType queryType, void* queryBuffer);
int16_t qrtBeginTxn(uint32_t handle);
int16_t qrtBindMC(uint32_t handle, S_qrtObjName* objName, qrtSendType sendType, mcBindKey* key);
int16_t qrtChangePW(uint32_t handle, char* oldPassword, char* newPassword);
int16_t qrtCleanUp(int mode);
void    qrtCreateDesKeyEx(unsigned int* keyHandle, char* keyText);
void    qrtDecryptEx(unsigned int* keyHandle, char* input, char* output);
int16_t qrtDeleteAccess(uint32_t handle, uint32_t ruleNumber);
int16_t qrtDeleteFS(uint32_t handle, char* fsName, unsigned char repository);
int16_t qrtDeleteObj(uint32_t handle, qrtDelType delType, qrtDelInfo delInfo);
void    qrtEncryptEx(unsigned int* keyHandle, char* input, char* output);
int16_t qrtEndGetData(uint32_t handle);
int16_t qrtEndGetObj(uint32_t handle);
int16_t qrtEndQuery(uint32_t handle);
int16_t qrtEndSendObj(uint32_t handle);
int16_t qrtEndSendObjEx(qrtEndSendObjExIn_t* in, qrtEndSendObjExOut_t* out);
int16_t qrtEndTxn(uint32_t handle, unsigned char vote, uint16_t* reason);
int16_t qrtEndTxnEx(qrtEndTxnExIn_t* in, qrtEndTxnExOut_t* out);
int16_t qrtGetData(uint32_t handle, DataBlk* block);
int16_t qrtGetNextQObj(uint32_t handle, DataBlk* block);
int16_t qrtGetObj(uint32_t handle, dsStruct64_t* objId, DataBlk* block);
int16_t qrtGroupHandler(qrtGroupHandlerIn_t* in, qrtGroupHandlerOut_t* out);
int16_t qrtInit(uint32_t* handle, qrtApiVersion* apiVersion, char* clientNode, char* clientOwner,
                char* clientPassword, char* applicationType, char* configFile, char* options);
int16_t qrtInitEx(uint32_t* handle, qrtInitExIn_t* in, qrtInitExOut_t* out);
int16_t qrtLogEventEx(uint32_t handle, qrtLogExIn_t* in, qrtLogExOut_t* out);
int16_t qrtQueryAccess(uint32_t handle, qryRespAccessData** rules, uint16_t* count);
void    qrtQueryApiVersion(qrtApiVersion* version);
void    qrtQueryApiVersionEx(qrtApiVersionEx* version);
int16_t qrtQueryCliOptions(optStruct* options);
int16_t qrtQuerySessInfo(uint32_t handle, ApiSessInfo* info);
int16_t qrtQuerySessOptions(uint32_t handle, optStruct* options);
int16_t qrtRegisterFS(uint32_t handle, S_regFSData* fs);
int16_t qrtRenameObj(qrtRenameIn_t* in, qrtRenameOut_t* out);
int16_t qrtRCMsg(uint32_t handle, int16_t code, char* message);
int16_t qrtRCMsgEx(qrtRCMsgIn_t* in, qrtRCMsgOut_t* out);
int16_t qrtSetAccess(uint32_t handle, qrtAccessType accessType, S_qrtObjName* objName,
                     char* node, char* owner);
int16_t qrtSendData(uint32_t handle, DataBlk* block);
int16_t qrtSendObj(uint32_t handle, qrtSendType sendType, void* sendBuff, S_qrtObjName* objName,
                   ObjAttr* attr, DataBlk* block);
int16_t qrtSetUp(int mode, S_envSetUp* env);
int16_t qrtTerminate(uint32_t handle);
int16_t qrtUpdateFS(uint32_t handle, char* fsName, S_qrtFSUpd* update, uint32_t action);
int16_t qrtUpdateObj(uint32_t handle, qrtSendType sendType, void* sendBuff, S_qrtObjName* objName,
                     ObjAttr* attr, uint32_t action);

/* Function-pointer types of the entry points, for the engine's run-time binding. */
typedef int16_t (*qrtBeginGetData_t)(uint32_t, int, qrtGetType, qrtGetList*);
typedef int16_t (*qrtBeginQuery_t)(uint32_t, qrtQueryType, void*);
typedef int16_t (*qrtBeginTxn_t)(uint32_t);
typedef int16_t (*qrtBindMC_t)(uint32_t, S_qrtObjName*, qrtSendType, mcBindKey*);
typedef int16_t (*qrtChangePW_t)(uint32_t, char*, char*);
typedef int16_t (*qrtCleanUp_t)(int);
typedef void    (*qrtCreateDesKeyEx_t)(unsigned int*, char*);
typedef void    (*qrtDecryptEx_t)(unsigned int*, char*, char*);
typedef int16_t (*qrtDeleteAccess_t)(uint32_t, uint32_t);
typedef int16_t (*qrtDeleteFS_t)(uint32_t, char*, unsigned char);
typedef int16_t (*qrtDeleteObj_t)(uint32_t, qrtDelType, qrtDelInfo);
typedef void    (*qrtEncryptEx_t)(unsigned int*, char*, char*);
typedef int16_t (*qrtEndGetData_t)(uint32_t);
typedef int16_t (*qrtEndGetObj_t)(uint32_t);
typedef int16_t (*qrtEndQuery_t)(uint32_t);
typedef int16_t (*qrtEndSendObj_t)(uint32_t);
typedef int16_t (*qrtEndSendObjEx_t)(qrtEndSendObjExIn_t*, qrtEndSendObjExOut_t*);
typedef int16_t (*qrtEndTxn_t)(uint32_t, unsigned char, uint16_t*);
typedef int16_t (*qrtEndTxnEx_t)(qrtEndTxnExIn_t*, qrtEndTxnExOut_t*);
typedef int16_t (*qrtGetData_t)(uint32_t, DataBlk*);
typedef int16_t (*qrtGetNextQObj_t)(uint32_t, DataBlk*);
typedef int16_t (*qrtGetObj_t)(uint32_t, dsStruct64_t*, DataBlk*);
typedef int16_t (*qrtGroupHandler_t)(qrtGroupHandlerIn_t*, qrtGroupHandlerOut_t*);
typedef int16_t (*qrtInit_t)(uint32_t*, qrtApiVersion*, char*, char*, char*, char*, char*, char*);
typedef int16_t (*qrtInitEx_t)(uint32_t*, qrtInitExIn_t*, qrtInitExOut_t*);
typedef int16_t (*qrtLogEventEx_t)(uint32_t, qrtLogExIn_t*, qrtLogExOut_t*);
typedef int16_t (*qrtQueryAccess_t)(uint32_t, qryRespAccessData**, uint16_t*);
typedef void    (*qrtQueryApiVersion_t)(qrtApiVersion*);
typedef void    (*qrtQueryApiVersionEx_t)(qrtApiVersionEx*);
typedef int16_t (*qrtQueryCliOptions_t)(optStruct*);
typedef int16_t (*qrtQuerySessInfo_t)(uint32_t, ApiSessInfo*);
typedef int16_t (*qrtQuerySessOptions_t)(uint32_t, optStruct*);
typedef int16_t (*qrtRegisterFS_t)(uint32_t, S_regFSData*);
typedef int16_t (*qrtRenameObj_t)(qrtRenameIn_t*, qrtRenameOut_t*);
typedef int16_t (*qrtRCMsg_t)(uint32_t, int16_t, char*);
typedef int16_t (*qrtRCMsgEx_t)(qrtRCMsgIn_t*, qrtRCMsgOut_t*);
typedef int16_t (*qrtSetAccess_t)(uint32_t, qrtAccessType, S_qrtObjName*, char*, char*);
typedef int16_t (*qrtSendData_t)(uint32_t, DataBlk*);
typedef int16_t (*qrtSendObj_t)(uint32_t, qrtSendType, void*, S_qrtObjName*, ObjAttr*, DataBlk*);
typedef int16_t (*qrtSetUp_t)(int, S_envSetUp*);
typedef int16_t (*qrtTerminate_t)(uint32_t);
typedef int16_t (*qrtUpdateFS_t)(uint32_t, char*, S_qrtFSUpd*, uint32_t);
typedef int16_t (*qrtUpdateObj_t)(uint32_t, qrtSendType, void*, S_qrtObjName*, ObjAttr*, uint32_t);

/* The 43 entry points in the order the engine resolves them, as one list: X(name) for each. */
#define QRT_FOR_EACH_ENTRY_POINT(X)                                                                \
    X(qrtBeginGetData) X(qrtBeginQuery) X(qrtBeginTxn) X(qrtBindMC) X(qrtChangePW) X(qrtCleanUp)  \
    X(qrtCreateDesKeyEx) X(qrtDecryptEx) X(qrtDeleteAccess) X(qrtDeleteFS) X(qrtDeleteObj)        \
    X(qrtEncryptEx) X(qrtEndGetData) X(qrtEndGetObj) X(qrtEndQuery) X(qrtEndSendObj)              \
    X(qrtEndSendObjEx) X(qrtEndTxn) X(qrtEndTxnEx) X(qrtGetData) X(qrtGetNextQObj) X(qrtGetObj)   \
    X(qrtGroupHandler) X(qrtInit) X(qrtInitEx) X(qrtLogEventEx) X(qrtQueryAccess)                 \
    X(qrtQueryApiVersion) X(qrtQueryApiVersionEx) X(qrtQueryCliOptions) X(qrtQuerySessInfo)       \
    X(qrtQuerySessOptions) X(qrtRegisterFS) X(qrtRenameObj) X(qrtRCMsg) X(qrtRCMsgEx)             \
    X(qrtSetAccess) X(qrtSendData) X(qrtSendObj) X(qrtSetUp) X(qrtTerminate) X(qrtUpdateFS)       \
    X(qrtUpdateObj)

#define QRT_ENTRY_POINT_COUNT 43
#define QRT_ENTRY_POINT_NAME_(name) #name,
/* The names as a list of string literals, for an array initializer. */
#define QRT_ENTRY_POINT_NAMES QRT_FOR_EACH_ENTRY_POINT(QRT_ENTRY_POINT_NAME_)

#ifdef __cplusplus
}
#endif

/* ---- Layout checks of the records without pointers --------------------------------------- */
#ifdef __cplusplus
#define APIKV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define APIKV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
APIKV_STATIC_ASSERT(sizeof(dsStruct64_t) == 8, "dsStruct64_t");
APIKV_STATIC_ASSERT(sizeof(qrtDate) == 8, "qrtDate");
APIKV_STATIC_ASSERT(sizeof(S_qrtObjName) == 2308, "S_qrtObjName");
APIKV_STATIC_ASSERT(sizeof(qrtApiVersionEx) == 16, "qrtApiVersionEx");
APIKV_STATIC_ASSERT(sizeof(ApiSessInfo) == 1740, "ApiSessInfo");
APIKV_STATIC_ASSERT(offsetof(ApiSessInfo, hldelim) == 138, "ApiSessInfo.hldelim");
APIKV_STATIC_ASSERT(offsetof(ApiSessInfo, maxBytesPerTxn) == 144, "ApiSessInfo.maxBytesPerTxn");
APIKV_STATIC_ASSERT(offsetof(ApiSessInfo, maxObjPerTxn) == 148, "ApiSessInfo.maxObjPerTxn");
APIKV_STATIC_ASSERT(offsetof(ApiSessInfo, configfile) == 280, "ApiSessInfo.configfile");
APIKV_STATIC_ASSERT(offsetof(ApiSessInfo, dfltMCName) == 1632, "ApiSessInfo.dfltMCName");
APIKV_STATIC_ASSERT(offsetof(ApiSessInfo, adsmServerName) == 1668, "ApiSessInfo.adsmServerName");
APIKV_STATIC_ASSERT(offsetof(optStruct, serverAddress) == 2627, "optStruct.serverAddress");
APIKV_STATIC_ASSERT(offsetof(optStruct, nodeName) == 3652, "optStruct.nodeName");
APIKV_STATIC_ASSERT(offsetof(optStruct, passwordAccess) == 3728, "optStruct.passwordAccess");
APIKV_STATIC_ASSERT(sizeof(qrtInitExOut_t) == 80, "qrtInitExOut_t");
APIKV_STATIC_ASSERT(sizeof(qrtEndTxnExIn_t) == 12, "qrtEndTxnExIn_t");
APIKV_STATIC_ASSERT(sizeof(qrtEndTxnExOut_t) == 16, "qrtEndTxnExOut_t");
APIKV_STATIC_ASSERT(sizeof(qrtEndSendObjExIn_t) == 8, "qrtEndSendObjExIn_t");
APIKV_STATIC_ASSERT(sizeof(qrtEndSendObjExOut_t) == 36, "qrtEndSendObjExOut_t");
APIKV_STATIC_ASSERT(offsetof(qrtEndSendObjExOut_t, encryptionType) == 32, "qrtEndSendObjExOut_t.encryptionType");
APIKV_STATIC_ASSERT(offsetof(qrtEndSendObjExOut_t, totalBytesSent) == 4, "totalBytesSent");
APIKV_STATIC_ASSERT(offsetof(qrtEndSendObjExOut_t, objCompressed) == 12, "objCompressed");
APIKV_STATIC_ASSERT(offsetof(qrtEndSendObjExOut_t, totalCompressSize) == 16, "totalCompressSize");
APIKV_STATIC_ASSERT(offsetof(qrtEndSendObjExOut_t, totalLFBytesSent) == 24, "totalLFBytesSent");
APIKV_STATIC_ASSERT(offsetof(qrtEndTxnExIn_t, vote) == 8, "qrtEndTxnExIn_t.vote");
APIKV_STATIC_ASSERT(offsetof(qrtEndTxnExOut_t, groupLeaderObjId) == 4, "qrtEndTxnExOut_t.groupLeaderObjId");
APIKV_STATIC_ASSERT(offsetof(qrtInitExOut_t, serverVer) == 72, "qrtInitExOut_t.serverVer");
APIKV_STATIC_ASSERT(offsetof(qrtApiVersionEx, subLevel) == 8, "qrtApiVersionEx.subLevel");
APIKV_STATIC_ASSERT(offsetof(qrtGroupHandlerIn_t, groupType) == 8, "qrtGroupHandlerIn_t.groupType");
APIKV_STATIC_ASSERT(offsetof(qrtGroupHandlerIn_t, leaderObjId) == 12, "qrtGroupHandlerIn_t.leaderObjId");
APIKV_STATIC_ASSERT(offsetof(qrtLogExIn_t, severity) == 4, "qrtLogExIn_t.severity");
APIKV_STATIC_ASSERT(offsetof(qrtLogExIn_t, appMsgID) == 8, "qrtLogExIn_t.appMsgID");
APIKV_STATIC_ASSERT(offsetof(qrtLogExIn_t, logType) == 16, "qrtLogExIn_t.logType");
APIKV_STATIC_ASSERT(offsetof(ObjAttr, objInfoLength) == 80, "ObjAttr.objInfoLength");
APIKV_STATIC_ASSERT(offsetof(S_envSetUp, argv) == 3848, "S_envSetUp.argv (3844 with 32-bit pointers)");
APIKV_STATIC_ASSERT(sizeof(qrtFSAttr) == 504, "qrtFSAttr");
APIKV_STATIC_ASSERT(sizeof(S_qryRespBackupData) == 3056, "S_qryRespBackupData");
APIKV_STATIC_ASSERT(offsetof(S_qryRespBackupData, copyGroup) == 2312, "copyGroup");
APIKV_STATIC_ASSERT(offsetof(S_qryRespBackupData, objId) == 2412, "objId");
APIKV_STATIC_ASSERT(offsetof(S_qryRespBackupData, objState) == 2429, "objState");
APIKV_STATIC_ASSERT(offsetof(S_qryRespBackupData, insDate) == 2430, "insDate");
APIKV_STATIC_ASSERT(offsetof(S_qryRespBackupData, objInfo) == 2448, "objInfo");
APIKV_STATIC_ASSERT(offsetof(S_qryRespBackupData, restoreOrderExt) == 2704, "restoreOrderExt");
APIKV_STATIC_ASSERT(offsetof(S_qryRespBackupData, sizeEstimate) == 2724, "sizeEstimate");
APIKV_STATIC_ASSERT(sizeof(S_qryARespBackupData) == 2680, "S_qryARespBackupData");
APIKV_STATIC_ASSERT(sizeof(S_qryRespFSData) == 1604, "S_qryRespFSData");
APIKV_STATIC_ASSERT(offsetof(S_qryRespFSData, fsType) == 1027, "fsType");
APIKV_STATIC_ASSERT(offsetof(S_qryRespFSData, backStartDate) == 1580, "backStartDate");
APIKV_STATIC_ASSERT(offsetof(S_qryRespFSData, backCompleteDate) == 1588, "backCompleteDate");
APIKV_STATIC_ASSERT(sizeof(S_qryRespMCDetailData) == 460, "S_qryRespMCDetailData");

#endif /* APIKV_H */
