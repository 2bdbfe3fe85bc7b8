// Agent framework: mapping of return codes to catalog message numbers.
#include "agent/rcmessage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "agent/agenttrace.h"
#include "common/nls/nls.h"
#include "common/ut/bounded.h"

namespace {

// One row of the lookup: an agent return code and the catalog message that explains it. Several
// codes may share a message (1306 and 1307 both give 5700).
struct RcMessage {
    int rc;
    int msgNum;
};

// Sorted by code; searched by halves.
constexpr RcMessage kRcMessages[] = {
    // RV5 agent: the RV5 client library
    {56, 5726},
    // runtime
    {101, 252}, {102, 5}, {104, 156}, {105, 251}, {106, 250}, {107, 155}, {108, 154}, {112, 5421},
    {113, 261},
    // agent
    {401, 216}, {402, 151}, {403, 206}, {404, 207}, {405, 208}, {406, 201}, {407, 205}, {408, 200},
    {409, 202}, {410, 5215}, {411, 203}, {413, 209}, {414, 204}, {415, 150}, {416, 5702},
    {417, 5807}, {418, 5701}, {419, 3}, {420, 5216}, {422, 267}, {423, 258}, {424, 163},
    {430, 6024}, {431, 5226},
    {500, 5243}, {700, 5740},
    // mail-server layer and discovery
    {1100, 5128}, {1101, 5111}, {1103, 5404}, {1105, 5223}, {1107, 5218}, {1108, 5115},
    {1109, 5224}, {1110, 5812}, {1111, 5405}, {1113, 5811}, {1114, 5406}, {1115, 5407},
    {1116, 5810}, {1117, 5809}, {1118, 5408}, {1119, 5710}, {1120, 5332}, {1121, 5420},
    {1123, 5132}, {1124, 5125}, {1125, 5134}, {1126, 5135}, {1128, 5713}, {1129, 5714},
    {1130, 5727}, {1131, 5136}, {1132, 5137}, {1133, 5138}, {1134, 5139}, {1135, 5140}, {1136, 5841},
    {1138, 5718}, {1139, 5141}, {1140, 5142}, {1144, 5143}, {1146, 5146}, {1148, 5148},
    {1149, 5149}, {1197, 5197}, {1198, 5198}, {1199, 5199},
    // command-line parser
    {1200, 103}, {1201, 100}, {1202, 101}, {1203, 105}, {1204, 102}, {1205, 5022}, {1206, 5023},
    {1207, 104}, {1212, 5712}, {1214, 5715}, {1215, 5722}, {1216, 5723}, {1217, 5724},
    {1218, 5725},
    // object names and storage policy
    {1300, 5704}, {1303, 215}, {1305, 217}, {1306, 5700}, {1307, 5700}, {1308, 5707},
    {1309, 5703}, {1310, 5705}, {1311, 214}, {1312, 213}, {1313, 214}, {1314, 214}, {1315, 212},
    {1316, 210}, {1317, 211},
    // environment
    {1702, 167},
};

// Checked at compile time: each code must be strictly greater than the one before it. A duplicate
// or out-of-order row therefore stops the build instead of making the halving search miss entries.
constexpr bool sortedByCode() {
    for (size_t idx = 1; idx < std::size(kRcMessages); idx++)
        if (kRcMessages[idx - 1].rc >= kRcMessages[idx].rc) return false;
    return true;
}
static_assert(sortedByCode(), "the lookup needs the table sorted by code, without duplicates");
// Counts the rows, so a row added or removed without updating this number stops the build.
static_assert(std::size(kRcMessages) == 107, "107 code-message pairs");

}  // namespace

int agentRcMessage(int rc) {
    AGT_TRACE(TR_GENERAL, "Enter %s,\n  agentRc : %d\n", "agentRcMessage", rc);
    // lower_bound returns the first row whose code is not less than rc. For rc 103, which has no
    // row, it lands on 104, so the equality check below is what tells a match from a miss.
    const RcMessage* found = std::lower_bound(
        std::begin(kRcMessages), std::end(kRcMessages), rc,
        [](const RcMessage& entry, int code) { return entry.rc < code; });
    // The fallback for a miss: 0, negative codes, codes past the last row (1702) and gaps such as
    // 103.
    int msgNum = kUnknownRcMessage;
    if (found != std::end(kRcMessages) && found->rc == rc) {
        msgNum = found->msgNum;
    } else {
        AGT_TRACE(TR_GENERAL,
                  "An internal processing error has been detected.\nAn unknown agent return code (%d) has been detected.\n",
                  rc);
    }
    AGT_TRACE(TR_GENERAL, "Exit %s, msgNum = %d\n", "agentRcMessage", msgNum);
    return msgNum;
}

size_t catalogTextV(char* buffer, size_t size, int message, va_list inserts) {
    // A null or empty buffer receives nothing and the length is 0. Otherwise the text is cleared
    // first, so a failed format leaves the empty string.
    if (buffer == nullptr || size == 0) return 0;
    buffer[0] = '\0';
    char* text = nullptr;
    // text, set by nlvsprintf, is copied cut to fit size and then released with free whether or
    // not it was copied.
    if (nlvsprintf(text, message, inserts) > 0 && text != nullptr) utCopy(buffer, size, text);
    free(text);
    // The length after cutting, so at most size - 1.
    return strlen(buffer);
}

size_t catalogText(char* buffer, size_t size, int message, ...) {
    va_list inserts;
    va_start(inserts, message);
    size_t length = catalogTextV(buffer, size, message, inserts);
    va_end(inserts);
    return length;
}

// Formats the message for rc with the inserts and returns rc unchanged, so a caller can fill the
// text and return the code in one expression.
int agentRcText(int rc, char* buffer, size_t size, ...) {
    va_list inserts;
    va_start(inserts, size);
    catalogTextV(buffer, size, agentRcMessage(rc), inserts);
    va_end(inserts);
    return rc;
}
