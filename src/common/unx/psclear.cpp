// The screen clear of the terminal functions, from the system's terminal descriptions. In a file
// of its own: only the programs that clear a screen need the terminal-description library, and
// its header's many capability macros stay out of the other sources.
#include <unistd.h>

#include <cstdio>

#include "common/unx/psenv.h"
#include "common/ut/trace.h"

// Last: their macros ("lines", "columns", "move", "timeout", ...) would rename words of the
// headers above.
#include <curses.h>
#include <term.h>

namespace {

// A string capability of the current description, or null when it has none.
const char* stringCapability(const char* name) {
    const char* value = tigetstr(name);
    return value == reinterpret_cast<const char*>(-1) ? nullptr : value;
}

}  // namespace

// The sequence is written by this process itself: a program started for it ("tput clear") would
// hold the terminal on its descriptors and as its controlling terminal, and in a run that took on
// a user that user could trace it, take the terminal and push input into it. What "tput clear"
// writes: the description's clear sequence, then the one that also clears the scroll-back when
// the description has one.
int psClearScrn(void) {
    int error = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) {
        if (TR_FILEOPS)
            trPrintf(__FILE__, __LINE__, "No description of the terminal for the screen clear (%d).\n", error);
        return -1;
    }
    TERMINAL* description = cur_term;
    const char* clear = stringCapability("clear");
    const char* scrollBack = stringCapability("E3");
    const int rows = tigetnum("lines");
    const int affected = rows > 0 ? rows : 1;
    const auto put = [](int c) { return std::fputc(c, stdout); };
    int rc = -1;
    if (clear != nullptr && tputs(clear, affected, put) != ERR) {
        if (scrollBack != nullptr) (void)tputs(scrollBack, affected, put);
        rc = 0;
    }
    std::fflush(stdout);
    del_curterm(description);
    return rc;
}
