// incrbench: backs COUNT mail databases of N MiB up through the incremental backup request
// (DKyvIncrBackEri: discovery, logons, the backup query, the filters, the session scheduler
// and its database runs, the closing steps) into the storage stand-in, once over one storage
// session and once over four, and compares them with cp of the same files in the same folder
// and the same process run.
// Usage: incrbench [count] [MiB] [folder] [rounds] [buffers] [buffer KB]. Needs the two
// stand-ins on the loader's search path (the run script sets it) and telvadmin and kvadmin
// (their build paths are compiled in).
//
// Every timed step ends with its output durable on disk: cp with an fsync of each copy, the
// backups with the storage stand-in's commits. Before each step sync() leaves no dirty pages of
// an earlier step behind and the cached pages of every file of the folder are dropped. Between
// rounds every database is written once (outside the timing), so that each incremental backup
// finds all of them changed. The order alternates from round to round (cp, one session, four
// sessions; then four, one, cp).
//
// Reported: the median times with their spread, the median speed-up of four sessions over one
// and of cp's time to one session's (1.0 = as fast as cp), each with its lowest and highest
// round, and the peak resident size during the backups against buffers x sessions.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "backup/incrbackup.h"
#include "benchutil.h"
#include "common/ut/bounded.h"
#include "mailapi/kyvapi.h"
#include "storage/qrtapi.h"

using namespace benchutil;

namespace {

struct Bench {
    std::string dir, dataDir, store, options, telvadmin;
    size_t count = 8;
    unsigned buffers = 3, bufferKb = 1024;
    std::vector<std::string> files;
    uint64_t bytes = 0;

    std::string relative(size_t dbIdx) const { return "bk/db" + std::to_string(dbIdx + 1) + ".qfb"; }

    // One incremental backup of "bk/*" over nSessions sessions; every database must be sent.
    int backup(uint32_t nSessions, double* seconds) {
        CLinkedList<dbInfo_s> specs;
        dbInfo_s spec;
        utCopy(spec.name, sizeof spec.name, "bk/*");
        specs.addTail(spec);
        Clock::time_point start = Clock::now();
        const std::string configFile = dir + "/kyvqrt.cfg";
        RequestSettings settings;
        settings.statusMilliSeconds = 1000;
        settings.sizeEstPct = 10;
        settings.numBuffers = buffers;
        settings.bufferSize = bufferKb;
        settings.nSessions = nSessions;
        settings.maxObjPerTxn = 2;
        settings.optFile = options.c_str();
        settings.node = "NODE1";
        settings.password = "secret";
        settings.configFile = configFile.c_str();
        DKyvIncrBackEri request(settings, specs, 0, 0);
        const int rc = request.ProcessRequest();
        *seconds = secondsSince(start);
        if (rc != 0) {
            fprintf(stderr, "incrbench: backup: %s\n", request.GetMessageBuffer());
            return fail("backup", rc);
        }
        if (request.GetBackedUpCount() != count) return fail("backup count", static_cast<int>(request.GetBackedUpCount()));
        return 0;
    }
    // cp of every database, each copy made durable.
    int copyAll(double* seconds) {
        double total = 0;
        for (const std::string& file : files) {
            double one = 0;
            const std::string copy = dir + "/copy";
            if (int rc = timeCp(file, copy, &one)) return rc;
            unlink(copy.c_str());
            total += one;
        }
        *seconds = total;
        return 0;
    }
    // A small server write into every database, so that the next incremental backup sends it.
    int touchAll(unsigned round) {
        for (size_t dbIdx = 0; dbIdx < count; ++dbIdx)
            if (shell(telvadmin + "write " + relative(dbIdx) + " --offset " + std::to_string(4096 + round) +
                      " --len 16 --byte 5a") != 0)
                return fail("telvadmin write", 0);
        return 0;
    }
};

int setUp(Bench& bench, size_t mib) {
    bench.telvadmin = std::string(TELVADMIN_PATH) + " -d '" + bench.dataDir + "' ";
    if (shell(bench.telvadmin + "init --server bench") != 0) return fail("telvadmin init", 0);
    for (size_t dbIdx = 0; dbIdx < bench.count; ++dbIdx) {
        if (shell(bench.telvadmin + "create " + bench.relative(dbIdx) + " --kb " + std::to_string(mib * 1024) +
                  " --seed " + std::to_string(dbIdx + 11)) != 0)
            return fail("telvadmin create", 0);
        bench.files.push_back(bench.dataDir + "/" + bench.relative(dbIdx));
        bench.bytes += std::filesystem::file_size(bench.files.back());
    }
    if (shell(std::string(KV_ADMIN_PATH) + " create '" + bench.store + "'") != 0 ||
        shell(std::string(KV_ADMIN_PATH) + " addnode '" + bench.store + "' NODE1 secret") != 0)
        return fail("kvadmin", 0);
    std::ofstream(bench.options) << "SERVERNAME BENCH\nNODENAME NODE1\nSTOREDIR " << bench.store << "\n";

    logClass = new CLog();
    logClass->SetLogName((bench.dir + "/kyvqrt.log").c_str());
    gQrtApiObjP = new DQrtApiDL(bench.dir.c_str(), "NODE1", "secret", bench.options.c_str(), nullptr);
    if (int rc = gQrtApiObjP->Setup()) return fail("load libApiKV.so (is it on LD_LIBRARY_PATH?)", rc);
    DQrtApiStatus status;
    RC_TYPE kind = 0;
    if (int rc = gQrtApiObjP->Init(&status, &kind)) return fail("storage init", rc);

    static char program[] = "incrbench";
    static char* args[] = {program, nullptr};
    KyvoraApiInfo_t info{};
    info.argc = 1;
    info.argv = args;
    utCopy(info.dataDirectory, sizeof info.dataDirectory, bench.dataDir.c_str());
    DKyvApiStatus mailStatus;
    if (int rc = SetupKyvoraApiObjects(&mailStatus, &info))
        return fail("load libtelva.so (is it on LD_LIBRARY_PATH?)", rc);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    programName() = "incrbench";
    Bench bench;
    bench.count = argc > 1 ? std::max<size_t>(1, strtoul(argv[1], nullptr, 10)) : 8;
    const size_t mib = argc > 2 ? strtoul(argv[2], nullptr, 10) : 128;
    const std::string base = argc > 3 ? argv[3] : ".";
    const size_t rounds = std::max<size_t>(7, argc > 4 ? strtoul(argv[4], nullptr, 10) : 7);
    bench.buffers = argc > 5 ? static_cast<unsigned>(strtoul(argv[5], nullptr, 10)) : 3;
    bench.bufferKb = argc > 6 ? static_cast<unsigned>(strtoul(argv[6], nullptr, 10)) : 1024;
    constexpr uint32_t kSessions = 4;
    std::string templ = std::filesystem::absolute(base).string() + "/incrbenchXXXXXX";
    std::vector<char> dirName(templ.begin(), templ.end());
    dirName.push_back('\0');
    if (!mkdtemp(dirName.data())) return fail("mkdtemp", errno);
    bench.dir = dirName.data();
    bench.dataDir = bench.dir + "/data";
    bench.store = bench.dir + "/store";
    bench.options = bench.dir + "/qrt.opt";
    if (setUp(bench, mib) != 0) return 1;

    const long residentBeforeKb = statusKb("VmRSS:");
    resetPeak();
    std::vector<double> cpTimes, oneTimes, fourTimes, speedUps, oneRatios;
    for (size_t round = 0; round < rounds; ++round) {
        double cpSeconds = 0, oneSeconds = 0, fourSeconds = 0;
        auto stepCp = [&] {
            settle(bench.dir);
            return bench.copyAll(&cpSeconds);
        };
        auto stepBackup = [&](uint32_t sessions, double* seconds) {
            if (int rc = bench.touchAll(static_cast<unsigned>(round * 2 + sessions))) return rc;
            settle(bench.dir);
            return bench.backup(sessions, seconds);
        };
        const bool cpFirst = round % 2 == 0;
        const int rc = cpFirst ? (stepCp() || stepBackup(1, &oneSeconds) || stepBackup(kSessions, &fourSeconds))
                               : (stepBackup(kSessions, &fourSeconds) || stepBackup(1, &oneSeconds) || stepCp());
        if (rc != 0) return 1;
        cpTimes.push_back(cpSeconds);
        oneTimes.push_back(oneSeconds);
        fourTimes.push_back(fourSeconds);
        speedUps.push_back(oneSeconds / fourSeconds);
        oneRatios.push_back(cpSeconds / oneSeconds);
        fprintf(stderr, "round %zu (%s first): cp+fsync %.3f s, 1 session %.3f s, %u sessions %.3f s\n", round + 1,
                cpFirst ? "cp" : "backup", cpSeconds, oneSeconds, kSessions, fourSeconds);
    }
    const long peakKb = statusKb("VmHWM:");

    const double totalMib = static_cast<double>(bench.bytes) / (1 << 20);
    printf("%zu databases, %.1f MiB in all, rings of %u buffers of %u KB, median of %zu alternating rounds, every "
           "step durable\n",
           bench.count, totalMib, bench.buffers, bench.bufferKb, rounds);
    printf("cp + fsync            %8.1f MiB/s  %s s\n", totalMib / median(cpTimes), spread(cpTimes, "%.3f").c_str());
    printf("1 session             %8.1f MiB/s  %s s\n", totalMib / median(oneTimes), spread(oneTimes, "%.3f").c_str());
    printf("%u sessions            %8.1f MiB/s  %s s\n", kSessions, totalMib / median(fourTimes),
           spread(fourTimes, "%.3f").c_str());
    printf("%u sessions / 1 session speed-up  %s  (goal >= 3)\n", kSessions, spread(speedUps, "%.2f").c_str());
    printf("1 session throughput / cp        %s  (goal >= 0.87)\n", spread(oneRatios, "%.2f").c_str());
    const double ringsMib = static_cast<double>(bench.buffers) * bench.bufferKb / 1024.0 * kSessions;
    printf("resident: %.1f MiB before the backups, peak %.1f MiB during them (+%.1f MiB; goal: buffers x sessions, "
           "%.1f MiB, + 32 MiB)\n",
           residentBeforeKb / 1024.0, peakKb / 1024.0, (peakKb - residentBeforeKb) / 1024.0, ringsMib);

    std::error_code ignored;
    std::filesystem::remove_all(bench.dir, ignored);
    return 0;
}
