// Fixture of the storage stand-in's tests: loads libApiKV.so by path with dlopen, resolves its
// entry points by name, and builds a scratch store with kvadmin for every test.
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "apikv.h"
#include "kvstore.h"
#include "testutil/runcommand.h"
#include "testutil/storagenames.h"
#include "testutil/testfiles.h"

namespace kvtest {

// The library's entry points, resolved once per process.
struct Api {
    void* lib = nullptr;
#define KV_API_FIELD(name) name##_t name = nullptr;
    QRT_FOR_EACH_ENTRY_POINT(KV_API_FIELD)
#undef KV_API_FIELD
};

inline const Api& api() {
    // The lambda runs once, on the first call to api(); C++ initializes a function-local static
    // only once, so every test in the process shares one loaded library.
    static Api instance = [] {
        Api loaded;
        loaded.lib = dlopen(KV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        // When dlopen fails, the instance is returned with every entry point left null, and
        // SetUp's assertion on lib then reports dlerror.
        if (!loaded.lib) return loaded;
// For each entry point in the list, the symbol is looked up by its own name and cast to its
// matching function type; a name the library lacks leaves that field null.
#define KV_API_RESOLVE(name) loaded.name = reinterpret_cast<name##_t>(dlsym(loaded.lib, #name));
        QRT_FOR_EACH_ENTRY_POINT(KV_API_RESOLVE)
#undef KV_API_RESOLVE
        return loaded;
    }();
    return instance;
}

inline std::string admin(const std::string& args, int* status = nullptr) {
    return runCommand(std::string(KV_ADMIN_PATH) + " " + args, status);
}

// Makes the same bytes for the same size and seed, so a test can rebuild its expected data instead
// of storing it; size 0 gives an empty string.
inline std::string pattern(size_t size, unsigned seed) {
    std::string data(size, '\0');
    // The seed is mixed into the start state so nearby seeds give unrelated streams; unsigned
    // arithmetic wraps modulo 2^32.
    uint32_t state = seed * 2654435761u + 1;
    for (char& ch : data) {
        state = state * 1103515245u + 12345u;
        // The cast keeps bits 16 to 23 of the new state as the byte; the low bits of this
        // recurrence repeat with short periods.
        ch = static_cast<char>(state >> 16);
    }
    return data;
}

// A scratch store with the node NODE1 (password "secret") and the node OLD (password "oldpw",
// expired), an options file naming it, and the library set up on that options file.
class StoreTest : public ::testing::Test {
protected:
    // All three paths are derived from the temporary directory in SetUp; TearDown deletes the
    // whole directory, store included.
    std::string dir, options, store;

    // Extra options file lines a test wants; called before the library is set up.
    virtual std::string extraOptions() { return ""; }

    void SetUp() override {
        ASSERT_NE(api().lib, nullptr) << dlerror();
        char templ[] = "/tmp/kvtestXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        options = dir + "/qrt.opt";
        store = dir + "/store";
        // The extraOptions text is appended after the STOREDIR line's newline, so it starts on a
        // line of its own and must end its own lines.
        writeFile(options, "SERVERNAME TESTSRV\nNODENAME NODE1\nSTOREDIR " + store + "\n" + extraOptions());
        // The store is made with the stand-in's own catalog code, as kvadmin makes it (kvadmin
        // itself is exercised where its output is read).
        kvs::Store* created = nullptr;
        // The second argument true has open create the store at that path; on failure the ASSERT
        // returns from SetUp before anything is owned.
        ASSERT_EQ(kvs::Store::open(store, true, &created), 0);
        // The unique_ptr owns the store from here on, so a failed ASSERT below still frees it when
        // SetUp returns early.
        std::unique_ptr<kvs::Store> owner(created);
        ASSERT_EQ(created->addNode("NODE1", "secret"), 0);
        ASSERT_EQ(created->addNode("OLD", "oldpw"), 0);
        ASSERT_EQ(created->setExpired("OLD", true), 0);
        // Destroys the store object before the library is set up on the same directory.
        owner.reset();
        setUpLibrary();
    }

    void TearDown() override {
        api().qrtCleanUp(1);
        unsetenv("QRT_STANDIN_FAULTS");
        unsetenv("QRT_STANDIN_NOW");
        unsetenv("QRT_STANDIN_VERSION");
        // The error_code overload of remove_all reports failure through the code instead of
        // throwing, so teardown does not fail on a leftover file.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    void setUpLibrary() {
        S_envSetUp env;
        // Zeroing first leaves every field not set below at zero.
        memset(&env, 0, sizeof env);
        env.stVersion = QRT_ENVSETUP_VERSION;
        // snprintf truncates the path to the field's size and always writes a terminator.
        snprintf(env.dsmiConfig, sizeof env.dsmiConfig, "%s", options.c_str());
        env.setUpFlag = 1;
        ASSERT_EQ(api().qrtSetUp(1, &env), 0);
    }

    // Ends the set-up and sets up again, so that QRT_STANDIN_FAULTS is read anew.
    void restartLibrary() {
        api().qrtCleanUp(1);
        setUpLibrary();
    }

    // Returns qrtInitEx's code; the library writes the session into *handle, and newPassword stays
    // null unless the caller asks for a password change.
    int16_t logon(const char* node, const char* password, uint32_t* handle, const char* newPassword = nullptr) {
        qrtApiVersionEx version;
        memset(&version, 0, sizeof version);
        version.stVersion = QRT_APIVERSIONEX_VERSION;
        version.version = 5;
        version.release = 5;
        qrtInitExIn_t in;
        memset(&in, 0, sizeof in);
        in.stVersion = QRT_INITEXIN_VERSION;
        in.apiVersionExP = &version;
        in.clientNodeNameP = const_cast<char*>(node);
        in.clientPasswordP = const_cast<char*>(password);
        in.newPasswordP = const_cast<char*>(newPassword);
        in.applicationTypeP = const_cast<char*>("WYQ Kyvora LINUX");
        in.options = const_cast<char*>("-TAPEPROMPT=YES");
        qrtInitExOut_t out;
        memset(&out, 0, sizeof out);
        out.stVersion = QRT_INITEXOUT_VERSION;
        return api().qrtInitEx(handle, &in, &out);
    }

    uint32_t session() {
        uint32_t handle = 0;
        // EXPECT rather than ASSERT, so a failed logon is recorded and handle comes back as
        // whatever the library left there, 0 if it wrote nothing.
        EXPECT_EQ(logon("NODE1", "secret", &handle), 0);
        return handle;
    }

    int16_t registerFs(uint32_t handle, const char* fs, const char* type = "KyvoraData") {
        S_regFSData reg;
        memset(&reg, 0, sizeof reg);
        reg.stVersion = QRT_REGFSDATA_VERSION;
        reg.fsName = const_cast<char*>(fs);
        reg.fsType = const_cast<char*>(type);
        return api().qrtRegisterFS(handle, &reg);
    }

    // Sends one object (header, then the data in pieces of `piece` bytes) in the open transaction.
    int16_t send(uint32_t handle, S_qrtObjName name, const std::string& data, size_t piece = 65536,
                 qrtSendType type = QRT_SEND_BACKUP, const char* objInfo = "info") {
        ObjAttr attr;
        memset(&attr, 0, sizeof attr);
        attr.stVersion = QRT_OBJATTR_VERSION;
        // The high word is always 0 and the low word holds the byte count.
        attr.sizeEstimate = dsStruct64_t{0, static_cast<uint32_t>(data.size())};
        attr.objInfoLength = static_cast<uint16_t>(strlen(objInfo));
        attr.objInfo = const_cast<char*>(objInfo);
        // If the header is refused, its code is returned and no data is sent.
        int16_t rc = api().qrtSendObj(handle, type, nullptr, &name, &attr, nullptr);
        if (rc != 0) return rc;
        // The last piece is shorter: 150000 bytes with piece 65536 go as 65536, 65536 and 18928.
        // Empty data sends no block, only the header and the end.
        for (size_t offset = 0; offset < data.size(); offset += piece) {
            DataBlk block;
            memset(&block, 0, sizeof block);
            block.stVersion = QRT_DATABLK_VERSION;
            block.bufferLen = static_cast<uint32_t>(std::min(piece, data.size() - offset));
            block.bufferPtr = const_cast<char*>(data.data() + offset);
            rc = api().qrtSendData(handle, &block);
            if (rc != 0) return rc;
            // -1 marks a block the library accepted only in part, as distinct from any code the
            // library returned.
            if (block.numBytes != block.bufferLen) return -1;
        }
        return api().qrtEndSendObj(handle);
    }

    // Sends objects in one transaction and commits it; returns the end's code.
    int16_t backup(uint32_t handle, const std::vector<std::pair<S_qrtObjName, std::string>>& objects,
                   uint16_t* reason = nullptr) {
        // A nonzero code from the begin or from any send is returned at once, and qrtEndTxn is not
        // called in that case.
        int16_t rc = api().qrtBeginTxn(handle);
        if (rc != 0) return rc;
        for (const auto& object : objects) {
            rc = send(handle, object.first, object.second);
            if (rc != 0) return rc;
        }
        uint16_t localReason = 0;
        rc = api().qrtEndTxn(handle, QRT_VOTE_COMMIT, &localReason);
        // The end's reason is written back only when the caller passed a place for it.
        if (reason) *reason = localReason;
        return rc;
    }

    // Runs a query to its end; *codes gets every answer of the fetches.
    template <typename Record>
    std::vector<Record> query(uint32_t handle, qrtQueryType type, void* record, int16_t* beginRc,
                              std::vector<int16_t>* codes = nullptr) {
        std::vector<Record> records;
        *beginRc = api().qrtBeginQuery(handle, type, record);
        if (*beginRc != 0) return records;
        // The 10000 bound stops the loop even if the library keeps answering QRT_RC_MORE_DATA.
        for (int fetch = 0; fetch < 10000; ++fetch) {
            Record response;
            memset(&response, 0, sizeof response);
            DataBlk block;
            memset(&block, 0, sizeof block);
            block.stVersion = QRT_DATABLK_VERSION;
            block.bufferLen = sizeof response;
            block.bufferPtr = reinterpret_cast<char*>(&response);
            int16_t rc = api().qrtGetNextQObj(handle, &block);
            if (codes) codes->push_back(rc);
            // Only a fetch that filled a whole record is kept, so a final fetch that returns no
            // record adds nothing. The code is still recorded one line above.
            if (block.numBytes == sizeof response) records.push_back(response);
            // Any code other than QRT_RC_MORE_DATA ends the loop, including the one that marks the
            // end of the answers.
            if (rc != QRT_RC_MORE_DATA) break;
        }
        // The query is ended whenever the begin succeeded, whatever the last fetch returned.
        EXPECT_EQ(api().qrtEndQuery(handle), 0);
        return records;
    }

    std::vector<S_qryRespBackupData> backups(uint32_t handle, S_qrtObjName name, uint8_t state,
                                             int16_t* beginRc, const qrtDate* pit = nullptr,
                                             std::vector<int16_t>* codes = nullptr) {
        qryBackupData record;
        memset(&record, 0, sizeof record);
        record.stVersion = QRT_QRYBACKUP_VERSION;
        record.objName = &name;
        record.owner = const_cast<char*>("");
        record.objState = state;
        // Without a point in time, pitDate stays zeroed from the memset.
        if (pit) record.pitDate = *pit;
        return query<S_qryRespBackupData>(handle, QRT_QUERY_BACKUP, &record, beginRc, codes);
    }

    // Fetches the objects of the list, in the order the library delivers them, with pieces of
    // `piece` bytes. Returns the bytes of each object.
    std::vector<std::string> restore(uint32_t handle, const std::vector<uint64_t>& ids, size_t piece = 1 << 20) {
        std::vector<dsStruct64_t> list;
        // Splits each id into its high and low 32-bit halves, e.g. 0x100000002 becomes hi 1, lo 2;
        // idOf joins them back.
        for (uint64_t id : ids) list.push_back(dsStruct64_t{uint32_t(id >> 32), uint32_t(id)});
        qrtGetList getList;
        memset(&getList, 0, sizeof getList);
        getList.stVersion = QRT_GETLIST_VERSION;
        getList.numObjId = static_cast<uint32_t>(list.size());
        getList.objId = list.data();
        std::vector<std::string> result;
        EXPECT_EQ(api().qrtBeginGetData(handle, 0, QRT_GET_BACKUP, &getList), 0);
        // One buffer is reused for every piece of every object; each piece is copied into bytes
        // before the next call overwrites it.
        std::vector<char> buffer(piece);
        for (dsStruct64_t& id : list) {
            std::string bytes;
            DataBlk block;
            memset(&block, 0, sizeof block);
            block.stVersion = QRT_DATABLK_VERSION;
            block.bufferLen = static_cast<uint32_t>(piece);
            block.bufferPtr = buffer.data();
            int16_t rc = api().qrtGetObj(handle, &id, &block);
            // Each QRT_RC_MORE_DATA or QRT_RC_FINISHED answer carries numBytes of data to append.
            // Any other code leaves the loop, fails the check below, and the bytes gathered so far
            // are still returned.
            while (rc == QRT_RC_MORE_DATA || rc == QRT_RC_FINISHED) {
                bytes.append(buffer.data(), block.numBytes);
                if (rc == QRT_RC_FINISHED) break;
                // Cleared so that the next call's count is not mixed with the previous one.
                block.numBytes = 0;
                rc = api().qrtGetData(handle, &block);
            }
            EXPECT_EQ(rc, QRT_RC_FINISHED);
            EXPECT_EQ(api().qrtEndGetObj(handle), 0);
            result.push_back(bytes);
        }
        EXPECT_EQ(api().qrtEndGetData(handle), 0);
        return result;
    }

    // One group action of the session `handle` (type 2 groups).
    int16_t groupCall(uint32_t handle, uint8_t action, uint8_t memberType, uint64_t leaderId, S_qrtObjName* name,
                      std::vector<dsStruct64_t>* members = nullptr) {
        qrtGroupHandlerIn_t in;
        memset(&in, 0, sizeof in);
        in.stVersion = 1;
        in.dsmHandle = handle;
        in.groupType = QRT_GROUP_TYPE;
        in.actionType = action;
        in.memberType = memberType;
        in.leaderObjId = dsStruct64_t{uint32_t(leaderId >> 32), uint32_t(leaderId)};
        in.objNameP = name;
        // Without members, memberObjList stays all zero from the memset.
        if (members) {
            in.memberObjList.stVersion = QRT_GETLIST_VERSION;
            in.memberObjList.numObjId = static_cast<uint32_t>(members->size());
            in.memberObjList.objId = members->data();
        }
        // Aggregate initialization sets the first two members to 1 and 0 and zeroes the rest.
        qrtGroupHandlerOut_t out{1, 0};
        return api().qrtGroupHandler(&in, &out);
    }

    // Names of the files in the store's objects folder.
    std::vector<std::string> dataFiles() {
        std::vector<std::string> names;
        DIR* folder = opendir((store + "/objects").c_str());
        if (!folder) return names;
        // Entries starting with a dot are skipped, which drops "." and ".." along with any hidden
        // file. A missing folder gives an empty list.
        while (struct dirent* entry = readdir(folder))
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        closedir(folder);
        return names;
    }
};

// Rebuilds the 64-bit id from the record's halves, the inverse of the split used in restore and
// groupCall.
inline uint64_t idOf(const S_qryRespBackupData& rec) { return (uint64_t(rec.objId.hi) << 32) | rec.objId.lo; }

}  // namespace kvtest
