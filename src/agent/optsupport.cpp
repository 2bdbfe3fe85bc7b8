// Agent framework: runtime services used by the option code (see optsupport.h).
#include "agent/optsupport.h"

#include "agent/parsecmd.h"
#include "common/nls/nlsout.h"
#include "common/ut/str.h"

#include <cerrno>

WYQCTrace* trcClass = nullptr;

namespace optsup {

const char* agentTraceFlagName(const char* word) {
    // Rows are tried in table order and rows with a null word are skipped; the first row whose
    // word the given word abbreviates decides the name, and null means no match.
    for (const TraceFlagWord& row : traceflagsTable) {
        if (row.word != nullptr && isAbbreviation(word, row.word)) return row.name;
    }
    return nullptr;
}

int openMessageCatalog() {
    nlsReturnInfo_t info = {};
    // Any nonzero result from nlinit becomes 400.
    return nlinit("wyqk.cat", 10, nullptr, ctUtlAppl, 1, 1, 1, &info, "wyqk.cat") == 0 ? 0 : 400;
}

bool strToLong(const char* text, long* out) {
    if (text == nullptr) return false;
    char* end = nullptr;
    // errno is cleared first so that ERANGE can only come from this call; text with no digits,
    // trailing characters such as "12x", or an out-of-range value fails, and *out is then left
    // unchanged.
    errno = 0;
    long value = StrToL(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE) return false;
    *out = value;
    return true;
}

}  // namespace optsup
