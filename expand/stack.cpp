#include "expand/stack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

#include "host/check.h"

#if defined(QUARNEL_ASAN)
extern "C" void __sanitizer_start_switch_fiber(void** fake_stack_save, const void* bottom, std::size_t size);
extern "C" void __sanitizer_finish_switch_fiber(void* fake_stack_save, const void** bottom_old,
                                                std::size_t* size_old);
#endif
#if defined(QUARNEL_TSAN)
extern "C" void* __tsan_get_current_fiber();
extern "C" void* __tsan_create_fiber(unsigned flags);
extern "C" void __tsan_destroy_fiber(void* fiber);
extern "C" void __tsan_switch_to_fiber(void* fiber, unsigned flags);
#endif

namespace quarnel::expand {
namespace {

// Size of each fresh stack, with a guard area at its low end.
#if defined(QUARNEL_ASAN) || defined(QUARNEL_TSAN)
constexpr std::size_t kSegment = 64 * 1024 * 1024;
#else
constexpr std::size_t kSegment = 32 * 1024 * 1024;
#endif
constexpr std::size_t kGuard = 64 * 1024;

char* frame_address() { return static_cast<char*>(__builtin_frame_address(0)); }

// Lowest address of the thread's own stack that the rules may use. When the
// system cannot tell, the current frame: the first recursive call then
// moves to a fresh stack, whose bounds are known.
char* thread_stack_low() {
    pthread_attr_t attr;
    void* addr = nullptr;
    std::size_t size = 0;
    bool known = false;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        known = pthread_attr_getstack(&attr, &addr, &size) == 0 && addr != nullptr && size > 2 * kGuard;
        pthread_attr_destroy(&attr);
    }
    if (!known) return frame_address();
    // A guard area sits at the bottom; stay clear of it.
    return static_cast<char*>(addr) + kGuard;
}

// The fresh stacks of one thread: segments[k] is level k + 1 (level 0 is
// the thread's own stack). Kept for reuse, unmapped when the thread ends.
struct ThreadStacks {
    std::vector<char*> segments;
    std::size_t level = 0;
    FreshStackStats stats;

    ThreadStacks() = default;
    ThreadStacks(const ThreadStacks&) = delete;
    ThreadStacks& operator=(const ThreadStacks&) = delete;
    ~ThreadStacks() {
        QUARNEL_DCHECK(level == 0);
        for (char* s : segments) munmap(s, kSegment);
    }
};

thread_local ThreadStacks t_stacks;


char* map_segment() {
    void* mem = mmap(nullptr, kSegment, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // Out of address space: nothing sensible is left to do.
    if (mem == MAP_FAILED) std::abort();
    // Without its guard an overflow would run into whatever lies below.
    if (mprotect(mem, kGuard, PROT_NONE) != 0) std::abort();
    return static_cast<char*>(mem);
}

struct Switch {
    void (*fn)(void*);
    void* arg;
    ucontext_t caller;
    ucontext_t fiber;
    std::exception_ptr error;
#if defined(QUARNEL_ASAN)
    const void* caller_bottom = nullptr;
    std::size_t caller_size = 0;
#endif
#if defined(QUARNEL_TSAN)
    void* caller_fiber = nullptr;
#endif
};

thread_local Switch* t_pending = nullptr;

void fiber_entry() {
    Switch* s = t_pending;
#if defined(QUARNEL_ASAN)
    __sanitizer_finish_switch_fiber(nullptr, &s->caller_bottom, &s->caller_size);
#endif
    try {
        s->fn(s->arg);
    } catch (...) {
        s->error = std::current_exception();
    }
#if defined(QUARNEL_ASAN)
    // This frame never returns: the fiber's fake stack goes with it.
    __sanitizer_start_switch_fiber(nullptr, s->caller_bottom, s->caller_size);
#endif
#if defined(QUARNEL_TSAN)
    __tsan_switch_to_fiber(s->caller_fiber, 0);
#endif
    setcontext(&s->caller);
    std::abort();  // setcontext does not return
}

}  // namespace

namespace detail {
constinit thread_local char* t_stack_low = nullptr;
char* init_stack_low() { return t_stack_low = thread_stack_low(); }
}  // namespace detail

void run_on_fresh_stack(void (*fn)(void*), void* arg) {
    ThreadStacks& ts = t_stacks;
    if (detail::t_stack_low == nullptr) detail::t_stack_low = thread_stack_low();
    const std::size_t level = ts.level;
    QUARNEL_DCHECK(level <= ts.segments.size());
    if (level == ts.segments.size()) {
        ts.segments.push_back(map_segment());
        ++ts.stats.mapped;
    }
    ++ts.stats.switches;
    char* mem = ts.segments[level];

    Switch s{fn, arg, {}, {}, nullptr};
    if (getcontext(&s.fiber) != 0) std::abort();
    s.fiber.uc_stack.ss_sp = mem;
    s.fiber.uc_stack.ss_size = kSegment;
    s.fiber.uc_link = nullptr;
    makecontext(&s.fiber, fiber_entry, 0);

    char* saved_low = detail::t_stack_low;
    Switch* saved_pending = t_pending;
    detail::t_stack_low = mem + 2 * kGuard;
    ts.level = level + 1;
    t_pending = &s;
#if defined(QUARNEL_TSAN)
    s.caller_fiber = __tsan_get_current_fiber();
    void* fiber = __tsan_create_fiber(0);
    __tsan_switch_to_fiber(fiber, 0);
#endif
#if defined(QUARNEL_ASAN)
    void* fake = nullptr;
    __sanitizer_start_switch_fiber(&fake, mem, kSegment);
#endif
    swapcontext(&s.caller, &s.fiber);
#if defined(QUARNEL_ASAN)
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
#if defined(QUARNEL_TSAN)
    __tsan_destroy_fiber(fiber);
#endif
    detail::t_stack_low = saved_low;
    ts.level = level;
    t_pending = saved_pending;
    if (s.error) std::rethrow_exception(s.error);
}

FreshStackStats fresh_stack_stats() {
    FreshStackStats s = t_stacks.stats;
    s.cached = t_stacks.segments.size();
    return s;
}

}  // namespace quarnel::expand
