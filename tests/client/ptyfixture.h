// Fixture of the client's terminal tests: the product's catalog opened with output to standard
// output, the texts of its messages, and a child process on a pseudo-terminal (which inherits
// the open catalog) that runs the code under test.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <string>

#include "common/nls/nls.h"
#include "common/nls/nlsout.h"
#include "testutil/messagecapture.h"
#include "testutil/ptychild.h"

class PtyFixture : public ::testing::Test {
public:
    // Catalog message number formatted with the inserts.
    static std::string message(int number, ...) {
        va_list args;
        va_start(args, number);
        std::string result = vformatCatalogMessage(number, args);
        va_end(args);
        return result;
    }
    // Occurrences of part in text.
    static size_t count(const std::string& text, const std::string& part) {
        size_t found = 0;
        for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++found;
        return found;
    }

protected:
    PtyChild child;

    void SetUp() override {
        nlsOutputFn callbacks[NLS_SEVERITIES] = {};
        newNlsGlobalObject(callbacks, 0);
        nlsSetProcessLanguage("en_US");
        nlsReturnInfo_t info{};
        ASSERT_EQ(nlinit("wyqk.cat", 10, KYV_CATALOG_DIR, ctCLUtlAppl, 0, 0, 0, &info, "wyqk.cat"), 0);
    }
    void TearDown() override { MessageFixture::stopMessages(); }
};
