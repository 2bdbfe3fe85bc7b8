// Data mover: moving a local file through a run into another local file: sizes around the
// buffer size, the free-space check, exact sizes, and the failures with their texts.
#include "datamover/byteio.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/ut/rc.h"
#include "testruns.h"
#include "testutil/fifowatch.h"
#include "testutil/messagecapture.h"
#include "testutil/scratchdir.h"

using namespace dmtest;

namespace {

// Free bytes that the test's query reports; the query fails when it is negative.
long long gFreeBytes = -1;

// Stands in for the free-space query once `setFreeBytesQuery` installs it. A negative `gFreeBytes`
// reports 0 bytes and fails with RC_STATFS_FAILED; any other value is reported as the free byte
// count with result 0.
int testFreeBytes(const char*, uint64_t* freeP) {
    *freeP = gFreeBytes < 0 ? 0 : static_cast<uint64_t>(gFreeBytes);
    return gFreeBytes < 0 ? RC_STATFS_FAILED : 0;
}

// A run's result with what its sides returned and wrote.
struct Outcome {
    int rc;
    int producerRc;
    int consumerRc;
    std::string producerText;
    std::string consumerText;
    const char* errorMsgP;
    // Set when `m_ErrorMsgP` compares equal to the producer's text. Source failures expect true
    // and target failures expect false, so it shows which side's text the run reported.
    bool errorIsProducers;
};

// Starts the message catalog so runs can format their ZLD texts. Each test starts with the default
// free-space query, and TearDown puts it back so a test's query does not reach later tests.
class FileMove : public MessageFixture {
protected:
    void SetUp() override {
        ASSERT_EQ(startMessages(KYV_CATALOG_DIR, "wyqk.cat"), 0);
        setFreeBytesQuery(nullptr);
    }
    void TearDown() override {
        setFreeBytesQuery(nullptr);
        MessageFixture::TearDown();
    }

    // Runs the two sides once on a new ring of `buffers` buffers of `kb` KB, with the cancel flag
    // at 0. Copies out the run's result, each side's result and text, and whose text the run
    // reported.
    Outcome move(TestRun::Side produce, TestRun::Side consume, unsigned buffers = 3, unsigned kb = 4) {
        TestRun run(buffers, kb);
        run.produce = std::move(produce);
        run.consume = std::move(consume);
        int cancelled = 0;
        Outcome outcome;
        outcome.rc = run.run(1000, nullptr, cancelled);
        outcome.producerRc = run.producerRc;
        outcome.consumerRc = run.consumerRc;
        outcome.producerText = run.producerText;
        outcome.consumerText = run.consumerText;
        outcome.errorMsgP = run.m_ErrorMsgP;
        outcome.errorIsProducers = run.m_ErrorMsgP == run.producerText;
        // A successful run must leave no FULL buffer, meaning the consumer drained everything the
        // producer filled.
        if (outcome.rc == 0) {
            EXPECT_EQ(run.m_Ring.getFullCount(), 0);
        }
        return outcome;
    }

    ScratchDir scratch;
};

// The page index `idx / 4096` is added because 4096 * 131 is a multiple of 256: without it every
// 4096-byte page would repeat. Byte 1 is 131 and byte 4096 is 1, so a buffer delivered out of
// order changes the data.
std::string pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t idx = 0; idx < size; ++idx) data[idx] = static_cast<char>((idx * 131 + idx / 4096) & 0xff);
    return data;
}

}  // namespace

TEST_F(FileMove, EveryByteArrivesInOrder) {
    struct Case {
        size_t size;
        unsigned buffers;
    } cases[] = {{0, 3}, {1, 3}, {4095, 3}, {4096, 3}, {8192, 3}, {3 * 4096 + 100, 3}, {100000, 1}, {100000, 2}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(std::to_string(tc.size) + " bytes, " + std::to_string(tc.buffers) + " buffers");
        const std::string data = pattern(tc.size);
        const std::string source = scratch.write("source", data);
        // The folders `out/deeper` do not exist yet; the consumer must create them before it
        // writes.
        const std::string target = scratch.file("out/deeper/target");
        TestRun run(tc.buffers, 4);
        run.produce = fromFile(source);
        run.consume = toFile(target, tc.size);
        int cancelled = 0;
        ASSERT_EQ(run.run(1000, nullptr, cancelled), 0);
        EXPECT_EQ(run.m_BytesRead.load(), tc.size);
        EXPECT_EQ(run.m_BytesWritten.load(), tc.size);
        EXPECT_EQ(ScratchDir::read(target), data);
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "a restored file is for its owner only";
    }
}

TEST_F(FileMove, TheLastBufferMayHoldNoBytes) {
    struct Case {
        size_t size;
        std::vector<uint32_t> counts;  // bytes of every buffer the consumer receives
    } cases[] = {{0, {0}}, {100, {100}}, {4096, {4096, 0}}, {8192, {4096, 4096, 0}}, {5000, {4096, 904}}};
    for (const Case& tc : cases) {
        const std::string source = scratch.write("source", pattern(tc.size));
        std::vector<uint32_t> counts;
        TestRun::Side recordCounts = [&counts](TestRun& run) {
            for (;;) {
                CBufferRing::bufferElem_t* buffer = nullptr;
                int rc = run.m_Ring.lockFullBuffer(buffer);
                // The end-of-data mark ends this consumer with 0; any other code becomes the
                // side's result.
                if (rc != 0) return rc == RC_END_OF_DATA ? 0 : rc;
                counts.push_back(buffer->ulCount);
                run.m_Ring.unlockEmptyBuffer(buffer);
            }
        };
        EXPECT_EQ(move(fromFile(source), recordCounts).rc, 0) << tc.size;
        EXPECT_EQ(counts, tc.counts) << tc.size;
    }
}

// A source that is not a regular file (a FIFO put at a log extent's name, a device, a folder)
// is refused at its open, which never waits.
TEST_F(FileMove, SourceFailuresNameTheFile) {
    const std::string missing = scratch.file("missing");
    const std::string folder = scratch.file("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string fifo = scratch.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // `watch.waited()` is checked after all cases to prove that opening the FIFO never blocked.
    FifoWatch watch(fifo);
    const auto notRegular = [](const std::string& name) { return formatCatalogMessage(5766, name.c_str()); };
    struct Case {
        std::string source;
        int rc;
        std::string text;
    } cases[] = {
        {missing, RC_OPEN_READ_FAILED, "ZLD0200E The file " + missing + " could not be opened for reading.\n"},
        {folder, RC_OPEN_READ_FAILED, notRegular(folder)},
        {fifo, RC_OPEN_READ_FAILED, notRegular(fifo)},
        {"/dev/zero", RC_OPEN_READ_FAILED, notRegular("/dev/zero")},
    };
    for (const Case& tc : cases) {
        Outcome outcome = move(fromFile(tc.source), toFile(scratch.file("target"), 10));
        EXPECT_EQ(outcome.rc, tc.rc) << tc.source;
        EXPECT_EQ(outcome.producerText, tc.text);
        EXPECT_TRUE(outcome.errorIsProducers);
        // A refused source ends the producer, and the consumer then ends with RC_RUN_CANCELLED
        // instead of waiting for data.
        EXPECT_EQ(outcome.consumerRc, RC_RUN_CANCELLED);
    }
    EXPECT_FALSE(watch.waited());
}

TEST_F(FileMove, TargetFailuresNameTheFile) {
    const std::string folder = scratch.file("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string blocker = scratch.write("blocker", "a file where a folder should be");
    // The free-space check is given 1 GiB so that each case fails only at its open, folder
    // creation or write.
    gFreeBytes = 1 << 30;
    setFreeBytesQuery(testFreeBytes);
    const std::string limited = scratch.file("limited");
    struct Case {
        std::string target;
        int rc;
        std::string text;
        rlim_t sizeLimit = 0;  // a file size limit during the run (writes beyond it fail), or 0
    } cases[] = {
        {"relative/target", RC_NOT_ABSOLUTE, "ZLD0163E The path is not absolute. Give a path that starts with '/'.\n"},
        {blocker + "/target", RC_MKDIR_FAILED,
         "ZLD0206E A directory on the path " + blocker + "/target could not be created, or a file is in its place.\n"},
        {folder, RC_OPEN_WRITE_FAILED, "ZLD0201E The file " + folder + " could not be opened for writing.\n"},
        // A device is no file a run writes, whatever stands at the name.
        {"/dev/full", RC_OPEN_WRITE_FAILED, "ZLD0201E The file /dev/full could not be opened for writing.\n"},
        {limited, RC_FILE_WRITE_FAILED, "ZLD0203E An error occurred while the file " + limited + " was written.\n",
         4096},
    };
    const std::string source = scratch.write("source", pattern(10000));
    for (const Case& tc : cases) {
        // The process file-size limit is saved per case and restored right after the run, so a
        // limit does not reach later cases or tests.
        struct rlimit before {};
        getrlimit(RLIMIT_FSIZE, &before);
        void (*xfsz)(int) = SIG_DFL;
        if (tc.sizeLimit != 0) {
            // The write beyond the limit fails (EFBIG) instead of ending the process.
            xfsz = signal(SIGXFSZ, SIG_IGN);
            // The soft limit of 4096 keeps the hard maximum. The source has 10000 bytes, so a
            // write beyond the first 4096 bytes fails.
            const struct rlimit limit = {tc.sizeLimit, before.rlim_max};
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        Outcome outcome = move(fromFile(source), toFile(tc.target, 10000));
        if (tc.sizeLimit != 0) {
            setrlimit(RLIMIT_FSIZE, &before);
            signal(SIGXFSZ, xfsz);
        }
        EXPECT_EQ(outcome.rc, tc.rc) << tc.target;
        EXPECT_EQ(outcome.consumerText, tc.text);
        EXPECT_NE(outcome.errorMsgP, nullptr);
        // Target failures must report the consumer's text, not the producer's.
        EXPECT_FALSE(outcome.errorIsProducers);
    }
}

TEST_F(FileMove, FreeSpaceEqualToTheSizeIsEnough) {
    const std::string data = pattern(5000);
    const std::string source = scratch.write("source", data);
    const std::string target = scratch.file("target");
    setFreeBytesQuery(testFreeBytes);
    struct Case {
        long long freeBytes;
        int rc;
    } cases[] = {{5000, 0}, {4999, RC_NO_SPACE}, {0, RC_NO_SPACE}, {-1, 0 /* unknown: the restore goes on */}};
    for (const Case& tc : cases) {
        // Removes the previous case's file so the `access` check below sees only what this case
        // created.
        unlink(target.c_str());
        gFreeBytes = tc.freeBytes;
        Outcome outcome = move(fromFile(source), toFile(target, data.size()));
        EXPECT_EQ(outcome.rc, tc.rc) << tc.freeBytes;
        if (tc.rc == RC_NO_SPACE) {
            EXPECT_EQ(outcome.consumerText,
                      "ZLD0208E There is not enough free space in the file system for the file " + target + ".\n");
            EXPECT_NE(access(target.c_str(), F_OK), 0) << "no file is made without room for it";
        } else {
            EXPECT_EQ(ScratchDir::read(target), data);
        }
    }
}

TEST_F(FileMove, TheStreamMustHoldExactlyTheFileSize) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        uint64_t fileSize;
        int rc;
        std::string written;
    } cases[] = {
        {"exact", {"abc", "defg"}, 7, 0, "abcdefg"},
        {"exact with an empty buffer", {"abc", "", "defg", ""}, 7, 0, "abcdefg"},
        {"one byte short", {"abc", "def"}, 7, RC_INTERNAL_ERROR, "abcdef"},
        {"one byte more in the last buffer", {"abc", "defgh"}, 7, RC_INTERNAL_ERROR, "abcdefg"},
        {"one byte more in a later buffer", {"abc", "defg", "h"}, 7, RC_INTERNAL_ERROR, "abcdefg"},
        {"size 0, empty stream", {""}, 0, 0, ""},
        {"size 0, nothing at all", {}, 0, 0, ""},
        {"size 0, one byte", {"x"}, 0, RC_INTERNAL_ERROR, ""},
    };
    // The target is filled with longer old content first. The expected `written` text then shows
    // the old bytes were replaced, and that writing stops at `fileSize` even when the stream holds
    // more.
    for (const Case& tc : cases) {
        const std::string target = scratch.write("target", "old content that must go");
        Outcome outcome = move(fromPieces(tc.pieces), toFile(target, tc.fileSize));
        EXPECT_EQ(outcome.rc, tc.rc) << tc.name;
        EXPECT_EQ(outcome.consumerRc, tc.rc) << tc.name;
        // A stream that does not match the file size fails without a catalog text.
        EXPECT_EQ(outcome.consumerText, "") << tc.name;
        EXPECT_EQ(ScratchDir::read(target), tc.written) << tc.name;
    }
}

TEST_F(FileMove, ACancelledRunLeavesTheTargetAlone) {
    const std::string target = scratch.write("target", "keep me");
    // The producer sends nothing. The run is cancelled after its parameters are passed and before
    // RUN starts the sides, so the consumer never opens the target and its old content stays.
    TestRun run;
    run.produce = [](TestRun&) { return 0; };
    run.consume = toFile(target, 7);
    int cancelled = 0;
    run.passRUNParameters(1000, nullptr, cancelled);
    run.cancel();  // before the sides start
    EXPECT_EQ(run.RUN(), RC_RUN_CANCELLED);
    EXPECT_EQ(run.consumerRc.load(), RC_RUN_CANCELLED);
    EXPECT_EQ(ScratchDir::read(target), "keep me");
}
