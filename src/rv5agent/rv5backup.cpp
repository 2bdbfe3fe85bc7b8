// RV5 agent process: backup of the RV5 database or of a table space (online or offline by the
// database's first log-archive method), archive of the active log, and the drop of another
// database.
#include <strings.h>

#include <cstring>

#include "agent/agenttrace.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "rv5agent/rv5api.h"
#include "rv5agent/rv5internal.h"

using rv5agent::isEmpty;
using rv5agent::libraryText;

namespace {

// The first log-archive method that sends the logs to the storage server.
constexpr const char* kLogModeStorage = "VKR";

}  // namespace

int RV5Api::Backup(DBaseApiStatus* status, char* tableSpace, char* vendorOptions, uint32_t buffers,
                   uint32_t bufferSize, uint32_t parallelism, uint32_t sessions, char* timestamp, uint32_t* sizeMB,
                   uint16_t* online) {
    return agtTracedCall(TR_API, "RV5Api::Backup", [&]() -> int {
        ClearOwnError();
        // 1. The database's first log-archive method decides the mode.
        char logMode[RV5_LOGMODE_SIZE] = {};
        if (!readConfig(status, RV5_TOKEN_LOGMODE1, RV5_CFG_DATABASE, m_rv5DbName, logMode, &m_sqlca) ||
            m_sqlca.code < 0) {
            return RC_RV5_FAILED;
        }
        logMode[sizeof logMode - 1] = '\0';
        AGT_TRACE(TR_API, "RVLOGMODE1 of %s is \"%s\"\n", m_rv5DbName, logMode);

        // 2. Online with the storage server as archive, else offline and whole.
        char* spaceNames[3] = {tableSpace, libraryText(RV5_TBSP_MAIL), libraryText(RV5_TBSP_CATALOG)};
        RV5NameList spaces {3, spaceNames};
        const bool withTableSpace = !isEmpty(tableSpace);
        RV5BackupParam param {};
        if (strcasecmp(logMode, kLogModeStorage) == 0) {
            param.options = RV5_BACKUP_ONLINE;
            if (withTableSpace) {
                param.options |= RV5_BACKUP_TABLESPACES;
                param.spaces = &spaces;
            }
            if (online != nullptr) *online = 1;
        } else {
            if (withTableSpace) {
                AGT_TRACE(TR_API, "%s does not archive its logs to the storage server: no backup of %s\n",
                          m_rv5DbName, tableSpace);
                return RC_RV5_NOT_ARCHIVING;
            }
            param.options = RV5_BACKUP_OFFLINE;
            if (online != nullptr) *online = 0;
        }

        // 3. The rest of the parameter record.
        param.alias = m_rv5DbName;
        rv5agent::fillTransfer(&param, m_user, m_pswd, vendorOptions, sessions, buffers, bufferSize, parallelism);
        param.callerAction = RV5_ACTION_START;

        // 4./5. The first call, then continue calls while the library answers a warning.
        memset(&m_sqlca, 0, sizeof m_sqlca);
        drv5Backup(status, RV5_VERSION, &param, &m_sqlca);
        while (m_sqlca.code > 0) {
            param.callerAction = RV5_ACTION_CONTINUE;
            drv5Backup(status, RV5_VERSION, &param, &m_sqlca);
        }
        if (m_sqlca.code < 0) {
            AGT_TRACE(TR_API, "rv5Backup failed, code = %d\n", int(m_sqlca.code));
            return RC_RV5_FAILED;
        }

        // 6. The image's timestamp and size.
        char stamp[RV5_TIMESTAMP_SIZE + 1] = {};
        memcpy(stamp, param.timestamp, sizeof param.timestamp);
        if (timestamp != nullptr) utCopy(timestamp, RV5_TIMESTAMP_SIZE, stamp);
        if (sizeMB != nullptr) *sizeMB = param.sizeMB;
        AGT_TRACE(TR_API, "Backup of %s done: timestamp %s, %u MB\n", m_rv5DbName, stamp, unsigned(param.sizeMB));
        return RC_OK;
    });
}

int RV5Api::ArchiveLog(DBaseApiStatus* status) {
    return agtTracedCall(TR_API, "RV5Api::ArchiveLog", [&]() -> int {
        ClearOwnError();
        RV5ArchiveLogParam param {};
        param.alias = m_rv5DbName;
        param.user = m_user;
        param.password = m_pswd;
        memset(&m_sqlca, 0, sizeof m_sqlca);
        drv5ArchiveLog(status, RV5_VERSION, &param, &m_sqlca);
        if (m_sqlca.code < 0) {
            AGT_TRACE(TR_API, "rv5ArchiveLog failed, code = %d\n", int(m_sqlca.code));
            return RC_RV5_FAILED;
        }
        return RC_OK;
    });
}

int RV5Api::Delete(DBaseApiStatus* status, char* database) {
    return agtTracedCall(TR_API, "RV5Api::Delete", [&]() -> int {
        ClearOwnError();
        if (isEmpty(database)) return RC_OK;
        // RV5 database names do not depend on case: any spelling of the agent's own database
        // names the mail server's database, which is never dropped here.
        if (strcasecmp(database, m_rv5DbName) == 0 || strcasecmp(database, m_databaseName) == 0) {
            AGT_TRACE(TR_API, "%s is the agent's own database and is not dropped\n", database);
            return RC_RV5_OWN_DATABASE;
        }
        memset(&m_sqlca, 0, sizeof m_sqlca);
        const char reserved[] = "";
        if (!callRetryingStale(status, "rv5DropDb", &m_sqlca,
                               [&]() { drv5DropDb(status, database, reserved, &m_sqlca); })) {
            return RC_RV5_FAILED;
        }
        if (m_sqlca.code < 0) {
            AGT_TRACE(TR_API, "rv5DropDb of %s failed, code = %d\n", database, int(m_sqlca.code));
            // The engine tells a database that the directory does not name (never made, or
            // dropped by an earlier deletion that was stopped) from another failure.
            return m_sqlca.code == RV5_RC_DB_NOT_FOUND ? RC_RV5_DB_NOT_FOUND : RC_RV5_FAILED;
        }
        return RC_OK;
    });
}
