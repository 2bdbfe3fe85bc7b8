// Restore: the pieces that the restores of archived transaction logs share.
#include "restore/restorelogcommon.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent/agenttrace.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "common/unx/fileclaim.h"
#include "query/requestcore.h"
#include "restore/restoretemp.h"

// Works out where a restored log goes and what failed runs left behind, restores one log into
// place through a hidden copy, and sends the status records and activity-log lines of one log.
// buildLogTargetPath checks the stored name from the storage server before joining it to the
// directory. restoreLogIntoPlace first clears leftovers under the log's other name, then runs
// CRestoreLog into a RestoreTemp copy, syncs it and only then gives it the target's name. The
// status helpers do not look at the status function's answers.
const char* logFileNameOf(const S_qryRespBackupData& record) {
    // An empty low-level name returns the empty text itself instead of skipping past its
    // terminator.
    return record.objName.ll[0] != '\0' ? record.objName.ll + 1 : record.objName.ll;
}

void logIdWords(const UNIVERSALDOCID& logId, uint32_t words[4]) {
    uint32_t stored[4];
    // Copying the bytes out reads the identifier as four host-order words whatever the alignment
    // of Bytes.
    memcpy(stored, logId.Bytes, sizeof stored);
    // Each pair is swapped: stored words A, B, C, D come out as B, A, D, C.
    words[0] = stored[1];
    words[1] = stored[0];
    words[2] = stored[3];
    words[3] = stored[2];
}

int buildLogTargetPath(const char* dir, const char* fileName, char* out, size_t size, char* text, size_t textSize) {
    out[0] = '\0';
    if (text != nullptr && textSize > 0) text[0] = '\0';
    if (fileName == nullptr) fileName = "";
    // ".." is tested first so that it gets its own code, 1321, instead of 1322.
    if (strcmp(fileName, "..") == 0) {
        AGT_TRACE(TR_ERI, "buildLogTargetPath: the stored name <%s> is a parent folder\n", fileName);
        if (text != nullptr) catalogText(text, textSize, kMsgNameHasParent, ShownName(fileName).text);
        return RC_NAME_HAS_PARENT;
    }
    // Refusing empty, "." and any "/" keeps the result one file directly inside dir.
    if (fileName[0] == '\0' || strcmp(fileName, ".") == 0 || strchr(fileName, '/') != nullptr) {
        AGT_TRACE(TR_ERI, "buildLogTargetPath: the stored name <%s> is not a plain file name\n", fileName);
        if (text != nullptr) catalogText(text, textSize, kMsgLogNameNotPlain, ShownName(fileName).text);
        return RC_LOG_NAME_NOT_PLAIN;
    }
    // cut stays 0 only when every copy and append fit in out.
    int cut = 0;
    if (dir != nullptr && dir[0] != '\0') {
        cut |= utCopy(out, size, dir);
        // "/logs" becomes "/logs/" before the name is added, while "/logs/" is kept as it is.
        if (dir[strlen(dir) - 1] != '/') cut |= utAppend(out, size, "/");
    }
    cut |= utAppend(out, size, fileName);
    if (cut != 0) {
        AGT_TRACE(TR_ERI, "buildLogTargetPath: <%s> and <%s> do not fit %zu characters\n", dir != nullptr ? dir : "",
                  fileName, size - 1);
        // On overflow the partial path is wiped, so callers never see a cut-short target.
        out[0] = '\0';
        if (text != nullptr) agentRcText(RC_PATH_BUFFER_SHORT, text, textSize);
        return RC_PATH_BUFFER_SHORT;
    }
    return RC_OK;
}

void logFolderOf(const char* path, char* out, size_t size) {
    out[0] = '\0';
    const char* last = strrchr(path, '/');
    if (last == nullptr) return;
    // For "/a/b.log" the length is 2, giving "/a". For "/b.log" last equals path, giving "/".
    const size_t length = last == path ? 1 : static_cast<size_t>(last - path);
    // The length plus the terminator must fit, or out stays empty.
    if (length + 1 > size) return;
    memcpy(out, path, length);
    out[length] = '\0';
}

void removeLeftoversOfOtherLogName(const char* target, bool claimed) {
    if (target == nullptr) return;
    char other[kLogTargetPathSize + 4];
    const size_t length = strlen(target);
    const size_t suffix = strlen(kPrefetchSuffix);
    // For "x.log.dad" the other name is "x.log". For "x.log" it is "x.log.dad".
    if (length > suffix && strcmp(target + length - suffix, kPrefetchSuffix) == 0) {
        // When the other name does not fit, nothing is removed.
        if (utFormat(other, sizeof other, "%.*s", static_cast<int>(length - suffix), target) != 0) return;
    } else if (utFormat(other, sizeof other, "%s%s", target, kPrefetchSuffix) != 0) {
        return;
    }
    RestoreTemp::removeLeftovers(other, claimed);
}

void removeEndedRunsMark(const char* target) {
    if (target == nullptr) return;
    char mark[kLogTargetPathSize + 16];
    struct stat status;
    // A claim is tried only when a mark exists. lstat checks the mark itself without following a
    // link.
    if (fileClaimMarkName(target, mark, sizeof mark) != RC_OK || lstat(mark, &status) != 0) return;
    FileClaim claim;
    // The mark goes by taking the claim and releasing it with true. When the take fails, the mark
    // stays and the code is traced.
    const int rc = claim.take(target);
    if (rc == RC_OK) claim.release(true);
    else AGT_TRACE(TR_ERI, "removeEndedRunsMark: <%s> is kept, rc = %d\n", mark, rc);
}

int restoreLogIntoPlace(CRestoreLog& run, unsigned statusMilliSeconds, StatusCallBack* statusFunctionP,
                        KyvServerInfo_t& kyvServerInfo, ApiSessInfo& qrtSessInfo, S_qryRespBackupData* object,
                        int& cancelled, uint32_t qrtHandle, const char* target, bool replace, uint64_t& bytes,
                        double& seconds, const char*& text, char* message, size_t size, bool claimed) {
    // Zeroed first, so a run that never starts reports 0 bytes and 0 seconds.
    bytes = 0;
    seconds = 0;
    if (target == nullptr) return RC_INTERNAL_ERROR;
    RestoreTemp copy;
    removeLeftoversOfOtherLogName(target, claimed);
    int rc = copy.create(target, message, size, claimed);
    if (rc == RC_OK) {
        rc = run.run(statusMilliSeconds, statusFunctionP, &kyvServerInfo, &qrtSessInfo, object, cancelled, qrtHandle,
                     copy.name());
        // The figures are read even after a failed run, so the end record shows how far it got.
        bytes = run.m_BytesWritten.load();
        seconds = run.m_RunTimer.getElapsedSec();
        if (rc != RC_OK) text = run.m_ErrorMsgP != nullptr ? run.m_ErrorMsgP : "";
    }
    // The copy is synced and then placed only after a successful run, so target never receives a
    // partial log.
    if (rc == RC_OK) rc = copy.sync(message, size);
    if (rc == RC_OK) rc = copy.place(replace, message, size);
    return rc;
}

void sendLogBegin(StatusCallBack* statusFunctionP, const char* targetPath, const char* name, uint32_t ordinal,
                  uint32_t count, dsStruct64_t sizeEstimate) {
    (void)sendBeginRecord(statusFunctionP, kLogRestoreCommand, name, targetPath, ordinal, count,
                          (static_cast<uint64_t>(sizeEstimate.hi) << 32) | sizeEstimate.lo);
}

void sendItemEnd(StatusCallBack* statusFunctionP, uint32_t operation, uint64_t bytes, double seconds, const char* name,
                 const char* text, uint32_t rc) {
    (void)sendEndRecord(statusFunctionP, operation, bytes, seconds, name, text, static_cast<int>(rc));
}

void sendLogEnd(StatusCallBack* statusFunctionP, uint64_t bytes, double seconds, const char* name, const char* text,
                uint32_t rc) {
    sendItemEnd(statusFunctionP, kLogRestoreCommand, bytes, seconds, name, text, rc);
}

void logFailedLogRestore(const char* name, const char* text, int rc) {
    writeActivityLogMsg(kMsgLogRestoreFailed, ShownName(name).text);
    // A given text takes precedence over the catalog text of rc.
    if (text != nullptr && text[0] != '\0') {
        writeActivityLogText(text);
        return;
    }
    char catalog[kLogMsgSize];
    agentRcText(rc, catalog, sizeof catalog);
    writeActivityLogText(catalog);
}
