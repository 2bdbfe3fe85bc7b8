// Engine library: staged set-up and tear-down of the process-wide objects (message object,
// trace, options, preferences, activity log, storage and mail client layers), and the
// exported objects that record the outcome.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <sys/stat.h>

#include "agent/agenttrace.h"
#include "agent/baseeri.h"
#include "agent/clog.h"
#include "agent/options.h"
#include "agent/parsecmd.h"
#include "agent/preferences.h"
#include "agent/rcmessage.h"
#include "common/nls/locale.h"
#include "common/nls/nls.h"
#include "common/nls/nlsout.h"
#include "common/ut/bounded.h"
#include "common/ut/firstfailure.h"
#include "common/ut/logfile.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "common/unx/pkfile.h"
#include "common/unx/psenv.h"
#include "common/unx/rootonly.h"
#include "engine/engineobjects.h"
#include "engine/enginetext.h"
#include "engine/rootonlyfiles.h"
#include "engine/rootrun.h"
#include "engine/wyqapi.h"
#include "mailapi/kyvapi.h"
#include "storage/qrtapi.h"

int32_t finalRc = -1;
int32_t apiState = 0;
nlsObject_t* nlsObjP = nullptr;
DBaseApiStatus KyvApiStatusObj1;
DBaseApiStatus* KyvApiStatusObjP1 = &KyvApiStatusObj1;

namespace {

constexpr size_t kPathTextSize = 2304;  // preferences, log and trace names: 2303 characters
constexpr size_t kDirSize = 1026;       // installation and log directories
constexpr const char* kNeverPruned = "00/00/0000 00:00:00";
constexpr const char* kCatalogName = "wyqk.cat";
// The storage API level the engine requires, as the failure text's inserts.
constexpr int kRequiredVersion = 5, kRequiredRelease = 5, kRequiredLevel = 0;

// ---- The argument vector copy -------------------------------------------------------------

// One copy per set-up: argc pointers followed by the texts. The storage and mail layers keep
// pointers into it for the life of the process, so it is never released; each block is
// chained to the previous one so every copy stays reachable.
struct ArgBlock {
    ArgBlock* previous;
    // argc pointers, then the texts
};
ArgBlock* gArgBlocks = nullptr;

char** copyArguments(int argc, char** argv) {
    size_t textBytes = 0;
    for (int argIdx = 0; argIdx < argc; ++argIdx) textBytes += std::strlen(argv[argIdx] ? argv[argIdx] : "") + 1;
    const size_t pointerBytes = sizeof(char*) * static_cast<size_t>(argc + 1);
    void* memory = std::malloc(sizeof(ArgBlock) + pointerBytes + textBytes);
    if (memory == nullptr) return nullptr;
    ArgBlock* block = static_cast<ArgBlock*>(memory);
    block->previous = gArgBlocks;
    gArgBlocks = block;
    char** copy = reinterpret_cast<char**>(block + 1);
    char* text = reinterpret_cast<char*>(copy + argc + 1);
    for (int argIdx = 0; argIdx < argc; ++argIdx) {
        const char* source = argv[argIdx] ? argv[argIdx] : "";
        const size_t length = std::strlen(source);
        std::memcpy(text, source, length + 1);
        copy[argIdx] = text;
        text += length + 1;
    }
    copy[argc] = nullptr;
    return copy;
}

// The inserts the set-up failure's text was given, so an export's guard shows the same text.
enum class FailureInserts { kNone, kVersion, kLibrary, kFile };
FailureInserts gFailureInserts = FailureInserts::kNone;
char gFailureFile[kPathTextSize];

// The unknown keywords of the preferences (one a line, as validatePreferences lists them) into
// out[size] with each keyword as it is shown: they are the text of a file that may be a user's,
// printed before the run knows whose it is. Line ends between them stay.
void showKeywordList(const char* list, char* out, size_t size) {
    out[0] = '\0';
    size_t used = 0;
    for (const char* line = list; *line != '\0';) {
        const char* end = std::strchr(line, '\n');
        const size_t length = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
        char keyword[kPrefListSize];
        utFormat(keyword, sizeof keyword, "%.*s", static_cast<int>(length), line);
        const ShownName shown(keyword);
        const size_t shownLength = std::strlen(shown.text);
        if (used + shownLength + 2 > size) return;
        std::memcpy(out + used, shown.text, shownLength);
        used += shownLength;
        if (end != nullptr) out[used++] = '\n';
        out[used] = '\0';
        line = end != nullptr ? end + 1 : line + length;
    }
}

// The storage layer's set-up data, kept for the process (the layer keeps its address).
QrtApiSetupInfo_t gQrtSetupInfo;
char gQrtSetupOptFile[kPathTextSize];

// ---- The caller's message buffer ----------------------------------------------------------

// Adds texts to the caller's buffer: a text shorter than the remaining room goes in with one
// blank after it and the room goes down by its length plus one; a text that does not fit is
// dropped. Never writes past the buffer's 4862 bytes.
class SetupMessages {
public:
    SetupMessages(char* buffer, int room) : buffer_(buffer), room_(room) {}

    void append(const char* text) { put(text, false); }
    // As append, but the text replaces what the buffer held.
    void replace(const char* text) { put(text, true); }

    void appendMessage(int msg, ...) {
        char text[kEngineTextSize];
        va_list inserts;
        va_start(inserts, msg);
        catalogTextV(text, sizeof text, msg, inserts);
        va_end(inserts);
        append(text);
    }
    // The failure's text when its inserts are not known here (each shown as "*").
    void appendFailureBare(int rc) {
        char text[kEngineTextSize];
        rcTextNoInserts(rc, text, sizeof text);
        append(text);
    }
    void appendFailure(int rc, ...) {
        char text[kEngineTextSize];
        va_list inserts;
        va_start(inserts, rc);
        catalogTextV(text, sizeof text, agentRcMessage(rc), inserts);
        va_end(inserts);
        append(text);
    }

private:
    void put(const char* text, bool atStart) {
        if (buffer_ == nullptr || text == nullptr || text[0] == '\0') return;
        const size_t length = std::strlen(text);
        if (room_ <= 0 || length >= static_cast<size_t>(room_)) return;
        const size_t used = atStart ? 0 : strnlen(buffer_, kWyqMsgBufferSize - 1);
        if (used + length + 2 > static_cast<size_t>(kWyqMsgBufferSize)) return;
        std::memcpy(buffer_ + used, text, length);
        buffer_[used + length] = ' ';
        buffer_[used + length + 1] = '\0';
        room_ -= static_cast<int>(length + 1);
    }

    char* buffer_;
    int room_;
};

// Puts dir in front of a bare name when both fit in 2303 characters. Returns false when the
// name is bare and the two do not fit (the name stays bare).
bool prefixBareName(char* name, size_t size, const char* dir) {
    if (std::strchr(name, '/') != nullptr) return true;
    if (std::strlen(dir) + std::strlen(name) > kPathTextSize - 1) return false;
    char joined[kPathTextSize];
    utFormat(joined, sizeof joined, "%s%s", dir, name);
    utCopy(name, size, joined);
    return true;
}

// ---- Steps ------------------------------------------------------------------------------

// The parse context: the failure's text followed by the copied arguments from the second up
// to the one the parser stopped on, appended as message 2.
void appendParseContext(SetupMessages& messages, int rc, int argc, char** args, const optionsInfo_s& work) {
    char context[kEngineTextSize];
    rcTextNoInserts(rc, context, sizeof context);
    if (agentRcMessage(rc) != kUnknownRcMessage && work.currentArg != nullptr) {
        char line[kEngineTextSize];
        for (int argIdx = 1; argIdx < argc; ++argIdx) {
            if (argIdx > 1) {
                catalogText(line, sizeof line, kMsgLine, " ");
                utAppend(context, sizeof context, line);
            }
            catalogText(line, sizeof line, kMsgLine, args[argIdx]);
            utAppend(context, sizeof context, line);
            if (args[argIdx] == work.currentArg || std::strcmp(args[argIdx], work.currentArg) == 0) break;
        }
    }
    messages.appendMessage(kMsgText, context);
}

// Activity-log pruning: retention and last-pruned date from the options and preferences,
// then one pruning; a pruning writes the new date back when the log is the preferred one.
void pruneActivityLog(SetupMessages& messages, optionsInfo_s& work, const char* logDir) {
    char preferred[kPathTextSize] = "";
    (void)prefP->getPreferences(PREF_LOGFILE, preferred, nullptr, 1);
    prefixBareName(preferred, sizeof preferred, logDir);
    logClass->SetRetentionDays(work.logPruneDays);
    logClass->SetLastPruned(kNeverPruned);
    const bool preferredLog = std::strcmp(logClass->GetLogName(), preferred) == 0;
    if (preferredLog && work.logPruneGiven != 1) {
        char lastPruned[kPathTextSize] = "";
        (void)prefP->getPreferences(PREF_LASTPRUNEDATE, lastPruned, nullptr, 1);
        logClass->SetLastPruned(lastPruned);
    }
    const int pruneRc = logClass->PruneLogFile();
    AGT_TRACE(TR_CMD, "Activity log pruning of %s, rc = %d\n", logClass->GetLogName(), pruneRc);
    if (pruneRc == RC_OK) {
        if (!work.quiet) messages.appendMessage(kMsgLogPruned, ShownName(logClass->GetLogName()).text);
        // Preferences that were not read (set-up tells why, once) are not written either: the
        // write would be refused again and say so a second time.
        if (preferredLog && prefP->readResult(nullptr) == RC_OK) {
            nfDate pruned{};
            logClass->GetLastPruned(&pruned);
            char dateText[DATE_TEXT_SIZE] = "", timeText[DATE_TEXT_SIZE] = "";
            dateFmt(&pruned, dateText, timeText);
            char value[kPrefValueSize];
            utFormat(value, sizeof value, "%s %s", dateText, timeText);
            (void)prefP->setPreferences(PREF_LASTPRUNEDATE, value, nullptr);
        }
    } else if (pruneRc != RC_LOG_NOT_PRUNED) {
        // 901 (the log could not be read) is reported as every other failure.
        messages.appendMessage(kMsgLogNotPruned, ShownName(logClass->GetLogName()).text);
    }
}

// The storage client layer: created, loaded, version checked, environment set up.
int setupStorage(SetupMessages& messages, optionsInfo_s& work, QrtPwCallback_t pwCallback, char** args) {
    CFirstFailureRc rc;
    gQrtApiObjP = new (std::nothrow)
        DQrtApiDL(work.vornLogDir, work.vornNode, work.vornPassword, work.vornOptFile, pwCallback);
    if (gQrtApiObjP == nullptr) rc = RC_NO_MEMORY;
    DQrtApiStatus status;
    if (rc == RC_OK) rc = gQrtApiObjP->Setup();
    if (rc == RC_OK) {
        qrtApiVersionEx version{};
        rc = gQrtApiObjP->checkCompatibility(&status, &version);
        AGT_TRACE(TR_CMD, "Storage client library %u.%u.%u, required %d.%d.%d\n", version.version, version.release,
                  version.level, kRequiredVersion, kRequiredRelease, kRequiredLevel);
    }
    int initRc = RC_OK;
    if (rc == RC_OK) {
        utCopy(gQrtSetupOptFile, sizeof gQrtSetupOptFile, work.vornOptFile);
        gQrtSetupInfo.optionsFileP = gQrtSetupOptFile;
        gQrtSetupInfo.argvP = args;
        gQrtApiObjP->SetSetupData(&gQrtSetupInfo);
        RC_TYPE kind = 0;
        initRc = gQrtApiObjP->Init(&status, &kind);
        if (initRc != RC_OK) {
            AGT_TRACE(TR_CMD, "Storage client Init failed, rc = %d, kind = %d\n", initRc, kind);
            if (kind == RC_TYPE_LIBRARY) {
                char text[1024] = "";
                gQrtApiObjP->AgtQrtRCMsg(&status, 0, static_cast<short>(initRc), text, sizeof text, nullptr);
                messages.append(text);
                rc = RC_STORAGE_FAILED;
            } else {
                rc = initRc;
            }
        }
    }
    if (rc == RC_LIBRARY_TOO_OLD || rc == RC_EXISTS) {
        messages.appendFailure(rc, kRequiredVersion, kRequiredRelease, kRequiredLevel);
        gFailureInserts = FailureInserts::kVersion;
    } else if (rc == RC_STORAGE_FAILED) {
        messages.appendMessage(kMsgStorageInitFailed, initRc);
    } else if (rc != RC_OK) {
        messages.appendFailureBare(rc);
    }
    return rc;
}

// What follows 5218 when the loader mapped no libtelva.so: where it looked (the folders of
// LD_LIBRARY_PATH, which the process started with and never changes, then the system's), its
// own text, and the folder to name there. Nothing when the library was mapped but lacks an
// entry point.
void appendMailLibrarySearch(SetupMessages& messages) {
    const char* loaderText = DKyvApiDL::m_szLoadError;
    if (loaderText[0] == '\0') return;
    const char* searchPath = getenv("LD_LIBRARY_PATH");
    if (searchPath != nullptr && searchPath[0] != '\0')
        messages.appendMessage(kMsgMailLibraryPath, kKyvLibraryName, searchPath, loaderText, kKyvDefaultLibraryDir);
    else
        messages.appendMessage(kMsgMailLibraryNoPath, kKyvLibraryName, loaderText, kKyvDefaultLibraryDir);
}

// The mail-server client layer: both objects, the library, the runtime for the process and
// this thread. A run that stays root's reaches the mail server only when no user but root may
// change its folders (rootrun.h): else the layer is not brought up (or is taken down again).
// iniFile: the mail server's ini file in the folder the preferences name (mailIniFile);
// unreadPrefs: the preferences file when one is there but was not read (else null).
int setupMail(SetupMessages& messages, int argc, char** args, RootRun rootRun, const char* iniFile,
              const char* unreadPrefs) {
    KyvoraApiInfo_t info{};
    info.argc = argc;
    info.argv = args;
    char iniPath[kPrefValueSize] = "";
    (void)prefP->getPreferences(PREF_TELVAINIPATH, iniPath, nullptr, 1);
    utCopy(info.dataDirectory, sizeof info.dataDirectory, iniPath);
    if (rootRun == RootRun::kStaysRoot) {
        char text[kEngineTextSize];
        const int folderRc = checkRootRunIniFolder(iniFile, text, sizeof text);
        if (folderRc != RC_OK) {
            messages.append(text);
            return folderRc;
        }
    }
    DKyvApi::m_pfnCleanUp = CleanUp;
    int rc = SetupKyvoraApiObjects(KyvApiStatusObjP1, &info);
    if (rc == RC_OK && rootRun == RootRun::kStaysRoot) {
        char text[kEngineTextSize];
        DKyvApiStatus status;
        rc = checkRootRunMailFolders(*gKyvApiObjP, &status, iniFile, text, sizeof text);
        if (rc != RC_OK) {
            CleanupKyvoraApiObjects(KyvApiStatusObjP1);
            if (text[0] != '\0')
                messages.append(text);
            else
                messages.appendFailure(rc, kKyvLibraryName);
            return rc;
        }
    }
    if (rc == RC_OK) return rc;
    // Preferences that were not read named no ini folder: the mail server's runtime, which
    // has no text for its code before it is initialised, failed for want of it, so that is told.
    if (agentRcMessage(rc) == kUnknownRcMessage && unreadPrefs != nullptr) {
        messages.appendMessage(kMsgMailIniFolderUnknown, rc, ShownName(unreadPrefs).text);
        return rc;
    }
    // A code of the mail server's own (its ini file cannot be read, say) has no text of ours:
    // the mail server's text tells the user what failed.
    if (agentRcMessage(rc) == kUnknownRcMessage && gKyvApiObjP != nullptr) {
        char text[kEngineTextSize];
        gKyvApiObjP->GetApiError(KyvApiStatusObjP1, static_cast<uint32_t>(rc), text, static_cast<uint16_t>(sizeof text),
                                 nullptr, "TelvaInitExtended");
        if (text[0] != '\0') {
            messages.append(text);
            return rc;
        }
    }
    messages.appendFailure(rc, kKyvLibraryName);
    if (rc == RC_MAIL_LIBRARY_MISSING) appendMailLibrarySearch(messages);
    return rc;
}

// wyqTerm and CleanUp: reverse order; terminateStorage false leaves the storage client's
// environment as it is (only the library is unloaded).
void tearDown(bool terminateStorage, int reason) {
    AGT_TRACE(TR_CMD, "Enter %s, reason = %d\n", terminateStorage ? "wyqTerm" : "CleanUp", reason);
    CFirstFailureRc rc;
    if (gKyvApiObjP != nullptr) CleanupKyvoraApiObjects(KyvApiStatusObjP1);
    if (gQrtApiObjP != nullptr) {
        DQrtApiStatus status;
        if (terminateStorage) rc = gQrtApiObjP->Term(&status);
        rc = gQrtApiObjP->Cleanup();
        delete gQrtApiObjP;
        gQrtApiObjP = nullptr;
    }
    delete logClass;
    logClass = nullptr;
    delete prefP;
    prefP = nullptr;
    AGT_TRACE(TR_CMD, "Exit %s, rc = %d\n", terminateStorage ? "wyqTerm" : "CleanUp", static_cast<int>(rc));
    delete trcClass;
    trcClass = nullptr;
    pkSetRootOnlyRun(false);
    if (nlsObjP != nullptr) {
        nlterm();
        nlsObjP->FlushNLSCache(&nlsObjP->localCache);
        nlsObjP->FlushNLSCache(&nlsObjP->englishCache);
        destroyNlsGlobalObject();
        nlsObjP = nullptr;
    }
}

}  // namespace

extern "C" int wyqSetup(wyqSetupIn* in, wyqSetupOut* out) {
    if (in == nullptr || out == nullptr) return RC_INTERNAL_ERROR;
    // The local option record and the room.
    std::unique_ptr<optionsInfo_s> local(new (std::nothrow) optionsInfo_s());
    if (local == nullptr) return RC_NO_MEMORY;
    SetupMessages messages(in->msgBuffer, in->msgRoom);
    gFailureInserts = FailureInserts::kNone;
    int32_t stage = 0;
    auto record = [&](int32_t reached) {
        stage = reached;
        out->stage = reached;
    };

    // The message object.
    static nlsOutputFn outputs[NLS_SEVERITIES];
    for (unsigned sev = 0; sev < NLS_SEVERITIES; ++sev)
        outputs[sev] = (sev >= 5 && sev <= 7) ? in->errorOutputFnP : in->outputFnP;
    nlsObjP = newNlsGlobalObject(outputs, 1);
    setNlsGlobalObjectMsgPrefix("ZLD");
    record(kStageMessages);

    // 3, 4. Unbuffered standard output; the trace object.
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (trcClass == nullptr) trcClass = new (std::nothrow) WYQCTrace();
    if (trcClass == nullptr) return RC_NO_MEMORY;
    record(kStageTrace);
    AGT_TRACE(TR_CMD, "Enter wyqSetup\n");

    // The argument vector copy.
    const int argc = (in->argc > 0 && in->argv != nullptr) ? in->argc : 0;
    char** args = copyArguments(argc, in->argv);
    if (args == nullptr) return RC_NO_MEMORY;

    // The installation directory.
    char installDir[kDirSize] = "";
    const int dirRc = psGetAgentDir(installDir, kDirSize - 2, 0);
    AGT_TRACE(TR_CMD, "Installation directory rc = %d, path = %s\n", dirRc, installDir);

    // 7, 8. Defaults and the preferences file name.
    CFirstFailureRc optionRc;
    optionRc = initializeOptions(*local);
    if (optionRc == RC_OK) optionRc = preParseCmdLine(argc, args, *local);
    char prefName[kPathTextSize] = "";
    if (optionRc == RC_OK) {
        // A bare name, given or the default's (KYVI_CONFIG), is in the installation directory.
        if (local->configFile[0] == '\0')
            optionRc = psGetAgentConfig(prefName, kPathTextSize - 1);
        else
            utCopy(prefName, sizeof prefName, local->configFile);
        if (optionRc == RC_OK) prefixBareName(prefName, sizeof prefName, installDir);
    }

    // 9, 10. The working record and the preferences.
    optionsInfo_s* work = local.get();
    if (optionRc == RC_OK && in->optionsP != nullptr) {
        work = in->optionsP;
        optionRc = initializeOptions(*work);
    }
    char unknownKeywords[kPrefListSize] = "";
    if (optionRc == RC_OK) {
        utCopy(work->configFile, sizeof work->configFile, prefName);
        AGT_TRACE(TR_CMD, "Preferences file %s\n", prefName);
        prefP = new (std::nothrow) agtPreferences(prefName);
        if (prefP == nullptr) optionRc = RC_NO_MEMORY;
    }
    if (optionRc == RC_OK) {
        // Until the run knows whose it is (a run of root's may become another user's), the names
        // the preferences give are taken as they are and not tried: tried below, with the rights
        // the run then has.
        prefP->setNameTests(PrefNameTests::kHeld);
        (void)prefP->getPreferences(work, 1);
        (void)prefP->validatePreferences(unknownKeywords);
    }

    // The message system.
    CFirstFailureRc setupRc;
    char repository[NLS_PATH_SIZE] = "";
    psNlsGetReposName(repository, nullptr);
    nlsReturnInfo_t nlsInfo{};
    const int nlsRc = nlinit(repository, 10, installDir, in->guiMode != 0 ? ctGUIUtlAppl : ctCLUtlAppl,
                             work->dateFormat, work->timeFormat, work->numberFormat, &nlsInfo, kCatalogName);
    if (nlsRc != 0) setupRc = RC_CATALOG_INIT_FAILED;
    else record(kStageCatalog);
    if (unknownKeywords[0] != '\0') {
        char shownKeywords[4 * kPrefListSize];
        showKeywordList(unknownKeywords, shownKeywords, sizeof shownKeywords);
        nlprintf(kMsgUnknownPrefKeywords, shownKeywords);
    }

    // A run of root's works as the owner of the mail server's ini file, from here on, before
    // anything more is opened, made or removed (rootrun.h). A refused run traces nothing.
    RootRun rootRun = RootRun::kNotRoot;
    char identityLine[kEngineTextSize] = "";
    char identityRefusal[kEngineTextSize] = "";
    char prefsUnread[kEngineTextSize] = "";
    char iniFile[kPrefValueSize + 16] = "";
    if (optionRc == RC_OK) {
        char iniPath[kPrefValueSize] = "";
        (void)prefP->getPreferences(PREF_TELVAINIPATH, iniPath, nullptr, 1);
        mailIniFile(iniPath, iniFile, sizeof iniFile);
        struct stat prefsRead {};
        const bool prefsWereRead = prefP->readFile(&prefsRead);
        const bool prefsNotRead = prefP->readResult(nullptr) != RC_OK;
        optionRc = rootRunIdentity(iniFile, prefName, prefsWereRead ? &prefsRead : nullptr, prefsNotRead, &rootRun,
                                   identityLine, sizeof identityLine, identityRefusal, sizeof identityRefusal);
        if (optionRc != RC_OK) {
            work->traceFile[0] = '\0';
            work->traceFlags[0] = '\0';
            // Preferences that were not read (no regular file there, never opened, or one larger
            // than a text store holds) are named before the refusal that follows from them.
            int reason = 0;
            if (prefP->readResult(&reason) != RC_OK && (reason == ENXIO || reason == EFBIG))
                catalogText(prefsUnread, sizeof prefsUnread, reason == ENXIO ? kMsgNotRegularFile : kMsgPrefFileTooLarge,
                            ShownName(prefName).text);
        }
    }
    if (optionRc == RC_OK) {
        prefP->setNameTests(rootRun == RootRun::kStaysRoot ? PrefNameTests::kRootOnly : PrefNameTests::kAsProcess);
        char logFile[kPrefValueSize] = "";
        (void)prefP->getPreferences(PREF_LOGFILE, logFile, work, 1);
    }

    // 12, 13. The parse.
    if (optionRc == RC_OK) {
        utCopy(out->language, sizeof out->language, nlsInfo.name);
        out->dateFormat = nlsInfo.dateFmt;
        out->timeFormat = nlsInfo.timeFmt;
        out->numberFormat = nlsInfo.numberFmt;
        optionRc = in->guiMode == 1 ? parseGuiCmdLine(argc, args, *work) : parseClcCmdLine(argc, args, *work);
    }
    if (optionRc == RC_OK) {
        record(kStageParsed);
        utCopy(work->configFile, sizeof work->configFile, prefName);
    }

    // The activity log's name.
    char logDir[kDirSize] = "";
    const int logDirRc = psGetAgentLog(logDir, kDirSize - 1);
    int logNameRc = RC_OK;
    if (!prefixBareName(work->logFile, sizeof work->logFile, logDir)) logNameRc = RC_PATH_BUFFER_SHORT;

    // 15 to 18. Trace file, activity log.
    setupRc = optionRc;
    // A run that stays root's works only with what root alone may change (rootonlyfiles.h):
    // a refused file of its own ends it here, before any is opened. The caller traces to the
    // working record's trace file too: a refused run traces nothing.
    pkSetRootOnlyRun(rootRun == RootRun::kStaysRoot);
    if (setupRc == RC_OK && rootRun == RootRun::kStaysRoot) {
        setupRc = checkRootOnlyFiles(iniFile, *work, identityRefusal, sizeof identityRefusal);
        if (setupRc != RC_OK) {
            work->traceFile[0] = '\0';
            work->traceFlags[0] = '\0';
        }
    }
    int traceRc = RC_OK;
    if (setupRc == RC_OK && work->traceFile[0] != '\0') {
        if (work->traceMax != 0) trSetMaxTraceSize(work->traceMax);
        if (work->traceSegSize != 0) trSetMaxTraceSegSize(work->traceSegSize);
        traceRc = trcClass->trBegin(work->traceFile, 1);
    }
    if (setupRc == RC_OK) {
        // The parse has overwritten every password it read, so the copy shows none.
        AGT_TRACE(TR_CMD, "Trace file %s, rc = %d\n", work->traceFile, traceRc);
        AGT_TRACE(TR_CMD, "argc = %d\n", argc);
        for (int argIdx = 0; argIdx < argc; ++argIdx) AGT_TRACE(TR_CMD, "argv[%d] = %s\n", argIdx, args[argIdx]);
    }
    int logNameSetRc = -1;
    int logOpenError = 0;
    if (setupRc == RC_OK) {
        logClass = new (std::nothrow) CLog();
        if (logClass == nullptr) setupRc = RC_NO_MEMORY;
    }
    if (setupRc == RC_OK) {
        logNameSetRc = logClass->SetLogName(work->logFile, &logOpenError);
        if (logNameSetRc != RC_OK) setupRc = RC_LOG_NAME_UNUSABLE;
    }

    // The report.
    if (setupRc != RC_CATALOG_INIT_FAILED) {
        if (dirRc != RC_OK) {
            char text[kEngineTextSize];
            rcTextNoInserts(dirRc, text, sizeof text);
            messages.replace(text);
            messages.appendMessage(kMsgInstallDirNotFound);
        }
        messages.append(identityLine);
        if (traceRc != RC_OK) {
            // A code without a text of its own (426, the file cannot be opened) would read as an
            // internal error; the message that follows tells what happened.
            if (agentRcMessage(traceRc) != kUnknownRcMessage)
                messages.appendFailure(traceRc, ShownName(work->traceFile).text);
            messages.appendMessage(kMsgTraceFileNotUsed);
        }
        if (logDirRc != RC_OK) {
            messages.appendFailureBare(logDirRc);
            messages.appendMessage(kMsgLogDirNotFound);
        }
        if (logNameRc == RC_PATH_BUFFER_SHORT)
            messages.appendMessage(kMsgLogNameTooLong, ShownName(work->logFile).text);
        if (logNameSetRc != RC_OK && logNameSetRc != -1) {
            // The file and the system's reason beside the refusal: the probe left them to us.
            const ShownName shownLog(work->logFile);
            messages.appendMessage(kMsgLogNameUnusable, shownLog.text);
            if (logOpenError != 0)
                messages.appendMessage(logOpenFailureMessage(logOpenError), shownLog.text, logOpenError,
                                       strerror(logOpenError));
        }
        messages.append(prefsUnread);
        if (identityRefusal[0] != '\0')
            messages.append(identityRefusal);
        else if (setupRc != RC_OK && setupRc != RC_LOG_NAME_UNUSABLE)
            appendParseContext(messages, setupRc, argc, args, *work);
    }

    // The preferences file.
    if (setupRc == RC_OK) {
        record(kStagePreferences);
        int isFile = 0;
        const int fileRc = psIsAFile(work->configFile, &isFile);
        setupRc = fileRc;
        if (fileRc != RC_OK) {
            messages.appendFailure(fileRc, ShownName(work->configFile).text);
            gFailureInserts = FailureInserts::kFile;
            utCopy(gFailureFile, sizeof gFailureFile, work->configFile);
        }
        else {
            // A file that is there but was not read (a FIFO, device or folder, or one larger
            // than a text file may be) is named with the reason; defaults are used either way.
            int reason = 0;
            const int readRc = prefP->readResult(&reason);
            if (readRc != RC_OK && reason == ENXIO) messages.appendMessage(kMsgNotRegularFile, ShownName(work->configFile).text);
            if (readRc != RC_OK && reason == EFBIG) messages.appendMessage(kMsgPrefFileTooLarge, ShownName(work->configFile).text);
            if (!isFile || readRc != RC_OK) messages.appendFailureBare(RC_PREF_FILE_UNREAD);
        }
    }

    // The activity log's pruning.
    if (setupRc == RC_OK) {
        record(kStageActivityLog);
        if (logNameSetRc == RC_OK && work->logPruneDays != -1) pruneActivityLog(messages, *work, logDir);
    }

    // 22, 23. The storage and mail layers; the mail layer also after a storage failure.
    if (setupRc == RC_OK) {
        setupRc = setupStorage(messages, *work, in->pwCallbackP, args);
        if (setupRc == RC_OK) record(kStageStorage);
    }
    if (setupRc == RC_OK || stage == kStageActivityLog) {
        CFirstFailureRc mailRc;
        mailRc = setupMail(messages, argc, args, rootRun, iniFile,
                           prefP->readResult(nullptr) != RC_OK ? prefName : nullptr);
        if (mailRc == RC_OK) record(kStageMail);
        if (mailRc != RC_OK && setupRc == RC_OK) gFailureInserts = FailureInserts::kLibrary;
        setupRc = mailRc;
    }

    // The outcome.
    apiState = stage;
    finalRc = setupRc;
    AGT_TRACE(TR_CMD, "Exit wyqSetup, rc = %d, stage = %d\n", static_cast<int>(setupRc), stage);
    return setupRc;
}

void setupFailureText(int rc, char* out, size_t size) {
    const FailureInserts inserts = rc == finalRc ? gFailureInserts : FailureInserts::kNone;
    switch (inserts) {
    case FailureInserts::kVersion:
        agentRcText(rc, out, size, kRequiredVersion, kRequiredRelease, kRequiredLevel);
        break;
    case FailureInserts::kLibrary:
        agentRcText(rc, out, size, kKyvLibraryName);
        break;
    case FailureInserts::kFile:
        agentRcText(rc, out, size, gFailureFile);
        break;
    case FailureInserts::kNone:
        rcTextNoInserts(rc, out, size);
        break;
    }
}

extern "C" void wyqTerm(void) { tearDown(true, 0); }

void CleanUp(int reason) { tearDown(false, reason); }

DKyvApi* GetKyvApiObj() { return gKyvApiObjP; }

DQrtApiDL* GetQrtApiObj() { return gQrtApiObjP; }
