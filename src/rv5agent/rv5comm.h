// RV5 agent process: the request loop. RV5Comm reads one request at a time from the engine's
// channel, has the RV5 layer carry it out and answers with one response, until the term
// request, an error response or a failed send.
#pragma once

#include "rv5proto/rv5req.h"
#include "rv5agent/rv5api.h"

// RV5Comm keeps its state in static members (one connection per process); its objects carry
// no data. Used by one thread.
class RV5Comm {
public:
    // Sets m_rv5ReqObjP to the channel (not owned) and m_rv5ApiObjP to null.
    explicit RV5Comm(RV5ReqP* channel);
    // Only traces.
    ~RV5Comm();
    RV5Comm(const RV5Comm&) = delete;
    RV5Comm& operator=(const RV5Comm&) = delete;

    // Serves requests: init (1), archive log (2), backup (3), restore (4), roll-forward (5),
    // delete (6) and term (7) are answered with the response types 1, 2, 3, 4, 5, 7 and 6. A
    // request of types 2 to 6 before a successful init is answered with its own response type
    // and 419, and the loop goes on. A failed receive is answered with an error response (8)
    // carrying its code, an unknown request type with an error response carrying 419; both end
    // the loop, as do the term request and a failed send. Returns the code of the last send (0
    // when it succeeded).
    int run();

    // The handlers: each writes its return code and texts into the response and returns the
    // layer's code (which is not sent as such).
    // Creates, loads and attaches the layer (Setup, then Init); on success the response names
    // the agent's database. A second init after a successful one answers 0 and changes nothing.
    int Init(rv5InitReq_t* request, rv5ReqResp_t* response);
    int doArchiveLog(rv5ReqResp_t* response);
    int doBackup(rv5BackupReq_t* request, rv5ReqResp_t* response);
    int doRestore(rv5RestoreReq_t* request, rv5ReqResp_t* response);
    int doRollfoward(rv5RollforwardReq_t* request, rv5ReqResp_t* response);
    int doDelete(rv5DeleteReq_t* request, rv5ReqResp_t* response);
    // Detaches and deletes the layer when one was created (also after a failed init). Returns 0.
    int Term();

    static RV5ReqP* m_rv5ReqObjP;
    static RV5ApiDL* m_rv5ApiObjP;
    static int m_bInitDone;
};

// The program: checks its invocation, takes its pipes and trace options and serves the
// channel. argv is the engine's vector: program, caller check number, request-reading and
// response-writing descriptors, the engine's two pipe ends, and optionally "-tracefile=..."
// and "-traceflags=...". Returns the exit status: 1 for a wrong invocation, the trace start's
// code when the trace file cannot be started, else the code of the last response send.
int rv5AgentMain(int argc, char** argv);
