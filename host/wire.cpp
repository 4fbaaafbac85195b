/*
 * Encodes token trees, literals and panic messages into an OwnedBuffer and decodes them from a
 * Reader. Writers and readers mirror each other field by field with no padding or field tags, so a
 * change to the order on one side must be made on the other. Symbols cross as text: writers look
 * it up in the interner, and readers intern it again.
 */
#include "host/wire.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "host/check.h"
#include "host/interner.h"
#include "host/messages.h"

namespace quarnel::host::wire {

using detail::is_raw_kind;
using detail::TreeKind;

void write_symbol(OwnedBuffer& out, Symbol sym) { out.write_text(interner().get(sym)); }

// The hash count follows only for raw kinds, so a reader must know the kind before it can tell
// whether that byte is there.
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

// Gives the same bytes as write_tree does for a Literal, but from plain text, so nothing has to be
// interned first. A suffix that is present but empty is still written as present.
void write_literal_tree(OwnedBuffer& out, LitKind kind, std::uint8_t n_hashes, std::string_view symbol,
                        std::optional<std::string_view> suffix, Span span) {
    out.write_u8(static_cast<std::uint8_t>(TreeKind::Literal));
    write_lit_kind(out, kind, n_hashes);
    out.write_text(symbol);
    if (suffix) {
        out.write_u8(0);
        out.write_text(*suffix);
    } else {
        out.write_u8(1);
    }
    write_handle(out, span.handle);
}

// The case numbers are positions in the TokenTree variant, not wire kinds. If its alternatives are
// reordered, std::get throws here.
void write_tree(OwnedBuffer& out, const TokenTree& tree) {
    switch (tree.index()) {
        case 0: {
            const Group& g = std::get<Group>(tree);
            write_group(out, g.delimiter, g.stream.handle(), g.span);
            return;
        }
        case 1: {
            const Punct& p = std::get<Punct>(tree);
            write_punct(out, p.ch, p.joint, p.span);
            return;
        }
        case 2: {
            const Ident& i = std::get<Ident>(tree);
            write_ident(out, interner().get(i.sym), i.is_raw, i.span);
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

Symbol read_symbol(Reader& in) { return interner().intern(in.read_text()); }

ExpnGlobals read_globals(Reader& in) {
    ExpnGlobals g;
    g.def_site = read_span(in);
    g.call_site = read_span(in);
    g.mixed_site = read_span(in);
    return g;
}

Literal read_literal(Reader& in) { return read_literal(in, interner()); }

Literal read_literal(Reader& in, Interner& symbols) {
    Literal lit;
    std::uint8_t kind = in.read_u8();
    // Checked before the cast, so that no value past the last enumerator becomes a LitKind.
    if (kind > static_cast<std::uint8_t>(LitKind::ErrWithGuar)) panic(messages::unreachable);
    lit.kind = static_cast<LitKind>(kind);
    // For other kinds, reading a byte here would eat the start of the symbol's text and shift
    // every later field.
    if (is_raw_kind(lit.kind)) lit.n_hashes = in.read_u8();
    lit.symbol = symbols.intern(in.read_text());
    if (read_present(in)) lit.suffix = symbols.intern(in.read_text());
    lit.span = read_span(in);
    return lit;
}

namespace {

// read_trees' receiver for a vector: each tree appended as it is decoded.
struct IntoVector {
    std::vector<TokenTree>& trees;

    // Counts the trees already there, since decoding appends: with 3 held and 5 announced, it asks
    // for room for 8.
    void reserve(std::size_t n) { trees.reserve(trees.size() + n); }
    void group(Delimiter d, Handle stream) {
        // In the vector before the spans are read: if one is bad, the stream
        // is released with the rest of it, once the request is over.
        Group& g = std::get<Group>(trees.emplace_back(std::in_place_type<Group>));
        g.delimiter = d;
        if (stream != 0) g.stream = TokenStream(stream);
    }
    // Relies on the group just added still being last; read_trees calls this before it decodes
    // another tree.
    void group_spans(Span open, Span close, Span entire) { std::get<Group>(trees.back()).span = {open, close, entire}; }
    void punct(char ch, bool joint, Span span) { trees.emplace_back(Punct{ch, joint, span}); }
    void ident(Interner& symbols, std::string_view text, bool raw, Span span) {
        trees.emplace_back(Ident{symbols.intern(text), raw, span});
    }
    void literal(const Literal& lit) { trees.emplace_back(lit); }
};

}  // namespace

void read_trees(Reader& in, std::vector<TokenTree>& out) {
    // The adapter's type selects the template overload; passing the vector itself would call this
    // function again.
    IntoVector into{out};
    read_trees(in, into);
}

PanicMessage read_panic_message(Reader& in) {
    PanicMessage m;
    if (read_present(in)) {
        m.kind = PanicMessage::Kind::String;
        // Copied, so the message does not depend on the reply's bytes staying around.
        m.owned = std::string(in.read_text());
    }
    return m;
}

}  // namespace quarnel::host::wire
