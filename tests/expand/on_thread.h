// Runs a function on a new thread with a stack of the given size, as the
// compiler's threads have (8 MiB for rustc, 2 MiB for the cross-thread
// strategy), and waits for it. The stack is mapped here: with only a size
// requested, glibc may hand the thread a larger stack that an exited thread
// left in its cache, and a test of a small stack would run on a big one.
#pragma once

#include <pthread.h>
#include <sys/mman.h>

#include <cstddef>
#include <functional>
#include <stdexcept>

namespace quarnel::test_support {

inline void on_thread(std::size_t stack_bytes, const std::function<void()>& fn) {
    // An inaccessible guard below the stack, as glibc would leave, so that an
    // overflow faults instead of writing over other memory.
    constexpr std::size_t guard = 64 * 1024;
    void* mem = mmap(nullptr, guard + stack_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mem == MAP_FAILED) throw std::runtime_error("mmap");
    struct Unmap {
        void* p;
        std::size_t n;
        ~Unmap() { munmap(p, n); }
    } unmap{mem, guard + stack_bytes};
    if (mprotect(mem, guard, PROT_NONE) != 0) throw std::runtime_error("mprotect");
    void* stack = static_cast<char*>(mem) + guard;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) throw std::runtime_error("pthread_attr_init");
    if (pthread_attr_setstack(&attr, stack, stack_bytes) != 0) {
        pthread_attr_destroy(&attr);
        throw std::runtime_error("pthread_attr_setstack");
    }
    pthread_t t;
    auto entry = [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    int rc = pthread_create(&t, &attr, entry, const_cast<std::function<void()>*>(&fn));
    pthread_attr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("pthread_create");
    pthread_join(t, nullptr);
}

}  // namespace quarnel::test_support
