// Stored formats: building and parsing the storage object names of the system's objects.
#include "formats/objnames.h"

#include <cstring>

#include "agent/agenttrace.h"
#include "common/ut/rc.h"

namespace {

// Each maximum is its buffer size less the terminating zero; the hl and ll buffers lose one more
// byte to their leading delimiter.
constexpr size_t kFsNameMax = OBJNAME_FS_SIZE - 1;             // 1024
constexpr size_t kHlDirMax = OBJNAME_HL_SIZE - 2;              // 1023: the delimiter comes first
constexpr size_t kLlComponentMax = OBJNAME_LL_SIZE - 2;        // 255
constexpr size_t kRelativeMax = OBJNAME_RELATIVE_SIZE - 1;     // 1280
constexpr size_t kServerNameMax = OBJNAME_SERVER_SIZE - 1;     // 64
constexpr size_t kLogIdDigits = 32;
constexpr size_t kLogNumberDigits = 8;
// A log hl is the delimiter, 32 hex digits of the log identifier, a second delimiter, then 8 hex
// digits of the log number. That is 1 + 32 + 1 + 8 = 42 characters, which the assertion ties to
// OBJNAME_LOG_HL_LEN.
constexpr size_t kLogNumberAt = 1 + kLogIdDigits + 1;          // 34
static_assert(kLogNumberAt + kLogNumberDigits == OBJNAME_LOG_HL_LEN, "log name layout");

const char kHexDigits[] = "0123456789ABCDEF";

// Lets null arguments be traced and measured as empty strings.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// Appends part to relativeName[1281] by the relative-name rule: an empty part adds nothing;
// into an empty name the part goes without its first character (its leading delimiter).
// 0, or 1306 with the name as it was when the result would exceed 1280 characters.
int appendNamePart(char* relativeName, const char* part) {
    if (part == nullptr || part[0] == 0) return RC_OK;
    size_t held = strlen(relativeName);
    // Example: hl "/dir/sub" into an empty name gives "dir/sub", and ll "/file" appended after it
    // keeps its delimiter, giving "dir/sub/file".
    if (held == 0) part++;
    size_t added = strlen(part);
    // The check comes before the copy, so a refused part leaves the name untouched. The copy takes
    // the terminator too (added + 1).
    if (held + added > kRelativeMax) return RC_RELNAME_TOO_LONG;
    memcpy(relativeName + held, part, added + 1);
    return RC_OK;
}

// Accepts both letter cases and returns -1 for anything else, which readHex treats as a refusal.
int hexValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return -1;
}

// Reads count hexadecimal digits at text; false when any is not one.
bool readHex(const char* text, size_t count, uint32_t& value) {
    // Each digit shifts the value four bits left: "1F" gives 0x1F = 31. Eight digits fill the 32
    // bits exactly. On refusal, value holds only the digits read so far.
    value = 0;
    for (size_t digitIdx = 0; digitIdx < count; digitIdx++) {
        int digit = hexValue(text[digitIdx]);
        if (digit < 0) return false;
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    return true;
}

}  // namespace

// The name is "/" + server + key; server "srv1" with key "KEY" gives "/srv1KEY". The length check
// counts the "/", and fsName is emptied first, so a refusal leaves an empty string.
int buildFsName(char* fsName, const char* serverName, const char* fsNameKey) {
    AGT_TRACE(TR_PCM, "Enter buildFsName, server <%s>, key <%s>\n", orEmpty(serverName), orEmpty(fsNameKey));
    fsName[0] = 0;
    size_t serverLen = strlen(orEmpty(serverName));
    size_t keyLen = strlen(orEmpty(fsNameKey));
    if (1 + serverLen + keyLen > kFsNameMax) {
        AGT_TRACE(TR_PCM, "Exit buildFsName, rc = %d: the name would exceed %zu characters\n", RC_FSNAME_TOO_LONG,
                  kFsNameMax);
        return RC_FSNAME_TOO_LONG;
    }
    fsName[0] = '/';
    memcpy(fsName + 1, orEmpty(serverName), serverLen);
    memcpy(fsName + 1 + serverLen, orEmpty(fsNameKey), keyLen + 1);
    AGT_TRACE(TR_PCM, "Exit buildFsName, rc = 0, fsName <%s>\n", fsName);
    return RC_OK;
}

const char* getFsType() { return "KyvoraData"; }

// The attributes carry nothing but zeros, and the call always returns 0.
int buildFsAttr(qrtFSAttr& attr) {
    memset(&attr, 0, sizeof attr);
    return RC_OK;
}

// The hl is the delimiter followed by everything before the last delimiter: "a/b/c" gives "/a/b".
// A name without a delimiter, or whose only delimiter is its first character ("/c"), gives an
// empty hl and rc 0.
int extractHl(char* hl, const char* relativeName, char dirDelimiter) {
    const char* name = orEmpty(relativeName);
    AGT_TRACE(TR_PCM, "Enter extractHl, relativeName <%s>, delimiter '%c'\n", name, dirDelimiter);
    hl[0] = 0;
    const char* last = strrchr(name, dirDelimiter);
    if (last == nullptr || last == name) {
        AGT_TRACE(TR_PCM, "Exit extractHl, rc = 0, no directory part\n");
        return RC_OK;
    }
    size_t dirLen = static_cast<size_t>(last - name);
    if (dirLen > kHlDirMax) {
        AGT_TRACE(TR_PCM, "Exit extractHl, rc = %d: directory part of %zu characters\n", RC_HL_TOO_LONG, dirLen);
        return RC_HL_TOO_LONG;
    }
    hl[0] = dirDelimiter;
    memcpy(hl + 1, name, dirLen);
    hl[1 + dirLen] = 0;
    AGT_TRACE(TR_PCM, "Exit extractHl, rc = 0, hl <%s>\n", hl);
    return RC_OK;
}

// The ll is the delimiter followed by everything after the last delimiter, or the whole name:
// "a/b/c" and "c" both give "/c". A trailing delimiter gives "/" alone.
int extractLl(char* ll, const char* relativeName, char dirDelimiter) {
    const char* name = orEmpty(relativeName);
    AGT_TRACE(TR_PCM, "Enter extractLl, relativeName <%s>, delimiter '%c'\n", name, dirDelimiter);
    ll[0] = 0;
    const char* last = strrchr(name, dirDelimiter);
    const char* component = last != nullptr ? last + 1 : name;
    size_t componentLen = strlen(component);
    if (componentLen > kLlComponentMax) {
        AGT_TRACE(TR_PCM, "Exit extractLl, rc = %d: last component of %zu characters\n", RC_LL_TOO_LONG,
                  componentLen);
        return RC_LL_TOO_LONG;
    }
    ll[0] = dirDelimiter;
    memcpy(ll + 1, component, componentLen + 1);
    AGT_TRACE(TR_PCM, "Exit extractLl, rc = 0, ll <%s>\n", ll);
    return RC_OK;
}

// Rebuilds what extractHl and extractLl split: "/a/b" and "/c" give "a/b/c", and an empty hl gives
// "c". If the ll part is refused, relativeName still holds the hl part.
int buildRelativeName(char* relativeName, const char* hl, const char* ll) {
    AGT_TRACE(TR_PCM, "Enter buildRelativeName, hl <%s>, ll <%s>\n", orEmpty(hl), orEmpty(ll));
    relativeName[0] = 0;
    int rc = appendNamePart(relativeName, hl);
    if (rc == RC_OK) rc = appendNamePart(relativeName, ll);
    AGT_TRACE(TR_PCM, "Exit buildRelativeName, rc = %d, relativeName <%s>\n", rc, relativeName);
    return rc;
}

// The hl part starts after the first occurrence of the full marker, else of the TSP marker, else
// it is the whole hl. When it goes first into the name, appendNamePart drops its first character.
int buildRv5RelativeName(char* relativeName, const char* hl, const char* ll) {
    AGT_TRACE(TR_PCM, "Enter buildRv5RelativeName, hl <%s>, ll <%s>\n", orEmpty(hl), orEmpty(ll));
    relativeName[0] = 0;
    int rc = RC_OK;
    if (hl != nullptr) {
        const char* hlPart = hl;
        const char* marker = strstr(hl, RV5_HL_MARKER_FULL);
        size_t markerLen = strlen(RV5_HL_MARKER_FULL);
        if (marker == nullptr) {
            marker = strstr(hl, RV5_HL_MARKER_TSP);
            markerLen = strlen(RV5_HL_MARKER_TSP);
        }
        if (marker != nullptr) hlPart = marker + markerLen;
        rc = appendNamePart(relativeName, hlPart);
    }
    if (rc == RC_OK) rc = appendNamePart(relativeName, ll);
    AGT_TRACE(TR_PCM, "Exit buildRv5RelativeName, rc = %d, relativeName <%s>\n", rc, relativeName);
    return rc;
}

// Undoes buildFsName: "/srv1KEY" with key "KEY" gives fsLen 8, keyLen 3 and server "srv1" of 4
// characters. The length checks precede the strcmp, so fsName + fsLen - keyLen is only formed when
// the name is longer than the key.
int extractServerName(const char* fsNameParm, const char* fsNameKey, char* serverName) {
    const char* fsName = orEmpty(fsNameParm);
    const char* key = orEmpty(fsNameKey);
    AGT_TRACE(TR_PCM, "Enter extractServerName, fsName <%s>, key <%s>\n", fsName, key);
    size_t fsLen = strlen(fsName);
    size_t keyLen = strlen(key);
    const char* refusal = nullptr;
    // The checks in their order; a name shorter than "/" + key fails the length check as a
    // wrapped-around (huge) unsigned length.
    if (fsLen - 1 == keyLen) {
        refusal = "no server name";
    } else if (fsLen - 1 - keyLen > kServerNameMax) {
        refusal = "server name too long";
    } else if (fsName[0] != '/') {
        refusal = "no leading /";
    } else if (strcmp(fsName + fsLen - keyLen, key) != 0) {
        refusal = "key not at the end";
    }
    if (refusal != nullptr) {
        AGT_TRACE(TR_PCM, "Exit extractServerName, rc = %d: %s\n", RC_FSNAME_NO_SERVER, refusal);
        return RC_FSNAME_NO_SERVER;
    }
    size_t serverLen = fsLen - 1 - keyLen;
    memcpy(serverName, fsName + 1, serverLen);
    serverName[serverLen] = 0;
    AGT_TRACE(TR_PCM, "Exit extractServerName, rc = 0, serverName <%s>\n", serverName);
    return RC_OK;
}

// The whole hl buffer is cleared first, so the name is terminated after its 42 characters.
// Identifier bytes become two uppercase digits each, in Bytes order. A null identifier or number
// is written as '?' characters of the same count, keeping the layout.
int buildLogHl(char* hl, char dirDelimiter, const uint32_t* logNumberP, const UNIVERSALDOCID* logIdP) {
    memset(hl, 0, OBJNAME_HL_SIZE);
    hl[0] = dirDelimiter;
    for (size_t byteIdx = 0; byteIdx < kLogIdDigits / 2; byteIdx++) {
        char* pair = hl + 1 + 2 * byteIdx;
        if (logIdP != nullptr) {
            pair[0] = kHexDigits[logIdP->Bytes[byteIdx] >> 4];
            pair[1] = kHexDigits[logIdP->Bytes[byteIdx] & 0x0F];
        } else {
            pair[0] = pair[1] = '?';
        }
    }
    hl[1 + kLogIdDigits] = dirDelimiter;
    for (size_t digitIdx = 0; digitIdx < kLogNumberDigits; digitIdx++) {
        // High digit first: shift is 28 for the first digit, so number 0x1A gives "0000001A".
        unsigned shift = static_cast<unsigned>(4 * (kLogNumberDigits - 1 - digitIdx));
        hl[kLogNumberAt + digitIdx] = logNumberP != nullptr ? kHexDigits[(*logNumberP >> shift) & 0x0F] : '?';
    }
    AGT_TRACE(TR_PCM, "buildLogHl, rc = 0, hl <%s>\n", hl);
    return RC_OK;
}

// Both outputs are zeroed first and are set only when the whole name parses, so any refusal leaves
// them zero. The strnlen bound of 43 stops scanning long names early and refuses them.
int extractHlLogInfo(const char* hl, char dirDelimiter, uint32_t& logNumber, UNIVERSALDOCID& logId) {
    const char* name = orEmpty(hl);
    logNumber = 0;
    memset(&logId, 0, sizeof logId);
    bool valid = strnlen(name, OBJNAME_LOG_HL_LEN + 1) == OBJNAME_LOG_HL_LEN && name[0] == dirDelimiter &&
                 name[1 + kLogIdDigits] == dirDelimiter;
    UNIVERSALDOCID id;
    // Digits are read in either case, so a name built by buildLogHl parses back to the same
    // identifier and number.
    for (size_t byteIdx = 0; valid && byteIdx < sizeof id.Bytes; byteIdx++) {
        uint32_t byteValue = 0;
        valid = readHex(name + 1 + 2 * byteIdx, 2, byteValue);
        id.Bytes[byteIdx] = static_cast<uint8_t>(byteValue);
    }
    uint32_t number = 0;
    if (valid) valid = readHex(name + kLogNumberAt, kLogNumberDigits, number);
    if (!valid) {
        AGT_TRACE(TR_PCM, "extractHlLogInfo, rc = %d: <%.*s> is not a log object name\n", RC_NOT_LOG_NAME,
                  static_cast<int>(OBJNAME_HL_SIZE), name);
        return RC_NOT_LOG_NAME;
    }
    logNumber = number;
    logId = id;
    AGT_TRACE(TR_PCM, "extractHlLogInfo, rc = 0, logNumber 0x%08X\n", logNumber);
    return RC_OK;
}

// A component is refused only when it is exactly "..": "a/../b" and a final "a/.." give kParent,
// but "..a" does not. That test runs before the absolute test. A null or empty name is kInside.
StoredNameReach storedNameReach(const char* name, size_t givenPrefix) {
    const char* text = orEmpty(name);
    for (const char* part = text;;) {
        const char* end = strchr(part, '/');
        const size_t length = end != nullptr ? static_cast<size_t>(end - part) : strlen(part);
        if (length == 2 && part[0] == '.' && part[1] == '.') {
            AGT_TRACE(TR_PCM, "storedNameReach: <%s> holds a '..' component\n", text);
            return StoredNameReach::kParent;
        }
        if (end == nullptr) break;
        part = end + 1;
    }
    // A leading '/' counts as absolute only when no prefix is given (givenPrefix 0).
    if (givenPrefix == 0 && text[0] == '/') {
        AGT_TRACE(TR_PCM, "storedNameReach: the stored names make <%s> absolute\n", text);
        return StoredNameReach::kAbsolute;
    }
    return StoredNameReach::kInside;
}
