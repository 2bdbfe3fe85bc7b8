// Storage stand-in: what stands at a name the stand-in reads or writes by its configuration (the
// options file, a generated password's token and its temporary file, an object's data file). A
// FIFO there is refused at once and left as it is; the token's temporary file is made new, never
// written through a link or a FIFO that stands at its name.
#include "kvfixture.h"
#include "testutil/boundedcall.h"


#include <functional>

namespace kvtest {
namespace {

// A hang detector only: generous for a loaded machine; a call that waits on a FIFO never ends.
constexpr int kCallLimitMs = 60000;
const std::string kDidNotEnd = "(the call did not end)";

// What call answered, or kDidNotEnd when it has not ended within the limit.
std::string bounded(const std::function<std::string()>& call) {
    std::string text;
    return boundedCall(call, kCallLimitMs, &text) ? text : kDidNotEnd;
}

bool isFifo(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

class StandinFifoTest : public StoreTest {
protected:
    std::string extraOptions() override { return "PASSWORDACCESS GENERATE\nPASSWORDDIR " + dir + "\n"; }

    // The code and the text of the last code a call answered: "<rc> <text>".
    static std::string codeAndText(int16_t rc) {
        char text[QRT_MSG_TEXT_SIZE] = "";
        api().qrtRCMsg(0, rc, text);
        return std::to_string(rc) + " " + text;
    }
    // The token file of NODE1, made by a logon with its password.
    std::string tokenFile() {
        uint32_t handle = 0;
        EXPECT_EQ(logon("NODE1", "secret", &handle), 0);
        api().qrtTerminate(handle);
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().extension() == ".kvpw") return entry.path();
        return "";
    }
    // The data file of a new object of 1000 bytes.
    std::string dataFile(uint64_t* id) {
        uint32_t handle = session();
        EXPECT_EQ(registerFs(handle, "/srv1"), 0);
        EXPECT_EQ(backup(handle, {{objName("/srv1", "/db", "/a"), pattern(1000, 3)}}), 0);
        int16_t beginRc = -1;
        auto found = backups(handle, objName("/srv1", "/db", "/a"), QRT_STATE_ACTIVE, &beginRc);
        api().qrtTerminate(handle);
        EXPECT_EQ(found.size(), 1u);
        *id = found.empty() ? 0 : idOf(found[0]);
        char name[40];
        snprintf(name, sizeof name, "/objects/%016llx.dat", static_cast<unsigned long long>(*id));
        return store + name;
    }
};

// Each call, with a FIFO where it reads a file, answers without waiting, refuses the FIFO and
// leaves it as it is.
TEST_F(StandinFifoTest, AFifoWhereAFileIsReadIsRefusedAtOnce) {
    const std::string token = tokenFile();
    ASSERT_FALSE(token.empty());
    uint64_t id = 0;
    const std::string data = dataFile(&id);
    const struct Row {
        const char* what;
        std::string fifo;
        std::function<std::string()> call;
        std::string answer;
    } rows[] = {
        {"the options file", options,
         [&] {
             uint32_t handle = 0;
             const std::string atLogon = codeAndText(logon("NODE1", "secret", &handle));
             optStruct opt;
             return atLogon + "|" + codeAndText(api().qrtQueryCliOptions(&opt));
         },
         "2115 KVS2115E The options file " + options + " cannot be read: it is not a regular file.|2115 KVS2115E "
         "The options file " + options + " cannot be read: it is not a regular file."},
        {"the token of a generated password", token,
         [&] {
             uint32_t handle = 0;
             return std::to_string(logon("NODE1", "", &handle));
         },
         std::to_string(QRT_RC_AUTH_FAILURE)},
        {"an object's data file", data,
         [&] {
             uint32_t handle = 0;
             if (logon("NODE1", "secret", &handle) != 0) return std::string("no logon");
             dsStruct64_t objId = kvs::to64(id);
             qrtGetList list{QRT_GETLIST_VERSION, 1, &objId, nullptr};
             if (api().qrtBeginGetData(handle, 0, QRT_GET_BACKUP, &list) != 0) return std::string("no get");
             char buffer[4096];
             DataBlk block{QRT_DATABLK_VERSION, sizeof buffer, 0, buffer};
             return std::to_string(api().qrtGetObj(handle, &objId, &block));
         },
         std::to_string(QRT_RC_STORE_IO)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string kept = row.fifo + ".kept";
        ASSERT_EQ(rename(row.fifo.c_str(), kept.c_str()), 0);
        ASSERT_EQ(mkfifo(row.fifo.c_str(), 0600), 0);
        EXPECT_EQ(bounded(row.call), row.answer);
        EXPECT_TRUE(isFifo(row.fifo)) << "the FIFO is left as it is";
        ASSERT_EQ(rename(kept.c_str(), row.fifo.c_str()), 0);
    }
}

// A logon with the password writes a fresh token through a temporary file of its own: a hard
// link to another file, a symbolic link or a FIFO that stands at the temporary file's name is
// neither followed nor written nor waited on, and the logon still works.
TEST_F(StandinFifoTest, TheTokensTemporaryFileIsMadeNew) {
    const std::string token = tokenFile();
    ASSERT_FALSE(token.empty());
    const std::string victim = dir + "/victim";
    const struct Row {
        const char* what;
        std::function<void(const std::string& temp)> plant;
    } rows[] = {
        {"a hard link to another file", [&](const std::string& temp) { ASSERT_EQ(link(victim.c_str(), temp.c_str()), 0); }},
        {"a symbolic link", [&](const std::string& temp) { ASSERT_EQ(symlink(victim.c_str(), temp.c_str()), 0); }},
        {"a FIFO", [&](const std::string& temp) { ASSERT_EQ(mkfifo(temp.c_str(), 0600), 0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        writeFile(victim, "not the token's\n");
        // The child's temporary file: named by its own process id.
        const std::string answer = bounded([&] {
            const std::string temp = token + ".tmp" + std::to_string(getpid());
            row.plant(temp);
            uint32_t handle = 0;
            const int16_t rc = logon("NODE1", "secret", &handle);
            struct stat st;
            const bool left = lstat(temp.c_str(), &st) == 0;
            unlink(temp.c_str());
            return std::to_string(rc) + (left ? " left" : " gone");
        });
        EXPECT_EQ(answer, "0 left") << "the logon works and what stood there stays";
        EXPECT_EQ(readFile(victim), "not the token's\n");
        uint32_t handle = 0;
        EXPECT_EQ(logon("NODE1", "", &handle), 0) << "the token of the last refresh still logs on";
        api().qrtTerminate(handle);
    }
}

}  // namespace
}  // namespace kvtest
