// One request cycle, the way every method of methods.h sends its request.
//
// Take the cached buffer, write the tag and the arguments, hand the buffer
// to dispatch, read the status and the value from the reply, keep the reply
// as the next cached buffer. A failure reported by the compiler is re-raised
// with resume_panic.
#pragma once

#include <cstdint>
#include <utility>

#include "host/bridge.h"
#include "host/buffer.h"
#include "host/messages.h"
#include "host/methods.h"
#include "host/panic.h"
#include "host/wire.h"

namespace quarnel::host {

// How a request treats a release that failed earlier in the expansion.
enum class Pending { Raise, Ignore };

// `encode(OwnedBuffer&)` writes the arguments after the tag;
// `decode(Reader&)` reads the success value while the reply is held.
template <class Encode, class Decode>
decltype(auto) request(ApiTag tag, Encode&& encode, Decode&& decode, Pending pending = Pending::Raise) {
    return Bridge::with([&](Bridge& bridge) -> decltype(auto) {
        // The expansion ended with that failure; nothing more is asked of the compiler.
        if (pending == Pending::Raise && bridge.failed_release) {
            PanicMessage message = std::move(*bridge.failed_release);
            bridge.failed_release.reset();
            resume_panic(std::move(message));
        }
        // The request is written into the cached buffer and the reply comes
        // back into it, read in place: it stays cached for the next request
        // (or the expansion's answer) whatever the decoding finds.
        OwnedBuffer& buf = bridge.cached_buffer;
        buf.clear();
        buf.write_u8(static_cast<std::uint8_t>(tag));
        encode(buf);
        buf.pass([&](Buffer b) { return bridge.dispatch.call(bridge.dispatch.env, b); });
        check_compiler_buffer(buf.raw());
        Reader in(buf.bytes());
        switch (in.read_u8()) {
            case 0: return decode(in);
            case 1: resume_panic(wire::read_panic_message(in));
            default: panic(messages::unreachable);
        }
    });
}

}  // namespace quarnel::host
