// Relational-store operations: the restore request of RV5-held mail databases.
#include "rv5/restorerv5eri.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/num.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "mailapi/kyvapi.h"
#include "query/querykyv.h"
#include "rv5/kyvqrv5.h"
#include "rv5/restorerv5.h"
#include "rv5/rv5connection.h"
#include "rv5/rv5pending.h"
#include "rv5/rv5steps.h"
#include "rv5/rv5texts.h"
#include "storage/queryeri.h"
#include "storage/serverlog.h"
#include "storage/storagedate.h"

namespace {

// Room of a storage client text, and of a query's failure text.
constexpr size_t kQueryTextSize = 1025;
// Longest list of missing table-space names in message 5718.
constexpr size_t kMissingNamesMax = 2302;
// The name pattern that asks for every table-space backup.
constexpr const char* kAllTableSpaces = "*";

// A null pointer and an empty text both count as not given, so every caller treats them alike.
bool given(const char* text) { return text != nullptr && text[0] != '\0'; }

// The low-level name with one leading "/" dropped, so "/TS1" and "TS1" compare equal to a spec
// named "TS1".
const char* tableSpaceName(const S_qryRespBackupData& group) {
    return group.objName.ll[0] == '/' ? group.objName.ll + 1 : group.objName.ll;
}

// The caller's text copied into out[size] when it fits; false when it does not.
bool copyBounded(char* out, size_t size, const char* text) {
    // The output is cleared first, so an absent text leaves an empty field and a refused text
    // leaves no partial copy. With size 8, a 7-character text fits with its terminator, while an
    // 8-character one returns false.
    out[0] = '\0';
    if (!given(text)) return true;
    if (strlen(text) >= size) return false;
    utCopy(out, size, text);
    return true;
}

// The wildcard match of the queries, for the RV5 setting line.
class TableSpaceMatcher : public DBaseQueryEri {
public:
    // The three request stages do nothing; the object exists only so prepareForRestore can call
    // its inherited isMatch.
    int SetupEnvironment() override { return RC_OK; }
    int CleanupEnvironment() override { return RC_OK; }
    int ProcessRequestDetails() override { return RC_OK; }
};

}  // namespace

// The working state of one ProcessRequestDetails call.
struct DKyvRestRv5Eri::Run {
    // Whole-database images found by the database query.
    CLinkedList<S_qryRespBackupData> fullList;
    // Table-space groups: derived from fullList for a database restore, else gathered by one query
    // per spec.
    CLinkedList<S_qryRespBackupData> tableSpaces;
    // The tableSpaces groups named by the specs of a database restore.
    CLinkedList<S_qryRespBackupData> chosen;
    // The list that pick, chooseTableSpaces and the restore act on; it points into this Run or to
    // the caller's list and owns nothing.
    CLinkedList<S_qryRespBackupData>* selection = nullptr;
    KyvServerInfo_t server{};
    DKyvApiStatus mailStatus;
    DQrtApiStatus qrtStatus;
    uint32_t handle = 0;
    ApiSessInfo sessInfo{};
    std::unique_ptr<RV5Connection> rv5;
    // These flags record what has been brought up, so finish ends exactly those.
    bool mailUp = false;
    bool loggedOn = false;
    bool rv5Up = false;
    bool restoreRan = false;
    // Set by restoreRv5List and reported in the finish record and summary.
    uint32_t restored = 0;
    double seconds = 0;
    // The image size, set only when the restore succeeded, else left 0.
    uint64_t bytes = 0;
};

// A null node name becomes an empty text. The server name and source database are copied into
// fixed fields, and an over-long one only sets m_namesTooLong.
DKyvRestRv5Eri::DKyvRestRv5Eri(const RequestSettings& settings, CLinkedList<dbInfo_s>* dbInputList,
                               CLinkedList<S_qryRespBackupData>* vornBUInfoList, const char* rv5AltDbName,
                               uint32_t parallelism, int bInactive, int bPick, int bReplace, int bDatabaseRestore,
                               int bInplace, int bPrepare, const char* serverName, const char* sourceRv5Db,
                               const char* restoreIntoPath, const char* containerPath, const char* rv5LogPath,
                               const char* rv5Node, const char* rv5User, const char* rv5Password, nfDate* pitDateTime,
                               KyvPickCallback_t pickCallback, QrtPwCallback_t rv5PwCallback)
    : DRequestBase(settings),
      m_dbInputListP(dbInputList),
      m_VornBUInfoListP(vornBUInfoList),
      m_szRv5AltDbName(rv5AltDbName),
      m_parallelism(parallelism),
      m_bInactive(bInactive),
      m_bPick(bPick),
      m_bReplace(bReplace),
      m_bDatabaseRestore(bDatabaseRestore),
      m_bInplace(bInplace),
      m_bPrepare(bPrepare),
      m_namesTooLong(false),
      m_szRestoreIntoPath(restoreIntoPath),
      m_szContainerPath(containerPath),
      m_szRv5LogPath(rv5LogPath),
      m_szRv5Node(rv5Node != nullptr ? rv5Node : ""),
      m_szRv5User(rv5User),
      m_szRv5Password(rv5Password),
      m_pitDateTime(pitDateTime),
      m_pickCallbackP(pickCallback),
      m_rv5PwCallbackP(rv5PwCallback) {
    // Over-long names are refused when the request runs, never cut.
    m_namesTooLong = !copyBounded(m_serverName, sizeof m_serverName, serverName) ||
                     !copyBounded(m_szSourceRv5Db, sizeof m_szSourceRv5Db, sourceRv5Db);
    AGT_TRACE(TR_ENG, "DKyvRestRv5Eri: database %d, in place %d, prepare %d, pick %d, status interval %u ms\n",
              bDatabaseRestore, bInplace, bPrepare, bPick, settings.statusMilliSeconds);
}

// Each stage runs only while rc is RC_OK and leaves its text in m_msgBuffer. finish runs at the
// end to tear down whatever the Run flags show is up and to send the finish record. The one
// exception is a failed Run allocation, which returns at once with no start or finish record.
int DKyvRestRv5Eri::ProcessRequestDetails() {
    AGT_TRACE_SCOPE(scope, TR_ENG, "DKyvRestRv5Eri::ProcessRequestDetails");
    std::unique_ptr<Run> run(new (std::nothrow) Run);
    if (!run) return scope.result(agentRcText(RC_NO_MEMORY, m_msgBuffer, sizeof m_msgBuffer));
    int rc = RC_OK;

    // Start record, first status text, mail runtime.
    bool skipStart = false;
    // A prepare-only run sends no start record, since its output is the setting line.
    if (m_bPrepare == 0) {
        // A cancel answer to the start record skips the status text and the mail runtime. Every
        // later stage is then skipped by rc.
        if (sendStart() == kStatusAnswerCancel) {
            rc = RC_CANCELLED;
            skipStart = true;
        }
    }
    if (!skipStart) {
        if (catalogText(m_statusText, sizeof m_statusText, kMsgRequestStarted) != 0) CallbackStatusMsg(m_statusText);
        if (m_namesTooLong) {
            AGT_TRACE(TR_ENG, "Server name or source database too long\n");
            rc = agentRcText(RC_INTERNAL_ERROR, m_msgBuffer, sizeof m_msgBuffer);
        } else {
            rc = initRequestMailRuntime(run->mailStatus, m_msgBuffer, sizeof m_msgBuffer);
            if (rc == RC_OK) run->mailUp = true;
        }
        cancelCheck(rc);
    }

    // The server's identity, its RV5 directory.
    if (rc == RC_OK) {
        char directory[256] = {};
        gKyvApiObjP->GetKyvoraRV5Directory(&run->mailStatus, directory);
        // If the server reports an RV5 directory, the restore is refused unless a container path
        // is given or the restore is in place.
        if (directory[0] != '\0' && !given(m_szContainerPath) && m_bInplace == 0) {
            rc = RC_RV5_RESTORE_REFUSED;
            catalogText(m_msgBuffer, sizeof m_msgBuffer, kMsgRv5Rv5Directory);
        }
    }
    if (rc == RC_OK) {
        rc = queryServerIdentity(&run->mailStatus, run->server, GetCancelPtr(), m_msgBuffer, sizeof m_msgBuffer);
        // When the identity query leaves no text of its own, the generic text of its code is used.
        if (rc != RC_OK && m_msgBuffer[0] == '\0') agentRcText(rc, m_msgBuffer, sizeof m_msgBuffer);
        if (rc == RC_OK) {
            // An empty server name or source database is filled from the server's identity. A
            // working database name that does not fit fails with an internal error.
            if (m_serverName[0] == '\0') utCopy(m_serverName, sizeof m_serverName, run->server.serverName);
            if (m_szSourceRv5Db[0] == '\0' && !copyBounded(m_szSourceRv5Db, sizeof m_szSourceRv5Db,
                                                            run->server.rv5WorkDatabase))
                rc = agentRcText(RC_INTERNAL_ERROR, m_msgBuffer, sizeof m_msgBuffer);
        }
        cancelCheck(rc);
    }

    // Logon.
    if (rc == RC_OK) {
        // Without the storage API object the logon fails as an internal error, and m_msgBuffer is
        // left empty.
        rc = gQrtApiObjP != nullptr ? gQrtApiObjP->Logon(&run->qrtStatus, &run->sessInfo, &run->handle)
                                    : static_cast<int>(RC_INTERNAL_ERROR);
        // A cancelled password prompt counts as cancelling the request.
        if (rc == RC_PW_CANCELLED) {
            rc = agentRcText(RC_CANCELLED, m_msgBuffer, sizeof m_msgBuffer);
        } else if (rc != RC_OK) {
            m_msgBuffer[0] = '\0';
            if (gQrtApiObjP != nullptr)
                gQrtApiObjP->GetApiError(&run->qrtStatus, 0, static_cast<short>(rc), m_msgBuffer, sizeof m_msgBuffer,
                                         nullptr, "Logon");
            // Every other logon failure is reported as a storage failure, carrying the API's own
            // text.
            rc = RC_STORAGE_FAILED;
        } else {
            run->loggedOn = true;
        }
        cancelCheck(rc);
    }

    // Queries, refined list, choice, named table spaces.
    if (rc == RC_OK) rc = queryGroups(*run);
    // A caller-supplied list replaces whatever the queries selected. This runs whatever rc is.
    if (m_VornBUInfoListP != nullptr && m_VornBUInfoListP->getCount() != 0) run->selection = m_VornBUInfoListP;
    if (rc == RC_OK) rc = pick(*run);
    if (rc == RC_OK) rc = chooseTableSpaces(*run);

    // The restore, or its preparation.
    const bool anything = (run->selection != nullptr && run->selection->getCount() != 0) || run->fullList.getCount() != 0;
    // With nothing selected and no whole-database image, no restore runs and the request ends with
    // counts of 0.
    if (rc == RC_OK && anything) rc = restore(*run);
    return scope.result(finish(*run, rc));
}

int DKyvRestRv5Eri::queryGroups(Run& run) {
    const bool haveSpecs = m_dbInputListP != nullptr && m_dbInputListP->getCount() != 0;
    // With no specs, no database restore and no pick, nothing is queried and selection stays null.
    if (!haveSpecs && m_bDatabaseRestore != 1 && m_bPick != 1) return RC_OK;
    qrtDate pointInTime;
    const qrtDate* pointInTimeP = nullptr;
    if (m_pitDateTime != nullptr) {
        dateNfdateToDsdate(m_pitDateTime, &pointInTime);
        pointInTimeP = &pointInTime;
    }
    char queryText[kQueryTextSize] = {};
    int queryRc = RC_OK;
    // The whole-database query's own code is dropped. The code that counts is that of
    // getTablespaceGroups, which builds tableSpaces out of fullList.
    if (m_bDatabaseRestore == 1) {
        (void)queryRV5Tablespaces(run.handle, m_serverName, m_szRv5Node, m_szSourceRv5Db, pointInTimeP, m_bInactive, 1,
                                  m_szSourceRv5Db, &run.fullList, queryText, sizeof queryText);
        queryRc = getTablespaceGroups(run.handle, m_serverName, &run.fullList, &run.tableSpaces, queryText,
                                      sizeof queryText, 0);
        run.selection = &run.fullList;
    } else {
        // An empty spec list gets one "*" entry, so every table-space backup is queried. A null
        // list means no query runs, and the result is nothing found.
        if (m_dbInputListP != nullptr && m_dbInputListP->getCount() == 0) {
            dbInfo_s all;
            memset(&all, 0, sizeof all);
            utCopy(all.name, sizeof all.name, kAllTableSpaces);
            if (m_dbInputListP->addTail(all) != RC_OK)
                return agentRcText(RC_NO_MEMORY, m_msgBuffer, sizeof m_msgBuffer);
        }
        // Results of all specs accumulate in tableSpaces, but queryRc keeps only the last query's
        // code.
        if (m_dbInputListP != nullptr)
            for (dbInfo_s* spec = m_dbInputListP->getFirst(); spec != nullptr; spec = m_dbInputListP->getNext(spec))
                queryRc = queryRV5Tablespaces(run.handle, m_serverName, m_szRv5Node, m_szSourceRv5Db, pointInTimeP,
                                              m_bInactive, 0, spec->name, &run.tableSpaces, queryText,
                                              sizeof queryText);
        run.selection = &run.tableSpaces;
    }
    AGT_TRACE(TR_ENG, "Queries: rc = %d, %u full, %u table-space groups\n", queryRc, run.fullList.getCount(),
              run.tableSpaces.getCount());
    int rc = RC_OK;
    // An empty selection takes precedence over a query's code. Otherwise a failing query's text
    // replaces the message when it has one.
    if (run.selection->getCount() == 0) {
        catalogText(m_msgBuffer, sizeof m_msgBuffer, kMsgRv5NothingFound);
        rc = RC_NO_MATCHING_BACKUP;
    } else if (queryRc != RC_OK) {
        if (queryText[0] != '\0') utCopy(m_msgBuffer, sizeof m_msgBuffer, queryText);
        rc = queryRc;
    }
    cancelCheck(rc);
    return rc;
}

int DKyvRestRv5Eri::pick(Run& run) {
    int rc = RC_OK;
    CLinkedList<S_qryRespBackupData>* selection = run.selection;
    if (selection != nullptr)
        for (S_qryRespBackupData* group = selection->getFirst(); group != nullptr; group = selection->getNext(group)) {
            // Without picking, every group is marked picked. With picking, all start unpicked and
            // the callback must mark its choices. The restore code word is cleared either way.
            setRv5Word(*group, kRv5IsPickedOffset, m_bPick == 0 ? 1 : 0);
            setRv5Word(*group, kRv5RestoreRcOffset, 0);
        }
    cancelCheck(rc);
    if (rc != RC_OK || m_bPick != 1 || selection == nullptr || selection->getCount() == 0 || m_pickCallbackP == nullptr)
        return rc;
    char pitText[64] = "";
    if (m_pitDateTime != nullptr) dateNfDateToString(m_pitDateTime, pitText);
    const int kind = m_bDatabaseRestore == 1 ? kPickListRv5Database : kPickListRv5TableSpace;
    for (int round = 1;; round++) {
        // The callback shows the selection; a quit answer cancels the request.
        const int answer = m_pickCallbackP(*selection, kind, pitText, 0);
        if (answer == RC_PICK_QUIT) {
            rc = RC_CANCELLED;
            break;
        }
        // Groups the callback left unpicked are removed from the selection itself.
        for (S_qryRespBackupData* group = selection->getFirst(); group != nullptr;)
            group = rv5Word(*group, kRv5IsPickedOffset) == 0 ? selection->remove(group) : selection->getNext(group);
        // One group or none remaining ends the loop, and the callback's answer becomes rc. If
        // nothing was picked, the empty selection later means no restore runs.
        if (selection->getCount() <= 1) {
            rc = answer;
            break;
        }
        // Still more than one group: the marks are reset, the user is told to pick one, and the
        // list is shown again.
        for (S_qryRespBackupData* group = selection->getFirst(); group != nullptr; group = selection->getNext(group)) {
            setRv5Word(*group, kRv5IsPickedOffset, 0);
            setRv5Word(*group, kRv5RestoreRcOffset, 0);
        }
        printf("%s\n", kRv5PickOneGroup);
        fflush(stdout);
        // A callback that keeps choosing more than one group would never end the request.
        if (round == kRestRv5PickRounds) {
            AGT_TRACE(TR_ENG, "More than one group still chosen after %d rounds\n", round);
            rc = RC_INTERNAL_ERROR;
            break;
        }
    }
    cancelCheck(rc);
    return rc;
}

int DKyvRestRv5Eri::chooseTableSpaces(Run& run) {
    // This step only narrows a database restore.
    if (run.selection == nullptr || run.selection->getCount() == 0 || m_bDatabaseRestore != 1) return RC_OK;
    int rc = RC_OK;
    std::string missing;
    if (m_dbInputListP != nullptr)
        for (dbInfo_s* spec = m_dbInputListP->getFirst(); spec != nullptr; spec = m_dbInputListP->getNext(spec)) {
            S_qryRespBackupData* found = run.tableSpaces.getFirst();
            while (found != nullptr && strcmp(tableSpaceName(*found), spec->name) != 0)
                found = run.tableSpaces.getNext(found);
            if (found != nullptr) {
                if (run.chosen.addTail(*found) != RC_OK)
                    return agentRcText(RC_NO_MEMORY, m_msgBuffer, sizeof m_msgBuffer);
                continue;
            }
            // Missing names are joined with "," while the total stays within kMissingNamesMax.
            // Example: "A" is held, and adding "BB" grows it to 1+1+2 = 4. Names that do not fit
            // are left out of the message, but each still fails the request.
            const size_t grown = missing.size() + (missing.empty() ? 0 : 1) + strlen(spec->name);
            if (grown <= kMissingNamesMax) {
                if (!missing.empty()) missing += ",";
                missing += spec->name;
            }
            rc = RC_RV5_TS_NOT_IN_BACKUP;
        }
    if (rc != RC_OK)
        catalogText(m_msgBuffer, sizeof m_msgBuffer, kMsgRv5TsNotInBackup, ShownName(missing.c_str()).text);
    // The selection becomes chosen even on failure. For a database restore with no specs, chosen
    // is empty, and restoreRv5List then restores the whole database.
    run.selection = &run.chosen;
    return rc;
}

int DKyvRestRv5Eri::restore(Run& run) {
    // The mail runtime is not up during an in-place restore.
    if (m_bInplace == 1 && run.mailUp) {
        run.mailUp = false;
        if (gKyvApiObjP->Term(&run.mailStatus) != RC_OK) return RC_MAIL_CALL_FAILED;
    }
    // Prepare only.
    if (m_bPrepare == 1) {
        // Prepare-only prints the setting line for a database restore with specs, or the
        // no-preparation line otherwise. It opens no connection.
        if (m_bDatabaseRestore == 1 && m_dbInputListP != nullptr && m_dbInputListP->getCount() != 0) {
            TableSpaceMatcher matcher;
            prepareForRestore(&run.tableSpaces, m_dbInputListP, &matcher);
        } else {
            printf("%s\n", kRv5NoPreparation);
            fflush(stdout);
        }
        return RC_OK;
    }
    // A table-space restore restores one image: its groups must come from one backup.
    if (m_bDatabaseRestore != 1 && rv5TimestampsDiffer(*run.selection)) {
        catalogText(m_msgBuffer, sizeof m_msgBuffer, kMsgRv5TimestampsDiffer);
        return RC_RV5_RESTORE_REFUSED;
    }

    // The connection and the restore between the server-log messages.
    run.rv5.reset(new (std::nothrow) RV5Connection);
    if (!run.rv5) return RC_NO_MEMORY;
    // Cleared so that the only failure text is the connection's own. On failure rv5Up stays false.
    m_msgBuffer[0] = '\0';
    const int initRc = initRv5Connection(*run.rv5, run.server, m_szRv5User, m_szRv5Password, m_settings.configFile,
                                         m_msgBuffer, sizeof m_msgBuffer, m_rv5PwCallbackP);
    if (initRc != RC_OK) return RC_RV5_FAILED;
    run.rv5Up = true;
    char storageText[kQrtRequestTextSize];
    // The storage server's log gets a start entry for the database or table-space request.
    writeVornServerLog(&run.qrtStatus, storageText, run.handle,
                       m_bDatabaseRestore == 1 ? kMsgRv5DbRequestRestStart : kMsgRv5TsRequestRestStart,
                       run.server.serverName);
    const int rc = restoreRv5List(
        &m_statusCallBack, run.handle, run.selection, &run.fullList, m_szSourceRv5Db, m_szRv5AltDbName, run.rv5.get(),
        m_szRestoreIntoPath, m_szContainerPath, m_szRv5LogPath, m_settings.configFile, &run.server,
        m_settings.bufferSize, m_settings.numBuffers, m_parallelism, m_settings.nSessions, m_bReplace, m_bInplace,
        m_bDatabaseRestore, GetCancelPtr(), &run.restored, &run.seconds, m_msgBuffer, sizeof m_msgBuffer);
    // Set whatever the restore returned, so the finish record counts an attempted restore.
    run.restoreRan = true;
    // The server-log summary.
    if (rc == RC_OK) {
        // The size is that of the restored image G, as restoreRv5List chooses it: the first
        // whole-database image or the first selected group.
        const S_qryRespBackupData* image = m_bDatabaseRestore == 1 ? run.fullList.getFirst() : run.selection->getFirst();
        run.bytes = image != nullptr ? rv5ImageSize(*image) : 0;
    }
    const RequestFigures figures(run.bytes, run.seconds);
    char bytesText[32];
    char secondsText[32];
    char rateText[32];
    utFormat(bytesText, sizeof bytesText, "%llu", static_cast<unsigned long long>(run.bytes));
    utFormat(secondsText, sizeof secondsText, "%.2f", run.seconds);
    utFormat(rateText, sizeof rateText, "%.0f", figures.rate);
    // The end entry is written on success and on failure; a failure carries 0 bytes.
    writeVornServerLog(&run.qrtStatus, storageText, run.handle,
                       m_bDatabaseRestore == 1 ? kMsgRv5DbRequestRestEnd : kMsgRv5TsRequestRestEnd, m_serverName,
                       run.server.serverName, bytesText, secondsText, rateText);
    return rc;
}

int DKyvRestRv5Eri::finish(Run& run, int rc) {
    // Tear-down.
    if (run.loggedOn) {
        // A logoff failure replaces the message text but changes rc only when everything before it
        // succeeded.
        run.loggedOn = false;
        const int logoffRc = gQrtApiObjP->Logoff(&run.qrtStatus, run.handle);
        if (logoffRc != RC_OK) {
            char text[kQrtRequestTextSize] = {};
            gQrtApiObjP->GetApiError(&run.qrtStatus, 0, static_cast<short>(logoffRc), text, sizeof text, nullptr,
                                     "Logoff");
            utCopy(m_msgBuffer, sizeof m_msgBuffer, text);
            if (rc == RC_OK) rc = RC_STORAGE_FAILED;
        }
    }
    // Both are passed their flags, so a runtime already ended by an in-place restore, or a
    // connection that never came up, is passed as not up.
    endMailRuntime(run.mailUp, run.mailStatus, rc, RC_MAIL_CALL_FAILED);
    endRv5Connection(run.rv5Up, run.rv5.get(), rc, RC_RV5_FAILED);
    // Finish record.
    const uint32_t ran = run.restoreRan ? 1 : 0;
    // Example: a restore that ran but restored nothing gives {1, 1, 0}, while prepare-only or an
    // empty selection gives {0, 0, 0}.
    const uint32_t counts[3] = {ran, ran, run.restored};
    sendFinish(0, counts, 3, run.bytes, run.seconds, rc);
    // Summary.
    const RequestFigures figures(run.bytes, run.seconds);
    char countFields[3][16];
    const char* countTexts[3];
    for (int idx = 0; idx < 3; idx++) {
        // A count that cannot be formatted is shown as empty text in the summary.
        countTexts[idx] = numFormatUint32ToString(counts[idx], countFields[idx], sizeof countFields[idx], 0);
        if (countTexts[idx] == nullptr) countTexts[idx] = "";
    }
    // The activity log gets the counts, rate, bytes and seconds on success and failure alike.
    logActivity(m_bDatabaseRestore == 1 ? kMsgRv5DbRestoreSummary : kMsgRv5TsRestoreSummary, countTexts[0],
                countTexts[1], countTexts[2], figures.rateText, figures.bytesText, figures.secondsText);
    // The failure text.
    writeFailure(rc);
    return rc;
}
