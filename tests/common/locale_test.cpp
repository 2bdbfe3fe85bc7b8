/*
 * Checks that psEnvInit derives the language, supported locale name, locale and code set from
 * LANG. It also checks the pattern checks for dates and times, and the numbered date, time and
 * number formats. Each format setter fills global format strings and separator characters and
 * returns the address of one of those separators. The fixture clears LC_ALL and LC_MESSAGES and
 * forces the C locale, so only LANG differs between cases.
 */
#include "common/nls/locale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace {

class LocaleTest : public ::testing::Test {
protected:
    // Without LC_ALL and LC_MESSAGES, LANG alone decides, and the C locale fixes the code set that
    // unsupported languages fall back to.
    void SetUp() override {
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        setlocale(LC_ALL, "C");
    }
    void TearDown() override {
        unsetenv("LANG");
        setlocale(LC_ALL, "C");
    }
};

TEST_F(LocaleTest, LanguageFromLang) {
    struct Case {
        const char* lang;  // null: LANG unset
        const char* language;
        const char* qrtLocale;
    };
    // Columns are LANG, the derived language, and the supported locale name, which is empty for a
    // language without one, as with sv_SE. Aliases such as japanese map to full names; C, POSIX
    // and an unset LANG give en_US, and FR_FR keeps its capitals.
    const Case cases[] = {
        {"de_DE.UTF-8", "de_DE", "de_DE"}, {"C", "en_US", "en_US"},
        {nullptr, "en_US", "en_US"},       {"POSIX", "en_US", "en_US"},
        {"sv_SE", "sv_SE", ""},            {"ja", "ja_JP", "ja_JP"},
        {"japanese", "ja_JP", "ja_JP"},    {"chinese", "zh_CN", "zh_CN"},
        {"korean", "ko_KR", "ko_KR"},      {"tchinese", "zh_TW", "zh_TW"},
        {"ja_JP.eucJP", "ja_JP", "ja_JP"}, {"FR_FR", "FR_FR", "FR_FR"},
    };
    for (const Case& c : cases) {
        if (c.lang != nullptr) setenv("LANG", c.lang, 1);
        else unsetenv("LANG");
        ASSERT_EQ(psEnvInit(0), 0);
        EXPECT_STREQ(Language, c.language) << (c.lang ? c.lang : "(unset)");
        EXPECT_STREQ(qrtLocale, c.qrtLocale) << (c.lang ? c.lang : "(unset)");
        // Locale holds LANG as given, or C when it is unset.
        EXPECT_STREQ(Locale, c.lang != nullptr ? c.lang : "C");
    }
}

TEST_F(LocaleTest, CodeSetIsNormalised) {
    setenv("LANG", "C.UTF-8", 1);
    psEnvInit(1);
    EXPECT_STREQ(Language, "en_US");
    EXPECT_STREQ(CodePage, "UTF-8");

    // A language written in capitals counts as UTF-8 whatever the locale's code set.
    setlocale(LC_ALL, "C");
    setenv("LANG", "DE_DE", 1);
    psEnvInit(0);
    EXPECT_STREQ(CodePage, "UTF-8");

    // An unsupported language keeps the locale's own code set name.
    setenv("LANG", "sv_SE", 1);
    psEnvInit(0);
    // sv_SE is unsupported and the C locale is still in force, so the C locale's code set name is
    // kept.
    EXPECT_STREQ(CodePage, "ANSI_X3.4-1968");

    setenv("LANG", "de_DE.UTF-8", 1);
    psEnvInit(1);
    // The UTF-8 check only runs if the process locale really became de_DE.UTF-8, since that locale
    // need not be installed.
    if (setlocale(LC_ALL, nullptr) != nullptr &&
        strcmp(setlocale(LC_ALL, nullptr), "de_DE.UTF-8") == 0) {
        EXPECT_STREQ(CodePage, "UTF-8");
    }
    EXPECT_EQ(subsecond_sep, decimal_sep);
}

TEST(LocalePatternCheck, DatePatterns) {
    struct Case {
        const char* pattern;
        int usable;
    };
    // A usable pattern has one each of day, month and year as numeric fields. Names, a repeated
    // field, a missing year or a leading character make it unusable; text right after the year is
    // accepted, but a space and a word are not.
    const Case cases[] = {
        {"%d.%m.%Y", 1},  {"%m/%d/%y", 1},      {"%Y-%m-%d", 1},   {"%a %d %b %Y", 0},
        {"%d %B %Y", 0},  {"%d/%d/%Y", 0},      {"%m/%d", 0},      {"", 0},
        {"x%m/%d/%Y", 0}, {"%m/%d/%Y ignored", 0}, {"%m/%d/%Yextra", 1}, {"%y/%m/%Y", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nlsIsUsableDatePattern(c.pattern), c.usable) << c.pattern;
}

TEST(LocalePatternCheck, TimePatterns) {
    struct Case {
        const char* pattern;
        int usable;
    };
    // A usable pattern has numeric hours, minutes and seconds; %p is accepted only with 12-hour
    // %I. %r, a missing seconds field and repeated fields are refused.
    const Case cases[] = {
        {"%H:%M:%S", 1},    {"%I:%M:%S %p", 1}, {"%H:%M:%S %p", 0}, {"%r", 0},
        {"%H:%I:%S", 0},    {"%p:%I:%M", 0},    {"%H:%M", 0},       {"%H.%M.%S", 1},
        {"%H:%M:%M", 0},    {"%I:%M:%S", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nlsIsUsableTimePattern(c.pattern), c.usable) << c.pattern;
}

TEST_F(LocaleTest, DateFormats) {
    struct Case {
        int number;
        const char* pattern;
        char sep;
    };
    // Formats 7 and 8 give the same pattern; 0 takes the C locale's own date format.
    const Case cases[] = {
        {1, "%m/%d/%Y", '/'}, {2, "%d-%m-%Y", '-'}, {3, "%Y-%m-%d", '-'}, {4, "%d.%m.%Y", '.'},
        {5, "%Y.%m.%d", '.'}, {6, "%Y/%m/%d", '/'}, {7, "%d/%m/%Y", '/'}, {8, "%d/%m/%Y", '/'},
        {0, "%m/%d/%y", '/'},  // the C locale's own D_FMT passes the check
    };
    for (const Case& c : cases) {
        char* sep = setDateFmt(c.number);
        EXPECT_EQ(sep, &date_sep);
        EXPECT_STREQ(date_fmt_str, c.pattern) << c.number;
        EXPECT_EQ(date_sep, c.sep) << c.number;
    }
}

TEST_F(LocaleTest, TimeFormatsAndDesignators) {
    struct Case {
        int number;
        const char* pattern;
        const char* am;
        const char* pm;
    };
    // Format 4 is set twice to show that repeating it changes nothing. The designators are AM and
    // PM only for 4 and 0, and format 9 gives the 12-hour pattern with none.
    const Case cases[] = {
        {4, "%I:%M:%S%p", "AM", "PM"}, {1, "%H:%M:%S", "", ""}, {2, "%H,%M,%S", "", ""},
        {3, "%H.%M.%S", "", ""},       {4, "%I:%M:%S%p", "AM", "PM"},
        {9, "%I:%M:%S%p", "", ""},     {0, "%H:%M:%S", "AM", "PM"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(setTimeFmt(c.number), &time_sep);
        EXPECT_STREQ(time_fmt_str, c.pattern) << c.number;
        EXPECT_STREQ(am_str, c.am) << c.number;
        EXPECT_STREQ(pm_str, c.pm) << c.number;
        // The separator is always the pattern's third character, for example ',' for %H,%M,%S.
        EXPECT_EQ(time_sep, time_fmt_str[2]);
    }
}

TEST_F(LocaleTest, NumberFormats) {
    struct Case {
        int number;
        char thousands;
        char decimal;
    };
    // 0 and 7 give the same separators as 1.
    const Case cases[] = {{1, ',', '.'}, {2, ',', ','}, {3, ' ', ','}, {4, ' ', '.'},
                          {5, '.', ','}, {6, '\'', ','}, {0, ',', '.'}, {7, ',', '.'}};
    for (const Case& c : cases) {
        EXPECT_EQ(setNumberFmt(c.number), &subsecond_sep);
        EXPECT_EQ(thousand_sep, c.thousands) << c.number;
        EXPECT_EQ(decimal_sep, c.decimal) << c.number;
        // The subsecond separator follows the decimal separator, as CodeSetIsNormalised also
        // checks.
        EXPECT_EQ(subsecond_sep, c.decimal) << c.number;
    }
}

}  // namespace
