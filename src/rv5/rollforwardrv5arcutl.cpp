// Relational-store operations: the range of archived RV5 logs that a roll-forward needs.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/str.h"
#include "rv5/rollforwardrv5.h"
#include "rv5/rv5steps.h"
#include "storage/queryloop.h"
#include "storage/storagedate.h"

namespace {

// Room of a storage client text.

// One archived log as the query answered it.
struct ArchivedLog {
    dsDate_t inserted;
    std::string name;
};

// A storage date as one number that orders chronologically: year, month, day, hour, minute,
// second.
uint64_t dateKey(const dsDate_t& date) {
    return (uint64_t(date.year) << 40) | (uint64_t(date.mon) << 32) | (uint64_t(date.day) << 24) |
           (uint64_t(date.hour) << 16) | (uint64_t(date.min) << 8) | uint64_t(date.sec);
}

uint64_t dateKey(const nfDate& date) {
    dsDate_t storage;
    dateNfdateToDsdate(&date, &storage);
    return dateKey(storage);
}

// A storage date bound: the year, every other byte 0.
dsDate_t yearOnly(uint16_t year) {
    dsDate_t date;
    memset(&date, 0, sizeof date);
    date.year = year;
    return date;
}

// Every archived RV5 log of the file space, in the storage server's order. Returns the query's
// outcome.
QrtQueryOutcome queryArchivedLogs(DQrtApiStatus& status, uint32_t handle, const char* fileSpace,
                                  std::vector<ArchivedLog>& logs) {
    S_qrtObjName name = storageObjectName(fileSpace, kRv5LogHighLevelPattern, kRv5LogLowLevelPattern, QRT_OBJ_FILE);
    char anyDescription[] = "*";
    qryArchiveData query;
    memset(&query, 0, sizeof query);
    query.stVersion = 1;
    query.objName = &name;
    query.owner = nullptr;
    query.insDateLowerBound = yearOnly(0);
    query.insDateUpperBound = yearOnly(65535);
    query.expDateLowerBound = yearOnly(0);
    query.expDateUpperBound = yearOnly(65535);
    query.descr = anyDescription;
    S_qryRespArchiveData response;
    return qrtRunQuery(&status, handle, QRT_QUERY_ARCHIVE, &query, response, QRT_QRYRESPARCHIVE_VERSION, nullptr,
                       [&](int answer, uint32_t) {
                           if (answer != QRT_RC_MORE_DATA) return false;
                           const char* lowLevel = response.objName.ll;
                           if (lowLevel[0] == '/') ++lowLevel;
                           logs.push_back({response.insDate, std::string(lowLevel, strnlen(lowLevel, QRT_MAX_LL_LENGTH))});
                           return true;
                       });
}

}  // namespace

int prepareForArcutl(const char* rv5Database, const dsDate_t* backupDate, const nfDate* pitDateTime, char* firstLog,
                     size_t firstLogSize, char* lastLog, size_t lastLogSize, char* message, size_t messageSize) {
    AGT_TRACE_SCOPE(scope, TR_ENG, "prepareForArcutl");
    if (rv5Database == nullptr || rv5Database[0] == '\0' || backupDate == nullptr || pitDateTime == nullptr ||
        firstLog == nullptr || lastLog == nullptr || message == nullptr || messageSize == 0 ||
        gQrtApiObjP == nullptr)
        return scope.result(RC_INTERNAL_ERROR);
    // RV5 files its logs under the database name in capitals, whatever the setting's case.
    char fileSpace[QRT_MAX_FSNAME_LENGTH + 1];
    if (utFormat(fileSpace, sizeof fileSpace, "/%s", rv5Database) != 0) return scope.result(RC_INTERNAL_ERROR);
    StrUpper7Bit(fileSpace);

    // The function's own session.
    DQrtApiStatus status;
    ApiSessInfo sessInfo;
    memset(&sessInfo, 0, sizeof sessInfo);
    uint32_t handle = 0;
    const int logonRc = gQrtApiObjP->Logon(&status, &sessInfo, &handle);
    if (logonRc == RC_PW_CANCELLED) return scope.result(agentRcText(RC_CANCELLED, message, messageSize));
    if (logonRc != RC_OK) {
        gQrtApiObjP->GetApiError(&status, 0, static_cast<short>(logonRc), message, static_cast<unsigned>(messageSize),
                                 nullptr, "");
        return scope.result(RC_REQUEST_FAILED);
    }

    // Every archived log, then in order of insertion (stable: one date keeps the
    // storage server's order).
    std::vector<ArchivedLog> logs;
    const QrtQueryOutcome outcome = queryArchivedLogs(status, handle, fileSpace, logs);
    int rc = RC_OK;
    if (outcome.beginAnswer != RC_OK) {
        if (outcome.beginAnswer == RC_PW_CANCELLED) agentRcText(RC_PW_CANCELLED, message, messageSize);
        else storageCodeText(&status, 0, outcome.beginAnswer, message, messageSize);
    } else if (outcome.endAnswer != RC_OK) {
        if (outcome.endAnswer == RC_PW_CANCELLED) {
            agentRcText(RC_PW_CANCELLED, message, messageSize);
            rc = RC_CANCELLED;
        } else {
            storageCodeText(&status, 0, outcome.endAnswer, message, messageSize);
            rc = outcome.endAnswer;
        }
    }
    std::stable_sort(logs.begin(), logs.end(), [](const ArchivedLog& a, const ArchivedLog& b) {
        return dateKey(a.inserted) < dateKey(b.inserted);
    });
    AGT_TRACE(TR_ENG, "prepareForArcutl: %zu archived logs in %s, query answers %d/%d/%d\n", logs.size(), fileSpace,
              outcome.beginAnswer, outcome.lastAnswer, outcome.endAnswer);

    const uint64_t backupKey = dateKey(*backupDate);
    const uint64_t pitKey = dateKey(*pitDateTime);
    const ArchivedLog* first = nullptr;
    const ArchivedLog* last = nullptr;
    for (const ArchivedLog& log : logs) {
        if (dateKey(log.inserted) < backupKey) continue;
        if (first == nullptr) first = &log;
        last = &log;
        if (dateKey(log.inserted) > pitKey) break;
    }

    // The names, whole or not at all.
    if (first == nullptr) {
        if (rc == RC_OK) rc = RC_RV5_NO_ARCHIVED_LOGS;
    } else if (first->name.size() >= firstLogSize || last->name.size() >= lastLogSize) {
        AGT_TRACE(TR_ENG, "prepareForArcutl: a log name does not fit the caller's buffer\n");
        rc = RC_INTERNAL_ERROR;
    } else {
        utCopy(firstLog, firstLogSize, first->name.c_str());
        utCopy(lastLog, lastLogSize, last->name.c_str());
        AGT_TRACE(TR_ENG, "prepareForArcutl: logs %s to %s\n", firstLog, lastLog);
    }

    // The session ends; a failure is reported, the result stays.
    const int logoffRc = gQrtApiObjP->Logoff(&status, handle);
    if (logoffRc != RC_OK) storageCodeText(&status, 0, logoffRc, message, messageSize);
    return scope.result(rc);
}
