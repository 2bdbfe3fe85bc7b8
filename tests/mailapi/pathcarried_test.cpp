// Mail-server client layer: paths cross the mail server's interface whole or not at all. A
// path longer than the 255 bytes it carries is never handed to the library cut (a cut name
// names another file), and one the library hands back that fills its 256 bytes (cut, or not
// to be told from a cut one) is never taken; against the mail stand-in.
#include <filesystem>

#include "mailfixture.h"

using namespace mailtest;

namespace {

class PathCarriedTest : public MailFixture {
protected:
    // A folder below the data directory whose path, with "/" and a name of nameLength bytes,
    // is exactly length bytes: its path relative to the data directory.
    std::string folderFor(size_t length, size_t nameLength, const std::string& tag) {
        const std::string relative = "f" + tag;
        const size_t fixed = dir.size() + 1 + relative.size() + 1;
        EXPECT_GT(length, fixed + nameLength);
        const std::string folder = relative + "/" + std::string(length - fixed - nameLength - 1, 'p');
        std::filesystem::create_directories(dir + "/" + folder);
        return folder;
    }
    // A database below the data directory whose full path is length bytes: its relative name.
    std::string databaseOfPath(size_t length, const std::string& tag) {
        const std::string relative = folderFor(length, 5, tag) + "/a.qfb";
        admin("create '" + relative + "' --title t");
        EXPECT_EQ((dir + "/" + relative).size(), length);
        return relative;
    }
};

// A delete of a path of 255 bytes reaches the mail server; one of 256 bytes, or of 258 whose
// first 256 bytes name another database, is refused with 1199 and its text, and no database
// goes: the library never sees the name, whole or cut.
TEST_F(PathCarriedTest, ALongerPathIsRefusedNeverHandedOnCut) {
    const std::string at255 = dir + "/" + databaseOfPath(255, "255");
    const std::string at256 = dir + "/" + databaseOfPath(256, "256");
    beginRequest();
    const struct Case {
        const char* what;
        std::string path;  // deleted
        int rc;
        std::string gone;  // the database the delete removes ("" none)
    } cases[] = {
        {"255 bytes", at255, 0, at255},
        {"256 bytes", at256, RC_MAIL_PATH_TOO_LONG, ""},
        {"258 bytes, cut to a database's name", at256 + "xy", RC_MAIL_PATH_TOO_LONG, ""},
    };
    const std::string notPassed =
        "ZLD5153E A path is longer than the 255 bytes that the mail server's interface carries; it was not "
        "passed on.\n";
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        clearCallLog();
        EXPECT_EQ(api().dQFBDbDelete(&status, row.path.c_str()), row.rc);
        if (!row.gone.empty()) {
            EXPECT_FALSE(std::filesystem::exists(row.gone));
        }
        EXPECT_TRUE(std::filesystem::exists(at256));
        EXPECT_EQ(callLog().find("QFBDbDelete") != std::string::npos, row.rc == 0);
        if (row.rc == 0) continue;
        char text[kKyvErrorTextSize];
        api().GetApiError(&status, static_cast<uint32_t>(row.rc), text, sizeof text, nullptr, "QFBDbDelete");
        EXPECT_EQ(text, notPassed);
    }
}

// The paths of an open database come back whole up to 255 bytes; an expanded path of 256 bytes
// or more (cut to 256 by the library) is not given (1199), while the canonical one, which
// fits, still is.
TEST_F(PathCarriedTest, APathThatFillsTheLibrarysBufferIsNotTakenBack) {
    const struct Case {
        size_t length;  // of the database's full path
        int rc;
    } cases[] = {{255, 0}, {256, RC_MAIL_PATH_TOO_LONG}, {258, RC_MAIL_PATH_TOO_LONG}};
    std::vector<std::string> relatives;
    for (const Case& row : cases) relatives.push_back(databaseOfPath(row.length, std::to_string(row.length)));
    beginRequest();
    for (size_t caseIdx = 0; caseIdx < std::size(cases); ++caseIdx) {
        const Case& row = cases[caseIdx];
        SCOPED_TRACE(row.length);
        DHANDLE handle = 0;
        ASSERT_EQ(api().dQFBDbOpen(&status, relatives[caseIdx].c_str(), &handle), 0);
        char canonical[kKyvPathCarried + 2];
        char expanded[kKyvPathCarried + 2];
        EXPECT_EQ(api().dQFBDbPathGet(&status, handle, canonical, expanded), row.rc);
        EXPECT_EQ(std::string(canonical), relatives[caseIdx]);
        EXPECT_EQ(std::string(expanded), row.rc == 0 ? dir + "/" + relatives[caseIdx] : "");
        EXPECT_EQ(api().dQFBDbClose(&status, handle), 0);
    }
}

}  // namespace
