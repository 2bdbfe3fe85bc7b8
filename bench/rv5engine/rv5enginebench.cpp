// rv5enginebench: speed of the engine's RV5 table-space backup (the selective backup request
// DKyvSelRv5Eri) against the RV5 agent's own backup of the same table space, on the RV5, mail
// and storage stand-ins.
//
// Usage: rv5enginebench [member MiB] [folder] [rounds] [members] (defaults 128, ".", 7, 8).
//
// A mail server alpha keeps `members` databases of `member MiB` each in the RV5 table space
// MAIL1 of database KYVDB (log mode VKR) of instance BENCH. Every round has a fresh store and, in
// alternating order:
// - the agent-level backup: a fresh agent attached to KYVDB backs up MAIL1 (1 session); timed
//   from the request to its response (not the process start or the attach);
// - the engine's request for the table space MAIL1 in this process: start record, query of the
//   mail server, storage logon, the agent's start and attach, the backup, the image check, the
//   backup group, logoff and summaries; timed over the whole request.
// Before each timed step sync() writes back what earlier steps left and the cached pages of the
// bench's files are dropped. The figure is the agent's time over the engine's (1 = the engine
// adds nothing), its median and spread over the rounds.
//
// The process needs the storage and mail stand-ins on the loader's path from its start; it
// starts itself again with them when they are not there.
#include <cstdio>
#include <string>

#include "common/ut/rc.h"
#include "rv5/backuprv5eri.h"
#include "rv5benchsetup.h"

namespace {

using namespace rv5bench;
using benchutil::Clock;
using benchutil::secondsSince;

// The agent-level backup of the table space.
double agentBackup(const Setup& setup) {
    char space[16];
    utCopy(space, sizeof space, kSpace);
    rv5Req_t backup = rv5test::backupRequest(space, 1);
    return timedAgentRequest(setup, backup, "backup");
}

// The engine's request for the table space: seconds of the whole request.
double engineBackup(const Setup& setup) {
    CLinkedList<dbInfo_s> specs;
    dbInfo_s spec{};
    utCopy(spec.name, sizeof spec.name, kSpace);
    specs.addTail(spec);
    const std::string config = setup.configFile();
    const std::string options = setup.optionsFile();
    const RequestSettings settings = moverSettings(options, config);
    DKyvSelRv5Eri request(settings, &specs, 1, 0, kNode, kUser, kPassword, nullptr, excludeNothing);
    setup.settle();
    const Clock::time_point start = Clock::now();
    const int rc = request.ProcessRequest();
    const double seconds = secondsSince(start);
    if (rc != RC_OK) die("engine backup: " + std::to_string(rc) + ": " + request.GetMessageBuffer());
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    BenchRun bench("rv5enginebench", "RV5ENGINEBENCH_STARTED", argc, argv);
    Setup& setup = bench.setup;
    alternateAndReport(
        bench.options.rounds, [&](size_t round) { setup.freshStore("store-" + std::to_string(round)); },
        [&] { return agentBackup(setup); }, [&] { return engineBackup(setup); }, "RV5 table-space backup",
        "agent-level backup", bench.mib());
    bench.finish();
    return 0;
}
