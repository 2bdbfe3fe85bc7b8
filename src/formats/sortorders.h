// Stored formats: the compare functions that order query answers, database records and RV5
// display groups with CLinkedList::sortbmrg. Each decides what a user sees first or which
// backup a restore takes: the newest backup of a database first, log extents in log-number
// order, relative names before absolute ones.
//
// Every function has the list's compare form int f(T* a, T* b): negative when a sorts before
// b, 0 when they are equal in its order, positive when a sorts after b. Text keys compare as
// StrCmp does (bytes as unsigned characters, case counts; the answer is its own value), each
// bounded by its field in the answer; dates and numbers answer exactly -1, 0 or 1. Derived keys:
// the relative name (buildRelativeName of the answer's high- and low-level names), the RV5
// relative name (buildRv5RelativeName), the log number (extractHlLogInfo of the high-level name
// with "/"), the insertion date (compared as nfDate). A relative name that cannot be built
// compares by the text built before the failure. No function fails or keeps state; both
// arguments must be elements (asserted).
#pragma once

#include <cassert>

#include "apikv.h"
#include "formats/rv5group.h"

// --- Database records ------------------------------------------------------------------------
// Compares two optional texts of database records: null before any text, two nulls equal,
// otherwise StrCmp. keyName only names the key in the trace (TR_ERI).
int compareDbInfoText(const char* a, const char* b, const char* keyName);

// The database record's compare functions work on any record type with the text members
// relativeName, rv5Group and className (KyvDbInfo_t): pass them to sortbmrg of a
// CLinkedList<KyvDbInfo_t*> as they are; the element type is deduced. rv5Group and className
// are set only for RV5-held databases; records without them sort first.
// compareDbInfoKey compares one of those members (keyName names it in the trace).
template <typename DbInfo, typename Text>
int compareDbInfoKey(DbInfo** a, DbInfo** b, Text DbInfo::*key, const char* keyName) {
    assert(a != nullptr && b != nullptr && *a != nullptr && *b != nullptr);
    return compareDbInfoText((*a)->*key, (*b)->*key, keyName);
}

template <typename DbInfo>
int compareKyvDbInfoRelativename(DbInfo** a, DbInfo** b) {
    return compareDbInfoKey(a, b, &DbInfo::relativeName, "relativeName");
}

template <typename DbInfo>
int compareKyvDbInfoRv5Group(DbInfo** a, DbInfo** b) {
    return compareDbInfoKey(a, b, &DbInfo::rv5Group, "rv5Group");
}

template <typename DbInfo>
int compareKyvDbInfoClassName(DbInfo** a, DbInfo** b) {
    return compareDbInfoKey(a, b, &DbInfo::className, "className");
}

// className, then rv5Group, then relativeName.
template <typename DbInfo>
int compareKyvDbInfoClassGroupDBName(DbInfo** a, DbInfo** b) {
    int answer = compareKyvDbInfoClassName(a, b);
    if (answer == 0) answer = compareKyvDbInfoRv5Group(a, b);
    if (answer == 0) answer = compareKyvDbInfoRelativename(a, b);
    return answer;
}

// The sort's key function for the database list: the record's relativeName (for the trace).
template <typename DbInfo>
char* getKyvDbInfoRelativename(DbInfo** record) {
    return (*record)->relativeName;
}

// --- Query answers ---------------------------------------------------------------------------
// File-space name.
int compareQrtRespBackupDataServer(S_qryRespBackupData* a, S_qryRespBackupData* b);
// High-level name, then low-level name.
int compareQrtRespBackupDataHlAndLl(S_qryRespBackupData* a, S_qryRespBackupData* b);
// The same for a list of pointers to answers.
int compareQrtRespBackupDataHlAndLl2(S_qryRespBackupData** a, S_qryRespBackupData** b);
// File-space name, then high-level name, then low-level name.
int compareQryRespBackupDataServerAndDbname(S_qryRespBackupData* a, S_qryRespBackupData* b);
// Relative name.
int compareQrtRespBackupDataObjname(S_qryRespBackupData* a, S_qryRespBackupData* b);
// Object identifier as one unsigned 64-bit number (high word, then low word).
int compareQrtRespBackupObjId(S_qryRespBackupData* a, S_qryRespBackupData* b);
// Insertion date, newest first.
int compareQryRespBackupDataBackInsDateDesc(S_qryRespBackupData* a, S_qryRespBackupData* b);
// Insertion date newest first, then relative name.
int compareQrtRespBackupDataBIDateObjname(S_qryRespBackupData* a, S_qryRespBackupData* b);
// Relative name, then insertion date newest first.
int compareQrtRespBackupDataObjnameBIDate(S_qryRespBackupData* a, S_qryRespBackupData* b);
// Relative names that do not begin with "/" before those that do (a database given by its full
// path); 0 when both or neither do.
int compareQrtRespBackupDataPhysicalGreater(S_qryRespBackupData* a, S_qryRespBackupData* b);
// Log number of the high-level name, unsigned; answers whose high-level name is not a log
// object name first (equal among themselves). Traced under TR_SORTLINKEDLIST.
int compareLogNumber(S_qryRespBackupData* a, S_qryRespBackupData* b);
// compareLogNumber, then insertion date newest first.
int compareLogNumInsDate(S_qryRespBackupData* a, S_qryRespBackupData* b);
// RV5 relative name.
int compareQryRespBackupDataRv5RelativeName(S_qryRespBackupData* a, S_qryRespBackupData* b);
// RV5 database name (object-information bytes 140 onward).
int compareQrtRespBackupDataRV5Db(S_qryRespBackupData* a, S_qryRespBackupData* b);
// Alternate database name (object-information bytes 162 onward).
int compareQrtRespRestoreDataRV5AltDb(S_qryRespBackupData* a, S_qryRespBackupData* b);
// RV5 relative name, then alternate database name.
int compareQrtRespRestoreDataRv5RNameAltDb(S_qryRespBackupData* a, S_qryRespBackupData* b);

// --- RV5 display groups (by their head answers) ---------------------------------------------------
// File-space name, then RV5 database name, then relative name, then insertion date newest first.
int compareTbspQryRespServerAndRv5Group(TbspQryResp_t* a, TbspQryResp_t* b);
// Relative name, then insertion date newest first.
int compareTbspQryRespObjnameBIDate(TbspQryResp_t* a, TbspQryResp_t* b);
// File-space name, then RV5 database name, then relative name, then insertion date newest first.
int compareFullQryRespServerAndRv5Group(fullQryResp_t* a, fullQryResp_t* b);
