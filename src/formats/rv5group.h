// Stored formats: display grouping of RV5 backup query answers (table-space groups with their
// member databases; whole-database groups with their table spaces and members) and the
// locale form of a fixed month/day/year date-time text. Used by the command-line client and
// the plug-in. Everything runs on the caller's thread, on the caller's lists.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/linkedlist.h"
#include "apikv.h"

// The relational-store subsystem's object information (native byte order) as read here:
// the kind of the answer at bytes 136 to 139, and two zero-terminated texts.
constexpr size_t RV5_OBJINFO_KIND = 136;
constexpr size_t RV5_OBJINFO_DBNAME = 140;      // the RV5 database name
constexpr size_t RV5_OBJINFO_ALTDBNAME = 162;   // the alternate database name of restore entries
constexpr uint32_t RV5_KIND_FULL = 1;           // whole-database image
constexpr uint32_t RV5_KIND_TABLESPACE = 2;     // table-space image
constexpr uint32_t RV5_KIND_MEMBER = 4;         // mail database inside an image group

// The kind of an RV5 answer (bytes 136 to 139 of its object information).
uint32_t rv5AnswerKind(const S_qryRespBackupData& answer);

// One table-space group: its head answer and a list, created for the group, of pointers to its
// member answers. Every answer pointer points into the caller's input list, which must
// outlive the group.
struct TbspQryResp_t {
    S_qryRespBackupData* head;
    CLinkedList<S_qryRespBackupData*>* members;
};

// One whole-database group: its head answer and a list, created for the group, of its
// table-space groups (that list releases its groups' member lists itself).
struct fullQryResp_t {
    S_qryRespBackupData* head;
    CLinkedList<TbspQryResp_t>* tableSpaces;
};

// Release functions of the result lists: delete the lists a group holds (never the answers).
// Create the result lists with them, CLinkedList<TbspQryResp_t> groups(releaseTbspQryResp),
// or call them on each group before the list goes.
void releaseTbspQryResp(TbspQryResp_t group);
void releaseFullQryResp(fullQryResp_t group);

// Appends one table-space group per head of answers to groups: every answer that is not a
// member (kind 4) heads a group of the members that follow it. Then sorts groups by the heads'
// file-space name, RV5 database name, relative name and insertion date (newest first), and
// each member list by high-level and low-level name. answers must be in the order of the RV5
// backup query: each head followed by its parts. 0, or RC_NO_MEMORY (102) when a list or node
// cannot be allocated: the groups appended before stay complete in groups (release them as
// after a success), nothing is sorted.
int buildTbspQryList(CLinkedList<S_qryRespBackupData>* answers, CLinkedList<TbspQryResp_t>* groups);

// Appends one whole-database group per head of answers to groups: each head takes the
// table-space images (kind 2) that follow it, and each of those the members (kind 4) that follow
// it; any other answer heads the next group. Sorts groups like buildTbspQryList, each group's
// table-space list by the heads' relative name and insertion date (newest first) and each
// member list by high-level and low-level name. 0, or 102 as buildTbspQryList.
int buildFullQryList(CLinkedList<S_qryRespBackupData>* answers, CLinkedList<fullQryResp_t>* groups);

// Writes the locale's date text, a blank and its time text for text, "month/day/year
// hour:minute:second", into out[DATE_TIME_TEXT_SIZE]. text is split in place (its blanks, "/" and
// ":" are overwritten): pass a copy when it is needed afterwards. A part that is missing or not
// a number counts as 0; a text without a time part (or a null text) gives the all-zero date.
// Always 0.
int convertToNLSDateTimeFormat(char* text, char* out);
