// Mail-server client layer: paths cross the mail server's interface whole or not at all. A
// path longer than the 256 bytes it carries, counted as the interface encodes it, is never
// handed to the library cut (a cut name names another file), and one the library hands back
// cut at its 256 bytes is never taken; against the mail stand-in.
#include <filesystem>

#include "mailfixture.h"

using namespace mailtest;

namespace {

const std::string kNotPassed =
    "ZLD5153E A path is longer, as the mail server's interface encodes it, than the 256 bytes that interface "
    "carries; it was not passed on.\n";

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
    // A database outside the data directory whose full path is length bytes: that path.
    std::string outsideDatabaseOfPath(size_t length, const std::string& tag) {
        const std::string folder = scratch.path() + "/o" + tag;
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/" + std::string(length - folder.size() - 5, 'q') + ".qfb";
        admin("create '" + path + "' --title t");
        return path;
    }
    // The text of the wrappers' refusal of code, as GetApiError gives it.
    std::string errorText(int code, const char* api) {
        char text[kKyvErrorTextSize];
        gKyvApiObjP->GetApiError(&status, static_cast<uint32_t>(code), text, sizeof text, nullptr, api);
        return text;
    }
};

// A delete of a path of 256 bytes reaches the mail server; one of 257 bytes, or of 258 whose
// first 256 bytes name another database, is refused with 1199 and its text, and no database
// goes: the library never sees the name, whole or cut.
TEST_F(PathCarriedTest, ALongerPathIsRefusedNeverHandedOnCut) {
    const std::string at256 = dir + "/" + databaseOfPath(256, "256");
    const std::string at257 = dir + "/" + databaseOfPath(257, "257");
    beginRequest();
    const struct Case {
        const char* what;
        std::string path;  // deleted
        int rc;
        std::string gone;  // the database the delete removes ("" none)
    } cases[] = {
        {"257 bytes", at257, RC_MAIL_PATH_TOO_LONG, ""},
        {"258 bytes, cut to a database's name", at256 + "xy", RC_MAIL_PATH_TOO_LONG, ""},
        {"256 bytes", at256, 0, at256},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        clearCallLog();
        EXPECT_EQ(api().dQFBDbDelete(&status, row.path.c_str()), row.rc);
        if (!row.gone.empty()) {
            EXPECT_FALSE(std::filesystem::exists(row.gone));
        }
        EXPECT_TRUE(std::filesystem::exists(at257));
        EXPECT_EQ(callLog().find("QFBDbDelete") != std::string::npos, row.rc == 0);
        if (row.rc == 0) continue;
        EXPECT_TRUE(std::filesystem::exists(at256));
        EXPECT_EQ(errorText(row.rc, "QFBDbDelete"), kNotPassed);
    }
}

// With a local character set whose characters outside ASCII take two bytes in the interface's
// encoding, a path is measured as the interface carries it: 250 local bytes that become 256
// there reach the mail server (and name the database whose name on disk is in that encoding);
// 250 that become 257 are refused with 1199 and never handed on, whatever their own length;
// interfaceLength and pathCarried tell both.
TEST_F(PathCarriedTest, APathIsMeasuredAsTheInterfaceEncodesIt) {
    setIni("STANDIN_Charset", "latin1");
    const std::string folder = "latin";
    std::filesystem::create_directories(dir + "/" + folder);
    const size_t localLength = 250;
    const size_t fixed = dir.size() + 1 + folder.size() + 1 + 4;
    const struct Case {
        size_t accents;  // letters e-acute among the local bytes, each one byte more when encoded
        int rc;
    } cases[] = {{7, RC_MAIL_PATH_TOO_LONG}, {6, 0}};
    beginRequest();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.accents);
        const size_t plain = localLength - fixed - row.accents;
        const std::string local = folder + "/" + std::string(row.accents, '\xe9') + std::string(plain, 'r') + ".qfb";
        std::string encoded = folder + "/";
        for (size_t accent = 0; accent < row.accents; ++accent) encoded += "\xc3\xa9";
        encoded += std::string(plain, 'r') + ".qfb";
        admin("create '" + encoded + "' --title t");
        const std::string path = dir + "/" + local;
        ASSERT_EQ(path.size(), localLength);

        size_t length = 0;
        EXPECT_EQ(api().interfaceLength(path.c_str(), &length), 0);
        EXPECT_EQ(length, localLength + row.accents);
        KyvPathCarried measure;
        EXPECT_EQ(api().pathCarried(path.c_str(), &measure), 0);
        EXPECT_EQ(measure.carried, row.rc == 0);
        EXPECT_EQ(measure.grownLength, row.rc == 0 ? 0u : localLength + row.accents);

        clearCallLog();
        EXPECT_EQ(api().dQFBDbDelete(&status, path.c_str()), row.rc);
        EXPECT_EQ(std::filesystem::exists(dir + "/" + encoded), row.rc != 0);
        EXPECT_EQ(callLog().find("QFBDbDelete") != std::string::npos, row.rc == 0);
        if (row.rc != 0) {
            EXPECT_EQ(errorText(row.rc, "QFBDbDelete"), kNotPassed);
        }
    }
}

// The paths of an open database come back whole up to 256 bytes. The library cuts a longer one
// at 256 bytes, so a path that fills them is given only where the other path accounts for it
// (the database opened by its name in the data directory, or by its full path); an expanded
// path of 257 or 258 bytes, or a link's target that fills the 256 bytes (whole or cut to the
// name of another database), is not given (1199), while the canonical one still is.
TEST_F(PathCarriedTest, APathThatFillsTheLibrarysBufferIsTakenOnlyWhereTheOtherAccountsForIt) {
    const std::string at256 = databaseOfPath(256, "256");
    const std::string at257 = databaseOfPath(257, "257");
    const std::string at258 = databaseOfPath(258, "258");
    const std::string outside256 = outsideDatabaseOfPath(256, "256");
    const std::string target255 = outsideDatabaseOfPath(255, "255");
    // A target of 258 bytes whose first 256 name another database.
    const std::string target258 = outside256 + "xy";
    admin("create '" + target258 + "' --title t");
    admin("link lk255.qfb '" + target255 + "'");
    admin("link lk256.qfb '" + outside256 + "'");
    admin("link lk258.qfb '" + target258 + "'");
    const struct Case {
        const char* what;
        std::string opened;
        int rc;
        std::string canonical;
        std::string expanded;  // "" not given
    } cases[] = {
        {"256 bytes in the data directory", at256, 0, at256, dir + "/" + at256},
        {"257 bytes in the data directory", at257, RC_MAIL_PATH_TOO_LONG, at257, ""},
        {"258 bytes in the data directory", at258, RC_MAIL_PATH_TOO_LONG, at258, ""},
        {"256 bytes by its full path", outside256, 0, outside256, outside256},
        {"a link to 255 bytes", "lk255.qfb", 0, "lk255.qfb", target255},
        {"a link to 256 bytes", "lk256.qfb", RC_MAIL_PATH_TOO_LONG, "lk256.qfb", ""},
        {"a link to 258 bytes cut to a database's name", "lk258.qfb", RC_MAIL_PATH_TOO_LONG, "lk258.qfb", ""},
    };
    beginRequest();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        DHANDLE handle = 0;
        ASSERT_EQ(api().dQFBDbOpen(&status, row.opened.c_str(), &handle), 0);
        char canonical[kKyvPathCarried + 1];
        char expanded[kKyvPathCarried + 1];
        EXPECT_EQ(api().dQFBDbPathGet(&status, handle, canonical, expanded), row.rc);
        EXPECT_EQ(std::string(canonical), row.canonical);
        EXPECT_EQ(std::string(expanded), row.expanded);
        // Asked for alone, the expanded path is judged the same way.
        EXPECT_EQ(api().dQFBDbPathGet(&status, handle, nullptr, expanded), row.rc);
        EXPECT_EQ(std::string(expanded), row.expanded);
        EXPECT_EQ(api().dQFBDbClose(&status, handle), 0);
    }
}

}  // namespace
