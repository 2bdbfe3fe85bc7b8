// Relational-store operations: the RV5 inactivation report request.
#include "rv5/inactrv5eri.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <new>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "backup/logsteps.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "mailapi/kyvapi.h"
#include "mailapi/kyvinfo.h"
#include "query/querykyv.h"
#include "rv5/kyvqrv5.h"
#include "formats/rv5objinfo.h"
#include "storage/storagedate.h"
#include "rv5/rv5steps.h"
#include "storage/queryloop.h"

namespace {

constexpr const char* kFunction = "DKyvInactRv5Eri::ProcessRequestDetails";
// Digits of a log number and of a chain number in an archived log's name.
constexpr size_t kLogDigits = 7;
// "S" + seven digits + ".LOG", and "C" + seven digits + "/" in front of it.
constexpr size_t kLogNameLength = 1 + kLogDigits + 4;
constexpr size_t kChainPrefixLength = 1 + kLogDigits + 1;

typedef CLinkedList<S_qryRespBackupData> Leaders;

// -1, 0 or 1 as a is earlier than, equal to or later than b (year, month, day, hour, minute,
// second).
int compareDates(const qrtDate& a, const qrtDate& b) {
    nfDate left;
    nfDate right;
    dateDsdateToNfdate(&a, &left);
    dateDsdateToNfdate(&b, &right);
    return dateCmp(&left, &right);
}

qrtDate localNow() {
    nfDate now;
    dateLocal(&now);
    qrtDate date;
    dateNfdateToDsdate(&now, &date);
    return date;
}

// The value of count decimal digits at text; false when one of them is not a digit.
bool readDigits(const char* text, size_t count, uint32_t* value) {
    uint32_t result = 0;
    for (size_t at = 0; at < count; ++at) {
        if (!isdigit(static_cast<unsigned char>(text[at]))) return false;
        result = result * 10 + static_cast<uint32_t>(text[at] - '0');
    }
    *value = result;
    return true;
}

// An RV5 backup timestamp (14 digits, year to second) as a date; false when it is not one.
bool timestampDate(const char* timestamp, qrtDate* date) {
    if (strnlen(timestamp, kInactRv5TimestampSize) != kInactRv5TimestampSize - 1) return false;
    uint32_t year, month, day, hour, minute, second;
    if (!readDigits(timestamp, 4, &year) || !readDigits(timestamp + 4, 2, &month) ||
        !readDigits(timestamp + 6, 2, &day) || !readDigits(timestamp + 8, 2, &hour) ||
        !readDigits(timestamp + 10, 2, &minute) || !readDigits(timestamp + 12, 2, &second))
        return false;
    date->year = static_cast<uint16_t>(year);
    date->month = static_cast<uint8_t>(month);
    date->day = static_cast<uint8_t>(day);
    date->hour = static_cast<uint8_t>(hour);
    date->minute = static_cast<uint8_t>(minute);
    date->second = static_cast<uint8_t>(second);
    return true;
}

// The RV5 timestamp of the leader with the earliest insert date into out[15] (empty without
// leaders). now starts the search: the first leader is taken when none is earlier.
void oldestTimestamp(Leaders& leaders, const qrtDate& now, char* out) {
    out[0] = '\0';
    const S_qryRespBackupData* oldest = leaders.getFirst();
    qrtDate earliest = now;
    for (S_qryRespBackupData* leader = leaders.getFirst(); leader != nullptr; leader = leaders.getNext(leader)) {
        if (compareDates(leader->insDate, earliest) < 0) {
            earliest = leader->insDate;
            oldest = leader;
        }
    }
    if (oldest == nullptr) return;
    const rv5ObjInfo_s* info = reinterpret_cast<const rv5ObjInfo_s*>(oldest->objInfo);
    char timestamp[sizeof info->rv5Timestamp + 1] = {};
    memcpy(timestamp, info->rv5Timestamp, sizeof info->rv5Timestamp);
    utCopy(out, kInactRv5TimestampSize, timestamp);
}

}  // namespace

bool parseRv5LogName(const char* name, int32_t* chain, char* logName, int32_t* number) {
    if (name == nullptr) return false;
    const size_t length = strnlen(name, kChainPrefixLength + kLogNameLength + 1);
    uint32_t chainValue = 0;
    const char* log = name;
    if (length == kChainPrefixLength + kLogNameLength && name[0] == 'C') {
        if (!readDigits(name + 1, kLogDigits, &chainValue) || name[kChainPrefixLength - 1] != '/') return false;
        log = name + kChainPrefixLength;
    } else if (length != kLogNameLength) {
        return false;
    }
    uint32_t numberValue = 0;
    if (log[0] != 'S' || !readDigits(log + 1, kLogDigits, &numberValue) || strcmp(log + 1 + kLogDigits, ".LOG") != 0)
        return false;
    *chain = static_cast<int32_t>(chainValue);
    *number = static_cast<int32_t>(numberValue);
    memcpy(logName, log, 1 + kLogDigits);
    logName[1 + kLogDigits] = '\0';
    return true;
}

// The working state of one ProcessRequestDetails call.
struct DKyvInactRv5Eri::Run {
    DQrtApiStatus qrtStatus;
    DKyvApiStatus mailStatus;
    ApiSessInfo sessInfo{};
    uint32_t handle = 0;
    bool sessionOpen = false;
    KyvServerInfo_t server{};
    char rv5Database[kInactRv5DbNameMax + 1] = {};
    Leaders fullLeaders;
    Leaders tsLeaders;
    qrtDate now{};
    qrtDate cutOff{};
};

DKyvInactRv5Eri::DKyvInactRv5Eri(const RequestSettings& settings, const char* rv5Database, const char* rv5Node,
                                 char* oldestFullOut, char* oldestTsOut, CLinkedList<Rv5InactLogInfo_t>* logList,
                                 char* rv5DbNameOut, size_t rv5DbNameOutSize)
    : DRequestBase(settings),
      m_szRv5Database(rv5Database),
      m_szRv5Node(rv5Node != nullptr ? rv5Node : ""),
      m_oldestFullOut(oldestFullOut),
      m_oldestTsOut(oldestTsOut),
      m_logListP(logList),
      m_rv5DbNameOut(rv5DbNameOut),
      m_rv5DbNameOutSize(rv5DbNameOutSize) {}

int DKyvInactRv5Eri::ProcessRequestDetails() {
    AGT_TRACE_SCOPE(scope, TR_ERI, kFunction);
    std::unique_ptr<Run> run(new (std::nothrow) Run);
    if (!run) return scope.result(agentRcText(RC_NO_MEMORY, m_msgBuffer, sizeof m_msgBuffer));
    int rc = details(*run);
    // The logoff.
    if (run->sessionOpen) {
        run->sessionOpen = false;
        const int logoffRc = gQrtApiObjP->Logoff(&run->qrtStatus, run->handle);
        if (logoffRc != RC_OK) {
            gQrtApiObjP->GetApiError(&run->qrtStatus, run->handle, static_cast<short>(logoffRc), m_msgBuffer,
                                     sizeof m_msgBuffer, nullptr, nullptr);
            if (rc == RC_OK) rc = RC_REQUEST_FAILED;
        }
    }
    // The failure text; 13. the leaders go with the run.
    writeFailure(rc);
    return scope.result(rc);
}

int DKyvInactRv5Eri::details(Run& run) {
    // - 2.
    if (GetCancelStatus() == 1) return RC_CANCELLED;
    // No storage wrapper: 402, the catalog text.
    if (gQrtApiObjP == nullptr) return RC_REQUEST_FAILED;
    int rc = logonSession(run.qrtStatus, run.sessInfo, run.handle);
    if (rc != RC_OK) return rc;
    run.sessionOpen = true;
    if (GetCancelStatus() == 1) return RC_CANCELLED;
    // - 10.
    rc = identity(run);
    if (rc == RC_OK) rc = oldestBackups(run);
    if (rc == RC_OK) rc = archivedLogs(run);
    return rc;
}

int DKyvInactRv5Eri::identity(Run& run) {
    int rc = startLogRequestMailRuntime(&run.mailStatus, m_msgBuffer, sizeof m_msgBuffer);
    if (rc != RC_OK) return rc;
    char queryText[kKyvQueryMsgSize] = {};
    rc = queryServerIdentity(&run.mailStatus, run.server, GetCancelPtr(), queryText, sizeof queryText);
    if (rc != RC_OK) {
        if (queryText[0] != '\0') utCopy(m_msgBuffer, sizeof m_msgBuffer, queryText);
        else agentRcText(rc, m_msgBuffer, sizeof m_msgBuffer);
    }
    const int termRc = gKyvApiObjP->Term(&run.mailStatus);
    if (termRc != RC_OK && rc == RC_OK) rc = agentRcText(RC_REQUEST_FAILED, m_msgBuffer, sizeof m_msgBuffer);
    if (rc != RC_OK) return rc;

    // The RV5 database: the given one, else the mail server's setting. RV5 keeps its names in
    // capitals, and the archive's file space is named in capitals. A name longer than RV5
    // allows, or than the caller's buffer holds, is refused, never cut.
    const char* name =
        m_szRv5Database != nullptr && m_szRv5Database[0] != '\0' ? m_szRv5Database : run.server.rv5Database;
    const size_t length = strnlen(name, kInactRv5DbNameMax + 1);
    if (length > kInactRv5DbNameMax) {
        catalogText(m_msgBuffer, sizeof m_msgBuffer, kMsgRv5DbNameTooLong, ShownName(name).text);
        return RC_INTERNAL_ERROR;
    }
    if (m_rv5DbNameOut != nullptr && length >= m_rv5DbNameOutSize) {
        AGT_TRACE(TR_ERI, "The caller's RV5 database buffer (%zu bytes) cannot hold %s\n", m_rv5DbNameOutSize, name);
        return agentRcText(RC_INTERNAL_ERROR, m_msgBuffer, sizeof m_msgBuffer);
    }
    for (size_t at = 0; at < length; ++at)
        run.rv5Database[at] = static_cast<char>(toupper(static_cast<unsigned char>(name[at])));
    run.rv5Database[length] = '\0';
    if (m_rv5DbNameOut != nullptr) utCopy(m_rv5DbNameOut, m_rv5DbNameOutSize, run.rv5Database);
    return RC_OK;
}

int DKyvInactRv5Eri::oldestBackups(Run& run) {
    // Full backups of this RV5 database, table-space backups of every RV5 database of the
    // node, inactive versions too. No file space counts as no backup.
    char text[kRequestTextSize] = {};
    int rc = queryRV5Tablespaces(run.handle, run.server.serverName, m_szRv5Node, run.rv5Database, nullptr, 1, 1,
                                 run.rv5Database, &run.fullLeaders, text, sizeof text);
    if (rc == RC_OK || rc == RC_NO_MATCHING_FS)
        rc = queryRV5Tablespaces(run.handle, run.server.serverName, m_szRv5Node, "*", nullptr, 1, 0, "*",
                                 &run.tsLeaders, text, sizeof text);
    if (rc != RC_OK && rc != RC_NO_MATCHING_FS) {
        utCopy(m_msgBuffer, sizeof m_msgBuffer, text);
        return rc;
    }
    // The oldest of each kind.
    run.now = localNow();
    char full[kInactRv5TimestampSize];
    char tableSpace[kInactRv5TimestampSize];
    oldestTimestamp(run.fullLeaders, run.now, full);
    oldestTimestamp(run.tsLeaders, run.now, tableSpace);
    if (m_oldestFullOut != nullptr) utCopy(m_oldestFullOut, kInactRv5TimestampSize, full);
    if (m_oldestTsOut != nullptr) utCopy(m_oldestTsOut, kInactRv5TimestampSize, tableSpace);
    // The cut-off: the earlier of the two (as text: the digits run from year to second),
    // the table-space one on a tie; now when there is neither.
    const char* cutOff = nullptr;
    if (full[0] != '\0' && tableSpace[0] != '\0') cutOff = strcmp(full, tableSpace) < 0 ? full : tableSpace;
    else if (full[0] != '\0') cutOff = full;
    else if (tableSpace[0] != '\0') cutOff = tableSpace;
    run.cutOff = run.now;
    if (cutOff != nullptr && !timestampDate(cutOff, &run.cutOff)) {
        AGT_TRACE(TR_ERI, "The backup timestamp %s is not one; the cut-off is now\n", cutOff);
        run.cutOff = run.now;
    }
    AGT_TRACE(TR_ERI, "Oldest full backup %s, oldest table-space backup %s, cut-off %s\n", full, tableSpace,
              cutOff != nullptr ? cutOff : "now");
    return RC_OK;
}

int DKyvInactRv5Eri::archivedLogs(Run& run) {
    // RV5's archived logs of the database.
    char fs[QRT_MAX_FSNAME_LENGTH + 1];
    utFormat(fs, sizeof fs, "/%s", run.rv5Database);
    S_qrtObjName objName;
    memset(&objName, 0, sizeof objName);
    utCopy(objName.fs, sizeof objName.fs, fs);
    utCopy(objName.hl, sizeof objName.hl, "/NODE*");
    utCopy(objName.ll, sizeof objName.ll, "/*S*.LOG");
    objName.objType = QRT_OBJ_FILE;
    qryArchiveData query;
    memset(&query, 0, sizeof query);
    query.stVersion = 1;
    query.objName = &objName;
    query.owner = const_cast<char*>("");
    query.insDateUpperBound.year = 65535;
    query.expDateUpperBound.year = 65535;
    query.descr = const_cast<char*>("*");

    // Each log inserted up to the cut-off widens the range of its chain.
    int rc = RC_OK;
    S_qryRespArchiveData response;
    const QrtQueryOutcome outcome = qrtRunQuery(
        &run.qrtStatus, run.handle, QRT_QUERY_ARCHIVE, &query, response, QRT_QRYRESPARCHIVE_VERSION, nullptr,
        [&](int answer, uint32_t) {
            if (answer != QRT_RC_MORE_DATA) return false;
            if (compareDates(response.insDate, run.cutOff) > 0) return true;
            const char* name = response.objName.ll[0] == '/' ? response.objName.ll + 1 : response.objName.ll;
            int32_t chain = 0;
            int32_t number = 0;
            char logName[1 + kLogDigits + 1];
            if (!parseRv5LogName(name, &chain, logName, &number)) {
                AGT_TRACE(TR_ERI, "The archived object %s%s%s is not an RV5 log; skipped\n", response.objName.fs,
                          response.objName.hl, response.objName.ll);
                return true;
            }
            if (m_logListP == nullptr) return true;
            Rv5InactLogInfo_t* range = m_logListP->getFirst();
            while (range != nullptr && range->chain != chain) range = m_logListP->getNext(range);
            if (range == nullptr) {
                Rv5InactLogInfo_t added;
                memset(&added, 0, sizeof added);
                added.chain = chain;
                utCopy(added.firstLog, sizeof added.firstLog, logName);
                utCopy(added.lastLog, sizeof added.lastLog, logName);
                added.firstLogNumber = number;
                added.lastLogNumber = number;
                if (m_logListP->addTail(added) != RC_OK) {
                    rc = agentRcText(RC_NO_MEMORY, m_msgBuffer, sizeof m_msgBuffer);
                    return false;
                }
            } else if (number < range->firstLogNumber) {
                utCopy(range->firstLog, sizeof range->firstLog, logName);
                range->firstLogNumber = number;
            } else if (number > range->lastLogNumber) {
                utCopy(range->lastLog, sizeof range->lastLog, logName);
                range->lastLogNumber = number;
            }
            return true;
        });
    // The query's answers. No archived log at all (nothing matched) is an empty report, as a
    // missing log file space is.
    if (outcome.beginAnswer == RC_PW_CANCELLED) return agentRcText(RC_CANCELLED, m_msgBuffer, sizeof m_msgBuffer);
    if (outcome.beginAnswer == QRT_RC_FS_NOT_KNOWN) {
        AGT_TRACE(TR_ERI, "No archived RV5 logs in %s\n", fs);
        return RC_OK;
    }
    const int failed = outcome.beginAnswer != 0 ? outcome.beginAnswer
                       : (outcome.lastAnswer != QRT_RC_MORE_DATA && outcome.lastAnswer != QRT_RC_FINISHED &&
                          outcome.lastAnswer != QRT_RC_NO_MATCH && outcome.lastAnswer != 0)
                           ? outcome.lastAnswer
                           : outcome.endAnswer;
    if (rc == RC_OK && failed == RC_PW_CANCELLED) return agentRcText(RC_CANCELLED, m_msgBuffer, sizeof m_msgBuffer);
    if (rc == RC_OK && failed != 0) {
        storageCodeText(&run.qrtStatus, run.handle, failed, m_msgBuffer, sizeof m_msgBuffer);
        rc = RC_STORAGE_FAILED;
    }
    // One rv5arcutl line per range.
    if (m_logListP != nullptr)
        for (Rv5InactLogInfo_t* range = m_logListP->getFirst(); range != nullptr; range = m_logListP->getNext(range))
            AGT_TRACE(TR_ERI, "rv5arcutl  DELETE LOGS BETWEEN %s %s CHAIN %d \n", range->firstLog, range->lastLog,
                      range->chain);
    return rc;
}
