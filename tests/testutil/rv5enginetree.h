// The RV5 half of an engine scratch installation (testutil/enginetree.h), shared by the
// engine's RV5 tests and the plug-in adapter's: copies of the RV5 tests' template (storage node
// RV5NODE with its generated password, RV5 instance INST1 with user "kyvuser" and password
// "pw1", database KYVDB archiving its logs to the storage server, mail table spaces MAILTS1 to
// MAILTS3), the storage options naming them, RV5_STANDIN_HOME, the agent kyvrv5c in the
// installation folder, and the mail server "alpha" keeping its RV5-held databases in KYVDB.
// The including suite defines RV5_TEMPLATE, RV5_ADMIN_PATH and KYVRV5C_PATH.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testutil/enginetree.h"
#include "testutil/runcommand.h"
#include "testutil/scratchdir.h"

namespace enginetest {

struct Rv5EngineTree {
    std::string rv5Store, rv5Home;

    void prepare(EngineTreeFixture& tree) {
        rv5Store = tree.scratch.path() + "/rv5store";
        rv5Home = tree.scratch.path() + "/rv5home";
        std::filesystem::remove_all(rv5Store);
        std::filesystem::remove_all(rv5Home);
        std::error_code error;
        std::filesystem::copy(std::string(RV5_TEMPLATE) + "/store", rv5Store, std::filesystem::copy_options::recursive,
                              error);
        ASSERT_FALSE(error) << error.message();
        std::filesystem::copy(std::string(RV5_TEMPLATE) + "/rv5", rv5Home, std::filesystem::copy_options::recursive,
                              error);
        ASSERT_FALSE(error) << error.message();
        // The database directory names the database's folder by its full path.
        const std::string dbdir = rv5Home + "/INST1/dbdir";
        std::string directory = ScratchDir::read(dbdir);
        const std::string templateHome = std::string(RV5_TEMPLATE) + "/rv5";
        for (size_t at = directory.find(templateHome); at != std::string::npos;
             at = directory.find(templateHome, at + rv5Home.size()))
            directory.replace(at, templateHome.size(), rv5Home);
        std::ofstream(dbdir, std::ios::trunc) << directory;
        std::ofstream(tree.storageOptions, std::ios::trunc)
            << "NODENAME RV5NODE\nPASSWORDACCESS GENERATE\nSTOREDIR " << rv5Store << "\n";
        setenv("RV5_STANDIN_HOME", rv5Home.c_str(), 1);
        std::filesystem::create_symlink(KYVRV5C_PATH, tree.install + "kyvrv5c");
        tree.mailAdmin("rv5 init KYVDB INST1");
    }

    void cleanup() { unsetenv("RV5_STANDIN_HOME"); }

    // Runs rv5admin on the RV5 home (RV5_STANDIN_HOME) and expects success; its output.
    static std::string rv5Admin(const std::string& args) {
        int status = -1;
        const std::string output =
            runCommand("ASAN_OPTIONS=detect_leaks=0 " + std::string(RV5_ADMIN_PATH) + " " + args, &status);
        EXPECT_EQ(status, 0) << args << ": " << output;
        return output;
    }
};

}  // namespace enginetest
