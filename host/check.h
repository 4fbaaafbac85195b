// Debug checks of the invariants the code relies on.
//
// QUARNEL_DCHECK(cond) is compiled in the sanitizer builds (which define
// QUARNEL_DEBUG_CHECKS) and vanishes in the plug-in, where the condition is
// not even evaluated. A failed check is a bug in the library, not bad input:
// it prints where and what, and aborts, so a sanitizer run or a fuzzer stops
// right there with a stack trace.
#pragma once

#if defined(QUARNEL_DEBUG_CHECKS)
#include <cstdio>
#include <cstdlib>

namespace quarnel::host::detail {
[[noreturn]] inline void dcheck_failed(const char* cond, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: debug check failed: %s\n", file, line, cond);
    std::abort();
}
}  // namespace quarnel::host::detail

#define QUARNEL_DCHECK(cond) \
    ((cond) ? static_cast<void>(0) : ::quarnel::host::detail::dcheck_failed(#cond, __FILE__, __LINE__))
#else
#define QUARNEL_DCHECK(cond) static_cast<void>(0)
#endif
