// Agent framework: the load and unload steps that every binding of a library loaded at run time
// shares: open the library, resolve every entry point of its list or none, hand the addresses to
// the binding to store; and close it again. Each binding keeps its own trace lines, codes and
// store of the pointers (through the hooks).
#pragma once

#include <dlfcn.h>

#include <cerrno>
#include <cstddef>
#include <type_traits>

#include "common/ut/rc.h"

// AGT_ENTRY_NAME(name, ...): one element of a binding's array of entry-point names, for its
// X-macro list of entry points, {LIST(AGT_ENTRY_NAME)}; what follows the name is left out.
#define AGT_ENTRY_NAME(...) AGT_ENTRY_NAME_FIRST(__VA_ARGS__, )
#define AGT_ENTRY_NAME_FIRST(name, ...) #name,

// The hooks agtLoadLibrary calls where a binding may write trace lines of its own. A binding
// derives its hooks from this and hides the ones it writes; the others write nothing.
struct AgtLoadHooks {
    void alreadyLoaded() {}  // the library is open already: nothing else happens
    void opening() {}        // just before dlopen, with errno cleared
    void opened() {}         // dlopen succeeded; the entry points come next
};

// Loads the library fileName into handle (dlopen with openFlags) and resolves names (an array of
// entry-point names, in the order of the binding's list) all or none, then calls
// hooks.store(resolved) with resolved[i] the address of names[i]. Returns 0, also when handle
// holds a library already (hooks.alreadyLoaded(), nothing else), or failureCode:
// - dlopen failed: hooks.openFailed(loaderText) with dlerror()'s text (may be null), errno as
//   dlopen left it; handle stays null;
// - a name is not exported: the resolving stops there; hooks.missing(name) (dlerror() still
//   unread), then hooks.unload() (the binding's clean-up, which closes the library). No pointer
//   was stored.
template <typename Names, typename Hooks>
int agtLoadLibrary(void*& handle, const char* fileName, int openFlags, const Names& names, int failureCode,
                   Hooks& hooks) {
    if (handle != nullptr) {
        hooks.alreadyLoaded();
        return RC_OK;
    }
    errno = 0;
    hooks.opening();
    handle = dlopen(fileName, openFlags);
    if (handle == nullptr) {
        hooks.openFailed(dlerror());
        return failureCode;
    }
    hooks.opened();
    constexpr size_t kCount = std::extent_v<Names>;
    void* resolved[kCount] = {};
    for (size_t idx = 0; idx < kCount; ++idx) {
        resolved[idx] = dlsym(handle, names[idx]);
        if (resolved[idx] == nullptr) {
            hooks.missing(names[idx]);
            hooks.unload();
            return failureCode;
        }
    }
    hooks.store(static_cast<void* const*>(resolved));
    return RC_OK;
}

// The clean-up: closes the library in handle, when there is one, and clears handle, or calls
// notLoaded() (the binding's trace line) when none was open; then clearPointers() (puts the
// binding's "not loaded" targets back). Returns 0.
template <typename NotLoaded, typename ClearPointers>
int agtUnloadLibrary(void*& handle, NotLoaded notLoaded, ClearPointers clearPointers) {
    if (handle != nullptr) {
        dlclose(handle);
        handle = nullptr;
    } else {
        notLoaded();
    }
    clearPointers();
    return RC_OK;
}
