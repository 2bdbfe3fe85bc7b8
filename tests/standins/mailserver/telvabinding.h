// Test helper: every entry point of the mail stand-in's library, bound by name (no test
// framework here, so that a bench can use it too).
#pragma once

#include <dlfcn.h>

#include "telva.h"

namespace telvatest {

struct Api {
#define TELVA_MEMBER(ret, name, params) name##_fn name = nullptr;
  TELVA_ENTRY_POINTS(TELVA_MEMBER)
#undef TELVA_MEMBER
};

// Binds every entry point of lib into api; false when one is missing.
inline bool resolve(void* lib, Api* api) {
  bool all = true;
#define TELVA_RESOLVE(ret, name, params) \
  api->name = reinterpret_cast<name##_fn>(dlsym(lib, #name)); \
  all = all && api->name != nullptr;
  TELVA_ENTRY_POINTS(TELVA_RESOLVE)
#undef TELVA_RESOLVE
  return all;
}

}  // namespace telvatest
