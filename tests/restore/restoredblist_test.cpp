// Restore: the database restore list against both stand-ins.
#include <gtest/gtest.h>

#include "datamover/dbrunfixture.h"
#include "restore/restoredblist.h"

using namespace dbtest;

namespace {
class RestoreDbList : public DbRunFixture {};
}  // namespace

TEST_F(RestoreDbList, AnEmptyListIsDone) {
    CLinkedList<S_qryRespBackupData> list;
    uint32_t activated = 9, restored = 9;
    double seconds = 1;
    uint64_t bytes = 1;
    char text[kRestoreMsgSize] = "x";
    EXPECT_EQ(restoreDbList(1000, nullptr, nullptr, list, server, activated, restored, sessInfo, 0, 64, 2, 0, 0,
                            cancelled, handle, seconds, bytes, 0, text, nullptr),
              RC_OK);
    EXPECT_EQ(restored, 0u);
}
