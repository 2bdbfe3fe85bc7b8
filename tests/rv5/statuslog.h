// The status function of the engine's RV5 tests: the tests' recorder, keeping every record, each
// also written as one line; it answers what the test chooses.
#pragma once

#include <string>
#include <vector>

#include "testutil/statusrecorder.h"

namespace rv5engine {

// Lines: "type <t> cmd <c>" and, by type, the item name with ordinal/count (begin), bytes
// (progress), name, rc and bytes (end), the text (message), or the five counts, bytes and rc
// (finish).
struct StatusLog : testutil::StatusRecorder {
    std::vector<std::string> lines;

    StatusLog() { dropped.clear(); }
    // The lines of one record type, in order.
    std::vector<std::string> linesOf(int type) const {
        std::vector<std::string> found;
        const std::string head = "type " + std::to_string(type) + " ";
        for (const auto& line : lines)
            if (line.compare(0, head.size(), head) == 0) found.push_back(line);
        return found;
    }
    static std::string lineOf(const testutil::SeenStatus& seen) {
        std::string line = "type " + std::to_string(seen.type) + " cmd " + std::to_string(seen.operation);
        switch (seen.type) {
        case STATUS_BEGIN:
            line += " " + seen.name + " " + std::to_string(seen.ordinal) + "/" + std::to_string(seen.count);
            break;
        case STATUS_PROGRESS:
            line += " " + std::to_string(seen.bytes);
            break;
        case STATUS_END:
            line += " " + seen.name + " rc " + std::to_string(int(seen.rc)) + " " + std::to_string(seen.bytes);
            break;
        case STATUS_MESSAGE:
            line += " " + seen.text;
            break;
        case STATUS_FINISH:
            line += " counts";
            for (uint32_t count : seen.counts) line += " " + std::to_string(count);
            line += " bytes " + std::to_string(seen.bytes) + " rc " + std::to_string(seen.rc);
            break;
        default:
            break;
        }
        return line;
    }
    static int callback(statusData_s record, void* handle) {
        StatusLog& log = *static_cast<StatusLog*>(handle);
        log.lines.push_back(lineOf(testutil::seenStatus(record)));
        return StatusRecorder::record(record, handle);
    }
};

}  // namespace rv5engine
