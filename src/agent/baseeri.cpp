// Agent framework: request base, query base with the wildcard name match, and the signal
// handler that cancels the running request.
#include "agent/baseeri.h"

#include <signal.h>
#include <strings.h>

#include <cstring>

#include "agent/agenttrace.h"

int DBaseEri::m_bUseCaseInSensitiveCompares = 0;

std::atomic<DBaseEri*> gDBaseEriObjP{nullptr};
void (*KyvCleanUp)(int) = nullptr;

DBaseEri::DBaseEri() : DBaseEri(nullptr) {}

DBaseEri::DBaseEri(int* cancelP)
    : m_cancelFlag(0), m_cancelP(cancelP ? cancelP : &m_cancelFlag), m_msgBufferP(nullptr),
      m_notFoundTextP(nullptr) {
    AGT_TRACE(TR_ERI, "Enter/Exit DBaseEri::DBaseEri, cancelP = %p\n", static_cast<void*>(m_cancelP));
}

DBaseEri::~DBaseEri() { AGT_TRACE(TR_ERI, "Enter/Exit DBaseEri::~DBaseEri\n"); }

int DBaseEri::ProcessRequest() {
    AGT_TRACE(TR_ERI, "Enter DBaseEri::ProcessRequest\n");
    int rc = SetupEnvironment();
    if (rc != 0) {
        AGT_TRACE(TR_ERI, "Exit DBaseEri::ProcessRequest, SetupEnvironment rc = %d\n", rc);
        return rc;
    }
    rc = ProcessRequestDetails();
    if (rc != 0) {
        int cleanupRc = CleanupEnvironment();
        AGT_TRACE(TR_ERI, "Exit DBaseEri::ProcessRequest, rc = %d (clean-up rc %d not returned)\n",
                  rc, cleanupRc);
        return rc;
    }
    rc = CleanupEnvironment();
    AGT_TRACE(TR_ERI, "Exit DBaseEri::ProcessRequest, rc = %d\n", rc);
    return rc;
}

// The cancel integer is touched from a signal handler and from other threads: single atomic
// 32-bit loads and stores on the plain int keep the callers' int* interface.
int DBaseEri::SetCancel() {
    __atomic_store_n(m_cancelP, 1, __ATOMIC_SEQ_CST);
    return 0;
}

int DBaseEri::ResetCancel() {
    __atomic_store_n(m_cancelP, 0, __ATOMIC_SEQ_CST);
    return 0;
}

int DBaseEri::GetCancelStatus() const { return __atomic_load_n(m_cancelP, __ATOMIC_SEQ_CST); }

namespace {

// One piece of a pattern: a maximal run of characters without "*".
struct Piece {
    const char* start;
    size_t length;
};

bool equalPrefix(const char* text, const Piece& piece, bool ignoreCase) {
    return ignoreCase ? strncasecmp(text, piece.start, piece.length) == 0
                      : std::memcmp(text, piece.start, piece.length) == 0;
}

// Case-sensitive search of piece in text[from..]; returns the position after it, or -1.
long findAfter(const char* text, size_t textLength, size_t from, const Piece& piece) {
    for (size_t pos = from; pos + piece.length <= textLength; pos++) {
        if (std::memcmp(text + pos, piece.start, piece.length) == 0)
            return static_cast<long>(pos + piece.length);
    }
    return -1;
}

// The match of both isMatch forms; emptyPatternMatches is the answer for a pattern with no
// piece at all.
int matchPattern(const char* name, const char* pattern, bool emptyPatternMatches) {
    size_t nameLength = std::strlen(name);
    size_t patternLength = std::strlen(pattern);
    if (nameLength > static_cast<size_t>(kEriMaxMatchLength) ||
        patternLength > static_cast<size_t>(kEriMaxMatchLength)) {
        AGT_TRACE(TR_ERI, "Name or pattern longer than %d characters: no match\n", kEriMaxMatchLength);
        return 0;
    }
    if (std::strcmp(pattern, "*") == 0) return 1;

    Piece pieces[kEriMaxMatchLength / 2 + 1];
    size_t pieceCount = 0;
    for (size_t pos = 0; pos < patternLength;) {
        if (pattern[pos] == '*') {
            pos++;
            continue;
        }
        size_t end = pos;
        while (end < patternLength && pattern[end] != '*') end++;
        pieces[pieceCount++] = Piece{pattern + pos, end - pos};
        pos = end;
    }
    if (pieceCount == 0) {
        if (!emptyPatternMatches) AGT_TRACE(TR_ERI, "Error strtok() returned NULL pointer\n");
        return emptyPatternMatches ? 1 : 0;
    }

    bool ignoreCase = DBaseEri::GetUseCaseInSensitiveCompares() == 1;
    if (pieces[0].length == patternLength) {
        if (nameLength == patternLength && equalPrefix(name, pieces[0], ignoreCase)) return 1;
        AGT_TRACE(TR_ERI, "there is no wildcard and the strings do not compare\n");
        return 0;
    }

    bool anchored = pattern[0] != '*';
    bool lastIsSuffix = pattern[patternLength - 1] != '*';
    size_t cursor = 0;
    for (size_t pieceIdx = 0; pieceIdx < pieceCount; pieceIdx++) {
        const Piece& piece = pieces[pieceIdx];
        if (pieceIdx == 0 && anchored) {
            if (nameLength < piece.length || !equalPrefix(name, piece, ignoreCase)) return 0;
            cursor = piece.length;
        } else if (pieceIdx == pieceCount - 1 && lastIsSuffix) {
            // The last piece is matched at the name's end and may overlap earlier pieces.
            if (nameLength < piece.length ||
                !equalPrefix(name + nameLength - piece.length, piece, ignoreCase))
                return 0;
        } else {
            long after = findAfter(name, nameLength, cursor, piece);
            if (after < 0) return 0;
            cursor = static_cast<size_t>(after);
        }
    }
    return 1;
}

}  // namespace

int DBaseQueryEri::isMatch(const char* name, const char* pattern) {
    AGT_TRACE(TR_ERI, "Enter DBaseQueryEri::isMatch\n  string  : %s\n  pattern : %s\n",
              name ? name : getNullString(name), pattern ? pattern : getNullString(pattern));
    int match = (name && pattern) ? matchPattern(name, pattern, true) : 0;
    AGT_TRACE(TR_ERI, "Exit DBaseQueryEri::isMatch, match = %d\n", match);
    return match;
}

int DBaseQueryEri::isMatch(const char* filespec) {
    AGT_TRACE(TR_ERI, "Enter DBaseQueryEri::isMatch\n  filespec     : %s\n  wildcardSpec : %s\n",
              filespec ? filespec : getNullString(filespec), wildcardSpecP ? wildcardSpecP : getNullString(wildcardSpecP));
    int match = (filespec && wildcardSpecP) ? matchPattern(filespec, wildcardSpecP, false) : 0;
    AGT_TRACE(TR_ERI, "Exit DBaseQueryEri::isMatch, match = %d\n", match);
    return match;
}

// Runs inside the signal handler: no trace, no lock, no allocation.
int eriCancelRequest(void (*)(int)) {
    DBaseEri* request = gDBaseEriObjP.load();
    if (request != nullptr) request->SetCancel();
    return 0;
}

extern "C" void unxInterruptHandler(int signalNumber) {
    if (signalNumber == SIGINT || signalNumber == SIGQUIT) eriCancelRequest(__atomic_load_n(&KyvCleanUp, __ATOMIC_RELAXED));
}

int InitInterruptHandler(void (*cleanUp)(int)) {
    AGT_TRACE(TR_ERI, "Enter InitInterruptHandler\n");
    // Every thread that starts the mail runtime installs the handler: the routine is one
    // atomic value.
    __atomic_store_n(&KyvCleanUp, cleanUp, __ATOMIC_SEQ_CST);
    static const int kSignals[] = {SIGINT, SIGQUIT, SIGPIPE, SIGUSR1};
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = unxInterruptHandler;
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kSignals) sigaddset(&action.sa_mask, signalNumber);
    for (int signalNumber : kSignals) sigaction(signalNumber, &action, nullptr);
    AGT_TRACE(TR_ERI, "Exit InitInterruptHandler, rc = 0\n");
    return 0;
}
