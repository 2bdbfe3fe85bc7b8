// Stored formats: grouping of RV5 query answers for display, and the locale date text.
#include "formats/rv5group.h"

#include <cstring>
#include <new>

#include "agent/agenttrace.h"
#include "common/ut/date.h"
#include "common/ut/num.h"
#include "common/ut/rc.h"
#include "common/ut/str.h"
#include "formats/sortorders.h"

namespace {

// AnswerList is the caller's list and keeps the answers. MemberList and the groups hold only
// pointers into it, so it must outlive every group built from it.
typedef CLinkedList<S_qryRespBackupData> AnswerList;
typedef CLinkedList<S_qryRespBackupData*> MemberList;
typedef CLinkedList<TbspQryResp_t> TbspList;

// Starts a table-space group at head and takes the member answers (kind 4) that follow it.
// On return *next is the first answer not taken. 0, or 102 (nothing of the group is left).
int takeMembers(AnswerList* answers, S_qryRespBackupData* head, TbspQryResp_t& group,
                S_qryRespBackupData** next) {
    // *next is moved past the head before the allocation is checked, so a group never counts its
    // own head among its members.
    group.head = head;
    group.members = new (std::nothrow) MemberList();
    *next = answers->getNext(head);
    if (group.members == nullptr) return RC_NO_MEMORY;
    // Only an unbroken run of kind-4 answers is taken, and the first other answer becomes the
    // caller's next head. Kinds 2, 4, 4, 2, 4 give two groups, one with two members and one with
    // one.
    while (*next != nullptr && rv5AnswerKind(**next) == RV5_KIND_MEMBER) {
        // A failed append releases the member list built so far, so the caller gets back a group
        // with nothing left to free.
        if (group.members->addTail(*next) != RC_OK) {
            releaseTbspQryResp(group);
            return RC_NO_MEMORY;
        }
        *next = answers->getNext(*next);
    }
    return RC_OK;
}

// Appends a complete group to groups, or releases it when no node can be had.
template <typename Group, typename Release>
int appendGroup(CLinkedList<Group>* groups, Group& group, Release release) {
    // On failure no list took the group, so its lists are released here before the caller drops
    // it.
    if (groups->addTail(group) == RC_OK) return RC_OK;
    release(group);
    return RC_NO_MEMORY;
}

// Member lists hold pointers, so the compare function takes pointers to pointers. It orders the
// answers they reach by high-level name, then low-level name.
void sortMembers(TbspQryResp_t* group) { group->members->sortbmrg(compareQrtRespBackupDataHlAndLl2, nullptr); }

// One number of the date-time text: decimal, 0 when missing or not a number.
long textPart(const char* part) { return part != nullptr ? StrToL(part, nullptr, 10) : 0; }

}  // namespace

// memcpy reads the four bytes at offset 136 in native order without assuming that objInfo + 136 is
// aligned for a uint32_t.
uint32_t rv5AnswerKind(const S_qryRespBackupData& answer) {
    uint32_t kind;
    memcpy(&kind, answer.objInfo + RV5_OBJINFO_KIND, sizeof kind);
    return kind;
}

void releaseTbspQryResp(TbspQryResp_t group) { delete group.members; }

// Deleting tableSpaces also frees each table-space group's member list, since buildFullQryList
// creates that list with releaseTbspQryResp.
void releaseFullQryResp(fullQryResp_t group) { delete group.tableSpaces; }

int buildTbspQryList(CLinkedList<S_qryRespBackupData>* answers, CLinkedList<TbspQryResp_t>* groups) {
    AGT_TRACE(TR_ERI, "Enter buildTbspQryList, %u answers\n", answers->getCount());
    S_qryRespBackupData* answer = answers->getFirst();
    while (answer != nullptr) {
        TbspQryResp_t group;
        int rc = takeMembers(answers, answer, group, &answer);
        if (rc == RC_OK) rc = appendGroup(groups, group, releaseTbspQryResp);
        // On failure the groups appended so far stay whole and unsorted in groups for the caller
        // to release.
        if (rc != RC_OK) {
            AGT_TRACE(TR_ERI, "Exit buildTbspQryList, rc = %d: out of memory\n", rc);
            return rc;
        }
    }
    // Sorting waits until every group exists. The heads are sorted first, then each member list.
    groups->sortbmrg(compareTbspQryRespServerAndRv5Group, nullptr);
    for (TbspQryResp_t* group = groups->getFirst(); group != nullptr; group = groups->getNext(group))
        sortMembers(group);
    AGT_TRACE(TR_ERI, "Exit buildTbspQryList, rc = 0, %u groups\n", groups->getCount());
    return RC_OK;
}

int buildFullQryList(CLinkedList<S_qryRespBackupData>* answers, CLinkedList<fullQryResp_t>* groups) {
    AGT_TRACE(TR_ERI, "Enter buildFullQryList, %u answers\n", answers->getCount());
    S_qryRespBackupData* answer = answers->getFirst();
    while (answer != nullptr) {
        fullQryResp_t group;
        group.head = answer;
        group.tableSpaces = new (std::nothrow) TbspList(releaseTbspQryResp);
        answer = answers->getNext(answer);
        int rc = group.tableSpaces != nullptr ? RC_OK : RC_NO_MEMORY;
        // Only kind-2 answers directly after the head join it. A kind-4 answer here, with no
        // table-space image before it, ends the loop and heads a whole-database group of its own.
        while (rc == RC_OK && answer != nullptr && rv5AnswerKind(*answer) == RV5_KIND_TABLESPACE) {
            TbspQryResp_t tableSpace;
            rc = takeMembers(answers, answer, tableSpace, &answer);
            if (rc == RC_OK) rc = appendGroup(group.tableSpaces, tableSpace, releaseTbspQryResp);
        }
        // A failed table-space step releases the whole partial group, including the table-space
        // groups already appended; the failed one was already released by takeMembers or
        // appendGroup. A failed final append is released inside appendGroup.
        if (rc == RC_OK) {
            rc = appendGroup(groups, group, releaseFullQryResp);
        } else {
            releaseFullQryResp(group);
        }
        if (rc != RC_OK) {
            AGT_TRACE(TR_ERI, "Exit buildFullQryList, rc = %d: out of memory\n", rc);
            return rc;
        }
    }
    groups->sortbmrg(compareFullQryRespServerAndRv5Group, nullptr);
    for (fullQryResp_t* group = groups->getFirst(); group != nullptr; group = groups->getNext(group)) {
        group->tableSpaces->sortbmrg(compareTbspQryRespObjnameBIDate, nullptr);
        for (TbspQryResp_t* tableSpace = group->tableSpaces->getFirst(); tableSpace != nullptr;
             tableSpace = group->tableSpaces->getNext(tableSpace))
            sortMembers(tableSpace);
    }
    AGT_TRACE(TR_ERI, "Exit buildFullQryList, rc = 0, %u groups\n", groups->getCount());
    return RC_OK;
}

int convertToNLSDateTimeFormat(char* text, char* out) {
    nfDate date;
    // Zeroing first gives the all-zero date for a null text, for a text without a time part and
    // for any missing part.
    memset(&date, 0, sizeof date);
    // Both pieces are cut from text before either is split, because each StrTok call with a new
    // text starts over. timePiece still points into text when the date piece is split.
    char* datePiece = text != nullptr ? StrTok(text, " ") : nullptr;
    char* timePiece = datePiece != nullptr ? StrTok(nullptr, " ") : nullptr;
    if (datePiece != nullptr && timePiece != nullptr) {
        // The text "1/2/3 4:5:6" gives month 1, day 2, year 3, hour 4, minute 5 and second 6. A
        // part missing from the end stays null and counts as 0.
        char* month = StrTok(datePiece, "/");
        char* day = month != nullptr ? StrTok(nullptr, "/") : nullptr;
        char* year = day != nullptr ? StrTok(nullptr, "/") : nullptr;
        char* hour = StrTok(timePiece, ":");
        char* minute = hour != nullptr ? StrTok(nullptr, ":") : nullptr;
        char* second = minute != nullptr ? StrTok(nullptr, ":") : nullptr;
        // The casts keep only the low bits, so a month of 300 becomes 44.
        SetTwo(date.year, static_cast<uint16_t>(textPart(year)));
        date.mon = static_cast<unsigned char>(textPart(month));
        date.day = static_cast<unsigned char>(textPart(day));
        date.hour = static_cast<unsigned char>(textPart(hour));
        date.min = static_cast<unsigned char>(textPart(minute));
        date.sec = static_cast<unsigned char>(textPart(second));
    }
    dateNfDateToString(&date, out);
    AGT_TRACE(TR_ERI, "convertToNLSDateTimeFormat: <%s>\n", out);
    return RC_OK;
}
