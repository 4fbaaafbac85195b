// The compiler's side of the bridge for one expansion on the portable path.
//
// The engine runs unchanged: it sends its requests (host/methods.h) in the
// bridge's wire format through BridgeConfig::dispatch, and this host answers
// each one as rustc would, through the Rust side's calls (records.h), which
// hold every compiler object.
//
// Stream handles are the host's own. Each names a slot of the Rust side;
// ts_clone gives the same slot a second handle, without asking the Rust side
// (a copy of a compiler stream costs a request of its own). A slot is handed
// over (moved, or released) with its last handle. So a group's stream that
// goes back inside a group, however often the engine cloned it, is still the
// input group's: the Rust side hands back the compiler's own stream (which
// keeps a fragment's grouping), or the original group when its spans are the
// input's.
//
// Span handles are the Rust side's, passed through unchanged. The records
// the Rust side returns are checked before a byte of them is used: a text
// range past its texts, a slot out of sequence, a zero span or an unknown
// kind is answered with a failure instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/abi.h"
#include "host/buffer.h"
#include "host/token_objects.h"
#include "portable/records.h"

namespace quarnel::portable {

class LocalHost {
public:
    explicit LocalHost(const quarnel_rust_side& rust) : rust_(rust) {}
    LocalHost(const LocalHost&) = delete;
    LocalHost& operator=(const LocalHost&) = delete;

    // The handle of a slot the Rust side made before the expansion (an
    // input); slots must come in the order of their numbers.
    host::Handle adopt(std::uint32_t slot);
    // Gives up a handle: its slot, and whether it was the slot's last.
    quarnel_stream_ref hand_over(host::Handle h);

    void set_call_site(std::uint32_t span) { call_site_ = span; }
    host::Closure closure() { return host::Closure{&LocalHost::dispatch_thunk, this}; }

    // One request: the reply, in the request's buffer. Never unwinds.
    host::Buffer dispatch(host::Buffer request) noexcept;

private:
    static host::Buffer dispatch_thunk(void* env, host::Buffer request);

    void serve(host::OwnedBuffer& buf);
    // The slot of a live handle; a failure reply for any other.
    std::uint32_t slot_of(host::Handle h) const;
    // The first handle of a slot the Rust side just made.
    host::Handle new_handle(std::uint32_t slot);
    // One more handle of a live slot.
    host::Handle another_handle(std::uint32_t slot);
    // A status of the Rust side other than OK, as a failure reply (throws).
    void check(std::uint32_t status, const quarnel_text& text) const;
    // The Rust side's trees, encoded as the reply's list of trees.
    void write_trees(host::OwnedBuffer& out, const quarnel_trees& trees);
    // The engine's list of trees (its group streams handed over), as
    // records in trees_ with their texts in texts_.
    void read_trees(host::Reader& in, std::uint64_t count);
    quarnel_trees records() const;

    quarnel_rust_side rust_;
    std::uint32_t call_site_ = 0;
    // Handle h names slot handle_slot_[h - 1]; 0 once given up.
    std::vector<std::uint32_t> handle_slot_;
    // Slot s has live_[s - 1] handles.
    std::vector<std::uint32_t> live_;
    // Scratch of one request.
    std::vector<quarnel_tree> trees_;
    std::vector<quarnel_stream_ref> streams_;
    std::string texts_;
};

}  // namespace quarnel::portable
