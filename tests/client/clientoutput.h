// Test fixture of the client's output: the product's catalog, and every text the message
// system prints (whatever its severity) in one ordered list, safe to fill from several threads.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "common/nls/nls.h"
#include "common/nls/nlsout.h"
#include "testutil/messagecapture.h"

class ClientOutput : public ::testing::Test {
public:
    // The texts printed since the last clear, in order.
    static std::vector<std::string> printed() {
        std::lock_guard<std::mutex> lock(mutex());
        return texts();
    }
    static void clearPrinted() {
        std::lock_guard<std::mutex> lock(mutex());
        texts().clear();
    }
    // Everything printed since the last clear as one text.
    static std::string joined() {
        std::string all;
        for (const std::string& text : printed()) all += text;
        return all;
    }
    // Catalog message number formatted with the inserts, as the message system prints it.
    template <typename... Inserts>
    static std::string message(int number, Inserts... inserts) {
        return formatCatalogMessage(number, inserts...);
    }

protected:
    void SetUp() override {
        static nlsOutputFn callbacks[NLS_SEVERITIES];
        for (nlsOutputFn& callback : callbacks) callback = &keep;
        clearPrinted();
        ASSERT_EQ(MessageFixture::startMessagesWith(callbacks, KYV_CATALOG_DIR, "wyqk.cat"), 0);
    }
    void TearDown() override { MessageFixture::stopMessages(); }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& texts() {
        static std::vector<std::string> all;
        return all;
    }
    static void keep(char* text) {
        std::lock_guard<std::mutex> lock(mutex());
        texts().push_back(text);
    }
};
