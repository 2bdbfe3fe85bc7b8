// Engine library: the RV5 operation exports. Each unpacks its request record and the run's
// option record into the arguments of its RV5 request function (rv5members.h) and runs it
// through the shared steps (exportsteps.h); most also require the RV5 user (RV5USER).
#include <cstring>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/unx/psenv.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "engine/enginetext.h"
#include "engine/exportsteps.h"
#include "engine/rv5members.h"
#include "engine/wyqapi.h"
#include "rv5/inactrv5eri.h"

namespace {

// The needs flag shared by most rules below; the rules for RestoreLog, FullRestore and
// FullActivate give kNeedNothing instead, so runExport is asked for nothing extra for those three.
constexpr unsigned kRv5Needs = kNeedRequestObjects;

// The rules of the exports: guard "complete" without text, failure texts, list check.
const ExportRule kRv5FullBackup{"wyqRv5FullBackup", GuardKind::kComplete, 0, false, true, kRv5Needs, nullptr};
// The only rule with a failure text, and Selective is the only export that hands runExport a list
// (in->dbInfoListP); every other export passes nullptr there.
const ExportRule kRv5Selective{"wyqRv5Selective", GuardKind::kComplete, 0, false, true, kRv5Needs,
                               "A dbInfoList of names must be specified for selective RV5 backup"};
const ExportRule kRv5Restore{"wyqRv5Restore", GuardKind::kComplete, 0, false, true, kRv5Needs, nullptr};
const ExportRule kRv5RestoreLog{"wyqRv5RestoreLog", GuardKind::kComplete, 0, false, true, kNeedNothing, nullptr};
const ExportRule kRv5FullRestore{"wyqRv5FullRestore", GuardKind::kComplete, 0, false, true, kNeedNothing, nullptr};
const ExportRule kRv5InactivateObjs{"wyqRv5InactivateObjs", GuardKind::kComplete, 0, false, true, kRv5Needs,
                                    nullptr};
const ExportRule kRv5ArchiveLog{"wyqRv5ArchiveLog", GuardKind::kComplete, 0, false, true, kRv5Needs, nullptr};
const ExportRule kRv5RollForward{"wyqRv5RollForward", GuardKind::kComplete, 0, false, true, kRv5Needs, nullptr};
const ExportRule kRv5FullActivate{"wyqRv5FullActivate", GuardKind::kComplete, 0, false, true, kNeedNothing,
                                  nullptr};
const ExportRule kRv5Activate{"wyqRv5Activate", GuardKind::kComplete, 0, false, true, kRv5Needs, nullptr};
const ExportRule kRv5DeleteAlt{"wyqRv5DeleteAlt", GuardKind::kComplete, 0, false, true, kRv5Needs, nullptr};
// The only rule guarded by stage (kStageStorage) rather than by kComplete, so the password update
// is not held to the same set-up outcome as the other exports.
const ExportRule kUpdateRv5Pwd{"wyqUpdateRv5Pwd", GuardKind::kStage, kStageStorage, false, true, kRv5Needs,
                               nullptr};

// The RV5 password the exports hand on: none (the request reads the stored one, or asks).
char kNoRv5Password[] = "";
// The parallel flag of the full backup: no option sets it.
constexpr int kNoParallelRv5 = 0;

// Replaces the caller's buffer with catalog message msg's text and returns rc.
int refuse(char* msgBuffer, int msg, int rc) {
    // The text is built in a local buffer first and then copied into the caller's buffer, so
    // msgBuffer holds only this message afterwards.
    char text[kEngineTextSize];
    catalogText(text, sizeof text, msg);
    copyToCallerBuffer(msgBuffer, text);
    return rc;
}

// The RV5 user check: 1145 with message 5145 when RV5USER is empty, else 0.
int checkRv5User(const optionsInfo_s& o, char* msgBuffer) {
    // RV5USER counts as missing only when its first character is the terminator; a value of blanks
    // passes this check.
    return o.rv5User[0] == '\0' ? refuse(msgBuffer, kMsgRv5NoUser, RC_RV5_NO_USER) : RC_OK;
}

// withOptions with the RV5 user check first.
template <typename Call>
int withRv5User(optionsInfo_s* options, char* msgBuffer, Call call) {
    // The user check runs inside withOptions, so the options are resolved first; on refusal call
    // is never invoked and its RV5 request never starts.
    return withOptions(options, [&](optionsInfo_s& o) {
        const int rc = checkRv5User(o, msgBuffer);
        return rc != RC_OK ? rc : call(o);
    });
}

// The argument checks of an RV5 restore: 1137 with message 5716, 5717 or 5719, else 0.
int checkRestoreArguments(const optionsInfo_s& o, CLinkedList<dbInfo_s>& specifications,
                          const CLinkedList<S_qryRespBackupData>& chosen, const CLinkedList<dbInfo_s>* given,
                          char* msgBuffer) {
    // A restore that is not full takes at most one specification and one chosen backup, no
    // wildcard and no in-place target; e.g. two dbInfo names give 1137 with message 5716 before
    // any name is looked at.
    if (o.full == 0) {
        if (specifications.getCount() > 1 || chosen.getCount() > 1)
            return refuse(msgBuffer, kMsgRv5OneSpecification, RC_RV5_BAD_ARGUMENTS);
        // Only the single specification's name is searched for '*'; a chosen backup entry is not
        // checked for a wildcard.
        if (specifications.getCount() == 1 && std::strchr(specifications.getFirst()->name, '*') != nullptr)
            return refuse(msgBuffer, kMsgRv5NoWildcard, RC_RV5_BAD_ARGUMENTS);
        if (o.inplace == 1) return refuse(msgBuffer, kMsgRv5InPlace, RC_RV5_BAD_ARGUMENTS);
        return RC_OK;
    }
    // A full restore may be in place only when no specification list was given or it is empty;
    // given is the caller's pointer, so a null list and an empty one are treated alike here.
    if (o.inplace == 1 && given != nullptr && given->getCount() > 0)
        return refuse(msgBuffer, kMsgRv5InPlace, RC_RV5_BAD_ARGUMENTS);
    return RC_OK;
}

// Option fields are signed; the cast keeps the bits, so e.g. a value of -1 arrives as 4294967295.
uint32_t unsignedOf(int32_t value) { return static_cast<uint32_t>(value); }

}  // namespace

// Backup of the whole RV5 database: the RV5 user is checked, then the option record is unpacked
// into the request, with the parallel flag always 0 and an empty password.
extern "C" int wyqRv5FullBackup(wyqRv5FullBackupIn* in) {
    return runExport(kRv5FullBackup, in, nullptr, in ? in->msgBuffer : nullptr, [&]() {
        return withRv5User(in->optionsP, in->msgBuffer, [&](optionsInfo_s& o) {
            // The argument order follows eriRv5FullBackup's parameters; the general buffer and
            // session options go ahead of the RV5 ones.
            return eriRv5FullBackup(in->statusFunctionP, in->handle, unsignedOf(o.statusInterval), o.padPct,
                                    unsignedOf(o.buffers), unsignedOf(o.bufferSize), unsignedOf(o.sessions),
                                    o.rv5Buffers, o.rv5BufferSize, o.rv5Parallelism, unsignedOf(o.rv5Sessions),
                                    o.txnByteLimit, o.txnGroupMax, o.mountWait, o.statistics, kNoParallelRv5,
                                    o.configFile, o.vornOptFile, o.vornNode, o.vornPassword, o.rv5Node, o.rv5User,
                                    kNoRv5Password, in->pwCallbackP, in->rv5pwCallbackP, in->msgBuffer);
        });
    });
}

extern "C" int wyqRv5Selective(wyqRv5SelectiveIn* in) {
    // The dbInfo list goes both to runExport (for the rule's list check and its text) and to the
    // request, which backs up just those names.
    return runExport(kRv5Selective, in, in ? in->dbInfoListP : nullptr, in ? in->msgBuffer : nullptr, [&]() {
        return withRv5User(in->optionsP, in->msgBuffer, [&](optionsInfo_s& o) {
            return eriRv5SelectiveBackup(in->statusFunctionP, in->handle, in->dbInfoListP,
                                         unsignedOf(o.statusInterval), o.rv5Buffers, o.rv5BufferSize,
                                         o.rv5Parallelism, unsignedOf(o.rv5Sessions), o.mountWait, o.online, o.full,
                                         o.statistics, o.configFile, o.vornOptFile, o.vornNode, o.vornPassword,
                                         o.rv5Node, o.rv5User, kNoRv5Password, in->pwCallbackP, in->rv5pwCallbackP,
                                         in->msgBuffer);
        });
    });
}

extern "C" int wyqRv5Restore(wyqRv5RestoreIn* in) {
    // Restore runs its own checks before runExport, so this scope traces their result as well as
    // the export's.
    AgtTraceScope scope(TR_CMD, __FILE__, __LINE__, "wyqRv5Restore checks");
    // Without a request or its options there is nothing to check, so the export is not entered at
    // all.
    if (in == nullptr || in->optionsP == nullptr) return scope.result(RC_INTERNAL_ERROR);
    optionsInfo_s& o = *in->optionsP;
    // The request works on copies, made before anything else: the caller's lists never change.
    CLinkedList<S_qryRespBackupData> chosen;
    // The chosen backups are copied here, before any check; the copy's count is what
    // checkRestoreArguments tests.
    if (in->VornBUInfoListP != nullptr) chosen = *in->VornBUInfoListP;
    CLinkedList<dbInfo_s> noSpecifications;
    // When no list is given, an empty local list stands in, so the checks and the request always
    // get a list.
    CLinkedList<dbInfo_s>& specifications = in->dbInfoListP != nullptr ? *in->dbInfoListP : noSpecifications;
    // The RV5 user and the arguments are checked before the set-up outcome.
    int rc = checkRv5User(o, in->msgBuffer);
    // The argument checks run only when the RV5 user passed, so a missing user is reported first.
    if (rc == RC_OK) rc = checkRestoreArguments(o, specifications, chosen, in->dbInfoListP, in->msgBuffer);
    if (rc != RC_OK) return scope.result(rc);
    return scope.result(runExport(kRv5Restore, in, nullptr, in->msgBuffer, [&]() {
        // A failed copy of the chosen list is only reported once runExport has run its steps, as
        // RC_NO_MEMORY.
        if (chosen.getCopyRc() != RC_OK) return static_cast<int>(RC_NO_MEMORY);
        // An in-place restore logs to the RV5 log target; any other restore uses the RV5 log path.
        const char* logPath = o.inplace == 0 ? o.rv5LogPath : o.rv5LogTarget;
        return eriRv5Restore(in->statusFunctionP, in->handle, &specifications, &chosen, unsignedOf(o.statusInterval),
                             o.rv5Buffers, o.rv5BufferSize, o.rv5Parallelism, unsignedOf(o.rv5Sessions), o.mountWait,
                             o.inactive, o.pick, o.rv5Replace, o.full, o.inplace, o.statistics, o.prepare, o.server,
                             o.rv5Database, o.rv5RestIntoPath, o.vornOptFile, o.vornNode, o.vornPassword,
                             o.configFile, o.rv5AltDbName, o.rv5ContainerPath, logPath, o.rv5Node, o.rv5User,
                             kNoRv5Password, o.pit, in->pickCallbackP, in->pwCallbackP, in->rv5pwCallbackP,
                             in->msgBuffer);
    }));
}

// Log restore from either a list of log entries or a list of backups; the RV5 user is not checked
// here.
extern "C" int wyqRv5RestoreLog(wyqRv5RestoreLogIn* in) {
    return runExport(kRv5RestoreLog, in, nullptr, in ? in->msgBuffer : nullptr, [&]() {
        return withOptions(in->optionsP, [&](optionsInfo_s& o) {
            // A path in the request wins over the option record's into path.
            const char* into = in->szIntoPath != nullptr ? in->szIntoPath : o.intoPath;
            // The log-entry form is the only one that passes pick and the pick callback.
            if (in->logInfoList != nullptr)
                return eriRv5RestoreLogArchive(in->statusFunctionP, in->handle, unsignedOf(o.statusInterval),
                                               *in->logInfoList, unsignedOf(o.buffers), unsignedOf(o.bufferSize),
                                               o.mountWait, o.pick, in->pickCallbackP, o.replace, o.inactive,
                                               o.statistics, o.server, into, o.vornOptFile, o.vornNode,
                                               o.vornPassword, o.rv5Node, o.rv5User, kNoRv5Password,
                                               in->pwCallbackP, in->rv5pwCallbackP, in->msgBuffer);
            // The list-of-backups form touches nothing of its list: an empty one stands in
            // for a missing one.
            CLinkedList<S_qryRespBackupData> none;
            return eriRv5RestoreLogArchive(
                in->statusFunctionP, in->handle, unsignedOf(o.statusInterval),
                in->vornLogInfoList != nullptr ? *in->vornLogInfoList : none, unsignedOf(o.buffers),
                unsignedOf(o.bufferSize), o.mountWait, o.replace, o.inactive, o.statistics, o.server, into,
                o.vornOptFile, o.vornNode, o.vornPassword, o.rv5Node, o.rv5User, kNoRv5Password, in->pwCallbackP,
                in->rv5pwCallbackP, in->msgBuffer);
        });
    });
}

// Full restore needs neither the RV5 user check nor the request objects (its rule gives
// kNeedNothing).
extern "C" int wyqRv5FullRestore(wyqRv5FullRestoreIn* in) {
    return runExport(kRv5FullRestore, in, nullptr, in ? in->msgBuffer : nullptr, [&]() {
        return withOptions(in->optionsP, [&](optionsInfo_s& o) {
            return eriRv5FullRestore(in->statusFunctionP, in->handle, unsignedOf(o.statusInterval),
                                     unsignedOf(o.buffers), unsignedOf(o.bufferSize), unsignedOf(o.sessions),
                                     o.mountWait, o.activate, o.statistics, o.server, o.vornOptFile, o.vornNode,
                                     o.vornPassword, o.rv5Node, o.rv5User, kNoRv5Password, o.pit, in->pwCallbackP,
                                     in->rv5pwCallbackP, in->msgBuffer);
        });
    });
}

// Inactivation returns three texts and a list through out; the list is allocated before runExport,
// without throwing.
extern "C" int wyqRv5InactivateObjs(wyqRv5InactivateObjsIn* in, wyqRv5InactivateObjsOut* out) {
    // The list is the caller's also when the export refuses.
    if (out != nullptr) out->inactListP = new (std::nothrow) CLinkedList<Rv5InactLogInfo_t>();
    return runExport(kRv5InactivateObjs, in, nullptr, in ? in->msgBuffer : nullptr, [&]() {
        // A missing out record or a failed allocation is reported only after runExport's own steps
        // have accepted the call.
        if (out == nullptr) return static_cast<int>(RC_INTERNAL_ERROR);
        if (out->inactListP == nullptr) return static_cast<int>(RC_NO_MEMORY);
        return withOptions(in->optionsP, [&](optionsInfo_s& o) {
            return eriRv5InactivateObjs(o.vornNode, o.vornOptFile, o.vornPassword, o.server, o.rv5Database,
                                        o.rv5Node, o.rv5User, kNoRv5Password, o.configFile, in->pwCallbackP,
                                        in->rv5pwCallbackP, in->msgBuffer, out->firstText, out->secondText,
                                        out->inactListP, out->thirdText);
        });
    });
}

extern "C" int wyqRv5ArchiveLog(wyqRv5ArchiveLogIn* in) {
    return runExport(kRv5ArchiveLog, in, nullptr, in ? in->msgBuffer : nullptr, [&]() {
        return withRv5User(in->optionsP, in->msgBuffer, [&](optionsInfo_s& o) {
            return eriRv5ArchiveLog(in->statusFunctionP, in->handle, unsignedOf(o.statusInterval), o.mountWait,
                                    o.vornOptFile, o.vornNode, o.vornPassword, o.configFile, o.rv5Node, o.rv5User,
                                    kNoRv5Password, in->pwCallbackP, in->rv5pwCallbackP, in->msgBuffer);
        });
    });
}

// Roll-forward fills the three texts of out; they go to the request in the order second, third,
// first.
extern "C" int wyqRv5RollForward(wyqRv5RollForwardIn* in, wyqRv5RollForwardOut* out) {
    return runExport(kRv5RollForward, in, nullptr, in ? in->msgBuffer : nullptr, [&]() {
        if (out == nullptr) return static_cast<int>(RC_INTERNAL_ERROR);
        return withRv5User(in->optionsP, in->msgBuffer, [&](optionsInfo_s& o) {
            // The specifications come from the option record's dbList, with the caller's pending
            // list alongside.
            return eriRv5RollForward(in->statusFunctionP, in->handle, unsignedOf(o.statusInterval), &o.dbList,
                                     in->KyvPendingListP, o.applyLogs, o.pick, o.prepare, o.rv5AltDbName,
                                     o.vornOptFile, o.vornNode, o.vornPassword, o.configFile, o.rv5LogTarget,
                                     o.rv5Node, o.rv5User, kNoRv5Password, o.pit, in->pickCallbackP,
                                     in->pwCallbackP, in->rv5pwCallbackP, out->secondText, out->thirdText,
                                     out->firstText, in->msgBuffer);
        });
    });
}

extern "C" int wyqRv5FullActivate(wyqRv5FullActivateIn* in) {
    return runExport(kRv5FullActivate, in, nullptr, in ? in->msgBuffer : nullptr, [&]() {
        return withOptions(in->optionsP, [&](optionsInfo_s& o) {
            return eriRv5FullActivate(in->statusFunctionP, in->handle, unsignedOf(o.statusInterval), o.mountWait,
                                      o.vornOptFile, o.vornNode, o.vornPassword, o.configFile, o.pit,
                                      in->pwCallbackP, in->msgBuffer);
        });
    });
}

// Activation checks the target before the request: a path in the request wins over the option
// record's.
extern "C" int wyqRv5Activate(wyqRv5ActivateIn* in) {
    return runExport(kRv5Activate, in, nullptr, in ? in->msgBuffer : nullptr, [&]() {
        return withOptions(in->optionsP, [&](optionsInfo_s& o) {
            const char* into = in->szIntoPath != nullptr ? in->szIntoPath : o.into;
            // The databases are activated inside the data directory: an absolute target is refused.
            if (psIsAbsolutePathName(into))
                return refuse(in->msgBuffer, kMsgRv5IntoAbsolute, RC_RV5_INTO_ABSOLUTE);
            // The RV5 user is not passed: the three password slots all get the empty password.
            return eriRv5Activatedbs(in->statusFunctionP, in->handle, unsignedOf(o.statusInterval), &o.dbList,
                                     in->KyvPendingListP, o.mountWait, o.pick, o.inactive, o.isolate, o.lockGroup,
                                     o.replace, unsignedOf(o.waitTime), into, o.vornOptFile, o.vornNode,
                                     o.vornPassword, o.configFile, o.rv5Node, kNoRv5Password, kNoRv5Password,
                                     kNoRv5Password, o.rv5AltDbName, in->pickCallbackP, in->pwCallbackP,
                                     in->msgBuffer);
        });
    });
}

extern "C" int wyqRv5DeleteAlt(wyqRv5DeleteAltIn* in) {
    return runExport(kRv5DeleteAlt, in, nullptr, in ? in->msgBuffer : nullptr, [&]() {
        return withRv5User(in->optionsP, in->msgBuffer, [&](optionsInfo_s& o) {
            // The alternate database: the first 8 characters of the first specification, else
            // the RV5ALtdbname value.
            char altName[kRv5DbNameTextSize];
            // With no specification in the option record, the RV5ALtdbname value names the
            // database to delete.
            const dbInfo_s* first = o.dbList.getFirst();
            // utCopy bounds the name by the buffer's size, so a longer name is cut to fit.
            utCopy(altName, sizeof altName, first != nullptr ? first->name : o.rv5AltDbName);
            return eriRv5DeleteAlt(o.configFile, altName, o.rv5User, kNoRv5Password, in->rv5pwCallbackP,
                                   in->msgBuffer);
        });
    });
}

// The old and new passwords come from the request itself; only the config file and RV5 user come
// from the options.
extern "C" int wyqUpdateRv5Pwd(wyqUpdateRv5PwdIn* in) {
    return runExport(kUpdateRv5Pwd, in, nullptr, in ? in->msgBuffer : nullptr, [&]() {
        return withOptions(in->optionsP, [&](optionsInfo_s& o) {
            return eriUpdateRv5Pwd(in->oldRv5Password, in->newRv5Password, o.configFile, o.rv5User,
                                   in->rv5pwCallbackP, in->msgBuffer);
        });
    });
}
