// The RV5 layer in this process, with entry points of our own in its table where the stand-in
// cannot show a case: container redefinition rules, a redirected name that does not fit, the
// first failure kept, message texts and their bounds, the not-loaded stub, attach and detach.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/ut/rc.h"
#include "rv5agent/rv5api.h"

namespace {

// ---- A small library of our own ---------------------------------------------------------------

struct FakeSpace {
    RV5TbspInfo info;
    std::vector<RV5ContInfo> containers;
};

struct FakeLibrary {
    std::vector<FakeSpace> spaces;
    std::vector<std::string> calls;                   // entry points and key arguments
    std::vector<std::vector<RV5ContInfo>> handedBack;  // per rv5ContSet
    int contQueryCode = 0;                            // answer of rv5ContQuery for MAIL1
    int memFreeCode = 0;      // answer of rv5MemFree for the table-space array
    void* spacesArray = nullptr;
    int attachCode = 0;
    int detachCode = 0;
    std::string message = "RVS9101E Database not found.";
    std::string state = "State R9101: Not found.";
};
FakeLibrary* g_fake = nullptr;

void answer(RV5CA* ca, int code) {
    memset(ca, 0, sizeof *ca);
    ca->code = code;
    memcpy(ca->state, code < 0 ? "R9101" : "00000", 5);
}

int fakeTbspQuery(RV5CA* ca, uint32_t* count, RV5TbspInfo** spaces, uint32_t, uint32_t) {
    g_fake->calls.push_back("rv5TbspQuery");
    auto* array = new RV5TbspInfo[g_fake->spaces.size()];
    for (size_t spaceIdx = 0; spaceIdx < g_fake->spaces.size(); ++spaceIdx) array[spaceIdx] = g_fake->spaces[spaceIdx].info;
    *count = uint32_t(g_fake->spaces.size());
    *spaces = array;
    g_fake->spacesArray = array;
    answer(ca, 0);
    return 0;
}
int fakeContQuery(RV5CA* ca, uint32_t id, uint32_t* count, RV5ContInfo** containers) {
    g_fake->calls.push_back("rv5ContQuery " + std::to_string(id));
    for (const FakeSpace& space : g_fake->spaces) {
        if (space.info.id != id) continue;
        if (g_fake->contQueryCode != 0 && strcmp(space.info.name, "MAIL1") == 0) {
            *count = 0;
            *containers = nullptr;
            answer(ca, g_fake->contQueryCode);
            return ca->code;
        }
        auto* array = new RV5ContInfo[space.containers.size()];
        for (size_t contIdx = 0; contIdx < space.containers.size(); ++contIdx) array[contIdx] = space.containers[contIdx];
        *count = uint32_t(space.containers.size());
        *containers = array;
    }
    answer(ca, 0);
    return 0;
}
int fakeContSet(RV5CA* ca, uint32_t option, uint32_t id, uint32_t count, RV5ContInfo* containers) {
    g_fake->calls.push_back("rv5ContSet " + std::to_string(id) + " option " + std::to_string(option));
    g_fake->handedBack.emplace_back(containers, containers + count);
    answer(ca, 0);
    return 0;
}
int fakeMemFree(RV5CA* ca, void* memory) {
    g_fake->calls.push_back("rv5MemFree");
    const bool spacesArray = memory == g_fake->spacesArray;
    if (spacesArray) delete[] static_cast<RV5TbspInfo*>(memory);
    else delete[] static_cast<RV5ContInfo*>(memory);
    answer(ca, spacesArray ? g_fake->memFreeCode : 0);
    return ca->code;
}
int fakeMsgText(char* buffer, uint32_t size, uint32_t, const char* file, RV5CA*) {
    if (strcmp(file, RV5_MSG_FILE) != 0) return 0;
    snprintf(buffer, size, "%s", g_fake->message.c_str());
    return int(strlen(buffer));
}
int fakeStateText(char* buffer, uint32_t size, uint32_t, const char*) {
    snprintf(buffer, size, "%s", g_fake->state.c_str());
    return int(strlen(buffer));
}
int fakeAttach(const char*, const char*, const char*, RV5CA* ca) {
    g_fake->calls.push_back("rv5InstAttach");
    answer(ca, g_fake->attachCode);
    return ca->code;
}
int fakeSigInstall(RV5CA* ca) {
    g_fake->calls.push_back("rv5SigInstall");
    answer(ca, 0);
    return 0;
}
int fakeDetach(RV5CA* ca) {
    g_fake->calls.push_back("rv5InstDetach");
    answer(ca, g_fake->detachCode);
    return ca->code;
}

RV5ContInfo container(const char* path, uint32_t type, uint32_t usable) {
    RV5ContInfo info {};
    snprintf(info.path, sizeof info.path, "%s", path);
    info.type = type;
    info.usable = usable;
    return info;
}
FakeSpace space(uint32_t id, const char* name, uint32_t flags, std::vector<RV5ContInfo> containers) {
    FakeSpace made {};
    made.info.id = id;
    snprintf(made.info.name, sizeof made.info.name, "%s", name);
    made.info.flags = flags;
    made.containers = std::move(containers);
    return made;
}

class LayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake = &fake_;
        RV5Api::ClearPointers();
        RV5Api::m_fnrv5TbspQueryP = fakeTbspQuery;
        RV5Api::m_fnrv5ContQueryP = fakeContQuery;
        RV5Api::m_fnrv5ContSetP = fakeContSet;
        RV5Api::m_fnrv5MemFreeP = fakeMemFree;
        RV5Api::m_fnrv5MsgTextP = fakeMsgText;
        RV5Api::m_fnrv5StateTextP = fakeStateText;
        RV5Api::m_fnrv5InstAttachP = fakeAttach;
        RV5Api::m_fnrv5SigInstallP = fakeSigInstall;
        RV5Api::m_fnrv5InstDetachP = fakeDetach;
        memset(&RV5Api::m_sqlca, 0, sizeof RV5Api::m_sqlca);
        RV5Api::ClearOwnError();
        RV5Api::m_bInitDone = 0;
        // The spaces of a waiting restore: the system spaces and three others, each with an
        // unusable container.
        fake_.spaces = {
            space(1, "RVMETASPC", RV5_TBSP_DIRECTORY, {container("T1", 7, 0)}),
            space(2, "RVDATASPC1", RV5_TBSP_DIRECTORY, {container("T2", 7, 0)}),
            space(3, "RVUTILSPC", RV5_TBSP_DIRECTORY, {container("T3", 7, 0)}),
            space(5, "MAIL1", RV5_TBSP_CONTAINERS, {container("/old/c1", 7, 0), container("/old/c2", 7, 1)}),
            space(6, "MAIL2", RV5_TBSP_CONTAINERS, {container("/old/m2", RV5_CONT_DEVICE, 0), container("m3", 2, 0)}),
            space(7, "ODD", 0, {container("/old/o1", 7, 0)}),
        };
    }
    void TearDown() override {
        RV5Api::ClearPointers();
        g_fake = nullptr;
    }

    std::vector<std::string> handedBack(size_t setIdx) const {
        std::vector<std::string> lines;
        for (const RV5ContInfo& info : fake_.handedBack.at(setIdx))
            lines.push_back(std::to_string(info.type) + ":" + info.path);
        return lines;
    }

    FakeLibrary fake_;
    RV5ApiDL layer_ {"INST1", "KYVDB", "kyvuser", "pw1"};
    DBaseApiStatus status_;
};

using Strings = std::vector<std::string>;

TEST(RedirectedContainerName, BuiltAndBounded) {
    struct Case {
        std::string redirect;
        std::string oldName;
        int rc;
        std::string expected;
    };
    const std::string longRedirect = "/" + std::string(257, 'r');
    const Case cases[] = {
        {"/r", "/a/b/c1", 0, "/r/c1"},
        {"/r/", "/a/b/c1", 0, "/r/c1"},
        {"/r", "c1", 0, "/r/c1"},  // no "/": the whole name
        {"/r", "/a/", 0, "/r/"},
        {longRedirect, "/a/" + std::string(764, 'c'), 0, longRedirect + "/" + std::string(764, 'c')},  // 1023
        {longRedirect, "/a/" + std::string(765, 'c'), 1, ""},                                          // 1024
    };
    for (const Case& testCase : cases) {
        char out[RV5_PATH_SIZE];
        memset(out, 'z', sizeof out);
        EXPECT_EQ(testCase.rc, rv5RedirectedContainerName(testCase.redirect.c_str(), testCase.oldName.c_str(), out,
                                                          sizeof out))
            << testCase.oldName;
        EXPECT_EQ(testCase.expected, out) << testCase.oldName;
    }
}

// Unusable containers get a type the space accepts and, in container-managed spaces, the
// redirect path; usable siblings go back unchanged; the two system spaces are never redefined.
TEST_F(LayerTest, ContainerDefinitionRules) {
    char redirect[] = "/new";
    EXPECT_EQ(0, layer_.SetTSPContainers(&status_, nullptr, redirect));
    EXPECT_EQ((Strings {"rv5TbspQuery", "rv5ContQuery 1", "rv5ContSet 1 option 1", "rv5MemFree", "rv5ContQuery 2",
                        "rv5MemFree", "rv5ContQuery 3", "rv5MemFree", "rv5ContQuery 5", "rv5ContSet 5 option 1",
                        "rv5MemFree", "rv5ContQuery 6", "rv5ContSet 6 option 1", "rv5MemFree", "rv5ContQuery 7",
                        "rv5ContSet 7 option 1", "rv5MemFree", "rv5MemFree"}),
              fake_.calls);
    ASSERT_EQ(4u, fake_.handedBack.size());
    EXPECT_EQ((Strings {"0:T1"}), handedBack(0));                          // directory-managed: name kept
    EXPECT_EQ((Strings {"2:/new/c1", "7:/old/c2"}), handedBack(1));        // the usable one as it was
    EXPECT_EQ((Strings {"6:/new/m2", "2:/new/m3"}), handedBack(2));        // types 6 and 2 kept
    EXPECT_EQ((Strings {"7:/old/o1"}), handedBack(3));                     // neither flag: left alone
}

TEST_F(LayerTest, OnlyTheListedSpacesAndNoNameWithoutRedirectPath) {
    char list[] = "MAIL2\0mail1\0";
    char noRedirect[] = "";
    EXPECT_EQ(1, layer_.NeedsRedefine(list, const_cast<char*>("MAIL2")));
    EXPECT_EQ(0, layer_.NeedsRedefine(list, const_cast<char*>("MAIL1")));
    EXPECT_EQ(0, layer_.SetTSPContainers(&status_, list, noRedirect));
    ASSERT_EQ(1u, fake_.handedBack.size());
    EXPECT_EQ((Strings {"6:/old/m2", "2:m3"}), handedBack(0));
}

// A redirected name longer than a container name may be is never handed to the library: the
// redefinition fails with its own text.
TEST_F(LayerTest, RedirectedNameThatDoesNotFitFails) {
    const std::string component(900, 'c');
    fake_.spaces = {space(5, "MAIL1", RV5_TBSP_CONTAINERS, {container(("/old/" + component).c_str(), 2, 0)})};
    std::string redirect = "/" + std::string(257, 'r');
    EXPECT_EQ(RC_RV5_FAILED, layer_.SetTSPContainers(&status_, nullptr, &redirect[0]));
    EXPECT_TRUE(fake_.handedBack.empty());
    EXPECT_EQ((Strings {"rv5TbspQuery", "rv5ContQuery 5", "rv5MemFree", "rv5MemFree"}), fake_.calls);
    char text[kRv5MessageCapacity];
    short length = 0;
    layer_.GetApiError(&status_, RC_RV5_FAILED, text, sizeof text, &length);
    const std::string expected = "The container /old/" + component + " of the table space MAIL1 cannot be moved to " +
                                 redirect + ": the new name is longer than 1023 characters.\n";
    EXPECT_EQ(expected, text);
    EXPECT_EQ(short(expected.size()), length);
}

// The first failing call's area stays for the message, though later calls fail as well.
TEST_F(LayerTest, FirstFailureIsKept) {
    fake_.contQueryCode = RV5_RC_DB_NOT_FOUND;
    fake_.memFreeCode = RV5_RC_BAD_ARGUMENT;
    char redirect[] = "/new";
    EXPECT_EQ(RC_RV5_FAILED, layer_.SetTSPContainers(&status_, nullptr, redirect));
    EXPECT_EQ(RV5_RC_DB_NOT_FOUND, RV5Api::m_sqlca.code);
    // No further space after MAIL1; the table-space array is freed all the same.
    EXPECT_EQ((Strings {"rv5ContQuery 5", "rv5MemFree"}), Strings(fake_.calls.end() - 2, fake_.calls.end()));
    EXPECT_EQ(1u, fake_.handedBack.size());
}

TEST_F(LayerTest, MessageAndStateTextsBounded) {
    char text[kRv5MessageCapacity];
    short length = -1;
    // Nothing failed: no text.
    layer_.GetApiError(&status_, 0, text, sizeof text, &length);
    EXPECT_STREQ("", text);
    EXPECT_EQ(0, length);
    RV5Api::m_sqlca.code = RV5_RC_NO_MORE_DATA;
    layer_.GetApiError(&status_, 0, text, sizeof text, &length);
    EXPECT_STREQ("", text);

    RV5Api::m_sqlca.code = RV5_RC_DB_NOT_FOUND;
    layer_.GetApiError(&status_, RC_RV5_FAILED, text, sizeof text, &length);
    EXPECT_STREQ("RVS9101E Database not found.\nState R9101: Not found.", text);
    EXPECT_EQ(short(strlen(text)), length);
    // Cut to the capacity less one; the state text only as far as room remains.
    struct Case {
        unsigned short capacity;
        const char* expected;
    };
    const Case cases[] = {
        {10, "RVS9101E "},
        {29, "RVS9101E Database not found."},
        {36, "RVS9101E Database not found.\nState "},
    };
    for (const Case& testCase : cases) {
        char small[64];
        memset(small, 'z', sizeof small);
        layer_.GetApiError(&status_, RC_RV5_FAILED, small, testCase.capacity, &length);
        EXPECT_STREQ(testCase.expected, small) << testCase.capacity;
        EXPECT_EQ('z', small[testCase.capacity]) << testCase.capacity;
    }
}

// Without the library every entry point is the stub: it answers 1 and leaves the area alone.
TEST_F(LayerTest, NotLoadedStubAnswers1) {
    RV5Api::ClearPointers();
    RV5CA area {};
    area.code = -77;
    RV5BackupParam param {};
    EXPECT_EQ(1, layer_.drv5Backup(&status_, RV5_VERSION, &param, &area));
    EXPECT_EQ(-77, area.code);
    EXPECT_EQ(1, layer_.drv5InstDetach(&status_, &area));
    EXPECT_EQ(-77, area.code);
}

// A failed attach is 1128; the detach of Term still runs and reports a refusal as 1128.
TEST_F(LayerTest, TermAfterAFailedAttachStillDetaches) {
    fake_.attachCode = RV5_RC_AUTH;
    fake_.detachCode = RV5_RC_NO_INSTANCE;
    RC_TYPE kind = 0;
    EXPECT_EQ(RC_RV5_FAILED, layer_.Init(&status_, &kind));
    EXPECT_EQ(RC_TYPE_MAIL, kind);
    EXPECT_EQ(0, RV5Api::m_bInitDone);
    EXPECT_EQ(RC_RV5_FAILED, layer_.Term(&status_));
    EXPECT_EQ((Strings {"rv5InstAttach", "rv5InstDetach"}), fake_.calls);

    fake_.calls.clear();
    fake_.attachCode = 0;
    fake_.detachCode = 0;
    EXPECT_EQ(0, layer_.Init(&status_, nullptr));
    EXPECT_EQ(1, RV5Api::m_bInitDone);
    EXPECT_EQ(0, layer_.Term(&status_));
    EXPECT_EQ(0, RV5Api::m_bInitDone);
    EXPECT_EQ((Strings {"rv5InstAttach", "rv5SigInstall", "rv5InstDetach"}), fake_.calls);
    // Every call was timed on the caller's status.
    EXPECT_EQ(0, status_.IsInCall());
}

}  // namespace
