// Agent framework: defaults and copying of the option record.
#include "agent/options.h"

#include <cstdio>

#include "common/ut/rc.h"
#include "common/ut/secretbuffer.h"

namespace {

// Formats through "%s" so the text is never read as a format; snprintf cuts it to size-1
// characters and always ends the target with NUL.
void copyText(char* target, size_t size, const char* text) { snprintf(target, size, "%s", text); }

// A present date refers to this record's own value.
nfDate* rebaseDate(const nfDate* fromPointer, nfDate* ownValue) {
    // A copied pointer would point into the source record's storage, so a present date is rebased
    // onto this record's own value field.
    return fromPointer != nullptr ? ownValue : nullptr;
}

}  // namespace

// The bases start with empty lists, so the assignment below has valid lists to clear before it
// copies.
optionsInfo_s::optionsInfo_s(const optionsInfo_s& from)
    : optionsTexts_s(), optionsLists_s(), optionsValues_s() {
    *this = from;
}

optionsInfo_s::~optionsInfo_s() {
    // The password fields are wiped before the record's memory is given back, so no password stays
    // behind in freed storage.
    clearOptionSecrets(*this);
    containerList.freeAll();
    logList.freeAll();
    dbList.freeAll();
}

optionsInfo_s& optionsInfo_s::operator=(const optionsInfo_s& from) {
    if (&from == this) return *this;
    // This one plain assignment copies all texts, the date values and the raw date pointers; the
    // three lines after it repoint those pointers.
    static_cast<optionsTexts_s&>(*this) = from;
    pit = rebaseDate(from.pit, &pitValue);
    fromDate = rebaseDate(from.fromDate, &fromDateValue);
    toDate = rebaseDate(from.toDate, &toDateValue);
    // Each list assignment frees this record's elements, then deep-copies; if a node cannot be
    // allocated, the list is left empty and only its getCopyRc() shows it.
    dbList = from.dbList;
    logList = from.logList;
    containerList = from.containerList;
    static_cast<optionsValues_s&>(*this) = from;
    return *this;
}

void clearOptionSecrets(optionsInfo_s& options) {
    utWipe(options.vornPassword, sizeof options.vornPassword);
    utWipe(options.vornNewPassword, sizeof options.vornNewPassword);
    utWipe(options.vornVerifyPassword, sizeof options.vornVerifyPassword);
    utWipe(options.rv5Password, sizeof options.rv5Password);
    utWipe(options.rv5OldPassword, sizeof options.rv5OldPassword);
    utWipe(options.rv5NewPassword, sizeof options.rv5NewPassword);
    utWipe(options.rv5VerifyPassword, sizeof options.rv5VerifyPassword);
}

int initializeOptions(optionsInfo_s& options) {
    AGT_TRACE(TR_GENERAL, "Enter initializeOptions\n");
    // The plain-data resets below leave the lists alone, so leftover elements are freed here
    // first.
    options.containerList.freeAll();
    options.logList.freeAll();
    options.dbList.freeAll();
    // Fresh value-initialised parts zero every text and number and null the three date pointers;
    // the defaults below overwrite only chosen fields.
    static_cast<optionsTexts_s&>(options) = optionsTexts_s();
    static_cast<optionsValues_s&>(options) = optionsValues_s();

    copyText(options.logFile, sizeof options.logFile, "kyvqrt.log");
    copyText(options.language, sizeof options.language, "AMENG");
    copyText(options.rv5AltDbName, sizeof options.rv5AltDbName, "KYV_ALT");

    options.command = kCommandHelp;
    options.spareCommand = kCommandHelp;
    options.padPct = 10;
    options.statusInterval = 1000;
    options.buffers = 3;
    options.bufferSize = 1024;
    options.sessions = 1;
    options.waitTime = 5;
    // Sixty days is also the default retention of CLog.
    options.logPruneDays = 60;
    options.txnGroupMax = 2;
    options.mountWait = 1;
    options.backupActiveLog = 1;
    options.logPrefetch = 1;
    options.online = 1;
    options.replace = 1;
    AGT_TRACE(TR_GENERAL, "Exit initializeOptions, rc = %d\n", RC_OK);
    return RC_OK;
}
