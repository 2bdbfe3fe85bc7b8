// The server stanzas of "qrt.sys": the keyword match of an option line, the stanzas found in a
// real file, the choice of one by number, the edits of a copy and the stanza files written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "setup/sysopt.h"
#include "setupfixture.h"
#include "testutil/fifowatch.h"
#include "testutil/openwatch.h"

namespace {

TEST(MatchOptionKeyword, AbbreviationsCaseCommentsAndValues) {
    const struct Case {
        const char* keyword;
        const char* line;
        bool matches;
        const char* value;      // on a match
        const char* lineAfter;  // the line as the match leaves it
    } cases[] = {
        {"SErvername", "SErvername srv1\n", true, "srv1", "SERVERNAME srv1"},
        {"SErvername", "servername srv1\n", true, "srv1", "SERVERNAME srv1"},
        {"SErvername", "  se   srv2  \n", true, "srv2", "  SE   srv2"},
        {"SErvername", "S srv3\n", false, "", "S srv3\n"},
        {"SErvername", "servernamex srv\n", false, "", "SERVERNAMEX srv\n"},
        {"SErvername", "nodename n1\n", false, "", "NODENAME n1\n"},
        {"SErvername", "* servername commented\n", false, "", "* servername commented\n"},
        {"SErvername", "   *servername commented\n", false, "", "   *servername commented\n"},
        {"SErvername", "servername=srv4\n", true, "srv4", "SERVERNAME=srv4"},
        {"SErvername", "SERVERNAME = srv5\n", true, "srv5", "SERVERNAME = srv5"},
        {"PASSWORDAccess", "passworda generate\n", true, "generate", "PASSWORDA generate"},
        {"PASSWORDAccess", "password generate\n", false, "", "PASSWORD generate\n"},
        {"PASSWORDDIR", "passworddir /x\n", true, "/x", "PASSWORDDIR /x"},
        {"PASSWORDDIR", "passwordd /x\n", false, "", "PASSWORDD /x\n"},
        {"NODename", "nod n1\n", true, "n1", "NOD n1"},
        {"NODename", "no n1\n", false, "", "NO n1\n"},
        {"MANAGEDServices", "manageds schedule\n", true, "schedule", "MANAGEDS schedule"},
        {"KYVNODE", "kyvnode\n", true, "", "KYVNODE"},
        {"SErvername", "\n", false, "", "\n"},
    };
    for (const Case& one : cases) {
        std::string line = one.line;
        std::string value = "untouched";
        EXPECT_EQ(matchOptionKeyword(one.keyword, line, &value), one.matches) << one.keyword << " / " << one.line;
        if (one.matches) {
            EXPECT_EQ(value, one.value) << one.line;
        }
        EXPECT_EQ(line, one.lineAfter) << one.keyword << " / " << one.line;
    }
}

// A "qrt.sys" of three stanzas with the traps of the format: a lower-case keyword, "SE" and "S",
// comments, a value joined with "=", and a last stanza that runs to the end of the file.
const char* const kSysFile =
    "* system options\n"
    "servername srv1\n"
    "   nodename    node1\n"
    "   kyvnode     /old/kyvqrt.cfg\n"
    "   managedservices schedule\n"
    "   passwordaccess prompt\n"
    "* se notastanza\n"
    "S notastanza\n"
    "SE srv2\n"
    "   tcpserveraddress host2\n"
    "servername=srv3\n"
    "   nodename node3\n"
    "   passworddir /old/dir\n"
    "   compression yes\n";

class Stanzas : public SetupFixture {
protected:
    CSysOptLines sysLines;
    void SetUp() override {
        SetupFixture::SetUp();
        ASSERT_TRUE(readSysOptLines(scratch.write("qrt.sys", kSysFile), &sysLines));
    }
};

TEST_F(Stanzas, StartsAreTheServerNameLinesOnly) {
    EXPECT_EQ(sysLines.lines.size(), 14u);
    EXPECT_EQ(sysLines.stanzaStarts, (std::vector<size_t>{1, 8, 10}));
    // Every scanned line leaves with its first word in upper case.
    EXPECT_EQ(sysLines.lines[7], "S notastanza\n");
    EXPECT_EQ(sysLines.lines[2], "   NODENAME    node1\n");
}

TEST_F(Stanzas, MissingFileIsReported) {
    CSysOptLines none;
    EXPECT_FALSE(readSysOptLines(scratch.file("absent.sys"), &none));
    EXPECT_TRUE(wasPrinted(200, scratch.file("absent.sys").c_str()));
}

// The storage product's "qrt.sys" that the administrator points kyvinstall at may stand in a
// folder another user may change: a FIFO or device there (or a link to one) is only looked at,
// never opened (root's run would wait on a FIFO, and opening a device can act), and is refused
// like a file that cannot be opened.
TEST_F(Stanzas, AFifoOrADeviceIsNeverOpened) {
    std::vector<PlantedNode> planted;
    const std::string why = plantNodes(scratch.path(), &planted);
    if (!why.empty()) GTEST_SKIP() << why;
    // An open that waits on the FIFO is let through after a while, and then fails the test.
    FifoWatch watch(scratch.file("fifo"), std::chrono::seconds(10));
    for (const PlantedNode& node : planted) {
        SCOPED_TRACE(node.what);
        OpenWatch opens(node.node);
        ASSERT_TRUE(opens.ready());
        CSysOptLines none;
        EXPECT_FALSE(readSysOptLines(node.path, &none));
        EXPECT_TRUE(wasPrinted(200, node.path.c_str()));
        EXPECT_FALSE(opens.opened()) << "opened";
    }
    EXPECT_FALSE(watch.waited());
}

TEST_F(Stanzas, ChosenByNumberWithItsSlots) {
    const struct Case {
        const char* answers;
        const char* server;
        size_t lineCount;
        bool kyvNode;
    } cases[] = {
        {"0\ny\n", "srv1", 7, true},
        {"1\ny\n", "srv2", 2, false},
        {"2\ny\n", "srv3", 4, false},  // the last stanza runs to the end of the file
    };
    for (const Case& one : cases) {
        replay(one.answers);
        CSysStanza chosen;
        ASSERT_TRUE(chooseStanza(sysLines, &chosen)) << one.answers;
        EXPECT_EQ(chosen.serverName(), one.server);
        EXPECT_EQ(chosen.lines.size(), one.lineCount) << one.server;
        EXPECT_EQ(chosen.has(kKeyKyvNode), one.kyvNode) << one.server;
        EXPECT_TRUE(wasPrinted(6028));
        EXPECT_TRUE(one.kyvNode ? wasPrinted(6029, "/old/kyvqrt.cfg") : wasPrinted(6030)) << one.server;
    }
}

TEST_F(Stanzas, NumberOutOfRangeAsksAgain) {
    typed("3\nx\n\n1\ny\n");
    record();
    CSysStanza chosen;
    ASSERT_TRUE(chooseStanza(sysLines, &chosen));
    EXPECT_EQ(chosen.serverName(), "srv2");
    size_t refusals = 0;
    for (const std::string& text : printed()) refusals += text == message(6027);
    EXPECT_EQ(refusals, 2u);
    // Only the accepted answers are recorded.
    EXPECT_EQ(recorded(), "1\ny\n");
}

TEST_F(Stanzas, RefusedStanzaAsksWhetherToChooseAgain) {
    replay("0\nn\ny\n2\ny\n");
    CSysStanza chosen;
    ASSERT_TRUE(chooseStanza(sysLines, &chosen));
    EXPECT_EQ(chosen.serverName(), "srv3");
    EXPECT_TRUE(wasPrinted(6031));

    replay("1\nn\nn\n");
    EXPECT_FALSE(chooseStanza(sysLines, &chosen));
}

TEST_F(Stanzas, UserAdditionsAndChangedEntriesFiles) {
    const struct Case {
        size_t number;
        const char* additions;
        const char* changed;
    } cases[] = {
        // PASSWORDACCESS present: replaced in place; KYVNODE and MANAGEDSERVICES dropped.
        {0,
         "SERVERNAME srv1_kyvmail\nNODENAME kyvmail\nPASSWORDACCESS   GENERATE\n* se notastanza\nS notastanza\n"
         "PASSWORDDIR /u/d\n",
         "SERVERNAME srv1\n   NODENAME    node1\n   KYVNODE     /old/kyvqrt.cfg\n   MANAGEDSERVICES schedule\n"
         "   PASSWORDACCESS prompt\n* se notastanza\nS notastanza\nKYVNODE /u/d/kyvqrt.cfg\n"},
        // No PASSWORDACCESS, no NODENAME: both added at the end.
        {1,
         "SERVERNAME srv2_kyvmail\n   TCPSERVERADDRESS host2\nPASSWORDACCESS   GENERATE\nPASSWORDDIR /u/d\n"
         "NODENAME kyvmail\n",
         "SE srv2\n   TCPSERVERADDRESS host2\nKYVNODE /u/d/kyvqrt.cfg\n"},
        // PASSWORDDIR present: replaced in place.
        {2,
         "SERVERNAME srv3_kyvmail\nNODENAME kyvmail\nPASSWORDDIR /u/d\n   COMPRESSION yes\n"
         "PASSWORDACCESS   GENERATE\n",
         "SERVERNAME=srv3\n   NODENAME node3\n   PASSWORDDIR /old/dir\n   COMPRESSION yes\nKYVNODE /u/d/kyvqrt.cfg\n"},
    };
    for (const Case& one : cases) {
        const size_t first = sysLines.stanzaStarts[one.number];
        const size_t end = one.number + 1 < sysLines.stanzaStarts.size() ? sysLines.stanzaStarts[one.number + 1]
                                                                         : sysLines.lines.size();
        const CSysStanza chosen(sysLines, first, end - first);
        CSysStanza additions = chosen;
        additions.replaceServerName("SERVERNAME " + chosen.serverName() + "_kyvmail");
        additions.setKeywordLine(kKeyPasswordAccess, "PASSWORDACCESS   GENERATE");
        additions.setKeywordLine(kKeyPasswordDir, "PASSWORDDIR /u/d");
        additions.setKeywordLine(kKeyNodeName, "NODENAME kyvmail");
        additions.removeKeywordLine(kKeyKyvNode);
        additions.removeKeywordLine(kKeyManagedServices);
        CSysStanza changed = chosen;
        changed.appendLine("KYVNODE /u/d/kyvqrt.cfg");
        ASSERT_EQ(additions.writeTo(AT_FDCWD, scratch.path(), "qrt.sys.additions"), 0);
        ASSERT_EQ(changed.writeTo(AT_FDCWD, scratch.path(), "qrt.sys.changed_entries"), 0);
        EXPECT_EQ(ScratchDir::read(scratch.file("qrt.sys.additions")), one.additions) << one.number;
        EXPECT_EQ(ScratchDir::read(scratch.file("qrt.sys.changed_entries")), one.changed) << one.number;
    }
    struct stat st;
    ASSERT_EQ(stat(scratch.file("qrt.sys.additions").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777 & ~0774u, 0u);
}

TEST_F(Stanzas, StanzaFileThatCannotBeCreatedGives8) {
    const CSysStanza chosen(sysLines, 8, 2);
    EXPECT_EQ(chosen.writeTo(AT_FDCWD, scratch.file("absent"), "qrt.sys.additions"), kInstallExitFailed);
    EXPECT_TRUE(wasPrinted(200, (scratch.file("absent") + "/qrt.sys.additions").c_str()));
}

}  // namespace
