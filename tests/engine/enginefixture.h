// Fixture of the engine library's tests: a scratch installation (the message catalog under
// en_US, a preferences file), a log folder, a copy of the storage tests' template store (node
// NODE1, password "secret") with its options file, and a copy of the mail tests' template data
// directory (server "alpha"). The stand-ins are loaded by bare name through LD_LIBRARY_PATH.
// Set-up runs through the export wyqSetup, with output routines that keep every message.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent/options.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "engine/engineobjects.h"
#include "engine/wyqapi.h"
#include "testutil/runcommand.h"
#include "testutil/scratchdir.h"

namespace enginetest {

// Messages the engine printed through its output routines, in order.
inline std::vector<std::string>& printed() {
    static std::vector<std::string> texts;
    return texts;
}
inline void keepPrinted(char* text) { printed().push_back(text != nullptr ? text : ""); }

// Calls of the test password callback and its scripted answers.
struct PwCall {
    short reason;
    int access;
    bool currentNull;
    std::string node;
    unsigned size;
};
struct PwScript {
    std::vector<std::string> answers;
    std::vector<PwCall> calls;
};
inline PwScript& pwScript() {
    static PwScript script;
    return script;
}
inline int scriptedPassword(short reason, int access, char* current, char* node, char* answer, unsigned size,
                            char*) {
    PwScript& script = pwScript();
    script.calls.push_back({reason, access, current == nullptr, node != nullptr ? node : "", size});
    answer[0] = '\0';
    if (!script.answers.empty()) {
        snprintf(answer, size + 1, "%s", script.answers.front().c_str());
        script.answers.erase(script.answers.begin());
    }
    return 0;
}

// Lines of a text file.
inline std::vector<std::string> fileLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

class EngineFixture : public ::testing::Test {
public:
    ScratchDir scratch;
    std::string install, prefs, logDir, logFile, store, storageOptions, mailDir;
    optionsInfo_s options;
    char msgBuffer[kWyqMsgBufferSize] = {};
    wyqSetupOut out{};
    int32_t setupRoom = kWyqMsgBufferSize;  // the room set-up is given
    // A working directory a test changed to (the mail stand-in reads "./telva.ini" when no
    // data directory is configured); back at the next prepareTree and at the end.
    std::unique_ptr<ScopedWorkingDir> workingDir;

    // Preference lines beyond the storage and mail settings.
    virtual std::string extraPreferences() { return ""; }

    void SetUp() override { prepareTree(); }

    // (Re)builds the scratch tree and the environment: a table's rows each start afresh.
    void prepareTree() {
        workingDir.reset();
        for (const char* part : {"/install", "/log", "/store", "/mail", "/qrt.opt"})
            std::filesystem::remove_all(scratch.path() + part);
        msgBuffer[0] = '\0';
        unsetenv("QRT_STANDIN_VERSION");
        install = scratch.path() + "/install/";
        logDir = scratch.path() + "/log/";
        logFile = logDir + "kyvqrt.log";
        std::filesystem::create_directories(install + "en_US");
        std::filesystem::create_directories(logDir);
        std::filesystem::create_symlink(std::string(KYV_CATALOG_DIR) + "/en_US/wyqk.cat", install + "en_US/wyqk.cat");
        store = scratch.path() + "/store";
        storageOptions = scratch.path() + "/qrt.opt";
        std::error_code copyError;
        std::filesystem::copy(STORAGE_TEMPLATE_STORE, store, std::filesystem::copy_options::recursive, copyError);
        ASSERT_FALSE(copyError) << copyError.message();
        mailDir = scratch.path() + "/mail";
        std::filesystem::copy(MAIL_TEMPLATE_DIR, mailDir, std::filesystem::copy_options::recursive, copyError);
        ASSERT_FALSE(copyError) << copyError.message();
        std::ofstream(storageOptions) << "SERVERNAME TESTSRV\nNODENAME NODE1\nSTOREDIR " << store
                                      << "\nPASSWORDACCESS PROMPT\n";
        prefs = install + "kyvqrt.cfg";
        writePreferences("");
        setenv("KYVI_DIR", install.c_str(), 1);
        setenv("KYVI_LOG", logDir.c_str(), 1);
        unsetenv("KYVI_CONFIG");
        setenv("QRTI_CONFIG", storageOptions.c_str(), 1);
        setenv("QRTI_DIR", scratch.path().c_str(), 1);
        printed().clear();
        pwScript() = PwScript();
    }

    void TearDown() override {
        wyqTerm();
        workingDir.reset();
        unsetenv("QRT_STANDIN_VERSION");
        unsetenv("KYVI_DIR");
        unsetenv("KYVI_LOG");
        unsetenv("QRTI_CONFIG");
        unsetenv("QRTI_DIR");
    }

    void writePreferences(const std::string& more) {
        std::ofstream(prefs) << "TELVAInipath " << mailDir << "\nVORNOPTFile " << storageOptions
                             << "\n" << extraPreferences() << more;
    }

    // Runs wyqSetup with the arguments after the program name (a command and options unless
    // guiMode is 1) and the fixture's option record and message buffer.
    int setup(std::vector<std::string> arguments, int32_t guiMode = 0) {
        argStore = {"kyvtest"};
        for (const std::string& argument : arguments) argStore.push_back(argument);
        argPointers.clear();
        for (std::string& argument : argStore) argPointers.push_back(argument.data());
        wyqSetupIn in{};
        in.stVersion = 1;
        in.argc = static_cast<int32_t>(argPointers.size());
        in.argv = argPointers.data();
        in.guiMode = guiMode;
        in.optionsP = &options;
        in.pwCallbackP = scriptedPassword;
        in.outputFnP = keepPrinted;
        in.errorOutputFnP = keepPrinted;
        in.msgRoom = setupRoom;
        in.msgBuffer = msgBuffer;
        out = wyqSetupOut{};
        return wyqSetup(&in, &out);
    }

    // The activity log's texts (the date and time before each stripped).
    std::vector<std::string> activityTexts() {
        std::vector<std::string> texts;
        for (const std::string& line : fileLines(logFile)) {
            // "<date> <time> <text>": the text follows the second blank.
            size_t first = line.find(' ');
            size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
            texts.push_back(second == std::string::npos ? line : line.substr(second + 1));
        }
        return texts;
    }

    std::string buffer() const { return msgBuffer; }

    // True when the activity log holds entry as one of its texts.
    bool logged(const std::string& entry) {
        const std::vector<std::string> texts = activityTexts();
        return std::find(texts.begin(), texts.end(), entry) != texts.end();
    }
    // Runs telvadmin on the mail server's data directory; its output.
    std::string mailAdmin(const std::string& args) {
        int status = -1;
        const std::string output = runCommand(std::string(TELVADMIN_PATH) + " -d '" + mailDir + "' " + args, &status);
        EXPECT_EQ(status, 0) << args << ": " << output;
        return output;
    }
    // Appends one specification to a list.
    static void addName(CLinkedList<dbInfo_s>& list, const std::string& name) {
        dbInfo_s spec{};
        utCopy(spec.name, sizeof spec.name, name.c_str());
        list.addTail(spec);
    }

private:
    std::vector<std::string> argStore;
    std::vector<char*> argPointers;
};

}  // namespace enginetest
