// The plug-in's look for the process that serves its connection, end to end: the service run by
// the start with exec, below it, or outside its tree (a double fork), while the mail user keeps
// many processes with many descriptors in the start's session or elsewhere.
#include <sys/resource.h>

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/plugin/plugininstall.h"
#include "testutil/procinfo.h"

namespace plugintest {
namespace {

// What the mail user keeps: more descriptors in all than the plug-in's look reads at most, and
// enough that reading them all takes the look seconds.
constexpr int kKeepers = 20;
constexpr int kKeptDescriptors = 5000;

// Where the service runs from the start program.
enum class Service { kExec, kBelow, kOutsideTree };

class ServingLook : public PluginInstall {
protected:
    void SetUp() override {
        PluginInstall::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        rlimit descriptors{};
        if (getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_max < kKeptDescriptors + 100)
            GTEST_SKIP() << "the hard limit of descriptors is below " << kKeptDescriptors + 100
                         << ", which the mail user's processes here keep";
        kept = logDir + "/kept";
        keep = std::string("'") + KEEP_DESCRIPTORS_PROGRAM + "' " + std::to_string(kKeepers) + " " +
               std::to_string(kKeptDescriptors) + " '" + kept + "'";
    }
    void TearDown() override { endKeepers(); }
    // The mail user's keepers as they told themselves ("<pid> <start time>" lines; each stands
    // until endKeepers ends it).
    std::vector<SeenProcess> keptProcesses() const {
        std::ifstream in(kept);
        long long pid = 0;
        unsigned long long startTime = 0;
        std::vector<SeenProcess> found;
        while (in >> pid >> startTime) found.push_back(SeenProcess{static_cast<pid_t>(pid), startTime});
        return found;
    }
    // Ends the keepers still there and forgets them.
    void endKeepers() {
        for (const SeenProcess& keeper : keptProcesses()) keeper.killIfSame();
        std::filesystem::remove(kept);
    }
    // The number of the mail user's keepers started.
    int keepersStarted() const {
        int started = 0;
        for (const SeenProcess& keeper : keptProcesses()) started += keeper.startTime > 0 ? 1 : 0;
        return started;
    }
    // The start program (replaceStartProgram's body) in place of the one the start script runs
    // (L/qrtkyvp): the keepers first with keepers, then the service as service says.
    std::string startProgram(bool keepers, Service service) const {
        std::string body;
        if (keepers) body += keep + " || exit 1\n";
        const std::string program = "'" + client + "/qrtkyvp' \"$@\"";
        if (service == Service::kExec) body += "exec " + program + "\n";
        if (service == Service::kBelow) body += program + "\n";
        if (service == Service::kOutsideTree) {
            // Out of the start's tree at once; the start goes on while the service runs.
            const std::string pidFile = logDir + "/service.pid";
            body += "( " + program + " & echo $! >'" + pidFile + "' )\nservice=$(cat '" + pidFile +
                    "')\nwhile kill -0 \"$service\" 2>/dev/null; do sleep 0.1; done\n";
        }
        return body;
    }

    std::string kept;  // where the keepers tell themselves (the mail user's)
    std::string keep;  // the command that starts the keepers (keepdescriptors)
};

// What the plug-in's trace says of its look for the serving process: how many it held, the first,
// and whether the look ended at its bound; held -1 when the trace has no such line.
struct LookTold {
    int held = -1;
    long first = 0;
    bool bounded = false;
};
LookTold lookTold(const std::string& trace) {
    LookTold told;
    const std::string opening = "The service's socket ";
    const size_t at = trace.find(opening);
    if (at == std::string::npos) return told;
    const std::string line = trace.substr(at, trace.find('\n', at) - at);
    const size_t heldAt = line.find(" is held by ");
    const size_t firstAt = line.find(", the first ");
    if (heldAt == std::string::npos || firstAt == std::string::npos) return told;
    told.held = atoi(line.c_str() + heldAt + 12);
    told.first = atol(line.c_str() + firstAt + 12);
    told.bounded = line.find("; the look for the serving process ended at its bound") != std::string::npos;
    return told;
}

// The plug-in holds the process that serves its connection, whether the start runs the service
// with exec, below it, or outside its tree in its session (a double fork), also while the mail
// user keeps processes with more descriptors than the look reads, below the start's session or
// elsewhere: those elsewhere are not looked into. Where the user keeps them in the start's
// session and the service stands outside the start's tree, the look ends at its bound, says so
// in the trace, and the session runs on without a held serving process.
TEST_F(ServingLook, TheServingProcessIsFoundWithinABoundWhateverTheMailUserKeeps) {
    const std::string trace = s + "/plugin.trc";
    const struct Row {
        const char* what;
        Service service;
        bool keepersInSession;  // the start program starts the keepers first
        bool keepersElsewhere;  // the mail user keeps them in a session of their own
        bool bounded;           // the look ends at its bound (and may hold nothing)
    } rows[] = {
        {"the service by exec", Service::kExec, false, false, false},
        {"the service below the start, the keepers in its session", Service::kBelow, true, false, false},
        {"the service outside the start's tree", Service::kOutsideTree, false, false, false},
        {"the service outside the start's tree, the keepers elsewhere", Service::kOutsideTree, false, true, false},
        {"the service outside the start's tree, the keepers in its session", Service::kOutsideTree, true, false,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove(trace);
        if (row.keepersElsewhere) {
            int status = -1;
            const std::string out = runCommand(asMailUser("setsid -w " + keep), &status);
            ASSERT_EQ(0, status) << out;
        }
        const bool replaced = row.service != Service::kExec || row.keepersInSession;
        if (replaced) {
            EXPECT_TRUE(replaceStartProgram(*this, startProgram(row.keepersInSession, row.service)));
        }
        std::mutex mutex;
        std::set<pid_t> services;
        const Run run = pihost(start(" trace=" + trace + " flags=SERVICE") + "query 2\n" + finish(),
                               [&](const std::string&) {
                                   for (const ServiceProcess& service : servicesOf(s)) {
                                       std::lock_guard<std::mutex> lock(mutex);
                                       services.insert(service.pid);
                                   }
                               });
        if (replaced) putBackStartProgram(*this);
        const int keepers = keepersStarted();
        endKeepers();
        EXPECT_EQ(0, run.status) << run.out;
        EXPECT_NE(std::string::npos, run.out.find("SESSION node=\"NODE1\"")) << run.out;
        EXPECT_EQ(row.keepersInSession || row.keepersElsewhere ? kKeepers : 0, keepers);
        ASSERT_EQ(1u, services.size()) << run.out;
        const LookTold told = lookTold(readText(trace));
        EXPECT_EQ(row.bounded, told.bounded) << readText(trace);
        if (row.bounded) {
            // The service may come before the keepers in /proc's order, when the numbers wrapped.
            EXPECT_LE(told.held, 1) << readText(trace);
            if (told.held == 1) {
                EXPECT_EQ(*services.begin(), told.first);
            }
        } else {
            EXPECT_EQ(1, told.held) << readText(trace);
            EXPECT_EQ(*services.begin(), told.first) << readText(trace);
        }
    }
}

}  // namespace
}  // namespace plugintest
