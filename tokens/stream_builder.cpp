// Building the compiler stream of the output directly, group by group.
#include "tokens/forest.h"

#include <optional>
#include <span>
#include <utility>

#include "host/check.h"
#include "host/wire.h"

namespace quarnel::tokens {

StreamBuilder::StreamBuilder(StreamPool& pool) : pool_(pool), symbols_(host::interner()) {
    // Room for a usual item from the start, rather than growing from a few
    // bytes in every expansion.
    bytes_.reserve(2048);
    streams_.reserve(16);
    open_.reserve(8);
    open_.emplace_back();
}

void StreamBuilder::add_leaf(const Node& n, bool joint) {
    switch (n.kind) {
    case Kind::Punct: host::wire::write_punct(bytes_, n.ch, joint, n.span); break;
    case Kind::Ident: host::wire::write_ident(bytes_, symbols_.get(n.sym), n.raw, n.span); break;
    case Kind::Literal:
        host::wire::write_literal_tree(bytes_, n.lit, n.hashes, symbols_.get(n.sym),
                                       n.suffix ? std::optional(symbols_.get(n.suffix)) : std::nullopt, n.span);
        break;
    case Kind::Group: add_group(n, host::TokenStream()); return;
    case Kind::End: return;
    }
    open_.back().trees++;
}

void StreamBuilder::add_group(const Node& g, host::TokenStream&& stream) {
    host::wire::write_group(bytes_, g.delim, stream.handle(), {g.open, g.close, g.span});
    if (!stream.empty()) streams_.push_back(std::move(stream));
    open_.back().trees++;
}

void StreamBuilder::open_group(const Node& group) {
    Frame& f = open_.emplace_back();
    f.group = group;
    f.bytes_from = bytes_.len();
    f.streams_from = streams_.size();
}

host::TokenStream StreamBuilder::send(const Frame& f) {
    host::TokenStream s;
    s.append_encoded(f.trees, bytes_, f.bytes_from, std::span<host::TokenStream>(streams_).subspan(f.streams_from));
    // Handed over (their handles given up), or none were sent.
    bytes_.truncate(f.bytes_from);
    streams_.resize(f.streams_from);
    return s;
}

void StreamBuilder::close_group() {
    QUARNEL_DCHECK(open_.size() > 1);
    Frame f = open_.back();
    open_.pop_back();
    const Node& g = f.group;
    add_group(g, send(f));
}

void StreamBuilder::add_unread_group(const Node& g) {
    host::TokenStream s;
    if (g.stream != kNoIndex) s = copy_unread_ ? pool_.clone(g.stream) : pool_.take(g.stream);
    add_group(g, std::move(s));
}

host::TokenStream StreamBuilder::finish() {
    QUARNEL_DCHECK(open_.size() == 1);
    host::TokenStream s = send(open_.front());
    open_.clear();
    return s;
}

}  // namespace quarnel::tokens
