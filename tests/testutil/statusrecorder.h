// A status function for the tests: keeps each status record it is sent (its texts copied) and
// answers what the test chooses.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "agent/statuscallback.h"

namespace testutil {

// One status record as the request sent it. The texts are copied; raw is the record itself,
// whose text pointers were valid only during the call.
struct SeenStatus {
    uint32_t type = 0;
    uint32_t operation = 0;
    std::string name;    // begin, end: the item's name
    std::string second;  // begin: the name or path restored to
    std::string text;    // end: the error text; message: the text; API delay: the library's name
    uint32_t ordinal = 0, count = 0, retry = 0;  // begin
    uint32_t rc = 0;                             // end, finish
    uint64_t size = 0;                           // begin: the size estimate
    uint64_t bytes = 0;                          // progress: bytes written; end, finish: bytes moved
    double seconds = 0;                          // progress, end, finish
    uint32_t counts[5] = {0, 0, 0, 0, 0};        // finish
    statusData_s raw{};
};

inline std::string copiedText(const char* text) { return text != nullptr ? text : ""; }

inline SeenStatus seenStatus(const statusData_s& data) {
    SeenStatus seen;
    seen.type = data.type;
    seen.operation = data.operation;
    seen.raw = data;
    switch (data.type) {
    case STATUS_BEGIN:
        seen.name = copiedText(data.u.begin.nameP);
        seen.second = copiedText(data.u.begin.secondNameP);
        seen.ordinal = data.u.begin.ordinal;
        seen.count = data.u.begin.itemCount;
        seen.retry = data.u.begin.retry;
        seen.size = data.u.begin.size;
        break;
    case STATUS_END:
        seen.name = copiedText(data.u.end.nameP);
        seen.text = copiedText(data.u.end.errorTextP);
        seen.rc = data.u.end.rc;
        seen.bytes = data.u.end.bytes;
        seen.seconds = data.u.end.seconds;
        break;
    case STATUS_MESSAGE:
        seen.text = copiedText(data.u.message.textP);
        break;
    case STATUS_FINISH:
        std::copy(data.u.finish.counts, data.u.finish.counts + 5, seen.counts);
        seen.bytes = data.u.finish.bytes;
        seen.seconds = data.u.finish.seconds;
        seen.rc = data.u.finish.rc;
        break;
    case STATUS_PROGRESS:
        seen.bytes = data.u.progress.bytesWritten;
        seen.seconds = data.u.progress.seconds;
        break;
    case STATUS_API_DELAY:
        seen.text = copiedText(data.u.apiDelay.apiNameP);
        break;
    default:
        break;
    }
    return seen;
}

// The records a status function received, in order. Records of the dropped types are answered
// with 0 and not kept (by default the progress records, which come at the pace of the runs).
struct StatusRecorder {
    std::vector<SeenStatus> records;
    std::vector<uint32_t> dropped{STATUS_PROGRESS};
    // Called with each record before it is kept: a test acts at a known point of the run.
    std::function<void(const statusData_s&)> onRecord;
    // The answer to each record kept; when empty, startAnswer to the start record and 0 to the
    // others. 415 asks for the request's cancel.
    std::function<int(const SeenStatus&)> answer;
    int startAnswer = 0;

    // The status function; the handle is the recorder.
    static int record(statusData_s data, void* handle) {
        StatusRecorder& self = *static_cast<StatusRecorder*>(handle);
        if (self.onRecord) self.onRecord(data);
        if (std::find(self.dropped.begin(), self.dropped.end(), data.type) != self.dropped.end()) return 0;
        self.records.push_back(seenStatus(data));
        if (self.answer) return self.answer(self.records.back());
        return data.type == STATUS_START ? self.startAnswer : 0;
    }

    // The records of one type, in order.
    std::vector<SeenStatus> ofType(uint32_t type) const {
        std::vector<SeenStatus> found;
        for (const SeenStatus& seen : records)
            if (seen.type == type) found.push_back(seen);
        return found;
    }
    // The record types in order.
    std::vector<uint32_t> types() const {
        std::vector<uint32_t> found;
        for (const SeenStatus& seen : records) found.push_back(seen.type);
        return found;
    }
};

}  // namespace testutil
