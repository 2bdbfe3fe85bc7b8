// Tests of the engine's set-up and tear-down: the stages and codes of each outcome, the texts
// the caller gets, the activity-log pruning, passwords kept out of every text, and repeated
// set-up and tear-down.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "agent/baseeri.h"
#include "agent/clog.h"
#include "agent/preferences.h"
#include "common/unx/pkfile.h"
#include "common/ut/bounded.h"
#include "engine/enginefixture.h"
#include "mailapi/kyvapi.h"
#include "storage/qrtapi.h"

namespace enginetest {
namespace {

class SetupTest : public EngineFixture {};

struct SetupCase {
    const char* name;
    std::function<void(SetupTest&)> prepare;
    std::vector<std::string> arguments;
    int rc;
    int32_t stage;
    std::function<void(SetupTest&)> check;
};

const char kInvalidOptionText[] =
    "ZLD0104E This is not a known option. Options begin with - and are listed by HELP.\narchivelog -VORNPWD=xxxxxx -BOGUS ";
const char kTooOldText[] = "ZLD0155E The storage client library is too old. Version 5.5.0 or later is required.\n ";

// How often the engine printed a text that holds part (set-up tells its refusals in the
// caller's buffer, once).
size_t printedWith(const std::string& part) {
    return static_cast<size_t>(std::count_if(printed().begin(), printed().end(), [&](const std::string& text) {
        return text.find(part) != std::string::npos;
    }));
}

// The set-up's texts for a preferences file that was not read: the reason, then that the
// defaults are used.
std::string notReadText(const SetupTest& test, int reason) {
    const std::string defaults = "ZLD5023W No preferences file was read; defaults are used.\n ";
    if (reason == kMsgNotRegularFile) {
        return "ZLD6471E The file " + test.prefs + " is not a regular file and is not used.\n " + defaults;
    }
    return "ZLD6472W The preferences file " + test.prefs + " is larger than 1 MiB and was not read.\n " + defaults;
}

// The set-up's text for a pruned activity log.
std::string prunedText(const SetupTest& test) {
    return "ZLD5221I The activity log " + test.logFile + " was pruned.\n ";
}

// The set-up's text for a mail server that could not be reached (7028: no ini file) because the
// preferences file was not read.
std::string iniFolderUnknownText(const SetupTest& test) {
    return "ZLD5787E The mail server's runtime could not be initialised (error 7028): the folder of its ini file "
           "(TELVAInipath) is not known, because the preferences file " +
           test.prefs +
           " was not read. Make the preferences file a regular file of at most 1 MiB that the run may read, then run "
           "the command again.\n";
}

TEST_F(SetupTest, EachOutcomeGivesItsCodeStageAndText) {
    auto nothing = [](SetupTest&) {};
    const SetupCase cases[] = {
        {"all good", nothing, {"archivelog", "-VORNPWD=secret"}, RC_OK, kStageMail,
         [](SetupTest& test) {
             EXPECT_NE(prefP, nullptr);
             EXPECT_NE(logClass, nullptr);
             EXPECT_NE(trcClass, nullptr);
             EXPECT_NE(nlsObjP, nullptr);
             EXPECT_NE(gQrtApiObjP, nullptr);
             EXPECT_NE(gKyvApiObjP, nullptr);
             EXPECT_NE(gKyvApiObjMasterP, nullptr);
             EXPECT_EQ(std::string(test.options.configFile), test.prefs);
             EXPECT_EQ(std::string(logClass->GetLogName()), test.logFile);
             EXPECT_STRNE(test.out.language, "");
         }},
        {"no readable catalog",
         [](SetupTest& test) {
             std::filesystem::remove(test.install + "en_US/wyqk.cat");
             utCopy(test.msgBuffer, sizeof test.msgBuffer, "caller's text");
         },
         {}, RC_CATALOG_INIT_FAILED, kStageParsed,
         [](SetupTest& test) {
             EXPECT_EQ(test.buffer(), "caller's text");
             EXPECT_EQ(logClass, nullptr);
             EXPECT_EQ(gQrtApiObjP, nullptr);
             EXPECT_EQ(gKyvApiObjP, nullptr);
         }},
        {"unknown option after the password", nothing, {"archivelog", "-VORNPWD=secret", "-BOGUS", "-LATER"},
         RC_PARSE_NOT_OPTION, kStageCatalog,
         [](SetupTest& test) { EXPECT_EQ(test.buffer(), kInvalidOptionText); }},
        {"storage library 5.4.0", [](SetupTest&) { setenv("QRT_STANDIN_VERSION", "5.4.0", 1); }, {},
         RC_LIBRARY_TOO_OLD, kStageMail,
         [](SetupTest& test) {
             EXPECT_NE(test.buffer().find(kTooOldText), std::string::npos) << test.buffer();
             EXPECT_NE(gKyvApiObjMasterP, nullptr);
         }},
        {"bare preferences name found in the installation",
         [](SetupTest& test) {
             std::ofstream(test.install + "other.cfg")
                 << "TELVAInipath " << test.mailDir << "\nVORNOPTFile " << test.storageOptions << "\n";
         },
         {"archivelog", "-CONFIGfile=other.cfg"}, RC_OK, kStageMail,
         [](SetupTest& test) {
             EXPECT_EQ(std::string(test.options.configFile), test.install + "other.cfg");
             EXPECT_EQ(test.buffer().find("ZLD5023"), std::string::npos);
         }},
        {"bare preferences name of the environment found in the installation",
         // The working directory holds a file of that name too: it is not the one read.
         [](SetupTest& test) {
             std::ofstream(test.install + "other.cfg")
                 << "TELVAInipath " << test.mailDir << "\nVORNOPTFile " << test.storageOptions << "\n";
             std::ofstream(test.mailDir + "/other.cfg") << "TELVAInipath /nowhere\n";
             test.workingDir.reset(new ScopedWorkingDir(test.mailDir));
             setenv("KYVI_CONFIG", "other.cfg", 1);
         },
         {"archivelog"}, RC_OK, kStageMail,
         [](SetupTest& test) {
             EXPECT_EQ(std::string(test.options.configFile), test.install + "other.cfg");
             EXPECT_EQ(test.buffer().find("ZLD5023"), std::string::npos) << test.buffer();
         }},
        {"missing preferences file",
         // Without preferences the mail server's data directory is the working directory.
         [](SetupTest& test) { test.workingDir.reset(new ScopedWorkingDir(test.mailDir)); },
         {"archivelog", "-CONFIGfile=missing.cfg"}, RC_OK, kStageMail,
         [](SetupTest& test) {
             EXPECT_EQ(std::string(test.options.configFile), test.install + "missing.cfg");
             EXPECT_EQ(test.buffer().find("ZLD5023W"), 0u) << test.buffer();
         }},
        // A preferences file that is there but is no regular file, or is larger than a text
        // file may be, is not read (a FIFO hung the set-up, a link to /dev/zero grew it by
        // gigabytes): the buffer says so and why, and set-up goes on with the defaults.
        {"a FIFO in place of the preferences file",
         [](SetupTest& test) {
             test.workingDir.reset(new ScopedWorkingDir(test.mailDir));
             std::filesystem::remove(test.prefs);
             ASSERT_EQ(mkfifo(test.prefs.c_str(), 0600), 0);
         },
         {"archivelog"}, RC_OK, kStageMail,
         [](SetupTest& test) {
             EXPECT_EQ(test.buffer().rfind(notReadText(test, kMsgNotRegularFile), 0), 0u) << test.buffer();
             EXPECT_EQ(printedWith("ZLD6471E"), 0u);
         }},
        // Its name is shown escaped: a control character in it never reaches the terminal raw.
        {"a FIFO in place of a preferences file whose name holds an escape",
         [](SetupTest& test) {
             test.workingDir.reset(new ScopedWorkingDir(test.mailDir));
             const std::string name = test.mailDir + "/pre\x1b[2Jfs.cfg";
             ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
             setenv("KYVI_CONFIG", name.c_str(), 1);
         },
         {"archivelog"}, RC_OK, kStageMail,
         [](SetupTest& test) {
             EXPECT_EQ(test.buffer().rfind("ZLD6471E The file " + test.mailDir +
                                               "/pre\\x1b[2Jfs.cfg is not a regular file and is not used.\n ",
                                           0),
                       0u)
                 << test.buffer();
             EXPECT_EQ(std::string::npos, test.buffer().find('\x1b')) << test.buffer();
         }},
        {"a link to /dev/zero as the preferences file",
         [](SetupTest& test) {
             test.workingDir.reset(new ScopedWorkingDir(test.mailDir));
             std::filesystem::remove(test.prefs);
             std::filesystem::create_symlink("/dev/zero", test.prefs);
         },
         {"archivelog"}, RC_OK, kStageMail,
         [](SetupTest& test) {
             EXPECT_EQ(test.buffer().rfind(notReadText(test, kMsgNotRegularFile), 0), 0u) << test.buffer();
             EXPECT_EQ(printedWith("ZLD6471E"), 0u);
         }},
        {"a preferences file larger than 1 MiB",
         [](SetupTest& test) {
             test.workingDir.reset(new ScopedWorkingDir(test.mailDir));
             test.writePreferences(std::string(kTextStoreMaxBytes, '*') + "\n");
         },
         {"archivelog"}, RC_OK, kStageMail,
         [](SetupTest& test) {
             EXPECT_EQ(test.buffer().rfind(notReadText(test, kMsgPrefFileTooLarge), 0), 0u) << test.buffer();
             EXPECT_EQ(printedWith("ZLD6472W"), 0u);
         }},
        // Unread preferences name no ini folder: where the working folder holds no ini file
        // either, the mail server's runtime fails with a code it has no text for yet, and the
        // buffer says why in its place.
        {"a FIFO in place of the preferences file, no ini file in the working folder",
         [](SetupTest& test) {
             test.workingDir.reset(new ScopedWorkingDir(test.logDir));
             std::filesystem::remove(test.prefs);
             ASSERT_EQ(mkfifo(test.prefs.c_str(), 0600), 0);
         },
         {"archivelog"}, 7028, kStageStorage,
         [](SetupTest& test) {
             EXPECT_EQ(test.buffer(),
                       notReadText(test, kMsgNotRegularFile) + prunedText(test) + iniFolderUnknownText(test) + " ");
             EXPECT_EQ(printedWith("ZLD5130E"), 0u);
         }},
        {"a preferences file larger than 1 MiB, no ini file in the working folder",
         [](SetupTest& test) {
             test.workingDir.reset(new ScopedWorkingDir(test.logDir));
             test.writePreferences(std::string(kTextStoreMaxBytes, '*') + "\n");
         },
         {"archivelog"}, 7028, kStageStorage,
         [](SetupTest& test) {
             EXPECT_EQ(test.buffer(),
                       notReadText(test, kMsgPrefFileTooLarge) + prunedText(test) + iniFolderUnknownText(test) + " ");
             EXPECT_EQ(printedWith("ZLD5130E"), 0u);
         }},
        // Another user's FIFO in place of the activity log: set-up refuses the log at once
        // and says why, beside the refusal, instead of waiting for ever on the FIFO.
        {"a FIFO in place of the activity log",
         [](SetupTest& test) { ASSERT_EQ(mkfifo(test.logFile.c_str(), 0666), 0); }, {}, RC_LOG_NAME_UNUSABLE,
         kStageParsed,
         [](SetupTest& test) {
             const std::string refused = "ZLD6471E The file " + test.logFile + " is not a regular file and is not used.\n";
             EXPECT_EQ(test.buffer(), "ZLD5226E The activity log name is not valid.\n " + refused + " ");
             EXPECT_EQ(printedWith("ZLD6471E"), 0u);
         }},
        // A link where the activity log should be is refused (and removed): told beside the
        // refusal.
        {"a symbolic link in place of the activity log",
         [](SetupTest& test) {
             std::ofstream(test.scratch.path() + "/elsewhere.log") << "kept\n";
             std::filesystem::create_symlink(test.scratch.path() + "/elsewhere.log", test.logFile);
         },
         {}, RC_LOG_NAME_UNUSABLE, kStageParsed,
         [](SetupTest& test) {
             EXPECT_EQ(test.buffer(), "ZLD5226E The activity log name is not valid.\n ZLD0487E The log file " +
                                          test.logFile + " is a symbolic link and is not used.\n ");
             EXPECT_EQ(printedWith("ZLD0487E"), 0u);
         }},
        {"pruning switched off", [](SetupTest& test) { test.writePreferences("LOGPRUne No\n"); }, {}, RC_OK,
         kStageMail, [](SetupTest& test) { EXPECT_EQ(test.buffer(), ""); }},
        {"a folder where the activity log should be",
         [](SetupTest& test) { std::filesystem::create_directories(test.logFile); }, {}, RC_LOG_NAME_UNUSABLE,
         kStageParsed,
         [](SetupTest& test) {
             EXPECT_EQ(test.buffer(), "ZLD5226E The activity log name is not valid.\n ZLD0488E The log file " +
                                          test.logFile + " could not be opened or created: error 21, Is a directory\n ");
             EXPECT_EQ(printedWith("ZLD0488E"), 0u);
             EXPECT_EQ(gQrtApiObjP, nullptr);
         }},
    };
    for (const SetupCase& setupCase : cases) {
        SCOPED_TRACE(setupCase.name);
        prepareTree();
        setupCase.prepare(*this);
        EXPECT_EQ(setup(setupCase.arguments), setupCase.rc);
        EXPECT_EQ(out.stage, setupCase.stage);
        EXPECT_EQ(apiState, setupCase.stage);
        EXPECT_EQ(finalRc, setupCase.rc);
        setupCase.check(*this);
        EXPECT_EQ(buffer().find("secret"), std::string::npos);
        wyqTerm();
    }
}

TEST_F(SetupTest, PruningReportsOnceADayAndRecordsTheDate) {
    ASSERT_EQ(setup({}), RC_OK);
    const std::string pruned = "The activity log " + logFile + " was pruned.\n";
    EXPECT_NE(buffer().find(pruned), std::string::npos) << buffer();
    char lastPruned[kPrefValueSize] = "";
    ASSERT_EQ(prefP->getPreferences(PREF_LASTPRUNEDATE, lastPruned, nullptr, 1), 0);
    EXPECT_STRNE(lastPruned, "");
    const std::string firstDate = lastPruned;
    wyqTerm();

    msgBuffer[0] = '\0';
    ASSERT_EQ(setup({}), RC_OK);
    EXPECT_EQ(buffer().find("pruned"), std::string::npos) << buffer();
    ASSERT_EQ(prefP->getPreferences(PREF_LASTPRUNEDATE, lastPruned, nullptr, 1), 0);
    EXPECT_EQ(std::string(lastPruned), firstDate);
}

TEST_F(SetupTest, TextsGoInOnlyWhileShorterThanTheRoomLeft) {
    // Set-up adds the missing preferences file's text, then the pruning's longer one.
    const std::string missing = "ZLD5023W No preferences file was read; defaults are used.\n";
    struct Row {
        int32_t room;
        std::string buffer;
    };
    const Row rows[] = {
        {static_cast<int32_t>(missing.size()), ""},
        {static_cast<int32_t>(missing.size() + 1), missing + " "},
        {kWyqMsgBufferSize, missing + " ZLD5221I The activity log " + logFile + " was pruned.\n "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.room);
        prepareTree();
        workingDir.reset(new ScopedWorkingDir(mailDir));
        setupRoom = row.room;
        ASSERT_EQ(setup({"archivelog", "-CONFIGfile=missing.cfg"}), RC_OK);
        EXPECT_EQ(buffer(), row.buffer);
        wyqTerm();
    }
}

TEST_F(SetupTest, UnknownPreferenceKeywordsArePrinted) {
    writePreferences("NOSUCHKEYWORD 1\n");
    ASSERT_EQ(setup({}), RC_OK);
    ASSERT_FALSE(printed().empty());
    EXPECT_EQ(printed().front(), "ZLD6041W The preferences file holds keywords that are not known: NOSUCHKEYWORD\n\n");
}

TEST_F(SetupTest, TermClearsEveryPointerAndKeepsTheOutcome) {
    ASSERT_EQ(setup({}), RC_OK);
    wyqTerm();
    EXPECT_EQ(prefP, nullptr);
    EXPECT_EQ(logClass, nullptr);
    EXPECT_EQ(trcClass, nullptr);
    EXPECT_EQ(nlsObjP, nullptr);
    EXPECT_EQ(gQrtApiObjP, nullptr);
    EXPECT_EQ(gKyvApiObjP, nullptr);
    EXPECT_EQ(gKyvApiObjMasterP, nullptr);
    EXPECT_EQ(finalRc, 0);
    EXPECT_EQ(apiState, kStageMail);
    EXPECT_EQ(GetKyvApiObj(), nullptr);
    EXPECT_EQ(GetQrtApiObj(), nullptr);
}

TEST_F(SetupTest, FiftySetUpAndTermCyclesRunClean) {
    for (int cycle = 0; cycle < 50; ++cycle) {
        msgBuffer[0] = '\0';
        ASSERT_EQ(setup({"archivelog", "-VORNPWD=secret"}), RC_OK) << "cycle " << cycle << ": " << buffer();
        EXPECT_EQ(GetKyvApiObj(), gKyvApiObjP);
        EXPECT_EQ(GetQrtApiObj(), gQrtApiObjP);
        wyqTerm();
    }
}

TEST_F(SetupTest, CleanUpTearsDownLikeTerm) {
    ASSERT_EQ(setup({}), RC_OK);
    EXPECT_EQ(KyvCleanUp, &CleanUp);
    CleanUp(2);
    EXPECT_EQ(gQrtApiObjP, nullptr);
    EXPECT_EQ(gKyvApiObjP, nullptr);
    EXPECT_EQ(logClass, nullptr);
    // The storage environment was left as it was: a new set-up sets it up again.
    ASSERT_EQ(setup({}), RC_OK);
}

TEST_F(SetupTest, NullRecordsAreRefused) {
    wyqSetupOut result{};
    EXPECT_EQ(wyqSetup(nullptr, &result), RC_INTERNAL_ERROR);
    wyqSetupIn in{};
    EXPECT_EQ(wyqSetup(&in, nullptr), RC_INTERNAL_ERROR);
}

}  // namespace
}  // namespace enginetest
