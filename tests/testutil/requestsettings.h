// Test kit: the settings value a test hands to a request, with what every test sets alike (a
// status record every second, the storage options file, node and password, the preferences
// file); the test sets buffers, sessions and the rest on the value it gets.
#pragma once

#include "query/requestcore.h"

namespace testutil {

// The texts stay the caller's: they must outlive the request.
inline RequestSettings requestSettings(StatusFunc_t statusFunction, void* statusHandle, const char* optFile,
                                       const char* node, const char* password, const char* configFile = nullptr) {
    RequestSettings settings;
    settings.statusFunction = statusFunction;
    settings.statusHandle = statusHandle;
    settings.statusMilliSeconds = 1000;
    settings.optFile = optFile;
    settings.node = node;
    settings.password = password;
    settings.configFile = configFile;
    return settings;
}

// The settings of an RV5 request that moves data, as the RV5 tests and benches run it: two
// 1 MiB buffers, one session, the rest as requestSettings.
inline RequestSettings rv5MoverSettings(StatusFunc_t statusFunction, void* statusHandle, const char* optFile,
                                        const char* node, const char* password, const char* configFile) {
    RequestSettings settings = requestSettings(statusFunction, statusHandle, optFile, node, password, configFile);
    settings.numBuffers = 2;
    settings.bufferSize = 1024;
    settings.nSessions = 1;
    return settings;
}

}  // namespace testutil
