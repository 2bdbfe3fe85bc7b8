// Stand-in storage server (libApiKV): queries. qrtBeginQuery collects every matching record
// at once (one query type per builder, chosen from a table); qrtGetNextQObj hands them out one
// per call with 2200, then answers 121 with no data, or 2 at the first fetch when nothing matched.
#include <cstring>

#include "internal.h"

namespace kvs {

namespace {

// One catalog row of the objects table, as the query builders read it.
struct ObjectRow {
    // Catalog row id. ORDER BY id returns rows in the order they were stored, and addBackupRecord
    // splits the id into the restore-order words.
    uint64_t id;
    // 0 for the rows read by queryArchive and 1 for those read by queryBackup and queryActive.
    // addBackupRecord copies descr only when this is 0.
    int repository;
    std::string fs, hl, ll;
    int objType;
    std::string owner, mc;
    bool active;
    // Both are timestamps that toQrtDate converts. A deactDate of 0 counts as not yet replaced in
    // the point-in-time test of queryBackup.
    int64_t insDate, deactDate;
    std::string objInfo;
    uint64_t sizeEstimate, size;
    // queryOpenGroups selects the rows where isLeader and groupOpen are both set.
    bool compressed, isLeader, groupOpen;
    // queryGroupMembers matches this against the leader object id given in the query.
    uint64_t leaderId;
    std::string descr;
    bool pending;     // part of a group not closed yet: no version of its name
    int64_t actDate;  // when it became a version of its name (0: its insertion date)
};

// The column list ends in a space so that the WHERE clause of selectObjects can be appended
// directly. Adding a column needs a matching index in readRow.
const char* kObjectColumns =
    "SELECT id, repository, fs, hl, ll, objtype, owner, mc, active, ins_date, deact_date, objinfo,"
    " size_est, size, compressed, is_leader, group_open, leader_id, descr, pending, act_date FROM objects ";

// Reads the current row by column index, so each index here has to match the position of its
// column in kObjectColumns. A NULL or empty objinfo blob leaves objInfo empty. Otherwise the blob
// is copied byte for byte, so zero bytes inside it survive.
ObjectRow readRow(const Stmt& stmt) {
    ObjectRow row;
    row.id = static_cast<uint64_t>(stmt.colInt(0));
    row.repository = static_cast<int>(stmt.colInt(1));
    row.fs = stmt.colText(2);
    row.hl = stmt.colText(3);
    row.ll = stmt.colText(4);
    row.objType = static_cast<int>(stmt.colInt(5));
    row.owner = stmt.colText(6);
    row.mc = stmt.colText(7);
    row.active = stmt.colInt(8) != 0;
    row.insDate = stmt.colInt(9);
    row.deactDate = stmt.colInt(10);
    int size = 0;
    const void* blob = stmt.colBlob(11, &size);
    if (blob && size > 0) row.objInfo.assign(static_cast<const char*>(blob), static_cast<size_t>(size));
    row.sizeEstimate = static_cast<uint64_t>(stmt.colInt(12));
    row.size = static_cast<uint64_t>(stmt.colInt(13));
    row.compressed = stmt.colInt(14) != 0;
    row.isLeader = stmt.colInt(15) != 0;
    row.groupOpen = stmt.colInt(16) != 0;
    row.leaderId = static_cast<uint64_t>(stmt.colInt(17));
    row.descr = stmt.colText(18);
    row.pending = stmt.colInt(19) != 0;
    row.actDate = stmt.colInt(20);
    return row;
}

// Runs `where` (with "?1" the node and "?2" an optional literal file space) over the objects.
int selectObjects(Session& s, const std::string& where, const std::string* fs, int64_t extra,
                  std::vector<ObjectRow>* rows) {
    // ORDER BY id fixes the order in which each builder adds its records, and so the order in
    // which qrtGetNextQObj hands them out.
    std::string sql = std::string(kObjectColumns) + where + " ORDER BY id";
    Stmt select(s.store->db(), sql.c_str());
    // A statement that fails to prepare is reported as a catalog failure, before anything is
    // bound.
    if (!select.ok()) return QRT_RC_CATALOG;
    // ?1 is always the session's node. ?2 is bound only when a literal file space is given. ?3
    // carries `extra`, which is the repository, the leader id or the open flag, depending on the
    // caller.
    select.bind(1, s.node);
    if (fs) select.bind(2, *fs);
    select.bind(3, extra);
    int step;
    while ((step = select.step()) == SQLITE_ROW) rows->push_back(readRow(select));
    // A step that ends in anything but DONE means the scan stopped partway. Rows read before that
    // point stay in *rows.
    return step == SQLITE_DONE ? 0 : QRT_RC_CATALOG;
}

// The node's file spaces whose names match `pattern`, in registration order.
std::vector<std::string> matchingFilespaces(Session& s, const char* pattern) {
    std::vector<std::string> names;
    // Matching is done here by patternMatch rather than in SQL, so wildcard rules are those of
    // patternMatch.
    Stmt select(s.store->db(), "SELECT name FROM filespaces WHERE node=? ORDER BY rowid");
    select.bind(1, s.node);
    while (select.step() == SQLITE_ROW) {
        std::string name = select.colText(0);
        if (patternMatch(pattern, name.c_str())) names.push_back(name);
    }
    return names;
}

// Both 0 and QRT_OBJ_ANY_TYPE accept every type. For example, wanted 0 with objType 2 gives true,
// and wanted 2 with objType 3 gives false.
bool typeMatches(uint8_t wanted, int objType) {
    return wanted == 0 || wanted == QRT_OBJ_ANY_TYPE || wanted == objType;
}

// All three name parts and the type must match; a failure in any one rejects the row.
bool nameMatches(const S_qrtObjName& pattern, const ObjectRow& row) {
    return patternMatch(pattern.fs, row.fs.c_str()) && patternMatch(pattern.hl, row.hl.c_str()) &&
           patternMatch(pattern.ll, row.ll.c_str()) && typeMatches(pattern.objType, row.objType);
}

// Reads the objects of the repository whose names match the pattern; 124 when the pattern's
// file space matches no registered file space.
int objectsByName(Session& s, int repository, const S_qrtObjName& name, std::vector<ObjectRow>* rows) {
    // Checked before any object is read, so a file-space pattern that names nothing registered
    // answers 124 rather than an empty result.
    if (matchingFilespaces(s, name.fs).empty()) return QRT_RC_FS_NOT_KNOWN;
    std::vector<ObjectRow> all;
    std::string fs(name.fs);
    // A literal file space is narrowed in SQL with fs=?2. A wildcard one reads every object of the
    // node in the repository and leaves the filtering to nameMatches.
    bool literal = !hasWildcard(name.fs);
    int rc = selectObjects(s, std::string("WHERE node=?1 AND repository=?3") + (literal ? " AND fs=?2" : ""),
                           literal ? &fs : nullptr, repository, &all);
    // The filter runs even in the literal case, because hl, ll and the type are still only matched
    // here.
    for (ObjectRow& row : all)
        if (nameMatches(name, row)) rows->push_back(row);
    // The catalog code comes back only after filtering, so on failure the rows read so far have
    // still been appended.
    return rc;
}

// Fills the record fields that backup, active and archive responses share. The copy group is fixed
// at 1.
template <typename Record>
void fillCommon(const ObjectRow& row, Record* rec) {
    copyText(rec->objName.fs, sizeof rec->objName.fs, row.fs);
    copyText(rec->objName.hl, sizeof rec->objName.hl, row.hl);
    copyText(rec->objName.ll, sizeof rec->objName.ll, row.ll);
    rec->objName.objType = static_cast<uint8_t>(row.objType);
    rec->copyGroup = 1;
    copyText(rec->mcName, sizeof rec->mcName, row.mc);
    copyText(rec->owner, sizeof rec->owner, row.owner);
    rec->objId = to64(row.id);
    rec->objState = row.active ? QRT_STATE_ACTIVE : QRT_STATE_INACTIVE;
    toQrtDate(row.insDate, &rec->insDate);
    toQrtDate(row.deactDate, &rec->expDate);
    rec->sizeEstimate = to64(row.sizeEstimate);
}

template <typename Record>
void addRecord(Session& s, const Record& rec) {
    // Keeps the raw bytes of the struct, sizeof rec each, so that qrtGetNextQObj can copy a record
    // out unchanged.
    s.results.emplace_back(reinterpret_cast<const char*>(&rec), sizeof rec);
}

void addBackupRecord(Session& s, const ObjectRow& row, uint16_t version) {
    S_qryRespBackupData rec;
    // Zeroing first makes unset fields and padding zero in the bytes that addRecord keeps.
    memset(&rec, 0, sizeof rec);
    rec.stVersion = version;
    fillCommon(row, &rec);
    rec.objInfolen = static_cast<uint16_t>(row.objInfo.size());
    // objInfolen reports the stored length, while the copy is capped at the size of rec.objInfo.
    memcpy(rec.objInfo, row.objInfo.data(), row.objInfo.size() < sizeof rec.objInfo ? row.objInfo.size() : sizeof rec.objInfo);
    // The restore order follows the order in which the objects were stored.
    rec.restoreOrderExt[3] = static_cast<uint32_t>(row.id >> 32);
    // The high 32 bits of the id go to word 3 and the low 32 bits to word 4. For example, id
    // 0x100000002 gives [3]=1 and [4]=2.
    rec.restoreOrderExt[4] = static_cast<uint32_t>(row.id);
    rec.isGroupLeader = row.isLeader ? 1 : 0;
    rec.isOpenGroup = row.groupOpen ? 1 : 0;
    rec.objCompressed = row.compressed ? 1 : 0;
    // Only archive rows (repository 0) carry their description, which goes into reserved2.
    if (row.repository == 0) copyText(rec.reserved2, sizeof rec.reserved2, row.descr);
    addRecord(s, rec);
}

bool ownerMatches(const char* owner, const ObjectRow& row) {
    // A null or empty owner accepts every row; any other owner must equal the row's owner exactly.
    return owner == nullptr || owner[0] == '\0' || row.owner == owner;
}

// Compares the fields from year down to second and returns at the first difference. For example,
// 2020-05-01 against 2020-04-30 gives 1 at the month field.
int dateCompare(const qrtDate& a, const qrtDate& b) {
    const uint16_t left[6] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
    const uint16_t right[6] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
    for (int idx = 0; idx < 6; ++idx)
        if (left[idx] != right[idx]) return left[idx] < right[idx] ? -1 : 1;
    return 0;
}

// ---- builders, one per query type --------------------------------------------------------

int queryBackup(Session& s, void* buffer) {
    auto* query = static_cast<qryBackupData*>(buffer);
    // The name is validated before the owner, so a bad name answers INVALID_NAME even when the
    // owner is bad as well.
    if (!query->objName || !validName(query->objName)) return QRT_RC_INVALID_NAME;
    if (query->owner && boundedLength(query->owner, QRT_MAX_OWNER_LENGTH + 1) < 0) return QRT_RC_INVALID_PARM;
    std::vector<ObjectRow> rows;
    int rc = objectsByName(s, 1, *query->objName, &rows);
    if (rc != 0) return rc;
    // A nonzero year in pitDate switches the query to point-in-time mode, and then objState is
    // ignored.
    bool pit = query->pitDate.year != 0;
    int64_t pitTime = pit ? fromQrtDate(query->pitDate) : 0;
    for (const ObjectRow& row : rows) {
        // The parts of a group that is not closed yet are no versions of their names.
        if (row.pending || !ownerMatches(query->owner, row)) continue;
        if (pit) {
            // The version that was active then: active by then and not yet replaced.
            const int64_t activated = row.actDate != 0 ? row.actDate : row.insDate;
            // For example, take a row inserted at 100 with actDate 0 and deactDate 200. A pitTime
            // of 150 keeps it; pitTime 200 and pitTime 99 both drop it.
            if (activated > pitTime || (row.deactDate != 0 && row.deactDate <= pitTime)) continue;
        } else if (query->objState == QRT_STATE_ACTIVE && !row.active) {
            continue;
        } else if (query->objState == QRT_STATE_INACTIVE && row.active) {
            continue;
        }
        addBackupRecord(s, row, QRT_QRYRESPBACKUP_VERSION);
    }
    // qrtGetNextQObj refuses a caller buffer shorter than recordSize.
    s.recordSize = sizeof(S_qryRespBackupData);
    return 0;
}

int queryActive(Session& s, void* buffer) {
    auto* query = static_cast<qryABackupData*>(buffer);
    if (!query->objName || !validName(query->objName)) return QRT_RC_INVALID_NAME;
    std::vector<ObjectRow> rows;
    int rc = objectsByName(s, 1, *query->objName, &rows);
    if (rc != 0) return rc;
    for (const ObjectRow& row : rows) {
        // Pending group parts are skipped here too, so a version becomes visible only once its
        // group is closed.
        if (!row.active || row.pending) continue;
        S_qryARespBackupData rec;
        memset(&rec, 0, sizeof rec);
        rec.stVersion = QRT_QRYARESPBACKUP_VERSION;
        fillCommon(row, &rec);
        addRecord(s, rec);
    }
    s.recordSize = sizeof(S_qryARespBackupData);
    return 0;
}

int queryFilespace(Session& s, void* buffer) {
    auto* query = static_cast<qryFSData*>(buffer);
    // A missing or empty name leaves the pattern at "*".
    std::string pattern = "*";
    if (query->fsName && query->fsName[0]) {
        if (boundedLength(query->fsName, QRT_MAX_FSNAME_LENGTH + 1) < 0) return QRT_RC_INVALID_NAME;
        pattern = query->fsName;
    }
    Stmt select(s.store->db(),
                "SELECT name, type, attr, occupancy, capacity, back_start, back_complete FROM filespaces "
                "WHERE node=? ORDER BY rowid");
    select.bind(1, s.node);
    int step;
    while ((step = select.step()) == SQLITE_ROW) {
        std::string name = select.colText(0);
        if (!patternMatch(pattern.c_str(), name.c_str())) continue;
        S_qryRespFSData rec;
        memset(&rec, 0, sizeof rec);
        rec.stVersion = QRT_QRYRESPFS_VERSION;
        copyText(rec.fsName, sizeof rec.fsName, name);
        copyText(rec.fsType, sizeof rec.fsType, select.colText(1));
        int size = 0;
        const void* attr = select.colBlob(2, &size);
        // The attribute blob is copied only when its stored size equals sizeof rec.fsAttr exactly;
        // otherwise the field stays zeroed.
        if (attr && size == static_cast<int>(sizeof rec.fsAttr)) memcpy(&rec.fsAttr, attr, sizeof rec.fsAttr);
        rec.occupancy = to64(static_cast<uint64_t>(select.colInt(3)));
        rec.capacity = to64(static_cast<uint64_t>(select.colInt(4)));
        toQrtDate(select.colInt(5), &rec.backStartDate);
        toQrtDate(select.colInt(6), &rec.backCompleteDate);
        addRecord(s, rec);
    }
    s.recordSize = sizeof(S_qryRespFSData);
    // If the scan fails partway, this returns the catalog code, and qrtBeginQuery then discards
    // the records that were already added.
    return step == SQLITE_DONE ? 0 : QRT_RC_CATALOG;
}

int queryMC(Session& s, void* buffer) {
    auto* query = static_cast<qryMCData*>(buffer);
    std::string wanted;
    if (query->mcName && query->mcName[0]) {
        if (boundedLength(query->mcName, QRT_MAX_MC_NAME_LENGTH + 1) < 0) return QRT_RC_INVALID_PARM;
        // The pattern is uppercased before it is matched against each configured class name.
        wanted = upper(query->mcName);
    }
    for (const MgmtClass& mc : s.options.classes) {
        if (!wanted.empty() && !patternMatch(wanted.c_str(), mc.name.c_str())) continue;
        S_qryRespMCDetailData rec;
        memset(&rec, 0, sizeof rec);
        rec.stVersion = QRT_QRYRESPMC_VERSION;
        copyText(rec.mcName, sizeof rec.mcName, mc.name);
        copyText(rec.mcDesc, sizeof rec.mcDesc, "Stand-in management class " + mc.name);
        copyText(rec.backupDet.cgName, sizeof rec.backupDet.cgName, "STANDARD");
        // The backup copy group exists only when the class has a destination, the same rule that
        // qrtBindMC applies.
        rec.backupDet.exists = mc.destination.empty() ? 0 : 1;
        rec.backupDet.verDataExst = mc.verExists;
        rec.backupDet.verDataDltd = mc.verDeleted;
        rec.backupDet.retXtraVers = mc.retExtra;
        rec.backupDet.retOnlyVers = mc.retOnly;
        copyText(rec.backupDet.destName, sizeof rec.backupDet.destName, mc.destination);
        copyText(rec.archDet.cgName, sizeof rec.archDet.cgName, "STANDARD");
        // The archive copy group is always reported, with a fixed retention of 365 and the pool
        // ARCHIVEPOOL.
        rec.archDet.exists = 1;
        rec.archDet.retainVers = 365;
        copyText(rec.archDet.destName, sizeof rec.archDet.destName, "ARCHIVEPOOL");
        addRecord(s, rec);
    }
    s.recordSize = sizeof(S_qryRespMCDetailData);
    return 0;
}

int queryArchive(Session& s, void* buffer) {
    auto* query = static_cast<qryArchiveData*>(buffer);
    if (!query->objName || !validName(query->objName)) return QRT_RC_INVALID_NAME;
    // The description filter may hold at most 256 characters before its terminator.
    if ((query->owner && boundedLength(query->owner, QRT_MAX_OWNER_LENGTH + 1) < 0) ||
        (query->descr && boundedLength(query->descr, 256) < 0))
        return QRT_RC_INVALID_PARM;
    std::vector<ObjectRow> rows;
    // Archive objects are read from repository 0.
    int rc = objectsByName(s, 0, *query->objName, &rows);
    if (rc != 0) return rc;
    for (const ObjectRow& row : rows) {
        if (!ownerMatches(query->owner, row)) continue;
        if (query->descr && query->descr[0] && !patternMatch(query->descr, row.descr.c_str())) continue;
        qrtDate inserted;
        toQrtDate(row.insDate, &inserted);
        // The lower bound is always compared. The upper bound is compared only when its year is
        // nonzero, so a zeroed upper bound means no limit.
        if (dateCompare(inserted, query->insDateLowerBound) < 0) continue;
        if (query->insDateUpperBound.year != 0 && dateCompare(inserted, query->insDateUpperBound) > 0) continue;
        addBackupRecord(s, row, QRT_QRYRESPARCHIVE_VERSION);
    }
    s.recordSize = sizeof(S_qryRespArchiveData);
    return 0;
}

int queryGroupMembers(Session& s, void* buffer) {
    auto* query = static_cast<qryGroupMemberData*>(buffer);
    // Only the group type QRT_GROUP_TYPE is accepted.
    if (query->groupType != QRT_GROUP_TYPE) return QRT_RC_INVALID_PARM;
    std::string fs;
    if (query->fsName && query->fsName[0]) {
        if (boundedLength(query->fsName, QRT_MAX_FSNAME_LENGTH + 1) < 0) return QRT_RC_INVALID_NAME;
        fs = query->fsName;
        // A file-space filter must match at least one registered file space, or the call answers
        // 124.
        if (matchingFilespaces(s, fs.c_str()).empty()) return QRT_RC_FS_NOT_KNOWN;
    }
    std::vector<ObjectRow> rows;
    // The rows are selected by leader id in SQL. The file space, type and owner are filtered
    // afterwards in C++.
    int rc = selectObjects(s, "WHERE node=?1 AND leader_id=?3", nullptr,
                           static_cast<int64_t>(from64(query->groupLeaderObjId)), &rows);
    for (const ObjectRow& row : rows) {
        if (!fs.empty() && !patternMatch(fs.c_str(), row.fs.c_str())) continue;
        if (!typeMatches(query->objType, row.objType) || !ownerMatches(query->owner, row)) continue;
        addBackupRecord(s, row, QRT_QRYRESPBACKUP_VERSION);
    }
    s.recordSize = sizeof(S_qryRespBackupData);
    // The catalog code is returned only after the rows read before a failure have been added.
    return rc;
}

int queryOpenGroups(Session& s, void* buffer) {
    auto* query = static_cast<qryOpenGroupData*>(buffer);
    if (query->groupType != QRT_GROUP_TYPE) return QRT_RC_INVALID_PARM;
    if (!query->objName || !validName(query->objName)) return QRT_RC_INVALID_NAME;
    if (matchingFilespaces(s, query->objName->fs).empty()) return QRT_RC_FS_NOT_KNOWN;
    std::vector<ObjectRow> rows;
    // ?3 is bound to 1, so only leaders whose group is still open are read.
    int rc = selectObjects(s, "WHERE node=?1 AND is_leader=1 AND group_open=?3", nullptr, 1, &rows);
    for (const ObjectRow& row : rows) {
        if (!patternMatch(query->objName->fs, row.fs.c_str())) continue;
        if (!typeMatches(query->objType, row.objType) || !ownerMatches(query->owner, row)) continue;
        addBackupRecord(s, row, QRT_QRYRESPBACKUP_VERSION);
    }
    s.recordSize = sizeof(S_qryRespBackupData);
    return rc;
}

// Pairs a query type with the function that collects its records.
struct QueryBuilder {
    qrtQueryType type;
    int (*build)(Session&, void*);
};

// qrtBeginQuery searches this table in order and uses the first entry whose type matches; a type
// that is not listed answers INVALID_PARM.
const QueryBuilder kBuilders[] = {
    {QRT_QUERY_ARCHIVE, queryArchive},          {QRT_QUERY_BACKUP, queryBackup},
    {QRT_QUERY_ACTIVE, queryActive},      {QRT_QUERY_FILESPACE, queryFilespace},
    {QRT_QUERY_MC, queryMC},                    {QRT_QUERY_GROUP_MEMBERS, queryGroupMembers},
    {QRT_QUERY_OPEN_GROUPS, queryOpenGroups},
};

}  // namespace

}  // namespace kvs

using namespace kvs;

KV_EXPORT int16_t qrtBeginQuery(uint32_t handle, qrtQueryType queryType, void* queryBuffer) {
    KV_FAULT(EP_BeginQuery);
    SessionCall call(handle);
    if (call.rc()) return static_cast<int16_t>(call.rc());
    Session& s = call.s();
    // A session holds at most one open query, and qrtEndQuery must close it before the next begin.
    if (s.inQuery) return QRT_RC_WRONG_STATE;
    if (!queryBuffer) return QRT_RC_INVALID_PARM;
    for (const QueryBuilder& builder : kBuilders) {
        if (builder.type != queryType) continue;
        // Cleared before the builder runs so that results from an earlier query never mix with the
        // new ones.
        s.results.clear();
        s.nextResult = 0;
        int rc = builder.build(s, queryBuffer);
        if (rc != 0) {
            // On failure the partial results are dropped and inQuery stays false, so
            // qrtGetNextQObj then answers WRONG_STATE.
            s.results.clear();
            return static_cast<int16_t>(rc);
        }
        // Set only after a successful build; fetches are refused until then.
        s.inQuery = true;
        return 0;
    }
    return QRT_RC_INVALID_PARM;
}

KV_EXPORT int16_t qrtGetNextQObj(uint32_t handle, DataBlk* block) {
    KV_FAULT(EP_GetNextQObj);
    SessionCall call(handle);
    if (call.rc()) return static_cast<int16_t>(call.rc());
    Session& s = call.s();
    if (!s.inQuery) return QRT_RC_WRONG_STATE;
    // The caller's buffer must hold at least the record size that the builder set.
    if (!block || !block->bufferPtr || block->bufferLen < s.recordSize) return QRT_RC_INVALID_PARM;
    // Zeroed first so that every return without data reports 0 bytes.
    block->numBytes = 0;
    if (s.results.empty() && s.nextResult == 0) {
        // With nothing matched, the first fetch answers 2 and moves nextResult to 1. The next
        // fetch then finds 1 >= 0 and answers 121.
        s.nextResult = 1;  // the next fetch answers 121
        return QRT_RC_NO_MATCH;
    }
    // With two records, the calls return 2200, 2200 and then 121, and 121 again on every later
    // call.
    if (s.nextResult >= s.results.size()) return QRT_RC_FINISHED;
    const std::string& record = s.results[s.nextResult++];
    memcpy(block->bufferPtr, record.data(), record.size());
    block->numBytes = static_cast<uint32_t>(record.size());
    return QRT_RC_MORE_DATA;
}

KV_EXPORT int16_t qrtEndQuery(uint32_t handle) {
    KV_FAULT(EP_EndQuery);
    SessionCall call(handle);
    if (call.rc()) return static_cast<int16_t>(call.rc());
    Session& s = call.s();
    // Ending a query that is not open answers WRONG_STATE, without touching the results.
    if (!s.inQuery) return QRT_RC_WRONG_STATE;
    s.inQuery = false;
    s.results.clear();
    s.nextResult = 0;
    return 0;
}
