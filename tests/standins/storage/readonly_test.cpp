// Storage stand-in: a store that the process may read but not write (its catalog, or its folder,
// where the catalog's log files go). It is listed and restored from as before; every write is
// refused, and the text of the refusal names the store folder and the system's reason. Run as an
// unprivileged user (root writes through any mode).
#include "kvfixture.h"
#include "testutil/unprivileged.h"

#include <fstream>
#include <functional>
#include <sstream>

namespace kvtest {
namespace {

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class ReadOnlyStoreTest : public StoreTest {
protected:
    // Gives the scratch folder and all in it to the unprivileged user the children run as.
    void giveAway() {
        if (geteuid() != 0) return;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
            ASSERT_EQ(lchown(entry.path().c_str(), kUnprivilegedId, kUnprivilegedId), 0) << entry.path();
        ASSERT_EQ(chown(dir.c_str(), kUnprivilegedId, kUnprivilegedId), 0);
    }
    // The text of a code on the session handle.
    static std::string textOf(uint32_t handle, int code) {
        char text[QRT_MSG_TEXT_SIZE] = "";
        api().qrtRCMsg(handle, static_cast<int16_t>(code), text);
        return text;
    }
    // The code of a call and the text of a code on the session handle: "<rc> <text>".
    static std::string answer(int16_t rc, uint32_t handle, int code) {
        return std::to_string(rc) + " " + textOf(handle, code);
    }
    // Backs up /srv1/db/a (its bytes `bytes`) as the test's own user; the object's id.
    uint64_t backedUp(const std::string& bytes) {
        uint32_t handle = session();
        EXPECT_EQ(registerFs(handle, "/srv1"), 0);
        EXPECT_EQ(backup(handle, {{objName("/srv1", "/db", "/a"), bytes}}), 0);
        int16_t beginRc = -1;
        const auto found = backups(handle, objName("/srv1", "/db", "/a"), QRT_STATE_ACTIVE, &beginRc);
        api().qrtTerminate(handle);
        return found.size() == 1 ? idOf(found[0]) : 0;
    }
};

// With its catalog or its folder read-only the store is listed (by the library and by kvadmin)
// and its object comes back whole; a file space, an event, a transaction's commit and a node of
// kvadmin's are refused with the reason, and the store is left as it was: no log file beside the
// catalog (one with the catalog's read-only mode would hold off the store's writer later), no
// data file. Made writable again, the store takes a backup at once.
TEST_F(ReadOnlyStoreTest, IsListedAndRestoredFromAndEveryWriteIsRefusedWithTheReason) {
    const std::string bytes = pattern(200000, 5);
    const uint64_t id = backedUp(bytes);
    ASSERT_NE(id, 0u);
    giveAway();
    const std::string catalog = store + "/catalog.db";
    const std::string refusal = "The store in the store folder " + store + " cannot be written: Permission denied";
    std::string expected;
    for (const std::string& line : {
             std::string("logon 0"),
             std::string("listed 1"),
             std::string("restored whole"),
             "register file space 2107 KVS2107S " + refusal + ".",
             "log event 2107 KVS2107S " + refusal + ".",
             "commit 2302 reason 2107 KVS2107S " + refusal + ".",
             "kvadmin objects " + std::to_string(id) + "\tNODE1\tbackup\t/srv1\t/db\t/a\tactive",
             "kvadmin: cannot store the node: " + refusal + " (code 2107)",
         })
        expected += line + "\n";
    const struct Row {
        const char* what;
        const char* path;
        mode_t readOnly, writable;
    } rows[] = {
        {"its catalog may only be read", "/catalog.db", 0444, 0644},
        {"its folder may only be read", "", 0555, 0700},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(chmod((store + row.path).c_str(), row.readOnly), 0);
        const std::string catalogBefore = fileBytes(catalog);
        const std::vector<std::string> storeBefore = namesIn(store), objectsBefore = namesIn(store + "/objects");
        const std::string seen = runInChildForText(
            [&]() -> std::string {
                std::ostringstream out;
                uint32_t handle = 0;
                out << "logon " << logon("NODE1", "secret", &handle) << "\n";
                int16_t beginRc = -1;
                const auto found = backups(handle, objName("/srv1", "/db", "/a"), QRT_STATE_ACTIVE, &beginRc);
                out << "listed " << found.size() << "\n";
                const std::vector<std::string> got = restore(handle, {id});
                out << "restored " << (got.size() == 1 && got[0] == bytes ? "whole" : "not whole") << "\n";
                out << "register file space " << answer(registerFs(handle, "/srv2"), handle, QRT_RC_CATALOG) << "\n";
                qrtLogExIn_t event;
                memset(&event, 0, sizeof event);
                event.message = const_cast<char*>("a message");
                qrtLogExOut_t eventOut{0};
                out << "log event " << answer(api().qrtLogEventEx(handle, &event, &eventOut), handle, QRT_RC_CATALOG)
                    << "\n";
                uint16_t reason = 0;
                const int16_t end = backup(handle, {{objName("/srv1", "/db", "/b"), pattern(5000, 6)}}, &reason);
                out << "commit " << end << " reason " << reason << " " << textOf(handle, reason) << "\n";
                api().qrtTerminate(handle);
                std::string listing = admin("objects " + store);
                // The object's id, state and names (the dates and sizes vary).
                size_t cut = 0;
                for (int field = 0; field < 7 && cut != std::string::npos; ++field) cut = listing.find('\t', cut + 1);
                out << "kvadmin objects " << listing.substr(0, cut) << "\n";
                out << admin("addnode " + store + " OTHER pw");
                return out.str();
            },
            true);
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(fileBytes(catalog), catalogBefore);
        EXPECT_EQ(namesIn(store), storeBefore) << "nothing is made beside the catalog";
        EXPECT_EQ(namesIn(store + "/objects"), objectsBefore) << "no data file of the refused commit stays";
        ASSERT_EQ(chmod((store + row.path).c_str(), row.writable), 0);
    }
    const std::string writable = runInChildForText(
        [&]() -> std::string {
            uint32_t handle = 0;
            const int16_t logonRc = logon("NODE1", "secret", &handle);
            uint16_t reason = 0;
            const int16_t end = backup(handle, {{objName("/srv1", "/db", "/b"), pattern(5000, 6)}}, &reason);
            api().qrtTerminate(handle);
            return std::to_string(logonRc) + " " + std::to_string(end) + " " + std::to_string(reason);
        },
        true);
    EXPECT_EQ(writable, "0 0 0");
}

// The catalog of a store that may only be read, in a folder whose name holds the signs of a URI
// ("?", "%", "#", a blank), is read at its own path.
TEST_F(ReadOnlyStoreTest, AStoreWhoseFolderNameHoldsUriSignsIsRead) {
    const std::string odd = dir + "/a b?c%41#d";
    kvs::Store* created = nullptr;
    ASSERT_EQ(kvs::Store::open(odd, true, &created), 0);
    std::unique_ptr<kvs::Store> owner(created);
    ASSERT_EQ(created->addNode("NODE1", "secret"), 0);
    owner.reset();
    giveAway();
    ASSERT_EQ(chmod(odd.c_str(), 0555), 0);
    const std::string seen = runInChildForText([&] { return admin("addnode '" + odd + "' NODE1 pw"); }, true);
    EXPECT_EQ(seen, "kvadmin: the node exists already (code 2062)\n");
    ASSERT_EQ(chmod(odd.c_str(), 0700), 0);
}

class ReadOnlyGeneratedPasswordTest : public ReadOnlyStoreTest {
protected:
    std::string extraOptions() override { return "PASSWORDACCESS GENERATE\nPASSWORDDIR " + dir + "\n"; }
};

// A logon with the password to a store whose catalog may only be read keeps the kept token as it
// is (the store cannot take a new one), so a later logon without a password still works.
TEST_F(ReadOnlyGeneratedPasswordTest, TheKeptPasswordStillWorksAfterALogonWithThePassword) {
    uint32_t handle = 0;
    ASSERT_EQ(logon("NODE1", "secret", &handle), 0);
    api().qrtTerminate(handle);
    giveAway();
    ASSERT_EQ(chmod((store + "/catalog.db").c_str(), 0444), 0);
    const std::string seen = runInChildForText(
        [&]() -> std::string {
            std::string codes;
            for (const char* password : {"secret", ""}) {
                uint32_t session = 0;
                codes += std::to_string(logon("NODE1", password, &session)) + " ";
                api().qrtTerminate(session);
            }
            return codes;
        },
        true);
    EXPECT_EQ(seen, "0 0 ");
}

// A data file that the process may not read answers 2106, and the text names the file and the
// system's reason.
TEST_F(ReadOnlyStoreTest, ADataFileThatCannotBeReadIsNamedWithTheReason) {
    const uint64_t id = backedUp(pattern(3000, 7));
    ASSERT_NE(id, 0u);
    giveAway();
    char name[40];
    snprintf(name, sizeof name, "/objects/%016llx.dat", static_cast<unsigned long long>(id));
    const std::string data = store + name;
    ASSERT_EQ(chmod(data.c_str(), 0), 0);
    const std::string seen = runInChildForText(
        [&]() -> std::string {
            uint32_t handle = 0;
            if (logon("NODE1", "secret", &handle) != 0) return "no logon";
            dsStruct64_t objId = kvs::to64(id);
            qrtGetList list;
            memset(&list, 0, sizeof list);
            list.stVersion = QRT_GETLIST_VERSION;
            list.numObjId = 1;
            list.objId = &objId;
            if (api().qrtBeginGetData(handle, 0, QRT_GET_BACKUP, &list) != 0) return "no get";
            char buffer[4096];
            DataBlk block;
            memset(&block, 0, sizeof block);
            block.stVersion = QRT_DATABLK_VERSION;
            block.bufferLen = sizeof buffer;
            block.bufferPtr = buffer;
            const std::string got = answer(api().qrtGetObj(handle, &objId, &block), handle, QRT_RC_STORE_IO);
            api().qrtTerminate(handle);
            return got;
        },
        true);
    EXPECT_EQ(seen, "2106 KVS2106S The data file " + data + " of the store could not be read: Permission denied.");
}

}  // namespace
}  // namespace kvtest
