// Message catalogs and message retrieval: the process's message object, the English and the
// local X/Open catalog, two small caches of parsed messages, and the formatting of a message
// with the caller's inserts (printf-style or in the catalog's own order).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <nl_types.h>

#include "common/unx/ownvariables.h"
#include "common/ut/trace.h"

// Holds the nested message mutex for a scope when it exists (between the first catalog open
// and nlterm). held() tells whether it was taken. Code that borrows the runtime's error-log
// object (the activity log) holds it while it opens or closes that object, so no message
// line is written to it half-closed.
class NlsLock {
public:
    NlsLock();
    ~NlsLock();
    NlsLock(const NlsLock&) = delete;
    NlsLock& operator=(const NlsLock&) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

// Sizes fixed by the message system.
enum : unsigned {
    NLS_WORK_SIZE = 4864,       // work buffer and insert-value area
    NLS_PRINTF_SIZE = 4861,     // one printf-form body
    NLS_SEGMENT_SIZE = 2303,    // one literal segment or wide value
    NLS_PATH_SIZE = 1280,       // catalog paths and repository names
    NLS_MAX_DIR_LEN = 1024,
    NLS_HELP_SIZE = 16,
    NLS_SEVERITIES = 9,
    NLS_MAX_INSERTS = 32,
    NLS_NO_SEVERITY = 255,
};

// Return codes of the message system.
enum : int { NLS_RC_CATALOG = 610, NLS_RC_OPEN_FAILED = 2 };

// Severities by letter: Z 0, T 1, R 2, K 3, I 4, W 5, E 6, S 7, L 8.
enum : unsigned char { NLS_SEV_WARNING = 5, NLS_SEV_ERROR = 6 };

// Default texts of the message system.
#define NLS_DEFAULT_REPOSITORY "qrtclientV3.cat"

// One parsed message in a cache ring. The text may hold zero bytes (inserted for the
// ordered form), so its length is kept beside it.
struct nlsMsg {
    nlsMsg* next;
    nlsMsg* prev;
    uint16_t number;
    uint8_t severity;
    char helpTopic[NLS_HELP_SIZE];
    uint32_t textLen;
    char text[1];  // textLen bytes and a terminating zero
};

typedef void (*nlsOutputFn)(char* text);

// The process's message object (one per copy of the runtime). All look-ups, cache changes
// and catalog opens happen under the nested message mutex.
struct nlsObject_t {
    nlsOutputFn output[NLS_SEVERITIES];
    char msgPrefix[4];
    nlsMsg* localCache;
    nlsMsg* englishCache;
    FILE* indexFiles[2];
    char* failedCatalog;
    char work[NLS_WORK_SIZE];
    uint32_t cacheLimit;
    nl_catd localCat;
    nl_catd englishCat;
    bool englishNext;
    bool initialised;
    char insertValues[NLS_WORK_SIZE];
    bool schedLineStart;
    cliType_t clientType;

    // Opens the catalogs (see nls.cpp). Returns 0 or 610. A catalog that cannot be opened is
    // told with KPX0102W on output callback 5, naming the last path tried, once per process and
    // path (see PK_CATALOG_WARNED_VARIABLE, ownvariables.h).
    int initMsgSys(const char* repository, const char* catFile, cliType_t type, unsigned cacheLimit,
                   const char* dir, char* localeOut, size_t localeOutSize);
    // Opens dir/lang/file (then the bare file, then a derived language) into handle; a dir
    // that ends with "/" is joined without a second one. Returns 0 or 2.
    int openCat(const char* dir, const char* lang, const char* file, nl_catd& handle);
    // Cached look-up; call with the message mutex held. The entry (owned by the cache) or null.
    nlsMsg* GetMsg(unsigned number);
    // Reads and parses one message; a new entry (owned by the caller) or null.
    nlsMsg* ReadMsg(unsigned number, int english);
    // Reader of an older indexed repository (never used on the catalog path): the 16-bit
    // big-endian index of message number at byte 62 + 2 * number of the English (english
    // non-zero) or local index file. Returns the index, 0 when it is zero or unreadable
    // (reported to output callback 6).
    unsigned ReadIndex(unsigned number, int english);
    // Closes the catalogs and destroys the message mutex. Returns 0.
    int termMsgSys();
    // Frees every entry of a ring.
    void FlushNLSCache(nlsMsg** ring);
    // Formats message number into a new text (caller frees with free()); severity to *sev.
    // Returns the length, 0 when there is no text.
    int nlVmessage(int number, char*& out, va_list args, unsigned char* sev);
    int nlVmessage(int number, wchar_t*& out, va_list args, unsigned char* sev);
};

// Growable result buffer of one formatted message.
class nlsBuffer {
public:
    enum { INIT_SIZE_KB = 4 };
    explicit nlsBuffer(unsigned sizeKB = INIT_SIZE_KB);
    virtual ~nlsBuffer();
    nlsBuffer(const nlsBuffer&) = delete;
    nlsBuffer& operator=(const nlsBuffer&) = delete;
    virtual bool isChar() const = 0;
    virtual void addToBuffer(const char* text, unsigned len) = 0;
    // Grows the data to hold need bytes; frees it and empties the buffer when that fails.
    void checkBuffer(size_t need);
    // checkBuffer, then false (the length set to 0) when the buffer has no data.
    bool roomFor(size_t need);
    char* getBuffer() const { return data_; }
    size_t getMsgLen() const { return len_; }

protected:
    char* data_;
    size_t sizeKB_;
    size_t len_;
};

class nlsCharBuffer : public nlsBuffer {
public:
    using nlsBuffer::nlsBuffer;
    bool isChar() const override { return true; }
    // Appends len bytes (0 = the whole text).
    void addToBuffer(const char* text, unsigned len) override;
    void addToBuffer(const wchar_t* text, unsigned len);
};

class nlsWcharBuffer : public nlsBuffer {
public:
    using nlsBuffer::nlsBuffer;
    bool isChar() const override { return false; }
    void addToBuffer(const char* text, unsigned len) override;
    void addToBuffer(const wchar_t* text, unsigned len);
    const wchar_t* getWide() const { return reinterpret_cast<const wchar_t*>(data_); }
};

// The message object. Creates it from nine output callbacks (null: all write to standard
// output) and a locale mode; the prefix becomes "KPX".
nlsObject_t* newNlsGlobalObject(nlsOutputFn* callbacks, int localeMode);
void destroyNlsGlobalObject();
nlsObject_t* getNlsGlobalObjectHandle();
void setNlsGlobalObjectMsgPrefix(const char* prefix);
void destroyNlsGlobalCache();
// The process language used for the local catalog ("" until the catalogs are opened).
const char* nlsProcessLanguage();
void nlsSetProcessLanguage(const char* lang);
// True while the message mutex exists (between nlinit and nlterm).
bool nlsMutexExists();

// Formatted message as a new text (caller frees); returns its length, 0 when there is none.
int nlvsprintf(char*& out, int number, va_list args);
int nlsprintf(char*& out, int number, ...);
int nlvsprintf(wchar_t*& out, int number, va_list args);
int nlsprintf(wchar_t*& out, int number, ...);
// The same, returning the text.
char* nlMessage(char*& out, int number, ...);
wchar_t* nlMessage(wchar_t*& out, int number, ...);
// The same from the English catalog.
int nlEngvsprintf(char*& out, int number, va_list args);
int nlEngsprintf(char*& out, int number, ...);
int nlEngvsprintf(wchar_t*& out, int number, va_list args);
int nlEngsprintf(wchar_t*& out, int number, ...);
// Copies the help topic of the message into out (at least NLS_HELP_SIZE bytes).
// Returns 0, or -1 when the message is missing or the system is not started.
int nlresponse(int number, char* out);
// The message with every insert replaced by "*", into out (outSize bytes).
int nlapimsg(int number, char* out, unsigned char english, size_t outSize = NLS_WORK_SIZE);
// Severity of the message; 255 when not available, 6 when the system is not started.
unsigned char nlGetMsgSev(int number);

// Insert formatter: formats a body (printf form after 0x01, ordered form after a zero
// marker) with the caller's arguments and appends it to buffer. Returns the length added.
int nlOrderInsert(nlsCharBuffer* buffer, const char* body, size_t bodyLen, va_list args);
int nlOrderInsert(nlsWcharBuffer* buffer, const char* body, size_t bodyLen, va_list args);
// The same into the caller's text of outSize bytes (cut when it is too small).
int nlOrderInsert(char* out, size_t outSize, const char* body, size_t bodyLen, va_list args);
int nlOrderInsert(wchar_t* out, size_t outSize, const char* body, size_t bodyLen, va_list args);

// Checks an ordered-insert body against its length: counts, order bytes, descriptors and
// segments must all lie within it. Returns true when the body is well formed.
bool nlsOrderedBodyValid(const char* body, size_t bodyLen);

// Event-log items of a message: for each caller insert, a 16-bit big-endian length (value
// length + 4), a 16-bit big-endian type (1 character, 2 16-bit number, 3 32-bit number,
// 5 text) and the value, appended at items + *used within room bytes (an item that does not
// fit stops the appending and leaves *used past room). The event type follows the severity.
// Returns 1 when the message was found, else 0.
int nlEventMessage(int number, unsigned char* items, size_t room, size_t* used, unsigned char* eventType,
                   va_list args);
