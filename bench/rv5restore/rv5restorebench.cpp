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
#include <cstdio>
#include <string>

#include "common/ut/rc.h"
#include "rv5/backuprv5eri.h"
#include "rv5/restorerv5eri.h"
#include "rv5benchsetup.h"

namespace {

using namespace rv5bench;
using benchutil::Clock;
using benchutil::secondsSince;

constexpr const char* kAgentTarget = "ALTA";
constexpr const char* kEngineTarget = "ALTE";

// Removes a restored database, its containers and its log folder.
void dropRestored(const Setup& setup, const char* database, const std::string& side) {
    setup.admin({"db", "drop", database});
    std::error_code ignored;
    fs::remove_all(setup.dir() + "/cont-" + side, ignored);
    fs::remove_all(setup.dir() + "/logs-" + side, ignored);
}

// The engine's whole-database backup (online), once.
void engineBackup(const Setup& setup) {
    CLinkedList<dbInfo_s> none;
    const std::string config = setup.configFile();
    const std::string options = setup.optionsFile();
    const RequestSettings settings = moverSettings(options, config);
    DKyvSelRv5Eri request(settings, &none, 1, 1, kNode, kUser, kPassword, nullptr, excludeNothing);
    const int rc = request.ProcessRequest();
    if (rc != RC_OK) die("engine backup: " + std::to_string(rc) + ": " + request.GetMessageBuffer());
}

// The agent-level restore of the newest whole-database image into ALTA.
double agentRestore(const Setup& setup) {
    char wholeDatabase[2] = {'\0', '\0'};
    rv5Req_t restore{};
    restore.type = RV5_REQ_RESTORE;
    restore.restore.fullImage = 1;
    restore.restore.tableSpaceList = wholeDatabase;
    utCopy(restore.restore.sourceDb, sizeof restore.restore.sourceDb, "KYVDB");
    utCopy(restore.restore.targetDb, sizeof restore.restore.targetDb, kAgentTarget);
    utCopy(restore.restore.newLogPath, sizeof restore.restore.newLogPath, (setup.dir() + "/logs-agent").c_str());
    utCopy(restore.restore.redirectPath, sizeof restore.restore.redirectPath, (setup.dir() + "/cont-agent").c_str());
    restore.restore.numBuffers = 2;
    restore.restore.bufferSize = 1024;
    restore.restore.parallelism = 1;
    restore.restore.sessions = 1;
    const double seconds = timedAgentRequest(setup, restore, "restore");
    dropRestored(setup, kAgentTarget, "agent");
    return seconds;
}

// The engine's restore request of the same image into ALTE: seconds of the whole request.
double engineRestore(const Setup& setup) {
    CLinkedList<dbInfo_s> none;
    const std::string containers = setup.dir() + "/cont-engine";
    const std::string logs = setup.dir() + "/logs-engine";
    const std::string config = setup.configFile();
    const std::string options = setup.optionsFile();
    const RequestSettings settings = moverSettings(options, config);
    DKyvRestRv5Eri request(settings, &none, nullptr, kEngineTarget, 1, 0, 0, 0, 1, 0, 0, "", "", "", containers.c_str(),
                           logs.c_str(), kNode, kUser, kPassword, nullptr, nullptr, nullptr);
    setup.settle();
    const Clock::time_point start = Clock::now();
    const int rc = request.ProcessRequest();
    const double seconds = secondsSince(start);
    if (rc != RC_OK) die("engine restore: " + std::to_string(rc) + ": " + request.GetMessageBuffer());
    dropRestored(setup, kEngineTarget, "engine");
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    BenchRun bench("rv5restorebench", "RV5RESTOREBENCH_STARTED", argc, argv);
    Setup& setup = bench.setup;
    // The image, once.
    setup.freshStore("store");
    engineBackup(setup);
    alternateAndReport(
        bench.options.rounds, nullptr, [&] { return agentRestore(setup); }, [&] { return engineRestore(setup); },
        "RV5 whole-database restore into an alternate database", "agent-level restore", bench.mib());
    bench.finish();
    return 0;
}
