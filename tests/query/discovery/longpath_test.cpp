// Database discovery: a database whose full path is longer than the 255 bytes the mail
// server's interface carries becomes a failure entry that names it (as given, or as the search
// lists it) with that limit, and is never handed to the mail server; one of 255 bytes is taken
// whole. Against the mail stand-in.
#include <filesystem>

#include "discoveryfixture.h"

using namespace discoverytest;

namespace {

class LongPathDiscoveryTest : public DiscoveryFixture {
protected:
    // A database below the data directory, in a folder of its own (tag), whose full path is
    // length bytes: its relative name.
    std::string databaseOfPath(size_t length, const std::string& tag) {
        const std::string relative = "f" + tag;
        const size_t fixed = dir.size() + 1 + relative.size() + 1;
        const std::string name = relative + "/" + std::string(length - fixed - 4, 'n') + ".qfb";
        std::filesystem::create_directories(dir + "/" + relative);
        admin("create '" + name + "' --title t");
        EXPECT_EQ((dir + "/" + name).size(), length);
        return name;
    }
};

TEST_F(LongPathDiscoveryTest, ADatabaseWhoseFullPathTheInterfaceDoesNotCarryIsAFailureEntryNamingIt) {
    const std::string at255 = databaseOfPath(255, "255");
    const std::string at256 = databaseOfPath(256, "256");
    const std::string at258 = databaseOfPath(258, "258");
    // A link file of a short name to a database whose full path is 258 bytes: only the mail
    // server's answer tells how long its path is.
    const std::string elsewhere = scratch.path() + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    const std::string target = elsewhere + "/" + std::string(258 - elsewhere.size() - 5, 't') + ".qfb";
    admin("create '" + target + "' --title t");
    admin("link lk.qfb '" + target + "'");

    Filters searched;
    searched.subDir = 1;
    const struct Row {
        const char* what;
        std::string spec;
        Filters filters;
        std::string name;  // the record's name, and the name the refusal gives ("" taken whole)
    } rows[] = {
        {"255 bytes, by name", at255, Filters(), ""},
        {"256 bytes, by name", at256, Filters(), at256},
        {"258 bytes, by name", at258, Filters(), at258},
        {"a link to 258 bytes, by name", "lk.qfb", Filters(), "lk.qfb"},
        {"256 bytes, searched", "f256/*", searched, at256},
        {"258 bytes, searched", "f258/*", searched, at258},
        {"a link to 258 bytes, searched", "lk*", searched, "lk.qfb"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        clearCallLog();
        Discovery run;
        discover(run, {row.spec.c_str()}, row.filters);
        EXPECT_EQ(run.rc, 0) << run.message;
        const KyvDbInfo_t* record = run.find(row.name.empty() ? row.spec : row.name);
        ASSERT_NE(record, nullptr) << run.message;
        if (row.name.empty()) {
            EXPECT_EQ(record->bOpenFailed, 0);
            EXPECT_EQ(record->actionRc, 0);
            EXPECT_EQ(record->physicalName != nullptr ? std::string(record->physicalName) : "", dir + "/" + row.spec);
            continue;
        }
        EXPECT_EQ(record->bOpenFailed, 1);
        EXPECT_EQ(record->actionRc, RC_MAIL_PATH_TOO_LONG);
        EXPECT_EQ(record->physicalName, nullptr);
        EXPECT_EQ(record->errorText != nullptr ? std::string(record->errorText) : "",
                  "ZLD5199E The full path of the database " + row.name +
                      " is longer than the 255 bytes that the mail server's interface carries.\n");
        // A name longer than the interface carries is never opened (the link's is short).
        std::istringstream calls(callLog());
        for (std::string call; std::getline(calls, call);)
            EXPECT_TRUE(call.find("QFBDbOpen") == std::string::npos ||
                        call.find(std::string(16, 'n')) == std::string::npos)
                << call;
    }
}

// A search in a folder whose full path is longer than the interface carries is refused, naming
// the folder and the limit, and the folder is never handed to the mail server; one in a folder
// of 255 bytes searches it.
TEST_F(LongPathDiscoveryTest, ASearchInAFolderWhoseFullPathTheInterfaceDoesNotCarryIsRefused) {
    const struct Row {
        size_t length;  // of the folder's full path
        bool carried;
    } rows[] = {{255, true}, {256, false}, {258, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        const std::string tag = "g" + std::to_string(row.length);
        const std::string folder = tag + "/" + std::string(row.length - dir.size() - 2 - tag.size(), 'd');
        std::filesystem::create_directories(dir + "/" + folder);
        ASSERT_EQ((dir + "/" + folder).size(), row.length);
        clearCallLog();
        Discovery run;
        discover(run, {(folder + "/*").c_str()});
        if (row.carried) {
            EXPECT_EQ(run.rc, RC_NO_DATABASE_MATCH) << run.message;
            continue;
        }
        EXPECT_EQ(run.rc, RC_REQUEST_FAILED);
        EXPECT_EQ(run.message, "ZLD5154E The full path of the directory " + dir + "/" + folder +
                                   " is longer than the 255 bytes that the mail server's interface carries.\n");
        EXPECT_EQ(callLog().find(std::string(16, 'd')), std::string::npos);
    }
}

}  // namespace
