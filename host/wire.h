// Encoding and decoding of the values that cross the bridge.
//
// Writers append to an OwnedBuffer; readers consume from a Reader. Integers
// are little-endian on every host; a length or a count is a word wide
// (kLenBytes); an optional value is 0 then the value, or 1 when absent.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "host/bridge.h"
#include "host/buffer.h"
#include "host/check.h"
#include "host/interner.h"
#include "host/messages.h"
#include "host/panic.h"
#include "host/token_objects.h"

namespace quarnel::host::wire {

inline void write_handle(OwnedBuffer& out, Handle h) {
    // Handles are never 0: a 0 here is a stream given away or released twice.
    QUARNEL_DCHECK(h != 0);
    out.write_u32(h);
}
// 0 = absent.
inline void write_optional_handle(OwnedBuffer& out, Handle h) {
    if (h == 0) {
        out.write_u8(1);
        return;
    }
    std::uint8_t* d = out.extend(5);
    d[0] = 0;
    OwnedBuffer::store_u32(d + 1, h);
}
void write_symbol(OwnedBuffer& out, Symbol sym);
void write_lit_kind(OwnedBuffer& out, LitKind kind, std::uint8_t n_hashes);
// A tree with its kind byte. Reads the tree only: handing over its group
// stream is the caller's part, once the whole request is written.
void write_tree(OwnedBuffer& out, const TokenTree& tree);
// The fields of a literal without the kind byte of a tree.
void write_literal(OwnedBuffer& out, const Literal& lit);
void write_panic_message(OwnedBuffer& out, const PanicMessage& message);

// A non-zero handle.
inline Handle read_handle(Reader& in) {
    Handle h = in.read_u32();
    if (h == 0) panic(messages::unwrap_none);
    return h;
}
// The tag of an optional value or a result: 0 present / success, 1 absent / failure.
inline bool read_present(Reader& in) {
    std::uint8_t tag = in.read_u8();
    if (tag > 1) panic(messages::unreachable);
    return tag == 0;
}
inline std::optional<Handle> read_optional_handle(Reader& in) {
    if (!read_present(in)) return std::nullopt;
    return read_handle(in);
}
inline Span read_span(Reader& in) { return Span{read_handle(in)}; }
// Interns the text.
Symbol read_symbol(Reader& in);
ExpnGlobals read_globals(Reader& in);
Literal read_literal(Reader& in);
// The same, interning in `symbols`: this thread's table, looked up once by
// a caller that reads many.
Literal read_literal(Reader& in, Interner& symbols);

namespace detail {
// The fewest bytes a tree can take on the wire (a Punct: kind, ch, joint, span).
inline constexpr std::size_t min_tree_bytes = 7;
enum class TreeKind : std::uint8_t { Group = 0, Punct = 1, Ident = 2, Literal = 3 };
inline bool is_raw_kind(LitKind k) {
    return k == LitKind::StrRaw || k == LitKind::ByteStrRaw || k == LitKind::CStrRaw;
}
// Runs read(Reader&) over the `n` bytes of a value's fixed-size fields: as
// one range check and a reader of just those bytes when they are there,
// else over `in` field by field, so that a short reply fails at the field
// and with the message it would fail with read by read.
template <class Read>
void read_fixed(Reader& in, std::size_t n, Read&& read) {
    if (in.remaining() < n) return read(in);
    Reader fields(in.read_bytes(n));
    read(fields);
    QUARNEL_DCHECK(fields.remaining() == 0);
}
}  // namespace detail

// Single trees in wire form, kind byte first, for a builder that encodes
// trees as it makes them (write_tree is these over a TokenTree). A group's
// stream handle is written only: handing it over is the caller's part.
inline void write_punct(OwnedBuffer& out, char ch, bool joint, Span span) {
    QUARNEL_DCHECK(span.handle != 0);
    std::uint8_t* d = out.extend(7);
    d[0] = static_cast<std::uint8_t>(detail::TreeKind::Punct);
    d[1] = static_cast<std::uint8_t>(ch);
    d[2] = joint ? 1 : 0;
    OwnedBuffer::store_u32(d + 3, span.handle);
}
inline void write_ident(OwnedBuffer& out, std::string_view text, bool raw, Span span) {
    QUARNEL_DCHECK(span.handle != 0);
    std::uint8_t* d = out.extend(1 + kLenBytes + text.size() + 1 + 4);
    d[0] = static_cast<std::uint8_t>(detail::TreeKind::Ident);
    OwnedBuffer::store_len(d + 1, text.size());
    copy_short(d + 1 + kLenBytes, text.data(), text.size());
    d += 1 + kLenBytes + text.size();
    d[0] = raw ? 1 : 0;
    OwnedBuffer::store_u32(d + 1, span.handle);
}
void write_literal_tree(OwnedBuffer& out, LitKind kind, std::uint8_t n_hashes, std::string_view symbol,
                        std::optional<std::string_view> suffix, Span span);
// A group; stream 0 is none.
inline void write_group(OwnedBuffer& out, Delimiter d, Handle stream, const DelimSpan& spans) {
    QUARNEL_DCHECK(spans.open.handle != 0 && spans.close.handle != 0 && spans.entire.handle != 0);
    std::uint8_t* p = out.extend(stream == 0 ? 15 : 19);
    p[0] = static_cast<std::uint8_t>(detail::TreeKind::Group);
    p[1] = static_cast<std::uint8_t>(d);
    if (stream == 0) {
        p[2] = 1;
        p += 3;
    } else {
        p[2] = 0;
        OwnedBuffer::store_u32(p + 3, stream);
        p += 7;
    }
    OwnedBuffer::store_u32(p, spans.open.handle);
    OwnedBuffer::store_u32(p + 4, spans.close.handle);
    OwnedBuffer::store_u32(p + 8, spans.entire.handle);
}

// A list of trees, decoded one by one into `out`, which provides
//   reserve(n)                        about n trees follow (no more than the
//                                     remaining bytes can hold)
//   group(delimiter, stream)          a group; its stream handle (0: none) is
//                                     out's own from here on, also when the
//                                     spans after it turn out bad
//   group_spans(open, close, entire)  that group's spans
//   punct(ch, joint, span)
//   ident(symbols, text, is_raw, span) an identifier, its text (valid while
//                                     the reply is held) to be interned in
//                                     `symbols` as out needs it
//   literal(lit)
// A caller that keeps trees its own way (the token forest) reads them
// straight from the reply, without a vector of TokenTree in between. What
// was handed over before a failure stays with `out`, so that its streams
// are released by their owner (outside the request). When the symbol ids run
// out, every tree is read first (the texts without an id get one that names
// nothing) and the overflow is raised after the last.
template <class Out>
void read_trees(Reader& in, Out& out);
// The same into a vector of TokenTree, appended.
void read_trees(Reader& in, std::vector<TokenTree>& out);
PanicMessage read_panic_message(Reader& in);

template <class Out>
void read_trees(Reader& in, Out& out) {
    const std::size_t count = in.read_len();
    if (count > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(TokenTree))
        panic(messages::capacity_overflow);
    // No more than the remaining bytes can hold: a count that lies then runs
    // out of bytes instead of memory.
    out.reserve(std::min(count, in.remaining() / detail::min_tree_bytes));
    // Looked up once: the symbol table is per thread.
    Interner& symbols = interner();
    // Symbol ids that run out mid-list are raised at its end, once every
    // group stream of the list has been handed to `out`.
    Interner::DeferOverflow overflow(symbols);
    for (std::size_t i = 0; i < count; ++i) {
        switch (in.read_u8()) {
            case static_cast<std::uint8_t>(detail::TreeKind::Group): {
                Delimiter delimiter = Delimiter::None;
                bool has_stream = false;
                detail::read_fixed(in, 2, [&](Reader& f) {
                    std::uint8_t d = f.read_u8();
                    if (d > static_cast<std::uint8_t>(Delimiter::None)) panic(messages::unreachable);
                    delimiter = static_cast<Delimiter>(d);
                    has_stream = read_present(f);
                });
                out.group(delimiter, has_stream ? read_handle(in) : Handle{0});
                Span open, close, entire;
                detail::read_fixed(in, 12, [&](Reader& f) {
                    open = read_span(f);
                    close = read_span(f);
                    entire = read_span(f);
                });
                out.group_spans(open, close, entire);
                break;
            }
            case static_cast<std::uint8_t>(detail::TreeKind::Punct): {
                char ch = 0;
                bool joint = false;
                Span span;
                detail::read_fixed(in, 6, [&](Reader& f) {
                    ch = static_cast<char>(f.read_u8());
                    joint = f.read_bool();
                    span = read_span(f);
                });
                out.punct(ch, joint, span);
                break;
            }
            case static_cast<std::uint8_t>(detail::TreeKind::Ident): {
                std::string_view text = in.read_text();
                bool raw = false;
                Span span;
                detail::read_fixed(in, 5, [&](Reader& f) {
                    raw = f.read_bool();
                    span = read_span(f);
                });
                out.ident(symbols, text, raw, span);
                break;
            }
            case static_cast<std::uint8_t>(detail::TreeKind::Literal): out.literal(read_literal(in, symbols)); break;
            default: panic(messages::unreachable);
        }
    }
    overflow.raise();
}

}  // namespace quarnel::host::wire
