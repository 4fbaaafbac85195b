/*
 * Sends the compiler's requests: a call hands request() one lambda that writes the arguments and
 * one that reads the success value. Both work on the Bridge's cached buffer, where the reply
 * replaces the request, so text is copied out before the decoder returns. Streams that the
 * compiler takes over are written first and given up last, inside the encoder, so they still have
 * their owner if writing throws. drop_stream is the way in for destructors and turns a failure
 * into state on the Bridge instead of an exception.
 */
#include "host/methods.h"

#include <cstring>
#include <exception>
#include <type_traits>
#include <utility>

#include "host/bridge.h"
#include "host/check.h"
#include "host/client.h"
#include "host/messages.h"
#include "host/panic.h"
#include "host/request.h"
#include "host/wire.h"

namespace quarnel::host {

namespace {

auto no_value = [](Reader&) {};

// Gives up the group stream of a tree that the compiler takes over.
void hand_over(TokenTree& tree) {
    // Only a Group carries a stream handle; other kinds of tree pass through unchanged.
    if (auto* g = std::get_if<Group>(&tree)) g->stream.release();
}

}  // namespace

std::optional<Literal> Methods::literal_from_str(std::string_view src, LexError* error) {
    return request(
        ApiTag::literal_from_str, [&](OwnedBuffer& out) { out.write_text(src); },
        [&](Reader& in) -> std::optional<Literal> {
            // request() has already consumed the status byte; this second marker tells a literal
            // from a refusal. A reply of 0, 0, literal yields the literal, and 0, 1, text yields
            // nullopt with the text copied to `error` if one was given. A status of 1 never gets
            // here, as request() re-raises it.
            if (wire::read_present(in)) return wire::read_literal(in);
            std::string_view text = in.read_text();
            if (error) error->text = std::string(text);
            return std::nullopt;
        });
}

// Raises on failure, unlike drop_stream. A failure kept from an earlier release is raised before
// this request is written, and `stream` is then not dropped.
void Methods::ts_drop(Handle stream) {
    request(ApiTag::ts_drop, [&](OwnedBuffer& out) { wire::write_handle(out, stream); }, no_value);
}

Handle Methods::ts_clone(Handle stream) {
    return request(
        ApiTag::ts_clone, [&](OwnedBuffer& out) { wire::write_handle(out, stream); }, wire::read_handle);
}

std::optional<Handle> Methods::ts_from_str(std::string_view src, LexError* error) {
    return request(
        ApiTag::ts_from_str, [&](OwnedBuffer& out) { out.write_text(src); },
        [&](Reader& in) -> std::optional<Handle> {
            if (wire::read_present(in)) return wire::read_handle(in);
            std::string_view text = in.read_text();
            if (error) error->text = std::string(text);
            return std::nullopt;
        });
}

Handle Methods::ts_from_token_tree(TokenTree tree) {
    return request(
        ApiTag::ts_from_token_tree,
        [&](OwnedBuffer& out) {
            wire::write_tree(out, tree);
            hand_over(tree);
        },
        wire::read_handle);
}

Handle Methods::ts_concat_trees(TokenStream base, std::vector<TokenTree> trees) {
    return ts_concat_tree_span(std::move(base), trees);
}

Handle Methods::ts_concat_tree_span(TokenStream base, std::span<TokenTree> trees) {
    return request(
        ApiTag::ts_concat_trees,
        [&](OwnedBuffer& out) {
            wire::write_optional_handle(out, base.handle());
            out.write_len(trees.size());
            for (const TokenTree& t : trees) wire::write_tree(out, t);
            // Giving up starts only after the last tree is written: if the third of five throws,
            // the base and all five trees still own their streams.
            base.release();
            for (TokenTree& t : trees) hand_over(t);
        },
        wire::read_handle);
}

Handle Methods::ts_concat_encoded(std::uint64_t count, OwnedBuffer& encoded, std::size_t from,
                                  std::vector<Handle>& streams, std::size_t streams_from) {
    // Room a builder keeps for its next lists; more is given back.
    constexpr std::size_t keep = std::size_t{1} << 20;
    return request(
        ApiTag::ts_concat_trees,
        [&](OwnedBuffer& out) {
            // This view points into `encoded` and is read after out.extend(), so `encoded` must
            // not be the cached buffer that `out` refers to.
            std::span<const std::uint8_t> bytes = encoded.bytes().subspan(from);
            // No base (1), the count, the trees: one room check.
            std::uint8_t* d = out.extend(1 + kLenBytes + bytes.size());
            d[0] = 1;
            OwnedBuffer::store_len(d + 1, static_cast<std::size_t>(count));
            std::memcpy(d + 1 + kLenBytes, bytes.data(), bytes.size());
            // Before the handles are given up: should trimming fail, they
            // are still the caller's to release.
            encoded.truncate_and_trim(from, keep);
            streams.resize(streams_from);
        },
        [](Reader& in) { return wire::read_handle(in); });
}

Handle Methods::ts_concat_streams(TokenStream base, std::vector<TokenStream> streams) {
    return request(
        ApiTag::ts_concat_streams,
        [&](OwnedBuffer& out) {
            wire::write_optional_handle(out, base.handle());
            out.write_len(streams.size());
            for (const TokenStream& s : streams) wire::write_handle(out, s.handle());
            base.release();
            for (TokenStream& s : streams) s.release();
        },
        wire::read_handle);
}

std::vector<TokenTree> Methods::ts_into_trees(TokenStream stream) {
    // Lives outside the request, so that streams of trees read before a
    // failure are released after it, when the Bridge is free again.
    std::vector<TokenTree> trees;
    ts_into_trees(std::move(stream), trees);
    return trees;
}

void Methods::ts_into_trees(TokenStream stream, std::vector<TokenTree>& trees) {
    ts_into_decoded(
        std::move(stream), [](Reader& in, void* to) { wire::read_trees(in, *static_cast<std::vector<TokenTree>*>(to)); },
        &trees);
}

// The function pointer and untyped context keep request() out of methods.h, which request.h itself
// includes. `context` must point to the type that `decode` casts it back to. `decode` runs while
// the Bridge is in use, so it cannot send requests of its own.
void Methods::ts_into_decoded(TokenStream stream, void (*decode)(Reader&, void*), void* context) {
    request(
        ApiTag::ts_into_trees,
        [&](OwnedBuffer& out) {
            wire::write_handle(out, stream.handle());
            stream.release();
        },
        [&](Reader& in) { decode(in, context); });
}

std::string Methods::span_debug(Span span) {
    return request(
        ApiTag::span_debug, [&](OwnedBuffer& out) { wire::write_handle(out, span.handle); },
        [](Reader& in) { return std::string(in.read_text()); });
}

std::optional<Symbol> Methods::symbol_normalize_and_validate_ident(std::string_view text) {
    return request(
        ApiTag::symbol_normalize_and_validate_ident, [&](OwnedBuffer& out) { out.write_text(text); },
        [](Reader& in) -> std::optional<Symbol> {
            if (wire::read_present(in)) return wire::read_symbol(in);
            return std::nullopt;
        });
}

void drop_stream(Handle stream) noexcept {
    QUARNEL_DCHECK(stream != 0);
    Bridge* bridge = BRIDGE_STATE;
    if (bridge == nullptr || bridge->in_use) return;
    // Settled before the request is sent. If two releases fail in turn, the first failure is kept
    // and the second is dropped, so the next ordinary request raises the first.
    const bool quiet = std::uncaught_exceptions() > 0 || bridge->failed_release.has_value();
    try {
        // Pending::Ignore matters here: with Raise, request() would move the kept failure out of
        // the Bridge and throw it, and the catch below would swallow it.
        request(
            ApiTag::ts_drop, [&](OwnedBuffer& out) { wire::write_handle(out, stream); }, no_value,
            Pending::Ignore);
    } catch (...) {
        // A destructor cannot unwind: on the normal path the failure is kept
        // for the next request and the driver; otherwise the expansion is
        // failing already, and the compiler frees what it could not.
        if (!quiet) bridge->failed_release = current_panic_message();
    }
}

}  // namespace quarnel::host
