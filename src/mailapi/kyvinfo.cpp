// Mail-server and database records: release of a database record, and the server's common
// name.
#include "mailapi/kyvinfo.h"

#include <cstring>

#include "agent/agenttrace.h"
#include "common/mem/pkmem.h"
#include "common/ut/rc.h"

namespace {

// Only a non-null text is released, and agtFree is given the address of the record's own field.
void freeText(char** text) {
    if (*text != nullptr) agtFree(reinterpret_cast<void**>(text), __FILE__, __LINE__);
}

}  // namespace

void freeKyvDbInfo(KyvDbInfo_t* record) {
    if (record == nullptr) return;
    freeText(&record->relativeName);
    freeText(&record->physicalName);
    freeText(&record->dbTitle);
    freeText(&record->modifiedText);
    freeText(&record->rv5Group);
    freeText(&record->className);
    freeText(&record->errorText);
    // The record is released last because its texts are reached through it. agtFree gets the
    // address of the parameter, so the caller's own pointer keeps its value.
    agtFree(reinterpret_cast<void**>(&record), __FILE__, __LINE__);
}

int setKyvServerName(KyvServerInfo_t* info, const char* fullName) {
    // Cleared first, so each failing result leaves serverName empty and the exit trace shows it
    // empty.
    info->serverName[0] = '\0';
    // Skips the three characters of "CN=", whatever they are.
    size_t fullLength = fullName != nullptr ? strlen(fullName) : 0;
    // For "CN=Mail1/O=Org", common is "Mail1/O=Org" and strcspn gives 5. A null or three-character
    // full name gives "" and length 0.
    const char* common = fullLength > 3 ? fullName + 3 : "";
    size_t length = strcspn(common, "/");
    int rc = RC_OK;
    if (length == 0)
        rc = RC_NO_SERVER_NAME;
    else if (length > static_cast<size_t>(kKyvServerNameLength))
        rc = RC_SERVER_NAME_TOO_LONG;
    else {
        memcpy(info->serverName, common, length);
        info->serverName[length] = '\0';
    }
    AGT_TRACE(TR_API, "Exit %s, rc = %d, name = %s\n", "setKyvServerName", rc, info->serverName);
    return rc;
}
