// End-to-end runs of the installed kyvqrtc whose restore is refused: each refusal names what
// stands in the way (the folder, the path, the file, the claim mark) and why.
#include <regex>

#include "kyvqrtcfixture.h"
#include "testutil/literally.h"

namespace cliente2e {
namespace {

class KyvqrtcRefusals : public Kyvqrtc {
protected:
    void SetUp() override {
        Kyvqrtc::SetUp();
        if (HasFatalFailure()) return;
        telva("create ann.qfb --kb 256 --seed 3");
        int status = -1;
        const std::string output = run("incremental '*' -VORNPWD=secret -Quiet", &status);
        ASSERT_EQ(status, 0) << output;
    }
};

// An INTO folder that the mail server's user may not enter: the run names the folder and the
// system's reason, not an internal error; with replace the backup fails, without it the backup
// is refused before the pick.
TEST_F(KyvqrtcRefusals, AnIntoFolderTheUserMayNotEnterIsNamedWithTheReason) {
    SystemUser mailUser;
    const std::string why = runAsTheMailUser(&mailUser);
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string closed = scratch.path() + "/closed";  // root's, made after the hand-over
    ASSERT_EQ(mkdir(closed.c_str(), 0700), 0);
    const struct Row {
        const char* what;
        std::string arguments;
        bool fails;  // the run ends non-zero (without replace the backup is refused as skipped)
        std::string text;
    } rows[] = {
        {"without replace", "-INTO='" + closed + "/ann.qfb' -REPlace=No", false,
         "ZLD5776E The directory " + closed + " cannot be reached: Permission denied.\n"},
        {"with replace", "-INTO='" + closed + "/ann.qfb'", true,
         "ZLD5776E The directory " + closed + " cannot be reached: Permission denied.\n"},
        {"a folder to make inside it, without replace", "-INTO='" + closed + "/sub/ann.qfb' -REPlace=No", false,
         "ZLD5776E The directory " + closed + "/sub cannot be reached: Permission denied.\n"},
        {"a folder to make inside it, with replace", "-INTO='" + closed + "/sub/ann.qfb'", true,
         "ZLD5776E The directory " + closed + "/sub cannot be reached: Permission denied.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int status = -1;
        const std::string output = run("restore ann.qfb " + row.arguments + " -VORNPWD=secret", &status);
        EXPECT_EQ(status != 0, row.fails) << output;
        EXPECT_NE(output.find(row.text), std::string::npos) << output;
        EXPECT_EQ(output.find("ZLD0003E"), std::string::npos) << output;
    }
    runAs.clear();
    extraEnvironment.clear();
    EXPECT_TRUE(fs::is_empty(closed));
}

// What stands where the INTO folder goes is named: a file in its place, a folder path too long.
TEST_F(KyvqrtcRefusals, WhatStandsWhereTheIntoFolderGoesIsNamed) {
    const std::string blocker = scratch.path() + "/blocker";
    std::ofstream(blocker) << "a file where a folder goes";
    std::string longFolder = scratch.path();
    while (longFolder.size() <= 1024) longFolder += "/" + std::string(150, 'd');
    const struct Row {
        const char* what;
        std::string into;
        std::string text;
    } rows[] = {
        {"a file in the folder's place", blocker + "/ann.qfb",
         "ZLD0206E A directory on the path " + blocker + " could not be created, or a file is in its place.\n"},
        {"a folder path longer than 1024 characters", longFolder + "/ann.qfb",
         "ZLD0207E The path " + longFolder + "/ann.qfb is too long.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int status = -1;
        const std::string output = run("restore ann.qfb -INTO='" + row.into + "' -VORNPWD=secret", &status);
        EXPECT_NE(status, 0) << output;
        EXPECT_NE(output.find(row.text), std::string::npos) << output;
    }
    EXPECT_EQ(fileText(blocker), "a file where a folder goes");
}

// A claim mark that no run makes (a file with a second name, a FIFO, a folder) is refused with
// what it is, and left as it is.
TEST_F(KyvqrtcRefusals, AClaimMarkNoRunMadeIsRefusedSayingWhatItIs) {
    const std::string mark = mailDir + "/ann.qfb.kyvclaim";
    const std::string second = scratch.path() + "/second-name";
    const struct Row {
        const char* what;
        std::function<void()> plant;
        std::string text;
    } rows[] = {
        {"a mark with a second name",
         [&] {
             std::ofstream(mark) << "restore\n";
             ASSERT_EQ(link(mark.c_str(), second.c_str()), 0);
         },
         "ZLD5779E The file " + mark +
             ", which marks a database as in use, has more than one name: no restore or activation makes such a "
             "mark, so it is not used. If no restore or activation of the database runs, remove the file, then run "
             "this command again.\n"},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(mark.c_str(), 0644), 0); },
         "ZLD5780E The file " + mark +
             ", which marks a database as in use, is not a regular file: no restore or activation makes such a "
             "mark, so it is not used. If no restore or activation of the database runs, remove it, then run this "
             "command again.\n"},
        {"a folder", [&] { ASSERT_EQ(mkdir(mark.c_str(), 0755), 0); },
         "ZLD5780E The file " + mark +
             ", which marks a database as in use, is not a regular file: no restore or activation makes such a "
             "mark, so it is not used. If no restore or activation of the database runs, remove it, then run this "
             "command again.\n"},
    };
    const std::string live = digest("ann.qfb");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.plant();
        if (HasFatalFailure()) return;
        int status = -1;
        const std::string output = run("restore ann.qfb -ACTIVate=Yes -REPlace=Yes -VORNPWD=secret", &status);
        EXPECT_NE(status, 0) << output;
        EXPECT_NE(output.find(row.text), std::string::npos) << output;
        EXPECT_EQ(output.find("ZLD5737E"), std::string::npos) << output;
        EXPECT_EQ(digest("ann.qfb"), live);
        struct stat left;
        EXPECT_EQ(lstat(mark.c_str(), &left), 0) << "the mark is left as it is";
        fs::remove(mark);
        unlink(second.c_str());
    }
}

// A restore into a file system without room for the database names the file it could not
// write. The file system is a small tmpfs over the INTO folder, in a mount namespace of the run,
// and root's alone as the folders a run of root's writes in must be.
TEST_F(KyvqrtcRefusals, NoRoomForTheDatabaseNamesTheFile) {
    if (geteuid() != 0) GTEST_SKIP() << "a file system of its own needs root";
    const std::string small = scratch.path() + "/small";
    ASSERT_EQ(mkdir(small.c_str(), 0700), 0);
    std::string output;
    int status = -1;
    const std::string why =
        runInMountNamespace("in-small", "mount -t tmpfs -o size=64k,mode=0700 kyvtest '" + small + "' || exit 99",
                            "restore ann.qfb -INTO='" + small + "/ann.qfb' -VORNPWD=secret", &output, &status);
    if (!why.empty()) GTEST_SKIP() << "a small tmpfs: " << why;
    EXPECT_NE(status, 0) << output;
    const std::regex told(literally("ZLD0208E There is not enough free space in the file system for the file " + small +
                                    "/.ann.qfb.dad.rst-") +
                          "[A-Za-z0-9]{6}" + literally(".\n"));
    EXPECT_TRUE(std::regex_search(output, told)) << output;
    EXPECT_TRUE(fs::is_empty(small)) << "the tmpfs was the run's alone";
}

// A disk found full only when the restored copy is synced (the file-call recorder fails the
// copy's fsync with ENOSPC): the run names the copy it wrote and the system's reason, and the
// live database stays as it was, with no copy beside it.
TEST_F(KyvqrtcRefusals, AFullDiskAtTheCopysSyncNamesTheCopyAndTheReason) {
    telva("write ann.qfb --offset 8192 --len 700 --byte 61");
    const std::string live = digest("ann.qfb");
    extraEnvironment = " LD_PRELOAD='" + std::string(KYV_TEST_FILE_ORDER_PRELOAD) + "' KYV_TEST_FILE_FAIL='fsync /.ann.qfb.rst- " +
                       std::to_string(ENOSPC) + "' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\"";
    int status = -1;
    const std::string output = run("restore ann.qfb -ACTIVate=Yes -REPlace=Yes -VORNPWD=secret", &status);
    extraEnvironment.clear();
    EXPECT_NE(status, 0) << output;
    const std::regex told(literally("ZLD5790E An error occurred while the file " + mailDir + "/.ann.qfb.rst-") +
                          "[A-Za-z0-9]{6}" + literally(" was written: No space left on device.\n"));
    EXPECT_TRUE(std::regex_search(output, told)) << output;
    EXPECT_EQ(digest("ann.qfb"), live);
    for (const auto& entry : fs::directory_iterator(mailDir))
        EXPECT_EQ(entry.path().filename().string().find(".rst-"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace cliente2e
