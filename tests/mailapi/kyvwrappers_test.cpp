// Mail-server client layer: the wrappers' translation, output limits, own texts, the chunked
// recovery call and the refusal of missing entry points, against the mail stand-in.
#include <cstring>

#include "mailfixture.h"

using namespace mailtest;

namespace {

// What the recovery shims saw: the chunk lengths translated, and the list handed over.
struct RecoverSeen {
    std::vector<unsigned> chunks;
    int calls = 0;
    std::string list;  // up to and including the closing empty name
    bool nullList = false;
};
RecoverSeen& seen() {
    static RecoverSeen value;
    return value;
}
SysTranslate_fn& realTranslate() {
    static SysTranslate_fn fn = nullptr;
    return fn;
}
// Records only mode 0 calls, the direction taken for recovery lists, then forwards every call to
// the saved real translator.
uint16_t countingTranslate(uint16_t mode, const char* in, uint16_t len, char* out, uint16_t limit) {
    if (mode == 0) seen().chunks.push_back(len);
    return realTranslate()(mode, in, len, out, limit);
}
STATUS recordRecover(const char* names, TELVA_RECOVER_CB, uint32_t, uint16_t* failIdx, const TSTAMP*) {
    RecoverSeen& value = seen();
    value.calls++;
    value.nullList = names == nullptr;
    if (names != nullptr) {
        // Steps over each terminated name until it reaches the empty name. end + 1 keeps that
        // closing nul in the copy.
        const char* end = names;
        while (*end != '\0') end += strlen(end) + 1;
        value.list.assign(names, end + 1);
    }
    // Reports the first index as failing, whatever the input was.
    if (failIdx != nullptr) *failIdx = 0;
    return 0;
}

// A recovery name list from names: each terminated, then the closing empty name.
std::string nameList(const std::vector<std::string>& names) {
    std::string list;
    // For {"ab"} this gives "ab\0\0", 4 bytes: each name with its nul, then the empty name.
    for (const std::string& name : names) list += name + '\0';
    return list + '\0';
}

class KyvWrappersTest : public MailFixture {
protected:
    // The charset must be set before beginRequest, which is when the runtime reads it.
    void useLatin1() {
        setIni("STANDIN_Charset", "latin1");
        beginRequest();
    }
};

}  // namespace

TEST_F(KyvWrappersTest, RecoveryListsAreTranslatedInChunksOfWholeNamesUpTo21844Bytes) {
    beginRequest();
    realTranslate() = DKyvApi::m_fnSysTranslateP;
    PointerSwap<SysTranslate_fn> translateShim(DKyvApi::m_fnSysTranslateP, countingTranslate);
    PointerSwap<QFBRecoverDatabases_fn> recoverShim(DKyvApi::m_fnQFBRecoverDatabasesP, recordRecover);
    // Worked chunk lengths, counting each name's nul and the closing nul. A name of 21842 is 21843
    // bytes, plus 1 gives a single chunk of 21844. In the second case, 21842 and 2 fill one chunk
    // of 21844, and the closing nul goes alone as 1. Three names of 10001 each split into 20002
    // and 10001 + 1. "short" is 11 + 11 + 1 = 23.
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::vector<unsigned> chunks;
    } cases[] = {
        {"exactly 21844 bytes", {std::string(21842, 'a')}, {21844}},
        {"21845 bytes", {std::string(21841, 'a'), "b"}, {21844, 1}},
        {"three names of 10000",
         {std::string(10000, 'a'), std::string(10000, 'b'), std::string(10000, 'c')},
         {20002, 10002}},
        {"short", {"mail/a.qfb", "mail/b.qfb"}, {23}},
    };
    for (const Case& tc : cases) {
        seen() = RecoverSeen();
        std::string list = nameList(tc.names);
        uint16_t index = 99;
        EXPECT_EQ(api().dQFBRecoverDatabases(&status, list.data(), nullptr, 32, &index, nullptr), 0) << tc.what;
        EXPECT_EQ(seen().chunks, tc.chunks) << tc.what;
        EXPECT_EQ(seen().calls, 1) << tc.what;
        // Comparing std::string values includes the embedded nuls, so the whole list handed on is
        // checked.
        EXPECT_TRUE(seen().list == list) << tc.what;
    }
}

TEST_F(KyvWrappersTest, ARecoveryListWhoseFirstNameIsTooLongIsRefusedWith1196) {
    beginRequest();
    realTranslate() = DKyvApi::m_fnSysTranslateP;
    PointerSwap<SysTranslate_fn> translateShim(DKyvApi::m_fnSysTranslateP, countingTranslate);
    PointerSwap<QFBRecoverDatabases_fn> recoverShim(DKyvApi::m_fnQFBRecoverDatabasesP, recordRecover);
    seen() = RecoverSeen();
    // 21844 characters plus the nul make 21845 bytes, more than one chunk. Nothing is translated
    // and the library is not called.
    std::string list = nameList({std::string(21844, 'a'), "b"});
    EXPECT_EQ(api().dQFBRecoverDatabases(&status, list.data(), nullptr, 32, nullptr, nullptr),
              RC_RECOVER_TRANSLATE_FAILED);
    EXPECT_EQ(seen().calls, 0);
    EXPECT_TRUE(seen().chunks.empty());
    // A name after a first chunk that alone is too long stops there as well.
    seen() = RecoverSeen();
    // The first name, 20001 bytes, is translated. The second, 21845 bytes alone, stops the call
    // before the library.
    list = nameList({std::string(20000, 'a'), std::string(21844, 'b')});
    EXPECT_EQ(api().dQFBRecoverDatabases(&status, list.data(), nullptr, 32, nullptr, nullptr),
              RC_RECOVER_TRANSLATE_FAILED);
    EXPECT_EQ(seen().chunks, std::vector<unsigned>{20001});
    EXPECT_EQ(seen().calls, 0);
}

TEST_F(KyvWrappersTest, ANullRecoveryListReachesTheLibraryAsNull) {
    beginRequest();
    uint16_t index = 5;
    // The stand-in refuses a null list (7002): the wrapper passed it on unchanged.
    EXPECT_EQ(api().dQFBRecoverDatabases(&status, nullptr, nullptr, 32, &index, nullptr), 7002);
    EXPECT_NE(callLog().find("QFBRecoverDatabases"), std::string::npos);
}

TEST_F(KyvWrappersTest, RecoveryNamesAndPathsAreTranslatedBothWays) {
    admin("create 'mail/caf\xc3\xa9.qfb' --kb 4");
    useLatin1();
    realTranslate() = DKyvApi::m_fnSysTranslateP;
    PointerSwap<QFBRecoverDatabases_fn> recoverShim(DKyvApi::m_fnQFBRecoverDatabasesP, recordRecover);
    seen() = RecoverSeen();
    // The caller's single-byte form reaches the library as the two-byte form. dQFBDbPathGet turns
    // both paths back to the single-byte form.
    std::string list = nameList({"mail/caf\xe9.qfb"});
    EXPECT_EQ(api().dQFBRecoverDatabases(&status, list.data(), nullptr, 32, nullptr, nullptr), 0);
    EXPECT_TRUE(seen().list == nameList({"mail/caf\xc3\xa9.qfb"}));

    DHANDLE handle = 0;
    ASSERT_EQ(api().dQFBDbOpen(&status, "mail/caf\xe9.qfb", &handle), 0);
    char canonical[257];
    char expanded[257];
    EXPECT_EQ(api().dQFBDbPathGet(&status, handle, canonical, expanded), 0);
    EXPECT_STREQ(canonical, "mail/caf\xe9.qfb");
    EXPECT_EQ(std::string(expanded), dir + "/mail/caf\xe9.qfb");
    EXPECT_EQ(api().dQFBDbClose(&status, handle), 0);
}

TEST_F(KyvWrappersTest, LoadStringTakesItsOwnTextsBeforeInitialisationAndForFourCodes) {
    struct Case {
        uint16_t code;
        const char* text;
    };
    // Before initialisation, 273 and 421 have their own texts. Any other code, such as 999, gets
    // the ZLD5130E text.
    const Case before[] = {
        {273,
         "ZLD5129E The mail server reported error 273 before its runtime was initialised; it has no "
         "further text for it.\n"},
        {421,
         "ZLD5110E The mail server reported error 421 before its runtime was initialised; it has no "
         "further text for it.\n"},
        {999,
         "ZLD5130E The mail server reported error 999 before its runtime was initialised; it has no "
         "further text for it.\n"},
    };
    char text[kKyvErrorTextSize];
    for (const Case& tc : before) {
        uint16_t length = api().dSysLoadString(&status, 0, tc.code, text, sizeof text);
        EXPECT_EQ(length, strlen(tc.text)) << tc.code;
        EXPECT_STREQ(text, tc.text);
    }
    beginRequest();
    // After initialisation, 258, 3745, 520 and 5119 have their own texts. Other codes, such as
    // 1234, get the ZLD5225E text.
    const Case after[] = {
        {258, "ZLD5612E The mail server reported error 258. See the mail server's own log for the reason.\n"},
        {3745, "ZLD5613E The mail server reported error 3745. See the mail server's own log for the reason.\n"},
        {520, "ZLD5614E The mail server reported error 520. See the mail server's own log for the reason.\n"},
        {5119, "ZLD5615E Transaction logging is not enabled on the mail server (error 5119).\n"},
        {1234, "ZLD5225E The mail server reported error 1234 and has no text for it.\n"},
    };
    for (const Case& tc : after) {
        uint16_t length = api().dSysLoadString(&status, 0, tc.code, text, sizeof text);
        EXPECT_EQ(length, strlen(tc.text)) << tc.code;
        EXPECT_STREQ(text, tc.text);
    }
    // The library's own text.
    uint16_t length = api().dSysLoadString(&status, 0, 259, text, sizeof text);
    EXPECT_EQ(length, strlen(text));
    EXPECT_GT(strlen(text), 0u);
    EXPECT_EQ(std::string(text).find("ZLD"), std::string::npos);
}

TEST_F(KyvWrappersTest, ATenByteBufferGetsNineCharacters) {
    char text[12];
    // From the catalog (before initialisation) and from the library (after it).
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 1) beginRequest();
        memset(text, '#', sizeof text);
        // A limit of 10 gives nine characters and the terminator. Bytes 10 and 11 keep their '#'.
        api().dSysLoadString(&status, 0, pass == 0 ? 273 : 7003, text, 10);
        EXPECT_EQ(strlen(text), 9u) << pass;
        EXPECT_EQ(text[10], '#') << pass;
        EXPECT_EQ(text[11], '#') << pass;
    }
    // A caller passes one less than its buffer as limit: the value fills nine bytes.
    setIni("LongValue", "0123456789abcdef");
    // Ended and begun again so that the runtime reads the new setting.
    ASSERT_EQ(api().Term(&status), 0);
    beginRequest();
    memset(text, '#', sizeof text);
    // Returns 1 for a setting that is found. A limit of 9 gives nine characters with the
    // terminator at index 9, and byte 10 stays '#'.
    EXPECT_EQ(api().dSysGetEnvironmentString(&status, "LongValue", text, 9), 1);
    EXPECT_STREQ(text, "012345678");
    EXPECT_EQ(text[10], '#');
}

TEST_F(KyvWrappersTest, AMissingSettingLeavesTheBufferZeroed) {
    beginRequest();
    char value[256];
    memset(value, '#', sizeof value);
    // A missing setting returns 0, and all 255 bytes up to the limit are zeroed.
    EXPECT_EQ(api().dSysGetEnvironmentString(&status, "NoSuchSetting", value, 255), 0);
    EXPECT_EQ(std::string(value, 255), std::string(255, '\0'));
    EXPECT_EQ(api().dSysGetEnvironmentString(&status, "ServerKeyFileName", value, 255), 1);
    EXPECT_STREQ(value, "server.key");
}

TEST_F(KyvWrappersTest, TheActiveExtentStillHandsOutItsPath) {
    beginRequest();
    ASSERT_EQ(api().dQFBBeginArchivingLogs(&status), 0);
    UNIVERSALDOCID logId;
    uint32_t extent = 0;
    char path[257];
    memset(path, '#', sizeof path);
    // Even with 5086, the active extent 1 and its path under translog are handed out.
    EXPECT_EQ(api().dQFBGetFirstLogToArchive(&status, &logId, &extent, path), 5086);
    EXPECT_EQ(extent, 1u);
    EXPECT_EQ(std::string(path), dir + "/translog/ext00000001.tlx");
    // The next call returns 7012 and empties the path.
    EXPECT_EQ(api().dQFBGetNextLogToArchive(&status, &logId, &extent, path), 7012);
    EXPECT_STREQ(path, "");
    // The done report takes the extent number by pointer, as the C API does: the active
    // extent is not done.
    extent = 1;
    // Reporting the active extent as done gives 7029.
    EXPECT_EQ(api().dQFBDoneArchivingLog(&status, &logId, &extent), 7029);
    EXPECT_EQ(api().dQFBEndArchivingLogs(&status), 0);
}

TEST_F(KyvWrappersTest, TimeTextsRoundTripAndTheCallersTextPointerStaysPut) {
    beginRequest();
    TSTAMP time = {{0, 0}};
    char text[] = "2024-03-05 06:07:08";
    char* cursor = text;
    // The caller's text pointer is passed by address but must come back unmoved.
    EXPECT_EQ(api().dConvertTextToTSTAMP(&status, nullptr, nullptr, &cursor, sizeof text - 1, &time), 0);
    EXPECT_EQ(cursor, text);
    char back[81];
    uint16_t length = 0;
    EXPECT_EQ(api().dConvertTSTAMPToText(&status, nullptr, nullptr, &time, back, 80, &length), 0);
    EXPECT_STREQ(back, text);
    EXPECT_EQ(length, strlen(text));
    TSTAMP zero = {{0, 0}};
    // A zero timestamp cannot be turned into text, and it compares below the parsed time.
    EXPECT_EQ(api().dConvertTSTAMPToText(&status, nullptr, nullptr, &zero, back, 80, &length), 7025);
    EXPECT_EQ(api().dTstampCompare(&status, &zero, &time), -1);
}

TEST_F(KyvWrappersTest, RelationalStoreCallsShapeTheirTexts) {
    admin("rv5 init RVDB RVINST");
    admin("rv5 create 'mail/caf\xc3\xa9.qfb' --group GROUPONE --tsid 7 --class Sales");
    useLatin1();
    // The list entry's length stays the library's (XMBCS) length.
    MEMHANDLE memory = 0;
    void* list = nullptr;
    ASSERT_EQ(api().dQFBRV5ListQFBRV5Databases(&status, &memory, &list, "*"), 0);
    char name[257];
    uint16_t length = 0;
    EXPECT_EQ(api().dLstGetText(&status, list, 0, 0, name, sizeof name, &length), 0);
    EXPECT_STREQ(name, "mail/caf\xe9.qfb");
    // 14 is the library's byte count for the two-byte form: 5 for "mail/", 3 for "caf", 2 for the
    // accented character and 4 for ".qfb". The translated text returned is 13 bytes.
    EXPECT_EQ(length, 14);
    // A buffer too small for the entry gets what fits, terminated inside it.
    char small[6];
    memset(small, '#', sizeof small);
    // A limit of 5 gives "mail" and the terminator. small[5] keeps its '#'.
    EXPECT_EQ(api().dLstGetText(&status, list, 0, 0, small, 5, &length), 0);
    EXPECT_STREQ(small, "mail");
    EXPECT_EQ(small[5], '#');
    EXPECT_EQ(api().dSysMemoryUnlock(&status, memory), 1);
    EXPECT_EQ(api().dSysMemoryFree(&status, memory), 0);

    DHANDLE handle = 0;
    ASSERT_EQ(api().dQFBDbOpen(&status, "mail/caf\xe9.qfb", &handle), 0);
    char group[130];
    uint32_t size = sizeof group;
    // Item 3 returns the group text and item 4 the number given as --tsid.
    EXPECT_EQ(api().dQFBRV5GetInfo(&status, handle, 3, group, &size), 0);
    EXPECT_STREQ(group, "GROUPONE");
    uint32_t number = 0;
    size = sizeof number;
    EXPECT_EQ(api().dQFBRV5GetInfo(&status, handle, 4, &number, &size), 0);
    EXPECT_EQ(number, 7u);
    // A text as long as the caller's buffer is cut so that the terminator stays inside it.
    char tight[9];
    memset(tight, '#', sizeof tight);
    // A size of 8 gives seven characters and the terminator, so "GROUPONE" loses its last letter
    // and tight[8] is untouched.
    size = 8;
    EXPECT_EQ(api().dQFBRV5GetInfo(&status, handle, 3, tight, &size), 0);
    EXPECT_STREQ(tight, "GROUPON");
    EXPECT_EQ(tight[8], '#');
    EXPECT_EQ(api().dQFBDbClose(&status, handle), 0);
}

TEST_F(KyvWrappersTest, FastCopyHandsAnEmptyGroupForANullOneAndNullForTheSixthText) {
    struct Seen {
        std::string group;
        bool sixthNull = false;
    };
    // Static so that the captureless lambda, which stands in as a function pointer, can record
    // into it.
    static Seen copy;
    PointerSwap<QFBRV5FastCopy_fn> shim(DKyvApi::m_fnQFBRV5FastCopyP,
                                        [](const char*, const char*, const char*, const char*, const char* group,
                                           const char* sixth, uint32_t, uint32_t, uint32_t) -> STATUS {
                                            copy.group = group != nullptr ? group : "(null)";
                                            copy.sixthNull = sixth == nullptr;
                                            return 0;
                                        });
    beginRequest();
    // A null group reaches the library as "". The sixth text, "x", reaches it as null.
    EXPECT_EQ(api().dQFBRV5FastCopy(&status, "ALT", "RVDB", "a.qfb", "b.qfb", nullptr, "x", 1, 0, 0), 0);
    EXPECT_EQ(copy.group, "");
    EXPECT_TRUE(copy.sixthNull);
}

TEST_F(KyvWrappersTest, MissingEntryPointsFailCleanly) {
    beginRequest();
    // A fresh local status shadows the fixture's own, so its total time reflects only these calls.
    DKyvApiStatus status;
    PointerSwap<SysMemoryFree_fn> freeGone(DKyvApi::m_fnSysMemoryFreeP, nullptr);
    PointerSwap<SysMemoryUnlock_fn> unlockGone(DKyvApi::m_fnSysMemoryUnlockP, nullptr);
    PointerSwap<QFBRV5RegenerateLinks_fn> regenerateGone(DKyvApi::m_fnQFBRV5RegenerateLinksP, nullptr);
    EXPECT_EQ(api().dSysMemoryFree(&status, 1), RC_MAIL_LIBRARY_MISSING);
    // A missing unlock returns 0. A missing free or regenerate returns RC_MAIL_LIBRARY_MISSING.
    EXPECT_EQ(api().dSysMemoryUnlock(&status, 1), 0);
    EXPECT_EQ(api().dQFBRV5RegenerateLinks(&status, 3), RC_MAIL_LIBRARY_MISSING);
    // Never resolved: the not-loaded stub, never called.
    EXPECT_EQ(api().dLstGetNumEntries(&status, nullptr, 0), 0);
    // No time is recorded and the call log shows no SysMemoryFree, so nothing reached the library.
    EXPECT_EQ(status.GetTotalMs(), 0.0);
    EXPECT_EQ(callLog().find("SysMemoryFree"), std::string::npos);
}

TEST_F(KyvWrappersTest, ASearchViewTitleOf256CharactersIsRefused) {
    beginRequest();
    std::string title(256, 't');
    // A 256-character title is refused with RC_INVALID_VALUE before QFBSearch is called, as the
    // empty call log shows.
    EXPECT_EQ(api().dQFBSearch(&status, 1, 0, title.c_str(), 6, 0x000A, nullptr, nullptr, nullptr, nullptr),
              RC_INVALID_VALUE);
    EXPECT_EQ(callLog().find("QFBSearch"), std::string::npos);
}
