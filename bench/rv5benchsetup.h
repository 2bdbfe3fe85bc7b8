// The RV5 benches' common set-up: the stand-in programs run as children, a fresh store per
// round, the RV5 instance BENCH with the mail server alpha whose databases live in the RV5
// table space MAIL1 of KYVDB, and the engine's process objects in the bench's own process.
// Header only; each RV5 bench includes it once. The including target defines the stand-ins'
// paths (RV5_ADMIN_PATH, KV_ADMIN_PATH, TELVADMIN_PATH, KYVRV5C_PATH, the three *_LIBDIR and
// KYV_CATALOG_DIR).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "agent/clog.h"
#include "agent/processobjects.h"
#include "benchutil.h"
#include "common/nls/nls.h"
#include "common/nls/nlsout.h"
#include "common/ut/bounded.h"
#include "mailapi/kyvapi.h"
#include "storage/qrtapi.h"
#include "testutil/requestsettings.h"
#include "testutil/rv5agentprocess.h"

namespace rv5bench {

namespace fs = std::filesystem;

constexpr const char* kNode = "BENCH";
constexpr const char* kUser = "bench";
constexpr const char* kPassword = "benchpw";
constexpr const char* kSpace = "MAIL1";
constexpr const char* kStorageNode = "RV5NODE";
constexpr const char* kStoragePassword = "secret";

// The bench program's name, for its failure lines.
inline std::string& programName() {
    static std::string name = "rv5bench";
    return name;
}

[[noreturn]] inline void die(const std::string& what) {
    fprintf(stderr, "%s: %s\n", programName().c_str(), what.c_str());
    exit(1);
}

// The backup's exclusion check stands aside: nothing is excluded.
inline int excludeNothing(DQrtApiStatus*, uint32_t, CLinkedList<KyvDbInfo_t*>&, ApiSessInfo&, KyvServerInfo_t&,
                          const char*, int, uint32_t& excluded, char*) {
    excluded = 0;
    return 0;
}

inline int quietStatus(statusData_s, void*) { return 0; }

// The settings of the engine's RV5 requests as the benches run them: no status, the set-up's
// storage node and password, two 1 MiB buffers, one session. The texts stay the caller's.
inline RequestSettings moverSettings(const std::string& options, const std::string& config) {
    return testutil::rv5MoverSettings(quietStatus, nullptr, options.c_str(), kStorageNode, kStoragePassword,
                                      config.c_str());
}

// The bench's folder with the stand-in programs and stores in it.
class Setup {
public:
    explicit Setup(std::string dir)
        : dir_(std::move(dir)), data_(dir_ + "/data"), options_(dir_ + "/qrt.opt"), config_(dir_ + "/kyvqrt.cfg") {}

    std::string run(const std::string& program, std::vector<std::string> args, const std::string& input = "") const {
        args.insert(args.begin(), program);
        rv5test::RunResult result = rv5test::runForOutput(program, args, rv5test::environmentWith({}), {}, input);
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

    // Writes back what earlier steps left and drops the cached pages of the bench's files.
    void settle() const { benchutil::settle(dir_); }

    // The RV5 instance, the database KYVDB (log mode VKR) with the table space MAIL1, and the
    // mail server alpha with `members` databases of `memberMiB` each held in MAIL1; the
    // loading's logs archived once.
    void buildInstance(unsigned memberMiB, unsigned members) {
        fs::create_directories(dir_ + "/rv5");
        freshStore("store-setup");
        admin({"init", kNode, "--vendoropt", optionsFile()});
        admin({"user", "add", kUser}, std::string(kPassword) + "\n");
        admin({"vendor-logon"}, std::string(kStoragePassword) + "\n");
        admin({"db", "create", "KYVDB", "--logmode", "VKR"});
        admin({"ts", "create", "KYVDB", kSpace, "--cont", dir_ + "/cont/m1", "--class", "mail"});
        telvadmin({"init", "--server", "alpha"});
        telvadmin({"rv5", "init", "KYVDB", kNode});
        for (unsigned memberIdx = 0; memberIdx < members; ++memberIdx)
            telvadmin({"rv5", "create", "mail/m" + std::to_string(memberIdx) + ".qfb", "--group", kSpace, "--kb",
                       std::to_string(memberMiB * 1024), "--seed", std::to_string(memberIdx + 1)});
        admin({"log", "archive", "KYVDB"});
    }

    // Requests keep the names they are given for their whole run: these live as long as the
    // set-up.
    const std::string& dataDir() const { return data_; }
    const std::string& optionsFile() const { return options_; }
    const std::string& configFile() const { return config_; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    std::string data_;
    std::string options_;
    std::string config_;
    std::string store_;
};

// The command line shared by the RV5 benches: [member MiB] [folder] [rounds] [members]
// (defaults 128, ".", 7, 8).
struct Options {
    unsigned memberMiB = 128;
    std::string base = ".";
    size_t rounds = 7;
    unsigned members = 8;
};
inline Options parseOptions(int argc, char** argv) {
    Options options;
    if (argc > 1) options.memberMiB = unsigned(strtoul(argv[1], nullptr, 10));
    if (argc > 2) options.base = argv[2];
    if (argc > 3) options.rounds = std::max<size_t>(1, strtoul(argv[3], nullptr, 10));
    if (argc > 4) options.members = unsigned(strtoul(argv[4], nullptr, 10));
    return options;
}

// One agent-level request on a fresh agent attached to KYVDB: seconds from the request to its
// response (not the process start or the attach); what names the request in failure lines.
inline double timedAgentRequest(const Setup& setup, rv5Req_t& request, const char* what) {
    rv5test::AgentProcess agent;
    if (!agent.start(KYVRV5C_PATH, rv5test::environmentWith({}))) die("agent start");
    rv5Req_t init = rv5test::initRequest(kNode, "KYVDB", kUser, kPassword);
    rv5ReqResp_t response;
    if (agent.exchange(&init, &response) != 0 || response.rc != 0)
        die(std::string("agent init: ") + response.init.message);
    setup.settle();
    const benchutil::Clock::time_point start = benchutil::Clock::now();
    if (agent.exchange(&request, &response) != 0) die("agent exchange");
    const double seconds = benchutil::secondsSince(start);
    if (response.rc != 0) die(std::string("agent ") + what + ": " + std::to_string(response.rc));
    rv5Req_t term = rv5test::simpleRequest(RV5_REQ_TERM);
    agent.exchange(&term, &response);
    agent.wait();
    return seconds;
}

// Starts the process again with the stand-ins on the loader's path (once; childMark tells).
inline void restartWithStandIns(char** argv, const char* childMark) {
    if (getenv(childMark) != nullptr) return;
    const char* old = getenv("LD_LIBRARY_PATH");
    std::string path = std::string(STORAGE_STANDIN_LIBDIR) + ":" + MAIL_STANDIN_LIBDIR + ":" + RV5_STANDIN_LIBDIR;
    if (old != nullptr && old[0] != '\0') path += std::string(":") + old;
    setenv("LD_LIBRARY_PATH", path.c_str(), 1);
    setenv(childMark, "1", 1);
    execv("/proc/self/exe", argv);
    die("cannot start again");
}

// A fresh folder under base named after the program, made absolute; the stand-ins' settings
// point into it.
inline std::string makeBenchDir(const std::string& base) {
    std::string pattern = base + "/" + programName() + "XXXXXX";
    std::vector<char> made(pattern.begin(), pattern.end());
    made.push_back('\0');
    if (!mkdtemp(made.data())) die("mkdtemp");
    const std::string dir = fs::absolute(made.data()).string();
    setenv("RV5_STANDIN_HOME", (dir + "/rv5").c_str(), 1);
    setenv("QRTI_CONFIG", (dir + "/qrt.opt").c_str(), 1);
    setenv("QRTI_DIR", dir.c_str(), 1);
    setenv("KYVI_DIR", (fs::path(KYVRV5C_PATH).parent_path().string() + "/").c_str(), 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    return dir;
}

// The engine's process objects in this process: the catalog, the activity log, the storage
// client, and the mail server on the set-up's data directory.
struct Engine {
    DQrtApiStatus qrtStatus;
    DKyvApiStatus mailStatus;

    void start(const Setup& setup) {
        newNlsGlobalObject(nullptr, 0);
        nlsReturnInfo_t info{};
        if (nlinit("wyqk.cat", 10, KYV_CATALOG_DIR, ctCLUtlAppl, 0, 0, 0, &info, "wyqk.cat") != 0) die("catalog");
        logClass = new CLog();
        if (logClass->SetLogName((setup.dir() + "/kyvqrt.log").c_str()) != 0) die("activity log");
        gQrtApiObjP = new DQrtApiDL(setup.dir().c_str(), kStorageNode, kStoragePassword, setup.optionsFile().c_str(),
                                    nullptr);
        RC_TYPE kind = 0;
        if (gQrtApiObjP->Setup() != 0 || gQrtApiObjP->Init(&qrtStatus, &kind) != 0) die("storage client");
        static char program[64];
        utCopy(program, sizeof program, programName().c_str());
        static char* mailArgs[] = {program, nullptr};
        KyvoraApiInfo_t mailInfo{};
        mailInfo.argc = 1;
        mailInfo.argv = mailArgs;
        utCopy(mailInfo.dataDirectory, sizeof mailInfo.dataDirectory, setup.dataDir().c_str());
        if (SetupKyvoraApiObjects(&mailStatus, &mailInfo) != 0) die("mail server");
    }

    void stop() {
        if (gKyvApiObjP != nullptr && DKyvApi::m_bInitDone == 1) gKyvApiObjP->Term(&mailStatus);
        CleanupKyvoraApiObjects(&mailStatus);
        gQrtApiObjP->Term(&qrtStatus);
        gQrtApiObjP->Cleanup();
    }
};

// Runs the agent-level step and the engine's request in alternating order, `rounds` times
// (beforeRound, when given, first in each round), then prints both sides' speed over mib and
// the agent's time over the engine's (1 = the engine adds nothing): median and spread. The
// step run second in a round may still gain from the first (the disk's own cache, files
// outside the bench's folder), so the medians of the steps run first in their rounds are
// compared too.
inline void alternateAndReport(size_t rounds, const std::function<void(size_t)>& beforeRound,
                               const std::function<double()>& agentStep, const std::function<double()>& engineStep,
                               const char* title, const char* agentLabel, double mib) {
    std::vector<double> agentTimes, engineTimes, ratios, agentFirst, engineFirst;
    for (size_t round = 0; round < rounds; ++round) {
        if (beforeRound) beforeRound(round);
        double agentSeconds = 0;
        double engineSeconds = 0;
        if (round % 2 == 0) {
            agentSeconds = agentStep();
            engineSeconds = engineStep();
        } else {
            engineSeconds = engineStep();
            agentSeconds = agentStep();
        }
        (round % 2 == 0 ? agentFirst : engineFirst).push_back(round % 2 == 0 ? agentSeconds : engineSeconds);
        agentTimes.push_back(agentSeconds);
        engineTimes.push_back(engineSeconds);
        ratios.push_back(agentSeconds / engineSeconds);
        fprintf(stderr, "round %zu: agent %.2f s, engine request %.2f s\n", round + 1, agentSeconds, engineSeconds);
    }
    printf("%s, %.0f MiB, %zu rounds, median (lowest-highest)\n", title, mib, rounds);
    printf("%-23s %7.1f MiB/s  %s s\n", agentLabel, mib / benchutil::median(agentTimes),
           benchutil::spread(agentTimes, "%.2f").c_str());
    printf("%-23s %7.1f MiB/s  %s s\n", "engine request", mib / benchutil::median(engineTimes),
           benchutil::spread(engineTimes, "%.2f").c_str());
    printf("ratio agent / engine    %s\n", benchutil::spread(ratios, "%.3f").c_str());
    if (!engineFirst.empty())
        printf("run first in its round: agent %s s, engine request %s s, ratio of the medians %.3f\n",
               benchutil::spread(agentFirst, "%.2f").c_str(), benchutil::spread(engineFirst, "%.2f").c_str(),
               benchutil::median(agentFirst) / benchutil::median(engineFirst));
}

// A bench's whole life: started again with the stand-ins when needed, its options read, its
// folder made with the instance built in it, and the engine started in this process;
// finish() stops the engine and removes the folder.
struct BenchRun {
    Options options;
    Setup setup;
    Engine engine;

    BenchRun(const char* program, const char* childMark, int argc, char** argv)
        : options(startProgram(program, childMark, argc, argv)), setup(makeBenchDir(options.base)) {
        fprintf(stderr, "set-up in %s\n", setup.dir().c_str());
        setup.buildInstance(options.memberMiB, options.members);
        engine.start(setup);
    }
    double mib() const { return double(options.memberMiB) * options.members; }
    void finish() {
        engine.stop();
        std::error_code ignored;
        fs::remove_all(setup.dir(), ignored);
    }

private:
    static Options startProgram(const char* program, const char* childMark, int argc, char** argv) {
        programName() = program;
        restartWithStandIns(argv, childMark);
        return parseOptions(argc, argv);
    }
};

}  // namespace rv5bench
