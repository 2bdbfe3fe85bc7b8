// rv5restorebench: speed of the engine's RV5 restore request (DKyvRestRv5Eri, a whole-database
// image restored into an alternate database) against the RV5 agent's own restore of the same
// image, on the RV5, mail and storage stand-ins.
//
// Usage: rv5restorebench [member MiB] [folder] [rounds] [members] (defaults 128, ".", 7, 8).
//
// A mail server alpha keeps `members` databases of `member MiB` each in the container-managed
// RV5 table space MAIL1 of database KYVDB (log mode VKR) of instance BENCH; the engine's backup
// request backs up the whole database once, online. Every round, in alternating order:
// - the agent-level restore: a fresh agent attached to KYVDB restores the newest whole-database
//   image into ALTA, its containers redirected and its logs into a folder; timed from the
//   request to its response (not the process start or the attach);
// - the engine's request: the same image into ALTE in this process: start record, mail server
//   query, storage logon, the queries of the backup groups, the agent's start and attach, the
//   restore, the pending entries, logoff and summaries; timed over the whole request.
// After each step the restored database is dropped (untimed). Before each timed step sync()
// writes back what earlier steps left and the cached pages of the bench's files are dropped.
// The figure is the agent's time over the engine's (1 = the engine adds nothing), its median
// and spread over the rounds.
//
// The process needs the storage and mail stand-ins on the loader's path from its start; it
// starts itself again with them when they are not there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/clog.h"
#include "benchutil.h"
#include "agent/processobjects.h"
#include "common/nls/nls.h"
#include "common/nls/nlsout.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "mailapi/kyvapi.h"
#include "rv5/backuprv5eri.h"
#include "rv5/restorerv5eri.h"
#include "storage/qrtapi.h"
#include "testutil/rv5agentprocess.h"

namespace {

using benchutil::Clock;
using benchutil::secondsSince;
using benchutil::spread;
using rv5test::AgentProcess;
using rv5test::RunResult;
namespace fs = std::filesystem;

constexpr const char* kNode = "BENCH";
constexpr const char* kUser = "bench";
constexpr const char* kPassword = "benchpw";
constexpr const char* kSpace = "MAIL1";
constexpr const char* kStorageNode = "RV5NODE";
constexpr const char* kStoragePassword = "secret";
constexpr const char* kAgentTarget = "ALTA";
constexpr const char* kEngineTarget = "ALTE";
constexpr const char* kChildMark = "RV5RESTOREBENCH_STARTED";

[[noreturn]] void die(const std::string& what) {
    fprintf(stderr, "rv5restorebench: %s\n", what.c_str());
    exit(1);
}

// The backup's exclusion check stands aside: nothing is excluded.
int excludeNothing(DQrtApiStatus*, uint32_t, CLinkedList<KyvDbInfo_t*>&, ApiSessInfo&, KyvServerInfo_t&, const char*,
                   int, uint32_t& excluded, char*) {
    excluded = 0;
    return 0;
}

int quietStatus(statusData_s, void*) { return 0; }

class Bench {
public:
    explicit Bench(std::string dir) : dir_(std::move(dir)) {}

    std::string run(const std::string& program, std::vector<std::string> args, const std::string& input = "") const {
        args.insert(args.begin(), program);
        RunResult result = rv5test::runForOutput(program, args, rv5test::environmentWith({}), {}, input);
        if (!WIFEXITED(result.status) || WEXITSTATUS(result.status) != 0) {
            std::string line;
            for (const auto& arg : args) line += " " + arg;
            die("failed:" + line + ": " + result.output);
        }
        return result.output;
    }
    std::string admin(const std::vector<std::string>& args, const std::string& input = "") const {
        return run(RV5_ADMIN_PATH, args, input);
    }
    std::string telvadmin(std::vector<std::string> args) const {
        args.insert(args.begin(), {"-d", dataDir()});
        return run(TELVADMIN_PATH, args);
    }

    // A fresh store with the node, named in the options file; RV5's logon token in it.
    void freshStore(const std::string& name) {
        std::error_code ignored;
        if (!store_.empty()) fs::remove_all(store_, ignored);
        store_ = dir_ + "/" + name;
        run(KV_ADMIN_PATH, {"create", store_});
        run(KV_ADMIN_PATH, {"addnode", store_, kStorageNode, kStoragePassword});
        FILE* opt = fopen(optionsFile().c_str(), "we");
        if (!opt) die("options file");
        fprintf(opt, "NODENAME %s\nPASSWORDACCESS GENERATE\nSTOREDIR %s\n", kStorageNode, store_.c_str());
        fclose(opt);
        if (fs::exists(dir_ + "/rv5/" + kNode)) admin({"vendor-logon"}, std::string(kStoragePassword) + "\n");
    }

    void settle() const { benchutil::settle(dir_); }

    // The engine's whole-database backup (online), once.
    void engineBackup() const {
        CLinkedList<dbInfo_s> none;
        const std::string config = dir_ + "/kyvqrt.cfg";
        DKyvSelRv5Eri request(quietStatus, nullptr, 1000, &none, 2, 1024, 1, 1, 0, 1, 1, 0, config.c_str(),
                              optionsFile().c_str(), kStorageNode, kStoragePassword, kNode, kUser, kPassword, nullptr,
                              nullptr, excludeNothing);
        const int rc = request.ProcessRequest();
        if (rc != RC_OK) die("engine backup: " + std::to_string(rc) + ": " + request.GetMessageBuffer());
    }

    // The agent-level restore of the newest whole-database image into ALTA: seconds from
    // request to response.
    double agentRestore() const {
        AgentProcess agent;
        if (!agent.start(KYVRV5C_PATH, rv5test::environmentWith({}))) die("agent start");
        rv5Req_t init = rv5test::initRequest(kNode, "KYVDB", kUser, kPassword);
        rv5ReqResp_t response;
        if (agent.exchange(&init, &response) != 0 || response.rc != 0)
            die(std::string("agent init: ") + response.init.message);
        char wholeDatabase[2] = {'\0', '\0'};
        rv5Req_t restore {};
        restore.type = RV5_REQ_RESTORE;
        restore.restore.fullImage = 1;
        restore.restore.tableSpaceList = wholeDatabase;
        utCopy(restore.restore.sourceDb, sizeof restore.restore.sourceDb, "KYVDB");
        utCopy(restore.restore.targetDb, sizeof restore.restore.targetDb, kAgentTarget);
        utCopy(restore.restore.newLogPath, sizeof restore.restore.newLogPath, (dir_ + "/logs-agent").c_str());
        utCopy(restore.restore.redirectPath, sizeof restore.restore.redirectPath, (dir_ + "/cont-agent").c_str());
        restore.restore.numBuffers = 2;
        restore.restore.bufferSize = 1024;
        restore.restore.parallelism = 1;
        restore.restore.sessions = 1;
        settle();
        const Clock::time_point start = Clock::now();
        if (agent.exchange(&restore, &response) != 0) die("agent exchange");
        const double seconds = secondsSince(start);
        if (response.rc != 0) die("agent restore: " + std::to_string(response.rc));
        rv5Req_t term = rv5test::simpleRequest(RV5_REQ_TERM);
        agent.exchange(&term, &response);
        agent.wait();
        dropRestored(kAgentTarget, "agent");
        return seconds;
    }

    // The engine's restore request of the same image into ALTE: seconds of the whole request.
    double engineRestore() const {
        CLinkedList<dbInfo_s> none;
        const std::string config = dir_ + "/kyvqrt.cfg";
        const std::string containers = dir_ + "/cont-engine";
        const std::string logs = dir_ + "/logs-engine";
        DKyvRestRv5Eri request(quietStatus, nullptr, &none, nullptr, kEngineTarget, 1000, 2, 1024, 1, 1, 0, 0, 0, 0, 1,
                               0, 0, 0, "", "", "", optionsFile().c_str(), kStorageNode, kStoragePassword,
                               config.c_str(), containers.c_str(), logs.c_str(), kNode, kUser, kPassword, nullptr,
                               nullptr, nullptr, nullptr);
        settle();
        const Clock::time_point start = Clock::now();
        const int rc = request.ProcessRequest();
        const double seconds = secondsSince(start);
        if (rc != RC_OK) die("engine restore: " + std::to_string(rc) + ": " + request.GetMessageBuffer());
        dropRestored(kEngineTarget, "engine");
        return seconds;
    }

    // Removes a restored database, its containers and its log folder.
    void dropRestored(const char* database, const std::string& side) const {
        admin({"db", "drop", database});
        std::error_code ignored;
        fs::remove_all(dir_ + "/cont-" + side, ignored);
        fs::remove_all(dir_ + "/logs-" + side, ignored);
    }

    std::string dataDir() const { return dir_ + "/data"; }
    std::string optionsFile() const { return dir_ + "/qrt.opt"; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    std::string store_;
};

// Starts the process again with the stand-ins on the loader's path.
void restartWithStandIns(char** argv) {
    if (getenv(kChildMark) != nullptr) return;
    const char* old = getenv("LD_LIBRARY_PATH");
    std::string path = std::string(STORAGE_STANDIN_LIBDIR) + ":" + MAIL_STANDIN_LIBDIR + ":" + RV5_STANDIN_LIBDIR;
    if (old != nullptr && old[0] != '\0') path += std::string(":") + old;
    setenv("LD_LIBRARY_PATH", path.c_str(), 1);
    setenv(kChildMark, "1", 1);
    execv("/proc/self/exe", argv);
    die("cannot start again");
}

}  // namespace

int main(int argc, char** argv) {
    restartWithStandIns(argv);
    const unsigned memberMiB = argc > 1 ? unsigned(strtoul(argv[1], nullptr, 10)) : 128;
    const std::string base = argc > 2 ? argv[2] : ".";
    const size_t rounds = argc > 3 ? std::max<size_t>(1, strtoul(argv[3], nullptr, 10)) : 7;
    const unsigned members = argc > 4 ? unsigned(strtoul(argv[4], nullptr, 10)) : 8;
    std::string pattern = base + "/rv5restorebenchXXXXXX";
    std::vector<char> made(pattern.begin(), pattern.end());
    made.push_back('\0');
    if (!mkdtemp(made.data())) die("mkdtemp");
    Bench bench(fs::absolute(made.data()).string());
    const std::string dir = bench.dir();
    setenv("RV5_STANDIN_HOME", (dir + "/rv5").c_str(), 1);
    setenv("QRTI_CONFIG", bench.optionsFile().c_str(), 1);
    setenv("QRTI_DIR", dir.c_str(), 1);
    setenv("KYVI_DIR", (fs::path(KYVRV5C_PATH).parent_path().string() + "/").c_str(), 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);

    // ---- Set-up: the RV5 instance, the mail server and its RV5-held databases --------------
    fprintf(stderr, "set-up in %s\n", dir.c_str());
    fs::create_directories(dir + "/rv5");
    bench.freshStore("store-setup");
    bench.admin({"init", kNode, "--vendoropt", bench.optionsFile()});
    bench.admin({"user", "add", kUser}, std::string(kPassword) + "\n");
    bench.admin({"vendor-logon"}, std::string(kStoragePassword) + "\n");
    bench.admin({"db", "create", "KYVDB", "--logmode", "VKR"});
    bench.admin({"ts", "create", "KYVDB", kSpace, "--cont", dir + "/cont/m1", "--class", "mail"});
    bench.telvadmin({"init", "--server", "alpha"});
    bench.telvadmin({"rv5", "init", "KYVDB", kNode});
    for (unsigned memberIdx = 0; memberIdx < members; ++memberIdx)
        bench.telvadmin({"rv5", "create", "mail/m" + std::to_string(memberIdx) + ".qfb", "--group", kSpace, "--kb",
                         std::to_string(memberMiB * 1024), "--seed", std::to_string(memberIdx + 1)});
    bench.admin({"log", "archive", "KYVDB"});  // the loading's logs, once

    // ---- The engine in this process ------------------------------------------------------
    newNlsGlobalObject(nullptr, 0);
    nlsReturnInfo_t info{};
    if (nlinit("wyqk.cat", 10, KYV_CATALOG_DIR, ctCLUtlAppl, 0, 0, 0, &info, "wyqk.cat") != 0) die("catalog");
    logClass = new CLog();
    if (logClass->SetLogName((dir + "/kyvqrt.log").c_str()) != 0) die("activity log");
    gQrtApiObjP = new DQrtApiDL(dir.c_str(), kStorageNode, kStoragePassword, bench.optionsFile().c_str(), nullptr);
    DQrtApiStatus qrtStatus;
    RC_TYPE kind = 0;
    if (gQrtApiObjP->Setup() != 0 || gQrtApiObjP->Init(&qrtStatus, &kind) != 0) die("storage client");
    DKyvApiStatus mailStatus;
    char program[] = "rv5restorebench";
    char* mailArgs[] = {program, nullptr};
    KyvoraApiInfo_t mailInfo{};
    mailInfo.argc = 1;
    mailInfo.argv = mailArgs;
    utCopy(mailInfo.dataDirectory, sizeof mailInfo.dataDirectory, bench.dataDir().c_str());
    if (SetupKyvoraApiObjects(&mailStatus, &mailInfo) != 0) die("mail server");

    // ---- The image, once -----------------------------------------------------------------
    bench.freshStore("store");
    bench.engineBackup();

    // ---- Rounds ------------------------------------------------------------------------------
    std::vector<double> agentTimes, engineTimes, ratios;
    for (size_t round = 0; round < rounds; ++round) {
        double agentSeconds = 0;
        double engineSeconds = 0;
        if (round % 2 == 0) {
            agentSeconds = bench.agentRestore();
            engineSeconds = bench.engineRestore();
        } else {
            engineSeconds = bench.engineRestore();
            agentSeconds = bench.agentRestore();
        }
        agentTimes.push_back(agentSeconds);
        engineTimes.push_back(engineSeconds);
        ratios.push_back(agentSeconds / engineSeconds);
        fprintf(stderr, "round %zu: agent %.2f s, engine request %.2f s\n", round + 1, agentSeconds, engineSeconds);
    }

    const double mib = double(memberMiB) * members;
    printf("RV5 whole-database restore into an alternate database, %.0f MiB of members, %zu rounds, median (lowest-highest)\n", mib, rounds);
    printf("agent-level restore     %7.1f MiB/s  %s s\n", mib / benchutil::median(agentTimes),
           spread(agentTimes, "%.2f").c_str());
    printf("engine request          %7.1f MiB/s  %s s\n", mib / benchutil::median(engineTimes),
           spread(engineTimes, "%.2f").c_str());
    printf("ratio agent / engine    %s\n", spread(ratios, "%.3f").c_str());

    if (gKyvApiObjP != nullptr && DKyvApi::m_bInitDone == 1) gKyvApiObjP->Term(&mailStatus);
    CleanupKyvoraApiObjects(&mailStatus);
    gQrtApiObjP->Term(&qrtStatus);
    gQrtApiObjP->Cleanup();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
