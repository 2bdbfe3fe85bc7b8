// Backup queries: what the database backup query does with the answers it collected. Database
// objects are paired with the data objects that hold their bytes (names get their case back
// where the data object's record carries case maps), repeats of one object go, and the
// plug-in's listing keeps one entry per directory. Every function works only on its arguments
// and may run on any thread (the lists are not locked: one thread per list).
#pragma once

#include "agent/linkedlist.h"
#include "apikv.h"
#include "formats/objinfo.h"

// Sorts list by relative name, newest insertion first (compareQrtRespBackupDataObjnameBIDate),
// then removes every later entry for the same object (same relative name, insertion date and
// object id): of several, the first stays. Removed entries go through the list's release
// function.
void sortAndRemoveDuplicates(CLinkedList<S_qryRespBackupData>& list);

// True when dataObj holds the bytes of dbObj: the same file space and high-level name, the
// low-level name exactly dbObj's followed by ".DATA", and the same backup time in the two
// decoded records. A name that merely begins like dbObj's ("/a.qfb.DATA" for "/a.qfb2")
// never pairs.
bool isDataObjectOf(const S_qryRespBackupData& dataObj, const S_qryRespBackupData& dbObj);

// Restores the case of dbObj's high- and low-level names from the case maps of its data
// object's decoded record, when the record says it carries them (the file space keeps its
// case). A map lies at the start of the 160 case-map bytes plus its offset; an offset outside
// them leaves that name unchanged, and bits a map would need beyond them count as 0 (those
// letters keep the storage server's case).
void restoreNameCase(S_qryRespBackupData& dbObj, const dbDataObjInfo_s& dataInfo);

// Gives each database object of results the object id and restore order of its data object
// (isDataObjectOf; the first match in dataObjects' order), restores its names' case, and
// removes that data object from dataObjects. Database objects without a data object are
// removed from results (through its release function); every data object left over is removed
// too. Both lists are expected in the order of sortAndRemoveDuplicates.
void pairWithDataObjects(CLinkedList<S_qryRespBackupData>& results, CLinkedList<S_qryRespBackupData>& dataObjects);

// 0 when list is null or one of its elements has the high-level name hl, else 1.
int IsNewHighLevel(CLinkedList<S_qryRespBackupData>* list, const char* hl);

// One entry per directory: every entry with an empty high-level name (a database of the data
// directory itself) stays; of the entries of one sub-directory the first in list order stays
// with an empty low-level name, the others are removed (release function). An entry that
// cannot be recorded as a directory for lack of memory stays, and a later entry of its
// directory may then stay as well.
void keepOneEntryPerDirectory(CLinkedList<S_qryRespBackupData>& results);
