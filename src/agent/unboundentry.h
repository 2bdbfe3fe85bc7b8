// Agent framework: the typed stand-in of an entry point of a library loaded at run time while
// it is not bound, so that every entry-point pointer may be called at any time.
#pragma once

#include <type_traits>

// UnboundEntry<Fn, Policy>::stub has the type Fn of the entry point (a function pointer type):
// it calls Policy::report() and returns Policy::result<R>() (nothing for an entry point without
// a result). One instance per Fn and Policy, so a pointer can be compared with it.
template <typename Fn, typename Policy>
struct UnboundEntry;
template <typename R, typename... A, typename Policy>
struct UnboundEntry<R (*)(A...), Policy> {
    static R stub(A...) {
        Policy::report();
        if constexpr (!std::is_void_v<R>) return Policy::template result<R>();
    }
};
