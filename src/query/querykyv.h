// Database discovery: DKyvQueryEri, the request through which the rest of the system learns
// about the mail server: its identity (KyvServerInfo_t), the directory of its transaction log,
// and the sorted, duplicate-free list of the databases that match a list of specifications
// (KyvDbInfo_t records), filtered by log state and database kind.
//
// A run does each of the three tasks only when the caller gave the place for its result.
// Callers run it whole through ProcessRequest (the request initialises and ends the mail
// runtime on the calling thread), or call ProcessRequestDetails alone on a thread whose
// runtime they initialised. One object serves one run; it runs on the caller's thread and
// polls the cancel integer (415 when it is 1).
#pragma once

#include <cstddef>

#include "agent/baseeri.h"
#include "agent/linkedlist.h"
#include "agent/options.h"
#include "mailapi/kyvapi.h"
#include "mailapi/kyvinfo.h"

// Query types: what a directory search lists (any other value: databases only).
constexpr int AGTQUERY_FIND_ALL = 1;
constexpr int AGTQUERY_FIND_DBS_ONLY = 2;
constexpr int AGTQUERY_FIND_DIRS_ONLY = 3;

// Log filters (any other value: no filter).
constexpr int KYV_LOGFILTER_ALL = 1;
constexpr int KYV_LOGFILTER_LOGGED_ONLY = 2;
constexpr int KYV_LOGFILTER_UNLOGGED_ONLY = 3;

// Database kinds (any other value: no kind filter).
constexpr int KYV_DBKIND_QFB = 1;        // databases kept in QFB files; RV5-held ones left out
constexpr int KYV_DBKIND_RV5 = 2;        // RV5-held databases only
constexpr int KYV_DBKIND_RV5GROUPS = 3;  // every specification names RV5 groups
constexpr int KYV_DBKIND_ANY = 4;

// The request's message buffer (a caller's buffer must be as large); mail-server texts are
// written into it with a limit of kKyvQueryMailTextSize.
constexpr size_t kKyvQueryMsgSize = 4862;
constexpr size_t kKyvQueryMailTextSize = 4861;
// The full path of one name pattern: the data directory, "/" and the pattern.
constexpr size_t kKyvQueryPathSize = 1025;
// The list of specifications for which nothing was found.
constexpr size_t kKyvQueryUnmatchedSize = 2303;
// Smallest buffer of the log-path form.
constexpr int kKyvLogPathMinSize = 256;

// The message callback that the list forms accept (and never call).
typedef int (*KyvQueryMsgCallback)(short, int, char*, char*, char*, unsigned int, char*);

class DKyvQueryEri;

// The directory search's callback (context: the request). 0 continues the search, 415 stops
// it (the request was cancelled); the match handlers' own results are not passed on.
STATUS processQFBSearchMatch(void* request, FIND_MATCH* match, FIELD_TABLE* summary);
// One directory entry of a search: appends its record (bDirectory 1). 0, 415, 1112 (no
// "$Path"), 416, 102, or the open's agent code.
int processQFBSearchMatchDirectory(DKyvQueryEri* request, FIELD_TABLE* summary);
// One database entry of a search: when its name matches the request's pattern, opens it,
// applies the log filter, reads its attributes, applies the kind filter and appends its
// record. A database that cannot be opened becomes a failure entry (bOpenFailed 1) and 416,
// and so does one refused by checkName (its name before the open, the file the mail server
// names for it after) or whose full path the mail server's interface does not carry; one whose
// name names no file after all is no match. 0, 415, 1112, 416 or 102.
int processQFBSearchMatchDatabase(DKyvQueryEri* request, FIELD_TABLE* summary, int rv5Enabled);

// Not thread-safe: one run at a time, on the caller's thread.
class DKyvQueryEri : public DBaseQueryEri {
public:
    // List form: own status object, own message buffer, own cancel flag, no recursion flag, no
    // log path. The int, the three texts (RV5 user, RV5 password, preferences file) and the
    // callback are accepted for the callers that pass them, but never read, traced or kept.
    DKyvQueryEri(CLinkedList<dbInfo_s>* specs, KyvServerInfo_t* serverInfo, CLinkedList<KyvDbInfo_t*>* results,
                 int bSubDir, int logFilter, int queryType, int dbKind, int unusedFlag, const char* rv5User,
                 const char* rv5Password, const char* prefsFile, KyvQueryMsgCallback msgCallback);
    // Status form: the caller's status object (required, not owned), cancel integer (null: the
    // own flag) and message buffer of kKyvQueryMsgSize bytes (null: the own buffer); the
    // accepted-but-unused values as in the list form.
    DKyvQueryEri(DKyvApiStatus* status, CLinkedList<dbInfo_s>* specs, KyvServerInfo_t* serverInfo,
                 CLinkedList<KyvDbInfo_t*>* results, int bSubDir, int logFilter, int* cancel, int queryType,
                 int dbKind, int unusedFlag, const char* rv5User, const char* rv5Password, const char* prefsFile,
                 KyvQueryMsgCallback msgCallback, char* msgBuffer, int bRecurse);
    // Log-path form: the transaction-log directory into logPath[nLogPathBufferSize] (at least
    // 256, asserted). A null status makes the request use its own.
    DKyvQueryEri(DKyvApiStatus* status, char* logPath, int nLogPathBufferSize, char* msgBuffer, int* cancel);
    // With its own status object, first writes that object's API time to the trace.
    ~DKyvQueryEri();

    // Loads the mail library (once per process) and initialises the mail runtime for this
    // request. 0; the loader's code with the catalog text (insert "libtelva.so"); an agent code
    // of the initialisation with its catalog text; 416 with the mail server's text.
    int SetupEnvironment() override;
    // Ends the runtime's initialisation. Always 0.
    int CleanupEnvironment() override;
    // Runs the tasks asked for. Returns 0 (the message buffer then empty, or listing the
    // specifications that matched nothing, each followed by a blank) or the first failure
    // with its text in the message buffer: 415 cancelled; the server name's, RV5 settings'
    // or directory open's agent code; 1101 no data directory; 416 a mail call; 1119
    // "TRANSLOG_Path" not set; 1702 the log path does not fit the caller's buffer; 419 a
    // result list without a specification list or server record; 1108 nothing matched; 402 a
    // specification failed (the text tells why; a specification too long for the path buffer
    // is refused this way, with message 5151).
    // The result list keeps the records added before a failure; the caller releases them.
    int ProcessRequestDetails() override;

    // The specifications without wildcards ("*", "?") that matched no database, each followed
    // by a blank: looked up alone, or searched for through the folders (sub-directory flag);
    // kept whatever the run's result (also with 1108), empty before a run. Patterns that
    // matched nothing are not among them.
    const char* namedUnmatched() const { return m_namedUnmatched; }

    // The server record's rv5Enabled (a server record must have been given).
    int getIsRv5Enabled() const { return m_pServerInfo->rv5Enabled; }
    DKyvApiStatus* getKyvApiStatusObjP() const { return m_pApiStatus; }

    // ---- Handlers of one specification (called by ProcessRequestDetails) -----------------
    // One database: fullPath is the data directory, "/" and spec. 0 (record added or filtered
    // out, or a failure entry added for a name checkName refuses, before the open or for the
    // file the mail server names, or whose full path the mail server's interface does not
    // carry), 259 nothing of that name (also a name too long for the interface that names no
    // file), 416 (a failure entry with actionRc 513 added, its text
    // the mail text of 513 and message 5114 naming the file: a relative specification names a
    // file that is not a database), or the reader's failure code.
    int processDatabase(const char* fullPath, const char* spec, int rv5Enabled);
    // A directory search for the pattern after the last "/" of fullPath. 0, 416 (the search
    // failed or was stopped), 1101, or the directory open's code (259: no such directory,
    // also one whose path is too long for the mail server's interface and names nothing).
    int processDirectory(const char* fullPath);
    // The RV5-held databases of the groups named by spec ("class pattern/group pattern").
    // 0, 259 (the listing is empty), 416, or the last entry's code.
    int processRv5Group(const char* spec);
    // One database of an RV5 group listing: its record, or a failure entry (actionRc 408) when
    // its attributes cannot be read (402 or 1199 when checkName refuses its name or file);
    // left out when its class or group does not match.
    int processQFBRV5Database(const char* name, const char* classPattern, const char* groupPattern);

    // ---- The attribute reader ------------------------------------------------------------
    // Reads an open database's names, title, RV5 placement (rv5Enabled 1), modification time
    // (the later of the two stamps) and its text, size and log information into record. 0,
    // 415, 416 (mail text), 102, or 1199 (message 5199 naming the path the database was opened
    // by) when its full path is longer than the mail server's interface carries; texts read
    // before a failure stay in the record.
    int getDatabaseAttributes(DHANDLE handle, KyvDbInfo_t* record, TSTAMP modifiedTime1, TSTAMP modifiedTime2,
                              int rv5Enabled);
    // The same after opening path as a database (closed again). An open failure returns its
    // code: an agent code with its catalog text, a mail-server status with the mail text and
    // message 5114.
    int getDatabaseAttributes(const char* path, KyvDbInfo_t* record, int rv5Enabled);
    // The same on an open database, reading its modification times first.
    int getDatabaseAttributes(DHANDLE handle, KyvDbInfo_t* record, int rv5Enabled);
    // From the summary values of a search entry, without opening anything ("$Length" in
    // bytes, rounded up to kilobytes); bLogged 2 (not determined). 0, 415 or 102.
    int getDatabaseAttributes(KyvDbInfo_t* record, FIELD_TABLE* summary, int unused);

private:
    friend STATUS processQFBSearchMatch(void*, FIND_MATCH*, FIELD_TABLE*);
    friend int processQFBSearchMatchDirectory(DKyvQueryEri*, FIELD_TABLE*);
    friend int processQFBSearchMatchDatabase(DKyvQueryEri*, FIELD_TABLE*, int);

    void init(DKyvApiStatus* status, char* msgBuffer);
    int serverInformation();
    int transactionLogPath();
    int databaseList(char* unmatched);

    // Texts into the message buffer; each returns rc (416 for mailText).
    int rcText(int rc, const char* insert = nullptr);
    int mailText(int code, const char* call = "");
    // The mail text of code with catalog message `message` (insert path) over its line end.
    int mailTextWith(int code, int message, const char* path);
    // The failure of KyvoraOpen: an agent code with its catalog text (insert path; a directory's
    // path too long for the mail server's interface with message 5154, or 5155 and its length
    // where only the interface's encoding makes it longer), a mail status with
    // mailTextWith(message). Returns code.
    int openFailureText(int code, RC_TYPE origin, int message, const char* path);
    // The data directory into dir[kKyvQueryPathSize]; false when the server has none.
    bool dataDirectory(char* dir);
    // Appends record to the result list; on failure releases it, text of 102, returns 102.
    int appendRecord(KyvDbInfo_t* record);
    // Makes record a failure entry (bOpenFailed 1) named name with actionRc, keeping a copy
    // of the message buffer as its errorText when withText, and appends it.
    int appendFailureEntry(KyvDbInfo_t* record, const char* name, int actionRc, bool withText);
    // A zero-filled record (agtCalloc), or null with the text of 102.
    KyvDbInfo_t* newRecord();
    // How path, a name handed to the mail server (a relative one lies in the data directory),
    // stands. kRefused: a failure entry named name was appended (the backups send nothing of
    // it), its text a copy of the message buffer's: 1199 with message 5199 (5156 with the
    // length where only the interface's encoding makes it longer) naming name when its full
    // path is longer than the mail server's interface carries (kKyvPathCarried) and names a
    // file; 102 when that cannot be measured; and for a run that stays root's, which takes a
    // database only where root alone may change it (agent/rootonlytext.h), 402 with message
    // 5782 naming path when path or the file it names is not root's alone. kNoFile: its full
    // path is longer than the interface carries and names nothing (namesNoFile): it matches
    // nothing, whatever its length, and nothing is appended. kTaken otherwise.
    enum class NameCheck { kTaken, kRefused, kNoFile };
    NameCheck checkName(const char* path, const char* name);
    // Replaces *field with a heap copy (agtMalloc) of the first length bytes of text
    // (terminated). 0, or 102 when it cannot be allocated (*field then unchanged).
    static int setText(char** field, const char* text, size_t length);
    static int setText(char** field, const char* text);
    bool cancelled() const { return GetCancelStatus() == 1; }
    // The start of each search-entry handler: not cancelled, and the entry's "$Path" into
    // path[1025]. 0, or the code with its text in the message buffer.
    int entryPath(FIELD_TABLE* summary, char* path);

    CLinkedList<dbInfo_s>* m_pDbSpecList = nullptr;
    int m_bSubDir = 0;
    int m_bRecurse = 0;
    KyvServerInfo_t* m_pServerInfo = nullptr;
    DKyvApiStatus* m_pApiStatus = nullptr;
    int m_bOwnApiStatus = 0;
    char m_MsgBuffer[kKyvQueryMsgSize];
    char* logPath = nullptr;
    int nLogPathBufferSize = 0;
    CLinkedList<KyvDbInfo_t*>* m_pDbInfoList = nullptr;
    int m_logFilter = KYV_LOGFILTER_ALL;
    int m_queryType = AGTQUERY_FIND_DBS_ONLY;
    int m_dbKind = KYV_DBKIND_QFB;

    DKyvApiStatus m_ownApiStatus;
    // The name pattern of the running directory search (wildcardSpecP points here).
    char m_pattern[kKyvQueryPathSize];
    // Entries of the running directory search whose name matched the pattern (databases that
    // could not be opened or that a filter left out included).
    unsigned m_searchMatches = 0;
    char m_namedUnmatched[kKyvQueryUnmatchedSize] = {};
};

// The mail server's identity (the server-information form of the discovery request) into
// serverInfo inside a started runtime; cancelP is the request's cancel flag. Returns 0, or the
// query's code with its text (when it has one) in msgBuffer[size].
int queryServerIdentity(DKyvApiStatus* status, KyvServerInfo_t& serverInfo, int* cancelP, char* msgBuffer,
                        size_t size);
