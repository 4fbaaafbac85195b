// Deep recursion without stack overflow.
//
// The compiler can hand a macro token trees nested far deeper than any
// recursive-descent parser survives on the caller's stack (which may be as
// small as 2 MiB). The grammar stays recursive and readable; at its
// recursive entry points it calls with_stack, which continues on a fresh,
// larger stack when little of the current one is left. A panic raised over
// there is carried back and rethrown on the caller's side.
#pragma once

#include <cstddef>
#include <exception>
#include <utility>

namespace quarnel::expand {

// Bytes left on the stack the calling thread is running on.
std::size_t stack_remaining();

// Below this much, a recursive entry point moves to a fresh stack.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kStackReserve = 1024 * 1024;
#else
inline constexpr std::size_t kStackReserve = 256 * 1024;
#endif

// Runs fn(arg) on a new stack and returns when it has finished; an exception
// that fn lets out is rethrown here.
void run_on_fresh_stack(void (*fn)(void*), void* arg);

template <class F>
bool with_stack(F&& f) {
    if (stack_remaining() > kStackReserve) return f();
    struct Call {
        F* f;
        bool result;
    } call{&f, false};
    run_on_fresh_stack([](void* p) {
        auto* c = static_cast<Call*>(p);
        c->result = (*c->f)();
    }, &call);
    return call.result;
}

}  // namespace quarnel::expand
