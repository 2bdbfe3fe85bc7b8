// Fixture of the mail-server client layer's tests: a scratch data directory of the mail
// stand-in (a copy of the template that telvadmin made at build time: server "alpha", call
// log on), the message catalog, and the
// process's two mail objects set up on it as the engine's set-up does. The stand-in is loaded
// by bare name: the tests run with LD_LIBRARY_PATH at its folder.
#pragma once

#include <gtest/gtest.h>
#include <strings.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "mailapi/kyvapi.h"
#include "testutil/messagecapture.h"
#include "testutil/scratchdir.h"

namespace mailtest {

// Replaces one entry-point pointer for a scope and puts the old one back.
template <typename Fn>
class PointerSwap {
public:
    PointerSwap(Fn& slot, Fn with) : slot_(slot), saved_(slot) { slot_ = with; }
    ~PointerSwap() { slot_ = saved_; }
    PointerSwap(const PointerSwap&) = delete;
    PointerSwap& operator=(const PointerSwap&) = delete;
    Fn saved() const { return saved_; }

private:
    Fn& slot_;
    Fn saved_;
};

// The number of entry-point pointers that are not empty.
inline int setPointers() {
    int count = 0;
#define KYV_COUNT_SET(ret, name, params) count += DKyvApi::m_fn##name##P != nullptr ? 1 : 0;
    TELVA_ENTRY_POINTS(KYV_COUNT_SET)
#undef KYV_COUNT_SET
    return count;
}

// Runs telvadmin on a data directory; returns its output; *rc gets the exit status (checked
// to be 0 when rc is null).
inline std::string telvadmin(const std::string& dir, const std::string& args, int* rc = nullptr) {
    std::string command = std::string(TELVADMIN_PATH) + " -d '" + dir + "' " + args + " 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    int status = pclose(pipe);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (rc != nullptr)
        *rc = code;
    else
        EXPECT_EQ(code, 0) << command << "\n" << output;
    return output;
}

// A data directory of the stand-in without any mail objects.
class DataDirFixture : public MessageFixture {
protected:
    ScratchDir scratch;
    std::string dir;
    DKyvApiStatus status;
    char programName[8] = "kyvtest";
    char* programArgs[2] = {programName, nullptr};
    KyvoraApiInfo_t info{};

    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_EQ(startMessages(KYV_CATALOG_DIR, "wyqk.cat"), 0);
        dir = scratch.path() + "/data";
        std::error_code error;
        std::filesystem::copy(MAIL_TEMPLATE_DIR, dir, std::filesystem::copy_options::recursive, error);
        ASSERT_FALSE(error) << error.message();
        info.argc = 1;
        info.argv = programArgs;
        utCopy(info.dataDirectory, sizeof info.dataDirectory, dir.c_str());
    }

    std::string admin(const std::string& args, int* rc = nullptr) { return telvadmin(dir, args, rc); }
    std::string callLog() { return ScratchDir::read(dir + "/.standin/calls.log"); }
    // The value of key in the "telvadmin show" lines of a database ("" when absent).
    std::string shown(const std::string& database, const std::string& key) {
        std::istringstream in(admin("show " + database));
        std::string line;
        while (std::getline(in, line))
            if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
        return "";
    }
    void clearCallLog() { scratch.write("data/.standin/calls.log", ""); }
    // Sets (value not null) or removes an ini setting; the runtime reads it at its next
    // initialisation.
    void setIni(const std::string& name, const char* value) {
        std::istringstream in(ScratchDir::read(dir + "/telva.ini"));
        std::string kept;
        std::string line;
        while (std::getline(in, line))
            if (strcasecmp(line.substr(0, line.find('=')).c_str(), name.c_str()) != 0) kept += line + "\n";
        if (value != nullptr) kept += name + "=" + value + "\n";
        scratch.write("data/telva.ini", kept);
    }
};

// The engine's set-up done: the master holds the runtime; no request has initialised it yet.
class MailFixture : public DataDirFixture {
protected:
    void SetUp() override {
        DataDirFixture::SetUp();
        ASSERT_EQ(SetupKyvoraApiObjects(&status, &info), 0);
    }
    void TearDown() override {
        if (gKyvApiObjP != nullptr && DKyvApi::m_bInitDone == 1) gKyvApiObjP->Term(&status);
        CleanupKyvoraApiObjects(&status);
        DataDirFixture::TearDown();
    }
    // A request's initialisation on the shared object.
    void beginRequest() { ASSERT_EQ(gKyvApiObjP->Init(&status, nullptr), 0); }
    DKyvApi& api() { return *gKyvApiObjP; }
};

// Catalog text of a message with its inserts, as the layer formats it.
template <typename... Inserts>
std::string catalog(int message, Inserts... inserts) {
    char* text = nullptr;
    nlsprintf(text, message, inserts...);
    std::string result = text != nullptr ? text : "";
    free(text);
    return result;
}

}  // namespace mailtest
