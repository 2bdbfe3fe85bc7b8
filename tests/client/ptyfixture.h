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
    // Catalog message number formatted with the inserts, as the message system prints it.
    template <typename... Inserts>
    static std::string message(int number, Inserts... inserts) {
        return formatCatalogMessage(number, inserts...);
    }
    static size_t count(const std::string& text, const std::string& part) { return countOf(text, part); }

protected:
    PtyChild child;

    void SetUp() override {
        nlsOutputFn callbacks[NLS_SEVERITIES] = {};
        ASSERT_EQ(MessageFixture::startMessagesWith(callbacks, KYV_CATALOG_DIR, "wyqk.cat"), 0);
    }
    void TearDown() override { MessageFixture::stopMessages(); }
};
