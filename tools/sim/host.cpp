/*
 * Plays the compiler for one attribute expansion, from fixture texts to a checked result.
 * Host::expand lays the two texts out as one virtual source, lexes both into streams held by a
 * Session, packs five handles into an input buffer and calls the run entry, which sends its
 * requests through the session's dispatch closure. The reply is then decoded into an outcome, and
 * whatever the session and the buffer accounting still hold is reported as errors. A Host carries
 * its span and stream numbering from one expansion to the next.
 */
#include "tools/sim/host.h"

#include <atomic>
#include <cstring>

#include "host/descriptor.h"
#include "tools/sim/buffers.h"
#include "tools/sim/lexer.h"
#include "tools/sim/session.h"
#include "tools/sim/unicode.h"

namespace quarnel::sim {
namespace {

// Process-wide rather than per Host, because the live set of buffers is process-wide too: two
// hosts sharing an id would be charged with each other's leaks and errors. Ids start at 1.
std::atomic<std::uint64_t> g_next_expansion{1};

// Writes little-endian whatever the machine's byte order: 0x01020304 becomes the bytes 04 03 02
// 01. The caller provides four writable bytes.
void put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// Like the other makers, it leaves `tag` unset, so `request` counts requests of every method.
// Chaining on() narrows that: Fault::fail(2, "x").on(Method::ts_clone) strikes the second
// ts_clone.
Fault Fault::fail(std::uint32_t request, std::string text) {
    Fault f;
    f.kind = Kind::FailText;
    f.request = request;
    f.text = std::move(text);
    return f;
}

Fault Fault::fail_no_text(std::uint32_t request) {
    Fault f;
    f.kind = Kind::FailNoText;
    f.request = request;
    return f;
}

Fault Fault::bad_byte(std::uint32_t request, Mark mark, std::uint8_t value) {
    Fault f;
    f.kind = Kind::BadByte;
    f.request = request;
    f.mark = mark;
    f.value = value;
    return f;
}

Fault Fault::zero_handle(std::uint32_t request, Mark mark) {
    Fault f;
    f.kind = Kind::ZeroHandle;
    f.request = request;
    f.mark = mark;
    return f;
}

Fault Fault::truncate(std::uint32_t request, std::optional<std::size_t> keep) {
    Fault f;
    f.kind = Kind::Truncate;
    f.request = request;
    f.keep = keep;
    return f;
}

Fault Fault::bad_utf8(std::uint32_t request) {
    Fault f;
    f.kind = Kind::BadUtf8;
    f.request = request;
    return f;
}

Host::Host(Options options) : options_(std::move(options)) {}

const abi::ProcMacroSlice* Host::library_decls() {
    // The simulator reads the table through its own records of the same bytes.
    return reinterpret_cast<const abi::ProcMacroSlice*>(&quarnel_proc_macro_decls);
}

// The checks run in dependency order: count and address before the first descriptor is read, and
// the kind before `at24`, a union that holds a Client only for Attr and Bang. A null `error` is
// allowed and just loses the reason.
abi::RunFn Host::find_attr(const abi::ProcMacroSlice& decls, std::string* error) {
    auto fail = [&](std::string why) -> abi::RunFn {
        if (error) *error = std::move(why);
        return nullptr;
    };
    if (decls.len != 1) return fail("descriptor table holds " + std::to_string(decls.len) + " entries, not 1");
    if (!decls.data) return fail("descriptor table has a null address");
    const abi::ProcMacro& d = decls.data[0];
    if (d.kind != abi::kAttr) return fail("descriptor kind is " + std::to_string(d.kind) + ", not Attr (1)");
    std::string_view name(d.name.data, d.name.len);
    if (name != "asm_cfg") return fail("descriptor is named \"" + std::string(name) + "\", not \"asm_cfg\"");
    const abi::Client& c = d.at24.client;
    if (!c.run) return fail("descriptor's client has no run entry");
    if (!c.handle_counters) return fail("descriptor's client has no handle counters");
    if (d.derive_client.handle_counters || d.derive_client.run)
        return fail("descriptor bytes 40..56 are not zero for an Attr");
    return c.run;
}

// When the descriptor is refused nothing runs: the outcome stays NotRun, `source` stays empty and
// the reason is the only error.
Expansion Host::expand(std::string_view attr, std::string_view item) {
    std::string why;
    abi::RunFn run = find_attr(*library_decls(), &why);
    if (!run) {
        Expansion e;
        e.errors.push_back("library descriptor: " + why);
        return e;
    }
    return expand(attr, item, run);
}

Expansion Host::expand(std::string_view attr, std::string_view item, abi::RunFn run) {
    const std::uint64_t id = g_next_expansion++;
    Expansion e;
    e.source = "#[asm_cfg(" + std::string(attr) + ")]\n" + std::string(item);
    // Both offsets follow from the text built above: `#[asm_cfg(` is 10 bytes and `)]` plus the
    // newline are 3. For "unix" the item starts at 10 + 4 + 3 = 17, and attr_end is 16, just
    // before the newline, so call_site covers 0..16.
    e.attr_offset = 10;
    e.item_offset = static_cast<std::uint32_t>(10 + attr.size() + 3);

    Session s(id, options_, next_stream_, next_span_);
    SpanTable& spans = s.spans();
    const auto attr_end = static_cast<std::uint32_t>(e.item_offset - 1);
    s.call_site = spans.add({SpanInfo::Kind::CallSite, 0, attr_end});
    s.def_site = spans.add({SpanInfo::Kind::DefSite, 0, 0});
    s.mixed_site = spans.add({SpanInfo::Kind::MixedSite, 0, attr_end});
    e.call_site = s.call_site;
    e.def_site = s.def_site;
    e.mixed_site = s.mixed_site;

    // The compiler only ever has UTF-8 source; other bytes would reach the
    // library as texts it must refuse, after the simulator had already made
    // handles for the rest of the reply.
    const std::pair<std::string_view, const char*> parts[] = {{attr, "argument"}, {item, "item"}};
    for (const auto& [text, name] : parts) {
        if (!unicode::valid_utf8(text)) {
            e.errors.push_back(std::string("fixture is not valid UTF-8: the ") + name + " text");
            // The table belongs to the session, which dies on return, so each exit copies it out;
            // without the copy the handles in the result could not be looked up.
            e.spans = spans;
            return e;
        }
    }
    LexResult a = lex(attr, spans, LexOptions::fixture(e.attr_offset));
    LexResult i = lex(item, spans, LexOptions::fixture(e.item_offset));
    next_span_ = spans.next() + 1000;  // nested expansions number their spans beyond ours
    if (!a.ok || !i.ok) {
        // If both texts fail, only the argument's error is shown. The outcome stays NotRun, since
        // the library has not been called yet.
        e.errors.push_back("fixture does not lex: " + (a.ok ? i.error : a.error));
        e.spans = spans;
        return e;
    }
    const Handle attr_h = s.new_stream(std::move(a.trees));
    const Handle item_h = s.new_stream(std::move(i.trees));

    std::uint8_t input[20];
    const Handle fields[5] = {s.def_site, s.call_site, s.mixed_site, attr_h, item_h};
    for (int k = 0; k < 5; ++k) put_u32(input + 4 * k, fields[k]);
    std::size_t len = 20;
    const InputFault& fault = options_.input;
    // A broken input ends the expansion while the library decodes it, before
    // its Bridge exists: it can release neither stream, so neither counts.
    bool broken = false;
    if (fault.zero_field && *fault.zero_field >= 0 && *fault.zero_field < 5) {
        put_u32(input + 4 * *fault.zero_field, 0);
        broken = true;
    }
    // A shortened input ends inside or between fields: with len 12 the three span handles arrive
    // and both stream handles are missing. Lengths of 20 or more are ignored, so the buffer never
    // claims bytes that `input` lacks.
    if (fault.len && *fault.len < 20) {
        len = *fault.len;
        broken = true;
    }
    if (broken) {
        s.forget(attr_h);
        s.forget(item_h);
    }
    // The capacity is never below the length: a setting of 8 still gives 20. A shortened input
    // gets a capacity equal to its length instead.
    std::size_t cap = std::max(options_.input_capacity, len);
    if (fault.len && *fault.len < 20) cap = len;
    abi::Buffer in = buffers::make_from(id, input, len, cap);

    abi::BridgeConfig config{};
    config.input = in;
    config.dispatch = s.closure();
    config.force_show_panics = options_.force_show_panics ? 1 : 0;

    abi::Buffer reply;
    {
        // Errors seen during the call are charged to this id. The inner block ends that as soon as
        // the run entry returns, which gives an enclosing expansion its place back.
        buffers::ActiveOwner active(id);
        reply = run(config);
    }

    e.reply_in_library_buffer = !buffers::is_ours(reply);
    // Nothing in the reply is read until its callbacks and fields have passed this check. A reply
    // that fails is neither decoded nor dropped, because its own fields are what is in doubt.
    if (buffers::check_incoming(reply, id, "expansion reply")) {
        Reader r(reply.data, reply.len);
        try {
            std::uint8_t status = r.u8("reply status");
            if (status == 0) {
                if (r.present("returned stream")) {
                    Handle h = r.handle("returned stream");
                    if (s.take(h, &e.output)) {
                        flatten_rebuilt(e.output);
                        e.outcome = Expansion::Outcome::Stream;
                    } else {
                        e.outcome = Expansion::Outcome::BadReply;
                        e.errors.push_back("reply returns the unknown stream handle " + std::to_string(h));
                    }
                } else {
                    e.outcome = Expansion::Outcome::Empty;
                }
            } else if (status == 1) {
                if (r.present("panic message")) {
                    e.panic = r.text("panic message");
                    e.outcome = Expansion::Outcome::Panic;
                } else {
                    e.outcome = Expansion::Outcome::PanicUnknown;
                }
            } else {
                throw BadRequest("status byte " + std::to_string(status));
            }
            // Extra bytes add an error but leave the outcome decoded above as it is.
            if (r.remaining())
                e.errors.push_back("reply has " + std::to_string(r.remaining()) + " trailing bytes");
        } catch (const BadRequest& bad) {
            e.outcome = Expansion::Outcome::BadReply;
            e.errors.push_back(std::string("reply is malformed: ") + bad.what());
        }
        // Runs after the try block so that a malformed reply is released as well, and only once
        // the output and the panic text are held by `e`. It must also come before the leak sweep,
        // which would otherwise count a simulator buffer used for the reply.
        reply.drop(reply);
    } else {
        e.outcome = Expansion::Outcome::BadReply;
    }

    for (auto& m : s.errors) e.errors.push_back(std::move(m));
    for (const auto& [h, stream] : s.streams())
        e.errors.push_back("leak: stream handle " + std::to_string(h) + " (" + std::to_string(stream.trees->size()) +
                           " trees) was neither returned nor dropped");
    for (auto& m : buffers::take_errors(id)) e.errors.push_back(std::move(m));
    // Comes last of the buffer checks because the sweep also frees what it finds, so every
    // legitimate release has to be over by now.
    for (auto& m : buffers::sweep_leaks(id)) e.errors.push_back("leak: " + m);

    e.requests = std::move(s.log);
    e.counts = s.counts;
    e.spans = spans;
    return e;
}

}  // namespace quarnel::sim
