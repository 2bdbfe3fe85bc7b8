// Database discovery: a database whose full path is longer than the 256 bytes the mail
// server's interface carries, counted as that interface encodes it, becomes a failure entry
// that names it (as given, or as the search lists it) with that limit, and is never handed to
// the mail server; one of 256 bytes is taken whole. A name of that length that names no file
// matches nothing, as any name the mail server finds nothing for. Against the mail stand-in.
#include <cstring>
#include <filesystem>

#include "common/ut/shownname.h"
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
    // A run that searches the folders below the data directory.
    static Filters searched() {
        Filters filters;
        filters.subDir = 1;
        return filters;
    }
};

TEST_F(LongPathDiscoveryTest, ADatabaseWhoseFullPathTheInterfaceDoesNotCarryIsAFailureEntryNamingIt) {
    const std::string at256 = databaseOfPath(256, "256");
    const std::string at257 = databaseOfPath(257, "257");
    const std::string at258 = databaseOfPath(258, "258");
    // A link file of a short name to a database whose full path is 258 bytes: only the mail
    // server's answer tells how long its path is.
    const std::string elsewhere = scratch.path() + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    const std::string target = elsewhere + "/" + std::string(258 - elsewhere.size() - 5, 't') + ".qfb";
    admin("create '" + target + "' --title t");
    admin("link lk.qfb '" + target + "'");

    const struct Row {
        const char* what;
        std::string spec;
        Filters filters;
        std::string name;  // the record's name, and the name the refusal gives ("" taken whole)
    } rows[] = {
        {"256 bytes, by name", at256, Filters(), ""},
        {"256 bytes, searched", "f256/*", searched(), ""},
        {"257 bytes, by name", at257, Filters(), at257},
        {"258 bytes, by name", at258, Filters(), at258},
        {"a link to 258 bytes, by name", "lk.qfb", Filters(), "lk.qfb"},
        {"257 bytes, searched", "f257/*", searched(), at257},
        {"258 bytes, searched", "f258/*", searched(), at258},
        {"a link to 258 bytes, searched", "lk*", searched(), "lk.qfb"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        clearCallLog();
        Discovery run;
        discover(run, {row.spec.c_str()}, row.filters);
        EXPECT_EQ(run.rc, 0) << run.message;
        const KyvDbInfo_t* record = run.find(row.name.empty() ? at256 : row.name);
        ASSERT_NE(record, nullptr) << run.message;
        if (row.name.empty()) {
            EXPECT_EQ(record->bOpenFailed, 0);
            EXPECT_EQ(record->actionRc, 0);
            EXPECT_EQ(record->physicalName != nullptr ? std::string(record->physicalName) : "", dir + "/" + at256);
            continue;
        }
        EXPECT_EQ(record->bOpenFailed, 1);
        EXPECT_EQ(record->actionRc, RC_MAIL_PATH_TOO_LONG);
        EXPECT_EQ(record->physicalName, nullptr);
        EXPECT_EQ(record->errorText != nullptr ? std::string(record->errorText) : "",
                  "ZLD5199E The full path of the database " + row.name +
                      " is longer than the 256 bytes that the mail server's interface carries.\n");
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
// of 256 bytes searches it, and one in such a folder that is not there matches nothing.
TEST_F(LongPathDiscoveryTest, ASearchInAFolderWhoseFullPathTheInterfaceDoesNotCarryIsRefused) {
    const struct Row {
        size_t length;  // of the folder's full path
        bool made;      // the folder is there
        bool carried;
    } rows[] = {{256, true, true}, {257, true, false}, {258, true, false}, {258, false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.length) + (row.made ? "" : ", not there"));
        const std::string tag = std::string(row.made ? "g" : "m") + std::to_string(row.length);
        const std::string folder = tag + "/" + std::string(row.length - dir.size() - 2 - tag.size(), 'd');
        if (row.made) std::filesystem::create_directories(dir + "/" + folder);
        ASSERT_EQ((dir + "/" + folder).size(), row.length);
        clearCallLog();
        Discovery run;
        discover(run, {(folder + "/*").c_str()});
        EXPECT_EQ(callLog().find(std::string(16, 'd')) == std::string::npos, !row.carried);
        if (row.carried || !row.made) {
            EXPECT_EQ(run.rc, RC_NO_DATABASE_MATCH) << run.message;
            EXPECT_EQ(run.message, "ZLD5115E No database matches the names given.\n");
            continue;
        }
        EXPECT_EQ(run.rc, RC_REQUEST_FAILED);
        EXPECT_EQ(run.message, "ZLD5154E The full path of the directory " + dir + "/" + folder +
                                   " is longer than the 256 bytes that the mail server's interface carries.\n");
    }
}

// A name longer than the interface carries that names no file matches nothing, whatever its
// length, as a short one the mail server finds nothing for: alone the run finds nothing (1108),
// beside a database it is listed as unmatched; it is never handed to the mail server. Its
// folder missing, its last part longer than the file system takes, its file missing in a
// folder that is there, or a comma list taken as one name; looked up by name or through the
// folders.
TEST_F(LongPathDiscoveryTest, ALongNameThatNamesNoFileMatchesNothing) {
    admin("create a.qfb --title t");
    std::filesystem::create_directories(dir + "/there/" + std::string(200, 'f'));
    std::string commaList;
    for (int name = 0; commaList.size() < 300; ++name) commaList += "list" + std::to_string(name) + ".qfb,";
    commaList += "a.qfb";
    const struct Row {
        const char* what;
        std::string spec;
        Filters filters;
    } rows[] = {
        {"its folder not there", "nx/" + std::string(290, 'x') + ".qfb", Filters()},
        {"its folder not there, searched", "nx/" + std::string(290, 'x') + ".qfb", searched()},
        {"a part longer than the file system takes", "there/" + std::string(290, 'x') + ".qfb", Filters()},
        {"no such file in its folder", "there/" + std::string(200, 'f') + "/" + std::string(60, 'x') + ".qfb",
         Filters()},
        {"a comma list", commaList, Filters()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_GT(dir.size() + 1 + row.spec.size(), kKyvPathCarried);
        clearCallLog();
        Discovery alone;
        discover(alone, {row.spec.c_str()}, row.filters);
        EXPECT_EQ(alone.rc, RC_NO_DATABASE_MATCH) << alone.message;
        EXPECT_EQ(alone.message, "ZLD5115E No database matches the names given.\n");
        EXPECT_TRUE(alone.names().empty());
        EXPECT_EQ(callLog().find(std::string(60, 'x')), std::string::npos);
        EXPECT_EQ(callLog().find("list1.qfb"), std::string::npos);

        Discovery beside;
        discover(beside, {row.spec.c_str(), "a.qfb"}, row.filters);
        EXPECT_EQ(beside.rc, 0) << beside.message;
        EXPECT_EQ(beside.message, row.spec + " ");
        EXPECT_EQ(beside.names(), std::vector<std::string>{"a.qfb"});
    }
}

// With a local character set whose characters outside ASCII take two bytes in the interface's
// encoding, a path is measured as the interface carries it: a database of 250 local bytes that
// become 256 there is taken under its local name; one whose 250 bytes become 257 there is a
// failure entry whose text gives that count in the interface's encoding (5156), and one such
// name that names no file matches nothing; a search in a folder of 248 local bytes that become
// 258 is refused with the count as well (5155).
TEST_F(LongPathDiscoveryTest, ALengthGrownByTheInterfacesEncodingIsToldInThatEncoding) {
    setIni("STANDIN_Charset", "latin1");
    const std::string folder = "latin";
    std::filesystem::create_directories(dir + "/" + folder);
    const size_t localLength = 250;
    // A name of folder whose full path is localLength local bytes, accents of them e-acute: in
    // local bytes (Latin-1), or as the interface and the stand-in's files encode it (UTF-8).
    auto nameOf = [&](size_t accents, bool encoded, const char* ending) {
        const size_t plain = localLength - (dir.size() + 1 + folder.size() + 1 + strlen(ending)) - accents;
        std::string name = folder + "/";
        for (size_t accent = 0; accent < accents; ++accent) name += encoded ? "\xc3\xa9" : "\xe9";
        return name + std::string(plain, 'r') + ending;
    };
    // The mail server finds a database under its encoded name; the discovery looks for a name
    // the interface does not carry under its local one.
    admin("create '" + nameOf(6, true, ".qfb") + "' --title t");
    admin("create '" + nameOf(7, false, ".qfb") + "' --title t");
    const std::string searchSpec = nameOf(10, false, "/*");
    const std::string searchedFolder = searchSpec.substr(0, searchSpec.size() - 2);
    std::filesystem::create_directories(dir + "/" + searchedFolder);
    const struct Row {
        const char* what;
        std::string spec;
        int rc;
        std::string text;  // the failure entry's, or the run's message
    } rows[] = {
        {"256 bytes encoded", nameOf(6, false, ".qfb"), 0, ""},
        {"257 bytes encoded", nameOf(7, false, ".qfb"), 0,
         "ZLD5156E The full path of the database " + std::string(ShownName(nameOf(7, false, ".qfb").c_str()).text) +
             " is 257 bytes long as the mail server's interface encodes it, longer than the 256 bytes that "
             "interface carries.\n"},
        {"257 bytes encoded, no such file", nameOf(7, false, ".qfx"), RC_NO_DATABASE_MATCH,
         "ZLD5115E No database matches the names given.\n"},
        {"a folder of 258 bytes encoded", searchSpec, RC_REQUEST_FAILED,
         "ZLD5155E The full path of the directory " +
             std::string(ShownName((dir + "/" + searchedFolder).c_str()).text) +
             " is 258 bytes long as the mail server's interface encodes it, longer than the 256 bytes that "
             "interface carries.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Discovery run;
        discover(run, {row.spec.c_str()});
        EXPECT_EQ(run.rc, row.rc) << run.message;
        if (row.rc != 0) {
            EXPECT_EQ(run.message, row.text);
            continue;
        }
        const KyvDbInfo_t* record = run.find(row.spec);
        ASSERT_NE(record, nullptr) << run.message;
        EXPECT_EQ(record->bOpenFailed, row.text.empty() ? 0 : 1);
        EXPECT_EQ(record->actionRc, row.text.empty() ? 0 : RC_MAIL_PATH_TOO_LONG);
        EXPECT_EQ(record->errorText != nullptr ? std::string(record->errorText) : "", row.text);
    }
}

}  // namespace
