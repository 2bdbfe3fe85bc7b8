// Storage stand-in: a store whose file system is full. The object that finds no room answers
// 2106, the text names its data file and the system's reason, and nothing of it stays; the
// objects stored before stay whole. The file system is a small tmpfs over the objects folder, in
// a mount namespace of the test's own (root only; skipped with the reason elsewhere).
#include "kvfixture.h"
#include "testutil/literally.h"
#include "testutil/smallfolder.h"

#include <regex>

namespace kvtest {
namespace {

using FullStoreTest = StoreTest;

TEST_F(FullStoreTest, AnObjectWithoutRoomNamesItsDataFileAndTheReasonAndLeavesNothing) {
    SmallFolder objects(store + "/objects", "256k");
    if (!objects.held()) GTEST_SKIP() << objects.reason();
    uint32_t handle = session();
    ASSERT_EQ(registerFs(handle, "/srv1"), 0);
    const std::string kept = pattern(100000, 1);
    ASSERT_EQ(backup(handle, {{objName("/srv1", "/db", "/kept"), kept}}), 0);
    const std::vector<std::string> files = dataFiles();

    ASSERT_EQ(api().qrtBeginTxn(handle), 0);
    ASSERT_EQ(send(handle, objName("/srv1", "/db", "/small"), pattern(1000, 2)), 0);
    EXPECT_EQ(send(handle, objName("/srv1", "/db", "/big"), pattern(400000, 3)), QRT_RC_STORE_IO);
    const std::regex told(literally("KVS2106S The data file " + store + "/objects/tmp-" + std::to_string(getpid()) +
                                    "-" + std::to_string(handle) + "-") +
                          "[0-9]+" + literally(".part of the store could not be written: No space left on device."));
    char text[QRT_MSG_TEXT_SIZE] = "";
    EXPECT_EQ(api().qrtRCMsg(handle, QRT_RC_STORE_IO, text), 0);
    EXPECT_TRUE(std::regex_match(text, told)) << text;
    EXPECT_EQ(api().qrtEndSendObj(handle), 0);
    uint16_t reason = 0;
    EXPECT_EQ(api().qrtEndTxn(handle, QRT_VOTE_COMMIT, &reason), QRT_RC_CHECK_REASON_CODE);
    EXPECT_EQ(reason, QRT_RC_STORE_IO);
    EXPECT_EQ(api().qrtRCMsg(handle, reason, text), 0);
    EXPECT_TRUE(std::regex_match(text, told)) << text;
    EXPECT_EQ(dataFiles(), files) << "no data file of the transaction stays";

    // What was stored before is whole, and the room the failed object took is free again.
    int16_t beginRc = -1;
    auto found = backups(handle, objName("/srv1", "/db", "/*"), QRT_STATE_ACTIVE, &beginRc);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(restore(handle, {idOf(found[0])}), std::vector<std::string>{kept});
    const std::string later = pattern(100000, 4);
    EXPECT_EQ(backup(handle, {{objName("/srv1", "/db", "/later"), later}}), 0);
    found = backups(handle, objName("/srv1", "/db", "/later"), QRT_STATE_ACTIVE, &beginRc);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(restore(handle, {idOf(found[0])}), std::vector<std::string>{later});
    api().qrtTerminate(handle);
}

}  // namespace
}  // namespace kvtest
