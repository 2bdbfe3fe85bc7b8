// Command-line client: start-up (message system, engine binding, the engine's set-up with a
// private temporary file in place of the program's name, trace and catalog), the decision after
// a failed set-up, and the end of the run.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "agent/agenttrace.h"
#include "agent/parsecmd.h"
#include "agent/processobjects.h"
#include "agent/rcmessage.h"
#include "client/clientmsg.h"
#include "client/clientrun.h"
#include "client/privatetemp.h"
#include "client/wyqbinding.h"
#include "common/nls/nls.h"
#include "common/nls/nlsout.h"
#include "common/ut/rc.h"
#include "common/ut/trace.h"
#include "common/ut/wyqtrace.h"
#include "common/unx/psenv.h"

namespace {

constexpr int kInstallDirSize = 1024;
constexpr int kFirstCatalogStage = 3;
constexpr int kLastFatalStage = 4;

// Starts the client's trace (from the option record) and its message catalog; prints the
// banner. Returns 102 when the trace object cannot be made; sets *setupRc and *stage when the
// catalog cannot be opened.
int startTraceAndCatalog(optionsInfo_s& options, int* setupRc, int* stage) {
    trcClass = new (std::nothrow) WYQCTrace();
    if (trcClass == nullptr) {
        printf("Unable to initialize tracing.\n");
        return RC_NO_MEMORY;
    }
    int traceRc = RC_OK;
    if (options.traceFile[0] != '\0') {
        if (options.traceMax != 0) trSetMaxTraceSize(options.traceMax);
        if (options.traceSegSize != 0) trSetMaxTraceSegSize(options.traceSegSize);
        traceRc = trcClass->trBegin(options.traceFile, 1);
        if (traceRc == RC_OK && options.traceFlags[0] != '\0') {
            for (char* flag = options.traceFlags; *flag != '\0'; ++flag)
                if (*flag == ',') *flag = ' ';
            trcClass->trEnable(options.traceFlags, 1);
        }
    }
    char installDir[kInstallDirSize + 1] = "";
    (void)psGetAgentDir(installDir, kInstallDirSize, 0);
    char repository[NLS_PATH_SIZE] = "";
    psNlsGetReposName(repository, options.language);
    nlsReturnInfo_t nlsInfo{};
    const int catalogRc = nlinit(repository, 10, installDir, ctCLUtlAppl, options.dateFormat, options.timeFormat,
                                 options.numberFormat, &nlsInfo, kCatalogFileName);
    if (catalogRc != RC_OK) {
        printf("Unable to open message catalog: %s, rc = %d\n\n", repository, catalogRc);
        *setupRc = catalogRc;
        *stage = 1;
        if (traceRc != RC_OK) {
            printf("Unable to initialize tracing.\n");
            nlprintf(kMsgTraceFailed);
        }
        return RC_OK;
    }
    printBanner();
    if (traceRc != RC_OK) nlprintf(kMsgTraceFailed);
    return RC_OK;
}

}  // namespace

int clientExitStatus(int rc) {
    const int lowBits = rc & 0xFF;
    return (rc != 0 && lowBits == 0) ? 0xFF : lowBits;
}

const char* refusalAfterFailedSetup(int commandId, int stage) {
    if (commandId == 4 || commandId == 62) return stage == 8 ? nullptr : "Could not connect to the Vorn server";
    if (commandId == 68) return stage == 9 ? nullptr : "Could not connect to the Kyvora server";
    const bool setId = (commandId >= 78 && commandId <= 87) || (commandId >= 89 && commandId <= 91) ||
                       (commandId >= 93 && commandId <= 98) || (commandId >= 100 && commandId <= 115);
    if (commandId == 71 || setId) return stage >= 7 ? nullptr : "Could not access the configuration file";
    const bool helpTopic = (commandId >= 19 && commandId <= 22) || (commandId >= 24 && commandId <= 26) ||
                           commandId == 28 || commandId == 29 || commandId == 31 ||
                           (commandId >= 33 && commandId <= 36) || (commandId >= 38 && commandId <= 51) ||
                           commandId == 53 || commandId == 54;
    if (helpTopic) return nullptr;
    return "Initialization failed";
}

void clientCleanUp() {
    if (gWyqApiObjP != nullptr) {
        DBaseApiStatus termStatus;
        gWyqApiObjP->Term(&termStatus);
        gWyqApiObjP->Cleanup();
        delete gWyqApiObjP;
        gWyqApiObjP = nullptr;
    }
    if (trcClass != nullptr) {
        delete trcClass;
        trcClass = nullptr;
    }
    nlterm();
}

int clientMain(int argc, char** argv) {
    // The run state.
    CFirstFailureRc rc(0);
    DBaseApiStatus apiStatus;
    apiStatus.apiNameP = "WYQ";
    static char msgBuffer[kClientMsgBufferSize];
    msgBuffer[0] = '\0';
    // The option record lives to the end of the process: the engine's lists hang off it.
    static optionsInfo_s options;
    DIfcTimeUtil stopWatch;
    PrivateTempFile tempFile;

    // The message system (the storage layer's object is not part of this program).
    nlsOutputFn outputs[NLS_SEVERITIES] = {};
    (void)newNlsGlobalObject(outputs, 0);
    setNlsGlobalObjectMsgPrefix("ZLD");

    // 4, 5. The engine.
    gWyqApiObjP = new (std::nothrow) DWyqApiDL();
    if (gWyqApiObjP == nullptr) {
        printf("Insufficent memory, new( DWyqApiDL ) failed\n");
        clientCleanUp();
        return RC_SETUP_REFUSED;
    }
    const int loadRc = gWyqApiObjP->Setup();
    if (loadRc != RC_OK) {
        printf("Unable to load library %s\n", kWyqLibraryName);
        clientCleanUp();
        return loadRc;
    }

    // 6 to 8. The engine's set-up, with the temporary file's name in place of the program's.
    WyqApiSetupInfo_t setupInfo{argc, argv, 0, &options, pwCallback, nullptr, nullptr};
    DWyqApi::SetSetupData(&setupInfo);
    // It says itself what failed.
    if (tempFile.make() != RC_OK) return RC_TEMP_FILE_FAILED;
    std::unique_ptr<char*[]> engineArgs(new (std::nothrow) char*[static_cast<size_t>(argc > 0 ? argc : 1) + 1]);
    if (engineArgs == nullptr) {
        printf("Insufficent memory, new( char*[] ) failed\n");
        clientCleanUp();
        return RC_SETUP_REFUSED;
    }
    engineArgs[0] = tempFile.name();
    for (int argIdx = 1; argIdx < argc; ++argIdx) engineArgs[argIdx] = argv[argIdx];
    engineArgs[argc > 0 ? argc : 1] = nullptr;
    setupInfo.argv = engineArgs.get();
    setupInfo.argc = argc > 0 ? argc : 1;
    RC_TYPE kind = RC_TYPE_AGENT;
    int setupRc = gWyqApiObjP->Init(&apiStatus, &kind);
    const char* setupMsg = DWyqApi::getApiStateMsg();
    int stage = DWyqApi::getApiState();
    setupInfo.argc = argc;
    setupInfo.argv = argv;
    engineArgs.reset();
    tempFile.remove();
    // The engine holds its own copy now: the process list no longer shows a password.
    (void)maskPasswordArguments(argc, argv);

    // The client's trace and catalog.
    if (stage >= kFirstCatalogStage) {
        const int traceObjectRc = startTraceAndCatalog(options, &setupRc, &stage);
        if (traceObjectRc != RC_OK) return traceObjectRc;
    }

    // The set-up's result.
    if (setupRc != RC_OK) {
        if (setupMsg[0] != '\0' && stage >= kFirstCatalogStage) {
            nlprintf(kMsgText, setupMsg);
        } else {
            printf("Received severe error %d from wyqSetup\n", setupRc);
        }
        if (stage <= 2) printf("Unable to initialize the connection to the WYQ library, rc = %d\n\n", setupRc);
        if (stage <= kLastFatalStage) {
            printf("\n");
            clientCleanUp();
            return setupRc;
        }
        printf("Warning! Error initializing the connection to the WYQ library\n");
        const char* refusal = refusalAfterFailedSetup(options.command, stage);
        if (refusal != nullptr) {
            printf("%s\n", refusal);
            clientCleanUp();
            return RC_SETUP_REFUSED;
        }
    } else if (setupMsg[0] != '\0') {
        nlprintf(kMsgText, setupMsg);
    }

    // The command.
    if (rc == 0 && TR_PERFORMANCE) stopWatch.startTimer();
    ClientRun run{&options, &rc, &apiStatus, msgBuffer};
    dispatchCommand(run);

    // The end of the run.
    nlprintf(kMsgSeparator);
    if (TR_PERFORMANCE) {
        stopWatch.endTimer();
        char* text = nullptr;
        (void)nlsprintf(text, kMsgElapsed, stopWatch.getElapsedSec(), "main()");
        AGT_TRACE(TR_PERFORMANCE, "%s", text != nullptr ? text : "");
        free(text);
    }
    AGT_TRACE(TR_CMD, "Exit %s, rc = %d\n", "main()", static_cast<int>(rc));
    if (rc != 0) {
        if (msgBuffer[0] != '\0') {
            printTextLine(msgBuffer);
        } else {
            // Empty inserts keep a text that names something (a file) well formed.
            nlprintf(agentRcMessage(rc), "", "");
        }
    }
    if (rc != RC_CATALOG_INIT_FAILED) nlprintf(kMsgSeparator);
    // A listing cut short (a full disk, a closed pipe) must not end as a success. A pipe whose
    // reader stopped reading (a pipe into head) needs no message.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        struct stat output {};
        const bool pipe = fstat(STDOUT_FILENO, &output) == 0 && (S_ISFIFO(output.st_mode) || S_ISSOCK(output.st_mode));
        if (!pipe) nlfprintf(stderr, agentRcMessage(RC_FILE_WRITE_FAILED), "standard output");
        if (rc == 0) rc = RC_FILE_WRITE_FAILED;
    }
    clientCleanUp();
    return rc;
}
