// End-to-end runs of the installed kyvqrtc in a language without a catalog: the mark that the
// run told it stays in the run's own process (its RV5 agent takes none), and a mark exported
// before the run's program was loaded is not taken for the run's own.
#include "kyvqrtcfixture.h"

namespace cliente2e {
namespace {

// Runs from the installation as installed (KYVI_DIR its bin/ folder, where kyvrv5c and the
// English catalog lie, and no de_DE folder), with an RV5 instance whose attach can be held.
class KyvqrtcCatalogMark : public Kyvqrtc {
protected:
    std::string rv5Home;

    void SetUp() override {
        Kyvqrtc::SetUp();
        if (HasFatalFailure()) return;
        installDir = kPrefix + "/bin/";
        configFile = prefs;
        rv5Home = scratch.path() + "/rv5";
        makeRv5Instance(rv5Home);
    }
    // The warning of a run in de_DE.UTF-8.
    std::string germanNotOpened() const {
        return "KPX0102W Unable to open the message repository " + installDir +
               "de_DE/wyqk.cat. The American English repository will be used instead.\n";
    }
};

// The names of the variables of process pid's environment as its program was loaded with it.
std::vector<std::string> variablesOf(pid_t pid) {
    const std::string text = fileText("/proc/" + std::to_string(pid) + "/environ");
    std::vector<std::string> names;
    std::istringstream entries(text);
    for (std::string entry; std::getline(entries, entry, '\0');) names.push_back(entry.substr(0, entry.find('=')));
    return names;
}

// An RV5 command in de_DE.UTF-8, held as its agent attaches to the RV5 instance: the run told
// the catalog it could not open, and the agent it started takes the user's language but no
// mark of the run's.
TEST_F(KyvqrtcCatalogMark, TheRv5AgentOfARunInALanguageWithoutACatalogTakesNoMark) {
    const std::string hold = marker("attach");
    extraEnvironment =
        "LANG=de_DE.UTF-8 RV5_STANDIN_HOME='" + rv5Home + "' RV5_STANDIN_FAULTS='rv5InstAttach#1^" + hold + "'";
    const pid_t pid = start("updaterv5pwd pw1 pw1 pw1");
    extraEnvironment.clear();
    ASSERT_GT(pid, 0);
    const bool held = paused(hold);
    const pid_t agent = held ? childNamed(pid, "kyvrv5c") : 0;
    const std::vector<std::string> names = agent > 0 ? variablesOf(agent) : std::vector<std::string>();
    release(hold);
    const int status = finish(pid);
    ASSERT_TRUE(held) << output();
    ASSERT_GT(agent, 0) << output();
    std::string listed;
    for (const std::string& name : names) listed += name + " ";
    EXPECT_EQ(std::count(names.begin(), names.end(), "LANG"), 1) << listed;
    EXPECT_EQ(std::count(names.begin(), names.end(), PK_CATALOG_WARNED_VARIABLE), 0) << listed;
    EXPECT_EQ(output().find(germanNotOpened()), 0u) << output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output();
}

// A shell that exports a mark naming its own process and then becomes kyvqrtc (exec): whatever
// the mark says of that process, the run did not make it, and tells the catalog it could not
// open once.
TEST_F(KyvqrtcCatalogMark, AMarkExportedBeforeTheRunWasLoadedIsNotItsOwn) {
    const std::string path = installDir + "de_DE/wyqk.cat";
    const struct Case {
        const char* what;
        std::string mark;  // the value exported, for the shell ($$ is the run's number)
    } cases[] = {
        {"its number and the path", "$$ " + path},
        {"its number, its start time and the path", "$$ $(cut -d' ' -f22 /proc/$$/stat) " + path},
        {"another process's number and the path", "1 " + path},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        extraEnvironment = "LANG=de_DE.UTF-8";
        const std::string command =
            "export " PK_CATALOG_WARNED_VARIABLE "=\"" + row.mark + "\"; " + commandLine("help") + " </dev/null";
        extraEnvironment.clear();
        int status = -1;
        const std::string output = runCommand(command, &status);
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(count(output, germanNotOpened()), 1u) << output;
        EXPECT_EQ(count(output, "KPX0102W"), 1u) << output;
    }
}

}  // namespace
}  // namespace cliente2e
