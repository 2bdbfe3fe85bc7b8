// Fuzz target: the plug-in's side of the verb protocol. The input is one frame from the
// service (a reply or a status verb); it is decoded as the plug-in's wait for a reply does,
// and every text and image it names is read whole.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzzverbs.h"

namespace {

// Touches every byte a decoded piece names, so a bad slot shows up as a bad read.
unsigned touch(const void* data, size_t length) {
    unsigned sum = 0;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t byteIdx = 0; byteIdx < length; ++byteIdx) sum += bytes[byteIdx];
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> frame;
    if (!frameFromInput(data, size, &frame)) return 0;
    const unsigned char* bytes = frame.data();
    volatile unsigned sink = 0;
    if (verbs::frameVerb(bytes) == verbs::PLUG_VERB_STATUS) {
        verbs::StatusVerb status;
        if (verbs::readStatus(bytes, &status))
            sink = sink + touch(status.objectName.data, status.objectName.length) +
                   touch(status.messageText.data, status.messageText.length);
    } else if (verbs::frameVerb(bytes) == verbs::PLUG_VERB_GET_NEXT_REPLY) {
        verbs::GetNextReply reply;
        if (verbs::readGetNextReply(bytes, &reply)) {
            for (const verbs::ImageView& image :
                 {reply.sessInfo, reply.apiVersion, reply.serverInfo, reply.dbRecord, reply.qryRecord, reply.rv5Info})
                sink = sink + touch(image.data, image.length);
        }
    } else {
        verbs::MessageReply reply;
        if (verbs::readMessageReply(bytes, &reply)) sink = sink + touch(reply.message.data, reply.message.length);
    }
    return 0;
}
