// RV5 agent process: roll-forward of a restored database to the end of the logs or to a point
// in time. A point-in-time roll-forward first looks up the database name behind the agent's
// alias in the library's database directory and points the log-archive options of the
// database at it for the duration of the call.
#include <strings.h>

#include <cstring>

#include "agent/agenttrace.h"
#include "common/mem/pkmem.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "rv5agent/rv5api.h"
#include "rv5agent/rv5internal.h"

using rv5agent::isEmpty;
using rv5agent::libraryText;

namespace {

constexpr uint16_t kCommandRoll = 1;    // roll forward, then complete
constexpr uint16_t kCommandQuery = 2;   // report only
constexpr const char* kDbNameOption = "--dbname=";
constexpr const char* kClearedOption = " ";
constexpr size_t kDirNameLength = 8;    // alias and name of a directory entry, blank-padded

// The first kDirNameLength characters of a directory field without trailing blanks.
void directoryName(const char* field, char* out, size_t outSize) {
    char name[kDirNameLength + 1] = {};
    memcpy(name, field, kDirNameLength);
    size_t length = strlen(name);
    while (length > 0 && name[length - 1] == ' ') name[--length] = '\0';
    utCopy(out, outSize, name);
}

bool isDone(int code) { return code == RV5_RC_OK || code == RV5_RC_RF_SPACES_OFFLINE; }

}  // namespace

int RV5Api::Rollforward(DBaseApiStatus* status, uint16_t command, uint16_t pointInTimeFlag, char* database,
                        char* logTarget, char* pointInTime, uint32_t* outputValue, char* message) {
    return agtTracedCall(TR_API, "RV5Api::Rollforward", [&]() -> int {
        ClearOwnError();
        // 1.
        if (isEmpty(database)) return RC_INTERNAL_ERROR;

        // 2. Words 0, 1, 6 and 7, the caller action, the stop time and the flags.
        RV5RollforwardOut out {};
        RV5RollforwardParam param {};
        param.recordId = RV5_RF_RECORD_ID;
        param.alias = database;
        if (strcmp(database, m_rv5DbName) == 0 && !isEmpty(logTarget)) param.overflowLogPath = logTarget;
        param.out = &out;
        if (command == kCommandRoll) param.callerAction = RV5_RF_ROLL_COMPLETE;
        else if (command == kCommandQuery) param.callerAction = RV5_RF_QUERY;
        else param.callerAction = RV5_RF_COMPLETE;
        param.flags = RV5_RF_FLAG_REQUIRED;
        const bool pointInTimeSet = pointInTimeFlag != 0;
        if (command == kCommandRoll && !pointInTimeSet) {
            param.stopTime = libraryText(RV5_END_OF_LOGS);
            param.flags |= RV5_RF_FLAG_LOCAL_LOGS;
        } else if (command == kCommandRoll) {
            param.stopTime = isEmpty(pointInTime) ? libraryText(RV5_END_OF_LOGS) : pointInTime;
        }

        int rc = RC_OK;
        if (pointInTimeSet) {
            // 3. The database name behind the agent's alias.
            rc = resolveDatabaseName(status);
            if (rc != RC_OK) return rc;
            // 4. The log-archive options name it for the call; 8. they are cleared again
            //    whatever happened after they were set.
            rc = setLogOptions(status, database);
            if (rc == RC_OK) rc = rollforwardCalls(status, &param, message);
            clearLogOptions(status, database);
        } else {
            rc = rollforwardCalls(status, &param, message);
        }
        // 7.
        if (rc == RC_OK && command == kCommandQuery && outputValue != nullptr) *outputValue = out.result[1];
        return rc;
    });
}

int RV5Api::resolveDatabaseName(DBaseApiStatus* status) {
    RV5DirOpenScanParam open {};
    memset(&m_sqlca, 0, sizeof m_sqlca);
    drv5DbDirOpenScan(status, RV5_VERSION, &open, &m_sqlca);
    if (m_sqlca.code < 0) {
        AGT_TRACE(TR_API, "rv5DbDirOpenScan failed, code = %d\n", int(m_sqlca.code));
        return RC_RV5_FAILED;
    }
    int rc = RC_OK;
    for (uint32_t entryIdx = 0; entryIdx < open.count; ++entryIdx) {
        RV5DirNextEntryParam next {};
        next.handle = open.handle;
        drv5DbDirGetNextEntry(status, RV5_VERSION, &next, &m_sqlca);
        if (m_sqlca.code < 0) {
            AGT_TRACE(TR_API, "rv5DbDirGetNextEntry failed, code = %d\n", int(m_sqlca.code));
            rc = RC_RV5_FAILED;
            continue;
        }
        char alias[kDirNameLength + 1];
        directoryName(next.entry.alias, alias, sizeof alias);
        if (strcasecmp(alias, m_databaseName) == 0) {
            directoryName(next.entry.name, m_rv5DbName, sizeof m_rv5DbName);
            AGT_TRACE(TR_API, "The alias %s names the database %s\n", alias, m_rv5DbName);
            break;
        }
    }
    RV5DirCloseScanParam close {};
    close.handle = open.handle;
    RV5CA closeArea {};
    drv5DbDirCloseScan(status, RV5_VERSION, &close, &closeArea);
    if (closeArea.code < 0) AGT_TRACE(TR_API, "rv5DbDirCloseScan failed, code = %d\n", int(closeArea.code));
    return rc;
}

int RV5Api::setLogOptions(DBaseApiStatus* status, char* database) {
    void* text = agtMalloc(__FILE__, __LINE__, RV5_LOGOPTS_SIZE);
    if (text == nullptr) return RC_NO_MEMORY;
    char* options = static_cast<char*>(text);
    utFormat(options, RV5_LOGOPTS_SIZE, "%s%s", kDbNameOption, m_rv5DbName);
    int rc = RC_OK;
    if (!writeConfig(status, RV5_TOKEN_LOGOPTS1, database, options, &m_sqlca, true) || m_sqlca.code < 0) {
        AGT_TRACE(TR_API, "RVLOGOPTS1 could not be set for %s, code = %d\n", database, int(m_sqlca.code));
        rc = RC_RV5_FAILED;
    } else {
        AGT_TRACE(TR_API, "RVLOGOPTS1 successfully set to %s for %s\n", options, database);
    }
    agtFree(&text, __FILE__, __LINE__);
    return rc;
}

void RV5Api::clearLogOptions(DBaseApiStatus* status, char* database) {
    // An area of its own, so m_sqlca keeps the roll-forward's code for the message text.
    RV5CA area {};
    char cleared[] = " ";
    writeConfig(status, RV5_TOKEN_LOGOPTS1, database, cleared, &area, false);
    if (area.code < 0) AGT_TRACE(TR_API, "RVLOGOPTS1 could not be unset for %s, code = %d\n", database, int(area.code));
    else AGT_TRACE(TR_API, "RVLOGOPTS1 successfully unset for %s\n", database);
}

int RV5Api::rollforwardCalls(DBaseApiStatus* status, RV5RollforwardParam* param, char* message) {
    // 5. Words 4, 5, 11 and 14; the first call.
    param->user = m_user;
    param->password = m_pswd;
    param->word11 = 1;
    param->word14 = 1;
    memset(&m_sqlca, 0, sizeof m_sqlca);
    drv5Rollforward(status, RV5_VERSION, param, &m_sqlca);

    // 6. Judge the first answer.
    int code = m_sqlca.code;
    if (code == RV5_RC_RF_LOG_MISSING || code == RV5_RC_RF_STOP_AFTER_END) {
        if (code == RV5_RC_RF_LOG_MISSING && message != nullptr)
            GetApiError(status, code, message, kRv5MessageCapacity, nullptr);
        AGT_TRACE(TR_API, "rv5Rollforward answered %d: completing where the database stands\n", code);
        param->callerAction = RV5_RF_COMPLETE;
        drv5Rollforward(status, RV5_VERSION, param, &m_sqlca);
        code = m_sqlca.code;
    } else if (code == RV5_RC_RF_NOTHING_WAITS) {
        AGT_TRACE(TR_API, "rv5Rollforward: nothing waits for a roll-forward\n");
        return RC_RV5_RF_REFUSED;
    }
    // 6b. Continue after warnings.
    while (code > 0 && !isDone(code)) {
        param->callerAction |= RV5_RF_CONTINUE;
        drv5Rollforward(status, RV5_VERSION, param, &m_sqlca);
        code = m_sqlca.code;
    }
    if (isDone(code)) return RC_OK;
    AGT_TRACE(TR_API, "rv5Rollforward failed, code = %d\n", code);
    return RC_RV5_FAILED;
}
