// Benchmark of the plug-in against the command-line client, both installed: per round, a
// selective backup of a new database of SIZE MiB and its restore into a new name, once
// through pihost (init, open, the call, close, term: the whole session) and once through
// kyvqrtc, in alternating order; then the start of a plug-in session (piQueryApp, init and
// open with the service started, close, term) beside `kyvqrtc query preferences`. The client
// runs as the mail user, as the service does, so both write the same files the same way.
// Prints medians, spreads and the per-round ratios (plug-in throughput / client throughput,
// session start / query preferences).
//
// Usage: pluginbench PREFIX SIZE DIR ROUNDS (as root; the user kyvmail must exist)
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "benchutil.h"
#include "testutil/pluginlayout.h"

using namespace benchutil;

namespace {

// The pihost run of a script on the layout (lines separated by "\n").
std::string pihostCommand(const PluginLayout& layout, const std::string& script) {
    const std::string file = layout.s + "/bench.script";
    std::ofstream(file) << "queryapp\ninit config=" << layout.prefs << " service-dir=" << layout.s << "\nopen\n"
                        << script << "close\nterm\nterminate\n";
    return layout.prefix + "/bin/pihost --host-dir '" + layout.host + "' -f '" + file + "'";
}

std::string clientCommand(const PluginLayout& layout, const std::string& arguments) {
    return layout.asMailUser(layout.clientEnvironment() + " '" + layout.prefix + "/bin/kyvqrtc' " + arguments);
}

}  // namespace

int main(int argc, char** argv) {
    programName() = "pluginbench";
    if (argc != 5) {
        fprintf(stderr, "usage: pluginbench PREFIX SIZE DIR ROUNDS\n");
        return 2;
    }
    const struct passwd* mail = getpwnam("kyvmail");
    if (geteuid() != 0 || mail == nullptr) {
        fprintf(stderr, "pluginbench: runs as root with the user kyvmail\n");
        return 2;
    }
    PluginLayout layout;
    layout.mailUid = mail->pw_uid;
    layout.mailGid = mail->pw_gid;
    const std::string dir = std::string(argv[3]) + "/plugin";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string failed = layout.build(argv[1], dir, "", "", "BENCH1", "SECRET");
    if (!failed.empty()) return fail(failed.c_str(), 1);
    const int sizeMiB = atoi(argv[2]);
    int rounds = atoi(argv[4]);
    if (rounds < 7) rounds = 7;
    const std::string telva = layout.asMailUser(layout.prefix + "/bin/telvadmin -d '" + layout.data + "' ");

    std::vector<double> clientBackup, clientRestore, pluginBackup, pluginRestore, query, start;
    std::vector<double> backupRatios, restoreRatios, startRatios;
    for (int round = 0; round < rounds; ++round) {
        const std::string name = "big" + std::to_string(round) + ".qfb";
        if (round > 0) std::filesystem::remove(layout.data + "/big" + std::to_string(round - 1) + ".qfb");
        for (const char* restored : {"/rc.qfb.dad", "/rp.qfb.dad", "/rc.qfb", "/rp.qfb"})
            std::filesystem::remove(layout.data + restored);
        if (shell(telva + "create " + name + " --kb " + std::to_string(sizeMiB * 1024) + " --seed " +
                  std::to_string(round + 7)) != 0)
            return fail("telvadmin create", 1);
        double cb = 0, cr = 0, pb = 0, pr = 0, q = 0, st = 0;
        auto runClient = [&]() {
            settle(layout.s);
            if (int rc = timeShell(clientCommand(layout, "selective " + name + " -Quiet"), &cb)) return fail("kyvqrtc selective", rc);
            std::filesystem::remove(layout.userDir + "/bench.pdb");
            settle(layout.s);
            if (int rc = timeShell(clientCommand(layout, "restore " + name + " -INTO=rc.qfb -Quiet"), &cr))
                return fail("kyvqrtc restore", rc);
            return 0;
        };
        auto runPlugin = [&]() {
            settle(layout.s);
            if (int rc = timeShell(pihostCommand(layout, "send 9 db=" + name + "\n"), &pb)) return fail("pihost send", rc);
            std::filesystem::remove(layout.userDir + "/bench.pdb");
            settle(layout.s);
            if (int rc = timeShell(pihostCommand(layout, "recv 7 db=" + name + " into=rp.qfb\n"), &pr))
                return fail("pihost recv", rc);
            return 0;
        };
        if (round % 2 == 0) {
            if (runClient() || runPlugin()) return 1;
        } else {
            if (runPlugin() || runClient()) return 1;
        }
        // Start of a session beside the client's own start, in alternating order too.
        auto runQuery = [&]() { return timeShell(clientCommand(layout, "query preferences"), &q); };
        auto runStart = [&]() { return timeShell(pihostCommand(layout, ""), &st); };
        if (round % 2 == 0 ? (runQuery() || runStart()) : (runStart() || runQuery()))
            return fail("session start or query preferences", 1);
        clientBackup.push_back(cb);
        clientRestore.push_back(cr);
        pluginBackup.push_back(pb);
        pluginRestore.push_back(pr);
        query.push_back(q);
        start.push_back(st);
        backupRatios.push_back(cb / pb);
        restoreRatios.push_back(cr / pr);
        startRatios.push_back(st / q);
    }
    printf("plug-in against kyvqrtc, one database of %d MiB, %d alternating rounds (median (lowest-highest))\n",
           sizeMiB, rounds);
    printf("  kyvqrtc selective:            %s s\n", spread(clientBackup, "%.2f").c_str());
    printf("  pihost send 9 (session):      %s s\n", spread(pluginBackup, "%.2f").c_str());
    printf("  kyvqrtc restore -INTO:        %s s\n", spread(clientRestore, "%.2f").c_str());
    printf("  pihost recv 7 (session):      %s s\n", spread(pluginRestore, "%.2f").c_str());
    printf("  kyvqrtc query preferences:    %s s\n", spread(query, "%.3f").c_str());
    printf("  plug-in session start:        %s s\n", spread(start, "%.3f").c_str());
    printf("  backup: plug-in / client throughput:  %s  (goal >= 0.95)\n", spread(backupRatios, "%.2f").c_str());
    printf("  restore: plug-in / client throughput: %s  (goal >= 0.95)\n", spread(restoreRatios, "%.2f").c_str());
    printf("  session start / query preferences:    %s  (goal <= 3)\n", spread(startRatios, "%.2f").c_str());
    std::filesystem::remove_all(dir);
    return 0;
}
