// The environment variables a process of ours sets for itself alone: the copies of the runtime
// in one process (the client's and the engine's, the service's and the engine's) share them
// through its environment, and no child takes them, whatever road starts it (pkspawn.h drops
// them from every child's environment; childsettings.h never keeps them across the boundary).
// Header-only and linking nothing, as childsettings.h, which includes it.
#pragma once

#include <cstring>

// The mark through which the copies of the runtime in one process (the client's and the engine's,
// each with its own message object, both open the catalog in one run) tell KPX0102W once
// (common/nls/nls.cpp): the first copy to tell it sets the variable to the process's number, its
// start time and the path it named, and a copy that would name the same path stays quiet when the
// value is one this process set: it names this process, and it is not a value the process was
// loaded with (one exported before an exec names the same number and start time, but lies in the
// environment the program was loaded with). It is set at most once per path named, and only while
// a catalog is opened, which the programs do in their set-up, before any thread of theirs runs
// that could read the environment meanwhile.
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
