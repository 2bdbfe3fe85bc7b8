// RV5 agent process kyvrv5c: the program the engine starts for each RV5 connection.
#include "common/unx/psenv.h"
#include "rv5agent/rv5comm.h"

int main(int argc, char** argv) {
    // It holds the RV5 password: no core file may keep it.
    (void)psNoCoreFile();
    return rv5AgentMain(argc, argv);
}
