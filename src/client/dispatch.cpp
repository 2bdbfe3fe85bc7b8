// Command-line client: the dispatch of the command id that the engine's parser stored in the
// option record to the one export that serves it, and what each branch does around the call.
#include <strings.h>

#include <cstring>

#include "agent/agenttrace.h"
#include "agent/parsecmd.h"
#include "agent/preferences.h"
#include "agent/rcmessage.h"
#include "client/clientmsg.h"
#include "client/clientrun.h"
#include "client/wyqbinding.h"
#include "common/nls/nlsout.h"
#include "common/ut/bounded.h"
#include "common/ut/date.h"
#include "common/ut/rc.h"
#include "common/ut/secretbuffer.h"
#include "common/ut/shownname.h"
#include "common/unx/interruptwatch.h"
#include "common/unx/psenv.h"
#include "formats/rv5objinfo.h"

namespace {

// Written into PREF_LASTPRUNEDATE when SET LOGFile names a different log, so pruning of the new
// log starts from nothing.
constexpr const char* kNoPruneDate = "00/00/0000 00:00:00";

// SET keyword ids to preference ids; -1 where the keyword has no preference.
constexpr int kSetPreference[kCmdLastSet - kCmdFirstSet + 1] = {
    PREF_VORNLOGDIR,       // 78 VORNLOGDir
    PREF_VORNOPTFILE,      // 79 VORNOPTFile
    PREF_BACKUPACTIVELOG,  // 80 BACKUPACTIVELog
    PREF_BUFFERS,          // 81 BUFFers
    PREF_BUFFERSIZE,       // 82 BUFFERSIze
    PREF_DATEFORMAT,       // 83 DATEformat
    PREF_RV5ALTDBNAME,     // 84 RV5ALtdbname
    PREF_RV5CONTAINERPATH, // 85 RV5CONTainerpath
    PREF_RV5LOGPATH,       // 86 RV5LOGPath
    PREF_RV5LOGTARGET,     // 87 RV5LOGTarget
    -1,                    // 88
    PREF_RV5NODE,          // 89 RV5NODE
    PREF_RV5REPLACE,       // 90 RV5REPlace
    PREF_RV5RESTINTOPATH,  // 91 RV5RESTIntopath
    PREF_RV5SESSIONS,      // 92 RV5SESSions
    PREF_RV5USER,          // 93 RV5USER
    PREF_RV5BUFFERS,       // 94 RV5BUFFers
    PREF_RV5BUFFERSIZE,    // 95 RV5BUFFERSIze
    PREF_RV5PARALLELISM,   // 96 RV5PARAllelism
    PREF_KYVI_DIR,         // 97 KYVI_DIR
    PREF_KYVINSTALLPATH,   // 98 KYVINstallpath
    -1,                    // 99
    PREF_LANGUAGE,         // 100 LANGuage
    PREF_LOGFILE,          // 101 LOGFile
    PREF_LOGPRUNE,         // 102 LOGPRUne
    PREF_LOGPREFETCH,      // 103 LOGPREfetch
    PREF_MOUNTWAIT,        // 104 MOUNTWait
    PREF_TELVAINIPATH,     // 105 TELVAInipath
    PREF_NUMBERFORMAT,     // 106 NUMberformat
    PREF_ONLINE,           // 107 ONline
    PREF_PADPCT,           // 108 PADpct
    PREF_REPLACE,          // 109 REPlace
    PREF_SESSIONS,         // 110 SESSions
    PREF_STATISTICS,       // 111 STATistics
    PREF_SUBDIR,           // 112 SUBDir
    PREF_TIMEFORMAT,       // 113 TIMEformat
    PREF_KYVTXNBYTELIMIT,  // 114 KYVTXNBYTElimit
    PREF_KYVTXNGROUPMAX,   // 115 KYVTXNGROUPmax
};
// The code uses PREF_LOGFILE and PREF_LASTPRUNEDATE by id, and the table above ends at
// PREF_KYVTXNGROUPMAX. Any renumbering of these ids stops the build here.
static_assert(PREF_LOGFILE == 22 && PREF_LASTPRUNEDATE == 21 && PREF_KYVTXNGROUPMAX == 40, "preference ids");

// Lists the engine hands to the client live to the end of the process (never given back).
CLinkedList<Rv5InactLogInfo_t>* gInactRanges = nullptr;

// In quiet mode the engine gets no status callback, so none of its status records is printed.
WyqStatusFn_t statusFn(const ClientRun& run) {
    return run.optionsP->quiet ? nullptr : dbCommandStatus;
}

// Requires gWyqApiObjP to be set; every branch goes through this reference.
DWyqApi& api() { return *gWyqApiObjP; }

// Password change: storage passwords (4) or RV5 passwords (117).
void changePassword(ClientRun& run, int commandId) {
    optionsInfo_s& o = *run.optionsP;
    const bool rv5 = commandId == kCmdUpdateRv5Pwd;
    char* current = rv5 ? o.rv5OldPassword : o.vornPassword;
    char* newPassword = rv5 ? o.rv5NewPassword : o.vornNewPassword;
    char* verification = rv5 ? o.rv5VerifyPassword : o.vornVerifyPassword;
    const unsigned verificationSize = rv5 ? sizeof o.rv5VerifyPassword : sizeof o.vornVerifyPassword;
    *run.rcP = verifyNewPassword(commandId, newPassword, verification, verificationSize);
    // A failed verification returns before the engine is called, leaving 423 or 422 as the
    // branch's result.
    if (*run.rcP != 0) return;
    // The RV5 record names its fields differently and carries rv5pwCallback; the storage record
    // carries pwCallback.
    if (rv5) {
        wyqUpdateRv5PwdIn in{};
        in.stVersion = 1;
        in.optionsP = &o;
        in.oldRv5Password = current;
        in.newRv5Password = newPassword;
        in.rv5pwCallbackP = rv5pwCallback;
        in.msgBuffer = run.msgBuffer;
        *run.rcP = api().dwyqUpdateRv5Pwd(run.apiStatusP, &in);
    } else {
        wyqChgPasswordIn in{};
        in.stVersion = 1;
        in.optionsP = &o;
        in.password = current;
        in.newPassword = newPassword;
        in.pwCallbackP = pwCallback;
        in.msgBuffer = run.msgBuffer;
        *run.rcP = api().dwyqChgPassword(run.apiStatusP, &in);
    }
    // On success the engine's text is printed only when the engine left one in the buffer.
    if (*run.rcP == 0 && run.msgBuffer[0] != '\0') printTextLine(run.msgBuffer);
}

void setPreference(ClientRun& run, int commandId) {
    optionsInfo_s& o = *run.optionsP;
    // The table is indexed from the first SET id. For example, id 101 (LOGFile) minus 78 gives
    // index 23, which is PREF_LOGFILE. dispatchCommand passes only ids from kCmdFirstSet to
    // kCmdLastSet.
    const int prefId = kSetPreference[commandId - kCmdFirstSet];
    // Id 88 reaches this branch and maps to -1, so it is reported as an internal error. Id 99 is
    // filtered out earlier by dispatchCommand.
    if (prefId < 0) {
        *run.rcP = RC_INTERNAL_ERROR;
        AGT_TRACE(TR_CMD, "An unknown 'set' command has been detected.\n  optionsInfoP->command = %d\n", commandId);
        return;
    }
    char value[kPrefValueSize];
    // The copy keeps the text that was sent, and the log-file check below compares it with
    // o.logFile.
    utCopy(value, sizeof value, o.setValue);
    wyqSetPrefIn in{};
    in.stVersion = 1;
    in.prefId = prefId;
    in.prefValue = value;
    const int rc = api().dwyqSetPref(run.apiStatusP, &in);
    *run.rcP = rc;
    // For RC_INI_NOT_FOUND the buffer gets the return code's text alone, and the branch does not
    // return, so the log-file step still runs. Other failures add the configuration file's name
    // and stop.
    if (rc == RC_INI_NOT_FOUND) {
        catalogText(run.msgBuffer, kClientMsgBufferSize, agentRcMessage(rc));
    } else if (rc != RC_OK) {
        AGT_TRACE(TR_CMD,
                  "setPreferences failed, rc = %d\n  optionsInfoP->command   : %d\n  configFilePreference    : %d\n"
                  "  optionsInfoP->szSetValue: %s\n",
                  rc, commandId, prefId, o.setValue);
        catalogText(run.msgBuffer, kClientMsgBufferSize, agentRcMessage(rc), o.configFile);
        return;
    } else if (!o.quiet) {
        // The confirmation is printed only on success and when not quiet.
        nlprintf(kMsgPrefSet);
    }
    // A new activity log starts its pruning afresh.
    if (prefId == PREF_LOGFILE && strcmp(o.logFile, value) != 0) {
        // The result of this second call is also assigned to *run.rcP. The holder keeps the first
        // failure, so an earlier failure still decides the run.
        char noDate[kPrefValueSize];
        utCopy(noDate, sizeof noDate, kNoPruneDate);
        wyqSetPrefIn reset{};
        reset.stVersion = 1;
        reset.prefId = PREF_LASTPRUNEDATE;
        reset.prefValue = noDate;
        *run.rcP = api().dwyqSetPref(run.apiStatusP, &reset);
    }
}

// The name the RV5 branches report: the first database named, cut to 8 characters, or the
// RV5ALtdbname value.
void rv5DatabaseName(const optionsInfo_s& o, char* name, size_t size) {
    const dbInfo_s* first = o.dbList.getFirst();
    // Copying through a 9-byte buffer cuts the name to 8 characters; for example, PAYROLLDB01
    // becomes PAYROLLD. Without a named database, the RV5ALtdbname value is used as given.
    if (first != nullptr) {
        char cut[kRv5DbNameLen + 1];
        utCopy(cut, sizeof cut, first->name);
        utCopy(name, size, cut);
    } else {
        utCopy(name, size, o.rv5AltDbName);
    }
}

void rollForward(ClientRun& run) {
    optionsInfo_s& o = *run.optionsP;
    char dbName[kRv5DbNameLen + 1] = "";
    char firstLog[256] = "";
    char lastLog[256] = "";
    wyqRv5RollForwardIn in{};
    in.stVersion = 1;
    in.optionsP = &o;
    in.statusFunctionP = statusFn(run);
    in.pwCallbackP = pwCallback;
    in.rv5pwCallbackP = rv5pwCallback;
    in.pickCallbackP = pkPickHandler;
    in.msgBuffer = run.msgBuffer;
    wyqRv5RollForwardOut out{};
    out.stVersion = 1;
    // The engine writes the database name and the first and last log into these caller-owned
    // buffers. They start empty, so anything it leaves alone prints as empty.
    out.firstText = dbName;
    out.secondText = firstLog;
    out.thirdText = lastLog;
    int rc = api().dwyqRv5RollForward(run.apiStatusP, &in, &out);
    // Only prepare mode prints here. In every other mode, rc goes to *run.rcP unchanged.
    if (o.prepare == 1) {
        char name[kRv5DbNameLen + 1];
        rv5DatabaseName(o, name, sizeof name);
        if (rc == RC_OK) {
            char dateText[DATE_TIME_TEXT_SIZE] = "";
            // Without a point in time, the date column prints empty.
            if (o.pit != nullptr) dateNfDateToString(o.pit, dateText);
            nlprintf(kMsgSeparator);
            nlprintf(kMsgRollPrepared, ShownName(firstLog).text, ShownName(lastLog).text, ShownName(dbName).text,
                     dateText);
        } else if (rc == RC_RV5_NO_LOGS_NEEDED) {
            nlprintf(kMsgSeparator);
            nlprintf(kMsgRollNoLogs, ShownName(name).text);
            // "No logs needed" is reported as a message and then counted as success.
            rc = RC_OK;
        } else if (rc == RC_RV5_NO_ARCHIVED_LOGS) {
            // rc stays a failure; its text is placed in the message buffer.
            catalogText(run.msgBuffer, kClientMsgBufferSize, kMsgRollNotFound, ShownName(name).text);
        }
    }
    *run.rcP = rc;
}

void inactivateRv5Objects(ClientRun& run) {
    optionsInfo_s& o = *run.optionsP;
    char fullBefore[15] = "";
    char tbspBefore[15] = "";
    char dbName[kRv5DbNameLen + 1] = "";
    wyqRv5InactivateObjsIn in{};
    in.stVersion = 1;
    in.optionsP = &o;
    in.pwCallbackP = pwCallback;
    in.rv5pwCallbackP = rv5pwCallback;
    in.msgBuffer = run.msgBuffer;
    wyqRv5InactivateObjsOut out{};
    out.stVersion = 1;
    out.firstText = fullBefore;
    out.secondText = tbspBefore;
    out.thirdText = dbName;
    *run.rcP = api().dwyqRv5InactivateObjs(run.apiStatusP, &in, &out);
    // Kept before the rc check, so the list the engine handed over is held even when the call
    // failed.
    gInactRanges = out.inactListP;
    if (*run.rcP != 0) return;
    const ShownName shownDb(dbName);
    // An empty text means the engine found no full backup before the point.
    if (fullBefore[0] != '\0') nlprintf(kMsgInactFullBefore, fullBefore, shownDb.text);
    else nlprintf(kMsgInactNoFull);
    if (tbspBefore[0] != '\0') nlprintf(kMsgInactTbspBefore, tbspBefore, shownDb.text);
    else nlprintf(kMsgInactNoTbsp);
    // A null or empty list prints a single "no range" line instead of rows.
    if (gInactRanges == nullptr || gInactRanges->getCount() == 0) {
        nlprintf(kMsgInactNoRange);
        return;
    }
    for (Rv5InactLogInfo_t* range = gInactRanges->getFirst(); range != nullptr; range = gInactRanges->getNext(range)) {
        const ShownName first(range->firstLog);
        const ShownName last(range->lastLog);
        // Chain 0 prints the plain range; any other chain prints its number in the row.
        if (range->chain == 0) nlprintf(kMsgInactRange, first.text, last.text, shownDb.text);
        else nlprintf(kMsgInactChainRange, first.text, last.text, range->chain, shownDb.text);
    }
}

void restore(ClientRun& run) {
    optionsInfo_s& o = *run.optionsP;
    // A non-empty INTO with neither '.' nor '=' is refused before the engine is called. For
    // example, "/data" is refused and "/data.1" passes; an empty INTO always passes.
    if (o.into[0] != '\0' && strchr(o.into, '.') == nullptr && strchr(o.into, '=') == nullptr) {
        *run.rcP = RC_INTO_NOT_PATH;
        catalogText(run.msgBuffer, kClientMsgBufferSize, kMsgIntoNotPath);
        return;
    }
    wyqRestoreIn in{};
    in.stVersion = 1;
    in.dbInfoListP = &o.dbList;
    in.optionsP = &o;
    in.statusFunctionP = statusFn(run);
    in.pwCallbackP = pwCallback;
    in.pickCallbackP = pkPickHandler;
    in.msgBuffer = run.msgBuffer;
    *run.rcP = api().dwyqRestore(run.apiStatusP, &in);
}

void deleteRv5Alternate(ClientRun& run) {
    optionsInfo_s& o = *run.optionsP;
    wyqRv5DeleteAltIn in{};
    in.stVersion = 1;
    in.optionsP = &o;
    in.statusFunctionP = statusFn(run);
    in.rv5pwCallbackP = rv5pwCallback;
    in.msgBuffer = run.msgBuffer;
    *run.rcP = api().dwyqRv5DeleteAlt(run.apiStatusP, &in);
    // The name printed comes from the option record, not from the engine.
    if (*run.rcP == 0) {
        char name[kRv5DbNameLen + 1];
        rv5DatabaseName(o, name, sizeof name);
        nlprintf(kMsgRv5AltDeleted, ShownName(name).text);
    }
}

// Fills what the RV5 restore and selective backup records share: the database-name list, the
// option record, the status and both password callbacks, the message buffer.
template <typename Record>
void fillRv5ListRecord(Record& in, const ClientRun& run, WyqStatusFn_t statusP) {
    // The engine's version field is set to 1, and the list comes from the option record, the same
    // list the non-RV5 branches pass.
    in.stVersion = 1;
    in.dbInfoListP = &run.optionsP->dbList;
    in.optionsP = run.optionsP;
    in.statusFunctionP = statusP;
    in.pwCallbackP = pwCallback;
    in.rv5pwCallbackP = rv5pwCallback;
    in.msgBuffer = run.msgBuffer;
}

// The operations whose record carries the usual callbacks and nothing the client reads after.
void runOperation(ClientRun& run, int commandId) {
    optionsInfo_s& o = *run.optionsP;
    DBaseApiStatus* st = run.apiStatusP;
    const WyqStatusFn_t statusP = statusFn(run);
    // The brace initializers are positional and follow each record's field order, with stVersion
    // first and msgBuffer last. A change to a record's layout needs the matching change here.
    switch (commandId) {
    case kCmdActivateDbs: {
        wyqActivateIn in{1, nullptr, &o, statusP, nullptr, pwCallback, pkPickHandler, run.msgBuffer};
        *run.rcP = api().dwyqActivate(st, &in);
        break;
    }
    case kCmdArchiveLog: {
        wyqArchiveLogIn in{1, &o, statusP, nullptr, pwCallback, run.msgBuffer};
        *run.rcP = api().dwyqArchiveLog(st, &in);
        break;
    }
    case kCmdRv5ActivateDbs: {
        wyqRv5ActivateIn in{1, nullptr, &o, statusP, nullptr, nullptr, pwCallback, pkPickHandler, run.msgBuffer};
        *run.rcP = api().dwyqRv5Activate(st, &in);
        break;
    }
    case kCmdRv5ArchiveLog: {
        wyqRv5ArchiveLogIn in{1, &o, statusP, nullptr, pwCallback, rv5pwCallback, run.msgBuffer};
        *run.rcP = api().dwyqRv5ArchiveLog(st, &in);
        break;
    }
    case kCmdRv5Restore: {
        // This is set before the call, so the records of a full restore print the full-restore
        // messages instead of those of the id set by dispatchCommand.
        if (o.full) status.dbSetStatusCommand(kCmdRv5RestoreFull);
        wyqRv5RestoreIn in{};
        fillRv5ListRecord(in, run, statusP);
        in.pickCallbackP = pkPickHandler;
        *run.rcP = api().dwyqRv5Restore(st, &in);
        break;
    }
    case kCmdRv5RestoreLogArchive: {
        wyqRv5RestoreLogIn in{1,          &o.logList,    nullptr,       &o,     statusP, nullptr,
                              pwCallback, rv5pwCallback, pkPickHandler, nullptr, run.msgBuffer};
        *run.rcP = api().dwyqRv5RestoreLog(st, &in);
        break;
    }
    case kCmdRv5Selective: {
        if (o.full) status.dbSetStatusCommand(kCmdRv5SelectiveFull);
        wyqRv5SelectiveIn in{};
        fillRv5ListRecord(in, run, statusP);
        *run.rcP = api().dwyqRv5Selective(st, &in);
        break;
    }
    case kCmdFullSelective: {
        // A full selective backup always switches to its start command; the engine's records then
        // print from that command's messages.
        status.dbSetStatusCommand(kCmdFullSelectiveStart);
        wyqRv5FullBackupIn in{1, nullptr, &o, statusP, nullptr, pwCallback, rv5pwCallback, run.msgBuffer};
        *run.rcP = api().dwyqRv5FullBackup(st, &in);
        break;
    }
    case kCmdIncremental: {
        wyqIncrementalIn in{1, &o.dbList, &o, statusP, nullptr, pwCallback, run.msgBuffer};
        *run.rcP = api().dwyqIncremental(st, &in);
        break;
    }
    case kCmdResetDatabase: {
        wyqResetDBIn in{1, nullptr, &o.dbList, &o, run.msgBuffer};
        *run.rcP = api().dwyqResetDB(st, &in);
        break;
    }
    case kCmdRestoreLogArchive: {
        wyqRestoreLogIn in{1, &o.logList, nullptr, &o, statusP, nullptr, pwCallback, pkPickHandler, nullptr,
                           run.msgBuffer};
        *run.rcP = api().dwyqRestoreLog(st, &in);
        break;
    }
    case kCmdSelective: {
        wyqSelectiveIn in{1, &o.dbList, nullptr, &o, statusP, nullptr, pwCallback, run.msgBuffer};
        *run.rcP = api().dwyqSelective(st, &in);
        break;
    }
    // Not reached from dispatchCommand, which sends only the twelve ids handled above.
    default:
        break;
    }
}

void inactivateLogs(ClientRun& run) {
    wyqInactivateLogIn in{1, run.optionsP, nullptr, nullptr, pwCallback, run.msgBuffer};
    // The count is printed only on success.
    wyqInactivateLogOut out{1, 0};
    *run.rcP = api().dwyqInactivateLog(run.apiStatusP, &in, &out);
    if (*run.rcP == 0) nlprintf(kMsgInactivatedLogs, static_cast<unsigned>(out.count));
}

// Returns true when the id is a query; the query's result goes to *run.rcP inside the listing
// function.
bool runQuery(ClientRun& run, int commandId) {
    switch (commandId) {
    case kCmdQueryVornserver: queryVornserver(run); return true;
    case kCmdQueryDBBackup: queryDBBackup(run); return true;
    case kCmdQueryRV5Backup: queryRV5Backup(run); return true;
    case kCmdQueryRV5Logarchive: queryRV5Logarchive(run); return true;
    case kCmdQueryRV5Pendingdbs: queryRV5Pendingdbs(run); return true;
    case kCmdQueryRV5Rollforward: queryRV5Rollforward(run); return true;
    case kCmdQueryKyvora: queryKyvora(run); return true;
    case kCmdQueryLogArchive: queryLogArchive(run); return true;
    case kCmdQueryPendingdbs: queryPendingdbs(run); return true;
    case kCmdQueryPreferences: queryPreferences(run); return true;
    default: return false;
    }
}

}  // namespace

int verifyNewPassword(int commandId, const char* newPassword, char* verification, unsigned verificationSize) {
    // With no new password there is nothing to verify, and the result is 0.
    if (newPassword == nullptr || newPassword[0] == '\0') return RC_OK;
    const bool exact = commandId == kCmdUpdateRv5Pwd;
    // The user is prompted only when the command line gave no verification.
    if (verification[0] == '\0') {
        InterruptWatch interrupts;  // an interrupt once the prompt is out ends the read
        nlprintf(kMsgPasswordAgain);
        SecretBuffer<kMaxPassword + 1> typed;
        // RV5 passwords keep their case; storage passwords are upper case.
        (void)readPassword(typed.text, static_cast<int>(kMaxPassword), exact ? 0 : 1);
        utCopy(verification, verificationSize, typed.text);
        nlprintf(kMsgSeparator);
        if (verification[0] == '\0') return RC_NO_PASSWORD;
    }
    // For example, a storage "Secret" against "SECRET" matches, while the same pair for RV5 gives
    // RC_PW_MISMATCH.
    const bool differ = exact ? strcmp(newPassword, verification) != 0 : strcasecmp(newPassword, verification) != 0;
    return differ ? RC_PW_MISMATCH : RC_OK;
}

void dispatchCommand(ClientRun& run) {
    const int commandId = run.optionsP->command;
    // This is set before any branch runs. The RV5 restore, selective and full-selective branches
    // overwrite it when their kind of run needs other messages.
    status.dbSetStatusCommand(commandId);
    switch (commandId) {
    case kCmdActivateDbs:
    case kCmdArchiveLog:
    case kCmdRv5ActivateDbs:
    case kCmdRv5ArchiveLog:
    case kCmdRv5Restore:
    case kCmdRv5RestoreLogArchive:
    case kCmdRv5Selective:
    case kCmdFullSelective:
    case kCmdIncremental:
    case kCmdResetDatabase:
    case kCmdRestoreLogArchive:
    case kCmdSelective:
        runOperation(run, commandId);
        return;
    case kCmdChangeVornPwd:
    case kCmdUpdateRv5Pwd:
        changePassword(run, commandId);
        return;
    case kCmdRv5DeleteAlt: deleteRv5Alternate(run); return;
    case kCmdRv5InactivateObjs: inactivateRv5Objects(run); return;
    case kCmdRv5RollForward: rollForward(run); return;
    case kCmdInactivateLogs: inactivateLogs(run); return;
    case kCmdRestore: restore(run); return;
    default: break;
    }
    // Queries are tried first, then help topics; each returns false for an id it does not serve.
    if (runQuery(run, commandId) || runHelpTopic(commandId)) return;
    // Every SET id except 99 goes to setPreference, including 88, which that function rejects.
    if (commandId >= kCmdFirstSet && commandId <= kCmdLastSet && commandId != 99) {
        setPreference(run, commandId);
        return;
    }
    *run.rcP = RC_INTERNAL_ERROR;
    // Every remaining id ends here as RC_INTERNAL_ERROR.
    AGT_TRACE(TR_CMD, "An internal processing error has been detected.\nAn unknown command has been detected, command = %d\n",
              commandId);
}
