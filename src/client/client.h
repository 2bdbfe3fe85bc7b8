// Command-line client kyvqrtc: what its parts share. main (main.cpp) sets up the engine and
// dispatches one command; the status printer, the pick list, the query listings, the password
// prompts and the help are the engine's callbacks and the command branches it calls.
//
// Everything here runs on the main thread, except the status printer and the password
// callbacks, which the engine may call from its request and data-mover threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "agent/baseapi.h"
#include "agent/linkedlist.h"
#include "agent/options.h"
#include "agent/statuscallback.h"
#include "apikv.h"
#include "common/ut/firstfailure.h"
#include "formats/rv5group.h"

// The client's message buffer: 4861 characters and the end of the text.
constexpr int kClientMsgBufferSize = 4862;
// Value buffer of Query PREFerences (2303 characters).
constexpr int kClientPrefValueSize = 2304;
// Longest password the client reads from the terminal.
constexpr unsigned kMaxPassword = 64;
// Length of an RV5 database name (the names the RV5 branches and listings show are cut to it).
constexpr size_t kRv5DbNameLen = 8;

// What a command branch works with: the run state that main keeps for the whole run.
// Owned by main; a branch assigns every result to *rcP (the first failure is kept).
struct ClientRun {
    optionsInfo_s* optionsP;       // filled by the engine's set-up
    CFirstFailureRc* rcP;          // first-failure holder: the run's return code
    DBaseApiStatus* apiStatusP;    // handed to every wrapper call
    char* msgBuffer;               // kClientMsgBufferSize bytes; the engine writes failure texts
};

// ---- Status printer (status.cpp) ---------------------------------------------------------

// Prints text (message 1) as whole lines: a line end follows when text does not end in one, so
// that a text from another product (the storage server's, the mail server's) does not run into
// the next message.
void printTextLine(const char* text);

// CStatus: turns each status record of the engine into one catalog message chosen by the
// record's type and the command that runs. One instance, status, for the whole process.
// Records may come from several threads at once: each is handled whole under m_mutex.
class CStatus {
public:
    CStatus();

    // Prints record; 0, or 419 for a type above 6 or a command without a message for the type.
    int dbCommandStatus(const statusData_s& record);
    // Sets the command whose records are printed.
    void dbSetStatusCommand(int command);
    // Traces the invalid command and returns 419.
    int unknownCommand(int command);

private:
    std::mutex m_mutex;
    int32_t m_command;          // 57 (no command) until the dispatch sets it
    char m_apiName[256];        // API named by the last wait record
    uint32_t m_lastType;        // type of the last record; 14 (none) at start
};

extern CStatus status;

// The engine's status callback: hands record to status; handle is not read. Never 415.
int dbCommandStatus(statusData_s record, void* handle);

// ---- Pick list (pickhandler.cpp) ----------------------------------------------------------

// Lets the user mark entries of list (kind 0 to 6: what the list holds); text is shown under
// the title (may be empty); pause 1 shows message 5024 and waits for a line first.
// 0 when the user confirms, 300 when the user cancels (or input ends).
int pkPickHandler(CLinkedList<S_qryRespBackupData>& list, int kind, char* text, int pause);

// ---- Query listings (listings.cpp) --------------------------------------------------------

// The Query sub-commands 62 to 71: each calls its export through gWyqApiObjP with run's option
// record and message buffer, gives the result to *run.rcP and prints the listing when it is 0.
void queryVornserver(ClientRun& run);     // 62 Query Vornserver
void queryDBBackup(ClientRun& run);       // 63 Query DBBackup
void queryRV5Backup(ClientRun& run);      // 64 Query RV5Backup
void queryRV5Logarchive(ClientRun& run);  // 65 Query RV5Logarchive
void queryRV5Pendingdbs(ClientRun& run);  // 66 Query RV5Pendingdbs
void queryRV5Rollforward(ClientRun& run); // 67 Query RV5ROLLforward
void queryKyvora(ClientRun& run);         // 68 Query KYVora
void queryLogArchive(ClientRun& run);     // 69 Query LOGArchive
void queryPendingdbs(ClientRun& run);     // 70 Query PENDingdbs
void queryPreferences(ClientRun& run);    // 71 Query PREFerences

// Print the grouped RV5 backups; detail 1 adds the members. Return the result of the last
// server-name extraction (0 when every name was found).
int displayTbspQryList(CLinkedList<TbspQryResp_t>& list, int detail);
int displayFullQryList(CLinkedList<fullQryResp_t>& list, int detail);

// ---- Password prompts and help (prompts.cpp, help.cpp) ------------------------------------

// The engine's password callbacks (reason, mode, current password, name, answer, answer size,
// not read). pwCallback reads in upper case, rv5pwCallback as typed. Always 0; a prompt that
// yields nothing leaves the answer empty.
int pwCallback(short reason, int mode, char* currentPassword, char* name, char* answer,
               unsigned answerSize, char* unused);
int rv5pwCallback(short reason, int mode, char* currentPassword, char* name, char* answer,
                  unsigned answerSize, char* unused);

// Prints the catalog messages given, in order, up to the number -1, a screenful at a time.
// Returns 0.
int displayHelp(int msgNum, ...);
