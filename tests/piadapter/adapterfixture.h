// Fixture of the request adapter's tests: the engine's scratch installation (testutil/
// enginetree.h) with storage options of PASSWORDACCESS GENERATE, a fresh session table, and
// helpers that drive one adapter session through the host's records as the service does. The
// adapter loads the real libWyqKYV.so by its bare name; the stand-ins are loaded by the engine.
// A recording host callback keeps every status record it is handed.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/ut/bounded.h"
#include "pihost.h"
#include "piadapter/piadapter.h"
#include "piadapter/pisessions.h"
#include "testutil/enginetree.h"

namespace adaptertest {

// One status record as the host's callback saw it.
struct SeenStatus {
    uint32_t operation;
    uint32_t type;
    uint32_t hostContext;
    std::string objectName;
    uint32_t count1;
    uint32_t count2;
    uint64_t bytesDone;
    uint64_t bytesTotal;
    uint64_t objectSize;
    int32_t rc;
    std::string message;
};

// What the recording callback saw, and when it answers with a cancel.
struct HostRecorder {
    std::mutex mutex;
    std::vector<SeenStatus> seen;
    int cancelAtType = -1;  // status type whose first delivery is answered with bCancel 1
    bool cancelled = false;
};
inline HostRecorder& recorder() {
    static HostRecorder instance;
    return instance;
}

inline uint64_t join64(uint32_t high, uint32_t low) { return (static_cast<uint64_t>(high) << 32) | low; }

inline void recordingCallback(piKyvCallBackIn* in, piKyvCallBackOut* out) {
    HostRecorder& host = recorder();
    std::lock_guard<std::mutex> lock(host.mutex);
    host.seen.push_back({in->operation, in->statusType, in->hostContext, in->objectName ? in->objectName : "",
                         in->count1, in->count2, join64(in->bytesDoneHi, in->bytesDoneLo),
                         join64(in->bytesTotalHi, in->bytesTotalLo), join64(in->objectSizeHi, in->objectSizeLo),
                         in->statusRc, in->messageText ? in->messageText : ""});
    if (!host.cancelled && static_cast<int>(in->statusType) == host.cancelAtType) {
        host.cancelled = true;
        out->bCancel = 1;
    }
}

// A host name stack over a vector of names (pushed in order; the top is the last).
struct NameStack {
    std::vector<nameString_t> names;
    piKyvNameStack_t stack{};
    explicit NameStack(const std::vector<std::string>& pushed) {
        for (const std::string& name : pushed) {
            nameString_t entry{};
            utCopy(entry.name, sizeof entry.name, name.c_str());
            names.push_back(entry);
        }
        stack.capacity = static_cast<uint32_t>(names.size());
        stack.count = static_cast<int32_t>(names.size());
        stack.items = names.data();
    }
};

// The host's get-next buffers, all present.
struct NextBuffers {
    piKyvSessInfo_t sessInfo{};
    piKyvApiVersion_t apiVersion{};
    piKyvServerInfo_t serverInfo{};
    piKyvDbRecord_t dbRecord{};
    kyvqryRespBackupData qryRecord{};
    piKyvRv5Info_t rv5Info{};
    piKyvGetNextQObjOut_t out{};
    NextBuffers() {
        out.sessInfoP = &sessInfo;
        out.apiVersionP = &apiVersion;
        out.serverInfoP = &serverInfo;
        out.dbRecordP = &dbRecord;
        out.qryRecordP = &qryRecord;
        out.rv5InfoP = &rv5Info;
    }
};

// One object a whole query returned.
struct QueryObject {
    piKyvServerInfo_t serverInfo;
    piKyvDbRecord_t dbRecord;
    kyvqryRespBackupData qryRecord;
    piKyvRv5Info_t rv5Info;
};

// Options of one query.
struct QuerySpec {
    uint32_t type = 0;
    std::vector<std::string> names;
    const char* server = nullptr;
    uint32_t logFilter = 1;
    uint32_t dbQueryType = 2;
    uint32_t inactive = 0;
    uint32_t subDir = 0;
};

// Options of one receive call.
struct RecvSpec {
    uint32_t action = 0;
    const kyvqryRespBackupData* record = nullptr;
    const char* dbName = nullptr;
    const char* intoPath = nullptr;
    uint32_t activate = 0;
    uint32_t applyLogs = 0;
    uint32_t replace = 0;
    uint32_t lastCall = 1;
    uint16_t version = 1;
    dsDate_t pointInTime{};
    const char* rv5AltDbName = nullptr;
    const char* rv5IntoPath = nullptr;
    uint32_t inPlace = 0;
};

class AdapterFixture : public enginetest::EngineTreeFixture {
public:
    static constexpr uint32_t kHostContext = 0x5EED1234;
    uint32_t handle = 0;
    char msgBuffer[8192] = {};
    std::string programName;
    uint32_t lastSendRc = 0xFFFF;
    uint32_t lastRecvRc = 0xFFFF;

    std::string extraStorageOptions() override { return "PASSWORDACCESS GENERATE\n"; }

    void SetUp() override {
        EngineTreeFixture::SetUp();
        if (HasFatalFailure()) return;
        // The engine stays loaded for the whole process, as the service holds it.
        static void* engineKeeper = dlopen(kPiKyvEngineLibrary, RTLD_NOW);
        ASSERT_NE(engineKeeper, nullptr) << dlerror();
        engine = engineKeeper;
        piKyvglobalObjP = new piKyvGlobalObj();
        ASSERT_EQ(piKyvglobalObjP->Init(), 0);
        programName = scratch.write("kyvswitchTEST", "");
        std::lock_guard<std::mutex> lock(recorder().mutex);
        recorder().seen.clear();
        recorder().cancelAtType = -1;
        recorder().cancelled = false;
    }

    void TearDown() override {
        if (sessionLive) {
            piKyvCloseIn_t closeIn{1, handle};
            piKyvCloseOut_t closeOut{};
            if (sessionOpen) (void)piKyvClose(&closeIn, &closeOut);
            piKyvTermIn_t termIn{1, handle};
            piKyvTermOut_t termOut{};
            (void)piKyvTerm(&termIn, &termOut);
        }
        delete piKyvglobalObjP;
        piKyvglobalObjP = nullptr;
        EngineTreeFixture::TearDown();
    }

    // piKyvInit with the fixture's preferences file; the session becomes the fixture's.
    int init(const std::string& configFile = "") {
        piKyvInitIn_t in{};
        in.stVersion = 1;
        in.hostContext = kHostContext;
        utCopy(in.configFile, sizeof in.configFile, (configFile.empty() ? prefs : configFile).c_str());
        utCopy(in.serviceDir, sizeof in.serviceDir, scratch.path().c_str());
        in.msgBuffer = msgBuffer;
        piKyvInitOut_t out{};
        const int rc = piKyvInit(&in, &out);
        handle = out.sessionHandle;
        sessionLive = true;
        return rc;
    }
    int open() {
        piKyvOpenIn_t in{};
        in.stVersion = 1;
        in.sessionHandle = handle;
        utCopy(in.programName, sizeof in.programName, programName.c_str());
        in.msgBuffer = msgBuffer;
        piKyvOpenOut_t out{};
        const int rc = piKyvOpen(&in, &out);
        sessionOpen = true;
        return rc;
    }
    int close() {
        piKyvCloseIn_t in{1, handle};
        piKyvCloseOut_t out{};
        sessionOpen = false;
        return piKyvClose(&in, &out);
    }
    int term() {
        piKyvTermIn_t in{1, handle};
        piKyvTermOut_t out{};
        sessionLive = false;
        return piKyvTerm(&in, &out);
    }
    // init and open, with the node's password stored by one logon that names it.
    void startSession() {
        ASSERT_EQ(init(), 0) << msgBuffer;
        ASSERT_EQ(open(), 0) << msgBuffer;
        storePassword();
    }
    // One logon with the node's password through the storage library that the engine loaded
    // (and set up): with PASSWORDACCESS GENERATE it stores the node's password for later logons.
    void storePassword() {
        void* storage = dlopen("libApiKV.so", RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(storage, nullptr) << "the engine loaded the storage library";
        auto initEx = reinterpret_cast<qrtInitEx_t>(dlsym(storage, "qrtInitEx"));
        auto terminate = reinterpret_cast<qrtTerminate_t>(dlsym(storage, "qrtTerminate"));
        ASSERT_NE(initEx, nullptr);
        ASSERT_NE(terminate, nullptr);
        qrtApiVersionEx version{};
        version.stVersion = QRT_APIVERSIONEX_VERSION;
        version.version = 5;
        version.release = 5;
        char password[] = "secret";
        qrtInitExIn_t in{};
        in.stVersion = QRT_INITEXIN_VERSION;
        in.apiVersionExP = &version;
        in.clientPasswordP = password;
        in.configfile = storageOptions.data();
        qrtInitExOut_t out{};
        out.stVersion = QRT_INITEXOUT_VERSION;
        uint32_t storageSession = 0;
        ASSERT_EQ(initEx(&storageSession, &in, &out), 0);
        EXPECT_EQ(terminate(storageSession), 0);
        dlclose(storage);
    }
    piKyvAdapterSession* session() { return piKyvFindSession(handle); }
    optionsInfo_s& options() { return *session()->optionsP; }

    int begin(const QuerySpec& spec) {
        NameStack stack(spec.names);
        piKyvBeginQueryIn_t in{};
        in.stVersion = 1;
        in.sessionHandle = handle;
        in.queryType = spec.type;
        in.bSubDir = spec.subDir;
        in.nameStackP = spec.names.empty() ? nullptr : &stack.stack;
        in.serverName = const_cast<char*>(spec.server);
        in.logFilter = spec.logFilter;
        in.dbQueryType = spec.dbQueryType;
        in.bInactive = spec.inactive;
        in.msgBuffer = msgBuffer;
        msgBuffer[0] = '\0';
        piKyvBeginQueryOut_t out{};
        return piKyvBeginQuery(&in, &out);
    }
    int next(uint32_t type, NextBuffers& buffers) {
        piKyvGetNextQObjIn_t in{1, handle, type};
        return piKyvGetNextQObj(&in, &buffers.out);
    }
    int end(uint32_t type) {
        piKyvEndQueryIn_t in{1, handle, type};
        piKyvEndQueryOut_t out{};
        return piKyvEndQuery(&in, &out);
    }
    // begin, get-next until the code is not 0, end; the objects (the end code in *lastRc).
    std::vector<QueryObject> query(const QuerySpec& spec, int* beginRc = nullptr, int* lastRc = nullptr) {
        std::vector<QueryObject> objects;
        const int rc = begin(spec);
        if (beginRc != nullptr) *beginRc = rc;
        int nextRc = rc;
        if (rc == 0) {
            for (;;) {
                NextBuffers buffers;
                nextRc = next(spec.type, buffers);
                if (nextRc != 0) break;
                objects.push_back({buffers.serverInfo, buffers.dbRecord, buffers.qryRecord, buffers.rv5Info});
            }
        }
        if (lastRc != nullptr) *lastRc = nextRc;
        EXPECT_EQ(end(spec.type), 0);
        return objects;
    }

    int send(uint32_t action, const char* name, uint32_t lastCall, piKyvStatusFn_t callback = recordingCallback) {
        piKyvSendIn_t in{};
        in.stVersion = 1;
        in.sessionHandle = handle;
        in.actionType = action;
        in.dbName = const_cast<char*>(name);
        in.bLastCall = lastCall;
        in.msgBuffer = msgBuffer;
        msgBuffer[0] = '\0';
        piKyvSendOut_t out{};
        out.sendRc = lastSendRc = 0xFFFF;
        const int rc = piKyvSend(&in, &out, callback);
        lastSendRc = out.sendRc;
        return rc;
    }
    // One send call per name, bLastCall 1 on the last; the last call's code (each earlier
    // call's code is checked to be 0).
    int sendSeries(uint32_t action, const std::vector<std::string>& names) {
        for (size_t nameIdx = 0; nameIdx + 1 < names.size(); ++nameIdx)
            EXPECT_EQ(send(action, names[nameIdx].c_str(), 0), 0) << names[nameIdx];
        return send(action, names.back().c_str(), 1);
    }

    int recv(const RecvSpec& spec, piKyvRecvOut_t* result = nullptr) {
        piKyvRecv_t in{};
        in.stVersion = spec.version;
        in.sessionHandle = handle;
        in.actionType = spec.action;
        in.bActivate = spec.activate;
        in.bApplyLogs = spec.applyLogs;
        in.bReplace = spec.replace;
        in.dbName = const_cast<char*>(spec.dbName);
        in.intoPath = const_cast<char*>(spec.intoPath);
        in.qryRecordP = const_cast<kyvqryRespBackupData*>(spec.record);
        in.bLastCall = spec.lastCall;
        in.msgBuffer = msgBuffer;
        in.pointInTime = spec.pointInTime;
        in.rv5AltDbName = const_cast<char*>(spec.rv5AltDbName);
        in.rv5IntoPath = const_cast<char*>(spec.rv5IntoPath);
        in.bInPlace = spec.inPlace;
        msgBuffer[0] = '\0';
        piKyvRecvOut_t out{};
        out.recvRc = 0xFFFF;
        const int rc = piKyvRecv(&in, result != nullptr ? result : &out, recordingCallback);
        lastRecvRc = (result != nullptr ? result : &out)->recvRc;
        return rc;
    }

    std::vector<SeenStatus> seen(int type = -1) {
        std::lock_guard<std::mutex> lock(recorder().mutex);
        std::vector<SeenStatus> selected;
        for (const SeenStatus& status : recorder().seen)
            if (type < 0 || static_cast<int>(status.type) == type) selected.push_back(status);
        return selected;
    }
    void clearSeen() {
        std::lock_guard<std::mutex> lock(recorder().mutex);
        recorder().seen.clear();
    }

    // An engine export of the loaded library, for preparing state the adapter has no call for.
    template <typename Fn>
    Fn engineExport(const char* name) {
        return reinterpret_cast<Fn>(dlsym(engine, name));
    }

    std::string digest(const std::string& name) { return mailAdmin("digest '" + name + "'"); }

protected:
    void* engine = nullptr;
    bool sessionLive = false;
    bool sessionOpen = false;
};

}  // namespace adaptertest
