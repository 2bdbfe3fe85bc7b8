// Mail-server and database records: what the system knows about the mail server
// (KyvServerInfo_t) and about each of its databases (KyvDbInfo_t). The discovery fills them;
// backup, restore, the data mover and the engine interface read them.
#pragma once

#include <cstdint>

#include "telva.h"

constexpr int kKyvServerNameLength = 64;  // common name, without terminator
constexpr int kKyvBuildTextSize = 13;

// The mail server's identity. Fixed size, no pointers; owned by the caller (usually inside its
// request object), overwritten by the discovery each time it is asked.
struct KyvServerInfo_t {
    char serverName[kKyvServerNameLength + 1];  // common name: the full name after "CN=", up to "/"
    char buildText[kKyvBuildTextSize];          // "unknown", "1.0" ... "5.0", or four numbers
    uint16_t buildNumber;
    uint16_t logStyle;          // 0 circular, 1 archival, 5119 not logging
    int32_t rv5Enabled;         // 1 when the server keeps databases in RV5
    char rv5Database[256];      // ini "RV5DATABASE"
    char rv5Instance[256];      // ini "RV5INSTANCE"
    char rv5WorkDatabase[256];  // the RV5 database the relational-store operations use
};
static_assert(sizeof(KyvServerInfo_t) == 856, "KyvServerInfo_t layout");

// One database (or directory) of the mail server. Heap record, zero-filled when made; every
// text member is a separate heap text owned by the record (agtMalloc family), released with
// freeKyvDbInfo. The text members are native pointers (8 bytes here).
struct KyvDbInfo_t {
    int32_t bOpenFailed;  // 1 on an entry for a database that failed to open or read
    char* relativeName;   // canonical path (relative to the data directory)
    char* physicalName;   // expanded path
    char* dbTitle;        // null when the database has no title
    TSTAMP modifiedTime;  // the later of the two modification times
    char* modifiedText;
    uint32_t sizeKB;
    int32_t bLogged;       // 1 logged, 0 not, 2 not determined
    UNIVERSALDOCID dbIId;  // database instance identifier, in the mail server's layout
    int32_t bDirectory;    // 1 for a directory entry
    int32_t actionRc;      // result of the last action on the database
    int32_t bRetry;        // set when a backup queues the database a second time
    int32_t bIsRv5;        // 1 when the database is held in RV5
    char* rv5Group;        // RV5 table space; null unless bIsRv5
    uint32_t tableSpaceId;
    char* className;  // "Default" for an empty class; null unless bIsRv5
    char* errorText;  // failure entries: a copy of the message buffer
};

// Releases a record and every text it owns; a null record does nothing. Release callback of
// the engine's own CLinkedList<KyvDbInfo_t*> lists.
void freeKyvDbInfo(KyvDbInfo_t* record);

// Sets info->serverName from the server's full name as the key file gives it: the text after
// its first three characters (the "CN=" prefix), up to the first "/". Returns 0, 1111 when
// that leaves no name (a full name of three characters or fewer, or an empty common name),
// or 1198 when the common name is longer than 64 characters; serverName is then empty.
int setKyvServerName(KyvServerInfo_t* info, const char* fullName);
