// End-to-end runs of the installed kyvqrtc on databases whose full paths come near the 255
// bytes that the mail server's interface carries: one of 255 bytes is backed up whole (its
// backup brings back the same content), one of 256 bytes or more is refused with a text that
// names it, as given or as listed, and the limit.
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
};

// A selective backup of one database by its name: up to 255 bytes of full path it is backed up
// and its backup, restored elsewhere, holds the same content; from 256 bytes on it is refused,
// naming the database as given and the limit, and the run fails.
TEST_F(KyvqrtcLongPath, ADatabaseIsBackedUpOnlyWhereTheMailServersInterfaceCarriesItsFullPath) {
    const struct Case {
        size_t length;
        bool carried;
    } cases[] = {{255, true}, {256, false}, {258, false}};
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

// A backup of every database below the data directory: the one of 255 bytes is backed up,
// each longer one is refused by the name the search lists it by, and the run fails.
TEST_F(KyvqrtcLongPath, ABackupOfEveryDatabaseNamesEachOneItCannotTakeAsListed) {
    const std::string at255 = databaseOfPath(255, "255");
    const std::string at256 = databaseOfPath(256, "256");
    const std::string at258 = databaseOfPath(258, "258");
    int status = -1;
    const std::string output = run("selective '*' -subdir=yes -VORNPWD=secret", &status);
    EXPECT_EQ(status, 146) << output;
    EXPECT_NE(output.find(message(5301, at255.c_str())), std::string::npos) << output;
    for (const std::string& name : {at256, at258}) EXPECT_EQ(count(output, refusal(name)), 1u) << output;
    EXPECT_EQ(output.find("ZLD0200E"), std::string::npos) << output;
}

// A restore in place writes a hidden copy beside the database (its name and 12 bytes more) and
// hands the mail server its name: up to 243 bytes of the database's full path that name is
// carried and the backup comes back in place; beyond, the restore is refused with its reason
// and the live database stays as it was.
TEST_F(KyvqrtcLongPath, ARestoreInPlaceWhoseCopyTheInterfaceCannotCarryIsRefusedAndLeavesTheDatabase) {
    const struct Case {
        size_t length;
        bool carried;
    } cases[] = {{243, true}, {244, false}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.length);
        const std::string name = databaseOfPath(row.length, std::to_string(row.length));
        int status = -1;
        std::string output = run("selective '" + name + "' -VORNPWD=secret", &status);
        ASSERT_EQ(status, 0) << output;
        const std::string backedUp = digest(name);
        telva("write '" + name + "' --offset 600 --len 100 --byte 41");
        const std::string live = digest(name);
        output = run("restore '" + name + "' -ACTIVate=yes -REPlace=yes -VORNPWD=secret", &status);
        if (row.carried) {
            EXPECT_EQ(status, 0) << output;
            EXPECT_EQ(digest(name), backedUp);
            continue;
        }
        EXPECT_EQ(status, 146) << output;
        EXPECT_NE(output.find(message(5310, name.c_str()) + line(5153)), std::string::npos) << output;
        EXPECT_EQ(digest(name), live);
    }
}

}  // namespace
}  // namespace cliente2e
