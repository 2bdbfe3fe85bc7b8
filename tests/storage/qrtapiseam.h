// The one test seam of the storage client wrapper: tests read the entry-point table, the
// library handle and the set-up flag, and put shims into the table (keeping the library's
// pointer to forward to). Production code never defines this class.
#pragma once

#include "storage/qrtapi.h"

class QrtApiTestSeam {
public:
    // The process's entry-point table (shared by every DQrtApi object).
    static QrtEntryPointTable& entryPoints() { return DQrtApi::m_entryPoints; }
    // Handle of the loaded library, null while none is loaded.
    static void* libraryHandle() { return DQrtApiDL::m_hVornDll; }
    // The environment set-up flag (1 after Init, 0 before and after Term).
    static int32_t setUpDone() { return DQrtApi::m_bqrtSetUpDone; }
    // The stored password of an object, to check that it is wiped.
    static const char* storedPassword(const DQrtApi& api) { return api.m_password; }
};
