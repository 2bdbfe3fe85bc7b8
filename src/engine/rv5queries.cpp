// Engine library: the RV5 request functions with steps of their own: the roll-forward and
// pending queries over the RV5 pending file, the deletion of an alternate RV5 database and the
// update of the stored RV5 password. Each asks the mail server for its identity inside the
// mail-server bracket.
#include <strings.h>
#include <sys/stat.h>

#include <memory>
#include <new>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "formats/sortorders.h"
#include "engine/enginetext.h"
#include "engine/mailbracket.h"
#include "engine/passwordprompt.h"
#include "engine/requestform.h"
#include "engine/rv5members.h"
#include "engine/wyqapi.h"
#include "storage/qrtapi.h"
#include "rv5/qfbrv5list.h"
#include "rv5/rv5connection.h"
#include "rv5/rv5pending.h"
#include "rv5/updatepweri.h"

namespace {

// The state 576 the restore records in a pending entry: not yet for a roll-forward.
constexpr uint32_t kRestoredState = kRv5RestoreKindTableSpace;

// Room of the storage client's texts: after a failed logon, after a failed logoff.
constexpr unsigned kStorageTextRoom = 2304;
constexpr size_t kLogoffTextSize = 1024;

// True when entry is of the alternate RV5 database name (without regard to case).
bool ofAlternate(const S_qryRespBackupData& entry, const char* name) {
    char restoredInto[kRv5RestoreDbNameSize + 1];
    getRv5RestoreDbName(entry, restoredInto, sizeof restoredInto);
    return strcasecmp(restoredInto, name != nullptr ? name : "") == 0;
}

// Whether the server's RV5 pending file exists: 0 (*exists set), or 419 (the name rule).
int pendingFileExists(const char* server, const char* configFile, bool* exists) {
    char fileName[kRv5PendNameSize];
    const int rc = GetPendingRv5ListFileName(server, configFile, fileName);
    if (rc != RC_OK) return rc;
    struct stat info;
    *exists = stat(fileName, &info) == 0;
    AGT_TRACE(TR_ENG, "RV5 pending file %s %s\n", fileName, *exists ? "exists" : "does not exist");
    return RC_OK;
}

}  // namespace

// ---- The roll-forward query ---------------------------------------------------------------------

int eriRv5QueryRollForward(CLinkedList<S_qryRespBackupData>& results, const char* szConfigFile, char* msgBuffer) {
    static const char* const kFunction = "eriRv5QueryRollForward";
    AGT_TRACE(TR_ERI, "Enter %s,\n  msgBuffer: %p\n", kFunction, static_cast<void*>(msgBuffer));
    logActivity(kFunction, true, kMsgLogRv5QueryRollForward);
    int rc = RC_RV5_NOT_SUPPORTED;
    MailBracket bracket(kFunction);
    if (mailRv5Supported()) {
        rc = bracket.open(msgBuffer);
        if (rc == RC_OK) {
            uint32_t ignored = 0;
            rc = pdbGetRv5PendingDBList(results, bracket.server().serverName, szConfigFile, nullptr, &ignored, false);
        }
    }
    // Entries still in the restored state are never offered, whatever the code.
    for (S_qryRespBackupData* entry = results.getFirst(); entry != nullptr;)
        entry = rv5RestoreKind(*entry) == kRestoredState ? results.remove(entry) : results.getNext(entry);
    if (rc == RC_OK && results.getCount() > 1) {
        AGT_TRACE(TR_GUI, "Sorting the Pending list returned.\n");
        results.sortbmrg(compareQrtRespRestoreDataRV5AltDb, nullptr);
    }
    rc = bracket.close(rc);
    AGT_TRACE(TR_ERI, "Exit %s, rc = %d\n", kFunction, rc);
    return rc;
}

// ---- The pending query ----------------------------------------------------------------------------

int eriRv5QueryPendingDBs(CLinkedList<S_qryRespBackupData>& results, const char* szConfigFile,
                          const char* szRv5Database, char* msgBuffer) {
    static const char* const kFunction = "eriRv5QueryPendingDBs";
    AGT_TRACE(TR_ERI, "Enter %s,\n  msgBuffer: %p\n", kFunction, static_cast<void*>(msgBuffer));
    logActivity(kFunction, true, kMsgLogQueryPending);
    MailBracket bracket(kFunction);
    int rc = bracket.open(msgBuffer);
    CLinkedList<S_qryRespBackupData> pending;
    DQrtApiStatus storageStatus;
    uint32_t session = 0;
    bool loggedOn = false;
    if (rc == RC_OK) {
        ApiSessInfo sessInfo{};
        const int logonRc = gQrtApiObjP != nullptr ? gQrtApiObjP->Logon(&storageStatus, &sessInfo, &session)
                                                   : static_cast<int>(RC_INTERNAL_ERROR);
        if (logonRc == RC_OK) {
            loggedOn = true;
            AGT_TRACE(TR_ENG, "%s: VORN logged on successfully.\n", kFunction);
        } else {
            AGT_TRACE(TR_ENG, "%s: ERROR: VORN log on failed, rc=%d.\n", kFunction, logonRc);
            if (logonRc == RC_PW_CANCELLED) {
                rc = RC_CANCELLED;
                agentRcText(rc, msgBuffer, kWyqMsgBufferSize);
            } else {
                rc = RC_STORAGE_FAILED;
                if (gQrtApiObjP != nullptr)
                    gQrtApiObjP->GetApiError(&storageStatus, session, static_cast<short>(logonRc), msgBuffer,
                                             kStorageTextRoom, nullptr, nullptr);
            }
        }
    }
    if (loggedOn) {
        uint32_t ignored = 0;
        rc = pdbGetRv5PendingDBList(pending, bracket.server().serverName, szConfigFile, szRv5Database, &ignored,
                                    false);
        if (rc == RC_OK) {
            rc = getQfbRv5List(pending, nullptr, session, bracket.server().serverName, &results, msgBuffer,
                               kWyqMsgBufferSize);
            if (rc == RC_OK && results.getCount() > 1) {
                AGT_TRACE(TR_GUI, "Sorting the Pending list returned.\n");
                results.sortbmrg(compareQrtRespBackupDataHlAndLl, nullptr);
            }
        }
    }
    rc = bracket.close(rc);
    if (loggedOn) {
        const int logoffRc = gQrtApiObjP->Logoff(&storageStatus, session);
        if (logoffRc != RC_OK) {
            char text[kLogoffTextSize] = "";
            gQrtApiObjP->GetApiError(&storageStatus, session, static_cast<short>(logoffRc), text, sizeof text,
                                     nullptr, nullptr);
            AGT_TRACE(TR_ERI, "gQrtApiObjP->Logoff() failed, rc = %d, msg = %s\n", logoffRc, text);
            // The text goes with the code: an earlier failure keeps its own.
            if (rc == RC_OK) {
                rc = RC_STORAGE_FAILED;
                copyToCallerBuffer(msgBuffer, text);
            }
        }
    }
    AGT_TRACE(TR_ERI, "Exit %s, rc = %d\n", kFunction, rc);
    return rc;
}

// ---- Deletion of an alternate RV5 database ----------------------------------------------------

namespace {

// Decides on the pending list read without a drop name: 407 (with 5850's text) without a
// pending file, 1150 with 5850's text when it holds entries and none of altName; else the
// list's code. *hasEntries: whether the list holds entries of altName.
int deletionAllowed(const char* server, const char* configFile, const char* altName, char* msgBuffer,
                    bool* hasEntries) {
    *hasEntries = false;
    bool exists = false;
    int rc = pendingFileExists(server, configFile, &exists);
    if (rc != RC_OK) return rc;
    bool refused = !exists;
    if (exists) {
        CLinkedList<S_qryRespBackupData> pending;
        rc = pdbGetRv5PendingDBList(pending, server, configFile, nullptr, nullptr, false);
        if (rc != RC_OK) return rc;
        bool found = false;
        for (S_qryRespBackupData* entry = pending.getFirst(); entry != nullptr && !found;
             entry = pending.getNext(entry))
            found = ofAlternate(*entry, altName);
        refused = pending.getCount() > 0 && !found;
        *hasEntries = found;
    }
    if (!refused) return RC_OK;
    char text[kEngineTextSize];
    catalogText(text, sizeof text, kMsgRv5AltNotPending, ShownName(altName).text);
    copyToCallerBuffer(msgBuffer, text);
    return exists ? RC_RV5_NOT_PENDING : RC_NO_FILE_SIZE;
}

}  // namespace

int eriRv5DeleteAlt(const char* szConfigFile, const char* szAltDbName, const char* szRv5User,
                    const char* szRv5Password, QrtPwCallback_t rv5pwCallbackP, char* msgBuffer) {
    static const char* const kFunction = "eriRv5DeleteAlt";
    AGT_TRACE(TR_ERI, "Enter %s,\n  msgBuffer: %p\n", kFunction, static_cast<void*>(msgBuffer));
    logActivity(kFunction, true, kMsgLogRv5DeleteAlt, textOrNull(szAltDbName));
    if (!mailRv5Supported()) return RC_RV5_NOT_SUPPORTED;

    MailBracket bracket(kFunction);
    KyvServerInfo_t& server = bracket.server();
    int rc = bracket.open(msgBuffer);
    bool hasEntries = false;
    if (rc == RC_OK) rc = deletionAllowed(server.serverName, szConfigFile, szAltDbName, msgBuffer, &hasEntries);
    rc = bracket.close(rc);
    if (rc != RC_OK) {
        AGT_TRACE(TR_ERI, "Exit %s, rc = %d\n", kFunction, rc);
        return rc;
    }

    // The drop through the agent.
    {
        std::unique_ptr<RV5Connection> connection(new (std::nothrow) RV5Connection);
        if (!connection) {
            AGT_TRACE(TR_ENG, "Exit %s, rc = %d, RV5 Connection failed\n", kFunction, RC_NO_MEMORY);
            return RC_NO_MEMORY;
        }
        const int initRc = initRv5Connection(*connection, server, szRv5User, szRv5Password, szConfigFile, msgBuffer,
                                             kWyqMsgBufferSize, rv5pwCallbackP);
        if (initRc != RC_OK) {
            AGT_TRACE(TR_ENG, "Exit %s, rc = %d, RV5 Initialization failed\n", kFunction, initRc);
            return RC_RV5_FAILED;
        }
        rc = connection->DeleteAlt(szAltDbName, msgBuffer, kWyqMsgBufferSize);
        // The RV5 directory does not name the database. With pending entries of it left, an
        // earlier deletion dropped it and was stopped before it removed them: this one completes
        // it. Without, there is nothing to delete (the agent's text says so).
        if (rc == RC_RV5_DB_NOT_FOUND) {
            AGT_TRACE(TR_ENG, "%s: the RV5 directory does not name %s; %s\n", kFunction, textOrNull(szAltDbName),
                      hasEntries ? "its pending entries are removed" : "nothing to delete");
            if (hasEntries) copyToCallerBuffer(msgBuffer, "");
            rc = hasEntries ? RC_OK : RC_RV5_FAILED;
        }
        const int termRc = connection->Term();
        if (termRc != RC_OK) {
            AGT_TRACE(TR_ENG, "%s: ERROR: RV5 connection failed to terminate, rc2=%d.\n", kFunction, termRc);
            if (rc == RC_OK) rc = RC_RV5_FAILED;
        } else {
            AGT_TRACE(TR_ENG, "%s: RV5 connection terminated successfully.\n", kFunction);
        }
    }

    // Only a database that is gone loses its pending entries (the file is rewritten under its
    // lock, so entries another process adds meanwhile stay).
    if (rc == RC_OK && szAltDbName != nullptr && szAltDbName[0] != '\0') {
        CLinkedList<S_qryRespBackupData> remaining;
        uint32_t dropped = 0;
        rc = pdbGetRv5PendingDBList(remaining, server.serverName, szConfigFile, szAltDbName, &dropped, false);
        if (rc != RC_OK) agentRcText(rc, msgBuffer, kWyqMsgBufferSize, "");
    }
    AGT_TRACE(TR_ERI, "Exit %s, rc = %d\n", kFunction, rc);
    return rc;
}

// ---- The RV5 password update --------------------------------------------------------------------

int eriUpdateRv5Pwd(const char* szOldPassword, const char* szNewPassword, const char* szConfigFile,
                    const char* szRv5User, QrtPwCallback_t rv5pwCallbackP, char* msgBuffer) {
    static const char* const kFunction = "eriUpdateRv5Pwd";
    AGT_TRACE(TR_ERI, "Enter %s,\n", kFunction);
    logActivity(kFunction, true, kMsgLogRv5UpdatePassword);
    if (!mailRv5Supported()) return RC_RV5_NOT_SUPPORTED;
    if (passwordTooLong(szOldPassword) || passwordTooLong(szNewPassword)) {
        AGT_TRACE(TR_ERI, "Change password processing: a password is longer than 64 characters\n");
        return RC_INTERNAL_ERROR;
    }

    // The mail server's identity: its name, RV5 database and instance.
    MailBracket bracket(kFunction);
    int rc = bracket.open(msgBuffer);
    if (!bracket.initialised()) return rc;
    rc = bracket.close(rc);
    if (rc != RC_OK) return rc;
    KyvServerInfo_t& server = bracket.server();

    copyToCallerBuffer(msgBuffer, "");
    PasswordBuffer current;
    PasswordBuffer next;
    utCopy(current.text, sizeof current.text, szOldPassword);
    utCopy(next.text, sizeof next.text, szNewPassword);
    if (!obtainPassword(current, kPwReasonCurrent, rv5pwCallbackP, server.rv5Instance, current)) {
        AGT_TRACE(TR_ERI, "Change password processing: no password returned\n");
        return RC_NO_PASSWORD;
    }
    if (!obtainPassword(next, kPwReasonNew, rv5pwCallbackP, server.rv5Instance, current)) {
        AGT_TRACE(TR_ERI, "Change password processing: no new password returned\n");
        return RC_NO_PASSWORD;
    }

    AGT_TRACE(TR_ERI, "Creating DKyvUpdatePWEri object\n");
    DKyvUpdatePWEri request(&server, current.text, next.text, szConfigFile, szRv5User, rv5pwCallbackP);
    AGT_TRACE(TR_ERI, "Processing Update RV5 password request\n");
    rc = runPublished(request);
    if (rc == RC_CANCELLED) AGT_TRACE(TR_ERI, ">>>>>>>>>1 stopped by user<<<<<<<<<<<\n");
    reportPasswordChange(rc, request.GetMessageBuffer(), msgBuffer);
    AGT_TRACE(TR_ERI, "Exit %s, rc = %d\n", kFunction, rc);
    return rc;
}
