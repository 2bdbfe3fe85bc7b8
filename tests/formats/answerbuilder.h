// Test helper of the stored-format tests: storage query answers with the fields the sort orders
// and the RV5 grouping read.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "apikv.h"
#include "common/ut/bounded.h"
#include "formats/rv5group.h"

namespace datamovertest {

// Builds a storage query answer for the sort-order and RV5 grouping tests. The default constructor
// zeroes the whole answer, and the other starts from a copy of an existing one. Chained setters,
// each returning *this, then write single fields. The name parts fs, hl and ll go through utCopy
// bounded by each field's size, and inserted sets the insertion date with the hour defaulting to
// 12. The RV5 setters write inside objInfo at the RV5_OBJINFO_* offsets: the kind as its four
// native bytes, the database name bounded by the alternate name's offset, and the alternate name
// bounded by the end of objInfo.
struct AnswerBuilder {
    S_qryRespBackupData answer;

    AnswerBuilder() { memset(&answer, 0, sizeof answer); }
    explicit AnswerBuilder(const S_qryRespBackupData& from) : answer(from) {}
    AnswerBuilder& fs(const std::string& name) {
        utCopy(answer.objName.fs, sizeof answer.objName.fs, name.c_str());
        return *this;
    }
    AnswerBuilder& hl(const std::string& name) {
        utCopy(answer.objName.hl, sizeof answer.objName.hl, name.c_str());
        return *this;
    }
    AnswerBuilder& ll(const std::string& name) {
        utCopy(answer.objName.ll, sizeof answer.objName.ll, name.c_str());
        return *this;
    }
    AnswerBuilder& inserted(unsigned year, unsigned mon, unsigned day, unsigned hour = 12) {
        answer.insDate.year = static_cast<uint16_t>(year);
        answer.insDate.month = static_cast<uint8_t>(mon);
        answer.insDate.day = static_cast<uint8_t>(day);
        answer.insDate.hour = static_cast<uint8_t>(hour);
        return *this;
    }
    AnswerBuilder& objId(uint32_t hi, uint32_t lo) {
        answer.objId.hi = hi;
        answer.objId.lo = lo;
        return *this;
    }
    AnswerBuilder& rv5Kind(uint32_t kind) {
        memcpy(answer.objInfo + RV5_OBJINFO_KIND, &kind, sizeof kind);
        return *this;
    }
    AnswerBuilder& rv5Db(const std::string& name) {
        utCopy(answer.objInfo + RV5_OBJINFO_DBNAME, RV5_OBJINFO_ALTDBNAME - RV5_OBJINFO_DBNAME, name.c_str());
        return *this;
    }
    AnswerBuilder& altDb(const std::string& name) {
        utCopy(answer.objInfo + RV5_OBJINFO_ALTDBNAME, sizeof answer.objInfo - RV5_OBJINFO_ALTDBNAME, name.c_str());
        return *this;
    }
    operator S_qryRespBackupData() const { return answer; }
};

}  // namespace datamovertest
