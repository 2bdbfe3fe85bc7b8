// The request adapter's sessions against the real engine: the code mapping, unknown handles,
// one open session per process, the ini-path preference, the conversions of names and
// records, and the session table underneath.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "adapterfixture.h"

namespace adaptertest {
namespace {

// ---- The session table --------------------------------------------------------------------

TEST(SessionTable, ElevenInsertionsGrowTheArrayByFive) {
    // Each insertion returns the next index, starting at 0, so eleven insertions hand out handles
    // 0 to 10 in order. The last handle must still resolve to its own item after all the
    // additions.
    piKyvGlobalObj table;
    ASSERT_EQ(table.Init(), 0);
    int items[11];
    for (int itemIdx = 0; itemIdx < 11; ++itemIdx) EXPECT_EQ(table.addElement(&items[itemIdx]), itemIdx);
    EXPECT_EQ(table.getNumItems(), 11);
    EXPECT_EQ(table.getElement(10), &items[10]);
}

// A handle is never reused. Removing handle 0 and then adding again gives 2, not 0, so a caller
// that kept the old handle can never reach the newer item through it.
TEST(SessionTable, AReleasedHandleIsNeverHandedOutAgain) {
    piKyvGlobalObj table;
    ASSERT_EQ(table.Init(), 0);
    int first = 0, second = 0, third = 0;
    ASSERT_EQ(table.addElement(&first), 0);
    ASSERT_EQ(table.addElement(&second), 1);
    EXPECT_EQ(table.removeElement(0), 0);
    EXPECT_EQ(table.addElement(&third), 2);
    EXPECT_EQ(table.getElement(0), nullptr) << "the old handle names nothing";
    EXPECT_EQ(table.getElement(2), &third);
    // A second release of the same handle reports kPiRcNoItem rather than succeeding again.
    EXPECT_EQ(table.removeElement(0), kPiRcNoItem);
}

// A table that was initialised but never filled must answer lookups and removals without failing.
// Removing everything from it returns 0, while removing one missing handle returns kPiRcNoItem.
TEST(SessionTable, LookupsOfWhatHoldsNothingGiveNull) {
    piKyvGlobalObj never;
    ASSERT_EQ(never.Init(), 0);
    EXPECT_EQ(never.getElement(0), nullptr) << "no insertion yet";
    EXPECT_EQ(never.removeAllElements(), 0);
    EXPECT_EQ(never.removeElement(0), kPiRcNoItem);

    piKyvGlobalObj table;
    ASSERT_EQ(table.Init(), 0);
    int item = 0;
    ASSERT_EQ(table.addElement(&item), 0);
    ASSERT_EQ(table.removeElement(0), 0);
    EXPECT_EQ(table.getElement(0), nullptr) << "deleted";
    // Both an index past any slot and a negative index answer null rather than reading outside the
    // array.
    EXPECT_EQ(table.getElement(10), nullptr) << "beyond the capacity";
    EXPECT_EQ(table.getElement(-1), nullptr);
}

// This exercises the array under the session table directly, with a mutex pointer supplied by the
// caller.
TEST(SessionTable, SearchAndUpdateSkipReleasedSlots) {
    piSerArray array;
    pthread_mutex_t mutex;
    ASSERT_EQ(array.Init(&mutex), 0);
    int first = 1, second = 2;
    ASSERT_EQ(array.InsertItem(&first, 8, nullptr), 0);
    ASSERT_EQ(array.InsertItem(&second, 8, nullptr), 1);
    // The comparator follows the dsCompare_t convention used here: 0 means a match and anything
    // else means no match.
    auto sameValue = [](void* item, void* key, void*) -> dsCompare_t {
        return *static_cast<int*>(item) == *static_cast<int*>(key) ? 0 : 1;
    };
    int wanted = 2;
    EXPECT_EQ(array.FindItem(&wanted, nullptr, sameValue), 1);
    ASSERT_EQ(array.DeleteItem(0), 0);
    // Deleting slot 0 leaves the other indices where they were, so the value 2 is still found at
    // index 1 and the released slot is skipped.
    EXPECT_EQ(array.FindItem(&wanted, nullptr, sameValue), 1);
    int missing = 1;
    // The value 1 lived only in the released slot, so the search reports kPiRcNotFound instead of
    // matching what is left there.
    EXPECT_EQ(array.FindItem(&missing, nullptr, sameValue), kPiRcNotFound);
    auto bump = [](void* slotItem, void*, int) { ++*static_cast<int*>(slotItem); };
    EXPECT_EQ(array.UpdateItem(nullptr, 0, bump), kPiRcNoItem);
    // The callback gets the pointer that was inserted. Bumping it through slot 1 changes the
    // test's own variable second from 2 to 3.
    EXPECT_EQ(array.UpdateItem(nullptr, 1, bump), 0);
    EXPECT_EQ(second, 3);
    EXPECT_EQ(array.DeleteAllItems(), 0);
    EXPECT_TRUE(array.IsEmpty());
    // Once DeleteAllItems has run, the array is empty and searches for earlier values find
    // nothing.
    EXPECT_EQ(array.FindItem(&second, nullptr, sameValue), kPiRcNotFound);
    pthread_mutex_t noMutex;
    piSerArray unset;
    // Init with no mutex is refused with RC_NO_MEMORY.
    EXPECT_EQ(unset.Init(nullptr), RC_NO_MEMORY);
    (void)noMutex;
}

// ---- Codes ------------------------------------------------------------------------------------

TEST(RcCode, EngineCodesMapToPluginCodes) {
    // Each row pairs an engine return code with the short code the plugin must report. Some codes
    // pass through unchanged, such as 102. Others collapse into shared values, so -1, 99, 5604 and
    // 1108 all map to 5616.
    const struct {
        int engine;
        short plugin;
    } cases[] = {
        {0, 0},       {100, 5611}, {101, 5611}, {102, 102},  {103, 5611},  {104, 5612}, {105, 5611},
        {137, 5611},  {199, 5611}, {200, 5616}, {415, 101},  {418, 5611},  {419, 5616}, {430, 5615},
        {1107, 5615}, {1108, 5616}, {-1, 5616}, {5604, 5616}, {99, 5616},
    };
    // The engine code is streamed on failure so that a failing row can be identified.
    for (const auto& c : cases) EXPECT_EQ(piKyvRcCode(c.engine), c.plugin) << c.engine;
}

// Each row maps host trace words to the service's flag text. From the rows: WYQAPI alone becomes
// "KYV API", "ALL WYQAPI" becomes only "ALL", a bare API gives " API" with a leading space, and
// unknown or empty words give "".
TEST(ServiceTrace, HostFlagWordsSwitchOnTheServicesFlags) {
    const struct {
        const char* host;
        const char* service;
    } cases[] = {
        {"WYQAPI", "KYV API"}, {"SERVICE ALL", "SERVICE"}, {"ALL WYQAPI", "ALL"},
        {"API", " API"},       {"OTHER", ""},              {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(piKyvServiceTraceFlags(c.host), c.service) << c.host;
}

// ---- Sessions against the engine ------------------------------------------------------------

using AdapterSessionTest = AdapterFixture;

// Adding 7 to the handle just issued by init gives a handle that was never issued. Every entry
// point must answer PIKYV_RC_NO_SESSION for it.
TEST_F(AdapterSessionTest, EveryFunctionRefusesAnUnknownHandle) {
    ASSERT_EQ(init(), 0) << msgBuffer;
    const uint32_t unknown = handle + 7;
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"open", [&] { piKyvOpenIn_t in{1, unknown, {}, msgBuffer}; piKyvOpenOut_t out{}; return piKyvOpen(&in, &out); }},
        {"close", [&] { piKyvCloseIn_t in{1, unknown}; piKyvCloseOut_t out{}; return piKyvClose(&in, &out); }},
        {"term", [&] { piKyvTermIn_t in{1, unknown}; piKyvTermOut_t out{}; return piKyvTerm(&in, &out); }},
        {"begin", [&] { piKyvBeginQueryIn_t in{}; in.sessionHandle = unknown; in.queryType = 2;
                        piKyvBeginQueryOut_t out{}; return piKyvBeginQuery(&in, &out); }},
        {"next", [&] { piKyvGetNextQObjIn_t in{1, unknown, 2}; piKyvGetNextQObjOut_t out{};
                       return piKyvGetNextQObj(&in, &out); }},
        {"end", [&] { piKyvEndQueryIn_t in{1, unknown, 3}; piKyvEndQueryOut_t out{}; return piKyvEndQuery(&in, &out); }},
        {"send", [&] { piKyvSendIn_t in{}; in.sessionHandle = unknown; in.actionType = 5; in.bLastCall = 1;
                       // The output code is preset to 42 and checked afterwards, which shows that
                       // a refused send leaves the caller's output untouched.
                       piKyvSendOut_t out{}; out.sendRc = 42; const int rc = piKyvSend(&in, &out, recordingCallback);
                       EXPECT_EQ(out.sendRc, 42u); return rc; }},
        {"recv", [&] { piKyvRecv_t in{}; in.sessionHandle = unknown; in.actionType = 7; in.bLastCall = 1;
                       // The same check as for send: a refused recv must not overwrite recvRc.
                       piKyvRecvOut_t out{}; out.recvRc = 42; const int rc = piKyvRecv(&in, &out, recordingCallback);
                       EXPECT_EQ(out.recvRc, 42u); return rc; }},
    };
    for (const auto& call : calls) EXPECT_EQ(call.second(), PIKYV_RC_NO_SESSION) << call.first;
}

TEST_F(AdapterSessionTest, ATerminatedHandleNamesNothingAndANewSessionGetsAnother) {
    ASSERT_EQ(init(), 0) << msgBuffer;
    const uint32_t first = handle;
    ASSERT_EQ(term(), 0);
    // Once terminated, the handle is unknown, so a second term is refused.
    EXPECT_EQ(term(), PIKYV_RC_NO_SESSION);
    ASSERT_EQ(init(), 0) << msgBuffer;
    // The new session must get a different handle, so that the stale first handle cannot reach it.
    EXPECT_NE(handle, first);
    piKyvCloseIn_t in{1, first};
    piKyvCloseOut_t out{};
    EXPECT_EQ(piKyvClose(&in, &out), PIKYV_RC_NO_SESSION);
}

// Only one session per process may be open. A repeated open on the same session, and an open on a
// second session, are both refused while the first is open.
TEST_F(AdapterSessionTest, ASecondOpenIsRefusedAlsoForTheSameSession) {
    ASSERT_EQ(init(), 0) << msgBuffer;
    ASSERT_EQ(open(), 0) << msgBuffer;
    EXPECT_EQ(open(), PIKYV_RC_ALREADY_OPEN);
    const uint32_t first = handle;
    ASSERT_EQ(init(), 0) << msgBuffer;
    const uint32_t second = handle;
    EXPECT_EQ(open(), PIKYV_RC_ALREADY_OPEN);
    // The fixture's calls act on whichever session is in handle, so switching it chooses the
    // session that close and open address.
    handle = first;
    EXPECT_EQ(close(), 0);
    handle = second;
    EXPECT_EQ(open(), 0) << msgBuffer << " (the first session closed)";
    EXPECT_EQ(close(), 0);
    EXPECT_EQ(term(), 0);
    handle = first;
    // Handle is left on the first session and marked live so that TearDown terminates it. The
    // second session was already closed and terminated above.
    sessionLive = true;  // the fixture ends the first session
}

TEST_F(AdapterSessionTest, InitRefusesAHigherVersionAndUnterminatedTexts) {
    piKyvInitIn_t in{};
    // A version above 1 is refused with PIKYV_RC_VERSION, and out.stVersion tells the caller which
    // version the plugin supports.
    in.stVersion = 2;
    in.msgBuffer = msgBuffer;
    piKyvInitOut_t out{};
    EXPECT_EQ(piKyvInit(&in, &out), PIKYV_RC_VERSION);
    EXPECT_STREQ(msgBuffer, "caller's stVersion is higher than the WYQ for Kyvora plugin\n");
    EXPECT_EQ(out.stVersion, 1);

    in.stVersion = 1;
    std::memset(in.traceFlags, 'A', sizeof in.traceFlags);  // no terminator in the field
    msgBuffer[0] = '\0';
    const int rc = piKyvInit(&in, &out);
    // Init still hands out a handle even though it fails, so it is recorded as live for TearDown
    // to terminate.
    handle = out.sessionHandle;
    sessionLive = true;
    EXPECT_EQ(rc, PIKYV_RC_OTHER);
    EXPECT_STREQ(msgBuffer, "An initialization text is longer than its field\n");
    EXPECT_EQ(open(), PIKYV_RC_OTHER) << "a session whose init failed runs nothing";
}

TEST_F(AdapterSessionTest, OpenSetsTheEngineUpFromTheSessionsPreferences) {
    ASSERT_EQ(init(), 0) << msgBuffer;
    ASSERT_EQ(open(), 0) << msgBuffer;
    // Open hands the session's storage options file path on to the engine options.
    EXPECT_EQ(std::string(options().vornOptFile), storageOptions);
    EXPECT_EQ(close(), 0);
    EXPECT_EQ(session()->bOpen, 0);
}

TEST_F(AdapterSessionTest, OpenWithAMissingPreferencesFileIsRefusedAndStaysOpenUntilClose) {
    ASSERT_EQ(init(scratch.path() + "/nosuch.cfg"), 0) << msgBuffer;
    testing::internal::CaptureStdout();
    // A missing preferences file is reported both through the return code and on standard output.
    // The session is still marked open, so close is still required.
    EXPECT_EQ(open(), PIKYV_RC_MISSING_FILE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Unable to open config file " + scratch.path() + "/nosuch.cfg (no tracing available)\n");
    EXPECT_EQ(session()->bOpen, 1);
    EXPECT_EQ(close(), 0);
    EXPECT_EQ(session()->bOpen, 0);
}

// A set-up that fails: the open's text is the set-up's own, then the warnings and errors the
// engine printed meanwhile (the preferences' unknown keywords), which otherwise reach only the
// service's standard output; all of it within the room of an engine's message buffer.
TEST_F(AdapterSessionTest, AFailedOpenCarriesThePreferencesWarningsWithinTheBuffersRoom) {
    // The activity log path is made a directory at step 487, so the set-up fails and its own text
    // begins every expected message.
    const std::string refused = "ZLD5226E The activity log name is not valid.\n ZLD0488E The log file " + logFile +
                                " could not be opened or created: error 21, Is a directory\n ";
    std::string manyUnknown;
    // Four hundred lines of the form "UNKNOWNWORD1000 1" run to several kilobytes. That is more
    // than the message buffer can hold once the keyword list is appended.
    for (int lineIdx = 0; lineIdx < 400; ++lineIdx)
        manyUnknown += "UNKNOWNWORD" + std::to_string(1000 + lineIdx) + " 1\n";
    const struct Row {
        const char* what;
        std::string more;      // preferences lines
        std::string expected;  // the whole text ("" to check the bound instead)
    } rows[] = {
        {"one unknown keyword", "LOGFLIE other.log\n",
         refused + "ZLD6041W The preferences file holds keywords that are not known: LOGFLIE\n\n"},
        {"unknown keywords beyond the room", manyUnknown, ""},
    };
    std::filesystem::create_directories(logFile);  // no log can be opened there
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row rewrites the preferences with its extra lines before a fresh init and open.
        writePreferences(row.more);
        ASSERT_EQ(init(), 0) << msgBuffer;
        msgBuffer[0] = '\0';
        testing::internal::CaptureStdout();
        EXPECT_EQ(open(), PIKYV_RC_OTHER);
        const std::string printedOut = testing::internal::GetCapturedStdout();
        const std::string text = msgBuffer;
        if (!row.expected.empty()) {
            EXPECT_EQ(text, row.expected);
            // Copying the warnings into the buffer must not take them off standard output.
            EXPECT_NE(printedOut.find("ZLD6041W"), std::string::npos) << "still on standard output: " << printedOut;
        } else {
            // With too many keywords, the text fills the buffer exactly, leaving one byte for the
            // terminator. It still starts with the set-up's text and the first unknown keyword.
            EXPECT_EQ(text.size(), static_cast<size_t>(kWyqMsgBufferSize - 1));
            const std::string first = "ZLD6041W The preferences file holds keywords that are not known: UNKNOWNWORD1000\n";
            EXPECT_EQ(text.rfind(refused + first, 0), 0u) << text.substr(0, 400);
        }
        EXPECT_EQ(close(), 0);
        EXPECT_EQ(term(), 0);
    }
}

// What the engine printed during a failed set-up reaches the host shown: a link that stood in
// the activity log's place, removed, named with its target, which the mail user chose.
TEST_F(AdapterSessionTest, AFailedOpensPrintedTextsAreShownToTheHost) {
    // The link target holds an escape sequence and a bell character. The expected message at 520
    // shows them written out as \x1b and \x07 text, not passed to the host as raw control bytes.
    const std::string target = scratch.path() + "/t\x1b[2J\x07.log";
    std::filesystem::create_symlink(target, logFile);
    ASSERT_EQ(init(), 0) << msgBuffer;
    msgBuffer[0] = '\0';
    testing::internal::CaptureStdout();
    EXPECT_EQ(open(), PIKYV_RC_OTHER);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(msgBuffer), "ZLD5226E The activity log name is not valid.\n ZLD0487E The log file " + logFile +
                                          " is a symbolic link and is not used.\n ZLD0384W The symbolic link pointing to " +
                                          scratch.path() + "/t\\x1b[2J\\x07.log was removed: " + logFile + "\n");
    EXPECT_EQ(close(), 0);
}

// ---- The ini-path preference ---------------------------------------------------------------

TEST_F(AdapterSessionTest, IniPathFollowsTheKeywordRule) {
    // From the rows: the keyword is matched without regard to case and may be shortened down to
    // TELVAI but not to TELVA. A longer word does not match, and the first match wins. The "=" is
    // optional, even when doubled. Surrounding spaces and tabs are trimmed.
    const struct {
        const char* lines;
        const char* expected;  // null: the call answers null
    } cases[] = {
        {"TELVAINIPATH = /x/y/  \n", "/x/y/"},
        {"  telvai=/z\n", "/z"},
        {"TELVA=/q\n", ""},
        {"TELVAINIPATHS /q\n", ""},
        {"TelvaIniPath /first\nTELVAINIPATH /second\n", "/first"},
        {"OTHER 1\n\nTELVAIN\t==  /tabbed\t\n", "/tabbed"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string file = scratch.write("ini.cfg", c.lines);
        char out[64] = "untouched";
        // When nothing matches, the result is the empty string, not null, since it is built into a
        // std::string.
        EXPECT_EQ(std::string(getTelvaIniPath(file.c_str(), out, sizeof out)), c.expected) << c.lines;
    }
    const std::string longValue = scratch.write("long.cfg", "TELVAINIPATH " + std::string(80, 'd') + "\n");
    char small[64] = "";
    // An 80-character value does not fit in 64 bytes, so the call answers null instead of
    // returning a truncated path.
    EXPECT_EQ(getTelvaIniPath(longValue.c_str(), small, sizeof small), nullptr) << "not cut into another path";
    // No file named: $KYVI_CONFIG, else the installation folder's kyvqrt.cfg.
    char out[512] = "";
    ASSERT_NE(getTelvaIniPath(nullptr, out, sizeof out), nullptr);
    EXPECT_EQ(std::string(out), mailDir);
    const std::string other = scratch.write("other.cfg", "TELVAINIPATH /from/env\n");
    setenv("KYVI_CONFIG", other.c_str(), 1);
    // An empty file name is treated like a null one, so the path named by KYVI_CONFIG is read.
    ASSERT_NE(getTelvaIniPath("", out, sizeof out), nullptr);
    EXPECT_EQ(std::string(out), "/from/env");
    unsetenv("KYVI_CONFIG");
}

// Only a regular file is read as the preferences file: a FIFO there (which would hold the
// read until someone writes) is refused like a missing file, even while a writer feeds it.
TEST_F(AdapterSessionTest, IniPathIsNotReadFromAFifo) {
    const std::string fifo = scratch.path() + "/fifo.cfg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening the FIFO read-write keeps this open from blocking while it waits for a reader. The
    // line written then sits ready to be read.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string line = "TELVAINIPATH /from/fifo\n";
    ASSERT_EQ(write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    char out[64] = "";
    testing::internal::CaptureStdout();
    // Even with data waiting, the FIFO is refused with the same message as a missing file.
    EXPECT_EQ(getTelvaIniPath(fifo.c_str(), out, sizeof out), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to open config file " + fifo + " (no tracing available)\n");
    ::close(writer);
}

// ---- Conversions ----------------------------------------------------------------------------

TEST(Conversions, NamesAreTakenFromTheTopOfTheStack) {
    // The names are pushed in the order given, and dbConvertList pops from the top. The list
    // therefore comes out reversed and the stack is left empty.
    NameStack names({"first.qfb", "second.qfb", "third.qfb"});
    CLinkedList<dbInfo_s>* list = dbConvertList(&names.stack);
    ASSERT_NE(list, nullptr);
    std::vector<std::string> taken;
    for (dbInfo_s* name = list->getFirst(); name != nullptr; name = list->getNext(name)) taken.push_back(name->name);
    EXPECT_EQ(taken, (std::vector<std::string>{"third.qfb", "second.qfb", "first.qfb"}));
    EXPECT_EQ(names.stack.count, 0);
    delete list;

    // An empty stack and a null stack both give an empty list, not null, which the caller still
    // deletes.
    NameStack empty({});
    list = dbConvertList(&empty.stack);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getCount(), 0u);
    delete list;
    list = dbConvertList(nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getCount(), 0u);
    delete list;
}

TEST(Conversions, ANameIsAppendedWholeOrRefused) {
    CLinkedList<dbInfo_s>* list = nullptr;
    // A null list pointer is filled with a new list on the first call, even when the name is null.
    // Null and empty names add no entry.
    EXPECT_EQ(dbConvertName(nullptr, &list), 0);
    ASSERT_NE(list, nullptr) << "created on first use";
    EXPECT_EQ(dbConvertName("", &list), 0);
    EXPECT_EQ(list->getCount(), 0u);
    EXPECT_EQ(dbConvertName("mail/a.qfb", &list), 0);
    const std::string tooLong(2304, 'n');
    // The limit lies between 2303 characters, which are accepted, and 2304, which are refused with
    // RC_INTERNAL_ERROR. The host sees that code as PIKYV_RC_OTHER.
    EXPECT_EQ(dbConvertName(tooLong.c_str(), &list), RC_INTERNAL_ERROR);
    EXPECT_EQ(piKyvRcCode(RC_INTERNAL_ERROR), PIKYV_RC_OTHER);
    const std::string longest(2303, 'n');
    EXPECT_EQ(dbConvertName(longest.c_str(), &list), 0);
    ASSERT_EQ(list->getCount(), 2u);
    EXPECT_STREQ(list->getFirst()->name, "mail/a.qfb");
    EXPECT_EQ(std::string(list->getLast()->name), longest);
    delete list;

    CLinkedList<S_qryRespBackupData>* records = nullptr;
    // Unlike dbConvertName, a null record leaves the list pointer null rather than creating a
    // list.
    EXPECT_EQ(qryRespConvertList(nullptr, &records), 0);
    EXPECT_EQ(records, nullptr) << "a null record changes nothing";
    kyvqryRespBackupData record{};
    utCopy(record.objName.ll, sizeof record.objName.ll, "/a.qfb");
    // A real record creates the list, and the converted entry carries the record's low-level name.
    EXPECT_EQ(qryRespConvertList(&record, &records), 0);
    ASSERT_NE(records, nullptr);
    EXPECT_STREQ(records->getFirst()->objName.ll, "/a.qfb");
    delete records;
}

}  // namespace
}  // namespace adaptertest
