// The C entry of the portable path: one expansion, the engine's own run
// entry against the local host.
#include <utility>

#include "host/buffer.h"
#include "host/client.h"
#include "host/panic.h"
#include "host/wire.h"
#include "portable/local_host.h"
#include "portable/records.h"

namespace quarnel::portable {
namespace {

void give_message(const quarnel_rust_side& rust, quarnel_outcome* out, const host::PanicMessage& message) {
    if (message.kind == host::PanicMessage::Kind::Unknown) {
        out->status = QUARNEL_FAILED_UNKNOWN;
        return;
    }
    std::string_view text = message.text();
    rust.message(rust.ctx, quarnel_text{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    out->status = QUARNEL_FAILED;
}

void expand(const quarnel_rust_side& rust, const quarnel_expansion& input, quarnel_outcome* out) {
    LocalHost local(rust);
    host::Handle attr = local.adopt(input.attr);
    host::Handle item = local.adopt(input.item);
    local.set_call_site(input.call_site);

    // The run entry's request, as the compiler writes it: the three spans
    // and the two input streams.
    host::OwnedBuffer request;
    for (std::uint32_t v : {input.def_site, input.call_site, input.mixed_site, attr, item}) request.write_u32(v);
    host::BridgeConfig config{request.take(), local.closure(), false};
    host::OwnedBuffer reply(host::run(config));

    host::Reader in(reply.bytes());
    if (in.read_u8() == 0) {
        out->status = QUARNEL_EXPANDED;
        if (auto h = host::wire::read_optional_handle(in)) out->output = local.hand_over(*h);
        return;
    }
    give_message(rust, out, host::wire::read_panic_message(in));
}

}  // namespace
}  // namespace quarnel::portable

extern "C" void quarnel_portable_expand(const quarnel_rust_side* rust, const quarnel_expansion* input,
                                        quarnel_outcome* out) {
    *out = quarnel_outcome{QUARNEL_FAILED_UNKNOWN, {0, 0}};
    try {
        quarnel::portable::expand(*rust, *input, out);
    } catch (quarnel::host::Panic& p) {
        // The reply itself did not decode: the engine's fault, reported as its panic.
        *out = quarnel_outcome{QUARNEL_FAILED_UNKNOWN, {0, 0}};
        try {
            quarnel::portable::give_message(*rust, out, p.message);
        } catch (...) {
        }
    } catch (...) {
        *out = quarnel_outcome{QUARNEL_FAILED_UNKNOWN, {0, 0}};
    }
}
