// Fuzz target: the access ACL's bytes, as another user may have made them. Checks: nothing is
// read outside the bytes (the sanitizers), the answer and the state agree, bytes refused leave
// no writer, and bytes taken name no more writers than they hold entries, and only where the
// size is the header and whole entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/unx/posixacl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly size bytes, so that a read past them is caught.
    std::vector<unsigned char> bytes(data, data + size);
    AclWriters writers;
    const bool valid = pkParseAccessAcl(bytes.empty() ? nullptr : bytes.data(), bytes.size(), &writers);
    if (valid != (writers.state == AclWriters::State::kRead)) abort();
    if (!valid) {
        if (writers.state != AclWriters::State::kUnknown || !writers.users.empty() || !writers.groups.empty() ||
            writers.owningGroupWrites)
            abort();
        return 0;
    }
    if (size < posixacl::kHeaderSize + posixacl::kEntrySize ||
        (size - posixacl::kHeaderSize) % posixacl::kEntrySize != 0)
        abort();
    const size_t entries = (size - posixacl::kHeaderSize) / posixacl::kEntrySize;
    // The owner, owning group, others and mask take four of them at least where any is named.
    if (!writers.users.empty() || !writers.groups.empty()) {
        if (writers.users.size() + writers.groups.size() + 4 > entries) abort();
    }
    return 0;
}
