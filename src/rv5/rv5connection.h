// Relational-store operations: RV5Connection, the engine's only road to the RV5 database. Each
// connection starts one private RV5 agent process, kyvrv5c, joined to it by two pipes, and
// drives it with one request and one response at a time: initialise first, terminate last.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "common/unx/pkspawn.h"
#include "common/ut/date.h"
#include "mailapi/kyvinfo.h"
#include "rv5proto/rv5req.h"
#include "storage/qrtapi.h"

// Longest RV5 password the initialise request carries (its field holds it and a NUL).
constexpr size_t kRv5PasswordMax = kRv5PasswordSize - 1;
// Size of the answer buffer and of the two texts handed to the password callback.
constexpr unsigned kRv5PwCallbackSize = 65;
// Reason of the password callback: no password is known.
constexpr short kRv5PwReason = 137;
// Size of the agent path buffer (installation directory and program name).
constexpr size_t kRv5AgentPathSize = 1024;
// Longest argument vector: 8 entries and the closing null.
constexpr size_t kRv5AgentArgMax = 8;
// Catalog message written when the agent failed the initialise exchange without a text.
constexpr int kMsgRv5InitFailed = 5721;

// RV5Connection: not set up (after construction, a failed Init and Term) or set up (after a
// successful Init). One thread uses a connection, the thread of the request that made it; no
// lock is taken. Every operation waits for its response.
//
// Message out: every operation that can fail with a text takes the caller's buffer and its
// size; a text is copied into it cut to size - 1 characters and terminated (the agent's
// texts run up to 4861 characters; the requests' buffers hold 2303 or 1024). The buffer is
// written only on the failures named below and never cleared. A null buffer or size 0 takes
// no text.
//
// The agent process: started by Init with the two pipes as its only descriptors besides
// standard input, output and error (every other descriptor of the engine is closed in the
// child); its process is reaped once it has ended: after Term, after every failure of Init
// that follows its start, and when the connection is destroyed. The program is kyvrv5c in the
// installation folder (psGetAgentDir). A run that stays root's (pkRootOnlyRun,
// common/unx/rootonly.h) opens it once as pkOpenRootOnlyProgram does (a link followed only
// where root alone may have placed it; every folder on the way, the file and its own folder
// changeable by root alone; a second name does not matter) and starts the file it checked
// through that descriptor, never again by its name; any other process starts it by its name. Request texts that do not
// fit their record field are refused with 419 before anything is sent (never cut).
class RV5Connection {
public:
    RV5Connection();
    // Releases the channel; an agent still running then reads end of file, ends and is reaped.
    ~RV5Connection();
    RV5Connection(const RV5Connection&) = delete;
    RV5Connection& operator=(const RV5Connection&) = delete;

    // Starts the agent and has it attach to the RV5 node (instance) and database as user.
    // The password: the caller's when present and not empty; else the one stored for server
    // beside configFile (RV5Password); else the callback's answer (reason 137, value 0, an
    // empty text, the node name, a 65-byte answer buffer, size 65, an empty text), which is
    // stored only after the agent accepted it. rv5DbNameOut (at least 9 bytes) gets the
    // database name the agent reports. Returns 0, or:
    //   419: a password longer than 64 characters, or a node, database or user longer than
    //        its field (8, 8, 30 characters); the agent is not started, no text;
    //   102: no memory for the password store or the channel; the store's own Init code;
    //   415 (the callback answered 101 and left the answer empty) or 423 (no password) with
    //        the return-code table's text; the callback's other non-zero code, no text;
    //   -1: a pipe cannot be made; the code of psGetAgentDir, or 1702 when the agent path
    //        does not fit; 1139: the agent process cannot be started (in a run that stays
    //        root's also an agent that is missing, no regular file or cannot be looked at, with
    //        message 5141, the reason traced);
    //   402 (RC_REQUEST_FAILED) in a run that stays root's when a user other than root may
    //        change the agent program, a folder on its way or its own folder (add a name to
    //        it), or placed a link on its way: message 5782 names the program and the cause,
    //        and nothing is started;
    //   the channel's code (1136 when the agent is missing or ended) or the agent's code,
    //        with the agent's text, or catalog message 5721 when it sent none.
    // A connection already set up is released first (its agent ends).
    int Init(const char* server, const char* database, const char* node, const char* user, const char* password,
             const char* configFile, char* rv5DbNameOut, char* msgOut, size_t msgOutSize, QrtPwCallback_t pwCallback);
    // Has the agent archive the RV5 database's active log.
    int ArchiveLog(char* msgOut, size_t msgOutSize);
    // Backs up one table space, or the whole database when tableSpace is null or empty. On
    // success timestampOut (15 bytes) gets the image's timestamp, *sizeOut its size in bytes
    // (the reported megabytes times 1,048,576), *onlineOut 1 for an online image, else 0.
    int BackupTable(const char* tableSpace, char* timestampOut, uint64_t* sizeOut, int* onlineOut, uint32_t numBuffers,
                    uint32_t bufferSize, uint32_t parallelism, uint32_t sessions, char* msgOut, size_t msgOutSize);
    // Restores the table spaces of tableSpaceList (NUL-terminated names closed by an empty
    // name; null or empty: the whole database) from one image. The full-image flag is sent as
    // 1 only for fullImage exactly 1, the replace flag as 1 for any replace but 0; with
    // noTarget not 0 no target database is sent.
    int TableRestore(const char* tableSpaceList, const char* backupTimestamp, const char* sourceDb,
                     const char* targetDb, const char* targetPath, const char* redirectPath, const char* newLogPath,
                     uint32_t numBuffers, uint32_t bufferSize, uint32_t parallelism, uint32_t sessions, int replace,
                     int noTarget, int fullImage, char* msgOut, size_t msgOutSize);
    // Rolls database forward (command 1). Only for pitFlag exactly 1 is the point-in-time flag
    // sent, with pointInTime (when given) as "yyyy-mm-dd-hh.mm.ss.000000". The agent's text is
    // copied whatever its code.
    int TableRollforward(int pitFlag, const nfDate* pointInTime, const char* database, const char* logTarget,
                         char* msgOut, size_t msgOutSize);
    // Has the agent drop the named (alternate) RV5 database.
    int DeleteAlt(const char* database, char* msgOut, size_t msgOutSize);
    // Ends the exchange: 0 at once when not set up; otherwise sends the terminate request,
    // reads its response (whose own code is not looked at), leaves the connection not set up,
    // closes the pipes, reaps the agent and returns the send's or receive's failure, else 0.
    int Term();
    // Reserved: sends nothing, returns 0.
    int HistoryGetEntry(char* text);

    // 1 while set up.
    int IsSetUp() const { return m_bSetupDone; }
    // The agent's process id while it is held (not yet reaped), else -1: for texts and tests;
    // the agent is waited for through its handle alone.
    pid_t AgentPid() const { return m_agent.held() ? m_agent.pid() : -1; }

private:
    // Sends request and reads response (the operations but Init and Term): 419 when not set
    // up; the channel's code; else the agent's code with its text copied as the operations
    // say (always when alwaysCopyText).
    int exchange(rv5Req_t* request, rv5ReqResp_t* response, bool alwaysCopyText, char* msgOut, size_t msgOutSize);
    // Starts the agent over two new pipes with the channel on the engine's ends (the first
    // part of Init). 0 or Init's codes for this part, with their texts in msgOut; on failure
    // nothing is left open.
    int startAgent(char* msgOut, size_t msgOutSize);
    // Deletes the channel (closing the engine's ends) and reaps the agent when one is held.
    void release();

    int m_bSetupDone = 0;
    RV5ReqP* m_channelP = nullptr;
    ChildHandle m_agent;  // the agent, held from its start until its end is taken
};

// Sets rv5 up (Init) for server's RV5 database: its server, database and node names, the
// database name the agent reports into server.rv5WorkDatabase; user, password, configFile and
// pwCallback as Init takes them. Returns Init's code (its text in msgOut).
int initRv5Connection(RV5Connection& rv5, KyvServerInfo_t& server, const char* user, const char* password,
                      const char* configFile, char* msgOut, size_t msgOutSize, QrtPwCallback_t pwCallback);
