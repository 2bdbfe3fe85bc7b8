// Relational-store operations: DKyvUpdatePWEri, the update of the stored RV5 password. When
// the RV5 user's password has changed, the administrator gives the old and the new one: the
// request checks the old one against the stored one, proves the new one by setting up an RV5
// connection with it, and stores it (RV5Password). It sends no status records.
#pragma once

#include <cstddef>

#include "agent/baseeri.h"
#include "mailapi/kyvinfo.h"
#include "storage/qrtapi.h"

// The request's message buffer.
constexpr size_t kUpdatePwTextSize = 4862;
// Catalog message: the old password does not match the stored one.
constexpr int kMsgRv5PasswordMismatch = 5150;

// One request on the caller's thread. The server record (name, RV5 database and instance,
// filled by the caller's identity query), the texts and the callback must outlive it.
class DKyvUpdatePWEri : public DBaseEri {
public:
    DKyvUpdatePWEri(KyvServerInfo_t* serverInfo, const char* oldPassword, const char* newPassword,
                    const char* configFile, const char* rv5User, QrtPwCallback_t pwCallback);
    ~DKyvUpdatePWEri();

    // Both trace and return 0.
    int SetupEnvironment() override;
    int CleanupEnvironment() override;
    // The update. Returns 0, or with its text in the message buffer:
    // 137 the old password differs from the stored one (byte for byte; message 5150), nothing
    //     stored; without a stored password (423) any old password is accepted;
    // 409 (or another read failure) the stored file is damaged, nothing stored;
    // 1128 the RV5 agent refused the new password or could not be started (the connection's
    //     text), nothing stored;
    // 406 / 411 storing the new password failed (the file could not be created / written
    //     whole; the previous file stays as it was); the connection is still ended;
    // 402 the connection could not be ended (the new password is stored);
    // 102 no memory; 419 no server record, or the password store's set-up failed.
    int ProcessRequestDetails() override;

private:
    KyvServerInfo_t* m_serverInfoP;
    const char* m_szOldPassword;
    const char* m_szNewPassword;
    const char* m_szConfigFile;
    const char* m_szRv5User;
    QrtPwCallback_t m_pwCallbackP;
    char m_msgBuffer[kUpdatePwTextSize];
};
