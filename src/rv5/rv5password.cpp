// Relational-store operations: the stored RV5 password (path, key, the 115-byte file).
#include "rv5/rv5password.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/agenttrace.h"
#include "common/unx/pkfile.h"
#include "common/unx/psenv.h"
#include "common/unx/sharedfile.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/scoped.h"
#include "storage/qrtapi.h"

namespace {

// Joined to the server name to make the file name, so server "MAIL1" gives "MAIL1.password" in the
// preferences file's folder.
constexpr const char* kPasswordSuffix = ".password";

// Why a read came up short: the system's text, or end of file.
const char* shortReadReason(ssize_t got) { return got < 0 ? strerror(errno) : "the file ends"; }

// Replaces the password file with the given bytes under its lock, through a temporary file
// that is synced and renamed over it (the shared-file helper), private to its owner (0600).
// Returns 0, 406 when the file cannot be created, locked or put in place, 411 when it
// cannot be written whole; on failure the previous file is as it was.
int storePasswordFile(const char* path, const unsigned char* bytes, size_t size) {
    int lockedFd = -1;
    // O_CREAT lets the first store create the file. Any failure to get the locked descriptor is
    // reported as RC_OPEN_WRITE_FAILED, and nothing has been written at that point.
    int rc = lockSharedFile(path, O_RDWR | O_CREAT, SharedFileLinks::kFollow, &lockedFd);
    if (rc != RC_OK) {
        AGT_TRACE(TR_API, "Unable to create file %s because %s, rc = %d\n", path, strerror(errno), rc);
        return RC_OPEN_WRITE_FAILED;
    }
    // From here on lock owns the locked descriptor, so each return below releases it, whether the
    // store worked or not.
    UniqueFd lock(lockedFd);
    // The replacement keeps the permission bits of the file it replaces.
    if (fchmod(lockedFd, S_IRUSR | S_IWUSR) != 0) {
        AGT_TRACE(TR_API, "Unable to create file %s because %s\n", path, strerror(errno));
        return RC_OPEN_WRITE_FAILED;
    }
    // The replace step is given only the descriptor that already holds the lock. Every other
    // option keeps its default.
    SharedFileReplace how;
    how.lockedFd = lockedFd;
    rc = replaceSharedFile(path, how, bytes, size);
    // A write that could not complete is kept apart as RC_FILE_WRITE_FAILED. Every other replace
    // failure is folded into RC_OPEN_WRITE_FAILED below.
    if (rc == RC_OK) return RC_OK;
    if (rc == RC_FILE_WRITE_FAILED) {
        AGT_TRACE(TR_API, "Unable to write password file data because %s\n", strerror(errno));
        return RC_FILE_WRITE_FAILED;
    }
    AGT_TRACE(TR_API, "Unable to create file %s, rc = %d\n", path, rc);
    return RC_OPEN_WRITE_FAILED;
}

}  // namespace

RV5Password::RV5Password() = default;

RV5Password::~RV5Password() = default;  // m_szPassword wipes itself

int RV5Password::Init(const char* serverName, const char* configFile, const char* nodeName, const char* userName) {
    return agtTracedCall(TR_API, "RV5Password::Init", [&]() -> int {
        // The flag and the path are cleared before anything is checked. A failed Init therefore
        // leaves get and set refusing with RC_INTERNAL_ERROR, even after an earlier Init on this
        // object worked.
        m_bInitDone = false;
        m_szPasswordFile[0] = '\0';
        if (gQrtApiObjP == nullptr) {
            AGT_TRACE(TR_API, "No storage client object: no key can be made.\n");
            return RC_INTERNAL_ERROR;
        }
        const char* server = serverName != nullptr ? serverName : "";
        // Refusing '/' keeps the password file in the preferences folder, because a name like
        // "a/b" would point into a subfolder.
        if (strchr(server, '/') != nullptr) {
            AGT_TRACE(TR_API, "The server name %s is not a single file name.\n", server);
            return RC_INTERNAL_ERROR;
        }

        // The folder of the preferences file, then the server's password file name.
        char path[kRv5PwPathSize];
        if (configFile != nullptr && configFile[0] != '\0') {
            if (utCopy(path, sizeof path, configFile) != 0) {
                AGT_TRACE(TR_API, "The preferences file name is longer than %zu characters.\n", sizeof path - 1);
                return RC_INTERNAL_ERROR;
            }
        } else {
            // Asks for the default preferences file's path. When that look-up fails, its own code
            // is returned unchanged.
            int rc = psGetAgentConfig(path, sizeof path);
            if (rc != RC_OK) return rc;
        }
        // When there is no slash, the whole path is the file name and is replaced by the password
        // file's name.
        char* lastSlash = strrchr(path, '/');
        char* fileName = lastSlash != nullptr ? lastSlash + 1 : path;
        // For "/opt/agent/prefs.cfg", fileName points just after the 11-character "/opt/agent/",
        // so room is 2304 - 11 = 2293. The name is then overwritten in place, giving
        // "/opt/agent/MAIL1.password".
        const size_t room = sizeof path - static_cast<size_t>(fileName - path);
        if (utFormat(fileName, room, "%s%s", server, kPasswordSuffix) != 0) {
            AGT_TRACE(TR_API, "The password file name for server %s is longer than %zu characters.\n", server,
                      sizeof path - 1);
            return RC_INTERNAL_ERROR;
        }

        // The key text: the user name immediately followed by the node name.
        char keyText[kRv5PwKeyTextMax + 1];
        // Null names count as empty, so user "adm" and node "N1" give the key text "admN1". The
        // same pair always gives the same key text.
        if (utFormat(keyText, sizeof keyText, "%s%s", userName != nullptr ? userName : "",
                     nodeName != nullptr ? nodeName : "") != 0) {
            AGT_TRACE(TR_API, "The user and node names are longer than %zu characters together.\n", kRv5PwKeyTextMax);
            return RC_INTERNAL_ERROR;
        }
        DBaseApiStatus status;
        // The handle written to m_keyHandle is the key that set's encrypt call and get's decrypt
        // call both use later.
        gQrtApiObjP->dqrtCreateDesKeyEx(&status, &m_keyHandle, keyText);

        // The path is kept only once every step has worked. It always fits, because path and
        // m_szPasswordFile are both kRv5PwPathSize bytes.
        utCopy(m_szPasswordFile, sizeof m_szPasswordFile, path);
        m_bInitDone = true;
        return RC_OK;
    });
}

int RV5Password::setRV5password(const char* password) {
    return agtTracedCall(TR_API, "setRV5password()", [&]() -> int {
        // Refused before a successful Init on this object, or without the storage client. The file
        // is not touched in that case.
        if (!m_bInitDone || gQrtApiObjP == nullptr) return RC_INTERNAL_ERROR;
        SecretBuffer<kRv5PasswordSize> plain;
        // The copy limits the password to the buffer's room. A longer password is refused rather
        // than cut, so a shortened password is never stored.
        if (utCopy(plain.text, sizeof plain.text, password) != 0) {
            AGT_TRACE(TR_API, "The password is longer than %zu characters.\n", sizeof plain.text - 1);
            return RC_INTERNAL_ERROR;
        }
        // Zero-filled, so any part of bytes 50-113 that the encrypt call does not write is stored
        // as zeros.
        unsigned char image[rv5pwfile::kFileSize] = {};
        memcpy(image, rv5pwfile::kHeader, rv5pwfile::kHeaderSize);
        image[rv5pwfile::kMarkPos] = rv5pwfile::kMark1;
        image[rv5pwfile::kMarkPos + 1] = rv5pwfile::kMark2;
        image[rv5pwfile::kMarkPos + 2] = rv5pwfile::kMagic;
        DBaseApiStatus status;
        gQrtApiObjP->dqrtEncryptEx(&status, &m_keyHandle, plain.text,
                                   reinterpret_cast<char*>(image + rv5pwfile::kCipherPos));
        // The closing magic byte is set after encryption, and get checks it last.
        image[rv5pwfile::kClosePos] = rv5pwfile::kMagic;
        // The whole image is handed over in one replace, so the lock, the 0600 mode and the
        // all-or-nothing replacement apply to every byte.
        return storePasswordFile(m_szPasswordFile, image, sizeof image);
    });
}

int RV5Password::getRV5password(char** password) {
    return agtTracedCall(TR_API, "getRV5password()", [&]() -> int {
        if (!m_bInitDone || gQrtApiObjP == nullptr) return RC_INTERNAL_ERROR;
        // Failing to open is reported as RC_NO_PASSWORD. The update request reads that code as
        // "nothing stored yet" rather than as damage.
        UniqueFd file(psOpen(m_szPasswordFile, 0));
        if (file.get() < 0) {
            AGT_TRACE(TR_API, "Unable to open file %s because %s\n", m_szPasswordFile, strerror(errno));
            return RC_NO_PASSWORD;
        }
        unsigned char image[rv5pwfile::kFileSize] = {};
        ssize_t got = psReadFull(file.get(), image, rv5pwfile::kHeaderSize);
        if (got != static_cast<ssize_t>(rv5pwfile::kHeaderSize)) {
            AGT_TRACE(TR_API, "Read %d bytes of %d for password file header because %s\n", int(got),
                      int(rv5pwfile::kHeaderSize), shortReadReason(got));
            // A read that returns 0 means the file is empty, which is treated like a missing file.
            // A partial header, or a negative result from a failed read, counts as damage.
            return got == 0 ? RC_NO_PASSWORD : RC_RV5_PW_FILE_DAMAGED;
        }
        // Each part is read into its own offset in image, so positions in image match positions in
        // the file.
        unsigned char* mark = image + rv5pwfile::kMarkPos;
        got = psReadFull(file.get(), mark, rv5pwfile::kMarkSize);
        if (got != static_cast<ssize_t>(rv5pwfile::kMarkSize) || mark[1] != rv5pwfile::kMark2 ||
            mark[2] != rv5pwfile::kMagic) {
            AGT_TRACE(TR_API, "Invalid password magic record value\n");
            return RC_RV5_PW_FILE_DAMAGED;
        }
        unsigned char* cipher = image + rv5pwfile::kCipherPos;
        got = psReadFull(file.get(), cipher, rv5pwfile::kCipherSize);
        // Traces the count even when it is short, before the length check below.
        AGT_TRACE(TR_API, "Read %d bytes \n", int(got));
        if (got != static_cast<ssize_t>(rv5pwfile::kCipherSize)) {
            AGT_TRACE(TR_API, "Password file length incorrect\n");
            return RC_RV5_PW_FILE_DAMAGED;
        }
        unsigned char* closing = image + rv5pwfile::kClosePos;
        // Only one byte past the cipher is read.
        got = psReadFull(file.get(), closing, 1);
        if (got != 1 || *closing != rv5pwfile::kMagic) {
            AGT_TRACE(TR_API, "Password file magic value  %X is ncorrect\n", unsigned(*closing));
            return RC_RV5_PW_FILE_DAMAGED;
        }
        // The previous deciphered text is wiped before each decrypt, so nothing from an earlier
        // read is left beside what this call writes.
        m_szPassword.wipe();
        DBaseApiStatus status;
        gQrtApiObjP->dqrtDecryptEx(&status, &m_keyHandle, reinterpret_cast<char*>(cipher), m_szPassword.text);
        // The last byte is forced to NUL, so the text always ends inside the buffer, even when the
        // deciphered bytes carry no terminator.
        m_szPassword.text[sizeof m_szPassword.text - 1] = '\0';
        *password = m_szPassword.text;
        return RC_OK;
    });
}
