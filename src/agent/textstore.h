// Agent framework: a text file held in memory as a list of lines (TextStoreClass), and the
// keyword/value store over it (DcgBaseDataServer) that the preferences file uses.
//
// Lines are kept whole, however long: a file is never split into more lines than it had.
// Neither class is thread-safe (even reads move the cached position).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>

// One line: an owned copy of its text without the line end, and the next line.
class TextLineClass {
public:
    explicit TextLineClass(const char* text);
    ~TextLineClass();
    TextLineClass(const TextLineClass&) = delete;
    TextLineClass& operator=(const TextLineClass&) = delete;

    // Replaces the text with a copy (null means empty). False when out of memory; the old
    // text then stays.
    bool setText(const char* text);

    char* text;
    TextLineClass* next;
};

// The most a text file may hold to be loaded: the system's text files (preferences, database
// links) are small, and a larger one is never read into memory whole.
constexpr size_t kTextStoreMaxBytes = 1024 * 1024;

// The line list, numbered from 0. Owns its lines.
class TextStoreClass {
public:
    TextStoreClass();
    // As TextStoreClass() followed by loadFromFile(path).
    explicit TextStoreClass(const char* path);
    ~TextStoreClass();
    TextStoreClass(const TextStoreClass&) = delete;
    TextStoreClass& operator=(const TextStoreClass&) = delete;

    int getNumberOfLines() const { return lineCount; }
    // The text of line n (owned by the line; valid until it is changed or deleted), or
    // null when n is out of range.
    char* getLine(int n);
    // Out-of-range n does nothing in each of these.
    void changeLine(int n, const char* text);
    // n < 0 does nothing; n beyond the end appends.
    void insertLine(int n, const char* text);
    void addLine(const char* text);
    void deleteLine(int n);
    void deleteAllLines();
    void clearAccess();
    void setAccess(TextLineClass* line, int n);
    // Appends the file's lines (line ends and carriage returns stripped; empty lines kept;
    // long lines whole). Only a regular file of at most kTextStoreMaxBytes is read: its
    // opening never waits (a FIFO or device is refused, see pkOpenRegular). A file that is not
    // read loads nothing (trace only). Returns, and keeps for getLoadError, 0 (read, or no
    // such file), ENXIO (not a regular file), EFBIG (larger than kTextStoreMaxBytes) or the
    // open's error number.
    int loadFromFile(const char* path);
    // The same from an open stream, read from its current position to its end: 0, or EFBIG
    // when more than kTextStoreMaxBytes follow (then none of its lines are kept).
    int loadFromStream(FILE* stream);
    // The result of the last load (0 before any).
    int getLoadError() const { return loadError; }
    // The status of the file the last loadFromFile opened (through the descriptor it read,
    // also of a file too large to be read) into *status: true; false when it opened none.
    bool getLoadedFile(struct stat* status) const {
        if (loadedFile && status != nullptr) *status = loadedStatus;
        return loadedFile;
    }
    // Writes every line followed by "\n" as the file's new contents, replacing it as a shared
    // file (common/unx/sharedfile.h: a temporary file renamed into place, a link's target
    // updated, in place where the folder takes no new file). 0; 406 when the path is null or
    // the file cannot be written; 411 when a write fails; 104 when the file is a link to
    // nothing.
    int saveToFile(const char* path);
    // Writes every line to an open stream; 0, or 411 when a write fails.
    int saveToStream(FILE* stream);
    // Diagnostic listing on standard error.
    void print();

private:
    TextLineClass* lineAt(int n);

    TextLineClass* head;
    TextLineClass* tail;
    TextLineClass* cachedLine;
    int lineCount;
    int cachedIndex;
    int loadError = 0;
    bool loadedFile = false;
    struct stat loadedStatus {};
};

// Size of the value buffers that callers hand to the getters: values are copied up to
// kDataServerValueSize - 1 characters.
constexpr size_t kDataServerValueSize = 2304;

// Keyword/value store over a TextStoreClass. A line is blanks, a keyword, any mix of
// blanks and "=", then the value; a keyword is found by abbreviation (its leading run of
// capitals and digits is the shortest form the file may use, any case), and the last
// matching line wins. Written lines read: keyword, five blanks, value.
class DcgBaseDataServer {
public:
    // Loads the named file (null: an empty store without a file name).
    explicit DcgBaseDataServer(const char* fileName);
    // Keeps fileName but loads the lines from an open stream (for a caller that holds a
    // record lock on the file: closing any other descriptor of it would drop that lock).
    DcgBaseDataServer(const char* fileName, FILE* stream);
    ~DcgBaseDataServer();
    DcgBaseDataServer(const DcgBaseDataServer&) = delete;
    DcgBaseDataServer& operator=(const DcgBaseDataServer&) = delete;

    int isLoaded() const { return loaded; }
    int isDirty() const { return dirty; }
    int getLineCount();
    char* getOneLine(int n);

    // The value of the last line that matches key (a pointer into the line), and its line
    // number in *index (-1 when none); null when absent.
    char* locateLine(const char* key, int* index);
    // The same over lines 0 .. limit-1.
    char* locateNextLine(const char* key, int* index, int limit);
    char* searchLine(const char* key, int* index, int keyLength, int limit);

    // Copies the value (at most kDataServerValueSize - 1 characters) into out: 1, or 0
    // when the key is absent or a pointer is null.
    int getString(const char* key, char* out);
    int getString(const char* key, char* out, int* index);
    // The value when present and not empty, else the default: 1 (0 for a null key or out).
    int getString(const char* key, const char* defaultValue, char* out);
    int getNextString(const char* key, char* out, int* index, int limit);
    // Replaces the key's (last) line with "key     value", or appends it: 1; 0 with
    // nothing changed for a null pointer, or when key and value exceed 500 characters.
    int setString(const char* key, const char* value);
    int setInt(const char* key, int value);
    int setDouble(const char* key, double value);
    // The value as a decimal integer: 1, or 0 when absent.
    int getInt(const char* key, int* out);
    // When absent: *out = defaultValue and 0.
    int getInt(const char* key, int* out, int defaultValue);
    // As above, and a value outside [low, high] is clamped to the bound it crossed.
    int getInt(const char* key, int* out, int defaultValue, int low, int high);
    int getDouble(const char* key, double* out);
    // Deletes the key's (last) line: 1 (0 for a null key).
    int cgDeleteItem(const char* key);
    // Writes the store to path when something changed (dirty is cleared whatever the
    // outcome): 0, 406 or 411.
    int saveAllData(const char* path);
    int saveAllData();
    // Marks the copy in memory as saved, for a caller that wrote it by other means (the
    // preferences write the file under its lock), so a later saveAllData writes nothing.
    void markSaved() { dirty = 0; }

    // The line store (owned by this object).
    TextStoreClass* getStore() { return store; }

private:
    int copyValue(const char* value, char* out);

    TextStoreClass* store;
    int loaded;
    int dirty;
    char* fileName;
    char separator[8];
};
