// Mail-server client layer, inside: the not-loaded stub and the call helpers that every
// wrapper of DKyvApi is built from. Included only by this layer's sources.
#pragma once

#include <type_traits>

#include "agent/agenttrace.h"
#include "agent/unboundentry.h"
#include "common/ut/rc.h"
#include "mailapi/kyvapi.h"

namespace kyvapi {

// Work buffer of an input text: 256 bytes of XMBCS and a terminator.
constexpr size_t kTextWork = 257;

// Target of every entry-point pointer at program load. The wrappers never call through it
// (refusal() recognises it); a direct call only traces and returns an empty result.
struct NotLoadedCall {
    // The only action of a direct call through the stub; it traces once and the caller gets
    // result<R>().
    static void report() { AGT_TRACE(TR_API, "Kyvora function not loaded\n"); }
    template <typename R>
    static R result() {
        // R{} value-initialises the result, so a numeric return reads as zero and a pointer return
        // as null.
        return R{};
    }
};
template <typename Fn>
using KyvoraFunctionNotLoaded = UnboundEntry<Fn, NotLoadedCall>;

// isLoaded compares the pointer with the stub of its own signature Fn, so a pointer that still
// holds its load-time target counts as not loaded, the same as a null one.
template <typename Fn>
bool isLoaded(Fn fn) {
    return fn != nullptr && fn != KyvoraFunctionNotLoaded<Fn>::stub;
}

}  // namespace kyvapi

// Checks run in order: a missing entry point gives RC_MAIL_LIBRARY_MISSING before initialisation
// is looked at, and with needInit false only the loaded check applies; m_bInitDone must equal
// exactly 1.
template <typename Fn>
int DKyvApi::refusal(const char* name, Fn fn, bool needInit) const {
    if (!kyvapi::isLoaded(fn)) {
        AGT_TRACE(TR_API, "Kyvora function not loaded: %s is refused\n", name);
        return RC_MAIL_LIBRARY_MISSING;
    }
    if (needInit && m_bInitDone != 1) {
        AGT_TRACE(TR_API, "%s called while the Kyvora runtime is not initialised: refused\n", name);
        return RC_MAIL_NOT_INITIALISED;
    }
    return RC_OK;
}

// Brackets one call with StartApiCall and EndApiCall; a void function yields 0, so every caller
// can cast the result to its own type.
template <typename Fn, typename... Args>
auto DKyvApi::timed(DBaseApiStatus* status, const char* name, Fn fn, Args... args) {
    StartApiCall(status);
    if constexpr (std::is_void_v<std::invoke_result_t<Fn, Args...>>) {
        fn(args...);
        EndApiCall(status, name);
        return 0;
    } else {
        auto result = fn(args...);
        EndApiCall(status, name);
        return result;
    }
}

// A refusal code is returned without calling fn; otherwise fn's own result, cast to int, becomes
// the return code.
template <typename Fn, typename... Args>
int DKyvApi::statusCall(DBaseApiStatus* status, const char* name, Fn fn, Args... args) {
    AGT_TRACE(TR_API, "Enter %s\n", name);
    int rc = refusal(name, fn, true);
    if (rc == RC_OK) rc = static_cast<int>(timed(status, name, fn, args...));
    AGT_TRACE(TR_API, "Exit %s, rc = %d\n", name, rc);
    return rc;
}

// refusedValue is what the caller gets when the entry point is missing or the runtime is not
// initialised, since no result of fn exists then.
template <typename R, typename Fn, typename... Args>
R DKyvApi::valueCall(DBaseApiStatus* status, const char* name, R refusedValue, Fn fn, Args... args) {
    AGT_TRACE(TR_API, "Enter %s\n", name);
    R result = refusedValue;
    if (refusal(name, fn, true) == RC_OK) result = static_cast<R>(timed(status, name, fn, args...));
    if constexpr (std::is_pointer_v<R>) {
        AGT_TRACE(TR_API, "Exit %s, result = %p\n", name, static_cast<const void*>(result));
    } else {
        AGT_TRACE(TR_API, "Exit %s, result = %ld\n", name, static_cast<long>(result));
    }
    return result;
}

// The initialisation check is skipped when m_bMaster is set; fn takes no arguments and after turns
// its int result into the returned code.
template <typename Fn, typename After>
int DKyvApi::masterStep(DBaseApiStatus* status, const char* name, Fn fn, After after) {
    AGT_TRACE(TR_API, "Enter %s, master = %d\n", name, m_bMaster);
    int rc = refusal(name, fn, !m_bMaster);
    if (rc == RC_OK) rc = after(static_cast<int>(timed(status, name, fn)));
    AGT_TRACE(TR_API, "Exit %s, rc = %d\n", name, rc);
    return rc;
}

// Every text is checked and converted into its own row of work before call runs; the first failing
// text stops the loop, call is then never invoked, and only call itself is timed.
template <size_t N, typename Fn, typename Call>
int DKyvApi::textCall(DBaseApiStatus* status, const char* name, Fn fn, const char* const (&labels)[N],
                      const char* const (&texts)[N], Call call) {
    AGT_TRACE(TR_API, "Enter %s\n", name);
    for (size_t idx = 0; idx < N; idx++)
        AGT_TRACE(TR_API, "  %s = %s\n", labels[idx], texts[idx] != nullptr ? texts[idx] : "(null)");
    int rc = refusal(name, fn, true);
    // Rows are left uninitialised and filled only for texts that pass; call receives the whole
    // array.
    char work[N][kyvapi::kTextWork];
    for (size_t idx = 0; idx < N && rc == RC_OK; idx++) {
        // A text the interface would get cut is never handed on.
        size_t carried = 0;
        // A nonzero result of interfaceLength is returned as it is, and the text is not converted.
        rc = interfaceLength(texts[idx], &carried);
        // A text of exactly kKyvPathCarried carried bytes passes; one byte more is refused.
        if (rc == RC_OK && carried > kKyvPathCarried) {
            AGT_TRACE(TR_API, "%s: the %s is %zu bytes in XMBCS, longer than %zu: refused\n", name, labels[idx],
                      carried, kKyvPathCarried);
            rc = RC_MAIL_PATH_TOO_LONG;
        }
        if (rc == RC_OK) toXmbcs(labels[idx], texts[idx], work[idx], sizeof work[idx]);
    }
    if (rc == RC_OK) {
        StartApiCall(status);
        rc = call(work);
        EndApiCall(status, name);
    }
    AGT_TRACE(TR_API, "Exit %s, rc = %d\n", name, rc);
    return rc;
}
