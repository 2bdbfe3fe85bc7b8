// The access ACL's layout and who it lets write (see posixacl.h).
#include "common/unx/posixacl.h"

namespace {

// The bytes are little-endian whatever the host order: {0x02, 0x00} gives 2.
uint16_t u16At(const unsigned char* bytes) {
    return static_cast<uint16_t>(bytes[0] | (static_cast<unsigned>(bytes[1]) << 8));
}

uint32_t u32At(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// This resets *writers and marks it kUnknown, then returns false, so each check can end with
// `return refused(writers)`.
bool refused(AclWriters* writers) {
    *writers = AclWriters();
    writers->state = AclWriters::State::kUnknown;
    return false;
}

}  // namespace

bool pkParseAccessAcl(const unsigned char* bytes, size_t size, AclWriters* writers) {
    using namespace posixacl;
    *writers = AclWriters();
    // The size must be the header plus at least one whole entry. For example, 28 = 4 + 3*8 gives
    // count 3, while 30 fails the remainder test.
    if (bytes == nullptr || size < kHeaderSize + kEntrySize || size > kMaxBytes ||
        (size - kHeaderSize) % kEntrySize != 0 || u32At(bytes) != kVersion)
        return refused(writers);
    const size_t count = (size - kHeaderSize) / kEntrySize;
    int owners = 0, owningGroups = 0, others = 0, masks = 0, named = 0;
    // With no mask entry, the mask stays full, so the owning group's entry and the named entries
    // count exactly as written.
    uint16_t mask = kRead | kWrite | kExecute;
    uint16_t owningGroup = 0;
    // First the shape and the mask, which every named entry's right depends on.
    for (size_t entryIdx = 0; entryIdx < count; ++entryIdx) {
        const unsigned char* entry = bytes + kHeaderSize + entryIdx * kEntrySize;
        const uint16_t tag = u16At(entry + kTagOffset);
        const uint16_t permissions = u16At(entry + kPermissionsOffset);
        if ((permissions & ~(kRead | kWrite | kExecute)) != 0) return refused(writers);
        switch (tag) {
        case kTagUserObj:
            ++owners;
            break;
        case kTagGroupObj:
            ++owningGroups;
            owningGroup = permissions;
            break;
        case kTagOther:
            ++others;
            break;
        case kTagMask:
            ++masks;
            mask = permissions;
            break;
        case kTagUser:
        case kTagGroup:
            ++named;
            break;
        default:
            return refused(writers);
        }
    }
    if (owners != 1 || owningGroups != 1 || others != 1 || masks > 1 || (named > 0 && masks == 0))
        return refused(writers);
    writers->state = AclWriters::State::kRead;
    writers->owningGroupWrites = (owningGroup & mask & kWrite) != 0;
    for (size_t entryIdx = 0; entryIdx < count; ++entryIdx) {
        const unsigned char* entry = bytes + kHeaderSize + entryIdx * kEntrySize;
        const uint16_t tag = u16At(entry + kTagOffset);
        // This second pass is needed because the mask entry may come after the named entries it
        // limits. Only named user and group entries are recorded; the owner's and others' write
        // bits are skipped.
        if ((u16At(entry + kPermissionsOffset) & mask & kWrite) == 0) continue;
        const uint32_t id = u32At(entry + kIdOffset);
        if (tag == kTagUser) writers->users.push_back(static_cast<uid_t>(id));
        else if (tag == kTagGroup) writers->groups.push_back(static_cast<gid_t>(id));
    }
    return true;
}
