// Stored formats: compare functions of the sorted query answers, database lists and RV5 groups.
#include "formats/sortorders.h"

#include <cstring>

#include "agent/agenttrace.h"
#include "common/ut/date.h"
#include "storage/storagedate.h"
#include "common/ut/rc.h"
#include "common/ut/str.h"
#include "formats/objnames.h"

namespace {

// The static_assert keeps the alternate-name offset inside objInfo, so kObjInfoSize - offset in
// compareRv5Text is a positive bound.
constexpr size_t kObjInfoSize = sizeof(S_qryRespBackupData::objInfo);
static_assert(RV5_OBJINFO_ALTDBNAME < kObjInfoSize, "the RV5 texts lie inside the object information");

// A text key bounded by its field: answers come from the storage server, so a field need not
// hold its terminator.
int compareTextKey(const char* keyName, const char* a, const char* b, size_t bound) {
    // The bound stops the compare at the end of a field that has no terminator. The trace prints
    // with the same bound for the same reason.
    int answer = StrnCmp(a, b, bound);
    AGT_TRACE(TR_ERI, "compare %s: <%.*s> <%.*s>, answer %d\n", keyName, static_cast<int>(bound), a,
              static_cast<int>(bound), b, answer);
    return answer;
}

// N comes from the field's array type, so both fields must have the same declared size and the
// bound is that size.
template <size_t N>
int compareField(const char* keyName, const char (&a)[N], const char (&b)[N]) {
    return compareTextKey(keyName, a, b, N);
}

// Terminated copy of a name field of an answer.
template <size_t N>
void copyField(char (&out)[N], const char (&field)[N]) {
    // At most N - 1 bytes are copied, so out always has room for its terminator. A 257-byte ll
    // with no zero gives 256 characters and a zero at out[256].
    size_t length = strnlen(field, N - 1);
    memcpy(out, field, length);
    out[length] = 0;
}

enum class NameKind { Plain, Rv5 };

// The answer's relative name (plain or RV5) in out; a name that does not fit keeps the text
// built before the failure.
void relativeNameOf(const S_qryRespBackupData& answer, NameKind kind, char (&out)[OBJNAME_RELATIVE_SIZE]) {
    // The fields are copied into terminated buffers first because the name builders read
    // zero-terminated texts.
    char hl[OBJNAME_HL_SIZE];
    char ll[OBJNAME_LL_SIZE];
    copyField(hl, answer.objName.hl);
    copyField(ll, answer.objName.ll);
    if (kind == NameKind::Rv5) {
        buildRv5RelativeName(out, hl, ll);
    } else {
        buildRelativeName(out, hl, ll);
    }
}

int compareRelativeNames(const S_qryRespBackupData& a, const S_qryRespBackupData& b, NameKind kind) {
    // Both names are rebuilt on each call, in two 1281-byte buffers on the stack, and compared up
    // to their full size.
    char nameA[OBJNAME_RELATIVE_SIZE];
    char nameB[OBJNAME_RELATIVE_SIZE];
    relativeNameOf(a, kind, nameA);
    relativeNameOf(b, kind, nameB);
    return compareTextKey(kind == NameKind::Rv5 ? "RV5 relative name" : "relative name", nameA, nameB,
                          OBJNAME_RELATIVE_SIZE);
}

// less is tested first, so a call with both true gives -1.
int threeWay(bool less, bool greater) { return less ? -1 : (greater ? 1 : 0); }

// Insertion dates, newest first.
int compareInsDateDesc(const S_qryRespBackupData& a, const S_qryRespBackupData& b) {
    nfDate dateA;
    nfDate dateB;
    dateDsdateToNfdate(&a.insDate, &dateA);
    dateDsdateToNfdate(&b.insDate, &dateB);
    // dateB is passed first, so a later date compares as smaller and sorts earlier.
    int answer = dateCmp(&dateB, &dateA);
    AGT_TRACE(TR_ERI, "compare insertion dates (newest first): answer %d\n", answer);
    return answer;
}

int compareRv5Text(const char* keyName, const S_qryRespBackupData& a, const S_qryRespBackupData& b,
                   size_t offset) {
    // The bound runs to the end of objInfo, so an RV5 text without a terminator stops there
    // instead of reading past the answer.
    return compareTextKey(keyName, a.objInfo + offset, b.objInfo + offset, kObjInfoSize - offset);
}

int compareHlAndLl(const S_qryRespBackupData& a, const S_qryRespBackupData& b) {
    int answer = compareField("high-level name", a.objName.hl, b.objName.hl);
    // The low-level name decides only when the high-level names are equal up to their field size.
    if (answer == 0) answer = compareField("low-level name", a.objName.ll, b.objName.ll);
    return answer;
}

// The group orders: file space, RV5 database, relative name, then newest insertion first.
int compareGroupHeads(const S_qryRespBackupData* a, const S_qryRespBackupData* b) {
    assert(a != nullptr && b != nullptr);
    // Each key after the file-space name only breaks ties. Two heads on different servers order by
    // server alone, whatever their database or date.
    int answer = compareField("file-space name", a->objName.fs, b->objName.fs);
    if (answer == 0) answer = compareRv5Text("RV5 database", *a, *b, RV5_OBJINFO_DBNAME);
    if (answer == 0) answer = compareRelativeNames(*a, *b, NameKind::Plain);
    if (answer == 0) answer = compareInsDateDesc(*a, *b);
    return answer;
}

}  // namespace

int compareDbInfoText(const char* a, const char* b, const char* keyName) {
    int answer;
    // A null text sorts before any text, and two nulls are equal. A null and "x" give
    // threeWay(true, false) = -1.
    if (a == nullptr || b == nullptr) {
        answer = threeWay(a == nullptr && b != nullptr, a != nullptr && b == nullptr);
    } else {
        answer = StrCmp(a, b);
    }
    AGT_TRACE(TR_ERI, "compare %s: <%s> <%s>, answer %d\n", keyName, a != nullptr ? a : "(null)",
              b != nullptr ? b : "(null)", answer);
    return answer;
}

int compareQrtRespBackupDataServer(S_qryRespBackupData* a, S_qryRespBackupData* b) {
    assert(a != nullptr && b != nullptr);
    return compareField("file-space name", a->objName.fs, b->objName.fs);
}

int compareQrtRespBackupDataHlAndLl(S_qryRespBackupData* a, S_qryRespBackupData* b) {
    assert(a != nullptr && b != nullptr);
    return compareHlAndLl(*a, *b);
}

int compareQrtRespBackupDataHlAndLl2(S_qryRespBackupData** a, S_qryRespBackupData** b) {
    // Member lists store pointers, so the sort passes each element's address. Both levels must be
    // non-null.
    assert(a != nullptr && b != nullptr && *a != nullptr && *b != nullptr);
    return compareHlAndLl(**a, **b);
}

int compareQryRespBackupDataServerAndDbname(S_qryRespBackupData* a, S_qryRespBackupData* b) {
    int answer = compareQrtRespBackupDataServer(a, b);
    // Unlike the group order, this compares the raw high-level and low-level fields after the file
    // space, without building relative names.
    if (answer == 0) answer = compareHlAndLl(*a, *b);
    return answer;
}

int compareQrtRespBackupDataObjname(S_qryRespBackupData* a, S_qryRespBackupData* b) {
    assert(a != nullptr && b != nullptr);
    return compareRelativeNames(*a, *b, NameKind::Plain);
}

int compareQrtRespBackupObjId(S_qryRespBackupData* a, S_qryRespBackupData* b) {
    assert(a != nullptr && b != nullptr);
    // hi is shifted into the top 32 bits so it outweighs lo. For example, hi 1 with lo 0 is
    // greater than hi 0 with lo 0xFFFFFFFF.
    uint64_t idA = (static_cast<uint64_t>(a->objId.hi) << 32) | a->objId.lo;
    uint64_t idB = (static_cast<uint64_t>(b->objId.hi) << 32) | b->objId.lo;
    int answer = threeWay(idA < idB, idA > idB);
    AGT_TRACE(TR_ERI, "compare object ids: %llu %llu, answer %d\n", static_cast<unsigned long long>(idA),
              static_cast<unsigned long long>(idB), answer);
    return answer;
}

int compareQryRespBackupDataBackInsDateDesc(S_qryRespBackupData* a, S_qryRespBackupData* b) {
    assert(a != nullptr && b != nullptr);
    return compareInsDateDesc(*a, *b);
}

int compareQrtRespBackupDataBIDateObjname(S_qryRespBackupData* a, S_qryRespBackupData* b) {
    // Newest insertion comes first, then relative name; compareQrtRespBackupDataObjnameBIDate uses
    // the same keys in the other order.
    int answer = compareQryRespBackupDataBackInsDateDesc(a, b);
    if (answer == 0) answer = compareRelativeNames(*a, *b, NameKind::Plain);
    return answer;
}

int compareQrtRespBackupDataObjnameBIDate(S_qryRespBackupData* a, S_qryRespBackupData* b) {
    int answer = compareQrtRespBackupDataObjname(a, b);
    if (answer == 0) answer = compareInsDateDesc(*a, *b);
    return answer;
}

int compareQrtRespBackupDataPhysicalGreater(S_qryRespBackupData* a, S_qryRespBackupData* b) {
    assert(a != nullptr && b != nullptr);
    char nameA[OBJNAME_RELATIVE_SIZE];
    char nameB[OBJNAME_RELATIVE_SIZE];
    relativeNameOf(*a, NameKind::Plain, nameA);
    relativeNameOf(*b, NameKind::Plain, nameB);
    bool absoluteA = nameA[0] == '/';
    bool absoluteB = nameB[0] == '/';
    // Only whether each relative name starts with "/" counts. "a/b" against "/a/b" gives -1, and
    // two names of the same kind compare equal whatever their text.
    int answer = threeWay(!absoluteA && absoluteB, absoluteA && !absoluteB);
    AGT_TRACE(TR_ERI, "compare absolute names: <%s> <%s>, answer %d\n", nameA, nameB, answer);
    return answer;
}

int compareLogNumber(S_qryRespBackupData* a, S_qryRespBackupData* b) {
    assert(a != nullptr && b != nullptr);
    char hlA[OBJNAME_HL_SIZE];
    char hlB[OBJNAME_HL_SIZE];
    copyField(hlA, a->objName.hl);
    copyField(hlB, b->objName.hl);
    uint32_t numberA = 0;
    uint32_t numberB = 0;
    // The identifier read from each name is discarded, so one scratch id serves both calls.
    UNIVERSALDOCID id;
    bool logA = extractHlLogInfo(hlA, '/', numberA, id) == RC_OK;
    bool logB = extractHlLogInfo(hlB, '/', numberB, id) == RC_OK;
    int answer;
    // Log names order by number. A name that is not a log name sorts before every log name, and
    // two such names compare equal; extractHlLogInfo leaves a failed number at 0, which the trace
    // then shows.
    if (logA && logB) {
        answer = threeWay(numberA < numberB, numberA > numberB);
    } else {
        answer = threeWay(!logA && logB, logA && !logB);
    }
    AGT_TRACE(TR_SORTLINKEDLIST, "compareLogNumber: <%s> %s 0x%08X, <%s> %s 0x%08X, answer %d\n", hlA,
              logA ? "log" : "not a log name", numberA, hlB, logB ? "log" : "not a log name", numberB, answer);
    return answer;
}

int compareLogNumInsDate(S_qryRespBackupData* a, S_qryRespBackupData* b) {
    int answer = compareLogNumber(a, b);
    // Equal log numbers fall back to newest insertion first.
    if (answer == 0) answer = compareInsDateDesc(*a, *b);
    AGT_TRACE(TR_SORTLINKEDLIST, "compareLogNumInsDate: answer %d\n", answer);
    return answer;
}

int compareQryRespBackupDataRv5RelativeName(S_qryRespBackupData* a, S_qryRespBackupData* b) {
    assert(a != nullptr && b != nullptr);
    // The RV5 builder keeps only the high-level text after its FULL or TSP marker, so answers
    // whose high-level names differ only before the marker compare by the rest.
    return compareRelativeNames(*a, *b, NameKind::Rv5);
}

int compareQrtRespBackupDataRV5Db(S_qryRespBackupData* a, S_qryRespBackupData* b) {
    assert(a != nullptr && b != nullptr);
    return compareRv5Text("RV5 database", *a, *b, RV5_OBJINFO_DBNAME);
}

int compareQrtRespRestoreDataRV5AltDb(S_qryRespBackupData* a, S_qryRespBackupData* b) {
    assert(a != nullptr && b != nullptr);
    // Offset 162 holds the alternate database name in restore entries and the image timestamp in
    // backup objects. This compare reads those bytes either way.
    return compareRv5Text("alternate database", *a, *b, RV5_OBJINFO_ALTDBNAME);
}

int compareQrtRespRestoreDataRv5RNameAltDb(S_qryRespBackupData* a, S_qryRespBackupData* b) {
    int answer = compareQryRespBackupDataRv5RelativeName(a, b);
    // The alternate database only breaks ties between equal RV5 relative names.
    if (answer == 0) answer = compareQrtRespRestoreDataRV5AltDb(a, b);
    return answer;
}

int compareTbspQryRespServerAndRv5Group(TbspQryResp_t* a, TbspQryResp_t* b) {
    assert(a != nullptr && b != nullptr);
    // Table-space and whole-database groups share compareGroupHeads, so both listings order their
    // heads the same way.
    return compareGroupHeads(a->head, b->head);
}

int compareTbspQryRespObjnameBIDate(TbspQryResp_t* a, TbspQryResp_t* b) {
    assert(a != nullptr && b != nullptr);
    // This orders the table spaces inside a whole-database group: relative name first, then newest
    // insertion.
    return compareQrtRespBackupDataObjnameBIDate(a->head, b->head);
}

int compareFullQryRespServerAndRv5Group(fullQryResp_t* a, fullQryResp_t* b) {
    assert(a != nullptr && b != nullptr);
    return compareGroupHeads(a->head, b->head);
}
