// Stored RV5 password: the 115-byte file byte for byte, the round trip through the storage
// stand-in's key and cipher calls, damaged files, the path and key-text rules, and stores that
// never leave a damaged file: mode 0600, failed stores, two processes storing at once.
#include "rv5/rv5password.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "agent/rcmessage.h"
#include "storage/qrtapiseam.h"
#include "testutil/tracecapture.h"
#include "common/mem/pkmem.h"
#include "common/nls/nls.h"
#include "common/ut/rc.h"
#include "storage/qrtapi.h"
#include "testutil/messagecapture.h"
#include "testutil/scratchdir.h"
#include "testutil/unprivileged.h"

namespace {

// The process's storage client object on the storage stand-in (loaded by bare name through
// LD_LIBRARY_PATH); the key and cipher calls need the library loaded, nothing more.
class PasswordTest : public ::testing::Test {
protected:
    ScratchDir scratch;
    std::string configFile;
    std::string passwordFile;

    void SetUp() override {
        chmod(scratch.path().c_str(), 0777);  // the children that run as "nobody" write here too
        configFile = scratch.file("kyvqrt.cfg");
        passwordFile = scratch.file("srv1.password");
        gQrtApiObjP = new DQrtApiDL();
        ASSERT_EQ(gQrtApiObjP->Setup(), 0) << "the stand-in libApiKV.so must be on LD_LIBRARY_PATH";
    }
    void TearDown() override {
        gQrtApiObjP->Cleanup();
        delete gQrtApiObjP;
        gQrtApiObjP = nullptr;
    }

    // A store set up for server srv1 beside the scratch preferences file.
    int init(RV5Password& store, const char* node = "RV5INST", const char* user = "kyvuser") {
        return store.Init("srv1", configFile.c_str(), node, user);
    }
    int save(const char* password, const char* node = "RV5INST", const char* user = "kyvuser") {
        RV5Password store;
        int rc = init(store, node, user);
        return rc != 0 ? rc : store.setRV5password(password);
    }
    // Reads the stored password; *password gets it on success.
    int load(std::string* password, const char* node = "RV5INST", const char* user = "kyvuser") {
        RV5Password store;
        int rc = init(store, node, user);
        char* text = nullptr;
        if (rc == 0) rc = store.getRV5password(&text);
        if (rc == 0) *password = text;
        return rc;
    }
    std::string fileBytes() const { return ScratchDir::read(passwordFile); }
};

// The stand-in enciphers all 64 bytes; this one writes only the password's own bytes,
// unchanged, so the whole file is known byte for byte.
class PlainCipher {
public:
    PlainCipher() : real_(QrtApiTestSeam::entryPoints().m_fnqrtEncryptExP) {
        QrtApiTestSeam::entryPoints().m_fnqrtEncryptExP = [](unsigned int*, char* input, char* output) {
            memcpy(output, input, strlen(input));
        };
    }
    ~PlainCipher() { QrtApiTestSeam::entryPoints().m_fnqrtEncryptExP = real_; }

private:
    qrtEncryptEx_t real_;
};

TEST_F(PasswordTest, TheFileIsByteExact) {
    {
        PlainCipher plain;
        ASSERT_EQ(save("secret"), RC_OK);
    }
    std::string expected("DO NOT EDIT THE FOLLOWING CONTROL INFORMATION\n", 46);
    expected += '\0';
    expected += "\x4B\x50\xA7";
    expected += "secret";
    expected += std::string(58, '\0');
    expected += '\xA7';
    ASSERT_EQ(expected.size(), rv5pwfile::kFileSize);
    EXPECT_EQ(fileBytes(), expected);
}

// The enciphered field is what the storage client's cipher makes of the password under the
// key text user + node.
TEST_F(PasswordTest, TheKeyTextIsUserThenNode) {
    ASSERT_EQ(save("secret"), RC_OK);
    DBaseApiStatus status;
    unsigned int key = 0;
    char keyText[] = "kyvuserRV5INST";
    gQrtApiObjP->dqrtCreateDesKeyEx(&status, &key, keyText);
    char cipher[64] = {};
    char password[] = "secret";
    gQrtApiObjP->dqrtEncryptEx(&status, &key, password, cipher);
    EXPECT_EQ(fileBytes().substr(rv5pwfile::kCipherPos, rv5pwfile::kCipherSize), std::string(cipher, sizeof cipher));
    EXPECT_NE(fileBytes().substr(rv5pwfile::kCipherPos, 6), "secret");
}

TEST_F(PasswordTest, APasswordReadsBackWithTheSameUserAndNode) {
    for (const std::string& password : {std::string("secret"), std::string(64, 'p'), std::string("")}) {
        ASSERT_EQ(save(password.c_str()), RC_OK);
        std::string read;
        ASSERT_EQ(load(&read), RC_OK);
        EXPECT_EQ(read, password);
    }
    ASSERT_EQ(save("secret"), RC_OK);
    std::string other;
    EXPECT_EQ(load(&other, "RV5INST", "otheruser"), RC_OK);
    EXPECT_NE(other, "secret");
    EXPECT_EQ(load(&other, "OTHERINST", "kyvuser"), RC_OK);
    EXPECT_NE(other, "secret");
}

TEST_F(PasswordTest, ThePasswordStaysWithTheObjectUntilItReadsAgain) {
    ASSERT_EQ(save("first"), RC_OK);
    RV5Password store;
    ASSERT_EQ(init(store), RC_OK);
    char* password = nullptr;
    ASSERT_EQ(store.getRV5password(&password), RC_OK);
    EXPECT_STREQ(password, "first");
    ASSERT_EQ(save("second"), RC_OK);
    EXPECT_STREQ(password, "first");
    ASSERT_EQ(store.getRV5password(&password), RC_OK);
    EXPECT_STREQ(password, "second");
}

// Only bytes 48, 49 and 114 are checked; a short file is damaged, an empty one holds none.
TEST_F(PasswordTest, DamagedFilesRead409AndEmptyOnes423) {
    ASSERT_EQ(save("secret"), RC_OK);
    const std::string good = fileBytes();
    struct Case {
        const char* name;
        std::function<std::string(std::string)> change;
        int rc;
    } cases[] = {
        {"whole file", [](std::string f) { return f; }, RC_OK},
        {"extra bytes after byte 114", [](std::string f) { return f + "trailing bytes"; }, RC_OK},
        {"header text edited", [](std::string f) { f[3] = 'X'; f[46] = 'Y'; return f; }, RC_OK},
        {"byte 47 changed", [](std::string f) { f[47] ^= 0xFF; return f; }, RC_OK},
        {"byte 48 changed", [](std::string f) { f[48] ^= 0xFF; return f; }, RC_RV5_PW_FILE_DAMAGED},
        {"byte 49 changed", [](std::string f) { f[49] ^= 0xFF; return f; }, RC_RV5_PW_FILE_DAMAGED},
        {"byte 114 changed", [](std::string f) { f[114] ^= 0xFF; return f; }, RC_RV5_PW_FILE_DAMAGED},
        {"empty", [](std::string) { return std::string(); }, RC_NO_PASSWORD},
        {"46 bytes", [](std::string f) { return f.substr(0, 46); }, RC_RV5_PW_FILE_DAMAGED},
        {"ends inside the mark", [](std::string f) { return f.substr(0, 49); }, RC_RV5_PW_FILE_DAMAGED},
        {"ends inside the enciphered bytes", [](std::string f) { return f.substr(0, 80); }, RC_RV5_PW_FILE_DAMAGED},
        {"114 bytes", [](std::string f) { return f.substr(0, 114); }, RC_RV5_PW_FILE_DAMAGED},
    };
    for (const Case& tc : cases) {
        scratch.write("srv1.password", tc.change(good));
        std::string read;
        EXPECT_EQ(load(&read), tc.rc) << tc.name;
        if (tc.rc == RC_OK) {
            EXPECT_EQ(read, "secret") << tc.name;
        }
    }
}

TEST_F(PasswordTest, AMissingOrUnopenableFileReads423) {
    std::string read;
    EXPECT_EQ(load(&read), RC_NO_PASSWORD);
    // Read-only for the caller: the file is opened for reading and writing.
    ASSERT_EQ(save("secret"), RC_OK);
    chmod(passwordFile.c_str(), 0444);
    EXPECT_EQ(runUnprivileged([this] {
                  std::string text;
                  return load(&text) == RC_NO_PASSWORD ? 0 : 1;
              }),
              0);
}

TEST_F(PasswordTest, ThePathLiesBesideThePreferencesFile) {
    struct Case {
        const char* configFile;
        const char* kyviConfig;  // null: unset
        const char* kyviDir;
        const char* path;
    } cases[] = {
        {"/etc/x/kyvqrt.cfg", nullptr, nullptr, "/etc/x/srv1.password"},
        {"kyvqrt.cfg", nullptr, nullptr, "srv1.password"},
        {"", "/a/b/c.cfg", nullptr, "/a/b/srv1.password"},
        {nullptr, nullptr, "/opt/k", "/opt/k/srv1.password"},
    };
    for (const Case& tc : cases) {
        if (tc.kyviConfig) setenv("KYVI_CONFIG", tc.kyviConfig, 1);
        else unsetenv("KYVI_CONFIG");
        if (tc.kyviDir) setenv("KYVI_DIR", tc.kyviDir, 1);
        else unsetenv("KYVI_DIR");
        RV5Password store;
        ASSERT_EQ(store.Init("srv1", tc.configFile, "RV5INST", "kyvuser"), RC_OK) << tc.path;
        EXPECT_STREQ(store.GetPasswordFile(), tc.path);
    }
    unsetenv("KYVI_CONFIG");
    unsetenv("KYVI_DIR");
}

// Names that would overrun the path or the key text, or lead the file elsewhere, are refused.
TEST_F(PasswordTest, InitRefusesWhatDoesNotFit) {
    const std::string folder = "/" + std::string(2291, 'd') + "/";  // 2293 characters
    struct Case {
        const char* name;
        std::string server, config, node, user;
        int rc;
    } cases[] = {
        {"user and node of 263", "srv1", "/x/p.cfg", std::string(200, 'n'), std::string(63, 'u'), RC_OK},
        {"user and node of 264", "srv1", "/x/p.cfg", std::string(200, 'n'), std::string(64, 'u'), RC_INTERNAL_ERROR},
        {"path of 2303", "s", folder + "p.cfg", "N", "U", RC_OK},
        {"path of 2304", "s1", folder + "p.cfg", "N", "U", RC_INTERNAL_ERROR},
        {"preferences name of 2304", "s", std::string(2304, 'p'), "N", "U", RC_INTERNAL_ERROR},
        {"server name with a slash", "../srv1", "/x/p.cfg", "N", "U", RC_INTERNAL_ERROR},
    };
    for (const Case& tc : cases) {
        RV5Password store;
        EXPECT_EQ(store.Init(tc.server.c_str(), tc.config.c_str(), tc.node.c_str(), tc.user.c_str()), tc.rc)
            << tc.name;
        char* password = nullptr;
        if (tc.rc == RC_OK) {
            EXPECT_LE(strlen(store.GetPasswordFile()), 2303u) << tc.name;
        } else {
            EXPECT_EQ(store.getRV5password(&password), RC_INTERNAL_ERROR) << tc.name;
        }
    }
    RV5Password store;
    EXPECT_EQ(store.setRV5password("secret"), RC_INTERNAL_ERROR);  // no Init
    ASSERT_EQ(init(store), RC_OK);
    EXPECT_EQ(store.setRV5password(std::string(65, 'p').c_str()), RC_INTERNAL_ERROR);
    DQrtApiDL* storage = gQrtApiObjP;
    gQrtApiObjP = nullptr;
    RV5Password withoutStorage;
    EXPECT_EQ(init(withoutStorage), RC_INTERNAL_ERROR);
    gQrtApiObjP = storage;
}

TEST_F(PasswordTest, TheFileIsPrivate) {
    scratch.write("srv1.password", "an older file");
    chmod(passwordFile.c_str(), 0644);
    ASSERT_EQ(save("secret"), RC_OK);
    struct stat st;
    ASSERT_EQ(stat(passwordFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(fileBytes().size(), rv5pwfile::kFileSize);
}

// A store that fails leaves the previous file whole and says why.
TEST_F(PasswordTest, AFailedStoreLeavesThePreviousFile) {
    ASSERT_EQ(save("old"), RC_OK);
    const std::string before = fileBytes();
    // The folder takes no new file: the replacement cannot be made (406).
    if (geteuid() == 0) {
        ASSERT_EQ(chown(passwordFile.c_str(), kUnprivilegedId, kUnprivilegedId), 0);
    }
    chmod(scratch.path().c_str(), 0555);
    EXPECT_EQ(runUnprivileged([this] { return save("new") == RC_OPEN_WRITE_FAILED ? 0 : 1; }), 0);
    chmod(scratch.path().c_str(), 0777);
    // Files may not grow past 100 bytes: the file cannot be written whole (411).
    EXPECT_EQ(runInChild([this] {
                  signal(SIGXFSZ, SIG_IGN);
                  struct rlimit limit = {100, 100};
                  setrlimit(RLIMIT_FSIZE, &limit);
                  return save("new") == RC_FILE_WRITE_FAILED ? 0 : 1;
              }),
              0);
    EXPECT_EQ(fileBytes(), before);
    std::string read;
    ASSERT_EQ(load(&read), RC_OK);
    EXPECT_EQ(read, "old");
    // No temporary file is left behind.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"srv1.password"});
}

// Processes that store at once while another reads: every read finds a whole file.
TEST_F(PasswordTest, ConcurrentStoresNeverLeaveADamagedFile) {
    ASSERT_EQ(save("password0"), RC_OK);
    constexpr int kWriters = 3;
    constexpr int kRounds = 25;
    std::vector<pid_t> writers;
    for (int writerIdx = 1; writerIdx <= kWriters; ++writerIdx) {
        pid_t pid = fork();
        if (pid == 0) {
            const std::string password = "password" + std::to_string(writerIdx);
            for (int round = 0; round < kRounds; ++round)
                if (save(password.c_str()) != RC_OK) _exit(1);
            _exit(0);
        }
        writers.push_back(pid);
    }
    // Read until every writer has ended.
    int reads = 0, damaged = 0, unknown = 0, failedWriters = 0;
    size_t running = writers.size();
    while (running > 0) {
        std::string read;
        ++reads;
        if (load(&read) != RC_OK) ++damaged;
        else if (read.rfind("password", 0) != 0 || read.size() != 9) ++unknown;
        for (pid_t& pid : writers) {
            int status = 0;
            if (pid == 0 || waitpid(pid, &status, WNOHANG) != pid) continue;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failedWriters;
            pid = 0;
            --running;
        }
    }
    EXPECT_EQ(failedWriters, 0);
    EXPECT_EQ(damaged, 0) << "of " << reads << " reads";
    EXPECT_EQ(unknown, 0) << "of " << reads << " reads";
}

TEST_F(PasswordTest, TheTraceNeverShowsThePassword) {
    TraceCapture trace("API", TraceTables::kAgent);
    ASSERT_EQ(save("Sesame42"), RC_OK);
    std::string read;
    ASSERT_EQ(load(&read), RC_OK);
    const std::string lines = trace.text();
    EXPECT_EQ(lines.find("Sesame42"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Enter setRV5password()"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Exit getRV5password(), rc = 0"), std::string::npos) << lines;
}

// What a user reads for the codes of the channel and of the password file.
class Rv5MessageTest : public MessageFixture {};

TEST_F(Rv5MessageTest, EveryCodeHasAClearText) {
    ASSERT_EQ(startMessages(KYV_CATALOG_DIR, "wyqk.cat"), 0);
    struct Case {
        int rc;
        const char* text;
    } cases[] = {
        {RC_NO_MEMORY, "ZLD0005E There is not enough memory to complete the operation.\n"},
        {RC_INTERNAL_ERROR, "ZLD0003E An internal processing error occurred: the request was incomplete or not valid.\n"},
        {RC_OPEN_WRITE_FAILED, "ZLD0201E The file /k/srv1.password could not be opened for writing.\n"},
        {RC_FILE_WRITE_FAILED, "ZLD0203E An error occurred while the file /k/srv1.password was written.\n"},
        {RC_RV5_PW_FILE_DAMAGED, "ZLD0202E An error occurred while the file /k/srv1.password was read.\n"},
        {RC_NO_PASSWORD, "ZLD0258E No password was given, and no stored password could be read.\n"},
        {RC_RV5_PIPE_FAILED,
         "ZLD5841E The exchange with the RV5 agent failed: a request or response could not be sent or read whole, "
         "or the agent has ended.\n"},
    };
    for (const Case& tc : cases) {
        char* text = nullptr;
        ASSERT_NE(nlsprintf(text, agentRcMessage(tc.rc), "/k/srv1.password"), 0) << tc.rc;
        EXPECT_STREQ(text, tc.text) << tc.rc;
        agtFree(reinterpret_cast<void**>(&text), __FILE__, __LINE__);
    }
}

}  // namespace
