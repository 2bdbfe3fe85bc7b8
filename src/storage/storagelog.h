// Storage-server client layer: the process's activity log as this layer reaches it.
#pragma once

#include "agent/clog.h"

// The process's activity log (created by the engine's set-up; null before it and after its
// tear-down). Writers skip the log while it is null.
extern CLog* logClass;
