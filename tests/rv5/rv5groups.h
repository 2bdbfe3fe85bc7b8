// The RV5 backup groups on the storage stand-in, for the engine's RV5 tests: the names
// (high-level + low-level) of the leaders and members that the RV5 queries find for the mail
// server alpha's KYVDB in INST1.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ut/rc.h"
#include "rv5/kyvqrv5.h"
#include "storage/qrtapi.h"

namespace rv5engine {

// full: the whole-database groups (leader, then each table space and its databases); else the
// table-space groups (each leader and its databases).
inline std::vector<std::string> rv5BackupGroups(bool full) {
    DQrtApiStatus qrtStatus;
    uint32_t handle = 0;
    ApiSessInfo sessInfo;
    EXPECT_EQ(gQrtApiObjP->Logon(&qrtStatus, &sessInfo, &handle), 0);
    char text[2304] = {};
    CLinkedList<S_qryRespBackupData> leaders;
    CLinkedList<S_qryRespBackupData> found;
    if (queryRV5Tablespaces(handle, "alpha", "INST1", "KYVDB", nullptr, 0, full ? 1 : 0, "*", &leaders, text,
                            sizeof text) == RC_OK) {
        if (full) {
            CLinkedList<S_qryRespBackupData> withSpaces;
            EXPECT_EQ(getTablespaceGroups(handle, "alpha", &leaders, &withSpaces, text, sizeof text, 1), RC_OK);
            EXPECT_EQ(queryQfbMembers(handle, "alpha", &withSpaces, &found, text, sizeof text), RC_OK);
        } else {
            EXPECT_EQ(queryQfbMembers(handle, "alpha", &leaders, &found, text, sizeof text), RC_OK);
        }
    }
    gQrtApiObjP->Logoff(&qrtStatus, handle);
    std::vector<std::string> names;
    for (S_qryRespBackupData* record = found.getFirst(); record != nullptr; record = found.getNext(record))
        names.push_back(std::string(record->objName.hl) + record->objName.ll);
    return names;
}

}  // namespace rv5engine
