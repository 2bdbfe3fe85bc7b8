// End-to-end runs of the installed kyvqrtc on a name that stands for a file that is not a
// database: the run names the file in every message about it, never opens it for a backup nor
// tries it again, leaves it as it was, and fails.
#include "kyvqrtcfixture.h"

namespace cliente2e {
namespace {

// A plain file, named without wildcards, whose name the mail server does not take for a
// database (it finds nothing of that name), and a damaged database of a database's name (the
// mail server opens it and finds no database): each backup that names one says "File is not a
// database" with the file's full path, and ends with 402 (exit 146). The selective backup
// tells it as a status message and again as the database's failure, once: the name goes to no
// backup run, so nothing says that the file does not exist, reads a file of no name, or backs
// it up once more.
TEST_F(Kyvqrtc, ANamedFileThatIsNotADatabaseIsNamedAndNeverOpenedForABackup) {
    fs::create_directories(mailDir + "/sub");
    const struct Case {
        const char* command;
        std::string file;   // below the data directory
        size_t toldTimes;   // how often the run names it as no database
        bool failureLine;   // the selective backup's failure of the database
    } cases[] = {
        {"selective", "notes.txt", 2, true},
        {"selective", "sub/notes.txt", 2, true},
        {"incremental", "notes.txt", 1, false},
        {"selective", "bad.qfb", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.file);
        const std::string path = mailDir + "/" + c.file;
        std::ofstream(path) << "not a database\n";
        int status = -1;
        const std::string output = run(std::string(c.command) + " " + c.file + " -VORNPWD=secret", &status);
        EXPECT_EQ(status, 402 & 0xFF) << output;
        EXPECT_EQ(count(output, "File is not a database ZLD5114E The database " + path + " could not be opened.\n"),
                  c.toldTimes)
            << output;
        EXPECT_EQ(count(output, message(5302, c.file.c_str())), c.failureLine ? 1u : 0u) << output;
        EXPECT_EQ(output.find(head(5338)), std::string::npos) << output;
        EXPECT_EQ(output.find("File does not exist"), std::string::npos) << output;
        EXPECT_EQ(output.find("ZLD0200E"), std::string::npos) << output;
        EXPECT_EQ(output.find(message(5301, c.file.c_str())), std::string::npos) << output;
        EXPECT_EQ(fileText(path), "not a database\n");
    }
}

}  // namespace
}  // namespace cliente2e
