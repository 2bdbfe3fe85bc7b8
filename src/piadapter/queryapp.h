// Request adapter: piQueryApp and piTerminate, two of the plug-in library's exports to its host
// (plain C names), which the service process calls too: piQueryApp creates the process's
// session table when the service's session begins.
#pragma once

#include "pihost.h"

extern "C" {
// Fills the identification and creates the process's session table: 0, 102, or the table's
// Init code.
int piQueryApp(piQueryAppIn_t* in, piQueryKyvAppOut_t* out);
// Empties and destroys the session table (running sessions are not touched). Returns 0.
int piTerminate(void);
}
