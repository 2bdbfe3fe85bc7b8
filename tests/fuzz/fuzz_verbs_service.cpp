// Fuzz target: the service's side of the verb protocol. The input is one frame from the
// plug-in; it is decoded by the reader of its verb code, as the service's verb loop does.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzzverbs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> frame;
    if (!frameFromInput(data, size, &frame)) return 0;
    const unsigned char* bytes = frame.data();
    switch (verbs::frameVerb(bytes)) {
        case verbs::PLUG_VERB_INIT: {
            verbs::InitRequest request;
            verbs::readInit(bytes, &request);
            break;
        }
        case verbs::PLUG_VERB_BEGIN_QUERY: {
            verbs::BeginQueryRequest request;
            verbs::readBeginQuery(bytes, &request);
            break;
        }
        case verbs::PLUG_VERB_GET_NEXT: {
            verbs::GetNextRequest request;
            verbs::readGetNext(bytes, &request);
            break;
        }
        case verbs::PLUG_VERB_SEND: {
            verbs::SendRequest request;
            verbs::readSend(bytes, &request);
            break;
        }
        case verbs::PLUG_VERB_RECV: {
            verbs::RecvRequest request;
            verbs::readRecv(bytes, &request);
            break;
        }
        case verbs::PLUG_VERB_STATUS_REPLY: {
            verbs::StatusReply reply;
            verbs::readStatusReply(bytes, &reply);
            break;
        }
        default: {
            verbs::HandleRequest request;
            verbs::readHandleRequest(bytes, &request);
            break;
        }
    }
    return 0;
}
