// The environment variables a process of ours sets for itself alone: the copies of the runtime
// in one process (the client's and the engine's, the service's and the engine's) share them
// through its environment, and no child takes them, whatever road starts it (pkspawn.h drops
// them from every child's environment; childsettings.h never keeps them across the boundary).
// Header-only and linking nothing, as childsettings.h, which includes it.
#pragma once

#include <cstring>

// The mark that a catalog which could not be opened was told in this process (common/nls/nls.h).
#define PK_CATALOG_WARNED_VARIABLE "KYV_CATALOG_WARNED"

inline constexpr const char* kOwnVariables[] = {PK_CATALOG_WARNED_VARIABLE};

// Whether entry ("NAME=value", or a bare "NAME") names a variable of kOwnVariables.
inline bool pkOwnVariable(const char* entry) {
    if (entry == nullptr) return false;
    const char* equals = strchr(entry, '=');
    const size_t nameLength = equals != nullptr ? static_cast<size_t>(equals - entry) : strlen(entry);
    for (const char* own : kOwnVariables)
        if (nameLength == strlen(own) && strncmp(entry, own, nameLength) == 0) return true;
    return false;
}

// The entries of envp (null-terminated; null: none) that every child takes: all but those of
// kOwnVariables, in their order, into kept: at most room - 1 of them, then a null (nothing is
// written when room is 0). Returns how many entries a child takes, also when room is too small
// for them; the pointers are envp's own.
inline size_t pkInheritedVariables(char* const* envp, char** kept, size_t room) {
    size_t count = 0;
    for (char* const* entry = envp; entry != nullptr && *entry != nullptr; ++entry) {
        if (pkOwnVariable(*entry)) continue;
        if (count + 1 < room) kept[count] = *entry;
        ++count;
    }
    if (room > 0) kept[count < room ? count : room - 1] = nullptr;
    return count;
}
