// Data mover: parallel runs, one thread each, judged in the order in which they end.
#include "datamover/pcms.h"

#include <cstdint>
#include <new>

#include "agent/agenttrace.h"
#include "agent/clog.h"
#include "agent/processobjects.h"
#include "agent/rcmessage.h"
#include "common/mem/pkmem.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"

namespace {

// The threads report here when their run has ended, so that the caller judges whichever run
// ends first. (The runtime's wait for "any" thread joins the first handle, which would leave
// a failure of a later run unnoticed for as long as the first run is busy.)
class EndNotices {
public:
    EndNotices() = default;
    ~EndNotices() {
        if (initRc_ == 0) pkDeleteCb(&event_);
        void* ended = ended_;
        agtFree(&ended, __FILE__, __LINE__);
    }
    EndNotices(const EndNotices&) = delete;
    EndNotices& operator=(const EndNotices&) = delete;

    // Room for capacity notices. 0, 102, or the event's initialisation code.
    int init(unsigned capacity) {
        ended_ = static_cast<unsigned*>(agtCalloc(__FILE__, __LINE__, capacity, sizeof(unsigned)));
        if (ended_ == nullptr) return RC_NO_MEMORY;
        initRc_ = pkInitCb(&event_, 0);
        return initRc_;
    }

    // Called by a run's thread as its last step.
    void post(unsigned position) {
        if (pkAcquireMutex(event_.mutexP) != 0) return;
        ended_[count_++] = position;
        event_.posted = 1;
        psSignalCondition(&event_.cond);
        pkReleaseMutex(event_.mutexP);
    }

    // Waits until a run not yet taken has ended; its position in *positionP. 0 or the
    // failing lock or wait's code.
    int wait(unsigned* positionP) {
        int rc = pkAcquireMutex(event_.mutexP);
        if (rc != 0) return rc;
        while (taken_ == count_ && rc == 0) {
            event_.posted = 0;
            rc = pkWaitCb(&event_);
        }
        if (rc == 0) *positionP = ended_[taken_++];
        pkReleaseMutex(event_.mutexP);
        return rc;
    }

private:
    conditionBundle event_{};
    int initRc_ = -1;
    unsigned* ended_ = nullptr;
    unsigned count_ = 0;  // guarded by the event's mutex
    unsigned taken_ = 0;
};

// One started run: the object and its position in the caller's array.
struct RunEntry {
    CPcm* pcm;
    uint32_t position;
};

// The argument of a run's thread; stays at its address until the thread is joined.
struct RunThreadArg {
    CPcm* pcm;
    unsigned position;
    EndNotices* notices;
};

void* runAndNotify(void* argP) {
    RunThreadArg* arg = static_cast<RunThreadArg*>(argP);
    void* exitValue = CPcm::runRUN(arg->pcm);
    arg->notices->post(arg->position);
    return exitValue;
}

int isSet(const int& cancelled) { return __atomic_load_n(&cancelled, __ATOMIC_SEQ_CST); }

// Writes the failed run's lines to the activity log: the message with its position and code,
// then its error text, or the catalog message for the code when it has none.
void logFailedRun(unsigned messageNumber, uint32_t position, int rc, const char* errorText) {
    if (logClass == nullptr) return;
    logClass->LogActivityLog(messageNumber, static_cast<unsigned>(position), rc);
    if (errorText != nullptr && errorText[0] != '\0') {
        logClass->LogActivityLog(errorText);
    } else {
        // An empty insert keeps a message that names a file or object well defined.
        logClass->LogActivityLog(static_cast<unsigned>(agentRcMessage(rc)), "");
    }
}

}  // namespace

int runPcmsAll(void* pcms, PcmAt_t at, unsigned numPcm, int& cancelled, char* errorText, unsigned errorTextLen,
               unsigned messageNumber) {
    AGT_TRACE(TR_PCM, "Enter RUNPcms, runs = %u, cancelled = %d\n", numPcm, isSet(cancelled));
    if (errorText != nullptr) errorText[0] = '\0';
    int firstFailure = 0;
    RunEntry* table = nullptr;
    thread_s* handles = nullptr;
    RunThreadArg* args = nullptr;
    EndNotices notices;
    unsigned started = 0;

    if (isSet(cancelled) == 0 && numPcm != 0) {
        table = static_cast<RunEntry*>(agtCalloc(__FILE__, __LINE__, numPcm, sizeof(RunEntry)));
        if (table == nullptr) {
            AGT_TRACE(TR_PCM, "RUNPcms: the run table cannot be allocated\n");
            firstFailure = RC_NO_MEMORY;
        }
        if (firstFailure == 0 && isSet(cancelled) == 0) {
            handles = new (std::nothrow) thread_s[numPcm];
            args = static_cast<RunThreadArg*>(agtCalloc(__FILE__, __LINE__, numPcm, sizeof(RunThreadArg)));
            if (handles == nullptr || args == nullptr || notices.init(numPcm) != 0) {
                AGT_TRACE(TR_PCM, "RUNPcms: the thread handles cannot be allocated\n");
                firstFailure = RC_NO_MEMORY;
            }
        }
    }
    if (firstFailure == 0 && handles != nullptr) {
        for (unsigned runIdx = 0; runIdx < numPcm && firstFailure == 0 && isSet(cancelled) == 0; ++runIdx) {
            CPcm* pcm = at(pcms, runIdx);
            args[started] = RunThreadArg{pcm, runIdx, &notices};
            const int createRc = pkThreadCreate(&handles[started], runAndNotify, &args[started]);
            if (createRc != 0) {
                AGT_TRACE(TR_PCM, "RUNPcms: the thread of run %u could not be created, rc = %d\n", runIdx, createRc);
                firstFailure = createRc;
            } else {
                table[started] = RunEntry{pcm, runIdx};
                started++;
            }
        }
    }
    if (firstFailure != 0) {
        for (unsigned startedIdx = 0; startedIdx < started; ++startedIdx) table[startedIdx].pcm->cancel();
    }

    // The still-running runs are always the first `remaining` entries.
    unsigned remaining = started;
    while (remaining != 0) {
        unsigned endedPosition = 0;
        int waitRc = notices.wait(&endedPosition);
        unsigned endedIdx = 0;
        while (waitRc == 0 && endedIdx < remaining && table[endedIdx].position != endedPosition) endedIdx++;
        if (waitRc == 0 && endedIdx == remaining) waitRc = RC_INTERNAL_ERROR;
        if (waitRc == 0) waitRc = psThreadWaitForThreads(&handles[endedIdx], 1);
        if (waitRc != 0) {
            AGT_TRACE(TR_PCM, "RUNPcms: the wait for a run failed, rc = %d\n", waitRc);
            if (firstFailure == 0) firstFailure = RC_INTERNAL_ERROR;
            for (unsigned runIdx = 0; runIdx < remaining; ++runIdx) table[runIdx].pcm->cancel();
            // The threads still use the notices: wait for each before they go.
            psThreadWaitForThreads(handles, remaining);
            break;
        }
        const unsigned lastIdx = remaining - 1;
        if (endedIdx != lastIdx) {
            const RunEntry entry = table[endedIdx];
            table[endedIdx] = table[lastIdx];
            table[lastIdx] = entry;
            const thread_s handle = handles[endedIdx];
            handles[endedIdx] = handles[lastIdx];
            handles[lastIdx] = handle;
        }
        const RunEntry ended = table[lastIdx];
        const int runRc = handles[lastIdx].status;
        if (runRc == 0 || runRc == RC_CANCELLED || runRc == RC_RUN_CANCELLED) {
            AGT_TRACE(TR_PCM, "RUNPcms: run %u ended, rc = %d\n", ended.position, runRc);
        } else {
            const char* runText = ended.pcm->m_ErrorMsgP;
            AGT_TRACE(TR_PCM, "RUNPcms: run %u failed, rc = %d, text = %s\n", ended.position, runRc,
                      getNullString(runText));
            logFailedRun(messageNumber, ended.position, runRc, runText);
            if (firstFailure == 0) {
                if (errorText != nullptr && runText != nullptr && runText[0] != '\0')
                    utCopy(errorText, static_cast<size_t>(errorTextLen) + 1, runText);
                firstFailure = runRc;
                for (unsigned runIdx = 0; runIdx < lastIdx; ++runIdx) table[runIdx].pcm->cancel();
            }
        }
        remaining = lastIdx;
    }

    for (unsigned startedIdx = 0; startedIdx < started; ++startedIdx) {
        if (psThreadRelease(&handles[startedIdx]) != 0) AGT_TRACE(TR_PCM, "RUNPcms: a thread could not be released\n");
    }
    delete[] handles;
    void* block = args;
    agtFree(&block, __FILE__, __LINE__);
    block = table;
    agtFree(&block, __FILE__, __LINE__);

    int rc = firstFailure;
    if (rc == 0 && started < numPcm) {
        rc = isSet(cancelled) == 1 ? RC_CANCELLED : RC_INTERNAL_ERROR;
        if (rc == RC_INTERNAL_ERROR) AGT_TRACE(TR_PCM, "RUNPcms: only %u of %u runs were started\n", started, numPcm);
    }
    AGT_TRACE(TR_PCM, "Exit RUNPcms, rc = %d\n", rc);
    return rc;
}
