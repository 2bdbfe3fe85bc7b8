// Request adapter: the send (backup side) and receive (restore side) actions. Calls with
// bLastCall 0 hand over one name or one chosen backup each; the call with bLastCall 1 runs the
// engine request over everything collected; some actions run the engine on every call. Option
// values that a call sets stay in the session's option record.
#include <cstring>

#include "agent/agenttrace.h"
#include "common/ut/rc.h"
#include "formats/rv5objinfo.h"
#include "piadapter/piadapter.h"
#include "storage/storagedate.h"

namespace {

// Room of the result texts that the RV5 inactivation and roll-forward requests write.
constexpr size_t kRv5ResultTextSize = 256;

// Only the low 16 bits count: a bLastCall of 0x10000 reads as not last, and 0x00001 or 0x10001
// reads as the last call.
bool lastCall(uint32_t bLastCall) { return (bLastCall & 0xFFFF) != 0; }

// The engine's status routine for this session: none when the option record asks for quiet.
WyqStatusFn_t statusRoutine(const piKyvAdapterSession* session) {
    // Any nonzero quiet value, for example 2, gives the engine no status routine. Because the
    // record is read on each call, a change to quiet takes effect on the next call.
    return session->optionsP->quiet != 0 ? nullptr : dbActionStatus;
}

// The point-in-time rule: year 0 means none; otherwise the date becomes the option record's.
void applyPointInTime(optionsInfo_s& options, const dsDate_t& pointInTime) {
    // Only the year decides. Clearing pit matters because the option record outlives the call, so
    // a date set by an earlier call would otherwise still apply.
    if (pointInTime.year == 0) {
        options.pit = nullptr;
        return;
    }
    // The converted date is kept in the record's own pitValue, so pit stays valid for as long as
    // the record does; a non-null pit is what marks a date as set.
    dateDsdateToNfdate(&pointInTime, &options.pitValue);
    options.pit = &options.pitValue;
}

// Copies a present, non-empty host text into an option field; 419 when it does not fit.
int copyOptionText(char* field, size_t size, const char* text) {
    // An absent or empty text leaves the field as it is, keeping any value an earlier call stored
    // there, and counts as success.
    if (text == nullptr || text[0] == '\0') return RC_OK;
    return piKyvCopyText(field, size, text);
}

// The log names of the collected names (a log restore takes the names as log names).
CLinkedList<logInfo_s>* logNamesOf(const CLinkedList<dbInfo_s>* names, int* rc) {
    *rc = RC_OK;
    // With no collected names the result is a null list with RC_OK, so the log restore request
    // then carries no log names.
    if (names == nullptr) return nullptr;
    // The nothrow form turns an allocation failure into RC_NO_MEMORY instead of an exception. The
    // caller owns the returned list and must delete it.
    auto* logs = new (std::nothrow) CLinkedList<logInfo_s>();
    if (logs == nullptr) {
        *rc = RC_NO_MEMORY;
        return nullptr;
    }
    for (dbInfo_s* name = names->getFirst(); name != nullptr; name = names->getNext(name)) {
        logInfo_s log;
        // The whole name field is copied as raw bytes, terminator included; the static_assert
        // stops the build if the two fields ever differ in size.
        static_assert(sizeof log.name == sizeof name->name, "log and database names share their size");
        std::memcpy(log.name, name->name, sizeof log.name);
        // On a failed add the partly built list is deleted, so the caller gets null with
        // RC_NO_MEMORY and has nothing to free.
        if (logs->addTail(log) != RC_OK) {
            delete logs;
            *rc = RC_NO_MEMORY;
            return nullptr;
        }
    }
    return logs;
}

// The members that the RV5 selective backup and the RV5 restore requests take from the session
// and the call.
template <typename Request>
void fillRv5Request(piKyvAdapterSession* session, WyqStatusFn_t status, char* msgBuffer, Request* request) {
    // Both requests get the collected name list, the option record, this session as handle and
    // both password callbacks. The restore caller adds its backup list afterwards.
    request->stVersion = 1;
    request->dbInfoListP = session->nameList;
    request->optionsP = session->optionsP;
    request->statusFunctionP = status;
    request->handle = session;
    request->pwCallbackP = pwCallback;
    request->rv5pwCallbackP = rv5pwCallback;
    request->msgBuffer = msgBuffer;
}

// The code of a call that ran its action: the engine's code mapped, also into the reply's code.
int actionReply(int rc, uint32_t* replyRc) {
    // The same mapped code is both returned and written to the reply, so host and caller see one
    // value.
    const short mapped = piKyvRcCode(rc);
    *replyRc = static_cast<uint32_t>(mapped);
    return mapped;
}

// A send or receive action runs with the session's option record, the engine's status routine
// for it (null when quiet) and whether this is the call with bLastCall 1.
int runSend(piKyvAdapterSession* session, optionsInfo_s& options, WyqStatusFn_t status, bool last, piKyvSendIn_t* in,
            piKyvSendOut_t* out) {
    int rc = RC_OK;
    switch (in->actionType) {
        case PIKYV_SEND_ARCHIVE_LOG: {
            // The archive-log, RV5 archive-log and RV5 full backup actions ignore bLastCall and
            // collect nothing; they run the engine on every call.
            wyqArchiveLogIn request{1, session->optionsP, status, session, pwCallback, in->msgBuffer};
            rc = session->wyqArchiveLogP(&request);
            AGT_TRACE(TR_WYQAPI, "ArchiveLog rc = %d\n", rc);
            break;
        }
        case PIKYV_SEND_INCREMENTAL:
        case PIKYV_SEND_SELECTIVE:
        case PIKYV_SEND_RV5_DATABASE:
        case PIKYV_SEND_RV5_TABLESPACES: {
            AGT_TRACE(TR_WYQAPI, "Backup action %u for %s\n", in->actionType, in->dbName ? in->dbName : "<NULL>");
            // Every call hands its name to the session's name list. Only the last call goes on,
            // and a failed conversion on that call skips the engine and leaves the list in place.
            rc = dbConvertName(in->dbName, &session->nameList);
            if (!last || rc != RC_OK) break;
            // These values are written into the shared record, so they remain set for any later
            // call of this session that does not set them itself.
            if (in->actionType == PIKYV_SEND_INCREMENTAL || in->actionType == PIKYV_SEND_SELECTIVE) {
                options.subDir = 0;
                options.pluginRecursion = 1;
            }
            if (in->actionType == PIKYV_SEND_INCREMENTAL) {
                wyqIncrementalIn request{1, session->nameList, session->optionsP, status, session, pwCallback,
                                         in->msgBuffer};
                rc = session->wyqIncrementalP(&request);
            } else if (in->actionType == PIKYV_SEND_SELECTIVE) {
                wyqSelectiveIn request{1, session->nameList, nullptr, session->optionsP, status, session,
                                       pwCallback, in->msgBuffer};
                rc = session->wyqSelectiveP(&request);
            } else {
                // Only the RV5 database action sets full; RV5 tablespaces leaves full as the
                // record already has it.
                if (in->actionType == PIKYV_SEND_RV5_DATABASE) options.full = 1;
                // Value-initialised, so any member that fillRv5Request does not set starts at
                // zero.
                wyqRv5SelectiveIn request{};
                fillRv5Request(session, status, in->msgBuffer, &request);
                rc = session->wyqRv5SelectiveP(&request);
            }
            AGT_TRACE(TR_WYQAPI, "Backup action %u rc = %d\n", in->actionType, rc);
            // The list is released whatever the engine returned, so the next batch starts from an
            // empty list.
            piKyvReleaseList(session->nameList);
            break;
        }
        case PIKYV_SEND_RESET_DB: {
            // Reset ignores bLastCall and runs the engine on every call with just this call's
            // name. Its request carries no status routine.
            rc = dbConvertName(in->dbName, &session->nameList);
            if (rc != RC_OK) return piKyvRcCode(rc);
            wyqResetDBIn request{1, session, session->nameList, session->optionsP, in->msgBuffer};
            rc = session->wyqResetDBP(&request);
            AGT_TRACE(TR_WYQAPI, "ResetDB %s rc = %d\n", in->dbName ? in->dbName : "<NULL>", rc);
            piKyvReleaseList(session->nameList);
            return piKyvRcCode(rc);  // sendRc is not written
        }
        case PIKYV_SEND_RV5_ARCHIVE_LOG: {
            wyqRv5ArchiveLogIn request{1, session->optionsP, status, session, pwCallback, rv5pwCallback,
                                       in->msgBuffer};
            rc = session->wyqRv5ArchiveLogP(&request);
            break;
        }
        case PIKYV_SEND_RV5_FULL_BACKUP: {
            wyqRv5FullBackupIn request{1, nullptr, session->optionsP, status, session, pwCallback, rv5pwCallback,
                                       in->msgBuffer};
            rc = session->wyqRv5FullBackupP(&request);
            break;
        }
        default:
            AGT_TRACE(TR_WYQAPI, "An unknown send command has been detected.\n piKyvSendInP->actionType = %d\n",
                      static_cast<int>(in->actionType));
            return PIKYV_RC_OTHER;  // sendRc is not written
    }
    // On a call that only collects a name, sendRc is the mapped code of the name conversion.
    return actionReply(rc, &out->sendRc);
}

int runRecv(piKyvAdapterSession* session, optionsInfo_s& options, WyqStatusFn_t status, bool last, piKyvRecv_t* in,
            piKyvRecvOut_t* out) {
    int rc = RC_OK;
    switch (in->actionType) {
        case PIKYV_RECV_ACTIVATE: {
            // applyLogs is set on every call, but the date is read only from structures newer than
            // version 1. With version 1 the record keeps whatever pit an earlier call left.
            options.applyLogs = static_cast<int32_t>(in->bApplyLogs);
            if (in->stVersion > 1) applyPointInTime(options, in->pointInTime);
            // Each call adds its chosen backup to the session's backup list; the last call
            // activates all of them.
            rc = qryRespConvertList(in->qryRecordP, &session->resultList);
            if (!last || rc != RC_OK) break;
            wyqActivateIn request{1, session->resultList, session->optionsP, status, session, pwCallback, nullptr,
                                  in->msgBuffer};
            rc = session->wyqActivateP(&request);
            AGT_TRACE(TR_WYQAPI, "Activate rc = %d\n", rc);
            piKyvReleaseList(session->resultList);
            // The cursor is cleared together with the list so that nothing still points into the
            // released backups.
            session->resultCursor = nullptr;
            break;
        }
        case PIKYV_RECV_INACTIVATE_LOG: {
            // Inactivation runs on every call with no status routine. inactivatedCount is written
            // only on success and otherwise keeps the host's value.
            wyqInactivateLogIn request{1, session->optionsP, nullptr, session, pwCallback, in->msgBuffer};
            wyqInactivateLogOut result{1, 0};
            rc = session->wyqInactivateLogP(&request, &result);
            if (rc == RC_OK) {
                out->inactivatedCount = result.count;
                AGT_TRACE(TR_WYQAPI, "%d logs inactivated\n", static_cast<int>(result.count));
            }
            break;
        }
        case PIKYV_RECV_RESTORE: {
            options.activate = static_cast<int32_t>(in->bActivate);
            options.replace = static_cast<int32_t>(in->bReplace);
            options.subDir = static_cast<int32_t>(in->bSubDir);
            if (in->stVersion > 1) applyPointInTime(options, in->pointInTime);
            AGT_TRACE(TR_WYQAPI, "RestoreDataBase %s\n   Activate %d\n   Replace  %d\n   Subdir   %d\n",
                      in->dbName ? in->dbName : "<NULL>", options.activate, options.replace, options.subDir);
            // A backup record counts only when its name is non-empty; otherwise the database name
            // is collected, so one batch can fill both lists, and both are released after the
            // restore.
            if (in->qryRecordP != nullptr && in->qryRecordP->objName.ll[0] != '\0')
                rc = qryRespConvertList(in->qryRecordP, &session->resultList);
            else
                rc = dbConvertName(in->dbName, &session->nameList);
            if (!last || rc != RC_OK) break;
            wyqRestoreIn request{1, session->nameList, session->resultList, session->optionsP, status, session,
                                 pwCallback, nullptr, in->intoPath, in->msgBuffer};
            rc = session->wyqRestoreP(&request);
            piKyvReleaseList(session->nameList);
            piKyvReleaseList(session->resultList);
            session->resultCursor = nullptr;
            break;
        }
        case PIKYV_RECV_RESTORE_LOG: {
            // Unlike the database restore, any non-null backup record is taken here, even one
            // whose name is empty.
            if (in->qryRecordP != nullptr)
                rc = qryRespConvertList(in->qryRecordP, &session->resultList);
            else
                rc = dbConvertName(in->dbName, &session->nameList);
            if (!last || rc != RC_OK) break;
            // Collected names are passed on as log names, while collected backups go over
            // unchanged. If the copy fails, both lists stay collected.
            CLinkedList<logInfo_s>* logNames = logNamesOf(session->nameList, &rc);
            if (rc != RC_OK) break;
            wyqRestoreLogIn request{1, logNames, session->resultList, session->optionsP, status, session,
                                    pwCallback, nullptr, in->intoPath, in->msgBuffer};
            rc = session->wyqRestoreLogP(&request);
            delete logNames;
            piKyvReleaseList(session->nameList);
            piKyvReleaseList(session->resultList);
            session->resultCursor = nullptr;
            break;
        }
        case PIKYV_RECV_RV5_ACTIVATE: {
            // Only the low 16 bits are kept: a bLockGroup of 0x10001 becomes 1.
            options.lockGroup = static_cast<int32_t>(in->bLockGroup & 0xFFFF);
            options.isolate = static_cast<int32_t>(in->bIsolate & 0xFFFF);
            rc = qryRespConvertList(in->qryRecordP, &session->resultList);
            if (!last || rc != RC_OK) break;
            wyqRv5ActivateIn request{1, session->resultList, session->optionsP, status, session, in->intoPath,
                                     pwCallback, nullptr, in->msgBuffer};
            rc = session->wyqRv5ActivateP(&request);
            break;  // the collected backups stay
        }
        case PIKYV_RECV_RV5_INACTIVATE: {
            char firstText[kRv5ResultTextSize] = "";
            char secondText[kRv5ResultTextSize] = "";
            char thirdText[kRv5ResultTextSize] = "";
            // The status routine is handed over as an untyped pointer in this request.
            wyqRv5InactivateObjsIn request{1, session->optionsP, reinterpret_cast<void*>(status), session,
                                           pwCallback, rv5pwCallback, in->msgBuffer};
            // The three texts are buffers on the stack, and what the engine writes into them is
            // dropped when this case ends; the list member starts null.
            wyqRv5InactivateObjsOut result{1, firstText, secondText, nullptr, thirdText};
            rc = session->wyqRv5InactivateObjsP(&request, &result);
            delete result.inactListP;  // nothing of the report travels back to the host
            break;
        }
        case PIKYV_RECV_RV5_RESTORE_DB:
        case PIKYV_RECV_RV5_RESTORE: {
            options.inplace = static_cast<int32_t>(in->bInPlace & 0xFFFF);
            if (in->actionType == PIKYV_RECV_RV5_RESTORE_DB) options.full = 1;
            // Only exactly 1 means in place, for example bInPlace 0x10001. In place clears the
            // alternate name and target path so that earlier values do not carry over, while the
            // log and container paths stay as stored.
            if (options.inplace == 1) {
                options.rv5AltDbName[0] = '\0';
                options.rv5RestIntoPath[0] = '\0';
            } else {
                const struct {
                    char* field;
                    size_t size;
                    const char* text;
                } copies[] = {
                    {options.rv5AltDbName, sizeof options.rv5AltDbName, in->rv5AltDbName},
                    {options.rv5RestIntoPath, sizeof options.rv5RestIntoPath, in->rv5IntoPath},
                    {options.rv5LogPath, sizeof options.rv5LogPath, in->rv5LogPath},
                    {options.rv5ContainerPath, sizeof options.rv5ContainerPath, in->rv5ContainerPath},
                };
                // Copying stops at the first text that does not fit. Fields already copied keep
                // their new text, the rest keep their old text, and the break skips collecting for
                // this call.
                for (const auto& copy : copies) {
                    if (rc == RC_OK) rc = copyOptionText(copy.field, copy.size, copy.text);
                }
                if (rc != RC_OK) break;
            }
            // RV5 restore collects one backup per call. RV5 database restore collects a name per
            // call and converts the backup record only on the last call.
            if (in->actionType == PIKYV_RECV_RV5_RESTORE) {
                rc = qryRespConvertList(in->qryRecordP, &session->resultList);
            } else {
                if (last) rc = qryRespConvertList(in->qryRecordP, &session->resultList);
                if (rc == RC_OK) rc = dbConvertName(in->dbName, &session->nameList);
            }
            if (!last || rc != RC_OK) break;
            wyqRv5RestoreIn request{};
            fillRv5Request(session, status, in->msgBuffer, &request);
            // Restore's backup list is set separately because the shared filler covers only the
            // members both RV5 requests have.
            request.VornBUInfoListP = session->resultList;
            rc = session->wyqRv5RestoreP(&request);
            piKyvReleaseList(session->nameList);
            break;  // the collected backups stay
        }
        case PIKYV_RECV_RV5_ROLLFORWARD: {
            // Unlike activate and restore, roll-forward reads the point in time regardless of
            // stVersion.
            applyPointInTime(options, in->pointInTime);
            options.applyLogs = static_cast<int32_t>(in->bApplyLogs);
            rc = qryRespConvertList(in->qryRecordP, &session->resultList);
            // Calls that only collect return the mapped conversion code here, before reaching the
            // trace and the reply write below.
            if (!last || rc != RC_OK) return piKyvRcCode(rc);  // recvRc is set on the call that runs
            char firstText[kRv5ResultTextSize] = "";
            char secondText[kRv5ResultTextSize] = "";
            char thirdText[kRv5ResultTextSize] = "";
            wyqRv5RollForwardIn request{1, session->resultList, session->optionsP, status, session, pwCallback,
                                        rv5pwCallback, nullptr, in->msgBuffer};
            wyqRv5RollForwardOut result{1, firstText, secondText, thirdText};
            rc = session->wyqRv5RollForwardP(&request, &result);
            break;  // the collected backups stay
        }
        default:
            AGT_TRACE(TR_WYQAPI, "An unknown Recv command has been detected.\n piKyvRecvInP->actionType = %d\n",
                      static_cast<int>(in->actionType));
            return PIKYV_RC_OTHER;  // recvRc is not written
    }
    AGT_TRACE(TR_WYQAPI, "Receive action %u rc = %d\n", in->actionType, rc);
    // For the actions that reach this line, recvRc carries the same mapped code that is returned,
    // including on calls that only collected.
    return actionReply(rc, &out->recvRc);
}

// A send or receive call: its session made ready (the host's routine, the operation and the
// action noted for the status translation), then its action run.
template <typename In, typename Out>
int callAction(In* in, Out* out, piKyvStatusFn_t callback, int operation,
               int (*run)(piKyvAdapterSession*, optionsInfo_s&, WyqStatusFn_t, bool, In*, Out*)) {
    // An unknown handle or a session without an option record fails here, before any session field
    // is changed.
    piKyvAdapterSession* session = piKyvFindSession(in->sessionHandle);
    if (session == nullptr) return PIKYV_RC_NO_SESSION;
    if (session->optionsP == nullptr) return piKyvRcCode(RC_INTERNAL_ERROR);
    // These are overwritten on every call, collecting calls included, so status reports always
    // carry the most recent call's operation and action.
    session->hostCallback = callback;
    session->operation = operation;
    session->currentAction = static_cast<int>(in->actionType);
    // The status routine and the last-call flag are worked out again on each call, so a run uses
    // the quiet setting current at that moment.
    return run(session, *session->optionsP, statusRoutine(session), lastCall(in->bLastCall), in, out);
}

}  // namespace

// The send and receive entry points differ only in the operation they record and the runner they
// pass.
int piKyvSend(piKyvSendIn_t* in, piKyvSendOut_t* out, piKyvStatusFn_t callback) {
    return callAction(in, out, callback, PIKYV_OPERATION_SEND, runSend);
}

int piKyvRecv(piKyvRecv_t* in, piKyvRecvOut_t* out, piKyvStatusFn_t callback) {
    return callAction(in, out, callback, PIKYV_OPERATION_RECV, runRecv);
}
