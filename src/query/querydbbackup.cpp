// Backup queries: the database backup query (query names, the file-spec map, the per-response
// hook, the order of the steps and the message texts).
#include "query/querydbbackup.h"

#include <cstring>

#include "agent/agenttrace.h"
#include "common/ut/bounded.h"
#include "common/ut/num.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "formats/objinfo.h"
#include "formats/objnames.h"
#include "query/pairing.h"
#include "query/querykyv.h"
#include "storage/storagedate.h"

namespace {

// The subdirectory suffix of a query name's high-level name, whatever the session's delimiter.
constexpr const char* kBelowDirectory = "/*";
// High-level names from this length on get no "/*" twin.
constexpr size_t kSubdirHlLimit = 1023;
// Low-level names from these lengths on get no ".qfb" and no ".DATA" name.
constexpr size_t kExtensionLlLimit = 253;
// Low-level names of this length or more get no data-object query name in buildQueryNames, and
// names at kExtensionLlLimit or more get no default extension.
constexpr size_t kDataNameLlLimit = 252;

// An empty suffix always matches; a suffix longer than text never does, so the subtraction below
// cannot point before text.
bool endsWith(const char* text, const char* suffix) {
    size_t length = strlen(text);
    size_t suffixLength = strlen(suffix);
    return length >= suffixLength && strcmp(text + length - suffixLength, suffix) == 0;
}

// The mail server's own name, from database discovery's server information (the mail runtime
// is initialised for the call when the calling thread has not done so). When it cannot be had
// the name stays empty.
void fetchOwnServerName(char* name, size_t size) {
    // Emptied first, so every early return below leaves an empty name, which init then takes as
    // the server name.
    if (size > 0) name[0] = '\0';
    if (gKyvApiObjP == nullptr) {
        AGT_TRACE(TR_ERI, "DKyvQueryBackupEri: no mail object; the server name stays empty\n");
        return;
    }
    KyvServerInfo_t serverInfo;
    memset(&serverInfo, 0, sizeof serverInfo);
    DKyvApiStatus mailStatus;
    // Only serverInfo is read from this query afterwards.
    DKyvQueryEri identity(&mailStatus, nullptr, &serverInfo, nullptr, 0, KYV_LOGFILTER_ALL, nullptr,
                          AGTQUERY_FIND_DBS_ONLY, KYV_DBKIND_ANY, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    // When DKyvApi::m_bInitDone is 1, only the request details run; otherwise the full
    // ProcessRequest runs.
    const int rc = DKyvApi::m_bInitDone == 1 ? identity.ProcessRequestDetails() : identity.ProcessRequest();
    if (rc != RC_OK) {
        AGT_TRACE(TR_ERI, "DKyvQueryBackupEri: the mail server's name could not be had (%d): %s", rc,
                  identity.GetMessageBuffer());
        return;
    }
    utCopy(name, size, serverInfo.serverName);
    AGT_TRACE(TR_ERI, "DKyvQueryBackupEri: the mail server's own name is <%s>\n", name);
}

// Terminates the name fields of an answer from outside, so later steps can treat them as texts.
void terminateNames(S_qryRespBackupData* resp) {
    resp->objName.fs[sizeof resp->objName.fs - 1] = '\0';
    resp->objName.hl[sizeof resp->objName.hl - 1] = '\0';
    resp->objName.ll[sizeof resp->objName.ll - 1] = '\0';
}

void traceResult(const S_qryRespBackupData& resp, int queryType) {
    // Returns before any formatting when the trace is off.
    if (!TR_ERI) return;
    AGT_TRACE(TR_ERI, "  %s %s %s, id %u.%u, state %u, inserted %04u-%02u-%02u %02u:%02u:%02u, size %u.%u\n",
              resp.objName.fs, resp.objName.hl, resp.objName.ll, resp.objId.hi, resp.objId.lo, resp.objState,
              resp.insDate.year, resp.insDate.month, resp.insDate.day, resp.insDate.hour, resp.insDate.minute,
              resp.insDate.second, resp.sizeEstimate.hi, resp.sizeEstimate.lo);
    if (queryType == kQueryTypeDatabases) {
        // objInfo is read as a database record only for database queries; log answers show only
        // the first line.
        const dbObjInfo_s* info = reinterpret_cast<const dbObjInfo_s*>(resp.objInfo);
        AGT_TRACE(TR_ERI, "    backup time %u-%02u-%02u %02u:%02u:%02u, logged %u, data object %llu bytes, title %s\n",
                  GetTwo(info->backupTime.year), info->backupTime.mon, info->backupTime.day, info->backupTime.hour,
                  info->backupTime.min, info->backupTime.sec, info->dbIsLogged,
                  static_cast<unsigned long long>(info->dataObjSize), info->dbTitle);
    }
}

}  // namespace

int mapFilespecToObj(objFilespecList_t* map, const S_qrtObjName& objName, const char* fileSpec, int bPaired) {
    objFilespecMap_s record;
    memset(&record, 0, sizeof record);
    record.objName = objName;
    utCopy(record.fileSpec, sizeof record.fileSpec, fileSpec);
    record.bPaired = bPaired;
    AGT_TRACE(TR_ERI, "mapFilespecToObj: %s%s <- <%s>, paired %d\n", objName.hl, objName.ll, record.fileSpec, bPaired);
    return map->addTail(record);
}

int mapObjToFilespec(objFilespecList_t* map, const char* names, char* out, unsigned int outSize) {
    if (out == nullptr || outSize == 0) return RC_OK;
    out[0] = '\0';
    // An empty specification is skipped, and one that would not fit with its comma is left out
    // whole, never cut.
    auto appendSpec = [&](const char* spec) {
        size_t used = strlen(out);
        if (spec[0] == '\0' || used + 1 + strlen(spec) >= outSize) return;
        if (used > 0) utAppend(out, outSize, ",");
        utAppend(out, outSize, spec);
    };
    const objFilespecMap_s* pending = nullptr;
    const char* name = names;
    while (name != nullptr && *name != '\0') {
        const char* comma = strchr(name, ',');
        size_t nameLength = comma != nullptr ? static_cast<size_t>(comma - name) : strlen(name);
        const objFilespecMap_s* found = nullptr;
        for (objFilespecMap_s* record = map->getFirst(); record != nullptr && found == nullptr;
             record = map->getNext(record)) {
            size_t hlLength = strlen(record->objName.hl);
            // A record matches when its hl is a prefix of the name and the rest equals its ll
            // exactly; the first such record in map order is taken.
            if (hlLength <= nameLength && strncmp(name, record->objName.hl, hlLength) == 0 &&
                strlen(record->objName.ll) == nameLength - hlLength &&
                strncmp(name + hlLength, record->objName.ll, nameLength - hlLength) == 0)
                found = record;
        }
        // An unknown name leaves pending as it was, so a pair may still be completed after it.
        if (found == nullptr) {
            AGT_TRACE(TR_ERI, "mapObjToFilespec: no specification for <%.*s>\n", static_cast<int>(nameLength), name);
        } else if (found->bPaired == 0) {
            appendSpec(found->fileSpec);
            pending = nullptr;
        } else if (pending == nullptr || strcmp(pending->fileSpec, found->fileSpec) != 0) {
            pending = found;
        } else {
            appendSpec(found->fileSpec);
            pending = nullptr;
        }
        name = comma != nullptr ? comma + 1 : nullptr;
    }
    return RC_OK;
}

void appendNamesText(char* out, size_t size, const char* name) {
    size_t used = strlen(out);
    // The +2 leaves room for the comma and the terminator; a name that would pass
    // kQueryNamesTextMax is skipped, while a shorter later one may still be added.
    if (used + strlen(name) + 2 > kQueryNamesTextMax) return;
    if (used > 0) utAppend(out, size, ",");
    utAppend(out, size, name);
}

// Runs on the caller's session: allStates equal to 1 asks for objects in any state, other values
// for active ones only; a null server becomes an empty name.
DKyvQueryBackupEri::DKyvQueryBackupEri(DQrtApiStatus* status, unsigned int handle, char* server,
                                       CLinkedList<dbInfo_s>* specs, int allStates, int subdirs, int queryType,
                                       nfDate* firstDate, nfDate* secondDate,
                                       CLinkedList<S_qryRespBackupData>* results, int* cancel, ApiSessInfo* sessInfo,
                                       qrtDate* pointInTime,
                                       int (*compare)(S_qryRespBackupData*, S_qryRespBackupData*), int gui)
    : DQrtQueryBackupEri(status, handle, nullptr, nullptr, nullptr, allStates == 1 ? QRT_STATE_ANY : QRT_STATE_ACTIVE,
                         results, cancel, sessInfo, pointInTime) {
    AGT_TRACE(TR_ERI, "Enter DKyvQueryBackupEri::DKyvQueryBackupEri (caller's session %u)\n", handle);
    init(server != nullptr ? server : "", specs, subdirs, queryType, firstDate, secondDate, compare, gui);
    AGT_TRACE(TR_ERI, "Exit DKyvQueryBackupEri::DKyvQueryBackupEri\n");
}

// Uses its own logon; with no server given, the mail server's own name is fetched, and it stays
// empty when it cannot be had.
DKyvQueryBackupEri::DKyvQueryBackupEri(QrtApiLogonInfo_t* logon, char* server, CLinkedList<dbInfo_s>* specs,
                                       int allStates, int subdirs, int queryType, nfDate* firstDate,
                                       nfDate* secondDate, CLinkedList<S_qryRespBackupData>* results,
                                       qrtDate* pointInTime,
                                       int (*compare)(S_qryRespBackupData*, S_qryRespBackupData*), int gui)
    : DQrtQueryBackupEri(logon, nullptr, nullptr, nullptr, allStates == 1 ? QRT_STATE_ANY : QRT_STATE_ACTIVE, results,
                         pointInTime) {
    AGT_TRACE(TR_ERI, "Enter DKyvQueryBackupEri::DKyvQueryBackupEri (own logon)\n");
    char ownName[kQueryServerNameSize] = "";
    if (server == nullptr || server[0] == '\0') fetchOwnServerName(ownName, sizeof ownName);
    init(server != nullptr && server[0] != '\0' ? server : ownName, specs, subdirs, queryType, firstDate, secondDate,
         compare, gui);
    AGT_TRACE(TR_ERI, "Exit DKyvQueryBackupEri::DKyvQueryBackupEri\n");
}

void DKyvQueryBackupEri::init(const char* server, CLinkedList<dbInfo_s>* specs, int subdirs, int queryType,
                              nfDate* firstDate, nfDate* secondDate,
                              int (*compare)(S_qryRespBackupData*, S_qryRespBackupData*), int gui) {
    m_specListP = specs;
    m_bSubdirs = subdirs;
    m_compareFn = compare;
    m_queryType = queryType;
    m_bGuiQuery = gui;
    m_fromDateP = firstDate;
    m_toDateP = secondDate;
    m_fsname[0] = '\0';
    m_fsnameSpecP = nullptr;
    m_objnameListP = nullptr;
    AGT_TRACE(TR_ERI, "  server <%s>, subdirs %d, query type %d, gui %d, state %u\n", server, subdirs, queryType, gui,
              m_objState);

    // A name that does not fit is not cut: a cut name could be another server's.
    if (utCopy(m_serverName, sizeof m_serverName, server) != 0) {
        AGT_TRACE(TR_ERI, "  the server name is longer than %zu characters; no file space is built\n",
                  sizeof m_serverName - 1);
        m_serverName[0] = '\0';
        catalogText(RC_INTERNAL_ERROR);
    } else {
        // Any type other than databases or logs gets FSNAME_KEY_ALL here; PreConditionCheck
        // refuses such a type later.
        const char* suffix = queryType == kQueryTypeDatabases ? FSNAME_KEY_DBS
                             : queryType == kQueryTypeLogs    ? FSNAME_KEY_LOGS
                                                              : FSNAME_KEY_ALL;
        int rc = buildFsName(m_fsname, m_serverName, suffix);
        // m_fsnameSpecP stays null when the file-space name could not be built, and the reason
        // goes to the message text.
        if (rc == RC_OK) m_fsnameSpecP = m_fsname;
        else catalogText(rc);
    }
    // The file-space type is "API:" followed by getFsType's name.
    utFormat(m_fsType, sizeof m_fsType, "API:%s", getFsType());
    m_fsTypeP = m_fsType;
}

DKyvQueryBackupEri::~DKyvQueryBackupEri() {
    AGT_TRACE(TR_ERI, "Enter DKyvQueryBackupEri::~DKyvQueryBackupEri\n");
    m_objnameList.freeAll();
    m_dataObjList.freeAll();
    AGT_TRACE(TR_ERI, "Exit DKyvQueryBackupEri::~DKyvQueryBackupEri\n");
}

int DKyvQueryBackupEri::PreConditionCheck() {
    // Every check runs, so each problem is traced and not just the first; any of them gives
    // RC_INTERNAL_ERROR.
    int rc = RC_OK;
    if (m_queryType != kQueryTypeDatabases && m_queryType != kQueryTypeLogs) {
        AGT_TRACE(TR_ERI, "DKyvQueryBackupEri: query type %d is not valid\n", m_queryType);
        rc = RC_INTERNAL_ERROR;
    }
    if (m_sessInfoP == nullptr) {
        AGT_TRACE(TR_ERI, "DKyvQueryBackupEri: no session information\n");
        rc = RC_INTERNAL_ERROR;
    }
    if (m_specListP == nullptr || m_specListP->getCount() == 0) {
        AGT_TRACE(TR_ERI, "DKyvQueryBackupEri: no specification\n");
        rc = RC_INTERNAL_ERROR;
    }
    if (m_returnBUListP == nullptr) {
        AGT_TRACE(TR_ERI, "DKyvQueryBackupEri: no result list\n");
        rc = RC_INTERNAL_ERROR;
    }
    return rc;
}

int DKyvQueryBackupEri::buildQueryNames(const char* spec, char delimiter, objFilespecList_t& map) {
    S_qrtObjName name;
    memset(&name, 0, sizeof name);
    name.objType = QRT_OBJ_FILE;
    int rc = extractHl(name.hl, spec, delimiter);
    if (rc == RC_OK) rc = extractLl(name.ll, spec, delimiter);
    if (rc != RC_OK) {
        AGT_TRACE(TR_ERI, "buildQueryNames: <%s> gives no names, rc = %d\n", spec, rc);
        return rc;
    }
    const bool databases = m_queryType == kQueryTypeDatabases;
    if (databases && strchr(name.ll, VORN_QUERY_WILDCARD_CHARACTER) == nullptr && strchr(name.ll, '.') == nullptr) {
        if (strlen(name.ll) < kExtensionLlLimit) {
            utAppend(name.ll, sizeof name.ll, DEFAULT_KYV_DB_FILE_EXTENSION);
        } else {
            AGT_TRACE(TR_ERI, "buildQueryNames: %s is too long for the extension\n", name.ll);
        }
    }
    const bool hlWild = strchr(name.hl, VORN_QUERY_WILDCARD_CHARACTER) != nullptr;
    const bool withSubdirs = m_bSubdirs == 1 && !hlWild && strlen(name.hl) < kSubdirHlLimit;

    // Appends one query name and records it; 0 or 102.
    auto addName = [&](const S_qrtObjName& queryName, const char* fileSpec, int paired) {
        // Both steps run even when the first fails; the list's error is returned before the map's.
        int addRc = m_objnameList.addTail(queryName);
        int mapRc = mapFilespecToObj(&map, queryName, fileSpec, paired);
        return addRc != RC_OK ? addRc : mapRc;
    };
    // Takes its argument by value, so the name it is given stays unchanged.
    auto belowDirectory = [](S_qrtObjName queryName) {
        utAppend(queryName.hl, sizeof queryName.hl, kBelowDirectory);
        return queryName;
    };

    if (withSubdirs) {
        rc = addName(name, spec, 1);
        if (rc == RC_OK) rc = addName(belowDirectory(name), spec, 1);
    } else {
        if (m_bSubdirs == 1 && !hlWild) {
            AGT_TRACE(TR_ERI, "buildQueryNames: %s is too long to be queried below\n", name.hl);
        }
        rc = addName(name, spec, 0);
    }
    // Log queries and an ll ending with '*' get no data-object names.
    if (rc != RC_OK || !databases || endsWith(name.ll, "*")) return rc;

    if (strlen(name.ll) >= kDataNameLlLimit) {
        AGT_TRACE(TR_ERI, "buildQueryNames: %s is too long for a data-object name\n", name.ll);
        return RC_OK;
    }
    S_qrtObjName dataName = name;
    utAppend(dataName.ll, sizeof dataName.ll, LL_DB_DATA_KEY);
    // Data-object names carry no specification and are unpaired.
    rc = addName(dataName, nullptr, 0);
    if (rc == RC_OK && withSubdirs) rc = addName(belowDirectory(dataName), nullptr, 0);
    return rc;
}

// Called for each answer of the base query. For databases, data objects (an ll longer than
// LL_DB_DATA_KEY and ending with it) go to m_dataObjList with the return value 0 instead of
// kQueryDataKeep, and database objects are decoded and kept. For logs, the insertion day is
// filtered against the dates.
int DKyvQueryBackupEri::ProcessQueryData(S_qryRespBackupData* resp) {
    terminateNames(resp);
    if (m_queryType == kQueryTypeDatabases) {
        const size_t llLength = strlen(resp->objName.ll);
        // An ll that is only LL_DB_DATA_KEY is taken as a database object.
        if (llLength > strlen(LL_DB_DATA_KEY) && endsWith(resp->objName.ll, LL_DB_DATA_KEY)) {
            readObjInfo(reinterpret_cast<dbDataObjInfo_s*>(resp->objInfo));
            AGT_TRACE(TR_ERI, "ProcessQueryData: data object %s%s set aside\n", resp->objName.hl, resp->objName.ll);
            return m_dataObjList.addTail(*resp) == RC_OK ? 0 : RC_NO_MEMORY;
        }
        dbObjInfo_s* info = reinterpret_cast<dbObjInfo_s*>(resp->objInfo);
        readObjInfo(info);
        // bIsPicked starts cleared for every kept answer.
        info->bIsPicked = 0;
        return kQueryDataKeep;
    }
    if (m_queryType == kQueryTypeLogs) {
        logObjInfo_s* info = reinterpret_cast<logObjInfo_s*>(resp->objInfo);
        readObjInfo(info);
        info->bIsPicked = 0;
        if (m_fromDateP == nullptr) return kQueryDataKeep;
        nfDate day;
        dateDsdateToNfdate(&resp->insDate, &day);
        // The insertion time is cleared so that days are compared: with only a first date, the
        // answer must lie on that day; with both dates, between them inclusive.
        day.hour = day.min = day.sec = 0;
        if (m_toDateP == nullptr) return dateCmp(m_fromDateP, &day) == 0 ? kQueryDataKeep : 0;
        if (dateCmp(m_fromDateP, &day) > 0 || dateCmp(m_toDateP, &day) < 0) return 0;
        return kQueryDataKeep;
    }
    return kQueryDataKeep;
}

void DKyvQueryBackupEri::specificationNames(char* out, size_t size) const {
    out[0] = '\0';
    // With no specifications the text stays empty.
    if (m_specListP == nullptr) return;
    for (dbInfo_s* spec = m_specListP->getFirst(); spec != nullptr; spec = m_specListP->getNext(spec))
        appendNamesText(out, size, spec->name);
}

int DKyvQueryBackupEri::setExitText(int code, const char* names) {
    const bool databases = m_queryType == kQueryTypeDatabases;
    // The catalog texts name the server and, for a missing backup, the specified names; other
    // failures get the code's text only when no text was set yet.
    if (code == RC_NO_MATCHING_FS) {
        catalogText(databases ? RC_MSG_NO_DB_FS : RC_MSG_NO_LOG_FS, ShownName(m_serverName).text);
    } else if (code == RC_NO_MATCHING_BACKUP) {
        catalogText(databases ? RC_MSG_NO_DB_BACKUP_OF : RC_MSG_NO_LOG_BACKUP_OF, ShownName(names).text,
                    ShownName(m_serverName).text);
    } else if (code != RC_OK && m_msgBufferP[0] == '\0') {
        catalogText(code);
    }
    return code;
}

// Steps in order: the checks, emptying the lists, query names per specification (stopping at the
// first failure), and the base query. Database queries then sort and deduplicate both lists, turn
// not-found names back into specifications and pair the objects. Last come the
// one-entry-per-directory view, the caller's sort, and RC_NO_MATCHING_BACKUP for an empty result.
int DKyvQueryBackupEri::ProcessRequestDetails() {
    AGT_TRACE(TR_ERI, "Enter DKyvQueryBackupEri::ProcessRequestDetails\n");
    objFilespecList_t map;
    int rc = PreConditionCheck();
    if (rc == RC_OK) {
        // Emptied so that a second call does not mix earlier answers with these; the caller's
        // result list is emptied too.
        m_objnameList.freeAll();
        m_dataObjList.freeAll();
        m_returnBUListP->freeAll();
        const char delimiter = m_sessInfoP->dirDelimiter;
        for (dbInfo_s* spec = m_specListP->getFirst(); spec != nullptr && rc == RC_OK; spec = m_specListP->getNext(spec))
            rc = buildQueryNames(spec->name, delimiter, map);
    }
    if (rc == RC_OK) {
        // The names are handed to the base query only once every specification has given its
        // names.
        m_objnameListP = &m_objnameList;
        rc = DQrtQueryBackupEri::ProcessRequestDetails();
    }
    if (rc == RC_OK && m_queryType == kQueryTypeDatabases) {
        sortAndRemoveDuplicates(*m_returnBUListP);
        sortAndRemoveDuplicates(m_dataObjList);
        // The not-found text is translated before pairing, so it lists the user's specifications
        // rather than the query names.
        if (m_notFoundTextP[0] != '\0') {
            char specs[kQrtMsgBufferSize];
            mapObjToFilespec(&map, m_notFoundTextP, specs, sizeof specs);
            utCopy(m_notFoundTextP, kQrtMsgBufferSize, specs);
        }
        pairWithDataObjects(*m_returnBUListP, m_dataObjList);
    }
    // When m_bGuiQuery is 1 and databases were found, guiModeAccepted must also hold, or else the
    // whole query fails.
    if (rc == RC_OK && m_bGuiQuery == 1 && m_queryType == kQueryTypeDatabases && m_returnBUListP->getCount() > 0) {
        rc = guiModeAccepted() ? RC_OK : RC_INTERNAL_ERROR;
        if (rc == RC_OK) keepOneEntryPerDirectory(*m_returnBUListP);
    }
    if (rc == RC_OK && m_compareFn != nullptr) m_returnBUListP->sortbmrg(m_compareFn, nullptr);
    // The map is freed on every path, failure included.
    map.freeAll();
    if (rc == RC_OK && m_returnBUListP->getCount() == 0) rc = RC_NO_MATCHING_BACKUP;

    // The result list may be null when the precondition check failed.
    if (m_returnBUListP != nullptr) {
        for (S_qryRespBackupData* resp = m_returnBUListP->getFirst(); resp != nullptr;
             resp = m_returnBUListP->getNext(resp))
            traceResult(*resp, m_queryType);
    }
    // One byte beyond kQueryNamesTextMax for the terminator.
    char names[kQueryNamesTextMax + 1];
    specificationNames(names, sizeof names);
    rc = setExitText(rc, names);
    AGT_TRACE(TR_ERI, "Exit DKyvQueryBackupEri::ProcessRequestDetails, rc = %d, text <%s>\n", rc, m_msgBufferP);
    return rc;
}

bool DKyvQueryBackupEri::guiModeAccepted() const {
    if (m_specListP->getCount() > 1) {
        AGT_TRACE(TR_ERI, "one entry per directory: more than one specification\n");
        return false;
    }
    if (m_serverName[0] == '\0') {
        AGT_TRACE(TR_ERI, "one entry per directory: no server name\n");
        return false;
    }
    char hl[OBJNAME_HL_SIZE];
    char ll[OBJNAME_LL_SIZE];
    extractHl(hl, m_specListP->getFirst()->name, m_sessInfoP->dirDelimiter);
    extractLl(ll, m_specListP->getFirst()->name, m_sessInfoP->dirDelimiter);
    if (hl[0] != '\0' || strcmp(ll, "/*") != 0 || m_bSubdirs != 1) {
        AGT_TRACE(TR_ERI, "one entry per directory: the name pattern is not \"*\" with sub-directories\n");
        return false;
    }
    return true;
}
