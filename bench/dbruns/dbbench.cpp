// dbbench: backs one mail database of N MiB up through a database backup run (the mail
// stand-in's online backup into the storage stand-in, as the engine's backup does it: one
// CBackupDb on its own thread through RUNPcms) and restores it through a database restore run,
// and compares each with cp of the same file in the same folder and the same process run.
// Usage: dbbench [MiB] [folder] [rounds] [buffers] [buffer KB]. Needs the two stand-ins on the
// loader's search path (the run script sets it) and telvadmin and kvadmin (their build paths
// are compiled in).
//
// Every timed step ends with its output durable on disk: cp with an fsync of the copy, the
// backup with the storage stand-in's commit (which fsyncs the object), the restore with an
// fsync of the restored file. Before each step sync() leaves no dirty pages of an earlier step
// behind and the cached pages of every file of the folder are dropped, so every step reads its
// input from the disk. The order alternates from round to round (cp, backup, restore; then
// restore, backup, cp), so neither side always follows the other; the restore always restores
// the newest backup.
//
// Reported: the median times with their spread, the median ratio of cp's time to each run's
// (1.0 = as fast as cp) with its lowest and highest round, where each run's time goes (the
// time inside the two stand-ins, measured by shims on their entry points, and the run's own
// file work), and the peak resident size during the runs against the ring's size.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/clog.h"
#include "benchstandins.h"
#include "benchutil.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "datamover/backupdb.h"
#include "formats/objinfo.h"
#include "formats/objnames.h"
#include "datamover/pcms.h"
#include "datamover/restoredb.h"
#include "mailapi/kyvapi.h"
#include "storage/qrtapi.h"
#include "storage/qrtapiseam.h"
#include "storage/queryloop.h"
#include "agent/processobjects.h"

using namespace benchutil;

namespace {

// Seconds spent inside some entry points of the stand-ins, summed over a step.
struct Inside {
    std::atomic<uint64_t> stopNs{0}, endApplyNs{0}, commitNs{0}, startNs{0}, endNs{0};
    void clear() { stopNs = endApplyNs = commitNs = startNs = endNs = 0; }
};
Inside gInside;

uint64_t nowNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

QFBBackupStop_fn gRealStop;
QFBBackupStart_fn gRealStart;
QFBBackupEnd_fn gRealEnd;
QFBBackupEndApplyChangeInfo_fn gRealEndApply;
qrtEndTxn_t gRealEndTxn;

// Times the entry points whose cost is the stand-ins' own whole-file work (the digest of the
// database at the stop and at the end of an apply, the flush at the commit); the storage
// wrapper's table is reached through its test seam.
void installShims() {
    gRealStop = DKyvApi::m_fnQFBBackupStopP;
    gRealStart = DKyvApi::m_fnQFBBackupStartP;
    gRealEnd = DKyvApi::m_fnQFBBackupEndP;
    gRealEndApply = DKyvApi::m_fnQFBBackupEndApplyChangeInfoP;
    gRealEndTxn = QrtApiTestSeam::entryPoints().m_fnqrtEndTxnP;
    DKyvApi::m_fnQFBBackupStopP = [](DHANDLE h, uint32_t ctx) {
        const uint64_t start = nowNs();
        STATUS rc = gRealStop(h, ctx);
        gInside.stopNs += nowNs() - start;
        return rc;
    };
    DKyvApi::m_fnQFBBackupStartP = [](DHANDLE h, uint32_t flags, uint32_t* ctx, uint32_t* low, uint32_t* high) {
        const uint64_t start = nowNs();
        STATUS rc = gRealStart(h, flags, ctx, low, high);
        gInside.startNs += nowNs() - start;
        return rc;
    };
    DKyvApi::m_fnQFBBackupEndP = [](DHANDLE h, uint32_t ctx, uint32_t flags) {
        const uint64_t start = nowNs();
        STATUS rc = gRealEnd(h, ctx, flags);
        gInside.endNs += nowNs() - start;
        return rc;
    };
    DKyvApi::m_fnQFBBackupEndApplyChangeInfoP = [](uint32_t actx, uint32_t flags) {
        const uint64_t start = nowNs();
        STATUS rc = gRealEndApply(actx, flags);
        gInside.endApplyNs += nowNs() - start;
        return rc;
    };
    QrtApiTestSeam::entryPoints().m_fnqrtEndTxnP = [](uint32_t handle, uint8_t vote, uint16_t* reason) -> int16_t {
        const uint64_t start = nowNs();
        int16_t rc = gRealEndTxn(handle, vote, reason);
        gInside.commitNs += nowNs() - start;
        return rc;
    };
}

double seconds(uint64_t ns) { return ns / 1e9; }

// Where a backup's time went, in seconds.
struct BackupPhases {
    double total = 0, fileReads = 0, hwmCalls = 0, stop = 0, changeInfo = 0, sends = 0, commit = 0, startEnd = 0,
           producerWaits = 0, consumerWaits = 0;
};
// Where a restore's time went, in seconds.
struct RestorePhases {
    double total = 0, gets = 0, fileWrites = 0, endApply = 0, flush = 0, producerWaits = 0, consumerWaits = 0;
};

struct Bench {
    std::string dir, dataDir, store, options, database, relative = "bench.qfb";
    unsigned buffers = 3, bufferKb = 1024;
    KyvServerInfo_t server{};
    StandInSession session;
    ApiSessInfo& sessInfo = session.sessInfo;
    uint32_t& handle = session.handle;
    DQrtApiStatus& status = session.status;
    char fsName[1025] = {};
    uint64_t size = 0;

    int backup(BackupPhases* out) {
        char relative[64], physical[1280];
        utCopy(relative, sizeof relative, this->relative.c_str());
        utCopy(physical, sizeof physical, database.c_str());
        KyvDbInfo_t db;
        memset(&db, 0, sizeof db);
        db.relativeName = relative;
        db.physicalName = physical;
        gInside.clear();
        Clock::time_point start = Clock::now();
        CBackupDb run(buffers, bufferKb);
        run.m_CollectStatistics = 1;
        run.m_ChangeInfoLabel = "Kyvora";
        int cancelled = 0;
        run.passRUNParameters(10, 1000, nullptr, &server, &sessInfo, 0, &db, handle, fsName, cancelled);
        CBackupDb* runs[] = {&run};
        char text[kDbRunTextSize] = {};
        int rc = RUNPcms(runs, 1, cancelled, text, kDbRunTextSize - 1, 5450);
        if (rc == 0) rc = db.actionRc;
        if (rc != 0) {
            fprintf(stderr, "dbbench: backup: %s\n", run.m_ErrorMsgP != nullptr ? run.m_ErrorMsgP : text);
            return fail("backup", rc);
        }
        out->total = secondsSince(start);
        out->fileReads = run.m_FileIoMs / 1000.0;
        out->stop = seconds(gInside.stopNs);
        out->changeInfo = run.m_ChangeInfoMs / 1000.0;
        // The producer's mail time: the high-water marks, the stop and the change information.
        out->hwmCalls = std::max(0.0, run.m_ProducerApiStatus.GetTotalMs() / 1000.0 - out->stop - out->changeInfo);
        out->sends = run.m_StorageIoMs / 1000.0;
        out->commit = seconds(gInside.commitNs);
        out->startEnd = seconds(gInside.startNs + gInside.endNs);
        out->producerWaits = run.m_ProducerWaitMs / 1000.0;
        out->consumerWaits = run.m_ConsumerWaitMs / 1000.0;
        return 0;
    }

    int newestVersion(S_qryRespBackupData* version) {
        // The one active version of the name.
        auto query = [&](const char* ll, S_qryRespBackupData* found) {
            const std::vector<S_qryRespBackupData> versions = activeVersions(session, fsName, "", ll);
            if (versions.size() != 1) return false;
            *found = versions[0];
            return true;
        };
        S_qryRespBackupData data;
        const std::string ll = "/" + relative;
        if (!query(ll.c_str(), version) || !query((ll + LL_DB_DATA_KEY).c_str(), &data)) return fail("query", 0);
        readObjInfo(reinterpret_cast<dbObjInfo_s*>(version->objInfo));
        version->objId = data.objId;
        return 0;
    }

    int restore(const std::string& target, RestorePhases* out) {
        S_qryRespBackupData version;
        if (int rc = newestVersion(&version)) return rc;
        gInside.clear();
        Clock::time_point start = Clock::now();
        CRestoreDb run(buffers, bufferKb);
        run.m_CollectStatistics = 1;
        dsStruct64_t id = version.objId;
        qrtGetList list{QRT_GETLIST_VERSION, 1, &id, nullptr};
        if (int rc = gQrtApiObjP->dqrtBeginGetData(&status, handle, 0, QRT_GET_BACKUP, &list))
            return fail("begin get", rc);
        std::vector<char> file(target.begin(), target.end());
        file.push_back('\0');
        int cancelled = 0;
        int rc = run.run(1000, nullptr, server, sessInfo, version, cancelled, handle, file.data());
        gQrtApiObjP->dqrtEndGetData(&status, handle);
        if (rc != 0) {
            fprintf(stderr, "dbbench: restore: %s\n", run.m_ErrorMsgP != nullptr ? run.m_ErrorMsgP : "");
            return fail("restore", rc);
        }
        Clock::time_point moved = Clock::now();
        if (int syncRc = syncFile(target)) return fail("fsync restored", syncRc);
        out->total = secondsSince(start);
        out->flush = secondsSince(moved);
        out->gets = run.m_StorageIoMs / 1000.0;
        out->fileWrites = run.m_FileIoMs / 1000.0;
        out->endApply = seconds(gInside.endApplyNs);
        out->producerWaits = run.m_ProducerWaitMs / 1000.0;
        out->consumerWaits = run.m_ConsumerWaitMs / 1000.0;
        return 0;
    }
};

int setUp(Bench& bench, size_t mib) {
    const std::string telvadmin = std::string(TELVADMIN_PATH) + " -d '" + bench.dataDir + "' ";
    if (shell(telvadmin + "init --server bench") != 0) return fail("telvadmin init", 0);
    if (shell(telvadmin + "create " + bench.relative + " --kb " + std::to_string(mib * 1024) + " --seed 11") != 0)
        return fail("telvadmin create", 0);
    bench.database = bench.dataDir + "/" + bench.relative;
    bench.size = std::filesystem::file_size(bench.database);
    if (int rc = buildFsName(bench.fsName, "bench", FSNAME_KEY_DBS)) return fail("file-space name", rc);
    if (startStandIns(bench.dir, bench.dataDir, KV_ADMIN_PATH, "dbbench", {bench.fsName}, bench.session) != 0) return 1;
    utCopy(bench.server.serverName, sizeof bench.server.serverName, "bench");
    bench.server.buildNumber = 190;
    bench.server.logStyle = 1;
    installShims();
    return 0;
}

// A record of the medians of the given fields over the rounds.
template <typename Phases>
Phases medians(const std::vector<Phases>& rounds, std::initializer_list<double Phases::*> fields) {
    Phases result;
    for (double Phases::*field : fields) {
        std::vector<double> values;
        for (const Phases& one : rounds) values.push_back(one.*field);
        result.*field = median(values);
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    programName() = "dbbench";
    const size_t mib = argc > 1 ? strtoul(argv[1], nullptr, 10) : 1024;
    const std::string base = argc > 2 ? argv[2] : ".";
    const size_t rounds = std::max<size_t>(7, argc > 3 ? strtoul(argv[3], nullptr, 10) : 7);
    Bench bench;
    bench.buffers = argc > 4 ? static_cast<unsigned>(strtoul(argv[4], nullptr, 10)) : 3;
    bench.bufferKb = argc > 5 ? static_cast<unsigned>(strtoul(argv[5], nullptr, 10)) : 1024;
    std::string templ = std::filesystem::absolute(base).string() + "/dbbenchXXXXXX";
    std::vector<char> dirName(templ.begin(), templ.end());
    dirName.push_back('\0');
    if (!mkdtemp(dirName.data())) return fail("mkdtemp", errno);
    bench.dir = dirName.data();
    bench.dataDir = bench.dir + "/data";
    bench.store = bench.dir + "/store";
    bench.options = bench.dir + "/qrt.opt";
    if (setUp(bench, mib) != 0) return 1;
    const std::string copy = bench.dir + "/copy", restored = bench.dir + "/restored/" + bench.relative;

    const long residentBeforeKb = statusKb("VmRSS:");
    resetPeak();
    std::vector<double> cpTimes, backupTimes, restoreTimes, backupRatios, restoreRatios;
    std::vector<BackupPhases> backups;
    std::vector<RestorePhases> restores;
    for (size_t round = 0; round < rounds; ++round) {
        double cpSeconds = 0;
        BackupPhases backupPhases;
        RestorePhases restorePhases;
        auto stepCp = [&] {
            settle(bench.dir);
            int rc = timeCp(bench.database, copy, &cpSeconds);
            unlink(copy.c_str());
            return rc;
        };
        auto stepBackup = [&] {
            settle(bench.dir);
            return bench.backup(&backupPhases);
        };
        auto stepRestore = [&] {
            settle(bench.dir);
            int rc = bench.restore(restored, &restorePhases);
            if (round + 1 < rounds) unlink(restored.c_str());  // the last one is compared at the end
            return rc;
        };
        const bool cpFirst = round % 2 == 0;
        if (cpFirst ? (stepCp() || stepBackup() || stepRestore()) : (stepRestore() || stepBackup() || stepCp()))
            return 1;
        cpTimes.push_back(cpSeconds);
        backupTimes.push_back(backupPhases.total);
        restoreTimes.push_back(restorePhases.total);
        backupRatios.push_back(cpSeconds / backupPhases.total);
        restoreRatios.push_back(cpSeconds / restorePhases.total);
        backups.push_back(backupPhases);
        restores.push_back(restorePhases);
        fprintf(
            stderr,
            "round %zu (%s first): cp+fsync %.3f s, backup %.3f s (ratio %.2f), restore+fsync %.3f s (ratio %.2f)\n",
            round + 1, cpFirst ? "cp" : "restore", cpSeconds, backupPhases.total, backupRatios.back(),
            restorePhases.total, restoreRatios.back());
    }
    const long peakKb = statusKb("VmHWM:");
    std::vector<char> buffer(1 << 20);
    // The database has not changed since the first backup: the restored file is the same file,
    // header aside (the restore marks it restored): compare the bodies.
    if (!sameBytes(bench.database, restored, buffer, 512)) return fail("compare restored body", 0);

    const double sizeMib = static_cast<double>(bench.size) / (1 << 20);
    printf("database of %.1f MiB, ring of %u buffers of %u KB, median of %zu alternating rounds, every step durable\n",
           sizeMib, bench.buffers, bench.bufferKb, rounds);
    printf("cp + fsync            %8.1f MiB/s  %s s\n", sizeMib / median(cpTimes), spread(cpTimes, "%.3f").c_str());
    printf("backup (committed)    %8.1f MiB/s  %s s\n", sizeMib / median(backupTimes),
           spread(backupTimes, "%.3f").c_str());
    printf("restore + fsync       %8.1f MiB/s  %s s\n", sizeMib / median(restoreTimes),
           spread(restoreTimes, "%.3f").c_str());
    printf("backup throughput / cp        %s  (median of the rounds' ratios, lowest-highest; goal >= 0.87)\n",
           spread(backupRatios, "%.2f").c_str());
    printf("restore throughput / cp       %s  (goal >= 0.87)\n", spread(restoreRatios, "%.2f").c_str());
    const BackupPhases b =
        medians(backups, {&BackupPhases::fileReads, &BackupPhases::hwmCalls, &BackupPhases::stop,
                          &BackupPhases::changeInfo, &BackupPhases::sends, &BackupPhases::commit,
                          &BackupPhases::startEnd, &BackupPhases::producerWaits, &BackupPhases::consumerWaits});
    printf(
        "backup phases (median s): producer reading the file %.3f, high-water marks %.3f, stop (the mail stand-in's "
        "digest of the database) %.3f, change information %.3f; consumer sending %.3f, commit (the storage "
        "stand-in's flush) %.3f; start and end of the online backup %.3f; waits: producer %.3f, consumer %.3f\n",
        b.fileReads, b.hwmCalls, b.stop, b.changeInfo, b.sends, b.commit, b.startEnd, b.producerWaits, b.consumerWaits);
    const RestorePhases r =
        medians(restores, {&RestorePhases::gets, &RestorePhases::fileWrites, &RestorePhases::endApply,
                           &RestorePhases::flush, &RestorePhases::producerWaits, &RestorePhases::consumerWaits});
    printf(
        "restore phases (median s): producer getting %.3f; consumer writing the file %.3f, end of the apply (the "
        "mail stand-in's digest check of the file) %.3f; final fsync %.3f; waits: producer %.3f, consumer %.3f\n",
        r.gets, r.fileWrites, r.endApply, r.flush, r.producerWaits, r.consumerWaits);
    std::vector<double> backupOwn, restoreOwn;
    for (size_t idx = 0; idx < rounds; ++idx) {
        backupOwn.push_back(cpTimes[idx] / std::max(1e-6, backups[idx].total - backups[idx].stop));
        restoreOwn.push_back(cpTimes[idx] / std::max(1e-6, restores[idx].total - restores[idx].endApply));
    }
    printf("without the mail stand-in's whole-file digests: backup / cp %s, restore / cp %s\n",
           spread(backupOwn, "%.2f").c_str(), spread(restoreOwn, "%.2f").c_str());
    const double ringMib = static_cast<double>(bench.buffers) * bench.bufferKb / 1024.0;
    printf(
        "resident: %.1f MiB before the runs, peak %.1f MiB during them (+%.1f MiB; goal: the ring, %.1f MiB, + 32 "
        "MiB)\n",
        residentBeforeKb / 1024.0, peakKb / 1024.0, (peakKb - residentBeforeKb) / 1024.0, ringMib);

    gQrtApiObjP->Logoff(&bench.status, bench.handle);
    std::error_code ignored;
    std::filesystem::remove_all(bench.dir, ignored);
    return 0;
}
