// Engine library: its own process-wide objects, beside those of the framework
// (agent/processobjects.h: logClass, trcClass, gDBaseEriObjP, prefP, gQrtApiObjP, gKyvApiObjP,
// gKyvApiObjMasterP; agent/baseeri.h: KyvCleanUp). All are exported from libWyqKYV.
//
// finalRc, apiState: the outcome of the last wyqSetup (finalRc starts at -1, so every guarded
//   export refuses before a set-up); written only by wyqSetup on the engine's calling thread,
//   read by every export. wyqTerm leaves both as they were.
// nlsObjP: the message object set-up created (null before set-up and after wyqTerm).
// KyvApiStatusObj1 / KyvApiStatusObjP1: the status record of every call made on the master
//   mail object, at set-up and tear-down, on the engine's calling thread.
#pragma once

#include <cstdint>

#include "agent/baseapi.h"
#include "agent/processobjects.h"

struct nlsObject_t;

extern int32_t finalRc;
extern int32_t apiState;
extern nlsObject_t* nlsObjP;
extern DBaseApiStatus KyvApiStatusObj1;
extern DBaseApiStatus* KyvApiStatusObjP1;
