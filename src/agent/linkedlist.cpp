// Agent framework: out-of-line trace hooks of the list template.
#include "agent/linkedlist.h"

bool linkedListTraceOn() { return false; }

void linkedListTraceEnds(bool, const char*, const void*, const void*) {}

void linkedListTraceNoMemory() {}

bool linkedListSortTraceOn() { return false; }

void linkedListSortTrace(const char*, const char*) {}
