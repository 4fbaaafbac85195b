// The connection to the compiler during one expansion.
//
// The driver (client.h) creates one Bridge per expansion on its stack and
// publishes it in this thread's BRIDGE_STATE; every token operation that
// needs the compiler reaches it through Bridge::with.
#pragma once

#include <optional>
#include <utility>

#include "host/abi.h"
#include "host/buffer.h"
#include "host/messages.h"
#include "host/panic.h"
#include "host/token_objects.h"

namespace quarnel::host {

// The three spans of an expansion.
struct ExpnGlobals {
    Span def_site;
    Span call_site;
    Span mixed_site;
};

struct Bridge {
    Closure dispatch;
    // Reused for every request, and in the end for the expansion's reply.
    OwnedBuffer cached_buffer;
    ExpnGlobals globals;
    // Not atomic: it guards against re-entrant use on one thread only.
    bool in_use = false;
    // The compiler's failure for a release made by a destructor on the normal
    // path, which cannot unwind there: the next request raises it instead of
    // being sent, and the driver ends the expansion with it.
    std::optional<PanicMessage> failed_release;

    // Runs op(Bridge&) with exclusive use of this thread's Bridge.
    template <class Op>
    static decltype(auto) with(Op&& op);
};

// The Bridge of the expansion running on this thread, or null.
extern constinit thread_local Bridge* BRIDGE_STATE;

// True exactly when an expansion runs on this thread.
inline bool is_available() noexcept { return BRIDGE_STATE != nullptr; }

// Writes the saved value back when destroyed, also while unwinding.
template <class T>
class RestoreOnDrop {
public:
    explicit RestoreOnDrop(T& slot) noexcept : slot_(slot), saved_(slot) {}
    ~RestoreOnDrop() { slot_ = saved_; }
    RestoreOnDrop(const RestoreOnDrop&) = delete;
    RestoreOnDrop& operator=(const RestoreOnDrop&) = delete;

private:
    T& slot_;
    T saved_;
};

namespace state {
// Publishes `bridge` in BRIDGE_STATE while `f` runs, then restores the previous value.
template <class F>
decltype(auto) set(Bridge* bridge, F&& f) {
    RestoreOnDrop<Bridge*> restore(BRIDGE_STATE);
    BRIDGE_STATE = bridge;
    return std::forward<F>(f)();
}
}  // namespace state

template <class Op>
decltype(auto) Bridge::with(Op&& op) {
    Bridge* bridge = BRIDGE_STATE;
    if (bridge == nullptr) panic(messages::outside_macro);
    if (bridge->in_use) panic(messages::already_in_use);
    struct Free {
        Bridge& b;
        ~Free() { b.in_use = false; }
    } mark_free{*bridge};
    bridge->in_use = true;
    return std::forward<Op>(op)(*bridge);
}

}  // namespace quarnel::host
