// Restore: the database restore request. Finds the backups to restore (the caller's list, a
// backup query over database specifications, or both), refuses those whose target exists
// unless replacing is allowed, lets the caller pick, keeps the newest backup of each database
// and hands the rest to the database restore list; reports through the caller's status
// function, the storage server's activity log and the activity log.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/baseeri.h"
#include "agent/linkedlist.h"
#include "agent/options.h"
#include "agent/statuscallback.h"
#include "apikv.h"
#include "common/ut/date.h"
#include "common/ut/firstfailure.h"
#include "mailapi/kyvapi.h"
#include "mailapi/kyvinfo.h"
#include "restore/restoreentry.h"
#include "restore/restorerequest.h"
#include "storage/qrtapi.h"

// Catalog messages of the request (beside 5116 and 157 of restorerequest.h). Status texts: 158
// querying the storage server for database backups, 5327 the
// specifications that matched no backup (names). Message buffer: 5115 no backup matched.
// Storage server's activity log: 5212 the restore began (server), 5213 it ended (server, the
// local mail server, restored, bytes, seconds, KB per second). Activity log: 5124 the summary
// (found, eligible, restored, activated, KB per second, bytes, seconds).
constexpr int kMsgQueryingDbBackups = 158;
constexpr int kMsgDbSpecsNotFound = 5327;
constexpr int kMsgNoDbBackup = 5115;
constexpr int kMsgDbRestoreServerBegins = 5212;
constexpr int kMsgDbRestoreServerEnds = 5213;
constexpr int kMsgDbRestoreSummary = 5124;


// DKyvRestoreEri: one object serves one database restore; built, run through ProcessRequest
// and destroyed on the caller's thread by the engine's request function, which publishes it
// as the current request so that an interrupt can cancel it.
//
// The mail-server runtime of the calling thread and the storage session (logged on with the
// logon values stored in the storage object) are held inside ProcessRequestDetails only; set-up
// and clean-up do nothing. Not thread-safe; the cancel flag may be set from any thread or a
// signal handler.
class DKyvRestoreEri : public DKyvRestoreBaseEri {
public:
    // settings: the status function (may be null), its interval, the ring (asserted: numBuffers
    // 2 to 8, bufferSize 64 to 8192 KB), the mount-wait and statistics flags, the storage texts
    // (asserted given; the password is never kept) and the preferences file. dbInputListP:
    // database specifications to query for (may be null or empty; the caller keeps it; a "*"
    // the request appends to an empty list for a pick is taken out again). vornBUInfoListP:
    // the caller's backups (may be null); the query's results are appended to it, and entries
    // the request drops are removed from it and deleted. pitDateTimeP: restore the versions
    // active then (may be null). pickCallbackP: needed when bPick is 1. serverName (copied; at
    // most 64 characters are usable): the mail server whose backups are restored, empty or
    // null for the local one. szRestoreIntoPath (may be null) is kept by address.
    DKyvRestoreEri(const RequestSettings& settings, CLinkedList<dbInfo_s>* dbInputListP,
                   CLinkedList<S_qryRespBackupData>* vornBUInfoListP, int bSubDir, int bActivate,
                   nfDate* pitDateTimeP, int bPick, KyvPickCallback_t pickCallbackP, int bReplace, int bInactive,
                   const char* serverName, const char* szRestoreIntoPath);

    // Runs the request (see the class comment). Returns 0 (also when nothing was left to
    // restore) or the first failure:
    //   the start record's non-zero answer (415 also cancels);
    //   the mail runtime's code (its text);
    //   415 the password prompt was declined, or the request was cancelled (also by the pick
    //   list's 300); 402 any other logon failure (the storage text);
    //   the identity query's code (its text);
    //   112 or 113 no backup or file space (text 5115); the backup query's other codes;
    //   102 the query's backups could not all be added to the caller's list;
    //   419 a pick was asked for without a pick function; the pick function's code;
    //   restoreDbList's code (402 when a database was not restored, activated or recorded);
    //   402 the logoff or the runtime's end failed after everything else succeeded.
    // Nothing is restored after any failure. The failure text is in the message buffer
    // (GetMessageBuffer) and the activity log.
    int ProcessRequestDetails() override;

    // The counts of the last run: backups found, handed to the restore list, restored and
    // activated; the bytes and seconds of the runs.
    uint32_t GetNumFound() const { return m_numFound; }
    uint32_t GetNumEligible() const { return m_numEligible; }
    uint32_t GetNumRestored() const { return m_numRestored; }
    uint32_t GetNumActivated() const { return m_numActivated; }
    uint64_t GetBytes() const { return m_bytes; }

protected:
    // The steps of ProcessRequestDetails; each returns the code it leaves.
    int queryBackups(DQrtApiStatus& status, CLinkedList<S_qryRespBackupData>& found);
    int mergeResults(CLinkedList<S_qryRespBackupData>& found);
    int refuseExistingTargets(int& listChanged);
    int pick(int listChanged);
    void keepNewestPerDatabase();
    int restoreList();
    void closeRun(DQrtApiStatus& status, DKyvApiStatus& mailStatus, bool mailInitialised, CFirstFailureRc& rc);
    void finish(int rc);
    // The point in time as text (empty when none) into text[size].
    void pitText(char* text, size_t size) const;

    // Members as the request keeps them from its construction.
    CLinkedList<dbInfo_s>* m_dbInputListP;
    CLinkedList<S_qryRespBackupData>* m_VornBUInfoListP;
    int m_bSubDir;
    int m_bActivate;
    nfDate* m_pitDateTimeP;
    int m_bReplace;
    int m_bInactive;
    const char* m_szRestoreIntoPath;

    // State of one run.
    CLinkedList<S_qryRespBackupData>* m_listP = nullptr;  // the list being worked on
    bool m_restoreRan = false;
    uint32_t m_numFound = 0;
    uint32_t m_numEligible = 0;
    uint32_t m_numRestored = 0;
    uint32_t m_numActivated = 0;
};
