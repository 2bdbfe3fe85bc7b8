// Fixture of the database restore tests: the database runs' fixture (a storage session on a
// scratch store, a scratch data directory of the mail stand-in with the runtime initialised)
// with databases backed up by real backup runs, a recorder of the status records a restore
// sends, and the activity log and pending-database file of the scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/options.h"
#include "agent/rcmessage.h"
#include "datamover/dbrunfixture.h"
#include "query/pendingdb.h"
#include "query/pendingdbfiles.h"
#include "restore/restoredblist.h"
#include "restore/restoreentry.h"

namespace restoretest {

// One status record as the restore sent it, its texts copied.
struct StatusSeen {
    uint32_t type;
    std::string name;    // begin: the item; end: the item
    std::string second;  // begin: the file written; end: the error text; message: the text
    uint32_t ordinal = 0;
    uint32_t count = 0;
    uint32_t rc = 0;
    uint64_t bytes = 0;
    uint32_t counts[5] = {};
};

inline std::vector<StatusSeen>& statusSeen() {
    static std::vector<StatusSeen> records;
    return records;
}
// The answer the recorder gives to records of a type (0 for the others).
inline int& answerToStart() {
    static int answer = 0;
    return answer;
}

inline int recordStatus(statusData_s record, void*) {
    StatusSeen seen{record.type, "", ""};
    switch (record.type) {
    case STATUS_BEGIN:
        seen.name = record.u.begin.nameP != nullptr ? record.u.begin.nameP : "";
        seen.second = record.u.begin.secondNameP != nullptr ? record.u.begin.secondNameP : "";
        seen.ordinal = record.u.begin.ordinal;
        seen.count = record.u.begin.itemCount;
        seen.bytes = record.u.begin.size;
        break;
    case STATUS_END:
        seen.name = record.u.end.nameP != nullptr ? record.u.end.nameP : "";
        seen.second = record.u.end.errorTextP != nullptr ? record.u.end.errorTextP : "";
        seen.rc = record.u.end.rc;
        seen.bytes = record.u.end.bytes;
        break;
    case STATUS_MESSAGE:
        seen.second = record.u.message.textP != nullptr ? record.u.message.textP : "";
        break;
    case STATUS_FINISH:
        memcpy(seen.counts, record.u.finish.counts, sizeof seen.counts);
        seen.bytes = record.u.finish.bytes;
        seen.rc = record.u.finish.rc;
        break;
    default:
        break;
    }
    statusSeen().push_back(seen);
    return record.type == STATUS_START ? answerToStart() : 0;
}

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

// Counts the get-data sequences (and their sizes) and their ends while it lives.
class GetDataCounter {
public:
    GetDataCounter() {
        sizes().clear();
        ends() = 0;
        realBegin() = QrtApiTestSeam::entryPoints().m_fnqrtBeginGetDataP;
        realEnd() = QrtApiTestSeam::entryPoints().m_fnqrtEndGetDataP;
        QrtApiTestSeam::entryPoints().m_fnqrtBeginGetDataP = [](uint32_t handle, int wait, qrtGetType type,
                                                                 qrtGetList* list) -> int16_t {
            sizes().push_back(list->numObjId);
            return realBegin()(handle, wait, type, list);
        };
        QrtApiTestSeam::entryPoints().m_fnqrtEndGetDataP = [](uint32_t handle) -> int16_t {
            ends()++;
            return realEnd()(handle);
        };
    }
    ~GetDataCounter() {
        QrtApiTestSeam::entryPoints().m_fnqrtBeginGetDataP = realBegin();
        QrtApiTestSeam::entryPoints().m_fnqrtEndGetDataP = realEnd();
    }
    static std::vector<uint32_t>& sizes() {
        static std::vector<uint32_t> list;
        return list;
    }
    static int& ends() {
        static int count = 0;
        return count;
    }

private:
    static qrtBeginGetData_t& realBegin() {
        static qrtBeginGetData_t fn = nullptr;
        return fn;
    }
    static qrtEndGetData_t& realEnd() {
        static qrtEndGetData_t fn = nullptr;
        return fn;
    }
};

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
        statusSeen().clear();
        answerToStart() = 0;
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
        StatusCallBack callback(recordStatus, nullptr);
        char buffer[kRestoreMsgSize] = "left over";
        const int rc = restoreDbList(1000, &callback, intoPath, list, server, activated, restored, sessInfo, 0, 64, 2,
                                     bReplace, bActivate, cancelled, handle, seconds, bytes, 0, buffer,
                                     configFile.c_str());
        if (text != nullptr) *text = buffer;
        return rc;
    }

    // The pending list as activation reads it (entries whose ".dad" is gone leave it).
    std::vector<S_qryRespBackupData> pending() {
        CLinkedList<S_qryRespBackupData> list;
        EXPECT_EQ(pdbReadPendingDBList(&list, dbtest::kServer, configFile.c_str(), pdbMailDbFileName, nullptr), 0);
        return storagetest::toVector(list);
    }

    std::vector<StatusSeen> recordsOf(uint32_t type) {
        std::vector<StatusSeen> found;
        for (const StatusSeen& seen : statusSeen())
            if (seen.type == type) found.push_back(seen);
        return found;
    }
    std::string activityLog() { return ScratchDir::read(logName); }
    static bool exists(const std::string& path) { return std::filesystem::exists(path); }

    uint32_t activated = 0, restored = 0;
    double seconds = 0;
    uint64_t bytes = 0;
};

}  // namespace restoretest
