// The plug-in end to end on databases whose full paths come near the 255 bytes that the mail
// server's interface carries: a send of one of 255 bytes backs it up whole (its backup,
// restored elsewhere, holds the same content); one of 256 bytes or more is refused, and the
// host is told the database's name and the limit.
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
    } cases[] = {{255, true}, {256, false}, {258, false}};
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
                                     " is longer than the 255 bytes that the mail server's interface "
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

}  // namespace
}  // namespace plugintest
