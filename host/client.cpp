#include "host/client.h"

#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#include "host/bridge.h"
#include "host/buffer.h"
#include "host/panic_hook.h"
#include "host/wire.h"

namespace quarnel::host {

PanicMessage current_panic_message() noexcept {
    try {
        throw;
    } catch (Panic& p) {
        return std::move(p.message);
    } catch (...) {
        return PanicMessage{};
    }
}

Buffer run_client(BridgeConfig config, Expand2 f) {
    OwnedBuffer buf(config.input);
    // A release that failed on the expansion's normal path: the expansion
    // ends with the compiler's failure, whatever happened after it.
    std::optional<PanicMessage> failed_release;
    try {
        maybe_install_panic_hook(config.force_show_panics);
        Symbol::invalidate_all();
        check_compiler_buffer(buf.raw());

        Reader in(buf.bytes());
        ExpnGlobals globals = wire::read_globals(in);
        Handle attr = wire::read_handle(in);
        Handle item = wire::read_handle(in);

        Handle output = 0;
        {
            Bridge bridge{config.dispatch, OwnedBuffer(buf.take()), globals, false, {}};
            struct KeepFailure {
                Bridge& bridge;
                std::optional<PanicMessage>& out;
                ~KeepFailure() { out = std::move(bridge.failed_release); }
            } keep{bridge, failed_release};
            state::set(&bridge, [&] {
                TokenStream out = f(TokenStream(attr), TokenStream(item));
                // After a failed release the output is not handed over: its
                // destructor releases it (quietly, the expansion has failed).
                if (!bridge.failed_release) output = out.release();
            });
            // The last reply the compiler sent (or the request itself) carries the answer.
            buf.replace(bridge.cached_buffer.take());
        }
        if (failed_release) {
            PanicMessage message = std::move(*failed_release);
            failed_release.reset();
            resume_panic(std::move(message));
        }
        buf.clear();
        buf.write_u8(0);
        wire::write_optional_handle(buf, output);
    } catch (...) {
        // If the panic came from the expansion, the Bridge and its buffer are
        // gone: `buf` is the empty library buffer and grows through our reserve.
        PanicMessage message = failed_release ? std::move(*failed_release) : current_panic_message();
        buf.clear();
        buf.write_u8(1);
        wire::write_panic_message(buf, message);
    }
    Symbol::invalidate_all();
    return buf.take();
}

Buffer run(BridgeConfig config) noexcept {
    try {
        return run_client(config, expand_attribute);
    } catch (...) {
        std::abort();
    }
}

}  // namespace quarnel::host
