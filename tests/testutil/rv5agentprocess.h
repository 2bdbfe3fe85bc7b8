// Test helper: starts the RV5 agent kyvrv5c as the engine does (two pipes; the agent's ends and
// the engine's ends passed by number, all four inherited) and exchanges requests with it over
// the agent request channel. Also runs the agent with any argument vector to read what it
// prints. Header-only; links kyvrv5proto.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "rv5proto/rv5req.h"
#include "testutil/procinfo.h"

extern char** environ;

namespace rv5test {

// The environment of this process with the given NAME=VALUE entries added or replaced.
inline std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        if (overrides.count(name) == 0) entries.push_back(text);
    }
    for (const auto& item : overrides) entries.push_back(item.first + "=" + item.second);
    return entries;
}

// Runs execve(program, args, env) in a child whose standard output goes to outFd and standard
// input comes from inFd (when not -1); the descriptors in keep stay open, every other one above
// 2 is closed. Returns the child's pid, or -1.
inline pid_t spawnProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, int outFd, const std::vector<int>& keep,
                          int inFd = -1) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (outFd >= 0) dup2(outFd, STDOUT_FILENO);
    if (inFd >= 0) dup2(inFd, STDIN_FILENO);
    const long maxFd = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < maxFd && fd < 1024; ++fd) {
        bool kept = false;
        for (int keptFd : keep) kept = kept || keptFd == fd;
        if (!kept) close(fd);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
}

// Waits for pid at most timeoutMs (then kills it). Returns the wait status, or -1.
inline int waitForExit(pid_t pid, int timeoutMs = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Result of running a program to its end.
struct RunResult {
    int status = -1;     // wait status
    std::string output;  // standard output
};

// Runs program with args to its end, with input as its standard input, and collects its
// standard output.
inline RunResult runForOutput(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& env, const std::vector<int>& keep = {},
                              const std::string& input = "") {
    RunResult result;
    int out[2];
    int in[2];
    if (pipe(out) != 0) return result;
    if (pipe(in) != 0) return result;
    pid_t pid = spawnProgram(program, args, env, out[1], keep, in[0]);
    close(out[1]);
    close(in[0]);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) result.output = "(input not written)";
    close(in[1]);
    char buffer[4096];
    ssize_t got;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(got));
    close(out[0]);
    if (pid > 0) result.status = waitForExit(pid);
    return result;
}

// One agent process with the engine's side of its channel.
class AgentProcess {
public:
    AgentProcess() = default;
    ~AgentProcess() {
        delete channel_;
        if (pid_ > 0) waitForExit(pid_, 10000);
    }
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    // Starts program with the caller check number, the agent's two descriptors, the engine's
    // two descriptors and trailing (trace options), in env. Returns true when it was started.
    bool start(const std::string& program, const std::vector<std::string>& env,
               const std::vector<std::string>& trailing = {}) {
        delete channel_;
        channel_ = nullptr;
        if (pid_ > 0) waitForExit(pid_, 10000);
        int requests[2];
        int responses[2];
        if (pipe(requests) != 0) return false;
        if (pipe(responses) != 0) return false;
        std::vector<std::string> args = {program, std::to_string(kRv5CallerCheckNumber), std::to_string(requests[0]),
                                         std::to_string(responses[1]), std::to_string(responses[0]),
                                         std::to_string(requests[1])};
        args.insert(args.end(), trailing.begin(), trailing.end());
        pid_ = spawnProgram(program, args, env, -1, {requests[0], requests[1], responses[0], responses[1]});
        close(requests[0]);
        close(responses[1]);
        // The engine's own ends do not reach later children of the test.
        fcntl(responses[0], F_SETFD, FD_CLOEXEC);
        fcntl(requests[1], F_SETFD, FD_CLOEXEC);
        requestFd_ = requests[1];
        responseFd_ = responses[0];
        channel_ = new RV5ReqP(responseFd_, requestFd_);
        return pid_ > 0;
    }

    pid_t pid() const { return pid_; }
    RV5ReqP& channel() { return *channel_; }
    int requestFd() const { return requestFd_; }

    // Sends request and reads the response into *response (cleared first). Returns the first
    // failing transport code, else 0.
    int exchange(rv5Req_t* request, rv5ReqResp_t* response) {
        memset(response, 0, sizeof *response);
        int rc = channel_->sendReq(request);
        if (rc == 0) rc = channel_->recvReqResp(response);
        return rc;
    }

    // Closes the engine's ends, as when the engine has gone.
    void closeEngineEnds() {
        delete channel_;
        channel_ = nullptr;
    }

    // Waits for the agent's end. Returns the wait status (-1 after a time-out).
    int wait(int timeoutMs = 60000) {
        int status = waitForExit(pid_, timeoutMs);
        pid_ = -1;
        return status;
    }

    // The agent's argument vector as the process list shows it (arguments separated by blanks).
    std::string commandLine() const { return commandLineOf(pid_); }

private:
    pid_t pid_ = -1;
    int requestFd_ = -1;
    int responseFd_ = -1;
    RV5ReqP* channel_ = nullptr;
};

// ---- Request builders: every record cleared, then filled -------------------------------------

inline rv5Req_t initRequest(const char* node, const char* database, const char* user, const char* password) {
    rv5Req_t request {};
    request.type = RV5_REQ_INIT;
    snprintf(request.init.node, sizeof request.init.node, "%s", node);
    snprintf(request.init.database, sizeof request.init.database, "%s", database);
    snprintf(request.init.user, sizeof request.init.user, "%s", user);
    snprintf(request.init.password, sizeof request.init.password, "%s", password);
    return request;
}

inline rv5Req_t simpleRequest(uint16_t type) {
    rv5Req_t request {};
    request.type = type;
    return request;
}

inline rv5Req_t deleteRequest(const char* database) {
    rv5Req_t request {};
    request.type = RV5_REQ_DELETE;
    snprintf(request.del.database, sizeof request.del.database, "%s", database);
    return request;
}

// tableSpace: null for the whole database (the text is not owned by the record).
inline rv5Req_t backupRequest(char* tableSpace, uint32_t sessions = 1) {
    rv5Req_t request {};
    request.type = RV5_REQ_BACKUP;
    request.backup.tableSpace = tableSpace;
    request.backup.numBuffers = 2;
    request.backup.bufferSize = 1024;
    request.backup.parallelism = 1;
    request.backup.sessions = sessions;
    return request;
}

inline rv5Req_t rollforwardRequest(const char* database, uint16_t pitFlag, const char* pointInTime,
                                   const char* logTarget = "", uint16_t command = 1) {
    rv5Req_t request {};
    request.type = RV5_REQ_ROLLFORWARD;
    request.rollforward.command = command;
    request.rollforward.pitFlag = pitFlag;
    snprintf(request.rollforward.pointInTime, sizeof request.rollforward.pointInTime, "%s", pointInTime);
    snprintf(request.rollforward.database, sizeof request.rollforward.database, "%s", database);
    snprintf(request.rollforward.logTarget, sizeof request.rollforward.logTarget, "%s", logTarget);
    return request;
}

}  // namespace rv5test
