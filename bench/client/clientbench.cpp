// Benchmark of the installed command-line client: per round, one incremental backup of a
// database of SIZE MiB through `kyvqrtc incremental`, its restore into a new name through
// `kyvqrtc restore -INTO=`, and `cp` of the same file (with an fsync of the copy), in
// alternating order; then the wall time of `kyvqrtc query preferences` (load, set-up to the
// last stage, tear-down). Prints the medians and spreads, the per-round ratios of throughput to
// cp (backup and restore) and the query's median as a share of the backup's median.
//
// Usage: clientbench PREFIX LIBDIRS SIZE DIR ROUNDS
//   PREFIX  the installation (bin/kyvqrtc, bin/en_US/wyqk.cat)
//   LIBDIRS the loader's search path for the engine and the stand-ins
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "benchutil.h"

using namespace benchutil;

namespace {

struct Setup {
    std::string prefix, libDirs, dir, kyvi, logDir, store, options, mail;
};

std::string environment(const Setup& s) {
    return "env KYVI_DIR='" + s.kyvi + "' KYVI_LOG='" + s.logDir + "' QRTI_CONFIG='" + s.options + "' QRTI_DIR='" +
           s.dir + "' LD_LIBRARY_PATH='" + s.libDirs + "' '" + s.prefix + "/bin/kyvqrtc' ";
}

// Runs kyvqrtc with arguments; its exit code and the wall time.
int timeClient(const Setup& s, const std::string& arguments, double* seconds) {
    Clock::time_point start = Clock::now();
    const int rc = shell("cd '" + s.dir + "' && " + environment(s) + arguments);
    *seconds = secondsSince(start);
    return rc;
}

int prepare(Setup& s) {
    s.kyvi = s.dir + "/kyvi/";
    s.logDir = s.dir + "/log/";
    s.store = s.dir + "/store";
    s.options = s.dir + "/qrt.opt";
    s.mail = s.dir + "/mail";
    std::filesystem::remove_all(s.dir);
    std::filesystem::create_directories(s.kyvi);
    std::filesystem::create_directories(s.logDir);
    std::filesystem::create_directory_symlink(s.prefix + "/bin/en_US", s.kyvi + "en_US");
    std::ofstream(s.options) << "SERVERNAME BENCH\nNODENAME BENCH1\nSTOREDIR " << s.store << "\nPASSWORDACCESS PROMPT\n";
    std::ofstream(s.kyvi + "kyvqrt.cfg") << "TELVAInipath " << s.mail << "\nVORNOPTFile " << s.options << "\n";
    if (shell(std::string(KV_ADMIN_PATH) + " create '" + s.store + "'") != 0) return fail("kvadmin create", 1);
    if (shell(std::string(KV_ADMIN_PATH) + " addnode '" + s.store + "' BENCH1 SECRET") != 0)
        return fail("kvadmin addnode", 1);
    const std::string telva = std::string(TELVADMIN_PATH) + " -d '" + s.mail + "' ";
    if (shell(telva + "init --server bench --log archive") != 0) return fail("telvadmin init", 1);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    programName() = "clientbench";
    if (argc != 6) {
        fprintf(stderr, "usage: clientbench PREFIX LIBDIRS SIZE DIR ROUNDS\n");
        return 2;
    }
    Setup s{argv[1], argv[2], std::filesystem::absolute(argv[4]).string() + "/client", "", "", "", "", ""};
    const int sizeMiB = atoi(argv[3]);
    int rounds = atoi(argv[5]);
    if (rounds < 7) rounds = 7;
    if (prepare(s) != 0) return 1;
    const std::string copy = s.dir + "/cp-copy.qfb";
    const std::string telva = std::string(TELVADMIN_PATH) + " -d '" + s.mail + "' ";
    double bytes = 0;

    std::vector<double> cpTimes, backupTimes, restoreTimes, queryTimes, backupRatios, restoreRatios;
    for (int round = 0; round < rounds; ++round) {
        // A new database each round, which the incremental backup sends whole; the one before
        // and its restored copy go.
        const std::string name = "big" + std::to_string(round) + ".qfb";
        const std::string database = s.mail + "/" + name;
        if (round > 0) {
            std::filesystem::remove(s.mail + "/big" + std::to_string(round - 1) + ".qfb");
            std::filesystem::remove(s.mail + "/restored.qfb.dad");
        }
        if (shell(telva + "create " + name + " --kb " + std::to_string(sizeMiB * 1024) + " --seed " +
                  std::to_string(round + 7)) != 0)
            return fail("telvadmin create", 1);
        bytes = static_cast<double>(std::filesystem::file_size(database));
        double cpSeconds = 0, backupSeconds = 0, restoreSeconds = 0, querySeconds = 0;
        auto runCp = [&]() {
            settle(s.dir);
            std::filesystem::remove(copy);
            return timeCp(database, copy, &cpSeconds);
        };
        auto runClient = [&]() {
            settle(s.dir);
            int rc = timeClient(s, "incremental " + name + " -VORNPWD=SECRET -Quiet", &backupSeconds);
            if (rc != 0) return fail("kyvqrtc incremental", rc);
            std::filesystem::remove(s.mail + "/restored.qfb.dad");
            std::filesystem::remove(s.kyvi + "bench.pdb");
            settle(s.dir);
            rc = timeClient(s, "restore " + name + " -INTO=restored.qfb -VORNPWD=SECRET -Quiet", &restoreSeconds);
            if (rc != 0) return fail("kyvqrtc restore", rc);
            return 0;
        };
        if (round % 2 == 0) {
            if (runCp() || runClient()) return 1;
        } else {
            if (runClient() || runCp()) return 1;
        }
        if (int rc = timeClient(s, "query preferences", &querySeconds)) return fail("kyvqrtc query preferences", rc);
        cpTimes.push_back(cpSeconds);
        backupTimes.push_back(backupSeconds);
        restoreTimes.push_back(restoreSeconds);
        queryTimes.push_back(querySeconds);
        backupRatios.push_back(cpSeconds / backupSeconds);
        restoreRatios.push_back(cpSeconds / restoreSeconds);
    }
    printf("kyvqrtc, one database of %d MiB, %d alternating rounds (median (lowest-highest))\n", sizeMiB, rounds);
    printf("  cp + fsync:              %s s  (%.1f MiB/s)\n", spread(cpTimes, "%.2f").c_str(),
           bytes / 1048576 / median(cpTimes));
    printf("  kyvqrtc incremental:     %s s\n", spread(backupTimes, "%.2f").c_str());
    printf("  kyvqrtc restore -INTO:   %s s\n", spread(restoreTimes, "%.2f").c_str());
    printf("  kyvqrtc query preferences: %s s\n", spread(queryTimes, "%.3f").c_str());
    printf("  backup throughput / cp:  %s  (goal >= 0.87)\n", spread(backupRatios, "%.2f").c_str());
    printf("  restore throughput / cp: %s  (goal >= 0.87)\n", spread(restoreRatios, "%.2f").c_str());
    printf("  client overhead (query preferences / backup): %.3f  (goal <= 0.05)\n",
           median(queryTimes) / median(backupTimes));
    std::filesystem::remove_all(s.dir);  // the store holds a copy per round
    return 0;
}
