// Fixture of the RV5 stand-in's tests: loads librv5.so by path with dlopen, as the agent loads
// it, over a scratch instance made by rv5admin and a scratch store of the storage stand-in (the
// library finds libApiKV.so by its bare name; the fixture loads it by path first, so the bare
// name resolves to it; rv5admin finds it through LD_LIBRARY_PATH).
#pragma once

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "kvstore.h"
#include "rv5.h"
#include "rv5core.h"
#include "testutil/runcommand.h"
#include "testutil/scratchdir.h"

namespace rv5d {
inline void PrintTo(const MemberDigest& d, std::ostream* out) {
    *out << d.space << " " << d.rel << " " << d.size << " " << std::hex << d.digest << std::dec;
}
}  // namespace rv5d

namespace rv5test {

struct Api {
    void* lib = nullptr;
#define RV5_TEST_FIELD(name) name##_t name = nullptr;
    RV5_FOR_EACH_ENTRY_POINT(RV5_TEST_FIELD)
#undef RV5_TEST_FIELD
};

inline const Api& api() {
    static Api instance = [] {
        Api loaded;
        // The storage stand-in first: the library's dlopen("libApiKV.so") then finds it by soname.
        if (!dlopen(KV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) return loaded;
        loaded.lib = dlopen(RV5_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!loaded.lib) return loaded;
#define RV5_TEST_RESOLVE(name) loaded.name = reinterpret_cast<name##_t>(dlsym(loaded.lib, #name));
        RV5_FOR_EACH_ENTRY_POINT(RV5_TEST_RESOLVE)
#undef RV5_TEST_RESOLVE
        return loaded;
    }();
    return instance;
}

inline std::string run(const std::string& command, int* status = nullptr) { return runCommand(command, status); }

// The value of "key=" in key=value output ("" when absent).
inline std::string value(const std::string& output, const std::string& key) {
    for (const auto& line : rv5d::split(output, '\n'))
        if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    return "";
}

// Lines of output that start with a prefix.
inline std::vector<std::string> lines(const std::string& output, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& line : rv5d::split(output, '\n'))
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    return out;
}

inline std::string stopTime(uint64_t micros) { return rv5c::formatStopTime(micros); }

// A scratch instance NODE0000 (user kyvuser, password "rv5pw", logs of 4 KiB) with the database
// KYVDB (log mode VKR, a container-managed mail space MAIL1 in <scratch>/rv5dir and a
// directory-managed MAIL2), attached; a store with the node RV5NODE whose generated password
// the library uses. The instance is made with the stand-in's own code, as rv5admin makes it
// (rv5admin itself is run where its output is read).
class Rv5Test : public ::testing::Test {
protected:
    ScratchDir scratch;
    std::string home, options, store, rv5dir;
    rv5d::Instance inst;
    RV5CA ca;

    void SetUp() override {
        ASSERT_NE(api().lib, nullptr) << dlerror();
        ASSERT_FALSE(scratch.path().empty());
        home = scratch.file("home");
        options = scratch.file("qrt.opt");
        store = scratch.file("store");
        rv5dir = scratch.file("rv5dir");
        mkdir(home.c_str(), 0700);
        mkdir(rv5dir.c_str(), 0700);
        setenv("RV5_STANDIN_HOME", home.c_str(), 1);
        unsetenv("RV5_STANDIN_FAULTS");
        unsetenv("QRT_STANDIN_NOW");
        std::string libDir = KV_LIBRARY_PATH;
        setenv("LD_LIBRARY_PATH", libDir.substr(0, libDir.rfind('/')).c_str(), 1);
        scratch.write("qrt.opt", "SERVERNAME TESTSRV\nNODENAME RV5NODE\nPASSWORDACCESS GENERATE\nSTOREDIR " + store + "\n");
        kvs::Store* created = nullptr;
        ASSERT_EQ(kvs::Store::open(store, true, &created), 0);
        std::unique_ptr<kvs::Store> owner(created);
        ASSERT_EQ(created->addNode("RV5NODE", "secret"), 0);
        owner.reset();
        ASSERT_EQ(rv5d::createInstance(home, "NODE0000", {{"vendoropt", options}, {"logkb", "4"}}, &inst), 0);
        ASSERT_EQ(rv5d::setUserPassword(inst, "kyvuser", "rv5pw"), 0);
        rv5c::Failure failure;
        ASSERT_EQ(rv5c::vendorLogon(inst, "secret", &failure), 0);
        rv5d::Database db;
        ASSERT_EQ(rv5d::createDatabase(inst, "KYVDB", "", "", "VKR", &db), 0);
        ASSERT_EQ(rv5d::createSpace(inst, "KYVDB", "MAIL1", true, {rv5dir + "/KYVDB/m1", rv5dir + "/KYVDB/m2"}, "GOLD",
                                    nullptr), 0);
        ASSERT_EQ(rv5d::createSpace(inst, "KYVDB", "MAIL2", false, {}, "SILVER", nullptr), 0);
        api().rv5InstDetach(&ca);
        ASSERT_EQ(api().rv5InstAttach("NODE0000", "kyvuser", "rv5pw", &ca), 0) << message();
    }

    void TearDown() override {
        unsetenv("RV5_STANDIN_FAULTS");
        unsetenv("QRT_STANDIN_NOW");
    }

    // Runs rv5admin with the arguments (and a line on standard input); expects the exit status.
    std::string admin(const std::string& args, const std::string& input = "", int expected = 0) {
        std::string command = std::string(RV5ADMIN_PATH) + " " + args;
        if (!input.empty()) command = "printf '%s\\n' '" + input + "' | " + command;
        int status = -1;
        std::string output = run(command, &status);
        EXPECT_EQ(status, expected) << args << "\n" << output;
        return output;
    }

    // The library's message for the communication area.
    std::string message(const RV5CA* area = nullptr) {
        char text[4862];
        int length = api().rv5MsgText(text, sizeof text, 0, RV5_MSG_FILE, const_cast<RV5CA*>(area ? area : &ca));
        return std::string(text, length > 0 ? static_cast<size_t>(length) : 0);
    }

    // A whole or table-space backup through the conversation: the first call and continue calls.
    int backup(const char* alias, uint32_t options, std::vector<std::string> spaces = {}, uint32_t sessions = 1,
               std::string* timestamp = nullptr, uint32_t* sizeMB = nullptr) {
        std::vector<char*> names;
        for (auto& s : spaces) names.push_back(&s[0]);
        RV5NameList list{static_cast<uint32_t>(names.size()), names.data()};
        RV5BackupParam param;
        memset(&param, 0, sizeof param);
        param.alias = const_cast<char*>(alias);
        param.spaces = spaces.empty() ? nullptr : &list;
        param.media.locationCount = sessions;
        param.media.locationType = RV5_MEDIA_STORAGE;
        param.options = options;
        param.callerAction = RV5_ACTION_START;
        int rc = api().rv5Backup(RV5_VERSION, &param, &ca);
        while (rc > 0) {
            param.callerAction = RV5_ACTION_CONTINUE;
            rc = api().rv5Backup(RV5_VERSION, &param, &ca);
        }
        if (timestamp) *timestamp = param.timestamp;
        if (sizeMB) *sizeMB = param.sizeMB;
        return rc;
    }

    struct Restore {
        std::string source = "KYVDB", target, timestamp, path, newLogPath, logTarget, redirect;
        std::vector<std::string> spaces;
        uint32_t options = RV5_RESTORE_DB;
        uint32_t action = RV5_ACTION_START;
    };

    // One call of the restore conversation.
    int restoreCall(Restore& r) {
        std::vector<char*> names;
        for (auto& s : r.spaces) names.push_back(&s[0]);
        RV5NameList list{static_cast<uint32_t>(names.size()), names.data()};
        RV5RestoreParam param;
        memset(&param, 0, sizeof param);
        param.sourceAlias = &r.source[0];
        param.targetAlias = r.target.empty() ? nullptr : &r.target[0];
        param.timestamp = r.timestamp.empty() ? nullptr : &r.timestamp[0];
        param.targetPath = &r.path[0];
        param.spaces = r.spaces.empty() ? nullptr : &list;
        param.media.locationCount = 1;
        param.media.locationType = RV5_MEDIA_STORAGE;
        param.newLogPath = r.newLogPath.empty() ? nullptr : &r.newLogPath[0];
        param.logTarget = r.logTarget.empty() ? nullptr : &r.logTarget[0];
        param.callerAction = r.action;
        param.options = r.options;
        return api().rv5Restore(RV5_VERSION, &param, &ca);
    }

    // Gives every unusable container of a container-managed space a path below `redirect`, as
    // the agent does; returns the first failure.
    int redefine(const std::string& redirect) {
        uint32_t count = 0;
        RV5TbspInfo* spaces = nullptr;
        int rc = api().rv5TbspQuery(&ca, &count, &spaces, RV5_TBSP_QUERY_WAITING1, RV5_TBSP_QUERY_WAITING2);
        if (rc < 0) return rc;
        for (uint32_t index = 0; index < count && rc >= 0; ++index) {
            uint32_t n = 0;
            RV5ContInfo* containers = nullptr;
            rc = api().rv5ContQuery(&ca, spaces[index].id, &n, &containers);
            if (rc < 0) break;
            bool changed = false;
            for (uint32_t c = 0; c < n; ++c) {
                if (containers[c].usable || !(spaces[index].flags & RV5_TBSP_CONTAINERS)) continue;
                std::string old = containers[c].path;
                std::string fresh = redirect + "/" + old.substr(old.rfind('/') + 1);
                snprintf(containers[c].path, sizeof containers[c].path, "%s", fresh.c_str());
                changed = true;
            }
            if (changed) rc = api().rv5ContSet(&ca, RV5_CONTSET_REPLACE, spaces[index].id, n, containers);
            RV5CA freeArea;
            api().rv5MemFree(&freeArea, containers);
        }
        RV5CA freeArea;
        api().rv5MemFree(&freeArea, spaces);
        return rc;
    }

    // The whole restore conversation into a target with containers redirected below `redirect`.
    int restoreRedirected(Restore r) {
        r.action = RV5_ACTION_START_REDIRECT;
        int rc = restoreCall(r);
        if (rc != RV5_RC_CONTAINERS_NEEDED) return rc;
        rc = redefine(r.redirect);
        if (rc < 0) return rc;
        r.action = RV5_ACTION_CONTINUE;
        return restoreCall(r);
    }

    int rollforward(const char* alias, uint32_t action, const std::string& stop, uint32_t flags,
                    const std::string& overflow = "", RV5RollforwardOut* out = nullptr) {
        RV5RollforwardParam param;
        memset(&param, 0, sizeof param);
        param.recordId = RV5_RF_RECORD_ID;
        param.alias = const_cast<char*>(alias);
        param.callerAction = action;
        param.stopTime = stop.empty() ? nullptr : const_cast<char*>(stop.c_str());
        param.user = const_cast<char*>("kyvuser");
        param.password = const_cast<char*>("rv5pw");
        param.overflowLogPath = overflow.empty() ? nullptr : const_cast<char*>(overflow.c_str());
        param.out = out;
        param.word11 = 1;
        param.word14 = 1;
        param.flags = flags;
        return api().rv5Rollforward(RV5_VERSION, &param, &ca);
    }

    int setConfig(const char* db, uint16_t token, const std::string& text, RV5CA* area = nullptr) {
        std::string copy = text;
        RV5CfgItem item{token, &copy[0], 0};
        RV5CfgRequest request{1, &item, RV5_CFG_DATABASE, const_cast<char*>(db)};
        return api().rv5CfgSet(RV5_VERSION, &request, area ? area : &ca);
    }

    int getConfig(const char* db, uint16_t token, std::string* text, uint32_t level = RV5_CFG_DATABASE) {
        char buffer[RV5_LOGMODE_SIZE] = {};
        RV5CfgItem item{token, buffer, 0};
        RV5CfgRequest request{1, &item, level, const_cast<char*>(db)};
        int rc = api().rv5CfgGet(RV5_VERSION, &request, &ca);
        if (text) *text = buffer;
        return rc;
    }

    // Logged changes of members, as the store's own applications make them.
    void put(const std::string& alias, const std::string& space, const std::string& rel, uint64_t kb,
             uint64_t seed = 1, uint64_t time = 0) {
        rv5d::Database db;
        ASSERT_EQ(rv5d::openDatabase(inst, alias, &db), 0);
        ASSERT_NE(db.space(space), nullptr);
        ASSERT_EQ(rv5d::putMember(db, db.space(space)->id, rel, kb * 1024, seed, time), 0);
    }
    void write(const std::string& alias, const std::string& space, const std::string& rel, uint64_t offset,
               size_t length, char byte, uint64_t time = 0) {
        rv5d::Database db;
        ASSERT_EQ(rv5d::openDatabase(inst, alias, &db), 0);
        ASSERT_NE(db.space(space), nullptr);
        rv5d::LogRecord rec;
        rec.space = db.space(space)->id;
        rec.key = rel;
        rec.offset = offset;
        rec.data.assign(length, byte);
        rec.time = time;
        ASSERT_EQ(rv5d::change(db, rec), 0);
    }
    void archive(const std::string& alias) {
        rv5d::Database db;
        ASSERT_EQ(rv5d::openDatabase(inst, alias, &db), 0);
        rv5c::Failure failure;
        ASSERT_EQ(rv5c::archiveLogs(inst, db, &failure), 0);
    }

    // The member digests of a database's space.
    std::vector<rv5d::MemberDigest> digests(const std::string& alias, const std::string& space) {
        std::vector<rv5d::MemberDigest> found;
        rv5d::Database db;
        EXPECT_EQ(rv5d::openDatabase(inst, alias, &db), 0);
        EXPECT_EQ(rv5d::memberDigests(db, space, &found), 0);
        return found;
    }

    // Object rows of the store: "fs hl ll" of every object of a repository (1 backup, 0 archive).
    std::vector<std::string> storedObjects(int repository) {
        std::vector<std::string> out;
        kvs::Store* opened = nullptr;
        if (kvs::Store::open(store, false, &opened) != 0) return out;
        std::unique_ptr<kvs::Store> owner(opened);
        kvs::Stmt select(opened->db(), "SELECT fs, hl, ll FROM objects WHERE repository=? ORDER BY id");
        select.bind(1, int64_t(repository));
        while (select.step() == SQLITE_ROW) out.push_back(select.colText(0) + " " + select.colText(1) + " " + select.colText(2));
        return out;
    }

    // Runs SQL on the store's catalog (to damage or remove objects as a failing server would).
    std::vector<int64_t> objectIds(const std::string& llPattern) {
        std::vector<int64_t> ids;
        kvs::Store* opened = nullptr;
        if (kvs::Store::open(store, false, &opened) != 0) return ids;
        std::unique_ptr<kvs::Store> owner(opened);
        kvs::Stmt select(opened->db(), "SELECT id FROM objects WHERE ll LIKE ? ORDER BY id");
        select.bind(1, llPattern);
        while (select.step() == SQLITE_ROW) ids.push_back(select.colInt(0));
        return ids;
    }

    void deleteObject(int64_t id) {
        kvs::Store* opened = nullptr;
        ASSERT_EQ(kvs::Store::open(store, false, &opened), 0);
        std::unique_ptr<kvs::Store> owner(opened);
        kvs::Stmt remove(opened->db(), "DELETE FROM objects WHERE id=?");
        remove.bind(1, id);
        ASSERT_EQ(remove.step(), SQLITE_DONE);
        unlink(opened->dataPath(static_cast<uint64_t>(id)).c_str());
    }

    std::string dataPath(int64_t id) {
        kvs::Store* opened = nullptr;
        if (kvs::Store::open(store, false, &opened) != 0) return "";
        std::unique_ptr<kvs::Store> owner(opened);
        return opened->dataPath(static_cast<uint64_t>(id));
    }
};

}  // namespace rv5test
