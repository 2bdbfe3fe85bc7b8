// Relational-store operations: the RV5 roll-forward request.
#include "rv5/rollforwardrv5eri.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/num.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "mailapi/kyvapi.h"
#include "query/querykyv.h"
#include "rv5/rollforwardrv5.h"
#include "rv5/rv5connection.h"
#include "rv5/restorerv5.h"
#include "rv5/rv5pending.h"
#include "rv5/rv5steps.h"
#include "rv5/rv5texts.h"
#include "storage/storagedate.h"

namespace {

// Room of a count text.
constexpr unsigned char kCountTextSize = 50;

// A count right-aligned with the locale's grouping; the number's first character.
struct CountText {
    // field holds the formatted number; text points to its first character inside field, or to ""
    // when formatting fails.
    char field[kCountTextSize];
    const char* text;
    explicit CountText(uint32_t value) {
        text = numFormatUint32ToString(value, field, sizeof field, 0);
        if (text == nullptr) text = "";
    }
};

// The entry's RV5 database name.
struct EntryName {
    char text[kRv5RestoreDbNameSize + 1];
    explicit EntryName(const S_qryRespBackupData& entry) { getRv5RestoreDbName(entry, text, sizeof text); }
};

// The name matcher of the request: the wildcard match of the query requests.
class NameMatcher : public DBaseQueryEri {
public:
    // The three overrides do nothing, so the class can be instantiated and used only for isMatch.
    int SetupEnvironment() override { return 0; }
    int CleanupEnvironment() override { return 0; }
    int ProcessRequestDetails() override { return 0; }
};

}  // namespace

// The working state of one ProcessRequestDetails call.
struct DKyvRollForwardEri::Run {
    // server starts zeroed and is filled by queryServerIdentity. listP points to the caller's
    // pending list or to ownList. mailUp and rv5Up tell finish what to end. eligible is the list's
    // count after chooseEntries.
    KyvServerInfo_t server{};
    DKyvApiStatus mailStatus;
    CLinkedList<S_qryRespBackupData> ownList;
    CLinkedList<S_qryRespBackupData>* listP = nullptr;
    std::unique_ptr<RV5Connection> rv5;
    bool mailUp = false;
    bool rv5Up = false;
    uint32_t eligible = 0;
    uint32_t rolledForward = 0;
    nfDate firstInserted{};  // the first entry's insertion date (message 5144)
};

// A null alternate name or log target becomes "". The size of a null output buffer is kept as 0,
// so later checks see no room.
DKyvRollForwardEri::DKyvRollForwardEri(const RequestSettings& settings, CLinkedList<dbInfo_s>* dbInputList,
                                       CLinkedList<S_qryRespBackupData>* pendingList, int bApplylogs, int bPick,
                                       int bPrepare, const char* rv5AltDbName, const char* rv5LogTarget,
                                       const char* rv5User, const char* rv5Password, nfDate* pitDateTime,
                                       char* firstLog, size_t firstLogSize, char* lastLog, size_t lastLogSize,
                                       char* rv5DbName, size_t rv5DbNameSize, KyvPickCallback_t pickCallback,
                                       QrtPwCallback_t rv5PwCallback)
    : DRequestBase(settings),
      m_dbInputListP(dbInputList),
      m_pendingListP(pendingList),
      m_bApplylogs(bApplylogs),
      m_bPick(bPick),
      m_bPrepare(bPrepare),
      m_szRv5AltDbName(rv5AltDbName != nullptr ? rv5AltDbName : ""),
      m_szRv5LogTarget(rv5LogTarget != nullptr ? rv5LogTarget : ""),
      m_szRv5User(rv5User),
      m_szRv5Password(rv5Password),
      m_pitDateTime(pitDateTime),
      m_szFirstLog(firstLog),
      m_firstLogSize(firstLog != nullptr ? firstLogSize : 0),
      m_szLastLog(lastLog),
      m_lastLogSize(lastLog != nullptr ? lastLogSize : 0),
      m_szRv5DbName(rv5DbName),
      m_rv5DbNameSize(rv5DbName != nullptr ? rv5DbNameSize : 0),
      m_pickCallbackP(pickCallback),
      m_rv5PwCallbackP(rv5PwCallback) {
    AGT_TRACE(TR_ERI,
              "DKyvRollForwardEri: interval %u ms, apply logs %d, pick %d, prepare %d, alternate <%s>, "
              "preferences <%s>, log target <%s>, point in time %s, caller's list %s\n",
              m_settings.statusMilliSeconds, m_bApplylogs, m_bPick, m_bPrepare, m_szRv5AltDbName,
              m_settings.configFile != nullptr ? m_settings.configFile : "", m_szRv5LogTarget,
              m_pitDateTime != nullptr ? "given" : "none", m_pendingListP != nullptr ? "given" : "none");
}

int DKyvRollForwardEri::ProcessRequestDetails() {
    AGT_TRACE_SCOPE(scope, TR_ERI, "DKyvRollForwardEri::ProcessRequestDetails");
    // Allocated without throwing. When it fails, the request returns before any start or finish
    // record is sent.
    std::unique_ptr<Run> run(new (std::nothrow) Run);
    if (!run) return scope.result(agentRcText(RC_NO_MEMORY, m_msgBuffer, sizeof m_msgBuffer));
    m_msgBuffer[0] = '\0';
    // Only a cancel status of exactly 1 counts as cancelled here.
    auto cancelled = [this]() { return GetCancelStatus() == 1; };

    // Start record.
    if (m_bPrepare == 0) {
        // A prepare run sends no start record, just as finish sends it no finish record.
        const int answer = sendStart();
        if (answer != RC_OK) return scope.result(finish(*run, answer, true));
    }
    if (catalogText(m_statusText, sizeof m_statusText, kMsgRequestStarted) != 0) CallbackStatusMsg(m_statusText);

    // The mail runtime, for the server's identity only.
    int rc = initRequestMailRuntime(run->mailStatus, m_msgBuffer, sizeof m_msgBuffer);
    if (rc != RC_OK) return scope.result(finish(*run, rc, true));
    run->mailUp = true;
    // A cancel goes through finish with links not allowed, so the mail runtime is never restarted
    // for the links.
    if (cancelled()) return scope.result(finish(*run, RC_CANCELLED, false));

    // The server's name and RV5 settings.
    rc = queryServerIdentity(&run->mailStatus, run->server, GetCancelPtr(), m_msgBuffer, sizeof m_msgBuffer);
    if (rc != RC_OK) return scope.result(finish(*run, rc, true));

    // The mail runtime ends at once; a failure stands unless later steps replace it.
    run->mailUp = false;
    rc = gKyvApiObjP->Term(&run->mailStatus) == RC_OK ? RC_OK : RC_REQUEST_FAILED;
    if (cancelled()) return scope.result(finish(*run, RC_CANCELLED, false));

    // - 12.
    const int chooseRc = chooseEntries(*run);
    if (chooseRc != RC_OK) return scope.result(finish(*run, chooseRc, true));
    // Counted after filtering and the pick; the finish record reports it as the first count.
    run->eligible = run->listP->getCount();
    if (cancelled()) return scope.result(finish(*run, RC_CANCELLED, false));

    // / 14.
    if (run->listP->getCount() != 0) rc = m_bPrepare == 0 ? rollForward(*run) : prepare(*run);
    return scope.result(finish(*run, rc, true));
}

int DKyvRollForwardEri::chooseEntries(Run& run) {
    // The alternate database is the named database when none is given and no pick is asked.
    CLinkedList<dbInfo_s> ownSpecs;
    CLinkedList<dbInfo_s>* specs = m_dbInputListP != nullptr ? m_dbInputListP : &ownSpecs;
    // The alternate name is appended to the caller's list when one was given, otherwise to the
    // local one. When a pick is asked and no names are given, firstSpec stays null.
    if (specs->getCount() == 0 && m_bPick == 0) {
        dbInfo_s alternate;
        memset(&alternate, 0, sizeof alternate);
        utCopy(alternate.name, sizeof alternate.name, m_szRv5AltDbName);
        (void)specs->addTail(alternate);
    }
    const char* firstSpec = specs->getCount() != 0 ? specs->getFirst()->name : nullptr;

    // The caller's entries, else the pending file's that match the first specification.
    if (m_pendingListP != nullptr) {
        run.listP = m_pendingListP;
    } else {
        // A failed read of the pending file is only traced. The local list may then be empty and
        // the request goes on.
        const int readRc =
            pdbGetRv5PendingDBList(run.ownList, run.server.serverName, m_settings.configFile, nullptr, nullptr, false);
        if (readRc != RC_OK) AGT_TRACE(TR_ERI, "DKyvRollForwardEri: the RV5 pending file gave %d\n", readRc);
        run.listP = &run.ownList;
        if (firstSpec != nullptr) {
            NameMatcher matcher;
            // remove returns the next entry, so the walk goes on without skipping any. Only the
            // first specification is matched.
            for (S_qryRespBackupData* entry = run.listP->getFirst(); entry != nullptr;) {
                const EntryName name(*entry);
                if (matcher.isMatch(name.text, firstSpec) == 1) entry = run.listP->getNext(entry);
                else entry = run.listP->remove(entry);
            }
            // Only the filter by specification can fail here. The caller's list is never matched
            // against the specifications.
            if (run.listP->getCount() == 0)
                return agentRcText(RC_RV5_NO_PENDING_MATCH, m_msgBuffer, sizeof m_msgBuffer, ShownName(firstSpec).text);
        }
    }
    CLinkedList<S_qryRespBackupData>& list = *run.listP;

    // Only databases restored from an online image wait for a roll-forward.
    if (list.getCount() != 0) {
        // This filter also removes entries from the caller's list when one was given. Example: a
        // list of an online and an offline entry keeps only the online one.
        for (S_qryRespBackupData* entry = list.getFirst(); entry != nullptr;) {
            if (rv5RestoreKind(*entry) == kRv5RestoreKindOnline) entry = list.getNext(entry);
            else entry = list.remove(entry);
        }
        // An empty result is an error only when a specification was named; an empty list otherwise
        // means nothing to do.
        if (list.getCount() == 0 && firstSpec != nullptr)
            return agentRcText(RC_RV5_NOT_PENDING_ONLINE, m_msgBuffer, sizeof m_msgBuffer, ShownName(firstSpec).text);
    }

    // Marks.
    for (S_qryRespBackupData* entry = list.getFirst(); entry != nullptr; entry = list.getNext(entry)) {
        // Without a pick every entry is marked picked. With a pick they start unmarked so the
        // callback marks its choice. Each entry's restore code is reset.
        setRv5Word(*entry, kRv5IsPickedOffset, m_bPick == 0 ? 1 : 0);
        setRv5Word(*entry, kRv5RestoreRcOffset, 0);
    }

    // The pick.
    if (list.getCount() != 0 && m_pickCallbackP != nullptr && m_bPick == 1) {
        const int pickRc = pick(run);
        if (pickRc != RC_OK) return pickRc;
    }

    // A point in time must lie after the backup of the first entry.
    if (list.getCount() != 0 && m_pitDateTime != nullptr) {
        // Only the first entry's insertion date is checked. A point in time equal to it fails as
        // well (dateCmp >= 0).
        dateDsdateToNfdate(&list.getFirst()->insDate, &run.firstInserted);
        if (dateCmp(&run.firstInserted, m_pitDateTime) >= 0) {
            char pitText[DATE_TIME_TEXT_SIZE];
            char insertedText[DATE_TIME_TEXT_SIZE];
            catalogText(m_msgBuffer, sizeof m_msgBuffer, kMsgRv5PitBeforeBackup,
                        dateNfDateToString(m_pitDateTime, pitText), dateNfDateToString(&run.firstInserted, insertedText));
            return RC_RV5_PIT_BEFORE_BACKUP;
        }
    }
    return RC_OK;
}

int DKyvRollForwardEri::pick(Run& run) {
    CLinkedList<S_qryRespBackupData>& list = *run.listP;
    char pitText[DATE_TIME_TEXT_SIZE] = "";
    if (m_pitDateTime != nullptr) dateNfDateToString(m_pitDateTime, pitText);
    for (int round = 1;; ++round) {
        // Each round offers only the entries kept by the round before.
        const int answer = m_pickCallbackP(list, kPickListRv5Rollforward, pitText, 0);
        // Quitting returns before any entry is removed, so the list stays as it was offered.
        if (answer == RC_PICK_QUIT) return RC_CANCELLED;
        for (S_qryRespBackupData* entry = list.getFirst(); entry != nullptr;) {
            // Every entry the callback left unmarked is removed, whatever it answered.
            if (rv5Word(*entry, kRv5IsPickedOffset) == 0) entry = list.remove(entry);
            else entry = list.getNext(entry);
        }
        // Zero or one entry ends the pick with the callback's answer, so any non-zero answer ends
        // the request. A cancel answer also sets the request's cancel flag.
        if (list.getCount() <= 1) {
            // A non-zero answer ends the request: nothing is rolled forward on a failed pick.
            AGT_TRACE(TR_ERI, "DKyvRollForwardEri: pick answered %d, %u entries kept\n", answer, list.getCount());
            if (answer == kStatusAnswerCancel) SetCancel();
            return answer;
        }
        // A callback that keeps more than one entry round after round ends the request.
        if (round >= kRollForwardPickRounds) {
            AGT_TRACE(TR_ERI, "DKyvRollForwardEri: the pick kept %u entries for %d rounds\n", list.getCount(),
                      round);
            return RC_INTERNAL_ERROR;
        }
        // The marks are cleared again so the next round starts from an unmarked choice.
        for (S_qryRespBackupData* entry = list.getFirst(); entry != nullptr; entry = list.getNext(entry)) {
            setRv5Word(*entry, kRv5IsPickedOffset, 0);
            setRv5Word(*entry, kRv5RestoreRcOffset, 0);
        }
        printf("%s\n", kRollForwardPickRetryText);
        fflush(stdout);
    }
}

int DKyvRollForwardEri::rollForward(Run& run) {
    // The connection.
    run.rv5.reset(new (std::nothrow) RV5Connection);
    if (!run.rv5) return RC_NO_MEMORY;
    const int initRc = initRv5Connection(*run.rv5, run.server, m_szRv5User, m_szRv5Password, m_settings.configFile,
                                         m_msgBuffer, sizeof m_msgBuffer, m_rv5PwCallbackP);
    // Every setup failure becomes RC_RV5_FAILED; the setup's own text stays in the message buffer.
    if (initRc != RC_OK) {
        AGT_TRACE(TR_ERI, "DKyvRollForwardEri: the RV5 connection could not be set up, rc = %d\n", initRc);
        return RC_RV5_FAILED;
    }
    // Set only after a successful setup, so finish ends only a connection that was set up.
    run.rv5Up = true;
    // The roll-forward of every entry.
    return rollforwardRv5List(&m_statusCallBack, run.listP, run.rv5.get(), m_pitDateTime, &run.server,
                              m_settings.configFile, m_szRv5LogTarget, m_bApplylogs, GetCancelPtr(), &run.rolledForward,
                              m_msgBuffer, sizeof m_msgBuffer);
}

int DKyvRollForwardEri::prepare(Run& run) {
    // The database name, whole or not at all.
    const char* database = run.server.rv5WorkDatabase;
    if (m_szRv5DbName == nullptr || strlen(database) >= m_rv5DbNameSize) {
        AGT_TRACE(TR_ERI, "DKyvRollForwardEri: the RV5 database name <%s> does not fit the caller's buffer\n",
                  database);
        return RC_INTERNAL_ERROR;
    }
    utCopy(m_szRv5DbName, m_rv5DbNameSize, database);
    // The log range of every entry; the last entry's result and names stand.
    int rc = RC_OK;
    for (S_qryRespBackupData* entry = run.listP->getFirst(); entry != nullptr; entry = run.listP->getNext(entry)) {
        // Without apply logs there is nothing to fetch, and each entry sets RC_RV5_NO_LOGS_NEEDED.
        if (m_bApplylogs != 1) {
            rc = RC_RV5_NO_LOGS_NEEDED;
            continue;
        }
        nfDate pointInTime;
        // Without a point in time, the current local time bounds the range of logs.
        if (m_pitDateTime != nullptr) pointInTime = *m_pitDateTime;
        else dateLocal(&pointInTime);
        // Each entry overwrites rc and both log buffers, so the last entry's result and names are
        // what the caller gets.
        rc = prepareForArcutl(database, &entry->insDate, &pointInTime, m_szFirstLog, m_firstLogSize, m_szLastLog,
                              m_lastLogSize, m_msgBuffer, sizeof m_msgBuffer);
    }
    return rc;
}

int DKyvRollForwardEri::finish(Run& run, int rc, bool linksAllowed) {
    CLinkedList<S_qryRespBackupData>* list = run.listP;
    // After the server's own database the mail server regenerates its RV5 links.
    if (linksAllowed && m_bPrepare == 0 && rc == RC_OK && list != nullptr && list->getCount() != 0) {
        const EntryName first(*list->getFirst());
        if (strcasecmp(first.text, run.server.rv5WorkDatabase) == 0) {
            // The mail runtime ended earlier is started again just for the regeneration. A failed
            // restart becomes the request's code.
            rc = initRequestMailRuntime(run.mailStatus, m_msgBuffer, sizeof m_msgBuffer);
            if (rc == RC_OK) {
                run.mailUp = true;
                const int linksRc = gKyvApiObjP->dQFBRV5RegenerateLinks(&run.mailStatus, kRv5RegenerateLinksAll);
                if (linksRc != RC_OK) {
                    char mailText[kRequestTextSize] = {};
                    gKyvApiObjP->GetApiError(&run.mailStatus, static_cast<uint32_t>(linksRc), mailText,
                                             static_cast<uint16_t>(sizeof mailText - 1), nullptr,
                                             "QFBRV5RegenerateLinks");
                    catalogText(m_msgBuffer, sizeof m_msgBuffer, kMsgRv5LinksFailed, mailText);
                    rc = RC_RV5_LINKS_FAILED;
                }
            }
        }
    }
    // Tear-down.
    endMailRuntime(run.mailUp, run.mailStatus, rc, RC_REQUEST_FAILED);
    endRv5Connection(run.rv5Up, run.rv5.get(), rc, RC_RV5_FAILED);
    // Finish record and summary.
    if (m_bPrepare == 0) {
        const uint32_t entries = list != nullptr ? list->getCount() : 0;
        // The finish record counts are the eligible entries, the entries left, the databases
        // rolled forward, and 0. The summary gives the entries count twice, then the
        // rolled-forward count.
        const uint32_t counts[] = {run.eligible, entries, run.rolledForward, 0};
        sendFinish(0, counts, sizeof counts / sizeof counts[0], 0, 0, rc);
        const CountText entriesText(entries);
        const CountText rolledText(run.rolledForward);
        logActivity(kMsgRv5RollforwardSummary, entriesText.text, entriesText.text, rolledText.text);
    }
    // The failure text.
    writeFailure(rc);
    // The local list goes with the run.
    return rc;
}
