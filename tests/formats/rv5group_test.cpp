// Stored formats: display grouping of RV5 query answers and the locale date text.
#include "formats/rv5group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "answerbuilder.h"
#include "common/nls/locale.h"
#include "common/ut/date.h"
#include "common/ut/rc.h"

using datamovertest::AnswerBuilder;

// Allocation failures on demand: while gNothrowNewCountdown is not negative, it counts the
// non-throwing allocations down and the one that finds it at 0 fails. Otherwise the
// allocation is the ordinary one, so new and delete stay matched.
static std::atomic<int> gNothrowNewCountdown {-1};

// Replaces the global non-throwing new for the whole test program. It fails only one allocation
// per arming. With a countdown of 2, the first call takes it from 2 to 1 and the second from 1 to
// 0, and both succeed. The third finds 0, leaves -1 behind and returns nullptr. The load comes
// first, so a disarmed countdown is never decremented.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (gNothrowNewCountdown.load() >= 0 && gNothrowNewCountdown.fetch_sub(1) == 0) return nullptr;
    try {
        // Forwards to the throwing new so that the ordinary delete frees the block. The catch
        // turns a real bad_alloc into the nullptr that the non-throwing form must return.
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

// This is the caller's answer list, the input that both grouping functions read and that their
// groups point into.
typedef CLinkedList<S_qryRespBackupData> AnswerList;

// Answers in query order: each given by its kind and its low-level name (all in one file
// space and RV5 database, inserted on one day).
AnswerList answersOf(const std::vector<std::pair<uint32_t, std::string>>& items) {
    AnswerList answers;
    // Every answer gets the same file space, RV5 database, hl "/i/TSP" and insertion day, so the
    // order of the groups and members comes down to the kind and the ll alone.
    for (const auto& item : items)
        answers.addTail(AnswerBuilder().fs("/alpha.KYVDBS").rv5Db("DB").hl("/i/TSP").ll(item.second).rv5Kind(item.first)
                            .inserted(2021, 5, 5));
    return answers;
}

// Copies ll up to its terminator, so the tests compare names as strings rather than as pointers.
std::string llOf(const S_qryRespBackupData* answer) { return answer->objName.ll; }

// Walks the member list in stored order, so a test can check the members' sorting. Each element is
// itself an answer pointer, which is why the cursor is a pointer to a pointer.
std::vector<std::string> memberNames(const TbspQryResp_t& group) {
    std::vector<std::string> names;
    for (S_qryRespBackupData** member = group.members->getFirst(); member != nullptr;
         member = group.members->getNext(member))
        names.push_back(llOf(*member));
    return names;
}

// Compares addresses and not contents. A true result shows that a group refers to the caller's
// answer rather than to a copy.
bool inList(AnswerList& answers, const S_qryRespBackupData* pointer) {
    for (S_qryRespBackupData* answer = answers.getFirst(); answer != nullptr; answer = answers.getNext(answer))
        if (answer == pointer) return true;
    return false;
}

// On an empty answer list both builders succeed and append nothing. Each result list is built with
// the release function that matches its element type.
TEST(Rv5Grouping, EmptyInputGivesEmptyResults) {
    AnswerList answers;
    CLinkedList<TbspQryResp_t> tbspGroups(releaseTbspQryResp);
    CLinkedList<fullQryResp_t> fullGroups(releaseFullQryResp);
    EXPECT_EQ(buildTbspQryList(&answers, &tbspGroups), RC_OK);
    EXPECT_EQ(buildFullQryList(&answers, &fullGroups), RC_OK);
    EXPECT_EQ(tbspGroups.getCount(), 0u);
    EXPECT_EQ(fullGroups.getCount(), 0u);
}

TEST(Rv5Grouping, TableSpaceGroupsTakeTheMembersThatFollow) {
    // Traced: "/t1" heads a group, and "/m2" and "/m1" follow it, so they join it. "/t2" opens the
    // second group and "/m3" joins that one.
    AnswerList answers = answersOf({{RV5_KIND_TABLESPACE, "/t1"}, {RV5_KIND_MEMBER, "/m2"}, {RV5_KIND_MEMBER, "/m1"},
                                    {RV5_KIND_TABLESPACE, "/t2"}, {RV5_KIND_MEMBER, "/m3"}});
    CLinkedList<TbspQryResp_t> groups(releaseTbspQryResp);
    ASSERT_EQ(buildTbspQryList(&answers, &groups), RC_OK);
    ASSERT_EQ(groups.getCount(), 2u);
    TbspQryResp_t* first = groups.getFirst();
    TbspQryResp_t* second = groups.getNext(first);
    EXPECT_EQ(llOf(first->head), "/t1");
    EXPECT_EQ(memberNames(*first), (std::vector<std::string> {"/m1", "/m2"}));  // ordered by name
    EXPECT_EQ(llOf(second->head), "/t2");
    EXPECT_EQ(memberNames(*second), (std::vector<std::string> {"/m3"}));
    // The groups point into the caller's list; nothing is copied.
    EXPECT_TRUE(inList(answers, first->head));
    EXPECT_TRUE(inList(answers, *first->members->getFirst()));
}

TEST(Rv5Grouping, AnyAnswerThatIsNotAMemberHeadsTheNextGroup) {
    // "/a" is a whole-database answer followed by a table space, so it heads a group of its own
    // with no members. "/b" then takes "/c".
    AnswerList answers = answersOf({{RV5_KIND_FULL, "/a"}, {RV5_KIND_TABLESPACE, "/b"}, {RV5_KIND_MEMBER, "/c"}});
    CLinkedList<TbspQryResp_t> groups(releaseTbspQryResp);
    ASSERT_EQ(buildTbspQryList(&answers, &groups), RC_OK);
    ASSERT_EQ(groups.getCount(), 2u);
    EXPECT_EQ(llOf(groups.getFirst()->head), "/a");
    EXPECT_EQ(groups.getFirst()->members->getCount(), 0u);
    EXPECT_EQ(llOf(groups.getLast()->head), "/b");
    EXPECT_EQ(memberNames(*groups.getLast()), (std::vector<std::string> {"/c"}));
}

TEST(Rv5Grouping, WholeDatabaseGroupsHoldTableSpacesAndTheirMembers) {
    // Table spaces nest under the preceding whole-database head, and members nest under their
    // table space, so six answers make one group with two table spaces.
    AnswerList answers =
        answersOf({{RV5_KIND_FULL, "/full"}, {RV5_KIND_TABLESPACE, "/t1"}, {RV5_KIND_MEMBER, "/m2"},
                   {RV5_KIND_MEMBER, "/m1"}, {RV5_KIND_TABLESPACE, "/t2"}, {RV5_KIND_MEMBER, "/m3"}});
    CLinkedList<fullQryResp_t> groups(releaseFullQryResp);
    ASSERT_EQ(buildFullQryList(&answers, &groups), RC_OK);
    ASSERT_EQ(groups.getCount(), 1u);
    fullQryResp_t* group = groups.getFirst();
    EXPECT_EQ(llOf(group->head), "/full");
    ASSERT_EQ(group->tableSpaces->getCount(), 2u);
    TbspQryResp_t* t1 = group->tableSpaces->getFirst();
    TbspQryResp_t* t2 = group->tableSpaces->getNext(t1);
    EXPECT_EQ(llOf(t1->head), "/t1");
    EXPECT_EQ(memberNames(*t1), (std::vector<std::string> {"/m1", "/m2"}));
    EXPECT_EQ(llOf(t2->head), "/t2");
    EXPECT_EQ(memberNames(*t2), (std::vector<std::string> {"/m3"}));
}

TEST(Rv5Grouping, MemberAfterAWholeDatabaseHeadStartsTheNextGroup) {
    // The member cannot go under a whole-database head without a table space, so it becomes a head
    // of its own. Both groups have empty table-space lists.
    AnswerList answers = answersOf({{RV5_KIND_FULL, "/full"}, {RV5_KIND_MEMBER, "/m"}});
    CLinkedList<fullQryResp_t> groups(releaseFullQryResp);
    ASSERT_EQ(buildFullQryList(&answers, &groups), RC_OK);
    ASSERT_EQ(groups.getCount(), 2u);
    // Same file space and RV5 database: ordered by relative name ("i/TSP/full" < "i/TSP/m").
    EXPECT_EQ(llOf(groups.getFirst()->head), "/full");
    EXPECT_EQ(groups.getFirst()->tableSpaces->getCount(), 0u);
    EXPECT_EQ(llOf(groups.getLast()->head), "/m");
    EXPECT_EQ(groups.getLast()->tableSpaces->getCount(), 0u);
}

TEST(Rv5Grouping, GroupsAreOrderedByTheirHeads) {
    AnswerList answers;
    // The "/beta" head has no insertion date set; its file space alone puts it last.
    answers.addTail(AnswerBuilder().fs("/beta.KYVDBS").rv5Db("DB").hl("/i/FULL").ll("/b").rv5Kind(RV5_KIND_FULL));
    answers.addTail(AnswerBuilder().fs("/alpha.KYVDBS").rv5Db("DB").hl("/i/FULL").ll("/x").rv5Kind(RV5_KIND_FULL)
                        .inserted(2020, 1, 1));
    // Two table spaces of equal relative names: the newer insertion first.
    answers.addTail(AnswerBuilder().fs("/alpha.KYVDBS").hl("/i/TSP").ll("/t").rv5Kind(RV5_KIND_TABLESPACE)
                        .inserted(2020, 1, 1));
    answers.addTail(AnswerBuilder().fs("/alpha.KYVDBS").hl("/i/TSP").ll("/t").rv5Kind(RV5_KIND_TABLESPACE)
                        .inserted(2020, 1, 3));
    answers.addTail(AnswerBuilder().fs("/alpha.KYVDBS").rv5Db("DB").hl("/i/FULL").ll("/x").rv5Kind(RV5_KIND_FULL)
                        .inserted(2020, 1, 2));
    CLinkedList<fullQryResp_t> groups(releaseFullQryResp);
    ASSERT_EQ(buildFullQryList(&answers, &groups), RC_OK);
    // Three whole-database heads make three groups. The two alpha heads share their name and
    // differ only by date, so the newer one (day 2) comes first.
    ASSERT_EQ(groups.getCount(), 3u);
    fullQryResp_t* first = groups.getFirst();
    fullQryResp_t* second = groups.getNext(first);
    fullQryResp_t* third = groups.getNext(second);
    EXPECT_EQ(first->head->insDate.day, 2);   // alpha, newest first
    EXPECT_EQ(second->head->insDate.day, 1);
    EXPECT_STREQ(third->head->objName.fs, "/beta.KYVDBS");
    ASSERT_EQ(second->tableSpaces->getCount(), 2u);
    // Inside the group the table spaces are also newest first: day 3 before day 1.
    EXPECT_EQ(second->tableSpaces->getFirst()->head->insDate.day, 3);
    EXPECT_EQ(second->tableSpaces->getLast()->head->insDate.day, 1);
}

TEST(Rv5Grouping, AllocationFailuresAreReportedAndLeakNothing) {
    AnswerList answers =
        answersOf({{RV5_KIND_FULL, "/f1"}, {RV5_KIND_TABLESPACE, "/t1"}, {RV5_KIND_MEMBER, "/m1"},
                   {RV5_KIND_MEMBER, "/m2"}, {RV5_KIND_FULL, "/f2"}, {RV5_KIND_TABLESPACE, "/t2"}});
    // Fail the first, second, ... allocation until the grouping needs no more than it gets.
    int rc = RC_NO_MEMORY;
    // The loop stops at the first result other than RC_NO_MEMORY. The cap of 100 ends the test if
    // the grouping never succeeds.
    int failAt = 0;
    for (; rc == RC_NO_MEMORY && failAt < 100; failAt++) {
        // A fresh list each round, so whatever a failed round appended is released by the list's
        // destructor when the round ends.
        CLinkedList<fullQryResp_t> fullGroups(releaseFullQryResp);
        // Armed just before the call and disarmed right after, so that only the grouping's
        // non-throwing allocations can be failed.
        gNothrowNewCountdown = failAt;
        rc = buildFullQryList(&answers, &fullGroups);
        gNothrowNewCountdown = -1;
        // Whatever was appended is complete: every group has its table-space list.
        for (fullQryResp_t* group = fullGroups.getFirst(); group != nullptr; group = fullGroups.getNext(group))
            ASSERT_NE(group->tableSpaces, nullptr);
    }
    EXPECT_EQ(rc, RC_OK);
    // failAt is incremented once more after the successful round. A value above 5 means that
    // success came at a countdown of 5 or more, so rounds 0 to 4 at least all returned
    // RC_NO_MEMORY.
    EXPECT_GT(failAt, 5);  // several allocation points were failed on the way

    // The same descent for table-space grouping, with the same answers. Only the final result code
    // is checked here.
    rc = RC_NO_MEMORY;
    for (failAt = 0; rc == RC_NO_MEMORY && failAt < 100; failAt++) {
        CLinkedList<TbspQryResp_t> tbspGroups(releaseTbspQryResp);
        gNothrowNewCountdown = failAt;
        rc = buildTbspQryList(&answers, &tbspGroups);
        gNothrowNewCountdown = -1;
    }
    EXPECT_EQ(rc, RC_OK);
}

// --- Date text ----------------------------------------------------------------------------------

class DateText : public ::testing::Test {
protected:
    // Saves the global date and time formats before fixing them, so the expected texts do not
    // depend on the settings the test runs under.
    void SetUp() override {
        savedDate_ = date_fmt;
        savedTime_ = time_fmt;
        setDateFmt(3);  // "%Y-%m-%d"
        setTimeFmt(1);  // "%H:%M:%S"
    }
    // Restores the saved formats, so later tests see the settings they started with.
    void TearDown() override {
        setDateFmt(static_cast<int>(savedDate_));
        setTimeFmt(static_cast<int>(savedTime_));
    }

    // Hands the converter a writable copy instead of the literal. The zeroed 64-byte buffer
    // terminates any input shorter than 64 bytes. A null input is passed on as null.
    static std::string convert(const char* input) {
        char text[64] = {};
        if (input != nullptr) memcpy(text, input, strlen(input));
        char out[DATE_TIME_TEXT_SIZE];
        // EXPECT and not ASSERT, because a fatal assertion cannot return from a function that
        // yields a string.
        EXPECT_EQ(convertToNLSDateTimeFormat(input != nullptr ? text : nullptr, out), RC_OK);
        return out;
    }

private:
    // These defaults hold only until SetUp overwrites them with the current formats.
    unsigned savedDate_ = 1;
    unsigned savedTime_ = 1;
};

TEST_F(DateText, FixedFormInTheLocalesForm) {
    // The all-zero date's text is produced by the same formatter under the formats from SetUp,
    // rather than written out by hand.
    nfDate zero;
    memset(&zero, 0, sizeof zero);
    char zeroText[DATE_TIME_TEXT_SIZE];
    dateNfDateToString(&zero, zeroText);

    struct Case {
        const char* input;
        std::string expected;
    };
    // "1/2/2021 3:04:05" shows the reordering and the padding: month 1 and day 2 become
    // "2021-01-02", and hour 3 becomes "03". A date without a time part, an empty text and null
    // all give the all-zero date.
    const Case cases[] = {
        {"12/31/2019 23:59:58", "2019-12-31 23:59:58"},
        {"1/2/2021 3:04:05", "2021-01-02 03:04:05"},
        {"12/31/2019", zeroText},           // no time part: the all-zero date
        {"", zeroText},
        {nullptr, zeroText},
    };
    // The streamed input names the failing case in the report.
    for (const Case& c : cases) EXPECT_EQ(convert(c.input), c.expected) << (c.input ? c.input : "(null)");
}

TEST_F(DateText, MissingOrNonNumericPartsCountAsZero) {
    // Traced: month 12, day 31, a missing year of 0, hour 23, and missing minutes and seconds of
    // 0.
    char text[] = "12/31 23";
    char out[DATE_TIME_TEXT_SIZE];
    ASSERT_EQ(convertToNLSDateTimeFormat(text, out), RC_OK);
    nfDate expected;
    memset(&expected, 0, sizeof expected);
    expected.mon = 12;
    expected.day = 31;
    expected.hour = 23;
    char expectedText[DATE_TIME_TEXT_SIZE];
    // dateNfDateToString returns the buffer it filled, so its result can be compared directly.
    EXPECT_STREQ(out, dateNfDateToString(&expected, expectedText));

    // "ab", "cd", "ef" and "xx" each count as 0. Only hour 10 and second 30 survive.
    char letters[] = "ab/cd/ef 10:xx:30";
    ASSERT_EQ(convertToNLSDateTimeFormat(letters, out), RC_OK);
    memset(&expected, 0, sizeof expected);
    expected.hour = 10;
    expected.sec = 30;
    EXPECT_STREQ(out, dateNfDateToString(&expected, expectedText));
}

}  // namespace
