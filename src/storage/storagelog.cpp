// Storage-server client layer: a fallback definition of the process's activity-log pointer.
// The engine's set-up owns the real one; this weak definition only lets the layer (and its
// tests) link while no other definition is present, and yields to that definition.
#include "storage/storagelog.h"

__attribute__((weak)) CLog* logClass = nullptr;
