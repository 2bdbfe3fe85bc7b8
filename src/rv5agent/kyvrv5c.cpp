// RV5 agent process kyvrv5c: the program the engine starts for each RV5 connection.
#include "rv5agent/rv5comm.h"

int main(int argc, char** argv) { return rv5AgentMain(argc, argv); }
