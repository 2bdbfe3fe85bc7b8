// The trace object's lock, shared by the trace writers and the trace diagnostics. One
// recursive lock serves for the object's state and for each write to a wrapping trace file,
// so a segment switch inside a write (which closes and begins a file) never takes two locks
// in opposite orders.
#pragma once

#include <mutex>

std::recursive_mutex& traceLock();
