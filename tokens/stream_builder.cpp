// Building the compiler stream of the output directly, group by group.
#include "tokens/forest.h"

#include <optional>
#include <utility>

#include "host/check.h"
#include "host/methods.h"
#include "host/wire.h"

namespace quarnel::tokens {

StreamBuilder::StreamBuilder(StreamPool& pool) : pool_(pool), symbols_(host::interner()) {
    // Room for a usual item from the start, rather than growing from a few
    // bytes in every expansion.
    bytes_.reserve(2048);
    streams_.reserve(16);
    open_.reserve(8);
}

StreamBuilder::~StreamBuilder() {
    for (host::Handle h : streams_) host::drop_stream(h);
}

// Inline in both callers: the single leaves of the rewrite's own tokens come
// through add_leaf one call each.
[[gnu::always_inline]] inline void StreamBuilder::encode_leaf(const Node& n, bool joint) {
    switch (n.kind) {
    case Kind::Punct: host::wire::write_punct(bytes_, n.ch, joint, n.span); return;
    case Kind::Ident: host::wire::write_ident(bytes_, symbols_.get(n.sym), n.raw, n.span); return;
    case Kind::Literal:
        host::wire::write_literal_tree(bytes_, n.lit, n.hashes, symbols_.get(n.sym),
                                       n.suffix ? std::optional(symbols_.get(n.suffix)) : std::nullopt, n.span);
        return;
    case Kind::Group:
    case Kind::End: break;
    }
    QUARNEL_DCHECK(false);
}

void StreamBuilder::add_leaf(const Node& n, bool joint) {
    if (n.kind == Kind::Group) {
        add_group(n.delim, host::TokenStream(), {n.open, n.close, n.span});
        return;
    }
    if (n.kind == Kind::End) return;
    encode_leaf(n, joint);
    trees_++;
}

void StreamBuilder::add_leaves(std::span<const Node> leaves, bool as_came) {
    for (const Node& n : leaves) encode_leaf(n, n.kind == Kind::Punct && (as_came ? n.joint : n.out_joint));
    trees_ += leaves.size();
}

void StreamBuilder::add_group(Delimiter d, host::TokenStream&& stream, const host::DelimSpan& spans) {
    // The handle is the builder's before any byte is written: should the
    // writing fail, it is released with the rest.
    host::Handle h = stream.handle();
    if (h != 0) {
        streams_.push_back(h);
        stream.release();
    }
    host::wire::write_group(bytes_, d, h, spans);
    trees_++;
}

void StreamBuilder::open_group(const Node& group) {
    open_.push_back(Frame{{group.open, group.close, group.span}, group.delim, bytes_.len(), streams_.size(), trees_});
    trees_ = 0;
}

host::TokenStream StreamBuilder::send(std::size_t bytes_from, std::size_t streams_from) {
    if (trees_ == 0) return host::TokenStream();
    // The request takes the bytes and the streams out of the builder.
    return host::TokenStream(host::Methods::ts_concat_encoded(trees_, bytes_, bytes_from, streams_, streams_from));
}

std::pair<StreamBuilder::Frame, host::TokenStream> StreamBuilder::close_frame() {
    QUARNEL_DCHECK(!open_.empty());
    Frame f = open_.back();
    open_.pop_back();
    host::TokenStream s = send(f.bytes_from, f.streams_from);
    trees_ = f.outer_trees;
    return {f, std::move(s)};
}

void StreamBuilder::close_group() {
    auto [f, s] = close_frame();
    add_group(f.delim, std::move(s), f.spans);
}

void StreamBuilder::close_group_kept() {
    auto [f, s] = close_frame();
    kept_ = s.clone();
    kept_delim_ = f.delim;
    kept_spans_ = f.spans;
    add_group(f.delim, std::move(s), f.spans);
}

void StreamBuilder::add_kept_group() { add_group(kept_delim_, std::move(kept_), kept_spans_); }

void StreamBuilder::add_unread_group(const Node& g) {
    host::TokenStream s;
    if (g.stream != kNoIndex) s = pool_.take(g.stream);
    add_group(g.delim, std::move(s), {g.open, g.close, g.span});
}

host::TokenStream StreamBuilder::finish() {
    QUARNEL_DCHECK(open_.empty());
    return send(0, 0);
}

}  // namespace quarnel::tokens
