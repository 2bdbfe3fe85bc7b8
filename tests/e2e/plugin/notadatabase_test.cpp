// The plug-in end to end on a name that stands for a file of the mail server's data that is not
// a database: its send names the file and never opens it for a backup.
#include "e2e/plugin/plugininstall.h"

namespace plugintest {
namespace {

// A send of a plain file's name, in the data folder or below it: the host is told, as a status
// message and as the database's end (once, with no second try), that the file with its full path
// is not a database, and the send fails with 5616; nothing says that the file does not exist or
// reads a file of no name, and the file stays as it was.
TEST_F(PluginInstall, ASendOfAFileThatIsNotADatabaseNamesItAndNeverOpensIt) {
    fs::create_directories(data + "/sub");
    giveToMail(data + "/sub");
    for (const std::string name : {"notes.txt", "sub/notes.txt"}) {
        SCOPED_TRACE(name);
        const std::string path = data + "/" + name;
        std::ofstream(path) << "not a database\n";
        giveToMail(path);
        const Run run = pihost(start() + "send 9 db=" + name + "\nexpect rc=5616\n" + finish());
        EXPECT_EQ(0, run.status) << run.out;
        const std::string told = "File is not a database ZLD5114E The database " + path + " could not be opened.\\n";
        EXPECT_EQ(1u, countOf(run.out, "STATUS op=1 type=2 object=\"\" count1=0 count2=0 bytes=0 total=0 rc=0 msg=\"" +
                                           told + "\"\n"))
            << run.out;
        EXPECT_EQ(1u, countOf(run.out, "STATUS op=1 type=6 object=\"" + name +
                                           "\" count1=0 count2=0 bytes=0 total=0 rc=5616 msg=\"" + told + "\"\n"))
            << run.out;
        EXPECT_EQ(1u, countOf(run.out, "STATUS op=1 type=3 object=\"" + name + "\"")) << run.out;
        EXPECT_EQ(std::string::npos, run.out.find("File does not exist")) << run.out;
        EXPECT_EQ(std::string::npos, run.out.find("ZLD0200E")) << run.out;
        EXPECT_EQ("not a database\n", readText(path));
    }
}

}  // namespace
}  // namespace plugintest
