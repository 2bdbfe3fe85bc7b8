// Agent framework: text-line store and keyword/value store (see textstore.h).
#include "agent/textstore.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/optsupport.h"
#include "common/mem/pkmem.h"
#include "common/unx/pkfile.h"
#include "common/unx/sharedfile.h"
#include "common/ut/rc.h"
#include "common/ut/str.h"

namespace {

// A copy of text (null reads as empty) from the agent allocator; release with release().
char* duplicate(const char* text) {
    // Null reads as empty, so every line owns a real string, possibly "", and callers only need to
    // check for a null copy, which means the allocation failed.
    if (text == nullptr) text = "";
    size_t length = strlen(text);
    // The length plus one takes the terminator along; a null result from agtMalloc is passed back
    // so callers can tell out-of-memory apart.
    char* copy = static_cast<char*>(agtMalloc(__FILE__, __LINE__, length + 1));
    if (copy != nullptr) memcpy(copy, text, length + 1);
    return copy;
}

void release(char*& text) {
    // agtFree is handed the address of a void* variable, so the pointer is copied into one first;
    // text is set to null afterwards so a later release sees nothing to free.
    void* block = text;
    agtFree(&block, __FILE__, __LINE__);
    text = nullptr;
}

// Keyword and value scanning both use this one blank test, so what counts as a separator is
// whatever IsSpace accepts.
bool isBlank(char character) { return IsSpace(character); }

}  // namespace

// ---- TextLineClass ----------------------------------------------------------------------

TextLineClass::TextLineClass(const char* initial) : text(duplicate(initial)), next(nullptr) {}

// Only this line's own text is freed; next is not followed, so deleting one line never deletes the
// rest of the list.
TextLineClass::~TextLineClass() { release(text); }

bool TextLineClass::setText(const char* newText) {
    // The copy is made before the old text is released, so a failed allocation leaves the line as
    // it was.
    char* copy = duplicate(newText);
    if (copy == nullptr) return false;
    release(text);
    text = copy;
    return true;
}

// ---- TextStoreClass ---------------------------------------------------------------------

TextStoreClass::TextStoreClass()
    : head(nullptr), tail(nullptr), cachedLine(nullptr), lineCount(0), cachedIndex(-1) {}

TextStoreClass::TextStoreClass(const char* path) : TextStoreClass() { loadFromFile(path); }

TextStoreClass::~TextStoreClass() { deleteAllLines(); }

// Must run whenever the list's shape changes: the cached line could be freed, or its number could
// shift.
void TextStoreClass::clearAccess() {
    cachedLine = nullptr;
    cachedIndex = -1;
}

void TextStoreClass::setAccess(TextLineClass* line, int n) {
    cachedLine = line;
    cachedIndex = n;
}

// Walks from the head, or from the cached line when that sits at or before n. With the cache at 5,
// asking for 7 takes two steps, while asking for 3 starts again from the head; reading lines in
// order, as searchLine does, costs one step each.
TextLineClass* TextStoreClass::lineAt(int n) {
    if (n < 0 || n >= lineCount) return nullptr;
    TextLineClass* line = head;
    int position = 0;
    if (cachedLine != nullptr && cachedIndex >= 0 && cachedIndex <= n) {
        line = cachedLine;
        position = cachedIndex;
    }
    while (position < n && line != nullptr) {
        line = line->next;
        position++;
    }
    // The cache moves to the line just found so the next call can start from here.
    if (line != nullptr) setAccess(line, n);
    return line;
}

char* TextStoreClass::getLine(int n) {
    TextLineClass* line = lineAt(n);
    return line != nullptr ? line->text : nullptr;
}

// The cache is kept: the line stays the same node at the same number, only its text changes.
void TextStoreClass::changeLine(int n, const char* text) {
    TextLineClass* line = lineAt(n);
    if (line != nullptr) line->setText(text);
}

// The cache is cleared before anything else; a failed allocation of the node or of its text copy
// drops the line without a trace or a return code.
void TextStoreClass::insertLine(int n, const char* text) {
    if (n < 0) return;
    clearAccess();
    TextLineClass* line = new (std::nothrow) TextLineClass(text);
    if (line == nullptr || line->text == nullptr) {
        delete line;
        return;
    }
    // In an empty list the line becomes head and tail whatever n is.
    if (head == nullptr) {
        head = tail = line;
    } else if (n == 0) {
        line->next = head;
        head = line;
    } else if (n >= lineCount) {
        tail->next = line;
        tail = line;
    } else {
        TextLineClass* before = head;
        for (int position = 0; position < n - 1; position++) before = before->next;
        line->next = before->next;
        before->next = line;
    }
    lineCount++;
}

void TextStoreClass::addLine(const char* text) { insertLine(lineCount, text); }

void TextStoreClass::deleteLine(int n) {
    if (n < 0 || n >= lineCount) return;
    clearAccess();
    // The walk keeps the line before the one deleted; a null before means the head itself goes.
    TextLineClass* before = nullptr;
    TextLineClass* line = head;
    for (int position = 0; position < n; position++) {
        before = line;
        line = line->next;
    }
    if (before == nullptr) head = line->next;
    else before->next = line->next;
    // Deleting the last line makes its predecessor the tail, or null when it was the only line.
    if (tail == line) tail = before;
    delete line;
    lineCount--;
}

void TextStoreClass::deleteAllLines() {
    while (head != nullptr) {
        TextLineClass* next = head->next;
        delete head;
        head = next;
    }
    tail = nullptr;
    lineCount = 0;
    clearAccess();
}

int TextStoreClass::loadFromFile(const char* path) {
    // Lines are appended to any already held; loadedFile is reset first so getLoadedFile reports
    // false for a null path or a failed open.
    loadedFile = false;
    if (path == nullptr) return loadError = 0;
    clearAccess();
    const int fd = pkOpenRegular(path, O_RDONLY, 0);
    if (fd < 0) {
        const int error = errno;
        AGT_TRACE(TR_CONFIG, "Error opening file %s\n", path);
        // A missing file counts as an empty one (0); any other open error is kept.
        return loadError = error == ENOENT ? 0 : error;
    }
    struct stat status;
    loadedFile = fstat(fd, &status) == 0;
    if (loadedFile) loadedStatus = status;
    // A failed fstat takes the same path as a file that is too large and returns EFBIG.
    if (!loadedFile || static_cast<uint64_t>(status.st_size) > kTextStoreMaxBytes) {
        AGT_TRACE(TR_CONFIG, "File %s is larger than %zu bytes: not read\n", path, kTextStoreMaxBytes);
        close(fd);
        return loadError = EFBIG;
    }
    FILE* stream = fdopen(fd, "r");
    // On failure the descriptor is closed here; on success the stream owns it and fclose closes
    // both.
    if (stream == nullptr) {
        const int error = errno;
        close(fd);
        return loadError = error;
    }
    // The file may have grown since: the stream's own limit holds then.
    loadFromStream(stream);
    fclose(stream);
    return loadError;
}

int TextStoreClass::loadFromStream(FILE* stream) {
    clearAccess();
    // The lines are gathered first and kept only when the whole text is within the limit, so
    // even a line without end never takes more than the limit.
    std::vector<std::string> lines;
    std::string line;
    bool lineOpen = false;
    size_t total = 0;
    for (int ch; (ch = getc(stream)) != EOF;) {
        // Every byte counts, line ends included: with the limit at 1048576, reading byte 1048577
        // returns EFBIG before any gathered line reaches the store.
        if (++total > kTextStoreMaxBytes) {
            AGT_TRACE(TR_CONFIG, "More than %zu bytes of text: nothing read\n", kTextStoreMaxBytes);
            return loadError = EFBIG;
        }
        if (ch == '\n') {
            lines.push_back(line);
            line.clear();
            lineOpen = false;
        } else {
            line.push_back(static_cast<char>(ch));
            lineOpen = true;
        }
    }
    // A last line without a line end is still kept, while a text ending in "\n" gives no extra
    // empty line: "a\nb" loads two lines, "a\n" loads one.
    if (lineOpen) lines.push_back(line);
    for (std::string& text : lines) {
        while (!text.empty() && text.back() == '\r') text.pop_back();
        addLine(text.c_str());
    }
    return loadError = 0;
}

int TextStoreClass::saveToStream(FILE* stream) {
    for (TextLineClass* line = head; line != nullptr; line = line->next) {
        // Stops at the first failed write; earlier lines may already be in the stream.
        if (fprintf(stream, "%s\n", line->text != nullptr ? line->text : "") < 0) return RC_FILE_WRITE_FAILED;
    }
    return RC_OK;
}

int TextStoreClass::saveToFile(const char* path) {
    if (path == nullptr) {
        AGT_TRACE(TR_CONFIG, "Error opening file %s\n", "<NULL>");
        return RC_OPEN_WRITE_FAILED;
    }
    SharedFileReplace how;
    // Open failures and a link to nothing keep their own codes; every other failure becomes
    // RC_FILE_WRITE_FAILED.
    how.inPlaceFallback = true;
    int rc = replaceSharedFileWith(path, how, [this](FILE* out) { return saveToStream(out); });
    if (rc == RC_OPEN_WRITE_FAILED) {
        AGT_TRACE(TR_CONFIG, "Error opening file %s\n", path);
    } else if (rc != RC_OK) {
        AGT_TRACE(TR_CONFIG, "Error writing file %s\n", path);
        if (rc != RC_LINK_TARGET_MISSING) rc = RC_FILE_WRITE_FAILED;
    }
    return rc;
}

void TextStoreClass::print() {
    fprintf(stderr, "Number of lines = %d\n", lineCount);
    int number = 0;
    for (TextLineClass* line = head; line != nullptr; line = line->next, number++) {
        if (line->text != nullptr) fprintf(stderr, "%6d:<%s>\n", number, line->text);
        else fprintf(stderr, "%6d:(NULL)\n", number);
    }
}

// ---- DcgBaseDataServer ------------------------------------------------------------------

DcgBaseDataServer::DcgBaseDataServer(const char* name) : store(nullptr), loaded(0), dirty(0), fileName(nullptr) {
    // Five blanks, written between keyword and value by setString.
    snprintf(separator, sizeof separator, "%s", "     ");
    if (name != nullptr) {
        fileName = duplicate(name);
        store = new (std::nothrow) TextStoreClass(name);
        // Loaded only when the file gave at least one line, so a missing or empty file reads as
        // not loaded; a failed allocation leaves store null, which every method here checks.
        loaded = (store != nullptr && store->getNumberOfLines() > 0) ? 1 : 0;
    } else {
        store = new (std::nothrow) TextStoreClass();
    }
}

DcgBaseDataServer::DcgBaseDataServer(const char* name, FILE* stream)
    : store(nullptr), loaded(0), dirty(0), fileName(nullptr) {
    snprintf(separator, sizeof separator, "%s", "     ");
    if (name != nullptr) fileName = duplicate(name);
    store = new (std::nothrow) TextStoreClass();
    if (store != nullptr && stream != nullptr) store->loadFromStream(stream);
    loaded = (store != nullptr && store->getNumberOfLines() > 0) ? 1 : 0;
}

DcgBaseDataServer::~DcgBaseDataServer() {
    delete store;
    release(fileName);
}

int DcgBaseDataServer::getLineCount() { return store != nullptr ? store->getNumberOfLines() : 0; }

char* DcgBaseDataServer::getOneLine(int n) { return store != nullptr ? store->getLine(n) : nullptr; }

char* DcgBaseDataServer::locateLine(const char* key, int* index) {
    return locateNextLine(key, index, getLineCount());
}

char* DcgBaseDataServer::locateNextLine(const char* key, int* index, int limit) {
    // *index is set to -1 first, so every early return leaves it at -1.
    if (index != nullptr) *index = -1;
    if (store == nullptr || key == nullptr || key[0] == '\0' || store->getNumberOfLines() == 0 || limit <= 0) {
        return nullptr;
    }
    return searchLine(key, index, static_cast<int>(strlen(key)), limit);
}

char* DcgBaseDataServer::searchLine(const char* key, int* index, int keyLength, int limit) {
    if (store == nullptr || key == nullptr) return nullptr;
    int minimum = 0;
    while (minimum < keyLength && (IsUpper(key[minimum]) || IsDigit(key[minimum]))) minimum++;
    char upperKey[64];
    // The key must be 1 to 63 characters to fit the 64-byte upper-case copy; a longer key finds
    // nothing.
    if (keyLength <= 0 || static_cast<size_t>(keyLength) >= sizeof upperKey) return nullptr;
    memcpy(upperKey, key, static_cast<size_t>(keyLength));
    upperKey[keyLength] = '\0';
    StrUpper(upperKey);

    char* found = nullptr;
    if (limit > store->getNumberOfLines()) limit = store->getNumberOfLines();
    // The loop does not stop at a match, so the last matching line within the limit wins.
    for (int lineIdx = 0; lineIdx < limit; lineIdx++) {
        char* text = store->getLine(lineIdx);
        if (text == nullptr) continue;
        char* word = text;
        while (*word != '\0' && isBlank(*word)) word++;
        int wordLength = 0;
        while (word[wordLength] != '\0' && !isBlank(word[wordLength]) && word[wordLength] != '=') wordLength++;
        if (wordLength < minimum || wordLength > keyLength || wordLength == 0) continue;
        bool same = true;
        for (int pos = 0; pos < wordLength && same; pos++) {
            same = ToUpper(word[pos]) == upperKey[pos];
        }
        if (!same) continue;
        char* value = word + wordLength;
        while (*value != '\0' && (isBlank(*value) || *value == '=')) value++;
        size_t valueLength = strlen(value);
        while (valueLength > 0 && isBlank(value[valueLength - 1])) value[--valueLength] = '\0';
        found = value;
        if (index != nullptr) *index = lineIdx;
    }
    return found;
}

int DcgBaseDataServer::copyValue(const char* value, char* out) {
    // out must hold kDataServerValueSize bytes; a longer value is cut to fit.
    snprintf(out, kDataServerValueSize, "%s", value);
    return 1;
}

int DcgBaseDataServer::getString(const char* key, char* out) { return getString(key, out, static_cast<int*>(nullptr)); }

int DcgBaseDataServer::getString(const char* key, char* out, int* index) {
    return getNextString(key, out, index, getLineCount());
}

int DcgBaseDataServer::getString(const char* key, const char* defaultValue, char* out) {
    if (key == nullptr || out == nullptr) return 0;
    const char* value = locateLine(key, nullptr);
    // An empty value counts as absent; a null default gives "".
    if (value == nullptr || value[0] == '\0') value = defaultValue != nullptr ? defaultValue : "";
    return copyValue(value, out);
}

int DcgBaseDataServer::getNextString(const char* key, char* out, int* index, int limit) {
    if (key == nullptr || out == nullptr) return 0;
    const char* value = locateNextLine(key, index, limit);
    if (value == nullptr) return 0;
    return copyValue(value, out);
}

int DcgBaseDataServer::setString(const char* key, const char* value) {
    if (key == nullptr || value == nullptr || store == nullptr) return 0;
    // 500 characters plus the five-blank separator plus the terminator is 506, within the 520-byte
    // line.
    if (strlen(key) + strlen(value) > 500) return 0;
    char line[520];
    snprintf(line, sizeof line, "%s%s%s", key, separator, value);
    int index = -1;
    // The search goes by abbreviation, so setting "MAXSessions" replaces a line written as "maxs";
    // the new line carries key as given.
    locateLine(key, &index);
    if (index >= 0) store->changeLine(index, line);
    else store->addLine(line);
    // dirty is set even when the new line equals the old one.
    dirty = 1;
    return 1;
}

int DcgBaseDataServer::setInt(const char* key, int value) {
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    return setString(key, text);
}

int DcgBaseDataServer::setDouble(const char* key, double value) {
    char text[40];
    // %g keeps six significant digits: 1234567.0 is stored as 1.23457e+06 and reads back as
    // 1234570.
    snprintf(text, sizeof text, "%g", value);
    return setString(key, text);
}

int DcgBaseDataServer::getInt(const char* key, int* out) {
    const char* value = locateLine(key, nullptr);
    if (value == nullptr || out == nullptr) return 0;
    *out = static_cast<int>(StrToL(value, nullptr, 10));
    return 1;
}

int DcgBaseDataServer::getInt(const char* key, int* out, int defaultValue) {
    if (out == nullptr) return 0;
    if (getInt(key, out) == 1) return 1;
    *out = defaultValue;
    return 0;
}

int DcgBaseDataServer::getInt(const char* key, int* out, int defaultValue, int low, int high) {
    // Only a found value is clamped; when the key is absent the default stands as given and 0 is
    // returned.
    if (getInt(key, out, defaultValue) == 0) return 0;
    if (*out < low) *out = low;
    else if (*out > high) *out = high;
    return 1;
}

int DcgBaseDataServer::getDouble(const char* key, double* out) {
    const char* value = locateLine(key, nullptr);
    if (value == nullptr || out == nullptr) return 0;
    *out = StrToD(value, nullptr);
    return 1;
}

int DcgBaseDataServer::cgDeleteItem(const char* key) {
    if (key == nullptr) return 0;
    int index = -1;
    locateLine(key, &index);
    if (index >= 0 && store != nullptr) {
        store->deleteLine(index);
        dirty = 1;
    }
    // Returns 1 whether or not a line was deleted.
    return 1;
}

int DcgBaseDataServer::saveAllData(const char* path) {
    if (dirty == 0) return RC_OK;
    // dirty is cleared before the write, so a failed save is not repeated by a later call.
    dirty = 0;
    if (store == nullptr) return RC_OK;
    return store->saveToFile(path);
}

int DcgBaseDataServer::saveAllData() {
    // A store built without a file name never writes through this overload.
    if (dirty == 1 && fileName != nullptr) return saveAllData(fileName);
    return RC_OK;
}
