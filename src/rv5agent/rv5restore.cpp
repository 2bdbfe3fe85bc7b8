// RV5 agent process: restore of an RV5 database, or of some of its table spaces, from an image
// on the storage server, as a conversation with the library: a first call, continue calls
// after warnings, and container definitions when the library waits for them.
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

// Holds a block of the agent allocator and frees it on every path.
struct AgtBlock {
    // Null means nothing was allocated, so the destructor skips the free.
    void* block = nullptr;
    // Runs on every return path of TableRestore, including the early returns after the names block
    // was allocated; when the allocation failed the block is still null and nothing is freed.
    ~AgtBlock() {
        if (block != nullptr) agtFree(&block, __FILE__, __LINE__);
    }
};

// Number of names in a list of NUL-terminated names closed by an empty name (0 for null).
uint32_t countNames(const char* list) {
    uint32_t count = 0;
    // Walks NUL-terminated names until the empty name that closes the list; for "a\0b\0\0" the
    // count is 2, and a null list stops at once with 0.
    for (const char* name = list; name != nullptr && name[0] != '\0'; name += strlen(name) + 1) count++;
    return count;
}

}  // namespace

// Builds redirectPath, a separator and the last path component of oldName: "/new" with "/old/c1"
// gives "/new/c1", and "/new/" with "/old/c1" adds no second slash. A null oldName gives an empty
// component. Returns 1 with an emptied out when utFormat reports a nonzero code, and 1 without
// writing for a null or zero-sized out.
int rv5RedirectedContainerName(const char* redirectPath, const char* oldName, char* out, size_t outSize) {
    if (out == nullptr || outSize == 0) return 1;
    const char* slash = oldName != nullptr ? strrchr(oldName, '/') : nullptr;
    const char* lastComponent = slash != nullptr ? slash + 1 : (oldName != nullptr ? oldName : "");
    const char* path = redirectPath != nullptr ? redirectPath : "";
    const size_t pathLength = strlen(path);
    const char* separator = (pathLength > 0 && path[pathLength - 1] == '/') ? "" : "/";
    if (utFormat(out, outSize, "%s%s%s", path, separator, lastComponent) != 0) {
        out[0] = '\0';
        return 1;
    }
    return 0;
}

// Exact, case-sensitive comparison with each name of the empty-name-terminated list; a null name
// or list answers 0.
int RV5Api::NeedsRedefine(char* tableSpaceList, char* name) {
    if (name == nullptr) return 0;
    for (const char* entry = tableSpaceList; entry != nullptr && entry[0] != '\0'; entry += strlen(entry) + 1) {
        if (strcmp(entry, name) == 0) return 1;
    }
    return 0;
}

int RV5Api::TableRestore(DBaseApiStatus* status, char* tableSpaceList, char* vendorOptions, char* timestamp,
                         char* sourceDatabase, char* targetDatabase, char* targetPath, uint16_t fullImage,
                         uint16_t replace, char* newLogPath, char* redirectPath, uint32_t buffers,
                         uint32_t bufferSize, uint32_t parallelism, uint32_t sessions) {
    return agtTracedCall(TR_API, "RV5Api::TableRestore", [&]() -> int {
        ClearOwnError();
        // 1. The table spaces of a whole-database image: the listed ones, the mail server's
        //    own and the catalog.
        const uint32_t listedCount = countNames(tableSpaceList);
        AgtBlock namesBlock;
        RV5NameList spaces {};
        // The array is filled only for a whole-database image with listed names: listed names,
        // then the two fixed spaces, so 3 listed names give 5 pointers and a count of 5.
        // listedCount > 0 also guarantees the list is not null for the loop at 164.
        if (listedCount > 0 && fullImage == 1) {
            namesBlock.block = agtMalloc(__FILE__, __LINE__, (listedCount + 2) * sizeof(char*));
            if (namesBlock.block == nullptr) return RC_NO_MEMORY;
            char** names = static_cast<char**>(namesBlock.block);
            uint32_t nameIdx = 0;
            for (char* name = tableSpaceList; name[0] != '\0'; name += strlen(name) + 1) names[nameIdx++] = name;
            names[nameIdx++] = libraryText(RV5_TBSP_MAIL);
            names[nameIdx++] = libraryText(RV5_TBSP_CATALOG);
            spaces.count = nameIdx;
            spaces.names = names;
        }

        // 2. The source (media and the rest of the transfer in step 6).
        RV5RestoreParam param {};
        // Without a named source the restore reads the image of the agent's own database.
        param.sourceAlias = isEmpty(sourceDatabase) ? m_rv5DbName : sourceDatabase;
        const bool targetNamed = !isEmpty(targetDatabase);

        // 3. A named target: it may be replaced only when asked to, and it is dropped only
        //    when the library says it is absent or replace was asked for.
        if (targetNamed) {
            // Without replace, a readable log mode proves the target exists and the restore is
            // refused; only an explicit not-found answer lets it go on, every other outcome fails.
            // After not-found the drop still runs, and its result is only traced.
            if (replace != 1) {
                char logMode[RV5_LOGMODE_SIZE] = {};
                const bool detached =
                    readConfig(status, RV5_TOKEN_LOGMODE1, RV5_CFG_DATABASE, targetDatabase, logMode, &m_sqlca);
                if (detached && m_sqlca.code >= 0) {
                    AGT_TRACE(TR_API, "The target database %s exists and replace was not asked for\n", targetDatabase);
                    return RC_RV5_TARGET_EXISTS;
                }
                if (!detached || m_sqlca.code != RV5_RC_DB_NOT_FOUND) {
                    AGT_TRACE(TR_API, "Cannot tell whether the target database %s exists, code = %d\n",
                              targetDatabase, int(m_sqlca.code));
                    return RC_RV5_FAILED;
                }
            }
            RV5CA dropArea {};
            const char reserved[] = "";
            // The drop's outcome never stops the restore; a failing drop only shows in the trace.
            const bool detached = callRetryingStale(status, "rv5DropDb", &dropArea, [&]() {
                drv5DropDb(status, targetDatabase, reserved, &dropArea);
            });
            AGT_TRACE(TR_API, "rv5DropDb of the target %s: %s, code = %d\n", targetDatabase,
                      detached ? "called" : "detach failed", int(dropArea.code));
            param.targetAlias = targetDatabase;
        }

        // 4. Where a new target database is made.
        char defaultPath[RV5_DFTDBPATH_SIZE] = {};
        if (!isEmpty(targetPath)) {
            param.targetPath = targetPath;
        } else {
            // Without a given path the instance's default database path is read; a failed read or
            // a negative code ends the restore.
            if (!readConfig(status, RV5_TOKEN_DFTDBPATH, RV5_CFG_INSTANCE, nullptr, defaultPath, &m_sqlca) ||
                m_sqlca.code < 0) {
                return RC_RV5_FAILED;
            }
            // Forces a terminator in case the configuration read filled the whole buffer.
            defaultPath[sizeof defaultPath - 1] = '\0';
            param.targetPath = defaultPath;
        }

        // 5./6. Log paths, options and the first call's action.
        param.logTarget = newLogPath;
        // logTarget is always passed, but the new log path only goes to a named target.
        if (!isEmpty(newLogPath) && targetNamed) param.newLogPath = newLogPath;
        if (!isEmpty(timestamp)) param.timestamp = timestamp;
        if (spaces.count > 0) param.spaces = &spaces;
        rv5agent::fillTransfer(&param, m_user, m_pswd, vendorOptions, sessions, buffers, bufferSize, parallelism);
        // A named target or a redirect path chooses the redirect start action; otherwise the plain
        // start is used.
        param.callerAction = (targetNamed || !isEmpty(redirectPath)) ? RV5_ACTION_START_REDIRECT : RV5_ACTION_START;
        // A whole image with listed names restores the listed spaces, a whole image without names
        // the whole database, anything else a table-space image.
        if (fullImage == 1) param.options = listedCount > 0 ? RV5_RESTORE_DB_LISTED : RV5_RESTORE_DB;
        else param.options = RV5_RESTORE_TBSP_IMAGE;

        // 7. The first call.
        memset(&m_sqlca, 0, sizeof m_sqlca);
        drv5Restore(status, RV5_VERSION, &param, &m_sqlca);
        // Negative codes are errors; positive codes are warnings that the loop below continues
        // after.
        if (m_sqlca.code < 0) {
            AGT_TRACE(TR_API, "rv5Restore failed, code = %d\n", int(m_sqlca.code));
            return RC_RV5_FAILED;
        }

        // 8. Container definitions and continue calls until the library is done.
        while (m_sqlca.code != RV5_RC_OK) {
            if (m_sqlca.code == RV5_RC_CONTAINERS_NEEDED) {
                int rc = SetTSPContainers(status, tableSpaceList, redirectPath);
                if (rc != RC_OK) return rc;
            }
            param.callerAction = RV5_ACTION_CONTINUE;
            drv5Restore(status, RV5_VERSION, &param, &m_sqlca);
            if (m_sqlca.code < 0) {
                AGT_TRACE(TR_API, "rv5Restore failed, code = %d\n", int(m_sqlca.code));
                return RC_RV5_FAILED;
            }
            // Not all table spaces restored ends the conversation and counts as success.
            if (m_sqlca.code == RV5_RC_NOT_ALL_RESTORED) {
                AGT_TRACE(TR_API, "rv5Restore warning, not all tablespaces restored\n");
                return RC_OK;
            }
        }
        return RC_OK;
    });
}

int RV5Api::SetTSPContainers(DBaseApiStatus* status, char* tableSpaceList, char* redirectPath) {
    return agtTracedCall(TR_API, "RV5Api::SetTSPContainers", [&]() -> int {
        // Every call has its own area; the first failing one is kept for the message text.
        auto failed = [&](const RV5CA& area) {
            if (area.code >= 0) return false;
            if (m_sqlca.code >= 0) m_sqlca = area;
            return true;
        };
        ClearOwnError();
        memset(&m_sqlca, 0, sizeof m_sqlca);
        RV5CA area {};
        uint32_t spaceCount = 0;
        RV5TbspInfo* spaces = nullptr;
        // Asks for the table spaces that are waiting; the library allocates the array, which is
        // freed at 326.
        rv5TbspQuery(status, &area, &spaceCount, &spaces, RV5_TBSP_QUERY_WAITING1, RV5_TBSP_QUERY_WAITING2);
        if (failed(area)) return RC_RV5_FAILED;

        int rc = RC_OK;
        // An empty or null list means every waiting space is considered.
        const bool wholeList = countNames(tableSpaceList) == 0;
        for (uint32_t spaceIdx = 0; spaceIdx < spaceCount && rc == RC_OK; ++spaceIdx) {
            RV5TbspInfo& space = spaces[spaceIdx];
            // One byte larger than the fixed field, so a name that fills the field still ends in a
            // NUL.
            char spaceName[RV5_TBSP_NAME_SIZE + 1] = {};
            memcpy(spaceName, space.name, sizeof space.name);

            uint32_t containerCount = 0;
            RV5ContInfo* containers = nullptr;
            area = RV5CA {};
            drv5ContQuery(status, &area, space.id, &containerCount, &containers);
            if (failed(area)) rc = RC_RV5_FAILED;

            uint32_t redefined = 0;
            // The data and utility spaces, spaces without containers and spaces not in a given
            // list are left as the library reports them.
            if (rc == RC_OK && containerCount > 0 && containers != nullptr && strcmp(spaceName, RV5_TBSP_DATA) != 0 &&
                strcmp(spaceName, RV5_TBSP_UTIL) != 0 && (wholeList || NeedsRedefine(tableSpaceList, spaceName))) {
                for (uint32_t containerIdx = 0; containerIdx < containerCount && rc == RC_OK; ++containerIdx) {
                    RV5ContInfo& container = containers[containerIdx];
                    // Usable containers keep their definition; only unusable ones count as
                    // redefined.
                    if (container.usable != 0) continue;
                    redefined++;
                    // An unknown type becomes a path for directory spaces or a file for container
                    // spaces; otherwise it stays and is traced.
                    if (container.type != RV5_CONT_PATH && container.type != RV5_CONT_FILE &&
                        container.type != RV5_CONT_DEVICE) {
                        if (space.flags & RV5_TBSP_DIRECTORY) container.type = RV5_CONT_PATH;
                        else if (space.flags & RV5_TBSP_CONTAINERS) container.type = RV5_CONT_FILE;
                        else AGT_TRACE(TR_API, "Container type %u of %s left as it is\n", unsigned(container.type),
                                       spaceName);
                    }
                    // Only container spaces are moved, and only when a redirect path is given;
                    // each keeps its last component under the new path.
                    if ((space.flags & RV5_TBSP_CONTAINERS) && !isEmpty(redirectPath)) {
                        char oldName[RV5_PATH_SIZE + 1] = {};
                        memcpy(oldName, container.path, sizeof container.path);
                        char newName[RV5_PATH_SIZE];
                        if (rv5RedirectedContainerName(redirectPath, oldName, newName, sizeof newName) != 0) {
                            SetOwnError("The container %s of the table space %s cannot be moved to %s: the new "
                                        "name is longer than %d characters.\n",
                                        oldName, spaceName, redirectPath, RV5_PATH_MAX);
                            rc = RC_RV5_FAILED;
                            // rc also stops the outer loop; this space's container list is still
                            // freed at 319.
                            break;
                        }
                        utCopy(container.path, sizeof container.path, newName);
                        AGT_TRACE(TR_API, "Container %s of %s becomes %s\n", oldName, spaceName, container.path);
                    }
                }
            }
            // The set replaces the space's whole list with all containerCount entries, changed or
            // not, and is skipped when nothing was redefined.
            if (rc == RC_OK && redefined > 0) {
                area = RV5CA {};
                drv5ContSet(status, &area, RV5_CONTSET_REPLACE, space.id, containerCount, containers);
                if (failed(area)) rc = RC_RV5_FAILED;
            }
            // Freed for every space even after a failure; a failing free sets rc only when no
            // earlier error did.
            if (containers != nullptr) {
                area = RV5CA {};
                drv5MemFree(status, &area, containers);
                if (failed(area) && rc == RC_OK) rc = RC_RV5_FAILED;
            }
        }

        // The space array is freed whether or not the loop failed.
        if (spaces != nullptr) {
            area = RV5CA {};
            drv5MemFree(status, &area, spaces);
            if (failed(area) && rc == RC_OK) rc = RC_RV5_FAILED;
        }
        return rc;
    });
}
