/*
 * Answers the engine's bridge requests by calling the Rust side's function table and encoding what
 * comes back into the same buffer. A request enters through dispatch, which turns exceptions into
 * failure replies; serve decodes the tag, gives up or looks up stream handles, calls the Rust
 * side, checks its status and only then writes the reply. Stream handles live in two tables,
 * handle_slot_ (handle to slot) and live_ (handles per slot), which must change together. Token
 * trees cross as flat records: write_trees checks and encodes those coming in, read_trees builds
 * those going out in scratch storage that records() exposes.
 */
#include "portable/local_host.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

#include "host/messages.h"
#include "host/methods.h"
#include "host/panic.h"
#include "host/wire.h"
#include "portable/literal_text.h"

namespace quarnel::portable {

using host::ApiTag;
using host::Handle;
using host::OwnedBuffer;
using host::PanicMessage;
using host::Reader;

namespace {

// The compiler's answer to a handle it does not hold.
constexpr const char* kUseAfterFree = "use-after-free in `proc_macro` handle";
// A record of the Rust side that breaks the rules of records.h.
constexpr const char* kBadRecord = "quarnel: the portable bridge received a malformed token record";

// The numbers are wire values, read and written as raw bytes. The fixed underlying type makes a
// cast from any byte well defined, so unknown kinds reach the default branches of the switches and
// fail there.
enum class TreeKind : std::uint8_t { Group = 0, Punct = 1, Ident = 2, Literal = 3 };

// Keeps only the pointer, so the argument must be a text with static lifetime. The exception
// becomes a failure reply when dispatch is on the stack.
[[noreturn]] void fail(const char* static_text) {
    PanicMessage m;
    m.kind = PanicMessage::Kind::StaticStr;
    m.static_text = static_text;
    host::resume_panic(std::move(m));
}

// Borrows the Rust side's bytes, so the view must be used before the next call into it. With
// length zero the pointer is not looked at, as serve's text starts out null.
std::string_view view(const quarnel_text& t) {
    if (t.len == 0) return {};
    return {reinterpret_cast<const char*>(t.data), t.len};
}

// Copies nothing: the Rust side sees the bytes of `s` itself, so `s` must stay intact for the
// length of the call.
quarnel_text text_of(std::string_view s) {
    return quarnel_text{reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The text of a record, checked against the texts it points into.
std::string_view record_text(const quarnel_tree& t, const quarnel_trees& all) {
    // Widening before the addition keeps the sum from wrapping: offset 4294967295 with length 2
    // gives 4294967297 and fails, where 32-bit arithmetic would give 1 and pass.
    if (std::uint64_t{t.text} + t.text_len > all.text_len) fail(kBadRecord);
    if (t.text_len == 0) return {};
    return {reinterpret_cast<const char*>(all.text) + t.text, t.text_len};
}

// Span handles are non-zero, so a zero here is a field nobody filled in, not a span.
Handle checked_span(std::uint32_t span) {
    if (span == 0) fail(kBadRecord);
    return span;
}

// The set that `proc_macro` accepts for a Punct. The apostrophe belongs to it because a lifetime
// arrives as a joint `'` followed by an identifier; quotes, brackets and the underscore do not.
bool is_punct_char(std::uint8_t c) {
    static constexpr std::string_view allowed = "!#$%&'*+,-./:;<=>?@^|~";
    return c != 0 && allowed.find(static_cast<char>(c)) != std::string_view::npos;
}

// Erases the request along with anything half written, then marks success with 0. Whatever is
// still needed from the request must have been read or copied by now.
void reply_ok(OwnedBuffer& buf) {
    buf.clear();
    buf.write_u8(0);
}

// A text the compiler does not take: the request succeeds with the error
// value (1, then the error text where the method carries one). False for
// any other status.
bool reply_refused(OwnedBuffer& buf, std::uint32_t status, const quarnel_text& error, bool with_text) {
    // Must be asked before check(), which treats REFUSED as a malformed answer. The buffer is
    // untouched when this returns false.
    if (status != QUARNEL_REFUSED) return false;
    reply_ok(buf);
    buf.write_u8(1);
    if (with_text) buf.write_text(view(error));
    return true;
}

}  // namespace

// Runs outside dispatch, so a slot out of order throws straight to the caller.
Handle LocalHost::adopt(std::uint32_t slot) { return new_handle(slot); }

Handle LocalHost::new_handle(std::uint32_t slot) {
    // The Rust side numbers its slots in the order it makes them.
    if (slot != live_.size() + 1) fail(kBadRecord);
    // The new entry starts at zero and another_handle raises it to one. With two slots known, only
    // slot 3 is accepted next.
    live_.push_back(0);
    return another_handle(slot);
}

Handle LocalHost::another_handle(std::uint32_t slot) {
    // Handles are positions in handle_slot_ plus one and are not reused, so a stale handle stays
    // recognisable. The limit is tested first so that the cast below cannot truncate.
    if (handle_slot_.size() >= std::numeric_limits<Handle>::max()) fail(host::messages::capacity_overflow);
    ++live_[slot - 1];
    handle_slot_.push_back(slot);
    return static_cast<Handle>(handle_slot_.size());
}

std::uint32_t LocalHost::slot_of(Handle h) const {
    // The zero test has to come first, since `h - 1` would wrap around for it.
    if (h == 0 || h > handle_slot_.size() || handle_slot_[h - 1] == 0) fail(kUseAfterFree);
    return handle_slot_[h - 1];
}

// slot_of throws before anything changes. If slot 3 has two handles, giving up the first yields
// {3, 0} and the second {3, 1}; only the latter lets the Rust side move the stream.
quarnel_stream_ref LocalHost::hand_over(Handle h) {
    std::uint32_t slot = slot_of(h);
    handle_slot_[h - 1] = 0;
    return quarnel_stream_ref{slot, static_cast<std::uint8_t>(--live_[slot - 1] == 0 ? 1 : 0)};
}

// The message is copied into the panic because the Rust side's text lasts only until the next
// call. For PANICKED_UNKNOWN the message stays as constructed, there being no text to carry.
void LocalHost::check(std::uint32_t status, const quarnel_text& text) const {
    if (status == QUARNEL_OK) return;
    PanicMessage m;
    if (status == QUARNEL_PANICKED) {
        m.kind = PanicMessage::Kind::String;
        m.owned = std::string(view(text));
    } else if (status != QUARNEL_PANICKED_UNKNOWN) {
        // REFUSED where nothing can be refused, or no status at all.
        fail(kBadRecord);
    }
    host::resume_panic(std::move(m));
}

host::Buffer LocalHost::dispatch_thunk(void* env, host::Buffer request) {
    // `env` is the `this` that closure() stored, so the host must outlive the closure and stay at
    // its address.
    return static_cast<LocalHost*>(env)->dispatch(request);
}

host::Buffer LocalHost::dispatch(host::Buffer request) noexcept {
    OwnedBuffer buf(request);
    try {
        try {
            serve(buf);
        } catch (host::Panic& p) {
            // serve may have failed halfway through a reply, so the partial bytes go first. The
            // leading 1 marks failure where reply_ok writes 0.
            buf.clear();
            buf.write_u8(1);
            host::wire::write_panic_message(buf, p.message);
        } catch (...) {
            // Reached by exceptions that are not panics, such as std::bad_alloc from a growing
            // vector; the reply is two fixed bytes without a message.
            buf.clear();
            buf.write_u8(1);
            buf.write_u8(1);
        }
    } catch (...) {
        // Not even a failure could be written: there is no memory left.
        std::abort();
    }
    return buf.take();
}

void LocalHost::serve(OwnedBuffer& buf) {
    host::check_compiler_buffer(buf.raw());
    // The reader works on the storage the reply is later written to. Each case therefore finishes
    // reading before it calls reply_ok.
    Reader in(buf.bytes());
    quarnel_text text{};
    const auto tag = static_cast<ApiTag>(in.read_u8());
    switch (tag) {
        case ApiTag::ts_drop: {
            quarnel_stream_ref r = hand_over(host::wire::read_handle(in));
            // While a clone still names the slot, dropping a handle is pure bookkeeping and the
            // Rust side is not called.
            if (r.take) check(rust_.release(rust_.ctx, r.slot, &text), text);
            reply_ok(buf);
            return;
        }
        case ApiTag::ts_clone: {
            // slot_of rejects a handle already given up, so a clone cannot revive a released slot.
            Handle copy = another_handle(slot_of(host::wire::read_handle(in)));
            reply_ok(buf);
            host::wire::write_handle(buf, copy);
            return;
        }
        case ApiTag::ts_into_trees: {
            quarnel_stream_ref r = hand_over(host::wire::read_handle(in));
            quarnel_trees trees{};
            check(rust_.read(rust_.ctx, r, &trees, &text), text);
            reply_ok(buf);
            write_trees(buf, trees);
            return;
        }
        case ApiTag::ts_concat_trees:
        case ApiTag::ts_from_token_tree: {
            quarnel_stream_ref base{0, 0};
            std::uint64_t count = 1;
            // Only ts_concat_trees sends a base and a count; ts_from_token_tree carries a single
            // bare tree, hence the defaults of no base and one.
            if (tag == ApiTag::ts_concat_trees) {
                if (auto h = host::wire::read_optional_handle(in)) base = hand_over(*h);
                count = in.read_len();
            }
            read_trees(in, count);
            // Taken after read_trees has finished, because growing the vectors would leave these
            // pointers dangling.
            quarnel_trees all = records();
            std::uint32_t slot = 0;
            check(rust_.build(rust_.ctx, base, &all, &slot, &text), text);
            Handle made = new_handle(slot);
            reply_ok(buf);
            host::wire::write_handle(buf, made);
            return;
        }
        case ApiTag::ts_concat_streams: {
            quarnel_stream_ref base{0, 0};
            if (auto h = host::wire::read_optional_handle(in)) base = hand_over(*h);
            std::uint64_t count = in.read_len();
            streams_.clear();
            // Caps the reservation by the bytes left: a count of 1000000 with 40 bytes remaining
            // reserves room for 10.
            streams_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, in.remaining() / 4)));
            // Order decides who may move: when two clones of one slot are listed and no other
            // handle exists, the first entry has take 0 and the last has 1.
            for (std::uint64_t i = 0; i < count; ++i) streams_.push_back(hand_over(host::wire::read_handle(in)));
            std::uint32_t slot = 0;
            check(rust_.join(rust_.ctx, base, streams_.data(), streams_.size(), &slot, &text), text);
            Handle made = new_handle(slot);
            reply_ok(buf);
            host::wire::write_handle(buf, made);
            return;
        }
        case ApiTag::ts_from_str: {
            std::string_view source = in.read_text();
            std::uint32_t slot = 0;
            std::uint32_t status = rust_.parse(rust_.ctx, text_of(source), &slot, &text);
            if (reply_refused(buf, status, text, true)) return;
            check(status, text);
            Handle made = new_handle(slot);
            reply_ok(buf);
            buf.write_u8(0);
            host::wire::write_handle(buf, made);
            return;
        }
        case ApiTag::ts_to_string: {
            // Printing only looks the slot up, so the handle stays live.
            std::uint32_t slot = slot_of(host::wire::read_handle(in));
            check(rust_.print(rust_.ctx, slot, &text), text);
            reply_ok(buf);
            buf.write_text(view(text));
            return;
        }
        case ApiTag::literal_from_str: {
            std::string_view source = in.read_text();
            std::uint32_t status = rust_.literal(rust_.ctx, text_of(source), &text);
            if (reply_refused(buf, status, text, true)) return;
            check(status, text);
            // The parts are views into the Rust side's text, not the request, so they survive the
            // clearing of the buffer. No further call may come before they are written.
            LiteralParts lit = split_literal(view(text));
            reply_ok(buf);
            buf.write_u8(0);
            host::wire::write_lit_kind(buf, lit.kind, lit.hashes);
            buf.write_text(lit.symbol);
            // Here 1 stands for no suffix and 0 announces one: `1u8` sends 0 and then `u8`, while
            // a plain `1` sends just 1.
            if (lit.suffix.empty()) {
                buf.write_u8(1);
            } else {
                buf.write_u8(0);
                buf.write_text(lit.suffix);
            }
            // The compiler gives a literal made from text the call site.
            host::wire::write_handle(buf, checked_span(call_site_));
            return;
        }
        case ApiTag::span_debug: {
            // A span is read like a handle but is not looked up in handle_slot_, which knows
            // streams only.
            std::uint32_t span = host::wire::read_handle(in);
            check(rust_.debug_span(rust_.ctx, span, &text), text);
            reply_ok(buf);
            buf.write_text(view(text));
            return;
        }
        case ApiTag::symbol_normalize_and_validate_ident: {
            std::string_view ident = in.read_text();
            std::uint32_t status = rust_.ident(rust_.ctx, text_of(ident), &text);
            if (reply_refused(buf, status, text, false)) return;
            check(status, text);
            reply_ok(buf);
            buf.write_u8(0);
            buf.write_text(view(text));
            return;
        }
    }
    // A method the library never sends.
    fail(host::messages::unreachable);
}

// Registers group streams as it goes, so their slot numbers must rise in record order: after two
// known slots, groups with streams 3 then 4 pass, 4 then 3 fail. A failure midway leaves partial
// output, which dispatch clears.
void LocalHost::write_trees(OwnedBuffer& out, const quarnel_trees& all) {
    if (all.count != 0 && all.trees == nullptr) fail(kBadRecord);
    if (all.text_len != 0 && all.text == nullptr) fail(kBadRecord);
    out.write_len(all.count);
    for (std::size_t i = 0; i < all.count; ++i) {
        const quarnel_tree& t = all.trees[i];
        if (t.flag > 1) fail(kBadRecord);
        switch (static_cast<TreeKind>(t.kind)) {
            case TreeKind::Group: {
                if (t.detail > static_cast<std::uint8_t>(host::Delimiter::None)) fail(kBadRecord);
                host::DelimSpan spans{{checked_span(t.open)}, {checked_span(t.close)}, {checked_span(t.span)}};
                // Zero stays zero, meaning no stream; passing it to new_handle would fail.
                Handle stream = t.stream == 0 ? 0 : new_handle(t.stream);
                host::wire::write_group(out, static_cast<host::Delimiter>(t.detail), stream, spans);
                break;
            }
            case TreeKind::Punct:
                if (!is_punct_char(t.detail)) fail(kBadRecord);
                host::wire::write_punct(out, static_cast<char>(t.detail), t.flag != 0, {checked_span(t.span)});
                break;
            case TreeKind::Ident:
                host::wire::write_ident(out, record_text(t, all), t.flag != 0, {checked_span(t.span)});
                break;
            case TreeKind::Literal: {
                LiteralParts lit = split_literal(record_text(t, all));
                std::optional<std::string_view> suffix;
                if (!lit.suffix.empty()) suffix = lit.suffix;
                host::wire::write_literal_tree(out, lit.kind, lit.hashes, lit.symbol, suffix, {checked_span(t.span)});
                break;
            }
            default: fail(kBadRecord);
        }
    }
}

void LocalHost::read_trees(Reader& in, std::uint64_t count) {
    trees_.clear();
    texts_.clear();
    // No more than the remaining bytes can hold: a count that lies runs out
    // of bytes instead of memory.
    constexpr std::size_t min_tree_bytes = 7;
    trees_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, in.remaining() / min_tree_bytes)));
    // Stores offsets, not pointers, because texts_ may move as it grows. With `foo` already
    // stored, appending `1u8` gives text 3 and text_len 3. The size is tested before the casts
    // since the record's fields have 32 bits.
    auto add_text = [&](quarnel_tree& t, auto&& append) {
        std::size_t from = texts_.size();
        append();
        if (texts_.size() > std::numeric_limits<std::uint32_t>::max()) fail(host::messages::capacity_overflow);
        t.text = static_cast<std::uint32_t>(from);
        t.text_len = static_cast<std::uint32_t>(texts_.size() - from);
    };
    for (std::uint64_t i = 0; i < count; ++i) {
        // Zeroed, so fields a kind does not use stay 0; a group without a stream keeps slot 0 and
        // flag 0.
        quarnel_tree t{};
        t.kind = in.read_u8();
        switch (static_cast<TreeKind>(t.kind)) {
            case TreeKind::Group: {
                t.detail = in.read_u8();
                // Bad bytes from the engine fail as unreachable; kBadRecord is kept for the Rust
                // side's answers.
                if (t.detail > static_cast<std::uint8_t>(host::Delimiter::None)) fail(host::messages::unreachable);
                if (auto h = host::wire::read_optional_handle(in)) {
                    quarnel_stream_ref r = hand_over(*h);
                    t.stream = r.slot;
                    t.flag = r.take;
                }
                t.open = host::wire::read_handle(in);
                t.close = host::wire::read_handle(in);
                t.span = host::wire::read_handle(in);
                break;
            }
            case TreeKind::Punct:
                t.detail = in.read_u8();
                t.flag = in.read_bool() ? 1 : 0;
                t.span = host::wire::read_handle(in);
                break;
            case TreeKind::Ident: {
                std::string_view name = in.read_text();
                add_text(t, [&] { texts_ += name; });
                t.flag = in.read_bool() ? 1 : 0;
                t.span = host::wire::read_handle(in);
                break;
            }
            case TreeKind::Literal: {
                std::uint8_t kind = in.read_u8();
                if (kind > static_cast<std::uint8_t>(host::LitKind::ErrWithGuar)) fail(host::messages::unreachable);
                auto lit_kind = static_cast<host::LitKind>(kind);
                // The count of marks is on the wire for raw kinds only. Reading it for another
                // kind would swallow the first byte of the symbol and shift everything after it.
                std::uint8_t hashes = host::wire::detail::is_raw_kind(lit_kind) ? in.read_u8() : 0;
                std::string_view symbol = in.read_text();
                std::string_view suffix;
                if (host::wire::read_present(in)) suffix = in.read_text();
                // Rebuilds the source form that split_literal takes apart, since a record holds a
                // literal as one text.
                add_text(t, [&] { host::append_literal_text(texts_, lit_kind, hashes, symbol, suffix); });
                t.span = host::wire::read_handle(in);
                break;
            }
            default: fail(host::messages::unreachable);
        }
        trees_.push_back(t);
    }
}

// Borrows trees_ and texts_; the result is valid until the next read_trees clears them.
quarnel_trees LocalHost::records() const {
    return quarnel_trees{trees_.data(), trees_.size(), reinterpret_cast<const std::uint8_t*>(texts_.data()),
                         texts_.size()};
}

}  // namespace quarnel::portable
