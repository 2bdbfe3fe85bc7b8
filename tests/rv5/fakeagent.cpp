// Test agent: a small stand-in for kyvrv5c that the RV5 connection tests start in its place. It
// records how it was started (its argument vector, the direction of the four pipe ends and every
// descriptor it holds) and every request it receives, in the file that FAKE_AGENT_RECORD names,
// and answers each request: the initialise request with FAKE_AGENT_INIT_RC (default 0) and
// FAKE_AGENT_INIT_TEXT (default none) and the database KYVDB, every other one with
// FAKE_AGENT_RC (default 0) and FAKE_AGENT_TEXT_LENGTH characters of text (default none), the
// backup with FAKE_AGENT_SIZE_MB megabytes (default 1), online, timestamp 20100307140509.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/mem/pkmem.h"
#include "rv5proto/rv5req.h"

namespace {

// Stays null when FAKE_AGENT_RECORD is unset; every record call is then a no-op.
FILE* gRecord = nullptr;

// Flushes after each line so the test can read the record even if the agent ends early or is
// killed.
void record(const std::string& line) {
    if (gRecord == nullptr) return;
    fprintf(gRecord, "%s\n", line.c_str());
    fflush(gRecord);
}

// Unset or empty variables give the fallback; text that strtol cannot read gives 0.
long envNumber(const char* name, long fallback) {
    const char* value = getenv(name);
    return value != nullptr && value[0] != '\0' ? strtol(value, nullptr, 10) : fallback;
}

// Lists the descriptors under /proc/self/fd, skipping the dot entries, the directory's own
// descriptor and the record file, so only the descriptors the agent was started with appear;
// returns "?" when the directory cannot be opened.
std::string openDescriptors() {
    std::string list;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return "?";
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = atoi(entry->d_name);
        if (fd == own || (gRecord != nullptr && fd == fileno(gRecord))) continue;
        list += (list.empty() ? "" : ",") + std::string(entry->d_name);
    }
    closedir(dir);
    return list;
}

// F_GETFL fails on a descriptor that is not open, reported as "closed"; otherwise the access mode
// gives read, write or both.
const char* direction(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return "closed";
    if ((flags & O_ACCMODE) == O_RDONLY) return "read";
    if ((flags & O_ACCMODE) == O_WRONLY) return "write";
    return "both";
}

// One line per request with the fields the tests compare; a null backup table space is written as
// "(none)".
void recordRequest(const rv5Req_t& request) {
    std::string line = "request type=" + std::to_string(request.type);
    switch (request.type) {
    case RV5_REQ_INIT:
        line += " node=" + std::string(request.init.node) + " database=" + request.init.database +
                " user=" + request.init.user + " password=" + request.init.password;
        break;
    case RV5_REQ_BACKUP:
        line += std::string(" tablespace=") + (request.backup.tableSpace ? request.backup.tableSpace : "(none)") +
                " buffers=" + std::to_string(request.backup.numBuffers) +
                " buffersize=" + std::to_string(request.backup.bufferSize) +
                " parallelism=" + std::to_string(request.backup.parallelism) +
                " sessions=" + std::to_string(request.backup.sessions);
        break;
    case RV5_REQ_RESTORE: {
        std::string list;
        // The restore list holds NUL-terminated names one after another, ending at an empty name;
        // they are joined with commas.
        for (const char* name = request.restore.tableSpaceList; name != nullptr && *name != '\0';
             name += strlen(name) + 1)
            list += (list.empty() ? "" : ",") + std::string(name);
        line += " full=" + std::to_string(request.restore.fullImage) +
                " replace=" + std::to_string(request.restore.replace) + " list=" + list +
                " timestamp=" + request.restore.timestamp + " source=" + request.restore.sourceDb +
                " target=" + request.restore.targetDb + " targetpath=" + request.restore.targetPath +
                " redirect=" + request.restore.redirectPath + " newlogpath=" + request.restore.newLogPath;
        break;
    }
    case RV5_REQ_ROLLFORWARD:
        line += " command=" + std::to_string(request.rollforward.command) +
                " pitflag=" + std::to_string(request.rollforward.pitFlag) + " pit=" + request.rollforward.pointInTime +
                " database=" + request.rollforward.database + " logtarget=" + request.rollforward.logTarget;
        break;
    case RV5_REQ_DELETE:
        line += std::string(" database=") + request.del.database;
        break;
    default:
        break;
    }
    record(line);
}

// The response type of each request type.
uint16_t responseType(uint16_t requestType) {
    switch (requestType) {
    case RV5_REQ_INIT:
        return RV5_RESP_INIT;
    case RV5_REQ_ARCHIVELOG:
        return RV5_RESP_ARCHIVELOG;
    case RV5_REQ_BACKUP:
        return RV5_RESP_BACKUP;
    case RV5_REQ_RESTORE:
        return RV5_RESP_RESTORE;
    case RV5_REQ_ROLLFORWARD:
        return RV5_RESP_ROLLFORWARD;
    case RV5_REQ_DELETE:
        return RV5_RESP_DELETE;
    case RV5_REQ_TERM:
        return RV5_RESP_TERM;
    default:
        return RV5_RESP_ERROR;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* recordName = getenv("FAKE_AGENT_RECORD");
    // "a" appends, so several agent starts in one test share one record; "e" sets close-on-exec.
    if (recordName != nullptr) gRecord = fopen(recordName, "ae");
    record("start argc=" + std::to_string(argc));
    for (int argIdx = 0; argIdx < argc; ++argIdx) record("argv[" + std::to_string(argIdx) + "]=" + argv[argIdx]);
    record("fds=" + openDescriptors());
    // The four descriptors are argv[2] to argv[5]; with fewer arguments the agent exits 1 after
    // recording its start.
    if (argc < 6) return 1;
    int fds[4];
    for (int fdIdx = 0; fdIdx < 4; ++fdIdx) {
        fds[fdIdx] = atoi(argv[2 + fdIdx]);
        record("direction[" + std::to_string(2 + fdIdx) + "]=" + direction(fds[fdIdx]));
    }
    // Only the first two descriptors are used for the channel; the other two are closed at once.
    close(fds[2]);
    close(fds[3]);

    RV5ReqP channel(fds[0], fds[1]);
    for (;;) {
        rv5Req_t request{};
        // A failed receive, such as the other end closing the pipe, ends the loop.
        if (channel.recvReq(&request) != 0) {
            record("end of requests");
            break;
        }
        recordRequest(request);
        rv5ReqResp_t response{};
        response.type = responseType(request.type);
        std::string text;
        if (request.type == RV5_REQ_INIT) {
            response.rc = static_cast<int32_t>(envNumber("FAKE_AGENT_INIT_RC", 0));
            const char* initText = getenv("FAKE_AGENT_INIT_TEXT");
            text = initText != nullptr ? initText : "";
            snprintf(response.init.database, sizeof response.init.database, "KYVDB");
        } else if (request.type != RV5_REQ_TERM) {
            response.rc = static_cast<int32_t>(envNumber("FAKE_AGENT_RC", 0));
            text.assign(static_cast<size_t>(envNumber("FAKE_AGENT_TEXT_LENGTH", 0)), 'm');
        }
        // The text goes into the message field of the response part that matches the request type;
        // every other type uses the error part.
        if (request.type == RV5_REQ_BACKUP) {
            response.backup.sizeMB = static_cast<uint32_t>(envNumber("FAKE_AGENT_SIZE_MB", 1));
            response.backup.online = 1;
            snprintf(response.backup.timestamp, sizeof response.backup.timestamp, "20100307140509");
            snprintf(response.backup.message, sizeof response.backup.message, "%s", text.c_str());
        } else if (request.type == RV5_REQ_ROLLFORWARD) {
            snprintf(response.rollforward.message, sizeof response.rollforward.message, "%s", text.c_str());
        } else if (request.type == RV5_REQ_INIT) {
            snprintf(response.init.message, sizeof response.init.message, "%s", text.c_str());
        } else {
            snprintf(response.error.message, sizeof response.error.message, "%s", text.c_str());
        }
        // The table-space strings of backup and restore requests are released only after
        // recordRequest has written them.
        if (request.type == RV5_REQ_BACKUP)
            agtFree(reinterpret_cast<void**>(&request.backup.tableSpace), __FILE__, __LINE__);
        if (request.type == RV5_REQ_RESTORE)
            agtFree(reinterpret_cast<void**>(&request.restore.tableSpaceList), __FILE__, __LINE__);
        // The terminate response is sent before the loop ends, and a failed send also ends it.
        if (channel.sendReqResp(&response) != 0 || request.type == RV5_REQ_TERM) break;
    }
    record("exit");
    if (gRecord != nullptr) fclose(gRecord);
    return 0;
}
