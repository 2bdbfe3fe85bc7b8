// Data mover: what the runs make of the storage client's answers inside their own storage
// transactions: the return code a failing call becomes, whether a transaction's end went
// well, and the storage client's text for a code in a side's error text. One place for the
// decision, so every run kind maps the same answer the same way.
#pragma once

#include <cstdint>

#include "apikv.h"
#include "common/ut/rc.h"
#include "storage/qrtapi.h"

// A failing storage call of a run: 1304 for 157 (the server will abort the transaction),
// 418 for any other code.
inline int storageCallRc(int code) { return code == QRT_RC_WILL_ABORT ? RC_TXN_REFUSED : RC_STORAGE_FAILED; }

// A failing management-class binding: 1302 for 185 (the client's rules exclude the object),
// else as storageCallRc.
inline int bindCallRc(int code) { return code == QRT_RC_EXCLUDED ? RC_EXCLUDED : storageCallRc(code); }

// A failing end of an object being sent: 115 for 155 (the object grew while the client
// compressed it; send it again uncompressed), else as storageCallRc.
inline int endObjectRc(int code) { return code == QRT_RC_OBJECT_GREW ? RC_SEND_UNCOMPRESSED : storageCallRc(code); }

// True when a transaction's end went as voted: code 0 with reason 0 or 3, or code 2302 with
// reason 3 (ended by the client's abort vote).
inline bool txnEndedWell(int code, unsigned short reason) {
    if (code == 0) return reason == 0 || reason == QRT_RC_ABORTED_BY_CLIENT;
    return code == QRT_RC_CHECK_REASON_CODE && reason == QRT_RC_ABORTED_BY_CLIENT;
}

// The code whose text explains a transaction's end that did not go well: the reason for
// 2302, else the code itself.
inline int txnEndTextCode(int code, unsigned short reason) {
    return code == QRT_RC_CHECK_REASON_CODE ? static_cast<int>(reason) : code;
}

// -72 and -71: the session is lost; the caller schedules nothing more on it.
inline bool storageSessionLost(int code) { return code == QRT_RC_CONNECTION_LOST || code == QRT_RC_COMM_FAILURE; }

// The storage client's text for code into text[room + 1] (empty when it has none), through
// the side's API status and session.
inline void storageAnswerText(DBaseApiStatus* status, uint32_t handle, int code, char* text, unsigned room) {
    if (text == nullptr) return;
    text[0] = '\0';
    gQrtApiObjP->AgtQrtRCMsg(status, handle, static_cast<short>(code), text, room + 1, nullptr);
}
