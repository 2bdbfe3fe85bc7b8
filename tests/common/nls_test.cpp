// Tests of the message catalogs: the product catalog built by gencat and read through
// catgets, identifiers by severity letter, ordered inserts, the message cache, language
// fallbacks, and damaged catalogs (which must give the fallback text, never an overrun).
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/nls/nls.h"
#include "common/nls/nlsout.h"
#include "testutil/messagecapture.h"
#include "testutil/scratchdir.h"

namespace {

std::string format(int number, ...) {
    char* text = nullptr;
    va_list args;
    va_start(args, number);
    const int len = nlvsprintf(text, number, args);
    va_end(args);
    std::string result = text != nullptr ? std::string(text, static_cast<size_t>(len)) : "<null>";
    free(text);
    return result;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The insert formatter's plain forms with the caller's arguments: out holds outSize
// characters; returns the formatter's length.
template <typename Char>
int orderInsert(Char* out, size_t outSize, const char* body, size_t bodyLen, ...) {
    va_list args;
    va_start(args, bodyLen);
    const int len = nlOrderInsert(out, outSize, body, bodyLen, args);
    va_end(args);
    return len;
}

int orderInsert(nlsCharBuffer* buffer, const char* body, size_t bodyLen, ...) {
    va_list args;
    va_start(args, bodyLen);
    const int len = nlOrderInsert(buffer, body, bodyLen, args);
    va_end(args);
    return len;
}

class ProductCatalogTest : public MessageFixture {
protected:
    void SetUp() override { ASSERT_EQ(0, startMessages(KYV_CATALOG_DIR, "wyqk.cat")); }
};

TEST_F(ProductCatalogTest, GencatCatalogIsReadThroughCatgets) {
    const std::string path = std::string(KYV_CATALOG_DIR) + "/en_US/wyqk.cat";
    nl_catd cat = catopen(path.c_str(), NL_CAT_LOCALE);
    ASSERT_NE(reinterpret_cast<nl_catd>(-1), cat);
    EXPECT_STREQ("ZLD0005E \001There is not enough memory to complete the operation.\n", catgets(cat, 1, 5, "none"));
    catclose(cat);
    EXPECT_EQ("ZLD0005E There is not enough memory to complete the operation.\n", format(5));
}

struct SeverityCase {
    int number;
    std::string expected;
};

TEST_F(ProductCatalogTest, SeverityLetterDecidesWhetherTheIdentifierIsShown) {
    const SeverityCase cases[] = {
        {6, "5206"},                                                          // Z: no identifier
        {2, "some text"},                                                     // Z pass-through
        {150, "ZLD0150W The operation was cancelled by the user.\n"},          // W keeps it
        {5221, "ZLD5221I The activity log /x/kyvqrt.log was pruned.\n"},       // I keeps it
        {261, "ZLD0261E The storage server holds no file space that matches /srv.KYVDBS.\n"},
    };
    for (const SeverityCase& c : cases) {
        std::string text;
        switch (c.number) {
            case 6: text = format(6, 5206); break;
            case 2: text = format(2, "some text"); break;
            case 5221: text = format(5221, "/x/kyvqrt.log"); break;
            case 261: text = format(261, "/srv.KYVDBS"); break;
            default: text = format(c.number); break;
        }
        EXPECT_EQ(c.expected, text) << c.number;
    }
    EXPECT_EQ(7, nlGetMsgSev(368) + 1);  // E is severity 6
    EXPECT_EQ(0, nlGetMsgSev(6));
}

TEST_F(ProductCatalogTest, OrderedInsertsFollowTheCatalogOrder) {
    // Message 384 stores order bytes 1, 0: the second argument comes first.
    EXPECT_EQ("ZLD0384W The symbolic link pointing to B was removed: A\n", format(384, "A", "B"));
}

TEST_F(ProductCatalogTest, SkeletonReplacesInserts) {
    char skeleton[NLS_WORK_SIZE];
    ASSERT_EQ(0, nlapimsg(384, skeleton, 0));
    EXPECT_STREQ("ZLD0384W The symbolic link pointing to * was removed: *\n", skeleton);
    ASSERT_EQ(0, nlapimsg(488, skeleton, 1));
    EXPECT_STREQ("ZLD0488E The log file * could not be opened or created: error *, *\n", skeleton);
}

TEST_F(ProductCatalogTest, PromptCarriesItsAnswerLetters) {
    char answers[NLS_HELP_SIZE];
    ASSERT_EQ(0, nlresponse(371, answers));
    EXPECT_STREQ("YN", answers);
    EXPECT_EQ("Do you want to continue? (Yes (Y)/No (N)) ", format(371));
    EXPECT_EQ(-1, nlresponse(9998, answers));
}

TEST_F(ProductCatalogTest, MissingMessageGivesTheFallbackText) {
    EXPECT_EQ("<null>", format(9998));
    // Once for the local catalog and once for the English one tried after it.
    ASSERT_EQ(2u, captured(6).size());
    for (const std::string& text : captured(6)) {
        EXPECT_EQ(0u, text.find("KPX9999E nls.cpp("));
        EXPECT_TRUE(endsWith(text, "): Message No 9998 could not be found.\n")) << text;
    }
    EXPECT_EQ(NLS_NO_SEVERITY, nlGetMsgSev(9998));
}

TEST_F(ProductCatalogTest, EleventhMessageEvictsTheLeastRecentlyUsed) {
    const int numbers[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 100, 101};
    for (int number : numbers) nlGetMsgSev(number);
    nlsObject_t* obj = getNlsGlobalObjectHandle();
    std::vector<int> ring;
    const nlsMsg* entry = obj->localCache;
    do {
        ring.push_back(entry->number);
        entry = entry->next;
    } while (entry != obj->localCache);
    EXPECT_EQ((std::vector<int>{101, 100, 9, 8, 7, 6, 5, 4, 3, 2}), ring);
    // A cached message comes from the cache alone: with both catalogs out of reach it is still
    // found, and it moves to the front.
    const nl_catd local = obj->localCat, english = obj->englishCat;
    obj->localCat = obj->englishCat = reinterpret_cast<nl_catd>(-1);
    EXPECT_EQ(0, nlGetMsgSev(2));
    EXPECT_EQ(2, obj->localCache->number);
    EXPECT_EQ(101, obj->localCache->next->number);
    EXPECT_EQ(NLS_NO_SEVERITY, nlGetMsgSev(1));  // evicted: not readable now
    obj->localCat = local;
    obj->englishCat = english;
}

TEST_F(ProductCatalogTest, MessagesAreUnavailableAfterTerm) {
    nlterm();
    EXPECT_EQ("<null>", format(5));
    EXPECT_EQ(NLS_SEV_ERROR, nlGetMsgSev(5));
}

TEST(CatalogOpenTest, MissingEnglishCatalogFails) {
    MessageFixture::installCallbacks();
    ScratchDir dir;
    nlsReturnInfo_t info {};
    EXPECT_EQ(NLS_RC_CATALOG, nlinit("wyqk.cat", 10, dir.path().c_str(), ctCLUtlAppl, 0, 0, 0, &info, "wyqk.cat"));
    ASSERT_EQ(1u, MessageFixture::captured(5).size());
    EXPECT_EQ("KPX0102W Unable to open the message repository " + dir.path() +
                  "/en_US/wyqk.cat. The American English repository will be used instead.\n",
              MessageFixture::captured(5)[0]);
    EXPECT_EQ(NLS_RC_CATALOG, nlinit("", 10, dir.path().c_str(), ctCLUtlAppl, 0, 0, 0, &info, "wyqk.cat"));
    nlterm();
    destroyNlsGlobalObject();
}

struct LanguageCase {
    const char* lang;
    const char* triedDir;  // null: the local catalog opens without a warning
};

TEST(CatalogOpenTest, LocalLanguageFallsBackToEnglish) {
    const LanguageCase cases[] = {
        {"de", "de_DE"},
        {"fr_FR.UTF-8", "fr_FR"},
        {"xx", nullptr},  // unknown two-letter code maps to en_US, which exists
    };
    for (const LanguageCase& c : cases) {
        MessageFixture::installCallbacks();
        nlsSetProcessLanguage(c.lang);
        nlsReturnInfo_t info {};
        EXPECT_EQ(0, nlinit("wyqk.cat", 10, KYV_CATALOG_DIR, ctCLUtlAppl, 0, 0, 0, &info, "wyqk.cat")) << c.lang;
        if (c.triedDir == nullptr) {
            EXPECT_TRUE(MessageFixture::captured(5).empty()) << c.lang;
        } else {
            ASSERT_EQ(1u, MessageFixture::captured(5).size()) << c.lang;
            EXPECT_EQ(std::string("KPX0102W Unable to open the message repository ") + KYV_CATALOG_DIR + "/" +
                          c.triedDir + "/wyqk.cat. The American English repository will be used instead.\n",
                      MessageFixture::captured(5)[0]);
            EXPECT_STREQ("en_US", nlsProcessLanguage());
        }
        EXPECT_EQ("ZLD0005E There is not enough memory to complete the operation.\n", format(5)) << c.lang;
        MessageFixture::stopMessages();
    }
}

TEST(CatalogOpenTest, MessageObjectSettlesTheProcessLanguageFromLang) {
    const char* oldLang = getenv("LANG");
    const std::string savedLang = oldLang != nullptr ? oldLang : "";
    setenv("LANG", "de_DE.UTF-8", 1);
    MessageFixture::installCallbacks();
    EXPECT_STREQ("de_DE", nlsProcessLanguage());
    if (oldLang != nullptr) setenv("LANG", savedLang.c_str(), 1);
    else unsetenv("LANG");
    MessageFixture::stopMessages();
}

TEST(CatalogOpenTest, LocaleFromTheEnvironmentWithoutCatalogUsesEnglish) {
    MessageFixture::installCallbacks();
    nlsSetProcessLanguage("");
    const char* oldAll = getenv("LC_ALL");
    const std::string savedAll = oldAll != nullptr ? oldAll : "";
    setenv("LC_ALL", "C.UTF-8", 1);
    nlsReturnInfo_t info {};
    EXPECT_EQ(0, nlinit("wyqk.cat", 10, KYV_CATALOG_DIR, ctCLUtlAppl, 0, 0, 0, &info, "wyqk.cat"));
    setlocale(LC_ALL, "C");
    if (oldAll != nullptr) setenv("LC_ALL", savedAll.c_str(), 1);
    else unsetenv("LC_ALL");
    ASSERT_EQ(1u, MessageFixture::captured(5).size());
    EXPECT_EQ(std::string("KPX0102W Unable to open the message repository ") + KYV_CATALOG_DIR +
                  "/C/wyqk.cat. The American English repository will be used instead.\n",
              MessageFixture::captured(5)[0]);
    EXPECT_STREQ("en_US", info.name);
    EXPECT_EQ("ZLD0005E There is not enough memory to complete the operation.\n", format(5));
    MessageFixture::stopMessages();
}

std::string notOpenedText(const std::string& path) {
    return "KPX0102W Unable to open the message repository " + path +
           ". The American English repository will be used instead.\n";
}

// The catalog folder is the installation folder, which comes with its closing "/": the path
// told has one separator there, for the local catalog and for the English one alike.
TEST(CatalogOpenTest, ACatalogNotOpenedIsNamedWithOneSeparatorAfterItsFolder) {
    ScratchDir empty;
    const struct Row {
        const char* what;
        std::string dir;
        const char* lang;
        int rc;
        std::string told;
    } rows[] = {
        {"a local catalog, the folder with its closing /", std::string(KYV_CATALOG_DIR) + "/", "de_DE.UTF-8", 0,
         std::string(KYV_CATALOG_DIR) + "/de_DE/wyqk.cat"},
        {"a local catalog, the folder without one", KYV_CATALOG_DIR, "de_DE.UTF-8", 0,
         std::string(KYV_CATALOG_DIR) + "/de_DE/wyqk.cat"},
        {"the English catalog, the folder with its closing /", empty.path() + "/", "en_US", NLS_RC_CATALOG,
         empty.path() + "/en_US/wyqk.cat"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MessageFixture::installCallbacks();
        nlsSetProcessLanguage(row.lang);
        nlsReturnInfo_t info {};
        EXPECT_EQ(row.rc, nlinit("wyqk.cat", 10, row.dir.c_str(), ctCLUtlAppl, 0, 0, 0, &info, "wyqk.cat"));
        EXPECT_EQ(std::vector<std::string>{notOpenedText(row.told)}, MessageFixture::captured(5));
        MessageFixture::stopMessages();
    }
}

// The client and the engine each carry a copy of the message system, and both open the catalog
// in one run: a language without a catalog is told once in the process, and both copies use
// the English catalog. Another path is told again; a child process tells its own.
TEST(CatalogOpenTest, ALanguageWithoutACatalogIsToldOncePerProcess) {
    const std::string dir = std::string(KYV_CATALOG_DIR) + "/";
    const std::string german = notOpenedText(std::string(KYV_CATALOG_DIR) + "/de_DE/wyqk.cat");
    const std::string french = notOpenedText(std::string(KYV_CATALOG_DIR) + "/fr_FR/wyqk.cat");
    // One copy's start of the message system in language lang: its KPX0102W texts.
    auto open = [&](const char* lang) {
        MessageFixture::clearCaptured();
        nlsOutputFn callbacks[NLS_SEVERITIES] = {};
        for (unsigned sev = 0; sev < NLS_SEVERITIES; ++sev) callbacks[sev] = [](char*) {};
        callbacks[5] = [](char* text) { MessageFixture::captured(5).push_back(text); };
        newNlsGlobalObject(callbacks, 0);
        nlsSetProcessLanguage(lang);
        nlsReturnInfo_t info {};
        EXPECT_EQ(0, nlinit("wyqk.cat", 10, dir.c_str(), ctCLUtlAppl, 0, 0, 0, &info, "wyqk.cat")) << lang;
        EXPECT_EQ("ZLD0005E There is not enough memory to complete the operation.\n", format(5)) << lang;
        std::vector<std::string> told = MessageFixture::captured(5);
        MessageFixture::stopMessages();
        return told;
    };
    unsetenv(PK_CATALOG_WARNED_VARIABLE);
    EXPECT_EQ(std::vector<std::string>{german}, open("de_DE.UTF-8"));  // the engine's copy
    EXPECT_EQ(std::vector<std::string>{}, open("de_DE.UTF-8"));        // the client's copy
    EXPECT_EQ(std::vector<std::string>{french}, open("fr_FR.UTF-8"));
    EXPECT_EQ(std::vector<std::string>{german}, open("de_DE.UTF-8"));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::vector<std::string> told = open("de_DE.UTF-8");
        _exit(told == std::vector<std::string>{german} ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child told no KPX0102W of its own";
    unsetenv(PK_CATALOG_WARNED_VARIABLE);
}

// A catalog written by the test itself, for the layout's corner cases and damaged texts.
class TestCatalogTest : public MessageFixture {
protected:
    void SetUp() override {
        const std::string catDir = dir_.path() + "/en_US";
        mkdir(catDir.c_str(), 0755);
        const std::string source = dir_.path() + "/t.msg";
        std::ofstream out(source);
        out << "$set 1\n$quote \"\n"
            // well formed
            << "1 \"ZLD0001T \\001Plain %s text\\n\"\n"
            << "2 \"ZLD12345E \\001Five digits\\n\"\n"
            << "3 \"ZLD0003M \\001Not a message\"\n"
            << "4 \"ZLD0004X \\001Unknown letter\"\n"
            << "5 \"ZLD0005E \\020    \\003\\002\\020\\001\\001\\001%*d\\020\\020\\003%.1f\\020\\020\\020%s\\020<\\020|\\020|\\020>\"\n"
            << "6 \"ZLD0006K \\020    \\001\\020\\020\\020%ls\\020[\\020]\"\n"
            << "7 \"ZLD0007E \\020    \\002\\001\\020\\020\\020%s\\020\\020\\020%s\\020<\\020|\\020>\"\n"
            // damaged ordered forms
            << "20 \"ZLD0020E \\020    \\040\\020\\020\\020%s\\020a\\020b\"\n"              // count beyond the text
            << "21 \"ZLD0021E \\020    \\001\\002\\020\\020%s\\020a\\020b\"\n"               // order byte >= count
            << "22 \"ZLD0022E \\020    \\001\\020\\020\\020%s\"\n"                           // conversion not ended
            << "23 \"ZLD0023E \\020    \\001\\020\\003\\020%s\\020a\\020b\"\n"               // width count 3
            << "24 \"ZLD0024E \\020    \\001\\020\\020\\020%n\\020a\\020b\"\n"               // %n refused
            << "25 \"ZLD0025E \\020    \\001\\020\\020\\020%s%s\\020a\\020b\"\n"             // two conversions
            << "26 \"ZLD0026E \\020    \\001\\020\\020\\003%s\\020a\\020b\"\n"               // double as text
            << "27 \"ZLD0027E \\020    \\002\\020\\001\\020\\020%s\\020\\020\\020%s\\020a\\020b\"\n"  // a segment missing
            << "28 \"ZLD0028E \\020\"\n"                                                 // marker only
            << "29 \"ZLD0029E \\020  \"\n"                                               // cut in the unused bytes
            << "30 \"ZLD0030E \\020    \\002\\020\\020\\020\\020%s\\020\\020\\020%s\\020a\\020b\\020c\"\n";  // an insert named twice
        out.close();
        const std::string command = "gencat " + catDir + "/t.cat " + source;
        ASSERT_EQ(0, system(command.c_str()));
        ASSERT_EQ(0, startMessages(dir_.path().c_str(), "t.cat"));
    }
    ScratchDir dir_;
};

TEST_F(TestCatalogTest, StoredLayoutCornerCases) {
    EXPECT_EQ("Plain x text\n", format(1, "x"));                 // T: no identifier
    EXPECT_EQ("ZLD2345E Five digits\n", format(2));              // five digits shown as four
    EXPECT_EQ("<null>", format(3));                              // M: not a message, nothing said
    EXPECT_TRUE(captured(6).empty());
    // Width argument, double and text, stored in the order 2, 0, 1.
    // The caller passes the text, then width and number, then the double.
    EXPECT_EQ("ZLD0005E <  7|2.5|hi>", format(5, "hi", 3, 7, 2.5));
    EXPECT_EQ("ZLD0006K [w\xC3\xA9_]", [] {
        setlocale(LC_CTYPE, "C.UTF-8");
        const std::string text = format(6, L"w\u00e9\xDFFF");
        setlocale(LC_CTYPE, "C");
        return text;
    }());
}

TEST_F(TestCatalogTest, WideOutputKeepsWideInsertsAsTheyAre) {
    // In the C locale "é" has no multibyte form: byte output shows "_", wide output keeps it.
    EXPECT_EQ("ZLD0006K [w_]", format(6, L"w\u00e9"));
    wchar_t* wide = nullptr;
    EXPECT_EQ(13, nlsprintf(wide, 6, L"w\u00e9"));
    ASSERT_NE(nullptr, wide);
    EXPECT_STREQ(L"ZLD0006K [w\u00e9]", wide);
    free(wide);
    wchar_t text[32];
    const char body[] = "\0    \1\0\0\0%-4ls\0(\0)";
    EXPECT_EQ(6, orderInsert(text, 32, body, sizeof body - 1, L"\u00e9"));
    EXPECT_STREQ(L"(\u00e9   )", text);
}

TEST_F(TestCatalogTest, InsertValuesBeyondTheirAreaAreCut) {
    const std::string first(4000, 'A'), second(4000, 'B');
    // The first argument takes 4000 bytes of the 4864-byte value area; the second gets the rest.
    EXPECT_EQ("ZLD0007E <" + std::string(NLS_WORK_SIZE - 4000 - 1, 'B') + "|" + first + ">",
              format(7, first.c_str(), second.c_str()));
    const std::string longText(6000, 'x');
    EXPECT_EQ("Plain " + std::string(NLS_PRINTF_SIZE - 1 - 6, 'x'), format(1, longText.c_str()));
}

TEST_F(TestCatalogTest, UnknownSeverityLetterIsReportedCorrupted) {
    EXPECT_EQ("<null>", format(4));
    ASSERT_EQ(2u, captured(6).size());
    EXPECT_TRUE(endsWith(captured(6)[0], "): Message No 4 is corrupted.\n")) << captured(6)[0];
}

TEST_F(TestCatalogTest, DamagedOrderedInsertTablesGiveTheFallbackText) {
    const int damaged[] = {20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
    for (int number : damaged) {
        clearCaptured();
        EXPECT_EQ("<null>", format(number, "A", "B")) << number;
        ASSERT_EQ(2u, captured(6).size()) << number;
        EXPECT_TRUE(endsWith(captured(6)[0], "): Message No " + std::to_string(number) + " is corrupted.\n"))
            << captured(6)[0];
    }
}

// An ordered body that names one insert twice is refused by the formatter too: formatted
// with the value area already full it would otherwise show the first value's length from
// where the second value would start, past the end of the area.
TEST_F(TestCatalogTest, OrderedBodyNamingAnInsertTwiceFormatsNothing) {
    const char body[] = "\0    \2\0\0\0\0%s\0\0\0%s\0a\0b\0c";
    EXPECT_FALSE(nlsOrderedBodyValid(body, sizeof body - 1));
    const std::string fills(NLS_WORK_SIZE + 100, 'A');
    char text[64];
    EXPECT_EQ(0, orderInsert(text, sizeof text, body, sizeof body - 1, fills.c_str(), "second"));
    EXPECT_STREQ("", text);
    nlsCharBuffer buffer;
    EXPECT_EQ(0, orderInsert(&buffer, body, sizeof body - 1, fills.c_str(), "second"));
    EXPECT_EQ(0u, buffer.getMsgLen());
}

// A written width or precision larger than the insert-value area marks the body damaged:
// such a field can never show whole, and formatting one of a billion places ran for minutes
// (found by the catalog-body fuzz target, whose finding is the last row).
TEST(OrderedBodyTest, WrittenWidthOrPrecisionBeyondTheValueAreaIsRefused) {
    struct Case {
        const char* conv;
        bool valid;
    };
    const Case cases[] = {
        {"%4864d", true},   {"%4865d", false},        {"%.4864f", true},
        {"%.4865f", false}, {"%-4864.4864s", true},   {"%4864.4865s", false},
        {"%*.4864s", true}, {"%99999999999999999999999lc", false},
        {"%  999990900lc", false},
        // A caller's width followed by written digits: the wide formatter added them to the
        // caller's width and overflowed (found by the fuzz target with real arguments).
        {"%*0035ls", false}, {"%.*12f", false}, {"%*.12f", true},
    };
    for (const Case& row : cases) {
        std::string body("\0    \1\0", 7);
        body += std::string(1, strchr(row.conv, '*') != nullptr ? '\1' : '\0');
        body += std::string(1, strchr(row.conv, 'f') != nullptr ? '\3' : '\0');
        body += row.conv;
        body += std::string("\0(\0)", 4);
        EXPECT_EQ(row.valid, nlsOrderedBodyValid(body.data(), body.size())) << row.conv;
    }
    const char found[] = "\0  \xE6\xDF\1\0\0\0%  999990900lc\0(l\0";
    wchar_t wide[64];
    EXPECT_EQ(0, orderInsert(wide, 64, found, sizeof found - 1, L'x'));
    EXPECT_STREQ(L"", wide);
}

// A flag named twice, or a conversion longer than any valid one, marks the body damaged: a
// wide text's conversion rebuilt from such a text was cut short of its letter and the C library
// was handed a conversion without one (found by the catalog-body fuzz target, the last row).
TEST(OrderedBodyTest, RepeatedFlagsAndOverlongConversionsAreRefused) {
    struct Case {
        const char* conv;
        bool valid;
    };
    const Case cases[] = {
        {"%-+ #0'4864.4864lld", true},
        {"%--8s", false},
        {"%''ls", false},
        {"%0000000000000000000000000000001ls", false},
        {"%'''''''''''''''''''''''''''''''''''''''''''''''''''''''''''1661ls", false},
    };
    for (const Case& row : cases) {
        std::string body("\0    \1\0\0\0", 9);
        body += row.conv;
        body += std::string("\0(\0)", 4);
        EXPECT_EQ(row.valid, nlsOrderedBodyValid(body.data(), body.size())) << row.conv;
    }
    const char found[] = "\0    \1\0\0\0%'''''''''''''''''''''''''''''''''''''''''''''''''''''''''''1661ls\0(\0)";
    char out[32];
    EXPECT_EQ(0, orderInsert(out, sizeof out, found, sizeof found - 1, L"v"));
    EXPECT_STREQ("", out);
}

// A length modifier that the formatter does not pass a value for marks the body damaged:
// "%lls", "%qls", "%Ls", "%zs" or "%js" made the C library read the caller's byte text as
// a wide one, past its end.
TEST(OrderedBodyTest, OnlyTheFormattersLengthModifiersAreAccepted) {
    struct Case {
        const char* conv;
        unsigned type;
        bool valid;
    };
    const Case cases[] = {
        {"%s", 0, true},    {"%ls", 0, true},   {"%-8ls", 0, true}, {"%lls", 0, false}, {"%qls", 0, false},
        {"%Ls", 0, false},  {"%zs", 0, false},  {"%js", 0, false},  {"%ts", 0, false},  {"%hs", 0, false},
        {"%qs", 0, false},  {"%hhs", 0, false}, {"%c", 0, true},    {"%lc", 0, true},   {"%llc", 0, false},
        {"%Lc", 0, false},  {"%zc", 0, false},  {"%p", 0, true},    {"%lp", 0, false},  {"%d", 1, true},
        {"%hhd", 1, true},  {"%hd", 1, true},   {"%ld", 0, true},   {"%lld", 0, true},  {"%qd", 0, true},
        {"%jx", 0, true},   {"%zu", 0, true},   {"%tu", 0, true},   {"%hld", 0, false}, {"%lhd", 0, false},
        {"%Ld", 0, false},  {"%zzd", 0, false}, {"%f", 3, true},    {"%lf", 3, true},   {"%Lf", 3, false},
        {"%qf", 3, false},
    };
    for (const Case& row : cases) {
        std::string body("\0    \1\0\0", 8);
        body += std::string(1, static_cast<char>(row.type));
        body += row.conv;
        body += std::string("\0(\0)", 4);
        EXPECT_EQ(row.valid, nlsOrderedBodyValid(body.data(), body.size())) << row.conv;
    }
    // Formatted with a three-byte text, a refused body shows nothing and reads nothing.
    char* text = static_cast<char*>(malloc(3));
    memcpy(text, "ab", 3);
    char out[32];
    const char found[] = "\0    \1\0\0\0%lls\0(\0)";
    EXPECT_EQ(0, orderInsert(out, sizeof out, found, sizeof found - 1, text));
    EXPECT_STREQ("", out);
    const char plain[] = "\0    \1\0\0\0%s\0(\0)";
    EXPECT_EQ(4, orderInsert(out, sizeof out, plain, sizeof plain - 1, text));
    EXPECT_STREQ("(ab)", out);
    free(text);
}

// A wide field whose width comes from the caller's "*" argument is cut at the output's end.
TEST(OrderedBodyTest, WideFieldOfACallersWidthIsCutAtTheOutputsEnd) {
    const char body[] = "\0    \1\0\1\0%*ls\0(\0)";
    wchar_t wide[8];
    EXPECT_EQ(7, orderInsert(wide, 8, body, sizeof body - 1, 2000000000, L"v"));
    EXPECT_STREQ(L"(      ", wide);
    EXPECT_EQ(7, orderInsert(wide, 8, body, sizeof body - 1, -2000000000, L"v"));
    EXPECT_STREQ(L"(v     ", wide);
}

TEST(NlsBufferTest, GrowsInFourKilobyteStepsAndKeepsContent) {
    nlsCharBuffer buffer;
    const std::string chunk(3000, 'x');
    buffer.addToBuffer(chunk.c_str(), 0);
    buffer.addToBuffer(chunk.c_str(), 0);
    EXPECT_EQ(6000u, buffer.getMsgLen());
    EXPECT_EQ(std::string(6000, 'x'), std::string(buffer.getBuffer()));
    nlsWcharBuffer wide;
    wide.addToBuffer("abc", 0);
    wide.addToBuffer(L"de", 0);
    EXPECT_EQ(5 * sizeof(wchar_t), wide.getMsgLen());
    EXPECT_STREQ(L"abcde", wide.getWide());
}

}  // namespace

namespace {

TEST_F(ProductCatalogTest, IndexReaderReadsBigEndianIndexes) {
    nlsObject_t* obj = getNlsGlobalObjectHandle();
    EXPECT_EQ(0u, obj->ReadIndex(3, 0));
    ASSERT_EQ(1u, captured(6).size());
    EXPECT_EQ(0u, captured(6)[0].find("KPX0105E Error trying to read index for message 3 from repository '"));
    FILE* index = tmpfile();
    ASSERT_NE(nullptr, index);
    std::string content(62 + 2 * 4, '\0');
    content[62 + 2 * 3] = 0x12;
    content[62 + 2 * 3 + 1] = 0x34;
    fwrite(content.data(), 1, content.size(), index);
    obj->indexFiles[1] = index;
    EXPECT_EQ(0x1234u, obj->ReadIndex(3, 1));
    EXPECT_EQ(0u, obj->ReadIndex(2, 1));
    EXPECT_EQ("KPX0106E Message index not found for message 2.\n", captured(6)[1]);
    // termMsgSys closes the index files.
}

}  // namespace
