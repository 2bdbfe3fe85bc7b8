// mailbench: the mail stand-in alone, so that the product's benches know what the stand-in
// costs them. Two figures, each as a ratio to cp of the same bytes in the same rounds:
//  - the image digest of a database (`telvadmin digest --image`), as every backup's Stop and
//    every restore's EndApply work it out;
//  - a recovery's replay of archived log extents (QFBRecoverDatabases on a restored database,
//    the extents lying in the log folder, so no fetch is timed), its final sync included.
// Usage: mailbench [database MiB] [extents] [extent MiB] [folder] [rounds]. Needs the mail
// stand-in on the loader's search path (the run script sets it) and telvadmin (its build path is
// compiled in).
//
// Before each timed step the page cache of the folder's files is dropped, so every step reads
// from the disk. cp's copies are not synced and are deleted after the step. The order of the
// steps alternates from round to round.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "benchutil.h"
#include "standins/mailserver/telvabinding.h"

using namespace benchutil;

namespace {

int load(telvatest::Api& api) {
    void* lib = dlopen("libtelva.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return fail("load libtelva.so (is it on LD_LIBRARY_PATH?)", 0);
    if (!telvatest::resolve(lib, &api)) return fail("bind libtelva.so", 0);
    return 0;
}

STATUS noFetch(UNIVERSALDOCID*, uint32_t, char*) { return 1; }  // every extent is in the log folder

struct Bench {
    std::string dir, dataDir, copies;
    unsigned dbMib = 1024, extents = 32, extentMib = 8;
    telvatest::Api api;

    std::string telvadmin(const std::string& args) const {
        return std::string(TELVADMIN_PATH) + " -d '" + dataDir + "' " + args;
    }

    // A restored copy of rec.qfb at image: its online backup taken and applied through the API,
    // as the engine's backup and restore runs do.
    int restoredCopy(const std::string& image) {
        DHANDLE h = 0;
        uint32_t ctx = 0, low = 0, high = 0;
        if (STATUS rc = api.QFBDbOpen("rec.qfb", &h)) return fail("open", rc);
        if (STATUS rc = api.QFBBackupStart(h, 0, &ctx, &low, &high)) return fail("backup start", rc);
        const uint64_t size = (static_cast<uint64_t>(high) << 32) | low;
        if (shell("cp '" + dataDir + "/rec.qfb' '" + image + "'") != 0) return fail("copy image", 0);
        if (truncate(image.c_str(), static_cast<off_t>(size)) != 0) return fail("cut image", errno);
        if (STATUS rc = api.QFBBackupSetHighWaterMark(h, ctx, low, high)) return fail("high-water mark", rc);
        if (STATUS rc = api.QFBBackupStop(h, ctx)) return fail("backup stop", rc);
        std::string changes;
        std::vector<char> piece(1 << 20);
        for (uint32_t filled = 1; filled != 0;) {
            if (STATUS rc = api.QFBBackupGetNextChangeInfo(h, ctx, 0, piece.data(), static_cast<uint32_t>(piece.size()),
                                                           &filled))
                return fail("change information", rc);
            changes.append(piece.data(), filled);
        }
        if (STATUS rc = api.QFBBackupEnd(h, ctx, 0)) return fail("backup end", rc);
        api.QFBDbClose(h);
        uint32_t actx = 0;
        if (STATUS rc = api.QFBBackupStartApplyChangeInfo(&actx, image.c_str(), 0, static_cast<uint32_t>(changes.size()), 0))
            return fail("apply start", rc);
        if (STATUS rc = api.QFBBackupApplyNextChangeInfo(actx, 0, changes.data(), static_cast<uint32_t>(changes.size())))
            return fail("apply", rc);
        if (STATUS rc = api.QFBBackupEndApplyChangeInfo(actx, 0)) return fail("apply end", rc);
        return 0;
    }

    int setUp() {
        dataDir = dir + "/data";
        copies = dir + "/copies";
        std::error_code ec;
        std::filesystem::remove_all(dataDir, ec);
        std::filesystem::remove_all(copies, ec);
        std::filesystem::create_directories(copies);
        if (shell(telvadmin("init --server BENCH --extent-kb " + std::to_string(extentMib * 1024))) != 0 ||
            shell(telvadmin("create big.qfb --kb " + std::to_string(dbMib * 1024))) != 0 ||
            shell(telvadmin("create rec.qfb --logged --kb 65536")) != 0)
            return fail("telvadmin set-up", 0);
        if (int rc = load(api)) return rc;
        if (STATUS rc = api.TelvaInitIni((dataDir + "/telva.ini").c_str())) return fail("mail init", rc);
        if (int rc = restoredCopy(dir + "/restored.qfb")) return rc;
        // The log: one 1 MiB write per record until the extents hold extents × extentMib MiB.
        const unsigned writes = extents * extentMib;
        for (unsigned w = 0; w < writes; ++w) {
            if (shell(telvadmin("write rec.qfb --offset " + std::to_string((w % 63) << 20) + " --len 1048576 --seed " +
                                std::to_string(w + 1))) != 0)
                return fail("telvadmin write", static_cast<int>(w));
        }
        return 0;
    }

    std::vector<std::string> extentFiles() const {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(dataDir + "/translog"))
            if (entry.path().extension() == ".tlx") files.push_back(entry.path().string());
        return files;
    }

    int timeDigest(double* seconds) {
        settle(dir);
        Clock::time_point start = Clock::now();
        if (shell(telvadmin("digest --image big.qfb")) != 0) return fail("digest", 0);
        *seconds = secondsSince(start);
        return 0;
    }

    int timeCopy(const std::vector<std::string>& files, double* seconds) {
        std::string command = "cp";
        for (const auto& f : files) command += " '" + f + "'";
        command += " '" + copies + "'";
        settle(dir);
        Clock::time_point start = Clock::now();
        if (shell(command) != 0) return fail("cp", 0);
        *seconds = secondsSince(start);
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(copies, ec)) std::filesystem::remove(entry.path(), ec);
        return 0;
    }

    int timeReplay(double* seconds) {
        const std::string work = dataDir + "/work.qfb";
        if (shell("cp '" + dir + "/restored.qfb' '" + work + "'") != 0) return fail("copy restored", 0);
        settle(dir);
        static const char names[] = "work.qfb\0";
        uint16_t failed = 0;
        Clock::time_point start = Clock::now();
        if (STATUS rc = api.QFBRecoverDatabases(names, noFetch, RECOVER_TO_END, &failed, nullptr))
            return fail("recovery", rc);
        *seconds = secondsSince(start);
        return 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    programName() = "mailbench";
    Bench b;
    if (argc > 1) b.dbMib = static_cast<unsigned>(atoi(argv[1]));
    if (argc > 2) b.extents = static_cast<unsigned>(atoi(argv[2]));
    if (argc > 3) b.extentMib = static_cast<unsigned>(atoi(argv[3]));
    b.dir = std::filesystem::absolute(argc > 4 ? argv[4] : "build/bench").string() + "/mailstandin";
    const int rounds = std::max(argc > 5 ? atoi(argv[5]) : 7, 3);
    if (b.dbMib == 0 || b.extents == 0 || b.extentMib == 0) return fail("usage: mailbench [MiB] [extents] [extent MiB] [folder] [rounds]", 0);
    std::filesystem::create_directories(b.dir);
    if (int rc = b.setUp()) return rc;
    const std::vector<std::string> extents = b.extentFiles();
    uint64_t extentBytes = 0;
    for (const auto& f : extents) extentBytes += std::filesystem::file_size(f);

    std::vector<double> digest, cpDb, replay, cpExt, digestRatio, replayRatio;
    for (int round = 0; round < rounds; ++round) {
        double d = 0, c = 0, r = 0, e = 0;
        const bool productFirst = round % 2 == 0;
        if (productFirst ? b.timeDigest(&d) || b.timeCopy({b.dataDir + "/big.qfb"}, &c)
                         : b.timeCopy({b.dataDir + "/big.qfb"}, &c) || b.timeDigest(&d))
            return 1;
        if (productFirst ? b.timeReplay(&r) || b.timeCopy(extents, &e) : b.timeCopy(extents, &e) || b.timeReplay(&r))
            return 1;
        printf("round %d: digest %.3f s, cp %.3f s; replay %.3f s, cp %.3f s\n", round + 1, d, c, r, e);
        fflush(stdout);
        digest.push_back(d);
        cpDb.push_back(c);
        replay.push_back(r);
        cpExt.push_back(e);
        digestRatio.push_back(d / c);
        replayRatio.push_back(r / e);
    }
    b.api.TelvaTerm();
    printf("database of %u MiB; %zu extents (%.1f MiB); median of %d rounds in alternating order\n", b.dbMib,
           extents.size(), static_cast<double>(extentBytes) / (1 << 20), rounds);
    printf("image digest             %s s\n", spread(digest, "%.3f").c_str());
    printf("cp of the database       %s s\n", spread(cpDb, "%.3f").c_str());
    printf("replay of the extents    %s s\n", spread(replay, "%.3f").c_str());
    printf("cp of the extents        %s s\n", spread(cpExt, "%.3f").c_str());
    printf("digest / cp              %s  (median of the rounds' ratios, lowest-highest)\n",
           spread(digestRatio, "%.2f").c_str());
    printf("replay / cp              %s\n", spread(replayRatio, "%.2f").c_str());
    return 0;
}
