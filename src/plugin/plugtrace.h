// Trace of the plug-in library: lines go through the runtime trace under the plug-in's own
// flag KYV (switched on by the trace flag SERVICE of the initialisation record).
#pragma once

#include "common/ut/trace.h"

extern TrFlag TR_KYV;
extern const TrClass PluginClassTable[];

#define PLUG_TRACE(...)                                          \
    do {                                                         \
        if (TR_KYV) trPrintf("unx/kyvplug1", __LINE__, __VA_ARGS__); \
    } while (0)
