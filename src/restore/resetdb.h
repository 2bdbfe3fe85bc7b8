// Restore: the database reset request. Ends an online backup that was left open on mail
// databases (for example by a backup whose process ended): for each database named, opens it,
// tells the mail server that the backup has ended, and closes it again.
#pragma once

#include <cstddef>

#include "agent/baseeri.h"
#include "agent/linkedlist.h"
#include "agent/options.h"
#include "mailapi/kyvapi.h"

// Catalog messages: 5970 the backup of a database was ended (database), 5971 it could not be
// ended (database, the mail server's text). Both go to the activity log and to the output.
constexpr int kMsgResetDone = 5970;
constexpr int kMsgResetFailed = 5971;

// The request's message buffer (4861 characters and a terminator).
constexpr size_t kResetMsgSize = 4862;

// DKyvResetDatabaseEri: one object serves one reset; built, run through ProcessRequest and
// destroyed on the caller's thread by the engine's reset request function. Not thread-safe;
// the cancel flag may be set from any thread or a signal handler.
class DKyvResetDatabaseEri : public DBaseEri {
public:
    // The names of the databases to reset (not owned; the caller keeps the list alive).
    explicit DKyvResetDatabaseEri(CLinkedList<dbInfo_s>* databaseList);
    // Traces the mail calls' statistics and releases the API status.
    ~DKyvResetDatabaseEri();

    // Loads the mail library and initialises the mail runtime of the calling thread. 0; the
    // load's code with its catalog text (insert "libtelva.so"); 416 with the mail server's
    // text, or an agent code with its catalog text, when the runtime cannot be initialised.
    int SetupEnvironment() override;
    // Ends the runtime of the calling thread. Always 0.
    int CleanupEnvironment() override;
    // Resets each database of the list in order; a failure does not stop the walk. Returns 0
    // when every database was reset (also for an empty list); else the first failure (402, the
    // message buffer left empty: its 5971 text was already printed and logged); 415 when
    // cancelled before anything failed (its text in the message buffer; the databases not yet
    // reached are not touched).
    int ProcessRequestDetails() override;

    // Resets one database: open, end its backup (no backup context, flags 1), close. Writes
    // 5970 or 5971 to the activity log and the output; text (kResetMsgSize bytes, may be
    // null) receives the 5971 text of a failure. Returns 0, or 402 when the database cannot
    // be opened or the mail server refuses to end its backup.
    int processDatabase(const char* name, char* text = nullptr);

private:
    // The mail server's text for a status into text[size] (its own, else message 5225), without
    // a closing line end.
    void mailText(int status, char* text, size_t size);

    CLinkedList<dbInfo_s>* m_databaseListP;
    DKyvApiStatus* m_apiStatusP;
    int m_bOwnsStatus;
    char m_msgBuffer[kResetMsgSize];
};
