// Request adapter: the queries. A begin call runs one of the engine's list
// queries and keeps its list and a cursor in the session; each get-next call converts one
// element into the host's records; the end call hands the list back to the engine.
#include <cstdio>
#include <cstring>

#include "agent/agenttrace.h"
#include "common/mem/pkmem.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "formats/objnames.h"
#include "formats/rv5group.h"
#include "piadapter/piadapter.h"

namespace {

// Engine codes the begin call answers with 121 (unmapped).
constexpr int kRcNoFileSpace = 112;
// Each of these is mapped by the begin call to PIKYV_RC_FINISHED instead of passing through
// piKyvRcCode, but only in the cases that test for it.
constexpr int kRcNoMatch = 113;
constexpr int kRcNoLogBackup = 1120;
constexpr int kRcNoDatabaseMatched = 1108;

// Positions in the decoded object information of a query record.
constexpr size_t kInfoLogged = 44;         // database backups: logged flag (32-bit)
constexpr size_t kInfoSizeLow = 84;        // data-object or image size, low word
constexpr size_t kInfoSizeHigh = 88;       // ... high word
constexpr size_t kInfoRollState = 112;     // RV5: roll-forward state (32-bit)
constexpr size_t kInfoGroupText = 120;     // RV5: group text
constexpr size_t kInfoTitle = 128;         // database backups: title
constexpr size_t kInfoKind = 136;          // RV5: kind (32-bit)
constexpr size_t kInfoRv5DbName = 140;     // RV5: database name
constexpr size_t kInfoTableSpace = 149;    // RV5: table-space text
constexpr size_t kInfoAltDb = 162;         // RV5: alternate database text
// The roll-state value of a record that the roll-forward get-next returns; records with any other
// value are skipped.
constexpr uint32_t kRollForwardCandidate = 0x80;

// memcpy copies the four bytes at any position, aligned or not; the value comes out in the host's
// byte order.
uint32_t infoWord(const S_qryRespBackupData& record, size_t position) {
    uint32_t word = 0;
    std::memcpy(&word, record.objInfo + position, sizeof word);
    return word;
}

// A text of the object information, bounded by the information's end.
void infoText(const S_qryRespBackupData& record, size_t position, char* out, size_t size) {
    const char* text = record.objInfo + position;
    // strnlen stops at the end of objInfo, so a text without a terminator ends there. Example with
    // size 9 and a 20-character text: 8 characters are copied, then the terminator. size must be
    // at least 1.
    const size_t room = sizeof record.objInfo - position;
    const size_t length = strnlen(text, room);
    const size_t copied = length < size ? length : size - 1;
    std::memcpy(out, text, copied);
    out[copied] = '\0';
}

// The size estimate of the record becomes the size the object information gives.
void replaceSizeEstimate(kyvqryRespBackupData& record) {
    // The high word comes from position 88 and the low word from 84; only the copy the caller
    // receives is changed.
    record.sizeEstimate.hi = infoWord(record, kInfoSizeHigh);
    record.sizeEstimate.lo = infoWord(record, kInfoSizeLow);
}

// The low-level name without its first character (the delimiter).
const char* llWithoutDelimiter(const S_qryRespBackupData& record) {
    // An empty name is returned as it is, so the pointer never moves past its terminator.
    return record.objName.ll[0] != '\0' ? record.objName.ll + 1 : record.objName.ll;
}

// The members that the database and the RV5 backup queries share, from the host's request.
template <typename Request>
void fillBackupQuery(piKyvAdapterSession* session, const piKyvBeginQueryIn_t* in, CLinkedList<dbInfo_s>* names,
                     Request* request) {
    request->stVersion = 1;
    request->dbInfoListP = names;
    request->optionsP = session->optionsP;
    request->pwCallbackP = pwCallback;
    request->serverName = in->serverName;
    request->pointInTime = in->pointInTime;
}

// The query types of the backup-query group, whose results are the session's result list.
#define PIKYV_FOR_EACH_BACKUP_QUERY(X)                                                   \
    X(PIKYV_QUERY_DB_BACKUPS) X(PIKYV_QUERY_LOG_BACKUPS) X(PIKYV_QUERY_PENDING)         \
    X(PIKYV_QUERY_RV5_BACKUPS) X(PIKYV_QUERY_RV5_FULL_BACKUPS) X(PIKYV_QUERY_RV5_PENDING) \
    X(PIKYV_QUERY_RV5_ROLLFORWARD)
// Turns each listed type into a case label, so PIKYV_FOR_EACH_BACKUP_QUERY(PIKYV_QUERY_CASE)
// expands to seven case labels that share one branch.
#define PIKYV_QUERY_CASE(type) case type:

// The members of the server and log queries (whose session member is reserved) from the
// session and the host's request.
template <typename Request>
void fillSessionQuery(piKyvAdapterSession* session, const piKyvBeginQueryIn_t* in, Request* request) {
    request->stVersion = 1;
    // The session pointer goes into the request's reserved member.
    request->reserved = session;
    request->optionsP = session->optionsP;
    request->pwCallbackP = pwCallback;
    request->msgBuffer = in->msgBuffer;
}

// Replaces the list the session holds for the backup-query group.
void keepResultList(piKyvAdapterSession* session, void* list, int rc) {
    // The previous list of the backup group is released before the new one is adopted, so the
    // session holds at most one such list.
    piKyvReleaseList(session->resultList);
    session->resultList = static_cast<CLinkedList<S_qryRespBackupData>*>(list);
    // A failing rc still stores the returned list, so the end call can hand it back. The cursor
    // stays null, so get-next finishes at once.
    session->resultCursor = (rc == RC_OK && session->resultList != nullptr) ? session->resultList->getFirst() : nullptr;
}

int beginQuery(piKyvAdapterSession* session, piKyvBeginQueryIn_t* in) {
    // Some cases set inactive, full or server in these shared options before calling the engine.
    optionsInfo_s& options = *session->optionsP;
    wyqQueryOut out{};
    out.stVersion = 1;
    const uint32_t queryType = in->queryType;
    switch (queryType) {
        case PIKYV_QUERY_KYV_DBS:
        case PIKYV_QUERY_KYV_RV5_GROUPS: {
            // The new buffer is allocated before the old one is released, so an allocation failure
            // leaves the session's previous server info in place.
            auto* serverInfo =
                static_cast<KyvServerInfo_t*>(qrtCalloc(1, sizeof(KyvServerInfo_t), __FILE__, __LINE__));
            if (serverInfo == nullptr) return piKyvRcCode(RC_NO_MEMORY);
            piKyvReleaseBuffer(session->serverInfoP);
            session->serverInfoP = serverInfo;
            // If this conversion fails, the new zeroed serverInfo has already replaced the old one
            // in the session.
            CLinkedList<dbInfo_s>* names = dbConvertList(in->nameStackP);
            if (names == nullptr) return piKyvRcCode(RC_NO_MEMORY);
            wyqQryKyvIn request{};
            request.stVersion = 1;
            request.reserved1 = session;
            request.queryKind = kKyvQueryDatabases;
            request.dbInfoListP = names;
            request.optionsP = session->optionsP;
            request.bSubDir = 0;
            request.serverInfoP = serverInfo;
            request.logFilter = static_cast<int32_t>(in->logFilter);
            request.queryType = static_cast<int32_t>(in->dbQueryType);
            request.logPathBuffer = nullptr;
            request.logPathSize = 0;
            request.dbKind = queryType == PIKYV_QUERY_KYV_DBS ? kKyvDbKindQfb : kKyvDbKindRv5Groups;
            request.msgBuffer = in->msgBuffer;
            const int rc = session->wyqQryKyvP(&request, &out);
            // The request only borrows the name list for the call, so it is deleted right after.
            delete names;
            AGT_TRACE(TR_WYQAPI, "wyqQryKyv returned %d\n", rc);
            // The previous list of this group goes back to the engine first.
            if (session->dbList != nullptr) {
                wyqQueryOut previous{1, session->dbList};
                (void)session->wyqEndQryKyvP(&previous);
            }
            session->dbList = static_cast<CLinkedList<KyvDbInfo_t*>*>(out.resultListP);
            // The cursor is set even when rc fails, as long as a list came back.
            session->dbCursor = session->dbList != nullptr ? session->dbList->getFirst() : nullptr;
            // kRcNoDatabaseMatched with a list counts as success, so get-next can still deliver
            // the server info and any records. Without a list, every rc, even RC_OK, goes through
            // piKyvRcCode.
            if (session->dbList != nullptr && (rc == RC_OK || rc == kRcNoDatabaseMatched)) return RC_OK;
            return piKyvRcCode(rc);
        }
        case PIKYV_QUERY_SESSION: {
            auto* sessInfo = static_cast<ApiSessInfo*>(qrtCalloc(1, sizeof(ApiSessInfo), __FILE__, __LINE__));
            auto* apiVersion =
                static_cast<qrtApiVersionEx*>(qrtCalloc(1, sizeof(qrtApiVersionEx), __FILE__, __LINE__));
            // Both buffers must exist. If either allocation fails, both are released and the
            // session keeps its earlier buffers.
            if (sessInfo == nullptr || apiVersion == nullptr) {
                piKyvReleaseBuffer(sessInfo);
                piKyvReleaseBuffer(apiVersion);
                return piKyvRcCode(RC_NO_MEMORY);
            }
            piKyvReleaseBuffer(session->sessInfoP);
            piKyvReleaseBuffer(session->apiVersionP);
            session->sessInfoP = sessInfo;
            session->apiVersionP = apiVersion;
            wyqQryVornIn request{};
            fillSessionQuery(session, in, &request);
            request.sessInfoP = sessInfo;
            request.apiVersionP = apiVersion;
            // The results land in the two buffers now owned by the session; the session get-next
            // copies them out. No list is kept.
            const int rc = session->wyqQryVornP(&request);
            AGT_TRACE(TR_WYQAPI, "wyqQryVorn returned %d\n", rc);
            return piKyvRcCode(rc);
        }
        case PIKYV_QUERY_DB_BACKUPS: {
            CLinkedList<dbInfo_s>* names = dbConvertList(in->nameStackP);
            if (names == nullptr) return piKyvRcCode(RC_NO_MEMORY);
            // inactive is set for this call only and reset to 0 right after, so later queries that
            // use the same options do not inherit it.
            options.inactive = static_cast<int32_t>(in->bInactive);
            wyqQryDBBIn request{};
            fillBackupQuery(session, in, names, &request);
            request.reserved = session;
            // Only the low 16 bits of the host's flags are passed on.
            request.bSubDir = static_cast<int32_t>(in->bSubDir & 0xFFFF);
            request.guiFilter = static_cast<int32_t>(in->bGuiFilter & 0xFFFF);
            request.msgBuffer = in->msgBuffer;
            const int rc = session->wyqQryDBBP(&request, &out);
            delete names;
            options.inactive = 0;
            AGT_TRACE(TR_WYQAPI, "wyqQryDBB returned %d\n", rc);
            keepResultList(session, out.resultListP, rc);
            // These two codes end the query without an error. Any list that came back is still
            // kept for the end call.
            if (rc == kRcNoFileSpace || rc == kRcNoMatch) return PIKYV_RC_FINISHED;
            return piKyvRcCode(rc);
        }
        case PIKYV_QUERY_LOG_BACKUPS: {
            if (in->serverName != nullptr) {
                // The log query takes its server through options.server. If the copy fails, its
                // code is returned before inactive or any list changes.
                const int copyRc = piKyvCopyText(options.server, sizeof options.server, in->serverName);
                if (copyRc != RC_OK) return piKyvRcCode(copyRc);
            }
            options.inactive = static_cast<int32_t>(in->bInactive);
            wyqQryLogIn request{};
            fillSessionQuery(session, in, &request);
            request.compareFnP = nullptr;
            const int rc = session->wyqQryLogP(&request, &out);
            AGT_TRACE(TR_WYQAPI, "wyqQryLog returned %d\n", rc);
            keepResultList(session, out.resultListP, rc);
            // For logs, kRcNoLogBackup also ends the query as finished.
            if (rc == kRcNoFileSpace || rc == kRcNoMatch || rc == kRcNoLogBackup) return PIKYV_RC_FINISHED;
            return piKyvRcCode(rc);
        }
        case PIKYV_QUERY_PENDING:
        case PIKYV_QUERY_RV5_PENDING: {
            int rc = RC_OK;
            if (queryType == PIKYV_QUERY_PENDING) {
                // Positional initialization: version 1, the session, the options and the message
                // buffer, the same four values both pending requests take.
                wyqQryPendIn request{1, session, session->optionsP, in->msgBuffer};
                rc = session->wyqQryPendP(&request, &out);
            } else {
                wyqRv5QryPendIn request{1, session, session->optionsP, in->msgBuffer};
                rc = session->wyqRv5QryPendP(&request, &out);
            }
            AGT_TRACE(TR_WYQAPI, "pending query returned %d\n", rc);
            keepResultList(session, out.resultListP, rc);
            if (rc != RC_OK) return piKyvRcCode(rc);
            // Pending queries report an empty or missing list as finished at begin, rather than on
            // the first get-next.
            if (session->resultList == nullptr || session->resultList->getCount() == 0) return PIKYV_RC_FINISHED;
            return RC_OK;
        }
        case PIKYV_QUERY_DB_SERVERS:
        case PIKYV_QUERY_LOG_SERVERS: {
            wyqQryServerBackupIn request{};
            request.stVersion = 1;
            request.reserved1 = session;
            request.optionsP = session->optionsP;
            request.reserved2 = session->sessInfoP;
            request.pwCallbackP = pwCallback;
            // fsKind is 1 for database servers and 2 for log servers.
            request.fsKind = queryType == PIKYV_QUERY_DB_SERVERS ? 1 : 2;
            request.msgBuffer = in->msgBuffer;
            const int rc = session->wyqQryServerBackupP(&request, &out);
            AGT_TRACE(TR_WYQAPI, "wyqQryServerBackup returned %d\n", rc);
            // The earlier server-name list is handed back to the engine before the new one
            // replaces it.
            if (session->serverNameList != nullptr) {
                wyqQueryOut previous{1, session->serverNameList};
                (void)session->wyqEndQryServerBackupP(&previous);
            }
            session->serverNameList = static_cast<CLinkedList<kyvoraServerName_t>*>(out.resultListP);
            session->serverNameCursor =
                (rc == RC_OK && session->serverNameList != nullptr) ? session->serverNameList->getFirst() : nullptr;
            // Only kRcNoMatch becomes finished here; the list is kept, but its cursor is null
            // unless rc was RC_OK.
            if (rc == kRcNoMatch) return PIKYV_RC_FINISHED;
            return piKyvRcCode(rc);
        }
        case PIKYV_QUERY_RV5_BACKUPS:
        case PIKYV_QUERY_RV5_FULL_BACKUPS: {
            CLinkedList<dbInfo_s>* names = dbConvertList(in->nameStackP);
            if (names == nullptr) return piKyvRcCode(RC_NO_MEMORY);
            // Set to 1 for the full-backup type and 0 otherwise, so each RV5 begin overwrites the
            // value left by the previous one.
            options.full = queryType == PIKYV_QUERY_RV5_FULL_BACKUPS ? 1 : 0;
            options.inactive = static_cast<int32_t>(in->bInactive);
            wyqRv5QryDBBIn request{};
            fillBackupQuery(session, in, names, &request);
            request.reserved1 = session;
            // extraName travels to the engine in reserved2.
            request.reserved2 = in->extraName;
            request.bSubDir = 0;
            request.guiFilter = 0;
            request.rv5pwCallbackP = nullptr;
            request.msgBuffer = in->msgBuffer;
            const int rc = session->wyqRv5QryDBBP(&request, &out);
            delete names;
            AGT_TRACE(TR_WYQAPI, "wyqRv5QryDBB returned %d\n", rc);
            keepResultList(session, out.resultListP, rc);
            if (rc == kRcNoFileSpace || rc == kRcNoMatch) return PIKYV_RC_FINISHED;
            return piKyvRcCode(rc);
        }
        case PIKYV_QUERY_RV5_ROLLFORWARD: {
            // All roll-forward records are kept; the get-next filters them by roll state.
            wyqRv5QryRollIn request{1, session, session->optionsP, in->msgBuffer};
            const int rc = session->wyqRv5QryRollP(&request, &out);
            AGT_TRACE(TR_WYQAPI, "wyqRv5QryRoll returned %d\n", rc);
            keepResultList(session, out.resultListP, rc);
            if (rc == kRcNoMatch) return PIKYV_RC_FINISHED;
            return piKyvRcCode(rc);
        }
        // An unknown type leaves every list and buffer of the session untouched.
        default:
            AGT_TRACE(TR_WYQAPI, "An unknown ' command has been detected.\n piKyvBeginQueryInP->queryType = %d\n",
                      static_cast<int>(queryType));
            return piKyvRcCode(PIKYV_RC_UNKNOWN_TYPE);
    }
}

// ---- Get-next conversions ----------------------------------------------------------------

void fillServerInfo(const KyvServerInfo_t& server, piKyvServerInfo_t* out) {
    // Zeroing first makes fields that are not copied, such as the RV5 names when RV5 is off, read
    // as empty.
    std::memset(out, 0, sizeof *out);
    (void)utCopy(out->serverName, sizeof out->serverName, server.serverName);
    (void)utCopy(out->buildText, sizeof out->buildText, server.buildText);
    out->buildNumber = server.buildNumber;
    out->logStyle = server.logStyle;
    out->bRv5 = static_cast<uint32_t>(server.rv5Enabled);
    if (server.rv5Enabled != 0) {
        (void)utCopy(out->rv5DbName, sizeof out->rv5DbName, server.rv5WorkDatabase);
        (void)utCopy(out->rv5InstanceName, sizeof out->rv5InstanceName, server.rv5Instance);
    }
}

void fillDbRecord(const KyvDbInfo_t& db, piKyvDbRecord_t* out) {
    std::memset(out, 0, sizeof *out);
    out->word0 = static_cast<uint32_t>(db.bOpenFailed);
    out->word1 = 0;  // the second word of the 32-bit layout is a text pointer: nothing to carry
    (void)utCopy(out->relativeName, sizeof out->relativeName, db.relativeName);
    (void)utCopy(out->path, sizeof out->path, db.physicalName);
    (void)utCopy(out->title, sizeof out->title, db.dbTitle);
    // A null or empty modified text leaves the zeroed field empty.
    if (db.modifiedText != nullptr && db.modifiedText[0] != '\0') {
        // The source buffer is larger than the converted one, so utCopy does not cut the text
        // before the date conversion reads it.
        char source[DATE_TIME_TEXT_SIZE + 64];
        (void)utCopy(source, sizeof source, db.modifiedText);
        char converted[DATE_TIME_TEXT_SIZE] = "";
        (void)convertToNLSDateTimeFormat(source, converted);
        (void)utCopy(out->modifiedText, sizeof out->modifiedText, converted);
    }
    out->sizeKB = db.sizeKB;
    out->bLogged = static_cast<uint32_t>(db.bLogged);
    out->bDirectory = static_cast<uint32_t>(db.bDirectory);
    out->resultRc = static_cast<uint32_t>(db.actionRc);
    // retryCount carries the bRetry flag as it is.
    out->retryCount = static_cast<uint32_t>(db.bRetry);
    out->bRv5 = static_cast<uint32_t>(db.bIsRv5);
    if (db.rv5Group != nullptr && db.rv5Group[0] != '\0')
        (void)utCopy(out->rv5TableSpace, sizeof out->rv5TableSpace, db.rv5Group);
    if (db.className != nullptr && db.className[0] != '\0')
        (void)utCopy(out->rv5Class, sizeof out->rv5Class, db.className);
}

// Log backups: the log identifier text of the record's high-level name.
void fillLogIdText(const kyvqryRespBackupData& record, piKyvDbRecord_t* out) {
    uint32_t logNumber = 0;
    UNIVERSALDOCID logId{};
    (void)extractHlLogInfo(record.objName.hl, '/', logNumber, logId);
    // The first 16 bytes of the identifier are read as four host-order words and printed in the
    // order 1,0 then 3,2. Example: words {2,1,4,3} give "OF00000001:00000002-ON00000003:00000004".
    uint32_t words[4];
    std::memcpy(words, logId.Bytes, sizeof words);
    (void)utFormat(out->logIdText, sizeof out->logIdText, "OF%.8lX:%.8lX-ON%.8lX:%.8lX",
                   static_cast<unsigned long>(words[1]), static_cast<unsigned long>(words[0]),
                   static_cast<unsigned long>(words[3]), static_cast<unsigned long>(words[2]));
}

int nextBackupRecord(piKyvAdapterSession* session, uint32_t queryType, piKyvGetNextQObjOut_t* out) {
    // No list, or a cursor already past the end, means the query is finished.
    if (session->resultList == nullptr || session->resultCursor == nullptr) return PIKYV_RC_FINISHED;
    S_qryRespBackupData* element = session->resultCursor;
    if (queryType == PIKYV_QUERY_RV5_ROLLFORWARD) {
        // Roll-forward skips every element whose roll state is not the candidate value.
        while (element != nullptr && infoWord(*element, kInfoRollState) != kRollForwardCandidate)
            element = session->resultList->getNext(element);
        if (element == nullptr) return PIKYV_RC_FINISHED;  // the cursor stays where it was
    }
    // The cursor moves past the element being returned before conversion, so the next call
    // continues after it.
    session->resultCursor = session->resultList->getNext(element);
    // Conversion works on a copy, so the size replacement and text reads leave the engine's list
    // element unchanged.
    kyvqryRespBackupData copy = *element;
    piKyvRv5Info_t rv5;
    std::memset(&rv5, 0, sizeof rv5);
    piKyvDbRecord_t db;
    std::memset(&db, 0, sizeof db);
    bool dbFilled = false;
    switch (queryType) {
        case PIKYV_QUERY_DB_BACKUPS:
        case PIKYV_QUERY_PENDING:
        case PIKYV_QUERY_RV5_BACKUPS:
        case PIKYV_QUERY_RV5_FULL_BACKUPS:
            if (queryType == PIKYV_QUERY_RV5_BACKUPS || queryType == PIKYV_QUERY_RV5_FULL_BACKUPS) {
                const uint32_t kind = infoWord(copy, kInfoKind);
                // Only kinds 1 and 2 get the low-level name and table-space text; kind 1 also gets
                // the database name.
                if (kind == 1 || kind == 2) {
                    (void)utCopy(rv5.thirdText, sizeof rv5.thirdText, llWithoutDelimiter(copy));
                    infoText(copy, kInfoTableSpace, rv5.secondText, sizeof rv5.secondText);
                    if (kind == 1) infoText(copy, kInfoRv5DbName, rv5.firstText, sizeof rv5.firstText);
                }
            }
            replaceSizeEstimate(copy);
            // The logged flag is read from position 44 of the object information.
            db.bLogged = infoWord(copy, kInfoLogged);
            infoText(copy, kInfoTitle, db.title, sizeof db.title);
            dbFilled = true;
            break;
        case PIKYV_QUERY_LOG_BACKUPS:
            fillLogIdText(copy, &db);
            dbFilled = true;
            break;
        case PIKYV_QUERY_RV5_PENDING:
            // For RV5 pending records, the group text is filled only when the high-level name
            // lacks "FULL".
            if (std::strstr(copy.objName.hl, "FULL") == nullptr)
                infoText(copy, kInfoGroupText, rv5.thirdText, sizeof rv5.thirdText);
            infoText(copy, kInfoAltDb, rv5.firstText, sizeof rv5.firstText);
            replaceSizeEstimate(copy);
            break;
        case PIKYV_QUERY_RV5_ROLLFORWARD:
            // For roll-forward, the low-level name is used only when the high-level name contains
            // "FULL", the reverse of the pending case.
            if (std::strstr(copy.objName.hl, "FULL") != nullptr)
                (void)utCopy(rv5.thirdText, sizeof rv5.thirdText, llWithoutDelimiter(copy));
            infoText(copy, kInfoAltDb, rv5.firstText, sizeof rv5.firstText);
            replaceSizeEstimate(copy);
            rv5.stateByte = static_cast<uint8_t>(infoWord(copy, kInfoRollState) & 0xFF);
            (void)utCopy(rv5.secondText, sizeof rv5.secondText, session->optionsP->rv5AltDbName);
            break;
        default:
            break;
    }
    // Each output pointer is optional; the database record is written only for the types whose
    // branch filled it.
    if (out->qryRecordP != nullptr) *out->qryRecordP = copy;
    if (dbFilled && out->dbRecordP != nullptr) *out->dbRecordP = db;
    // The RV5 record is written for the four RV5 types, even when its fields stayed zero.
    const bool rv5Filled = queryType == PIKYV_QUERY_RV5_BACKUPS || queryType == PIKYV_QUERY_RV5_FULL_BACKUPS ||
                           queryType == PIKYV_QUERY_RV5_PENDING || queryType == PIKYV_QUERY_RV5_ROLLFORWARD;
    if (rv5Filled && out->rv5InfoP != nullptr) *out->rv5InfoP = rv5;
    return RC_OK;
}

}  // namespace

int piKyvBeginQuery(piKyvBeginQueryIn_t* in, piKyvBeginQueryOut_t* /*out*/) {
    // An unknown handle returns PIKYV_RC_NO_SESSION directly, without piKyvRcCode.
    piKyvAdapterSession* session = piKyvFindSession(in->sessionHandle);
    if (session == nullptr) return PIKYV_RC_NO_SESSION;
    AGT_TRACE(TR_WYQAPI, "piKyvBeginQuery entered\n");
    // Every begin path reads or writes the session options, so a session without them is refused
    // before any engine call.
    if (session->optionsP == nullptr) return piKyvRcCode(RC_INTERNAL_ERROR);
    return beginQuery(session, in);
}

int piKyvGetNextQObj(piKyvGetNextQObjIn_t* in, piKyvGetNextQObjOut_t* out) {
    piKyvAdapterSession* session = piKyvFindSession(in->sessionHandle);
    if (session == nullptr) return PIKYV_RC_NO_SESSION;
    AGT_TRACE(TR_WYQAPI, "piKyvGetNextQObj entered\n");
    const uint32_t queryType = in->queryType;
    switch (queryType) {
        case PIKYV_QUERY_SESSION:
            // Without an earlier begin-query there is nothing to copy: the end at once.
            if (session->sessInfoP != nullptr && out->sessInfoP != nullptr) *out->sessInfoP = *session->sessInfoP;
            if (session->apiVersionP != nullptr && out->apiVersionP != nullptr) {
                out->apiVersionP->version = session->apiVersionP->version;
                out->apiVersionP->release = session->apiVersionP->release;
                out->apiVersionP->level = session->apiVersionP->level;
            }
            // The session query delivers everything in one call and always answers finished.
            return PIKYV_RC_FINISHED;
        case PIKYV_QUERY_KYV_DBS:
        case PIKYV_QUERY_KYV_RV5_GROUPS:
            // The server info is copied on every call, then one database record per call until the
            // cursor runs out.
            if (session->serverInfoP == nullptr) return PIKYV_RC_FINISHED;
            if (out->serverInfoP != nullptr) fillServerInfo(*session->serverInfoP, out->serverInfoP);
            if (session->dbList == nullptr || session->dbCursor == nullptr) return PIKYV_RC_FINISHED;
            // A null element pointer yields no record, but the cursor still advances and the call
            // returns RC_OK.
            if (out->dbRecordP != nullptr && *session->dbCursor != nullptr)
                fillDbRecord(**session->dbCursor, out->dbRecordP);
            session->dbCursor = session->dbList->getNext(session->dbCursor);
            return RC_OK;
        PIKYV_FOR_EACH_BACKUP_QUERY(PIKYV_QUERY_CASE)
            return nextBackupRecord(session, queryType, out);
        case PIKYV_QUERY_DB_SERVERS:
        case PIKYV_QUERY_LOG_SERVERS:
            // One server name per call; the rest of the server record is zeroed.
            if (session->serverNameList == nullptr || session->serverNameCursor == nullptr) return PIKYV_RC_FINISHED;
            if (out->serverInfoP != nullptr) {
                std::memset(out->serverInfoP, 0, sizeof *out->serverInfoP);
                (void)utCopy(out->serverInfoP->serverName, sizeof out->serverInfoP->serverName,
                             session->serverNameCursor->name);
            }
            session->serverNameCursor = session->serverNameList->getNext(session->serverNameCursor);
            return RC_OK;
        default:
            AGT_TRACE(TR_WYQAPI,
                      "An internal processing error has been detected.\nAn unknown command has been detected, "
                      "command = %d\n",
                      static_cast<int>(queryType));
            return piKyvRcCode(PIKYV_RC_UNKNOWN_TYPE);
    }
}

int piKyvEndQuery(piKyvEndQueryIn_t* in, piKyvEndQueryOut_t* /*out*/) {
    piKyvAdapterSession* session = piKyvFindSession(in->sessionHandle);
    if (session == nullptr) return PIKYV_RC_NO_SESSION;
    AGT_TRACE(TR_WYQAPI, "piKyvEndQuery entered\n");
    // The engine releases the list; the session forgets it, so a second end, a later get-next
    // and a receive action never touch a released list.
    wyqQueryOut out{};
    out.stVersion = 1;
    switch (in->queryType) {
        case PIKYV_QUERY_KYV_DBS:
        case PIKYV_QUERY_KYV_RV5_GROUPS:
            // The engine's end function is called only when a list is held; the session fields are
            // cleared either way.
            if (session->dbList != nullptr) {
                out.resultListP = session->dbList;
                (void)session->wyqEndQryKyvP(&out);
            }
            session->dbList = nullptr;
            session->dbCursor = nullptr;
            break;
        case PIKYV_QUERY_SESSION:
            break;
        // Each backup type picks its own end function; the DBB end function is the default, used
        // for PIKYV_QUERY_DB_BACKUPS.
        PIKYV_FOR_EACH_BACKUP_QUERY(PIKYV_QUERY_CASE) {
            out.resultListP = session->resultList;
            int (*endQuery)(wyqQueryOut*) = session->wyqEndQryDBBP;
            if (in->queryType == PIKYV_QUERY_LOG_BACKUPS) endQuery = session->wyqEndQryLogP;
            if (in->queryType == PIKYV_QUERY_PENDING) endQuery = session->wyqEndQryPendP;
            if (in->queryType == PIKYV_QUERY_RV5_BACKUPS || in->queryType == PIKYV_QUERY_RV5_FULL_BACKUPS)
                endQuery = session->wyqRv5EndQryDBBP;
            if (in->queryType == PIKYV_QUERY_RV5_PENDING) endQuery = session->wyqRv5EndQryPendP;
            if (in->queryType == PIKYV_QUERY_RV5_ROLLFORWARD) endQuery = session->wyqRv5EndQryRollP;
            (void)endQuery(&out);
            session->resultList = nullptr;
            session->resultCursor = nullptr;
            break;
        }
        case PIKYV_QUERY_DB_SERVERS:
        case PIKYV_QUERY_LOG_SERVERS:
            // The server end function is called even when no server list is held.
            out.resultListP = session->serverNameList;
            (void)session->wyqEndQryServerBackupP(&out);
            session->serverNameList = nullptr;
            session->serverNameCursor = nullptr;
            break;
        default:
            AGT_TRACE(TR_WYQAPI, "An unknown command has been detected.\n piKyvEndQueryInP->queryType = %d\n",
                      static_cast<int>(in->queryType));
            break;
    }
    // The end call always answers RC_OK, even for an unknown type; the engine's end result is not
    // used.
    return RC_OK;
}
