// Agent framework: the option record of a run. One record carries the command id, every
// option and preference value, three optional dates and three lists; the engine's set-up
// fills it from defaults, the preferences file and the command line, in that order.
#pragma once

#include <cstdint>

#include "agent/linkedlist.h"
#include "agent/optsupport.h"
#include "common/ut/date.h"

// One database or directory specification (at most 2303 characters).
struct dbInfo_s {
    char name[2304];
};

// One log file name (at most 2303 characters).
struct logInfo_s {
    char name[2304];
};

// One RV5 container entry. Both fields are zero-filled before they are written; a node of
// exactly 12 or a path of exactly 256 characters carries no NUL, so readers take at most
// 12 and 256 characters.
struct containerInfo_s {
    char node[12];
    char path[256];
};

// Disk-usage thresholds of log archiving, in per cent.
struct threshold_s {
    int32_t high;
    int32_t low;
};

// The record is laid out in three parts, in this order: the texts and dates, the lists,
// the numbers and switches. The two outer parts are plain data, so they are reset and
// copied as a whole.
struct optionsTexts_s {
    char server[65] = {};
    char vornLogDir[2304] = {};
    char vornOptFile[2304] = {};
    char traceFile[2304] = {};
    char traceFlags[4862] = {};
    char vornNode[65] = {};
    char vornPassword[65] = {};
    char vornNewPassword[65] = {};
    char vornVerifyPassword[65] = {};
    char logFile[2304] = {};
    char into[2304] = {};
    char intoPath[2049] = {};
    char setValue[2304] = {};
    char language[26] = {};
    char configFile[2304] = {};
    char kyviDir[2304] = {};
    char kyvInstallPath[2304] = {};
    char rv5AltDbName[9] = {};
    char rv5Database[9] = {};
    char rv5Node[9] = {};
    char rv5User[256] = {};
    char rv5Password[256] = {};
    char rv5RestIntoPath[2049] = {};
    char rv5ContainerPath[257] = {};
    char rv5LogPath[2049] = {};
    char rv5LogTarget[2049] = {};
    char rv5ActText1[256] = {};
    char rv5ActText2[256] = {};
    char rv5ActText3[13] = {};
    char rv5OldPassword[65] = {};
    char rv5VerifyPassword[65] = {};
    char rv5NewPassword[65] = {};
    char* currentArg = nullptr;  // the argument being parsed, for error messages
    nfDate* pit = nullptr;       // null, or &pitValue
    nfDate* fromDate = nullptr;  // null, or &fromDateValue
    nfDate* toDate = nullptr;    // null, or &toDateValue
    nfDate pitValue = {};
    nfDate fromDateValue = {};
    nfDate toDateValue = {};
};

struct optionsLists_s {
    CLinkedList<dbInfo_s> dbList;
    CLinkedList<logInfo_s> logList;
    CLinkedList<containerInfo_s> containerList;
};

struct optionsValues_s {
    int32_t command = 0;
    threshold_s threshold = {};
    int32_t logPruneDays = 0;
    int32_t spareCommand = 0;
    uint32_t dateFormat = 0;
    uint32_t timeFormat = 0;
    uint32_t numberFormat = 0;
    uint32_t queryType = 0;
    uint32_t padPct = 0;
    int32_t statusInterval = 0;
    int32_t buffers = 0;
    int32_t bufferSize = 0;
    uint32_t traceMax = 0;
    uint32_t traceSegSize = 0;
    int32_t sessions = 0;
    int32_t waitTime = 0;
    uint32_t rv5BufferSize = 0;
    uint32_t rv5Buffers = 0;
    uint32_t rv5Parallelism = 0;
    int32_t rv5Sessions = 0;
    uint32_t txnByteLimit = 0;
    uint16_t txnGroupMax = 0;
    int32_t mountWait = 0;
    int32_t loggedOnly = 0;
    int32_t backupActiveLog = 0;
    int32_t logPrefetch = 0;
    int32_t applyLogs = 0;
    int32_t activate = 0;
    int32_t inactive = 0;
    int32_t isolate = 0;
    int32_t lockGroup = 0;
    int32_t logPruneGiven = 0;
    int32_t subDir = 0;
    int32_t quiet = 0;
    int32_t pick = 0;
    int32_t prepare = 0;
    int32_t redirect = 0;
    int32_t replace = 0;
    int32_t statistics = 0;
    int32_t online = 0;
    int32_t full = 0;
    int32_t inplace = 0;
    int32_t sourceDatabase = 0;
    int32_t detail = 0;
    int32_t rv5Replace = 0;
    int32_t rv5Parallel = 0;
    int32_t backupSwitch = 0;
    // Set only by the plug-in's request adapter (with SUBDir clear): the database query of a
    // backup also searches the sub-directories of the directories it lists.
    int32_t pluginRecursion = 0;
};

// The option record. Owned by the program that drives the engine; the lists own their
// elements (plain records, no release function). Not thread-safe.
struct optionsInfo_s : optionsTexts_s, optionsLists_s, optionsValues_s {
    // Empty lists, every other member zero; initializeOptions gives the defaults.
    optionsInfo_s() = default;
    // Deep copy, as operator=.
    optionsInfo_s(const optionsInfo_s& from);
    // Clears the password fields and frees every element of containerList, logList and
    // dbList (through the lists). So no copy of the record, the parser's scratch copies
    // included, leaves a password behind in freed memory.
    ~optionsInfo_s();
    // Copies every member; the lists are deep-copied and a present date refers to this
    // record's own date value. Returns the target.
    optionsInfo_s& operator=(const optionsInfo_s& from);
};

// Command id of HELP, the default command.
constexpr int32_t kCommandHelp = 34;

// Resets the record to the engine's defaults (leftover list elements are freed first).
// Always returns 0.
int initializeOptions(optionsInfo_s& options);
// Clears every password field of the record (storage and RV5, current, new and verify) in a
// way the compiler keeps.
void clearOptionSecrets(optionsInfo_s& options);
