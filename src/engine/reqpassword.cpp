// Engine library: the storage password change request function.
#include <cstring>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/secretbuffer.h"
#include "engine/enginetext.h"
#include "engine/passwordprompt.h"
#include "engine/requestfns.h"
#include "engine/requestform.h"
#include "storage/queryserver.h"

namespace {

// The function's name, used by the trace scope and passed to logActivity, which names it in the
// failure trace if the activity log cannot be written.
const char* const kFunction = "eriChangeVornPassword";
// The label that runTimed puts in the performance line when TR_PERFORMANCE is on.
const char* const kLabel = "dQrtChangePWEriObjP->ProcessRequest()";

}  // namespace

int eriChangeVornPassword(QrtApiLogonInfo_t* logonInfo, char* msgBuffer) {
    AgtTraceScope scope(TR_ERI, __FILE__, __LINE__, kFunction);
    // A null record returns before anything is logged or copied, and the caller's buffer is left
    // untouched.
    if (logonInfo == nullptr) return scope.result(RC_INTERNAL_ERROR);
    logActivity(kFunction, true, kMsgLogChangePassword, textOrNull(logonInfo->optFile),
                textOrNull(logonInfo->nodeName));

    // The working copy: the caller's node, options file and callback, the passwords in buffers
    // of the function's own, wiped on every way out.
    PasswordBuffer current;
    PasswordBuffer next;
    // Both passwords are checked before either is copied, so an over-long one never ends up cut
    // short in a buffer; these early returns also leave the caller's buffer as it was.
    const char* given[] = {logonInfo->password, logonInfo->newPassword};
    for (const char* password : given) {
        if (passwordTooLong(password)) {
            AGT_TRACE(TR_ERI, "Change password processing: a password is longer than 64 characters\n");
            return scope.result(RC_INTERNAL_ERROR);
        }
    }
    utCopy(current.text, sizeof current.text, logonInfo->password);
    utCopy(next.text, sizeof next.text, logonInfo->newPassword);
    // The buffer is cleared only after the length checks, so a return of RC_NO_PASSWORD below
    // leaves it empty.
    copyToCallerBuffer(msgBuffer, "");

    if (!obtainPassword(current, kPwReasonCurrent, logonInfo->pwCallback, logonInfo->nodeName, current)) {
        AGT_TRACE(TR_ERI, "Change password processing: no password returned\n");
        return scope.result(RC_NO_PASSWORD);
    }
    // The current password is obtained first because this second call also receives the current
    // buffer, which the first call may have just filled.
    if (!obtainPassword(next, kPwReasonNew, logonInfo->pwCallback, logonInfo->nodeName, current)) {
        AGT_TRACE(TR_ERI, "Change password processing: no new password returned\n");
        return scope.result(RC_NO_PASSWORD);
    }

    // The caller's record is copied and only the two password pointers are redirected into the
    // local buffers, so logonInfo itself is never changed; the request is local and ends before
    // the buffers are wiped.
    QrtApiLogonInfo_t working = *logonInfo;
    working.password = current.text;
    working.newPassword = next.text;
    AGT_TRACE(TR_ERI, "Creating DQrtChangePWEri object\n");
    DQrtChangePWEri request(&working);
    AGT_TRACE(TR_ERI, "Processing Change VORN password request\n");
    const int rc = runTimed(request, kLabel);
    // Uses reportPasswordChange rather than handOnMessage, so even a return of 0 can put text in
    // the buffer.
    reportPasswordChange(rc, request.GetMessageBuffer(), msgBuffer);
    return scope.result(rc);
}
