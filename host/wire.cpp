#include "host/wire.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "host/check.h"
#include "host/interner.h"
#include "host/messages.h"

namespace quarnel::host::wire {

namespace {
enum class TreeKind : std::uint8_t { Group = 0, Punct = 1, Ident = 2, Literal = 3 };

bool is_raw_kind(LitKind k) { return k == LitKind::StrRaw || k == LitKind::ByteStrRaw || k == LitKind::CStrRaw; }

// The fewest bytes a tree can take on the wire (a Punct: kind, ch, joint, span).
constexpr std::size_t min_tree_bytes = 7;
}  // namespace

void write_handle(OwnedBuffer& out, Handle h) {
    // Handles are never 0: a 0 here is a stream given away or released twice.
    QUARNEL_DCHECK(h != 0);
    out.write_u32(h);
}

void write_optional_handle(OwnedBuffer& out, Handle h) {
    if (h == 0) {
        out.write_u8(1);
        return;
    }
    out.write_u8(0);
    out.write_u32(h);
}

void write_symbol(OwnedBuffer& out, Symbol sym) { out.write_text(interner().get(sym)); }

void write_lit_kind(OwnedBuffer& out, LitKind kind, std::uint8_t n_hashes) {
    out.write_u8(static_cast<std::uint8_t>(kind));
    if (is_raw_kind(kind)) out.write_u8(n_hashes);
}

void write_literal(OwnedBuffer& out, const Literal& lit) {
    write_lit_kind(out, lit.kind, lit.n_hashes);
    write_symbol(out, lit.symbol);
    if (lit.suffix) {
        out.write_u8(0);
        write_symbol(out, lit.suffix);
    } else {
        out.write_u8(1);
    }
    write_handle(out, lit.span.handle);
}

void write_tree(OwnedBuffer& out, const TokenTree& tree) {
    switch (tree.index()) {
        case 0: {
            const Group& g = std::get<Group>(tree);
            out.write_u8(static_cast<std::uint8_t>(TreeKind::Group));
            out.write_u8(static_cast<std::uint8_t>(g.delimiter));
            write_optional_handle(out, g.stream.handle());
            write_handle(out, g.span.open.handle);
            write_handle(out, g.span.close.handle);
            write_handle(out, g.span.entire.handle);
            return;
        }
        case 1: {
            const Punct& p = std::get<Punct>(tree);
            out.write_u8(static_cast<std::uint8_t>(TreeKind::Punct));
            out.write_u8(static_cast<std::uint8_t>(p.ch));
            out.write_u8(p.joint ? 1 : 0);
            write_handle(out, p.span.handle);
            return;
        }
        case 2: {
            const Ident& i = std::get<Ident>(tree);
            out.write_u8(static_cast<std::uint8_t>(TreeKind::Ident));
            write_symbol(out, i.sym);
            out.write_u8(i.is_raw ? 1 : 0);
            write_handle(out, i.span.handle);
            return;
        }
        default: {
            out.write_u8(static_cast<std::uint8_t>(TreeKind::Literal));
            write_literal(out, std::get<Literal>(tree));
            return;
        }
    }
}

void write_panic_message(OwnedBuffer& out, const PanicMessage& message) {
    if (message.kind == PanicMessage::Kind::Unknown) {
        out.write_u8(1);
        return;
    }
    out.write_u8(0);
    out.write_text(message.text());
}

bool read_present(Reader& in) {
    switch (in.read_u8()) {
        case 0: return true;
        case 1: return false;
        default: panic(messages::unreachable);
    }
}

Handle read_handle(Reader& in) {
    Handle h = in.read_u32();
    if (h == 0) panic(messages::unwrap_none);
    return h;
}

std::optional<Handle> read_optional_handle(Reader& in) {
    if (!read_present(in)) return std::nullopt;
    return read_handle(in);
}

Span read_span(Reader& in) { return Span{read_handle(in)}; }

Symbol read_symbol(Reader& in) { return interner().intern(in.read_text()); }

ExpnGlobals read_globals(Reader& in) {
    ExpnGlobals g;
    g.def_site = read_span(in);
    g.call_site = read_span(in);
    g.mixed_site = read_span(in);
    return g;
}

Literal read_literal(Reader& in) {
    Literal lit;
    std::uint8_t kind = in.read_u8();
    if (kind > static_cast<std::uint8_t>(LitKind::ErrWithGuar)) panic(messages::unreachable);
    lit.kind = static_cast<LitKind>(kind);
    if (is_raw_kind(lit.kind)) lit.n_hashes = in.read_u8();
    lit.symbol = read_symbol(in);
    if (read_present(in)) lit.suffix = read_symbol(in);
    lit.span = read_span(in);
    return lit;
}

void read_tree(Reader& in, std::vector<TokenTree>& out) {
    switch (in.read_u8()) {
        case static_cast<std::uint8_t>(TreeKind::Group): {
            std::uint8_t delimiter = in.read_u8();
            if (delimiter > static_cast<std::uint8_t>(Delimiter::None)) panic(messages::unreachable);
            std::optional<Handle> stream = read_optional_handle(in);
            // Into `out` before the spans are read: if one is bad, the stream
            // is released with the rest of `out`, once the request is over.
            Group& g = std::get<Group>(out.emplace_back(std::in_place_type<Group>));
            g.delimiter = static_cast<Delimiter>(delimiter);
            if (stream) g.stream = TokenStream(*stream);
            g.span.open = read_span(in);
            g.span.close = read_span(in);
            g.span.entire = read_span(in);
            return;
        }
        case static_cast<std::uint8_t>(TreeKind::Punct): {
            Punct p;
            p.ch = static_cast<char>(in.read_u8());
            p.joint = in.read_bool();
            p.span = read_span(in);
            out.emplace_back(p);
            return;
        }
        case static_cast<std::uint8_t>(TreeKind::Ident): {
            Ident i;
            i.sym = read_symbol(in);
            i.is_raw = in.read_bool();
            i.span = read_span(in);
            out.emplace_back(i);
            return;
        }
        case static_cast<std::uint8_t>(TreeKind::Literal): out.emplace_back(read_literal(in)); return;
        default: panic(messages::unreachable);
    }
}

void read_trees(Reader& in, std::vector<TokenTree>& out) {
    std::uint64_t count = in.read_u64();
    if (count > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(TokenTree))
        panic(messages::capacity_overflow);
    // Reserve no more than the remaining bytes can hold: a count that lies
    // then runs out of bytes instead of memory.
    out.reserve(out.size() + std::min<std::uint64_t>(count, in.remaining() / min_tree_bytes));
    for (std::uint64_t i = 0; i < count; ++i) read_tree(in, out);
}

PanicMessage read_panic_message(Reader& in) {
    PanicMessage m;
    if (read_present(in)) {
        m.kind = PanicMessage::Kind::String;
        m.owned = std::string(in.read_text());
    }
    return m;
}

}  // namespace quarnel::host::wire
