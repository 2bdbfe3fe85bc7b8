// dmbench: moves one file of N MiB through a data-mover run (produceFromFile into the ring,
// consumeToFile out of it, on the run's producer and consumer threads) and compares it with
// cp of the same file and with a plain read/write copy, in the same folder and the same
// process run. Usage: dmbench [MiB] [folder] [rounds] [buffers] [buffer KB].
//
// Every timed step ends with its output durable on disk: cp and the read/write copy are
// timed with an fsync of the copy, the run with an fsync of the file it wrote. (cp alone
// returns once the bytes are in the page cache or handed to copy_file_range; comparing that
// with a flushed copy would compare a memory copy with a disk write.) Before each step
// sync() leaves no dirty pages of an earlier step behind, and the cached pages of every file
// of the folder are dropped, so every step reads its input from the disk. The order of the
// three steps alternates from round to round (cp first, then the run first), so neither
// side always follows the other.
//
// Reported: the median times, the median ratio of cp's time to the run's (throughput of the
// run relative to cp; 1.0 = as fast) with its smallest and largest round, the same against
// the read/write copy, where the run's time goes (reading, writing, waiting for buffers, the
// final fsync), and the peak resident size of the process during the runs.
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
#include <fstream>
#include <string>
#include <vector>

#include "benchutil.h"
#include "common/ut/rc.h"
#include "datamover/byteio.h"
#include "datamover/pcm.h"

using namespace benchutil;

namespace {

// The run kind measured: the file into the ring, the ring into the copy.
class FileCopyRun : public CPcm {
public:
    FileCopyRun(unsigned buffers, unsigned bufferKb) : CPcm(buffers, bufferKb) {
        setSides("file", "file");
    }
    void set(const std::string& source, const std::string& target, uint64_t size) {
        source_ = source;
        target_ = target;
        size_ = size;
    }
    int producer() override {
        m_ProducerTimer.startTimer();
        int rc = produceFromFile(*this, source_.c_str());
        if (rc == 0) rc = isCancelled() ? static_cast<int>(RC_RUN_CANCELLED) : m_Ring.completeDataTransfer();
        if (rc != 0) cancel();
        m_ProducerTimer.endTimer();
        return rc;
    }
    int consumer() override {
        m_ConsumerTimer.startTimer();
        int rc = consumeToFile(*this, target_.c_str(), size_);
        if (rc != 0) cancel();
        m_ConsumerTimer.endTimer();
        return rc;
    }
    const char* text() const { return m_ErrorMsgP != nullptr ? m_ErrorMsgP : ""; }

private:
    std::string source_, target_;
    uint64_t size_ = 0;
};

// Phases of one run, in seconds.
struct RunPhases {
    double total = 0, reads = 0, writes = 0, producerWaits = 0, consumerWaits = 0, flush = 0;
};

int timeRun(FileCopyRun& run, const std::string& source, const std::string& copy, uint64_t size, RunPhases* out) {
    Clock::time_point start = Clock::now();
    run.set(source, copy, size);
    run.m_CollectStatistics = 1;
    run.m_FileIoMs = 0;
    run.m_ProducerWaitMs = run.m_ConsumerWaitMs = 0;
    run.m_ProducerWaits = run.m_ConsumerWaits = 0;
    int cancelled = 0;
    run.m_RunTimer.startTimer();
    int rc = run.run(1000, nullptr, cancelled);
    if (rc != 0) {
        fprintf(stderr, "dmbench: %s\n", run.text());
        return fail("run", rc);
    }
    Clock::time_point moved = Clock::now();
    if (int syncRc = syncFile(copy)) return fail("fsync copy", syncRc);
    out->total = secondsSince(start);
    out->flush = secondsSince(moved);
    // A side's busy time is its time less its waits for buffers: reading for the producer,
    // writing for the consumer.
    out->producerWaits = run.m_ProducerWaitMs / 1000.0;
    out->consumerWaits = run.m_ConsumerWaitMs / 1000.0;
    out->reads = std::max(0.0, run.m_ProducerTimer.getElapsedMs() / 1000.0 - out->producerWaits);
    out->writes = std::max(0.0, run.m_ConsumerTimer.getElapsedMs() / 1000.0 - out->consumerWaits);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    programName() = "dmbench";
    const size_t mib = argc > 1 ? strtoul(argv[1], nullptr, 10) : 1024;
    std::string base = argc > 2 ? argv[2] : ".";
    const size_t rounds = std::max<size_t>(7, argc > 3 ? strtoul(argv[3], nullptr, 10) : 7);
    const unsigned buffers = argc > 4 ? static_cast<unsigned>(strtoul(argv[4], nullptr, 10)) : 3;
    const unsigned bufferKb = argc > 5 ? static_cast<unsigned>(strtoul(argv[5], nullptr, 10)) : 1024;
    std::string templ = std::filesystem::absolute(base).string() + "/dmbenchXXXXXX";
    std::vector<char> dirName(templ.begin(), templ.end());
    dirName.push_back('\0');
    if (!mkdtemp(dirName.data())) return fail("mkdtemp", errno);
    const std::string dir = dirName.data();
    const std::string source = dir + "/source", copy = dir + "/copy", runCopy = dir + "/runcopy";
    const uint64_t size = static_cast<uint64_t>(mib) << 20;

    // The source, no two MiB alike; the read/write copy's buffer is made (and touched) here.
    std::vector<char> buffer(static_cast<size_t>(bufferKb) * 1024);
    for (size_t idx = 0; idx < buffer.size(); ++idx) buffer[idx] = static_cast<char>(idx * 2654435761u >> 13);
    int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail("open source", errno);
    std::vector<char> piece(1 << 20);
    for (size_t idx = 0; idx < piece.size(); ++idx) piece[idx] = static_cast<char>(idx * 2654435761u >> 13);
    for (size_t idx = 0; idx < mib; ++idx) {
        piece[0] = static_cast<char>(idx);
        piece[1] = static_cast<char>(idx >> 8);
        if (write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) return fail("write source", errno);
    }
    fsync(fd);
    close(fd);
    std::vector<char>().swap(piece);

    const long residentBeforeKb = statusKb("VmRSS:");
    FileCopyRun run(buffers, bufferKb);
    if (run.m_Ring.getConstructRc() != 0) return fail("ring", run.m_Ring.getConstructRc());
    resetPeak();

    std::vector<double> cpTimes, rwTimes, runTimes, ratioCp, ratioRw;
    std::vector<RunPhases> phases;
    for (size_t round = 0; round < rounds; ++round) {
        double cpSeconds = 0, rwSeconds = 0;
        RunPhases runPhases;
        auto stepCp = [&] {
            settle(dir);
            int rc = timeCp(source, copy, &cpSeconds);
            unlink(copy.c_str());
            return rc;
        };
        auto stepRw = [&] {
            settle(dir);
            int rc = timeReadWrite(source, copy, buffer, &rwSeconds);
            unlink(copy.c_str());
            return rc;
        };
        auto stepRun = [&] {
            settle(dir);
            int rc = timeRun(run, source, runCopy, size, &runPhases);
            if (round + 1 < rounds) unlink(runCopy.c_str());  // the last copy is compared after the peak is read
            return rc;
        };
        const bool cpFirst = round % 2 == 0;
        if (cpFirst ? (stepCp() || stepRw() || stepRun()) : (stepRun() || stepRw() || stepCp())) return 1;
        cpTimes.push_back(cpSeconds);
        rwTimes.push_back(rwSeconds);
        runTimes.push_back(runPhases.total);
        ratioCp.push_back(cpSeconds / runPhases.total);
        ratioRw.push_back(rwSeconds / runPhases.total);
        phases.push_back(runPhases);
        fprintf(stderr, "round %zu (%s first): cp+fsync %.3f s, read/write+fsync %.3f s, run+fsync %.3f s, ratio to cp %.2f\n",
                round + 1, cpFirst ? "cp" : "run", cpSeconds, rwSeconds, runPhases.total, ratioCp.back());
    }
    const long peakKb = statusKb("VmHWM:");
    if (!sameBytes(source, runCopy, buffer)) return fail("compare copy", 0);
    unlink(runCopy.c_str());

    const double size_mib = static_cast<double>(mib);
    const double cpTime = median(cpTimes), rwTime = median(rwTimes), runTime = median(runTimes);
    printf("file %zu MiB, ring of %u buffers of %u KB, median of %zu alternating rounds, every step with its fsync\n",
           mib, buffers, bufferKb, rounds);
    printf("cp + fsync            %8.1f MiB/s  %s s\n", size_mib / cpTime, spread(cpTimes, "%.3f").c_str());
    printf("read/write + fsync    %8.1f MiB/s  %s s\n", size_mib / rwTime, spread(rwTimes, "%.3f").c_str());
    printf("run + fsync           %8.1f MiB/s  %s s\n", size_mib / runTime, spread(runTimes, "%.3f").c_str());
    printf("run throughput / cp           %s  (median of the rounds' ratios, lowest-highest; goal >= 0.90)\n",
           spread(ratioCp, "%.2f").c_str());
    printf("run throughput / read-write   %s\n", spread(ratioRw, "%.2f").c_str());
    std::vector<double> reads, writes, producerWaits, consumerWaits, flushes;
    for (const RunPhases& one : phases) {
        reads.push_back(one.reads);
        writes.push_back(one.writes);
        producerWaits.push_back(one.producerWaits);
        consumerWaits.push_back(one.consumerWaits);
        flushes.push_back(one.flush);
    }
    printf("run phases (median s): producer reading %.3f, waiting for empty buffers %.3f; consumer writing %.3f, "
           "waiting for full buffers %.3f; final fsync %.3f\n",
           median(reads), median(producerWaits), median(writes), median(consumerWaits), median(flushes));
    const double ringMib = static_cast<double>(buffers) * bufferKb / 1024.0;
    printf("resident: %.1f MiB before the runs, peak %.1f MiB during them (+%.1f MiB; the ring is %.1f MiB)\n",
           residentBeforeKb / 1024.0, peakKb / 1024.0, (peakKb - residentBeforeKb) / 1024.0, ringMib);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
