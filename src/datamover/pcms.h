// Data mover: several runs at the same time, one thread each; the first run that fails stops
// the others.
#pragma once

#include <type_traits>

#include "datamover/pcm.h"

// The run at position idx of the caller's array.
typedef CPcm* (*PcmAt_t)(void* pcms, unsigned idx);

// The work of RUNPcms over the runs that at(pcms, idx) gives for idx 0 .. numPcm - 1.
int runPcmsAll(void* pcms, PcmAt_t at, unsigned numPcm, int& cancelled, char* errorText, unsigned errorTextLen,
               unsigned messageNumber);

// RUNPcms: runs the RUN of every run object in pcms (each already given its parameters, its
// work, its session and the address of cancelled) on a thread of its own and waits for all
// of them.
//
// A run that ends with 0, 200 or 415 has not failed. A run that ends with another code is
// logged to the activity log (message messageNumber with its position in pcms and its code,
// then its error text, or the catalog message for its code when it has none). The first one
// that fails decides the result: its code, its text in errorText (cut to errorTextLen
// characters; errorText holds errorTextLen + 1), and every other run still going is
// cancelled. Runs are judged as they end, whichever ends first, so a failure is acted on at
// once even while other runs are still busy.
//
// Returns 0 when every run was started and none failed (also when the request was cancelled
// meanwhile: the caller looks at its flag); 415 when cancelled was 1 before every run was
// started; 102 when the working tables cannot be allocated; a thread-creation code (the
// started runs are cancelled and waited for); 419 when a wait failed; or the first failed
// run's code. numPcm 0 returns 0 at once. errorText is emptied first.
//
// Runs on the caller's thread; it touches a run only through cancel() and, after that run's
// thread has ended, its m_ErrorMsgP.
template <typename T>
int RUNPcms(T** pcms, unsigned numPcm, int& cancelled, char* errorText, unsigned errorTextLen,
            unsigned messageNumber) {
    static_assert(std::is_base_of<CPcm, T>::value, "RUNPcms runs objects derived from CPcm");
    PcmAt_t at = [](void* array, unsigned idx) -> CPcm* { return static_cast<T**>(array)[idx]; };
    return runPcmsAll(static_cast<void*>(pcms), at, numPcm, cancelled, errorText, errorTextLen, messageNumber);
}
