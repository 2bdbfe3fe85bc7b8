// Engine library: the operation exports. Each unpacks its request record and the run's option
// record into the arguments of its request function and runs it through the shared steps
// (exportsteps.h), with the rule of its row below.
#include <cstdlib>
#include <cstring>

#include "agent/clog.h"
#include "agent/preferences.h"
#include "common/nls/locale.h"
#include "common/ut/bounded.h"
#include "common/ut/date.h"
#include "common/ut/rc.h"
#include "engine/exportsteps.h"
#include "engine/requestfns.h"
#include "engine/wyqapi.h"

namespace {

// The rules of the exports: guard, objects needed, failure texts, list check.
const ExportRule kIncremental{"wyqIncremental", GuardKind::kComplete, 0, true, true, kNeedRequestObjects,
                              "A dbInfoList of names must be specified for incremental backup"};
// Unlike kIncremental, wyqSelective hands its list pointer on as it is, so an empty but present
// dbInfoList passes the list check and only a null one is refused with 1203.
const ExportRule kSelective{"wyqSelective", GuardKind::kComplete, 0, true, true, kNeedRequestObjects,
                            "A dbInfoList of names must be specified for selective backup"};
// The rules without a list text skip the list check. Each kComplete rule refuses with -1 unless
// set-up ended with finalRc 0, and when the caller gave a buffer it writes the set-up failure's
// text there.
const ExportRule kArchiveLog{"wyqArchiveLog", GuardKind::kComplete, 0, true, true, kNeedRequestObjects, nullptr};
const ExportRule kInactivateLog{"wyqInactivateLog", GuardKind::kComplete, 0, true, true, kNeedRequestObjects, nullptr};
const ExportRule kRestore{"wyqRestore", GuardKind::kComplete, 0, true, true, kNeedRequestObjects, nullptr};
const ExportRule kActivate{"wyqActivate", GuardKind::kComplete, 0, true, true, kNeedRequestObjects, nullptr};
// Reset has guardText false, so a refusal leaves the caller's buffer untouched. It needs only the
// activity-log and mail objects, so a gone storage object does not refuse it.
const ExportRule kResetDB{"wyqResetDB", GuardKind::kComplete, 0, false, true, kNeedActivityLog | kNeedMail,
                          "A dbInfoList of names must be specified for reset database"};
const ExportRule kRestoreLog{"wyqRestoreLog", GuardKind::kComplete, 0, true, true, kNeedRequestObjects,
                             "A logInfoList or a vornLogInfoList must be specified for restore log archive"};
// kStage with kStageStorage lets the password change run after a set-up that failed, as long as
// apiState had reached the storage stage; only the activity log and the storage object must still
// exist.
const ExportRule kChgPassword{"wyqChgPassword", GuardKind::kStage, kStageStorage, true, true,
                              kNeedActivityLog | kNeedStorage, nullptr};
// The preference rules write no text on refusal or failure, and their exports pass a null buffer
// anyway; prefP is the only object checked.
const ExportRule kGetPref{"wyqGetPref", GuardKind::kStage, kStageActivityLog, false, false, kNeedPreferences, nullptr};
const ExportRule kSetPref{"wyqSetPref", GuardKind::kStage, kStageActivityLog, false, false, kNeedPreferences, nullptr};
// Activity-log actions also pass under a partly failed set-up once apiState reached the
// activity-log stage; logClass is the only object checked.
const ExportRule kActivityLog{"wyqActivityLog", GuardKind::kStage, kStageActivityLog, false, false, kNeedActivityLog,
                              nullptr};

// Bounds the id before it is cast to ePref_t: a negative id, or one at PREF_COUNT or above, gives
// false, so PREF_COUNT itself is rejected.
bool knownPreference(int32_t prefId) { return prefId >= 0 && prefId < PREF_COUNT; }

}  // namespace

// The list is worked out before runExport runs its own null-record test, so in is tested here
// before its fields are read.
extern "C" int wyqIncremental(wyqIncrementalIn* in) {
    // An empty list is refused as a missing one: the backup needs at least one name.
    const void* list = in != nullptr && in->dbInfoListP != nullptr && in->dbInfoListP->getCount() > 0
                           ? in->dbInfoListP : nullptr;
    // The lambda reads in and *in->dbInfoListP without checks; runExport calls it only after the
    // null-record test and the list check have both passed.
    return runExport(kIncremental, in, list, in ? in->msgBuffer : nullptr, [&]() {
        return withOptions(in->optionsP, [&](optionsInfo_s& o) {
            // Apart from the status callback, handle, list, password callback and buffer, every
            // argument comes from the run's option record; the counts and sizes are narrowed to
            // uint32_t for the request function.
            return eriIncrementalBackup(in->statusFunctionP, in->handle, static_cast<uint32_t>(o.statusInterval),
                                        *in->dbInfoListP, o.padPct, static_cast<uint32_t>(o.buffers),
                                        static_cast<uint32_t>(o.bufferSize), static_cast<uint32_t>(o.sessions),
                                        o.txnByteLimit, o.txnGroupMax, o.mountWait, o.subDir, o.pluginRecursion,
                                        o.vornOptFile, o.vornNode, o.vornPassword, o.configFile, o.statistics,
                                        in->pwCallbackP, in->msgBuffer);
        });
    });
}

extern "C" int wyqSelective(wyqSelectiveIn* in) {
    // Arguments are evaluated before runExport's null test, so each field read is guarded by in
    // here.
    return runExport(kSelective, in, in ? in->dbInfoListP : nullptr, in ? in->msgBuffer : nullptr, [&]() {
        return withOptions(in->optionsP, [&](optionsInfo_s& o) {
            // kyvDbInfoListP is passed on as given and may be null; only dbInfoListP takes part in
            // the list check.
            return eriSelectiveBackup(in->statusFunctionP, in->handle, static_cast<uint32_t>(o.statusInterval),
                                      *in->dbInfoListP, in->kyvDbInfoListP, o.padPct,
                                      static_cast<uint32_t>(o.buffers), static_cast<uint32_t>(o.bufferSize),
                                      static_cast<uint32_t>(o.sessions), o.txnByteLimit, o.txnGroupMax, o.loggedOnly,
                                      o.mountWait, o.subDir, o.pluginRecursion, o.vornOptFile, o.vornNode, o.vornPassword,
                                      o.statistics, in->pwCallbackP, in->msgBuffer);
        });
    });
}

extern "C" int wyqArchiveLog(wyqArchiveLogIn* in) {
    // Archiving has no list, so null is passed; kArchiveLog has no list text, so nothing is
    // checked.
    return runExport(kArchiveLog, in, nullptr, in ? in->msgBuffer : nullptr, [&]() {
        return withOptions(in->optionsP, [&](optionsInfo_s& o) {
            return eriArchiveLogs(in->statusFunctionP, in->handle, static_cast<uint32_t>(o.statusInterval), o.padPct,
                                  o.backupActiveLog, static_cast<uint32_t>(o.buffers),
                                  static_cast<uint32_t>(o.bufferSize), o.mountWait, o.threshold, o.vornOptFile,
                                  o.vornNode, o.vornPassword, o.statistics, in->pwCallbackP, in->msgBuffer);
        });
    });
}

extern "C" int wyqInactivateLog(wyqInactivateLogIn* in, wyqInactivateLogOut* out) {
    return runExport(kInactivateLog, in, nullptr, in ? in->msgBuffer : nullptr, [&]() {
        // The out record is checked inside the call, after the guard, so a null out gives 419 only
        // when the guard passes; the epilogue may then write 419's text into an empty buffer.
        if (out == nullptr) return static_cast<int>(RC_INTERNAL_ERROR);
        return withOptions(in->optionsP, [&](optionsInfo_s& o) {
            // The request function writes its count straight into out->count.
            return eriInactivateLogs(o.vornNode, o.vornOptFile, o.vornPassword, o.server, in->pwCallbackP,
                                     &out->count, in->msgBuffer);
        });
    });
}

extern "C" int wyqRestore(wyqRestoreIn* in) {
    // The request works on copies, made before the guard: the caller's lists never change.
    CLinkedList<S_qryRespBackupData> chosen;
    // The copy is made even when the guard later refuses; a copy that failed is recorded in chosen
    // and reported only once the guard has passed.
    if (in != nullptr && in->VornBUInfoListP != nullptr) chosen = *in->VornBUInfoListP;
    // An empty list handed on when the caller gives no dbInfoListP, so eriRestore always receives
    // a reference.
    CLinkedList<dbInfo_s> noSpecifications;
    return runExport(kRestore, in, nullptr, in ? in->msgBuffer : nullptr, [&]() {
        // A failed copy gives no-memory rather than running the restore on a partial list.
        if (chosen.getCopyRc() != RC_OK) return static_cast<int>(RC_NO_MEMORY);
        CLinkedList<dbInfo_s>& specifications = in->dbInfoListP != nullptr ? *in->dbInfoListP : noSpecifications;
        return withOptions(in->optionsP, [&](optionsInfo_s& o) {
            // A path in the request record wins over the option record's into.
            const char* into = in->szIntoPath != nullptr ? in->szIntoPath : o.into;
            return eriRestore(in->statusFunctionP, in->handle, static_cast<uint32_t>(o.statusInterval),
                              specifications, &chosen, static_cast<uint32_t>(o.buffers),
                              static_cast<uint32_t>(o.bufferSize), o.mountWait, o.subDir, o.activate, o.pit, o.pick,
                              in->pickCallbackP, o.replace, o.inactive, o.server, into, o.vornOptFile, o.vornNode,
                              o.vornPassword, o.configFile, o.statistics, in->pwCallbackP, in->msgBuffer);
        });
    });
}

extern "C" int wyqActivate(wyqActivateIn* in) {
    return runExport(kActivate, in, nullptr, in ? in->msgBuffer : nullptr, [&]() {
        return withOptions(in->optionsP, [&](optionsInfo_s& o) {
            // KyvPendingListP is passed on as given, with no null check here.
            return eriActivatedbs(in->statusFunctionP, in->handle, static_cast<uint32_t>(o.statusInterval),
                                  in->KyvPendingListP, static_cast<uint32_t>(o.buffers),
                                  static_cast<uint32_t>(o.bufferSize), o.mountWait, o.logPrefetch, o.applyLogs, o.pit,
                                  o.pick, in->pickCallbackP, o.vornOptFile, o.vornNode, o.vornPassword, o.configFile,
                                  in->pwCallbackP, in->msgBuffer);
        });
    });
}

extern "C" int wyqResetDB(wyqResetDBIn* in) {
    // Reset takes no option record, so withOptions is not used; the list check guarantees
    // dbInfoListP is non-null before it is dereferenced.
    return runExport(kResetDB, in, in ? in->dbInfoListP : nullptr, in ? in->msgBuffer : nullptr,
                     [&]() { return eriResetDatabase(*in->dbInfoListP, in->msgBuffer); });
}

extern "C" int wyqRestoreLog(wyqRestoreLogIn* in) {
    // Either list satisfies the check. logInfoList is chosen when both are set, and the call below
    // makes the same choice.
    const void* list = in == nullptr ? nullptr
                       : in->logInfoList != nullptr ? static_cast<const void*>(in->logInfoList)
                                                    : static_cast<const void*>(in->vornLogInfoList);
    return runExport(kRestoreLog, in, list, in ? in->msgBuffer : nullptr, [&]() {
        return withOptions(in->optionsP, [&](optionsInfo_s& o) {
            // The fallback here is the option record's intoPath, not into as in wyqRestore.
            const char* into = in->szIntoPath != nullptr ? in->szIntoPath : o.intoPath;
            // Only the logInfoList form takes pick and pickCallbackP; the vornLogInfoList form has
            // no pick arguments.
            if (in->logInfoList != nullptr)
                return eriRestoreLogArchive(in->statusFunctionP, in->handle, static_cast<uint32_t>(o.statusInterval),
                                            *in->logInfoList, static_cast<uint32_t>(o.buffers),
                                            static_cast<uint32_t>(o.bufferSize), o.mountWait, o.pick,
                                            in->pickCallbackP, o.replace, o.inactive, o.server, into, o.vornOptFile,
                                            o.vornNode, o.vornPassword, o.statistics, o.fromDate, o.toDate,
                                            in->pwCallbackP, in->msgBuffer);
            // Reached only when logInfoList is null, so vornLogInfoList is the list the check
            // found non-null.
            return eriRestoreLogArchive(in->statusFunctionP, in->handle, static_cast<uint32_t>(o.statusInterval),
                                        *in->vornLogInfoList, static_cast<uint32_t>(o.buffers),
                                        static_cast<uint32_t>(o.bufferSize), o.mountWait, o.replace, o.inactive,
                                        o.server, into, o.vornOptFile, o.vornNode, o.vornPassword, o.statistics,
                                        o.fromDate, o.toDate, in->pwCallbackP, in->msgBuffer);
        });
    });
}

extern "C" int wyqChgPassword(wyqChgPasswordIn* in) {
    return runExport(kChgPassword, in, nullptr, in ? in->msgBuffer : nullptr, [&]() {
        return withOptions(in->optionsP, [&](optionsInfo_s& o) {
            // The logon joins the node and option file from the options with the old and new
            // passwords from the request record; it lives only for this call.
            QrtApiLogonInfo_t logon{o.vornNode, in->password, in->newPassword, o.vornOptFile, in->pwCallbackP};
            return eriChangeVornPassword(&logon, in->msgBuffer);
        });
    });
}

extern "C" int wyqGetPref(wyqGetPrefIn* in) {
    return runExport(kGetPref, in, nullptr, nullptr, [&]() {
        // Checked after the guard: an unknown id or a null value gives 419, and no text is written
        // because the preference rules ask for none.
        if (!knownPreference(in->prefId) || in->prefValue == nullptr) return static_cast<int>(RC_INTERNAL_ERROR);
        // prefP is non-null here because kNeedPreferences made the guard check it.
        return prefP->getPreferences(static_cast<ePref_t>(in->prefId), in->prefValue, in->optionsP, in->prefMode);
    });
}

extern "C" int wyqSetPref(wyqSetPrefIn* in) {
    return runExport(kSetPref, in, nullptr, nullptr, [&]() {
        if (!knownPreference(in->prefId) || in->prefValue == nullptr) return static_cast<int>(RC_INTERNAL_ERROR);
        const int rc = prefP->setPreferences(static_cast<ePref_t>(in->prefId), in->prefValue, in->optionsP);
        if (rc != RC_OK) return rc;
        // The format preferences switch the message system's formats at once.
        const int format = static_cast<int>(std::strtol(in->prefValue, nullptr, 10));
        // Any other preference id changes nothing beyond the stored value.
        if (in->prefId == PREF_DATEFORMAT) setDateFmt(format);
        else if (in->prefId == PREF_NUMBERFORMAT) setNumberFmt(format);
        else if (in->prefId == PREF_TIMEFORMAT) setTimeFmt(format);
        return static_cast<int>(RC_OK);
    });
}

extern "C" int wyqActivityLog(wyqActivityLogIn* in) {
    // The explicit int return type gives one type to branches that return RC constants and method
    // results alike.
    return runExport(kActivityLog, in, nullptr, nullptr, [&]() -> int {
        switch (in->action) {
        case kLogActionGetLastPruned: {
            // The get action needs the caller's lastPruned buffer to receive the text; without it
            // the action gives 419.
            if (in->lastPruned == nullptr) return RC_INTERNAL_ERROR;
            nfDate lastPruned{};
            logClass->GetLastPruned(&lastPruned);
            char text[DATE_TIME_TEXT_SIZE];
            dateNfDateToString(&lastPruned, text);
            // The formatted date is copied with DATE_TIME_TEXT_SIZE as the size, so the caller's
            // lastPruned must have at least that much room.
            utCopy(in->lastPruned, DATE_TIME_TEXT_SIZE, text);
            return RC_OK;
        }
        case kLogActionSetLastPruned:
            // For the set action, the same lastPruned field carries the date text in.
            return in->lastPruned != nullptr ? logClass->SetLastPruned(in->lastPruned) : RC_INTERNAL_ERROR;
        case kLogActionSetLogName:
            return in->logName != nullptr ? logClass->SetLogName(in->logName) : RC_INTERNAL_ERROR;
        case kLogActionSetRetention:
        // Both retention actions run the same setter with retentionDays.
        case kLogActionSetRetentionToo:
            return logClass->SetRetentionDays(in->retentionDays);
        case kLogActionPrune:
            return logClass->PruneLogFile();
        // An unknown action gives 419.
        default:
            return RC_INTERNAL_ERROR;
        }
    });
}
