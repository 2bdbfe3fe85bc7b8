// Backup queries: the database backup query. Asks the storage server which backup versions of
// mail databases exist for a list of database specifications and answers one entry per
// backup version: the database object, carrying the object id and restore order of the data
// object that holds its bytes. With query type 2 the same request lists log objects.
#pragma once

#include <cstddef>

#include "agent/linkedlist.h"
#include "agent/options.h"
#include "common/ut/date.h"
#include "formats/objnames.h"
#include "storage/querybackup.h"

// Query types.
constexpr int kQueryTypeDatabases = 1;
constexpr int kQueryTypeLogs = 2;

// Sizes of the request's texts.
constexpr size_t kQueryServerNameSize = 65;   // mail-server name, at most 64 characters
constexpr size_t kQueryFsTypeSize = 35;       // "API:" + file-space type
constexpr size_t kQuerySpecSize = 2304;       // one specification (dbInfo_s, logInfo_s)
constexpr size_t kQueryNamesTextMax = 2302;   // the names text of messages 5811 and 5812

// Extension given to a database name without one (the data object's low-level suffix,
// LL_DB_DATA_KEY, is one of the object names').
constexpr const char* DEFAULT_KYV_DB_FILE_EXTENSION = ".qfb";
constexpr char VORN_QUERY_WILDCARD_CHARACTER = '*';

// Which specification produced which query name, so that names the storage server did not
// find are reported as the caller's specifications.
struct objFilespecMap_s {
    S_qrtObjName objName;         // the query name
    char fileSpec[kQuerySpecSize];  // its specification; empty for data-object names
    int bPaired;                  // 1: the name pattern was queried under two names
};
static_assert(sizeof(objFilespecMap_s) == 4616, "objFilespecMap_s is 4616 bytes");
typedef CLinkedList<objFilespecMap_s> objFilespecList_t;

// Appends one record (fileSpec null: empty). 0, or 102 when memory is exhausted.
int mapFilespecToObj(objFilespecList_t* map, const S_qrtObjName& objName, const char* fileSpec, int bPaired);

// Translates names (query names, each high-level name directly followed by its low-level name,
// separated by ",") into the specifications that produced them, separated by ",", in out
// (outSize bytes, emptied first). A specification queried under two names is reported only
// when both are unmatched next to each other; data-object names report nothing; a
// specification that would not fit is left out. Always 0.
int mapObjToFilespec(objFilespecList_t* map, const char* names, char* out, unsigned int outSize);

// Appends name to the names text of messages 5811 and 5812 in out[size], preceded by "," when
// the text is not empty, only when the text stays within 2302 characters with it (a name that
// does not fit is left out; the caller goes on with the next).
void appendNamesText(char* out, size_t size, const char* name);

// DKyvQueryBackupEri: the database backup query (see the file comment). Runs on the caller's
// thread; cancellation is the cancel integer the storage query checks. Created on the stack:
// the destructor is not virtual.
//
// Ownership: the caller owns the list of name patterns, the result list (which must be given)
// and its elements, and the dates, and keeps them alive until the request is destroyed. A run
// empties the result list first (through the list's release function).
//
// Result entries (query type 1): database objects with their object-information record
// decoded in place (dbObjInfo_s, bIsPicked 0), each with the object id and restore order of
// its data object: the object whose low-level name is exactly the database object's followed
// by ".DATA", in the same file space and high-level name, with the same backup time. Database
// objects without such a data object and data objects without a database object are dropped.
class DKyvQueryBackupEri : public DQrtQueryBackupEri {
public:
    // The caller's session: its status, handle, cancel integer and session information.
    // server is required (at most 64 characters; a longer one makes the run fail with 419).
    // allStates 1: active and inactive versions, otherwise active only. subdirs 1: every
    // specification is also queried below its directory. queryType 1 databases, 2 logs.
    // firstDate/secondDate: the log query's day filter (may be null). pointInTime: the
    // versions active then (may be null). compare: the final order (may be null). gui 1: one
    // entry per directory (plug-in listing).
    DKyvQueryBackupEri(DQrtApiStatus* status, unsigned int handle, char* server, CLinkedList<dbInfo_s>* specs,
                       int allStates, int subdirs, int queryType, nfDate* firstDate, nfDate* secondDate,
                       CLinkedList<S_qryRespBackupData>* results, int* cancel, ApiSessInfo* sessInfo,
                       qrtDate* pointInTime, int (*compare)(S_qryRespBackupData*, S_qryRespBackupData*), int gui);
    // Own session, logged on in SetupEnvironment with the logon values; run it through
    // ProcessRequest. A null or empty server name asks for the mail server's own name; when
    // that cannot be had the name stays empty (file space "/.KYVDBS").
    DKyvQueryBackupEri(QrtApiLogonInfo_t* logon, char* server, CLinkedList<dbInfo_s>* specs, int allStates,
                       int subdirs, int queryType, nfDate* firstDate, nfDate* secondDate,
                       CLinkedList<S_qryRespBackupData>* results, qrtDate* pointInTime,
                       int (*compare)(S_qryRespBackupData*, S_qryRespBackupData*), int gui);
    // Releases the query names and the data objects set aside; nothing of the caller's.
    ~DKyvQueryBackupEri();

    // 0, or 419 (no text) for a query type other than 1 or 2, no session information or an
    // empty (or missing) specification list.
    int PreConditionCheck();

    // Runs the query. Returns 0 with at least one result, or:
    // 113 no file space of the server (message 5809 for databases, 5810 for logs, insert the
    //     server name);
    // 112 no backup found or no usable file space (message 5811 / 5812, inserts: the
    //     specifications and the server name);
    // 419 (message 3) an incomplete request, or the one-entry-per-directory mode with
    //     anything but the one specification "*" and sub-directories (results stay paired);
    // 1316 / 1317 a specification whose names do not fit (its catalog text; nothing queried);
    // 102 memory exhausted; 418, 415 and the other codes of the storage query with its text.
    // After a run the not-found text (GetNotFoundText) lists, separated by ",", the
    // specifications that matched no backup (query type 1).
    int ProcessRequestDetails() override;

    // The storage query's hook, once per response (see the class comment). Type 1: a data
    // object (low-level name longer than ".DATA" and ending in it) is decoded and set aside
    // (answer 0), or kept when it cannot be copied (102); a database object is decoded and kept
    // (601). Type 2: the log record is decoded; kept (601) unless the day filter drops it (0).
    int ProcessQueryData(S_qryRespBackupData* resp) override;

    // The query names of the last run (for callers and tests).
    const CLinkedList<S_qrtObjName>& GetQueryNames() const { return m_objnameList; }
    const char* GetServerName() const { return m_serverName; }

protected:
    // Builds the query names of one specification into m_objnameList and records them in map.
    // 0, or the code of extractHl / extractLl / mapFilespecToObj.
    int buildQueryNames(const char* spec, char delimiter, objFilespecList_t& map);
    // Sets the message text of code on the way out (see ProcessRequestDetails); names is the
    // first insert of 5811 / 5812. Returns code.
    int setExitText(int code, const char* names);
    // The specifications of the list, separated by ",", as far as they fit 2302 characters.
    void specificationNames(char* out, size_t size) const;

    char m_serverName[kQueryServerNameSize];
    CLinkedList<dbInfo_s>* m_specListP;
    int m_bSubdirs;
    char m_fsname[QRT_MAX_FSNAME_LENGTH + 1];
    char m_fsType[kQueryFsTypeSize];
    CLinkedList<S_qryRespBackupData> m_dataObjList;
    CLinkedList<S_qrtObjName> m_objnameList;
    int (*m_compareFn)(S_qryRespBackupData*, S_qryRespBackupData*);
    int m_queryType;
    int m_bGuiQuery;
    nfDate* m_fromDateP;
    nfDate* m_toDateP;

private:
    // The one-entry-per-directory mode's checks: one specification, the bare "*" with
    // sub-directories, and a server name.
    bool guiModeAccepted() const;
    void init(const char* server, CLinkedList<dbInfo_s>* specs, int subdirs, int queryType, nfDate* firstDate,
              nfDate* secondDate, int (*compare)(S_qryRespBackupData*, S_qryRespBackupData*), int gui);
};

// The answer of ProcessQueryData that keeps a response.
constexpr int kQueryDataKeep = 601;
