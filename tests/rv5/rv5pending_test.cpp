// Tests of the RV5 pending-database file on real files in a scratch folder: the header's bytes,
// the name rule, append, the down-level replacement, read with drop and rewrite, the
// replacement of a database's entries, failed writes and processes appending while another
// drops.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "agent/clog.h"
#include "agent/processobjects.h"
#include "common/unx/pkfile.h"
#include "common/ut/rc.h"
#include "rv5/rv5pending.h"
#include "testutil/lockholder.h"
#include "testutil/scratchdir.h"
#include "testutil/unprivileged.h"

namespace {

// Builds one pending entry as the add call takes it. It is zeroed first so that its raw bytes,
// padding included, are fixed and a file can be compared byte for byte with bytesOf. Only ll, the
// restore database name, the kind and the id's low word vary; e.g. pendingEntry("/FULL", "ALT2",
// kRv5RestoreKindOffline, 2) reads back as "/FULL@ALT2#288".
S_qryRespBackupData pendingEntry(const std::string& ll, const char* dbName, uint32_t kind, uint32_t id = 1) {
    S_qryRespBackupData built;
    memset(&built, 0, sizeof built);
    // Entries are version 6 here; the down-level test raises one to 7 to make it newer than the
    // file it is added to.
    built.stVersion = 6;
    snprintf(built.objName.fs, sizeof built.objName.fs, "/kyv1.KYVDBS");
    snprintf(built.objName.hl, sizeof built.objName.hl, "/INST1/KYVDB/TSP");
    snprintf(built.objName.ll, sizeof built.objName.ll, "%s", ll.c_str());
    built.objId = dsStruct64_t{0, id};
    setRv5Word(built, kRv5RestoreKindOffset, kind);
    setRv5RestoreDbName(built, dbName);
    return built;
}

// Returns the header that initRv5PendingHeader fills with the argument 1, as a string; every
// expected file starts with these bytes.
std::string headerBytes() {
    Rv5PendingHeader header;
    initRv5PendingHeader(&header, 1);
    return std::string(reinterpret_cast<const char*>(&header), sizeof header);
}

// Builds the expected file contents: one header, then each entry's raw sizeof bytes in the given
// order. With 3056-byte entries and an 80-byte header, two entries give 80 + 2 * 3056 = 6192
// bytes.
std::string bytesOf(const std::vector<S_qryRespBackupData>& entries) {
    std::string bytes = headerBytes();
    for (const S_qryRespBackupData& item : entries) bytes.append(reinterpret_cast<const char*>(&item), sizeof item);
    return bytes;
}

// Returns the file size, or -1 when stat fails; the tests use -1 to assert that no file exists.
off_t sizeOf(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

// Each test gets a fresh scratch folder that holds the preferences name, the pending file
// kyv1.rv5pend beside it (as the name rule places it) and a log file.
class Rv5PendingTest : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string prefs, pend;
    const char* server = "kyv1";

    void SetUp() override {
        prefs = dir.file("kyvqrt.cfg");
        pend = dir.file("kyv1.rv5pend");
        // The code under test logs through the global logClass; the down-level test reads its
        // lines back from kyvqrt.log.
        logClass = new CLog();
        ASSERT_EQ(logClass->SetLogName(dir.file("kyvqrt.log").c_str()), 0);
    }
    void TearDown() override {
        // Clears any lock-retry setting a test made, so that it does not carry into the next test.
        pkSetLockRetriesForTest(0, 0);
        delete logClass;
        logClass = nullptr;
    }

    int add(const S_qryRespBackupData& item) { return pdbAddRv5PendingDBEntry(&item, server, prefs.c_str()); }

    // Reads the list through the code under test and turns each entry into "ll@name#kind", in list
    // order. deleteName, deleteResult and keep576 are passed as given, so a call with a name also
    // drops that database's entries.
    int read(std::vector<std::string>& out, const char* deleteName = nullptr, uint32_t* deleteResult = nullptr,
             bool keep576 = false) {
        CLinkedList<S_qryRespBackupData> list;
        int rc = pdbGetRv5PendingDBList(list, server, prefs.c_str(), deleteName, deleteResult, keep576);
        out.clear();
        for (S_qryRespBackupData* item = list.getFirst(); item != nullptr; item = list.getNext(item)) {
            // 16 bytes is room for the short database names these tests use, such as "KEEP0" or
            // "DROP".
            char name[16];
            getRv5RestoreDbName(*item, name, sizeof name);
            out.push_back(std::string(item->objName.ll) + "@" + name + "#" + std::to_string(rv5RestoreKind(*item)));
        }
        return rc;
    }
};

TEST_F(Rv5PendingTest, HeaderGoldenBytes) {
    const unsigned char expected[80] = {
        'O', 'R', 'V', 'E', 'X', ':', ' ', 'D', 'O', ' ', 'N', 'O', 'T', ' ', 'E', 'D', 'I', 'T', ' ', 'T',
        'H', 'I', 'S', ' ', 'F', 'I', 'L', 'E', '!', 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
        0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   5,   0,   0,   0,   5,   0,   0,   0,
        3,   0,   0,   0,   0,   0,   0,   0,   6,   0,   0,   0,   0xF0, 0x0B, 0,  0,   1,   0,   0,   0};
    Rv5PendingHeader header;
    // Filling with 0xEE first shows that init sets all 80 compared bytes and leaves none of the
    // old contents.
    memset(&header, 0xEE, sizeof header);
    initRv5PendingHeader(&header, 1);
    EXPECT_EQ(0, memcmp(&header, expected, sizeof expected));
}

TEST_F(Rv5PendingTest, FileNameRule) {
    char name[kRv5PendNameSize];
    // The pending file is named <server>.rv5pend in the preferences file's folder; a preferences
    // name with no folder gives a bare name.
    EXPECT_EQ(GetPendingRv5ListFileName("kyv1", "/etc/kyv/kyvqrt.cfg", name), 0);
    EXPECT_STREQ(name, "/etc/kyv/kyv1.rv5pend");
    EXPECT_EQ(GetPendingRv5ListFileName("kyv1", "kyvqrt.cfg", name), 0);
    EXPECT_STREQ(name, "kyv1.rv5pend");
    // Empty, null and over-long server names are refused, as are names with a path part; the add
    // call also refuses a null entry.
    EXPECT_EQ(GetPendingRv5ListFileName("", "/etc/kyvqrt.cfg", name), RC_INTERNAL_ERROR);
    EXPECT_EQ(GetPendingRv5ListFileName("../x", "/etc/kyvqrt.cfg", name), RC_INTERNAL_ERROR);
    EXPECT_EQ(GetPendingRv5ListFileName(nullptr, "/etc/kyvqrt.cfg", name), RC_INTERNAL_ERROR);
    EXPECT_EQ(GetPendingRv5ListFileName(std::string(2400, 'k').c_str(), "/etc/kyvqrt.cfg", name), RC_INTERNAL_ERROR);
    EXPECT_EQ(pdbAddRv5PendingDBEntry(nullptr, server, prefs.c_str()), RC_INTERNAL_ERROR);
}

TEST_F(Rv5PendingTest, AppendsGrowTheFileBehindOneHeader) {
    const S_qryRespBackupData a = pendingEntry("/MAILTS1", "ALT1", kRv5RestoreKindOnline, 1);
    const S_qryRespBackupData b = pendingEntry("/FULL", "ALT2", kRv5RestoreKindOffline, 2);
    ASSERT_EQ(add(a), 0);
    // 3136 bytes is the 80-byte header plus one 3056-byte entry; the second append adds another
    // 3056 and no second header.
    EXPECT_EQ(sizeOf(pend), 3136);
    ASSERT_EQ(add(b), 0);
    EXPECT_EQ(sizeOf(pend), 6192);
    EXPECT_EQ(ScratchDir::read(pend), bytesOf({a, b}));
    struct stat status {};
    ASSERT_EQ(stat(pend.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & S_IWOTH, 0u) << "never world-writable";
    // Sorted by relative name on reading; the file keeps its order.
    std::vector<std::string> list;
    EXPECT_EQ(read(list), 0);
    // "/FULL" sorts before "/MAILTS1", so b comes first although it was added second; 288 and 128
    // are the offline and online kinds.
    EXPECT_EQ(list, std::vector<std::string>({"/FULL@ALT2#288", "/MAILTS1@ALT1#128"}));
    EXPECT_EQ(ScratchDir::read(pend), bytesOf({a, b}));
}

TEST_F(Rv5PendingTest, DownLevelFileIsSavedAndANewOneStarted) {
    const S_qryRespBackupData a = pendingEntry("/MAILTS1", "ALT1", kRv5RestoreKindOnline);
    ASSERT_EQ(add(a), 0);
    // Keeps the version-6 file's bytes so they can be compared with what the rename saves.
    const std::string old = ScratchDir::read(pend);
    // An existing saved file must be overwritten by the rename, not kept.
    dir.write("kyv1.rv5pend.saved", "an older saved file");
    S_qryRespBackupData newer = pendingEntry("/MAILTS2", "ALT1", kRv5RestoreKindOnline);
    newer.stVersion = 7;
    // The version-7 entry makes the existing file down-level: it is renamed to .saved and a new
    // file holding only the new entry is started.
    ASSERT_EQ(add(newer), 0);
    EXPECT_EQ(ScratchDir::read(pend + ".saved"), old);
    EXPECT_EQ(ScratchDir::read(pend), bytesOf({newer}));
    const std::string log = ScratchDir::read(dir.file("kyvqrt.log"));
    EXPECT_NE(log.find(" Down level pdb file detected.\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" pdb file renamed to:\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" " + pend + ".saved n\n"), std::string::npos) << log;
}

TEST_F(Rv5PendingTest, ShortHeaderMissingAndEmptyFiles) {
    std::vector<std::string> list;
    CLinkedList<S_qryRespBackupData> untouched;
    // With no file, a read that names a database to drop returns 0 and an empty list.
    EXPECT_EQ(pdbGetRv5PendingDBList(untouched, server, prefs.c_str(), "ALT1", nullptr, false), 0);
    EXPECT_EQ(untouched.getCount(), 0u);
    EXPECT_EQ(sizeOf(pend), -1) << "reading creates nothing";

    // At 79 bytes the file is one byte short of a header. Reads fail with RC_PDB_READ_FAILED and
    // adds with RC_FILE_READ_FAILED, and the file stays at 79 bytes.
    dir.write("kyv1.rv5pend", headerBytes().substr(0, 79));
    EXPECT_EQ(read(list), RC_PDB_READ_FAILED);
    EXPECT_EQ(add(pendingEntry("/MAILTS1", "ALT1", 128)), RC_FILE_READ_FAILED);
    EXPECT_EQ(sizeOf(pend), 79);

    // An empty file (its creator never wrote) holds nothing and takes a header first.
    dir.write("kyv1.rv5pend", "");
    EXPECT_EQ(read(list), 0);
    EXPECT_TRUE(list.empty());
    const S_qryRespBackupData a = pendingEntry("/MAILTS1", "ALT1", 128);
    EXPECT_EQ(add(a), 0);
    EXPECT_EQ(ScratchDir::read(pend), bytesOf({a}));
}

TEST_F(Rv5PendingTest, ExtraBytesStayUntilADropRewritesTheFile) {
    const S_qryRespBackupData a = pendingEntry("/MAILTS2", "ALT1", 128, 1);
    const S_qryRespBackupData b = pendingEntry("/MAILTS1", "ALT2", 128, 2);
    // Two whole entries followed by 100 stray bytes that do not make a whole entry.
    const std::string withTail = bytesOf({a, b}) + std::string(100, 'x');
    dir.write("kyv1.rv5pend", withTail);
    std::vector<std::string> list;
    uint32_t deleteResult = 77;
    // Without a name to drop, deleteResult keeps its 77 and the file is left as it is, tail
    // included.
    EXPECT_EQ(read(list, nullptr, &deleteResult), 0);
    EXPECT_EQ(list, std::vector<std::string>({"/MAILTS1@ALT2#128", "/MAILTS2@ALT1#128"}));
    EXPECT_EQ(deleteResult, 77u);
    EXPECT_EQ(ScratchDir::read(pend), withTail);
    // A name that matches nothing sets deleteResult to 0xFFFFFFFF and writes nothing.
    EXPECT_EQ(read(list, "NOSUCH", &deleteResult), 0);
    EXPECT_EQ(deleteResult, 0xFFFFFFFFu);
    EXPECT_EQ(ScratchDir::read(pend), withTail) << "nothing matched: the file is untouched";
    EXPECT_EQ(list.size(), 2u);

    // "alt2" matches ALT2 although the case differs. The entry is dropped, deleteResult becomes 0,
    // and the rewrite leaves out the stray tail.
    EXPECT_EQ(read(list, "alt2", &deleteResult), 0);
    EXPECT_EQ(deleteResult, 0u);
    EXPECT_EQ(list, std::vector<std::string>({"/MAILTS2@ALT1#128"}));
    EXPECT_EQ(ScratchDir::read(pend), bytesOf({a}));
}

TEST_F(Rv5PendingTest, DropIgnoresCaseAndKeepsKind576OnRequest) {
    struct Case {
        const char* name;
        bool keep576;
        std::vector<std::string> left;
    };
    // Each case starts from the same three entries: two of alt1 with kinds 288 and 576 and one of
    // alt2. keep576 spares the dropped database's kind-576 entry, but not its other kinds.
    const std::vector<Case> cases = {
        {"ALT1", true, {"/FULL@alt2#128", "/MAILTS1@alt1#576"}},
        {"ALT1", false, {"/FULL@alt2#128"}},
        {"alt2", false, {"/MAILTS1@alt1#576", "/MAILTS2@alt1#288"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.keep576 ? " keep 576" : ""));
        // Each case starts without a file, so the three adds build it afresh.
        unlink(pend.c_str());
        ASSERT_EQ(add(pendingEntry("/MAILTS2", "alt1", 288)), 0);
        ASSERT_EQ(add(pendingEntry("/MAILTS1", "alt1", 576)), 0);
        ASSERT_EQ(add(pendingEntry("/FULL", "alt2", 128)), 0);
        std::vector<std::string> list;
        uint32_t deleteResult = 5;
        EXPECT_EQ(read(list, c.name, &deleteResult, c.keep576), 0);
        EXPECT_EQ(deleteResult, 0u);
        EXPECT_EQ(list, c.left);
        EXPECT_EQ(read(list), 0);
        EXPECT_EQ(list, c.left) << "the file holds what the list kept";
        // Every kept entry costs 3056 bytes behind the 80-byte header; e.g. two left gives 6192
        // bytes.
        EXPECT_EQ(sizeOf(pend), static_cast<off_t>(80 + c.left.size() * 3056));
    }
}

// The roll-forward's replacement of a database's entries: the remaining entries (sorted as a
// read sorts them) and the new ones come in one new file; nothing is written when nothing
// changes; a refused write keeps the old file.
TEST_F(Rv5PendingTest, ReplaceWritesTheRemainingAndTheNewEntriesInOneFile) {
    // own and ready share ll "/MAILTS2", database ALT1 and id 1 and differ only in kind. space is
    // named "alt1" in lower case and has kind 576, so it tests both case-insensitive matching and
    // keep576.
    const S_qryRespBackupData own = pendingEntry("/MAILTS2", "ALT1", kRv5RestoreKindOnline, 1);
    const S_qryRespBackupData other = pendingEntry("/MAILTS1", "ALT2", kRv5RestoreKindOnline, 2);
    const S_qryRespBackupData space = pendingEntry("/MAILTS3", "alt1", kRv5RestoreKindTableSpace, 3);
    const S_qryRespBackupData ready = pendingEntry("/MAILTS2", "ALT1", kRv5RestoreKindOffline, 1);
    struct Case {
        const char* what;
        std::vector<S_qryRespBackupData> before;  // empty: no file
        bool keep576;
        std::vector<S_qryRespBackupData> added;
        std::vector<S_qryRespBackupData> after;  // empty: no file
    } cases[] = {
        {"the entry replaced, another database's and kind 576 kept",
         {own, other, space},
         true,
         {ready},
         {other, space, ready}},
        {"kind 576 dropped too when not kept", {own, other, space}, false, {ready}, {other, ready}},
        {"only dropped", {own, other}, true, {}, {other}},
        {"no file: one is made", {}, true, {ready}, {ready}},
        {"no file and nothing to add: none is made", {}, true, {}, {}},
    };
    // Each case removes the file and writes its before entries, if it has any. The replace call
    // must return 0, and afterwards the file must hold exactly the after entries, or be absent
    // when after is empty.
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        unlink(pend.c_str());
        if (!tc.before.empty()) dir.write("kyv1.rv5pend", bytesOf(tc.before));
        EXPECT_EQ(
            pdbReplaceRv5PendingDBEntries(server, prefs.c_str(), "ALT1", tc.keep576, tc.added.data(), tc.added.size()),
            0);
        if (tc.after.empty()) EXPECT_EQ(sizeOf(pend), -1);
        else EXPECT_EQ(ScratchDir::read(pend), bytesOf(tc.after));
    }

    // Nothing of the database and nothing to add: the file is left alone (the same file).
    dir.write("kyv1.rv5pend", bytesOf({other}));
    struct stat before {};
    struct stat after {};
    ASSERT_EQ(stat(pend.c_str(), &before), 0);
    // The file holds nothing of ALT1 and there is nothing to add. Finding the same inode
    // afterwards shows that the file was not replaced.
    EXPECT_EQ(pdbReplaceRv5PendingDBEntries(server, prefs.c_str(), "ALT1", true, nullptr, 0), 0);
    ASSERT_EQ(stat(pend.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // A null array with a count of one is refused.
    EXPECT_EQ(pdbReplaceRv5PendingDBEntries(server, prefs.c_str(), "ALT1", true, nullptr, 1), RC_INTERNAL_ERROR);

    // A write that fails leaves the old file whole.
    const std::string old = bytesOf({own, other});
    dir.write("kyv1.rv5pend", old);
    // The replacement would hold other and ready, 80 + 2 * 3056 = 6192 bytes, which is past the
    // 4000-byte limit. SIGXFSZ is ignored so that the oversize write returns an error instead of
    // ending the child.
    const int refused = runInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4000, 4000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
        return pdbReplaceRv5PendingDBEntries(server, prefs.c_str(), "ALT1", true, &ready, 1) == RC_FILE_WRITE_FAILED
                   ? 0
                   : 2;
    });
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(ScratchDir::read(pend), old);
}

TEST_F(Rv5PendingTest, LockedFileGives1109) {
    ASSERT_EQ(add(pendingEntry("/MAILTS1", "ALT1", 128)), 0);
    // Limits the lock retries to 2, with 10 as the second argument, so that both calls give up
    // while LockHolder keeps the lock.
    pkSetLockRetriesForTest(2, 10);
    LockHolder holder(pend);
    ASSERT_TRUE(holder.locked());
    std::vector<std::string> list;
    // Both the read and the append answer RC_PDB_READ_FAILED when the lock cannot be had, and the
    // file keeps its one entry.
    EXPECT_EQ(read(list, "ALT1"), RC_PDB_READ_FAILED);
    EXPECT_EQ(add(pendingEntry("/MAILTS2", "ALT1", 128)), RC_PDB_READ_FAILED);
    EXPECT_EQ(sizeOf(pend), 3136);
}

TEST_F(Rv5PendingTest, FailedWritesAnswer411AndKeepTheOldFile) {
    const S_qryRespBackupData a = pendingEntry("/MAILTS1", "ALT1", 128, 1);
    const S_qryRespBackupData b = pendingEntry("/MAILTS2", "ALT2", 128, 2);
    const S_qryRespBackupData c = pendingEntry("/MAILTS3", "ALT1", 128, 3);
    const std::string before = bytesOf({a, b, c});
    dir.write("kyv1.rv5pend", before);
    // In a child, so that the file-size limit stays there. 6000 bytes: the old file (9248)
    // exists already, the rewrite would need 6192 in a new file, the append grows past it.
    const int rewrite = runInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {6000, 6000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
        CLinkedList<S_qryRespBackupData> list;
        uint32_t deleteResult = 9;
        int rc = pdbGetRv5PendingDBList(list, server, prefs.c_str(), "ALT2", &deleteResult, false);
        // The returned list still holds the two ALT1 entries, although rewriting the file without
        // ALT2 failed.
        return rc == RC_FILE_WRITE_FAILED && list.getCount() == 2 ? 0 : 2;
    });
    EXPECT_EQ(rewrite, 0);
    EXPECT_EQ(ScratchDir::read(pend), before);
    // The file is 9248 bytes; one more entry would take it to 12304, past the 9300-byte limit, so
    // the append fails partway.
    const int appended = runInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {9300, 9300};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
        return add(pendingEntry("/MAILTS4", "ALT3", 128, 4)) == RC_FILE_WRITE_FAILED ? 0 : 2;
    });
    EXPECT_EQ(appended, 0);
    EXPECT_EQ(ScratchDir::read(pend), before) << "the part written is cut off again";
    // Under a 1000-byte limit, even a new file with a header and one entry (3136 bytes) cannot be
    // written.
    const int created = runInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {1000, 1000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
        unlink(pend.c_str());
        return add(a) == RC_FILE_WRITE_FAILED ? 0 : 2;
    });
    EXPECT_EQ(created, 0);
    std::vector<std::string> list;
    EXPECT_EQ(read(list), 0) << "a file whose first write failed holds nothing";
    EXPECT_TRUE(list.empty());
}

TEST_F(Rv5PendingTest, TwoAppendersAndADropperLoseNothing) {
    constexpr int kAppends = 20;
    constexpr int kReads = 30;
    // Allows many lock retries so that the three processes can take turns on the file without any
    // call giving up.
    pkSetLockRetriesForTest(30000, 1);
    // Each appender adds an entry of KEEP<n> and one of DROP; the third process keeps dropping
    // DROP, so nearly every one of its reads rewrites the file.
    std::vector<pid_t> children;
    // Two appenders, each adding kAppends pairs that share one ll: the first entry of a pair is
    // for its own KEEP database and the second is for DROP.
    for (int appender = 0; appender < 2; appender++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int idx = 0; idx < kAppends; idx++) {
                std::string name = "/TS" + std::to_string(appender) + "-" + std::to_string(idx);
                failures += add(pendingEntry(name, ("KEEP" + std::to_string(appender)).c_str(), 128)) != 0;
                failures += add(pendingEntry(name, "DROP", 128)) != 0;
            }
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    pid_t dropper = fork();
    ASSERT_GE(dropper, 0);
    if (dropper == 0) {
        int failures = 0;
        for (int readIdx = 0; readIdx < kReads; readIdx++) {
            CLinkedList<S_qryRespBackupData> list;
            // "drop" in lower case matches the DROP entries because the match ignores case; no
            // deleteResult is asked for.
            failures += pdbGetRv5PendingDBList(list, server, prefs.c_str(), "drop", nullptr, false) != 0;
        }
        _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(dropper);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << child;
    }
    std::vector<std::string> list;
    // A last drop removes any DROP entries appended after the dropper's final read, so only the 40
    // KEEP entries should remain.
    ASSERT_EQ(read(list, "DROP"), 0);
    std::vector<std::string> expected;
    for (int appender = 0; appender < 2; appender++)
        for (int idx = 0; idx < kAppends; idx++)
            expected.push_back("/TS" + std::to_string(appender) + "-" + std::to_string(idx) + "@KEEP" +
                               std::to_string(appender) + "#128");
    // Sorting both sides makes the comparison independent of the order in which read returns the
    // entries.
    std::sort(expected.begin(), expected.end());
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, expected);
    // 80 + 2 * 20 * 3056 = 122320 bytes: the file holds exactly the kept entries, with none lost
    // or duplicated.
    EXPECT_EQ(sizeOf(pend), static_cast<off_t>(80 + 2 * kAppends * 3056));
}

}  // namespace
