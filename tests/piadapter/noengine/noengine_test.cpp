// The request adapter without the engine on the library path: the session start reports 5602
// with the library and the loader's reason, and every later call meets a defined failure
// instead of a missing function.
#include <gtest/gtest.h>

#include <string>

#include "pihost.h"
#include "piadapter/piadapter.h"
#include "piadapter/pisessions.h"

namespace {

TEST(AdapterWithoutEngine, InitReports5602AndEveryCallFailsCleanly) {
    piKyvglobalObjP = new piKyvGlobalObj();
    ASSERT_EQ(piKyvglobalObjP->Init(), 0);
    char msgBuffer[8192] = "";
    piKyvInitIn_t in{};
    in.stVersion = 1;
    in.msgBuffer = msgBuffer;
    piKyvInitOut_t out{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(piKyvInit(&in, &out), PIKYV_RC_NO_ENGINE);
    // The library tried and the loader's reason, on standard output (the service's start-up
    // log) and in the message.
    const std::string reason = "libWyqKYV.so: cannot open shared object file: No such file or directory";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "dlopen() of libWyqKYV.so failed. " + reason + "\n");
    EXPECT_EQ(std::string(msgBuffer), "Unable to load library libWyqKYV.so (" + reason + ")\n");
    const uint32_t handle = out.sessionHandle;

    piKyvOpenIn_t openIn{1, handle, "kyvswitchTEST", msgBuffer};
    piKyvOpenOut_t openOut{};
    EXPECT_EQ(piKyvOpen(&openIn, &openOut), PIKYV_RC_LIBRARY);
    piKyvBeginQueryIn_t queryIn{};
    queryIn.sessionHandle = handle;
    queryIn.queryType = PIKYV_QUERY_SESSION;
    piKyvBeginQueryOut_t queryOut{};
    EXPECT_EQ(piKyvBeginQuery(&queryIn, &queryOut), PIKYV_RC_LIBRARY);
    piKyvSendIn_t sendIn{};
    sendIn.sessionHandle = handle;
    sendIn.actionType = PIKYV_SEND_INCREMENTAL;
    sendIn.dbName = const_cast<char*>("a.qfb");
    sendIn.bLastCall = 1;
    piKyvSendOut_t sendOut{};
    EXPECT_EQ(piKyvSend(&sendIn, &sendOut, nullptr), PIKYV_RC_LIBRARY);
    piKyvEndQueryIn_t endIn{1, handle, PIKYV_QUERY_DB_BACKUPS};
    piKyvEndQueryOut_t endOut{};
    EXPECT_EQ(piKyvEndQuery(&endIn, &endOut), 0);
    piKyvCloseIn_t closeIn{1, handle};
    piKyvCloseOut_t closeOut{};
    EXPECT_EQ(piKyvClose(&closeIn, &closeOut), 0);
    piKyvTermIn_t termIn{1, handle};
    piKyvTermOut_t termOut{};
    EXPECT_EQ(piKyvTerm(&termIn, &termOut), 0);
    delete piKyvglobalObjP;
    piKyvglobalObjP = nullptr;
}

}  // namespace
