// Relational-store operations: DKyvRollForwardEri, the RV5 roll-forward request. It takes the
// RV5 databases that an RV5 restore left waiting for a roll-forward (entries of kind 128 in the
// RV5 pending file), narrows them to the database the caller names or picks, and rolls them
// forward through an RV5 connection (rollforwardRv5List); after the server's own RV5 database
// it has the mail server regenerate its links to the RV5 store. Asked only to prepare, it
// rolls nothing forward and hands back the first and the last archived RV5 log that the
// roll-forward will need, with the RV5 database name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/baseeri.h"
#include "agent/linkedlist.h"
#include "agent/options.h"
#include "agent/statuscallback.h"
#include "apikv.h"
#include "common/ut/date.h"
#include "query/requestcore.h"
#include "restore/restorerequest.h"
#include "storage/qrtapi.h"

// List kind of the pick callback for the RV5 roll-forward.
constexpr int kPickListRv5Rollforward = 5;
// Rounds of the pick after which a callback that keeps more than one entry ends the request.
constexpr int kRollForwardPickRounds = 20;
// The retry text of the pick (standard output).
constexpr const char* kRollForwardPickRetryText = "Only a single database can be selected. Please try again";

// Catalog messages of the request.
constexpr int kMsgRv5PitBeforeBackup = 5144;      // inserts: point in time, insertion date
constexpr int kMsgRv5RollforwardSummary = 7063;   // inserts: entries, entries, rolled forward

// One request, run on the caller's thread through ProcessRequest. The caller keeps every list,
// text, buffer and date it passes alive for the life of the request; nothing is copied. The
// mail-server layer (the shared mail object) must have been set up, not initialised; the
// storage layer must be set up (prepare mode logs on with its stored values).
class DKyvRollForwardEri : public DRequestBase {
public:
    // dbInputList: names or patterns of RV5 databases (only the first is used; the request may
    // append the alternate database name to it when it is empty and bPick is 0; null: none).
    // pendingList: the caller's refined entries (replaces the pending file; entries of another
    // kind than 128 and those not picked are removed from it), or null. bApplylogs is the
    // roll-forward's point-in-time flag; in prepare mode 1 asks for the log range. settings:
    // configFile goes to the pending file and the RV5 connection; the storage values, the
    // password prompt and the interval are kept and not used. pitDateTime may be null.
    // firstLog[firstLogSize], lastLog[lastLogSize] and rv5DbName[rv5DbNameSize]: the prepare
    // mode's results (whole names only; a name that does not fit ends the request with 419).
    // pickCallback is needed when bPick is 1; rv5PwCallback is handed to the RV5 connection.
    DKyvRollForwardEri(const RequestSettings& settings, CLinkedList<dbInfo_s>* dbInputList,
                       CLinkedList<S_qryRespBackupData>* pendingList, int bApplylogs, int bPick, int bPrepare,
                       const char* rv5AltDbName, const char* rv5LogTarget, const char* rv5User, const char* rv5Password,
                       nfDate* pitDateTime, char* firstLog, size_t firstLogSize, char* lastLog, size_t lastLogSize,
                       char* rv5DbName, size_t rv5DbNameSize, KyvPickCallback_t pickCallback,
                       QrtPwCallback_t rv5PwCallback);

    // The roll-forward (or its preparation). Returns 0 or the first failure, with its text in
    // the message buffer and in the activity log:
    //   415 cancelled (start record, pick answer 300 or 415, the cancel flag);
    //   the mail runtime's or the server query's code;
    //   402 the mail runtime could not be ended (replaced by a later result);
    //   1131 no pending entry matches the first specification (message 5136);
    //   1132 no matching entry awaits a roll-forward (message 5137);
    //   another non-zero pick answer; 419 the pick kept more than one entry for 20 rounds;
    //   1143 the first entry's backup was stored at or after the point in time (message 5144);
    //   102 / 1128 the RV5 connection could not be made / set up;
    //   what rollforwardRv5List returns; 1147 the links could not be regenerated (5147);
    //   prepare mode: 1141 (apply-logs not 1), what prepareForArcutl returns for the last
    //   entry, 419 the RV5 database name does not fit its buffer.
    // Outside prepare mode a finish record and message 7063 end every run.
    int ProcessRequestDetails() override;

private:
    struct Run;
    // The entries to roll forward, in run's list. Returns 0 or the result.
    int chooseEntries(Run& run);
    // The pick among the entries. Returns 0 or the result.
    int pick(Run& run);
    // The check against the point in time and the roll-forward (or its preparation). Returns the result.
    int rollForward(Run& run);
    int prepare(Run& run);
    // The link regeneration and the closing steps. Returns the request's result.
    int finish(Run& run, int rc, bool linksAllowed);

    CLinkedList<dbInfo_s>* m_dbInputListP;
    CLinkedList<S_qryRespBackupData>* m_pendingListP;
    int m_bApplylogs;
    int m_bPick;
    int m_bPrepare;
    const char* m_szRv5AltDbName;
    const char* m_szRv5LogTarget;
    const char* m_szRv5User;
    const char* m_szRv5Password;
    nfDate* m_pitDateTime;
    char* m_szFirstLog;
    size_t m_firstLogSize;
    char* m_szLastLog;
    size_t m_lastLogSize;
    char* m_szRv5DbName;
    size_t m_rv5DbNameSize;
    KyvPickCallback_t m_pickCallbackP;
    QrtPwCallback_t m_rv5PwCallbackP;
};
