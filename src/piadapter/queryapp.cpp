// Request adapter: piQueryApp and piTerminate, the plug-in's identification for its host and
// the life of the process's session table. The service process calls the same piQueryApp when
// its session begins, which creates its own table.
#include "piadapter/queryapp.h"

#include <new>

#include "common/ut/bounded.h"
#include "pihost.h"
#include "piadapter/pisessions.h"

int piQueryApp(piQueryAppIn_t* /*in*/, piQueryKyvAppOut_t* out) {
    if (out != nullptr) {
        out->recordKind = 3;
        utCopy(out->appName, sizeof out->appName, "PIKYV");
        utCopy(out->libraryName, sizeof out->libraryName, "libPiKYV.so");
        utCopy(out->banner, sizeof out->banner,
               "******************************************************\n"
               "Selkar Vaultmar Kyvora Utility\n"
               "******************************************************");
        out->version = 5;
        out->release = 5;
        out->level = 3;
        out->appCode = 11;
        out->word1316 = 0;
        out->half1320 = 0;
        out->trailer[0] = '\0';
    }
    piKyvglobalObjP = new (std::nothrow) piKyvGlobalObj();
    if (piKyvglobalObjP == nullptr) return PIKYV_RC_NO_MEMORY;
    const int rc = piKyvglobalObjP->Init();
    if (rc != 0) {
        delete piKyvglobalObjP;
        piKyvglobalObjP = nullptr;
    }
    return rc;
}

int piTerminate() {
    if (piKyvglobalObjP != nullptr) {
        piKyvglobalObjP->removeAllElements();
        delete piKyvglobalObjP;
        piKyvglobalObjP = nullptr;
    }
    return 0;
}
