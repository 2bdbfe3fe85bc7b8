// Mail-server client layer: loading of the mail library, the runtime calls and the engine's
// set-up and tear-down of the two mail objects, against the mail stand-in.
#include <dlfcn.h>

#include <cstring>

#include "agent/baseeri.h"
#include "mailfixture.h"

using namespace mailtest;

namespace {

// True while libtelva.so is mapped in the process.
bool libraryMapped() {
    // RTLD_NOLOAD makes dlopen hand back a handle only when the library is already mapped, never
    // loading it; the reference it takes is dropped at once, so the check leaves the load count as
    // it found it.
    void* handle = dlopen(kKyvLibraryName, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
}

// What the shim of TelvaInitExtended was handed.
struct InitCall {
    int calls = 0;
    std::vector<std::string> args;
    // Set when the vector ends with a null pointer at argv[argc], as a C argument vector must.
    bool closedByNull = false;
};
// A function-local static, so the shim and the tests share one record; each test resets it with
// initCall() = InitCall() before the call it watches.
InitCall& initCall() {
    static InitCall call;
    return call;
}
// Stands in for TelvaInitExtended: it keeps a std::string copy of each argument and returns 0, so
// the wrapper sees success while the library itself is never called.
STATUS recordInit(int argc, char** argv) {
    InitCall& call = initCall();
    call.calls++;
    call.args.assign(argv, argv + argc);
    call.closedByNull = argv[argc] == nullptr;
    return 0;
}

}  // namespace

// Runs without a fixture. Before any Setup the library handle is null but the entry-point pointer
// is not, and Init and both thread calls return RC_MAIL_LIBRARY_MISSING with the agent as origin;
// the init flag stays 0 and the status has timed nothing.
TEST(KyvApiBeforeSetup, EveryPointerIsTheStubAndNothingIsCalled) {
    EXPECT_EQ(DKyvApiDL::m_hTelvaDll, nullptr);
    EXPECT_NE(reinterpret_cast<void*>(DKyvApi::m_fnTelvaInitExtendedP), nullptr);
    DKyvApiDL api;
    DKyvApiStatus status;
    RC_TYPE origin = 0;
    EXPECT_EQ(api.Init(&status, &origin), RC_MAIL_LIBRARY_MISSING);
    EXPECT_EQ(origin, RC_TYPE_AGENT);
    EXPECT_EQ(api.dTelvaInitThread(&status), RC_MAIL_LIBRARY_MISSING);
    EXPECT_EQ(api.dTelvaTermThread(&status), RC_MAIL_LIBRARY_MISSING);
    EXPECT_EQ(DKyvApi::m_bInitDone, 0);
    EXPECT_EQ(status.GetTotalMs(), 0.0);
    EXPECT_EQ(status.IsInCall(), 0);
}

class KyvApiTest : public MailFixture {};

TEST_F(KyvApiTest, SetupResolvesEveryEntryPointButOneAndLoadsOnce) {
    void* handle = DKyvApiDL::m_hTelvaDll;
    ASSERT_NE(handle, nullptr);
    int resolved = 0;
// TELVA_ENTRY_POINTS expands this once per entry point. Each name except LstGetNumEntries has its
// stored pointer compared with dlsym's address for it, and a mismatch is reported by name.
// resolved counts the names compared, whether or not they match.
#define CHECK_POINTER(ret, name, params)                                                           \
    if (std::strcmp(#name, "LstGetNumEntries") != 0) {                                             \
        EXPECT_EQ(reinterpret_cast<void*>(DKyvApi::m_fn##name##P), dlsym(handle, #name)) << #name; \
        resolved++;                                                                                \
    }
    TELVA_ENTRY_POINTS(CHECK_POINTER)
#undef CHECK_POINTER
    EXPECT_EQ(resolved, 73);
    // Never resolved: its wrapper can never succeed.
    EXPECT_NE(reinterpret_cast<void*>(DKyvApi::m_fnLstGetNumEntriesP), dlsym(handle, "LstGetNumEntries"));
    // Only the shared object sees Rv5 support; the master's flag stays 0.
    EXPECT_EQ(gKyvApiObjP->m_bRv5Supported, 1);
    EXPECT_STREQ(gKyvApiObjP->GetApiName(), "Kyvora");
    // The master's Setup found the library loaded: nothing resolved again, its flag stays 0.
    EXPECT_EQ(gKyvApiObjMasterP->m_bMaster, 1);
    EXPECT_EQ(gKyvApiObjMasterP->m_bRv5Supported, 0);
    // A second Setup returns 0 and keeps the same handle, so the library is loaded only once.
    EXPECT_EQ(gKyvApiObjP->Setup(), 0);
    EXPECT_EQ(DKyvApiDL::m_hTelvaDll, handle);
}

TEST_F(KyvApiTest, CleanupWithRv5SupportEmptiesTheTableButKeepsTheLibraryMapped) {
    // The master ends the thread and the runtime before Cleanup. After Cleanup the handle is null,
    // yet libraryMapped still finds the library in the process.
    gKyvApiObjMasterP->dTelvaTermThread(&status);
    gKyvApiObjMasterP->Term(&status);
    EXPECT_EQ(gKyvApiObjMasterP->Cleanup(), 0);
    EXPECT_EQ(DKyvApiDL::m_hTelvaDll, nullptr);
    EXPECT_EQ(setPointers(), 0);
    EXPECT_TRUE(libraryMapped());
    // A second Cleanup only empties the table again.
    EXPECT_EQ(gKyvApiObjP->Cleanup(), 0);
    // Calls through the emptied table are refused, never made.
    DKyvApi::m_bInitDone = 1;
    uint16_t style = 0;
    EXPECT_EQ(gKyvApiObjP->dQFBGetTransLogStyle(&status, &style), RC_MAIL_LIBRARY_MISSING);
    EXPECT_EQ(gKyvApiObjP->dSysTranslate(&status, 0, "a", 1, nullptr, 1), 0);
    DKyvApi::m_bInitDone = 0;
    EXPECT_EQ(gKyvApiObjP->Setup(), 0);
    EXPECT_NE(DKyvApi::m_fnQFBGetTransLogStyleP, nullptr);
    // Starting the runtime and thread again through the master puts them back as the test found
    // them.
    EXPECT_EQ(gKyvApiObjMasterP->Init(&status, nullptr), 0);
    EXPECT_EQ(gKyvApiObjMasterP->dTelvaInitThread(&status), 0);
}

TEST_F(KyvApiTest, SetupLeavesTheMasterHoldingTheRuntimeAndRequestsPairInitAndTerm) {
    EXPECT_NE(gKyvApiObjP, gKyvApiObjMasterP);
    EXPECT_EQ(gKyvApiObjP->m_bMaster, 0);
    EXPECT_EQ(DKyvApi::m_bInitDone, 0);
    EXPECT_STREQ(DKyvApi::m_KyvoraApiInfo.dataDirectory, dir.c_str());
    EXPECT_EQ(DKyvApi::m_KyvoraApiInfo.argv, programArgs);
    // Before a request's Init every wrapper is refused and nothing reaches the library.
    clearCallLog();
    uint16_t style = 99;
    EXPECT_EQ(api().dQFBGetTransLogStyle(&status, &style), RC_MAIL_NOT_INITIALISED);
    // style keeping 99 shows the refused wrapper wrote nothing.
    EXPECT_EQ(style, 99);
    char value[256];
    EXPECT_EQ(api().dSysGetEnvironmentString(&status, "ServerKeyFileName", value, 255), 0);
    EXPECT_EQ(callLog().find("QFBGetTransLogStyle"), std::string::npos);
    EXPECT_EQ(callLog().find("SysGetEnvironmentString"), std::string::npos);

    RC_TYPE origin = 0;
    EXPECT_EQ(api().Init(&status, &origin), 0);
    EXPECT_EQ(origin, RC_TYPE_MAIL);
    EXPECT_EQ(DKyvApi::m_bInitDone, 1);
    EXPECT_EQ(api().dQFBGetTransLogStyle(&status, &style), 0);
    EXPECT_EQ(style, 1);
    EXPECT_EQ(api().Term(&status), 0);
    EXPECT_EQ(DKyvApi::m_bInitDone, 0);
    // The runtime stays held by the master between requests.
    EXPECT_EQ(api().Init(&status, nullptr), 0);
    EXPECT_EQ(api().Term(&status), 0);
    EXPECT_NE(callLog().find("TelvaTerm count=1 -> 0"), std::string::npos) << callLog();
}

TEST_F(KyvApiTest, InitOnTheMasterLeavesTheFlagAndOnTheSharedObjectSetsItOnlyOnSuccess) {
    // A successful Init through the master leaves the flag at 0; only the shared object's Init
    // sets it.
    EXPECT_EQ(gKyvApiObjMasterP->Init(&status, nullptr), 0);
    EXPECT_EQ(DKyvApi::m_bInitDone, 0);
    EXPECT_EQ(gKyvApiObjMasterP->Term(&status), 0);

    // A data directory without telva.ini: the library refuses (7028, a mail-server status).
    KyvoraApiInfo_t missing = info;
    utCopy(missing.dataDirectory, sizeof missing.dataDirectory, (scratch.path() + "/nowhere").c_str());
    ASSERT_EQ(api().SetSetupData(&missing), 0);
    RC_TYPE origin = 0;
    EXPECT_EQ(api().Init(&status, &origin), 7028);
    EXPECT_EQ(origin, RC_TYPE_MAIL);
    EXPECT_EQ(DKyvApi::m_bInitDone, 0);

    // Restoring the fixture's setup data lets the next Init succeed and set the flag.
    ASSERT_EQ(api().SetSetupData(&info), 0);
    EXPECT_EQ(api().Init(&status, &origin), 0);
    EXPECT_EQ(DKyvApi::m_bInitDone, 1);
    // A second Init while initialised through the shared object is refused without a call.
    EXPECT_EQ(api().Init(&status, &origin), RC_INTERNAL_ERROR);
    // The origin turns to the agent, so the refusal comes from the wrapper, not the library.
    EXPECT_EQ(origin, RC_TYPE_AGENT);
    // Term on the master clears the flag as well.
    EXPECT_EQ(gKyvApiObjMasterP->Term(&status), 0);
    EXPECT_EQ(DKyvApi::m_bInitDone, 0);
    // Term on the shared object while not initialised is refused.
    EXPECT_EQ(api().Term(&status), RC_MAIL_NOT_INITIALISED);
    // Thread initialisation on the shared object needs the runtime; on the master it does not.
    EXPECT_EQ(api().dTelvaInitThread(&status), RC_MAIL_NOT_INITIALISED);
    // Starts the runtime again through the master, as the test found it.
    EXPECT_EQ(gKyvApiObjMasterP->Init(&status, nullptr), 0);
}

TEST_F(KyvApiTest, SetSetupDataRefusesADirectoryWithoutRoomForItsTerminator) {
    KyvoraApiInfo_t tooLong = info;
    // Every byte becomes 'd', so no terminator is left. The refusal keeps the stored directory as
    // the fixture's dir.
    memset(tooLong.dataDirectory, 'd', sizeof tooLong.dataDirectory);
    EXPECT_EQ(api().SetSetupData(&tooLong), RC_PATH_BUFFER_SHORT);
    EXPECT_STREQ(DKyvApi::m_KyvoraApiInfo.dataDirectory, dir.c_str());
}

TEST_F(KyvApiTest, TheIniArgumentFollowsTheArgumentsOnlyForADataDirectory) {
    // While shim exists, the entry-point pointer holds recordInit, so the test sees the exact
    // vector the wrapper builds.
    PointerSwap<TelvaInitExtended_fn> shim(DKyvApi::m_fnTelvaInitExtendedP, recordInit);
    char first[] = "prog";
    char second[] = "-x";
    char* args[] = {first, second, nullptr};
    struct Case {
        const char* dir;
        std::vector<std::string> expected;
    } cases[] = {
        {"/srv/mail", {"prog", "-x", "=/srv/mail/telva.ini"}},
        {"/srv/mail/", {"prog", "-x", "=/srv/mail/telva.ini"}},
        {"", {"prog", "-x"}},
    };
    for (const Case& tc : cases) {
        // Resetting per case keeps args and closedByNull from an earlier case out of this one.
        initCall() = InitCall();
        // Through the master, so that the shim's success does not mark the runtime initialised.
        EXPECT_EQ(gKyvApiObjMasterP->dTelvaInitExtended(&status, tc.dir, 2, args), 0) << tc.dir;
        EXPECT_EQ(initCall().args, tc.expected) << tc.dir;
        EXPECT_TRUE(initCall().closedByNull) << tc.dir;
    }
    EXPECT_EQ(DKyvApi::m_bInitDone, 0);
}

TEST_F(KyvApiTest, ArgumentVectorsOf255AreHandedOverAnd256AreRefused) {
    PointerSwap<TelvaInitExtended_fn> shim(DKyvApi::m_fnTelvaInitExtendedP, recordInit);
    std::vector<std::string> texts;
    // texts owns the 256 strings. args points into them and ends with a null, giving 257 entries.
    for (int idx = 0; idx < 256; idx++) texts.push_back("arg" + std::to_string(idx));
    std::vector<char*> args;
    for (std::string& text : texts) args.push_back(&text[0]);
    args.push_back(nullptr);

    initCall() = InitCall();
    EXPECT_EQ(gKyvApiObjMasterP->dTelvaInitExtended(&status, "/srv/mail", 255, args.data()), 0);
    // 255 arguments plus the ini argument make 256 handed over, the ini text last, at index 255.
    ASSERT_EQ(initCall().args.size(), 256u);
    EXPECT_EQ(initCall().args[254], "arg254");
    EXPECT_EQ(initCall().args[255], "=/srv/mail/telva.ini");
    EXPECT_TRUE(initCall().closedByNull);

    initCall() = InitCall();
    RC_TYPE origin = 0;
    EXPECT_EQ(gKyvApiObjMasterP->dTelvaInitExtended(&status, "/srv/mail", 256, args.data()), RC_MAIL_TOO_MANY_ARGS);
    KyvoraApiInfo_t many = info;
    many.argc = 256;
    many.argv = args.data();
    ASSERT_EQ(api().SetSetupData(&many), 0);
    EXPECT_EQ(api().Init(&status, &origin), RC_MAIL_TOO_MANY_ARGS);
    EXPECT_EQ(origin, RC_TYPE_AGENT);
    // calls is 0 across both refusals since the reset, so neither dTelvaInitExtended nor Init
    // reached the shim with 256 arguments.
    EXPECT_EQ(initCall().calls, 0);
    EXPECT_EQ(DKyvApi::m_bInitDone, 0);
}

TEST_F(KyvApiTest, EveryInitialisationInstallsTheInterruptHandlerAgain) {
    // A static, because only a lambda without captures converts to the handler's function-pointer
    // type, and such a lambda can reach only statics.
    static int cleanUps = 0;
    DKyvApi::m_pfnCleanUp = [](int) { cleanUps++; };
    // Clearing KyvCleanUp before each step shows that beginRequest and dTelvaInitThread each
    // install the handler again.
    KyvCleanUp = nullptr;
    beginRequest();
    EXPECT_EQ(KyvCleanUp, DKyvApi::m_pfnCleanUp);
    KyvCleanUp = nullptr;
    EXPECT_EQ(api().dTelvaInitThread(&status), 0);
    EXPECT_EQ(KyvCleanUp, DKyvApi::m_pfnCleanUp);
    EXPECT_EQ(api().dTelvaTermThread(&status), 0);
    // Cleared so that later tests do not inherit this handler.
    DKyvApi::m_pfnCleanUp = nullptr;
}

TEST_F(KyvApiTest, OnlyTheEntryPointCallIsTimed) {
    // Statics for the same reason: the shims are lambdas without captures.
    static const DBaseApiStatus* watched = nullptr;
    static int inCallDuringClose = -1;
    static int inCallDuringTranslate = -1;
    watched = &status;
    PointerSwap<QFBDbClose_fn> closeShim(DKyvApi::m_fnQFBDbCloseP, [](DHANDLE) -> STATUS {
        inCallDuringClose = watched->IsInCall();
        return 7003;
    });
    // Initialised when control first reaches this line, before translateShim replaces the pointer,
    // so the shim forwards to the original translation entry point.
    static SysTranslate_fn realTranslate = DKyvApi::m_fnSysTranslateP;
    PointerSwap<SysTranslate_fn> translateShim(
        DKyvApi::m_fnSysTranslateP, [](uint16_t mode, const char* in, uint16_t len, char* out, uint16_t limit) {
            inCallDuringTranslate = watched->IsInCall();
            return realTranslate(mode, in, len, out, limit);
        });
    beginRequest();
    // The close shim's 7003 comes back unchanged. The shim saw the status in a call, and after the
    // return it is not.
    EXPECT_EQ(api().dQFBDbClose(&status, 12345), 7003);
    EXPECT_EQ(inCallDuringClose, 1);
    EXPECT_EQ(status.IsInCall(), 0);
    DHANDLE handle = 0;
    EXPECT_EQ(api().dQFBDbOpen(&status, "missing.qfb", &handle), 259);
    // Opening a missing file fails with 259, and the translation it makes runs outside the timed
    // call, so only the entry-point call is timed.
    EXPECT_EQ(inCallDuringTranslate, 0);
}

TEST_F(KyvApiTest, TearDownEndsThreadAndRuntimeAndDeletesBothObjects) {
    clearCallLog();
    CleanupKyvoraApiObjects(&status);
    EXPECT_EQ(gKyvApiObjP, nullptr);
    EXPECT_EQ(gKyvApiObjMasterP, nullptr);
    EXPECT_EQ(DKyvApiDL::m_hTelvaDll, nullptr);
    std::string log = callLog();
    EXPECT_NE(log.find("TelvaTermThread count=0"), std::string::npos) << log;
    EXPECT_NE(log.find("TelvaTerm count=0"), std::string::npos) << log;
    // A second tear-down finds nothing to do.
    CleanupKyvoraApiObjects(&status);
}

class KyvApiSetupFailureTest : public DataDirFixture {
protected:
    void TearDown() override {
        // The fault setting is removed before cleanup, so it cannot reach the next test or this
        // teardown's own calls.
        unsetenv("TELVA_STANDIN_FAULTS");
        CleanupKyvoraApiObjects(&status);
        DataDirFixture::TearDown();
    }
};

TEST_F(KyvApiSetupFailureTest, AFailedThreadInitialisationEndsTheRuntimeAndDropsTheMaster) {
    setenv("TELVA_STANDIN_FAULTS", "TelvaInitThread#1=7020", 1);
    // With the thread-initialisation fault set, Setup returns the fault's 7020. The master is
    // dropped, the shared object is kept, and the log shows TelvaTerm was called.
    EXPECT_EQ(SetupKyvoraApiObjects(&status, &info), 7020);
    EXPECT_EQ(gKyvApiObjMasterP, nullptr);
    ASSERT_NE(gKyvApiObjP, nullptr);
    std::string log = callLog();
    EXPECT_NE(log.find("TelvaInitThread FAULT"), std::string::npos) << log;
    EXPECT_NE(log.find("TelvaTerm count=0"), std::string::npos) << log;
}

TEST_F(KyvApiSetupFailureTest, AFailedProcessInitialisationDropsTheMaster) {
    // Pointing the fixture's info at a folder with no telva.ini makes Setup fail with 7028; the
    // master is dropped and the shared object kept.
    utCopy(info.dataDirectory, sizeof info.dataDirectory, (scratch.path() + "/nowhere").c_str());
    EXPECT_EQ(SetupKyvoraApiObjects(&status, &info), 7028);
    EXPECT_EQ(gKyvApiObjMasterP, nullptr);
    EXPECT_NE(gKyvApiObjP, nullptr);
}
