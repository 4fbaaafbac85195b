// The requests the library sends to the compiler, one function per method.
//
// Each runs one request cycle (request.h) inside Bridge::with. A failure
// reported by the compiler is re-raised with resume_panic.
//
// Arguments passed by value as TokenStream or TokenTree are taken over by the
// compiler: their handles are given up once the request is written, without
// ts_drop. If writing fails first, they still own their handles and release
// them as usual.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/token_objects.h"
#include "host/wire.h"

namespace quarnel::host {

enum class ApiTag : std::uint8_t {
    literal_from_str = 3,
    ts_drop = 5,
    ts_clone = 6,
    ts_from_str = 9,
    ts_to_string = 10,  // only tests print a stream (tests/sim/text_of.h)
    ts_from_token_tree = 11,
    ts_concat_trees = 12,
    ts_concat_streams = 13,
    ts_into_trees = 14,
    span_debug = 15,
    symbol_normalize_and_validate_ident = 31,
};

// The compiler's answer when it refuses a text: the text of its error.
struct LexError {
    std::string text;
};

struct Methods {
    // 0 then a literal, or 1 then the error text.
    static std::optional<Literal> literal_from_str(std::string_view src, LexError* error);
    static void ts_drop(Handle stream);
    static Handle ts_clone(Handle stream);
    static std::optional<Handle> ts_from_str(std::string_view src, LexError* error);
    static Handle ts_from_token_tree(TokenTree tree);
    // An empty base is sent as the absent base.
    static Handle ts_concat_trees(TokenStream base, std::vector<TokenTree> trees);
    // The same over trees the caller keeps: those handed over are left
    // without their streams, the caller destroys them all.
    static Handle ts_concat_tree_span(TokenStream base, std::span<TokenTree> trees);
    // The same, with no base, over `count` trees already in wire form
    // (wire::write_punct and the like): the bytes of `encoded` from `from`
    // on, which hold the group streams `streams` from `streams_from` on,
    // the caller's until the request takes them over. Once they are written
    // into the request, and before the compiler reads it, the bytes are
    // dropped from `encoded` (and the room of a large list given back) and
    // the handles from `streams`: the compiler builds the stream while the
    // library holds no second copy of it.
    static Handle ts_concat_encoded(std::uint64_t count, OwnedBuffer& encoded, std::size_t from,
                                    std::vector<Handle>& streams, std::size_t streams_from);
    static Handle ts_concat_streams(TokenStream base, std::vector<TokenStream> streams);
    static std::vector<TokenTree> ts_into_trees(TokenStream stream);
    // The same, appended to `out`, where trees read before a failure stay.
    static void ts_into_trees(TokenStream stream, std::vector<TokenTree>& out);
    // The same, the reply's trees handed to `out` as wire::read_trees decodes
    // them (see there for what `out` provides), while the reply is held.
    template <class Out>
    static void ts_into_trees_with(TokenStream stream, Out& out) {
        ts_into_decoded(std::move(stream), [](Reader& in, void* to) { wire::read_trees(in, *static_cast<Out*>(to)); },
                        &out);
    }
    static std::string span_debug(Span span);
    // The compiler's normalised form, interned; nullopt when not an identifier.
    static std::optional<Symbol> symbol_normalize_and_validate_ident(std::string_view text);

private:
    // ts_into_trees with the success value read by `decode(in, context)`.
    static void ts_into_decoded(TokenStream stream, void (*decode)(Reader&, void*), void* context);
};

// Releases a stream handle from a destructor; never throws. On the normal
// path the ts_drop is a request like any other: when it fails, the failure is
// kept in the Bridge and ends the expansion (see Bridge::failed_release).
// While unwinding, or once the expansion has failed, the release is quiet: a
// failure is ignored, as the expansion already ends in a failure reply. When
// no Bridge is free on this thread (after the expansion, or inside another
// request) the handle is left to the compiler, which frees every handle of an
// expansion when it ends.
void drop_stream(Handle stream) noexcept;

}  // namespace quarnel::host
