// Relational-store operations: the selective backup request of RV5-held mail databases.
#include "rv5/backuprv5eri.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/nls/nls.h"
#include "common/ut/bounded.h"
#include "common/ut/num.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "mailapi/kyvapi.h"
#include "query/querykyv.h"
#include "rv5/backuprv5.h"
#include "rv5/rv5connection.h"
#include "rv5/rv5steps.h"
#include "rv5/rv5texts.h"
#include "storage/queryeri.h"
#include "storage/serverlog.h"

namespace {

// Room of a storage client text.
// Room of a number text (grouped 64-bit decimal, or a value with two decimals).
constexpr size_t kNumberTextSize = 48;

// The name pattern of a whole-database backup.
constexpr const char* kAllTableSpaces = "*";

// A count or byte total with the locale's digit grouping.
struct GroupedNumber {
    char text[kNumberTextSize];
    explicit GroupedNumber(uint64_t value) {
        // When the grouped formatter yields null, the value is written again in plain decimal, so
        // the summary still shows a number.
        if (numFormatUint64ToString(value, text, sizeof text) == nullptr) I64toCh(value, text, sizeof text, 10);
    }
};

// A value with two decimals.
struct TwoDecimals {
    char text[kNumberTextSize];
    explicit TwoDecimals(double value) { utFormat(text, sizeof text, "%.2f", value); }
};

// A whole number in plain decimal.
struct Decimal {
    char text[kNumberTextSize];
    explicit Decimal(uint64_t value) { I64toCh(value, text, sizeof text, 10); }
};

// KB per second: the byte total divided by 1024 and by the seconds (0 when none elapsed).
double rateKBPerSecond(uint64_t bytes, double seconds) {
    // Bytes become KB first, then a per-second rate. Example: 2,097,152 bytes over 4.0 s is 2048
    // KB / 4 = 512.00 KB/s. Zero or negative seconds give 0, so there is no division by zero.
    return seconds > 0 ? static_cast<double>(bytes) / 1024.0 / seconds : 0.0;
}

// The number of distinct non-empty table-space names among the databases (exact compare).
uint32_t distinctTableSpaces(CLinkedList<KyvDbInfo_t*>& databases) {
    uint32_t count = 0;
    // Each database with a non-empty group name counts once, the first time its name appears.
    // Example: groups "A", "B", "A", "" give 2.
    for (KyvDbInfo_t** db = databases.getFirst(); db != nullptr; db = databases.getNext(db)) {
        const char* name = (*db)->rv5Group;
        if (name == nullptr || name[0] == '\0') continue;
        bool seen = false;
        // Only entries before the current one are scanned. A null name earlier in the list never
        // matches, and the scan stops at the first equal name.
        for (KyvDbInfo_t** before = databases.getFirst(); before != db && !seen; before = databases.getNext(before))
            seen = (*before)->rv5Group != nullptr && strcmp((*before)->rv5Group, name) == 0;
        if (!seen) ++count;
    }
    return count;
}

}  // namespace

// The working state of one ProcessRequestDetails call.
struct DKyvSelRv5Eri::Run {
    // The specifications handed to the query: one "*" entry for a whole-database backup, otherwise
    // copies of the caller's entries.
    CLinkedList<dbInfo_s> specs;
    KyvServerInfo_t server{};
    // The found databases. The list owns its records and frees them with freeKyvDbInfo when the
    // run ends.
    CLinkedList<KyvDbInfo_t*> databases{freeKyvDbInfo};
    CLinkedList<KyvTableSpace_t> tableSpaces{releaseKyvTableSpace};
    DKyvApiStatus mailStatus;
    DQrtApiStatus qrtStatus;
    // The storage session handle. It is meaningful only while sessionOpen is true.
    uint32_t handle = 0;
    ApiSessInfo sessInfo{};
    std::unique_ptr<RV5Connection> rv5;
    // Eligible is set before the exclusion check runs, so excluded table spaces still count as
    // eligible in the finish record and the summary.
    uint32_t eligible = 0;
    uint32_t excluded = 0;
    uint32_t backedUp = 0;
    uint64_t bytes = 0;
    double seconds = 0;
    // Set by getKyvRV5Groups. finish logs per-database failures only when it is 1.
    int notHeld = 0;
    // The three flags tell finish what to close. Each is set only after its open step succeeded.
    bool mailOpen = false;
    bool sessionOpen = false;
    bool rv5Open = false;
};

// A null RV5 node becomes an empty string. The user, password and list pointers are kept as given,
// not copied, so the caller's texts must stay alive.
DKyvSelRv5Eri::DKyvSelRv5Eri(const RequestSettings& settings, CLinkedList<dbInfo_s>* dbInputList, uint32_t parallelism,
                             int bDatabase, const char* rv5Node, const char* rv5User, const char* rv5Password,
                             QrtPwCallback_t rv5PwCallback, Rv5ExclusionCheck excludeCheck)
    : DRequestBase(settings),
      m_dbInputListP(dbInputList),
      m_parallelism(parallelism),
      m_bDatabase(bDatabase),
      m_szRv5Node(rv5Node != nullptr ? rv5Node : ""),
      m_szRv5User(rv5User),
      m_szRv5Password(rv5Password),
      m_rv5PwCallbackP(rv5PwCallback),
      m_excludeCheckP(excludeCheck) {}

int DKyvSelRv5Eri::ProcessRequestDetails() {
    AGT_TRACE_SCOPE(scope, TR_ENG, "DKyvSelRv5Eri::ProcessRequestDetails");
    // This check returns before any start record is sent, so no finish record follows it either.
    if (m_excludeCheckP == nullptr)
        return scope.result(agentRcText(RC_INTERNAL_ERROR, m_msgBuffer, sizeof m_msgBuffer));
    // An allocation failure here also returns before the start record. Every later exit goes
    // through finish, so what was opened is closed and a finish record answers the start record.
    std::unique_ptr<Run> run(new (std::nothrow) Run);
    if (!run) return scope.result(agentRcText(RC_NO_MEMORY, m_msgBuffer, sizeof m_msgBuffer));

    // Start record.
    const int startAnswer = sendStart(m_bDatabase == 1 ? kStatusCmdRv5DatabaseBackup : 0);
    // A cancel answer from the status function becomes RC_CANCELLED. Any other non-zero answer is
    // returned as the result.
    if (startAnswer == kStatusAnswerCancel) return scope.result(finish(*run, RC_CANCELLED));
    if (startAnswer != RC_OK) return scope.result(finish(*run, startAnswer));

    // The first status text.
    sendCatalogStatus(*this, m_statusText, sizeof m_statusText, kMsgRequestStarted);

    // The mail-server layer; a failure leaves its text and the query decides.
    RC_TYPE origin = 0;
    // Setup runs first, then Init; a null mail object gives an internal error. A failure does not
    // stop the request. Mail-API failures get the mail layer's text and others get the agent text
    // naming the library. The query that follows then decides the result.
    int rc = gKyvApiObjP != nullptr ? gKyvApiObjP->Setup() : static_cast<int>(RC_INTERNAL_ERROR);
    if (rc == RC_OK) rc = gKyvApiObjP->Init(&run->mailStatus, &origin);
    if (rc == RC_OK) {
        run->mailOpen = true;
    } else if (gKyvApiObjP != nullptr && origin == RC_TYPE_MAIL) {
        gKyvApiObjP->GetApiError(&run->mailStatus, static_cast<uint32_t>(rc), m_msgBuffer,
                                 static_cast<uint16_t>(sizeof m_msgBuffer), nullptr, "Init");
    } else {
        agentRcText(rc, m_msgBuffer, sizeof m_msgBuffer, "libtelva.so");
    }
    AGT_TRACE(TR_ENG, "Mail runtime: rc = %d\n", rc);

    // The databases.
    if (cancelled()) return scope.result(finish(*run, RC_CANCELLED));
    // Fills run->specs, run->server and run->databases, and leaves any failure text in
    // m_msgBuffer.
    rc = queryDatabases(*run);
    if (rc != RC_OK) return scope.result(finish(*run, rc));

    // A whole-database backup needs no mail runtime from here on.
    if (m_bDatabase == 1 && run->mailOpen) {
        // The flag is cleared before Term, so finish never ends the runtime a second time, even
        // when Term fails.
        run->mailOpen = false;
        const int termRc = gKyvApiObjP->Term(&run->mailStatus);
        if (termRc != RC_OK) {
            AGT_TRACE(TR_ENG, "Ending the mail runtime gave %d\n", termRc);
            return scope.result(finish(*run, RC_REQUEST_FAILED));
        }
    }

    // Storage logon with the stored values.
    if (cancelled()) return scope.result(finish(*run, RC_CANCELLED));
    // A null storage object gives an internal error. A password prompt that was cancelled is
    // reported with its own text but ends as a cancelled request.
    rc = gQrtApiObjP != nullptr ? gQrtApiObjP->Logon(&run->qrtStatus, &run->sessInfo, &run->handle)
                                : static_cast<int>(RC_INTERNAL_ERROR);
    if (rc == RC_PW_CANCELLED) {
        agentRcText(RC_PW_CANCELLED, m_msgBuffer, sizeof m_msgBuffer);
        return scope.result(finish(*run, RC_CANCELLED));
    }
    if (rc != RC_OK) {
        // The buffer is cleared first, so no text left by the mail setup survives when there is no
        // storage object to describe the failure.
        m_msgBuffer[0] = '\0';
        if (gQrtApiObjP != nullptr) storageCodeText(&run->qrtStatus, 0, rc, m_msgBuffer, sizeof m_msgBuffer);
        return scope.result(finish(*run, RC_STORAGE_FAILED));
    }
    run->sessionOpen = true;

    // What is eligible, what the rules exclude, and the table spaces.
    run->eligible = m_bDatabase == 1 ? 1 : distinctTableSpaces(run->databases);
    if (run->eligible != 0) {
        char excludeText[kRequestTextSize] = {};
        // Only the check's excluded count and its effect on the list are used. Its return code is
        // traced, and the text it writes into the local excludeText is discarded.
        const int excludeRc = m_excludeCheckP(&run->qrtStatus, run->handle, run->databases, run->sessInfo, run->server,
                                              m_szRv5Node, m_bDatabase, run->excluded, excludeText);
        AGT_TRACE(TR_ENG, "Exclusion check: rc = %d, %u excluded\n", excludeRc, run->excluded);
    }
    // Groups the remaining databases into table spaces and sets notHeld. Its return code is
    // ignored here.
    if (run->databases.getCount() != 0) getKyvRV5Groups(&run->databases, &run->tableSpaces, &run->notHeld);
    // An empty list after exclusion, or no eligible table space, is a successful request with zero
    // counts.
    if (run->databases.getCount() == 0 || run->eligible == 0) {
        AGT_TRACE(TR_ENG, "Nothing to back up\n");
        return scope.result(finish(*run, RC_OK));
    }
    // Every found database carries a failure: no table space to back up, no agent started.
    if (m_bDatabase != 1 && run->tableSpaces.getCount() == 0) return scope.result(finish(*run, RC_REQUEST_FAILED));

    // The backup.
    return scope.result(finish(*run, backup(*run)));
}

// Builds the specifications, then runs the query that fills run.databases and run.server. It
// returns RC_OK or a code with its text in m_msgBuffer.
int DKyvSelRv5Eri::queryDatabases(Run& run) {
    // The specifications.
    if (m_bDatabase == 1) {
        // The whole-database specification is a zeroed record whose only set field is the name
        // "*".
        dbInfo_s all;
        memset(&all, 0, sizeof all);
        utCopy(all.name, sizeof all.name, kAllTableSpaces);
        if (run.specs.addTail(all) != RC_OK) return agentRcText(RC_NO_MEMORY, m_msgBuffer, sizeof m_msgBuffer);
    } else if (m_dbInputListP != nullptr) {
        // A null caller list leaves specs empty, and the query runs with no specification.
        for (dbInfo_s* spec = m_dbInputListP->getFirst(); spec != nullptr; spec = m_dbInputListP->getNext(spec))
            if (run.specs.addTail(*spec) != RC_OK) return agentRcText(RC_NO_MEMORY, m_msgBuffer, sizeof m_msgBuffer);
    }

    // The query in its RV5-group form.
    if (m_bDatabase != 1) sendCatalogStatus(*this, m_statusText, sizeof m_statusText, kMsgRv5LookingForTableSpaces);
    // The query only finds databases, in RV5-group form, with the RV5 credentials and password
    // callback. It shares the request's cancel flag.
    std::unique_ptr<DKyvQueryEri> query(
        new (std::nothrow) DKyvQueryEri(&run.mailStatus, &run.specs, &run.server, &run.databases, 1, KYV_LOGFILTER_ALL,
                                        GetCancelPtr(), AGTQUERY_FIND_DBS_ONLY, KYV_DBKIND_RV5GROUPS, 1, m_szRv5User,
                                        m_szRv5Password, m_settings.configFile, m_rv5PwCallbackP, nullptr, 0));
    if (!query) return agentRcText(RC_NO_MEMORY, m_msgBuffer, sizeof m_msgBuffer);
    int rc = query->ProcessRequestDetails();
    // A null message buffer from the query is treated as an empty text.
    const char* queryText = query->GetMessageBuffer() != nullptr ? query->GetMessageBuffer() : "";
    AGT_TRACE(TR_ENG, "Query: rc = %d, %u databases\n", rc, run.databases.getCount());
    if (rc == RC_OK) {
        // The query succeeded, but a text means some specifications matched nothing. That is
        // reported as a status line, not as a failure.
        if (queryText[0] != '\0')
            sendCatalogStatus(*this, m_statusText, sizeof m_statusText, kMsgNoDatabaseMatches, queryText);
        return RC_OK;
    }
    // A server that keeps nothing in RV5 refuses to list its RV5-held databases: the names
    // given cannot be table spaces of it.
    const bool notRv5 = run.server.serverName[0] != '\0' && run.server.rv5Enabled != 1;
    // Example: RC_REQUEST_FAILED from a named server with rv5Enabled 0 becomes RC_RV5_NOT_ENABLED.
    // RC_NO_DATABASE_MATCH on a server with rv5Enabled 1 becomes RC_RV5_NO_TABLESPACE_MATCH.
    if (rc == RC_NO_DATABASE_MATCH || (rc == RC_REQUEST_FAILED && notRv5)) {
        rc = run.server.rv5Enabled == 1 ? RC_RV5_NO_TABLESPACE_MATCH : RC_RV5_NOT_ENABLED;
        return agentRcText(rc, m_msgBuffer, sizeof m_msgBuffer);
    }
    // For other failures the query's own text is preferred over the generic text for the code.
    if (queryText[0] != '\0') utCopy(m_msgBuffer, sizeof m_msgBuffer, queryText);
    else agentRcText(rc, m_msgBuffer, sizeof m_msgBuffer);
    return rc;
}

// Runs only after the storage logon succeeded and at least one table space is eligible. The
// connection it opens is left in run for finish to close.
int DKyvSelRv5Eri::backup(Run& run) {
    if (cancelled()) return RC_CANCELLED;
    // The connection.
    run.rv5.reset(new (std::nothrow) RV5Connection);
    if (!run.rv5) return RC_NO_MEMORY;
    // Cleared so that any text after a failed set-up comes from initRv5Connection alone.
    m_msgBuffer[0] = '\0';
    const int initRc = initRv5Connection(*run.rv5, run.server, m_szRv5User, m_szRv5Password, m_settings.configFile,
                                         m_msgBuffer, sizeof m_msgBuffer, m_rv5PwCallbackP);
    if (initRc != RC_OK) {
        AGT_TRACE(TR_ENG, "The RV5 connection could not be set up, rc = %d\n", initRc);
        // The detailed text stays in m_msgBuffer, and rv5Open stays false, so finish does not end
        // the connection.
        return RC_RV5_FAILED;
    }
    run.rv5Open = true;

    // The backup between its two server-log messages.
    char storageText[kQrtRequestTextSize];
    // The start message names the mode: table-space or whole-database.
    writeVornServerLog(&run.qrtStatus, storageText, run.handle,
                       m_bDatabase == 1 ? kMsgRv5DbRequestStart : kMsgRv5TsRequestStart, run.server.serverName);
    // backupKyvRV5 fills backedUp, seconds and bytes through the pointers given. Its code is
    // returned after the end message.
    const int rc =
        backupKyvRV5(&m_statusCallBack, run.rv5.get(), &run.tableSpaces, &run.server, &run.backedUp, GetCancelPtr(),
                     run.handle, &run.seconds, &run.bytes, m_szRv5Node, m_settings.bufferSize, m_settings.numBuffers,
                     m_parallelism, m_settings.nSessions, m_settings.bMountWait, m_settings.bStatistics, m_bDatabase,
                     m_msgBuffer, sizeof m_msgBuffer);
    // The end message is written whatever backupKyvRV5 returned, so every start message in the
    // server log has its end. Example: 1,048,576 bytes in 2.00 s log a rate of 512.00.
    const Decimal bytes(run.bytes);
    const TwoDecimals seconds(run.seconds);
    const TwoDecimals rate(rateKBPerSecond(run.bytes, run.seconds));
    if (m_bDatabase == 1) {
        writeVornServerLog(&run.qrtStatus, storageText, run.handle, kMsgRv5DbRequestEnd, run.server.serverName,
                           bytes.text, seconds.text, rate.text);
    } else {
        // Only table-space mode reports how many images were backed up.
        const Decimal count(run.backedUp);
        writeVornServerLog(&run.qrtStatus, storageText, run.handle, kMsgRv5TsRequestEnd, run.server.serverName,
                           count.text, bytes.text, seconds.text, rate.text);
    }
    return rc;
}

// Logs failed databases, closes what the run opened, sends the finish record and summary, and
// returns rc or a closing failure that replaced an RC_OK.
int DKyvSelRv5Eri::finish(Run& run, int rc) {
    // The databases that could not be backed up.
    if (run.notHeld == 1) {
        for (KyvDbInfo_t** db = run.databases.getFirst(); db != nullptr; db = run.databases.getNext(db)) {
            // Only databases whose grouping left a failure code are logged, each on two lines: the
            // name, then the reason.
            if ((*db)->actionRc == RC_OK) continue;
            const char* name = (*db)->relativeName != nullptr ? (*db)->relativeName : "";
            const ShownName shown(name);
            logActivity(kMsgDatabaseNotBackedUp, shown.text);
            logActivity(agentRcMessage((*db)->actionRc), shown.text);
        }
    }
    // What was opened is closed: storage session, RV5 connection, mail runtime.
    if (run.sessionOpen) {
        // A logoff failure replaces only an RC_OK result, so the first failure keeps its code and
        // text.
        const int logoffRc = gQrtApiObjP->Logoff(&run.qrtStatus, run.handle);
        run.sessionOpen = false;
        if (logoffRc != RC_OK && rc == RC_OK) {
            storageCodeText(&run.qrtStatus, 0, logoffRc, m_msgBuffer, sizeof m_msgBuffer);
            rc = RC_STORAGE_FAILED;
        }
    }
    // Each closer is given its open flag, the running result and RC_REQUEST_FAILED as the code to
    // report when closing fails.
    endRv5Connection(run.rv5Open, run.rv5.get(), rc, RC_REQUEST_FAILED);
    endMailRuntime(run.mailOpen, run.mailStatus, rc, RC_REQUEST_FAILED);
    // Finish record.
    const uint32_t counts[] = {run.eligible, run.eligible, run.backedUp, run.excluded};
    // Uses the same command code as the start record.
    sendFinish(m_bDatabase == 1 ? kStatusCmdRv5DatabaseBackup : 0, counts, sizeof counts / sizeof counts[0], run.bytes,
               run.seconds, rc);
    // Summary.
    const GroupedNumber eligible(run.eligible);
    const GroupedNumber backedUp(run.backedUp);
    const GroupedNumber excluded(run.excluded);
    const GroupedNumber bytes(run.bytes);
    const TwoDecimals rate(rateKBPerSecond(run.bytes, run.seconds));
    const TwoDecimals seconds(run.seconds);
    // The summary formats counts and bytes with locale grouping, and seconds and rate with two
    // decimals.
    logActivity(m_bDatabase == 1 ? kMsgRv5DbRequestSummary : kMsgRv5TsRequestSummary, eligible.text, backedUp.text,
                excluded.text, rate.text, bytes.text, seconds.text);
    // The failure text.
    writeFailure(rc);
    return rc;
}
