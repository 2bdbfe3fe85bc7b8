// Relational-store operations: DKyvActivateRv5Eri, the activation of restored RV5-held mail
// databases. An RV5 restore brings table spaces back into an alternate RV5 database and records
// them in the RV5 pending file; once rolled forward they are ready. The activation asks the
// mail server to copy each chosen mail database from its alternate RV5 database into the
// server's own RV5 database (QFBRV5FastCopy), under its own name or a name below an into path,
// after making sure no database of that name is in the way (or deleting it when replacing).
// The RV5 pending file is only read: activated databases stay in it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/baseeri.h"
#include "agent/linkedlist.h"
#include "agent/options.h"
#include "agent/statuscallback.h"
#include "apikv.h"
#include "mailapi/kyvinfo.h"
#include "query/requestcore.h"
#include "restore/restorerequest.h"
#include "storage/qrtapi.h"

// List kind of the pick list: restored RV5-held databases to activate.
constexpr int kPickListRv5Activation = 6;

// Copy flags of the mail server's fast copy.
constexpr uint32_t kRv5CopyBase = 0x80;       // always
constexpr uint32_t kRv5CopyReplace = 0x08;    // the target is replaced
constexpr uint32_t kRv5CopyLockGroup = 0x40;  // lock the table space while copying
constexpr uint32_t kRv5CopyIsolate = 0x20;    // isolate the copy
constexpr uint32_t kRv5CopyIntoPath = 0x02;   // the target name lies below an into path

// Catalog messages of the request.
constexpr int kMsgRv5ActivateSummary = 5126;      // activity log: candidates, candidates, activated
constexpr int kMsgRv5NotActivated = 5310;         // activity log: relative name (the reason follows)
constexpr int kMsgRv5TargetExists = 5326;         // message buffer: file name
constexpr int kMsgRv5TwoAltSources = 5341;        // message buffer: relative name, both alternate databases

// The caller's pick function (restore/restorerequest.h): called with the candidates, list kind
// 6, an empty text and 0; marks the chosen entries (bIsPicked 1) and answers 0, or 300 to quit.

// One request, run on the caller's thread through ProcessRequest (SetupEnvironment and
// CleanupEnvironment do nothing). The texts, lists and callbacks are the caller's and must
// outlive the request. The storage session is logged on with the values stored when the
// storage layer was set up; the shared mail object must have been set up, not initialised.
//
// ProcessRequestDetails: the start record (415 cancels before anything is touched), message
// 5116, the mail runtime, the server's identity, the storage logon, the candidates: the
// caller's pending list when given (the specifications unused), else the members of the RV5
// pending file's ready entries (getQfbRv5List; with rv5AltDb as its filter unless bInactive is
// 1) that match a specification (an empty specification list with bPick takes every member);
// sorted by relative name and alternate database, duplicates dropped; the pick (kind 6) when
// bPick is 1 and a pick callback is given; then per candidate: its names, the existence check
// (1318 and message 5326 without replace) or the delete (with replace), the begin record, the
// fast copy (flags 0x80 | 0x08 replace | 0x40 lock group | 0x20 isolate | 0x02 into path) and
// the end record; 5310 and the reason in the activity log for each failed candidate. Closing
// steps always: the mail runtime's end, the logoff, the finish record (the count in the loop
// twice, the count activated, the result) and 5126 in the activity log.
//
// Returns 0 (also when the only unsuccessful databases already existed); 415 cancelled (start
// record, a cancel check, the storage password prompt declined, the pick quit); the mail
// layer's code; the server query's code; 418 the logon or logoff failed (storage text); the
// member listing's code with its text (nothing is picked or copied then); the pick callback's
// other answers; 1127 one database chosen from two alternate RV5 databases (message 5341,
// nothing copied); 402 a database could not be activated, or the mail runtime did not end.
// The message buffer holds the text of the last failure that wrote one.
class DKyvActivateRv5Eri : public DRequestBase {
public:
    // settings: configFile goes to the pending file; the storage values, the mount-wait flag,
    // the password prompt and the interval are kept (traced) without use; the options file, node
    // and password must not be null (asserted). rv5Node is traced only.
    DKyvActivateRv5Eri(const RequestSettings& settings, CLinkedList<dbInfo_s>* dbInputList,
                       CLinkedList<S_qryRespBackupData>* pendingList, int bPick, int bInactive, int bIsolate,
                       int bLockGroup, int bReplace, uint32_t waitTime, const char* intoPath, const char* rv5AltDb,
                       const char* rv5Node, KyvPickCallback_t pickCallback);

    int ProcessRequestDetails() override;

    // The copy flags of a run with the request's flags.
    uint32_t copyFlags() const;

private:
    struct Run;
    bool cancelled() const { return GetCancelStatus() == 1; }
    // The candidates, picked and checked. Returns the result so far.
    int candidates(Run& run);
    // One candidate. Returns its result code.
    int activateOne(Run& run, S_qryRespBackupData& candidate, uint32_t position);
    // Returns the request's result.
    int windDown(Run& run, int rc);

    CLinkedList<dbInfo_s>* m_dbInputListP;
    CLinkedList<S_qryRespBackupData>* m_pendingListP;
    int m_bPick;
    int m_bInactive;
    int m_bIsolate;
    int m_bLockGroup;
    int m_bReplace;
    uint32_t m_waitTime;
    const char* m_szIntoPath;
    const char* m_szRv5AltDb;
    const char* m_szRv5Node;
    KyvPickCallback_t m_pickCallbackP;
};
