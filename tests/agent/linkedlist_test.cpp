/*
 * Tests the CLinkedList template. It covers tail insertion, sorting with sortbmrg and its optional
 * key trace, removal, freeAll, and copying by assignment, by construction and by copyFrom, along
 * with the release callback a list may hold. A replacement nothrow operator new lets a test fail a
 * chosen node allocation. Released Item names are collected in gReleased, which the fixture clears
 * before each test. namesOf and namesBackward walk the list in each direction, so each check also
 * covers the back links.
 */
#include "agent/linkedlist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "testutil/tracecapture.h"
#include "common/ut/rc.h"

// Failure injection for node allocation: the list allocates with the nothrow form of new,
// which this binary replaces. While gNothrowNewFailAfter is >= 0 it counts down and the
// allocation that finds it at 0 fails.
static int gNothrowNewFailAfter = -1;

// The allocation that finds the counter at 0 fails, and the counter goes back to -1 so later ones
// succeed. An exception from the ordinary new becomes nullptr to keep the noexcept form.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (gNothrowNewFailAfter == 0) {
        gNothrowNewFailAfter = -1;
        return nullptr;
    }
    if (gNothrowNewFailAfter > 0) gNothrowNewFailAfter--;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

struct Item {
    int key;
    char name;
};

std::vector<char> gReleased;
void releaseItem(Item item) { gReleased.push_back(item.name); }

// The sign of the key difference orders the items, and the small test keys cannot overflow it.
int compareItems(Item* left, Item* right) { return left->key - right->key; }

std::string namesOf(const CLinkedList<Item>& list) {
    std::string names;
    for (Item* item = list.getFirst(); item; item = list.getNext(item)) names += item->name;
    return names;
}

std::string namesBackward(const CLinkedList<Item>& list) {
    std::string names;
    for (Item* item = list.getLast(); item; item = list.getPrevious(item)) names += item->name;
    return names;
}

void fill(CLinkedList<Item>& list, const std::vector<int>& keys) {
    char name = 'a';
    // Names run a, b, c in insertion order, so results show where each key went. A failed ASSERT
    // here only returns from fill.
    for (int key : keys) ASSERT_EQ(list.addTail(Item{key, name++}), 0);
}

class LinkedList : public ::testing::Test {
protected:
    void SetUp() override { gReleased.clear(); }
};

TEST_F(LinkedList, SortOrdersAscendingAndRelinksBothWays) {
    struct Case {
        std::vector<int> keys;
        const char* expected;
    };
    const Case cases[] = {
        {{}, ""},
        {{7}, "a"},
        {{1, 2, 2, 3}, "abcd"},
        {{5, 4, 3, 2, 1}, "edcba"},
        {{1, 0, 1, 2, 1}, "baecd"},
        {{3, 1, 2}, "bca"},
        {{2, 9, 1, 8, 0, 7, 3}, "ecagfdb"},
    };
    for (const Case& c : cases) {
        CLinkedList<Item> list;
        fill(list, c.keys);
        list.sortbmrg(compareItems, nullptr);
        std::string forward = namesOf(list);
        EXPECT_EQ(forward, c.expected);
        // The backward walk must give the reverse of the forward one, so the previous links were
        // rebuilt too.
        EXPECT_EQ(namesBackward(list), std::string(forward.rbegin(), forward.rend()));
        EXPECT_EQ(list.getCount(), c.keys.size());
    }
}

TEST_F(LinkedList, ReleasesEachElementExactlyOnce) {
    {
        CLinkedList<Item> list(releaseItem);
        fill(list, {1, 0, 1, 2, 1});
        list.sortbmrg(compareItems, nullptr);
        Item* second = list.getNext(list.getFirst());
        // Remove releases the element at once and returns the one that followed it.
        EXPECT_EQ(list.remove(second)->name, 'e');  // b a e c d: removing a returns e
        EXPECT_EQ(gReleased, std::vector<char>({'a'}));
    }
    // Leaving the scope releases the remaining b, e, c and d from the head, after the a released
    // by remove.
    std::string released(gReleased.begin(), gReleased.end());
    EXPECT_EQ(released, "abecd");
}

TEST_F(LinkedList, FreeAllReleasesFromTheHeadAndEmptiesTheList) {
    CLinkedList<Item> list(releaseItem);
    fill(list, {1, 2, 3});
    EXPECT_EQ(list.freeAll(), 0);
    EXPECT_EQ(std::string(gReleased.begin(), gReleased.end()), "abc");
    EXPECT_EQ(list.getFirst(), nullptr);
    EXPECT_EQ(list.getLast(), nullptr);
    EXPECT_EQ(list.getCount(), 0u);
}

TEST_F(LinkedList, RemoveKeepsTheEndsRight) {
    CLinkedList<Item> list(releaseItem);
    fill(list, {1});
    // Removing the only element returns nullptr and empties both ends and the count.
    EXPECT_EQ(list.remove(list.getFirst()), nullptr);
    EXPECT_EQ(list.getFirst(), nullptr);
    EXPECT_EQ(list.getLast(), nullptr);
    EXPECT_EQ(list.getCount(), 0u);

    fill(list, {1, 2, 3});
    Item* newHead = list.remove(list.getFirst());
    EXPECT_EQ(newHead, list.getFirst());
    EXPECT_EQ(newHead->name, 'b');
    EXPECT_EQ(list.getPrevious(newHead), nullptr);
    EXPECT_EQ(list.remove(list.getLast()), nullptr);
    EXPECT_EQ(namesOf(list), "b");
    EXPECT_EQ(namesBackward(list), "b");
    // Null arguments are accepted and each gives nullptr.
    EXPECT_EQ(list.remove(nullptr), nullptr);
    EXPECT_EQ(list.getNext(nullptr), nullptr);
    EXPECT_EQ(list.getPrevious(nullptr), nullptr);
}

TEST_F(LinkedList, AssignmentReleasesTargetAndCopiesSource) {
    CLinkedList<Item> source(releaseItem);
    fill(source, {1, 2, 3});
    CLinkedList<Item> target;
    fill(target, {5, 5, 5, 5, 5});
    // The copy gets nodes of its own, so the first pointers differ although the names match.
    target = source;
    EXPECT_EQ(target.getCopyRc(), 0);
    EXPECT_EQ(namesOf(target), "abc");
    EXPECT_NE(target.getFirst(), source.getFirst());
    gReleased.clear();
    target.freeAll();  // the source's release function was taken over
    EXPECT_EQ(std::string(gReleased.begin(), gReleased.end()), "abc");

    // Self-assignment must leave both lists as they were.
    target = target;
    source = source;
    EXPECT_EQ(namesOf(source), "abc");
}

TEST_F(LinkedList, CopyOfAPointerListReleasesNothingItDoesNotOwn) {
    static int releases;
    releases = 0;
    struct Record {
        int value;
    };
    // The lambda captures nothing, since releases is static, so it can be passed where the list
    // takes a release function.
    auto releaseRecord = [](Record* record) {
        releases++;
        delete record;
    };
    {
        CLinkedList<Record*> owner(releaseRecord);
        for (int value = 0; value < 3; value++) owner.addTail(new Record{value});
        CLinkedList<Record*> view;
        // Both copies hold the same pointers, yet only three releases happen in all, so only owner
        // deletes the records.
        view = owner;
        CLinkedList<Record*> constructed(owner);
        EXPECT_EQ(view.getCount(), 3u);
        EXPECT_EQ((*view.getLast())->value, 2);
        EXPECT_EQ(*constructed.getFirst(), *owner.getFirst());
    }
    EXPECT_EQ(releases, 3);  // ASan reports any second delete
}

TEST_F(LinkedList, FailedAllocationIsReported) {
    TraceCapture trace("LINKEDLIST", TraceTables::kAgent);
    CLinkedList<Item> list(releaseItem);
    fill(list, {1, 2});
    // 0 fails the very next node allocation, the third, so the list keeps a and b and a count of
    // 2.
    gNothrowNewFailAfter = 0;
    EXPECT_EQ(list.addTail(Item{3, 'c'}), RC_NO_MEMORY);
    EXPECT_EQ(namesOf(list), "ab");
    EXPECT_EQ(list.getCount(), 2u);

    CLinkedList<Item> copy;
    gNothrowNewFailAfter = 1;  // the second node of the copy fails
    copy = list;
    EXPECT_EQ(copy.getCopyRc(), RC_NO_MEMORY);
    // A copy that fails part way is left empty, with getCopyRc reporting RC_NO_MEMORY.
    EXPECT_EQ(copy.getCount(), 0u);
    gNothrowNewFailAfter = 1;
    EXPECT_EQ(copy.copyFrom(list), RC_NO_MEMORY);
    // With the counter back at -1, the same copy succeeds.
    EXPECT_EQ(copy.copyFrom(list), 0);
    EXPECT_EQ(namesOf(copy), "ab");
    // Reset so that later tests allocate normally.
    gNothrowNewFailAfter = -1;
    EXPECT_TRUE(trace.contains("Insufficent memory, NEW() failed.\n"));
    EXPECT_TRUE(trace.contains("Enter CLinkedList::addTail, head = "));
}

char* keyText(Item* item) {
    // Eight rotating static buffers keep several returned texts valid at once. Four bytes fit a
    // letter, one digit and the NUL.
    static char texts[8][4];
    static int next = 0;
    char* text = texts[next++ % 8];
    snprintf(text, 4, "%c%d", item->name, item->key);
    return text;
}

TEST_F(LinkedList, SortTracesTheKeysWhenAsked) {
    TraceCapture trace("SORTLINKEDLIST", TraceTables::kAgent);
    CLinkedList<Item> list;
    fill(list, {2, 1});
    list.sortbmrg(compareItems, keyText);
    // Each half is traced on its own, then the merged b1 a2 sits in slot 0 with slot 1 empty, then
    // the result in both directions.
    EXPECT_EQ(trace.text(),
              "List compare data to be sorted:\n  a2\n  b1\n"
              "splitListP[ 0 ] list compare data:\n  a2\n"
              "splitListP[ 1 ] list compare data:\n  b1\n"
              "splitListP[ 0 ] list compare data:\n  b1\n  a2\n"
              "splitListP[ 1 ] list compare data:\n"
              "Sorted (ascending) list compare data:\n  b1\n  a2\n"
              "Sorted (descending) list compare data:\n  a2\n  b1\n");
}

struct Outer {
    int id = 0;
    CLinkedList<Item> inner;
};

TEST_F(LinkedList, ElementsHoldingListsAreCopiedDeeply) {
    CLinkedList<Outer> outers;
    Outer first;
    first.id = 1;
    fill(first.inner, {4, 5});
    ASSERT_EQ(outers.addTail(first), 0);
    // After the original's inner list is freed, the stored element still lists a and b, so the
    // element was added with its own copy of the list.
    first.inner.freeAll();
    EXPECT_EQ(namesOf(outers.getFirst()->inner), "ab");
}

}  // namespace
