/*
 * Checks the narrow and wide string helpers of common/ut/str.h under a UTF-8 locale: comparisons,
 * searches that return pointers into the caller's multibyte bytes, spans, tokenizers with
 * per-thread state, copies capped at UT_CONV_MAX characters, duplication and appending, case
 * mapping, quoted tokens, toggle words, abbreviations, hashed names, line reading and raw byte
 * display. Most tests run a table of cases through EXPECT checks, so one wrong row does not hide
 * the others. The fixture sets the locale first, because every multibyte expectation here depends
 * on it.
 */
#include "common/ut/str.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class StrTest : public ::testing::Test {
protected:
    // Without C.UTF-8 "é" would not be read as one two-byte character, and the byte offsets and
    // character counts below would not hold.
    void SetUp() override { ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr); }
};

// "é" is two bytes in UTF-8, "€" three.
const char kMixed[] = "a\xC3\xA9" "b\xE2\x82\xAC" "c";

// A sign of 2 marks rows whose exact result is checked: a shorter string gives -1 or 1, null sorts
// before any string and equals null, and the last row folds case beyond ASCII, so "été" equals
// "ÉTÉ".
TEST_F(StrTest, StriCmpFollowsTheNullAndLengthRules) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
        int exact;  // checked when sign is 2
    };
    const Case cases[] = {
        {"abc", "ABD", -1, 0}, {"abc", "ABC", 0, 0}, {"ab", "abc", 2, -1},
        {"abc", "ab", 2, 1},   {nullptr, "a", 2, -1}, {nullptr, nullptr, 2, 0},
        {"a", nullptr, 2, 1},  {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", 0, 0},
    };
    for (const Case& c : cases) {
        int rc = StriCmp(c.a, c.b);
        if (c.sign == 2) {
            EXPECT_EQ(rc, c.exact);
        } else {
            // (rc > 0) - (rc < 0) folds any result to -1, 0 or 1; rc = -7 gives 0 - 1 = -1.
            EXPECT_EQ((rc > 0) - (rc < 0), c.sign) << (c.a ? c.a : "(null)");
        }
    }
    // A wide and a narrow argument, in either order, are compared by the same case-insensitive
    // rule.
    EXPECT_EQ(StriCmp(L"abc", "ABC"), 0);
    EXPECT_EQ(StriCmp("abc", L"ABD") < 0, true);
}

// A limit of 0 compares the whole strings, so "abcX" and "ABCY" then differ at the fourth
// character that a limit of 3 never reaches.
TEST_F(StrTest, StrniCmpLimitsAndZeroMeansAll) {
    EXPECT_EQ(StrniCmp("abcX", "ABCY", 3), 0);
    EXPECT_NE(StrniCmp("abcX", "ABCY", 0), 0);
    EXPECT_EQ(StrniCmp("abc", "ABC", 0), 0);
    EXPECT_EQ(StrniCmp(L"abcX", "ABCY", 3), 0);
}

// kMixed is a(0) é(1-2) b(3) €(4-6) c(7): results are byte addresses, so 'b', the third character,
// is found at byte 3. An empty set or needle finds nothing.
TEST_F(StrTest, SearchesMapBackIntoTheCallersBytes) {
    EXPECT_EQ(StrChr(kMixed, 'b'), kMixed + 3);
    EXPECT_EQ(StrChr(kMixed, 'c'), kMixed + 7);
    EXPECT_EQ(StrChr(kMixed, 'z'), nullptr);
    EXPECT_EQ(StrChr("", 'a'), nullptr);
    EXPECT_EQ(StrpBrk(kMixed, "cb"), kMixed + 3);
    EXPECT_EQ(StrpBrk(kMixed, ""), nullptr);
    EXPECT_EQ(StrpBrk(nullptr, "a"), nullptr);
    EXPECT_EQ(StriChr(kMixed, 'B'), kMixed + 3);
    EXPECT_EQ(StrStr(kMixed, "b\xE2\x82\xAC"), kMixed + 3);
    EXPECT_EQ(StrStr(kMixed, ""), nullptr);

    // "éxéx" holds bytes é(0-1) x(2) é(3-4) x(5), so the last 'x' sits at byte 5. rc is set to 0
    // on success and to RC_INVALID_MBCS when the subject holds a byte such as 0xFF that is no
    // UTF-8.
    const char twice[] = "\xC3\xA9x\xC3\xA9x";
    int rc = -1;
    EXPECT_EQ(StrrChr(twice, 'x', &rc), twice + 5);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(StrrChr("", 'x', &rc), nullptr);
    EXPECT_EQ(StrrChr("a\xFF" "x", 'x', &rc), nullptr);
    EXPECT_EQ(rc, RC_INVALID_MBCS);
}

// Spans are counted in bytes: "éé;x" spans four bytes before ';', and a null subject spans 0.
TEST_F(StrTest, SpansCountBytes) {
    struct Case {
        const char* s;
        const char* set;
        size_t cspan;
    };
    const Case cases[] = {
        {"ab;c", ";", 2}, {";x", ";", 0}, {"\xC3\xA9\xC3\xA9;x", ";", 4}, {nullptr, ";", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(StrcSpn(c.s, c.set), c.cspan);
    EXPECT_EQ(StrSpn("\xC3\xA9\xC3\xA9;x", "\xC3\xA9"), 4u);
    EXPECT_EQ(StrcSpn(L"ab;c", L";"), 2u);
}

// Leading, doubled and trailing delimiters yield no empty tokens. Each token must point inside
// subject, so the cuts are made in the caller's own buffer.
TEST_F(StrTest, StrTokCutsTheSubjectInPlace) {
    char subject[] = ",ab,,\xC3\xA9" "d;e,";
    std::vector<std::string> tokens;
    for (char* tok = StrTok(subject, ",;"); tok != nullptr; tok = StrTok(nullptr, ",;")) {
        EXPECT_GE(tok, subject);
        EXPECT_LT(tok, subject + sizeof subject);
        tokens.push_back(tok);
    }
    EXPECT_EQ(tokens, (std::vector<std::string>{"ab", "\xC3\xA9" "d", "e"}));
    // An empty subject gives no token, and so does a delimiter set that is no valid UTF-8.
    char empty[] = "";
    EXPECT_EQ(StrTok(empty, ","), nullptr);
    char invalidDelims[] = "a,b";
    EXPECT_EQ(StrTok(invalidDelims, "\xFF"), nullptr);
}

TEST_F(StrTest, StrTokOnASubjectBeyondTheLimit) {
    // Only the first 2303 characters take part; with two-byte characters the cut must still
    // land inside the caller's text.
    std::string text = "ab,";
    // "ab," plus 2400 two-byte characters makes 2403 characters, more than the limit.
    for (int idx = 0; idx < 2400; idx++) text += "\xC3\xA9";
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back(0);
    char* first = StrTok(buf.data(), ",");
    ASSERT_EQ(first, buf.data());
    EXPECT_STREQ(first, "ab");
    char* second = StrTok(nullptr, ",");
    ASSERT_EQ(second, buf.data() + 3);
    // The first three characters "ab," count toward the limit, so the second token keeps
    // UT_CONV_MAX - 3 characters of two bytes each; whatever lies past the limit yields no third
    // token.
    EXPECT_EQ(strlen(second), 2 * (UT_CONV_MAX - 3));
    EXPECT_EQ(StrTok(nullptr, ","), nullptr);
}

// Two threads call StrTok in turn, yielding between tokens; each must resume from its own saved
// position, or a round would mix "alpha" with "été" tokens and fail.
TEST_F(StrTest, StrTokStateIsPerThread) {
    auto tokenize = [](const std::string& word, int rounds, bool* ok) {
        setlocale(LC_ALL, "C.UTF-8");
        for (int round = 0; round < rounds; round++) {
            std::string text = word + " " + word + "2 " + word + "3";
            std::vector<char> buf(text.begin(), text.end());
            buf.push_back(0);
            std::vector<std::string> got;
            for (char* tok = StrTok(buf.data(), " "); tok != nullptr; tok = StrTok(nullptr, " ")) {
                got.push_back(tok);
                std::this_thread::yield();
            }
            // The first mismatch clears the thread's flag and ends that thread.
            if (got != std::vector<std::string>{word, word + "2", word + "3"}) {
                *ok = false;
                return;
            }
        }
        *ok = true;
    };
    bool okA = false, okB = false;
    std::thread first(tokenize, "alpha", 2000, &okA);
    std::thread second(tokenize, "\xC3\xA9t\xC3\xA9", 2000, &okB);
    first.join();
    second.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
}

// The double blank before "c" yields no empty token, and an empty delimiter set finds none.
TEST_F(StrTest, WideStrTok) {
    wchar_t subject[] = L"a b  c";
    std::vector<std::wstring> tokens;
    for (wchar_t* tok = StrTok(subject, L" "); tok != nullptr; tok = StrTok(nullptr, L" "))
        tokens.push_back(tok);
    EXPECT_EQ(tokens, (std::vector<std::wstring>{L"a", L"b", L"c"}));
    EXPECT_EQ(StrTok(subject, L""), nullptr);
}

// Narrow-to-wide and wide-to-narrow copies of 3000 characters both stop at UT_CONV_MAX, so each
// destination needs UT_CONV_MAX + 1 slots for the terminator.
TEST_F(StrTest, ConversionsStopAtTheLimit) {
    std::string longText(3000, 'x');
    std::vector<wchar_t> wide(UT_CONV_MAX + 1);
    StrCpy(wide.data(), longText.c_str());
    EXPECT_EQ(wcslen(wide.data()), UT_CONV_MAX);

    std::wstring longWide(3000, L'y');
    std::vector<char> bytes(UT_CONV_MAX + 1);
    StrCpy(bytes.data(), longWide.c_str());
    EXPECT_EQ(strlen(bytes.data()), UT_CONV_MAX);

    // Only the first 2303 characters take part in a search.
    std::string searched = std::string(UT_CONV_MAX, 'a') + "b";
    // The 'b' at index UT_CONV_MAX lies just past the limit and is not found; at index UT_CONV_MAX
    // - 1 it is the last character searched.
    EXPECT_EQ(StrChr(searched.c_str(), 'b'), nullptr);
    searched[UT_CONV_MAX - 1] = 'b';
    EXPECT_EQ(StrChr(searched.c_str(), 'b'), searched.c_str() + UT_CONV_MAX - 1);
}

// An invalid byte makes StrCpy write UT_CONVERSION_ERROR_TEXT instead of the source. The 13-byte
// source here yields only its first 13 characters, "Conversion er"; the 62-byte source has room
// for all 34 characters.
TEST_F(StrTest, InvalidSourceGivesTheConversionErrorText) {
    wchar_t out[64];
    StrCpy(out, "ab\xFF" "cdefghijkl");
    EXPECT_STREQ(out, L"Conversion er");
    StrCpy(out, std::string("x\xFF" + std::string(60, 'z')).c_str());
    EXPECT_STREQ(out, L"Conversion error - invalid source!");
    EXPECT_STREQ(UT_CONVERSION_ERROR_TEXT, "Conversion error - invalid source!");
}

// StrApp may move the buffer, so its result replaces dup. Appending null returns nullptr, and the
// test still frees dup afterwards.
TEST_F(StrTest, DuplicatesAndAppends) {
    EXPECT_EQ(StrDup(static_cast<const char*>(nullptr)), nullptr);
    char* dup = StrDup(kMixed);
    ASSERT_NE(dup, nullptr);
    EXPECT_STREQ(dup, kMixed);
    dup = StrApp(dup, L"\u00e9!");
    ASSERT_NE(dup, nullptr);
    EXPECT_STREQ(dup, "a\xC3\xA9" "b\xE2\x82\xAC" "c\xC3\xA9!");
    EXPECT_EQ(StrApp(dup, static_cast<const char*>(nullptr)), nullptr);
    free(dup);

    // The null first argument only picks the result's type: a wide copy here, a narrow one for a
    // narrow null.
    wchar_t* wide = StrDup(static_cast<wchar_t*>(nullptr), kMixed);
    ASSERT_NE(wide, nullptr);
    EXPECT_STREQ(wide, L"a\u00e9b\u20acc");
    wide = StrApp(wide, "x");
    EXPECT_STREQ(wide, L"a\u00e9b\u20acc" L"x");
    char* narrow = StrDup(static_cast<char*>(nullptr), wide);
    EXPECT_STREQ(narrow, "a\xC3\xA9" "b\xE2\x82\xAC" "cx");
    free(narrow);
    free(wide);

    // StrCat converts into the caller's fixed buffer: wide "é" is appended as its two UTF-8 bytes.
    char buf[32] = "ab";
    StrCat(buf, L"\u00e9");
    EXPECT_STREQ(buf, "ab\xC3\xA9");
}

// StrLen counts bytes (8 for kMixed) and StrLenInChar counts characters (5), taking a stray 0xFF
// as one character. StrLenInByte of L"abc" is 12, three four-byte wchar_t.
TEST_F(StrTest, LengthsAndCharacters) {
    EXPECT_EQ(StrLen(static_cast<const char*>(nullptr)), 0u);
    EXPECT_EQ(StrLen(kMixed), 8u);
    EXPECT_EQ(StrLenInChar(kMixed), 5u);
    EXPECT_EQ(StrLenInChar("a\xFF" "b"), 3u);
    EXPECT_EQ(StrLenInByte(L"abc"), 12u);
    // CharAdv from "é" at byte 1 reaches "b" at byte 3, and at the terminator it returns nullptr;
    // CharSize at byte 4, the start of "€", is 3.
    EXPECT_EQ(CharAdv(kMixed + 1), kMixed + 3);
    EXPECT_EQ(CharAdv(""), nullptr);
    EXPECT_EQ(CharSize(kMixed + 4), 3u);
    EXPECT_EQ(IsSBCSStr("abc"), 1);
    EXPECT_EQ(IsSBCSStr(kMixed), 0);
    EXPECT_EQ(IsSBCSStr(static_cast<const char*>(nullptr)), 0);
    // A byte above 0x7F is no digit.
    EXPECT_FALSE(IsDigit('\xB2'));
    EXPECT_TRUE(IsDigit('7'));
}

// "ß" is left as it is and "é" becomes "É", both staying two bytes; the return equals the length
// of the result.
TEST_F(StrTest, CaseMappingNeverGrowsTheText) {
    char text[] = "stra\xC3\x9F" "e \xC3\xA9t\xC3\xA9";
    size_t written = StrUpper(text);
    EXPECT_EQ(written, strlen(text));
    EXPECT_STREQ(text, "STRA\xC3\x9F" "E \xC3\x89T\xC3\x89");
    // U+0250 (2 bytes) upper-cases to U+2C6F (3 bytes): the result must stay in the buffer.
    char growing[] = "\xC9\x90\xC9\x90";
    // The result may not be longer than the four bytes the buffer held.
    size_t grown = StrUpper(growing);
    EXPECT_LE(grown, 4u);
    // A null string gives 0. StrUpper7Bit changes only ASCII letters, so "é" stays lower case. A
    // null string counts as lower case.
    EXPECT_EQ(StrUpper(static_cast<char*>(nullptr)), 0u);
    char seven[] = "ab\xC3\xA9z";
    StrUpper7Bit(seven);
    EXPECT_STREQ(seven, "AB\xC3\xA9Z");
    EXPECT_TRUE(IsStrUpper("ABC1"));
    EXPECT_FALSE(IsStrUpper("AbC"));
    EXPECT_TRUE(IsStrLower(static_cast<const char*>(nullptr)));
}

// A text longer than 1279 characters is cut to 1279, and then nothing is replaced: buf[0] is still
// 'a'.
TEST_F(StrTest, ReplaceCharCutsLongTexts) {
    std::string longText(1300, 'a');
    std::vector<char> buf(longText.begin(), longText.end());
    buf.push_back(0);
    ReplaceChar(buf.data(), 'a', 'b');
    EXPECT_EQ(strlen(buf.data()), 1279u);
    EXPECT_EQ(buf[0], 'a');
    // 1300 two-byte characters: cut after the 1279th character, not after byte 1279.
    std::string wideText;
    for (int charIdx = 0; charIdx < 1300; charIdx++) wideText += "\xc3\xa9";
    std::vector<char> wideBuf(wideText.begin(), wideText.end());
    wideBuf.push_back(0);
    ReplaceChar(wideBuf.data(), 'a', 'b');
    EXPECT_EQ(strlen(wideBuf.data()), 2u * 1279u);
    EXPECT_EQ(StrLenInChar(wideBuf.data()), 1279u);
    char shortText[] = "a/b/c";
    ReplaceChar(shortText, '/', '\\');
    EXPECT_STREQ(shortText, "a\\b\\c");
}

// out holds 6 bytes, so a token keeps at most 5 characters: "secondlong" becomes "secon". After
// "first" the cursor rests on the blank that follows it; after the cut token it is at the string's
// end.
TEST_F(StrTest, GetTokenIsBounded) {
    char text[] = "  first  secondlong";
    char* cursor = text;
    char out[6];
    GetToken(&cursor, out, sizeof out);
    EXPECT_STREQ(out, "first");
    EXPECT_EQ(*cursor, ' ');
    GetToken(&cursor, out, sizeof out);
    EXPECT_STREQ(out, "secon");
    EXPECT_EQ(*cursor, 0);
}

// A token opened by a quote is returned without its quotes, while one quoted after "=" keeps the
// whole KEY='x y'. Every RC_QUOTE_ERROR row must leave out empty; the "junk" fill proves it is
// cleared.
TEST_F(StrTest, QuotedTokens) {
    struct Case {
        const char* text;
        int rc;
        const char* token;
        const char* rest;  // the text left at the cursor on success
    };
    const Case cases[] = {
        {"  \"a b\" c", 0, "a b", " c"},
        {"KEY='x y' z", 0, "KEY='x y'", " z"},
        {"NAME=\"a b\"", 0, "NAME=\"a b\"", ""},
        {"plain next", 0, "plain", "next"},
        {"a\" b", 0, "a\"", "b"},
        {"\"never closed", RC_QUOTE_ERROR, "", nullptr},
        {"abc\"", RC_QUOTE_ERROR, "", nullptr},
        {"\"a\"b", RC_QUOTE_ERROR, "", nullptr},
        {"K='a b", RC_QUOTE_ERROR, "", nullptr},
        {"K='a'b", RC_QUOTE_ERROR, "", nullptr},
        {"", 0, "", ""},
    };
    for (const Case& c : cases) {
        std::vector<char> buf(c.text, c.text + strlen(c.text) + 1);
        char* cursor = buf.data();
        char out[UT_TOKEN_MAX + 1] = "junk";
        EXPECT_EQ(GetQuotedToken(&cursor, out), c.rc) << c.text;
        EXPECT_STREQ(out, c.token) << c.text;
        if (c.rest != nullptr) {
            EXPECT_STREQ(cursor, c.rest) << c.text;
        }
    }
    wchar_t wide[] = L"  'a b' c";
    wchar_t* cursor = wide;
    wchar_t out[UT_TOKEN_MAX + 1];
    EXPECT_EQ(GetQuotedToken(&cursor, out), 0);
    EXPECT_STREQ(out, L"a b");
}

// UT_TOKEN_MAX characters fit into out; one more, quoted or not, gives RC_TOKEN_TOO_LONG and an
// empty out.
TEST_F(StrTest, QuotedTokenLongerThanTheLimit) {
    std::string ok(UT_TOKEN_MAX, 'x');
    std::string tooLong(UT_TOKEN_MAX + 1, 'x');
    std::string tooLongUnclosed = "\"" + tooLong;
    struct Case {
        std::string text;
        int rc;
    };
    const Case cases[] = {{ok, 0}, {tooLong, RC_TOKEN_TOO_LONG},
                          {tooLongUnclosed, RC_TOKEN_TOO_LONG}};
    for (const Case& c : cases) {
        std::vector<char> buf(c.text.begin(), c.text.end());
        buf.push_back(0);
        char* cursor = buf.data();
        std::vector<char> out(UT_TOKEN_MAX + 1);
        EXPECT_EQ(GetQuotedToken(&cursor, out.data()), c.rc);
        EXPECT_EQ(strlen(out.data()), c.rc == 0 ? UT_TOKEN_MAX : 0u);
    }
}

// With 1 and 0 passed, yes words give 1 and no words 0, in any case and as prefixes ("YE", "OF").
// "ES" is not a prefix, and a word longer than any keyword is unknown.
TEST_F(StrTest, YesNoWords) {
    struct Case {
        const char* text;
        int expected;
    };
    const Case cases[] = {
        {"yes", 1}, {"YE", 1}, {"y", 1}, {"10-4", 1}, {"Bodacious", 1}, {"off", 0},
        {"OF", 0},  {"nein", 0}, {"0", 0}, {"maybe", UT_TOGGLE_UNKNOWN},
        {"", UT_TOGGLE_UNKNOWN}, {"ES", UT_TOGGLE_UNKNOWN},
        {"yesyesyesyesyesyesyesyesyesyes", UT_TOGGLE_UNKNOWN},
    };
    for (const Case& c : cases) EXPECT_EQ(utilParseToggle(c.text, 1, 0), c.expected) << c.text;
}

// A word is accepted when it is a prefix of the keyword at least minLen long, matched with case,
// so "qu" fails. A word equal to the whole keyword passes even below minLen ("AB" with 5); an
// empty or longer word fails.
TEST_F(StrTest, AbbreviationRule) {
    struct Case {
        const char* word;
        const char* keyword;
        int minLen;
        int expected;
    };
    const Case cases[] = {
        {"QU", "QUERY", 1, 1}, {"Q", "QUERY", 2, 0},     {"", "QUERY", 0, 0},
        {"QUERYX", "QUERY", 1, 0}, {"qu", "QUERY", 1, 0}, {"AB", "AB", 5, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Abbrev(c.word, c.keyword, c.minLen), c.expected) << c.word << "/" << c.keyword;
}

TEST_F(StrTest, HashedNames) {
    struct Case {
        const char* name;
        const char* expected;
    };
    // Expected values from an independent bitwise CRC-32/BZIP2 over the zero-padded 64 bytes.
    const Case cases[] = {{"abc", "56440331"},
                          {"", "24906942"},
                          {"KYVORA01", "35824764"},
                          {"/mail/db/names.qfb", "93846520"}};
    for (const Case& c : cases) {
        // Eight hex digits plus the terminator.
        char out[9];
        EXPECT_STREQ(utGenerateHashedName(c.name, out), c.expected);
    }
    // Bytes after the 64th do not count.
    std::string base(64, 'n');
    char first[9], second[9];
    utGenerateHashedName(base.c_str(), first);
    utGenerateHashedName((base + "tail").c_str(), second);
    EXPECT_STREQ(first, second);
}

TEST_F(StrTest, NextLineSkipsBlankAndCommentLines) {
    char path[] = "/tmp/kyv_str_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char content[] = "   \n* comment\n\nvalue one\r\n  *x\nlast";
    ASSERT_EQ(write(fd, content, sizeof content - 1), static_cast<ssize_t>(sizeof content - 1));
    close(fd);
    int rc = 77;
    FILE* file = utFileOpen(path, "r", &rc, nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(rc, 0);
    char line[64];
    int lines = 0;
    ASSERT_NE(utGetNextLine(line, sizeof line, file, &lines, 0, 0), nullptr);
    EXPECT_STREQ(line, "value one\r");
    EXPECT_EQ(lines, 4);
    ASSERT_NE(utGetNextLine(line, sizeof line, file, &lines, 0, 0), nullptr);
    EXPECT_STREQ(line, "last");
    EXPECT_EQ(lines, 6);
    EXPECT_EQ(utGetNextLine(line, sizeof line, file, &lines, 0, 0), nullptr);
    fclose(file);
    unlink(path);
    // A missing file gives nullptr and leaves rc at 77, untouched.
    rc = 77;
    EXPECT_EQ(utFileOpen(path, "r", &rc, nullptr), nullptr);
    EXPECT_EQ(rc, 77);
}

TEST_F(StrTest, RawByteDisplay) {
    const unsigned char bytes[] = {'A', 0x01, 0xC1, 'z'};
    struct Case {
        int form;
        const char* expected;
    };
    // CF_TEXT shows each unprintable byte as '.', and CF_HEX gives two upper-case digits per byte.
    // CF_TEXT_OR_HEX chose hex for these bytes, and the unknown form 9 gives the text form.
    const Case cases[] = {
        {CF_TEXT, "A..z"}, {CF_HEX, "4101C17A"}, {CF_EBCDIC, "..A:"}, {CF_TEXT_OR_HEX, "4101C17A"},
        {9, "A..z"},
    };
    for (const Case& c : cases) {
        char out[64];
        PrintStrToBuf(out, sizeof out, bytes, sizeof bytes, c.form);
        EXPECT_STREQ(out, c.expected) << c.form;
    }
    unsigned char run[40];
    for (unsigned idx = 0; idx < sizeof run; idx++) run[idx] = static_cast<unsigned char>(idx);
    char grouped[128];
    // Grouped hex puts a blank after every four bytes and a newline after each 32 bytes.
    PrintStrToBuf(grouped, sizeof grouped, run, sizeof run, CF_HEX_GROUPED);
    EXPECT_STREQ(grouped,
                 "00010203 04050607 08090A0B 0C0D0E0F 10111213 14151617 18191A1B 1C1D1E1F \n"
                 "20212223 24252627");
    char small[5];
    // The 5-byte buffer keeps only two bytes' digits plus the terminator. hex2String instead
    // returns nullptr when 4 bytes cannot hold "0AFF" and its terminator.
    PrintStrToBuf(small, sizeof small, run, sizeof run, CF_HEX);
    EXPECT_STREQ(small, "0001");
    unsigned char hexIn[] = {0x0A, 0xFF};
    char hex[5];
    EXPECT_STREQ(hex2String(hexIn, 2, hex, sizeof hex), "0AFF");
    EXPECT_EQ(hex2String(hexIn, 2, hex, 4), nullptr);
}

}  // namespace
