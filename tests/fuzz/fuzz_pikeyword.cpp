// Fuzz target: the plug-in's reading of its preferences, as root reads them from the mail
// user's file. The input is the file's content; it is read through the bound and searched for
// both keywords, with a value buffer of the plug-in's size and with one of a few bytes. Checks:
// the answers are 0, 1 or 419; a value is terminated within its buffer and holds no line end;
// a value that fits the small buffer is the one the large buffer got; a second search after a
// rewind gives the same answer.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "piadapter/pikeyword.h"

namespace {

struct Found {
    int rc;
    std::string value;
};

Found search(FILE* prefs, const char* keyword, size_t minLength, size_t size) {
    char value[1000 + 8];
    memset(value, 'Z', sizeof value);
    rewind(prefs);
    const int rc = piReadKeyword(prefs, keyword, minLength, value, size);
    if (rc != 0 && rc != 1 && rc != 419) abort();
    for (size_t idx = size; idx < sizeof value; ++idx)
        if (value[idx] != 'Z') abort();  // wrote past the buffer
    const size_t length = strnlen(value, size);
    if (length >= size) abort();  // not terminated
    if (rc != 0 && length != 0) abort();
    if (memchr(value, '\n', length) != nullptr) abort();
    return {rc, std::string(value, length)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    const int fd = memfd_create("prefs", 0);
    if (fd < 0) return 0;
    if (write(fd, data, size) != static_cast<ssize_t>(size) || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return 0;
    }
    FILE* prefs = piBoundedPreferences(fd);
    close(fd);
    if (prefs == nullptr) abort();  // far below the bound: always read
    const struct {
        const char* keyword;
        size_t minLength;
    } keywords[] = {{"KYVINSTALLPATH", strlen("KYVI")}, {"TELVAINIPATH", strlen("TELVAI")}};
    for (const auto& keyword : keywords) {
        const Found large = search(prefs, keyword.keyword, keyword.minLength, 1000);
        const Found small = search(prefs, keyword.keyword, keyword.minLength, 8);
        const Found again = search(prefs, keyword.keyword, keyword.minLength, 1000);
        if (again.rc != large.rc || again.value != large.value) abort();
        if (small.rc == 0 && (large.rc != 0 || small.value != large.value)) abort();
        if (large.rc == 1 && small.rc != 1) abort();
    }
    fclose(prefs);
    return 0;
}
