// kvbench: sends one object of N MiB through the storage stand-in and gets it back into a file,
// and compares both with cp of the same file in the same folder and with a plain read/write
// copy. Usage: kvbench [MiB] [folder] [rounds]. The machine is shared and noisy, so there are at
// least 7 rounds (default 7) and the two sides alternate: odd rounds time cp, the read/write
// copy, then a send and a get; even rounds the send and the get first. The report gives each
// step's median time with its spread (lowest and highest), and the median of the per-round
// ratios to cp and to the read/write copy (each ratio of two steps timed in the same round).
//
// Every timed step ends with its output durable on disk, because that is what the stand-in's
// commit now guarantees (it fsyncs each data file, the objects folder and the catalog before it
// reports success):
// - cp is timed together with an fsync of the copy. cp alone only moves the bytes into the page
//   cache (or asks the file system for a copy_file_range) and returns before anything reaches
//   the disk: on ext4 a 512 MiB cp "takes" about 0.1 s while the writeback it leaves behind takes
//   1 to 1.5 s more. Comparing that with a send that includes its flush would compare a memory
//   copy with a disk write.
// - the read/write copy (the least any caller that hands over buffers pays) ends with fsync too.
// - a send is timed from qrtBeginTxn to the end of its commit (qrtEndTxn, which flushes).
// - a get is timed from qrtBeginGetData until the restored bytes are written to a file and that
//   file is fsynced.
// Before each step sync() leaves no dirty pages of an earlier step to be paid by the next one,
// and the cached pages of every file of the run are dropped, so that every step reads its input
// from the disk and writes into recycled page-cache memory. Without the drop the steps do not
// start equal: the object just sent stays cached, so a get must take never-used memory for its
// output while cp and the read/write copy reuse the pages of the copy deleted just before; on a
// virtual machine that backs guest memory lazily, that alone made a warm get 3 times slower
// than cp (the time was spent copying into fresh page-cache pages, not in the library).
// The phase times of send and get (time inside the library, in reading the source / writing
// the restored file, in the flush) show where the time goes.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "apikv.h"
#include "benchutil.h"
#include "kvstore.h"

using namespace benchutil;

namespace {

template <typename Fn>
Fn resolve(void* lib, const char* name) {
    return reinterpret_cast<Fn>(dlsym(lib, name));
}

// Adds the time since `start` to `*sum` and restarts the clock.
void lap(Clock::time_point* start, double* sum) {
    Clock::time_point at = Clock::now();
    *sum += std::chrono::duration<double>(at - *start).count();
    *start = at;
}

struct Library {
    qrtBeginTxn_t beginTxn;
    qrtSendObj_t sendObj;
    qrtSendData_t sendData;
    qrtEndSendObj_t endSendObj;
    qrtEndTxn_t endTxn;
    qrtBeginGetData_t beginGetData;
    qrtGetObj_t getObj;
    qrtGetData_t getData;
    qrtEndGetObj_t endGetObj;
    qrtEndGetData_t endGetData;
};

// Phases of one send or get, in seconds.
struct Phases {
    double total = 0, library = 0, file = 0, flush = 0;
};

// Reads `source` in pieces of buffer.size() and sends it as one object in one transaction.
int timeSend(const Library& kv, uint32_t handle, const std::string& source, std::vector<char>& buffer,
             Phases* out) {
    Clock::time_point begin = Clock::now(), at = begin;
    if (int rc = kv.beginTxn(handle)) return fail("begin transaction", rc);
    S_qrtObjName name;
    memset(&name, 0, sizeof name);
    snprintf(name.fs, sizeof name.fs, "/bench");
    snprintf(name.hl, sizeof name.hl, "/big");
    snprintf(name.ll, sizeof name.ll, "/object");
    name.objType = QRT_OBJ_FILE;
    ObjAttr attr;
    memset(&attr, 0, sizeof attr);
    attr.stVersion = QRT_OBJATTR_VERSION;
    if (int rc = kv.sendObj(handle, QRT_SEND_BACKUP, nullptr, &name, &attr, nullptr)) return fail("send object", rc);
    lap(&at, &out->library);
    int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("open source", errno);
    ssize_t got;
    while ((got = read(fd, buffer.data(), buffer.size())) > 0) {
        lap(&at, &out->file);
        DataBlk block{QRT_DATABLK_VERSION, static_cast<uint32_t>(got), 0, buffer.data()};
        if (int rc = kv.sendData(handle, &block)) return fail("send data", rc);
        lap(&at, &out->library);
    }
    close(fd);
    lap(&at, &out->file);
    if (got < 0) return fail("read source", errno);
    if (int rc = kv.endSendObj(handle)) return fail("end send", rc);
    lap(&at, &out->library);
    uint16_t reason = 0;
    if (int rc = kv.endTxn(handle, QRT_VOTE_COMMIT, &reason)) return fail("commit", rc);
    lap(&at, &out->flush);
    out->total = secondsSince(begin);
    return 0;
}

// Gets object `objId` into the file `restored` and fsyncs it.
int timeGet(const Library& kv, uint32_t handle, uint64_t objId, const std::string& restored,
            std::vector<char>& buffer, Phases* out) {
    Clock::time_point begin = Clock::now(), at = begin;
    dsStruct64_t id = kvs::to64(objId);
    qrtGetList list{QRT_GETLIST_VERSION, 1, &id, nullptr};
    if (int rc = kv.beginGetData(handle, 0, QRT_GET_BACKUP, &list)) return fail("begin get", rc);
    int fd = open(restored.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail("open restored", errno);
    lap(&at, &out->file);
    DataBlk block{QRT_DATABLK_VERSION, static_cast<uint32_t>(buffer.size()), 0, buffer.data()};
    int16_t rc = kv.getObj(handle, &id, &block);
    lap(&at, &out->library);
    while (rc == QRT_RC_MORE_DATA || rc == QRT_RC_FINISHED) {
        if (write(fd, buffer.data(), block.numBytes) != static_cast<ssize_t>(block.numBytes))
            return fail("write restored", errno);
        lap(&at, &out->file);
        if (rc == QRT_RC_FINISHED) break;
        rc = kv.getData(handle, &block);
        lap(&at, &out->library);
    }
    if (rc != QRT_RC_FINISHED) return fail("get", rc);
    if (int endRc = kv.endGetObj(handle)) return fail("end get object", endRc);
    if (int endRc = kv.endGetData(handle)) return fail("end get", endRc);
    lap(&at, &out->library);
    int syncRc = fsync(fd);
    close(fd);
    if (syncRc != 0) return fail("fsync restored", errno);
    lap(&at, &out->flush);
    out->total = secondsSince(begin);
    return 0;
}

void printPhases(const char* what, const std::vector<Phases>& runs, const char* fileWhat, const char* flushWhat) {
    std::vector<double> library, file, flush;
    for (const Phases& run : runs) {
        library.push_back(run.library);
        file.push_back(run.file);
        flush.push_back(run.flush);
    }
    printf("  %s phases (median s): in the library %.3f, %s %.3f, %s %.3f\n", what, median(library), fileWhat,
           median(file), flushWhat, median(flush));
}

}  // namespace

int main(int argc, char** argv) {
    programName() = "kvbench";
    const size_t mib = argc > 1 ? strtoul(argv[1], nullptr, 10) : 1024;
    std::string base = argc > 2 ? argv[2] : ".";
    const size_t rounds = std::max<size_t>(7, argc > 3 ? strtoul(argv[3], nullptr, 10) : 7);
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
    if (fd < 0) return fail("open source", errno);
    for (size_t idx = 0; idx < mib; ++idx) {
        buffer[0] = static_cast<char>(idx);  // no two pieces alike
        if (write(fd, buffer.data(), piece) != static_cast<ssize_t>(piece)) return fail("write source", errno);
    }
    fsync(fd);
    close(fd);

    // A store and a session.
    kvs::Store* created = nullptr;
    if (int rc = kvs::Store::open(dir + "/store", true, &created)) return fail("store", rc);
    created->addNode("BENCH", "bench");
    delete created;
    FILE* opt = fopen((dir + "/qrt.opt").c_str(), "we");
    if (!opt) return fail("options file", errno);
    fprintf(opt, "NODENAME BENCH\nSTOREDIR %s/store\n", dir.c_str());
    fclose(opt);
    void* lib = dlopen(KV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return fail("dlopen", 0);
    Library kv{resolve<qrtBeginTxn_t>(lib, "qrtBeginTxn"),         resolve<qrtSendObj_t>(lib, "qrtSendObj"),
               resolve<qrtSendData_t>(lib, "qrtSendData"),         resolve<qrtEndSendObj_t>(lib, "qrtEndSendObj"),
               resolve<qrtEndTxn_t>(lib, "qrtEndTxn"),             resolve<qrtBeginGetData_t>(lib, "qrtBeginGetData"),
               resolve<qrtGetObj_t>(lib, "qrtGetObj"),             resolve<qrtGetData_t>(lib, "qrtGetData"),
               resolve<qrtEndGetObj_t>(lib, "qrtEndGetObj"),       resolve<qrtEndGetData_t>(lib, "qrtEndGetData")};
    S_envSetUp env;
    memset(&env, 0, sizeof env);
    env.stVersion = QRT_ENVSETUP_VERSION;
    snprintf(env.dsmiConfig, sizeof env.dsmiConfig, "%s/qrt.opt", dir.c_str());
    if (int rc = resolve<qrtSetUp_t>(lib, "qrtSetUp")(1, &env)) return fail("set-up", rc);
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
    if (int rc = resolve<qrtRegisterFS_t>(lib, "qrtRegisterFS")(handle, &reg)) return fail("register", rc);

    std::vector<double> cpTimes, rwTimes;
    std::vector<Phases> sends, gets;
    std::vector<double> sendToCp, sendToRw, getToCp, getToRw;
    for (size_t round = 0; round < rounds; ++round) {
        double cpSeconds = 0, rwSeconds = 0;
        Phases send, get;
        auto baselines = [&] {
            settle(dir);
            if (timeCp(source, copy, &cpSeconds)) return 1;
            unlink(copy.c_str());
            settle(dir);
            if (timeReadWrite(source, copy, buffer, &rwSeconds)) return 1;
            unlink(copy.c_str());
            return 0;
        };
        auto library = [&] {
            settle(dir);
            if (timeSend(kv, handle, source, buffer, &send)) return 1;
            settle(dir);
            // A fresh store numbers objects from 1: round r sent object r + 1.
            if (timeGet(kv, handle, round + 1, restored, buffer, &get)) return 1;
            if (round + 1 == rounds && !sameBytes(source, restored, buffer)) return fail("compare restored", 0);
            unlink(restored.c_str());
            return 0;
        };
        bool baselinesFirst = round % 2 == 0;
        if ((baselinesFirst ? baselines() : library()) || (baselinesFirst ? library() : baselines())) return 1;
        cpTimes.push_back(cpSeconds);
        rwTimes.push_back(rwSeconds);
        sends.push_back(send);
        gets.push_back(get);
        sendToCp.push_back(cpSeconds / send.total);
        sendToRw.push_back(rwSeconds / send.total);
        getToCp.push_back(cpSeconds / get.total);
        getToRw.push_back(rwSeconds / get.total);
        fprintf(stderr, "round %zu (%s first): cp+fsync %.3f s, read/write+fsync %.3f s, send %.3f s, get+fsync %.3f s\n",
                round + 1, baselinesFirst ? "baselines" : "library", cpSeconds, rwSeconds, send.total, get.total);
    }
    resolve<qrtTerminate_t>(lib, "qrtTerminate")(handle);
    resolve<qrtCleanUp_t>(lib, "qrtCleanUp")(1);

    std::vector<double> sendTimes, getTimes;
    for (const Phases& run : sends) sendTimes.push_back(run.total);
    for (const Phases& run : gets) getTimes.push_back(run.total);
    double size = static_cast<double>(mib);
    printf("object %zu MiB, %zu rounds (sides alternating), every step including its flush to disk\n"
           "time in s: median (lowest-highest); rate from the median; ratio: median of the per-round ratios\n",
           mib, rounds);
    printf("cp + fsync            %-24s %8.1f MiB/s\n", spread(cpTimes, "%.3f").c_str(), size / median(cpTimes));
    printf("read/write + fsync    %-24s %8.1f MiB/s\n", spread(rwTimes, "%.3f").c_str(), size / median(rwTimes));
    printf("send (with commit)    %-24s %8.1f MiB/s  ratio to cp %s, to read/write %s\n", spread(sendTimes, "%.3f").c_str(),
           size / median(sendTimes), spread(sendToCp, "%.2f").c_str(), spread(sendToRw, "%.2f").c_str());
    printf("get (to file + fsync) %-24s %8.1f MiB/s  ratio to cp %s, to read/write %s\n", spread(getTimes, "%.3f").c_str(),
           size / median(getTimes), spread(getToCp, "%.2f").c_str(), spread(getToRw, "%.2f").c_str());
    printPhases("send", sends, "reading the source", "commit");
    printPhases("get", gets, "writing the restored file", "fsync");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
