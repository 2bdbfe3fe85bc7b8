// Fixture of the database restore tests: the database runs' fixture (a storage session on a
// scratch store, a scratch data directory of the mail stand-in with the runtime initialised)
// with databases backed up by real backup runs, the log restore tests' status recorder, and
// the activity log and pending-database file of the scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/options.h"
#include "agent/rcmessage.h"
#include "datamover/dbrunfixture.h"
#include "logrestorefixture.h"
#include "query/pendingdb.h"
#include "query/pendingdbfiles.h"
#include "restore/restoredblist.h"
#include "restore/restoreentry.h"

namespace restoretest {

// A catalog text with its inserts, as the restore formats it.
template <typename... Inserts>
std::string catalog(int msgNum, Inserts... inserts) {
    char text[kRestoreMsgSize];
    catalogText(text, sizeof text, msgNum, inserts...);
    return text;
}

// A list of database names or specifications.
inline void fillDbInfoList(CLinkedList<dbInfo_s>& list, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        dbInfo_s info;
        memset(&info, 0, sizeof info);
        utCopy(info.name, sizeof info.name, name.c_str());
        list.addTail(info);
    }
}

class RestoreFixture : public dbtest::DbRunFixture {
protected:
    // A database backed up by a backup run: its record, its backup version as the backup query
    // gives it, and the digests of the database at the backup's stop: of its image (what a
    // restored file holds byte for byte) and of its content (what activation keeps: it changes
    // only the header's state).
    struct Backed {
        dbtest::DbRecord* db;
        S_qryRespBackupData version;
        std::string atStop;
        std::string contentAtStop;
    };

    std::string configFile;

    void SetUp() override {
        DbRunFixture::SetUp();
        if (HasFatalFailure()) return;
        configFile = scratch.file("kyvora.ini");
    }

    // Creates the database relative (kb KB, seed; create false: backs up the one made before),
    // backs it up (a write during the backup, another after its stop, so the live database
    // differs from the backup) and finds its version.
    Backed backedUp(const std::string& relative, unsigned kb = 8, unsigned seed = 3, bool create = true) {
        dbtest::DbRecord* db = nullptr;
        for (const auto& record : records)
            if (!create && record->relativeName == relative) db = record.get();
        Backed backed{db != nullptr ? db : createDb(relative, kb, seed, "Restore test"), {}, "", ""};
        const std::string snapshot = scratch.file("snapshot-" + std::to_string(records.size()));
        addHook("on-hwm " + relative + " 1024 write 10 20 AB");
        addHook("after-stop " + relative + " write 0 16 CD");
        addHook("on-stop " + relative + " snapshot " + snapshot);
        EXPECT_EQ(backup(*backed.db), 0);
        EXPECT_TRUE(activeVersion(*backed.db, &backed.version));
        backed.atStop = digest(snapshot);
        backed.contentAtStop = content(snapshot);
        return backed;
    }
    std::string content(const std::string& file) { return mail("digest '" + file + "'"); }

    // Runs the restore list over list on the fixture's session. text receives msgBuffer.
    int restoreList(CLinkedList<S_qryRespBackupData>& list, int bReplace, int bActivate, const char* intoPath = nullptr,
                    std::string* text = nullptr) {
        StatusCallBack callback(StatusRecorder::record, &recorder);
        char buffer[kRestoreMsgSize] = "left over";
        const int rc =
            restoreDbList(1000, &callback, intoPath, list, server, activated, restored, sessInfo, 0, 64, 2, bReplace,
                          bActivate, cancelled, handle, seconds, bytes, 0, buffer, configFile.c_str());
        if (text != nullptr) *text = buffer;
        return rc;
    }

    // The pending list as activation reads it (entries whose ".dad" is gone leave it).
    std::vector<S_qryRespBackupData> pending() {
        CLinkedList<S_qryRespBackupData> list;
        EXPECT_EQ(pdbReadPendingDBList(&list, dbtest::kServer, configFile.c_str(), pdbMailDbFileName, nullptr), 0);
        return storagetest::toVector(list);
    }

    std::vector<SeenRecord> recordsOf(uint32_t type) const { return recorder.ofType(type); }
    std::string activityLog() { return ScratchDir::read(logName); }
    static bool exists(const std::string& path) { return std::filesystem::exists(path); }

    StatusRecorder recorder;
    uint32_t activated = 0, restored = 0;
    double seconds = 0;
    uint64_t bytes = 0;
};

}  // namespace restoretest
