// recbench: recovers one restored mail database through N archived log extents of M MiB that
// the recovery fetches on demand from the storage stand-in (restoreDbLogs: the mail stand-in's
// recovery call asks for each extent, the restore thread gets it from the store), with
// prefetch on and off, and compares each with cp of the same extents' stored files in the same
// folder and the same process run.
// Usage: recbench [extents] [extent MiB] [folder] [rounds]. Needs the two stand-ins on the
// loader's search path (the run script sets it) and telvadmin and kvadmin (their build paths
// are compiled in).
//
// Before each timed step sync() leaves no dirty pages of an earlier step behind and the cached
// pages of every file of the folder are dropped, so every step reads its input from the disk.
// The recovery writes each fetched extent to disk before the mail stand-in reads it, and the
// stand-in deletes it after use; cp is timed alone and with its copies synced after it, and its
// copies are deleted after the step. The restored database that a recovery
// works on is restored anew (untimed) before each recovery. The order of the three steps
// rotates from round to round. Besides the wall time, the time the mail server spends waiting
// in the recovery's log callback is reported: the part of the recovery that fetching the logs
// costs, which prefetch overlaps with the mail server's replay of the previous log.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/clog.h"
#include "agent/processobjects.h"
#include "benchstandins.h"
#include "benchutil.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "datamover/backupdb.h"
#include "datamover/backuplog.h"
#include "formats/objinfo.h"
#include "formats/objnames.h"
#include "datamover/pcms.h"
#include "datamover/restoredb.h"
#include "mailapi/kyvapi.h"
#include "restore/recovery.h"
#include "storage/qrtapi.h"
#include "storage/queryloop.h"

using namespace benchutil;

namespace {

// Time the recovery spends inside its log callback (waiting for the log it asked for), summed
// over one recovery: measured by a shim on the mail stand-in's recovery entry point, which
// hands the stand-in a timing wrapper around the recovery's callback.
std::atomic<uint64_t> gCallbackNs{0};
QFBRecoverDatabases_fn gRealRecover;
TELVA_RECOVER_CB gRealCallback;

uint64_t nowNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

STATUS timedCallback(UNIVERSALDOCID* logId, uint32_t logNumber, char* path) {
    const uint64_t start = nowNs();
    const STATUS rc = gRealCallback(logId, logNumber, path);
    gCallbackNs += nowNs() - start;
    return rc;
}

void installShim() {
    gRealRecover = DKyvApi::m_fnQFBRecoverDatabasesP;
    DKyvApi::m_fnQFBRecoverDatabasesP = [](const char* names, TELVA_RECOVER_CB callback, uint32_t flags,
                                           uint16_t* failedIndex, const TSTAMP* pit) {
        gRealCallback = callback;
        return gRealRecover(names, timedCallback, flags, failedIndex, pit);
    };
}

struct Bench {
    std::string dir, dataDir, store, options, relative = "bench.qfb", dadFile, copies;
    unsigned extents = 32, extentMib = 8;
    KyvServerInfo_t server{};
    StandInSession session;
    ApiSessInfo& sessInfo = session.sessInfo;
    uint32_t& handle = session.handle;
    DQrtApiStatus& status = session.status;
    DKyvApiStatus& mailStatus = session.mailStatus;
    char dbSpace[1025] = {}, logSpace[1025] = {};
    S_qryRespBackupData version{};
    std::vector<std::string> storedExtents;  // the stored files of the archived extents
    uint64_t extentBytes = 0;

    std::string telvadmin(const std::string& args) const {
        return std::string(TELVADMIN_PATH) + " -d '" + dataDir + "' " + args;
    }

    int backupDb() {
        char relativeName[64], physical[1280];
        utCopy(relativeName, sizeof relativeName, relative.c_str());
        utCopy(physical, sizeof physical, (dataDir + "/" + relative).c_str());
        KyvDbInfo_t db;
        memset(&db, 0, sizeof db);
        db.relativeName = relativeName;
        db.physicalName = physical;
        CBackupDb run(3, 1024);
        int cancelled = 0;
        run.passRUNParameters(10, 1000, nullptr, &server, &sessInfo, 0, &db, handle, dbSpace, cancelled);
        CBackupDb* runs[] = {&run};
        char text[kDbRunTextSize] = {};
        int rc = RUNPcms(runs, 1, cancelled, text, kDbRunTextSize - 1, 5450);
        return rc != 0 ? rc : db.actionRc;
    }

    // Archives every extent the mail server hands out, as the log archiving does.
    int archive() {
        if (int rc = gKyvApiObjP->dQFBBeginArchivingLogs(&mailStatus)) return fail("begin archiving", rc);
        CBackupLog run(3, 1024);
        char path[1025];
        UNIVERSALDOCID logId;
        uint32_t number = 0;
        for (bool first = true;; first = false) {
            const int answer = first ? gKyvApiObjP->dQFBGetFirstLogToArchive(&mailStatus, &logId, &number, path)
                                     : gKyvApiObjP->dQFBGetNextLogToArchive(&mailStatus, &logId, &number, path);
            if (answer != 0 && answer != 5086) break;
            const int active = answer == 5086 ? 1 : 0;
            int cancelled = 0;
            if (int rc = run.run(1000, nullptr, &server, &sessInfo, 0, cancelled, handle, logSpace, active, number,
                                 path, logId, 0))
                return fail("archive run", rc);
            if (active) break;
            if (int rc = gKyvApiObjP->dQFBDoneArchivingLog(&mailStatus, &logId, &number)) return fail("done", rc);
        }
        return gKyvApiObjP->dQFBEndArchivingLogs(&mailStatus);
    }

    int restoreDad() {
        unlink(dadFile.c_str());
        CRestoreDb run(3, 1024);
        dsStruct64_t id = version.objId;
        qrtGetList list{QRT_GETLIST_VERSION, 1, &id, nullptr};
        if (int rc = gQrtApiObjP->dqrtBeginGetData(&status, handle, 0, QRT_GET_BACKUP, &list))
            return fail("begin get", rc);
        std::vector<char> file(dadFile.begin(), dadFile.end());
        file.push_back('\0');
        int cancelled = 0;
        const int rc = run.run(1000, nullptr, server, sessInfo, version, cancelled, handle, file.data());
        gQrtApiObjP->dqrtEndGetData(&status, handle);
        return rc != 0 ? fail("restore", rc) : 0;
    }

    int recover(int prefetch, double* seconds, double* waitSeconds) {
        if (int rc = restoreDad()) return rc;
        settle(dir);
        std::string list = dadFile;
        list.push_back('\0');
        list.push_back('\0');
        int cancelled = 0;
        double receiveSeconds = 0;
        uint64_t bytes = 0;
        uint32_t logs = 0;
        char message[2304];
        gCallbackNs = 0;
        Clock::time_point start = Clock::now();
        const int rc = restoreDbLogs(1000, nullptr, list.data(), server, nullptr, 0, sessInfo, prefetch, 0, 0, 1024, 3,
                                     cancelled, handle, receiveSeconds, bytes, logs, message);
        *seconds = secondsSince(start);
        *waitSeconds = gCallbackNs / 1e9;
        if (rc != 0) {
            fprintf(stderr, "recbench: recovery: %s\n", message);
            return fail("recovery", rc);
        }
        if (logs != extents) return fail("recovery's log count", static_cast<int>(logs));
        return 0;
    }

    // cp of the stored extents (seconds), and the same with the copies synced after it
    // (syncedSeconds): a recovery writes each extent it fetches to disk before the mail server
    // reads it.
    int copyExtents(double* seconds, double* syncedSeconds) {
        settle(dir);
        std::filesystem::create_directories(copies);
        std::string command = "cp";
        for (const std::string& file : storedExtents) command += " '" + file + "'";
        command += " '" + copies + "'";
        Clock::time_point start = Clock::now();
        int rc = shell(command);
        *seconds = secondsSince(start);
        for (const auto& entry : std::filesystem::directory_iterator(copies))
            if (rc == 0) rc = syncFile(entry.path().string());
        *syncedSeconds = secondsSince(start);
        std::error_code ignored;
        std::filesystem::remove_all(copies, ignored);
        return rc != 0 ? fail("cp", rc) : 0;
    }
};

int setUp(Bench& bench) {
    const unsigned extentKb = bench.extentMib * 1024;
    if (shell(bench.telvadmin("init --server bench --extent-kb " + std::to_string(extentKb))) != 0 ||
        shell(bench.telvadmin("create " + bench.relative + " --kb 64 --logged --seed 3")) != 0)
        return fail("telvadmin", 0);
    if (buildFsName(bench.dbSpace, "bench", FSNAME_KEY_DBS) != 0 ||
        buildFsName(bench.logSpace, "bench", FSNAME_KEY_LOGS))
        return fail("file-space names", 0);
    if (startStandIns(bench.dir, bench.dataDir, KV_ADMIN_PATH, "recbench", {bench.dbSpace, bench.logSpace},
                      bench.session) != 0)
        return 1;
    utCopy(bench.server.serverName, sizeof bench.server.serverName, "bench");
    bench.server.buildNumber = 190;
    bench.server.logStyle = 1;
    installShim();

    // The backup, then one write of almost a whole extent per extent, all archived.
    if (int rc = bench.backupDb()) return fail("backup", rc);
    const uint64_t writeBytes = static_cast<uint64_t>(extentKb) * 1024 - 4096;
    for (unsigned extentIdx = 0; extentIdx < bench.extents; ++extentIdx) {
        if (shell(bench.telvadmin("write " + bench.relative + " --offset 0 --len " + std::to_string(writeBytes) +
                                  " --seed " + std::to_string(extentIdx + 1))) != 0 ||
            shell(bench.telvadmin("log-switch")) != 0)
            return fail("telvadmin write", 0);
    }
    if (int rc = bench.archive()) return fail("archive", rc);

    const std::vector<S_qryRespBackupData> dbs =
        activeVersions(bench.session, bench.dbSpace, "", ("/" + bench.relative).c_str());
    const std::vector<S_qryRespBackupData> datas =
        activeVersions(bench.session, bench.dbSpace, "", ("/" + bench.relative + LL_DB_DATA_KEY).c_str());
    if (dbs.size() != 1 || datas.size() != 1) return fail("database backup query", 0);
    bench.version = dbs[0];
    readObjInfo(reinterpret_cast<dbObjInfo_s*>(bench.version.objInfo));
    bench.version.objId = datas[0].objId;
    bench.dadFile = bench.dataDir + "/" + bench.relative + ".dad";

    // The stored files of the full extents: the log objects that are not the active log's.
    for (const S_qryRespBackupData& log : activeVersions(bench.session, bench.logSpace, "*", "/*")) {
        const uint64_t id = (static_cast<uint64_t>(log.objId.hi) << 32) | log.objId.lo;
        char name[64];
        snprintf(name, sizeof name, "/objects/%016llx.dat", static_cast<unsigned long long>(id));
        const std::string file = bench.store + name;
        std::error_code error;
        const uint64_t size = std::filesystem::file_size(file, error);
        if (error || size < writeBytes) continue;
        bench.storedExtents.push_back(file);
        bench.extentBytes += size;
    }
    if (bench.storedExtents.size() != bench.extents)
        return fail("stored extents", static_cast<int>(bench.storedExtents.size()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    programName() = "recbench";
    Bench bench;
    bench.extents = std::max(1u, argc > 1 ? static_cast<unsigned>(strtoul(argv[1], nullptr, 10)) : 32u);
    bench.extentMib = std::max(1u, argc > 2 ? static_cast<unsigned>(strtoul(argv[2], nullptr, 10)) : 8u);
    const std::string base = argc > 3 ? argv[3] : ".";
    const size_t rounds = std::max<size_t>(7, argc > 4 ? strtoul(argv[4], nullptr, 10) : 7);
    std::string templ = std::filesystem::absolute(base).string() + "/recbenchXXXXXX";
    std::vector<char> dirName(templ.begin(), templ.end());
    dirName.push_back('\0');
    if (!mkdtemp(dirName.data())) return fail("mkdtemp", errno);
    bench.dir = dirName.data();
    bench.dataDir = bench.dir + "/data";
    bench.store = bench.dir + "/store";
    bench.options = bench.dir + "/qrt.opt";
    bench.copies = bench.dir + "/copies";
    if (setUp(bench) != 0) return 1;

    std::vector<double> cpTimes, cpSyncTimes, onTimes, offTimes, onRatios, offRatios, onSyncRatios, offSyncRatios, onWaits,
        offWaits, onWaitRatios, offWaitRatios;
    for (size_t round = 0; round < rounds; ++round) {
        double cpSeconds = 0, cpSyncSeconds = 0, onSeconds = 0, offSeconds = 0, onWait = 0, offWait = 0;
        auto step = [&](int which) {
            switch (which) {
            case 0:
                return bench.copyExtents(&cpSeconds, &cpSyncSeconds);
            case 1:
                return bench.recover(1, &onSeconds, &onWait);
            default:
                return bench.recover(0, &offSeconds, &offWait);
            }
        };
        for (int stepIdx = 0; stepIdx < 3; ++stepIdx)
            if (step(static_cast<int>((round + stepIdx) % 3)) != 0) return 1;
        cpTimes.push_back(cpSeconds);
        cpSyncTimes.push_back(cpSyncSeconds);
        onSyncRatios.push_back(onSeconds / cpSyncSeconds);
        offSyncRatios.push_back(offSeconds / cpSyncSeconds);
        onTimes.push_back(onSeconds);
        offTimes.push_back(offSeconds);
        onRatios.push_back(onSeconds / cpSeconds);
        offRatios.push_back(offSeconds / cpSeconds);
        onWaits.push_back(onWait);
        offWaits.push_back(offWait);
        onWaitRatios.push_back(onWait / cpSeconds);
        offWaitRatios.push_back(offWait / cpSeconds);
        fprintf(stderr,
                "round %zu: cp %.3f s, recovery with prefetch %.3f s (ratio %.2f), without %.3f s (ratio %.2f)\n",
                round + 1, cpSeconds, onSeconds, onRatios.back(), offSeconds, offRatios.back());
    }

    const double mib = static_cast<double>(bench.extentBytes) / (1 << 20);
    printf("%u archived extents of %u MiB (%.1f MiB stored), median of %zu rounds in rotating order\n", bench.extents,
           bench.extentMib, mib, rounds);
    printf("cp of the stored extents    %s s\n", spread(cpTimes, "%.3f").c_str());
    printf("the same, copies synced     %s s\n", spread(cpSyncTimes, "%.3f").c_str());
    printf("recovery, prefetch on       %s s\n", spread(onTimes, "%.3f").c_str());
    printf("recovery, prefetch off      %s s\n", spread(offTimes, "%.3f").c_str());
    printf("of which the mail server waited for its logs: prefetch on %s s, off %s s (the rest is its replay)\n",
           spread(onWaits, "%.3f").c_str(), spread(offWaits, "%.3f").c_str());
    printf("recovery / cp, prefetch on  %s  (median of the rounds' ratios, lowest-highest; goal <= 1.3)\n",
           spread(onRatios, "%.2f").c_str());
    printf("recovery / cp, prefetch off %s\n", spread(offRatios, "%.2f").c_str());
    printf("recovery / cp + sync, prefetch on %s, off %s\n", spread(onSyncRatios, "%.2f").c_str(),
           spread(offSyncRatios, "%.2f").c_str());
    printf("waiting for logs / cp: prefetch on %s, off %s\n", spread(onWaitRatios, "%.2f").c_str(),
           spread(offWaitRatios, "%.2f").c_str());

    gQrtApiObjP->Logoff(&bench.status, bench.handle);
    std::error_code ignored;
    std::filesystem::remove_all(bench.dir, ignored);
    return 0;
}
