/*
 * Tests the option record: the defaults a fresh DefaultOptions holds, that initializeOptions
 * empties the three lists and resets changed fields, that copy assignment and copy construction
 * give the copy its own list elements and re-point set dates at its own date storage, and that
 * destruction clears the seven password fields. Lists are filled through addTail and read back
 * with getFirst and getNext. The db helper builds the list elements these tests store.
 */
#include "agent/options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "argvector.h"

namespace {

// Starts from a zeroed element; snprintf cuts a name longer than the field and always terminates
// it.
dbInfo_s db(const char* name) {
    dbInfo_s item = {};
    snprintf(item.name, sizeof item.name, "%s", name);
    return item;
}

TEST(OptionRecord, DefaultsAfterInitialize) {
    DefaultOptions o;
    // Both command fields start at 34, the value the command tests expect whenever no command word
    // was taken.
    EXPECT_EQ(o.command, 34);
    EXPECT_EQ(o.spareCommand, 34);
    EXPECT_STREQ(o.logFile, "kyvqrt.log");
    EXPECT_STREQ(o.language, "AMENG");
    EXPECT_STREQ(o.rv5AltDbName, "KYV_ALT");
    // server starts empty, unlike logFile, language and rv5AltDbName, which carry defaults.
    EXPECT_STREQ(o.server, "");
    EXPECT_EQ(o.buffers, 3);
    EXPECT_EQ(o.bufferSize, 1024);
    EXPECT_EQ(o.logPruneDays, 60);
    EXPECT_EQ(o.txnGroupMax, 2);
    EXPECT_EQ(o.padPct, 10u);
    EXPECT_EQ(o.statusInterval, 1000);
    EXPECT_EQ(o.sessions, 1);
    EXPECT_EQ(o.waitTime, 5);
    EXPECT_EQ(o.mountWait, 1);
    EXPECT_EQ(o.backupActiveLog, 1);
    EXPECT_EQ(o.logPrefetch, 1);
    EXPECT_EQ(o.online, 1);
    EXPECT_EQ(o.replace, 1);
    EXPECT_EQ(o.quiet, 0);
    EXPECT_EQ(o.dbList.getCount(), 0u);
    EXPECT_EQ(o.logList.getCount(), 0u);
    EXPECT_EQ(o.containerList.getCount(), 0u);
    // The three date pointers are null until a value is stored in the matching ...Value member and
    // pointed at; currentArg stays null until a parse sets it.
    EXPECT_EQ(o.pit, nullptr);
    EXPECT_EQ(o.fromDate, nullptr);
    EXPECT_EQ(o.toDate, nullptr);
    EXPECT_EQ(o.currentArg, nullptr);
}

TEST(OptionRecord, InitializeFreesLeftoverElementsAndResetsValues) {
    DefaultOptions o;
    // One element goes in first, so the test sees initializeOptions empty a list that already
    // holds something, not only set defaults.
    ASSERT_EQ(o.dbList.addTail(db("a")), 0);
    o.quiet = 1;
    snprintf(o.server, sizeof o.server, "srv");
    // A set date points at the record's own storage; initialization must drop it back to null.
    o.pit = &o.pitValue;
    initializeOptions(o);
    EXPECT_EQ(o.dbList.getCount(), 0u);
    EXPECT_EQ(o.quiet, 0);
    EXPECT_STREQ(o.server, "");
    EXPECT_EQ(o.pit, nullptr);
}

TEST(OptionRecord, CopyIsDeepAndIndependent) {
    DefaultOptions source;
    for (const char* name : {"one", "two", "three"}) ASSERT_EQ(source.dbList.addTail(db(name)), 0);
    snprintf(source.server, sizeof source.server, "srv1");
    source.sessions = 7;
    source.fromDateValue.day = 5;
    source.fromDate = &source.fromDateValue;

    // Default-constructed rather than DefaultOptions, so the assignment alone has to fill every
    // member.
    optionsInfo_s copy;
    copy = source;
    EXPECT_STREQ(copy.server, "srv1");
    EXPECT_EQ(copy.sessions, 7);
    ASSERT_EQ(copy.dbList.getCount(), 3u);
    // Copying the pointer would leave copy.fromDate aimed into source; the copy must point at its
    // own fromDateValue, while a null toDate stays null.
    EXPECT_EQ(copy.fromDate, &copy.fromDateValue) << "a present date refers to the copy's own value";
    EXPECT_EQ(copy.fromDateValue.day, 5);
    EXPECT_EQ(copy.toDate, nullptr);

    dbInfo_s* sourceItem = source.dbList.getFirst();
    dbInfo_s* copyItem = copy.dbList.getFirst();
    // Walks both lists in step; the count check above keeps copyItem from running out before
    // sourceItem.
    for (; sourceItem != nullptr; sourceItem = source.dbList.getNext(sourceItem), copyItem = copy.dbList.getNext(copyItem)) {
        EXPECT_NE(sourceItem, copyItem);
        EXPECT_STREQ(sourceItem->name, copyItem->name);
    }
    // Changing and then freeing the copy's elements leaves the source's three untouched only if
    // every element is a separate allocation.
    snprintf(copy.dbList.getFirst()->name, sizeof(dbInfo_s::name), "changed");
    copy.dbList.freeAll();
    EXPECT_EQ(source.dbList.getCount(), 3u);
    EXPECT_STREQ(source.dbList.getFirst()->name, "one");
}

TEST(OptionRecord, CopyConstructionAndDestructionFreeEachElementOnce) {
    // Under the address sanitizer a double free or a leak fails this test.
    DefaultOptions source;
    ASSERT_EQ(source.dbList.addTail(db("a")), 0);
    logInfo_s log = {};
    snprintf(log.name, sizeof log.name, "x.log");
    ASSERT_EQ(source.logList.addTail(log), 0);
    containerInfo_s container = {};
    memcpy(container.node, "NODE0001", 8);
    ASSERT_EQ(source.containerList.addTail(container), 0);
    {
        // Copy construction must duplicate all three lists; leaving the block frees the copy's
        // elements while the source keeps its own.
        optionsInfo_s copy(source);
        EXPECT_EQ(copy.logList.getCount(), 1u);
        EXPECT_EQ(copy.containerList.getCount(), 1u);
    }
    // Self-assignment must neither free the element it is about to copy nor duplicate it, so the
    // count stays 1.
    source = source;
    EXPECT_EQ(source.dbList.getCount(), 1u);
}

}  // namespace

namespace {

// A record (the parser's scratch copy is one) clears its passwords when it goes, so freed
// memory keeps none of them. The record lives in a buffer of the test's own, read after its
// destructor ran.
TEST(OptionRecord, PasswordsAreClearedWhenTheRecordGoes) {
    // Placement new into a local buffer plus an explicit destructor call lets the test read the
    // bytes after destruction without touching freed heap memory.
    alignas(optionsInfo_s) unsigned char storage[sizeof(optionsInfo_s)];
    optionsInfo_s* record = new (storage) optionsInfo_s();
    initializeOptions(*record);
    char* const fields[] = {record->vornPassword,   record->vornNewPassword, record->vornVerifyPassword,
                            record->rv5Password,    record->rv5OldPassword,  record->rv5NewPassword,
                            record->rv5VerifyPassword};
    // 65 bytes is a 64-character password plus terminator, the longest the parser accepts.
    for (char* field : fields) snprintf(field, 65, "%s", "Qz7pwSecret");
    record->~optionsInfo_s();
    const std::string bytes(reinterpret_cast<const char*>(storage), sizeof storage);
    // The search covers the whole object image, so a copy of the secret left in any member, not
    // just the seven fields, fails the test.
    EXPECT_EQ(bytes.find("Qz7pw"), std::string::npos);
}

}  // namespace
