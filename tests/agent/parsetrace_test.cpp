// The parser's trace: passwords never reach it, TRACEPARSER starts it, TRACEFLags switches
// flags on the agent trace object.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "agent/optsupport.h"
#include "common/ut/rc.h"
#include "agent/options.h"
#include "agent/parsecmd.h"
#include "agent/preferences.h"
#include "argvector.h"
#include "common/nls/nlsout.h"
#include "common/ut/trace.h"
#include "common/ut/wyqtrace.h"
#include "testutil/runcommand.h"
#include "testutil/testfiles.h"

namespace {

// Gives each test a fresh WYQCTrace, installed as the global trcClass. TearDown switches every
// flag off before clearing the global and deleting the object, because the TR_ flags checked below
// are globals that would otherwise carry into later tests.
class ParserTrace : public ::testing::Test {
protected:
    void SetUp() override {
        agentTrace_ = new WYQCTrace();
        trcClass = agentTrace_;
    }
    void TearDown() override {
        agentTrace_->trEnable("-ALL", 1);
        trcClass = nullptr;
        delete agentTrace_;
    }
    // Ends the trace and returns the trace file's content.
    std::string endTrace(const std::string& path) {
        // The trace is closed first so the file holds everything written to it before it is read.
        trClose(1);
        return readFile(path);
    }
    WYQCTrace* agentTrace_ = nullptr;
    // Per-test scratch folder that holds the trace files.
    ScratchDir dir_;
};

// Traces with every flag on while passwords pass through each position the parser handles. These
// are VORNPWD options, a long value, and the positional words of CHANGEVORNPwd and UPDATERV5Pwd,
// one of them written like an option. The GUI parser is covered as well. The trace may show only
// the masked form.
TEST_F(ParserTrace, NoPasswordInAnyTraceLine) {
    const std::string trace = inDir(dir_, "parse.trc");
    agentTrace_->trEnable("ALL", 0);
    ASSERT_EQ(agentTrace_->trBegin(trace.c_str(), 0), 0);
    const std::string longSecret = "Secret" + std::string(60, 'L');
    const std::vector<std::vector<std::string>> lines = {
        {"Incremental", "db", "-VORNPWD=Secret1"},
        {"Incremental", "db", "-VORNPWD=" + longSecret},
        {"q", "kyv", "-VORNPWD=Secret2"},
        {"q", "dbb", "-SERVer=", "-VORNPWD=Secret3"},
        {"CHANGEVORNPwd", "Secret4", "Secret5", "Secret5", "-VORNNODe=n"},
        {"CHANGEVORNPwd", longSecret, "Secret6"},
        {"UPDATERV5Pwd", "Secret7", "-Secret8", "Secret8"},
        {"HELP", "-CONFIGfile=x", "-VORNPWD=Secret9"},
    };
    for (const auto& words : lines) {
        DefaultOptions o;
        ArgVector args(words);
        parseClcCmdLine(args.count(), args.argv(), o);
        // Checks the argument vector itself after parsing, not just the trace, so a password left
        // in argv fails here.
        EXPECT_FALSE(args.holds("Secret")) << ::testing::PrintToString(words);
    }
    DefaultOptions gui;
    ArgVector guiArgs({"-VORNPWD=SecretGui"});
    parseGuiCmdLine(guiArgs.count(), guiArgs.argv(), gui);

    const std::string content = endTrace(trace);
    EXPECT_NE(content.find("argv[3] = -VORNPWD=xxxxxxx\n"), std::string::npos) << "the arguments are traced, masked";
    EXPECT_NE(content.find("argv[2] = xxxxxxx\n"), std::string::npos) << content;
    EXPECT_EQ(content.find("Secret"), std::string::npos) << content;
}

TEST_F(ParserTrace, TraceParserTracesTheRestOfTheParse) {
    // NLSPATH is pointed at the built message catalog so the trace lines come out as real text,
    // and it is restored afterwards. nlterm then releases the catalog opened under it.
    const char* oldNlsPath = getenv("NLSPATH");
    std::string savedNlsPath = oldNlsPath != nullptr ? oldNlsPath : "";
    setenv("NLSPATH", (std::string(KYV_CATALOG_DIR) + "/en_US/%N").c_str(), 1);
    // TRACEPARSER traces to "kyvqrt.trc" in the current directory ($PWD first): here the
    // scratch folder, never the folder the tests were started from.
    std::string content;
    {
        // The working directory is changed only inside this block and goes back when inScratch
        // leaves scope.
        ScopedWorkingDir inScratch(dir_.path());
        ASSERT_TRUE(inScratch.changed());
        DefaultOptions o;
        ArgVector args({"TRACEPARSER", "CHANGEVORNPwd", "SecretOld", "SecretNew", "-VORNNODe=node1"});
        EXPECT_EQ(parseClcCmdLine(args.count(), args.argv(), o), 0);
        EXPECT_EQ(o.command, 4);
        EXPECT_STREQ(o.traceFile, "kyvqrt.trc");
        // The password still reaches the record; only the trace must not contain it.
        EXPECT_STREQ(o.vornPassword, "SecretOld");
        // TRACEPARSER itself switched the parse flag on.
        EXPECT_EQ(TR_PARSE, 1);
        content = endTrace(inDir(dir_, "kyvqrt.trc"));
    }
    if (oldNlsPath != nullptr) setenv("NLSPATH", savedNlsPath.c_str(), 1);
    else unsetenv("NLSPATH");
    nlterm();

    EXPECT_NE(content.find("Enter parseChangePwdArguments"), std::string::npos) << content;
    EXPECT_NE(content.find("parseOption: VORNNODe, rc = 0"), std::string::npos) << content;
    EXPECT_EQ(content.find("Secret"), std::string::npos) << content;
}

// TRACEFL takes a comma list applied left to right, and a leading "-" switches a flag off. The
// stored text keeps the list as typed, and a single unknown name fails the whole option.
TEST_F(ParserTrace, TraceFlagsSwitchAgentAndRuntimeFlags) {
    TR_PARSE = 0;
    TR_LINKEDLIST = 1;
    DefaultOptions o;
    EXPECT_EQ(parseWords({"HELP", "-TRACEFL=PARSE,-LINKEDLIST,GENERAL"}, o), 0);
    EXPECT_EQ(TR_PARSE, 1);
    EXPECT_EQ(TR_LINKEDLIST, 0);
    EXPECT_EQ(TR_GENERAL, 1);
    EXPECT_STREQ(o.traceFlags, "PARSE,-LINKEDLIST,GENERAL");
    EXPECT_EQ(parseWords({"HELP", "-TRACEFL=PARSE,NOSUCHFLAG"}, o), RC_PARSE_BAD_VALUE);
}

// One spelling of a TRACEFLags word and the agent flag it must switch.
struct FlagWordCase {
    const char* typed;          // as the user may type it
    const TrFlag* flag;  // the agent flag it switches
};

// Every word of the TRACEFLags table, at its shortest and in full, switches the flag it
// stands for on and, with "-", off again (the flag list compares names exactly, so the
// abbreviation must reach it as the flag's own name).
TEST_F(ParserTrace, EveryTraceFlagWordSwitchesItsFlagWhenAbbreviated) {
    const FlagWordCase cases[] = {
        {"API_DET", &TR_API_DETAIL}, {"api_detail", &TR_API_DETAIL},
        {"BUFF", &TR_BUFFRING},      {"buffring", &TR_BUFFRING},
        {"CMD", &TR_CMD},            {"KYV", &TR_KYVRV5},
        {"kyvrv5", &TR_KYVRV5},      {"KYVRV5_DET", &TR_KYVRV5_DETAIL},
        {"kyvrv5_detail", &TR_KYVRV5_DETAIL},
        {"ENG", &TR_ENG},            {"engine", &TR_ENG},
        {"ERI", &TR_ERI},            {"GUI", &TR_GUI},
        {"LINK", &TR_LINKEDLIST},    {"linkedlist", &TR_LINKEDLIST},
        {"MEM", &TR_MEM},            {"memory", &TR_MEM},
        {"MUTEX", &TR_MUTEX},        {"PARSE", &TR_PARSE},
        {"PCM", &TR_PCM},            {"PERF", &TR_PERFORMANCE},
        {"performance", &TR_PERFORMANCE},
        {"SORTLINK", &TR_SORTLINKEDLIST}, {"sortlinkedlist", &TR_SORTLINKEDLIST},
        {"WYQAPI", &TR_WYQAPI},
    };
    // Each word starts from all flags off and is parsed twice, first on and then off, with fresh
    // options each time.
    for (const FlagWordCase& c : cases) {
        agentTrace_->trEnable("-ALL", 1);
        DefaultOptions on;
        EXPECT_EQ(parseWords({"HELP", std::string("-TRACEFLags=") + c.typed}, on), RC_OK) << c.typed;
        EXPECT_EQ(*c.flag, 1) << c.typed;
        DefaultOptions off;
        EXPECT_EQ(parseWords({"HELP", std::string("-TRACEFLags=-") + c.typed}, off), RC_OK) << c.typed;
        EXPECT_EQ(*c.flag, 0) << c.typed;
    }
}

// The three words that name more than one flag: ALL, the DETAILED and SERVICE aggregates.
TEST_F(ParserTrace, AbbreviatedAggregateWordsSwitchTheirFlags) {
    agentTrace_->trEnable("-ALL", 1);
    DefaultOptions detailed;
    EXPECT_EQ(parseWords({"HELP", "-TRACEFLags=DET"}, detailed), RC_OK);
    // DET must switch on every row of AgentClassTable except TIMESTAMP and PREFIX; the loop stops
    // at the first row with no name.
    for (const TrClass* row = AgentClassTable; row->name != nullptr; ++row) {
        if (strcmp(row->name, "TIMESTAMP") == 0 || strcmp(row->name, "PREFIX") == 0) continue;
        EXPECT_EQ(*row->flag, 1) << row->name;
    }
    agentTrace_->trEnable("-ALL", 1);
    DefaultOptions service;
    // serv switches on a set that includes CMD and ENG but not MEM, PARSE or NLS; -all then clears
    // them again.
    EXPECT_EQ(parseWords({"HELP", "-TRACEFLags=serv"}, service), RC_OK);
    EXPECT_EQ(TR_CMD, 1);
    EXPECT_EQ(TR_ENG, 1);
    EXPECT_EQ(TR_MEM, 0);
    EXPECT_EQ(TR_PARSE, 0);
    EXPECT_EQ(TR_NLS, 0);
    DefaultOptions none;
    EXPECT_EQ(parseWords({"HELP", "-TRACEFLags=-all"}, none), RC_OK);
    EXPECT_EQ(TR_CMD, 0);
    EXPECT_EQ(TR_ENG, 0);
}

std::string lowerCase(std::string text) {
    // Each character is cast to unsigned char first because tolower is undefined for negative
    // values other than EOF.
    for (char& ch : text) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return text;
}

// Every file below path (folders walked), as name and content.
void collectFiles(const std::string& path, std::vector<std::pair<std::string, std::string>>& files) {
    // A folder that cannot be opened and an entry that cannot be stat'ed are both skipped. lstat
    // does not follow symbolic links, so a link to a folder is never walked.
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return;
    while (const struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string full = path + "/" + name;
        struct stat info {};
        if (lstat(full.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) collectFiles(full, files);
        else files.emplace_back(full, readFile(full));
    }
    closedir(dir);
}

// The parser run as a program (the test driver parsecmd, which parses as the command-line
// client does and prints the record, the failing argument and the unknown preferences):
// with the parse traced, a password wherever it stands on the command line or in the
// preferences file never reaches the output, the trace or any file the run leaves.
TEST(Passwords, NoTraceLogOrOutputShowsOne) {
    // The driver runs as its own process, once per line, inside the work folder with PWD set to
    // match, so every trace file it writes lands there. The preferences file sits in a separate
    // inputs folder so the scan skips it. Every password contains Qz7pw, and all output and files
    // are searched for that text in lower case so no change of case can hide one.
    const std::string driver = PARSECMD_PATH;
    ScratchDir run;
    const std::string inputs = run.path() + "/in";
    const std::string work = run.path() + "/work";
    mkdir(inputs.c_str(), 0700);
    mkdir(work.c_str(), 0700);
    const std::string config = inputs + "/kyvqrt.cfg";
    // Three lines carry password-like keys that the preferences reader does not know. The output
    // check below expects them reported by key, uppercased, and never by value.
    writeFile(config, "PASSWORD=Qz7pwF1\nvornpwd=Qz7pwF2\nMyPasswdQz7pwF3 x\nRV5USER user\nTRACEFLags ALL\n");
    const std::vector<std::vector<std::string>> lines = {
        {"TRACEPARSER", "CHANGEVORNPwd", "Qz7pwA1", "-TRACEFLags=ALL", "Qz7pwA2", "Qz7pwA2"},
        {"TRACEPARSER", "UPDATERV5Pwd", "-TRACEMax=1", "Qz7pwB1", "Qz7pwB1"},
        {"TRACEPARSER", "CHANGEVORNPwd", "Qz7pwC1", "Qz7pwC2", "Qz7pwC2", "Qz7pwC3", "-VORNNODe=n"},
        {"TRACEPARSER", "CHANGEVORNPwd", "Qz7pwD1", "-VORNNODe=n", "-Qz7pwD2"},
        {"TRACEPARSER", "Incremental", "db", "-VORNPWD=Qz7pwE1", "-nosuchoption"},
        {"TRACEPARSER", "q", "kyv", "-VORNPWD=Qz7pwG1"},
        {"TRACEPARSER", "q", "dbb", "-VORNPWD=" + std::string(70, 'x') + "Qz7pwH1"},
        {"TRACEPARSER", "HELP", "-CONFIGfile=" + config, "-VORNPWD=Qz7pwI1"},
    };
    std::string outputs;
    for (const auto& words : lines) {
        std::string command = "cd '" + work + "' && PWD='" + work + "' NLSPATH='" + KYV_CATALOG_DIR + "/en_US/%N' '" +
                              driver + "'";
        // Each word is wrapped in single quotes for the shell; none of the words contains a quote.
        for (const std::string& word : words) command += " '" + word + "'";
        const std::string output = runCommand(command);
        EXPECT_NE(output.find("rc: "), std::string::npos) << output;
        outputs += output;
    }
    // A password the parser refuses still appears only in masked form as the failing argument.
    EXPECT_NE(outputs.find("currentArg: xxxxxxx\n"), std::string::npos) << "a refused password shows as x";
    EXPECT_NE(outputs.find("unknown preferences:\nPASSWORD\nVORNPWD\nMYPASSWD\n"), std::string::npos) << outputs;
    EXPECT_EQ(lowerCase(outputs).find("qz7pw"), std::string::npos) << outputs;
    std::vector<std::pair<std::string, std::string>> files;
    collectFiles(work, files);
    // A non-empty list shows the driver did leave files, so the scan below checks real content.
    ASSERT_FALSE(files.empty()) << "the parse was traced";
    for (const auto& file : files) {
        EXPECT_EQ(lowerCase(file.second).find("qz7pw"), std::string::npos) << file.first;
    }
}

// Reads a preferences file with a 300-character RV5USER and a non-numeric BUFFers. getPreferences
// still returns 0, and the trace names each problem without repeating the value.
TEST_F(ParserTrace, PreferencesFileLinesNeverCarryAPassword) {
    // The preferences trace names problems, never values; check a refused value.
    const std::string trace = inDir(dir_, "prefs.trc");
    agentTrace_->trEnable("CONFIG", 0);
    ASSERT_EQ(agentTrace_->trBegin(trace.c_str(), 0), 0);
    writeFile(inDir(dir_, "kyvqrt.cfg"), "RV5USER " + std::string(300, 'u') + "\nBUFFers abc\n");
    agtPreferences prefs(inDir(dir_, "kyvqrt.cfg").c_str());
    DefaultOptions o;
    EXPECT_EQ(prefs.getPreferences(&o, 1), 0);
    const std::string content = endTrace(trace);
    EXPECT_NE(content.find("Preferences number of buffers out of range.\n"), std::string::npos) << content;
    EXPECT_NE(content.find("Preferences RV5 user is too long.\n"), std::string::npos) << content;
    EXPECT_EQ(content.find("uuuu"), std::string::npos);
}

}  // namespace
