// The access ACL as the kernel keeps it: who its bytes let write (named users and groups, and
// the owning group, each within the mask), and bytes that are no valid ACL taken as unknown;
// then the same read from real files through the descriptors a walk holds.

#include "common/unx/posixacl.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/unx/pathwalk.h"
#include "testutil/accessacl.h"
#include "testutil/scratchdir.h"

namespace {

using acltest::kGroup;
using acltest::kGroupObj;
using acltest::kMask;
using acltest::kNoId;
using acltest::kOther;
using acltest::kUser;
using acltest::kUserObj;

// Turns a string of hex digit pairs into the raw bytes they spell, one byte for each two digits.
// The loop needs pos + 1 in range, so an odd trailing digit is dropped. std::stoi throws on a pair
// that is not hex, so every literal given here must be well formed.
std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (size_t pos = 0; pos + 1 < hex.size(); pos += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(pos, 2), nullptr, 16));
    return bytes;
}

// Runs the parser over the bytes and returns the writers it filled in, with its verdict passed out
// through valid, so each case can check both together.
AclWriters parsed(const std::string& bytes, bool* valid) {
    AclWriters writers;
    *valid = pkParseAccessAcl(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &writers);
    return writers;
}

// Each case gives bytes, whether they form a valid ACL, and who they let write: the named users,
// the named groups and whether the owning group does. A write bit counts only where the mask keeps
// it. In the second case the mask is r-x, so user 1001's rw- entry yields no writer at all. The
// fourth case has no mask, so the owning group's own rw- counts.
TEST(AccessAcl, TheBytesTellWhoTheAclLetsWriteWithinItsMask) {
    const struct Case {
        const char* what;
        std::string bytes;
        bool valid;
        std::vector<uid_t> users;
        std::vector<gid_t> groups;
        bool owningGroupWrites;
    } cases[] = {
        // As the kernel stores "user::rwx user:1001:rw- group::r-- mask::rwx other::r--".
        {"the kernel's bytes: user 1001 may read and write",
         fromHex("0200000001000700ffffffff02000600e903000004000400ffffffff10000700ffffffff20000400ffffffff"),
         true,
         {1001},
         {},
         false},
        {"user 1001's write outside the mask (r-x)",
         fromHex("0200000001000700ffffffff02000600e903000004000400ffffffff10000500ffffffff20000400ffffffff"),
         true,
         {},
         {},
         false},
        {"a named group and the owning group with write",
         acltest::bytesOf(
             {{kUserObj, 7, kNoId}, {kGroupObj, 7, kNoId}, {kGroup, 3, 1002}, {kMask, 7, kNoId}, {kOther, 5, kNoId}}),
         true,
         {},
         {1002},
         true},
        {"no mask: the owning group's own right",
         acltest::bytesOf({{kUserObj, 7, kNoId}, {kGroupObj, 6, kNoId}, {kOther, 4, kNoId}}),
         true,
         {},
         {},
         true},
        {"named entries without write, and one for root with it",
         acltest::bytesOf({{kUserObj, 7, kNoId},
                           {kUser, 7, 0},
                           {kUser, 5, 1001},
                           {kGroupObj, 5, kNoId},
                           {kGroup, 4, 1002},
                           {kMask, 7, kNoId},
                           {kOther, 5, kNoId}}),
         true,
         {0},
         {},
         false},
        {"another version",
         acltest::bytesOf({{kUserObj, 7, kNoId}, {kGroupObj, 5, kNoId}, {kOther, 5, kNoId}}, 1),
         false,
         {},
         {},
         false},
        {"the header alone", fromHex("02000000"), false, {}, {}, false},
        {"shorter than the header", fromHex("0200"), false, {}, {}, false},
        {"an entry cut short", fromHex("0200000001000700ffffffff04000500ffffffff20000500ffff"), false, {}, {}, false},
        {"an unknown tag",
         acltest::bytesOf({{kUserObj, 7, kNoId}, {kGroupObj, 5, kNoId}, {0x40, 7, 1001}, {kOther, 5, kNoId}}),
         false,
         {},
         {},
         false},
        {"an unknown permission bit",
         acltest::bytesOf({{kUserObj, 7, kNoId}, {kGroupObj, 0x0D, kNoId}, {kOther, 5, kNoId}}),
         false,
         {},
         {},
         false},
        {"two owner entries",
         acltest::bytesOf({{kUserObj, 7, kNoId}, {kUserObj, 7, kNoId}, {kGroupObj, 5, kNoId}, {kOther, 5, kNoId}}),
         false,
         {},
         {},
         false},
        {"no entry for others", acltest::bytesOf({{kUserObj, 7, kNoId}, {kGroupObj, 5, kNoId}}), false, {}, {}, false},
        {"a named user without a mask",
         acltest::bytesOf({{kUserObj, 7, kNoId}, {kUser, 7, 1001}, {kGroupObj, 5, kNoId}, {kOther, 5, kNoId}}),
         false,
         {},
         {},
         false},
        {"two masks",
         acltest::bytesOf({{kUserObj, 7, kNoId},
                           {kUser, 7, 1001},
                           {kGroupObj, 5, kNoId},
                           {kMask, 5, kNoId},
                           {kMask, 7, kNoId},
                           {kOther, 5, kNoId}}),
         false,
         {},
         {},
         false},
    };
    // Invalid bytes must leave state kUnknown with empty lists and no owning-group write, never a
    // partly filled result. So every field is compared for every case, not only the verdict.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool valid = false;
        const AclWriters writers = parsed(c.bytes, &valid);
        EXPECT_EQ(c.valid, valid);
        // kRead marks an ACL that was read, and kUnknown marks one that was refused. The state
        // must agree with the returned verdict in both directions.
        EXPECT_EQ(c.valid ? AclWriters::State::kRead : AclWriters::State::kUnknown, writers.state);
        EXPECT_EQ(c.users, writers.users);
        EXPECT_EQ(c.groups, writers.groups);
        EXPECT_EQ(c.owningGroupWrites, writers.owningGroupWrites);
    }
    // Larger than the kernel keeps: refused unread.
    std::vector<acltest::Entry> many = {{kUserObj, 7, kNoId}, {kGroupObj, 5, kNoId}, {kMask, 5, kNoId}};
    // Starting from the three fixed entries, this adds named users 1000, 1001 and so on until the
    // count reaches kMaxBytes / kEntrySize + 1. That is one more whole entry than the limit holds.
    // The entry for others then goes on the end, so the ACL stays otherwise complete and only its
    // size can make the parser refuse it.
    for (uint32_t user = 1000; many.size() < posixacl::kMaxBytes / posixacl::kEntrySize + 1; ++user)
        many.push_back({kUser, 7, user});
    many.push_back({kOther, 5, kNoId});
    // valid starts true, so the check below shows that the parser itself set it false rather than
    // leaving it unchanged.
    bool valid = true;
    EXPECT_EQ(AclWriters::State::kUnknown, parsed(acltest::bytesOf(many), &valid).state);
    EXPECT_FALSE(valid);
}

// The ACL as a walk reads it, through each kind of descriptor it holds: an O_PATH one (as the
// walk's), one open for reading; only where the mode's group bits (the mask) hold write, and
// never for a symbolic link.
TEST(AccessAcl, TheLookAtADescriptorReadsTheAclWhereItMayGrantWrite) {
    ScratchDir scratch;
    // aclUnsupported returns a reason when the scratch directory's file system cannot hold ACLs.
    // In that case the test is skipped rather than failed.
    const std::string unsupported = acltest::aclUnsupported(scratch.path());
    if (!unsupported.empty()) GTEST_SKIP() << unsupported;
    // A user id used only as the named user in the entries granted below.
    constexpr uid_t kM = 45621;
    const std::string file = scratch.write("file", "x");
    const std::string closed = scratch.write("closed", "x");
    const std::string plain = scratch.write("plain", "x");
    // The group bits are cleared of write before the grant, so any write the look reports for this
    // file comes from the ACL entry that grantUser adds.
    ASSERT_EQ(0, chmod(file.c_str(), 0644));
    // This file has group write in its mode but no ACL. Its case expects kNone, so group write
    // alone does not make the look read anything.
    ASSERT_EQ(0, chmod(plain.c_str(), 0664));
    ASSERT_EQ(0, acltest::grantUser(file, kM));
    // Gives kM rwx but leaves the mask without write, as the case "a mask without write" relies
    // on. The look then skips the ACL, since nothing in it can grant write.
    ASSERT_EQ(0, acltest::grantUser(closed, kM, acltest::kRwx, acltest::kRx));
    // The link points at a file that does have a writing ACL. kNone for the O_NOFOLLOW descriptor
    // therefore shows that the look does not follow the link.
    ASSERT_EQ(0, symlink(file.c_str(), scratch.file("link").c_str()));
    const struct Case {
        const char* what;
        std::string path;
        int flags;
        AclWriters::State state;
        std::vector<uid_t> users;
    } cases[] = {
        {"an O_PATH descriptor", file, O_PATH, AclWriters::State::kRead, {kM}},
        {"a descriptor open for reading", file, O_RDONLY, AclWriters::State::kRead, {kM}},
        {"an O_PATH descriptor of the folder", scratch.path(), O_PATH | O_DIRECTORY, AclWriters::State::kNone, {}},
        {"a mask without write", closed, O_PATH, AclWriters::State::kNone, {}},
        {"group write without an ACL", plain, O_PATH, AclWriters::State::kNone, {}},
        {"a symbolic link", scratch.file("link"), O_PATH | O_NOFOLLOW, AclWriters::State::kNone, {}},
    };
    // Each case opens its own descriptor with the flags given and asks pkLookAt, which must return
    // 0. It then compares the ACL state and named users against the case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = open(c.path.c_str(), c.flags | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EntryStatus status;
        EXPECT_EQ(0, pkLookAt(fd, &status));
        close(fd);
        EXPECT_EQ(c.state, status.acl.state);
        EXPECT_EQ(c.users, status.acl.users);
    }
    // The folder case above saw kNone because the folder had no ACL yet. Granting kM on the folder
    // itself shows that a directory's ACL is read through an O_PATH descriptor in the same way as
    // a file's.
    ASSERT_EQ(0, acltest::grantUser(scratch.path(), kM));
    const int folderFd = open(scratch.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    EntryStatus folder;
    EXPECT_EQ(0, pkLookAt(folderFd, &folder));
    close(folderFd);
    EXPECT_EQ(AclWriters::State::kRead, folder.acl.state);
    EXPECT_EQ(std::vector<uid_t>{kM}, folder.acl.users);
}

}  // namespace
