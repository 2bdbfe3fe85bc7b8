// Agent framework: base of every request object (set-up, details, clean-up), base of every
// query request (wildcard name match), and cancellation of the running request by signal.
#pragma once

#include <atomic>

#include "agent/processobjects.h"

// Longest name or pattern that isMatch accepts; longer ones never match.
constexpr int kEriMaxMatchLength = 1024;

// DBaseEri: base of every request object. A derived class fills in the three virtual
// operations; ProcessRequest runs them in a fixed order and keeps the first failure.
//
// Cancellation: the request reads and writes its cancel integer through the cancel pointer,
// which designates the object's own flag unless the caller supplied another integer (several
// requests and the data mover may share one). The integer is written from a signal handler
// and read from other threads; every access is a single atomic 32-bit load or store.
//
// The destructor is not virtual: a request is created and destroyed as its own class.
class DBaseEri {
public:
    // Cancel flag 0, cancel pointer at the own flag.
    DBaseEri();
    // Cancel flag 0; cancel pointer at cancelP when it is not null, else at the own flag.
    // The caller keeps cancelP alive for the life of the request.
    explicit DBaseEri(int* cancelP);
    ~DBaseEri();

    DBaseEri(const DBaseEri&) = delete;
    DBaseEri& operator=(const DBaseEri&) = delete;

    // Prepares the request (for example logs on). Returns 0 or a return code.
    virtual int SetupEnvironment() = 0;
    // Releases what SetupEnvironment prepared (for example logs off). Returns 0 or a code.
    virtual int CleanupEnvironment() = 0;
    // Does the request's work. Returns 0 or a return code.
    virtual int ProcessRequestDetails() = 0;

    // Runs set-up, details and clean-up. A failed set-up is returned at once and nothing else
    // runs; a failure of the details is returned after clean-up ran (clean-up's code is then
    // discarded); otherwise clean-up's code is returned.
    int ProcessRequest();

    // The text buffer that receives the catalog text of the request's failure, or null when
    // the derived class reports no text. The request owns it, or the caller did when it passed
    // its own buffer.
    char* GetMessageBuffer() const { return m_msgBufferP; }

    int* GetCancelPtr() const { return m_cancelP; }
    // Points the request at another cancel integer, which the caller keeps alive.
    void SetCancelPtr(int* cancelP) { m_cancelP = cancelP; }
    void ResetCancelPtr() { m_cancelP = &m_cancelFlag; }
    // Stores 1 / 0 in the cancel integer. Safe in a signal handler. Return 0.
    int SetCancel();
    int ResetCancel();
    // The cancel integer's value (1 = cancelled).
    int GetCancelStatus() const;

    // 1 makes the anchored comparisons of isMatch ignore case; process-wide, unguarded.
    static void SetUseCaseInSensitiveCompares(int value) { m_bUseCaseInSensitiveCompares = value; }
    static int GetUseCaseInSensitiveCompares() { return m_bUseCaseInSensitiveCompares; }

protected:
    int m_cancelFlag;
    int* m_cancelP;
    // Set by a derived class that reports its failure text (see GetMessageBuffer).
    char* m_msgBufferP;
    // Second text for derived classes (the storage queries collect the unknown names there).
    char* m_notFoundTextP;

    static int m_bUseCaseInSensitiveCompares;
};

// DBaseQueryEri: base of every query request; adds the wildcard name match. A "*" in a
// pattern stands for any run of characters.
class DBaseQueryEri : public DBaseEri {
public:
    DBaseQueryEri() = default;
    explicit DBaseQueryEri(int* cancelP) : DBaseEri(cancelP) {}

    // 1 when name matches pattern, else 0. A pattern that is empty or made only of "*"
    // matches every name. A name or pattern longer than kEriMaxMatchLength never matches
    // (a trace line says so). Thread-safe.
    int isMatch(const char* name, const char* pattern);
    // 1 when filespec matches wildcardSpecP, else 0; an empty or "*"-only pattern other
    // than "*" itself, or a null one, matches nothing.
    int isMatch(const char* filespec);

protected:
    // The pattern of the one-argument isMatch, set by the derived class; not owned.
    char* wildcardSpecP = nullptr;
};

// gDBaseEriObjP, the request that is running now: agent/processobjects.h.

// The routine last handed to InitInterruptHandler; recorded and passed along with each
// cancellation, never called here. Written and read atomically (__atomic builtins): several
// threads install the handler.
extern void (*KyvCleanUp)(int);

// Sets the cancel flag of the published request, if any; does not call cleanUp. Returns 0.
// Safe in a signal handler.
int eriCancelRequest(void (*cleanUp)(int));

// Signal handler: SIGINT and SIGQUIT cancel the published request; every other signal
// (SIGPIPE, SIGUSR1) is ignored.
extern "C" void unxInterruptHandler(int signalNumber);

// Installs unxInterruptHandler for SIGINT, SIGQUIT, SIGPIPE and SIGUSR1 (no restart, all
// four blocked while it runs) and records cleanUp in KyvCleanUp. Returns 0.
int InitInterruptHandler(void (*cleanUp)(int));
