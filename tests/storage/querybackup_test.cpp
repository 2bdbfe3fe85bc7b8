// Storage client layer: the backup-object query and the file-space query, against the
// storage stand-in.
#include "common/ut/rc.h"
#include "storage/filespace.h"
#include "storage/querybackup.h"
#include "storage/queryfs.h"
#include "storagefixture.h"

using namespace storagetest;

namespace {

// These are non-const arrays because DQrtQueryBackupEri takes char*. The type is matched
// case-sensitively against the registered file spaces (see QueryFilespaceTest).
char kFs[] = "/SRV.KYVDBS";
char kType[] = "API:KyvoraData";

// What the begin-query calls of type 1 carried.
struct BeginQuerySeen {
    // The state lives in function-local statics because the installed lambda must convert to a
    // plain function pointer and so cannot capture anything. real holds the library's pointer,
    // which every call is forwarded to.
    static std::vector<std::string>& owners() { static std::vector<std::string> seen; return seen; }
    static std::vector<unsigned>& states() { static std::vector<unsigned> seen; return seen; }
    static qrtBeginQuery_t& real() { static qrtBeginQuery_t fn = nullptr; return fn; }
};

class BeginQueryShim {
public:
    // Only QRT_QUERY_BACKUP calls are recorded, with a null owner recorded as "<null>"; every
    // call, of any type, is still forwarded. The destructor puts the saved pointer back, so a shim
    // must not outlive the session state it saved from.
    BeginQueryShim() {
        BeginQuerySeen::real() = QrtApiTestSeam::entryPoints().m_fnqrtBeginQueryP;
        BeginQuerySeen::owners().clear();
        BeginQuerySeen::states().clear();
        QrtApiTestSeam::entryPoints().m_fnqrtBeginQueryP = [](uint32_t handle, qrtQueryType type, void* record) -> int16_t {
            if (type == QRT_QUERY_BACKUP) {
                qryBackupData* query = static_cast<qryBackupData*>(record);
                BeginQuerySeen::owners().push_back(query->owner ? query->owner : "<null>");
                BeginQuerySeen::states().push_back(query->objState);
            }
            return BeginQuerySeen::real()(handle, type, record);
        };
    }
    ~BeginQueryShim() { QrtApiTestSeam::entryPoints().m_fnqrtBeginQueryP = BeginQuerySeen::real(); }
};

// Puts a response with a byte count of 0 in front of the first answer of every backup-object
// query; its buffer holds a name that no stored object has, so keeping it would show.
struct EmptyResponseShim {
    static qrtBeginQuery_t& realBegin() { static qrtBeginQuery_t fn = nullptr; return fn; }
    static qrtGetNextQObj_t& realNext() { static qrtGetNextQObj_t fn = nullptr; return fn; }
    static bool& pending() { static bool value = false; return value; }
    static int& injected() { static int count = 0; return count; }

    // pending is set by every begin of a backup query. The first fetch after it does not reach the
    // library: it writes "ghost.qfb" into the caller's buffer, bounded by the field size, sets
    // numBytes to 0 and returns QRT_RC_MORE_DATA. Later fetches are forwarded until the next
    // backup begin.
    EmptyResponseShim() {
        realBegin() = QrtApiTestSeam::entryPoints().m_fnqrtBeginQueryP;
        realNext() = QrtApiTestSeam::entryPoints().m_fnqrtGetNextQObjP;
        pending() = false;
        injected() = 0;
        QrtApiTestSeam::entryPoints().m_fnqrtBeginQueryP = [](uint32_t handle, qrtQueryType type, void* record) -> int16_t {
            pending() = type == QRT_QUERY_BACKUP;
            return realBegin()(handle, type, record);
        };
        QrtApiTestSeam::entryPoints().m_fnqrtGetNextQObjP = [](uint32_t handle, DataBlk* block) -> int16_t {
            if (!pending()) return realNext()(handle, block);
            pending() = false;
            ++injected();
            S_qryRespBackupData* ghost = reinterpret_cast<S_qryRespBackupData*>(block->bufferPtr);
            snprintf(ghost->objName.ll, sizeof ghost->objName.ll, "%s", "ghost.qfb");
            block->numBytes = 0;
            return QRT_RC_MORE_DATA;
        };
    }
    ~EmptyResponseShim() {
        QrtApiTestSeam::entryPoints().m_fnqrtBeginQueryP = realBegin();
        QrtApiTestSeam::entryPoints().m_fnqrtGetNextQObjP = realNext();
    }
};

}  // namespace

class QueryBackupTest : public SessionFixture {
protected:
    // sessInfo is refreshed for each test's session and passed to every query, where its owner
    // field decides the owner that is sent (see the owner test below).
    ApiSessInfo sessInfo;
    CLinkedList<S_qrtObjName> names;
    CLinkedList<S_qryRespBackupData> results;

    // If the session fixture failed fatally, there is no usable handle, so SetUp stops before
    // querying. Every test starts with kFs registered.
    void SetUp() override {
        SessionFixture::SetUp();
        if (HasFatalFailure()) return;
        memset(&sessInfo, 0, sizeof sessInfo);
        sessInfo.stVersion = QRT_SESSINFO_VERSION;
        ASSERT_EQ(gQrtApiObjP->dqrtQuerySessInfo(&status, handle, &sessInfo), 0);
        ASSERT_EQ(registerSpace(kFs), 0);
    }

    // Runs a backup-object query on the session; returns its code.
    int runQuery(unsigned char state, qrtDate* pointInTime = nullptr, char* fsSpec = kFs, char* type = kType,
                 std::string* notFound = nullptr, std::string* message = nullptr) {
        // This is the borrowed-session form. The status and handle come from the fixture, and
        // ProcessRequestDetails runs without logging on or off. The not-found and message texts
        // are copied before the query object goes out of scope.
        DQrtQueryBackupEri query(&status, handle, fsSpec, type, &names, state, &results, nullptr, &sessInfo,
                                 pointInTime);
        int rc = query.ProcessRequestDetails();
        if (notFound) *notFound = query.GetNotFoundText();
        if (message) *message = query.GetMessageBuffer();
        return rc;
    }

    std::vector<std::string> keptNames() {
        std::vector<std::string> kept;
        // An objState of 1 prints as "active"; any other value prints as "inactive".
        for (const S_qryRespBackupData& rec : toVector(results))
            kept.push_back(std::string(rec.objName.hl) + rec.objName.ll + (rec.objState == 1 ? " active" : " inactive"));
        return kept;
    }
};

// The second backup of a.qfb, an hour after the first, makes the first version inactive. "*.qfb"
// under "/db/" leaves out /log/x.qfb. At first + 60, only the first versions existed, so the old
// a.qfb counts there as the point-in-time answer even though it is stored as inactive.
TEST_F(QueryBackupTest, ListsBackupsByNamePatternStateAndPointInTimeInRestoreOrder) {
    const time_t first = 1700000000, second = first + 3600;
    ASSERT_EQ(backup({objName(kFs, "/db/", "b.qfb"), objName(kFs, "/db/", "a.qfb"), objName(kFs, "/log/", "x.qfb")},
                     first),
              0);
    ASSERT_EQ(backup({objName(kFs, "/db/", "a.qfb")}, second), 0);
    names.addTail(objName("", "/db/", "*.qfb"));

    struct Case {
        unsigned char state;
        time_t pointInTime;
        std::vector<std::string> expected;
    } cases[] = {
        {QRT_STATE_ACTIVE, 0, {"/db/b.qfb active", "/db/a.qfb active"}},
        {QRT_STATE_ANY, 0, {"/db/b.qfb active", "/db/a.qfb inactive", "/db/a.qfb active"}},
        // The versions active at that time, whatever state was asked for.
        {QRT_STATE_ACTIVE, first + 60, {"/db/b.qfb active", "/db/a.qfb inactive"}},
    };
    for (const Case& tc : cases) {
        results.freeAll();
        // The date is always computed, but it is passed only when a point in time is given.
        qrtDate pit = storageDate(tc.pointInTime);
        EXPECT_EQ(runQuery(tc.state, tc.pointInTime != 0 ? &pit : nullptr), 0);
        // The library's order is not relied on: results are sorted into restore order before they
        // are compared.
        results.sortbmrg(compareRestoreOrder, nullptr);
        EXPECT_EQ(keptNames(), tc.expected) << int(tc.state) << " " << tc.pointInTime;
        // The name list's file space is the one queried.
        EXPECT_STREQ(names.getFirst()->fs, kFs);
    }
}

// The shim is built inside the loop, so each case starts with empty records and the library's
// pointer is put back at the end of the iteration. Only the exact owner "root" becomes the empty
// owner; "Root" is sent unchanged. A point in time sends state 255 even though QRT_STATE_ACTIVE
// was asked for; without one, state 1 is sent.
TEST_F(QueryBackupTest, OwnerRootIsSentAsTheEmptyOwnerAndAPointInTimeAsksForEveryState) {
    ASSERT_EQ(backup({objName(kFs, "/db/", "a.qfb")}), 0);
    names.addTail(objName("", "/db/", "a.qfb"));
    struct Case {
        const char* owner;
        bool pointInTime;
        const char* sentOwner;
        unsigned sentState;
    } cases[] = {
        {"root", false, "", 1},
        {"Root", false, "Root", 1},
        {"", true, "", 255},
    };
    for (const Case& tc : cases) {
        snprintf(sessInfo.owner, sizeof sessInfo.owner, "%s", tc.owner);
        qrtDate pit = storageDate(time(nullptr));
        BeginQueryShim shim;
        runQuery(QRT_STATE_ACTIVE, tc.pointInTime ? &pit : nullptr);
        ASSERT_EQ(BeginQuerySeen::owners().size(), 1u);
        EXPECT_EQ(BeginQuerySeen::owners()[0], tc.sentOwner);
        EXPECT_EQ(BeginQuerySeen::states()[0], tc.sentState);
    }
}

TEST_F(QueryBackupTest, NamesWithoutBackupGoIntoTheNotFoundText) {
    ASSERT_EQ(backup({objName(kFs, "/db/", "b.qfb")}, 1700000000), 0);
    ASSERT_EQ(backup({objName(kFs, "/db/", "b.qfb")}, 1700000100), 0);
    names.addTail(objName("", "/db/", "a.qfb"));
    names.addTail(objName("", "/db/", "b.qfb"));
    names.addTail(objName("", "/db/", "c.qfb"));
    std::string notFound;
    // b.qfb has two versions, so there are two results. a.qfb and c.qfb are joined with a comma in
    // list order, with no comma at the end.
    EXPECT_EQ(runQuery(QRT_STATE_ANY, nullptr, kFs, kType, &notFound), 0);
    EXPECT_EQ(results.getCount(), 2u);
    EXPECT_EQ(notFound, "/db/a.qfb,/db/c.qfb");
}

TEST_F(QueryBackupTest, NotFoundNamesThatNoLongerFitAreLeftOut) {
    // Three names of 1280 characters fill 3842 characters; a fourth no longer fits within
    // 4860, a short fifth does.
    std::string high = "/" + std::string(1022, 'h') + "/";
    std::string low(256, 'l');
    for (const char* prefix : {"1", "2", "3", "4"}) names.addTail(objName("", (high.substr(0, 1023) + prefix).c_str(), low.c_str()));
    names.addTail(objName("", "/s/", "x"));
    std::string notFound;
    EXPECT_EQ(runQuery(QRT_STATE_ANY, nullptr, kFs, kType, &notFound), 0);
    std::string expected;
    for (const char* prefix : {"1", "2", "3"}) expected += high.substr(0, 1023) + prefix + low + ",";
    EXPECT_EQ(notFound, expected + "/s/x");
}

TEST_F(QueryBackupTest, AFailureIsNotHiddenByALaterSuccess) {
    ASSERT_EQ(backup({objName(kFs, "/db/", "b.qfb")}), 0);
    names.addTail(objName("", "/db/", "a.qfb"));
    names.addTail(objName("", "/db/", "b.qfb"));
    // The catalog failure hits a.qfb's fetch. The run keeps going, but its message and
    // RC_STORAGE_FAILED are kept over b.qfb's later success.
    restart("qrtGetNextQObj#3=2107");  // the file-space query fetches twice, then the first name
    std::string message;
    EXPECT_EQ(runQuery(QRT_STATE_ANY, nullptr, kFs, kType, nullptr, &message), RC_STORAGE_FAILED);
    EXPECT_EQ(message, storageText(QRT_RC_CATALOG));
    // The second name was still queried.
    EXPECT_EQ(keptNames(), std::vector<std::string>{"/db/b.qfb active"});
}

// The pattern matches two file spaces, and each holds an a.qfb. The failed end of the first backup
// query stops the run, so only one result is kept and the second space's copy is never queried.
TEST_F(QueryBackupTest, AnEndQueryFailureStopsTheRun) {
    ASSERT_EQ(registerSpace("/SRV.KYVDBS2"), 0);
    ASSERT_EQ(backup({objName(kFs, "/db/", "a.qfb"), objName("/SRV.KYVDBS2", "/db/", "a.qfb")}), 0);
    names.addTail(objName("", "/db/", "a.qfb"));
    restart("qrtEndQuery#2=2101");  // the file-space query ends first
    char pattern[] = "/SRV.KYVDBS*";
    std::string message;
    EXPECT_EQ(runQuery(QRT_STATE_ANY, nullptr, pattern, kType, nullptr, &message), RC_STORAGE_FAILED);
    EXPECT_EQ(message, storageText(QRT_RC_INVALID_HANDLE));
    EXPECT_EQ(results.getCount(), 1u);
}

TEST_F(QueryBackupTest, NoFileSpaceOfTheTypeGives112) {
    names.addTail(objName("", "/db/", "a.qfb"));
    char otherType[] = "API:Other";
    std::string message;
    // No registered file space has type "API:Other", so no backup query can run. The query gives
    // RC_NO_MATCHING_BACKUP with the library's no-match text.
    EXPECT_EQ(runQuery(QRT_STATE_ANY, nullptr, kFs, otherType, nullptr, &message), RC_NO_MATCHING_BACKUP);
    EXPECT_EQ(message, storageText(QRT_RC_NO_MATCH));
}

TEST_F(QueryBackupTest, AnIncompleteRequestGives419) {
    // A null name list counts as an incomplete request and is refused with RC_INTERNAL_ERROR
    // before any library call.
    DQrtQueryBackupEri query(&status, handle, kFs, kType, nullptr, 1, &results, nullptr, &sessInfo, nullptr);
    EXPECT_EQ(query.ProcessRequestDetails(), RC_INTERNAL_ERROR);
    EXPECT_STREQ(query.GetMessageBuffer(),
                 "ZLD0003E An internal processing error occurred: the request was incomplete or not valid.\n");
}

// ProcessQueryData sees every response, and a non-zero return keeps it. mediaClass 77 turning up
// in results shows that the kept copy is taken after the override has changed the response. The
// second query reuses names, which by then holds "*" and "zzz", so only "zzz" is not found.
TEST_F(QueryBackupTest, ADerivedQueryDecidesWhatIsKept) {
    ASSERT_EQ(backup({objName(kFs, "/db/", "a.qfb"), objName(kFs, "/db/", "b.qfb")}), 0);
    names.addTail(objName("", "/db/", "*"));
    struct OnlyA : DQrtQueryBackupEri {
        using DQrtQueryBackupEri::DQrtQueryBackupEri;
        int seen = 0;
        int ProcessQueryData(S_qryRespBackupData* response) override {
            seen++;
            response->mediaClass = 77;
            return strcmp(response->objName.ll, "a.qfb") == 0;
        }
    } query(&status, handle, kFs, kType, &names, QRT_STATE_ANY, &results, nullptr, &sessInfo, nullptr);
    EXPECT_EQ(query.ProcessRequestDetails(), 0);
    EXPECT_EQ(query.seen, 2);
    ASSERT_EQ(results.getCount(), 1u);
    EXPECT_STREQ(results.getFirst()->objName.ll, "a.qfb");
    EXPECT_EQ(results.getFirst()->mediaClass, 77);
    // Without a result list the default keeps nothing and still reports unknown names.
    names.addTail(objName("", "/db/", "zzz"));
    DQrtQueryBackupEri noList(&status, handle, kFs, kType, &names, QRT_STATE_ANY, nullptr, nullptr, &sessInfo,
                              nullptr);
    EXPECT_EQ(noList.ProcessRequestDetails(), 0);
    EXPECT_STREQ(noList.GetNotFoundText(), "/db/zzz");
}

// Counts the responses that reach ProcessQueryData and keeps every one (the default would).
struct CountingQuery : DQrtQueryBackupEri {
    using DQrtQueryBackupEri::DQrtQueryBackupEri;
    std::vector<std::string> seen;
    // Each name passed to ProcessQueryData is recorded before deferring to the base class, so what
    // is kept matches the default.
    int ProcessQueryData(S_qryRespBackupData* response) override {
        seen.push_back(response->objName.ll);
        return DQrtQueryBackupEri::ProcessQueryData(response);
    }
};

// The shim adds one empty response per name, two in all. Neither reaches ProcessQueryData or
// results. b.qfb, which has no backup, is still reported, so an empty response does not count as a
// match.
TEST_F(QueryBackupTest, AResponseWithoutBytesIsNeitherExaminedNorKept) {
    ASSERT_EQ(backup({objName(kFs, "/db/", "a.qfb")}), 0);
    names.addTail(objName("", "/db/", "a.qfb"));
    names.addTail(objName("", "/db/", "b.qfb"));
    EmptyResponseShim shim;
    CountingQuery query(&status, handle, kFs, kType, &names, QRT_STATE_ANY, &results, nullptr, &sessInfo, nullptr);
    EXPECT_EQ(query.ProcessRequestDetails(), 0);
    EXPECT_EQ(EmptyResponseShim::injected(), 2);  // one in front of each name's answers
    EXPECT_EQ(query.seen, std::vector<std::string>{"a.qfb"});
    EXPECT_EQ(keptNames(), std::vector<std::string>{"/db/a.qfb active"});
    // The empty response did not hide the second name's "nothing matches".
    EXPECT_STREQ(query.GetNotFoundText(), "/db/b.qfb");
}

// notFound starts as "untouched" to show the run overwrites it with an empty string. The shim
// records only backup-type begins, so the empty owners list means no backup query began.
TEST_F(QueryBackupTest, AnEmptyNameListBeginsNoQuery) {
    ASSERT_EQ(backup({objName(kFs, "/db/", "a.qfb")}), 0);
    BeginQueryShim shim;
    std::string notFound = "untouched", message;
    EXPECT_EQ(runQuery(QRT_STATE_ANY, nullptr, kFs, kType, &notFound, &message), 0);
    EXPECT_TRUE(BeginQuerySeen::owners().empty());
    EXPECT_EQ(results.getCount(), 0u);
    EXPECT_EQ(notFound, "");
    EXPECT_EQ(message, "");
}

// With the default ProcessQueryData and no result list, matching versions are fetched and
// dropped (nothing to keep them in, no programming-error stop), and unknown names are still
// reported.
TEST_F(QueryBackupTest, TheDefaultWithoutAResultListKeepsNothing) {
    // With a null result list, the two versions of a.qfb still pass through ProcessQueryData, and
    // the message stays empty.
    ASSERT_EQ(backup({objName(kFs, "/db/", "a.qfb")}, 1700000000), 0);
    ASSERT_EQ(backup({objName(kFs, "/db/", "a.qfb")}, 1700000100), 0);
    names.addTail(objName("", "/db/", "a.qfb"));
    names.addTail(objName("", "/db/", "c.qfb"));
    CountingQuery query(&status, handle, kFs, kType, &names, QRT_STATE_ANY, nullptr, nullptr, &sessInfo, nullptr);
    EXPECT_EQ(query.ProcessRequestDetails(), 0);
    EXPECT_EQ(query.seen, (std::vector<std::string>{"a.qfb", "a.qfb"}));
    EXPECT_STREQ(query.GetNotFoundText(), "/db/c.qfb");
    EXPECT_STREQ(query.GetMessageBuffer(), "");
}

// The own-session form takes logon data instead of a handle. ProcessRequest starts exactly one
// session and ends it.
TEST_F(QueryBackupTest, OwnSessionQueryLogsOnAndOff) {
    ASSERT_EQ(backup({objName(kFs, "/db/", "a.qfb")}), 0);
    names.addTail(objName("", "/db/", "a.qfb"));
    QrtApiLogonInfo_t info = {const_cast<char*>("NODE1"), const_cast<char*>("secret"), nullptr,
                              const_cast<char*>(options.c_str()), testPwCallback};
    EntryShims shims;
    DQrtQueryBackupEri query(&info, kFs, kType, &names, QRT_STATE_ACTIVE, &results, nullptr);
    EXPECT_EQ(query.ProcessRequest(), 0);
    EXPECT_EQ(results.getCount(), 1u);
    EXPECT_EQ(ShimCounts::initEx(), 1);
    EXPECT_EQ(ShimCounts::terminate(), 1);
}

class QueryFilespaceTest : public SessionFixture {
protected:
    CLinkedList<S_qryRespFSData> spaces;

    int runQuery(const char* spec, const char* type, std::string* message = nullptr) {
        // The const_casts are needed because the constructor takes char*.
        DQrtQueryFilespaceEri query(&status, handle, const_cast<char*>(spec), const_cast<char*>(type), &spaces, nullptr,
                                    nullptr);
        int rc = query.ProcessRequestDetails();
        if (message) *message = query.GetMessageBuffer();
        return rc;
    }
    std::vector<std::string> spaceNames() {
        std::vector<std::string> found;
        for (const S_qryRespFSData& fs : toVector(spaces)) found.push_back(fs.fsName);
        return found;
    }
};

// Both lists are sorted because the order the file spaces come back in is not checked. The cases
// cover an exact name, a type differing only in case, "*", a "/SRV.*" prefix, and a name whose
// file space has another type.
TEST_F(QueryFilespaceTest, KeepsTheFileSpacesOfTheTypeThatMatchTheSpecification) {
    ASSERT_EQ(registerSpace("/SRV.KYVDBS"), 0);
    ASSERT_EQ(registerSpace("/SRV.KYVLOGS"), 0);
    ASSERT_EQ(registerSpace("/SRV.OTHER", "Other"), 0);
    ASSERT_EQ(registerSpace("/ELSE.KYVDBS"), 0);
    struct Case {
        const char* spec;
        const char* type;
        std::vector<std::string> expected;
    } cases[] = {
        {"/SRV.KYVDBS", "API:KyvoraData", {"/SRV.KYVDBS"}},
        {"/SRV.KYVDBS", "API:kyvoradata", {}},  // the type differs only in case: not kept
        {"*", "API:KyvoraData", {"/SRV.KYVDBS", "/SRV.KYVLOGS", "/ELSE.KYVDBS"}},
        {"/SRV.*", "API:KyvoraData", {"/SRV.KYVDBS", "/SRV.KYVLOGS"}},
        {"/SRV.OTHER", "API:KyvoraData", {}},
    };
    for (const Case& tc : cases) {
        spaces.freeAll();
        EXPECT_EQ(runQuery(tc.spec, tc.type), 0) << tc.spec;
        std::vector<std::string> found = spaceNames();
        std::sort(found.begin(), found.end());
        std::vector<std::string> expected = tc.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected) << tc.spec << " " << tc.type;
    }
}

// After RC_NO_MATCHING_FS, the same session runs a new query successfully, which it could not do
// if the first query had been left open.
TEST_F(QueryFilespaceTest, NoFileSpaceAtAllGives113AndTheQueryIsStillEnded) {
    std::string message;
    EXPECT_EQ(runQuery("*", "API:KyvoraData", &message), RC_NO_MATCHING_FS);
    EXPECT_EQ(message, "ZLD0261E The storage server holds no file space that matches *.\n");
    // The query was ended: the session takes a new one.
    ASSERT_EQ(registerSpace("/SRV.KYVDBS"), 0);
    EXPECT_EQ(runQuery("*", "API:KyvoraData"), 0);
    EXPECT_EQ(spaces.getCount(), 1u);
}

TEST_F(QueryFilespaceTest, AFailedFetchKeepsTheCopiesMadeAndEndsTheQuery) {
    ASSERT_EQ(registerSpace("/SRV.A"), 0);
    ASSERT_EQ(registerSpace("/SRV.B"), 0);
    ASSERT_EQ(registerSpace("/SRV.C"), 0);
    // The third fetch fails. The two file spaces already copied stay in spaces, and the query is
    // ended, so the next query on the same session works.
    restart("qrtGetNextQObj#3=2107");
    std::string message;
    EXPECT_EQ(runQuery("*", "API:KyvoraData", &message), RC_STORAGE_FAILED);
    EXPECT_EQ(message, storageText(QRT_RC_CATALOG));
    EXPECT_EQ(spaces.getCount(), 2u);
    EXPECT_EQ(runQuery("/SRV.C", "API:KyvoraData"), 0);
}
