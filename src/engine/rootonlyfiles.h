// Engine set-up: the files of a run that stays root's (rootrun.h: an ini file of root's, or
// none). Such a run works only with what root alone may change (common/unx/rootonly.h); before
// it opens or makes any file of its own, set-up checks those it writes (the trace file, the
// activity log, the pending-database and password files beside the preferences) and the one
// it reads as instructions (the storage options file, which names the store and the password
// folder the storage client then writes).
#pragma once

#include <cstddef>

struct optionsInfo_s;

// For a run that stays root's, after the parse (work holds the trace file, the activity log's
// full name, the preferences file and VORNOPTFile): 0 when each of these is root's alone, with
// its folders (the pending-database and password files' folder being the preferences file's);
// else 402 with message 5781 in message[size] naming the first refused (iniFile: the mail
// server's ini file) and why. The storage options file is the one the storage client reads:
// VORNOPTFile, else the environment's QRTI_CONFIG, else qrt.opt in QRTI_DIR. A name that
// cannot be looked at past folders of root's alone passes: the step that opens it reports it.
int checkRootOnlyFiles(const char* iniFile, const optionsInfo_s& work, char* message, size_t size);
