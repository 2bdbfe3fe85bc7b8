// Fixture of the storage client layer's tests: a scratch store of the storage stand-in (a copy
// of the template store that kvadmin made at build time) with the node NODE1 (password "secret"), an options file naming it, the
// message catalog, an activity log, and the process's storage client object set up on it.
// The stand-in is loaded by bare name: the tests run with LD_LIBRARY_PATH at its folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent/clog.h"
#include "agent/linkedlist.h"
#include "agent/processobjects.h"
#include "storage/qrtapi.h"
#include "storage/qrtapiseam.h"
#include "storage/queryloop.h"
#include "testutil/messagecapture.h"
#include "testutil/runcommand.h"
#include "testutil/scratchdir.h"
#include "testutil/storagenames.h"
#include "testutil/testfiles.h"

namespace storagetest {

// One call of the test password callback.
struct PwCall {
    short reason;
    int passwordAccess;
    std::string current;
    std::string node;
};

// Scripted answers of the test password callback: each call takes the next answer (password
// text and result); with none left it answers empty and 0.
struct PwScript {
    struct Answer {
        std::string password;
        int rc;
    };
    std::deque<Answer> answers;
    std::vector<PwCall> calls;
};

inline PwScript& pwScript() {
    static PwScript script;
    return script;
}

inline int testPwCallback(short reason, int passwordAccess, char* currentPassword, char* nodeName, char* answer,
                          unsigned answerSize, char*) {
    PwScript& script = pwScript();
    script.calls.push_back({reason, passwordAccess, currentPassword ? currentPassword : "", nodeName ? nodeName : ""});
    answer[0] = '\0';
    if (script.answers.empty()) return 0;
    PwScript::Answer next = script.answers.front();
    script.answers.pop_front();
    snprintf(answer, answerSize, "%s", next.password.c_str());
    return next.rc;
}

// What the entry-point shims saw.
struct ShimCounts {
    static int& initEx() { static int count = 0; return count; }
    static int& terminate() { static int count = 0; return count; }
    static int& setUp() { static int count = 0; return count; }
    static std::vector<uint32_t>& startedHandles() { static std::vector<uint32_t> handles; return handles; }
    static std::string& lastOptions() { static std::string text; return text; }
    static std::string& lastLogDir() { static std::string text; return text; }
};

// Stands in for the pointers of qrtInitEx, qrtTerminate and qrtSetUp, counting their calls
// and keeping what they were given, and forwards to the library. Install after Setup; the
// destructor puts the library's pointers back.

class EntryShims {
public:
    EntryShims() {
        realInitEx() = QrtApiTestSeam::entryPoints().m_fnqrtInitExP;
        realTerminate() = QrtApiTestSeam::entryPoints().m_fnqrtTerminateP;
        realSetUp() = QrtApiTestSeam::entryPoints().m_fnqrtSetUpP;
        ShimCounts::initEx() = ShimCounts::terminate() = ShimCounts::setUp() = 0;
        ShimCounts::startedHandles().clear();
        QrtApiTestSeam::entryPoints().m_fnqrtInitExP = [](uint32_t* handle, qrtInitExIn_t* in, qrtInitExOut_t* out) -> int16_t {
            ShimCounts::initEx()++;
            int16_t rc = realInitEx()(handle, in, out);
            ShimCounts::lastOptions() = in->options ? in->options : "";
            if (*handle != 0) ShimCounts::startedHandles().push_back(*handle);
            return rc;
        };
        QrtApiTestSeam::entryPoints().m_fnqrtTerminateP = [](uint32_t handle) -> int16_t {
            ShimCounts::terminate()++;
            return realTerminate()(handle);
        };
        QrtApiTestSeam::entryPoints().m_fnqrtSetUpP = [](int mode, S_envSetUp* env) -> int16_t {
            ShimCounts::setUp()++;
            ShimCounts::lastLogDir() = env->dsmiLog;
            return realSetUp()(mode, env);
        };
    }
    ~EntryShims() {
        QrtApiTestSeam::entryPoints().m_fnqrtInitExP = realInitEx();
        QrtApiTestSeam::entryPoints().m_fnqrtTerminateP = realTerminate();
        QrtApiTestSeam::entryPoints().m_fnqrtSetUpP = realSetUp();
    }

private:
    static qrtInitEx_t& realInitEx() { static qrtInitEx_t fn = nullptr; return fn; }
    static qrtTerminate_t& realTerminate() { static qrtTerminate_t fn = nullptr; return fn; }
    static qrtSetUp_t& realSetUp() { static qrtSetUp_t fn = nullptr; return fn; }
};

class StorageFixture : public MessageFixture {
protected:
    ScratchDir scratch;
    std::string dir, options, store, logName;
    DQrtApiStatus status;

    // Options file lines beyond the store, node and server name.
    virtual std::string extraOptions() { return "PASSWORDACCESS PROMPT\n"; }
    // The password the storage client object is created with.
    virtual const char* initialPassword() { return "secret"; }

    void SetUp() override {
        ASSERT_EQ(startMessages(KYV_CATALOG_DIR, "wyqk.cat"), 0);
        dir = scratch.path();
        options = dir + "/qrt.opt";
        store = dir + "/store";
        logName = dir + "/kyvqrt.log";
        std::ofstream(options) << "SERVERNAME TESTSRV\nNODENAME NODE1\nSTOREDIR " << store << "\n" << extraOptions();
        std::error_code copyError;
        std::filesystem::copy(STORAGE_TEMPLATE_STORE, store, std::filesystem::copy_options::recursive, copyError);
        ASSERT_FALSE(copyError) << copyError.message();
        pwScript() = PwScript();
        logClass = new CLog();
        ASSERT_EQ(logClass->SetLogName(logName.c_str()), 0);
        gQrtApiObjP = new DQrtApiDL(dir.c_str(), "NODE1", initialPassword(), options.c_str(), testPwCallback);
        ASSERT_EQ(gQrtApiObjP->Setup(), 0) << "the stand-in libApiKV.so must be on LD_LIBRARY_PATH";
        startLibrary();
    }

    void TearDown() override {
        gQrtApiObjP->Term(&status);
        gQrtApiObjP->Cleanup();
        delete gQrtApiObjP;
        gQrtApiObjP = nullptr;
        delete logClass;
        logClass = nullptr;
        unsetenv("QRT_STANDIN_FAULTS");
        unsetenv("QRT_STANDIN_VERSION");
        MessageFixture::TearDown();
    }

    // Sets up the library's environment (again), so that faults named now are read.
    void startLibrary(const char* faults = nullptr) {
        gQrtApiObjP->Term(&status);
        if (faults != nullptr) setenv("QRT_STANDIN_FAULTS", faults, 1);
        else unsetenv("QRT_STANDIN_FAULTS");
        RC_TYPE kind = 0;
        ASSERT_EQ(gQrtApiObjP->Init(&status, &kind), 0);
    }

    std::string admin(const std::string& args) {
        int exitStatus = -1;
        std::string output = runCommand(std::string(KV_ADMIN_PATH) + " " + args, &exitStatus);
        EXPECT_EQ(exitStatus, 0) << output;
        return output;
    }

    // The server activity log: one entry per event, "<node>\t<severity>\t<id>\t<text>".
    std::vector<std::string> serverEvents() {
        std::vector<std::string> events;
        std::string output = admin("events " + store);
        std::istringstream lines(output);
        std::string line;
        while (std::getline(lines, line)) {
            std::vector<std::string> fields;
            size_t start = 0;
            for (size_t tab = line.find('\t'); fields.size() < 5 && tab != std::string::npos; tab = line.find('\t', start)) {
                fields.push_back(line.substr(start, tab - start));
                start = tab + 1;
            }
            fields.push_back(line.substr(start));
            if (fields.size() >= 6 && !fields[0].empty() && isdigit(static_cast<unsigned char>(fields[0][0])))
                events.push_back(fields[2] + "\t" + fields[3] + "\t" + fields[4] + "\t" + fields[5]);
            else if (!events.empty())
                events.back() += "\n" + line;
        }
        return events;
    }
    // The same events without the node: "<severity>\t<id>\t<text>".
    std::vector<std::string> events() {
        std::vector<std::string> found;
        for (const std::string& event : serverEvents()) {
            const size_t node = event.find('\t');
            found.push_back(node == std::string::npos ? event : event.substr(node + 1));
        }
        return found;
    }

    // The storage client's text for a code, as the library gives it.
    std::string storageText(int code, uint32_t handle = 0) {
        char text[1024];
        EXPECT_EQ(gQrtApiObjP->AgtQrtRCMsg(&status, handle, static_cast<short>(code), text, sizeof text, nullptr), 0);
        return text;
    }

    // Logs on with an explicit node and password through the full form; returns the code.
    int logon(const char* password, uint32_t* handle, const char* newPassword = nullptr,
              ApiSessInfo* sessInfo = nullptr) {
        return gQrtApiObjP->Logon(&status, sessInfo, handle, "NODE1", nullptr, nullptr, password, newPassword,
                                  options.c_str(), testPwCallback);
    }
};

}  // namespace storagetest

namespace storagetest {

// A fixture with one logged-on session and helpers that store backup objects through the
// wrappers.
class SessionFixture : public StorageFixture {
protected:
    uint32_t handle = 0;
    char msgBuffer[kQrtMsgBufferSize] = {};

    void SetUp() override {
        StorageFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(logon("secret", &handle), 0);
    }
    void TearDown() override {
        if (handle != 0) gQrtApiObjP->Logoff(&status, handle);
        unsetenv("QRT_STANDIN_NOW");
        StorageFixture::TearDown();
    }

    // Logs on again after the library was set up anew.
    void restart(const char* faults) {
        gQrtApiObjP->Logoff(&status, handle);
        handle = 0;
        startLibrary(faults);
        ASSERT_EQ(logon("secret", &handle), 0);
    }

    int registerSpace(const char* fs, const char* type = "KyvoraData") {
        S_regFSData reg;
        memset(&reg, 0, sizeof reg);
        reg.stVersion = QRT_REGFSDATA_VERSION;
        reg.fsName = const_cast<char*>(fs);
        reg.fsType = const_cast<char*>(type);
        return gQrtApiObjP->dqrtRegisterFS(&status, handle, &reg);
    }

    // Sends one object (header and data) in the open transaction, with infoLength bytes of
    // object information when info is given.
    int sendObject(S_qrtObjName name, const std::string& data, const unsigned char* info = nullptr,
                   uint16_t infoLength = 0) {
        mcBindKey key;
        memset(&key, 0, sizeof key);
        key.stVersion = QRT_MCBINDKEY_VERSION;
        int rc = gQrtApiObjP->dqrtBindMC(&status, handle, &name, QRT_SEND_BACKUP, &key);
        if (rc != 0) return rc;
        ObjAttr attr;
        memset(&attr, 0, sizeof attr);
        attr.stVersion = QRT_OBJATTR_VERSION;
        attr.sizeEstimate = dsStruct64_t{0, static_cast<uint32_t>(data.size())};
        attr.objInfoLength = info != nullptr ? infoLength : 0;
        attr.objInfo = reinterpret_cast<char*>(const_cast<unsigned char*>(info));
        rc = gQrtApiObjP->dqrtSendObj(&status, handle, QRT_SEND_BACKUP, nullptr, &name, &attr, nullptr);
        if (rc != 0) return rc;
        DataBlk block;
        memset(&block, 0, sizeof block);
        block.stVersion = QRT_DATABLK_VERSION;
        block.bufferLen = static_cast<uint32_t>(data.size());
        block.bufferPtr = const_cast<char*>(data.data());
        if (!data.empty()) rc = gQrtApiObjP->dqrtSendData(&status, handle, &block);
        if (rc != 0) return rc;
        return gQrtApiObjP->dqrtEndSendObj(&status, handle);
    }

    // Runs sends() (which returns 0 or a code) in one transaction, at the time `now` when it is
    // given; commits when it gave 0, else aborts. The first failure is returned.
    template <typename Sends>
    int inTransaction(time_t now, Sends sends) {
        if (now != 0) setenv("QRT_STANDIN_NOW", std::to_string(static_cast<long long>(now)).c_str(), 1);
        int rc = gQrtApiObjP->dqrtBeginTxn(&status, handle);
        if (rc == 0) rc = sends();
        unsigned short reason = 0;
        int endRc = gQrtApiObjP->dqrtEndTxn(&status, handle, rc == 0 ? QRT_VOTE_COMMIT : QRT_VOTE_ABORT, &reason);
        return rc != 0 ? rc : endRc;
    }

    // Backs the objects up in one committed transaction, at the time `now` when it is given.
    int backup(const std::vector<S_qrtObjName>& names, time_t now = 0) {
        return inTransaction(now, [&]() {
            int rc = 0;
            for (size_t nameIdx = 0; rc == 0 && nameIdx < names.size(); ++nameIdx)
                rc = sendObject(names[nameIdx], "data of " + std::string(names[nameIdx].ll));
            return rc;
        });
    }

    // The backup query record for name (kept by the caller) in the given state, any owner.
    static qryBackupData backupQuery(S_qrtObjName* name, uint8_t state) {
        qryBackupData query;
        memset(&query, 0, sizeof query);
        query.stVersion = QRT_QRYBACKUP_VERSION;
        query.objName = name;
        query.owner = const_cast<char*>("");
        query.objState = state;
        return query;
    }

    // Every backup version of a name (any state), through the wrappers.
    std::vector<S_qryRespBackupData> versions(S_qrtObjName name, uint8_t state = QRT_STATE_ANY) {
        std::vector<S_qryRespBackupData> found;
        qryBackupData query = backupQuery(&name, state);
        S_qryRespBackupData response;
        QrtQueryOutcome outcome = qrtRunQuery(&status, handle, QRT_QUERY_BACKUP, &query, response,
                                              QRT_QRYRESPBACKUP_VERSION, nullptr, [&](int rc, uint32_t bytesUsed) {
                                                  if (rc == QRT_RC_MORE_DATA && bytesUsed != 0)
                                                      found.push_back(response);
                                                  return rc == QRT_RC_MORE_DATA;
                                              });
        if (outcome.beginAnswer == 0) {
            EXPECT_EQ(outcome.endAnswer, 0);
        }
        return found;
    }
};

template <typename T>
std::vector<T> toVector(CLinkedList<T>& list) {
    std::vector<T> items;
    for (T* item = list.getFirst(); item != nullptr; item = list.getNext(item)) items.push_back(*item);
    return items;
}

}  // namespace storagetest
