// Backup queries: pairing of database objects with their data objects, case maps, repeats and
// the one-entry-per-directory listing.
#include "query/pairing.h"

#include <cstring>

#include "agent/agenttrace.h"
#include "common/ut/console.h"
#include "common/ut/date.h"
#include "common/ut/num.h"
#include "formats/objnames.h"
#include "formats/sortorders.h"

namespace {

// Size of the case-map bytes in a data object's info; offsets at or past it are not applied.
constexpr size_t kCaseMapBytes = sizeof(dbDataObjInfo_s::caseMaps);
// The most map bytes MixCase reads for a name of the high-level name's length: the two mode
// bits and one bit per letter.
constexpr size_t kLongestMap = (sizeof(S_qrtObjName::hl) + 2 + 7) / 8;

// Both views reinterpret objInfo, so the caller must know whether the answer is a data object or a
// database object.
const dbDataObjInfo_s& dataInfoOf(const S_qryRespBackupData& answer) {
    return *reinterpret_cast<const dbDataObjInfo_s*>(answer.objInfo);
}

const dbObjInfo_s& dbInfoOf(const S_qryRespBackupData& answer) {
    return *reinterpret_cast<const dbObjInfo_s*>(answer.objInfo);
}

// MixCase with the map at offset in the case-map bytes, read no further than their end.
void applyCaseMap(char* name, const unsigned char* caseMaps, unsigned offset, const char* which) {
    if (offset >= kCaseMapBytes) {
        AGT_TRACE(TR_ERI, "  %s case map at offset %u lies outside the %zu case-map bytes; name unchanged\n", which,
                  offset, kCaseMapBytes);
        return;
    }
    // Zeros past the copied bytes let MixCase read a whole map from an offset near the end. For
    // example, offset kCaseMapBytes - 1 copies one byte and reads zeros after it.
    unsigned char map[kCaseMapBytes + kLongestMap] = {};
    memcpy(map, caseMaps + offset, kCaseMapBytes - offset);
    MixCase(name, map);
}

void traceAnswer(const char* what, const S_qryRespBackupData& answer) {
    AGT_TRACE(TR_ERI, "%s: %s %s %s, id %u.%u\n", what, answer.objName.fs, answer.objName.hl, answer.objName.ll,
              answer.objId.hi, answer.objId.lo);
}

}  // namespace

// Sorting by name and date makes such entries adjacent. Within each run of equal name and date,
// entries with the same object id as the run's first are removed and the others kept; remove
// returns the next entry.
void sortAndRemoveDuplicates(CLinkedList<S_qryRespBackupData>& list) {
    list.sortbmrg(compareQrtRespBackupDataObjnameBIDate, nullptr);
    for (S_qryRespBackupData* first = list.getFirst(); first != nullptr; first = list.getNext(first)) {
        S_qryRespBackupData* other = list.getNext(first);
        while (other != nullptr && compareQrtRespBackupDataObjnameBIDate(first, other) == 0) {
            if (compareQrtRespBackupObjId(first, other) == 0) {
                traceAnswer("repeat removed", *other);
                other = list.remove(other);
            } else {
                other = list.getNext(other);
            }
        }
    }
}

// The objects must share the same backup time, file space and high-level name. The low-level name
// must equal the database's followed by LL_DB_DATA_KEY; strnlen keeps unterminated names within
// their fields.
bool isDataObjectOf(const S_qryRespBackupData& dataObj, const S_qryRespBackupData& dbObj) {
    const size_t dbLength = strnlen(dbObj.objName.ll, sizeof dbObj.objName.ll);
    const size_t dataLength = strnlen(dataObj.objName.ll, sizeof dataObj.objName.ll);
    return dateCmp(&dataInfoOf(dataObj).backupTime, &dbInfoOf(dbObj).backupTime) == 0 &&
           strncmp(dataObj.objName.fs, dbObj.objName.fs, sizeof dbObj.objName.fs) == 0 &&
           strncmp(dataObj.objName.hl, dbObj.objName.hl, sizeof dbObj.objName.hl) == 0 &&
           dataLength == dbLength + strlen(LL_DB_DATA_KEY) && memcmp(dataObj.objName.ll, dbObj.objName.ll, dbLength) == 0 &&
           memcmp(dataObj.objName.ll + dbLength, LL_DB_DATA_KEY, strlen(LL_DB_DATA_KEY)) == 0;
}

void restoreNameCase(S_qryRespBackupData& dbObj, const dbDataObjInfo_s& dataInfo) {
    if (GetTwo(dataInfo.caseMapsPresent) == 0) return;
    // MixCase reads the names as terminated text, so the last byte of each field is forced to a
    // terminator.
    dbObj.objName.hl[sizeof dbObj.objName.hl - 1] = '\0';
    dbObj.objName.ll[sizeof dbObj.objName.ll - 1] = '\0';
    AGT_TRACE(TR_ERI, "  case before: %s %s\n", dbObj.objName.hl, dbObj.objName.ll);
    applyCaseMap(dbObj.objName.hl, dataInfo.caseMaps, GetTwo(dataInfo.hlCaseMapOffset), "high-level");
    applyCaseMap(dbObj.objName.ll, dataInfo.caseMaps, GetTwo(dataInfo.llCaseMapOffset), "low-level");
    AGT_TRACE(TR_ERI, "  case after: %s %s\n", dbObj.objName.hl, dbObj.objName.ll);
}

// Each database object takes the id and restore order of the first data object that matches, which
// is then removed so it pairs only once. Unmatched database objects are removed, and every data
// object left is dropped, emptying dataObjects.
void pairWithDataObjects(CLinkedList<S_qryRespBackupData>& results, CLinkedList<S_qryRespBackupData>& dataObjects) {
    S_qryRespBackupData* dbObj = results.getFirst();
    while (dbObj != nullptr) {
        S_qryRespBackupData* dataObj = dataObjects.getFirst();
        while (dataObj != nullptr && !isDataObjectOf(*dataObj, *dbObj)) dataObj = dataObjects.getNext(dataObj);
        if (dataObj == nullptr) {
            traceAnswer("database object without data object dropped", *dbObj);
            dbObj = results.remove(dbObj);
            continue;
        }
        dbObj->objId = dataObj->objId;
        memcpy(dbObj->restoreOrderExt, dataObj->restoreOrderExt, sizeof dbObj->restoreOrderExt);
        restoreNameCase(*dbObj, dataInfoOf(*dataObj));
        traceAnswer("paired", *dbObj);
        dataObjects.remove(dataObj);
        dbObj = results.getNext(dbObj);
    }
    for (S_qryRespBackupData* left = dataObjects.getFirst(); left != nullptr; left = dataObjects.remove(left))
        traceAnswer("data object without database object dropped", *left);
}

// Returns 1 when no entry of list has the high-level name hl; a null list gives 0.
int IsNewHighLevel(CLinkedList<S_qryRespBackupData>* list, const char* hl) {
    if (list == nullptr) return 0;
    for (S_qryRespBackupData* entry = list->getFirst(); entry != nullptr; entry = list->getNext(entry))
        if (strcmp(entry->objName.hl, hl) == 0) return 0;
    return 1;
}

// The first entry of each high-level name is kept, with its low-level name cleared, and recorded
// in directories. Later entries of a name already seen are removed, and entries with no high-level
// name are kept as databases.
void keepOneEntryPerDirectory(CLinkedList<S_qryRespBackupData>& results) {
    CLinkedList<S_qryRespBackupData> directories;
    auto recordDirectory = [&](S_qryRespBackupData* entry) {
        entry->objName.ll[0] = '\0';
        if (directories.addTail(*entry) != 0) AGT_TRACE(TR_ERI, "  %s not recorded as a directory\n", entry->objName.hl);
        else AGT_TRACE(TR_ERI, "  directory %s kept\n", entry->objName.hl);
    };
    // An empty list returns at once; a first entry without a high-level name is kept but not
    // recorded.
    S_qryRespBackupData* previous = results.getFirst();
    if (previous == nullptr) return;
    if (previous->objName.hl[0] != '\0') recordDirectory(previous);
    S_qryRespBackupData* entry = results.getNext(previous);
    while (entry != nullptr) {
        // Comparing with previous catches a repeat of the last name without searching directories.
        if (entry->objName.hl[0] == '\0') {
            AGT_TRACE(TR_ERI, "  database %s kept\n", entry->objName.ll);
        } else if (strcmp(entry->objName.hl, previous->objName.hl) == 0 ||
                   IsNewHighLevel(&directories, entry->objName.hl) == 0) {
            AGT_TRACE(TR_ERI, "  %s%s removed: its directory is listed\n", entry->objName.hl, entry->objName.ll);
            entry = results.remove(entry);
            continue;
        } else {
            recordDirectory(entry);
        }
        previous = entry;
        entry = results.getNext(entry);
    }
}
