// End-to-end runs of the installed kyvqrtc on databases whose full paths come near the 256
// bytes that the mail server's interface carries: one of 256 bytes is backed up whole (its
// backup brings back the same content), one of 257 bytes or more is refused with a text that
// names it, as given or as listed, and the limit; a restore in place goes up to the length at
// which the hidden copy it writes beside the database still fits. A long name that names no
// file matches nothing, as any such name does.
#include "common/ut/shownname.h"
#include "kyvqrtcfixture.h"

namespace cliente2e {
namespace {

class KyvqrtcLongPath : public Kyvqrtc {
protected:
    // A database in a folder of its own (tag) whose full path (the data directory, "/", its
    // name) is length bytes: its name relative to the data directory.
    std::string databaseOfPath(size_t length, const std::string& tag) {
        const std::string folder = "d" + tag;
        const size_t fixed = mailDir.size() + 1 + folder.size() + 1 + 4;
        const std::string name = folder + "/" + std::string(length - fixed, 'x') + ".qfb";
        fs::create_directories(mailDir + "/" + folder);
        telva("create '" + name + "' --kb 64 --seed " + tag + " --title long");
        EXPECT_EQ((mailDir + "/" + name).size(), length);
        return name;
    }
    static std::string refusal(const std::string& name) { return message(5199, name.c_str()); }
    // The names in the folder of the database name, sorted.
    std::vector<std::string> folderOf(const std::string& name) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(fs::path(mailDir + "/" + name).parent_path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// A selective backup of one database by its name: up to 256 bytes of full path it is backed up
// and its backup, restored elsewhere, holds the same content; from 257 bytes on it is refused,
// naming the database as given and the limit, and the run fails.
TEST_F(KyvqrtcLongPath, ADatabaseIsBackedUpOnlyWhereTheMailServersInterfaceCarriesItsFullPath) {
    const struct Case {
        size_t length;
        bool carried;
    } cases[] = {{256, true}, {257, false}, {258, false}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.length);
        const std::string tag = std::to_string(row.length);
        const std::string name = databaseOfPath(row.length, tag);
        int status = -1;
        std::string output = run("selective '" + name + "' -VORNPWD=secret", &status);
        EXPECT_EQ(output.find("ZLD0200E"), std::string::npos) << output;
        EXPECT_EQ(output.find("File is not a database"), std::string::npos) << output;
        if (!row.carried) {
            EXPECT_EQ(status, 146) << output;
            EXPECT_EQ(count(output, refusal(name)), 1u) << output;
            EXPECT_EQ(output.find(message(5301, name.c_str())), std::string::npos) << output;
            continue;
        }
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find(message(5301, name.c_str())), std::string::npos) << output;
        const std::string into = scratch.path() + "/side/" + tag + ".qfb";
        output = run("restore '" + name + "' -INTO='" + into + "' -ACTIVate=yes -VORNPWD=secret", &status);
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(telva("digest '" + into + "'"), digest(name));
    }
}

// A backup of every database below the data directory: the one of 256 bytes is backed up,
// each longer one is refused by the name the search lists it by, and the run fails.
TEST_F(KyvqrtcLongPath, ABackupOfEveryDatabaseNamesEachOneItCannotTakeAsListed) {
    const std::string at256 = databaseOfPath(256, "256");
    const std::string at257 = databaseOfPath(257, "257");
    const std::string at258 = databaseOfPath(258, "258");
    int status = -1;
    const std::string output = run("selective '*' -subdir=yes -VORNPWD=secret", &status);
    EXPECT_EQ(status, 146) << output;
    EXPECT_NE(output.find(message(5301, at256.c_str())), std::string::npos) << output;
    for (const std::string& name : {at257, at258}) EXPECT_EQ(count(output, refusal(name)), 1u) << output;
    EXPECT_EQ(output.find("ZLD0200E"), std::string::npos) << output;
}

// A restore in place writes a hidden copy beside the database (its name and 12 bytes more;
// without activation beside its ".dad" name, 16 bytes more) and hands the mail server its
// name: up to 244 bytes of the database's full path with activation, 240 without (activated
// afterwards), that name is carried, the backup comes back in place and nothing is left beside
// it; one byte more and the restore is refused before anything is made, naming the database
// and -INTO, and the live database stays as it was.
TEST_F(KyvqrtcLongPath, ARestoreInPlaceGoesAsFarAsItsHiddenCopyIsCarried) {
    const struct Case {
        size_t length;
        bool activate;
        bool carried;
    } cases[] = {{244, true, true}, {245, true, false}, {240, false, true}, {241, false, false}};
    for (const Case& row : cases) {
        const std::string tag = std::to_string(row.length * 10 + (row.activate ? 1 : 0));
        SCOPED_TRACE(tag);
        const std::string name = databaseOfPath(row.length, tag);
        int status = -1;
        std::string output = run("selective '" + name + "' -VORNPWD=secret", &status);
        ASSERT_EQ(status, 0) << output;
        const std::string backedUp = digest(name);
        telva("write '" + name + "' --offset 600 --len 100 --byte 41");
        const std::string live = digest(name);
        ASSERT_NE(live, backedUp);
        const std::vector<std::string> alone = folderOf(name);
        output = run("restore '" + name + "' -ACTIVate=" + (row.activate ? "yes" : "no") +
                         " -REPlace=yes -VORNPWD=secret",
                     &status);
        if (row.carried) {
            EXPECT_EQ(status, 0) << output;
            if (!row.activate) {
                EXPECT_TRUE(fs::exists(mailDir + "/" + name + ".dad")) << output;
                output = run("activatedbs -VORNPWD=secret", &status);
                EXPECT_EQ(status, 0) << output;
            }
            EXPECT_EQ(digest(name), backedUp);
        } else {
            EXPECT_EQ(status, 146) << output;
            EXPECT_NE(output.find(message(5310, name.c_str()) +
                                  message(5157, name.c_str(), (mailDir + "/" + name).c_str())),
                      std::string::npos)
                << output;
            EXPECT_EQ(digest(name), live);
        }
        EXPECT_EQ(folderOf(name), alone);
    }
}

// A path whose characters outside ASCII take two bytes each in the interface's encoding: 250
// bytes on disk that become 257 there are refused with that count in that encoding, naming the
// database, while the run goes on to the others.
TEST_F(KyvqrtcLongPath, ALengthGrownByTheInterfacesEncodingIsToldInThatEncoding) {
    telva("set STANDIN_Charset=latin1");
    telva("create ann.qfb --kb 64 --seed 3");
    const std::string folder = "latin";
    fs::create_directories(mailDir + "/" + folder);
    const size_t accents = 7;
    const size_t plain = 250 - (mailDir.size() + 1 + folder.size() + 1 + 4) - accents;
    const std::string name = folder + "/" + std::string(accents, '\xe9') + std::string(plain, 'r') + ".qfb";
    ASSERT_EQ((mailDir + "/" + name).size(), 250u);
    telva("create '" + name + "' --kb 64 --seed 4 --title latin");
    int status = -1;
    const std::string output = run("selective '" + name + "',ann.qfb -VORNPWD=secret", &status);
    EXPECT_EQ(status, 146) << output;
    EXPECT_EQ(count(output, message(5156, ShownName(name.c_str()).text, 257u)), 1u) << output;
    EXPECT_NE(output.find(message(5301, "ann.qfb")), std::string::npos) << output;
}

// A restore into a path with characters outside ASCII, each two bytes in the interface's
// encoding: 240 bytes on disk, 246 there; the hidden copy the restore writes beside it, 252
// bytes on disk, would be 258 there, so the restore is refused with that count in that
// encoding, naming the database and the path, before anything is made.
TEST_F(KyvqrtcLongPath, ARestoreWhoseCopyGrowsPastTheLimitOnceTranslatedIsToldInThatEncoding) {
    telva("create ann.qfb --kb 64 --seed 3");
    int status = -1;
    std::string output = run("selective ann.qfb -VORNPWD=secret", &status);
    ASSERT_EQ(status, 0) << output;
    telva("set STANDIN_Charset=latin1");
    const std::string folder = scratch.path() + "/latin";
    const size_t accents = 6;
    const std::string into = folder + "/" + std::string(accents, '\xe9') +
                             std::string(240 - (folder.size() + 1 + 4) - accents, 'r') + ".qfb";
    ASSERT_EQ(into.size(), 240u);
    output = run("restore ann.qfb -INTO='" + into + "' -ACTIVate=yes -VORNPWD=secret", &status);
    EXPECT_EQ(status, 146) << output;
    EXPECT_EQ(count(output, message(5310, "ann.qfb") + message(5158, "ann.qfb", ShownName(into.c_str()).text, 258u)),
              1u)
        << output;
    EXPECT_FALSE(fs::exists(folder));
}

// A name longer than the interface carries that names no file (its folder is not there)
// matches nothing, as a short one does: the selective backup tells it among the names that
// matched nothing (1108, exit 84), the query of the mail server's databases finds none (5115,
// exit 84), and neither lists it as a database.
TEST_F(KyvqrtcLongPath, ALongNameOfNoFileMatchesNothing) {
    const std::string name = "nx/" + std::string(290, 'x') + ".qfb";
    const struct Row {
        std::string arguments;
        std::string told;
    } rows[] = {
        {"selective '" + name + "' -VORNPWD=secret", message(5327, name.c_str())},
        {"query kyvora '" + name + "'", line(5115)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.substr(0, 20));
        int status = -1;
        const std::string output = run(row.arguments, &status);
        EXPECT_EQ(status, 1108 & 0xFF) << output;
        EXPECT_EQ(count(output, row.told), 1u) << output;
        EXPECT_EQ(output.find(refusal(name)), std::string::npos) << output;
        EXPECT_EQ(output.find(head(5300)), std::string::npos) << output;
        EXPECT_EQ(output.find(head(5302)), std::string::npos) << output;
    }
}

}  // namespace
}  // namespace cliente2e
