// Test fixture for the message system: output callbacks that keep every text by severity,
// and start/stop of the message system on a given catalog.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/nls/nls.h"
#include "common/nls/nlsout.h"
#include "testutil/textcount.h"

// Catalog message number formatted with the inserts, as the message system prints it ("" when
// the catalog has no such text).
inline std::string vformatCatalogMessage(int number, va_list args) {
    char* text = nullptr;
    nlvsprintf(text, number, args);
    std::string result = text != nullptr ? text : "";
    std::free(text);
    return result;
}

inline std::string formatCatalogMessage(int number, ...) {
    va_list args;
    va_start(args, number);
    std::string result = vformatCatalogMessage(number, args);
    va_end(args);
    return result;
}

class MessageFixture : public ::testing::Test {
public:
    // Texts received by output callback sev since the last clear.
    static std::vector<std::string>& captured(unsigned sev) {
        static std::vector<std::string> texts[NLS_SEVERITIES];
        return texts[sev];
    }
    static void clearCaptured() {
        for (unsigned sev = 0; sev < NLS_SEVERITIES; ++sev) captured(sev).clear();
    }
    // Creates the message object with capturing callbacks; the process locale is left as
    // it is (locale mode 0), so tests do not depend on the environment's LANG. As in a process
    // of its own, no catalog warning has been told yet.
    static void installCallbacks() {
        unsetenv(PK_CATALOG_WARNED_VARIABLE);
        static nlsOutputFn callbacks[NLS_SEVERITIES] = {
            [](char* text) { captured(0).push_back(text); }, [](char* text) { captured(1).push_back(text); },
            [](char* text) { captured(2).push_back(text); }, [](char* text) { captured(3).push_back(text); },
            [](char* text) { captured(4).push_back(text); }, [](char* text) { captured(5).push_back(text); },
            [](char* text) { captured(6).push_back(text); }, [](char* text) { captured(7).push_back(text); },
            [](char* text) { captured(8).push_back(text); },
        };
        clearCaptured();
        newNlsGlobalObject(callbacks, 0);
    }
    // Starts the message system on dir/en_US/catalog (English and local alike).
    static int startMessages(const char* dir, const char* catalog) {
        installCallbacks();
        return openCatalog(dir, catalog);
    }
    // Creates the message object with the caller's callbacks and starts the message system on
    // dir/en_US/catalog, as startMessages does with the capturing ones.
    static int startMessagesWith(nlsOutputFn* callbacks, const char* dir, const char* catalog) {
        newNlsGlobalObject(callbacks, 0);
        return openCatalog(dir, catalog);
    }

    static int openCatalog(const char* dir, const char* catalog) {
        nlsSetProcessLanguage("en_US");
        nlsReturnInfo_t info {};
        return nlinit(catalog, 10, dir, ctCLUtlAppl, 0, 0, 0, &info, catalog);
    }

    // Ends the message system and drops the message object, its caches and the language.
    static void stopMessages() {
        nlterm();
        nlsObject_t* obj = getNlsGlobalObjectHandle();
        obj->FlushNLSCache(&obj->localCache);
        obj->FlushNLSCache(&obj->englishCache);
        destroyNlsGlobalObject();
        nlsSetProcessLanguage("");
    }

protected:
    void TearDown() override { stopMessages(); }
};
