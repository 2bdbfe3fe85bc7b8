// Benchmark of the installed command-line client against copies of the same file on the same
// disk. Per round, a new database of SIZE MiB and four timed steps, each after the page cache
// was dropped (and the step's own output of the last round removed and written back), in
// alternating order (cp, copy, backup, restore; then backup, restore, copy, cp):
//   cp       `cp DATABASE COPY` followed by `sync COPY`
//   copy     a plain read + write of the same bytes in pieces of 128 KiB, then fsync
//   backup   `kyvqrtc incremental NAME`
//   restore  `kyvqrtc restore NAME -INTO=OTHER.qfb` (a restore to pending, into a new name)
// Before the steps, the new database is copied once, untimed (a warm-up, see main), and the
// restore's source, the backup's stored object, is read once.
// The client runs exactly as an administrator types it: the store generates the password, so
// the commands carry none, and its progress output goes to /dev/null. Then the wall time of
// `kyvqrtc query preferences` (load, set-up to the last stage, tear-down).
//
// Prints every round (with the load average), the medians and spreads, the per-round ratios of
// each step's throughput to cp's, and the query's median as a share of the backup's median.
// The restored body is compared with its database at the end.
//
// Usage: clientbench PREFIX LIBDIRS SIZE DIR ROUNDS
//   PREFIX  the installation (bin/kyvqrtc, bin/en_US/wyqk.cat)
//   LIBDIRS the loader's search path for the engine and the stand-ins
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "benchutil.h"

using namespace benchutil;

namespace {

constexpr long kHeaderBytes = 512;      // the database header, which the restore marks as restored
// The plain copy's piece: what cat and cp use for a plain copy (128 KiB). (Pieces of 1 MiB can
// take several times as long on a virtual machine, see the data mover's writes.)
constexpr size_t kPieceBytes = 128 << 10;

struct Setup {
    std::string prefix, libDirs, dir, kyvi, logDir, store, options, mail;
};

// Runs a program with arguments in folder, its output to /dev/null, with extra variables in
// its environment; its exit code (-1 when it did not exit) and, when seconds is given, the
// wall time from the start to its end.
int runProgram(const std::string& folder, const std::vector<std::string>& arguments,
               const std::vector<std::string>& variables, double* seconds) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
    for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    Clock::time_point start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    if (seconds != nullptr) *seconds = secondsSince(start);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the installed kyvqrtc with arguments; its exit code and the wall time.
int runClient(const Setup& s, const std::vector<std::string>& arguments, double* seconds) {
    std::vector<std::string> argv{s.prefix + "/bin/kyvqrtc"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(s.dir, argv,
                      {"KYVI_DIR=" + s.kyvi, "KYVI_LOG=" + s.logDir, "QRTI_CONFIG=" + s.options, "QRTI_DIR=" + s.dir,
                       "LD_LIBRARY_PATH=" + s.libDirs},
                      seconds);
}

// `cp source copy`, then `sync copy`, timed together.
int timeCpSync(const std::string& folder, const std::string& source, const std::string& copy, double* seconds) {
    Clock::time_point start = Clock::now();
    if (int rc = runProgram(folder, {"cp", source, copy}, {}, nullptr)) return fail("cp", rc);
    if (int rc = runProgram(folder, {"sync", copy}, {}, nullptr)) return fail("sync", rc);
    *seconds = secondsSince(start);
    return 0;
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
    std::ofstream(s.options) << "SERVERNAME BENCH\nNODENAME BENCH1\nSTOREDIR " << s.store
                             << "\nPASSWORDACCESS GENERATE\n";
    std::ofstream(s.kyvi + "kyvqrt.cfg") << "TELVAInipath " << s.mail << "\nVORNOPTFile " << s.options << "\n";
    if (shell(std::string(KV_ADMIN_PATH) + " create '" + s.store + "'") != 0) return fail("kvadmin create", 1);
    if (shell(std::string(KV_ADMIN_PATH) + " addnode '" + s.store + "' BENCH1 SECRET") != 0)
        return fail("kvadmin addnode", 1);
    const std::string telva = std::string(TELVADMIN_PATH) + " -d '" + s.mail + "' ";
    if (shell(telva + "init --server bench --log archive") != 0) return fail("telvadmin init", 1);
    // One logon with the password leaves the generated one for the timed commands (the query
    // itself finds no backup yet).
    double ignored = 0;
    (void)runClient(s, {"query", "dbbackup", "*", "-VORNPWD=SECRET"}, &ignored);
    return 0;
}

// Reads the file once, untimed (see the warm-up copy in main).
void readOnce(const std::string& path, std::vector<char>& buffer) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    while (read(fd, buffer.data(), buffer.size()) > 0) {
    }
    close(fd);
}

// Reads once every file under dir not read before (the objects a backup added to the store).
void readNewFiles(const std::string& dir, std::vector<std::string>& seen, std::vector<char>& buffer) {
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, error)) {
        if (!entry.is_regular_file(error)) continue;
        const std::string path = entry.path().string();
        if (std::find(seen.begin(), seen.end(), path) != seen.end()) continue;
        readOnce(path, buffer);
        seen.push_back(path);
    }
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " " + five;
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
    const std::string cpCopy = s.dir + "/cp-copy.qfb";
    const std::string plainCopy = s.dir + "/plain-copy.qfb";
    const std::string restoredName = "restored.qfb";
    const std::string restored = s.mail + "/" + restoredName + ".dad";  // a restore to pending
    const std::string telva = std::string(TELVADMIN_PATH) + " -d '" + s.mail + "' ";
    std::vector<char> buffer(kPieceBytes);
    double bytes = 0;
    const bool wholeCache = dropPageCache(s.dir);
    printf("kyvqrtc, one database of %d MiB, %d alternating rounds, page cache dropped before each step (%s)\n",
           sizeMiB, rounds, wholeCache ? "all of it" : "only the bench's files: not root");
    printf("  round  order  cp+sync  copy+fsync  backup  restore  (s)  load average (1, 5 min)\n");
    fflush(stdout);

    std::vector<double> cpTimes, plainTimes, backupTimes, restoreTimes, queryTimes;
    std::vector<double> plainRatios, backupRatios, restoreRatios, restoreToPlain;
    std::string database;
    std::vector<std::string> storedFiles;  // the store's files read once already
    for (int round = 0; round < rounds; ++round) {
        // A new database each round, which the incremental backup sends whole; the one before
        // goes (before any step is timed, so that no step pays for freeing it).
        const std::string name = "big" + std::to_string(round) + ".qfb";
        if (!database.empty()) std::filesystem::remove(database);
        database = s.mail + "/" + name;
        if (shell(telva + "create " + name + " --kb " + std::to_string(sizeMiB * 1024) + " --seed " +
                  std::to_string(round + 7)) != 0)
            return fail("telvadmin create", 1);
        bytes = static_cast<double>(std::filesystem::file_size(database));
        // A warm-up copy, untimed. On a virtual disk the first copy after a database was made
        // can take several times as long as any later one (where these figures were first taken:
        // 2.0-4.4 s against 1.0-1.1 s for cp + sync, even with the database read once before),
        // and that would fall on whichever step of the round comes first.
        const std::string warmUp = s.dir + "/warm-up.qfb";
        double ignored = 0;
        dropPageCache(s.dir);
        if (timeCpSync(s.dir, database, warmUp, &ignored) != 0) return 1;
        std::filesystem::remove(warmUp);
        double cpSeconds = 0, plainSeconds = 0, backupSeconds = 0, restoreSeconds = 0, querySeconds = 0;
        // Each step removes its own output of the last round first; the page cache goes after.
        auto runCp = [&]() {
            std::filesystem::remove(cpCopy);
            dropPageCache(s.dir);
            return timeCpSync(s.dir, database, cpCopy, &cpSeconds);
        };
        auto runPlain = [&]() {
            std::filesystem::remove(plainCopy);
            dropPageCache(s.dir);
            return timeReadWrite(database, plainCopy, buffer, &plainSeconds);
        };
        auto runBackup = [&]() {
            dropPageCache(s.dir);
            const int rc = runClient(s, {"incremental", name}, &backupSeconds);
            return rc != 0 ? fail("kyvqrtc incremental", rc) : 0;
        };
        auto runRestore = [&]() {
            readNewFiles(s.store + "/objects", storedFiles, buffer);
            std::filesystem::remove(restored);
            std::filesystem::remove(s.kyvi + "bench.pdb");
            dropPageCache(s.dir);
            const int rc = runClient(s, {"restore", name, "-INTO=" + restoredName}, &restoreSeconds);
            return rc != 0 ? fail("kyvqrtc restore", rc) : 0;
        };
        const bool cpFirst = round % 2 == 0;
        if (cpFirst) {
            if (runCp() || runPlain() || runBackup() || runRestore()) return 1;
        } else {
            if (runBackup() || runRestore() || runPlain() || runCp()) return 1;
        }
        if (int rc = runClient(s, {"query", "preferences"}, &querySeconds)) return fail("kyvqrtc query preferences", rc);
        printf("  %5d  %-5s  %7.2f  %10.2f  %6.2f  %7.2f       %s\n", round + 1, cpFirst ? "cp" : "kyv", cpSeconds,
               plainSeconds, backupSeconds, restoreSeconds, loadAverage().c_str());
        fflush(stdout);
        cpTimes.push_back(cpSeconds);
        plainTimes.push_back(plainSeconds);
        backupTimes.push_back(backupSeconds);
        restoreTimes.push_back(restoreSeconds);
        queryTimes.push_back(querySeconds);
        plainRatios.push_back(cpSeconds / plainSeconds);
        backupRatios.push_back(cpSeconds / backupSeconds);
        restoreRatios.push_back(cpSeconds / restoreSeconds);
        restoreToPlain.push_back(plainSeconds / restoreSeconds);
    }
    if (!sameBytes(database, restored, buffer, kHeaderBytes)) return fail("compare the restored body", 0);
    const double mib = bytes / 1048576;
    printf("median (lowest-highest)\n");
    printf("  cp + sync:                  %s s  (%.0f MiB/s)\n", spread(cpTimes, "%.2f").c_str(), mib / median(cpTimes));
    printf("  read + write + fsync:       %s s  (%.0f MiB/s)\n", spread(plainTimes, "%.2f").c_str(),
           mib / median(plainTimes));
    printf("  kyvqrtc incremental:        %s s  (%.0f MiB/s)\n", spread(backupTimes, "%.2f").c_str(),
           mib / median(backupTimes));
    printf("  kyvqrtc restore -INTO:      %s s  (%.0f MiB/s)\n", spread(restoreTimes, "%.2f").c_str(),
           mib / median(restoreTimes));
    printf("  kyvqrtc query preferences:  %s s\n", spread(queryTimes, "%.3f").c_str());
    printf("  per-round throughput ratios:\n");
    printf("    read + write + fsync / cp + sync:  %s\n", spread(plainRatios, "%.2f").c_str());
    printf("    backup / cp + sync:                %s\n", spread(backupRatios, "%.2f").c_str());
    printf("    restore / cp + sync:               %s  (goal >= 0.9)\n", spread(restoreRatios, "%.2f").c_str());
    printf("    restore / read + write + fsync:    %s\n", spread(restoreToPlain, "%.2f").c_str());
    printf("  client overhead (query preferences / backup): %.3f  (goal <= 0.05)\n",
           median(queryTimes) / median(backupTimes));
    printf("  load average at the end (1, 5 min): %s\n", loadAverage().c_str());
    std::filesystem::remove_all(s.dir);  // the store holds a copy per round
    return 0;
}
