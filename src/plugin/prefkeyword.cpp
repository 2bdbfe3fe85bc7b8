// Keyword lookup in the preferences file, as the plug-in reads its installation and ini paths.
#include "plugin/prefkeyword.h"

#include <cctype>
#include <cstring>

#include "common/ut/bounded.h"

namespace {

// Only space and tab count as blanks here; the line ends are tested on their own where they
// matter.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool prefKeywordMatches(const char* line, const char* keyword, const char* shortest) {
    while (isBlank(*line)) ++line;
    size_t length = 0;
    while (line[length] != '\0' && !isBlank(line[length]) && line[length] != '=' && line[length] != '\n' &&
           line[length] != '\r')
        ++length;
    // keyword must be in upper case, since each character of the line is raised with toupper
    // before the compare. With keyword "PATH" and shortest "PA", "pat" (length 3) matches, while
    // "p" (1) is too short and "paths" (5) is too long.
    if (length < strlen(shortest) || length > strlen(keyword)) return false;
    for (size_t pos = 0; pos < length; ++pos)
        if (toupper(static_cast<unsigned char>(line[pos])) != keyword[pos]) return false;
    return true;
}

bool prefFindKeyword(FILE* file, const char* keyword, const char* shortest, char* value, size_t size) {
    char line[1000];
    while (fgets(line, sizeof line, file) != nullptr) {
        const size_t got = strlen(line);
        // A line that filled the buffer without a newline was cut, unless the file ends there,
        // because the last line of a file may lack its newline.
        const bool wholeLine = got == 0 || line[got - 1] == '\n' || feof(file);
        if (prefKeywordMatches(line, keyword, shortest)) {
            const char* start = line;
            while (isBlank(*start)) ++start;
            while (*start != '\0' && !isBlank(*start) && *start != '=' && *start != '\n') ++start;
            while (isBlank(*start) || *start == '=') ++start;
            size_t length = strlen(start);
            while (length > 0 && (isBlank(start[length - 1]) || start[length - 1] == '\n' || start[length - 1] == '\r'))
                --length;
            // start lies inside line, so length stays below sizeof line and the copy plus its
            // terminator always fits text; utCopy then cuts it to size.
            char text[sizeof line];
            memcpy(text, start, length);
            text[length] = '\0';
            utCopy(value, size, text);
            return true;
        }
        // The rest of a line longer than the buffer is not a line of its own.
        if (!wholeLine) {
            int c;
            while ((c = fgetc(file)) != EOF && c != '\n') {
            }
        }
    }
    return false;
}
