// Stored formats: encoding and decoding of the object-information records.
#include "formats/objinfo.h"

#include <cstring>

#include "common/ut/num.h"

namespace {

// Bytes of a native record are handled through copies, never through a cast, so that the
// query answer's character field and the record types do not alias.

template <typename Record>
void writeHeader(unsigned char* out, const Record& info) {
    const uint16_t values[9] = {info.agentVersion.sublevel, info.agentVersion.release, info.agentVersion.version,
                                info.agentVersion.level,    info.vornApiVersion.version, info.vornApiVersion.release,
                                info.vornApiVersion.level,  info.kyvoraRetVersion,      info.kyvoraLogType};
    for (size_t valueIdx = 0; valueIdx < 9; valueIdx++) SetTwo(out + 2 * valueIdx, values[valueIdx]);
}

// The four agent-version values as the reader takes them: read big-endian, swapped when the
// version part (a signed 16-bit number) exceeds 255, which marks a little-endian header.
objInfoAgentVersion_s readAgentVersion(const unsigned char* stored) {
    uint16_t values[4];
    for (size_t valueIdx = 0; valueIdx < 4; valueIdx++) values[valueIdx] = GetTwo(stored + 2 * valueIdx);
    if (static_cast<int16_t>(values[2]) > 255) {
        for (uint16_t& value : values) swapBytes(reinterpret_cast<short*>(&value));
    }
    return objInfoAgentVersion_s {values[0], values[1], values[2], values[3]};
}

// The writer version number; the parts count as signed 16-bit numbers, so a negative part
// can make it negative, which as an unsigned number is above every native version.
uint32_t writerVersion(const objInfoAgentVersion_s& agent) {
    int32_t number = static_cast<int16_t>(agent.version) * 1000 + static_cast<int16_t>(agent.release) * 100 +
                     static_cast<int16_t>(agent.level) * 10 + static_cast<int16_t>(agent.sublevel);
    return static_cast<uint32_t>(number);
}

template <typename Record>
void readHeaderRest(Record& native, const unsigned char* stored) {
    native.vornApiVersion.version = GetTwo(stored + 8);
    native.vornApiVersion.release = GetTwo(stored + 10);
    native.vornApiVersion.level = GetTwo(stored + 12);
    native.kyvoraRetVersion = GetTwo(stored + 14);
    native.kyvoraLogType = GetTwo(stored + 16);
}

// The decoding steps shared by the three records: stored is a copy of the caller's bytes
// (the whole native size); decodeFields fills the record's own fields from it. A record of
// a native writer version stays as stored; fixNative then only makes it safe to read.
template <typename Record, typename DecodeFields, typename FixNative>
void decodeInPlace(Record* info, DecodeFields decodeFields, FixNative fixNative) {
    unsigned char stored[sizeof(Record)];
    memcpy(stored, static_cast<const void*>(info), sizeof stored);
    Record native;
    memset(&native, 0, sizeof native);
    native.agentVersion = readAgentVersion(stored);
    if (writerVersion(native.agentVersion) <= OBJINFO_LAST_NATIVE_VERSION) {
        memcpy(&native, stored, sizeof native);
        fixNative(native);
    } else {
        readHeaderRest(native, stored);
        decodeFields(native, stored);
    }
    memcpy(static_cast<void*>(info), &native, sizeof native);
}

// One field of a record's own part (after the header): where it stands in the stored form and
// in the native record, its length (the same in both) and its unit: 1, bytes kept as they are;
// 4, big-endian 32-bit words (a 16-byte identifier too, as four words taken in memory order);
// 8, one big-endian 64-bit number.
struct StoredField {
    size_t stored;
    size_t native;
    size_t len;
    size_t unit;
};

// The fields of each record, in stored order. The writer and the reader both go by them.
constexpr StoredField kLogFields[] = {
    {OBJINFO_LOG_ACTIVE, offsetof(logObjInfo_s, activeLog), 4, 4},
};

constexpr StoredField kDataFields[] = {
    {OBJINFO_DATA_BACKUP_TIME, offsetof(dbDataObjInfo_s, backupTime), sizeof(nfDate), 1},
    {OBJINFO_DATA_CASE_FIELDS, offsetof(dbDataObjInfo_s, hlCaseMapOffset), 2, 1},
    {OBJINFO_DATA_CASE_FIELDS + 2, offsetof(dbDataObjInfo_s, caseMapsPresent), 2, 1},
    {OBJINFO_DATA_CASE_FIELDS + 4, offsetof(dbDataObjInfo_s, llCaseMapOffset), 2, 1},
    {OBJINFO_DATA_CASE_FIELDS + 6, offsetof(dbDataObjInfo_s, reserved2), 2, 1},
    {OBJINFO_DATA_CASE_MAPS, offsetof(dbDataObjInfo_s, caseMaps), OBJINFO_DATA_CASE_MAPS_LEN, 1},
};

// The title follows these fields; it has rules of its own (writeObjInfo, terminateTitle).
constexpr StoredField kDbFields[] = {
    {OBJINFO_DB_BACKUP_TIME, offsetof(dbObjInfo_s, backupTime), sizeof(nfDate), 1},
    {OBJINFO_DB_WORDS, offsetof(dbObjInfo_s, modifiedTime), sizeof(TSTAMP), 4},
    {OBJINFO_DB_WORDS + 8, offsetof(dbObjInfo_s, dbIsLogged), 4, 4},
    {OBJINFO_DB_WORDS + 12, offsetof(dbObjInfo_s, logExtent), 4, 4},
    {OBJINFO_DB_WORDS + 16, offsetof(dbObjInfo_s, logId), sizeof(UNIVERSALDOCID), 4},
    {OBJINFO_DB_WORDS + 32, offsetof(dbObjInfo_s, dbIId), sizeof(UNIVERSALDOCID), 4},
    {OBJINFO_DB_DATA_OBJ_SIZE, offsetof(dbObjInfo_s, dataObjSize), 8, 8},
    {OBJINFO_DB_DB_SIZE, offsetof(dbObjInfo_s, dbSize), 8, 8},
};

// Every field lies within the record's encoded form and its native record, in whole units.
template <size_t Count>
constexpr bool fieldsFit(const StoredField (&fields)[Count], size_t encodedLen, size_t nativeLen) {
    for (const StoredField& field : fields) {
        if (field.stored + field.len > encodedLen || field.native + field.len > nativeLen) return false;
        if ((field.unit != 1 && field.unit != 4 && field.unit != 8) || field.len % field.unit != 0) return false;
    }
    return true;
}
static_assert(fieldsFit(kLogFields, OBJINFO_LOG_ENCODED_LEN, sizeof(logObjInfo_s)), "log record fields");
static_assert(fieldsFit(kDataFields, OBJINFO_DATA_ENCODED_LEN, sizeof(dbDataObjInfo_s)), "data record fields");
static_assert(fieldsFit(kDbFields, OBJINFO_DB_TITLE, sizeof(dbObjInfo_s)), "database record fields");

// Copies the fields between a native record and its stored form, either way: toStored says
// which of the two "to" is. A unit's stored bytes are its native number's bytes in big-endian
// order, and that reordering is its own inverse, so one copy serves the writer and the reader.
template <size_t Count>
void copyFields(unsigned char* to, const unsigned char* from, bool toStored, const StoredField (&fields)[Count]) {
    for (const StoredField& field : fields) {
        unsigned char* target = to + (toStored ? field.stored : field.native);
        const unsigned char* source = from + (toStored ? field.native : field.stored);
        if (field.unit == 1) {
            memcpy(target, source, field.len);
            continue;
        }
        for (size_t at = 0; at < field.len; at += field.unit) {
            if (field.unit == 4) {
                uint32_t word;
                memcpy(&word, source + at, sizeof word);
                SetFour(target + at, word);
            } else {
                uint64_t number;
                memcpy(&number, source + at, sizeof number);
                SetEight(target + at, number);
            }
        }
    }
}

template <typename Record, size_t Count>
void writeFields(unsigned char* out, const Record& info, const StoredField (&fields)[Count]) {
    copyFields(out, reinterpret_cast<const unsigned char*>(&info), true, fields);
}

template <typename Record, size_t Count>
void readFields(Record& info, const unsigned char* stored, const StoredField (&fields)[Count]) {
    copyFields(reinterpret_cast<unsigned char*>(&info), stored, false, fields);
}

void terminateTitle(dbObjInfo_s& info) { info.dbTitle[sizeof info.dbTitle - 1] = 0; }

}  // namespace

void swapBytes(short* value) {
    uint16_t bits = static_cast<uint16_t>(*value);
    *value = static_cast<short>(static_cast<uint16_t>((bits << 8) | (bits >> 8)));
}

void writeObjInfo(unsigned char* out, const logObjInfo_s& info) {
    writeHeader(out, info);
    writeFields(out, info, kLogFields);
}

void writeObjInfo(unsigned char* out, const dbDataObjInfo_s& info) {
    writeHeader(out, info);
    writeFields(out, info, kDataFields);
}

void writeObjInfo(unsigned char* out, const dbObjInfo_s& info) {
    writeHeader(out, info);
    writeFields(out, info, kDbFields);
    // At most 100 characters, then zeros: the stored title is always terminated.
    size_t titleLen = strnlen(info.dbTitle, OBJINFO_DB_TITLE_SIZE - 1);
    memset(out + OBJINFO_DB_TITLE, 0, OBJINFO_DB_TITLE_SIZE);
    memcpy(out + OBJINFO_DB_TITLE, info.dbTitle, titleLen);
}

void readObjInfo(logObjInfo_s* info) {
    decodeInPlace(
        info, [](logObjInfo_s& native, const unsigned char* stored) { readFields(native, stored, kLogFields); },
        [](logObjInfo_s&) {});
}

void readObjInfo(dbDataObjInfo_s* info) {
    decodeInPlace(
        info, [](dbDataObjInfo_s& native, const unsigned char* stored) { readFields(native, stored, kDataFields); },
        [](dbDataObjInfo_s&) {});
}

void readObjInfo(dbObjInfo_s* info) {
    decodeInPlace(
        info,
        [](dbObjInfo_s& native, const unsigned char* stored) {
            readFields(native, stored, kDbFields);
            memcpy(native.dbTitle, stored + OBJINFO_DB_TITLE, OBJINFO_DB_TITLE_SIZE);
            terminateTitle(native);
        },
        terminateTitle);
}
