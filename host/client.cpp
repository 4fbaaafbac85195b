#include "host/client.h"

#include <cstdlib>
#include <exception>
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
    try {
        maybe_install_panic_hook(config.force_show_panics);
        Symbol::invalidate_all();

        Reader in(buf.bytes());
        ExpnGlobals globals = wire::read_globals(in);
        Handle attr = wire::read_handle(in);
        Handle item = wire::read_handle(in);

        Handle output = 0;
        {
            Bridge bridge{config.dispatch, OwnedBuffer(buf.take()), globals};
            state::set(&bridge, [&] { output = f(TokenStream(attr), TokenStream(item)).release(); });
            // The last reply the compiler sent (or the request itself) carries the answer.
            buf.replace(bridge.cached_buffer.take());
        }
        buf.clear();
        buf.write_u8(0);
        wire::write_optional_handle(buf, output);
    } catch (...) {
        // If the panic came from the expansion, the Bridge and its buffer are
        // gone: `buf` is the empty library buffer and grows through our reserve.
        PanicMessage message = current_panic_message();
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
