// Restore requests through the channel, checked in the RV5 stand-in's call log: the lists and
// bits handed to the library, the rules for an existing target, the paths, and the container
// definitions the agent gives when the library waits for them.
#include <cstring>
#include <string>
#include <vector>

#include "common/ut/rc.h"
#include "rv5agent/agentfixture.h"

namespace rv5test {
namespace {

using Strings = std::vector<std::string>;

class RestoreRequests : public AgentFixture {
protected:
    // An online image of the whole database, taken through the agent. Returns its timestamp.
    std::string backupWhole(const char* database = kDatabase) {
        startAttached(database);
        rv5ReqResp_t response = exchange(backupRequest(nullptr));
        EXPECT_EQ(0, response.rc) << response.backup.message;
        terminate();
        return response.backup.timestamp;
    }

    // A restore request; list is a list of NUL-terminated names closed by an empty name (its
    // memory stays the caller's).
    static rv5Req_t restoreRequest(const char* source, const char* target, uint16_t fullImage, char* list,
                                   const std::string& redirect = "", uint16_t replace = 0,
                                   const std::string& targetPath = "", const std::string& newLogPath = "") {
        rv5Req_t request {};
        request.type = RV5_REQ_RESTORE;
        request.restore.fullImage = fullImage;
        request.restore.replace = replace;
        request.restore.tableSpaceList = list;
        snprintf(request.restore.sourceDb, sizeof request.restore.sourceDb, "%s", source);
        snprintf(request.restore.targetDb, sizeof request.restore.targetDb, "%s", target);
        snprintf(request.restore.targetPath, sizeof request.restore.targetPath, "%s", targetPath.c_str());
        snprintf(request.restore.newLogPath, sizeof request.restore.newLogPath, "%s", newLogPath.c_str());
        snprintf(request.restore.redirectPath, sizeof request.restore.redirectPath, "%s", redirect.c_str());
        request.restore.numBuffers = 2;
        request.restore.bufferSize = 1024;
        request.restore.parallelism = 1;
        request.restore.sessions = 1;
        return request;
    }
};

// Which table spaces and option bits reach the library.
TEST_F(RestoreRequests, ListsAndOptionBits) {
    admin({"ts", "create", kDatabase, "MAIL2", "--cont", containerPath("k2"), "--class", "mail"});
    backupWhole();
    char twoNames[] = "MAIL1\0MAIL2\0";
    struct Case {
        const char* target;
        uint16_t fullImage;
        char* list;
        int rc;
        const char* options;
        const char* spaces;
    };
    const Case cases[] = {
        // The whole image, the listed spaces with the mail server's own and the catalog.
        {"ALT1", 1, twoNames, 0, "0x3080", "MAIL1,MAIL2,KYVORA,RVMETASPC"},
        // A table-space image gets no list (and the stand-in holds none of that kind).
        {"ALT2", 0, twoNames, RC_RV5_FAILED, "0x2080", ""},
        // The whole image, every space.
        {"ALT3", 1, nullptr, 0, "0x80", ""},
    };
    for (const Case& testCase : cases) {
        clearCalls();
        startAttached();
        rv5ReqResp_t response =
            exchange(restoreRequest(kDatabase, testCase.target, testCase.fullImage, testCase.list,
                                    scratch().file(std::string("redir-") + testCase.target)));
        EXPECT_EQ(RV5_RESP_RESTORE, response.type);
        EXPECT_EQ(testCase.rc, response.rc) << testCase.options << ": " << response.restore.message;
        terminate();
        const std::vector<CallLine> restores = calls("rv5Restore");
        ASSERT_FALSE(restores.empty()) << testCase.options;
        EXPECT_EQ("100", restores.front().arg("action")) << testCase.options;
        for (const CallLine& restore : restores) {
            EXPECT_EQ(testCase.options, restore.arg("options"));
            EXPECT_EQ(testCase.spaces, restore.arg("spaces"));
            EXPECT_EQ(kDatabase, restore.arg("src"));
            EXPECT_EQ(testCase.target, restore.arg("target"));
        }
        for (size_t callIdx = 1; callIdx < restores.size(); ++callIdx) EXPECT_EQ("1", restores[callIdx].arg("action"));
        expectVersionOnEveryCall();
    }
}

// A named target that exists is replaced only when asked to; one that cannot be probed is
// left alone.
TEST_F(RestoreRequests, ExistingTargetRules) {
    backupWhole();
    admin({"db", "create", "ALT1"});
    struct Case {
        const char* label;
        const char* target;
        uint16_t replace;
        const char* faults;
        int rc;
        Strings sequence;  // from the probe on
    };
    const Case cases[] = {
        {"exists, no replace", "ALT1", 0, "", RC_RV5_TARGET_EXISTS, {"rv5CfgGet"}},
        {"probe fails", "ALT1", 0, "rv5CfgGet#1=-9115", RC_RV5_FAILED, {"rv5CfgGet"}},
        {"stale probe, detach fails", "ALT1", 0, "rv5CfgGet#1=-1428,rv5InstDetach#1=-9102", RC_RV5_FAILED,
         {"rv5CfgGet", "rv5InstDetach"}},
        {"absent", "ALT2", 0, "", 0, {"rv5CfgGet", "rv5DropDb", "rv5Restore"}},
        {"exists, replace", "ALT1", 1, "", 0, {"rv5DropDb", "rv5Restore"}},
    };
    for (const Case& testCase : cases) {
        setEnvironment("RV5_STANDIN_FAULTS", testCase.faults);
        startAttached();
        clearCalls();
        const std::string redirect = scratch().file(std::string("redir-") + testCase.label);
        rv5ReqResp_t response = exchange(
            restoreRequest(kDatabase, testCase.target, 1, nullptr, redirect, testCase.replace, scratch().file("dbs")));
        EXPECT_EQ(testCase.rc, response.rc) << testCase.label << ": " << response.restore.message;
        if (testCase.rc == RC_RV5_FAILED) {
            EXPECT_EQ(0, strncmp(response.restore.message, "RVS91", 5)) << testCase.label;
        }
        terminate();
        Strings sequence = callSequence();
        sequence.resize(std::min(sequence.size(), testCase.sequence.size()));
        EXPECT_EQ(testCase.sequence, sequence) << testCase.label;
        for (const CallLine& drop : calls("rv5DropDb")) EXPECT_EQ(testCase.target, drop.arg("db")) << testCase.label;
        if (testCase.rc == 0) {
            EXPECT_EQ("100", calls("rv5Restore").at(0).arg("action")) << testCase.label;
        }
    }
    // The first target still holds what the last restore put there, the instance both.
    const std::string list = admin({"db", "list"});
    EXPECT_NE(std::string::npos, list.find("ALT1")) << list;
    EXPECT_NE(std::string::npos, list.find("ALT2")) << list;
}

// Paths: the instance's default database path when none is given; the new log path goes to the
// log target always and to the new-log-path field only with a named target; in place without
// a redirect path the first call's action is 0.
TEST_F(RestoreRequests, PathsAndFirstAction) {
    backupWhole();
    const std::string logs = scratch().file("newlogs");
    startAttached();
    EXPECT_EQ(0, exchange(restoreRequest(kDatabase, "ALT1", 1, nullptr, scratch().file("redir"), 0, "", logs)).rc);
    EXPECT_EQ(0, exchange(restoreRequest(kDatabase, "", 1, nullptr, "", 0, "", logs)).rc);
    terminate();
    const std::vector<CallLine> reads = calls("rv5CfgGet");
    const std::vector<CallLine> restores = calls("rv5Restore");
    ASSERT_LE(2u, restores.size());
    const std::string defaultPath = home() + "/" + kNode + "/db";
    EXPECT_EQ("2", reads.back().arg("level"));
    EXPECT_EQ("27:" + defaultPath, reads.back().arg("items"));
    const CallLine& intoAlt = restores.front();
    EXPECT_EQ(defaultPath, intoAlt.arg("path"));
    EXPECT_EQ(logs, intoAlt.arg("logtarget"));
    EXPECT_EQ(logs, intoAlt.arg("newlogpath"));
    EXPECT_EQ("100", intoAlt.arg("action"));
    const CallLine& inPlace = restores.back();
    EXPECT_EQ("", inPlace.arg("target"));
    EXPECT_EQ(logs, inPlace.arg("logtarget"));
    EXPECT_EQ("", inPlace.arg("newlogpath"));
    EXPECT_EQ("0", inPlace.arg("action"));
}

// When the library waits for container definitions, an unusable container of a
// container-managed space moves to the redirect path (with one "/" whether or not the path
// ends with one) under its last name component; its usable sibling is handed back as it was.
// A container type the library does not accept for such a space becomes 2.
TEST_F(RestoreRequests, ContainersAreRedirected) {
    // SRC's space MAILS has the containers s1 and s2; after SRC is gone, OTHER owns s1.
    admin({"db", "create", "SRC", "--logmode", "VKR"});
    admin({"ts", "create", "SRC", "MAILS", "--cont", containerPath("s1"), "--cont", containerPath("s2")});
    admin({"put", "SRC", "MAILS", "mail/s.qfb", "--kb", "32"});
    backupWhole("SRC");
    admin({"db", "drop", "SRC"});
    admin({"db", "create", "OTHER"});
    admin({"ts", "create", "OTHER", "MAILO", "--cont", containerPath("s1")});

    const std::string redirect = scratch().file("redir");
    struct Case {
        const char* target;
        std::string redirectPath;
        const char* faults;
        int rc;
        std::string handedBack;
    };
    const Case cases[] = {
        {"ALT1", redirect, "", 0, "2:" + redirect + "/s1,2:" + containerPath("s2")},
        {"ALT2", redirect + "/", "", 0, "2:" + redirect + "/s1,2:" + containerPath("s2")},
        // Reported as type 7: the unusable one becomes 2, its sibling keeps 7 (which the
        // library then refuses).
        {"ALT3", redirect + "x", "rv5ContQuery:type=7", RC_RV5_FAILED,
         "2:" + redirect + "x/s1,7:" + containerPath("s2")},
    };
    for (const Case& testCase : cases) {
        setEnvironment("RV5_STANDIN_FAULTS", testCase.faults);
        clearCalls();
        startAttached();
        rv5ReqResp_t response = exchange(restoreRequest("SRC", testCase.target, 1, nullptr, testCase.redirectPath));
        EXPECT_EQ(testCase.rc, response.rc) << testCase.target << ": " << response.restore.message;
        terminate();
        EXPECT_EQ(std::to_string(RV5_RC_CONTAINERS_NEEDED), calls("rv5Restore").at(0).arg("rc")) << testCase.target;
        const std::vector<CallLine> sets = calls("rv5ContSet");
        ASSERT_EQ(1u, sets.size()) << testCase.target;  // only MAILS has a container to redefine
        EXPECT_EQ("1", sets[0].arg("option"));
        EXPECT_EQ(testCase.handedBack, sets[0].arg("cont")) << testCase.target;
        if (testCase.rc == RC_RV5_FAILED) {
            EXPECT_EQ(0, strncmp(response.restore.message, "RVS9110E ", 9)) << response.restore.message;
            continue;
        }
        // The restored member is in the redirected container's space; the target goes again,
        // so that the next case finds the same containers free.
        EXPECT_NE(std::string::npos, admin({"digest", testCase.target, "MAILS"}).find("mail/s.qfb"));
        admin({"db", "drop", testCase.target});
        // Every block the library handed out was given back.
        for (const CallLine& freed : calls("rv5MemFree")) EXPECT_EQ(0, freed.rc);
        EXPECT_EQ(calls("rv5ContQuery").size() + 1, calls("rv5MemFree").size());
    }
}

// A restore of some spaces of a whole image ends with the library's 2563 after a continue
// call: the agent answers 0.
TEST_F(RestoreRequests, NotEverySpaceRestoredIsSuccess) {
    backupWhole();
    char oneName[] = "MAIL1\0";
    startAttached();
    rv5ReqResp_t response = exchange(restoreRequest(kDatabase, "ALT1", 1, oneName, scratch().file("redir")));
    EXPECT_EQ(0, response.rc) << response.restore.message;
    EXPECT_STREQ("", response.restore.message);
    terminate();
    const std::vector<CallLine> restores = calls("rv5Restore");
    EXPECT_EQ(std::to_string(RV5_RC_NOT_ALL_RESTORED), restores.back().arg("rc"));
    EXPECT_EQ("1", restores.back().arg("action"));
    EXPECT_NE(std::string::npos, admin({"digest", "ALT1", "MAIL1"}).find("mail/a.qfb"));
}

}  // namespace
}  // namespace rv5test
