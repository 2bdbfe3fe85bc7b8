// The plug-in's session table and the owner of its trace (see plugtable.h).

#include "plugin/plugtable.h"

#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "common/ut/shownname.h"
#include "common/ut/trace.h"
#include "common/ut/traceguard.h"
#include "piadapter/pisessions.h"
#include "plugin/plugmessage.h"
#include "plugin/plugtrace.h"
#include "pihost.h"

TrFlag TR_KYV;
const TrClass PluginClassTable[] = {
    {"KYV", &TR_KYV, 0},
    {nullptr, nullptr, 0},
};

piKyvUNXThreadGlobal* UNXThreadGlobalP = nullptr;

namespace {

// The trace belongs to one session at a time. The trace object is process-wide: each init ends
// the trace an earlier session began (its file closed, its flags off) before it begins its own,
// or none, and the end of the session that began it (its term, or its failed init) ends it.
// gTraceMutex guards the owner and the trace's begin and end against another session's term on
// another thread.
std::mutex gTraceMutex;
const piKyvUNXThreadGlobal* gTraceSession = nullptr;

// Ends the plug-in's trace. The caller holds gTraceMutex.
void endTraceLocked() {
    TR_KYV = 0;
    trClose(1);
    gTraceSession = nullptr;
}

}  // namespace

piKyvUNXThreadGlobal* newSession(const char* traceFlags) {
    piKyvUNXThreadGlobal* session = new (std::nothrow) piKyvUNXThreadGlobal();
    if (session == nullptr || piKyvglobalObjP == nullptr) {
        delete session;
        return nullptr;
    }
    {
        // Nothing of an earlier session's trace is this session's.
        std::lock_guard<std::mutex> hold(gTraceMutex);
        endTraceLocked();
        if (strstr(traceFlags, "SERVICE") != nullptr) trEnable("KYV", 1, PluginClassTable, nullptr);
        gTraceSession = session;
    }
    session->sock = -1;
    session->slot = piKyvglobalObjP->addElement(session);
    return session;
}

piKyvUNXThreadGlobal* findSession(uint32_t handle) {
    if (piKyvglobalObjP == nullptr) return nullptr;
    return static_cast<piKyvUNXThreadGlobal*>(piKyvglobalObjP->getElement(static_cast<int>(handle)));
}

void releaseSession(piKyvUNXThreadGlobal* session) {
    if (session == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(gTraceMutex);
        if (gTraceSession == session) endTraceLocked();
    }
    if (session->sock >= 0) close(session->sock);
    if (piKyvglobalObjP != nullptr && session->slot >= 0) piKyvglobalObjP->removeElement(session->slot);
    free(session->buffer);
    if (UNXThreadGlobalP == session) UNXThreadGlobalP = nullptr;
    delete session;
}

int beginTrace(const std::string& traceFile, uid_t uid, gid_t gid, char* msgBuffer) {
    if (traceFile.empty()) return 0;
    const char* name = traceFile.c_str();
    std::lock_guard<std::mutex> hold(gTraceMutex);
    trGuardFiles(uid);
    if (trBegin(name, 1) != 0) {
        // A link on the way is not followed: the session runs without the plug-in's trace, as
        // with any trace file that cannot be opened.
        const int error = trOpenError();
        if (error == EPERM) {
            tellHost(msgBuffer, "The trace file %s exists and may be changed by a user other than root and %d.\n",
                     ShownName(name).text, static_cast<int>(uid));
            return PIKYV_RC_TEMP_FILE;
        }
        if (error == EMLINK) {
            tellHost(msgBuffer, "The trace file %s exists and has more than one name.\n", ShownName(name).text);
            return PIKYV_RC_TEMP_FILE;
        }
        return 0;  // no trace, as with any trace file that cannot be opened
    }
    int error = 0;
    if (trHandOverMadeFile(uid, gid, &error) < 0)
        PLUG_TRACE("Unable to hand over the trace file %s: %s\n", name, strerror(error));
    return 0;
}
