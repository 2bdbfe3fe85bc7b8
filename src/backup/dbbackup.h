// Database backup: the step sequence the incremental and the selective backup requests share.
// A request names its differences (messages, a few checks) in a DbBackupShape and fills in the
// steps it does its own way as overrides: finding the databases, choosing those to back up,
// the work after the backup and the last look at its code.
#pragma once

#include <cstdint>

#include "agent/linkedlist.h"
#include "agent/options.h"
#include "backup/backupsteps.h"
#include "mailapi/kyvapi.h"
#include "mailapi/kyvinfo.h"
#include "query/querykyv.h"
#include "query/requestcore.h"
#include "storage/qrtapi.h"

// What tells the two database backups apart in the shared sequence.
struct DbBackupShape {
    const char* name;          // the class name, in trace lines
    int msgStarted;            // the start message in the storage server's activity log
    int msgEnded;              // its end message
    bool checkAfterLogon;      // a cancel check right after the logons
    bool cancelSkipsBackup;    // a request cancelled before the backup does not start it
    bool endFailureFails;      // a failed end of the runtime makes a code of 0 into 402
};

// DKyvDbBackupEri: the base of DKyvIncrBackEri and DKyvSelBackEri. Built, run with
// ProcessRequest on the caller's thread and destroyed by the engine's request function, with
// the process's storage wrapper (gQrtApiObjP) and shared mail object (gKyvApiObjP) set up.
//
// ProcessRequestDetails: the start record (a non-zero answer ends the request with it before
// anything is done; 415 also cancels), 5116, the mail runtime, findDatabases, the logons of
// the settings' nSessions sessions, the start message, chooseDatabases, the scheduler over the
// list; then always: the databases excluded while they were sent, afterBackup, the end
// message (when the start message went out), the logoffs, the end of the runtime, closeRun,
// the finish record (counts found, found, backed up, excluded, expired; bytes, seconds, code),
// writeSummary and the failure text in the activity log.
class DKyvDbBackupEri : public DRequestBase {
public:
    int ProcessRequestDetails() override;

    // Counts of the last run.
    uint32_t GetFoundCount() const { return m_numFound; }
    uint32_t GetBackedUpCount() const { return m_numBackedUp; }
    uint32_t GetExcludedCount() const { return m_numExcluded; }
    uint64_t GetBytes() const { return m_bytes; }

protected:
    // One run's state, alive for ProcessRequestDetails.
    struct Run {
        explicit Run(CLinkedList<KyvDbInfo_t*>* callerRecords);
        DKyvApiStatus kyvStatus;
        DQrtApiStatus qrtStatus;
        KyvServerInfo_t server;
        CLinkedList<KyvDbInfo_t*> ownList;
        CLinkedList<KyvDbInfo_t*>* dbList;  // the caller's records, else ownList
        CLinkedList<kyvBackupSession_s> sessions;
        kyvBackupSession_s* first = nullptr;  // the first session, once logged on
        char scratch[kRequestTextSize];
        double seconds = 0.0;
        bool runtimeStarted = false;
        bool startMessageSent = false;
    };

    // specifications: the database specifications (kept by the caller for the request's life).
    // A request built with values outside their ranges (see requestValuesValid) ends with 419
    // before it starts.
    DKyvDbBackupEri(const RequestSettings& settings, const DbBackupShape& shape, CLinkedList<dbInfo_s>& specifications,
                    CLinkedList<KyvDbInfo_t*>* callerRecords, int bSubDir, int bRecursive);

    // Step 4: the databases into *run.dbList and the server's identity into run.server, after
    // the opening steps succeeded. Returns the request's code.
    virtual int findDatabases(Run& run) = 0;
    // Steps between the start message and the backup: the filters over *run.dbList.
    virtual void chooseDatabases(Run& run, int& rc) = 0;
    // After the backup and the count of the excluded: nothing unless overridden.
    virtual void afterBackup(Run& run, int& rc);
    // After the logoffs and the end of the runtime: the request's last word on its code.
    virtual void closeRun(Run& run, int& rc) = 0;
    // The summary line in the activity log.
    virtual void writeSummary(const RequestFigures& figures) = 0;

    // Discovery of the databases of the specifications into *run.dbList (status text 5117
    // first). The query's message buffer goes into run.scratch (empty when it has none), its
    // names without wildcards that matched nothing into m_namedUnmatched. Returns the query's
    // code.
    int discover(Run& run, int logFilter);
    // A database named without wildcards that matched nothing is a typo or a database gone:
    // a run that did all the rest with code 0, or that found nothing at all (1108), ends with
    // 1108 and message 5327 naming each such name as its text (a pattern that matched nothing
    // changes nothing).
    void failOnNamedUnmatched(int& rc);
    // The include-exclude filter over *run.dbList (its own code is traced only).
    void removeExcluded(Run& run);

    // True when the settings are within the ranges a backup takes: checkBackupSettings, and at
    // least one session.
    static bool requestValuesValid(const RequestSettings& settings);

    DbBackupShape m_shape;
    CLinkedList<dbInfo_s>* m_dbInfoList;
    CLinkedList<KyvDbInfo_t*>* m_dbRecords;
    int m_bSubDir;
    int m_bRecursive;
    int m_preconditionRc = 0;

    // The names without wildcards that matched nothing in the last discovery, each followed
    // by a blank.
    char m_namedUnmatched[kKyvQueryUnmatchedSize] = "";

    uint32_t m_numFound = 0;
    uint32_t m_numBackedUp = 0;
    uint32_t m_numExcluded = 0;
    uint32_t m_numExpired = 0;
    uint64_t m_bytes = 0;
};
