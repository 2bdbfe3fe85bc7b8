// Agent framework: SET sub-command handlers. Each checks the value of one SET keyword and
// copies it unchanged into the option record's setValue; the preferences file checks it
// again strictly when the client stores it.
#include <cstdio>
#include <cstring>

#include "agent/options.h"
#include "agent/parsehandlers.h"
#include "common/ut/rc.h"
#include "common/ut/str.h"

namespace {

// SetKind chooses the check that applySetRule runs when a token is present; kLanguage also
// upper-cases what it stores.
enum class SetKind { kText, kYesNo, kNumber, kLogPrune, kLanguage };

// What a SET keyword does without a value.
enum class Missing {
    kRefuse,      // 1202
    kUnchanged,   // 0, setValue unchanged
    kStoreText,   // 0, setValue = missingText
};

// A SetRule is built for each handler call by the helpers below, or inline. low and high are read
// only by kNumber and kLogPrune, and missingText only by Missing::kStoreText.
struct SetRule {
    const char* keyword;  // for the failure trace line
    SetKind kind;
    long low;
    long high;
    Missing missing;
    const char* missingText;
};

// The write is bounded by sizeof options.setValue. Text longer than that is cut, not written past
// the end.
void storeSetValue(optionsInfo_s& options, const char* text) {
    snprintf(options.setValue, sizeof options.setValue, "%s", text);
}

// Both bounds are inclusive. For numberRule("buffers", 2, 8), "2" and "8" pass and "9" fails. A
// token that strToLong rejects fails before any range test.
bool numberInRange(const char* token, long low, long high) {
    long number = 0;
    return optsup::strToLong(token, &number) && number >= low && number <= high;
}

// Checks token against rule; 0 and setValue filled, or 1202 with setValue unchanged.
int applySetRule(const SetRule& rule, int count, char** tokens, int index, optionsInfo_s& options) {
    AGT_TRACE(TR_PARSE, "Enter SET %s\n", rule.keyword);
    // An index outside [0, count) is treated as a missing value. The rule's Missing setting then
    // decides the outcome, and tokens is never read out of bounds.
    const char* token = (index >= 0 && index < count) ? tokens[index] : nullptr;
    int rc = RC_OK;
    // With no token, vornlogdir stores "" over setValue, rv5user keeps setValue as it was, and
    // logfile returns RC_PARSE_BAD_VALUE.
    if (token == nullptr) {
        if (rule.missing == Missing::kRefuse) rc = RC_PARSE_BAD_VALUE;
        else if (rule.missing == Missing::kStoreText) storeSetValue(options, rule.missingText);
    } else {
        bool valid = false;
        int yesNo = 0;
        // text only receives parseStringArgument's output for the check. What is stored is the
        // original token, unchanged.
        char text[2304];
        switch (rule.kind) {
        case SetKind::kText:
            valid = parseStringArgument(token, text, sizeof text, nullptr) == RC_OK;
            break;
        case SetKind::kYesNo:
            valid = parseYesNoArgument(token, &yesNo, nullptr) == RC_OK;
            break;
        case SetKind::kNumber:
            valid = numberInRange(token, rule.low, rule.high);
            break;
        case SetKind::kLogPrune:
            // LOGPRUNE takes an abbreviation of noSyntax or a whole number from 0 to 9999. Any
            // other word fails.
            valid = isAbbreviation(token, noSyntax) || numberInRange(token, rule.low, rule.high);
            break;
        case SetKind::kLanguage:
            // Only the length is checked here, with at most 25 characters. Which language names
            // exist is not looked at.
            valid = strlen(token) <= 25;
            break;
        }
        if (valid) {
            storeSetValue(options, token);
            // Upper-casing is applied to the stored copy after the copy is made, so setValue holds
            // the upper-case form and the token stays as typed.
            if (rule.kind == SetKind::kLanguage) StrUpper(options.setValue);
        } else {
            rc = RC_PARSE_BAD_VALUE;
        }
    }
    // This extra trace line appears only for a refused or missing-and-refused value. The exit line
    // follows in every case.
    if (rc != RC_OK) AGT_TRACE(TR_PARSE, "Set %s  invalid.\n", rule.keyword);
    AGT_TRACE(TR_PARSE, "Exit SET %s, rc = %d\n", rule.keyword, rc);
    return rc;
}


// Text rules ignore the range. missingText stays null unless a handler passes it for
// Missing::kStoreText.
SetRule textRule(const char* keyword, Missing missing, const char* missingText = nullptr) {
    return SetRule{keyword, SetKind::kText, 0, 0, missing, missingText};
}
// Yes/no and number rules always refuse a missing value with RC_PARSE_BAD_VALUE and leave setValue
// unchanged.
SetRule yesNoRule(const char* keyword) { return SetRule{keyword, SetKind::kYesNo, 0, 0, Missing::kRefuse, nullptr}; }
SetRule numberRule(const char* keyword, long low, long high) {
    return SetRule{keyword, SetKind::kNumber, low, high, Missing::kRefuse, nullptr};
}

}  // namespace

// Each generated handler ignores table and passes its own count, args, index and options to
// applySetRule. The rule expression is evaluated on every call.
#define KYV_SET_HANDLER(name, rule)                                  \
    KYV_ARG_HANDLER(name) {                                          \
        (void)table;                                                 \
        return applySetRule(rule, count, args, index, options);      \
    }

// Handler names and keywords are listed separately. For Missing::kStoreText, the third argument is
// what a bare keyword stores; for example, rv5node with no value stores "NODE0000".
KYV_SET_HANDLER(parseSetVornLogdirArguments, textRule("vornlogdir", Missing::kStoreText, ""))
KYV_SET_HANDLER(parseSetVornOptfileArguments, textRule("vornoptfile", Missing::kStoreText, ""))
KYV_SET_HANDLER(parseSetBackupActiveLogArguments, yesNoRule("backupactivelog"))
KYV_SET_HANDLER(parseSetBuffersArguments, numberRule("buffers", 2, 8))
KYV_SET_HANDLER(parseSetBuffersizeArguments, numberRule("buffersize", 64, 8192))
KYV_SET_HANDLER(parseSetDateformatArguments, numberRule("dateformat", 0, 5))
KYV_SET_HANDLER(parseSetRv5AltDbNameArguments, textRule("rv5altdbname", Missing::kUnchanged))
KYV_SET_HANDLER(parseSetRv5ContainerArguments, textRule("rv5containerpath", Missing::kUnchanged))
KYV_SET_HANDLER(parseSetRv5LogPathArguments, textRule("rv5logpath", Missing::kUnchanged))
KYV_SET_HANDLER(parseSetRv5LogTargetArguments, textRule("rv5logtarget", Missing::kUnchanged))
KYV_SET_HANDLER(parseSetRv5NodeArguments, textRule("rv5node", Missing::kStoreText, "NODE0000"))
KYV_SET_HANDLER(parseSetRv5ReplaceArguments, yesNoRule("rv5replace"))
KYV_SET_HANDLER(parseSetRv5RestIntoArguments, textRule("rv5restintopath", Missing::kUnchanged))
KYV_SET_HANDLER(parseSetRv5SessionsArguments, numberRule("rv5sessions", 1, 64))
KYV_SET_HANDLER(parseSetRv5UserArguments, textRule("rv5user", Missing::kUnchanged))
KYV_SET_HANDLER(parseSetRv5BuffersArguments, numberRule("rv5buffers", 0, 16384))
KYV_SET_HANDLER(parseSetRv5BuffersizeArguments, numberRule("rv5buffersize", 8, 524288))
KYV_SET_HANDLER(parseSetRv5ParallelismArguments, numberRule("rv5parallelism", 0, 10))
KYV_SET_HANDLER(parseSetKyvi_DirArguments, textRule("kyvi_dir", Missing::kStoreText, ""))
KYV_SET_HANDLER(parseSetKyvInstallPathArgs, textRule("kyvinstallpath", Missing::kStoreText, "/opt/orvex/pemra/bin"))
KYV_SET_HANDLER(parseSetInplaceArguments, yesNoRule("inplace"))
KYV_SET_HANDLER(parseSetLanguageArguments, (SetRule{"language", SetKind::kLanguage, 0, 0, Missing::kRefuse, nullptr}))
KYV_SET_HANDLER(parseSetLogfileArguments, textRule("logfile", Missing::kRefuse))
KYV_SET_HANDLER(parseSetLogPrefetchArguments, yesNoRule("logprefetch"))
KYV_SET_HANDLER(parseSetLogpruneArguments, (SetRule{"logprune", SetKind::kLogPrune, 0, 9999, Missing::kRefuse, nullptr}))
KYV_SET_HANDLER(parseSetMountwaitArguments, yesNoRule("mountwait"))
KYV_SET_HANDLER(parseSetTelvaIniPathArguments, textRule("telvainipath", Missing::kStoreText, ""))
KYV_SET_HANDLER(parseSetNumberformatArguments, numberRule("numberformat", 0, 6))
KYV_SET_HANDLER(parseSetOnlineArguments, yesNoRule("online"))
KYV_SET_HANDLER(parseSetPadPctArguments, numberRule("padpct", 0, 1000))
KYV_SET_HANDLER(parseSetReplaceArguments, yesNoRule("replace"))
KYV_SET_HANDLER(parseSetSessionsArguments, numberRule("sessions", 1, 64))
KYV_SET_HANDLER(parseSetStatisticsArguments, yesNoRule("statistics"))
KYV_SET_HANDLER(parseSetSubdirArguments, yesNoRule("subdir"))
KYV_SET_HANDLER(parseSetTimeformatArguments, numberRule("timeformat", 0, 4))
KYV_SET_HANDLER(parseSetTxnByteLimitArguments, numberRule("kyvtxnbytelimit", 0, 2097152))
KYV_SET_HANDLER(parseSetTxnGroupMaxArguments, numberRule("kyvtxngroupmax", 2, 65000))
