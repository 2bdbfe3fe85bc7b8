// Test fixture of the set-up utility's operations: the product's catalog with every message
// kept in the order it was printed, and the answers the operations read, replayed from a
// response file or typed on standard input, with the recorded answers read back.
#pragma once

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "setup/answers.h"
#include "testutil/messagecapture.h"
#include "testutil/scratchdir.h"

class SetupFixture : public ::testing::Test {
public:
    // Every message printed since the set-up, in order.
    static std::vector<std::string>& printed() {
        static std::vector<std::string> texts;
        return texts;
    }
    static std::string allPrinted() {
        std::string all;
        for (const std::string& text : printed()) all += text;
        return all;
    }
    // The message as the catalog formats it; a message missing from the catalog fails.
    template <typename... Inserts>
    static std::string message(int number, Inserts... inserts) {
        const std::string text = formatCatalogMessage(number, inserts...);
        EXPECT_FALSE(text.empty()) << "message " << number << " is not in the catalog";
        return text;
    }
    // True when the message was printed with these inserts.
    template <typename... Inserts>
    static bool wasPrinted(int number, Inserts... inserts) {
        const std::string text = message(number, inserts...);
        for (const std::string& one : printed())
            if (one == text) return true;
        return false;
    }

protected:
    ScratchDir scratch;

    void SetUp() override {
        static nlsOutputFn callbacks[NLS_SEVERITIES];
        for (nlsOutputFn& callback : callbacks) callback = [](char* text) { printed().push_back(text); };
        printed().clear();
        ASSERT_EQ(MessageFixture::startMessagesWith(callbacks, KYV_CATALOG_DIR, "wyqk.cat"), 0);
        setNlsGlobalObjectMsgPrefix("ZLD");
    }
    void TearDown() override {
        if (silentInput != nullptr) fclose(silentInput);
        silentInput = nullptr;
        silentInstall = 0;
        saveInput = 0;
        inputLineCount = 0;
        if (responseFd >= 0) close(responseFd);
        responseFd = -1;
        restoreStdin();
        MessageFixture::stopMessages();
    }

    // The answers come from a response file holding these lines.
    void replay(const std::string& lines) {
        if (silentInput != nullptr) fclose(silentInput);
        silentInput = fopen(scratch.write(".replayed-answers", lines).c_str(), "re");
        ASSERT_NE(silentInput, nullptr);
        silentInstall = 1;
    }
    // The answers are typed: standard input reads these lines.
    void typed(const std::string& lines) {
        restoreStdin();
        savedStdin_ = dup(0);
        const int fd = open(scratch.write(".typed-answers", lines).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        dup2(fd, 0);
        close(fd);
        __fpurge(stdin);
        clearerr(stdin);
    }
    // Accepted answers are recorded from now on; recorded() reads them back.
    void record() {
        responseFd = open(scratch.file(".recorded-answers").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(responseFd, 0);
        saveInput = 1;
    }
    std::string recorded() const { return ScratchDir::read(scratch.file(".recorded-answers")); }

private:
    void restoreStdin() {
        if (savedStdin_ < 0) return;
        dup2(savedStdin_, 0);
        close(savedStdin_);
        savedStdin_ = -1;
        __fpurge(stdin);
        clearerr(stdin);
    }
    int savedStdin_ = -1;
};
