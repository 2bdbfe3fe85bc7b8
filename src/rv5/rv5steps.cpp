// Relational-store operations: the small steps their requests share with the storage server
// and the mail server.
#include "rv5/rv5steps.h"

#include <cstdarg>
#include <cstring>

#include "agent/processobjects.h"
#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "storage/queryeri.h"

int storageCodeText(DBaseApiStatus* status, uint32_t handle, int code, char* out, size_t outSize) {
    // A null or zero-size buffer skips the storage client's call entirely. Either way code comes
    // back unchanged, so a caller can return this call's result directly.
    if (out == nullptr || outSize == 0) return code;
    // The text is built at full size first and only then cut to outSize, so a small out never
    // limits what AgtQrtRCMsg writes.
    char text[kQrtRequestTextSize] = {};
    gQrtApiObjP->AgtQrtRCMsg(status, handle, static_cast<short>(code), text, sizeof text, nullptr);
    utCopy(out, outSize, text);
    return code;
}

void sendCatalogStatus(DRequestBase& request, char* statusText, size_t size, int msgNum, ...) {
    va_list inserts;
    va_start(inserts, msgNum);
    const size_t length = catalogTextV(statusText, size, msgNum, inserts);
    va_end(inserts);
    if (length != 0) request.CallbackStatusMsg(statusText);
}

void endMailRuntime(bool& open, DKyvApiStatus& status, int& rc, int failCode) {
    if (!open) return;
    // open is cleared before Term, so a second call does nothing even after a refused end. An rc
    // that is already nonzero is never overwritten.
    open = false;
    if (gKyvApiObjP->Term(&status) != RC_OK && rc == RC_OK) rc = failCode;
}

void endRv5Connection(bool& open, RV5Connection* rv5, int& rc, int failCode) {
    // A null rv5 returns before open is cleared, so open then stays true.
    if (!open || rv5 == nullptr) return;
    open = false;
    if (rv5->Term() != RC_OK && rc == RC_OK) rc = failCode;
}
