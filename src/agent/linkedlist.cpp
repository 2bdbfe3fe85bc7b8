// Agent framework: out-of-line trace hooks of the list template.
#include "agent/linkedlist.h"

void linkedListTraceNoMemory() {}

bool linkedListSortTraceOn() { return false; }

void linkedListSortTrace(const char*, const char*) {}
