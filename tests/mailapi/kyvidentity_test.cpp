// Mail-server client layer: opening with a kind check, the server's name, build and RV5
// settings, and the texts of mail-server status codes, against the mail stand-in.
#include <cstring>

#include "agent/clog.h"
#include "mailapi/kyvinfo.h"
#include "mailfixture.h"

using namespace mailtest;

extern CLog* logClass;

namespace {

class KyvIdentityTest : public MailFixture {
protected:
    // Ends the request and starts another, so that the runtime reads the ini file again.
    void reloadIni() {
        // A failed ASSERT here returns only from this helper, so the test goes on with a request
        // that was never ended.
        ASSERT_EQ(api().Term(&status), 0);
        beginRequest();
    }
};

}  // namespace

// Kind 3 accepts either a directory or a database. A kind that does not match the path is refused
// by the agent layer, not by the mail server.
TEST_F(KyvIdentityTest, KyvoraOpenChecksTheKindOfWhatItOpened) {
    admin("create mail/a.qfb --kb 4");
    beginRequest();
    struct Case {
        const char* path;
        int kind;
        int rc;
        RC_TYPE origin;
        bool open;
    } cases[] = {
        {"mail/a.qfb", kKyvOpenDatabase, 0, RC_TYPE_MAIL, true},
        {"mail", kKyvOpenDirectory, 0, RC_TYPE_MAIL, true},
        {"mail/a.qfb", kKyvOpenDirectory, RC_NOT_A_DIRECTORY, RC_TYPE_AGENT, false},
        {"mail", kKyvOpenDatabase, RC_NOT_A_DATABASE, RC_TYPE_AGENT, false},
        {"mail", 3, 0, RC_TYPE_MAIL, true},
        {"mail/a.qfb", 3, 0, RC_TYPE_MAIL, true},
        {"mail/none.qfb", kKyvOpenDatabase, 259, RC_TYPE_MAIL, false},
    };
    for (const Case& tc : cases) {
        // Seeded with 77 so that a refusal visibly zeroes the handle rather than leaving it
        // untouched.
        DHANDLE handle = 77;
        RC_TYPE origin = 0;
        int rc = api().KyvoraOpen(&status, tc.path, 0, 0, nullptr, &handle, nullptr, nullptr, &origin, tc.kind);
        EXPECT_EQ(rc, tc.rc) << tc.path << " " << tc.kind;
        EXPECT_EQ(origin, tc.origin) << tc.path << " " << tc.kind;
        if (tc.open) {
            EXPECT_NE(handle, 0u);
            // A path without a dot is taken as a directory here: "mail" is expected to give 1 and
            // "mail/a.qfb" to give 0.
            EXPECT_EQ(api().dIsDir(&status, handle), strchr(tc.path, '.') == nullptr ? 1 : 0) << tc.path;
            EXPECT_EQ(api().dQFBDbClose(&status, handle), 0);
        } else if (rc != 259) {
            EXPECT_EQ(handle, 0u);
        }
    }
    // No handle is left open by the refused kinds.
    ASSERT_EQ(api().Term(&status), 0);
    // Objects are cleaned up only after Term, and then the call log must hold no LEAK line.
    CleanupKyvoraApiObjects(&status);
    EXPECT_EQ(callLog().find("LEAK"), std::string::npos) << callLog();
}

// The fixture's key file gives "CN=alpha/O=Test". The scratch key files give a header with no
// name, and a file that is not a key file at all.
TEST_F(KyvIdentityTest, TheServerNameComesFromTheKeyFileTheIniNames) {
    scratch.write("data/empty.key", "TELVA-STANDIN-KEY 1\n\n");
    scratch.write("data/broken.key", "not a key file\n");
    beginRequest();
    char name[257];
    EXPECT_EQ(api().GetKyvoraServerName(&status, name, 256), 0);
    EXPECT_STREQ(name, "CN=alpha/O=Test");
    // The limit is a caller's buffer less one.
    char shortName[6];
    // A limit of 5 copies "CN=al" and puts the terminator in the sixth byte.
    EXPECT_EQ(api().GetKyvoraServerName(&status, shortName, 5), 0);
    EXPECT_STREQ(shortName, "CN=al");

    // ServerKeyFileName wins when it is set. broken.key fails even though KeyFilename names the
    // good file. With both settings unset, the error is the missing key file, not the missing
    // name.
    struct Case {
        const char* serverKey;  // null: unset
        const char* keyFile;
        int rc;
    } cases[] = {
        {nullptr, "server.key", 0},
        {nullptr, nullptr, RC_NO_SERVER_KEY_FILE},
        {"empty.key", nullptr, RC_NO_SERVER_NAME},
        {"broken.key", "server.key", RC_NO_SERVER_NAME},
    };
    for (const Case& tc : cases) {
        setIni("ServerKeyFileName", tc.serverKey);
        setIni("KeyFilename", tc.keyFile);
        reloadIni();
        // Spoiled before each call, so that a success case proves the name was written again.
        name[0] = 'x';
        EXPECT_EQ(api().GetKyvoraServerName(&status, name, 256), tc.rc) << (tc.serverKey ? tc.serverKey : "-");
        if (tc.rc == 0) {
            EXPECT_STREQ(name, "CN=alpha/O=Test");
        }
    }
}

TEST_F(KyvIdentityTest, BuildNumbersNameTheirRelease) {
    // Static so that the lambda below, which captures nothing, can read it.
    static uint16_t build = 0;
    setIni("STANDIN_Version", "6.1.2.3");
    beginRequest();
    DHANDLE handle = 0;
    ASSERT_EQ(
        api().KyvoraOpen(&status, dir.c_str(), 0, 0, nullptr, &handle, nullptr, nullptr, nullptr, kKyvOpenDirectory),
        0);
    uint16_t number = 0;
    char text[kKyvBuildTextSize];
    // The stand-in's own build (190) is past 182: the four numbers of its version.
    EXPECT_EQ(api().GetKyvoraBuildVersion(&status, handle, &number, text, sizeof text), 0);
    EXPECT_EQ(number, 190);
    EXPECT_STREQ(text, "6.1.2.3");
    {
        // Every build-number query on the handle returns whatever build holds.
        PointerSwap<QFBDbGetBuildVersion_fn> shim(DKyvApi::m_fnQFBDbGetBuildVersionP, [](DHANDLE, uint16_t* out) {
            *out = build;
            return STATUS(0);
        });
        // Ranges traced from the table: 0 to 81 give 1.0, 82 to 93 give 2.0, 94 to 118 give 3.0,
        // 119 to 136 give 4.0, 138 gives 4.1, 140 to 145 give 4.5, 147 gives 4.6, and 162 to 182
        // give 5.0. Above 182 the text is the version setting. Numbers in the gaps (137, 139, 146,
        // 148 to 161) give "unknown".
        struct Case {
            uint16_t build;
            const char* text;
        } cases[] = {
            {0, "1.0"},       {81, "1.0"},      {82, "2.0"},  {93, "2.0"},      {94, "3.0"},
            {118, "3.0"},     {119, "4.0"},     {136, "4.0"}, {137, "unknown"}, {138, "4.1"},
            {139, "unknown"}, {140, "4.5"},     {145, "4.5"}, {146, "unknown"}, {147, "4.6"},
            {148, "unknown"}, {161, "unknown"}, {162, "5.0"}, {182, "5.0"},     {183, "6.1.2.3"},
        };
        for (const Case& tc : cases) {
            build = tc.build;
            EXPECT_EQ(api().GetKyvoraBuildVersion(&status, handle, &number, text, sizeof text), 0) << tc.build;
            EXPECT_EQ(number, tc.build);
            EXPECT_STREQ(text, tc.text) << tc.build;
        }
        // A version too long for the text keeps "unknown".
        setIni("STANDIN_Version", "1000.1000.1000.1000");
        reloadIni();
        build = 200;
        EXPECT_EQ(api().GetKyvoraBuildVersion(&status, handle, &number, text, sizeof text), 0);
        EXPECT_STREQ(text, "unknown");
    }
    // An unknown handle gives 7003 and still writes "unknown" into the text.
    EXPECT_EQ(api().GetKyvoraBuildVersion(&status, 4242, &number, text, sizeof text), 7003);
    EXPECT_STREQ(text, "unknown");
    EXPECT_EQ(api().dQFBDbClose(&status, handle), 0);
}

// RV5INIT counts only as "ok" in any letter case. Any other value, or an unset one, gives rc 0
// with enabled 0 and both names empty. When RV5INIT is ok but a name is missing, enabled stays 1
// and the call fails. The database name is still written when only the instance is missing.
TEST_F(KyvIdentityTest, Rv5SettingsNeedOkAndBothNames) {
    struct Case {
        const char* init;  // null: unset
        const char* database;
        const char* instance;
        int rc;
        int enabled;
        const char* databaseOut;
        const char* instanceOut;
    } cases[] = {
        {"ok", "RVDB", "RVINST", 0, 1, "RVDB", "RVINST"},
        {"OK", "RVDB", "RVINST", 0, 1, "RVDB", "RVINST"},
        {"yes", "RVDB", "RVINST", 0, 0, "", ""},
        {nullptr, "RVDB", "RVINST", 0, 0, "", ""},
        {"Ok", nullptr, "RVINST", RC_RV5_NO_DATABASE, 1, "", ""},
        {"OK", "RVDB", nullptr, RC_RV5_NO_INSTANCE, 1, "RVDB", ""},
    };
    beginRequest();
    for (const Case& tc : cases) {
        setIni("RV5INIT", tc.init);
        setIni("RV5DATABASE", tc.database);
        setIni("RV5INSTANCE", tc.instance);
        reloadIni();
        int32_t enabled = -1;
        // Filled with "old" so that an empty expectation proves the call cleared the buffer.
        char database[kKyvSettingSize] = "old";
        char instance[kKyvSettingSize] = "old";
        EXPECT_EQ(api().GetKyvoraServerRV5Info(&status, &enabled, database, instance), tc.rc) << tc.init;
        EXPECT_EQ(enabled, tc.enabled) << tc.init;
        EXPECT_STREQ(database, tc.databaseOut) << tc.init;
        EXPECT_STREQ(instance, tc.instanceOut) << tc.init;
    }
    char directory[kKyvSettingSize] = "old";
    // With RV5DIRECTORY unset, the result is an empty string and rc 0.
    EXPECT_EQ(api().GetKyvoraRV5Directory(&status, directory), 0);
    EXPECT_STREQ(directory, "");
    setIni("RV5DIRECTORY", "rv5");
    reloadIni();
    EXPECT_EQ(api().GetKyvoraRV5Directory(&status, directory), 0);
    EXPECT_STREQ(directory, "rv5");
}

TEST_F(KyvIdentityTest, ApiErrorTextsUseTheLow14BitsAndEndInANewline) {
    beginRequest();
    char text[kKyvErrorTextSize];
    uint16_t length = 99;
    // Masking 0x4000 to its low 14 bits leaves 0, so the text is empty and the length is 0.
    api().GetApiError(&status, 0x4000, text, sizeof text, &length, "unused");
    EXPECT_STREQ(text, "");
    EXPECT_EQ(length, 0);

    char library[kKyvErrorTextSize];
    api().dSysLoadString(&status, 0, 7003, library, sizeof library);
    // 7003 | 0x4000 masks back to 7003. The text is the library's string for 7003 plus a newline,
    // and the length counts that newline.
    api().GetApiError(&status, 7003 | 0x4000, text, sizeof text, &length, "unused");
    EXPECT_EQ(std::string(text), std::string(library) + "\n");
    EXPECT_EQ(length, strlen(text));

    // 0xC000 has only bits 14 and 15 set, so 1234 | 0xC000 masks to 1234, which has a catalog
    // text.
    api().GetApiError(&status, 1234 | 0xC000, text, sizeof text, &length, "unused");
    EXPECT_STREQ(text, "ZLD5225E The mail server reported error 1234 and has no text for it.\n");

    // Without any text, the fixed fallbacks (here the library gives none: SysLoadString is gone).
    PointerSwap<SysLoadString_fn> gone(DKyvApi::m_fnSysLoadStringP, nullptr);
    // A null length pointer is accepted here.
    api().GetApiError(&status, 5 | 0x4000, text, sizeof text, nullptr, "unused");
    EXPECT_STREQ(text, "ZLD5225E The mail server reported error 5 and has no text for it.\n");
}

TEST_F(KyvIdentityTest, ApiErrorFallbackTextsWhenNoTextAtAllCanBeHad) {
    beginRequest();
    // No library text and no catalog: the fixed texts.
    stopMessages();
    PointerSwap<SysLoadString_fn> gone(DKyvApi::m_fnSysLoadStringP, nullptr);
    char text[64];
    uint16_t length = 0;
    api().GetApiError(&status, 5 | 0x4000, text, sizeof text, &length, "unused");
    EXPECT_STREQ(text, "no text returned for Kyvora error 5\n");
    EXPECT_EQ(length, strlen(text));
    // Without the 0x4000 bit, the text names the caller, with the "DKyvApi::d" prefix dropped, and
    // gives the code.
    api().GetApiError(&status, 5, text, sizeof text, &length, "DKyvApi::dQFBSearch");
    EXPECT_STREQ(text, "QFBSearch returned code 5\n");
    // A small buffer keeps its newline and terminator inside.
    char small[8];
    api().GetApiError(&status, 5, small, sizeof small, &length, "unused");
    // Eight bytes hold six characters of the text, then the newline and the terminator, so the
    // length is 7.
    EXPECT_STREQ(small, "no tex\n");
    EXPECT_EQ(length, 7);
    // Brings the catalog back for the tests that follow.
    ASSERT_EQ(startMessages(KYV_CATALOG_DIR, "wyqk.cat"), 0);
}

TEST_F(KyvIdentityTest, LogApiErrorWritesTheCodeTheCallAndTheTextToTheActivityLog) {
    beginRequest();
    CLog log;
    std::string logName = scratch.file("kyvqrt.log");
    ASSERT_EQ(log.SetLogName(logName.c_str()), 0);
    // LogApiError writes through this global. It is reset below, before log goes out of scope.
    logClass = &log;
    char library[kKyvErrorTextSize];
    api().dSysLoadString(&status, 0, 7003, library, sizeof library);
    api().LogApiError(&status, 7003 | 0x4000, "QFBDbClose");
    // Code 0 writes nothing.
    api().LogApiError(&status, 0x4000, "QFBDbClose");
    logClass = nullptr;
    std::string written = ScratchDir::read(logName);
    EXPECT_NE(written.find(std::string("error 7003 returned from QFBDbClose: ") + library + "\n"), std::string::npos)
        << written;
    EXPECT_EQ(written.find("error 0"), std::string::npos);
}
