// Reading groups from the compiler: a group's reply decoded straight into
// nodes when the parser first looks inside, its input stream kept where it
// may go back.
#include "tokens/forest.h"

#include <algorithm>
#include <utility>

#include "host/methods.h"
#include "host/wire.h"

namespace quarnel::tokens {

namespace {

Node root_node() {
    Node root;
    root.kind = Kind::Group;
    root.delim = Delimiter::None;
    return root;
}

// wire::read_trees' receiver for a group being loaded: each tree becomes a
// node at the end of the forest as it is decoded, so no copy of the group as
// host trees is made, whatever its size. A group's stream moves into the pool
// the moment it is read.
struct NodeReader {
    std::vector<Node>& nodes;
    StreamPool& pool;
    std::uint32_t parent;
    // What the group holds directly, learnt as its trees are read.
    Forest::Holds holds = Forest::Holds::Leaves;

    void reserve(std::size_t trees) {
        // The End's index must fit too.
        std::size_t needed = nodes.size() + trees + 1;
        to_index(needed);
        // Grow geometrically: an exact reserve per group would copy the whole
        // forest on every load, quadratic for deeply nested input.
        if (needed > nodes.capacity()) nodes.reserve(std::max(needed, 2 * nodes.capacity()));
    }
    // A node of the group being read; its other fields as a new node has them.
    Node node(Kind kind, Span span) const {
        Node n;
        n.kind = kind;
        n.span = span;
        n.parent = parent;
        return n;
    }
    void group(Delimiter d, host::Handle stream) {
        Node n = node(Kind::Group, Span());
        n.delim = d;
        n.stream = stream == 0 ? kNoIndex : pool.add(host::TokenStream(stream));
        if (d == Delimiter::None) {
            holds = Forest::Holds::Fragment;
        } else if (holds == Forest::Holds::Leaves) {
            holds = Forest::Holds::Groups;
        }
        nodes.push_back(n);
    }
    void group_spans(Span open, Span close, Span entire) {
        Node& n = nodes.back();
        n.span = entire;
        n.open = open;
        n.close = close;
    }
    void punct(char ch, bool joint, Span span) {
        Node n = node(Kind::Punct, span);
        n.ch = ch;
        n.joint = joint;
        nodes.push_back(n);
    }
    void ident(host::Interner& symbols, std::string_view text, bool raw, Span span) {
        Word w = intern_word(symbols, text);
        Node n = node(Kind::Ident, span);
        n.sym = w.sym;
        n.raw = raw;
        n.kw = raw ? Keyword::None : w.kw;
        nodes.push_back(n);
    }
    void literal(const host::Literal& l) {
        Node n = node(Kind::Literal, l.span);
        n.lit = l.kind;
        n.hashes = l.n_hashes;
        n.sym = l.symbol;
        n.suffix = l.suffix;
        nodes.push_back(n);
    }
};

}  // namespace

Forest::Forest(StreamPool& pool, host::TokenStream&& stream) : pool_(&pool) {
    // Room for a usual item from the start: grown from one node, the forest
    // would be copied at every doubling.
    nodes_.reserve(128);
    nodes_.push_back(root_node());
    nodes_[0].stream = stream.empty() ? kNoIndex : pool.add(std::move(stream));
}

Forest::Forest(StreamPool& pool) : pool_(&pool) { nodes_.push_back(root_node()); }

void Forest::load(std::uint32_t group) {
    if (nodes_[group].loaded) return;
    const std::uint32_t entry = nodes_[group].stream;
    const std::uint32_t first = to_index(nodes_.size());
    // A shared entry is read through a clone anyway, so it stays, and the
    // group can go back with it as it went out. In a forest that keeps its
    // inputs, so does every delimited group's own stream: the group is
    // read through a clone.
    const bool shared = entry != kNoIndex && pool_->shared(entry);
    const bool keep = entry != kNoIndex && group != 0 && nodes_[group].delim != Delimiter::None &&
                      (shared || keep_inputs_);
    const Holds held =
        entry == kNoIndex ? Holds::Leaves : read_children(group, keep || shared ? pool_->clone(entry) : pool_->take(entry));
    Node end;
    end.kind = Kind::End;
    end.parent = group;
    std::uint32_t e = push(end);
    Node& g = nodes_[group];
    g.loaded = true;
    g.first = first;
    g.end = e;
    QUARNEL_DCHECK(held == holds(group));
    if (keep) keep_input(group, entry, held);
}

Forest::Holds Forest::holds(std::uint32_t group) const {
    const Node& g = nodes_[group];
    Holds h = Holds::Leaves;
    // A group's children are contiguous; those of a loaded child lie elsewhere.
    for (std::uint32_t i = g.first; i != g.end; ++i) {
        if (nodes_[i].kind != Kind::Group) continue;
        if (nodes_[i].delim == Delimiter::None) return Holds::Fragment;
        h = Holds::Groups;
    }
    return h;
}

void Forest::keep_input(std::uint32_t group, std::uint32_t entry, Holds held) {
    if (held != Holds::Groups) {
        Node& end = nodes_[nodes_[group].end];
        end.stream = entry;
        end.fragment = held == Holds::Fragment;
    } else if (!pool_->shared(entry)) {
        pool_->take(entry);
    }
}

Forest::Holds Forest::read_children(std::uint32_t group, host::TokenStream&& stream) {
    if (stream.empty()) return Holds::Leaves;
    // A read that fails leaves no half-read children behind; the streams of
    // those it did read are the pool's, released with it.
    struct Truncate {
        std::vector<Node>& nodes;
        std::size_t size;
        bool done = false;
        ~Truncate() {
            if (!done) nodes.resize(size);
        }
    } truncate{nodes_, nodes_.size()};
    NodeReader reader{nodes_, *pool_, group};
    host::Methods::ts_into_trees_with(std::move(stream), reader);
    truncate.done = true;
    return reader.holds;
}

}  // namespace quarnel::tokens
