// Mail-server and database records: release of database records and the server's common
// name.
#include "mailapi/kyvinfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agent/linkedlist.h"
#include "common/mem/pkmem.h"
#include "common/ut/rc.h"

namespace {

// Checks that freeKyvDbInfo releases a database record and each text it owns, and that
// setKyvServerName pulls the common name out of a full server name. Records and texts come from
// agtCalloc and agtMalloc, through two helpers that allocate a copy of a string and a zeroed
// record. Leaks are found by the sanitizer, not by assertions.
char* heapText(const char* text) {
    char* copy = static_cast<char*>(agtMalloc(__FILE__, __LINE__, strlen(text) + 1));
    memcpy(copy, text, strlen(text) + 1);
    return copy;
}

KyvDbInfo_t* newRecord() { return static_cast<KyvDbInfo_t*>(agtCalloc(__FILE__, __LINE__, 1, sizeof(KyvDbInfo_t))); }

}  // namespace

TEST(KyvDbInfo, ReleaseTakesTheRecordAndEveryTextItOwns) {
    // A null record must be accepted.
    freeKyvDbInfo(nullptr);
    // Released by the list's callback; the sanitizer's leak check proves every text went.
    CLinkedList<KyvDbInfo_t*> list(freeKyvDbInfo);
    KyvDbInfo_t* bare = newRecord();
    KyvDbInfo_t* rv5 = newRecord();
    rv5->relativeName = heapText("mail/a.qfb");
    rv5->physicalName = heapText("/srv/mail/mail/a.qfb");
    rv5->dbTitle = heapText("Sales");
    rv5->modifiedText = heapText("2024-03-05 06:07:08");
    rv5->bIsRv5 = 1;
    rv5->rv5Group = heapText("GROUPONE");
    rv5->className = heapText("Default");
    rv5->errorText = heapText("failed");
    ASSERT_EQ(list.addTail(bare), 0);
    ASSERT_EQ(list.addTail(rv5), 0);
    list.freeAll();
    EXPECT_EQ(list.getCount(), 0u);
}

// The first three characters are skipped whatever they are, so "xx=" works like "CN=". The name
// ends at the first slash or at the end of the string. An empty result, a string shorter than
// three characters, or null gives RC_NO_SERVER_NAME with an empty name.
TEST(KyvServerInfo, TheCommonNameFollowsTheFirstThreeCharactersUpToASlash) {
    struct Case {
        const char* full;
        int rc;
        std::string name;
    } cases[] = {
        {"CN=alpha/O=Test", 0, "alpha"},    {"CN=alpha", 0, "alpha"},
        {"xx=beta/O=Test/C=DE", 0, "beta"}, {"CN=", RC_NO_SERVER_NAME, ""},
        {"AB", RC_NO_SERVER_NAME, ""},      {"", RC_NO_SERVER_NAME, ""},
        {nullptr, RC_NO_SERVER_NAME, ""},   {"CN=/O=Test", RC_NO_SERVER_NAME, ""},
    };
    for (const Case& tc : cases) {
        KyvServerInfo_t info;
        // Filled with 'z' so that an empty expected name proves the field was written even on
        // failure.
        memset(&info, 'z', sizeof info);
        EXPECT_EQ(setKyvServerName(&info, tc.full), tc.rc) << (tc.full ? tc.full : "(null)");
        EXPECT_EQ(std::string(info.serverName), tc.name);
    }
    std::string longest = "CN=" + std::string(64, 'n') + "/O=Test";
    std::string tooLong = "CN=" + std::string(65, 'n') + "/O=Test";
    KyvServerInfo_t info;
    // 64 characters fit. With 65, the call fails, the name is emptied, and buildText, the next
    // field, is left as it was.
    EXPECT_EQ(setKyvServerName(&info, longest.c_str()), 0);
    EXPECT_EQ(std::string(info.serverName), std::string(64, 'n'));
    memset(&info, 'z', sizeof info);
    EXPECT_EQ(setKyvServerName(&info, tooLong.c_str()), RC_SERVER_NAME_TOO_LONG);
    EXPECT_STREQ(info.serverName, "");
    EXPECT_EQ(info.buildText[0], 'z');
}
