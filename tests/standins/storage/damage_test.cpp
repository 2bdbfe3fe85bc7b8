// Storage stand-in: a damaged or missing data file is never delivered as a whole object, a
// commit that fails part-way leaves nothing of its transaction, and the library exports exactly
// the entry points of the interface.
#include "kvfixture.h"

#include <sqlite3.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace kvtest {
namespace {

// Replaces the whole content of path with bytes, creating the file if it was removed; an empty
// string leaves a zero-length file, which is how the "cut to nothing" case damages a data file.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The helpers work together: store1 backs up one object and finds its id, dataPath names the data
// file of that id so a test can damage it, and get reads the object back through the get calls so
// the answer can be compared with what was stored.
class DamageTest : public StoreTest {
protected:
    // Gets one object in pieces; answers the last code and fills *bytes with what came.
    int16_t get(uint32_t handle, uint64_t id, std::string* bytes, size_t piece = 65536) {
        dsStruct64_t objId = kvs::to64(id);
        qrtGetList list{QRT_GETLIST_VERSION, 1, &objId, nullptr};
        EXPECT_EQ(api().qrtBeginGetData(handle, 0, QRT_GET_BACKUP, &list), 0);
        std::vector<char> buffer(piece);
        // With the default piece of 65536, a 200000-byte object comes as 65536 + 65536 + 65536 +
        // 3392 bytes if every piece fills the buffer: qrtGetObj gives the first piece and three
        // qrtGetData calls give the rest, the last one answering FINISHED.
        DataBlk block{QRT_DATABLK_VERSION, static_cast<uint32_t>(piece), 0, buffer.data()};
        int16_t rc = api().qrtGetObj(handle, &objId, &block);
        // begun tracks whether the object was opened, so qrtEndGetObj runs only then; a first
        // answer that is an error, such as DATA_DAMAGED for a missing file, skips it.
        bool begun = rc == QRT_RC_MORE_DATA || rc == QRT_RC_FINISHED;
        // The cap of 100000 calls bounds the loop if MORE_DATA kept coming.
        for (int calls = 0; calls < 100000; ++calls) {
            // Only pieces answered with MORE_DATA or FINISHED are kept, so *bytes holds the pieces
            // before a failure and never the block of the failing call.
            if (rc == QRT_RC_MORE_DATA || rc == QRT_RC_FINISHED) bytes->append(buffer.data(), block.numBytes);
            if (rc != QRT_RC_MORE_DATA) break;
            rc = api().qrtGetData(handle, &block);
            begun = true;
        }
        if (begun) {
            EXPECT_EQ(api().qrtEndGetObj(handle), 0);
        }
        // The get session is ended whatever the outcome, so the handle can start the next get.
        EXPECT_EQ(api().qrtEndGetData(handle), 0);
        return rc;
    }
    // Returns 0 when the query finds nothing, so the test goes on with a failed expectation
    // instead of indexing an empty vector.
    uint64_t store1(uint32_t handle, const char* ll, const std::string& data) {
        EXPECT_EQ(backup(handle, {{objName("/srv1", "/db", ll), data}}), 0);
        int16_t beginRc = -1;
        auto found = backups(handle, objName("/srv1", "/db", ll), QRT_STATE_ACTIVE, &beginRc);
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? 0 : idOf(found[0]);
    }
    std::string dataPath(uint64_t id) {
        char name[40];
        // Sixteen zero-padded hex digits: id 42 gives "/objects/000000000000002a.dat", 29
        // characters plus the terminator, well inside the 40-byte buffer.
        snprintf(name, sizeof name, "/objects/%016llx.dat", static_cast<unsigned long long>(id));
        return store + name;
    }
    // kvadmin's listing of the catalog, compared as text before and after a commit to show that
    // the commit changed nothing.
    std::string catalogState() { return admin("objects " + store); }
    // Sorted so two listings compare equal whatever order dataFiles answers in.
    std::vector<std::string> sortedDataFiles() {
        std::vector<std::string> names = dataFiles();
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(DamageTest, ADamagedDataFileIsNeverDeliveredAsAWholeObject) {
    uint32_t handle = session();
    ASSERT_EQ(registerFs(handle, "/srv1"), 0);
    // 200000 bytes spans four pieces; byte 150000 lies in the third piece (131072 to 196607), so
    // the flipped-byte case finds its damage after two whole pieces have been delivered.
    const std::string data = pattern(200000, 7);
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> damage;
    } cases[] = {
        {"missing", [](const std::string& path) { unlink(path.c_str()); }},
        {"cut short", [&](const std::string& path) { writeBytes(path, data.substr(0, 1000)); }},
        {"cut to nothing", [](const std::string& path) { writeBytes(path, ""); }},
        {"longer", [&](const std::string& path) { writeBytes(path, data + "x"); }},
        {"a flipped byte", [&](const std::string& path) {
             std::string bytes = data;
             // Flipping the lowest bit keeps the file at 200000 bytes, so only the checksum can
             // tell it apart from the stored object.
             bytes[150000] = static_cast<char>(bytes[150000] ^ 1);
             writeBytes(path, bytes);
         }},
    };
    for (const Case& c : cases) {
        // Each case stores a fresh object and damages only that object's file, so no case sees the
        // damage of an earlier one.
        uint64_t id = store1(handle, "/a.nsf", data);
        std::string whole;
        ASSERT_EQ(get(handle, id, &whole), QRT_RC_FINISHED) << c.what;
        ASSERT_TRUE(whole == data) << c.what;
        c.damage(dataPath(id));
        std::string bytes;
        EXPECT_EQ(get(handle, id, &bytes), QRT_RC_DATA_DAMAGED) << c.what;
        // Fewer bytes than the object: at most the pieces read before the damage was found.
        EXPECT_LT(bytes.size(), data.size()) << c.what;
        int status = 0;
        // status receives kvadmin's exit code; 1 is expected for a damaged object.
        std::string dumped = admin("dump " + store + " " + std::to_string(id), &status);
        EXPECT_EQ(status, 1) << c.what;
        EXPECT_NE(dumped.find("kvadmin: the object's data file is damaged (missing, of another size than the "
                              "catalog's, or failing its checksum) (code 2116)"),
                  std::string::npos)
            << c.what << dumped;
    }
    char text[QRT_MSG_TEXT_SIZE];
    ASSERT_EQ(api().qrtRCMsg(handle, QRT_RC_DATA_DAMAGED, text), 0);
    EXPECT_STREQ(text, "KVS2116S The stored data of the object is damaged: its data file is missing, of another size "
                       "than recorded, or fails its checksum.");
    api().qrtTerminate(handle);
}

TEST_F(DamageTest, AZeroLengthBufferIsRefused) {
    uint32_t handle = session();
    ASSERT_EQ(registerFs(handle, "/srv1"), 0);
    uint64_t id = store1(handle, "/a.nsf", pattern(1000, 1));
    dsStruct64_t objId = kvs::to64(id);
    qrtGetList list{QRT_GETLIST_VERSION, 1, &objId, nullptr};
    ASSERT_EQ(api().qrtBeginGetData(handle, 0, QRT_GET_BACKUP, &list), 0);
    char buffer[100];
    DataBlk empty{QRT_DATABLK_VERSION, 0, 0, buffer};
    EXPECT_EQ(api().qrtGetObj(handle, &objId, &empty), QRT_RC_INVALID_PARM);
    DataBlk block{QRT_DATABLK_VERSION, sizeof buffer, 0, buffer};
    // The refused qrtGetObj did not use up the object: it is still next in the list and, with a
    // 100-byte buffer, its 1000 bytes answer MORE_DATA.
    ASSERT_EQ(api().qrtGetObj(handle, &objId, &block), QRT_RC_MORE_DATA);  // still next in the list
    EXPECT_EQ(api().qrtGetData(handle, &empty), QRT_RC_INVALID_PARM);
    DataBlk null{QRT_DATABLK_VERSION, sizeof buffer, 0, nullptr};
    EXPECT_EQ(api().qrtGetData(handle, &null), QRT_RC_INVALID_PARM);
    // The two refused qrtGetData calls left the object open at the same point, so reading goes on.
    EXPECT_EQ(api().qrtGetData(handle, &block), QRT_RC_MORE_DATA);
    EXPECT_EQ(api().qrtEndGetObj(handle), 0);
    EXPECT_EQ(api().qrtEndGetData(handle), 0);
    api().qrtTerminate(handle);
}

// A store made before checksums were kept: its objects have none (NULL) and are checked for their
// size only; objects stored afterwards have one.
TEST_F(DamageTest, ObjectsOfAStoreWithoutChecksumsAreCheckedForTheirSize) {
    uint32_t handle = session();
    ASSERT_EQ(registerFs(handle, "/srv1"), 0);
    const std::string data = pattern(5000, 3);
    uint64_t old = store1(handle, "/old.nsf", data);
    api().qrtTerminate(handle);
    // The library is closed before the catalog is changed under it, and setUpLibrary opens it
    // again afterwards.
    api().qrtCleanUp(1);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((store + "/catalog.db").c_str(), &db), SQLITE_OK);
    // Dropping the checksum column makes the catalog look like one from a store that kept no
    // checksums.
    ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE objects DROP COLUMN checksum", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    setUpLibrary();

    handle = session();  // the library adds the column back, empty for the old object
    std::string bytes;
    ASSERT_EQ(get(handle, old, &bytes), QRT_RC_FINISHED);
    EXPECT_TRUE(bytes == data);
    std::string flipped = data;
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    // Same size with one bit changed; the old object has no checksum, so the read below still
    // answers FINISHED.
    writeBytes(dataPath(old), flipped);
    bytes.clear();
    EXPECT_EQ(get(handle, old, &bytes), QRT_RC_FINISHED);  // no checksum to hold it against
    // 10 bytes instead of 5000: the size check alone catches this.
    writeBytes(dataPath(old), data.substr(0, 10));
    bytes.clear();
    EXPECT_EQ(get(handle, old, &bytes), QRT_RC_DATA_DAMAGED);

    // Stored after the reopening, this object has a checksum, so the same one-bit change is
    // refused.
    uint64_t fresh = store1(handle, "/new.nsf", data);
    writeBytes(dataPath(fresh), flipped);
    bytes.clear();
    EXPECT_EQ(get(handle, fresh, &bytes), QRT_RC_DATA_DAMAGED);
    api().qrtTerminate(handle);
}

// ------------------------------------------------------------------ atomic commits

TEST_F(DamageTest, ACommitFailingPartWayLeavesNothingOfItsTransaction) {
    // Two sessions: other commits a change in the middle of writer's open transaction.
    uint32_t writer = session();
    uint32_t other = session();
    ASSERT_EQ(registerFs(writer, "/srv1"), 0);
    ASSERT_EQ(registerFs(writer, "/srv2"), 0);
    uint64_t old = store1(writer, "/old.nsf", "old version");
    ASSERT_EQ(backup(writer, {{objName("/srv1", "/grp", "/lead"), "leader"}}), 0);

    struct Case {
        const char* what;
        uint16_t reason;
        std::function<void()> meanwhile;  // another session's change that makes the last step fail
        std::function<void()> lastStep;   // queued in the transaction after the sends and a deletion
    } cases[] = {
        {"its last send's file space is deleted meanwhile", QRT_RC_FS_NOT_KNOWN,
         [&] { ASSERT_EQ(api().qrtDeleteFS(other, const_cast<char*>("/srv2"), 0), 0); },
         [&] { ASSERT_EQ(send(writer, objName("/srv2", "/db", "/late.nsf"), pattern(70000, 8)), 0); }},
        {"its group is closed meanwhile", QRT_RC_NO_MATCH,
         [&] {
             ASSERT_EQ(api().qrtBeginTxn(other), 0);
             S_qrtObjName leader = objName("/srv1", "/grp", "/lead");
             ASSERT_EQ(groupCall(other, QRT_GROUP_CLOSE, 0, 0, &leader), 0);
             uint16_t reason = 0;
             ASSERT_EQ(api().qrtEndTxn(other, QRT_VOTE_COMMIT, &reason), 0);
         },
         [&] {
             S_qrtObjName leader = objName("/srv1", "/grp", "/lead");
             ASSERT_EQ(groupCall(writer, QRT_GROUP_CLOSE, 0, 0, &leader), 0);
         }},
    };
    for (const Case& c : cases) {
        // The group of the second case: a leader opened in its own transaction.
        if (c.reason == QRT_RC_NO_MATCH) {
            ASSERT_EQ(api().qrtBeginTxn(writer), 0);
            S_qrtObjName leader = objName("/srv1", "/grp", "/lead");
            ASSERT_EQ(groupCall(writer, QRT_GROUP_OPEN, 0, 0, &leader), 0);
            ASSERT_EQ(send(writer, leader, "leader"), 0);
            uint16_t reason = 0;
            ASSERT_EQ(api().qrtEndTxn(writer, QRT_VOTE_COMMIT, &reason), 0);
        }
        std::vector<std::string> files = sortedDataFiles();

        ASSERT_EQ(api().qrtBeginTxn(writer), 0);
        // A new version of /old.nsf, a new object and the deletion of the old version by id are
        // all queued; if any part of them were committed, the checks after the failed commit would
        // see a changed catalog, an extra file or a lost "old version".
        ASSERT_EQ(send(writer, objName("/srv1", "/db", "/old.nsf"), pattern(300000, 1)), 0);  // a new version
        ASSERT_EQ(send(writer, objName("/srv1", "/db", "/b.nsf"), pattern(1000, 2)), 0);
        qrtDelInfo del;
        memset(&del, 0, sizeof del);
        del.backIDInfo.stVersion = QRT_DELINFO_VERSION;
        del.backIDInfo.objId = kvs::to64(old);
        ASSERT_EQ(api().qrtDeleteObj(writer, QRT_DEL_BACKUP_ID, del), 0);
        // The last step is valid when queued; other's commit right after makes it fail only when
        // writer commits.
        c.lastStep();
        c.meanwhile();
        // Taken after other's change is committed, so equality after the refused commit means
        // writer's transaction left nothing.
        std::string catalog = catalogState();  // committed, with the other session's change
        uint16_t reason = 0;
        EXPECT_EQ(api().qrtEndTxn(writer, QRT_VOTE_COMMIT, &reason), QRT_RC_CHECK_REASON_CODE) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
        EXPECT_EQ(catalogState(), catalog) << c.what;
        // No data file of the transaction stays, renamed or temporary.
        std::vector<std::string> after = sortedDataFiles();
        EXPECT_EQ(after, files) << c.what;
        std::string bytes;
        EXPECT_EQ(get(writer, old, &bytes), QRT_RC_FINISHED) << c.what;
        EXPECT_EQ(bytes, "old version") << c.what;
    }
    api().qrtTerminate(other);
    api().qrtTerminate(writer);
}

// ------------------------------------------------------------------ exports

std::set<std::string> exportedNames(const char* library) {
    std::set<std::string> names;
    // Each output line is read as address, type and name, and only the names are kept; the set
    // drops repeats.
    std::istringstream lines(runCommand(std::string("nm -D --defined-only '") + library + "'"));
    std::string address, type, name;
    while (lines >> address >> type >> name) names.insert(name);
    return names;
}

TEST(StandinExports, ExactlyTheEntryPointsOfTheInterface) {
    const char* all[] = {QRT_ENTRY_POINT_NAMES};
    std::set<std::string> expected(std::begin(all), std::end(all));
    // A size below the count would mean the name list holds a duplicate.
    ASSERT_EQ(expected.size(), size_t{QRT_ENTRY_POINT_COUNT});
    EXPECT_EQ(exportedNames(KV_LIBRARY_PATH), expected);
    // The library at KV_MISSING_LIBRARY_PATH is expected to export every entry point except
    // qrtRenameObj.
    expected.erase("qrtRenameObj");
    EXPECT_EQ(exportedNames(KV_MISSING_LIBRARY_PATH), expected);
}

}  // namespace
}  // namespace kvtest
