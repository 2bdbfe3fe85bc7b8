// Command-line client: the Query listings (see listings.h): the export calls of the ten Query
// sub-commands and the grouped printing of their results.
#include "client/listings.h"

#include "client/clientmsg.h"
#include "client/pickhandler.h"
#include "client/wyqbinding.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <strings.h>

#include "agent/preferences.h"
#include "agent/rcmessage.h"
#include "common/nls/nlsout.h"
#include "common/ut/bounded.h"
#include "common/ut/console.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "common/ut/trace.h"
#include "common/ut/wyqtrace.h"
#include "formats/objinfo.h"
#include "formats/objnames.h"
#include "formats/rv5group.h"
#include "formats/sortorders.h"
#include "formats/rv5objinfo.h"
#include "storage/storagedate.h"

namespace {

// Column widths.
constexpr int kDbTitleWidth = 15;
constexpr int kKyvTitleWidth = 20;
constexpr int kMemberTitleWidth = 15;
constexpr int kTbspKindWidth = 10;
constexpr int kFullKindWidth = 25;
constexpr size_t kCompressionTextSize = 200;
// Room of a short catalog text (the logged and kind texts) and of a padded column.
constexpr size_t kShortTextSize = 128;

// Roll-forward states.
constexpr uint32_t kStateRollPending = 128;
constexpr uint32_t kStateRolledForward = 288;
constexpr uint32_t kStateBackupPending = 32;
constexpr uint32_t kStateRestorePending = 256;
constexpr uint32_t kStateActivationComplete = 320;
constexpr uint32_t kStateNormal = 0;

// Result records of the queries: the engine's lists stay reachable from here until the
// process ends (the client calls no end-query export).
enum KeptResult { kKeptKyv, kKeptDBB, kKeptLog, kKeptPend, kKeptRv5DBB, kKeptRv5Log, kKeptRv5Pend, kKeptRv5Roll,
                  kKeptCount };
wyqQueryOut gKeptResults[kKeptCount];

wyqQueryOut* freshResult(KeptResult which) {
    gKeptResults[which] = wyqQueryOut{};
    gKeptResults[which].stVersion = 1;
    return &gKeptResults[which];
}

template <typename Element>
CLinkedList<Element>* resultList(const wyqQueryOut* out) {
    return static_cast<CLinkedList<Element>*>(out->resultListP);
}

// ---- Field and text helpers -----------------------------------------------------------------

// Insertion date as date and time text.
struct InsDateText {
    char text[DATE_TIME_TEXT_SIZE] = "";
    explicit InsDateText(const S_qryRespBackupData& entry) { dateDsdateToString(&entry.insDate, text); }
};

// Backup date and time of the object information as text.
struct BackupTimeText {
    char text[DATE_TIME_TEXT_SIZE] = "";
    explicit BackupTimeText(const S_qryRespBackupData& entry) {
        nfDate date;
        std::memcpy(&date, entry.objInfo + kOffBackupTime, sizeof date);
        dateNfDateToString(&date, text);
    }
};

struct SizeText {
    char text[kFormatSizeTextSize] = "";
    explicit SizeText(uint64_t bytes) { formatSizeInBytesToString(bytes, text); }
};

// A text as it is shown (ShownName), cut or padded to width columns.
struct FieldText {
    char text[kShortTextSize * 4] = "";
    FieldText(const char* value, int width) { formatDisplayField(ShownName(value).text, text, width); }
};

// A catalog text without inserts (empty when missing), its line end dropped.
struct CatalogWord {
    char text[kShortTextSize] = "";
    explicit CatalogWord(int msgNum) {
        catalogText(text, sizeof text, msgNum);
        text[std::strcspn(text, "\n")] = '\0';
    }
};

const char* stateColumn(const S_qryRespBackupData& entry) { return entry.objState == 2 ? " I " : " A "; }

// The relative name of a backup as stored (the RV5 form with rv5) into relative, which holds
// OBJNAME_RELATIVE_SIZE characters.
void storedRelativeName(const S_qryRespBackupData& entry, bool rv5, char* relative) {
    if (rv5)
        buildRv5RelativeName(relative, entry.objName.hl, entry.objName.ll);
    else
        buildRelativeName(relative, entry.objName.hl, entry.objName.ll);
}

// The relative name of a backup (the RV5 form with rv5), as it is shown.
struct RelativeName {
    char text[kShownNameSize] = "";
    explicit RelativeName(const S_qryRespBackupData& entry, bool rv5 = false) {
        char relative[OBJNAME_RELATIVE_SIZE] = "";
        storedRelativeName(entry, rv5, relative);
        utShowName(text, sizeof text, relative);
    }
};

struct Rv5RelativeName : RelativeName {
    explicit Rv5RelativeName(const S_qryRespBackupData& entry) : RelativeName(entry, true) {}
};

// The target column of a backup: the relative name that a restore without a restore-into
// path writes to (the RV5 form for rv5), or, when its stored names lead outside the folder
// (storedNameReach, as the restore decides), message 5764's text naming them: such a name is
// never shown as a target. The names as they are shown.
struct TargetColumn {
    char text[kShownNameSize + kShortTextSize] = "";
    TargetColumn(const S_qryRespBackupData& entry, bool rv5) {
        char relative[OBJNAME_RELATIVE_SIZE] = "";
        storedRelativeName(entry, rv5, relative);
        if (storedNameReach(relative, 0) == StoredNameReach::kInside)
            utShowName(text, sizeof text, relative);
        else
            catalogText(text, sizeof text, kMsgStoredNameLeaves, ShownName(entry.objName.hl).text,
                        ShownName(entry.objName.ll).text);
    }
};

// The line of a server's group (message 5409), its name as it is shown.
void printServerLine(const char* server) { nlprintf(kMsgServer, ShownName(server).text); }

// The mail server's name of a file space (key: ".KYVDBS" or ".KYVLOGS") into server[65]; the
// extraction's result goes to the holder; a name that cannot be found shows message 5829's
// text. Returns the extraction's result.
int serverNameOf(const char* fsName, const char* key, CFirstFailureRc& holder, char* server) {
    server[0] = '\0';
    const int rc = extractServerName(fsName, key, server);
    holder = rc;
    if (rc != RC_OK && server[0] == '\0') catalogText(server, OBJNAME_SERVER_SIZE, kMsgUnknownServer);
    server[std::strcspn(server, "\n")] = '\0';
    return rc;
}

// Walks list in order; consecutive elements for which sameGroup holds form a group. Each group
// starts with startGroup(first element) and ends with `trailers` separator lines; row(element)
// prints each element.
template <typename SameGroup, typename StartGroup, typename Row>
void walkGroups(CLinkedList<S_qryRespBackupData>& list, int trailers, SameGroup sameGroup, StartGroup startGroup,
                Row row) {
    const S_qryRespBackupData* previous = nullptr;
    auto endGroup = [trailers]() {
        for (int idx = 0; idx < trailers; idx++) nlprintf(kMsgSeparator);
    };
    for (S_qryRespBackupData* entry = list.getFirst(); entry != nullptr; entry = list.getNext(entry)) {
        if (previous == nullptr || !sameGroup(*previous, *entry)) {
            if (previous != nullptr) endGroup();
            startGroup(*entry);
        }
        row(*entry);
        previous = entry;
    }
    if (previous != nullptr) endGroup();
}

bool sameFileSpace(const S_qryRespBackupData& a, const S_qryRespBackupData& b) {
    return std::strncmp(a.objName.fs, b.objName.fs, sizeof a.objName.fs) == 0;
}

// Prints groups by server: message 5409 and the heads message, the rows, two separators.
template <typename Row>
void printServerGroups(CLinkedList<S_qryRespBackupData>& list, CFirstFailureRc& holder, int headsMsg, int trailers,
                       Row row) {
    walkGroups(
        list, trailers, sameFileSpace,
        [&](const S_qryRespBackupData& first) {
            char server[OBJNAME_SERVER_SIZE];
            serverNameOf(first.objName.fs, FSNAME_KEY_DBS, holder, server);
            printServerLine(server);
            nlprintf(headsMsg);
        },
        row);
}

// The messages of a listing of one of the list queries whose request carries only the option
// record and the message buffer (pending databases, RV5 pending databases, RV5 roll-forward).
struct SimpleListing {
    int emptyMsg;  // the note for an empty list
    int titleMsg;
    int headsMsg;
    int trailers;  // separator lines after each server's group
};

// Calls such a query and, when the holder is 0 afterwards, prints its listing: the note for an
// empty list, else the title and the groups by server with row(element) for each element.
template <typename In, typename Row>
void printSimpleListing(int (*query)(DBaseApiStatus*, In*, wyqQueryOut*), ClientRun& run, KeptResult which,
                        const SimpleListing& listing, Row row) {
    wyqQueryOut* out = freshResult(which);
    In in{};
    in.stVersion = 1;
    in.optionsP = run.optionsP;
    in.msgBuffer = run.msgBuffer;
    *run.rcP = query(run.apiStatusP, &in, out);
    if (*run.rcP != RC_OK) return;
    CLinkedList<S_qryRespBackupData>* list = resultList<S_qryRespBackupData>(out);
    if (list == nullptr || list->getCount() == 0) {
        nlprintf(listing.emptyMsg);
        return;
    }
    nlprintf(listing.titleMsg);
    printServerGroups(*list, *run.rcP, listing.headsMsg, listing.trailers, row);
}

// Row of a database backup or pending database (message 5411); name: its last column.
void printDbRow(const S_qryRespBackupData& entry, const char* dateText, const char* loggedText,
                const char* notLoggedText, const char* name) {
    dbObjInfo_s info;
    std::memcpy(&info, entry.objInfo, sizeof info);
    info.dbTitle[sizeof info.dbTitle - 1] = '\0';
    const SizeText size(info.dataObjSize);
    const FieldText title(info.dbTitle, kDbTitleWidth);
    nlprintf(kMsgDbRow, dateText, size.text, stateColumn(entry), info.dbIsLogged == 1 ? loggedText : notLoggedText,
             title.text, name);
}

// Prints the engine's message buffer as the whole line.
void printMessageBuffer(const ClientRun& run) { nlprintf(kMsgText, run.msgBuffer); }

// Calls one of the backup queries (DBBackup, RV5Backup) with in, filled here with the option
// record, its database list, its SERVer text itself and SUBDir, the password callback and the
// message buffer (the caller sets what else the request carries). Results 112 and 113 print
// the engine's text and leave the holder as it was; any other goes to the holder. Returns the
// list when the holder is 0 afterwards and the list has entries, else null.
template <typename In>
CLinkedList<S_qryRespBackupData>* backupListQuery(int (*query)(DBaseApiStatus*, In*, wyqQueryOut*), In& in,
                                                  ClientRun& run, KeptResult which) {
    optionsInfo_s& options = *run.optionsP;
    wyqQueryOut* out = freshResult(which);
    in.stVersion = 1;
    in.dbInfoListP = &options.dbList;
    in.optionsP = run.optionsP;
    in.pwCallbackP = pwCallback;
    in.serverName = options.server;  // the SERVer text itself
    in.bSubDir = options.subDir;
    in.msgBuffer = run.msgBuffer;
    const int rc = query(run.apiStatusP, &in, out);
    if (rc == RC_NO_MATCHING_BACKUP || rc == RC_NO_MATCHING_FS) {  // told by the engine's text, no failure
        printMessageBuffer(run);
        return nullptr;
    }
    *run.rcP = rc;
    CLinkedList<S_qryRespBackupData>* list = resultList<S_qryRespBackupData>(out);
    return *run.rcP != RC_OK || list == nullptr || list->getCount() == 0 ? nullptr : list;
}

// ---- The engine's exports through the binding ---------------------------------------------

// The listings take plain function pointers (tests give tables of their own); the engine's
// exports are member wrappers of the binding object. ThroughBinding<&DWyqApi::dwyqX> holds the
// wrapper as plain functions on gWyqApiObjP: call for an export with a request and a result
// record, callOne for a one-record export (its wrapper's unused second argument null).
template <auto Wrapper>
struct ThroughBinding;
template <typename In, typename Out, int (DWyqApi::*Wrapper)(DBaseApiStatus*, In*, Out*)>
struct ThroughBinding<Wrapper> {
    static int call(DBaseApiStatus* status, In* in, Out* out) { return (gWyqApiObjP->*Wrapper)(status, in, out); }
    static int callOne(DBaseApiStatus* status, In* in) { return (gWyqApiObjP->*Wrapper)(status, in, nullptr); }
};

// ---- Query KYVora: the copied RV5 list ------------------------------------------------------

char* copyText(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

void releaseDbCopy(KyvDbInfo_t* record) {
    if (record == nullptr) return;
    std::free(record->relativeName);
    std::free(record->physicalName);
    std::free(record->dbTitle);
    std::free(record->modifiedText);
    std::free(record->rv5Group);
    std::free(record->className);
    std::free(record->errorText);
    delete record;
}

// The record and its texts, copied; null when memory is short.
KyvDbInfo_t* copyDbInfo(const KyvDbInfo_t& from) {
    KyvDbInfo_t* copy = new (std::nothrow) KyvDbInfo_t(from);
    if (copy == nullptr) return nullptr;
    copy->relativeName = copyText(from.relativeName);
    copy->physicalName = copyText(from.physicalName);
    copy->dbTitle = copyText(from.dbTitle);
    copy->modifiedText = copyText(from.modifiedText);
    copy->rv5Group = copyText(from.rv5Group);
    copy->className = copyText(from.className);
    copy->errorText = copyText(from.errorText);
    return copy;
}

// The RV5 databases taken out of Query KYVora's result list; kept to the end of the process.
CLinkedList<KyvDbInfo_t*> gKyvRv5Copies(releaseDbCopy);

// Date text of a database's modification time (empty when it has none).
struct ModifiedText {
    char text[DATE_TIME_TEXT_SIZE] = "";
    explicit ModifiedText(const KyvDbInfo_t& db) {
        if (db.modifiedText == nullptr || db.modifiedText[0] == '\0') return;
        char scratch[DATE_TIME_TEXT_SIZE * 4];
        utCopy(scratch, sizeof scratch, db.modifiedText);
        convertToNLSDateTimeFormat(scratch, text);
    }
};

}  // namespace

// ---- Shared helpers ----------------------------------------------------------------------------

int kyvoraDbKind(uint32_t typeValue) {
    if (typeValue == kKyvDbKindQfb || typeValue == kKyvDbKindRv5) return static_cast<int>(typeValue);
    return kKyvDbKindAll;
}

void formatLogIdentity(const UNIVERSALDOCID& logId, char* out, size_t outSize) {
    uint32_t words[4];
    std::memcpy(words, logId.Bytes, sizeof words);
    utFormat(out, outSize, "OF%.8lX:%.8lX-ON%.8lX:%.8lX", static_cast<unsigned long>(words[1]),
             static_cast<unsigned long>(words[0]), static_cast<unsigned long>(words[3]),
             static_cast<unsigned long>(words[2]));
}

void formatLoggedColumn(const char* loggedText, char* out, size_t outSize) {
    utFormat(out, outSize, " %s", loggedText != nullptr ? loggedText : "");
    utAppend(out, outSize, std::strlen(out) == 3 ? "   " : "  ");
}

const ListingExports& engineListingExports() {
    static const ListingExports exports = {
        ThroughBinding<&DWyqApi::dwyqQryVorn>::callOne, ThroughBinding<&DWyqApi::dwyqQryKyv>::call,
        ThroughBinding<&DWyqApi::dwyqQryDBB>::call,     ThroughBinding<&DWyqApi::dwyqQryLog>::call,
        ThroughBinding<&DWyqApi::dwyqQryPend>::call,    ThroughBinding<&DWyqApi::dwyqRv5QryDBB>::call,
        ThroughBinding<&DWyqApi::dwyqRv5QryLog>::call,  ThroughBinding<&DWyqApi::dwyqRv5QryPend>::call,
        ThroughBinding<&DWyqApi::dwyqRv5QryRoll>::call, ThroughBinding<&DWyqApi::dwyqGetPref>::callOne};
    return exports;
}

// ---- Query Vornserver --------------------------------------------------------------------------

void queryVornserverWith(const ListingExports& exports, ClientRun& run) {
    static ApiSessInfo session;
    static qrtApiVersionEx apiVersion;
    session = ApiSessInfo{};
    apiVersion = qrtApiVersionEx{};
    wyqQryVornIn in{};
    in.stVersion = 1;
    in.optionsP = run.optionsP;
    in.sessInfoP = &session;
    in.apiVersionP = &apiVersion;
    in.pwCallbackP = pwCallback;
    in.msgBuffer = run.msgBuffer;
    *run.rcP = exports.qryVorn(run.apiStatusP, &in);
    if (*run.rcP != RC_OK) return;

    char compression[kCompressionTextSize] = "";
    const int compressionMsg = session.compression == 1   ? kMsgCompressionOn
                               : session.compression == 2 ? kMsgCompressionOff
                                                          : kMsgCompressionClient;
    catalogText(compression, sizeof compression, compressionMsg);
    compression[std::strcspn(compression, "\n")] = '\0';
    char level[32] = "";
    utFormat(level, sizeof level, "%d.%d", apiVersion.level, apiVersion.subLevel);
    // The storage server's names, as they are shown.
    nlprintf(kMsgVornSession, ShownName(session.id).text, ShownName(session.serverHost).text, apiVersion.version,
             apiVersion.release, level, ShownName(session.adsmServerName).text, ShownName(session.serverType).text,
             session.serverVer, session.serverRel, session.serverLev, session.serverSubLev, compression,
             ShownName(session.domainName).text, ShownName(session.policyName).text,
             ShownName(session.dfltMCName).text);
}

// ---- Query DBBackup and PENDingdbs -------------------------------------------------------------

void queryDBBackupWith(const ListingExports& exports, ClientRun& run) {
    optionsInfo_s& options = *run.optionsP;
    wyqQryDBBIn in{};
    CLinkedList<S_qryRespBackupData>* list = backupListQuery(exports.qryDBB, in, run, kKeptDBB);
    if (list == nullptr) return;

    if (list->getCount() > 1 && std::strcmp(options.server, "*") == 0) {
        if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Sort the query response.\n");
        list->sortbmrg(compareQryRespBackupDataServerAndDbname, nullptr);
    }
    const CatalogWord logged(kMsgLogged);
    const CatalogWord notLogged(kMsgNotLogged);
    nlprintf(kMsgDbTitle);
    printServerGroups(*list, *run.rcP, kMsgDbHeads, 2, [&](const S_qryRespBackupData& entry) {
        const InsDateText date(entry);
        const TargetColumn target(entry, false);
        printDbRow(entry, date.text, logged.text, notLogged.text, target.text);
    });
}

void queryPendingdbsWith(const ListingExports& exports, ClientRun& run) {
    const CatalogWord logged(kMsgLogged);
    const CatalogWord notLogged(kMsgNotLogged);
    const auto row = [&](const S_qryRespBackupData& entry) {
        const BackupTimeText date(entry);
        // A pending database's names are those the restore recorded (an into name as given).
        const RelativeName name(entry);
        printDbRow(entry, date.text, logged.text, notLogged.text, name.text);
    };
    printSimpleListing(exports.qryPend, run, kKeptPend, {kMsgNoPending, kMsgPendTitle, kMsgPendHeads, 2}, row);
}

// ---- Query RV5Backup ---------------------------------------------------------------------------

namespace {

// The texts of a member database's row of an RV5 backup listing: its size, its title cut or
// padded to the title column, its target column.
struct MemberTitle {
    char text[kRv5TitleSize + 1] = "";
    explicit MemberTitle(const S_qryRespBackupData& member) {
        objInfoText(member, kOffRv5DbName, kRv5TitleSize, text, sizeof text);
    }
};
struct MemberTexts {
    SizeText size;
    MemberTitle rawTitle;
    FieldText title;
    TargetColumn name;
    explicit MemberTexts(const S_qryRespBackupData& member)
        : size(objInfoU64(member, kOffRv5Size)),
          rawTitle(member),
          title(rawTitle.text, kMemberTitleWidth),
          name(member, true) {}
};

// Calls row(member) for each member of a group's member list (none when there is no list).
template <typename Row>
void forEachMember(CLinkedList<S_qryRespBackupData*>* members, Row row) {
    for (S_qryRespBackupData** member = members ? members->getFirst() : nullptr; member != nullptr;
         member = members->getNext(member))
        row(**member);
}

// Prints the groups of an RV5 backup listing (table-space or whole-database images, as the
// engine's list builders grouped them), in order: between() before each group but the first;
// the server line (5409) when the file space changes; newDatabase(name) when the server or the
// RV5 database changes; row(group, head, database name) for the group; two empty lines at the
// end. Returns the result of the last server-name extraction. The names given to newDatabase and
// row are as stored; they are shown through ShownName.
template <typename Group, typename Between, typename NewDatabase, typename Row>
int printRv5Groups(CLinkedList<Group>& list, Between between, NewDatabase newDatabase, Row row) {
    int rc = RC_OK;
    CFirstFailureRc ignored;
    const char* currentFs = nullptr;
    char currentDb[kRv5DbNameLen + 1] = "";
    bool first = true;
    for (Group* group = list.getFirst(); group != nullptr; group = list.getNext(group)) {
        const S_qryRespBackupData& head = *group->head;
        if (!first) between();
        const bool serverChanged = currentFs == nullptr || std::strcmp(currentFs, head.objName.fs) != 0;
        if (serverChanged) {
            char server[OBJNAME_SERVER_SIZE];
            rc = serverNameOf(head.objName.fs, FSNAME_KEY_DBS, ignored, server);
            printServerLine(server);
            currentFs = head.objName.fs;
        }
        char database[kRv5DbNameLen + 1];
        objInfoText(head, kOffRv5DbName, kRv5DbNameLen, database, sizeof database);
        if (serverChanged || std::strcmp(database, currentDb) != 0) {
            newDatabase(database);
            utCopy(currentDb, sizeof currentDb, database);
        }
        row(*group, head, database);
        first = false;
    }
    nlprintf(kMsgSeparator);
    nlprintf(kMsgSeparator);
    return rc;
}

}  // namespace

int displayTbspQryList(CLinkedList<TbspQryResp_t>& list, int detail) {
    const CatalogWord tableSpaceWord(kMsgTableSpace);
    const FieldText kindText(tableSpaceWord.text, kTbspKindWidth);
    return printRv5Groups(
        list,
        [&]() {
            if (detail != 1) return;
            nlprintf(kMsgSeparator);
            nlprintf(kMsgTbspHeads);
        },
        [](const char* database) {
            nlprintf(kMsgRv5Database, ShownName(database).text);
            nlprintf(kMsgTbspHeads);
        },
        [&](const TbspQryResp_t& group, const S_qryRespBackupData& head, const char*) {
            const InsDateText date(head);
            const SizeText size(objInfoU64(head, kOffRv5Size));
            char tableSpace[kRv5TableSpaceLen + 1];
            objInfoText(head, kOffRv5TableSpace, kRv5TableSpaceLen, tableSpace, sizeof tableSpace);
            char groupText[sizeof head.objInfo];
            objInfoText(head, kOffRv5Group, sizeof head.objInfo, groupText, sizeof groupText);
            nlprintf(kMsgTbspRow, date.text, size.text, stateColumn(head), kindText.text, ShownName(tableSpace).text,
                     ShownName(groupText).text);
            if (detail != 1) return;
            nlprintf(kMsgSeparator);
            nlprintf(kMsgTbspMemberHeads);
            forEachMember(group.members, [](const S_qryRespBackupData& member) {
                const MemberTexts texts(member);
                nlprintf(kMsgTbspMemberRow, texts.size.text, texts.title.text, texts.name.text);
            });
        });
}

int displayFullQryList(CLinkedList<fullQryResp_t>& list, int detail) {
    const CatalogWord offline(kMsgOffline);
    const CatalogWord online(kMsgOnline);
    return printRv5Groups(
        list,
        [&]() {
            if (detail == 0) return;
            nlprintf(kMsgSeparator);
            nlprintf(kMsgFullHeads);
        },
        [](const char*) { nlprintf(kMsgFullHeads); },
        [&](const fullQryResp_t& group, const S_qryRespBackupData& head, const char* database) {
            const InsDateText date(head);
            const SizeText size(objInfoU64(head, kOffRv5Size));
            const FieldText kind(objInfoU32(head, kOffRv5Offline) == 1 ? offline.text : online.text, kFullKindWidth);
            nlprintf(kMsgFullRow, date.text, size.text, stateColumn(head), kind.text, ShownName(database).text);
            if (detail != 1) return;
            nlprintf(kMsgSeparator);
            nlprintf(kMsgFullMemberHeads);
            CLinkedList<TbspQryResp_t>* spaces = group.tableSpaces;
            for (TbspQryResp_t* space = spaces ? spaces->getFirst() : nullptr; space != nullptr;
                 space = spaces->getNext(space)) {
                const ShownName spaceName(lowLevelWithoutDelimiter(*space->head));
                forEachMember(space->members, [&](const S_qryRespBackupData& member) {
                    const MemberTexts texts(member);
                    nlprintf(kMsgFullMemberRow, texts.size.text, spaceName.text, texts.title.text, texts.name.text);
                });
            }
        });
}

void queryRV5BackupWith(const ListingExports& exports, ClientRun& run) {
    optionsInfo_s& options = *run.optionsP;
    wyqRv5QryDBBIn in{};
    in.rv5pwCallbackP = rv5pwCallback;
    CLinkedList<S_qryRespBackupData>* list = backupListQuery(exports.rv5QryDBB, in, run, kKeptRv5DBB);
    if (list == nullptr) return;
    if (options.full != 0) {
        CLinkedList<fullQryResp_t> groups(releaseFullQryResp);
        *run.rcP = buildFullQryList(list, &groups);
        if (*run.rcP == RC_OK) *run.rcP = displayFullQryList(groups, options.detail);
    } else {
        CLinkedList<TbspQryResp_t> groups(releaseTbspQryResp);
        *run.rcP = buildTbspQryList(list, &groups);
        if (*run.rcP == RC_OK) *run.rcP = displayTbspQryList(groups, options.detail);
    }
}

// ---- Query RV5Pendingdbs and RV5ROLLforward ----------------------------------------------------

void queryRV5PendingdbsWith(const ListingExports& exports, ClientRun& run) {
    const auto row = [&](const S_qryRespBackupData& entry) {
        const BackupTimeText date(entry);
        const SizeText size(objInfoU64(entry, kOffRv5Size));
        char kind[sizeof entry.objInfo] = "-";
        if (!isFullBackupName(entry)) objInfoText(entry, kOffRv5Group, sizeof entry.objInfo, kind, sizeof kind);
        char altDb[sizeof entry.objInfo];
        objInfoText(entry, kOffRv5AltDb, sizeof entry.objInfo, altDb, sizeof altDb);
        const Rv5RelativeName name(entry);
        nlprintf(kMsgRv5PendRow, date.text, size.text, ShownName(kind).text, ShownName(altDb).text, name.text);
    };
    printSimpleListing(exports.rv5QryPend, run, kKeptRv5Pend, {kMsgNoPending, kMsgRv5PendTitle, kMsgRv5PendHeads, 2},
                       row);
}

void queryRV5RollforwardWith(const ListingExports& exports, ClientRun& run) {
    const CatalogWord rollPending(kMsgRollPending);
    const CatalogWord rolledForward(kMsgRolledForward);
    const auto row = [&](const S_qryRespBackupData& entry) {
        const uint32_t state = objInfoU32(entry, kOffRv5State);
        const char* stateText = "";
        switch (state) {
        case kStateRollPending: stateText = rollPending.text; break;
        case kStateRolledForward: stateText = rolledForward.text; break;
        case kStateBackupPending: nlprintf(kMsgText, "Backup pending\n"); break;
        case kStateRestorePending: nlprintf(kMsgText, "Restore pending\n"); break;
        case kStateActivationComplete: nlprintf(kMsgText, "Activation complete\n"); break;
        case kStateNormal: nlprintf(kMsgText, "Normal state\n"); break;
        default: {
            char unknown[64];
            utFormat(unknown, sizeof unknown, "Unknown state %d\n", static_cast<int>(state));
            nlprintf(kMsgText, unknown);
            break;
        }
        }
        const BackupTimeText date(entry);
        const SizeText size(objInfoU64(entry, kOffRv5Size));
        const Rv5RelativeName relative(entry);
        const char* name = isFullBackupName(entry) ? "-" : relative.text;
        char altDb[sizeof entry.objInfo];
        objInfoText(entry, kOffRv5AltDb, sizeof entry.objInfo, altDb, sizeof altDb);
        nlprintf(kMsgRollRow, date.text, size.text, name, ShownName(altDb).text, stateText);
    };
    printSimpleListing(exports.rv5QryRoll, run, kKeptRv5Roll, {kMsgNoRoll, kMsgRollTitle, kMsgRollHeads, 1}, row);
}

// ---- Query LOGArchive and RV5Logarchive --------------------------------------------------------

namespace {

bool sameLogGroup(const S_qryRespBackupData& a, const S_qryRespBackupData& b) {
    if (!sameFileSpace(a, b)) return false;
    uint32_t numberA = 0, numberB = 0;
    UNIVERSALDOCID idA{}, idB{};
    extractHlLogInfo(a.objName.hl, '/', numberA, idA);
    extractHlLogInfo(b.objName.hl, '/', numberB, idB);
    return std::memcmp(idA.Bytes, idB.Bytes, sizeof idA.Bytes) == 0;
}

void printLogList(CLinkedList<S_qryRespBackupData>* list, CFirstFailureRc& holder) {
    if (list == nullptr || list->getCount() == 0) return;
    walkGroups(
        *list, 2, sameLogGroup,
        [&](const S_qryRespBackupData& first) {
            char server[OBJNAME_SERVER_SIZE];
            serverNameOf(first.objName.fs, FSNAME_KEY_LOGS, holder, server);
            uint32_t logNumber = 0;
            UNIVERSALDOCID logId{};
            extractHlLogInfo(first.objName.hl, '/', logNumber, logId);
            char identity[64];
            formatLogIdentity(logId, identity, sizeof identity);
            printServerLine(server);
            nlprintf(kMsgLogIdentity, identity);
            nlprintf(kMsgLogHeads);
        },
        [&](const S_qryRespBackupData& entry) {
            const InsDateText date(entry);
            const SizeText size((static_cast<uint64_t>(entry.sizeEstimate.hi) << 32) | entry.sizeEstimate.lo);
            nlprintf(kMsgLogRow, date.text, ShownName(lowLevelWithoutDelimiter(entry)).text, stateColumn(entry),
                     size.text);
        });
}

// Calls one of the log queries (LOGArchive, RV5Logarchive), newest first, and prints its list
// when the holder is 0 afterwards.
template <typename In>
void logListQuery(int (*query)(DBaseApiStatus*, In*, wyqQueryOut*), ClientRun& run, KeptResult which) {
    wyqQueryOut* out = freshResult(which);
    In in{};
    in.stVersion = 1;
    in.optionsP = run.optionsP;
    in.compareFnP = compareQryRespBackupDataBackInsDateDesc;
    in.pwCallbackP = pwCallback;
    in.msgBuffer = run.msgBuffer;
    *run.rcP = query(run.apiStatusP, &in, out);
    if (*run.rcP == RC_OK) printLogList(resultList<S_qryRespBackupData>(out), *run.rcP);
}

}  // namespace

void queryLogArchiveWith(const ListingExports& exports, ClientRun& run) { logListQuery(exports.qryLog, run, kKeptLog); }

void queryRV5LogarchiveWith(const ListingExports& exports, ClientRun& run) {
    logListQuery(exports.rv5QryLog, run, kKeptRv5Log);
}

// ---- Query KYVora ------------------------------------------------------------------------------

void queryKyvoraWith(const ListingExports& exports, ClientRun& run) {
    static KyvServerInfo_t server;
    server = KyvServerInfo_t{};
    optionsInfo_s& options = *run.optionsP;
    const int dbKind = kyvoraDbKind(options.queryType);
    wyqQueryOut* out = freshResult(kKeptKyv);
    wyqQryKyvIn in{};
    in.stVersion = 1;
    in.queryKind = kKyvQueryDatabases;
    in.dbInfoListP = &options.dbList;
    in.optionsP = run.optionsP;
    in.bSubDir = options.subDir;
    in.serverInfoP = &server;
    in.logFilter = 1;
    in.queryType = 2;
    in.dbKind = dbKind;
    in.msgBuffer = run.msgBuffer;
    *run.rcP = exports.qryKyv(run.apiStatusP, &in, out);
    if (*run.rcP != RC_OK) return;

    const CatalogWord logged(kMsgLogged);
    const CatalogWord notLogged(kMsgNotLogged);
    server.serverName[sizeof server.serverName - 1] = '\0';
    server.buildText[sizeof server.buildText - 1] = '\0';
    if (server.serverName[0] != '\0') {
        nlprintf(kMsgKyvServer, ShownName(server.serverName).text, ShownName(server.buildText).text,
                 static_cast<unsigned>(server.buildNumber));
        switch (server.logStyle) {
        case 0: nlprintf(kMsgKyvLogCircular); break;
        case 1: nlprintf(kMsgKyvLogArchival); break;
        case 2: nlprintf(kMsgKyvLogStyle2); break;
        default: nlprintf(kMsgKyvLogOther); break;
        }
        if (server.rv5Enabled == 1) {
            char rv5Database[sizeof server.rv5Database];
            utCopy(rv5Database, sizeof rv5Database, server.rv5Database);
            nlprintf(kMsgKyvRv5Server, logged.text, ShownName(rv5Database).text);
        }
    }
    CLinkedList<KyvDbInfo_t*>* list = resultList<KyvDbInfo_t*>(out);
    if (options.dbList.getCount() == 0 || list == nullptr || list->getCount() == 0) return;

    // Split the RV5-held databases from the QFB ones.
    gKyvRv5Copies.freeAll();
    CLinkedList<KyvDbInfo_t*>* rv5List = nullptr;
    if (server.rv5Enabled == 1 && dbKind == kKyvDbKindAll) {
        rv5List = &gKyvRv5Copies;
        for (KyvDbInfo_t** db = list->getFirst(); db != nullptr;) {
            if (*db == nullptr || (*db)->bIsRv5 == 0) {
                db = list->getNext(db);
                continue;
            }
            KyvDbInfo_t* copy = copyDbInfo(**db);
            if (copy == nullptr || gKyvRv5Copies.addTail(copy) != RC_OK) {
                releaseDbCopy(copy);
                *run.rcP = RC_NO_MEMORY;
                return;
            }
            db = list->remove(db);
        }
    } else if (dbKind == kKyvDbKindRv5) {
        rv5List = list;
    }
    nlprintf(kMsgSeparator);

    auto rowTexts = [&](const KyvDbInfo_t& db, auto print) {
        const ModifiedText date(db);
        const SizeText size(static_cast<uint64_t>(db.sizeKB) * 1024);
        const FieldText title(db.dbTitle, kKyvTitleWidth);
        print(date.text, size.text, title.text, ShownName(db.relativeName).text);
    };
    if (dbKind != kKyvDbKindRv5 && list->getCount() > 0) {
        nlprintf(kMsgKyvHeads);
        for (KyvDbInfo_t** db = list->getFirst(); db != nullptr; db = list->getNext(db)) {
            if (*db == nullptr) continue;
            char loggedColumn[kShortTextSize];
            formatLoggedColumn((*db)->bLogged == 1 ? logged.text : notLogged.text, loggedColumn, sizeof loggedColumn);
            rowTexts(**db, [&](const char* date, const char* size, const char* title, const char* name) {
                nlprintf(kMsgKyvRow, date, size, loggedColumn, title, name);
            });
        }
    }
    if (rv5List == nullptr || rv5List->getCount() == 0) return;
    rv5List->sortbmrg(compareKyvDbInfoClassGroupDBName<KyvDbInfo_t>, nullptr);
    auto groupOf = [](const KyvDbInfo_t* db) { return db != nullptr && db->className ? db->className : ""; };
    const char* currentGroup = groupOf(*rv5List->getFirst());
    nlprintf(kMsgKyvRv5Title);
    nlprintf(kMsgKyvRv5Group, ShownName(currentGroup).text);
    nlprintf(kMsgKyvRv5Heads);
    for (KyvDbInfo_t** db = rv5List->getFirst(); db != nullptr; db = rv5List->getNext(db)) {
        if (*db == nullptr) continue;
        const char* group = groupOf(*db);
        if (group[0] != '\0' && strncasecmp(group, currentGroup, 1024) != 0) {
            currentGroup = group;
            nlprintf(kMsgSeparator);
            nlprintf(kMsgKyvRv5Group, ShownName(currentGroup).text);
            nlprintf(kMsgKyvRv5Heads);
        }
        const ShownName tableSpace((*db)->rv5Group);
        rowTexts(**db, [&](const char* date, const char* size, const char* title, const char* name) {
            nlprintf(kMsgKyvRv5Row, date, size, title, tableSpace.text, name);
        });
    }
}

// ---- Query PREFerences -------------------------------------------------------------------------

namespace {

// The preferences asked, in order; path ones keep their value for the listing.
struct PreferenceAsked {
    ePref_t id;
    const char* keyword;
};
constexpr PreferenceAsked kPreferencesAsked[] = {
    {PREF_LOGFILE, "LOGFile"},
    {PREF_LOGPRUNE, "LOGPRUne"},
    {PREF_BUFFERS, "BUFFers"},
    {PREF_BUFFERSIZE, "BUFFERSIze"},
    {PREF_REPLACE, "REPlace"},
    {PREF_SUBDIR, "SUBDir"},
    {PREF_MOUNTWAIT, "MOUNTWait"},
    {PREF_DATEFORMAT, "DATEformat"},
    {PREF_TIMEFORMAT, "TIMEformat"},
    {PREF_NUMBERFORMAT, "NUMberformat"},
    {PREF_TELVAINIPATH, "TELVAIniPath"},
    {PREF_KYVI_DIR, "KYVI_DIR"},
    {PREF_VORNLOGDIR, "VORNLOGDIR"},
    {PREF_VORNOPTFILE, "VORNOPTFile"},
    {PREF_KYVINSTALLPATH, "KYVInstallPath"},
    {PREF_STATISTICS, "STATistics"},
    {PREF_LANGUAGE, "LANGuage"},
    {PREF_KYVTXNBYTELIMIT, "TXNBYTElimit"},
    {PREF_KYVTXNGROUPMAX, "TXNGROUPmax"},
    {PREF_SESSIONS, "SESSions"},
    {PREF_RV5ALTDBNAME, "RV5ALTDBname"},
    {PREF_RV5CONTAINERPATH, "RV5CONTainerpath"},
    {PREF_RV5LOGPATH, "RV5LOGPath"},
    {PREF_RV5LOGTARGET, "RV5LOGTarget"},
    {PREF_RV5REPLACE, "RV5REPlace"},
    {PREF_RV5RESTINTOPATH, "RV5RESTIntopath"},
    {PREF_RV5SESSIONS, "RV5SESSions"},
    {PREF_RV5USER, "RV5USER"},
};
static_assert(std::size(kPreferencesAsked) == 28, "Query PREFerences asks 28 preferences");

// The path preferences, whose values the listing prints from their own buffers.
constexpr ePref_t kPathPreferences[] = {PREF_TELVAINIPATH, PREF_KYVI_DIR, PREF_VORNLOGDIR, PREF_VORNOPTFILE,
                                        PREF_KYVINSTALLPATH};

const char* yesNo(int32_t flag) { return flag != 0 ? "Yes" : "No"; }

}  // namespace

void queryPreferencesWith(const ListingExports& exports, ClientRun& run) {
    static char pathValues[std::size(kPathPreferences)][kClientPrefValueSize];
    static char scratch[kClientPrefValueSize];
    for (auto& value : pathValues) value[0] = '\0';
    auto pathValue = [&](ePref_t id) -> char* {
        for (size_t idx = 0; idx < std::size(kPathPreferences); idx++)
            if (kPathPreferences[idx] == id) return pathValues[idx];
        return nullptr;
    };
    optionsInfo_s& options = *run.optionsP;
    for (const PreferenceAsked& asked : kPreferencesAsked) {
        char* value = pathValue(asked.id);
        if (value == nullptr) value = scratch;
        value[0] = '\0';
        wyqGetPrefIn in{};
        in.stVersion = 1;
        in.prefId = asked.id;
        in.prefValue = value;
        in.prefMode = 0;
        in.optionsP = run.optionsP;
        const int rc = exports.getPref(run.apiStatusP, &in);
        value[kClientPrefValueSize - 1] = '\0';
        if (rc != RC_OK) {
            *run.rcP = rc;
            agentRcText(rc, run.msgBuffer, kClientMsgBufferSize, asked.keyword);
            if (TR_CMD) trPrintf(__FILE__, __LINE__, "queryPreferences failed, rc = %d\n", rc);
            return;
        }
    }
    char retention[32];
    if (options.logPruneDays == -1)
        utCopy(retention, sizeof retention, "No");
    else
        utFormat(retention, sizeof retention, "%d", options.logPruneDays);
    // The names the preferences give, as they are shown.
    auto shownPath = [&](ePref_t id) { return ShownName(pathValue(id)); };
    nlprintf(kMsgPrefStorage, shownPath(PREF_VORNLOGDIR).text, shownPath(PREF_VORNOPTFILE).text, options.buffers,
             options.bufferSize, options.dateFormat, shownPath(PREF_KYVI_DIR).text,
             shownPath(PREF_KYVINSTALLPATH).text);
    nlprintf(kMsgPrefAgent, ShownName(options.logFile).text, retention, yesNo(options.mountWait),
             shownPath(PREF_TELVAINIPATH).text, options.numberFormat, yesNo(options.replace), options.sessions,
             yesNo(options.statistics), yesNo(options.subDir), options.timeFormat, options.txnByteLimit,
             static_cast<unsigned>(options.txnGroupMax));
    nlprintf(kMsgPrefRv5, ShownName(options.rv5AltDbName).text, ShownName(options.rv5ContainerPath).text,
             ShownName(options.rv5LogPath).text, ShownName(options.rv5LogTarget).text, yesNo(options.rv5Replace),
             ShownName(options.rv5RestIntoPath).text, options.rv5Sessions == 0 ? 1 : options.rv5Sessions,
             ShownName(options.rv5User).text);
}

// ---- The Query branches of the dispatch ------------------------------------------------------

void queryVornserver(ClientRun& run) { queryVornserverWith(engineListingExports(), run); }
void queryDBBackup(ClientRun& run) { queryDBBackupWith(engineListingExports(), run); }
void queryRV5Backup(ClientRun& run) { queryRV5BackupWith(engineListingExports(), run); }
void queryRV5Logarchive(ClientRun& run) { queryRV5LogarchiveWith(engineListingExports(), run); }
void queryRV5Pendingdbs(ClientRun& run) { queryRV5PendingdbsWith(engineListingExports(), run); }
void queryRV5Rollforward(ClientRun& run) { queryRV5RollforwardWith(engineListingExports(), run); }
void queryKyvora(ClientRun& run) { queryKyvoraWith(engineListingExports(), run); }
void queryLogArchive(ClientRun& run) { queryLogArchiveWith(engineListingExports(), run); }
void queryPendingdbs(ClientRun& run) { queryPendingdbsWith(engineListingExports(), run); }
void queryPreferences(ClientRun& run) { queryPreferencesWith(engineListingExports(), run); }
