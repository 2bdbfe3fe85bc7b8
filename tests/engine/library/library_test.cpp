// Tests of the built libWyqKYV.so: its dynamic symbol table holds exactly the engine's export
// names (no helper of the folders it is built from leaks out), it names no mail-server library
// as a dependency, and it loads and answers through its exports.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include "testutil/runcommand.h"

namespace {

// The names the library exports: functions and objects, C++ functions by their symbols.
const std::set<std::string> kExportedNames = {
    // The 46 exports.
    "wyqSetup", "wyqTerm", "wyqIncremental", "wyqSelective", "wyqArchiveLog", "wyqInactivateLog", "wyqRestore",
    "wyqRestoreLog", "wyqActivate", "wyqResetDB", "wyqChgPassword", "wyqQryVorn", "wyqQryKyv", "wyqQryDBB",
    "wyqQryLog", "wyqQryPend", "wyqQryServerBackup", "wyqRv5QryDBB", "wyqRv5QryLog", "wyqRv5QryPend",
    "wyqRv5QryRoll", "wyqEndQryKyv", "wyqEndQryDBB", "wyqEndQryLog", "wyqEndQryPend", "wyqEndQryServerBackup",
    "wyqRv5EndQryDBB", "wyqRv5EndQryLog", "wyqRv5EndQryPend", "wyqRv5EndQryRoll", "_Z16wyqFreeKyvDbInfoP11KyvDbInfo_t",
    "wyqRv5FullBackup", "wyqRv5Selective", "wyqRv5Restore", "wyqRv5RestoreLog", "wyqRv5FullRestore",
    "wyqRv5InactivateObjs", "wyqRv5ArchiveLog", "wyqRv5RollForward", "wyqRv5FullActivate", "wyqRv5Activate",
    "wyqRv5DeleteAlt", "wyqUpdateRv5Pwd", "wyqGetPref", "wyqSetPref", "wyqActivityLog",
    // The named objects and the three C++ functions.
    "finalRc", "apiState", "nlsObjP", "trcClass", "prefP", "logClass", "gQrtApiObjP", "gKyvApiObjP",
    "gKyvApiObjMasterP", "KyvApiStatusObj1", "KyvApiStatusObjP1", "gDBaseEriObjP", "KyvCleanUp",
    "_Z7CleanUpi", "_Z12GetKyvApiObjv", "_Z12GetQrtApiObjv",
};

TEST(LibraryTest, DynamicSymbolTableHoldsExactlyTheExports) {
    int status = -1;
    const std::string listing = runCommand(std::string("nm -D --defined-only --format=posix ") + WYQKYV_LIBRARY, &status);
    ASSERT_EQ(status, 0) << listing;
    std::set<std::string> defined;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string name = line.substr(0, line.find(' '));
        if (!name.empty()) defined.insert(name);
    }
    EXPECT_EQ(defined, kExportedNames);
}

TEST(LibraryTest, MailLibraryIsNoLoadTimeDependency) {
    int status = -1;
    const std::string dynamic = runCommand(std::string("readelf -d ") + WYQKYV_LIBRARY, &status);
    ASSERT_EQ(status, 0) << dynamic;
    EXPECT_EQ(dynamic.find("libtelva"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("libApiKV"), std::string::npos) << dynamic;
}

TEST(LibraryTest, LoadsAndRefusesBeforeSetUp) {
    void* library = dlopen(WYQKYV_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const std::string& name : kExportedNames) EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    const int* finalRc = static_cast<const int*>(dlsym(library, "finalRc"));
    const int* apiState = static_cast<const int*>(dlsym(library, "apiState"));
    ASSERT_NE(finalRc, nullptr);
    EXPECT_EQ(*finalRc, -1);
    EXPECT_EQ(*apiState, 0);
    // A null record is refused without touching anything.
    auto getPref = reinterpret_cast<int (*)(void*)>(dlsym(library, "wyqGetPref"));
    ASSERT_NE(getPref, nullptr);
    EXPECT_EQ(getPref(nullptr), 419);
    dlclose(library);
}

}  // namespace
