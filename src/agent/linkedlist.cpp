// Agent framework: out-of-line trace hooks of the list template.
#include "agent/linkedlist.h"

#include "agent/agenttrace.h"

// Returns whether the TR_LINKEDLIST trace flag is set; TraceScope checks this before each entry or
// exit line.
bool linkedListTraceOn() { return TR_LINKEDLIST != 0; }

// Prints "Enter" or "Exit" from entry, with the list's head and tail as pointers.
void linkedListTraceEnds(bool entry, const char* operation, const void* head, const void* tail) {
    AGT_TRACE(TR_LINKEDLIST, "%s CLinkedList::%s, head = %p, tail = %p\n", entry ? "Enter" : "Exit", operation,
              head, tail);
}

void linkedListTraceNoMemory() { AGT_TRACE(TR_LINKEDLIST, "Insufficent memory, NEW() failed.\n"); }

bool linkedListSortTraceOn() { return TR_SORTLINKEDLIST != 0; }

// A heading is printed as given and carries its own newline; a key goes on its own indented line.
void linkedListSortTrace(const char* heading, const char* key) {
    if (heading != nullptr)
        AGT_TRACE(TR_SORTLINKEDLIST, "%s", heading);
    else
        AGT_TRACE(TR_SORTLINKEDLIST, "  %s\n", key ? key : getNullString(key));
}
