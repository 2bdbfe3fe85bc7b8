// Command-line client: start-up, dispatch and end of one run of kyvqrtc, split out of main so
// that the tests reach each step.
#pragma once

#include "client/client.h"

// The whole run: start-up, one command, the end of the run. Returns the run's return code.
int clientMain(int argc, char** argv);

// Ends the engine (once), unloads it, ends the client's trace and message system.
void clientCleanUp();

// The exit status for a run's return code: the system keeps the low eight bits, so a code
// that is not 0 but whose low eight bits are becomes 255 (never a failure exiting 0).
int clientExitStatus(int rc);

// The text of the refusal of command id after a set-up that failed at stage (5 or more), or
// null when the command may run.
const char* refusalAfterFailedSetup(int commandId, int stage);

// Runs the branch of command id (the option record's command) and assigns its result to
// *run.rcP; ids without a branch give 419.
void dispatchCommand(ClientRun& run);

// The help branch: prints the messages of help topic id (19 to 54). False for an id that is
// no help topic with a text (the dispatch then has no branch for it).
bool runHelpTopic(int commandId);

// The verification step of a password change (id 4 the storage passwords, 117 the RV5 ones):
// reads the verification when a new password has none, then compares (id 4 without regard to
// case, 117 exactly). 0, 423 (no verification) or 422 (they differ).
int verifyNewPassword(int commandId, const char* newPassword, char* verification, unsigned verificationSize);
