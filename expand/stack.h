// Deep recursion without stack overflow.
//
// The compiler can hand a macro token trees nested far deeper than any
// recursive-descent parser survives on the caller's stack (which may be as
// small as 2 MiB). The grammar stays recursive and readable; at its
// recursive entry points it calls deep(), which continues on a fresh, larger
// stack when little of the current one is left. A panic raised over there is
// carried back and rethrown on the caller's side.
//
// Each thread keeps the fresh stacks it has used, one per level (a fresh
// stack can run low too and move on to the next), and reuses them: a rule
// called many times right at the switching depth maps nothing after its
// first call. They are unmapped when the thread ends.
#pragma once

#include <cstddef>
#include <cstdint>

// Sanitizers that need to know about stack switches, for both compilers
// (clang does not define the __SANITIZE_* macros).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARNEL_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define QUARNEL_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(QUARNEL_ASAN)
#define QUARNEL_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(QUARNEL_TSAN)
#define QUARNEL_TSAN 1
#endif

namespace quarnel::expand {

namespace detail {
// Lowest usable address of the stack now in use (null until first asked):
// a trivial thread_local, so reading it needs no initialisation check.
extern constinit thread_local char* t_stack_low;
char* init_stack_low();
}  // namespace detail

// Bytes left on the stack the calling thread is running on. Inline: every
// recursive call of the grammar asks. The frame address, not the address of
// a local: with AddressSanitizer's fake stacks, locals may live on the heap.
inline std::size_t stack_remaining() {
    char* low = detail::t_stack_low;
    if (low == nullptr) [[unlikely]]
        low = detail::init_stack_low();
    char* sp = static_cast<char*>(__builtin_frame_address(0));
    return sp > low ? static_cast<std::size_t>(sp - low) : 0;
}

// Below this much, a recursive entry point moves to a fresh stack.
// Sanitized frames are several times larger.
#if defined(QUARNEL_ASAN) || defined(QUARNEL_TSAN)
inline constexpr std::size_t kStackReserve = 1024 * 1024;
#else
inline constexpr std::size_t kStackReserve = 256 * 1024;
#endif

// Runs fn(arg) on a fresh stack (this thread's next level) and returns when
// it has finished; an exception that fn lets out is rethrown here.
void run_on_fresh_stack(void (*fn)(void*), void* arg);

// This thread's use of fresh stacks so far.
struct FreshStackStats {
    std::uint64_t switches = 0;  // calls continued on a fresh stack
    std::uint64_t mapped = 0;    // fresh stacks mapped
    std::size_t cached = 0;      // fresh stacks kept for reuse now
};
FreshStackStats fresh_stack_stats();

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

// Runs a recursive rule with enough stack: when little is left, the rule
// continues on a fresh, larger stack.
template <class F>
bool deep(F&& rule) {
    return with_stack([&] { return rule(); });
}

// The part of the calling thread's stack between the frame that made it and
// the point where deep() would switch. A frame inside it has room, known by
// two compares and no thread-local read (in a shared object, a call). A
// frame outside it (on a fresh stack, or above the frame that made it) is
// asked the full question, so the answer is the same everywhere.
class StackWindow {
public:
    StackWindow() {
        char* low = detail::t_stack_low;
        if (low == nullptr) low = detail::init_stack_low();
        top_ = static_cast<char*>(__builtin_frame_address(0));
        limit_ = low + kStackReserve;
    }
    bool has_room() const {
        char* sp = static_cast<char*>(__builtin_frame_address(0));
        return sp > limit_ && sp < top_;
    }

private:
    char* top_;
    char* limit_;
};

// deep() below the frame that made `w`.
template <class F>
bool deep(const StackWindow& w, F&& rule) {
    if (w.has_room()) return rule();
    return deep(rule);
}

}  // namespace quarnel::expand
