// Engine set-up: the files of a run that stays root's (see rootonlyfiles.h).
#include "engine/rootonlyfiles.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/agenttrace.h"
#include "agent/options.h"
#include "agent/rcmessage.h"
#include "agent/rootonlytext.h"
#include "common/unx/durablefile.h"
#include "common/unx/psenv.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "common/ut/trace.h"

namespace {

// The storage options file the storage client reads for the working record work into
// out[size]: VORNOPTFile, else the environment's QRTI_CONFIG, else qrt.opt in QRTI_DIR; empty
// when none is named. *setting gets the setting that names it.
void storageOptionsFile(const optionsInfo_s& work, char* out, size_t size, const char** setting) {
    const char* config = getenv("QRTI_CONFIG");
    const char* dir = getenv("QRTI_DIR");
    out[0] = '\0';
    *setting = "";
    if (work.vornOptFile[0] != '\0') {
        *setting = "VORNOPTFile";
        utCopy(out, size, work.vornOptFile);
    } else if (config != nullptr && config[0] != '\0') {
        *setting = "QRTI_CONFIG";
        utCopy(out, size, config);
    } else if (dir != nullptr && dir[0] != '\0') {
        *setting = "QRTI_DIR";
        utFormat(out, size, "%s/%s", dir, kApiConfigName);
    }
}

}  // namespace

int checkRootOnlyFiles(const char* iniFile, const optionsInfo_s& work, char* message, size_t size) {
    char traceFile[TR_NAME_SIZE];
    trFileNameOf(work.traceFile, traceFile, sizeof traceFile);
    char optionsFile[PATH_MAX];
    const char* optionsSetting = "";
    storageOptionsFile(work, optionsFile, sizeof optionsFile, &optionsSetting);
    char prefsFolder[PATH_MAX] = "";
    fileFolderOf(work.configFile, prefsFolder, sizeof prefsFolder);
    const std::string optionsWhat = std::string("the storage options file that ") + optionsSetting + " names";
    const struct Item {
        const char* path;
        bool folder;
        const char* what;
    } items[] = {
        {traceFile, false, "the trace file"},
        {work.logFile, false, "the activity log"},
        {prefsFolder, true, "the folder of the pending-database and password files"},
        {optionsFile, false, optionsWhat.c_str()},
    };
    for (const Item& item : items) {
        if (item.path[0] == '\0') continue;
        RootOnlyVerdict verdict;
        const int cause = item.folder ? pkRootOnlyFolder(item.path, &verdict) : pkRootOnlyFile(item.path, &verdict);
        // A name that cannot be looked at past folders of root's alone is left to the step that
        // opens it, which says what stands in the way.
        if (cause == kRootOnlyOk || cause == kRootOnlyFailed) continue;
        char text[kRootOnlyCauseSize];
        rootOnlyCause(verdict, text, sizeof text);
        catalogText(message, size, kMsgRootOnlyFileRefused, ShownName(iniFile).text, ShownName(item.path).text,
                    item.what, text);
        AGT_TRACE(TR_CMD, "Root run: %s (%s) refused: %s\n", item.path, item.what, text);
        return RC_REQUEST_FAILED;
    }
    return RC_OK;
}
