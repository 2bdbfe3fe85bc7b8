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

// A 16-byte identifier is stored as four 32-bit words taken in memory order.
void writeIdWords(unsigned char* out, const UNIVERSALDOCID& id) {
    for (size_t wordIdx = 0; wordIdx < 4; wordIdx++) {
        uint32_t word;
        memcpy(&word, id.Bytes + 4 * wordIdx, sizeof word);
        SetFour(out + 4 * wordIdx, word);
    }
}

void readIdWords(UNIVERSALDOCID& id, const unsigned char* stored) {
    for (size_t wordIdx = 0; wordIdx < 4; wordIdx++) {
        uint32_t word = GetFour(stored + 4 * wordIdx);
        memcpy(id.Bytes + 4 * wordIdx, &word, sizeof word);
    }
}

void terminateTitle(dbObjInfo_s& info) { info.dbTitle[sizeof info.dbTitle - 1] = 0; }

}  // namespace

void swapBytes(short* value) {
    uint16_t bits = static_cast<uint16_t>(*value);
    *value = static_cast<short>(static_cast<uint16_t>((bits << 8) | (bits >> 8)));
}

void writeObjInfo(unsigned char* out, const logObjInfo_s& info) {
    writeHeader(out, info);
    SetFour(out + OBJINFO_LOG_ACTIVE, info.activeLog);
}

void writeObjInfo(unsigned char* out, const dbDataObjInfo_s& info) {
    writeHeader(out, info);
    memcpy(out + OBJINFO_DATA_BACKUP_TIME, &info.backupTime, sizeof info.backupTime);
    memcpy(out + OBJINFO_DATA_CASE_FIELDS, info.hlCaseMapOffset, 2);
    memcpy(out + OBJINFO_DATA_CASE_FIELDS + 2, info.caseMapsPresent, 2);
    memcpy(out + OBJINFO_DATA_CASE_FIELDS + 4, info.llCaseMapOffset, 2);
    memcpy(out + OBJINFO_DATA_CASE_FIELDS + 6, info.reserved2, 2);
    memcpy(out + OBJINFO_DATA_CASE_MAPS, info.caseMaps, OBJINFO_DATA_CASE_MAPS_LEN);
}

void writeObjInfo(unsigned char* out, const dbObjInfo_s& info) {
    writeHeader(out, info);
    memcpy(out + OBJINFO_DB_BACKUP_TIME, &info.backupTime, sizeof info.backupTime);
    unsigned char* words = out + OBJINFO_DB_WORDS;
    SetFour(words, info.modifiedTime.Innards[0]);
    SetFour(words + 4, info.modifiedTime.Innards[1]);
    SetFour(words + 8, info.dbIsLogged);
    SetFour(words + 12, info.logExtent);
    writeIdWords(words + 16, info.logId);
    writeIdWords(words + 32, info.dbIId);
    SetEight(out + OBJINFO_DB_DATA_OBJ_SIZE, info.dataObjSize);
    SetEight(out + OBJINFO_DB_DB_SIZE, info.dbSize);
    // At most 100 characters, then zeros: the stored title is always terminated.
    size_t titleLen = strnlen(info.dbTitle, OBJINFO_DB_TITLE_SIZE - 1);
    memset(out + OBJINFO_DB_TITLE, 0, OBJINFO_DB_TITLE_SIZE);
    memcpy(out + OBJINFO_DB_TITLE, info.dbTitle, titleLen);
}

void readObjInfo(logObjInfo_s* info) {
    decodeInPlace(
        info,
        [](logObjInfo_s& native, const unsigned char* stored) {
            native.activeLog = GetFour(stored + OBJINFO_LOG_ACTIVE);
        },
        [](logObjInfo_s&) {});
}

void readObjInfo(dbDataObjInfo_s* info) {
    decodeInPlace(
        info,
        [](dbDataObjInfo_s& native, const unsigned char* stored) {
            memcpy(&native.backupTime, stored + OBJINFO_DATA_BACKUP_TIME, sizeof native.backupTime);
            memcpy(native.hlCaseMapOffset, stored + OBJINFO_DATA_CASE_FIELDS, 2);
            memcpy(native.caseMapsPresent, stored + OBJINFO_DATA_CASE_FIELDS + 2, 2);
            memcpy(native.llCaseMapOffset, stored + OBJINFO_DATA_CASE_FIELDS + 4, 2);
            memcpy(native.reserved2, stored + OBJINFO_DATA_CASE_FIELDS + 6, 2);
            memcpy(native.caseMaps, stored + OBJINFO_DATA_CASE_MAPS, OBJINFO_DATA_CASE_MAPS_LEN);
        },
        [](dbDataObjInfo_s&) {});
}

void readObjInfo(dbObjInfo_s* info) {
    decodeInPlace(
        info,
        [](dbObjInfo_s& native, const unsigned char* stored) {
            memcpy(&native.backupTime, stored + OBJINFO_DB_BACKUP_TIME, sizeof native.backupTime);
            const unsigned char* words = stored + OBJINFO_DB_WORDS;
            native.modifiedTime.Innards[0] = GetFour(words);
            native.modifiedTime.Innards[1] = GetFour(words + 4);
            native.dbIsLogged = GetFour(words + 8);
            native.logExtent = GetFour(words + 12);
            readIdWords(native.logId, words + 16);
            readIdWords(native.dbIId, words + 32);
            native.dataObjSize = GetEight(stored + OBJINFO_DB_DATA_OBJ_SIZE);
            native.dbSize = GetEight(stored + OBJINFO_DB_DB_SIZE);
            memcpy(native.dbTitle, stored + OBJINFO_DB_TITLE, OBJINFO_DB_TITLE_SIZE);
            terminateTitle(native);
        },
        terminateTitle);
}
