// End-to-end runs of the installed kyvqrtc's pick list: the entry picked alone is restored, the
// picker holds no password and writes no core, and an end of input or an interrupt at its
// prompt cancels.
#include "kyvqrtcfixture.h"

namespace cliente2e {
namespace {

class KyvqrtcPick : public Kyvqrtc {
protected:
    // Three databases backed up, then lost.
    void backUpThreeAndLoseThem() {
        for (const char* name : {"a1.qfb", "b2.qfb", "c3.qfb"}) telva(std::string("create ") + name + " --kb 64 --seed 4");
        int status = -1;
        const std::string output = run("incremental '*' -VORNPWD=secret -Quiet", &status);
        ASSERT_EQ(status, 0) << output;
        for (const char* name : {"a1.qfb", "b2.qfb", "c3.qfb"}) fs::remove(mailDir + "/" + name);
    }
    size_t restoredCount() const {
        size_t found = 0;
        for (const char* name : {"a1.qfb", "b2.qfb", "c3.qfb"}) found += fs::exists(mailDir + "/" + name + ".dad");
        return found;
    }
    void startRestore(PtyChild& child) {
        const std::string command = commandLine("restore '*' -PICk -VORNPWD=secret");
        ASSERT_TRUE(child.start([command] {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            return 127;
        }));
    }
};

TEST_F(KyvqrtcPick, PickedEntryAloneIsRestored) {
    backUpThreeAndLoseThem();
    PtyChild child;
    startRestore(child);
    ASSERT_TRUE(child.waitFor(line(5552))) << child.screen();
    child.type("2\n");
    ASSERT_TRUE(child.waitFor(line(5552))) << child.screen();
    child.type("O\n");
    EXPECT_EQ(child.finish(), 0) << child.screen();
    EXPECT_EQ(restoredCount(), 1u);
    EXPECT_TRUE(fs::exists(mailDir + "/b2.qfb.dad"));
}

// kyvqrtc holds passwords: it writes no core file (core size limit 0), and once the engine has
// read its command line the process list shows no password of it, neither an option's nor a
// positional one. Looked at while it waits at the terminal: at the pick list, and for the new
// password of a password change.
TEST_F(KyvqrtcPick, HoldsNoPasswordInItsArgumentsAndWritesNoCore) {
    backUpThreeAndLoseThem();
    PtyChild picking;
    startRestore(picking);
    ASSERT_TRUE(picking.waitFor(line(5552))) << picking.screen();
    std::string shown = commandLineOf(picking.pid());
    EXPECT_NE(shown.find(" restore * -PICk -VORNPWD=xxxxxx"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
    EXPECT_EQ(coreLimitsOf(picking.pid()), "0 0");
    picking.type("\x04");
    EXPECT_EQ(picking.finish(), 415 & 0xFF) << picking.screen();

    PtyChild changing;
    const std::string command = commandLine("changevornpwd secret");
    ASSERT_TRUE(changing.start([command] {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        return 127;
    }));
    ASSERT_TRUE(changing.waitFor(line(263))) << changing.screen();
    shown = commandLineOf(changing.pid());
    EXPECT_NE(shown.find(" changevornpwd xxxxxx"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
    EXPECT_EQ(coreLimitsOf(changing.pid()), "0 0");
    changing.type("\x04");
    changing.finish();
}

TEST_F(KyvqrtcPick, EndOfInputOrInterruptAtThePromptCancels) {
    backUpThreeAndLoseThem();
    for (const char* key : {"\x04", "\x03"}) {
        PtyChild child;
        startRestore(child);
        ASSERT_TRUE(child.waitFor(line(5552))) << child.screen();
        child.type(key);
        EXPECT_EQ(child.finish(), 415 & 0xFF) << child.screen();
        EXPECT_NE(child.screen().find(line(150)), std::string::npos) << child.screen();
        EXPECT_EQ(restoredCount(), 0u);
    }
}

}  // namespace
}  // namespace cliente2e
