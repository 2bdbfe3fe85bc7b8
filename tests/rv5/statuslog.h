// A status function for the engine's RV5 tests: records each status record it is sent as one
// line and answers what the test chooses.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "agent/statuscallback.h"

namespace rv5engine {

// Lines: "type <t> cmd <c>" and, by type, the item name with ordinal/count (begin), bytes
// (progress), name, rc and bytes (end), the text (message), or the five counts, bytes and rc
// (finish).
struct StatusLog {
    std::vector<std::string> lines;
    std::function<int(const statusData_s&)> answer = [](const statusData_s&) { return 0; };
    // The lines of one record type, in order.
    std::vector<std::string> linesOf(int type) const {
        std::vector<std::string> found;
        const std::string head = "type " + std::to_string(type) + " ";
        for (const auto& line : lines)
            if (line.compare(0, head.size(), head) == 0) found.push_back(line);
        return found;
    }
    static int callback(statusData_s record, void* handle) {
        StatusLog* log = static_cast<StatusLog*>(handle);
        std::string line = "type " + std::to_string(record.type) + " cmd " + std::to_string(record.operation);
        switch (record.type) {
        case STATUS_BEGIN:
            line += std::string(" ") + record.u.begin.nameP + " " + std::to_string(record.u.begin.ordinal) + "/" +
                    std::to_string(record.u.begin.itemCount);
            break;
        case STATUS_PROGRESS:
            line += " " + std::to_string(record.u.progress.bytesWritten);
            break;
        case STATUS_END:
            line += std::string(" ") + record.u.end.nameP + " rc " + std::to_string(int(record.u.end.rc)) + " " +
                    std::to_string(record.u.end.bytes);
            break;
        case STATUS_MESSAGE:
            line += std::string(" ") + record.u.message.textP;
            break;
        case STATUS_FINISH:
            line += " counts";
            for (uint32_t count : record.u.finish.counts) line += " " + std::to_string(count);
            line += " bytes " + std::to_string(record.u.finish.bytes) + " rc " + std::to_string(record.u.finish.rc);
            break;
        default:
            break;
        }
        log->lines.push_back(line);
        return log->answer(record);
    }
};

}  // namespace rv5engine
