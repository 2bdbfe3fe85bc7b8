// Stored formats: building and parsing the storage object names, with every length boundary.
#include "formats/objnames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/rcmessage.h"
#include "common/nls/nls.h"
#include "common/ut/rc.h"
#include "testutil/messagecapture.h"

namespace {

// Output buffers prefilled with a mark, so a test sees whether a function touched them.
template <size_t N>
struct Out {
    // N - 1 marks and a terminator; a buffer that still holds all its marks after a call was not
    // written.
    char text[N];
    Out() { fill(); }
    // Restores the marks so the next check sees only what the next call wrote.
    void fill() {
        memset(text, 'M', N - 1);
        text[N - 1] = 0;
    }
    std::string str() const { return text; }
};

const UNIVERSALDOCID kLogId = {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD,
                                0xEE, 0xFF}};
// The log name for kLogId and number 500: delimiter, the 32 uppercase hex digits of the id,
// delimiter, then 500 as the eight hex digits 000001F4. That is 42 characters.
const std::string kLogHl500 = "/00112233445566778899AABBCCDDEEFF/000001F4";

TEST(FsName, ServerAndKey) {
    Out<OBJNAME_FS_SIZE> fsName;
    EXPECT_EQ(buildFsName(fsName.text, "alpha", FSNAME_KEY_DBS), RC_OK);
    // The name is the delimiter, the server and the key. The key includes its dot, as the ".*" of
    // FSNAME_KEY_ALL and the length arithmetic of the next test show.
    EXPECT_EQ(fsName.str(), "/alpha.KYVDBS");
    EXPECT_EQ(buildFsName(fsName.text, "alpha", FSNAME_KEY_LOGS), RC_OK);
    EXPECT_EQ(fsName.str(), "/alpha.KYVLOGS");
    EXPECT_EQ(buildFsName(fsName.text, "alpha", FSNAME_KEY_ALL), RC_OK);
    EXPECT_EQ(fsName.str(), "/alpha.*");
    EXPECT_STREQ(getFsType(), "KyvoraData");
}

TEST(FsName, LengthBoundary) {
    Out<OBJNAME_FS_SIZE> fsName;
    // With the leading delimiter this makes 1024 characters, the longest name accepted. The key's
    // length is subtracted so the boundary holds whatever the key is.
    std::string server(1023 - strlen(FSNAME_KEY_DBS), 's');  // server and key: 1023 characters
    EXPECT_EQ(buildFsName(fsName.text, server.c_str(), FSNAME_KEY_DBS), RC_OK);
    EXPECT_EQ(fsName.str().size(), 1024u);
    server += 's';
    EXPECT_EQ(buildFsName(fsName.text, server.c_str(), FSNAME_KEY_DBS), RC_FSNAME_TOO_LONG);
    // One character over gives RC_FSNAME_TOO_LONG and leaves the output empty rather than
    // untouched.
    EXPECT_EQ(fsName.str(), "");
}

TEST(FsName, AttributesAreZero) {
    qrtFSAttr attr;
    // Prefilled with 0xFF so the check proves buildFsAttr zeroed every byte of fsInfo.
    memset(&attr, 0xFF, sizeof attr);
    EXPECT_EQ(buildFsAttr(attr), RC_OK);
    for (char byte : attr.fsInfo) ASSERT_EQ(byte, 0);
}

TEST(DatabaseNames, HighAndLowLevelNamesOfARelativeName) {
    struct Case {
        const char* relativeName;
        const char* hl;
        const char* ll;
    };
    // hl is the delimiter plus the directory part, and ll is the delimiter plus the last
    // component. No directory part gives an empty hl, and an empty last component gives ll as the
    // delimiter alone.
    const Case cases[] = {
        {"sales/2019/ledger.db", "/sales/2019", "/ledger.db"},
        {"ledger.db", "", "/ledger.db"},
        {"/ledger.db", "", "/ledger.db"},     // only a leading delimiter
        {"/data/ledger.db", "//data", "/ledger.db"},  // a full path keeps its leading delimiter
        {"sales/", "/sales", "/"},            // ends in the delimiter
        {"", "", "/"},
    };
    for (const Case& c : cases) {
        Out<OBJNAME_HL_SIZE> hl;
        Out<OBJNAME_LL_SIZE> ll;
        EXPECT_EQ(extractHl(hl.text, c.relativeName, '/'), RC_OK) << c.relativeName;
        EXPECT_EQ(extractLl(ll.text, c.relativeName, '/'), RC_OK) << c.relativeName;
        EXPECT_EQ(hl.str(), c.hl) << c.relativeName;
        EXPECT_EQ(ll.str(), c.ll) << c.relativeName;
    }
}

TEST(DatabaseNames, SessionDelimiterIsUsed) {
    Out<OBJNAME_HL_SIZE> hl;
    Out<OBJNAME_LL_SIZE> ll;
    // The delimiter passed in both splits the name and starts each part, here a backslash.
    EXPECT_EQ(extractHl(hl.text, "sales\\ledger.db", '\\'), RC_OK);
    EXPECT_EQ(extractLl(ll.text, "sales\\ledger.db", '\\'), RC_OK);
    EXPECT_EQ(hl.str(), "\\sales");
    EXPECT_EQ(ll.str(), "\\ledger.db");
}

TEST(DatabaseNames, DirectoryPartBoundary) {
    Out<OBJNAME_HL_SIZE> hl;
    std::string dir(1023, 'd');
    // A directory part of 1023 characters gives a 1024-character hl including its leading
    // delimiter.
    EXPECT_EQ(extractHl(hl.text, (dir + "/x.db").c_str(), '/'), RC_OK);
    EXPECT_EQ(hl.str(), "/" + dir);
    EXPECT_EQ(hl.str().size(), 1024u);
    hl.fill();
    // A directory part of 1024 characters fails with RC_HL_TOO_LONG and an empty output. The marks
    // were restored just before, so the empty text comes from this call.
    EXPECT_EQ(extractHl(hl.text, (dir + "d/x.db").c_str(), '/'), RC_HL_TOO_LONG);
    EXPECT_EQ(hl.str(), "");
}

TEST(DatabaseNames, LastComponentBoundary) {
    Out<OBJNAME_LL_SIZE> ll;
    std::string component(255, 'c');
    // 255 characters is the longest last component; ll then holds 256 with its delimiter.
    EXPECT_EQ(extractLl(ll.text, ("sales/" + component).c_str(), '/'), RC_OK);
    EXPECT_EQ(ll.str(), "/" + component);
    ll.fill();
    EXPECT_EQ(extractLl(ll.text, ("sales/" + component + "c").c_str(), '/'), RC_LL_TOO_LONG);
    EXPECT_EQ(ll.str(), "");
    // The same limit holds when the name has no directory part.
    EXPECT_EQ(extractLl(ll.text, (component + "c").c_str(), '/'), RC_LL_TOO_LONG);
}

TEST(RelativeNames, FromHighAndLowLevelNames) {
    struct Case {
        const char* hl;
        const char* ll;
        const char* relativeName;
    };
    // The relative name is hl without its first character followed by ll whole. An empty, null or
    // delimiter-only hl gives ll without its first character, and an empty or null ll gives hl
    // without its first character; "//data" keeps one delimiter.
    const Case cases[] = {
        {"/sales/2019", "/ledger.db", "sales/2019/ledger.db"},
        {"", "/ledger.db", "ledger.db"},
        {nullptr, "/ledger.db", "ledger.db"},
        {"/", "/ledger.db", "ledger.db"},  // the delimiter alone
        {"//data", "/ledger.db", "/data/ledger.db"},
        {"/sales", "", "sales"},
        {"/sales", nullptr, "sales"},
    };
    for (const Case& c : cases) {
        Out<OBJNAME_RELATIVE_SIZE> relativeName;
        EXPECT_EQ(buildRelativeName(relativeName.text, c.hl, c.ll), RC_OK) << c.relativeName;
        EXPECT_EQ(relativeName.str(), c.relativeName);
    }
}

TEST(RelativeNames, LengthBoundary) {
    Out<OBJNAME_RELATIVE_SIZE> relativeName;
    std::string hl = "/" + std::string(1023, 'h');
    std::string ll = "/" + std::string(256, 'l');  // 1023 + 257 = 1280
    EXPECT_EQ(buildRelativeName(relativeName.text, hl.c_str(), ll.c_str()), RC_OK);
    EXPECT_EQ(relativeName.str().size(), 1280u);

    // One character more: the name keeps what the high-level name gave.
    std::string longHl = "/" + std::string(1024, 'h');
    // An hl of 1025 characters gives 1024 after its delimiter, plus 257 from ll makes 1281. The
    // call fails, but the output already holds the 1024 characters copied from hl.
    EXPECT_EQ(buildRelativeName(relativeName.text, longHl.c_str(), ll.c_str()), RC_RELNAME_TOO_LONG);
    EXPECT_EQ(relativeName.str(), std::string(1024, 'h'));

    // A high-level part alone too long: the name stays empty.
    std::string hugeHl = "/" + std::string(1281, 'h');
    // 1281 characters from hl alone exceed the limit before anything is copied, so the output is
    // empty.
    EXPECT_EQ(buildRelativeName(relativeName.text, hugeHl.c_str(), "/x"), RC_RELNAME_TOO_LONG);
    EXPECT_EQ(relativeName.str(), "");
}

TEST(RelativeNames, Rv5GroupMarkers) {
    struct Case {
        const char* hl;
        const char* ll;
        const char* relativeName;
    };
    // When hl holds FULL or TSP, only what follows the marker and its delimiter is kept before ll.
    // Nothing after the marker gives ll alone, and an hl without a marker is joined as
    // buildRelativeName joins it.
    const Case cases[] = {
        {"/inst/db1/TSP", "/sales/ledger.db", "sales/ledger.db"},
        {"/inst/FULL/sub", "/ledger.db", "sub/ledger.db"},
        {"/inst/db1/FULL", "/ledger.db", "ledger.db"},
        {"/inst/TSP/FULL/x", "/ledger.db", "x/ledger.db"},  // "FULL" is looked for first
        {"/plain/dir", "/ledger.db", "plain/dir/ledger.db"},
        {nullptr, "/ledger.db", "ledger.db"},
    };
    for (const Case& c : cases) {
        Out<OBJNAME_RELATIVE_SIZE> relativeName;
        EXPECT_EQ(buildRv5RelativeName(relativeName.text, c.hl, c.ll), RC_OK) << c.relativeName;
        EXPECT_EQ(relativeName.str(), c.relativeName);
    }
    Out<OBJNAME_RELATIVE_SIZE> relativeName;
    std::string longLl = "/" + std::string(1281, 'l');
    // An ll of 1282 characters gives 1281 after its delimiter: too long, and the output stays
    // empty.
    EXPECT_EQ(buildRv5RelativeName(relativeName.text, "/i/TSP", longLl.c_str()), RC_RELNAME_TOO_LONG);
    EXPECT_EQ(relativeName.str(), "");
}

// Where a local name built from stored names leads: a ".." component anywhere climbs out; a
// name that begins with the stored part and is absolute leaves the folder; what the user gave
// before the stored part (a restore-into path) may be absolute.
TEST(StoredNames, WhereANameBuiltFromThemLeads) {
    struct Case {
        const char* name;
        size_t givenPrefix;
        StoredNameReach reach;
    } cases[] = {
        {"mail/a.qfb", 0, StoredNameReach::kInside},
        {"a.qfb", 0, StoredNameReach::kInside},
        {"mail/..x.qfb", 0, StoredNameReach::kInside},  // ".." only as a whole component
        {"mail/x..", 0, StoredNameReach::kInside},
        {"", 0, StoredNameReach::kInside},
        {nullptr, 0, StoredNameReach::kInside},
        {"/x/victim", 0, StoredNameReach::kAbsolute},  // "//x" and "/victim" joined
        {"/", 0, StoredNameReach::kAbsolute},
        {"/restore//x/victim", 9, StoredNameReach::kInside},  // the into path "/restore/" first
        {"/restore/mail/a.qfb", 9, StoredNameReach::kInside},
        {"/restore/x.qfb", 14, StoredNameReach::kInside},  // a plain into path, given whole
        {"..", 0, StoredNameReach::kParent},
        {"../../etc/passwd", 0, StoredNameReach::kParent},
        {"mail/../a.qfb", 0, StoredNameReach::kParent},
        {"mail/..", 0, StoredNameReach::kParent},
        {"/x/../y", 0, StoredNameReach::kParent},            // the climb is told before the absolute name
        {"restore/../a.qfb", 9, StoredNameReach::kParent},   // formed across the join: "restore/." + "./a.qfb"
        {"../restore/a.qfb", 16, StoredNameReach::kParent},  // in what the user gave
    };
    // Each name is judged whole, the given prefix included, so a ".." formed across the join or
    // inside the prefix still climbs. In these cases a leading delimiter counts as absolute only
    // when givenPrefix is zero.
    for (const Case& c : cases)
        EXPECT_EQ(storedNameReach(c.name, c.givenPrefix), c.reach) << (c.name != nullptr ? c.name : "(null)");
}

TEST(ServerNames, FromFileSpaceNames) {
    struct Case {
        std::string fsName;
        const char* key;
        int rc;
        std::string serverName;  // "MMMM" when untouched
    };
    const std::string server64(64, 'a');
    // A server name of 1 to 64 characters between a leading delimiter and exactly the given key is
    // accepted; anything else gives RC_FSNAME_NO_SERVER.
    const Case cases[] = {
        {"/alpha.KYVDBS", FSNAME_KEY_DBS, RC_OK, "alpha"},
        {"/alpha.KYVLOGS", FSNAME_KEY_LOGS, RC_OK, "alpha"},
        {"/" + server64 + ".KYVDBS", FSNAME_KEY_DBS, RC_OK, server64},
        {"/.KYVDBS", FSNAME_KEY_DBS, RC_FSNAME_NO_SERVER, ""},                   // too short
        {"/" + server64 + "a.KYVDBS", FSNAME_KEY_DBS, RC_FSNAME_NO_SERVER, ""},  // 65 characters
        {"alpha.KYVDBS", FSNAME_KEY_DBS, RC_FSNAME_NO_SERVER, ""},               // no leading /
        {"/alpha.KYVLOGS", FSNAME_KEY_DBS, RC_FSNAME_NO_SERVER, ""},             // other key
        {"/x", FSNAME_KEY_DBS, RC_FSNAME_NO_SERVER, ""},                         // shorter than the key
        {"", FSNAME_KEY_DBS, RC_FSNAME_NO_SERVER, ""},
    };
    for (const Case& c : cases) {
        Out<OBJNAME_SERVER_SIZE> serverName;
        EXPECT_EQ(extractServerName(c.fsName.c_str(), c.key, serverName.text), c.rc) << c.fsName;
        if (c.rc == RC_OK) {
            EXPECT_EQ(serverName.str(), c.serverName) << c.fsName;
        } else {
            // On failure the output keeps all its marks, so extractServerName writes it only on
            // success.
            EXPECT_EQ(serverName.str(), std::string(OBJNAME_SERVER_SIZE - 1, 'M')) << c.fsName;
        }
    }
}

TEST(LogNames, BuiltFromIdentifierAndNumber) {
    Out<OBJNAME_HL_SIZE> hl;
    uint32_t number = 500;
    EXPECT_EQ(buildLogHl(hl.text, '/', &number, &kLogId), RC_OK);
    EXPECT_EQ(hl.str(), kLogHl500);
    // Every byte after the 42-character name up to the end of the buffer is zero, not just the
    // terminator.
    for (size_t byteIdx = OBJNAME_LOG_HL_LEN; byteIdx < OBJNAME_HL_SIZE; byteIdx++) ASSERT_EQ(hl.text[byteIdx], 0);

    // A null number gives eight '?' and a null id gives 32 '?'; both forms still return RC_OK.
    EXPECT_EQ(buildLogHl(hl.text, '/', &number, nullptr), RC_OK);
    EXPECT_EQ(hl.str(), "/" + std::string(32, '?') + "/000001F4");
    EXPECT_EQ(buildLogHl(hl.text, '/', nullptr, &kLogId), RC_OK);
    EXPECT_EQ(hl.str(), "/00112233445566778899AABBCCDDEEFF/????????");
}

TEST(LogNames, RoundTripOfEveryNumberRange) {
    // Edges of the unsigned range, including values with the high bit set, must read back
    // unchanged.
    const uint32_t numbers[] = {0, 1, 0x0A, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    for (uint32_t number : numbers) {
        Out<OBJNAME_HL_SIZE> hl;
        ASSERT_EQ(buildLogHl(hl.text, '/', &number, &kLogId), RC_OK);
        // Preset to 1 so that reading 0 back is seen.
        uint32_t readNumber = 1;
        UNIVERSALDOCID readId;
        EXPECT_EQ(extractHlLogInfo(hl.text, '/', readNumber, readId), RC_OK) << hl.str();
        EXPECT_EQ(readNumber, number);
        EXPECT_EQ(memcmp(readId.Bytes, kLogId.Bytes, 16), 0);
    }
    uint32_t readNumber = 0;
    UNIVERSALDOCID readId;
    // Lowercase hex digits are read as well.
    EXPECT_EQ(extractHlLogInfo("/00112233445566778899aabbccddeeff/000001f4", '/', readNumber, readId), RC_OK);
    EXPECT_EQ(readNumber, 500u);
}

TEST(LogNames, NamesThatAreNotLogNamesGiveZeroedOutputs) {
    const std::string good = kLogHl500;
    // Only exactly 42 characters, with the delimiter in both places and hex digits in both fields,
    // count as a log name.
    const std::string cases[] = {
        good.substr(0, 41),                       // 41 characters
        good + "0",                               // 43 characters
        "/00112233445566778899AABBCCDDEEFG/000001F4",  // not a hexadecimal digit
        "/" + std::string(32, '?') + "/000001F4",      // wildcards
        "/00112233445566778899AABBCCDDEEFF/????????",
        "x00112233445566778899AABBCCDDEEFF/000001F4",  // delimiters
        "/00112233445566778899AABBCCDDEEFFx000001F4",
        // What the C library's number reading would take as a number: not names this system makes.
        "/00112233445566778899AABBCCDDEEFF/-0000001",
        "/00112233445566778899AABBCCDDEEFF/+00001F4",
        "/00112233445566778899AABBCCDDEEFF/ 00001F4",
        "/00112233445566778899AABBCCDDEEFF/0x0001F4",
        "/-1112233445566778899AABBCCDDEEFF/000001F4",
        "",
    };
    for (const std::string& name : cases) {
        uint32_t number = 7;
        UNIVERSALDOCID id;
        // The number and id are preset to nonzero values, so the checks prove that a rejected name
        // zeroes both outputs.
        memset(&id, 0x5A, sizeof id);
        EXPECT_EQ(extractHlLogInfo(name.c_str(), '/', number, id), RC_NOT_LOG_NAME) << name;
        EXPECT_EQ(number, 0u) << name;
        for (uint8_t byte : id.Bytes) ASSERT_EQ(byte, 0) << name;
    }
}

// The texts a caller shows for each name code (through the return-code map).
class NameCodeMessages : public MessageFixture {
protected:
    // Loads the message catalog; the ASSERT ends the test at once if loading fails.
    void SetUp() override { ASSERT_EQ(0, startMessages(KYV_CATALOG_DIR, "wyqk.cat")); }
};

TEST_F(NameCodeMessages, EveryCodeHasItsText) {
    struct Case {
        int rc;
        const char* text;
    };
    const Case cases[] = {
        {RC_FSNAME_NO_SERVER, "ZLD0217E A file-space name does not match the name of the mail server.\n"},
        {RC_RELNAME_TOO_LONG, "ZLD5700E A name is longer than 1280 characters.\n"},
        {RC_NOT_LOG_NAME, "ZLD5707E The object name is not the name of a log object.\n"},
        {RC_FSNAME_TOO_LONG, "ZLD0212E A file-space name is longer than 1024 characters.\n"},
        {RC_HL_TOO_LONG, "ZLD0210E The directory part of a name is longer than 1023 characters.\n"},
        {RC_LL_TOO_LONG, "ZLD0211E The last component of a name is longer than 255 characters.\n"},
    };
    for (const Case& c : cases) {
        char* text = nullptr;
        // nlsprintf fills text with the message that agentRcMessage gives for the code; the buffer
        // is then released with free.
        nlsprintf(text, agentRcMessage(c.rc));
        ASSERT_NE(text, nullptr) << c.rc;
        EXPECT_STREQ(text, c.text) << c.rc;
        free(text);
    }
}

}  // namespace
