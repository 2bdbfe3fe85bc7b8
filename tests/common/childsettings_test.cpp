// The environment a child is given with one variable set: the entry given stands once, last, in
// place of every entry of its name, and nothing else of the environment changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/unx/childsettings.h"

namespace {

// A null-terminated environment over texts (kept alive by the caller).
std::vector<char*> environmentOf(std::vector<std::string>& texts) {
    std::vector<char*> envp;
    for (std::string& text : texts) envp.push_back(&text[0]);
    envp.push_back(nullptr);
    return envp;
}

std::vector<std::string> textsOf(char* const* envp) {
    std::vector<std::string> texts;
    for (char* const* entry = envp; *entry != nullptr; ++entry) texts.emplace_back(*entry);
    return texts;
}

TEST(VariablesWith, TheEntryStandsOnceLastInPlaceOfEveryEntryOfItsName) {
    struct Case {
        const char* what;
        std::vector<std::string> given;  // the environment
        bool none;                       // the environment is null
        std::vector<std::string> expected;
    };
    const std::string entry = "KYVSWITCH_SERVICE_PATH=/ini:/bin";
    const Case cases[] = {
        {"none of its name", {"PATH=/bin", "LANG=C"}, false, {"PATH=/bin", "LANG=C", entry}},
        {"one of its name between others",
         {"PATH=/bin", "KYVSWITCH_SERVICE_PATH=/elsewhere", "LANG=C"},
         false,
         {"PATH=/bin", "LANG=C", entry}},
        {"several of its name", {"KYVSWITCH_SERVICE_PATH=/a", "TZ=UTC", "KYVSWITCH_SERVICE_PATH="}, false, {"TZ=UTC", entry}},
        {"names that only begin or end like it",
         {"KYVSWITCH_SERVICE_PATHS=/a", "KYVSWITCH_SERVICE_PAT=/b", "X_KYVSWITCH_SERVICE_PATH=/c"},
         false,
         {"KYVSWITCH_SERVICE_PATHS=/a", "KYVSWITCH_SERVICE_PAT=/b", "X_KYVSWITCH_SERVICE_PATH=/c", entry}},
        {"an empty environment", {}, false, {entry}},
        {"no environment", {}, true, {entry}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> given = c.given;
        std::vector<char*> envp = environmentOf(given);
        char* const* from = c.none ? nullptr : envp.data();
        std::string added = entry;
        const size_t count = pkVariablesWith(from, &added[0], nullptr, 0);
        ASSERT_EQ(c.expected.size(), count);
        std::vector<char*> out(count + 1, reinterpret_cast<char*>(1));
        EXPECT_EQ(count, pkVariablesWith(from, &added[0], out.data(), out.size()));
        EXPECT_EQ(nullptr, out[count]);
        EXPECT_EQ(c.expected, textsOf(out.data()));
        // The pointers are the environment's own and the entry's: nothing is copied.
        EXPECT_EQ(&added[0], out[count - 1]);
    }
}

// Room for fewer entries than there are: as many as fit, then the null; the count is the whole.
TEST(VariablesWith, FillsNoMoreThanItsRoom) {
    std::vector<std::string> given = {"A=1", "B=2", "C=3"};
    std::vector<char*> envp = environmentOf(given);
    std::string added = "D=4";
    struct Case {
        size_t room;
        std::vector<std::string> written;  // before the null
    };
    const Case cases[] = {{1, {}}, {2, {"A=1"}}, {4, {"A=1", "B=2", "C=3"}}, {5, {"A=1", "B=2", "C=3", "D=4"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        std::vector<char*> out(c.room + 1, reinterpret_cast<char*>(1));
        EXPECT_EQ(4u, pkVariablesWith(envp.data(), &added[0], out.data(), c.room));
        EXPECT_EQ(c.written, textsOf(out.data()));
        // Nothing past the room.
        EXPECT_EQ(reinterpret_cast<char*>(1), out[c.room]);
    }
    char* untouched = reinterpret_cast<char*>(1);
    EXPECT_EQ(4u, pkVariablesWith(envp.data(), &added[0], &untouched, 0));
    EXPECT_EQ(reinterpret_cast<char*>(1), untouched);
}

}  // namespace
