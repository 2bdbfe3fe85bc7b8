// A scratch installation of the engine against the stand-ins, shared by the engine's tests and
// the plug-in adapter's: the message catalog under en_US, a preferences file, a log folder, a
// copy of the storage tests' template store (node NODE1, password "secret") with its options
// file, and a copy of the mail tests' template data directory (server "alpha"). The stand-ins
// (and, for the adapter, the engine itself) are loaded by bare name through LD_LIBRARY_PATH.
// The including suite defines STORAGE_TEMPLATE_STORE, MAIL_TEMPLATE_DIR, KYV_CATALOG_DIR and
// TELVADMIN_PATH.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testutil/runcommand.h"
#include "testutil/scratchdir.h"

namespace enginetest {

// Lines of a text file.
inline std::vector<std::string> fileLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

class EngineTreeFixture : public ::testing::Test {
public:
    ScratchDir scratch;
    std::string install, prefs, logDir, logFile, store, storageOptions, mailDir;
    // A working directory a test changed to (the mail stand-in reads "./telva.ini" when no
    // data directory is configured); back at the next prepareTree and at the end.
    std::unique_ptr<ScopedWorkingDir> workingDir;

    // Preference lines beyond the storage and mail settings.
    virtual std::string extraPreferences() { return ""; }
    // Lines of the storage options file beyond the server, node and store.
    virtual std::string extraStorageOptions() { return "PASSWORDACCESS PROMPT\n"; }

    void SetUp() override { prepareTree(); }

    // (Re)builds the scratch tree and the environment: a table's rows each start afresh.
    virtual void prepareTree() {
        workingDir.reset();
        for (const char* part : {"/install", "/log", "/store", "/mail", "/qrt.opt"})
            std::filesystem::remove_all(scratch.path() + part);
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
        std::ofstream(storageOptions) << "SERVERNAME TESTSRV\nNODENAME NODE1\nSTOREDIR " << store << "\n"
                                      << extraStorageOptions();
        prefs = install + "kyvqrt.cfg";
        writePreferences("");
        setenv("KYVI_DIR", install.c_str(), 1);
        setenv("KYVI_LOG", logDir.c_str(), 1);
        unsetenv("KYVI_CONFIG");
        setenv("QRTI_CONFIG", storageOptions.c_str(), 1);
        setenv("QRTI_DIR", scratch.path().c_str(), 1);
    }

    void TearDown() override {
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

    // True when the activity log holds entry as one of its texts.
    bool logged(const std::string& entry) {
        const std::vector<std::string> texts = activityTexts();
        return std::find(texts.begin(), texts.end(), entry) != texts.end();
    }
    // The file name of the mail server's log extent of that number.
    static std::string extentName(uint32_t number) {
        char name[32];
        snprintf(name, sizeof name, "ext%08u.tlx", number);
        return name;
    }
    // A logged database written to once per extent, the log switched after each write: the
    // contents of the full extents 1 to count, in order.
    std::vector<std::string> fullExtents(int count) {
        mailAdmin("create logged.qfb --kb 4 --logged");
        for (int extentIdx = 0; extentIdx < count; ++extentIdx) {
            mailAdmin("write logged.qfb --offset " + std::to_string(extentIdx * 16) + " --len 40 --seed " +
                      std::to_string(extentIdx + 1));
            mailAdmin("log-switch");
        }
        std::vector<std::string> contents;
        for (int extentIdx = 0; extentIdx < count; ++extentIdx)
            contents.push_back(ScratchDir::read(mailDir + "/translog/" + extentName(static_cast<uint32_t>(extentIdx) + 1)));
        return contents;
    }
    // Runs telvadmin on the mail server's data directory; its output.
    std::string mailAdmin(const std::string& args) {
        int status = -1;
        const std::string output = runCommand(std::string(TELVADMIN_PATH) + " -d '" + mailDir + "' " + args, &status);
        EXPECT_EQ(status, 0) << args << ": " << output;
        return output;
    }
};

}  // namespace enginetest
