// Process locale set-up and the selection of date, time and number formats.
#include "common/nls/locale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <strings.h>

#include "common/ut/bounded.h"

// Each name holds NLS_NAME_SIZE bytes and is written only by psEnvInit through utCopy with its own
// size; nlsSetProcessLanguage in the message code also rewrites qrtLocale.
char Locale[NLS_NAME_SIZE];
char Language[NLS_NAME_SIZE];
char CodePage[NLS_NAME_SIZE];
char qrtLocale[NLS_NAME_SIZE];

// These are start-up defaults. psEnvInit and setNumberFmt replace them with the locale's
// separators or with a chosen number format, and subsecond_sep is set to decimal_sep each time.
char thousand_sep = ',';
char decimal_sep = '.';
char subsecond_sep = '.';

// A format number of 0 selects the locale's own pattern or separators. setDateFmt, setTimeFmt and
// setNumberFmt read these values, and their int overloads store them first.
unsigned date_fmt = 0;
unsigned time_fmt = 0;
unsigned number_fmt = 0;

// The initial patterns are those of format 1, so date_sep '/' and time_sep ':' already match them
// before any set call runs.
char date_fmt_str[12] = "%m/%d/%Y";
char time_fmt_str[12] = "%H:%M:%S";
char am_str[6];
char pm_str[6];
char date_sep = '/';
char time_sep = ':';

int logMsgCodepage = 0;
int msgReposCodepage = 1;
int displayCodepage = 0;

namespace {

// This list is compared without regard to case, so ja_JP produced by the alias table still matches
// the entry Ja_JP and is kept in qrtLocale.
const char* const kSupportedLanguages[] = {"en_US", "cs_CZ", "de_DE", "es_ES", "fr_FR",
                                           "hu_HU", "it_IT", "pl_PL", "pt_BR", "ru_RU",
                                           "zh_CN", "zh_TW", "ko_KR", "Ja_JP"};

// This list is compared with exact case, so only a Language written wholly in capitals, such as
// EN_US, matches and forces CodePage to UTF-8.
const char* const kCapitalLanguages[] = {"CS_CZ", "EN_US", "DE_DE", "ES_ES", "FR_FR",
                                         "HU_HU", "IT_IT", "PL_PL", "PT_BR", "RU_RU",
                                         "ZH_CN", "ZH_TW", "KO_KR", "JA_JP"};

struct Alias {
    const char* name;
    const char* language;
};
// The whole Language value is replaced before the supported-language check. For example
// LANG=japanese gives ja_JP, and C or POSIX give en_US.
const Alias kLanguageAliases[] = {{"C", "en_US"},      {"POSIX", "en_US"},  {"ja", "ja_JP"},
                                  {"japanese", "ja_JP"}, {"zh", "zh_CN"},   {"chinese", "zh_CN"},
                                  {"ko", "ko_KR"},     {"korean", "ko_KR"}, {"tchinese", "zh_TW"}};

// Indexed by date_fmt. Entry 0 is null because format 0 reads the locale's D_FMT instead and never
// indexes this table.
const char* const kDatePatterns[] = {nullptr,    "%m/%d/%Y", "%d-%m-%Y", "%Y-%m-%d",
                                     "%d.%m.%Y", "%Y.%m.%d", "%Y/%m/%d", "%d/%m/%Y"};
// Indexed by time_fmt. Only entry 4 uses %p, so setTimeFmt fills am_str and pm_str with AM and PM
// only for that number.
const char* const kTimePatterns[] = {nullptr, "%H:%M:%S", "%H,%M,%S", "%H.%M.%S", "%I:%M:%S%p"};

struct NumberSeps {
    char thousands;
    char decimal;
};
// Thousands and decimal separators indexed by number_fmt. Row 0 is never read, because format 0
// and out-of-range numbers take the locale's separators.
const NumberSeps kNumberSeps[] = {{0, 0},     {',', '.'}, {',', ','}, {' ', ','},
                                  {' ', '.'}, {'.', ','}, {'\'', ','}};

// nl_langinfo can return an empty text for a locale without a separator; the fallback is used
// then, as it is for null.
char firstCharOr(const char* text, char fallback) {
    return (text != nullptr && text[0] != 0) ? text[0] : fallback;
}

template <size_t N>
bool inList(const char* word, const char* const (&list)[N], bool ignoreCase) {
    for (const char* entry : list) {
        if ((ignoreCase ? strcasecmp(word, entry) : strcmp(word, entry)) == 0) return true;
    }
    return false;
}

// Reads a pattern as conversions of two characters, each followed by one separator, and
// hands each conversion letter to accept(letter, index); stops after maxConversions.
// Returns the number read, or -1 when the pattern is refused.
template <typename Accept>
int readConversions(const char* pattern, int maxConversions, Accept accept) {
    if (pattern == nullptr) return -1;
    size_t len = strlen(pattern);
    // Four conversions of three characters make at most 12 characters. A pattern that is empty,
    // longer than 14 or does not start with '%' is refused outright.
    if (len > 14 || len == 0 || pattern[0] != '%') return -1;
    int count = 0;
    size_t pos = 0;
    while (count < maxConversions && pos < len) {
        // The byte after each two-character conversion is passed over without being checked. For
        // "%m/%d/%Y" conversions are read at positions 0, 3 and 6, and a conversion cut off by the
        // end refuses the pattern.
        if (pattern[pos] != '%' || pos + 1 >= len) return -1;
        if (!accept(pattern[pos + 1], count)) return -1;
        count++;
        pos += 3;
    }
    return count;
}

}  // namespace

int nlsIsUsableDatePattern(const char* pattern) {
    int months = 0, days = 0, years = 0;
    // Month, day and year must each appear exactly once among the first three conversions.
    // "%d.%m.%y" passes; "%m/%m/%Y" is refused, and "%m/%d" fails because it yields only two
    // conversions.
    int count = readConversions(pattern, 3, [&](char letter, int) {
        switch (letter) {
            case 'm': return ++months <= 1;
            case 'd': return ++days <= 1;
            case 'y':
            case 'Y': return ++years <= 1;
            default: return false;
        }
    });
    return count == 3 ? 1 : 0;
}

int nlsIsUsableTimePattern(const char* pattern) {
    int hours = 0, minutes = 0, seconds = 0, designators = 0;
    bool twelveHour = false, twentyFour = false;
    int count = readConversions(pattern, 4, [&](char letter, int index) {
        switch (letter) {
            case 'H': twentyFour = true; return ++hours <= 1 && !twelveHour;
            case 'I': twelveHour = true; return ++hours <= 1 && !twentyFour;
            case 'M': return ++minutes <= 1;
            case 'S': return ++seconds <= 1;
            case 'p': return index == 3 && twelveHour && !twentyFour && ++designators == 1;
            default: return false;
        }
    });
    if (hours != 1) return 0;
    if (count == 3 && designators == 0) return 1;
    if (count == 4 && designators == 1) return 1;
    return 0;
}

// With mode 1 the process locale is taken from the environment before nl_langinfo is read; with
// any other mode the current locale is only queried.
int psEnvInit(int mode) {
    if (mode == 1) setlocale(LC_ALL, "");

    thousand_sep = firstCharOr(nl_langinfo(THOUSEP), ',');
    decimal_sep = firstCharOr(nl_langinfo(RADIXCHAR), '.');
    subsecond_sep = decimal_sep;

    // LANG wins; when it is unset or empty the LC_MESSAGES locale name is used, then C.
    // LANG=de_DE.UTF-8 gives Locale de_DE.UTF-8 and, after the cut at the dot, Language de_DE.
    const char* name = getenv("LANG");
    if (name == nullptr || name[0] == 0) name = setlocale(LC_MESSAGES, nullptr);
    if (name == nullptr || name[0] == 0) name = "C";
    utCopy(CodePage, sizeof CodePage, nl_langinfo(CODESET));
    utCopy(Locale, sizeof Locale, name);
    utCopy(Language, sizeof Language, name);
    char* dot = strchr(Language, '.');
    if (dot != nullptr) *dot = 0;

    for (const Alias& alias : kLanguageAliases) {
        if (strcmp(Language, alias.name) != 0) continue;
        bool posix = strcmp(alias.language, "en_US") == 0;
        utCopy(Language, sizeof Language, alias.language);
        // Only aliases that map to en_US (C and POSIX) switch character classification to en_US,
        // and only in mode 1.
        if (posix && mode == 1) setlocale(LC_CTYPE, "en_US");
        break;
    }

    // qrtLocale stays empty for a language outside the list. initMsgSys then picks the catalog
    // language from the LC_MESSAGES locale instead.
    qrtLocale[0] = 0;
    if (!inList(Language, kSupportedLanguages, true)) return 0;
    utCopy(qrtLocale, sizeof qrtLocale, Language);
    // The spelling UTF8 is normalised to UTF-8. Any other code set keeps the name nl_langinfo
    // gave, unless Language is written in capitals.
    if (strcmp(CodePage, "UTF-8") == 0 || strcmp(CodePage, "UTF8") == 0 ||
        inList(Language, kCapitalLanguages, false)) {
        utCopy(CodePage, sizeof CodePage, "UTF-8");
    }
    return 0;
}

char* setDateFmt() {
    // Format 0 takes the locale's D_FMT only when it passes nlsIsUsableDatePattern; otherwise it
    // falls back to the pattern of format 1.
    if (date_fmt == 0) {
        const char* own = nl_langinfo(D_FMT);
        utCopy(date_fmt_str, sizeof date_fmt_str,
               nlsIsUsableDatePattern(own) ? own : kDatePatterns[1]);
    } else if (date_fmt < sizeof kDatePatterns / sizeof kDatePatterns[0]) {
        utCopy(date_fmt_str, sizeof date_fmt_str, kDatePatterns[date_fmt]);
    }
    // The separator is the byte after the first two-character conversion, so "%d.%m.%Y" gives '.'.
    // It is recomputed even when an out-of-range number left the pattern unchanged.
    date_sep = date_fmt_str[2];
    return &date_sep;
}

char* setTimeFmt() {
    // Both texts are cleared first, so they end up set only for a usable locale pattern or for
    // format 4.
    am_str[0] = 0;
    pm_str[0] = 0;
    if (time_fmt == 0) {
        const char* own = nl_langinfo(T_FMT);
        if (nlsIsUsableTimePattern(own)) {
            utCopy(time_fmt_str, sizeof time_fmt_str, own);
            utCopy(am_str, sizeof am_str, nl_langinfo(AM_STR));
            utCopy(pm_str, sizeof pm_str, nl_langinfo(PM_STR));
        } else {
            utCopy(time_fmt_str, sizeof time_fmt_str, kTimePatterns[1]);
        }
    } else if (time_fmt < sizeof kTimePatterns / sizeof kTimePatterns[0]) {
        utCopy(time_fmt_str, sizeof time_fmt_str, kTimePatterns[time_fmt]);
        if (time_fmt == 4) {
            utCopy(am_str, sizeof am_str, "AM");
            utCopy(pm_str, sizeof pm_str, "PM");
        }
    }
    time_sep = time_fmt_str[2];
    return &time_sep;
}

char* setNumberFmt() {
    // Out-of-range numbers behave like 0 here and take the locale's separators, whereas the date
    // and time setters keep their previous pattern.
    if (number_fmt == 0 || number_fmt >= sizeof kNumberSeps / sizeof kNumberSeps[0]) {
        thousand_sep = firstCharOr(nl_langinfo(THOUSEP), ',');
        decimal_sep = firstCharOr(nl_langinfo(RADIXCHAR), '.');
    } else {
        thousand_sep = kNumberSeps[number_fmt].thousands;
        decimal_sep = kNumberSeps[number_fmt].decimal;
    }
    subsecond_sep = decimal_sep;
    return &subsecond_sep;
}

char* setDateFmt(int fmt) {
    // A negative fmt becomes a large unsigned value, so each setter treats it as out of range.
    date_fmt = static_cast<unsigned>(fmt);
    return setDateFmt();
}

char* setTimeFmt(int fmt) {
    time_fmt = static_cast<unsigned>(fmt);
    return setTimeFmt();
}

char* setNumberFmt(int fmt) {
    number_fmt = static_cast<unsigned>(fmt);
    return setNumberFmt();
}
