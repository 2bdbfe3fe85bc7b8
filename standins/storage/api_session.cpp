// Stand-in storage server (libApiKV): environment set-up, sessions and passwords, options and
// session information, message texts, the activity log, file spaces, object updates, access
// rules, and the key and cipher calls.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace kvs {

namespace {

// Process-wide state shared by every call. All of its fields are read and written under `mutex`.
struct Global {
    std::mutex mutex;
    bool setUp = false;
    // Set by qrtSetUp and used by logons that pass no options file.
    std::string optionsPath;
    // Why the options file of the last call that answered QRT_RC_OPTIONS could not be used:
    // the text of that code names the file.
    std::string optionsFailure;
    // Why the store could not be opened at the last logon, while no later logon opened one: the
    // text of QRT_RC_CATALOG names the store folder and the system's reason.
    std::string storeFailure;
    // Sessions are held by shared_ptr, so a call that found one keeps a valid object even while
    // qrtTerminate or qrtCleanUp removes it from the map.
    std::map<uint32_t, std::shared_ptr<Session>> sessions;
    // Starts at 1, and logon skips 0 when the counter wraps, so 0 never names a session.
    uint32_t nextHandle = 1;
};

Global& global() {
    // Created on first use under the function-local static rule.
    static Global* instance = new Global();  // never destroyed: calls may race with unload
    return *instance;
}

struct MessageText {
    int code;
    char severity;
    const char* text;
};

// messageFor searches this table linearly, so a code listed twice would only ever show its first
// text.
const MessageText kMessages[] = {
    {QRT_RC_OK, 'I', "The operation completed successfully."},
    {QRT_RC_NO_MATCH, 'E', "No object matches the query, name or object id."},
    {QRT_RC_ABORTED_BY_CLIENT, 'I', "The transaction was ended by the client's abort vote."},
    {QRT_RC_PASSWORD_EXPIRED, 'E', "The password of the node has expired; a new password is required."},
    {QRT_RC_FINISHED, 'I', "No more data: the query or the object has been delivered completely."},
    {QRT_RC_FS_NOT_KNOWN, 'E', "The file space is not known to the server."},
    {QRT_RC_AUTH_FAILURE, 'E', "Authentication failed: the node name or password is wrong or missing."},
    {QRT_RC_OBJECT_GREW, 'E', "The object grew during compression; send it again without compression."},
    {QRT_RC_WILL_ABORT, 'E', "The server will abort the current transaction."},
    {QRT_RC_PASSWORD_REJECTED, 'E', "The password was rejected by the server."},
    {QRT_RC_NODE_REJECTED, 'E', "The node was rejected by the server."},
    {QRT_RC_EXCLUDED, 'E', "The object is excluded by the include/exclude rules."},
    {QRT_RC_FS_ALREADY_REGISTERED, 'W', "The file space is already registered."},
    {QRT_RC_MORE_DATA, 'I', "More data follows."},
    {QRT_RC_CHECK_REASON_CODE, 'E', "The transaction was not committed; the reason code tells why."},
    {QRT_RC_COMM_FAILURE, 'S', "Communication with the server failed; the session cannot be used."},
    {QRT_RC_CONNECTION_LOST, 'S', "The server ended the session."},
    {QRT_RC_INVALID_HANDLE, 'E', "The session handle is not valid."},
    {QRT_RC_WRONG_STATE, 'E', "The call is out of sequence for the state of the session."},
    {QRT_RC_INVALID_PARM, 'E', "A parameter or structure version is not valid."},
    {QRT_RC_INVALID_NAME, 'E', "An object or file-space name is empty, too long or not terminated."},
    {QRT_RC_OBJ_NOT_FOUND, 'E', "No object with this object id exists for the node."},
    {QRT_RC_STORE_IO, 'S', "The data files of the store could not be read or written."},
    {QRT_RC_CATALOG, 'S', "The catalog of the store failed, or there is no store in the store folder."},
    {QRT_RC_NO_MEMORY, 'S', "The server is out of memory."},
    {QRT_RC_NOT_SET_UP, 'E', "The storage client environment has not been set up."},
    {QRT_RC_GET_LIST_TOO_LONG, 'E', "The get list holds more than 200 object ids."},
    {QRT_RC_NOT_IN_GET_LIST, 'E', "The object is not the next one of the get list."},
    {QRT_RC_TXN_OBJ_LIMIT, 'E', "The transaction holds more objects than the server allows."},
    {QRT_RC_NO_MESSAGE, 'E', "There is no message text for the code."},
    {QRT_RC_OPTIONS, 'E', "The options file cannot be read or holds a bad line."},
    {QRT_RC_DATA_DAMAGED, 'S', "The stored data of the object is damaged: its data file is missing, of another size than recorded, or fails its checksum."},
};

// Keeps why the options file could not be used, for the text of QRT_RC_OPTIONS.
int optionsRefused(int rc, const std::string& why) {
    // Returns rc so that callers can pass the options code straight back to their own caller.
    std::lock_guard<std::mutex> lock(global().mutex);
    global().optionsFailure = why;
    return rc;
}

// Keeps why the store of a logon could not be opened ("" when it was), for the text of
// QRT_RC_CATALOG.
void storeOpened(const std::string& why) {
    // Every logon calls this right after opening the store, so a successful open clears a reason
    // kept from an earlier failed one.
    std::lock_guard<std::mutex> lock(global().mutex);
    global().storeFailure = why;
}

// Why a call of the session `handle` answered code, when the session keeps it ("" otherwise):
// for QRT_RC_STORE_IO the file of the store that failed and the system's reason, for
// QRT_RC_CATALOG that its store may only be read, once a write was refused. Never waits for a
// call that another thread makes on the session meanwhile (its text is then the general one).
std::string sessionRefusal(uint32_t handle, int code) {
    // Only these two codes, with a nonzero handle, look at the session at all.
    if (handle == 0 || (code != QRT_RC_STORE_IO && code != QRT_RC_CATALOG)) return std::string();
    std::shared_ptr<Session> session;
    if (findSession(handle, &session) != 0) return std::string();
    // try_to_lock means a message request never blocks behind a call that is running on the same
    // session.
    std::unique_lock<std::mutex> lock(session->mutex, std::try_to_lock);
    if (!lock.owns_lock() || session->closed) return std::string();
    if (code == QRT_RC_STORE_IO) return session->storeIoFailure;
    // The read-only reason is given only after the store has refused a write.
    return session->store && session->store->writeRefused() ? session->store->readOnly() : std::string();
}

// Formats the text of a code ("KVS0137E Authentication failed: ..."); false when unknown. The
// text of QRT_RC_OPTIONS says what was wrong with which file, once a call answered it; the text
// of QRT_RC_CATALOG names the store folder and the reason when a logon could not open it. A
// session's own reason (sessionRefusal) comes before both.
bool messageFor(int code, std::string* text, const std::string& sessionWhy = std::string()) {
    for (const MessageText& msg : kMessages) {
        if (msg.code != code) continue;
        std::string body = msg.text;
        if (!sessionWhy.empty()) {
            // A session's own reason replaces the table text completely.
            body = sessionWhy + ".";
        } else if (code == QRT_RC_OPTIONS) {
            // The shared reason is read under the global mutex, because other threads may set it
            // meanwhile.
            std::lock_guard<std::mutex> lock(global().mutex);
            if (!global().optionsFailure.empty()) body = global().optionsFailure + ".";
        } else if (code == QRT_RC_CATALOG) {
            std::lock_guard<std::mutex> lock(global().mutex);
            if (!global().storeFailure.empty()) body = global().storeFailure + ".";
        }
        char buffer[QRT_MSG_TEXT_SIZE];
        // A negative code is formatted as "KVS-" and three digits, so -1 with severity E gives
        // "KVS-001E". Code 137 gives "KVS0137E". snprintf truncates the text to fit
        // QRT_MSG_TEXT_SIZE.
        if (code < 0)
            snprintf(buffer, sizeof buffer, "KVS-%03d%c %s", -code, msg.severity, body.c_str());
        else
            snprintf(buffer, sizeof buffer, "KVS%04d%c %s", code, msg.severity, body.c_str());
        *text = buffer;
        return true;
    }
    return false;
}

// The options file of the process: the one of qrtSetUp, else QRTI_CONFIG, else qrt.opt in QRTI_DIR.
std::string processOptionsPath() {
    std::lock_guard<std::mutex> lock(global().mutex);
    return global().optionsPath;
}

// dsmiDir is the folder part of the options path. For example, "/etc/kv/qrt.opt" gives "/etc/kv",
// and a path without a slash gives ".".
void fillOptions(const Options& options, optStruct* out) {
    memset(out, 0, sizeof *out);
    size_t slash = options.path.rfind('/');
    copyText(out->dsmiDir, sizeof out->dsmiDir,
             slash == std::string::npos ? std::string(".") : options.path.substr(0, slash));
    copyText(out->dsmiConfig, sizeof out->dsmiConfig, options.path);
    copyText(out->serverName, sizeof out->serverName, options.serverName);
    copyText(out->serverAddress, sizeof out->serverAddress, options.serverAddress);
    copyText(out->nodeName, sizeof out->nodeName, options.nodeName);
    out->compression = options.compression ? 1 : 0;
    out->compressalways = options.compressAlways ? 1 : 0;
    out->passwordAccess = options.passwordAccess;
    copyText(out->passwordDir, sizeof out->passwordDir, options.passwordDir);
}

// Parses the leading decimal digits, moves `text` past them and past one dot, and truncates the
// result to 16 bits. For example, "6.1" yields 6 and leaves text at "1".
uint16_t versionPart(const char*& text) {
    unsigned long value = strtoul(text, const_cast<char**>(&text), 10);
    if (*text == '.') ++text;
    return static_cast<uint16_t>(value);
}

// The library version: 5.5.0.0, or QRT_STANDIN_VERSION ("V.R.L[.S]") to test older ones.
void libraryVersion(uint16_t parts[4]) {
    parts[0] = 5;
    parts[1] = 5;
    parts[2] = 0;
    parts[3] = 0;
    const char* setting = getenv("QRT_STANDIN_VERSION");
    if (!setting || !*setting) return;
    // The loop stops when the text runs out, so any parts not parsed keep their defaults. For
    // example, "4" gives 4.5.0.0.
    for (int idx = 0; idx < 4 && *setting; ++idx) parts[idx] = versionPart(setting);
}

bool textOk(const char* text, size_t maxLen) {
    // A null text passes. Otherwise boundedLength, searching maxLen+1 bytes, must not fail, which
    // limits the text to maxLen characters.
    return text == nullptr || boundedLength(text, maxLen + 1) >= 0;
}

std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

// The client's token file of a generated password: named by a hash of the node name, so no
// caller's text becomes part of a path.
std::string tokenPath(const Session& s) {
    // Uses the first 16 hex characters of the SHA-256 of the session's node name.
    return s.options.passwordDir + "/" + sha256Hex(s.node).substr(0, 16) + ".kvpw";
}

std::string readToken(const Session& s) {
    // O_NOFOLLOW keeps the open from following a link at the token's name.
    int fd = openRegular(tokenPath(s), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return std::string();
    char buffer[128];
    // A single read of at most 128 bytes. A file that is missing or empty gives "", which is then
    // passed to checkToken.
    ssize_t got = read(fd, buffer, sizeof buffer);
    close(fd);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
}

// With PASSWORDACCESS GENERATE, a logon or change with a password leaves a fresh token in the
// password folder (0600, written under a temporary name and renamed into place), so later
// logons need no password. The temporary file is made new (O_EXCL): nothing that stands at its
// name, a link planted there included, is followed or written. The token replaces the kept one
// only once the store took it (a store this process may only read keeps the earlier one, which
// then still works). Failures only lose the convenience: the password still works.
void refreshToken(Session& s) {
    // Tokens are written only with PASSWORDACCESS GENERATE, that is, passwordAccess 1.
    if (s.options.passwordAccess != 1) return;
    std::string token = randomToken();
    std::string path = tokenPath(s);
    // The temporary name carries the process id, so two processes do not collide on the same
    // temporary file.
    std::string temp = path + ".tmp" + std::to_string(getpid());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    bool written = write(fd, token.data(), token.size()) == static_cast<ssize_t>(token.size());
    // The steps run in order: write, close, store the token, then rename. A failure at any step
    // removes the temporary file, and the earlier token file stays in place.
    if (close(fd) != 0 || !written || s.store->setToken(s.node, token) != 0 || rename(temp.c_str(), path.c_str()) != 0)
        unlink(temp.c_str());
}

// Starts a session: checks node and password against the store, changes the password when a
// new one is given. Returns 0, 52 (with a session whose password must change), 137, or a code.
int16_t logon(uint32_t* handle, const char* node, const char* password, const char* newPassword,
              const char* configFile, qrtInitExOut_t* out, bool injectExpired) {
    if (!handle) return QRT_RC_INVALID_PARM;
    *handle = 0;
    if (!textOk(node, QRT_MAX_NODE_LENGTH) || !textOk(password, QRT_MAX_PASSWORD_LENGTH) ||
        !textOk(newPassword, QRT_MAX_PASSWORD_LENGTH) || !textOk(configFile, QRT_PATH_SIZE - 1))
        return QRT_RC_INVALID_PARM;
    std::string optionsPath = textOf(configFile);
    {
        std::lock_guard<std::mutex> lock(global().mutex);
        if (!global().setUp) return QRT_RC_NOT_SET_UP;
        // A configFile given to the call overrides the process options path.
        if (optionsPath.empty()) optionsPath = global().optionsPath;
    }
    auto session = std::make_shared<Session>();
    std::string error;
    // Each session reads and keeps its own Options, so later edits to the file affect only new
    // logons.
    int rc = readOptions(optionsPath, &session->options, &error);
    if (rc != 0) return static_cast<int16_t>(optionsRefused(rc, error));
    // The node is uppercased. An empty node falls back to the nodeName from the options, and if
    // that is empty too the logon answers 137.
    session->node = upper(textOf(node));
    if (session->node.empty()) session->node = session->options.nodeName;
    if (session->node.empty()) return QRT_RC_AUTH_FAILURE;
    Store* store = nullptr;
    std::string why;
    rc = Store::open(session->options.storeDir, false, &store, &why);
    // Called before the code is checked, so that both a failure reason and a successful open,
    // which clears it, are recorded.
    storeOpened(why);
    if (rc != 0) return static_cast<int16_t>(rc);
    session->store.reset(store);
    // With no password and PASSWORDACCESS GENERATE, the logon checks the kept token instead of a
    // password.
    bool byToken = textOf(password).empty() && session->options.passwordAccess == 1;
    rc = byToken ? store->checkToken(session->node, readToken(*session))
                 : store->checkPassword(session->node, textOf(password));
    // An injected expiry turns a successful check into code 52, so that the change path below is
    // exercised.
    if (rc == 0 && injectExpired) rc = QRT_RC_PASSWORD_EXPIRED;
    // When the password has expired and a new one is given, the code of the change replaces 52; on
    // success the session starts without the flag.
    if (rc == QRT_RC_PASSWORD_EXPIRED && newPassword && *newPassword) {
        // The session start record may carry the new password: change it at once.
        rc = store->setPassword(session->node, newPassword, false);
    } else if (rc == 0 && newPassword && *newPassword) {
        rc = store->setPassword(session->node, newPassword, false);
    }
    // Code 52 is not an error here: the session is created but flagged, and SessionCall then
    // refuses most calls on it.
    if (rc != 0 && rc != QRT_RC_PASSWORD_EXPIRED) {
        // A new password that a store this process may only read refused: its text says why.
        if (rc == QRT_RC_CATALOG && store->writeRefused()) storeOpened(store->readOnly());
        return static_cast<int16_t>(rc);
    }
    session->passwordExpired = rc == QRT_RC_PASSWORD_EXPIRED;
    // A fresh token is written after a logon by password, or after any logon that changed the
    // password. A plain token logon keeps the current token.
    if (rc == 0 && (!byToken || (newPassword && *newPassword))) refreshToken(*session);
    {
        std::lock_guard<std::mutex> lock(global().mutex);
        Global& g = global();
        uint32_t newHandle = g.nextHandle++;
        // When the counter wraps to 0, the next value is taken, so 0 stays free to mean "no
        // session".
        if (newHandle == 0) newHandle = g.nextHandle++;
        session->handle = newHandle;
        g.sessions[newHandle] = session;
        *handle = newHandle;
    }
    if (out) {
        // The caller's stVersion is kept while every other field of `out` is zeroed.
        uint16_t version = out->stVersion;
        memset(out, 0, sizeof *out);
        out->stVersion = version;
        copyText(out->serverName, sizeof out->serverName, session->options.serverName);
        out->serverVer = 5;
        out->serverRel = 5;
    }
    // At this point rc is either 0 or 52.
    return static_cast<int16_t>(rc);
}

void closeSession(Session& s) {
    // An open transaction or send is aborted before the store is released.
    if (s.inTxn || s.sending) abortTxn(s);
    endGet(s);
    s.inQuery = false;
    s.results.clear();
    // Marks the session closed so that a call still holding its shared_ptr answers INVALID_HANDLE
    // through SessionCall.
    s.closed = true;
    s.store.reset();
}

}  // namespace

// Copies the shared_ptr out under the global mutex; the session's own lock is taken later by
// SessionCall.
int findSession(uint32_t handle, std::shared_ptr<Session>* out) {
    std::lock_guard<std::mutex> lock(global().mutex);
    if (!global().setUp) return QRT_RC_NOT_SET_UP;
    auto found = global().sessions.find(handle);
    if (found == global().sessions.end()) return QRT_RC_INVALID_HANDLE;
    *out = found->second;
    return 0;
}

SessionCall::SessionCall(uint32_t handle, bool allowExpired) {
    rc_ = findSession(handle, &session_);
    if (rc_ != 0) return;
    // The session mutex stays held for the life of the SessionCall, so calls on one session run
    // one at a time.
    lock_ = std::unique_lock<std::mutex>(session_->mutex);
    if (session_->closed) rc_ = QRT_RC_INVALID_HANDLE;
    else if (session_->passwordExpired && !allowExpired) rc_ = QRT_RC_PASSWORD_EXPIRED;
}

// The file space must be non-empty. hl and ll may be empty, but each of the three must end within
// its array.
bool validName(const S_qrtObjName* name) {
    if (!name) return false;
    int fsLen = boundedLength(name->fs, sizeof name->fs);
    return fsLen > 0 && boundedLength(name->hl, sizeof name->hl) >= 0 &&
           boundedLength(name->ll, sizeof name->ll) >= 0;
}

}  // namespace kvs

using namespace kvs;

// ---- environment -------------------------------------------------------------------------

KV_EXPORT int16_t qrtSetUp(int mode, S_envSetUp* env) {
    (void)mode;
    KV_FAULT(EP_SetUp);
    // env may be null. When it is given, it must have stVersion of at least 1 and a dsmiConfig
    // that ends within its array.
    if (env && (env->stVersion < 1 || boundedLength(env->dsmiConfig, sizeof env->dsmiConfig) < 0))
        return QRT_RC_INVALID_PARM;
    std::lock_guard<std::mutex> lock(global().mutex);
    Global& g = global();
    // A repeated set-up answers 0 without rereading env, the environment variables or the fault
    // list.
    if (g.setUp) return 0;
    // The options path is chosen in this order: env->dsmiConfig, then QRTI_CONFIG, then qrt.opt in
    // QRTI_DIR, and otherwise it stays empty.
    std::string path = env ? std::string(env->dsmiConfig) : std::string();
    if (path.empty()) path = textOf(getenv("QRTI_CONFIG"));
    if (path.empty()) {
        const char* dir = getenv("QRTI_DIR");
        if (dir && *dir) path = std::string(dir) + "/qrt.opt";
    }
    std::string bad;
    // A bad fault entry is printed to stderr, and the environment stays not set up.
    if (!loadFaults(getenv("QRT_STANDIN_FAULTS"), &bad)) {
        fprintf(stderr, "libApiKV stand-in: bad QRT_STANDIN_FAULTS entry \"%s\"\n", bad.c_str());
        return QRT_RC_INVALID_PARM;
    }
    g.optionsPath = path;
    g.setUp = true;
    return 0;
}

KV_EXPORT int16_t qrtCleanUp(int mode) {
    (void)mode;
    KV_FAULT(EP_CleanUp);
    std::map<uint32_t, std::shared_ptr<Session>> sessions;
    {
        std::lock_guard<std::mutex> lock(global().mutex);
        // The sessions are taken out of the map under the global lock. Each one is then closed
        // under its own lock, so the global mutex is never held while waiting for a running call.
        sessions.swap(global().sessions);
        global().setUp = false;
    }
    for (auto& entry : sessions) {
        std::lock_guard<std::mutex> lock(entry.second->mutex);
        closeSession(*entry.second);
    }
    return 0;
}

KV_EXPORT void qrtQueryApiVersion(qrtApiVersion* version) {
    countCall(EP_QueryApiVersion);
    if (!version) return;
    uint16_t parts[4];
    libraryVersion(parts);
    // The sub-level parsed from QRT_STANDIN_VERSION is dropped here; only qrtQueryApiVersionEx
    // reports it.
    version->version = parts[0];
    version->release = parts[1];
    version->level = parts[2];
}

KV_EXPORT void qrtQueryApiVersionEx(qrtApiVersionEx* version) {
    countCall(EP_QueryApiVersionEx);
    if (!version) return;
    uint16_t parts[4];
    libraryVersion(parts);
    version->stVersion = QRT_APIVERSIONEX_VERSION;
    version->version = parts[0];
    version->release = parts[1];
    version->level = parts[2];
    version->subLevel = parts[3];
}

// ---- sessions ----------------------------------------------------------------------------

KV_EXPORT int16_t qrtInitEx(uint32_t* handle, qrtInitExIn_t* in, qrtInitExOut_t* out) {
    int16_t faultCode = 0;
    uint16_t faultReason = 0;
    bool injected = faultDue(EP_InitEx, &faultCode, &faultReason);
    // An injected code other than 52 is returned at once. An injected 52 is passed on to logon as
    // injectExpired instead.
    if (injected && faultCode != QRT_RC_PASSWORD_EXPIRED) {
        if (handle) *handle = 0;
        return faultCode;
    }
    if (!in) return QRT_RC_INVALID_PARM;
    return logon(handle, in->clientNodeNameP, in->clientPasswordP, in->newPasswordP, in->configfile,
                 out, injected);
}

KV_EXPORT int16_t qrtInit(uint32_t* handle, qrtApiVersion* apiVersion, char* clientNode,
                          char* clientOwner, char* clientPassword, char* applicationType,
                          char* configFile, char* options) {
    (void)apiVersion;
    (void)clientOwner;
    (void)applicationType;
    (void)options;
    KV_FAULT(EP_Init);
    // The API version, owner, application type and option string are ignored, and no new password
    // can be given here.
    return logon(handle, clientNode, clientPassword, nullptr, configFile, nullptr, false);
}

KV_EXPORT int16_t qrtTerminate(uint32_t handle) {
    KV_FAULT(EP_Terminate);
    std::shared_ptr<Session> session;
    {
        std::lock_guard<std::mutex> lock(global().mutex);
        auto found = global().sessions.find(handle);
        if (found == global().sessions.end()) return QRT_RC_INVALID_HANDLE;
        session = found->second;
        // Removed from the map first, so new calls on the handle answer INVALID_HANDLE at once.
        global().sessions.erase(found);
    }
    // Waits for any running call on the session to finish before closing it.
    std::lock_guard<std::mutex> lock(session->mutex);
    closeSession(*session);
    return 0;
}

KV_EXPORT int16_t qrtChangePW(uint32_t handle, char* oldPassword, char* newPassword) {
    KV_FAULT(EP_ChangePW);
    // allowExpired lets an expired session change its password.
    SessionCall call(handle, true);
    if (call.rc()) return static_cast<int16_t>(call.rc());
    // The old password may be null. The new one must be non-empty and at most
    // QRT_MAX_PASSWORD_LENGTH characters.
    if (!textOk(oldPassword, QRT_MAX_PASSWORD_LENGTH) || !newPassword ||
        boundedLength(newPassword, QRT_MAX_PASSWORD_LENGTH + 1) <= 0)
        return QRT_RC_INVALID_PARM;
    Session& s = call.s();
    bool byToken = textOf(oldPassword).empty() && s.options.passwordAccess == 1;
    int rc = byToken ? s.store->checkToken(s.node, readToken(s)) : s.store->checkPassword(s.node, textOf(oldPassword));
    // An expired old password still passes the check, since this is the way out of that state.
    if (rc != 0 && rc != QRT_RC_PASSWORD_EXPIRED) return static_cast<int16_t>(rc);
    rc = s.store->setPassword(s.node, newPassword, false);
    if (rc == 0) {
        // Clearing the flag lets the session's other calls work again.
        s.passwordExpired = false;
        refreshToken(s);
    }
    return static_cast<int16_t>(rc);
}

KV_EXPORT int16_t qrtQuerySessInfo(uint32_t handle, ApiSessInfo* info) {
    KV_FAULT(EP_QuerySessInfo);
    SessionCall call(handle, true);
    if (call.rc()) return static_cast<int16_t>(call.rc());
    if (!info) return QRT_RC_INVALID_PARM;
    Session& s = call.s();
    const Options& opt = s.options;
    memset(info, 0, sizeof *info);
    info->stVersion = QRT_SESSINFO_VERSION;
    copyText(info->serverHost, sizeof info->serverHost, "localhost");
    // Host, port, server type and level are fixed values, not read from the options.
    info->serverPort = 1500;
    toQrtDate(now(), &info->serverDate);
    copyText(info->serverType, sizeof info->serverType, "STANDIN/Linux");
    info->serverVer = 5;
    info->serverRel = 5;
    copyText(info->nodeType, sizeof info->nodeType, "API");
    info->fsdelim = '/';
    info->hldelim = '/';
    info->compression = opt.compression ? 1 : 0;
    info->archDel = 1;
    info->backDel = 1;
    // Taken from the options value in KiB.
    info->maxBytesPerTxn = opt.txnByteLimitKiB;
    info->maxObjPerTxn = opt.txnObjMax;
    copyText(info->id, sizeof info->id, s.node);
    copyText(info->configfile, sizeof info->configfile, opt.path);
    copyText(info->domainName, sizeof info->domainName, "STANDARD");
    copyText(info->policyName, sizeof info->policyName, "STANDARD");
    copyText(info->dfltMCName, sizeof info->dfltMCName, opt.defaultMc);
    info->backRetention = 30;
    info->archRetention = 365;
    copyText(info->adsmServerName, sizeof info->adsmServerName, opt.serverName);
    return 0;
}

KV_EXPORT int16_t qrtQueryCliOptions(optStruct* options) {
    KV_FAULT(EP_QueryCliOptions);
    if (!options) return QRT_RC_INVALID_PARM;
    Options parsed;
    std::string error;
    // Rereads the process options file on every call rather than using a copy kept in memory.
    int rc = readOptions(processOptionsPath(), &parsed, &error);
    if (rc != 0) {
        // On failure the caller's struct is zeroed, so no fields from a half-read file are left in
        // it.
        memset(options, 0, sizeof *options);
        return static_cast<int16_t>(optionsRefused(rc, error));
    }
    fillOptions(parsed, options);
    return 0;
}

KV_EXPORT int16_t qrtQuerySessOptions(uint32_t handle, optStruct* options) {
    KV_FAULT(EP_QuerySessOptions);
    SessionCall call(handle, true);
    if (call.rc()) return static_cast<int16_t>(call.rc());
    if (!options) return QRT_RC_INVALID_PARM;
    fillOptions(call.s().options, options);
    return 0;
}

// ---- message texts -----------------------------------------------------------------------

KV_EXPORT int16_t qrtRCMsg(uint32_t handle, int16_t code, char* message) {
    KV_FAULT(EP_RCMsg);
    // message must hold QRT_MSG_TEXT_SIZE bytes, because copyText is given that size.
    if (!message) return QRT_RC_INVALID_PARM;
    std::string text;
    // A handle of 0, or one that names no session, gives the general text.
    if (!messageFor(code, &text, sessionRefusal(handle, code))) {
        message[0] = '\0';
        return QRT_RC_NO_MESSAGE;
    }
    copyText(message, QRT_MSG_TEXT_SIZE, text);
    return 0;
}

KV_EXPORT int16_t qrtRCMsgEx(qrtRCMsgIn_t* in, qrtRCMsgOut_t* out) {
    KV_FAULT(EP_RCMsgEx);
    // The buffer must exist and have a nonzero size, because the unknown-code path writes its
    // first byte.
    if (!in || !out || !out->msgBuffer || out->msgBufferSize == 0) return QRT_RC_INVALID_PARM;
    std::string text;
    if (!messageFor(in->code, &text, sessionRefusal(in->dsmHandle, in->code))) {
        out->msgBuffer[0] = '\0';
        out->msgLength = 0;
        return QRT_RC_NO_MESSAGE;
    }
    copyText(out->msgBuffer, out->msgBufferSize, text);
    // msgLength is the length of the formatted text, not the size of the buffer.
    out->msgLength = static_cast<uint32_t>(text.size());
    return 0;
}

// ---- activity log ------------------------------------------------------------------------

KV_EXPORT int16_t qrtLogEventEx(uint32_t handle, qrtLogExIn_t* in, qrtLogExOut_t* out) {
    KV_FAULT(EP_LogEventEx);
    SessionCall call(handle);
    if (call.rc()) return static_cast<int16_t>(call.rc());
    if (!in || !in->message) return QRT_RC_INVALID_PARM;
    char appMsgId[sizeof in->appMsgID + 1];
    // appMsgID need not be terminated, so it is copied into a buffer one byte larger and
    // terminated there.
    memcpy(appMsgId, in->appMsgID, sizeof in->appMsgID);
    appMsgId[sizeof in->appMsgID] = '\0';
    // At most 65536 bytes of the message are logged.
    size_t length = strnlen(in->message, 65536);
    std::string text(in->message, length);
    if (out) out->stVersion = 0;
    return static_cast<int16_t>(
        call.s().store->addEvent(call.s().node, in->severity, appMsgId, in->logType, text));
}

// ---- file spaces -------------------------------------------------------------------------

KV_EXPORT int16_t qrtRegisterFS(uint32_t handle, S_regFSData* fs) {
    KV_FAULT(EP_RegisterFS);
    SessionCall call(handle);
    if (call.rc()) return static_cast<int16_t>(call.rc());
    if (!fs || fs->stVersion < 1 || !fs->fsName || !fs->fsType) return QRT_RC_INVALID_PARM;
    // The name must be non-empty. The type's limit leaves room for QRT_FS_TYPE_PREFIX, which is
    // added in front of it before storing.
    int nameLen = boundedLength(fs->fsName, QRT_MAX_FSNAME_LENGTH + 1);
    int typeLen = boundedLength(fs->fsType, QRT_MAX_FSTYPE_LENGTH + 1 - strlen(QRT_FS_TYPE_PREFIX));
    if (nameLen <= 0 || typeLen < 0) return QRT_RC_INVALID_NAME;
    Session& s = call.s();
    Stmt insert(s.store->db(),
                "INSERT OR IGNORE INTO filespaces(node, name, type, attr, occupancy, capacity) "
                "VALUES(?,?,?,?,?,?)");
    insert.bind(1, s.node);
    insert.bind(2, std::string(fs->fsName));
    insert.bind(3, std::string(QRT_FS_TYPE_PREFIX) + fs->fsType);
    insert.bindBlob(4, &fs->fsAttr, sizeof fs->fsAttr);
    insert.bind(5, static_cast<int64_t>(from64(fs->occupancy)));
    insert.bind(6, static_cast<int64_t>(from64(fs->capacity)));
    if (insert.step() != SQLITE_DONE) return QRT_RC_CATALOG;
    // OR IGNORE inserts nothing for a name the node has already registered, and sqlite3_changes
    // then reports 0.
    return sqlite3_changes(s.store->db()) == 1 ? 0 : QRT_RC_FS_ALREADY_REGISTERED;
}

KV_EXPORT int16_t qrtUpdateFS(uint32_t handle, char* fsName, S_qrtFSUpd* update, uint32_t action) {
    KV_FAULT(EP_UpdateFS);
    SessionCall call(handle);
    if (call.rc()) return static_cast<int16_t>(call.rc());
    const uint32_t known = QRT_FSUPD_OCCUPANCY | QRT_FSUPD_CAPACITY | QRT_FSUPD_BACKSTARTDATE |
                           QRT_FSUPD_BACKCOMPLETEDATE;
    // The action must set at least one flag, and no flag outside `known`.
    if (!fsName || !update || action == 0 || (action & ~known) != 0) return QRT_RC_INVALID_PARM;
    if (boundedLength(fsName, QRT_MAX_FSNAME_LENGTH + 1) <= 0) return QRT_RC_INVALID_NAME;
    Session& s = call.s();
    int64_t stamp = now();
    // The SQL tests bits 2, 4, 8 and 16 of ?1 for occupancy, capacity, backup start and backup
    // completion. Both dates get the same current time.
    Stmt set(s.store->db(),
             "UPDATE filespaces SET "
             "occupancy = CASE WHEN ?1 & 2 THEN ?2 ELSE occupancy END, "
             "capacity = CASE WHEN ?1 & 4 THEN ?3 ELSE capacity END, "
             "back_start = CASE WHEN ?1 & 8 THEN ?4 ELSE back_start END, "
             "back_complete = CASE WHEN ?1 & 16 THEN ?4 ELSE back_complete END "
             "WHERE node=?5 AND name=?6");
    set.bind(1, int64_t(action));
    set.bind(2, static_cast<int64_t>(from64(update->occupancy)));
    set.bind(3, static_cast<int64_t>(from64(update->capacity)));
    set.bind(4, stamp);
    set.bind(5, s.node);
    set.bind(6, std::string(fsName));
    if (set.step() != SQLITE_DONE) return QRT_RC_CATALOG;
    // No updated row means the node has no file space with that name.
    return sqlite3_changes(s.store->db()) == 1 ? 0 : QRT_RC_FS_NOT_KNOWN;
}

KV_EXPORT int16_t qrtDeleteFS(uint32_t handle, char* fsName, unsigned char repository) {
    (void)repository;
    KV_FAULT(EP_DeleteFS);
    SessionCall call(handle);
    if (call.rc()) return static_cast<int16_t>(call.rc());
    if (!fsName || boundedLength(fsName, QRT_MAX_FSNAME_LENGTH + 1) <= 0) return QRT_RC_INVALID_NAME;
    Session& s = call.s();
    // Refused during a transaction, because the delete runs in its own write transaction.
    if (s.inTxn) return QRT_RC_WRONG_STATE;
    Store& store = *s.store;
    if (store.beginWrite() != 0) return QRT_RC_CATALOG;
    // Object ids are collected first so their data files can be removed once the catalog change is
    // committed.
    std::vector<uint64_t> ids;
    {
        Stmt select(store.db(), "SELECT id FROM objects WHERE node=? AND fs=?");
        select.bind(1, s.node);
        select.bind(2, std::string(fsName));
        while (select.step() == SQLITE_ROW) ids.push_back(static_cast<uint64_t>(select.colInt(0)));
    }
    Stmt objects(store.db(), "DELETE FROM objects WHERE node=? AND fs=?");
    objects.bind(1, s.node);
    objects.bind(2, std::string(fsName));
    Stmt space(store.db(), "DELETE FROM filespaces WHERE node=? AND name=?");
    space.bind(1, s.node);
    space.bind(2, std::string(fsName));
    if (objects.step() != SQLITE_DONE || space.step() != SQLITE_DONE) {
        store.rollback();
        return QRT_RC_CATALOG;
    }
    // sqlite3_changes counts the last statement, the file-space delete. An unknown name rolls back
    // the object delete as well.
    bool known = sqlite3_changes(store.db()) == 1;
    if (!known) {
        store.rollback();
        return QRT_RC_FS_NOT_KNOWN;
    }
    if (store.commit() != 0) {
        store.rollback();
        return QRT_RC_CATALOG;
    }
    // Data files are removed only after the commit, and a failed unlink does not change the
    // result.
    for (uint64_t id : ids) unlink(store.dataPath(id).c_str());
    return 0;
}

// ---- management classes and object updates ----------------------------------------------

KV_EXPORT int16_t qrtBindMC(uint32_t handle, S_qrtObjName* objName, qrtSendType sendType,
                            mcBindKey* key) {
    (void)sendType;
    KV_FAULT_DOOM(EP_BindMC);
    SessionCall call(handle);
    if (call.rc()) return static_cast<int16_t>(call.rc());
    if (!key) return QRT_RC_INVALID_PARM;
    if (!validName(objName)) return QRT_RC_INVALID_NAME;
    const MgmtClass* mc = nullptr;
    // An object name that no class binds answers EXCLUDED.
    if (!bindClass(call.s().options, fullName(objName->fs, objName->hl, objName->ll), &mc))
        return QRT_RC_EXCLUDED;
    // The caller's stVersion is kept while every other field of the key is zeroed.
    uint16_t version = key->stVersion;
    memset(key, 0, sizeof *key);
    key->stVersion = version;
    copyText(key->mcName, sizeof key->mcName, mc->name);
    // There is a backup copy group only when the class has a destination; the archive group always
    // exists.
    key->backup_cg_exists = mc->destination.empty() ? 0 : 1;
    key->archive_cg_exists = 1;
    copyText(key->backup_copy_dest, sizeof key->backup_copy_dest, mc->destination);
    copyText(key->archive_copy_dest, sizeof key->archive_copy_dest, "ARCHIVEPOOL");
    return 0;
}

KV_EXPORT int16_t qrtUpdateObj(uint32_t handle, qrtSendType sendType, void* sendBuff,
                               S_qrtObjName* objName, ObjAttr* attr, uint32_t action) {
    (void)sendBuff;
    KV_FAULT(EP_UpdateObj);
    SessionCall call(handle);
    if (call.rc()) return static_cast<int16_t>(call.rc());
    const uint32_t known = QRT_UPDATE_OWNER | QRT_UPDATE_OBJINFO | QRT_UPDATE_MC;
    if (!attr || action == 0 || (action & ~known) != 0) return QRT_RC_INVALID_PARM;
    if (!validName(objName)) return QRT_RC_INVALID_NAME;
    Session& s = call.s();
    // The version the update is for: the name's open group leader while its group is being
    // written (the group's close rebinds it before it becomes the active version), else the
    // active version.
    std::string owner, mc, objInfo;
    if (action & QRT_UPDATE_OWNER) {
        if (boundedLength(attr->owner, sizeof attr->owner) < 0) return QRT_RC_INVALID_PARM;
        owner = attr->owner;
    }
    if (action & QRT_UPDATE_OBJINFO) {
        // objInfo may hold at most 255 bytes, and must not be null when its length is nonzero.
        if (attr->objInfoLength > 255 || (attr->objInfoLength && !attr->objInfo)) return QRT_RC_INVALID_PARM;
        objInfo.assign(attr->objInfo ? attr->objInfo : "", attr->objInfoLength);
    }
    if (action & QRT_UPDATE_MC) {
        if (!attr->mcNameP || boundedLength(attr->mcNameP, QRT_MAX_MC_NAME_LENGTH + 1) < 0)
            return QRT_RC_INVALID_PARM;
        // The class must be configured, and the class's own name is stored rather than the
        // caller's text.
        const MgmtClass* found = findClass(s.options, attr->mcNameP);
        if (!found) return QRT_RC_INVALID_PARM;
        mc = found->name;
    }
    // The SQL tests bits 1, 2 and 4 of ?1 for owner, objinfo and management class.
    Stmt set(s.store->db(),
             "UPDATE objects SET owner = CASE WHEN ?1 & 1 THEN ?2 ELSE owner END, "
             "objinfo = CASE WHEN ?1 & 2 THEN ?3 ELSE objinfo END, "
             "mc = CASE WHEN ?1 & 4 THEN ?4 ELSE mc END "
             "WHERE node=?5 AND repository=?6 AND fs=?7 AND hl=?8 AND ll=?9 AND CASE WHEN EXISTS("
             "SELECT 1 FROM objects WHERE node=?5 AND repository=?6 AND fs=?7 AND hl=?8 AND ll=?9"
             " AND is_leader=1 AND group_open=1) THEN is_leader=1 AND group_open=1 ELSE active=1 END");
    set.bind(1, int64_t(action));
    set.bind(2, owner);
    set.bindBlob(3, objInfo.data(), static_cast<int>(objInfo.size()));
    set.bind(4, mc);
    set.bind(5, s.node);
    // The archive send types address repository 0; every other type addresses repository 1.
    set.bind(6, int64_t(sendType == QRT_SEND_ARCHIVE || sendType == QRT_SEND_ARCHIVE_MOUNTWAIT ? 0 : 1));
    set.bind(7, std::string(objName->fs));
    set.bind(8, std::string(objName->hl));
    set.bind(9, std::string(objName->ll));
    if (set.step() != SQLITE_DONE) return QRT_RC_CATALOG;
    // Updating any matched row counts as success; no match at all answers NO_MATCH.
    return sqlite3_changes(s.store->db()) > 0 ? 0 : QRT_RC_NO_MATCH;
}

#ifndef QRT_STANDIN_OMIT_ENTRY_POINT
KV_EXPORT int16_t qrtRenameObj(qrtRenameIn_t* in, qrtRenameOut_t* out) {
    KV_FAULT(EP_RenameObj);
    if (!in) return QRT_RC_INVALID_PARM;
    // The session handle comes from inside `in`, so `in` must be checked for null before it is
    // used.
    SessionCall call(in->dsmHandle);
    if (call.rc()) return static_cast<int16_t>(call.rc());
    if (boundedLength(in->newHl, sizeof in->newHl) < 0 || boundedLength(in->newLl, sizeof in->newLl) < 0)
        return QRT_RC_INVALID_NAME;
    Session& s = call.s();
    Stmt set(s.store->db(), "UPDATE objects SET hl=?, ll=? WHERE node=? AND id=? AND repository=?");
    set.bind(1, std::string(in->newHl));
    set.bind(2, std::string(in->newLl));
    set.bind(3, s.node);
    set.bind(4, static_cast<int64_t>(from64(in->objId)));
    // A repository of 0 in `in` selects catalog repository 1, and any other value selects 0.
    set.bind(5, int64_t(in->repository == 0 ? 1 : 0));
    if (set.step() != SQLITE_DONE) return QRT_RC_CATALOG;
    // out is versioned even when no row matched.
    if (out) out->stVersion = 1;
    return sqlite3_changes(s.store->db()) == 1 ? 0 : QRT_RC_NO_MATCH;
}

#endif

// ---- access rules ------------------------------------------------------------------------

KV_EXPORT int16_t qrtSetAccess(uint32_t handle, qrtAccessType accessType, S_qrtObjName* objName,
                               char* node, char* owner) {
    KV_FAULT(EP_SetAccess);
    SessionCall call(handle);
    if (call.rc()) return static_cast<int16_t>(call.rc());
    if (!validName(objName)) return QRT_RC_INVALID_NAME;
    // The target node must be non-empty. The owner may be null or empty.
    if (!node || boundedLength(node, QRT_MAX_NODE_LENGTH + 1) <= 0 || !textOk(owner, QRT_MAX_OWNER_LENGTH))
        return QRT_RC_INVALID_PARM;
    Session& s = call.s();
    Stmt insert(s.store->db(),
                "INSERT INTO access_rules(node, type, fs, hl, ll, to_node, to_owner) "
                "VALUES(?,?,?,?,?,?,?)");
    insert.bind(1, s.node);
    insert.bind(2, int64_t(accessType));
    insert.bind(3, std::string(objName->fs));
    insert.bind(4, std::string(objName->hl));
    insert.bind(5, std::string(objName->ll));
    // The target node is uppercased, in the same way logon uppercases node names.
    insert.bind(6, upper(node));
    insert.bind(7, textOf(owner));
    return insert.step() == SQLITE_DONE ? 0 : QRT_RC_CATALOG;
}

KV_EXPORT int16_t qrtDeleteAccess(uint32_t handle, uint32_t ruleNumber) {
    KV_FAULT(EP_DeleteAccess);
    SessionCall call(handle);
    if (call.rc()) return static_cast<int16_t>(call.rc());
    Session& s = call.s();
    // Only rules of the session's own node can be deleted.
    Stmt remove(s.store->db(), "DELETE FROM access_rules WHERE node=? AND id=?");
    remove.bind(1, s.node);
    remove.bind(2, int64_t(ruleNumber));
    if (remove.step() != SQLITE_DONE) return QRT_RC_CATALOG;
    return sqlite3_changes(s.store->db()) == 1 ? 0 : QRT_RC_NO_MATCH;
}

KV_EXPORT int16_t qrtQueryAccess(uint32_t handle, qryRespAccessData** rules, uint16_t* count) {
    KV_FAULT(EP_QueryAccess);
    SessionCall call(handle);
    if (call.rc()) return static_cast<int16_t>(call.rc());
    if (!rules || !count) return QRT_RC_INVALID_PARM;
    Session& s = call.s();
    // Cleared on each call, which invalidates the array pointer handed out by the previous call.
    s.accessRules.clear();
    Stmt select(s.store->db(),
                "SELECT id, type, fs, hl, ll, to_node, to_owner FROM access_rules WHERE node=? "
                "ORDER BY id LIMIT 65535");
    select.bind(1, s.node);
    while (select.step() == SQLITE_ROW) {
        qryRespAccessData rule;
        memset(&rule, 0, sizeof rule);
        rule.stVersion = 1;
        rule.ruleNumber = static_cast<uint32_t>(select.colInt(0));
        rule.accessType = static_cast<uint32_t>(select.colInt(1));
        copyText(rule.objName.fs, sizeof rule.objName.fs, select.colText(2));
        copyText(rule.objName.hl, sizeof rule.objName.hl, select.colText(3));
        copyText(rule.objName.ll, sizeof rule.objName.ll, select.colText(4));
        copyText(rule.node, sizeof rule.node, select.colText(5));
        copyText(rule.owner, sizeof rule.owner, select.colText(6));
        s.accessRules.push_back(rule);
    }
    // The array belongs to the session; it stays valid until the next call of this function
    // on the session or the session's end.
    *rules = s.accessRules.empty() ? nullptr : s.accessRules.data();
    *count = static_cast<uint16_t>(s.accessRules.size());
    return 0;
}

// ---- key and cipher ----------------------------------------------------------------------
// A deterministic keyed transform, not a cipher: the key handle is a hash of the key text, and
// the same key text always gives the same handle, in any process. Texts of up to 64 characters
// become 64 bytes; the output of qrtDecryptEx must hold 65 bytes.

namespace {
// Every ciphertext block is this many bytes long.
const size_t kCipherBytes = 64;

// Fills the stream from a shift-xor generator, taking the top byte of the state for each output
// byte. A zero key would keep the state at zero, so a fixed nonzero seed is used instead.
void keyStream(unsigned int key, unsigned char stream[kCipherBytes]) {
    uint32_t state = key ? key : 0x9e3779b9u;
    for (size_t idx = 0; idx < kCipherBytes; ++idx) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        stream[idx] = static_cast<unsigned char>(state >> 24);
    }
}
}  // namespace

KV_EXPORT void qrtCreateDesKeyEx(unsigned int* keyHandle, char* keyText) {
    countCall(EP_CreateDesKeyEx);
    if (!keyHandle) return;
    // A multiply-xor hash over the key text's bytes. A null text hashes like an empty one and
    // yields the starting value.
    uint32_t hash = 2166136261u;
    for (const char* ch = keyText ? keyText : ""; *ch; ++ch) {
        hash ^= static_cast<unsigned char>(*ch);
        hash *= 16777619u;
    }
    *keyHandle = hash;
}

KV_EXPORT void qrtEncryptEx(unsigned int* keyHandle, char* input, char* output) {
    countCall(EP_EncryptEx);
    if (!keyHandle || !input || !output) return;
    unsigned char stream[kCipherBytes];
    keyStream(*keyHandle, stream);
    // Input beyond 64 characters is ignored. Shorter input is padded with zero bytes that are
    // transformed too, so all 64 output bytes are written and no terminator is added.
    size_t length = strnlen(input, kCipherBytes);
    for (size_t idx = 0; idx < kCipherBytes; ++idx) {
        unsigned char plain = idx < length ? static_cast<unsigned char>(input[idx]) : 0;
        output[idx] = static_cast<char>(plain ^ stream[idx]);
    }
}

KV_EXPORT void qrtDecryptEx(unsigned int* keyHandle, char* input, char* output) {
    countCall(EP_DecryptEx);
    if (!keyHandle || !input || !output) return;
    unsigned char stream[kCipherBytes];
    keyStream(*keyHandle, stream);
    size_t idx = 0;
    for (; idx < kCipherBytes; ++idx) {
        char plain = static_cast<char>(static_cast<unsigned char>(input[idx]) ^ stream[idx]);
        // Decryption stops at the first zero plain byte. For example, a 5-character text comes
        // back as 5 characters, because byte 5 was encrypted padding.
        if (plain == '\0') break;
        output[idx] = plain;
    }
    // After a full 64 bytes the terminator is written at index 64.
    output[idx] = '\0';
}
