// Tests that no child takes the variables a process keeps to itself (the mark that a catalog
// which could not be opened was told), whatever road starts it, while it takes the rest of the
// environment that road gives it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/nls/nls.h"
#include "common/unx/pkspawn.h"
#include "testutil/scratchdir.h"

namespace {

// The roads a child is started by.
enum class Road { kTask, kTaskKeeping, kTaskKeepingByDescriptor, kAcrossOwnEnvironment, kAcrossGivenEnvironment };

// Starts a shell that writes into seen what it holds of the mark and of KYVI_PROBE, by road;
// waits for it. True when it ran and ended well.
bool startProbe(Road road, const std::string& seen) {
    std::vector<std::string> args = {
        "/bin/sh", "-c",
        "echo \"mark=${" PK_CATALOG_WARNED_VARIABLE "-none} probe=${KYVI_PROBE-none}\" >'" + seen + "'"};
    char* argv[] = {&args[0][0], &args[1][0], &args[2][0], nullptr};
    std::string markEntry = std::string(PK_CATALOG_WARNED_VARIABLE) + "=1 1 given";
    std::string probeEntry = "KYVI_PROBE=given";
    char* envp[] = {&markEntry[0], &probeEntry[0], nullptr};
    SpawnSetup setup;
    pid_t child = -1;
    switch (road) {
    case Road::kTask:
        child = SpawnTask(argv);
        break;
    case Road::kTaskKeeping:
        child = SpawnTaskKeeping(argv, nullptr, 0);
        break;
    case Road::kTaskKeepingByDescriptor: {
        const int program = open("/bin/sh", O_PATH | O_CLOEXEC);
        child = program >= 0 ? SpawnTaskKeeping(argv, nullptr, 0, nullptr, program) : -1;
        if (program >= 0) close(program);
        break;
    }
    case Road::kAcrossOwnEnvironment:
        child = SpawnAcross(argv, setup);
        break;
    case Road::kAcrossGivenEnvironment:
        setup.envp = envp;
        child = SpawnAcross(argv, setup);
        break;
    }
    int status = -1;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A process that holds the mark (as one that told a catalog it could not open does) starts a
// program by every road: the program holds no mark, and the rest of its environment is what
// its road gives it (this process's, or the one given).
TEST(OwnVariables, NoChildTakesTheCatalogMarkWhateverRoadStartsIt) {
    const struct Case {
        const char* what;
        Road road;
        const char* seen;
    } cases[] = {
        {"SpawnTask", Road::kTask, "mark=none probe=own\n"},
        {"SpawnTaskKeeping", Road::kTaskKeeping, "mark=none probe=own\n"},
        {"SpawnTaskKeeping by the program's descriptor", Road::kTaskKeepingByDescriptor, "mark=none probe=own\n"},
        {"SpawnAcross with this process's environment", Road::kAcrossOwnEnvironment, "mark=none probe=own\n"},
        {"SpawnAcross with an environment given", Road::kAcrossGivenEnvironment, "mark=none probe=given\n"},
    };
    ScratchDir dir;
    ASSERT_EQ(setenv(PK_CATALOG_WARNED_VARIABLE, "1 1 /own/de_DE/wyqk.cat", 1), 0);
    ASSERT_EQ(setenv("KYVI_PROBE", "own", 1), 0);
    int caseNo = 0;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        const std::string seen = dir.file("seen" + std::to_string(++caseNo));
        ASSERT_TRUE(startProbe(row.road, seen));
        EXPECT_EQ(ScratchDir::read(seen), row.seen);
    }
    // This process keeps its own.
    EXPECT_STREQ(getenv(PK_CATALOG_WARNED_VARIABLE), "1 1 /own/de_DE/wyqk.cat");
    unsetenv(PK_CATALOG_WARNED_VARIABLE);
    unsetenv("KYVI_PROBE");
}

}  // namespace
