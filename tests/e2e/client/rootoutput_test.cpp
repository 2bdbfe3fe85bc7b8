// End-to-end runs of root's with the mail server user's preferences: what that user writes (a
// keyword of its preferences, the name of a folder or link of its own, a database's name and
// title) reaches root's terminal and the activity log escaped, never raw.
#include "restorewritefixture.h"

namespace cliente2e {
namespace {

// Bytes that act on a terminal: ESC with a sequence, BEL, a C1 control as UTF-8 (CSI,
// U+009B) and as a single byte.
const std::string kRaw = "\x1b[2J\x07\xc2\x9bK\x9bm";
const std::string kShown = "\\x1b[2J\\x07\\xc2\\x9bK\\x9bm";

// True when text holds none of kRaw's control bytes.
bool rawFree(const std::string& text) {
    return text.find('\x1b') == std::string::npos && text.find('\x07') == std::string::npos &&
           text.find('\x9b') == std::string::npos;
}

// The preferences name the ini folder through a name of the mail user's that holds the bytes: a
// link in its own folder D (taken: the run works as the user), or a link in a folder of its that
// anyone may change (refused before the switch). Both print the unknown keyword of the
// preferences; the one taken backs up a database whose name and title hold the bytes.
TEST_F(KyvqrtcRootRun, WhatTheMailUserNamesIsShownEscapedOnRootsOutput) {
    const std::string db = "n" + kRaw + ".qfb";
    const std::string shownDb = "n" + kShown + ".qfb";
    telva("create '" + db + "' --kb 64 --seed 5 --title 'T" + kRaw + "'");
    giveDataToTheMailUser();
    if (!why.empty()) GTEST_SKIP() << why;
    if (HasFatalFailure()) return;
    const std::string open = userFolder + "/open" + kRaw;
    ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(chown(open.c_str(), mailUser.uid, mailUser.gid), 0);
    const struct Row {
        const char* what;
        std::string link;  // the mail user's link to the data folder, which the preferences name
        std::string shownLink;
        bool taken;
    } rows[] = {
        {"a link in the user's own folder", userFolder + "/ini" + kRaw, userFolder + "/ini" + kShown, true},
        {"a link in a folder anyone may change", open + "/ini", userFolder + "/open" + kShown + "/ini", false},
    };
    // The keyword as the run lists it: upper-cased, then shown.
    const std::string keywords = message(6041, "K\\x1b[2J\\x07\\xc2\\x9bK\\x9bM\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(symlink(mailDir.c_str(), row.link.c_str()), 0);
        ASSERT_EQ(lchown(row.link.c_str(), mailUser.uid, mailUser.gid), 0);
        std::ofstream(configFile) << "TELVAInipath " << row.link << "\nVORNOPTFile " << options << "\nK" << kRaw
                                  << " 1\n";
        const std::string log = userFolder + "/kyvqrt.log";
        fs::remove(log);
        int status = -1;
        const std::string output = run("selective '" + db + "' -VORNPWD=secret", &status);
        EXPECT_TRUE(rawFree(output)) << output;
        EXPECT_NE(output.find(keywords), std::string::npos) << output;
        const std::string iniFile = row.shownLink + "/telva.ini";
        if (row.taken) {
            EXPECT_EQ(status, 0) << output;
            EXPECT_NE(output.find(message(5749, mailUser.name.c_str(), static_cast<int>(mailUser.uid),
                                          static_cast<int>(mailUser.gid), iniFile.c_str())),
                      std::string::npos)
                << output;
            const std::string logText = fileText(log);
            EXPECT_TRUE(rawFree(logText)) << logText;
            EXPECT_NE(logText.find("Selective backup of " + shownDb + ": "), std::string::npos) << logText;
            const std::string listing = run("query kyvora '*'", &status);
            EXPECT_EQ(status, 0) << listing;
            EXPECT_TRUE(rawFree(listing)) << listing;
            EXPECT_NE(listing.find(shownDb), std::string::npos) << listing;
            EXPECT_NE(listing.find("T\\x1b[2J\\x07"), std::string::npos) << listing;  // the title's column
        } else {
            EXPECT_NE(status, 0) << output;
            EXPECT_NE(output.find(message(5739, iniFile.c_str(), message(5742, row.shownLink.c_str()).c_str())),
                      std::string::npos)
                << output;
            EXPECT_FALSE(fs::exists(log));
        }
        fs::remove(row.link);
    }
}

}  // namespace
}  // namespace cliente2e
