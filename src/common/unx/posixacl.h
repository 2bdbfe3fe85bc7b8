// The access ACL of a file or folder, as Linux keeps it in the extended attribute
// "system.posix_acl_access": who besides the mode's owner, group and others may write the
// entry. Read by the path walker (pathwalk.h), whose rule of who may change an entry counts
// these writers; the bytes come from a file another user may have made, so the parser is
// bounded and takes only what the kernel itself would accept.
//
// Layout (little-endian): a header of 4 bytes, the version (2); then entries of 8 bytes each:
// a tag (u16), the permissions (u16: read 4, write 2, execute 1) and an id (u32: the user of a
// named-user entry, the group of a named-group entry; unused otherwise). Exactly one entry for
// the owner, the owning group and others; at most one mask; named entries only with a mask.
// With a mask, the named entries and the owning group's entry grant only what the mask also
// holds, and the mode's group bits show the mask (without one, the owning group's entry).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace posixacl {

constexpr const char kAccessAttribute[] = "system.posix_acl_access";
constexpr uint32_t kVersion = 2;
constexpr size_t kHeaderSize = 4;  // u32 version
constexpr size_t kEntrySize = 8;
constexpr size_t kTagOffset = 0;          // u16
constexpr size_t kPermissionsOffset = 2;  // u16
constexpr size_t kIdOffset = 4;           // u32
// The largest value Linux keeps in an extended attribute: a larger one is not read.
constexpr size_t kMaxBytes = 65536;

constexpr uint16_t kTagUserObj = 0x01;
constexpr uint16_t kTagUser = 0x02;
constexpr uint16_t kTagGroupObj = 0x04;
constexpr uint16_t kTagGroup = 0x08;
constexpr uint16_t kTagMask = 0x10;
constexpr uint16_t kTagOther = 0x20;

constexpr uint16_t kRead = 4;
constexpr uint16_t kWrite = 2;
constexpr uint16_t kExecute = 1;

}  // namespace posixacl

// What an access ACL adds to the mode's writers.
struct AclWriters {
    enum class State {
        kNone,     // no ACL (none there, or none needed: see pkReadAccessAcl)
        kRead,     // read and understood: the fields below hold
        kUnknown,  // there but not understood (malformed) or not readable: any user may write
    };
    State state = State::kNone;
    bool owningGroupWrites = false;  // the owning group's entry grants write within the mask
    std::vector<uid_t> users;        // named users granted write within the mask, in the ACL's order
    std::vector<gid_t> groups;       // named groups granted write within the mask, in the ACL's order
};

// Parses the attribute's bytes[size] into *writers: true with the state kRead, or false with
// kUnknown (and no writers) when the bytes are no valid access ACL (another version, a size
// that is not the header and whole entries, no entry, an unknown tag or permission bit, a
// missing or repeated owner, owning-group or others entry, more than one mask, named entries
// without a mask, or more than kMaxBytes). Reads nothing outside bytes[size]; thread-safe.
bool pkParseAccessAcl(const unsigned char* bytes, size_t size, AclWriters* writers);
