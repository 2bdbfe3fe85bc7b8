// Stand-in storage server: helpers shared by the entry-point sources of libApiKV.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "apikv.h"
#include "faults.h"
#include "session.h"

#define KV_EXPORT extern "C" __attribute__((visibility("default")))

// Counts a call of an entry point and returns the injected answer when one is due.
#define KV_FAULT(ep)                                                      \
    do {                                                                  \
        int16_t faultCode = 0;                                            \
        uint16_t faultReason = 0;                                         \
        if (kvs::faultDue(ep, &faultCode, &faultReason)) return faultCode; \
    } while (0)

// The same, and an injected 157 also dooms the session's open transaction (its commit is then
// refused with reason 157), as the server's own 157 does. The entry point's session handle
// must be in scope as `handle`.
#define KV_FAULT_DOOM(ep)                                                     \
    do {                                                                      \
        int16_t faultCode = 0;                                                \
        uint16_t faultReason = 0;                                             \
        if (kvs::faultDue(ep, &faultCode, &faultReason)) {                    \
            if (faultCode == QRT_RC_WILL_ABORT) {                             \
                kvs::SessionCall doomCall(handle);                            \
                if (doomCall.rc() == 0 && doomCall.s().inTxn)                 \
                    kvs::doom(doomCall.s(), QRT_RC_WILL_ABORT);               \
            }                                                                 \
            return faultCode;                                                 \
        }                                                                     \
    } while (0)

namespace kvs {

// Looks up an open session. Returns 0 with *out set, QRT_RC_NOT_SET_UP or QRT_RC_INVALID_HANDLE.
// The caller then locks (*out)->mutex and checks `closed`.
int findSession(uint32_t handle, std::shared_ptr<Session>* out);

// Locks a session for one call: holds its mutex and answers the code to return when the
// session cannot be used (0 when it can): also QRT_RC_PASSWORD_EXPIRED when the session must
// change its password first and `allowExpired` is false.
class SessionCall {
public:
    SessionCall(uint32_t handle, bool allowExpired = false);
    int rc() const { return rc_; }
    Session& s() { return *session_; }

private:
    std::shared_ptr<Session> session_;
    std::unique_lock<std::mutex> lock_;
    int rc_ = 0;
};

// Counts a call of an entry point without a result (only a delay can be injected there).
inline void countCall(EntryPoint ep) {
    int16_t code = 0;
    uint16_t reason = 0;
    faultDue(ep, &code, &reason);
}

// Validates an object name: every field terminated within its size, a non-empty file space.
bool validName(const S_qrtObjName* name);

// Marks the open transaction so that its commit is refused with `reason` (the first reason
// given stays).
void doom(Session& s, uint16_t reason);

// Answers QRT_RC_STORE_IO for a file of the store that failed, keeping why (storeFileRefusal)
// for the text of that code on the session's handle. Every failure of a data file or of the
// objects folder comes through here (dataFileFailed: of the data file at path, that could not
// be `act`, with the system's error).
int storeIoFailed(Session& s, const std::string& why);
int dataFileFailed(Session& s, const std::string& path, const char* act, int error);

// Ends the open transaction without committing: removes its temporary data files.
void abortTxn(Session& s);
// Closes the get-data sequence and the query of a session.
void endGet(Session& s);

// Full object name that include/exclude patterns are matched against.
inline std::string fullName(const std::string& fs, const std::string& hl, const std::string& ll) {
    return fs + hl + ll;
}

}  // namespace kvs
