// Restore: the database reset request (see resetdb.h).
#include "restore/resetdb.h"

#include <cstring>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/firstfailure.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "restore/restoreentry.h"

namespace {

// The mail server's text of a status where it has none.
constexpr int kMsgMailNoText = 5225;
// Open options of the reset's open.
constexpr uint16_t kResetOpenOptions = 0;
// Flags of the backup end: the backup left open is ended.
constexpr uint32_t kResetBackupEndFlags = 1;

}  // namespace

// The object makes and owns its own API status (m_bOwnsStatus 1), so the destructor logs and frees
// it; the database list is only borrowed.
DKyvResetDatabaseEri::DKyvResetDatabaseEri(CLinkedList<dbInfo_s>* databaseList)
    : m_databaseListP(databaseList), m_apiStatusP(new DKyvApiStatus()), m_bOwnsStatus(1) {
    // The message buffer starts empty, and m_msgBufferP points at it, so a request that fails
    // nowhere reports no text.
    m_msgBuffer[0] = '\0';
    m_msgBufferP = m_msgBuffer;
}

DKyvResetDatabaseEri::~DKyvResetDatabaseEri() {
    // Only an owned status is released; its statistics are logged only while the shared mail
    // object still exists.
    if (m_bOwnsStatus == 1) {
        if (gKyvApiObjP != nullptr) gKyvApiObjP->LogApiStatus(m_apiStatusP);
        delete m_apiStatusP;
    }
}

int DKyvResetDatabaseEri::SetupEnvironment() {
    return agtTracedCall(TR_ERI, "DKyvResetDatabaseEri::SetupEnvironment", [&]() -> int {
        if (gKyvApiObjP == nullptr) return agentRcText(RC_INTERNAL_ERROR, m_msgBuffer, sizeof m_msgBuffer);
        // Setup has to succeed before Init; a failed Setup reports its code with the library name
        // inserted into the catalog text.
        int rc = gKyvApiObjP->Setup();
        if (rc != RC_OK) return agentRcText(rc, m_msgBuffer, sizeof m_msgBuffer, kKyvLibraryName);
        RC_TYPE kind = 0;
        rc = gKyvApiObjP->Init(m_apiStatusP, &kind);
        if (rc == RC_OK) return rc;
        // Init fills kind; only a code of the mail server's kind gets the mail server's own text
        // (one byte kept for the terminator) and becomes RC_MAIL_CALL_FAILED, while any other code
        // keeps its value.
        if (kind == RC_TYPE_MAIL) {
            gKyvApiObjP->GetApiError(m_apiStatusP, static_cast<uint32_t>(rc), m_msgBuffer,
                                     static_cast<uint16_t>(sizeof m_msgBuffer - 1), nullptr, "");
            return static_cast<int>(RC_MAIL_CALL_FAILED);
        }
        return agentRcText(rc, m_msgBuffer, sizeof m_msgBuffer, kKyvLibraryName);
    });
}

int DKyvResetDatabaseEri::CleanupEnvironment() {
    if (gKyvApiObjP != nullptr) {
        // A failed Term is only traced, so cleanup never changes the request's result.
        const int rc = gKyvApiObjP->Term(m_apiStatusP);
        if (rc != RC_OK) AGT_TRACE(TR_ERI, "DKyvResetDatabaseEri: Term gave %d (ignored)\n", rc);
    }
    return RC_OK;
}

void DKyvResetDatabaseEri::mailText(int status, char* text, size_t size) {
    // The status's low 14 bits are the message code: status 0x4123 loads message 0x0123.
    const uint16_t code = static_cast<uint16_t>(status & 0x3FFF);
    // Clearing first lets an empty text after the load mean the server had none, which selects
    // message 5225 with the code.
    text[0] = '\0';
    gKyvApiObjP->dSysLoadString(m_apiStatusP, 0, code, text, static_cast<uint16_t>(size - 1));
    if (text[0] == '\0') catalogText(text, size, kMsgMailNoText, static_cast<int>(code));
    // Trailing CR and LF are cut so the text fits inside a line of message 5971: "disk full\r\n"
    // becomes "disk full".
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) text[--length] = '\0';
}

int DKyvResetDatabaseEri::processDatabase(const char* name, char* text) {
    AGT_TRACE_SCOPE(scope, TR_ERI, "DKyvResetDatabaseEri::processDatabase");
    AGT_TRACE(TR_ERI, "database <%s>\n", name);
    DHANDLE handle = 0;
    char reason[kResetMsgSize];
    int rc =
        gKyvApiObjP->dQFBDbOpenExtended(m_apiStatusP, name, kResetOpenOptions, 0, nullptr, &handle, nullptr, nullptr);
    // The backup is ended only on an opened database, so rc holds the first step that failed, and
    // the trace names that step.
    const bool opened = rc == RC_OK;
    if (opened) rc = gKyvApiObjP->dQFBBackupEnd(m_apiStatusP, handle, 0, kResetBackupEndFlags);
    const ShownName shownName(name);
    const char* shown = shownName.text;
    if (rc == RC_OK) {
        writeActivityLogMsg(kMsgResetDone, shown);
        nlprintf(kMsgResetDone, shown);
    } else {
        AGT_TRACE(TR_ERI, "%s gave %d\n", opened ? "QFBBackupEnd" : "QFBDbOpenExtended", rc);
        mailText(rc, reason, sizeof reason);
        writeActivityLogMsg(kMsgResetFailed, shown, reason);
        nlprintf(kMsgResetFailed, shown, reason);
        if (text != nullptr) catalogText(text, kResetMsgSize, kMsgResetFailed, shown, reason);
    }
    // The close follows success and failure alike; a close failure leaves the result as it was.
    if (opened) {
        const int closeRc = gKyvApiObjP->dQFBDbClose(m_apiStatusP, handle);
        if (closeRc != RC_OK) AGT_TRACE(TR_ERI, "QFBDbClose gave %d (ignored)\n", closeRc);
    }
    // Every mail-server code collapses to RC_REQUEST_FAILED, whose text was already printed and
    // logged.
    return scope.result(rc == RC_OK ? RC_OK : static_cast<int>(RC_REQUEST_FAILED));
}

int DKyvResetDatabaseEri::ProcessRequestDetails() {
    AGT_TRACE_SCOPE(scope, TR_ERI, "DKyvResetDatabaseEri::ProcessRequestDetails");
    CFirstFailureRc rc;
    // A null list counts as an empty one and succeeds.
    if (m_databaseListP == nullptr) return scope.result(RC_OK);
    // The walk stops at the list's count even if more nodes follow.
    unsigned remaining = m_databaseListP->getCount();
    for (dbInfo_s* database = m_databaseListP->getFirst(); database != nullptr && remaining > 0;
         database = m_databaseListP->getNext(database), --remaining) {
        // Cancel is checked before each database. Its text is set only while no failure came
        // earlier, so an earlier 402 stays the result.
        if (GetCancelStatus() != 0) {
            if (rc == RC_OK) rc = agentRcText(RC_CANCELLED, m_msgBuffer, sizeof m_msgBuffer);
            break;
        }
        // Every database is reset and reported (printed and in the activity log); the first
        // failure is the request's result. Its text is not repeated as the request's message:
        // the caller prints that message after what the request printed.
        rc = processDatabase(database->name);
    }
    return scope.result(rc);
}
