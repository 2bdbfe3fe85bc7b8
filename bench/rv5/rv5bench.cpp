// rv5bench: speed of the RV5 agent kyvrv5c on the RV5 and storage stand-ins, against copies of
// the same bytes on the same disk.
//
// Usage: rv5bench [member MiB] [folder] [rounds] [members] [logs] [log MiB]
// (defaults 128, ".", 7, 8, 32, 8).
//
// A database KYVDB archives its logs to the storage server and holds one mail table space of
// `members` members of `member MiB` each. Every round, in turn:
// - cp of the member files into another folder, then an fsync of each copy;
// - a plain read/write copy of them (1 MiB pieces), with an fsync of each copy;
// - an online backup of the whole database through the agent with 1 storage session, then one
//   with 4 (the stand-in stores the image with an fsync at each commit);
// - a restore of the 1-session image into another database ALT1, with its containers redirected,
//   timed until the restored member files are fsynced (the stand-in does not sync them itself);
//   ALT1 is dropped afterwards through the agent, untimed.
// Every round has a fresh store, so rounds do not grow the disk's load.
// Then a small database RFDB gets an online image and `logs` logs of `log MiB` each, archived to
// the storage server. Every round restores the image into RFALT (untimed) and times, in
// alternating order, cp of the archived logs' object files (with fsync) and a point-in-time
// roll-forward of RFALT to the end of the logs through the agent, which fetches them from the
// store (timed until the rolled member is fsynced).
//
// Before each timed step sync() writes back what earlier steps left and the cached pages of the
// bench's files are dropped, so every step reads from the disk. Each agent operation runs in a
// fresh agent process whose peak resident memory (VmHWM) is read before it ends; the timing
// covers the request and its response only (not the process start or the attach).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/ut/rc.h"
#include "testutil/rv5agentprocess.h"

namespace {

using Clock = std::chrono::steady_clock;
using rv5test::AgentProcess;
using rv5test::RunResult;
namespace fs = std::filesystem;

constexpr const char* kNode = "BENCH";
constexpr const char* kUser = "bench";
constexpr const char* kPassword = "benchpw";
constexpr uint32_t kBuffers = 2;
constexpr uint32_t kBufferKiB = 1024;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Spread {
    double low, middle, high;
};
Spread spread(const std::vector<double>& values) {
    return {*std::min_element(values.begin(), values.end()), median(values),
            *std::max_element(values.begin(), values.end())};
}

[[noreturn]] void die(const std::string& what) {
    fprintf(stderr, "rv5bench: %s\n", what.c_str());
    exit(1);
}

class Bench {
public:
    Bench(std::string dir) : dir_(std::move(dir)) {}

    std::vector<std::string> environment() const {
        return rv5test::environmentWith({
            {"LD_LIBRARY_PATH", std::string(RV5_STANDIN_LIBDIR) + ":" + STORAGE_STANDIN_LIBDIR},
            {"RV5_STANDIN_HOME", dir_ + "/rv5"},
            {"QRTI_CONFIG", dir_ + "/qrt.opt"},
            {"QRTI_DIR", dir_},
        });
    }

    std::string run(const std::string& program, std::vector<std::string> args, const std::string& input = "") const {
        args.insert(args.begin(), program);
        RunResult result = rv5test::runForOutput(program, args, environment(), {}, input);
        if (!WIFEXITED(result.status) || WEXITSTATUS(result.status) != 0) {
            std::string line;
            for (const auto& arg : args) line += " " + arg;
            die("failed:" + line);
        }
        return result.output;
    }
    std::string admin(const std::vector<std::string>& args, const std::string& input = "") const {
        return run(RV5_ADMIN_PATH, args, input);
    }

    // A fresh store with the node, named in the options file, with the library's logon token.
    void freshStore(const std::string& name) {
        std::error_code ignored;
        if (!store_.empty()) fs::remove_all(store_, ignored);
        store_ = dir_ + "/" + name;
        run(KV_ADMIN_PATH, {"create", store_});
        run(KV_ADMIN_PATH, {"addnode", store_, "RV5NODE", "secret"});
        FILE* opt = fopen((dir_ + "/qrt.opt").c_str(), "we");
        if (!opt) die("options file");
        fprintf(opt, "NODENAME RV5NODE\nPASSWORDACCESS GENERATE\nSTOREDIR %s\n", store_.c_str());
        fclose(opt);
        if (fs::exists(dir_ + "/rv5/" + kNode)) admin({"vendor-logon"}, "secret\n");
    }
    const std::string& store() const { return store_; }

    // A fresh agent attached to database.
    void startAgent(AgentProcess* agent, const char* database) const {
        if (!agent->start(KYVRV5C_PATH, environment())) die("agent start");
        rv5Req_t request = rv5test::initRequest(kNode, database, kUser, kPassword);
        rv5ReqResp_t response;
        if (agent->exchange(&request, &response) != 0 || response.rc != 0)
            die(std::string("agent init: ") + response.init.message);
    }
    // Ends the agent; returns its peak resident memory in KiB and, in *cpuSeconds (may be
    // null), the processor time it used (user and system).
    static long endAgent(AgentProcess* agent, double* cpuSeconds = nullptr) {
        long peakKiB = peakResidentKiB(agent->pid());
        if (cpuSeconds != nullptr) *cpuSeconds = processorSeconds(agent->pid());
        rv5Req_t request = rv5test::simpleRequest(RV5_REQ_TERM);
        rv5ReqResp_t response;
        agent->exchange(&request, &response);
        agent->wait();
        return peakKiB;
    }
    static double processorSeconds(pid_t pid) {
        FILE* stat = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
        char line[1024] = {};
        if (stat == nullptr || fgets(line, sizeof line, stat) == nullptr) {
            if (stat) fclose(stat);
            return 0;
        }
        fclose(stat);
        // After the command's closing parenthesis: fields 3 on; utime and stime are 14 and 15.
        const char* rest = strrchr(line, ')');
        unsigned long long utime = 0, stime = 0;
        if (rest == nullptr || sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
            return 0;
        return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    }
    static long peakResidentKiB(pid_t pid) {
        FILE* status = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "re");
        long kib = 0;
        char line[256];
        while (status && fgets(line, sizeof line, status))
            if (strncmp(line, "VmHWM:", 6) == 0) kib = strtol(line + 6, nullptr, 10);
        if (status) fclose(status);
        return kib;
    }

    // One request through a fresh agent on database: its time and the agent's peak memory.
    struct Timed {
        double seconds;
        double cpuSeconds;  // the agent's whole processor time (start and attach included)
        long peakKiB;
        rv5ReqResp_t response;
    };
    Timed timedRequest(const char* database, rv5Req_t request, const std::string& syncFolder = "") const {
        AgentProcess agent;
        startAgent(&agent, database);
        settle();
        Timed timed {};
        Clock::time_point start = Clock::now();
        if (agent.exchange(&request, &timed.response) != 0) die("exchange");
        if (!syncFolder.empty()) syncTree(syncFolder);
        timed.seconds = secondsSince(start);
        if (timed.response.rc != 0) die("request failed: " + std::to_string(timed.response.rc));
        timed.peakKiB = endAgent(&agent, &timed.cpuSeconds);
        return timed;
    }
    void untimedRequest(const char* database, rv5Req_t request) const {
        AgentProcess agent;
        startAgent(&agent, database);
        rv5ReqResp_t response;
        if (agent.exchange(&request, &response) != 0 || response.rc != 0)
            die("request of type " + std::to_string(request.type) + " failed: " + std::to_string(response.rc));
        endAgent(&agent);
    }

    // sync(), then drop the cached pages of every file of the bench.
    void settle() const {
        sync();
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(dir_, ec)) {
            if (!entry.is_regular_file(ec)) continue;
            int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            close(fd);
        }
    }
    // fsync of every regular file below folder, and of the folders.
    static void syncTree(const std::string& folder) {
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
            int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            fsync(fd);
            close(fd);
        }
    }

    // cp of files into folder (made fresh), then fsync of each copy and of the folder.
    double timeCp(const std::vector<std::string>& files, const std::string& folder) const {
        fs::create_directories(folder);
        settle();
        Clock::time_point start = Clock::now();
        std::vector<std::string> args = {"cp"};
        args.insert(args.end(), files.begin(), files.end());
        args.push_back(folder);
        RunResult result = rv5test::runForOutput("/bin/cp", args, environment());
        if (!WIFEXITED(result.status) || WEXITSTATUS(result.status) != 0) die("cp");
        syncTree(folder);
        double seconds = secondsSince(start);
        fs::remove_all(folder);
        return seconds;
    }
    // A plain read/write copy in 1 MiB pieces, then fsync of each copy.
    double timeReadWrite(const std::vector<std::string>& files, const std::string& folder) const {
        fs::create_directories(folder);
        std::vector<char> buffer(1 << 20);
        settle();
        Clock::time_point start = Clock::now();
        for (const std::string& file : files) {
            int in = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            int out = open((folder + "/" + fs::path(file).filename().string()).c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (in < 0 || out < 0) die("open for copy");
            ssize_t got;
            while ((got = read(in, buffer.data(), buffer.size())) > 0)
                if (write(out, buffer.data(), size_t(got)) != got) die("write copy");
            if (got < 0 || fsync(out) != 0) die("copy");
            close(in);
            close(out);
        }
        int folderFd = open(folder.c_str(), O_RDONLY | O_CLOEXEC);
        fsync(folderFd);
        close(folderFd);
        double seconds = secondsSince(start);
        fs::remove_all(folder);
        return seconds;
    }

    static std::vector<std::string> filesBelow(const std::string& folder) {
        std::vector<std::string> files;
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
            if (entry.is_regular_file(ec)) files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        return files;
    }
    // The data files of the store's archived logs of database.
    std::vector<std::string> archivedLogFiles(const std::string& database) const {
        std::vector<std::string> files;
        std::istringstream lines(run(KV_ADMIN_PATH, {"objects", store_}));
        std::string line;
        while (std::getline(lines, line)) {
            std::vector<std::string> fields;
            std::istringstream words(line);
            std::string field;
            while (std::getline(words, field, '\t')) fields.push_back(field);
            if (fields.size() < 6 || fields[2] != "archive" || fields[3] != "/" + database) continue;
            if (fields[5].size() < 4 || fields[5].compare(fields[5].size() - 4, 4, ".LOG") != 0) continue;
            char name[32];
            snprintf(name, sizeof name, "%016llx.dat", strtoull(fields[0].c_str(), nullptr, 10));
            files.push_back(store_ + "/objects/" + name);
        }
        return files;
    }

    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    std::string store_;
};

rv5Req_t restoreRequest(const char* source, const char* timestamp, const char* target, const std::string& redirect,
                        const std::string& targetPath) {
    rv5Req_t request {};
    request.type = RV5_REQ_RESTORE;
    request.restore.fullImage = 1;
    snprintf(request.restore.sourceDb, sizeof request.restore.sourceDb, "%s", source);
    snprintf(request.restore.timestamp, sizeof request.restore.timestamp, "%s", timestamp);
    snprintf(request.restore.targetDb, sizeof request.restore.targetDb, "%s", target);
    snprintf(request.restore.targetPath, sizeof request.restore.targetPath, "%s", targetPath.c_str());
    snprintf(request.restore.redirectPath, sizeof request.restore.redirectPath, "%s", redirect.c_str());
    request.restore.numBuffers = kBuffers;
    request.restore.bufferSize = kBufferKiB;
    request.restore.parallelism = 1;
    request.restore.sessions = 1;
    return request;
}

rv5Req_t backupRequest(uint32_t sessions) {
    rv5Req_t request = rv5test::backupRequest(nullptr, sessions);
    request.backup.numBuffers = kBuffers;
    request.backup.bufferSize = kBufferKiB;
    return request;
}

void printRatio(const char* what, const std::vector<double>& times, const std::vector<double>& cp,
                const std::vector<double>& readWrite, double mib) {
    // Per round, the baseline's time over the step's time (above 1: faster than the copy).
    std::vector<double> toCp, toReadWrite;
    for (size_t round = 0; round < times.size(); ++round) {
        toCp.push_back(cp[round] / times[round]);
        toReadWrite.push_back(readWrite[round] / times[round]);
    }
    Spread s = spread(times), c = spread(toCp), r = spread(toReadWrite);
    printf("%-26s %7.1f MiB/s  %6.2f s (%.2f-%.2f)  ratio to cp %.2f (%.2f-%.2f)  to read/write %.2f (%.2f-%.2f)\n",
           what, mib / s.middle, s.middle, s.low, s.high, c.middle, c.low, c.high, r.middle, r.low, r.high);
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned memberMiB = argc > 1 ? unsigned(strtoul(argv[1], nullptr, 10)) : 128;
    const std::string base = argc > 2 ? argv[2] : ".";
    const size_t rounds = argc > 3 ? std::max<size_t>(1, strtoul(argv[3], nullptr, 10)) : 7;
    const unsigned members = argc > 4 ? unsigned(strtoul(argv[4], nullptr, 10)) : 8;
    const unsigned logs = argc > 5 ? unsigned(strtoul(argv[5], nullptr, 10)) : 32;
    const unsigned logMiB = argc > 6 ? unsigned(strtoul(argv[6], nullptr, 10)) : 8;
    std::string pattern = base + "/rv5benchXXXXXX";
    std::vector<char> made(pattern.begin(), pattern.end());
    made.push_back('\0');
    if (!mkdtemp(made.data())) die("mkdtemp");
    Bench bench(fs::absolute(made.data()).string());
    const std::string dir = bench.dir();

    // ---- Set-up: instance, the database and its members ------------------------------------
    fprintf(stderr, "set-up in %s\n", dir.c_str());
    fs::create_directories(dir + "/rv5");
    bench.freshStore("store-setup");
    bench.admin({"init", kNode, "--logkb", std::to_string(logMiB * 1024), "--vendoropt", dir + "/qrt.opt"});
    bench.admin({"user", "add", kUser}, std::string(kPassword) + "\n");
    bench.admin({"vendor-logon"}, "secret\n");
    bench.admin({"db", "create", "KYVDB", "--logmode", "VKR"});
    bench.admin({"ts", "create", "KYVDB", "MAIL1", "--cont", dir + "/cont/m1", "--class", "mail"});
    for (unsigned memberIdx = 0; memberIdx < members; ++memberIdx)
        bench.admin({"put", "KYVDB", "MAIL1", "mail/m" + std::to_string(memberIdx) + ".qfb", "--kb",
                     std::to_string(memberMiB * 1024), "--seed", std::to_string(memberIdx + 1)});
    bench.admin({"log", "archive", "KYVDB"});  // the loading's logs, once
    const std::vector<std::string> memberFiles = Bench::filesBelow(dir + "/cont/m1");
    const double dataMiB = double(memberMiB) * members;

    // ---- Backup and restore rounds --------------------------------------------------------
    std::vector<double> cpTimes, rwTimes, backup1, backup4, restores;
    std::vector<double> backup1Cpu, backup4Cpu, restoreCpu, rollCpu;
    long backupPeak = 0, restorePeak = 0;
    for (size_t round = 0; round < rounds; ++round) {
        bench.freshStore("store-" + std::to_string(round));
        cpTimes.push_back(bench.timeCp(memberFiles, dir + "/copy"));
        rwTimes.push_back(bench.timeReadWrite(memberFiles, dir + "/copy"));
        Bench::Timed one = bench.timedRequest("KYVDB", backupRequest(1));
        backup1.push_back(one.seconds);
        backup1Cpu.push_back(one.cpuSeconds);
        Bench::Timed four = bench.timedRequest("KYVDB", backupRequest(4));
        backup4.push_back(four.seconds);
        backup4Cpu.push_back(four.cpuSeconds);
        backupPeak = std::max({backupPeak, one.peakKiB, four.peakKiB});
        const std::string redirect = dir + "/cont/alt";
        Bench::Timed restored = bench.timedRequest(
            "KYVDB", restoreRequest("KYVDB", one.response.backup.timestamp, "ALT1", redirect, dir + "/dbs"), redirect);
        restores.push_back(restored.seconds);
        restoreCpu.push_back(restored.cpuSeconds);
        restorePeak = std::max(restorePeak, restored.peakKiB);
        if (round + 1 == rounds) {
            const std::string source = bench.admin({"digest", "KYVDB", "MAIL1"});
            if (source != bench.admin({"digest", "ALT1", "MAIL1"})) die("restored content differs");
        }
        bench.untimedRequest("KYVDB", rv5test::deleteRequest("ALT1"));
        fprintf(stderr,
                "round %zu: cp+fsync %.2f s, read/write+fsync %.2f s, backup 1 session %.2f s, 4 sessions %.2f s, "
                "restore+fsync %.2f s\n",
                round + 1, cpTimes.back(), rwTimes.back(), one.seconds, four.seconds, restored.seconds);
    }

    // ---- Roll-forward rounds --------------------------------------------------------------
    bench.freshStore("store-rf");
    bench.admin({"db", "create", "RFDB", "--logmode", "VKR"});
    bench.admin({"ts", "create", "RFDB", "MAILR", "--cont", dir + "/cont/r1", "--class", "mail"});
    bench.admin({"put", "RFDB", "MAILR", "mail/r.qfb", "--kb", std::to_string(logMiB * 1024)});
    bench.admin({"log", "archive", "RFDB"});
    Bench::Timed image = bench.timedRequest("RFDB", backupRequest(1));
    for (unsigned logIdx = 0; logIdx < logs; ++logIdx) {
        char byte[8];
        snprintf(byte, sizeof byte, "%02x", (logIdx * 37 + 11) & 0xFF);
        bench.admin({"write", "RFDB", "MAILR", "mail/r.qfb", "--offset", "0", "--len",
                     std::to_string(size_t(logMiB) << 20), "--byte", byte});
    }
    bench.admin({"log", "archive", "RFDB"});
    const std::vector<std::string> logFiles = bench.archivedLogFiles("RFDB");
    double logBytes = 0;
    for (const std::string& file : logFiles) logBytes += double(fs::file_size(file));
    std::vector<double> cpLogs, rollforwards;
    long rollPeak = 0;
    for (size_t round = 0; round < rounds; ++round) {
        const std::string containers = dir + "/cont/rfalt";
        bench.untimedRequest("RFDB",
                             restoreRequest("RFDB", image.response.backup.timestamp, "RFALT", containers, dir + "/dbs"));
        rv5Req_t roll = rv5test::rollforwardRequest("RFALT", 1, "");
        auto timeRoll = [&]() {
            Bench::Timed rolled = bench.timedRequest("RFDB", roll, containers);
            rollforwards.push_back(rolled.seconds);
            rollCpu.push_back(rolled.cpuSeconds);
            rollPeak = std::max(rollPeak, rolled.peakKiB);
        };
        if (round % 2 == 0) timeRoll();
        cpLogs.push_back(bench.timeCp(logFiles, dir + "/logcopy"));
        if (round % 2 == 1) timeRoll();
        if (round + 1 == rounds) {
            if (bench.admin({"digest", "RFDB", "MAILR"}) != bench.admin({"digest", "RFALT", "MAILR"}))
                die("rolled-forward content differs");
        }
        bench.untimedRequest("RFDB", rv5test::deleteRequest("RFALT"));
        fprintf(stderr, "round %zu: cp+fsync of the logs %.2f s, roll-forward+fsync %.2f s\n", round + 1,
                cpLogs.back(), rollforwards.back());
    }

    // ---- Report ---------------------------------------------------------------------------
    printf("database: %u members of %u MiB in one mail table space; %zu rounds; buffers %u x %u KiB; "
           "median (lowest-highest)\n",
           members, memberMiB, rounds, kBuffers, kBufferKiB);
    Spread c = spread(cpTimes), r = spread(rwTimes);
    printf("%-26s %7.1f MiB/s  %6.2f s (%.2f-%.2f)\n", "cp + fsync", dataMiB / c.middle, c.middle, c.low, c.high);
    printf("%-26s %7.1f MiB/s  %6.2f s (%.2f-%.2f)\n", "read/write + fsync", dataMiB / r.middle, r.middle, r.low,
           r.high);
    printRatio("backup, 1 session", backup1, cpTimes, rwTimes, dataMiB);
    printRatio("backup, 4 sessions", backup4, cpTimes, rwTimes, dataMiB);
    printRatio("restore + fsync", restores, cpTimes, rwTimes, dataMiB);
    std::vector<double> rollToCp;
    for (size_t round = 0; round < rounds; ++round) rollToCp.push_back(rollforwards[round] / cpLogs[round]);
    Spread rc = spread(cpLogs), rf = spread(rollforwards), rr = spread(rollToCp);
    printf("%zu archived logs, %.1f MiB in all\n", logFiles.size(), logBytes / (1 << 20));
    printf("%-26s %6.2f s (%.2f-%.2f)\n", "cp + fsync of the logs", rc.middle, rc.low, rc.high);
    printf("%-26s %6.2f s (%.2f-%.2f)  time ratio to cp %.2f (%.2f-%.2f)\n", "roll-forward + fsync", rf.middle,
           rf.low, rf.high, rr.middle, rr.low, rr.high);
    printf("agent processor time (median s; library included): backup 1 session %.2f, 4 sessions %.2f, restore %.2f, "
           "roll-forward %.2f\n",
           median(backup1Cpu), median(backup4Cpu), median(restoreCpu), median(rollCpu));
    printf("agent peak resident memory: backup %ld KiB, restore %ld KiB, roll-forward %ld KiB (goal %u KiB)\n",
           backupPeak, restorePeak, rollPeak, kBuffers * kBufferKiB + 32 * 1024);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
