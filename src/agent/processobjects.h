// Agent framework: the process-wide objects, declared in one place. Each is defined once, in
// the source file named below; a test that needs one sets it (or creates what it points to)
// itself and clears it again.
//
// Who creates each, when, and which threads may use it:
//
// logClass (agent/clog.cpp): the activity log. Created by the engine's set-up after the
//   preferences are read, named, pruned; deleted at its tear-down. Null before and after:
//   writers skip the log while it is null. Any thread may write through it (its own mutex
//   serialises writes and pruning); set and cleared only on the engine's calling thread while
//   no request runs.
//
// trcClass (agent/optsupport.cpp): the agent trace front end. Created by the engine's set-up,
//   or by a program that traces, before the command line is parsed (TRACEPARSER and TRACEFLags
//   need it); deleted at tear-down. Any thread may trace through it; begin, reset and file-name
//   changes are serialised by the trace object itself.
//
// gDBaseEriObjP (agent/baseeri.cpp): the request that runs now, or null. Written only by the
//   engine's request functions (set before ProcessRequest, cleared after it), one request at a
//   time; read without a lock by the signal handler, hence atomic.
//
// prefP (agent/preferences.cpp): the preferences object. Created by the engine's set-up after
//   the option defaults and before the command-line parse; deleted at tear-down. Used on the
//   engine's calling thread only, one request at a time.
//
// gQrtApiObjP (storage/qrtapi.cpp): the storage client library's wrapper. Created, loaded
//   (Setup) and set up (Init) by the engine's set-up; ended, unloaded and deleted at tear-down;
//   null before and after. Set up and torn down on the engine's calling thread while no request
//   runs; between the two, any request thread and data-mover thread calls its wrappers, each
//   with its own status and session.
//
// gKyvApiObjP, gKyvApiObjMasterP (mail layer, src/mailapi): the mail-server library's wrapper
//   of the calling thread's work and the process's master wrapper that loaded the library.
//   Created by the engine's set-up, deleted at tear-down; see the mail layer's header for the
//   threads that may use each.
//
// The root-only setting (common/unx/rootonly.h: pkSetRootOnlyRun, pkRootOnlyRun): whether the
//   process works only with what root alone may change. Set by the engine's set-up for a run
//   that stays root's, cleared at its tear-down; read by any thread where a name is resolved.
//
// The runtime's own process-wide objects are reached through their functions, not through
// pointers: the message object (getNlsGlobalObjectHandle, nls.h), the runtime trace object
// (trace.h) and the static log files (errorLogFile and its siblings, logfile.h).
#pragma once

#include <atomic>

class CLog;
class WYQCTrace;
class DBaseEri;
class agtPreferences;
class DQrtApiDL;
class DKyvApi;

extern CLog* logClass;
extern WYQCTrace* trcClass;
extern std::atomic<DBaseEri*> gDBaseEriObjP;
extern agtPreferences* prefP;
extern DQrtApiDL* gQrtApiObjP;
extern DKyvApi* gKyvApiObjP;
extern DKyvApi* gKyvApiObjMasterP;
