// kvbench: sends one object of N MiB through the storage stand-in and gets it back, and compares
// both rates with cp of the same file in the same folder. Usage: kvbench [MiB] [folder].
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apikv.h"
#include "kvstore.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int fail(const char* what, int rc) {
    fprintf(stderr, "kvbench: %s failed (%d)\n", what, rc);
    return 1;
}

template <typename Fn>
Fn resolve(void* lib, const char* name) {
    return reinterpret_cast<Fn>(dlsym(lib, name));
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? strtoul(argv[1], nullptr, 10) : 1024;
    std::string base = argc > 2 ? argv[2] : ".";
    std::string templ = base + "/kvbenchXXXXXX";
    std::vector<char> dirName(templ.begin(), templ.end());
    dirName.push_back('\0');
    if (!mkdtemp(dirName.data())) return fail("mkdtemp", errno);
    std::string dir = dirName.data();
    std::string source = dir + "/source", copy = dir + "/copy", restored = dir + "/restored";
    const size_t piece = 1 << 20;
    std::vector<char> buffer(piece);
    for (size_t idx = 0; idx < piece; ++idx) buffer[idx] = static_cast<char>(idx * 2654435761u >> 13);

    int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (size_t idx = 0; idx < mib; ++idx)
        if (write(fd, buffer.data(), piece) != static_cast<ssize_t>(piece)) return fail("write source", errno);
    fsync(fd);
    close(fd);

    // cp of the same file. Every timed step starts with no dirty pages left over (sync).
    sync();
    auto start = Clock::now();
    pid_t pid = 0;
    const char* cpArgs[] = {"cp", source.c_str(), copy.c_str(), nullptr};
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char**>(cpArgs), environ) != 0) return fail("cp", errno);
    int status = 0;
    waitpid(pid, &status, 0);
    double cpTime = secondsSince(start);
    unlink(copy.c_str());

    // A plain copy through user space with the same pieces: the least that any caller that
    // hands over buffers must pay (cp itself may copy inside the kernel).
    sync();
    start = Clock::now();
    int inFd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    int outFd = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ssize_t copied;
    while ((copied = read(inFd, buffer.data(), piece)) > 0)
        if (write(outFd, buffer.data(), static_cast<size_t>(copied)) != copied) return fail("copy", errno);
    close(inFd);
    close(outFd);
    double rwTime = secondsSince(start);
    unlink(copy.c_str());

    // A store and a session.
    kvs::Store* created = nullptr;
    if (int rc = kvs::Store::open(dir + "/store", true, &created)) return fail("store", rc);
    created->addNode("BENCH", "bench");
    delete created;
    FILE* opt = fopen((dir + "/qrt.opt").c_str(), "w");
    fprintf(opt, "NODENAME BENCH\nSTOREDIR %s/store\n", dir.c_str());
    fclose(opt);
    void* lib = dlopen(KV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return fail("dlopen", 0);
    S_envSetUp env;
    memset(&env, 0, sizeof env);
    env.stVersion = QRT_ENVSETUP_VERSION;
    snprintf(env.dsmiConfig, sizeof env.dsmiConfig, "%s/qrt.opt", dir.c_str());
    resolve<qrtSetUp_t>(lib, "qrtSetUp")(1, &env);
    qrtInitExIn_t in;
    memset(&in, 0, sizeof in);
    in.stVersion = QRT_INITEXIN_VERSION;
    in.clientPasswordP = const_cast<char*>("bench");
    qrtInitExOut_t out;
    memset(&out, 0, sizeof out);
    uint32_t handle = 0;
    if (int rc = resolve<qrtInitEx_t>(lib, "qrtInitEx")(&handle, &in, &out)) return fail("logon", rc);
    S_regFSData reg;
    memset(&reg, 0, sizeof reg);
    reg.stVersion = 1;
    reg.fsName = const_cast<char*>("/bench");
    reg.fsType = const_cast<char*>("Bench");
    resolve<qrtRegisterFS_t>(lib, "qrtRegisterFS")(handle, &reg);

    // Send: read the file and hand its pieces over, then commit.
    sync();
    start = Clock::now();
    resolve<qrtBeginTxn_t>(lib, "qrtBeginTxn")(handle);
    S_qrtObjName name;
    memset(&name, 0, sizeof name);
    snprintf(name.fs, sizeof name.fs, "/bench");
    snprintf(name.hl, sizeof name.hl, "/big");
    snprintf(name.ll, sizeof name.ll, "/object");
    name.objType = QRT_OBJ_FILE;
    ObjAttr attr;
    memset(&attr, 0, sizeof attr);
    attr.stVersion = QRT_OBJATTR_VERSION;
    if (int rc = resolve<qrtSendObj_t>(lib, "qrtSendObj")(handle, QRT_SEND_BACKUP, nullptr, &name, &attr, nullptr))
        return fail("send object", rc);
    auto sendData = resolve<qrtSendData_t>(lib, "qrtSendData");
    fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t got;
    while ((got = read(fd, buffer.data(), piece)) > 0) {
        DataBlk block{QRT_DATABLK_VERSION, static_cast<uint32_t>(got), 0, buffer.data()};
        if (int rc = sendData(handle, &block)) return fail("send data", rc);
    }
    close(fd);
    resolve<qrtEndSendObj_t>(lib, "qrtEndSendObj")(handle);
    uint16_t reason = 0;
    if (int rc = resolve<qrtEndTxn_t>(lib, "qrtEndTxn")(handle, QRT_VOTE_COMMIT, &reason)) return fail("commit", rc);
    double sendTime = secondsSince(start);

    // Get: fetch the object into a file.
    sync();
    start = Clock::now();
    dsStruct64_t id{0, 1};
    qrtGetList list{QRT_GETLIST_VERSION, 1, &id, nullptr};
    resolve<qrtBeginGetData_t>(lib, "qrtBeginGetData")(handle, 0, QRT_GET_BACKUP, &list);
    fd = open(restored.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    DataBlk block{QRT_DATABLK_VERSION, static_cast<uint32_t>(piece), 0, buffer.data()};
    int16_t rc = resolve<qrtGetObj_t>(lib, "qrtGetObj")(handle, &id, &block);
    auto getData = resolve<qrtGetData_t>(lib, "qrtGetData");
    while (rc == QRT_RC_MORE_DATA || rc == QRT_RC_FINISHED) {
        if (write(fd, buffer.data(), block.numBytes) != static_cast<ssize_t>(block.numBytes)) return fail("write", errno);
        if (rc == QRT_RC_FINISHED) break;
        rc = getData(handle, &block);
    }
    close(fd);
    resolve<qrtEndGetObj_t>(lib, "qrtEndGetObj")(handle);
    resolve<qrtEndGetData_t>(lib, "qrtEndGetData")(handle);
    double getTime = secondsSince(start);
    if (rc != QRT_RC_FINISHED) return fail("get", rc);
    resolve<qrtTerminate_t>(lib, "qrtTerminate")(handle);
    resolve<qrtCleanUp_t>(lib, "qrtCleanUp")(1);

    double size = static_cast<double>(mib);
    printf("object %zu MiB\n"
           "cp              %8.1f MiB/s\n"
           "read/write copy %8.1f MiB/s\n"
           "send            %8.1f MiB/s  ratio to cp %.2f  to read/write copy %.2f\n"
           "get             %8.1f MiB/s  ratio to cp %.2f  to read/write copy %.2f\n",
           mib, size / cpTime, size / rwTime, size / sendTime, cpTime / sendTime, rwTime / sendTime,
           size / getTime, cpTime / getTime, rwTime / getTime);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
