// Relational-store operations: the stored RV5 password. The engine keeps the RV5 user's
// password, enciphered with the storage client's key and cipher calls under a key built from
// the RV5 user and node names, in a small file beside the preferences file, one per mail
// server: "<preferences folder>/<server>.password".
#pragma once

#include <cstddef>

#include "common/ut/secretbuffer.h"
#include "rv5proto/rv5req.h"

// The password file, 115 bytes.
namespace rv5pwfile {
constexpr size_t kFileSize = 115;
// Bytes 0-46: the header text (46 characters) and a NUL.
constexpr char kHeader[] = "DO NOT EDIT THE FOLLOWING CONTROL INFORMATION\n";
constexpr size_t kHeaderSize = 47;
// Bytes 47-49: two mark bytes, then the magic byte. Readers check bytes 48 and 49 only.
constexpr size_t kMarkPos = 47;
constexpr unsigned char kMark1 = 0x4B;  // 'K'
constexpr unsigned char kMark2 = 0x50;  // 'P'
constexpr unsigned char kMagic = 0xA7;
constexpr size_t kMarkSize = 3;
// Bytes 50-113: the enciphered password, zero beyond what the cipher wrote.
constexpr size_t kCipherPos = 50;
constexpr size_t kCipherSize = 64;
// Byte 114: the magic byte again. Anything after it is ignored.
constexpr size_t kClosePos = 114;
static_assert(sizeof kHeader == kHeaderSize, "header text and its NUL");
static_assert(kHeaderSize + kMarkSize + kCipherSize + 1 == kFileSize, "115 bytes");
static_assert(kClosePos == kFileSize - 1, "closing magic byte last");
}  // namespace rv5pwfile

// Room of the password file's path, terminator included.
constexpr size_t kRv5PwPathSize = 2304;
// Longest key text: the user name followed by the node name.
constexpr size_t kRv5PwKeyTextMax = 263;

// RV5Password: one object per operation; nothing is kept between requests. Init first, then
// getRV5password and/or setRV5password. The key and cipher calls go through the process's
// storage client object (gQrtApiObjP), whose library must be loaded.
//
// Not thread-safe; each request uses its own object. The file is replaced whole under its
// lock (a temporary file, synced, renamed over it), created 0600, so a reader in another
// process sees the old file or the new one, never a mix, and a failed store leaves the
// previous file as it was.
class RV5Password {
public:
    RV5Password();
    // Wipes the deciphered password.
    ~RV5Password();
    RV5Password(const RV5Password&) = delete;
    RV5Password& operator=(const RV5Password&) = delete;

    // Builds the file's path (the folder of configFile, or of the default preferences file
    // when configFile is null or empty, + serverName + ".password") and the key from
    // userName + nodeName. Returns 0; 419 when the storage client object is missing, the path
    // would exceed 2303 characters, the server name holds a "/", or user and node together
    // exceed 263 characters; or the code of the default preferences-file look-up.
    int Init(const char* serverName, const char* configFile, const char* nodeName, const char* userName);

    // Enciphers password (at most 64 characters) and replaces the file. Returns 0; 406 when
    // the file cannot be created; 411 when it cannot be written whole; 419 before a
    // successful Init or for a longer password. On failure the previous file stays as it was.
    int setRV5password(const char* password);

    // Reads and checks the file and deciphers the password into this object; *password then
    // points at it until the object goes or reads again. Returns 0; 423 when the file is
    // missing, cannot be opened for reading and writing, or is empty; 409 when it is
    // damaged (shorter than 115 bytes, byte 48, 49 or 114 wrong, or a read failed); 419
    // before a successful Init.
    int getRV5password(char** password);

    // The password file's path (empty before Init).
    const char* GetPasswordFile() const { return m_szPasswordFile; }

private:
    char m_szPasswordFile[kRv5PwPathSize] = {};
    SecretBuffer<kRv5PasswordSize> m_szPassword;  // room for 64 deciphered bytes and a NUL
    unsigned int m_keyHandle = 0;
    bool m_bInitDone = false;
};
