// The set-up utility's file and link operations on real files in a scratch folder: the search
// through folder lists and link chains, the look-up with its questions, file creation with the
// rename offer, and the links it places. (What kyvinstall makes in a user's folder goes through
// the folder handle: tests/common/folderhandle_test.cpp and the installation's attack table.)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "setup/installfile.h"
#include "setupfixture.h"

namespace {

namespace fs = std::filesystem;

// Sets PATH for the life of the holder.
class ScopedPath {
public:
    // An unset PATH is put back as an empty PATH, not left unset.
    explicit ScopedPath(const std::string& value) {
        const char* old = getenv("PATH");
        old_ = old != nullptr ? old : "";
        setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath() { setenv("PATH", old_.c_str(), 1); }

private:
    // The PATH value in force before the holder was made.
    std::string old_;
};

class InstallFiles : public SetupFixture {
protected:
    // Makes the folder and any parents inside the scratch folder and returns its full path.
    std::string dir(const std::string& name) {
        const std::string path = scratch.file(name);
        fs::create_directories(path);
        return path;
    }
    // The default content is five bytes, which is the size the search test expects.
    std::string file(const std::string& name, const std::string& content = "bytes") {
        fs::create_directories(fs::path(scratch.file(name)).parent_path());
        return scratch.write(name, content);
    }
    // The target is stored as given, so a relative target is resolved from the link's own folder.
    std::string link(const std::string& name, const std::string& target) {
        const std::string path = scratch.file(name);
        fs::create_directories(fs::path(path).parent_path());
        fs::create_symlink(target, path);
        return path;
    }
};

// The folder "a" is empty, so "b" is the first folder with the file, and the copy in "c" is never
// reached.
TEST_F(InstallFiles, SearchFindsTheFirstRegularFileOfTheList) {
    dir("a");
    file("b/kyvqrtc");
    file("c/kyvqrtc");
    CInstallFile found("kyvqrtc");
    found.search((scratch.file("a") + ":" + scratch.file("b") + ":" + scratch.file("c")).c_str());
    ASSERT_TRUE(found.found());
    EXPECT_EQ(found.directory, scratch.file("b"));
    EXPECT_EQ(found.fullPath, scratch.file("b/kyvqrtc"));
    EXPECT_EQ(found.owner, "root");
    EXPECT_EQ(found.size, 5u);
    EXPECT_TRUE(found.links.empty());
}

// The chain runs path1/kyvqrtc to ../real/link2 to final/kyvqrtc. The folder "empty" on PATH is
// never created. The second link's name is joined from the first link's folder and its relative
// target without tidying, hence "path1/../real/link2".
TEST_F(InstallFiles, TwoLinksAreRecordedInOrderAndTheFileIsTheLast) {
    file("final/kyvqrtc");
    link("real/link2", scratch.file("final/kyvqrtc"));
    link("path1/kyvqrtc", "../real/link2");
    ScopedPath path(scratch.file("empty") + ":" + scratch.file("path1"));
    CInstallFile found("kyvqrtc");
    found.search(nullptr);
    ASSERT_TRUE(found.found());
    EXPECT_EQ(found.directory, scratch.file("final"));
    ASSERT_EQ(found.links.size(), 2u);
    EXPECT_EQ(found.links[0].name, scratch.file("path1/kyvqrtc"));
    EXPECT_EQ(found.links[0].target, "../real/link2");
    EXPECT_EQ(found.links[1].name, scratch.file("path1/../real/link2"));
    EXPECT_EQ(found.links[1].target, scratch.file("final/kyvqrtc"));
}

// For 20 links the loop makes l20 (to "end") down to l2 (to l3), which is 19 links, and kyvqrtc to
// l2 makes 20. The case with 21 is refused with message 6002, which names the starting entry.
TEST_F(InstallFiles, ChainsOfTwentyLinksAreFollowedAndLongerOnesAreNot) {
    const struct Case {
        int links;
        bool found;
    } cases[] = {{20, true}, {21, false}};
    for (const Case& one : cases) {
        const std::string base = "chain" + std::to_string(one.links);
        file(base + "/end");
        std::string target = "end";
        for (int linkIdx = one.links; linkIdx > 1; --linkIdx) {
            link(base + "/l" + std::to_string(linkIdx), target);
            target = "l" + std::to_string(linkIdx);
        }
        link(base + "/kyvqrtc", target);
        printed().clear();
        CInstallFile found("kyvqrtc");
        found.search(scratch.file(base).c_str());
        EXPECT_EQ(found.found(), one.found) << one.links;
        EXPECT_EQ(wasPrinted(6002, scratch.file(base + "/kyvqrtc").c_str()), !one.found) << one.links;
        // At most 20 links are recorded, even when the chain is longer.
        EXPECT_EQ(found.links.size(), static_cast<size_t>(one.links > 20 ? 20 : one.links));
    }
}

// A folder (5998) or a fifo (5999) in the first folder is passed over, and the file in the second
// folder is found. A dangling link (6002) or a link to a folder (5999) ends the search, so the
// second folder's file is not found.
TEST_F(InstallFiles, EntriesThatAreNotFilesArePassedOverOrStopTheSearch) {
    const struct Case {
        const char* what;
        int message;  // printed for the first folder's entry
        bool found;   // in the second folder
    } cases[] = {
        {"folder", 5998, true},
        {"fifo", 5999, true},
        {"dangling link", 6002, false},
        {"link to a folder", 5999, false},
    };
    for (const Case& one : cases) {
        const std::string first = scratch.file(std::string("first-") + one.what);
        fs::create_directories(first);
        const std::string entry = first + "/kyvqrtc";
        const std::string kind = one.what;
        if (kind == "folder") fs::create_directories(entry);
        if (kind == "fifo") {
            ASSERT_EQ(mkfifo(entry.c_str(), 0600), 0);
        }
        if (kind == "dangling link") fs::create_symlink(first + "/absent", entry);
        if (kind == "link to a folder") fs::create_symlink(first, entry);
        file("second/kyvqrtc");
        printed().clear();
        ScopedPath path(first + ":" + scratch.file("second"));
        CInstallFile found("kyvqrtc");
        found.search(nullptr);
        EXPECT_EQ(found.found(), one.found) << one.what;
        // For a link to a folder, the message names the folder it leads to, not the link itself.
        const std::string shown = kind == "link to a folder" ? first : entry;
        EXPECT_TRUE(wasPrinted(one.message, shown.c_str())) << one.what << ": " << allPrinted();
    }
}

TEST_F(InstallFiles, OwnerWithoutAUserEntryIsNotFound) {
    // Giving a file to another user id with chown needs root, so the test is skipped otherwise.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to an unknown user id";
    const std::string path = file("odd/kyvqrtc");
    ASSERT_EQ(chown(path.c_str(), 54321, 54321), 0);
    CInstallFile found("kyvqrtc");
    found.search(scratch.file("odd").c_str());
    EXPECT_FALSE(found.found());
    EXPECT_TRUE(wasPrinted(5997, path.c_str()));
}

TEST_F(InstallFiles, DotIsTheWorkingFolder) {
    file("work/telva.ini");
    // The working folder is changed only while this holder lives. The "." is reported as the
    // working folder's full path.
    ScopedWorkingDir work(scratch.file("work"));
    CInstallFile found("telva.ini");
    found.search(".");
    ASSERT_TRUE(found.found());
    EXPECT_EQ(found.directory, scratch.file("work"));
}

// Typed folders: one trailing "/" is dropped, ":" joins several; the found answer is recorded.
TEST_F(InstallFiles, TypedFoldersAreSearchedAsLists) {
    dir("x");
    file("y/telva.ini");
    // Only the trailing "/" at the end of the whole answer is dropped from what is recorded. In
    // the third case the "/" before ":" stays in the recorded answer, yet the search still finds
    // the file in "y".
    const struct Case {
        std::string typed;
        std::string recordedAnswer;
    } cases[] = {
        {scratch.file("y") + "/", scratch.file("y")},
        {scratch.file("x") + ":" + scratch.file("y"), scratch.file("x") + ":" + scratch.file("y")},
        {scratch.file("x") + "/:" + scratch.file("y") + "/", scratch.file("x") + "/:" + scratch.file("y")},
    };
    // PATH holds only "x", which lacks the file, so there is nothing to offer from PATH and no
    // default. Each case reaches the question, message 5983.
    ScopedPath path(scratch.file("x"));
    for (const Case& one : cases) {
        replay(one.typed + "\n");
        record();
        auto found = locateFile("telva.ini", nullptr, "ini", 1, 0);
        ASSERT_TRUE(found->found()) << one.typed;
        EXPECT_EQ(found->directory, scratch.file("y"));
        EXPECT_EQ(recorded(), one.recordedAnswer + "\n") << one.typed;
        EXPECT_TRUE(wasPrinted(5983, "ini", "telva.ini"));
    }
}

TEST_F(InstallFiles, LookUpOffersPathThenDefaultThenAsks) {
    file("onpath/libtelva.so");
    file("default/libtelva.so");
    file("typed/libtelva.so");
    const std::string onPath = scratch.file("onpath");
    const std::string byDefault = scratch.file("default");
    // The answers run as follows: "y" takes the PATH folder; "n" then "y" takes the default
    // folder. Two refusals lead to the question (5982), where an empty answer at the end of input
    // gives not found and a typed folder is searched.
    const struct Case {
        const char* answers;
        std::string foundIn;  // empty: not found
    } cases[] = {
        {"y\n", onPath},
        {"n\ny\n", byDefault},
        {"n\nn\n", ""},  // then the empty answer (below) ends the question
        {"n\nn\nTYPED\n", scratch.file("typed")},
    };
    ScopedPath path(onPath);
    for (const Case& one : cases) {
        std::string answers = one.answers;
        const size_t typedAt = answers.find("TYPED");
        // The scratch folder is known only when the test runs, so the 5-character "TYPED" in the
        // table is swapped for it here.
        if (typedAt != std::string::npos) answers.replace(typedAt, 5, scratch.file("typed"));
        printed().clear();
        typed(answers);
        auto found = locateFile("libtelva.so", byDefault.c_str(), "Kyvora", 1, 0);
        EXPECT_EQ(found->found() ? found->directory : std::string(), one.foundIn) << one.answers;
        EXPECT_TRUE(wasPrinted(5981, "Kyvora", "libtelva.so", onPath.c_str())) << one.answers;
        // Any answers longer than "y\n" refused the PATH offer, so the default folder was offered
        // next.
        if (std::string(one.answers).size() > 2) {
            EXPECT_TRUE(wasPrinted(5981, "Kyvora", "libtelva.so", byDefault.c_str()));
        }
        if (one.foundIn.empty() || typedAt != std::string::npos) {
            EXPECT_TRUE(wasPrinted(5982, "Kyvora", "libtelva.so", byDefault.c_str())) << allPrinted();
        }
    }
}

// On PATH the name leads through a link to a file with another name, libApiKV.so.5. That counts as
// not found, so nothing from "real" is offered, and the "y" accepts the default folder.
TEST_F(InstallFiles, PathChainToAnotherNameCountsAsNotFound) {
    file("real/libApiKV.so.5");
    link("onpath/libApiKV.so", scratch.file("real/libApiKV.so.5"));
    file("default/libApiKV.so");
    ScopedPath path(scratch.file("onpath"));
    replay("y\n");
    auto found = locateFile("libApiKV.so", scratch.file("default").c_str(), "library", 1, 0);
    ASSERT_TRUE(found->found());
    EXPECT_EQ(found->directory, scratch.file("default"));
    EXPECT_FALSE(wasPrinted(5981, "library", "libApiKV.so", scratch.file("real").c_str()));
}

// When answers are typed, a folder without the file asks again and the second folder is searched.
// When the same answers are replayed, the first failure ends the look-up with message 6044 and
// nothing is found.
TEST_F(InstallFiles, TypedFolderWithoutTheFileAsksAgainOrEndsAReplay) {
    dir("nothing");
    file("has/telva.ini");
    typed(scratch.file("nothing") + "\n" + scratch.file("has") + "\n");
    auto found = locateFile("telva.ini", nullptr, "ini", 1, 0);
    EXPECT_TRUE(found->found());

    replay(scratch.file("nothing") + "\n" + scratch.file("has") + "\n");
    printed().clear();
    found = locateFile("telva.ini", nullptr, "ini", 1, 0);
    EXPECT_FALSE(found->found());
    EXPECT_TRUE(wasPrinted(6044, 1));
}

TEST_F(InstallFiles, CreationOffersARenameForAnExistingFile) {
    const struct Case {
        bool exists;
        const char* answer;
        const char* finalName;
        bool offered;
    } cases[] = {
        {false, "", "kyvqrt.cfg", false},
        {true, "y\n", "kyvqrt.cfg", true},
        {true, "n\n", "kyvqrt.cfg2", true},
    };
    int caseIdx = 0;
    for (const Case& one : cases) {
        const std::string folder = dir("create" + std::to_string(caseIdx++));
        // scratch.write takes a path relative to the scratch folder, so only the folder's last
        // part is used.
        if (one.exists) scratch.write(fs::path(folder).filename().string() + "/kyvqrt.cfg", "old text");
        replay(one.answer);
        printed().clear();
        auto made = createFile("kyvqrt.cfg", folder.c_str(), kCreateFlags, 0774, 0);
        ASSERT_TRUE(made->found()) << one.finalName;
        EXPECT_EQ(made->name, one.finalName);
        EXPECT_EQ(made->fullPath, folder + "/" + one.finalName);
        EXPECT_EQ(wasPrinted(6032, "kyvqrt.cfg", "kyvqrt.cfg2"), one.offered);
        ASSERT_EQ(made->writeText("new"), 0);
        made->closeFile();
        EXPECT_EQ(ScratchDir::read(folder + "/" + one.finalName), "new");
        if (std::string(one.finalName) == "kyvqrt.cfg2") {
            EXPECT_EQ(ScratchDir::read(folder + "/kyvqrt.cfg"), "old text");
        }
    }
}

// A link planted where a file is to be created is refused, and what it points at is untouched.
TEST_F(InstallFiles, CreationRefusesALinkInPlace) {
    // The link's target stands outside the user folder. Its content is checked afterwards to show
    // that nothing was written through the link.
    const std::string victim = file("victim", "root's own");
    const std::string folder = dir("user");
    link("user/kyvqrtc_kyvmail.profile", victim);
    auto made = createFile("kyvqrtc_kyvmail.profile", folder.c_str(), kCreateFlags, 0774, 1);
    EXPECT_FALSE(made->found());
    // Message 200 names the link's path, not its target.
    EXPECT_TRUE(wasPrinted(200, (folder + "/kyvqrtc_kyvmail.profile").c_str()));
    EXPECT_EQ(ScratchDir::read(victim), "root's own");
}

TEST_F(InstallFiles, WritesToAFileNotOpenForWritingFail) {
    const std::string path = file("prog/kyvqrt.cfg", "text");
    // The file is opened by its full path with no folder, read-only.
    auto probe = createFile(path.c_str(), nullptr, O_RDONLY, 0, 1);
    ASSERT_TRUE(probe->found());
    EXPECT_EQ(probe->writeText("more"), -1);
    EXPECT_EQ(probe->truncateTo(0), -1);
    size_t reports = 0;
    for (const std::string& text : printed()) reports += text == message(203, path.c_str());
    // The failed write and the failed truncate each print message 203 once, and the file keeps its
    // text.
    EXPECT_EQ(reports, 2u);
    EXPECT_EQ(ScratchDir::read(path), "text");
}

TEST_F(InstallFiles, ReadAllHoldsTheWholeFile) {
    const std::string content(100000, 'k');
    file("prog/kyvqrtc", content);
    CInstallFile program("kyvqrtc");
    program.search(scratch.file("prog").c_str());
    ASSERT_EQ(program.openRead(), 0);
    ASSERT_EQ(program.readAll(), 0);
    // The contents buffer holds exactly size bytes, all 100000 of the file.
    EXPECT_EQ(std::string(program.contents.get(), program.size), content);

    CInstallFile absent("kyvqrtc");
    absent.fullPath = scratch.file("prog/absent");
    // Opening a name that does not exist returns -1 and prints message 200 with that name.
    EXPECT_EQ(absent.openRead(), -1);
    EXPECT_TRUE(wasPrinted(200, absent.fullPath.c_str()));
}

TEST_F(InstallFiles, LinksArePlacedReplacedOrRefused) {
    const std::string target = file("client/kyvqrtc");
    const struct Case {
        const char* present;  // what stands at the link's name before
        const char* answer;
        int rc;
        int message;
        bool linkAfter;  // the name is the wanted link afterwards
    } cases[] = {
        {"nothing", "", 0, 6012, true},         {"right link", "", 0, 6008, true}, {"other link", "y\n", 0, 6009, true},
        {"other link", "n\n", -1, 6009, false}, {"file", "y\n", 0, 6004, true},    {"file", "n\n", -1, 6004, false},
        {"folder", "", -1, 6007, false},        {"fifo", "", 0, 6010, false},      {"no folder", "", -1, 6006, false},
    };
    int caseIdx = 0;
    for (const Case& one : cases) {
        const std::string present = one.present;
        const std::string folder =
            present == "no folder" ? scratch.file("absent") : dir("mail" + std::to_string(caseIdx++));
        const std::string name = folder + "/kyvqrtc";
        if (present == "right link") fs::create_symlink(target, name);
        if (present == "other link") fs::create_symlink("/elsewhere", name);
        if (present == "file") scratch.write(fs::path(folder).filename().string() + "/kyvqrtc", "x");
        if (present == "folder") fs::create_directories(name);
        if (present == "fifo") {
            ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
        }
        replay(one.answer);
        printed().clear();
        EXPECT_EQ(makeLink({name, target}), one.rc) << present << one.answer;
        std::error_code error;
        // The error_code forms return false for a missing name instead of throwing.
        const bool isWanted = fs::is_symlink(name, error) && fs::read_symlink(name, error) == target;
        EXPECT_EQ(isWanted, one.linkAfter) << present << one.answer;
        const std::string first = printed().empty() ? std::string() : printed().front();
        if (one.message == 6009) {
            EXPECT_EQ(first, message(6009, name.c_str(), "/elsewhere", target.c_str()));
        } else if (one.message == 6007 || one.message == 6010) {
            EXPECT_EQ(first, message(one.message, name.c_str()));
        } else {
            EXPECT_EQ(first, message(one.message, name.c_str(), target.c_str())) << present;
        }
        // Each link that is placed or replaced ends with message 6012. A right link that was
        // already present prints only 6008.
        if (one.linkAfter && one.message != 6008) {
            EXPECT_TRUE(wasPrinted(6012, name.c_str(), target.c_str()));
        }
    }
}

}  // namespace
