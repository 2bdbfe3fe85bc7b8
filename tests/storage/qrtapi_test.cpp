// Storage client layer: loading of the storage client library, environment set-up and
// tear-down, the version check and the wrapper shapes, against the storage stand-in.
#include <dlfcn.h>

#include "common/ut/rc.h"
#include "storage/qrtapi.h"
#include "storage/qrtapiseam.h"
#include "storagefixture.h"

using namespace storagetest;

// Adds nothing to StorageFixture; each test uses its gQrtApiObjP, status and helpers, and starts
// with a session environment already set up, which is why several tests call Term first.
class QrtApiTest : public StorageFixture {};

// The first half walks the entry-point table in declaration order: a missing, extra or reordered
// name fails the string check, and a pointer that differs from what dlsym finds in the same handle
// fails the pointer check. The second half calls Setup again while the library is loaded and
// expects 0 and an unchanged handle, so the library is loaded only once.
TEST_F(QrtApiTest, SetupResolvesEveryEntryPointInOrderAndLoadsOnce) {
    void* handle = QrtApiTestSeam::libraryHandle();
    ASSERT_NE(handle, nullptr);
    const char* names[] = {QRT_ENTRY_POINT_NAMES};
    size_t nameIdx = 0;
// For an entry point such as qrtSetUp, #name gives "qrtSetUp" and m_fn##name##P gives the field
// m_fnqrtSetUpP. The post-increment makes the name index follow the table position, so the order
// is checked as well as the set.
#define CHECK_POINTER(name)                                                          \
    EXPECT_STREQ(names[nameIdx++], #name);                                           \
    EXPECT_EQ(reinterpret_cast<void*>(QrtApiTestSeam::entryPoints().m_fn##name##P), dlsym(handle, #name));
    QRT_FOR_EACH_ENTRY_POINT(CHECK_POINTER)
#undef CHECK_POINTER
    EXPECT_EQ(nameIdx, size_t(QRT_ENTRY_POINT_COUNT));
    EXPECT_EQ(gQrtApiObjP->Setup(), 0);
    EXPECT_EQ(QrtApiTestSeam::libraryHandle(), handle);
    EXPECT_STREQ(gQrtApiObjP->GetApiName(), "VKR");
}

// Term runs before Cleanup so that no set-up environment is left behind when the library is
// unloaded. After unloading, a wrapper call must return RC_NOT_FOUND instead of calling through a
// null pointer. The final Setup loads the library again and fills the table.
TEST_F(QrtApiTest, CleanupUnloadsAndClearsThePointers) {
    gQrtApiObjP->Term(&status);
    EXPECT_EQ(gQrtApiObjP->Cleanup(), 0);
    EXPECT_EQ(QrtApiTestSeam::libraryHandle(), nullptr);
    EXPECT_EQ(QrtApiTestSeam::entryPoints().m_fnqrtSetUpP, nullptr);
    EXPECT_EQ(QrtApiTestSeam::entryPoints().m_fnqrtUpdateObjP, nullptr);
    EXPECT_EQ(gQrtApiObjP->dqrtBeginTxn(&status, 1), RC_NOT_FOUND);
    EXPECT_EQ(gQrtApiObjP->Setup(), 0);
    EXPECT_NE(QrtApiTestSeam::entryPoints().m_fnqrtSetUpP, nullptr);
}

TEST_F(QrtApiTest, CheckCompatibilityRefusesLibrariesOlderThan550) {
    struct Case {
        const char* version;
        int rc;
        uint16_t ver, rel, lev, sub;
    } cases[] = {
        {"5.5.0", 0, 5, 5, 0, 0},
        {"5.4.9", RC_LIBRARY_TOO_OLD, 5, 4, 9, 0},
        {"5.4.9.9", RC_LIBRARY_TOO_OLD, 5, 4, 9, 9},
        {"6.1.0", 0, 6, 1, 0, 0},
        {"5.5.0.3", 0, 5, 5, 0, 3},
    };
    for (const Case& tc : cases) {
        setenv("QRT_STANDIN_VERSION", tc.version, 1);
        qrtApiVersionEx version;
        // The 0xee fill makes every field non-zero first, so each expected value, including the
        // zeros, must have been written by checkCompatibility, and it is written even when the
        // library is refused.
        memset(&version, 0xee, sizeof version);
        EXPECT_EQ(gQrtApiObjP->checkCompatibility(&status, &version), tc.rc) << tc.version;
        EXPECT_EQ(version.version, tc.ver) << tc.version;
        EXPECT_EQ(version.release, tc.rel) << tc.version;
        EXPECT_EQ(version.level, tc.lev) << tc.version;
        EXPECT_EQ(version.subLevel, tc.sub) << tc.version;
    }
}

// The set-up flag is a static member of DQrtApi, so it is shared by every object. A second Init
// while set up calls nothing, and a second Term also calls nothing. A logon after Term fails with
// QRT_RC_NOT_SET_UP, and a new Init calls set-up again, which brings the count to 2.
TEST_F(QrtApiTest, InitSetsUpTheEnvironmentOnceAndTermEndsIt) {
    gQrtApiObjP->Term(&status);
    EXPECT_EQ(QrtApiTestSeam::setUpDone(), 0);
    EntryShims shims;
    RC_TYPE kind = 0;
    EXPECT_EQ(gQrtApiObjP->Init(&status, &kind), 0);
    // A null kind pointer is accepted.
    EXPECT_EQ(gQrtApiObjP->Init(&status, nullptr), 0);
    EXPECT_EQ(ShimCounts::setUp(), 1);
    EXPECT_EQ(QrtApiTestSeam::setUpDone(), 1);
    EXPECT_EQ(gQrtApiObjP->Term(&status), 0);
    EXPECT_EQ(QrtApiTestSeam::setUpDone(), 0);
    // Without a set-up environment Term calls nothing: a session call now finds no set-up.
    EXPECT_EQ(gQrtApiObjP->Term(&status), 0);
    uint32_t handle = 0;
    EXPECT_EQ(logon("secret", &handle), QRT_RC_NOT_SET_UP);
    EXPECT_EQ(gQrtApiObjP->Init(&status, &kind), 0);
    EXPECT_EQ(ShimCounts::setUp(), 2);
}

// Only one closing slash is dropped: "logs//" is passed on as "logs/". A directory without a slash
// is passed on unchanged.
TEST_F(QrtApiTest, InitPassesTheLogDirectoryWithoutOneClosingSlash) {
    struct Case {
        std::string given, expected;
    } cases[] = {
        {dir + "/logs", dir + "/logs"},
        {dir + "/logs/", dir + "/logs"},
        {dir + "/logs//", dir + "/logs/"},
    };
    for (const Case& tc : cases) {
        DQrtApiDL api(tc.given.c_str(), "NODE1", "secret", options.c_str(), testPwCallback);
        // Because the set-up flag is shared, a new object would find the environment already set
        // up and its Init would pass no directory. Term first makes this case's Init really call
        // set-up.
        api.Term(&status);
        EntryShims shims;
        EXPECT_EQ(api.Init(&status, nullptr), 0);
        EXPECT_EQ(ShimCounts::lastLogDir(), tc.expected);
    }
}

TEST_F(QrtApiTest, InitRefusesALibraryDirectoryThatFillsItsField) {
    // A directory as long as the field leaves no room for its terminator: 1702, nothing set up.
    gQrtApiObjP->Term(&status);
    // The value is copied into keep before setenv, because a later setenv may overwrite the string
    // that getenv returned. The original value, or its absence, is restored at the end so later
    // tests are not affected.
    const char* saved = getenv("QRTI_DIR");
    std::string keep = saved != nullptr ? saved : "";
    // The value is exactly QRT_PATH_SIZE characters of 'd'.
    setenv("QRTI_DIR", std::string(QRT_PATH_SIZE, 'd').c_str(), 1);
    RC_TYPE kind = 0;
    EXPECT_EQ(gQrtApiObjP->Init(&status, &kind), RC_PATH_BUFFER_SHORT);
    EXPECT_EQ(QrtApiTestSeam::setUpDone(), 0);
    if (saved != nullptr) setenv("QRTI_DIR", keep.c_str(), 1);
    else unsetenv("QRTI_DIR");
}

// The unknown fault spec makes the library refuse set-up. Init passes the library's own code
// through and marks it RC_TYPE_LIBRARY, which tells it apart from the wrapper's own codes such as
// RC_PATH_BUFFER_SHORT. The flag stays 0.
TEST_F(QrtApiTest, InitReportsALibraryRefusalAsALibraryCode) {
    gQrtApiObjP->Term(&status);
    setenv("QRT_STANDIN_FAULTS", "not-a-fault", 1);
    RC_TYPE kind = 0;
    EXPECT_EQ(gQrtApiObjP->Init(&status, &kind), QRT_RC_INVALID_PARM);
    EXPECT_EQ(kind, RC_TYPE_LIBRARY);
    EXPECT_EQ(QrtApiTestSeam::setUpDone(), 0);
}

// Handle 0 means there is no session. Both dqrtTerminate and Logoff return 0 without reaching the
// library's terminate.
TEST_F(QrtApiTest, TerminateOfHandleZeroCallsNothing) {
    EntryShims shims;
    EXPECT_EQ(gQrtApiObjP->dqrtTerminate(&status, 0), 0);
    EXPECT_EQ(gQrtApiObjP->Logoff(&status, 0), 0);
    EXPECT_EQ(ShimCounts::terminate(), 0);
}

// The raw dqrtRegisterFS passes QRT_RC_FS_ALREADY_REGISTERED through. registerFilespace turns that
// code into 0, both on the first and on any repeated registration.
TEST_F(QrtApiTest, RegisterFilespaceCountsAnExistingFileSpaceAsRegistered) {
    uint32_t handle = 0;
    ASSERT_EQ(logon("secret", &handle), 0);
    S_regFSData fs;
    memset(&fs, 0, sizeof fs);
    fs.stVersion = QRT_REGFSDATA_VERSION;
    fs.fsName = const_cast<char*>("/SRV.KYVDBS");
    fs.fsType = const_cast<char*>("KyvoraData");
    EXPECT_EQ(gQrtApiObjP->registerFilespace(&status, handle, &fs), 0);
    EXPECT_EQ(gQrtApiObjP->dqrtRegisterFS(&status, handle, &fs), QRT_RC_FS_ALREADY_REGISTERED);
    EXPECT_EQ(gQrtApiObjP->registerFilespace(&status, handle, &fs), 0);
    EXPECT_EQ(gQrtApiObjP->Logoff(&status, handle), 0);
}

TEST_F(QrtApiTest, EndTxnExHandsOutTheReasonOfARefusedTransaction) {
    uint32_t handle = 0;
    ASSERT_EQ(logon("secret", &handle), 0);
    ASSERT_EQ(gQrtApiObjP->dqrtBeginTxn(&status, handle), 0);
    unsigned short reason = 0;
    // Presetting {7, 7} shows that the wrapper writes the leader even on a refused transaction;
    // here it comes back as zero.
    dsStruct64_t leader = {7, 7};
    EXPECT_EQ(gQrtApiObjP->dqrtEndTxnEx(&status, handle, QRT_VOTE_ABORT, &reason, &leader), QRT_RC_CHECK_REASON_CODE);
    EXPECT_EQ(reason, QRT_RC_ABORTED_BY_CLIENT);
    EXPECT_EQ(leader.hi, 0u);
    EXPECT_EQ(leader.lo, 0u);
    EXPECT_EQ(gQrtApiObjP->Logoff(&status, handle), 0);
}

// The fault spec slows the first session-info call. The elapsed time must appear on the status
// passed to the wrapper (at least 55 ms) and not on the fixture's status, and the status must no
// longer be marked as in a call once the wrapper returns.
TEST_F(QrtApiTest, EveryWrapperCallIsTimedOnTheCallersStatus) {
    startLibrary("qrtQuerySessInfo#1@60");
    uint32_t handle = 0;
    ASSERT_EQ(logon("secret", &handle), 0);
    DQrtApiStatus callStatus;
    ApiSessInfo info;
    memset(&info, 0, sizeof info);
    info.stVersion = QRT_SESSINFO_VERSION;
    EXPECT_EQ(gQrtApiObjP->dqrtQuerySessInfo(&callStatus, handle, &info), 0);
    EXPECT_EQ(callStatus.IsInCall(), 0);
    EXPECT_GE(callStatus.GetTotalMs(), 55.0);
    EXPECT_EQ(gQrtApiObjP->Logoff(&status, handle), 0);
}

TEST_F(QrtApiTest, KeyAndCipherWrappersPassTheirBuffersThrough) {
    unsigned int key = 0;
    gQrtApiObjP->dqrtCreateDesKeyEx(&status, &key, const_cast<char*>("key text"));
    // The buffers are zero-filled, so plain is terminated whatever the decrypt writes.
    char cipher[65] = {};
    char plain[65] = {};
    gQrtApiObjP->dqrtEncryptEx(&status, &key, const_cast<char*>("hello"), cipher);
    gQrtApiObjP->dqrtDecryptEx(&status, &key, cipher, plain);
    EXPECT_STREQ(plain, "hello");
}

TEST_F(QrtApiTest, TheStoredPasswordIsWipedWhenReplacedAndWhenTheObjectGoesAway) {
    // Built in storage of our own, so its bytes can be looked at after the destructor ran.
    alignas(DQrtApiDL) unsigned char storage[sizeof(DQrtApiDL)];
    const std::string oldPassword = "a-much-longer-old-password";
    DQrtApiDL* api = new (storage) DQrtApiDL("NODE1", oldPassword.c_str(), options.c_str(), testPwCallback);
    uint32_t handle = 0;
    ASSERT_EQ(api->Logon(&status, nullptr, &handle, "NODE1", nullptr, nullptr, "secret", nullptr, options.c_str(),
                         testPwCallback),
              0);
    EXPECT_EQ(api->Logoff(&status, handle), 0);
    const char* stored = QrtApiTestSeam::storedPassword(*api);
    EXPECT_STREQ(stored, "secret");
    // The stored password field is kQrtNameSize bytes. After "secret" replaces the 26-character
    // old password, bytes 6 onward must all be zero.
    EXPECT_EQ(std::string(stored, kQrtNameSize), "secret" + std::string(kQrtNameSize - 6, '\0'))
        << "nothing of the longer old password is left behind the new one";
    api->~DQrtApiDL();
    const std::string bytes(reinterpret_cast<const char*>(storage), sizeof storage);
    // The scan covers the whole object, so "secret" must not remain in any field once the
    // destructor has run.
    EXPECT_EQ(bytes.find("secret"), std::string::npos);
}
