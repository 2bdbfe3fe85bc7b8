// Command-line client: the interactive pick list. The engine's restore, log restore,
// activation and RV5 requests call pkPickHandler with their candidate backups; the user pages
// through them on a text screen, marks the entries to use, and confirms or cancels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/linkedlist.h"
#include "apikv.h"
#include "client/client.h"
#include "formats/objinfo.h"
#include "formats/rv5objinfo.h"

// Answer of a cancelled pick (also an empty list, a screen too small, an ended input).
constexpr int kPickCancelled = 300;

// List kinds (what the list holds; each has its own title, header and row message).
enum PickKind : int {
    kPickDbRestore = 0,
    kPickActivation = 1,
    kPickLogRestore = 2,
    kPickRv5TableSpaces = 3,
    kPickRv5Database = 4,
    kPickRv5RollForward = 5,
    kPickRv5Activation = 6,
};

// Size of the line buffer a row's text is built in, and the largest horizontal offset.
constexpr int kPickLineSize = 1054;
// Longest answer line read.
constexpr int kPickAnswerSize = 79;

// The terminal the pick list talks to. The default one asks the runtime for the screen size
// (23 lines and 1024 or 79 columns when output is not a terminal), clears the screen through
// "tput clear" and reads answers from standard input; it answers false once the interrupt key
// has been pressed while the pick list runs, also when that came before the read began.
struct PickScreen {
    void (*getSize)(int* lines, int* columns);
    void (*clear)();
    // Reads one answer line (at most kPickAnswerSize characters, leading blanks skipped) into
    // answer[kPickAnswerSize + 1]. False when the input has ended or the read was interrupted.
    bool (*readAnswer)(char* answer);
};
const PickScreen& defaultPickScreen();

// pkPickHandler (client.h), the pick callback: clears every entry's pick mark (bIsPicked of
// its object information), shows the list page by page on the default screen and lets the
// user mark entries. kind is a PickKind; text is shown under the title for kinds 0, 1, 3, 4
// and 5 when not empty (null counts as empty); pause 1 shows message 5024 and waits for one
// line before the first screen. Returns 0 when the user confirms (the marks are the choice),
// 300 when the user cancels (C or Q, or the interrupt key), the list is empty, the screen is
// smaller than 20 columns by 10 lines, or the input ends. Changes nothing of the list but the marks. For the
// one thread that talks to the user.

// The same on the given screen.
int pkPickHandlerOn(const PickScreen& screen, CLinkedList<S_qryRespBackupData>& list, int kind, const char* text,
                    int pause);

// Fields of the object information of a query answer that the pick list and the listings read
// (the database record's layout; the RV5 records keep the pick mark, the size and the backup
// time at the same places).
constexpr size_t kOffBackupTime = offsetof(dbObjInfo_s, backupTime);
constexpr size_t kOffLogged = offsetof(dbObjInfo_s, dbIsLogged);
constexpr size_t kOffDbSize = offsetof(dbObjInfo_s, dbSize);
constexpr size_t kOffPicked = offsetof(dbObjInfo_s, bIsPicked);
constexpr size_t kOffLogPicked = offsetof(logObjInfo_s, bIsPicked);
constexpr size_t kOffRv5Size = offsetof(rv5ObjInfo_s, objSize);
constexpr size_t kOffRv5State = 112;  // pending or roll-forward state (in-memory area of the record)
constexpr size_t kOffRv5Offline = offsetof(rv5ObjInfo_s, offline);
constexpr size_t kOffRv5Group = offsetof(rv5ObjInfo_s, tsName);
constexpr size_t kOffRv5DbName = offsetof(rv5ObjInfo_s, rv5DbName);
constexpr size_t kOffRv5TableSpace = offsetof(rv5ObjInfo_s, tsClass);
constexpr size_t kOffRv5AltDb = offsetof(rv5ObjInfo_s, rv5Timestamp);
constexpr size_t kRv5TableSpaceLen = 12;
static_assert(kOffPicked == 104 && kOffRv5Size == 84 && kOffRv5Offline == 116 && kOffRv5Group == 120 &&
                  kOffRv5DbName == 140 && kOffRv5TableSpace == 149 && kOffRv5AltDb == 162,
              "the fields the pick list and the listings read");

// Readers of the object information of a query answer (the native records of the data mover
// and the RV5 records), shared by the pick list and the listings: a 32-bit or 64-bit number at
// offset, and a text at offset of at most maxLen characters (and never beyond the field) into
// out[outSize].
uint32_t objInfoU32(const S_qryRespBackupData& entry, size_t offset);
uint64_t objInfoU64(const S_qryRespBackupData& entry, size_t offset);
void objInfoText(const S_qryRespBackupData& entry, size_t offset, size_t maxLen, char* out, size_t outSize);
// The low-level name without its leading delimiter, and whether the answer is of a
// whole-database RV5 image (its high-level name holds the marker "FULL").
const char* lowLevelWithoutDelimiter(const S_qryRespBackupData& entry);
bool isFullBackupName(const S_qryRespBackupData& entry);

// The pick mark of an entry of a list of the given kind (1 picked, 0 not).
int pkIsPicked(const S_qryRespBackupData& entry, int kind);
