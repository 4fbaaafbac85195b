#include "expand/stack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <cstdint>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_start_switch_fiber(void** fake_stack_save, const void* bottom, std::size_t size);
extern "C" void __sanitizer_finish_switch_fiber(void* fake_stack_save, const void** bottom_old,
                                                std::size_t* size_old);
#endif

namespace quarnel::expand {
namespace {

// Size of each fresh stack, with one guard page below it.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kSegment = 64 * 1024 * 1024;
#else
constexpr std::size_t kSegment = 32 * 1024 * 1024;
#endif
constexpr std::size_t kGuard = 64 * 1024;

// Lowest usable address of the stack this thread currently runs on.
thread_local char* t_stack_low = nullptr;

char* thread_stack_low() {
    pthread_attr_t attr;
    void* addr = nullptr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
    }
    // A guard area sits at the bottom; stay clear of it.
    return static_cast<char*>(addr) + kGuard;
}

struct Switch {
    void (*fn)(void*);
    void* arg;
    ucontext_t caller;
    ucontext_t fiber;
    std::exception_ptr error;
    char* segment;
#if defined(__SANITIZE_ADDRESS__)
    const void* caller_bottom = nullptr;
    std::size_t caller_size = 0;
#endif
};

thread_local Switch* t_pending = nullptr;

void fiber_entry() {
    Switch* s = t_pending;
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_finish_switch_fiber(nullptr, &s->caller_bottom, &s->caller_size);
#endif
    try {
        s->fn(s->arg);
    } catch (...) {
        s->error = std::current_exception();
    }
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_start_switch_fiber(nullptr, s->caller_bottom, s->caller_size);
#endif
    setcontext(&s->caller);
    std::abort();  // setcontext does not return
}

}  // namespace

std::size_t stack_remaining() {
    if (t_stack_low == nullptr) t_stack_low = thread_stack_low();
    char here;
    char* sp = &here;
    return sp > t_stack_low ? static_cast<std::size_t>(sp - t_stack_low) : 0;
}

void run_on_fresh_stack(void (*fn)(void*), void* arg) {
    void* mem = mmap(nullptr, kSegment, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mem == MAP_FAILED) std::abort();  // out of address space: nothing sensible is left to do
    mprotect(mem, kGuard, PROT_NONE);

    Switch s{fn, arg, {}, {}, nullptr, static_cast<char*>(mem)};
    getcontext(&s.fiber);
    s.fiber.uc_stack.ss_sp = mem;
    s.fiber.uc_stack.ss_size = kSegment;
    s.fiber.uc_link = nullptr;
    makecontext(&s.fiber, fiber_entry, 0);

    char* saved_low = t_stack_low;
    Switch* saved_pending = t_pending;
    t_stack_low = static_cast<char*>(mem) + 2 * kGuard;
    t_pending = &s;
#if defined(__SANITIZE_ADDRESS__)
    void* fake = nullptr;
    __sanitizer_start_switch_fiber(&fake, mem, kSegment);
#endif
    swapcontext(&s.caller, &s.fiber);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
    t_stack_low = saved_low;
    t_pending = saved_pending;
    munmap(mem, kSegment);
    if (s.error) std::rethrow_exception(s.error);
}

}  // namespace quarnel::expand
