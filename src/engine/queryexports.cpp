// Engine library: the query exports, the end-query exports and the release callback of the
// mail-server database list. A query export allocates its list into the caller's result
// record, lets the request function fill it and leaves it there; the matching end-query
// export releases it.
#include <cstdio>
#include <new>

#include "agent/agenttrace.h"
#include "common/ut/rc.h"
#include "engine/engineobjects.h"
#include "engine/enginetext.h"
#include "engine/eriqueries.h"
#include "engine/exportsteps.h"
#include "engine/rv5members.h"
#include "engine/wyqapi.h"

namespace {

const char kDbbListText[] = "A dbInfoList of names must be specified for query DBB";
const char kKyvListText[] = "The input dbInfoListP must not be null";

const ExportRule kQryVorn{"wyqQryVorn", GuardKind::kStage, kStageStorage, true, true,
                          kNeedActivityLog | kNeedStorage, nullptr};
const ExportRule kQryKyv{"wyqQryKyv", GuardKind::kStage, kStageMail, true, true, kNeedActivityLog | kNeedMail,
                         nullptr};
// The two DBB queries need the storage layer (the RV5 one also the mail layer): refused until
// set-up brought it up, instead of running on objects that do not exist.
const ExportRule kQryDBB{"wyqQryDBB", GuardKind::kStage, kStageStorage, true, true,
                         kNeedActivityLog | kNeedStorage, kDbbListText};
const ExportRule kQryLog{"wyqQryLog", GuardKind::kStage, kStageStorage, true, true,
                         kNeedActivityLog | kNeedStorage, nullptr};
const ExportRule kQryPend{"wyqQryPend", GuardKind::kComplete, 0, true, false, kNeedRequestObjects, nullptr};
// The RV5 DBB query also needs the mail layer (set-up stage 9).
const ExportRule kRv5QryDBB{"wyqRv5QryDBB", GuardKind::kStage, kStageMail, true, true, kNeedRequestObjects,
                            kDbbListText};
const ExportRule kRv5QryLog{"wyqRv5QryLog", GuardKind::kComplete, 0, false, true, kNeedNothing, nullptr};
const ExportRule kRv5QryPend{"wyqRv5QryPend", GuardKind::kComplete, 0, false, false, kNeedRequestObjects, nullptr};
const ExportRule kRv5QryRoll{"wyqRv5QryRoll", GuardKind::kComplete, 0, false, false, kNeedRequestObjects, nullptr};
const ExportRule kQryServerBackup{"wyqQryServerBackup", GuardKind::kStage, kStageStorage, true, true,
                                  kNeedActivityLog | kNeedStorage, nullptr};

template <typename T>
using ReleaseOf = typename CLinkedList<T>::ReleaseRtn;

// The first step of a query export: an empty list into the result record. 102 when it cannot be made.
template <typename T>
int allocateList(wyqQueryOut* out, CLinkedList<T>*& list, ReleaseOf<T> release = nullptr) {
    list = new (std::nothrow) CLinkedList<T>(release);
    if (list == nullptr) return RC_NO_MEMORY;
    out->resultListP = list;
    return RC_OK;
}

// An end-query: releases the list's elements (through its release callback) and the list,
// and clears resultListP so that a second call on the same record does nothing.
template <typename T>
int endQuery(const char* name, wyqQueryOut* out) {
    AgtTraceScope scope(TR_CMD, __FILE__, __LINE__, name);
    if (out == nullptr || out->resultListP == nullptr) return scope.result(RC_OK);
    delete static_cast<CLinkedList<T>*>(out->resultListP);
    out->resultListP = nullptr;
    return scope.result(RC_OK);
}

// A query export that fills a list of T: the export's steps (runExport), the option record,
// an empty list into out (102 when it cannot be made), then query(options, list) fills it.
template <typename T, typename In, typename Query>
int runListQuery(const ExportRule& rule, In* in, const void* guardList, wyqQueryOut* out, Query query) {
    return runExport(rule, in, guardList, in ? in->msgBuffer : nullptr, [&]() {
        if (out == nullptr) return static_cast<int>(RC_INTERNAL_ERROR);
        return withOptions(in->optionsP, [&](optionsInfo_s& o) {
            CLinkedList<T>* results = nullptr;
            if (allocateList(out, results) != RC_OK) return static_cast<int>(RC_NO_MEMORY);
            return query(o, results);
        });
    });
}

// The list a DBB query's guard checks: the caller's list of names when it holds any, else none.
template <typename In>
const void* dbbGuardList(const In* in) {
    return in != nullptr && in->dbInfoListP != nullptr && in->dbInfoListP->getCount() > 0 ? in->dbInfoListP : nullptr;
}

// The logon record of the storage queries.
QrtApiLogonInfo_t logonOf(optionsInfo_s& o, QrtPwCallback_t pwCallbackP) {
    return QrtApiLogonInfo_t{o.vornNode, o.vornPassword, nullptr, o.vornOptFile, pwCallbackP};
}

// A point in time of year 0 means none.
qrtDate* pointInTimeOf(qrtDate& date) { return date.year != 0 ? &date : nullptr; }

}  // namespace

extern "C" int wyqQryVorn(wyqQryVornIn* in) {
    return runExport(kQryVorn, in, nullptr, in ? in->msgBuffer : nullptr, [&]() {
        return withOptions(in->optionsP, [&](optionsInfo_s& o) {
            QrtApiLogonInfo_t logon = logonOf(o, in->pwCallbackP);
            return eriQueryVornServer(in->sessInfoP, in->apiVersionP, &logon, in->msgBuffer);
        });
    });
}

extern "C" int wyqQryKyv(wyqQryKyvIn* in, wyqQueryOut* out) {
    AgtTraceScope scope(TR_CMD, __FILE__, __LINE__, kQryKyv.name);
    if (in == nullptr) return scope.result(RC_INTERNAL_ERROR);
    // The guard comes before the list check here, and a missing list gives -1 (no text).
    const int refusal = exportPrologue(kQryKyv, nullptr, in->msgBuffer);
    if (refusal != RC_OK) return scope.result(refusal);
    if (in->dbInfoListP == nullptr) {
        std::printf("%s\n", kKyvListText);
        std::fflush(stdout);
        return scope.result(RC_GUARD_REFUSED);
    }
    if (out == nullptr) return scope.result(exportEpilogue(kQryKyv, RC_INTERNAL_ERROR, in->msgBuffer));
    out->resultListP = nullptr;
    CLinkedList<KyvDbInfo_t*>* list = nullptr;
    int rc = RC_OK;
    if (in->dbInfoListP->getCount() > 0) rc = allocateList(out, list, wyqFreeKyvDbInfo);
    if (rc == RC_OK && in->queryKind == kKyvQueryDatabases)
        rc = eriQueryKyvora(*in->dbInfoListP, in->bSubDir, in->serverInfoP, list, in->msgBuffer, in->logFilter,
                            in->queryType, in->dbKind);
    else if (rc == RC_OK && in->queryKind == kKyvQueryLogPath)
        rc = eriQueryKyvora(in->logPathBuffer, in->logPathSize, in->msgBuffer);
    return scope.result(exportEpilogue(kQryKyv, rc, in->msgBuffer));
}

extern "C" int wyqQryDBB(wyqQryDBBIn* in, wyqQueryOut* out) {
    bool allocated = false;
    const int rc =
        runListQuery<S_qryRespBackupData>(kQryDBB, in, dbbGuardList(in), out, [&](optionsInfo_s& o, auto* results) {
            allocated = true;
            QrtApiLogonInfo_t logon = logonOf(o, in->pwCallbackP);
            return eriQueryDbBackup(&logon, in->serverName, in->dbInfoListP, o.inactive, in->bSubDir, results,
                                    in->msgBuffer, pointInTimeOf(in->pointInTime), in->guiFilter);
        });
    // A failed query leaves no list.
    if (rc != RC_OK && allocated) endQuery<S_qryRespBackupData>("wyqQryDBB", out);
    return rc;
}

extern "C" int wyqQryLog(wyqQryLogIn* in, wyqQueryOut* out) {
    return runListQuery<S_qryRespBackupData>(kQryLog, in, nullptr, out, [&](optionsInfo_s& o, auto* results) {
        QrtApiLogonInfo_t logon = logonOf(o, in->pwCallbackP);
        return eriQueryLogBackup(&logon, o.server, o.inactive, o.fromDate, o.toDate, results, in->compareFnP,
                                 in->msgBuffer);
    });
}

extern "C" int wyqQryPend(wyqQryPendIn* in, wyqQueryOut* out) {
    return runListQuery<S_qryRespBackupData>(kQryPend, in, nullptr, out, [&](optionsInfo_s& o, auto* results) {
        return eriQueryPendingDBs(*results, o.configFile, in->msgBuffer);
    });
}

extern "C" int wyqQryServerBackup(wyqQryServerBackupIn* in, wyqQueryOut* out) {
    return runListQuery<kyvoraServerName_t>(kQryServerBackup, in, nullptr, out, [&](optionsInfo_s& o, auto* servers) {
        QrtApiLogonInfo_t logon = logonOf(o, in->pwCallbackP);
        return eriQueryServerBackup(&logon, servers, in->fsKind, in->msgBuffer);
    });
}

// The RV5 password the RV5 queries hand on: none (the request reads the stored one, or asks).
char kNoRv5Password[] = "";

extern "C" int wyqRv5QryDBB(wyqRv5QryDBBIn* in, wyqQueryOut* out) {
    return runListQuery<S_qryRespBackupData>(
        kRv5QryDBB, in, dbbGuardList(in), out, [&](optionsInfo_s& o, auto* results) {
            QrtApiLogonInfo_t logon = logonOf(o, in->pwCallbackP);
            return eriRv5QueryDbBackup(&logon, in->serverName, in->dbInfoListP, o.inactive, in->bSubDir, o.full,
                                       results, o.rv5Database, o.rv5Node, o.rv5User, kNoRv5Password, in->rv5pwCallbackP,
                                       o.configFile, in->msgBuffer, pointInTimeOf(in->pointInTime), in->guiFilter);
        });
}

extern "C" int wyqRv5QryLog(wyqRv5QryLogIn* in, wyqQueryOut* out) {
    return runListQuery<S_qryRespBackupData>(kRv5QryLog, in, nullptr, out, [&](optionsInfo_s& o, auto* results) {
        QrtApiLogonInfo_t logon = logonOf(o, in->pwCallbackP);
        return eriRv5QueryLogBackup(&logon, o.server, o.inactive, results, in->compareFnP, in->msgBuffer);
    });
}

extern "C" int wyqRv5QryPend(wyqRv5QryPendIn* in, wyqQueryOut* out) {
    return runListQuery<S_qryRespBackupData>(kRv5QryPend, in, nullptr, out, [&](optionsInfo_s& o, auto* results) {
        return eriRv5QueryPendingDBs(*results, o.configFile, o.rv5Database, in->msgBuffer);
    });
}

extern "C" int wyqRv5QryRoll(wyqRv5QryRollIn* in, wyqQueryOut* out) {
    return runListQuery<S_qryRespBackupData>(kRv5QryRoll, in, nullptr, out, [&](optionsInfo_s& o, auto* results) {
        return eriRv5QueryRollForward(*results, o.configFile, in->msgBuffer);
    });
}

extern "C" int wyqEndQryKyv(wyqQueryOut* out) { return endQuery<KyvDbInfo_t*>("wyqEndQryKyv", out); }
extern "C" int wyqEndQryDBB(wyqQueryOut* out) { return endQuery<S_qryRespBackupData>("wyqEndQryDBB", out); }
extern "C" int wyqEndQryLog(wyqQueryOut* out) { return endQuery<S_qryRespBackupData>("wyqEndQryLog", out); }
extern "C" int wyqEndQryPend(wyqQueryOut* out) { return endQuery<S_qryRespBackupData>("wyqEndQryPend", out); }
extern "C" int wyqEndQryServerBackup(wyqQueryOut* out) {
    return endQuery<kyvoraServerName_t>("wyqEndQryServerBackup", out);
}
extern "C" int wyqRv5EndQryDBB(wyqQueryOut* out) { return endQuery<S_qryRespBackupData>("wyqRv5EndQryDBB", out); }
extern "C" int wyqRv5EndQryLog(wyqQueryOut* out) { return endQuery<S_qryRespBackupData>("wyqRv5EndQryLog", out); }
extern "C" int wyqRv5EndQryPend(wyqQueryOut* out) {
    return endQuery<S_qryRespBackupData>("wyqRv5EndQryPend", out);
}
extern "C" int wyqRv5EndQryRoll(wyqQueryOut* out) {
    return endQuery<S_qryRespBackupData>("wyqRv5EndQryRoll", out);
}

// Every text the record owns (names, title, date text, and the RV5 group, class and failure
// text this system's records also carry), then the record.
void wyqFreeKyvDbInfo(KyvDbInfo_t* info) { freeKyvDbInfo(info); }
