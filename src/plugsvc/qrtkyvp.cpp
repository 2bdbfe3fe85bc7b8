// qrtkyvp: the plug-in's service process. Started through kyvswitch under the mail server's
// user, it connects back to the plug-in and serves one session's verbs.
//
// Command line: qrtkyvp port user directory tempfile. Ends with 0 after the term verb, 5606
// when the connection cannot be made, 5608 when a verb cannot be read; removes tempfile at
// every end.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/unx/psenv.h"
#include "plugsvc/plugservice.h"

int main(int argc, char** argv) {
    // The engine it loads may be handed the storage password: no core file may hold it.
    (void)psNoCoreFile();
    if (argc < 5) {
        printf("Usage: qrtkyvp port user directory tempfile\n");
        return kPlugSvcConnectFailed;
    }
    if (chdir(argv[3]) != 0) printf("Unable to chdir to %s, errno %d\n", argv[3], errno);
    umask(022);
    int port = 0;
    if (sscanf(argv[1], "%d", &port) != 1) port = 0;
    const int sock = plugConnect(port);
    fflush(stdout);
    const int rc = sock < 0 ? kPlugSvcConnectFailed : plugServe(sock, argv[4]);
    // However the session ended (after term the file is gone already).
    plugRemoveTempFile(argv[4]);
    fflush(nullptr);
    return rc;
}
