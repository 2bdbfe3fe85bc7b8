// Storage-server client layer: messages to the storage server's activity log.
#include "storage/serverlog.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "agent/agenttrace.h"
#include "common/nls/nls.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "storage/queryeri.h"

namespace {

constexpr int kMsgNumberFormat = 6;  // catalog message that formats a message number
constexpr const char* kCatalogFallback = "Unable to  retrieve message from catalog\n";
constexpr size_t kAppMsgIdSize = sizeof(static_cast<qrtLogExIn_t*>(nullptr)->appMsgID);

// "ZLD" and the message number as catalog message 6 formats it, cut to the id field.
void buildMessageId(int msgNum, char* id) {
    utCopy(id, kAppMsgIdSize, "ZLD");
    char* numberText = nullptr;
    if (nlsprintf(numberText, kMsgNumberFormat, static_cast<unsigned>(static_cast<uint16_t>(msgNum))) > 0 &&
        numberText != nullptr)
        utAppend(id, kAppMsgIdSize, numberText);
    free(numberText);
}

// The message part and severity of a formatted catalog text: the text after its first word
// (the message id) and the one blank that ends it; the severity from the id's last letter.
// Reentrant, and leaves the text as it is.
const char* splitMessage(const char* text, qrtLogSeverity* severity) {
    *severity = QRT_SEV_INFO;
    const char* word = text;
    while (*word == ' ') word++;
    if (*word == '\0') return text;
    const char* wordEnd = strchr(word, ' ');
    if (wordEnd == nullptr) wordEnd = word + strlen(word);
    switch (wordEnd[-1]) {
        case 'S': *severity = QRT_SEV_SEVERE; break;
        case 'E': *severity = QRT_SEV_ERROR; break;
        case 'W': *severity = QRT_SEV_WARNING; break;
        default: break;
    }
    return *wordEnd == ' ' ? wordEnd + 1 : wordEnd;
}

// Sends one event. Returns 0, or 418 with the storage text in msgBuffer.
int sendEvent(DBaseApiStatus* status, char* msgBuffer, uint32_t handle, int msgNum, const char* text,
              qrtLogSeverity severity) {
    qrtLogExIn_t in;
    memset(&in, 0, sizeof in);
    qrtLogExOut_t out;
    memset(&out, 0, sizeof out);
    buildMessageId(msgNum, in.appMsgID);
    in.severity = static_cast<uint32_t>(severity);
    in.logType = 0;
    in.message = const_cast<char*>(text);
    int16_t answer = static_cast<int16_t>(gQrtApiObjP->dqrtLogEventEx(status, handle, &in, &out) & 0xFFFF);
    AGT_TRACE(TR_API, "server log event %s, severity %d, answer %d\n", in.appMsgID, int(severity), int(answer));
    if (answer == 0) return RC_OK;
    return qrtStorageText(status, handle, answer, msgBuffer);
}

}  // namespace

int writeVornServerLog(DBaseApiStatus* status, char* msgBuffer, uint32_t handle, int msgNum, ...) {
    AGT_TRACE(TR_API, "Enter writeVornServerLog, message %d\n", msgNum);
    va_list inserts;
    va_start(inserts, msgNum);
    char* formatted = nullptr;
    int length = nlvsprintf(formatted, msgNum, inserts);
    va_end(inserts);
    qrtLogSeverity severity = QRT_SEV_INFO;
    const char* message = kCatalogFallback;
    if (length > 0 && formatted != nullptr) message = splitMessage(formatted, &severity);
    int rc = sendEvent(status, msgBuffer, handle, msgNum, message, severity);
    free(formatted);
    AGT_TRACE(TR_API, "Exit writeVornServerLog, rc = %d\n", rc);
    return rc;
}

int cacheMsgForVornServerLog(CLinkedList<s_vornMsgList>* cache, int msgNum, ...) {
    s_vornMsgList record;
    memset(&record, 0, sizeof record);
    va_list inserts;
    va_start(inserts, msgNum);
    char* formatted = nullptr;
    if (nlvsprintf(formatted, msgNum, inserts) > 0 && formatted != nullptr)
        utCopy(record.text, sizeof record.text, formatted);
    va_end(inserts);
    free(formatted);
    record.msgNum = msgNum;
    (void)cache->addTail(record);
    AGT_TRACE(TR_API, "cacheMsgForVornServerLog: message %d, %u cached\n", msgNum, cache->getCount());
    return RC_OK;
}

int writeCachedMsgs(DBaseApiStatus* status, char* msgBuffer, uint32_t handle, CLinkedList<s_vornMsgList>* cache) {
    AGT_TRACE(TR_API, "Enter writeCachedMsgs, %u cached\n", cache->getCount());
    int rc = RC_OK;
    s_vornMsgList* element = cache->getFirst();
    while (element != nullptr && rc == RC_OK) {
        qrtLogSeverity severity = QRT_SEV_INFO;
        const char* message = splitMessage(element->text, &severity);
        rc = sendEvent(status, msgBuffer, handle, element->msgNum, message, severity);
        if (rc == RC_OK) element = cache->remove(element);
    }
    AGT_TRACE(TR_API, "Exit writeCachedMsgs, %u left, rc = %d\n", cache->getCount(), rc);
    return rc;
}
