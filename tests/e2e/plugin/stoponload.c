/* A stand-in for the engine library that stops the process loading it: the plug-in's service,
   which loads the engine when it takes the init request, stops after it connected and before
   its init reply, as a service its user stopped would. */
#include <signal.h>

__attribute__((constructor)) static void stopOnLoad(void) { raise(SIGSTOP); }
