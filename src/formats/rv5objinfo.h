// Stored formats: rv5ObjInfo_s, the object information of every RV5 backup group
// object (leaders and member mail databases) in the database file space "/" + server +
// ".KYVDBS". 244 bytes in the machine's byte order, except backupTime, whose year is big-endian
// (nfDate). Stored with the object for as long as the backup is kept; readers go by objKind.
// Beside it the log range of the RV5 inactivation report, which the engine hands to the
// command-line client and the plug-in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ut/date.h"
#include "formats/objinfo.h"
#include "formats/rv5group.h"
#include "telva.h"

// Kinds of group object (objKind), as the RV5 grouping of query answers reads them.
constexpr uint32_t kRv5ObjKindFull = RV5_KIND_FULL;              // 1: leader of a whole-database image
constexpr uint32_t kRv5ObjKindTableSpace = RV5_KIND_TABLESPACE;  // 2: leader of a table-space image
constexpr uint32_t kRv5ObjKindMember = RV5_KIND_MEMBER;          // 4: one mail database

// tsName of a whole-database leader and of the table-space leaders inside its image.
constexpr const char* kRv5FullTsName = "FULL RV5";
// Agent version written into every record: this system's 5.5.3.0 in the stored order of the
// other records' headers, the words 0, 5, 5, 3.
constexpr uint16_t kRv5AgentVersion[4] = {OBJINFO_AGENT_SUBLEVEL, OBJINFO_AGENT_RELEASE, OBJINFO_AGENT_VERSION,
                                          OBJINFO_AGENT_LEVEL};

// Longest database title kept at offset 140 (it runs over rv5DbName, tsClass and beyond).
constexpr size_t kRv5TitleSize = 104;

// clang-format off
#pragma pack(push, 4)
struct rv5ObjInfo_s {
    uint16_t agentVersion[4];    //   0 0, 5, 5, 3
    uint16_t vornApiVersion[3];  //   8 storage client API version, release, level
    uint16_t kyvoraRetVersion;   //  14 the mail server's build number
    uint16_t kyvoraLogType;      //  16 the mail server's transaction-log style
    char reserved1[8];           //  18
    nfDate backupTime;           //  26 local time the image was found on the storage server
    char reserved2[3];           //  33
    TSTAMP modifiedTime;         //  36 members: the database's modification time
    char reserved3[40];          //  44
    uint64_t objSize;            //  84 leaders: the image size; members: size in KB * 1024
    // In memory only (lists built from queries and from the RV5 pending file): restoreRc at
    // 100, bIsPicked at 104, bRestoredInto at 108, rv5RestoreKind at 112. Zero when stored.
    char reserved4[24];          //  92
    uint32_t offline;            // 116 1 when the image was not taken online
    char tsName[12];             // 120 table-space name, or "FULL RV5"
    uint32_t tsId;               // 132 table-space id of a table-space leader
    uint32_t objKind;            // 136 1, 2 or 4
    char rv5DbName[9];           // 140 leaders: RV5 database; members: the title starts here
    char tsClass[13];            // 149 the table space's class description
    char rv5Timestamp[15];       // 162 the image's timestamp (RV5 pending entries: rv5RestoreDbName)
    char reserved5[67];          // 177
};
#pragma pack(pop)
// clang-format on

static_assert(sizeof(rv5ObjInfo_s) == 244, "rv5ObjInfo_s is 244 bytes");
static_assert(offsetof(rv5ObjInfo_s, backupTime) == 26, "rv5ObjInfo_s layout");
static_assert(offsetof(rv5ObjInfo_s, modifiedTime) == 36, "rv5ObjInfo_s layout");
static_assert(offsetof(rv5ObjInfo_s, objSize) == 84, "rv5ObjInfo_s layout");
static_assert(offsetof(rv5ObjInfo_s, offline) == 116, "rv5ObjInfo_s layout");
static_assert(offsetof(rv5ObjInfo_s, tsName) == 120, "rv5ObjInfo_s layout");
static_assert(offsetof(rv5ObjInfo_s, tsId) == 132, "rv5ObjInfo_s layout");
static_assert(offsetof(rv5ObjInfo_s, objKind) == RV5_OBJINFO_KIND, "rv5ObjInfo_s layout");
static_assert(offsetof(rv5ObjInfo_s, rv5DbName) == RV5_OBJINFO_DBNAME, "rv5ObjInfo_s layout");
static_assert(offsetof(rv5ObjInfo_s, tsClass) == 149, "rv5ObjInfo_s layout");
static_assert(offsetof(rv5ObjInfo_s, rv5Timestamp) == RV5_OBJINFO_ALTDBNAME, "rv5ObjInfo_s layout");
static_assert(kRv5TitleSize == sizeof(rv5ObjInfo_s) - offsetof(rv5ObjInfo_s, rv5DbName), "title room");

// One log range of the RV5 inactivation report: archived RV5 logs that no RV5 backup needs any
// more (40 bytes; in memory only, handed to the engine's callers).
struct Rv5InactLogInfo_t {
    int32_t chain;           //  0 log chain; 0 for logs archived without a chain
    char firstLog[13];       //  4 lowest log of the range: "S" + seven digits
    char lastLog[15];        // 17 highest log of the range
    int32_t firstLogNumber;  // 32 number of the lowest log
    int32_t lastLogNumber;   // 36 number of the highest log
};
static_assert(sizeof(Rv5InactLogInfo_t) == 40, "Rv5InactLogInfo_t is 40 bytes");
static_assert(offsetof(Rv5InactLogInfo_t, lastLog) == 17, "Rv5InactLogInfo_t layout");
static_assert(offsetof(Rv5InactLogInfo_t, firstLogNumber) == 32, "Rv5InactLogInfo_t layout");
