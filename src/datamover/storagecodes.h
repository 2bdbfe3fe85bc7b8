// Data mover: how the runs read the storage client's answers. Shared by every run that sends
// objects inside a storage transaction.
#pragma once

#include "apikv.h"
#include "common/ut/rc.h"

// A failed management-class binding: 1302 when the client's rules exclude the object (185),
// 1304 when the server will abort the transaction (157), else 418.
inline int storageBindFailure(int code) {
    return code == QRT_RC_EXCLUDED ? RC_MC_EXCLUDED : code == QRT_RC_WILL_ABORT ? RC_TXN_REFUSED : RC_STORAGE_FAILED;
}

// A failed transaction begin or object send: 1304 for 157, else 418.
inline int storageSendFailure(int code) { return code == QRT_RC_WILL_ABORT ? RC_TXN_REFUSED : RC_STORAGE_FAILED; }

// A failed end of an object's data: 115 for 155 (send it again uncompressed), 1304 for 157,
// else 418.
inline int storageEndObjectFailure(int code) {
    return code == QRT_RC_OBJECT_GREW ? RC_SEND_UNCOMPRESSED : storageSendFailure(code);
}

// A transaction end counts as done when it answers 0 with reason 0 or 3, or 2302 with
// reason 3 (the client's own abort vote).
inline bool storageTxnEndDone(int code, unsigned short reason) {
    return (code == 0 && (reason == 0 || reason == QRT_RC_ABORTED_BY_CLIENT)) ||
           (code == QRT_RC_CHECK_REASON_CODE && reason == QRT_RC_ABORTED_BY_CLIENT);
}

// The code whose text explains a transaction end that was not done: for 2302 the reason.
inline int storageTxnEndTextCode(int code, unsigned short reason) {
    return code == QRT_RC_CHECK_REASON_CODE ? static_cast<int>(reason) : code;
}

// -72 and -71: the session is lost; the caller schedules nothing more on it.
inline bool storageSessionLost(int code) { return code == QRT_RC_CONNECTION_LOST || code == QRT_RC_COMM_FAILURE; }
