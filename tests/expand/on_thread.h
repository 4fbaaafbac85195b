// Runs a function on a new thread with a stack of the given size, as the
// compiler's threads have (8 MiB for rustc, 2 MiB for the cross-thread
// strategy), and waits for it.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <stdexcept>

namespace quarnel::test_support {

inline void on_thread(std::size_t stack_bytes, const std::function<void()>& fn) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) throw std::runtime_error("pthread_attr_init");
    pthread_attr_setstacksize(&attr, stack_bytes);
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
