// The plug-in end to end on databases whose full paths come near the 256 bytes that the mail
// server's interface carries: a send of one of 256 bytes backs it up whole (its backup,
// restored elsewhere, holds the same content); one of 257 bytes or more is refused, and the
// host is told the database's name and the limit. A receive in place goes as far as the hidden
// copy it writes beside the database is carried. A long name of no file matches nothing.
#include "e2e/plugin/plugininstall.h"

namespace plugintest {
namespace {

class PluginLongPath : public PluginInstall {
protected:
    // A database of the mail user's in a folder of its own (tag) whose full path is length
    // bytes: its name relative to the data folder.
    std::string databaseOfPath(size_t length, const std::string& tag) {
        const std::string folder = "d" + tag;
        const size_t fixed = data.size() + 1 + folder.size() + 1 + 4;
        const std::string name = folder + "/" + std::string(length - fixed, 'x') + ".qfb";
        fs::create_directories(data + "/" + folder);
        giveToMail(data + "/" + folder);
        telva("create '" + name + "' --kb 64 --seed " + tag + " --title long");
        EXPECT_EQ((data + "/" + name).size(), length);
        return name;
    }
};

TEST_F(PluginLongPath, ASendBacksUpOnlyADatabaseWhoseFullPathTheMailServersInterfaceCarries) {
    const struct Case {
        size_t length;
        bool carried;
    } cases[] = {{256, true}, {257, false}, {258, false}};
    const std::string side = s + "/side";
    fs::create_directories(side);
    giveToMail(side);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.length);
        const std::string tag = std::to_string(row.length);
        const std::string name = databaseOfPath(row.length, tag);
        if (!row.carried) {
            const Run run = pihost(start() + "send 9 db=" + name + "\nexpect rc=5616\n" + finish());
            EXPECT_EQ(0, run.status) << run.out;
            const std::string told = "STATUS op=1 type=6 object=\"" + name +
                                     "\" count1=0 count2=0 bytes=0 total=0 rc=5616 msg=\"ZLD5199E The full path of "
                                     "the database " +
                                     name +
                                     " is longer than the 256 bytes that the mail server's interface "
                                     "carries.\\n\"\n";
            EXPECT_EQ(1u, countOf(run.out, told)) << run.out;
            EXPECT_EQ(std::string::npos, run.out.find("ZLD0200E")) << run.out;
            continue;
        }
        const std::string into = side + "/" + tag + ".qfb";
        const Run run = pihost(start() + "send 9 db=" + name + "\nexpect rc=0\nquery 3 name=" + name +
                               "\nrecv 7 rec=@1 into=" + into + " activate=1\nexpect rc=0\n" + finish());
        EXPECT_EQ(0, run.status) << run.out;
        EXPECT_EQ(digest(name), telva("digest '" + into + "'")) << run.out;
    }
}

// A receive in place with activation writes a hidden copy beside the database, 12 bytes longer
// than its full path: at 244 bytes the backup comes back in place and nothing is left beside
// it; at 245 the receive is refused before anything is made, the host is told the database and
// -INTO, and the live database stays as it was.
TEST_F(PluginLongPath, AReceiveInPlaceGoesAsFarAsItsHiddenCopyIsCarried) {
    const struct Case {
        size_t length;
        bool carried;
    } cases[] = {{244, true}, {245, false}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.length);
        const std::string name = databaseOfPath(row.length, std::to_string(row.length));
        const Run backup = pihost(start() + "send 9 db=" + name + "\nexpect rc=0\n" + finish());
        ASSERT_EQ(0, backup.status) << backup.out;
        const std::string backedUp = digest(name);
        telva("write '" + name + "' --offset 600 --len 100 --byte 41");
        const std::string live = digest(name);
        const std::string folder = data + "/d" + std::to_string(row.length);
        const size_t entries = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
        const Run run = pihost(start() + "query 3 name=" + name + "\nrecv 7 rec=@1 activate=1 replace=1\n" +
                               (row.carried ? "expect rc=0\n" : "expect rc=5616\n") + finish());
        EXPECT_EQ(0, run.status) << run.out;
        EXPECT_EQ(digest(name), row.carried ? backedUp : live) << run.out;
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), entries);
        if (row.carried) continue;
        const std::string told = "ZLD5157E The restore of the database " + name + " writes a hidden copy beside " +
                                 data + "/" + name +
                                 " whose path would be longer than the 256 bytes that the mail server's interface "
                                 "carries. Restore it with -INTO to a shorter path.\\n";
        EXPECT_NE(std::string::npos, run.out.find(told)) << run.out;
    }
}

// A name longer than the interface carries that names no file (its folder is not there), or a
// long comma list in one name: a send tells it among the names that matched nothing (5616 with
// 5327), and a query of the mail server's databases hands back no record of it (5115).
TEST_F(PluginLongPath, ALongNameOfNoFileMatchesNothing) {
    telva("create ann.qfb --kb 64 --seed 3");
    std::string commaList = "ann.qfb";
    while (commaList.size() < 300) commaList += ",list" + std::to_string(commaList.size()) + ".qfb";
    for (const std::string& name : {"nx/" + std::string(290, 'x') + ".qfb", commaList}) {
        SCOPED_TRACE(name.substr(0, 12));
        const Run run =
            pihost(start() + "send 9 db=" + name + "\nexpect rc=5616\nquery 1 name=" + name + "\n" + finish());
        EXPECT_EQ(0, run.status) << run.out;
        EXPECT_EQ(1u, countOf(run.out, "msg=\"ZLD5327W These specifications matched nothing: " + name + "\\n\""))
            << run.out;
        EXPECT_EQ(std::string::npos, run.out.find("ZLD5199E")) << run.out;
        EXPECT_EQ(std::string::npos, run.out.find("\nDB name=")) << run.out;
        EXPECT_EQ("ZLD5115E No database matches the names given.\\n", field(run.out, "CALL piKyvBeginQueryUNX", "msg"));
    }
}

}  // namespace
}  // namespace plugintest
