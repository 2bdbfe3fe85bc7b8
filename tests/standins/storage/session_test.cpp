// Storage stand-in: loading, versions, logon and passwords, session information, message texts,
// the activity log, file spaces, and the key and cipher calls.
#include "kvfixture.h"

namespace kvtest {
namespace {

// The library is opened directly by its path with RTLD_NOW, so every symbol it needs binds at load
// time. Each name in QRT_ENTRY_POINT_NAMES must then resolve through dlsym, and a missing name
// fails on its own, with the name in the message.
TEST(StorageStandinLoad, AllEntryPointsResolve) {
    void* lib = dlopen(KV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const char* names[] = {QRT_ENTRY_POINT_NAMES};
    // Ties the length of the name list to QRT_ENTRY_POINT_COUNT at compile time, so a name added
    // to one and not the other stops the build instead of going unchecked.
    static_assert(sizeof names / sizeof names[0] == QRT_ENTRY_POINT_COUNT, "43 names");
    for (const char* name : names) EXPECT_NE(dlsym(lib, name), nullptr) << name;
    dlclose(lib);
}

// The variant build must load just as the full one does, yet exactly one listed name must be
// absent, and the check below pins that name to qrtRenameObj.
TEST(StorageStandinLoad, TestVariantLacksExactlyOneEntryPoint) {
    void* lib = dlopen(KV_MISSING_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const char* names[] = {QRT_ENTRY_POINT_NAMES};
    int missing = 0;
    // A name counts as missing when dlsym gives nullptr for it; with one entry point left out the
    // sum is 1.
    for (const char* name : names) missing += dlsym(lib, name) == nullptr ? 1 : 0;
    EXPECT_EQ(missing, 1);
    EXPECT_EQ(dlsym(lib, "qrtRenameObj"), nullptr);
    dlclose(lib);
}

TEST(StorageStandinLoad, VersionIsFiveFiveZeroUnlessSetOlder) {
    ASSERT_NE(api().lib, nullptr);
    qrtApiVersionEx version;
    memset(&version, 0, sizeof version);
    api().qrtQueryApiVersionEx(&version);
    EXPECT_EQ(version.version * 10000 + version.release * 1000 + version.level * 100, 55000);
    // QRT_STANDIN_VERSION takes effect on the next query without setting the library up again, and
    // both the extended and the plain query report it.
    setenv("QRT_STANDIN_VERSION", "5.4.9", 1);
    api().qrtQueryApiVersionEx(&version);
    qrtApiVersion plain;
    api().qrtQueryApiVersion(&plain);
    // The variable is removed right after the two queries and before any expectation, so the older
    // version cannot leak into later tests in this process.
    unsetenv("QRT_STANDIN_VERSION");
    EXPECT_EQ(version.version * 10000 + version.release * 1000 + version.level * 100, 54900);
    EXPECT_EQ(plain.version, 5);
    EXPECT_EQ(plain.release, 4);
    EXPECT_EQ(plain.level, 9);
}

using SessionTest = StoreTest;

// Each row gives the node, the password, the code the logon must answer and whether it must hand
// out a session; the expired-password row is the one nonzero code that still gets a handle.
TEST_F(SessionTest, LogonChecksNodeAndPassword) {
    struct Case {
        const char* node;
        const char* password;
        int16_t rc;
        bool handle;
    } cases[] = {
        {"NODE1", "secret", 0, true},
        {"node1", "secret", 0, true},            // node names ignore case
        {"NODE1", "SECRET", 0, true},            // so do passwords (clients read them in upper case)
        {nullptr, "secret", 0, true},            // NODENAME of the options file
        {"NODE1", "wrong", QRT_RC_AUTH_FAILURE, false},
        {"NODE1", "", QRT_RC_AUTH_FAILURE, false},
        {"NODE1", nullptr, QRT_RC_AUTH_FAILURE, false},
        {"NOBODY", "secret", QRT_RC_AUTH_FAILURE, false},
        {"OLD", "oldpw", QRT_RC_PASSWORD_EXPIRED, true},
        {"OLD", "wrong", QRT_RC_AUTH_FAILURE, false},
    };
    for (const Case& c : cases) {
        // Seeded with 99 so that a refused logon is seen to write 0 back instead of leaving the
        // value as it was.
        uint32_t handle = 99;
        EXPECT_EQ(logon(c.node, c.password, &handle), c.rc) << (c.node ? c.node : "(null)") << " " << (c.password ? c.password : "(null)");
        EXPECT_EQ(handle != 0, c.handle);
        // Only issued handles are ended, the expired session included, so no row leaves a session
        // open for the next.
        if (handle) {
            EXPECT_EQ(api().qrtTerminate(handle), 0);
        }
    }
}

// A session opened with an expired password is held back: qrtBeginTxn answers
// QRT_RC_PASSWORD_EXPIRED while qrtQuerySessInfo still works, and qrtChangePW needs the right old
// password. Once the password is changed, the same session can begin a transaction and only the
// new password logs on.
TEST_F(SessionTest, ExpiredPasswordIsChangedOnItsSession) {
    uint32_t handle = 0;
    ASSERT_EQ(logon("OLD", "oldpw", &handle), QRT_RC_PASSWORD_EXPIRED);
    EXPECT_EQ(api().qrtBeginTxn(handle), QRT_RC_PASSWORD_EXPIRED);
    ApiSessInfo info;
    EXPECT_EQ(api().qrtQuerySessInfo(handle, &info), 0);
    EXPECT_EQ(api().qrtChangePW(handle, const_cast<char*>("wrong"), const_cast<char*>("newpw")), QRT_RC_AUTH_FAILURE);
    EXPECT_EQ(api().qrtChangePW(handle, const_cast<char*>("oldpw"), const_cast<char*>("newpw")), 0);
    EXPECT_EQ(api().qrtBeginTxn(handle), 0);
    EXPECT_EQ(api().qrtTerminate(handle), 0);
    EXPECT_EQ(logon("OLD", "oldpw", &handle), QRT_RC_AUTH_FAILURE);
    EXPECT_EQ(logon("OLD", "newpw", &handle), 0);
    EXPECT_EQ(api().qrtTerminate(handle), 0);
}

// A new password given in the logon itself (the fourth argument) is taken at once. For the expired
// node OLD the logon then answers 0 instead of QRT_RC_PASSWORD_EXPIRED, and NODE1 behaves alike;
// afterwards only the new passwords work.
TEST_F(SessionTest, NewPasswordInTheLogonRecordChangesIt) {
    uint32_t handle = 0;
    ASSERT_EQ(logon("OLD", "oldpw", &handle, "fresh"), 0);
    EXPECT_EQ(api().qrtTerminate(handle), 0);
    ASSERT_EQ(logon("NODE1", "secret", &handle, "other"), 0);
    EXPECT_EQ(api().qrtTerminate(handle), 0);
    EXPECT_EQ(logon("OLD", "fresh", &handle), 0);
    EXPECT_EQ(api().qrtTerminate(handle), 0);
    EXPECT_EQ(logon("NODE1", "secret", &handle), QRT_RC_AUTH_FAILURE);
    EXPECT_EQ(logon("NODE1", "other", &handle), 0);
    EXPECT_EQ(api().qrtTerminate(handle), 0);
}

class GeneratedPasswordTest : public StoreTest {
protected:
    // PASSWORDACCESS GENERATE with PASSWORDDIR set to the scratch folder makes a successful
    // password logon leave its token file there, where the test below looks for it.
    std::string extraOptions() override { return "PASSWORDACCESS GENERATE\nPASSWORDDIR " + dir + "\n"; }
};

TEST_F(GeneratedPasswordTest, LogonWithAPasswordLeavesATokenForLaterLogons) {
    uint32_t handle = 0;
    // Before any password logon there is no token, so an empty password is refused.
    EXPECT_EQ(logon("NODE1", "", &handle), QRT_RC_AUTH_FAILURE);
    ASSERT_EQ(logon("NODE1", "secret", &handle), 0);
    api().qrtTerminate(handle);
    std::vector<std::string> tokens;
    // Only files ending in .kvpw count, so other files in the scratch folder do not disturb the
    // count of one.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".kvpw") tokens.push_back(entry.path());
    ASSERT_EQ(tokens.size(), 1u);
    struct stat st;
    ASSERT_EQ(stat(tokens[0].c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits, leaving the permission bits, which must let the
    // owner alone read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(logon("NODE1", "", &handle), 0);
    api().qrtTerminate(handle);
    // With the token's content replaced, a logon without a password fails, so the logon checks
    // what the token holds and not just that it exists.
    writeFile(tokens[0], "forged");
    EXPECT_EQ(logon("NODE1", nullptr, &handle), QRT_RC_AUTH_FAILURE);
}

// Ending a session twice, or using an ended handle or 0, answers QRT_RC_INVALID_HANDLE; an ended
// handle does not come back to life.
TEST_F(SessionTest, HandlesAreCheckedAndEndedOnce) {
    uint32_t handle = session();
    EXPECT_EQ(api().qrtTerminate(handle), 0);
    EXPECT_EQ(api().qrtTerminate(handle), QRT_RC_INVALID_HANDLE);
    EXPECT_EQ(api().qrtBeginTxn(handle), QRT_RC_INVALID_HANDLE);
    EXPECT_EQ(api().qrtBeginTxn(0), QRT_RC_INVALID_HANDLE);
}

TEST_F(SessionTest, CalledBeforeSetUpOrWithoutStore) {
    // qrtCleanUp undoes the fixture's set-up, so the next logon answers QRT_RC_NOT_SET_UP.
    api().qrtCleanUp(1);
    uint32_t handle = 0;
    EXPECT_EQ(logon("NODE1", "secret", &handle), QRT_RC_NOT_SET_UP);
    // With STOREDIR pointing at a folder that does not exist, set-up goes ahead and the fault
    // shows at logon as QRT_RC_CATALOG.
    writeFile(options, "NODENAME NODE1\nSTOREDIR " + dir + "/nostore\n");
    setUpLibrary();
    EXPECT_EQ(logon("NODE1", "secret", &handle), QRT_RC_CATALOG);
    // The options file is read again by the logon: rewritten with a bad second line and no new
    // set-up, it already makes the next logon answer QRT_RC_OPTIONS with no handle.
    writeFile(options, "NODENAME NODE1\nTXNOBJMAX many\n");
    EXPECT_EQ(logon("NODE1", "secret", &handle), QRT_RC_OPTIONS);
    EXPECT_EQ(handle, 0u);
}

// An options file that is missing, cannot be read or holds a bad line is refused by the logon
// and the client options query alike, and the text of the code names the file and the fault.
TEST_F(SessionTest, OptionsFileRefusalsNameTheFile) {
    struct Case {
        const char* what;
        int kind;  // 0 missing, 1 a folder at its name, 2 a bad line
        std::string text;
    } cases[] = {
        {"missing", 0, "KVS2115E The options file " + options + " cannot be read: No such file or directory."},
        {"a folder", 1, "KVS2115E The options file " + options + " cannot be read: Is a directory."},
        {"a bad line", 2, "KVS2115E Line 2 of the options file " + options + " is not valid."},
    };
    char text[QRT_MSG_TEXT_SIZE];
    for (const Case& c : cases) {
        // Each case starts from no file at the options path, so a folder made by one case or a
        // file written by another cannot carry over. The removal at the end of the loop does the
        // same for the tests that follow.
        std::filesystem::remove(options);
        if (c.kind == 1) std::filesystem::create_directory(options);
        if (c.kind == 2) writeFile(options, "NODENAME NODE1\nTXNOBJMAX many\n");
        uint32_t handle = 99;
        EXPECT_EQ(logon("NODE1", "secret", &handle), QRT_RC_OPTIONS) << c.what;
        EXPECT_EQ(handle, 0u) << c.what;
        // Handle 0 asks for the text of the last options refusal, which carries the path and the
        // fault. It is read after the logon and again after qrtQueryCliOptions, so both calls must
        // set it.
        ASSERT_EQ(api().qrtRCMsg(0, QRT_RC_OPTIONS, text), 0);
        EXPECT_EQ(text, c.text) << c.what;
        optStruct opt;
        EXPECT_EQ(api().qrtQueryCliOptions(&opt), QRT_RC_OPTIONS) << c.what;
        ASSERT_EQ(api().qrtRCMsg(0, QRT_RC_OPTIONS, text), 0);
        EXPECT_EQ(text, c.text) << c.what;
        std::filesystem::remove(options);
    }
}

TEST_F(SessionTest, SessionInformationAndOptions) {
    uint32_t handle = session();
    ApiSessInfo info;
    // Filled with 0xff first, so any field the query leaves unwritten shows up as a wrong value
    // instead of a lucky zero or empty string.
    memset(&info, 0xff, sizeof info);
    ASSERT_EQ(api().qrtQuerySessInfo(handle, &info), 0);
    EXPECT_EQ(info.stVersion, QRT_SESSINFO_VERSION);
    EXPECT_STREQ(info.adsmServerName, "TESTSRV");
    EXPECT_STREQ(info.id, "NODE1");
    EXPECT_EQ(info.fsdelim, '/');
    EXPECT_EQ(info.hldelim, '/');
    EXPECT_EQ(info.maxObjPerTxn, 256);
    EXPECT_STREQ(info.dfltMCName, "STANDARD");
    EXPECT_STREQ(info.domainName, "STANDARD");
    EXPECT_STREQ(info.policyName, "STANDARD");
    // Both configfile here and dsmiConfig below must name the fixture's options file by its full
    // path.
    EXPECT_STREQ(info.configfile, options.c_str());
    optStruct opt;
    ASSERT_EQ(api().qrtQueryCliOptions(&opt), 0);
    EXPECT_STREQ(opt.nodeName, "NODE1");
    EXPECT_STREQ(opt.serverAddress, "TESTSRV");
    EXPECT_EQ(opt.passwordAccess, 0u);
    EXPECT_EQ(opt.compressalways, 0);
    ASSERT_EQ(api().qrtQuerySessOptions(handle, &opt), 0);
    EXPECT_STREQ(opt.dsmiConfig, options.c_str());
    api().qrtTerminate(handle);
}

TEST_F(SessionTest, MessageTexts) {
    char text[QRT_MSG_TEXT_SIZE];
    struct Case {
        int16_t code;
        const char* text;
    } cases[] = {
        {QRT_RC_AUTH_FAILURE, "KVS0137E Authentication failed: the node name or password is wrong or missing."},
        {QRT_RC_PASSWORD_EXPIRED, "KVS0052E The password of the node has expired; a new password is required."},
        {QRT_RC_EXCLUDED, "KVS0185E The object is excluded by the include/exclude rules."},
        {QRT_RC_CHECK_REASON_CODE, "KVS2302E The transaction was not committed; the reason code tells why."},
        {QRT_RC_CONNECTION_LOST, "KVS-072S The server ended the session."},
        {QRT_RC_FS_NOT_KNOWN, "KVS0124E The file space is not known to the server."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(api().qrtRCMsg(0, c.code, text), 0);
        EXPECT_STREQ(text, c.text);
    }
    // The buffer is prefilled with "stale" so the test sees that an unknown code both returns
    // nonzero and empties the text.
    strcpy(text, "stale");
    EXPECT_NE(api().qrtRCMsg(0, 4711, text), 0);
    EXPECT_STREQ(text, "");

    // The extended call with a 10-byte buffer copies the first 9 characters, "KVS0157E ", plus the
    // terminator. msgLength still reports the length of the whole text.
    char small[10];
    qrtRCMsgIn_t in{1, 0, QRT_RC_WILL_ABORT};
    qrtRCMsgOut_t out{1, small, sizeof small, 0};
    EXPECT_EQ(api().qrtRCMsgEx(&in, &out), 0);
    EXPECT_STREQ(small, "KVS0157E ");
    EXPECT_EQ(out.msgLength, strlen("KVS0157E The server will abort the current transaction."));
}

TEST_F(SessionTest, ActivityLogEventsAreStored) {
    uint32_t handle = session();
    qrtLogExIn_t in;
    memset(&in, 0, sizeof in);
    in.severity = QRT_SEV_ERROR;
    memcpy(in.appMsgID, "ZLD5206", 8);
    in.message = const_cast<char*>("Backup of mail1.nsf failed.");
    qrtLogExOut_t out{0};
    ASSERT_EQ(api().qrtLogEventEx(handle, &in, &out), 0);
    api().qrtTerminate(handle);
    std::string events = admin("events " + store);
    // The line is matched from the tab before the node name on, so whatever precedes it in the
    // listing may vary.
    EXPECT_NE(events.find("\tNODE1\t2\tZLD5206\tBackup of mail1.nsf failed.\n"), std::string::npos) << events;
}

TEST_F(SessionTest, FileSpacesAreRegisteredTypedAndDated) {
    uint32_t handle = session();
    // A second registration of the same name is refused, and an empty name is not valid.
    EXPECT_EQ(registerFs(handle, "/srv1"), 0);
    EXPECT_EQ(registerFs(handle, "/srv1"), QRT_RC_FS_ALREADY_REGISTERED);
    EXPECT_EQ(registerFs(handle, "/srv2", "Other"), 0);
    EXPECT_EQ(registerFs(handle, ""), QRT_RC_INVALID_NAME);
    S_qrtFSUpd update;
    memset(&update, 0, sizeof update);
    update.stVersion = QRT_FSUPD_VERSION;
    setenv("QRT_STANDIN_NOW", "1700000000", 1);
    EXPECT_EQ(api().qrtUpdateFS(handle, const_cast<char*>("/srv1"), &update, QRT_FSUPD_BACKSTARTDATE), 0);
    setenv("QRT_STANDIN_NOW", "1700000100", 1);
    EXPECT_EQ(api().qrtUpdateFS(handle, const_cast<char*>("/srv1"), &update, QRT_FSUPD_BACKCOMPLETEDATE), 0);
    EXPECT_EQ(api().qrtUpdateFS(handle, const_cast<char*>("/none"), &update, QRT_FSUPD_BACKSTARTDATE), QRT_RC_FS_NOT_KNOWN);
    EXPECT_EQ(api().qrtUpdateFS(handle, const_cast<char*>("/srv1"), &update, 1), QRT_RC_INVALID_PARM);

    // The pattern "/srv?" matches both spaces, so the codes are one QRT_RC_MORE_DATA per record
    // and a closing QRT_RC_FINISHED: two records, three codes.
    qryFSData record{1, const_cast<char*>("/srv?")};
    int16_t beginRc = -1;
    std::vector<int16_t> codes;
    auto spaces = query<S_qryRespFSData>(handle, QRT_QUERY_FILESPACE, &record, &beginRc, &codes);
    ASSERT_EQ(beginRc, 0);
    ASSERT_EQ(spaces.size(), 2u);
    EXPECT_EQ(codes, (std::vector<int16_t>{QRT_RC_MORE_DATA, QRT_RC_MORE_DATA, QRT_RC_FINISHED}));
    EXPECT_STREQ(spaces[0].fsName, "/srv1");
    // The spaces read back with the type after "API:", the second one with the "Other" it was
    // registered with.
    EXPECT_STREQ(spaces[0].fsType, "API:KyvoraData");
    EXPECT_STREQ(spaces[1].fsType, "API:Other");
    qrtDate start, complete;
    start = storageDate(1700000000);
    complete = storageDate(1700000100);
    EXPECT_EQ(memcmp(&spaces[0].backStartDate, &start, sizeof start), 0);
    EXPECT_EQ(memcmp(&spaces[0].backCompleteDate, &complete, sizeof complete), 0);
    EXPECT_EQ(spaces[1].backStartDate.year, 0);

    qryFSData none{1, const_cast<char*>("/nothing")};
    codes.clear();
    spaces = query<S_qryRespFSData>(handle, QRT_QUERY_FILESPACE, &none, &beginRc, &codes);
    // With nothing matching, the query answers a single QRT_RC_NO_MATCH and no QRT_RC_FINISHED.
    EXPECT_EQ(codes, (std::vector<int16_t>{QRT_RC_NO_MATCH}));
    api().qrtTerminate(handle);
}

TEST(StorageStandinCipher, DecipherWithTheSameKeyTextGivesTheTextBack) {
    ASSERT_NE(api().lib, nullptr);
    unsigned int key = 0, sameKey = 0, otherKey = 0;
    // The same key text gives the same key value, compared directly below, while a different text
    // is used to show that another key does not decipher.
    api().qrtCreateDesKeyEx(&key, const_cast<char*>("key text"));
    api().qrtCreateDesKeyEx(&sameKey, const_cast<char*>("key text"));
    api().qrtCreateDesKeyEx(&otherKey, const_cast<char*>("other text"));
    EXPECT_EQ(key, sameKey);
    // Tried with a short text, a 64-character one and an empty one; deciphered has one byte more
    // than the longest text, for its terminator.
    for (std::string plain : {std::string("pw"), std::string(64, 'x'), std::string()}) {
        char enciphered[64];
        char deciphered[65];
        api().qrtEncryptEx(&key, const_cast<char*>(plain.c_str()), enciphered);
        // The enciphered bytes must differ from the plain text, and deciphering with another key
        // must not give it back; both checks are skipped for the empty text, where there is
        // nothing to compare.
        if (!plain.empty()) {
            EXPECT_NE(memcmp(enciphered, plain.data(), plain.size()), 0);
        }
        api().qrtDecryptEx(&sameKey, enciphered, deciphered);
        EXPECT_EQ(std::string(deciphered), plain);
        api().qrtDecryptEx(&otherKey, enciphered, deciphered);
        if (!plain.empty()) {
            EXPECT_NE(std::string(deciphered), plain);
        }
    }
}

}  // namespace
}  // namespace kvtest
