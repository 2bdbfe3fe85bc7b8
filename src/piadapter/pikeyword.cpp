// Request adapter: the preferences keyword rule (see pikeyword.h).
#include "piadapter/pikeyword.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "agent/textstore.h"
#include "common/unx/pkfile.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"

// Compilation fails if the plug-in's bound and the text store's bound ever differ, so both sides
// stop reading a preferences file at the same size.
static_assert(kPiPreferencesMaxBytes == kTextStoreMaxBytes, "the plug-in reads what the engine would read");

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// True when the line's keyword [begin, end) names keyword by the rule.
bool keywordMatches(const char* begin, const char* end, const char* keyword, size_t minLength) {
    // Example with keyword "TELVAINIPATH" and minLength 4: "telv" and "TelvaIni" match, "TEL" is
    // too short, and "TELVAINIPATHX" is longer than the keyword and fails. Only the line's
    // characters are uppercased, so keyword must be passed in upper case.
    const size_t length = static_cast<size_t>(end - begin);
    if (length < minLength || length > std::strlen(keyword)) return false;
    for (size_t charIdx = 0; charIdx < length; ++charIdx) {
        if (std::toupper(static_cast<unsigned char>(begin[charIdx])) != keyword[charIdx]) return false;
    }
    return true;
}

}  // namespace

int piReadKeyword(FILE* file, const char* keyword, size_t minLength, char* value, size_t size) {
    // Emptied first, so a no-match return and a too-long value both leave value empty (when size
    // is above zero).
    if (size > 0) value[0] = '\0';
    // The extra byte is for fgets' terminator, so a line of up to 999 characters is read in one
    // piece.
    char line[kPiKeywordLineSize + 1];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        char* cursor = line;
        while (isBlank(*cursor)) ++cursor;
        char* wordEnd = cursor;
        while (*wordEnd != '\0' && !isBlank(*wordEnd) && *wordEnd != '=' && *wordEnd != '\n' && *wordEnd != '\r')
            ++wordEnd;
        if (!keywordMatches(cursor, wordEnd, keyword, minLength)) continue;
        char* valueStart = wordEnd;
        while (isBlank(*valueStart) || *valueStart == '=') ++valueStart;
        size_t valueLength = std::strlen(valueStart);
        while (valueLength > 0 && (isBlank(valueStart[valueLength - 1]) || valueStart[valueLength - 1] == '\n' ||
                                   valueStart[valueLength - 1] == '\r'))
            --valueLength;
        // One byte is kept for the terminator. Example with size 8: a 7-character value fits; an
        // 8-character value returns RC_INTERNAL_ERROR.
        if (valueLength >= size) return RC_INTERNAL_ERROR;
        std::memcpy(value, valueStart, valueLength);
        value[valueLength] = '\0';
        return 0;
    }
    // Reached at end of stream, or when fgets fails, before any line matched.
    return 1;
}

FILE* piBoundedPreferences(int fd) {
    // One byte more than the bound tells a larger file.
    std::vector<char> text(kPiPreferencesMaxBytes + 1);
    size_t got = 0;
    // Reads until bound + 1 bytes are in or the file ends; short reads are simply continued.
    while (got < text.size()) {
        const ssize_t read = ::read(fd, text.data() + got, text.size() - got);
        // An interrupted read is retried rather than treated as failure.
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) return nullptr;
        if (read == 0) break;
        got += static_cast<size_t>(read);
    }
    // Example: a file of exactly 1048576 bytes gives got equal to the bound and passes; one byte
    // more fills the vector and fails with EFBIG.
    if (got > kPiPreferencesMaxBytes) {
        errno = EFBIG;
        return nullptr;
    }
    // A stream of its own over a copy (at least one byte of room: an empty file reads as empty).
    FILE* stream = fmemopen(nullptr, got + 1, "w+");
    if (stream == nullptr) return nullptr;
    // The flush moves the copied bytes into the memory buffer before rewind puts the position back
    // at the start for piReadKeyword.
    if (std::fwrite(text.data(), 1, got, stream) != got || std::fflush(stream) != 0) {
        // errno is saved because fclose may overwrite it before the caller sees the write's error.
        const int error = errno;
        std::fclose(stream);
        errno = error;
        return nullptr;
    }
    std::rewind(stream);
    return stream;
}

FILE* piOpenPreferences(const char* name) {
    const int fd = pkOpenRegular(name, O_RDONLY, 0);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "re");
    // No stream owns the descriptor when fdopen fails, so it is closed here.
    if (file == nullptr) close(fd);
    return file;
}
