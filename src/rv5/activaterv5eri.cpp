// Relational-store operations: the activation of restored RV5-held mail databases.
#include "rv5/activaterv5eri.h"

#include <cassert>
#include <cstring>
#include <memory>
#include <new>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/date.h"
#include "common/ut/num.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "dbfileops/dbfileops.h"
#include "formats/objnames.h"
#include "formats/sortorders.h"
#include "mailapi/kyvapi.h"
#include "query/querykyv.h"
#include "restore/restoreentry.h"
#include "rv5/qfbrv5list.h"
#include "formats/rv5objinfo.h"
#include "rv5/rv5pending.h"
#include "rv5/rv5steps.h"

namespace {

// Every list of the request holds the same backup-data records: the pending file's entries, the
// listed members and the chosen candidates.
typedef CLinkedList<S_qryRespBackupData> RecordList;

// Room of a count as text.
constexpr size_t kCountTextSize = 50;

// The alternate RV5 database of a candidate (the source of its copy), terminated.
struct AltDb {
    // The alternate database name is a fixed-width field inside objInfo with no terminator of its
    // own, so it is copied into one extra byte and ended with '\0' before it is used as text.
    char text[kRv5RestoreDbNameSize + 1];
    explicit AltDb(const S_qryRespBackupData& candidate) {
        memcpy(text, candidate.objInfo + kRv5RestoreDbNameOffset, kRv5RestoreDbNameSize);
        text[kRv5RestoreDbNameSize] = '\0';
    }
};

// The RV5 relative name of a candidate (empty when it cannot be built).
struct Rv5RelName {
    // When buildRv5RelativeName fails, the text is left empty instead of half-built, so matching
    // and messages still get a valid string.
    char text[kDbFileNameSize];
    explicit Rv5RelName(const S_qryRespBackupData& candidate) {
        if (buildRv5RelativeName(text, candidate.objName.hl, candidate.objName.ll) != RC_OK) text[0] = '\0';
    }
};

// Two records with the same relative name compare equal (0); the sorted list puts such records
// next to each other.
bool sameRelName(S_qryRespBackupData& a, S_qryRespBackupData& b) {
    return compareQryRespBackupDataRv5RelativeName(&a, &b) == 0;
}

bool sameAltDb(S_qryRespBackupData& a, S_qryRespBackupData& b) { return compareQrtRespRestoreDataRV5AltDb(&a, &b) == 0; }

// The size is copied out of the objInfo bytes with memcpy because that byte buffer gives no
// alignment for a direct uint64_t read.
uint64_t candidateSize(const S_qryRespBackupData& candidate) {
    uint64_t size;
    memcpy(&size, candidate.objInfo + offsetof(rv5ObjInfo_s, objSize), sizeof size);
    return size;
}

// Gives "" when formatting fails, so the activity log never receives a null insert.
const char* countText(uint32_t count, char (&field)[kCountTextSize]) {
    const char* text = numFormatUint32ToString(count, field, sizeof field, 0);
    return text != nullptr ? text : "";
}

}  // namespace

// The working state of one ProcessRequestDetails call.
struct DKyvActivateRv5Eri::Run {
    // Both status objects live as long as the run, because windDown uses them to end the mail
    // runtime and log off.
    DKyvApiStatus mailStatus;
    DQrtApiStatus qrtStatus;
    KyvServerInfo_t server{};
    // All three lists belong to the run and are freed with it, so entries taken from them must not
    // outlive ProcessRequestDetails.
    RecordList pending, members, candidates;
    uint32_t handle = 0;
    ApiSessInfo sessInfo{};
    // inLoop is the number of candidates entering the loop; windDown compares activated plus
    // skipped against it to decide success.
    uint32_t inLoop = 0;
    uint32_t activated = 0;
    uint32_t skipped = 0;
    // These flags are set only once the runtime or session is really open, so windDown closes only
    // what was opened.
    bool mailOpen = false;
    bool sessionOpen = false;
};

DKyvActivateRv5Eri::DKyvActivateRv5Eri(const RequestSettings& settings, CLinkedList<dbInfo_s>* dbInputList,
                                       CLinkedList<S_qryRespBackupData>* pendingList, int bPick, int bInactive,
                                       int bIsolate, int bLockGroup, int bReplace, uint32_t waitTime,
                                       const char* intoPath, const char* rv5AltDb, const char* rv5Node,
                                       KyvPickCallback_t pickCallback)
    : DRequestBase(settings),
      m_dbInputListP(dbInputList),
      m_pendingListP(pendingList),
      m_bPick(bPick),
      m_bInactive(bInactive),
      m_bIsolate(bIsolate),
      m_bLockGroup(bLockGroup),
      m_bReplace(bReplace),
      m_waitTime(waitTime),
      m_szIntoPath(intoPath),
      m_szRv5AltDb(rv5AltDb),
      m_szRv5Node(rv5Node),
      m_pickCallbackP(pickCallback) {
    // The assert checks the settings only in builds without NDEBUG; release builds rely on the
    // caller.
    assert(checkStorageSettings(settings) == RC_OK);
    AGT_TRACE(TR_ERI,
              "DKyvActivateRv5Eri: interval %u ms, options file <%s>, node <%s>, preferences <%s>, pick %d, "
              "inactive %d, isolate %d, lock group %d, replace %d, wait %u, into <%s>, alternate <%s>, RV5 node "
              "<%s>, mount wait %d, caller's list %s\n",
              settings.statusMilliSeconds, settings.optFile, settings.node,
              settings.configFile ? settings.configFile : "", m_bPick, m_bInactive, m_bIsolate, m_bLockGroup,
              m_bReplace, m_waitTime, m_szIntoPath ? m_szIntoPath : "", m_szRv5AltDb ? m_szRv5AltDb : "",
              m_szRv5Node ? m_szRv5Node : "", settings.bMountWait, m_pendingListP != nullptr ? "given" : "none");
}

// Only the value 1 switches a flag on. For example, replace with a non-empty into path gives 0x80
// | 0x08 | 0x02 = 0x8A.
uint32_t DKyvActivateRv5Eri::copyFlags() const {
    uint32_t flags = kRv5CopyBase;
    if (m_bReplace == 1) flags |= kRv5CopyReplace;
    if (m_bLockGroup == 1) flags |= kRv5CopyLockGroup;
    if (m_bIsolate == 1) flags |= kRv5CopyIsolate;
    if (m_szIntoPath != nullptr && m_szIntoPath[0] != '\0') flags |= kRv5CopyIntoPath;
    return flags;
}

int DKyvActivateRv5Eri::ProcessRequestDetails() {
    AGT_TRACE_SCOPE(scope, TR_ERI, "DKyvActivateRv5Eri::ProcessRequestDetails");
    // If Run cannot be allocated, windDown is never reached, so no finish record is sent; the call
    // returns the out-of-memory code with its text.
    std::unique_ptr<Run> run(new (std::nothrow) Run);
    if (!run) return scope.result(agentRcText(RC_NO_MEMORY, m_msgBuffer, sizeof m_msgBuffer));
    // The buffer is cleared so that, at the end, it holds only text written by this call.
    m_msgBuffer[0] = '\0';

    // Start record and the first status text.
    if (sendStart() == kStatusAnswerCancel) return scope.result(windDown(*run, RC_CANCELLED));
    // The status callback runs only when the catalog text could be produced.
    if (catalogText(m_statusText, sizeof m_statusText, kMsgRequestStarted) != 0) CallbackStatusMsg(m_statusText);

    // The mail runtime.
    int rc = initRequestMailRuntime(run->mailStatus, m_msgBuffer, sizeof m_msgBuffer);
    // Each early exit goes through windDown so the finish record and summary are still sent, with
    // zero counts.
    if (rc != RC_OK) return scope.result(windDown(*run, rc));
    run->mailOpen = true;
    if (cancelled()) return scope.result(windDown(*run, RC_CANCELLED));

    // The server's identity.
    rc = queryServerIdentity(&run->mailStatus, run->server, GetCancelPtr(), m_msgBuffer, sizeof m_msgBuffer);
    if (rc != RC_OK) return scope.result(windDown(*run, rc));
    if (cancelled()) return scope.result(windDown(*run, RC_CANCELLED));

    // The storage logon with the stored values.
    rc = gQrtApiObjP != nullptr ? gQrtApiObjP->Logon(&run->qrtStatus, &run->sessInfo, &run->handle)
                                : static_cast<int>(RC_INTERNAL_ERROR);
    // Only the low 16 bits of the logon result are compared, for the declined password prompt and
    // again for success.
    if (static_cast<uint16_t>(rc) == RC_PW_CANCELLED) {
        agentRcText(RC_CANCELLED, m_msgBuffer, sizeof m_msgBuffer);
        return scope.result(windDown(*run, RC_CANCELLED));
    }
    if (static_cast<uint16_t>(rc) != RC_OK) {
        // If the storage object is missing, rc is RC_INTERNAL_ERROR and no storage text can be
        // fetched; the request still ends as RC_STORAGE_FAILED.
        if (gQrtApiObjP != nullptr)
            gQrtApiObjP->GetApiError(&run->qrtStatus, run->handle, static_cast<short>(rc), m_msgBuffer,
                                     sizeof m_msgBuffer - 1, nullptr, "");
        return scope.result(windDown(*run, RC_STORAGE_FAILED));
    }
    run->sessionOpen = true;

    // The candidates.
    rc = candidates(*run);
    if (rc != RC_OK) return scope.result(windDown(*run, rc));

    // The activation loop.
    run->inLoop = run->candidates.getCount();
    uint32_t position = 0;
    for (S_qryRespBackupData* candidate = run->candidates.getFirst(); candidate != nullptr;
         candidate = run->candidates.getNext(candidate)) {
        // A failed candidate does not stop the loop; only a cancel does. Its code is also kept in
        // the candidate's record.
        const int candidateRc = activateOne(*run, *candidate, ++position);
        if (candidateRc == RC_OK) ++run->activated;
        if (cancelled()) return scope.result(windDown(*run, RC_CANCELLED));
    }
    // With RC_OK, windDown still reports failure when some candidate was neither activated nor
    // skipped.
    return scope.result(windDown(*run, RC_OK));
}

int DKyvActivateRv5Eri::candidates(Run& run) {
    // The caller's list, else the members of the pending file's ready entries that match.
    RecordList& chosen = run.candidates;
    // A caller's list is taken as it is, so the specifications and the pending file are not
    // consulted.
    if (m_pendingListP != nullptr) {
        for (S_qryRespBackupData* entry = m_pendingListP->getFirst(); entry != nullptr;
             entry = m_pendingListP->getNext(entry))
            (void)chosen.addTail(*entry);
    } else {
        // A missing or unreadable pending file is an empty one; the reason goes to the trace.
        const int readRc =
            pdbGetRv5PendingDBList(run.pending, run.server.serverName, m_settings.configFile, nullptr, nullptr, false);
        AGT_TRACE(TR_ERI, "RV5 pending file: rc = %d, %u entries\n", readRc, run.pending.getCount());
        // With bInactive set to 1, no alternate-database filter is passed to the listing.
        const int rc = getQfbRv5List(run.pending, m_bInactive == 1 ? nullptr : m_szRv5AltDb, run.handle,
                                     run.server.serverName, &run.members, m_msgBuffer, sizeof m_msgBuffer);
        // A listing that failed ends the request: activating part of the list would be reported
        // as if everything had been listed.
        if (rc != RC_OK) return rc;
        // Each specification is tested against every member, so a member matching two
        // specifications is added twice; the de-duplication below removes the extra copy.
        if (m_dbInputListP != nullptr && m_dbInputListP->getCount() != 0) {
            for (dbInfo_s* spec = m_dbInputListP->getFirst(); spec != nullptr; spec = m_dbInputListP->getNext(spec))
                for (S_qryRespBackupData* member = run.members.getFirst(); member != nullptr;
                     member = run.members.getNext(member))
                    if (isMatch(Rv5RelName(*member).text, spec->name) == 1) (void)chosen.addTail(*member);
        } else if (m_dbInputListP != nullptr && m_bPick != 0) {
            for (S_qryRespBackupData* member = run.members.getFirst(); member != nullptr;
                 member = run.members.getNext(member))
                (void)chosen.addTail(*member);
        }
    }

    // Sorted by relative name and alternate database; the same database from the same
    // alternate database once.
    if (chosen.getCount() >= 2) {
        // Sorting by relative name, then alternate database, puts equal pairs next to each other.
        // For example, A/x, B/x, A/y, A/x becomes A/x, A/x, A/y, B/x, and the loop below drops the
        // second A/x.
        chosen.sortbmrg(compareQrtRespRestoreDataRv5RNameAltDb, nullptr);
        S_qryRespBackupData* kept = chosen.getFirst();
        S_qryRespBackupData* next = chosen.getNext(kept);
        while (next != nullptr) {
            if (sameRelName(*kept, *next) && sameAltDb(*kept, *next)) {
                // remove returns the following entry, so kept stays put and the comparison goes on
                // against it.
                next = chosen.remove(next);
            } else {
                kept = next;
                next = chosen.getNext(next);
            }
        }
    }

    // Marks and the pick.
    int rc = RC_OK;
    for (S_qryRespBackupData* candidate = chosen.getFirst(); candidate != nullptr; candidate = chosen.getNext(candidate)) {
        // Without pick, every candidate is marked as picked. With pick, all start unpicked, so
        // only the entries the callback marks survive the removal below.
        setRv5Word(*candidate, kRv5IsPickedOffset, m_bPick == 0 ? 1 : 0);
        setRv5Word(*candidate, kRv5RestoreRcOffset, RC_OK);
    }
    if (chosen.getCount() != 0 && m_pickCallbackP != nullptr && m_bPick == 1) {
        char noText[1] = {'\0'};
        const int answer = m_pickCallbackP(chosen, kPickListRv5Activation, noText, 0);
        // Quitting the pick becomes a cancel. Any other non-zero answer is returned after the
        // unpicked entries are removed, and nothing is copied.
        if (answer == RC_PICK_QUIT) return RC_CANCELLED;
        rc = answer;
        S_qryRespBackupData* candidate = chosen.getFirst();
        while (candidate != nullptr) {
            if (rv5Word(*candidate, kRv5IsPickedOffset) == 0) candidate = chosen.remove(candidate);
            else candidate = chosen.getNext(candidate);
        }
    }

    if (cancelled()) return RC_CANCELLED;

    // One mail database from two alternate databases cannot be put together.
    if (rc != RC_OK || chosen.getCount() < 2) return rc;
    // This pass runs after the pick, over a list that is still sorted. Taking the list above, A/x
    // and A/y share a relative name but have different alternate databases, so the request ends
    // with 5341 before any copy.
    S_qryRespBackupData* first = chosen.getFirst();
    S_qryRespBackupData* second = chosen.getNext(first);
    while (second != nullptr) {
        if (!sameRelName(*first, *second)) {
            first = second;
            second = chosen.getNext(second);
        } else if (sameAltDb(*first, *second)) {
            second = chosen.remove(second);
        } else {
            const AltDb source1(*first), source2(*second);
            AGT_TRACE(TR_ENG, "Different alternate RV5 source for hl(%s) ll(%s). Source1: %s, Source2: %s\n",
                      first->objName.hl, first->objName.ll, source1.text, source2.text);
            catalogText(m_msgBuffer, sizeof m_msgBuffer, kMsgRv5TwoAltSources, ShownName(Rv5RelName(*first).text).text,
                        ShownName(source1.text).text, ShownName(source2.text).text);
            return RC_RV5_TWO_ALT_SOURCES;
        }
    }
    return RC_OK;
}

int DKyvActivateRv5Eri::activateOne(Run& run, S_qryRespBackupData& candidate, uint32_t position) {
    // The names are zeroed so that the messages and the end record have valid text even when
    // getDbFileNames fails.
    char relName[kDbFileNameSize] = {}, fileName[kDbFileNameSize] = {}, intoName[kDbFileNameSize] = {};
    const bool into = m_szIntoPath != nullptr && m_szIntoPath[0] != '\0';
    DIfcTimeUtil stopwatch;
    stopwatch.startTimer();

    // Names, and what stands at the target. With replace nothing is deleted first: the copy's
    // replace flag has the mail server put the copy in its place only once it is complete, so
    // a copy that fails or is stopped leaves the live database whole.
    int rc = getDbFileNames(relName, fileName, intoName, m_szIntoPath, candidate.objName.hl, candidate.objName.ll,
                            m_msgBuffer, 1);
    // With an into path the copy goes to the into name; otherwise it goes to the relative name.
    const char* target = into ? intoName : relName;
    // The existence test runs only without replace. With replace, the copy's replace flag is what
    // deals with a database that is already there.
    if (rc == RC_OK && m_bReplace != 1) {
        int exists = 0;
        rc = checkDbExists(fileName, exists, m_msgBuffer);
        // An existing target counts as skipped, not failed: windDown adds skipped to activated
        // when it checks the whole run.
        if (rc == RC_OK && exists == 1) {
            catalogText(m_msgBuffer, sizeof m_msgBuffer, kMsgRv5TargetExists, ShownName(fileName).text);
            ++run.skipped;
            rc = RC_ENTRY_SKIPPED;
        }
    }

    // The copy.
    if (rc == RC_OK) {
        (void)sendBeginRecord(&m_statusCallBack, 0, relName, target, position, run.inLoop, candidateSize(candidate));
        // The timer is restarted so that a copied candidate's elapsed time covers the copy only; a
        // skipped or failed one is timed from the start of this method.
        stopwatch.startTimer();
        // Cleared so that a failure text after this point comes only from the fast copy.
        m_msgBuffer[0] = '\0';
        const AltDb source(candidate);
        const int copyRc = gKyvApiObjP->dQFBRV5FastCopy(&run.mailStatus, source.text, run.server.rv5WorkDatabase,
                                                        relName, target, nullptr, nullptr, m_waitTime, copyFlags(), 0);
        if (static_cast<uint16_t>(copyRc) != RC_OK) {
            gKyvApiObjP->GetApiError(&run.mailStatus, static_cast<uint32_t>(copyRc), m_msgBuffer,
                                     static_cast<uint16_t>(sizeof m_msgBuffer - 1), nullptr, "QFBRV5FastCopy");
            rc = RC_MAIL_CALL_FAILED;
        }
    }
    // Every candidate's own result, including a skip, is written into its record.
    setRv5Word(candidate, kRv5RestoreRcOffset, static_cast<uint32_t>(rc));

    // The end record, and the reason of a failure in the activity log.
    stopwatch.endTimer();
    // An end record is sent for every candidate: activated, skipped or failed.
    sendEntryEnd(&m_statusCallBack, 0, stopwatch.getElapsedSec(), relName, m_msgBuffer, rc);
    if (rc != RC_OK && rc != RC_ENTRY_SKIPPED) {
        // The first character of the low-level name is left out of the shown name when that name
        // is not empty.
        const char* shortName = candidate.objName.ll[0] != '\0' ? candidate.objName.ll + 1 : candidate.objName.ll;
        (void)writeActivityLogMsg(kMsgRv5NotActivated, ShownName(shortName).text);
        // The mail server's or the check's text is preferred; without one, the generic text of the
        // code is logged.
        if (m_msgBuffer[0] != '\0') {
            (void)writeActivityLogText(m_msgBuffer);
        } else {
            char reason[kRequestTextSize];
            agentRcText(rc, reason, sizeof reason);
            (void)writeActivityLogText(reason);
        }
    }
    AGT_TRACE(TR_ERI, "Candidate %u <%s> into <%s>: rc = %d\n", position, relName, target, rc);
    return rc;
}

int DKyvActivateRv5Eri::windDown(Run& run, int rc) {
    // Every candidate activated or already there.
    if (rc == RC_OK && run.activated + run.skipped != run.inLoop) rc = RC_REQUEST_FAILED;
    // The mail runtime and the storage session.
    endMailRuntime(run.mailOpen, run.mailStatus, rc, RC_REQUEST_FAILED);
    if (run.sessionOpen) {
        run.sessionOpen = false;
        // A failed logoff replaces the text in the buffer, but it replaces the code only when
        // nothing had failed before.
        const int logoffRc = gQrtApiObjP->Logoff(&run.qrtStatus, run.handle);
        if (static_cast<uint16_t>(logoffRc) != RC_OK) {
            storageCodeText(&run.qrtStatus, run.handle, logoffRc, m_msgBuffer, sizeof m_msgBuffer);
            if (rc == RC_OK) rc = RC_STORAGE_FAILED;
        }
    }
    // Finish record and summary.
    const uint32_t counts[] = {run.inLoop, run.inLoop, run.activated};
    sendFinish(0, counts, sizeof counts / sizeof counts[0], 0, 0, rc);
    char candidatesField[kCountTextSize], activatedField[kCountTextSize];
    // The same candidates text fills the first two inserts of the summary message.
    const char* candidatesText = countText(run.inLoop, candidatesField);
    (void)writeActivityLogMsg(kMsgRv5ActivateSummary, candidatesText, candidatesText,
                           countText(run.activated, activatedField));
    // The lists go with the run.
    return rc;
}
