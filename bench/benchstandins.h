// Benchmarks: a storage stand-in store with node NODE1 (password "secret") and a logged-on
// session, the file spaces of a mail server registered, and the mail stand-in loaded on its
// data directory with its runtime initialised, as the engine has them when a request runs.
// Header only; a bench program that links the product's libraries includes it once.
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "agent/clog.h"
#include "agent/processobjects.h"
#include "benchutil.h"
#include "common/ut/bounded.h"
#include "formats/objnames.h"
#include "mailapi/kyvapi.h"
#include "storage/objutil.h"
#include "storage/qrtapi.h"
#include "storage/queryloop.h"

namespace benchutil {

struct StandInSession {
    DQrtApiStatus status;
    DKyvApiStatus mailStatus;
    ApiSessInfo sessInfo{};
    uint32_t handle = 0;
};

// In dir: the store (kvadmin at kvAdmin), the options file, the activity log; the storage
// client loaded and logged on; each file space of fileSpaces registered; the mail stand-in
// loaded on dataDir (already made by telvadmin) for program, its runtime initialised.
// 0, or 1 after a failure line.
inline int startStandIns(const std::string& dir, const std::string& dataDir, const char* kvAdmin, const char* program,
                         std::initializer_list<const char*> fileSpaces, StandInSession& session) {
    const std::string store = dir + "/store", options = dir + "/qrt.opt";
    if (shell(std::string(kvAdmin) + " create '" + store + "'") != 0 ||
        shell(std::string(kvAdmin) + " addnode '" + store + "' NODE1 secret") != 0)
        return fail("kvadmin", 0);
    std::ofstream(options) << "SERVERNAME BENCH\nNODENAME NODE1\nSTOREDIR " << store << "\n";

    logClass = new CLog();
    logClass->SetLogName((dir + "/kyvqrt.log").c_str());
    gQrtApiObjP = new DQrtApiDL(dir.c_str(), "NODE1", "secret", options.c_str(), nullptr);
    if (int rc = gQrtApiObjP->Setup()) return fail("load libApiKV.so (is it on LD_LIBRARY_PATH?)", rc);
    RC_TYPE kind = 0;
    if (int rc = gQrtApiObjP->Init(&session.status, &kind)) return fail("storage init", rc);
    if (int rc = gQrtApiObjP->Logon(&session.status, &session.sessInfo, &session.handle, "NODE1", nullptr, nullptr,
                                    "secret", nullptr, options.c_str(), nullptr))
        return fail("logon", rc);
    for (const char* fs : fileSpaces) {
        S_regFSData reg;
        memset(&reg, 0, sizeof reg);
        reg.stVersion = QRT_REGFSDATA_VERSION;
        reg.fsName = const_cast<char*>(fs);
        reg.fsType = const_cast<char*>(getFsType());
        if (int rc = gQrtApiObjP->dqrtRegisterFS(&session.status, session.handle, &reg)) return fail("register", rc);
    }

    static char programName[64];
    utCopy(programName, sizeof programName, program);
    static char* args[] = {programName, nullptr};
    KyvoraApiInfo_t info{};
    info.argc = 1;
    info.argv = args;
    utCopy(info.dataDirectory, sizeof info.dataDirectory, dataDir.c_str());
    if (int rc = SetupKyvoraApiObjects(&session.mailStatus, &info))
        return fail("load libtelva.so (is it on LD_LIBRARY_PATH?)", rc);
    if (int rc = gKyvApiObjP->Init(&session.mailStatus, nullptr)) return fail("mail init", rc);
    return 0;
}

// The active backup versions of an object name (fs, hl and ll; patterns allowed), in the
// storage server's order.
inline std::vector<S_qryRespBackupData> activeVersions(StandInSession& session, const char* fs, const char* hl,
                                                       const char* ll) {
    S_qrtObjName name = storageObjectName(fs, hl, ll, QRT_OBJ_FILE);
    qryBackupData request = backupQueryOf(name, const_cast<char*>(""), QRT_STATE_ACTIVE);
    S_qryRespBackupData response;
    std::vector<S_qryRespBackupData> found;
    qrtRunQuery(&session.status, session.handle, QRT_QUERY_BACKUP, &request, response, QRT_QRYRESPBACKUP_VERSION,
                nullptr, [&](int rc, uint32_t bytesUsed) {
                    if (rc == QRT_RC_MORE_DATA && bytesUsed != 0) found.push_back(response);
                    return rc == QRT_RC_MORE_DATA;
                });
    return found;
}

}  // namespace benchutil
