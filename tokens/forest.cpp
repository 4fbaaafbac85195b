#include "tokens/forest.h"

#include <algorithm>
#include <utility>

#include "host/check.h"
#include "host/messages.h"
#include "host/methods.h"
#include "host/panic.h"
#include "host/wire.h"

namespace quarnel::tokens {

void index_overflow() { host::panic(host::messages::capacity_overflow); }

// ---- StreamPool ----------------------------------------------------------

// Room for the groups of a usual item from the start, rather than growing
// from one entry in every expansion.
StreamPool::StreamPool() { entries_.reserve(64); }

std::uint32_t StreamPool::add(host::TokenStream&& s) {
    std::uint32_t entry = to_index(entries_.size());
    entries_.push_back(Entry{std::move(s), 0});
    return entry;
}

host::TokenStream StreamPool::take(std::uint32_t entry) { return std::move(entries_[entry].stream); }

host::TokenStream StreamPool::clone(std::uint32_t entry) const { return entries_[entry].stream.clone(); }

// ---- Forest --------------------------------------------------------------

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

    void reserve(std::size_t trees) {
        // The End's index must fit too.
        std::size_t needed = nodes.size() + trees + 1;
        to_index(needed);
        // Grow geometrically: an exact reserve per group would copy the whole
        // forest on every load, quadratic for deeply nested input.
        if (needed > nodes.capacity()) nodes.reserve(std::max(needed, 2 * nodes.capacity()));
    }
    Node& add(Kind kind, Span span) {
        Node& n = nodes.emplace_back();
        n.kind = kind;
        n.span = span;
        n.parent = parent;
        return n;
    }
    void group(Delimiter d, host::Handle stream) {
        Node& n = add(Kind::Group, Span());
        n.delim = d;
        n.stream = stream == 0 ? kNoIndex : pool.add(host::TokenStream(stream));
    }
    void group_spans(Span open, Span close, Span entire) {
        Node& n = nodes.back();
        n.span = entire;
        n.open = open;
        n.close = close;
    }
    void punct(char ch, bool joint, Span span) {
        Node& n = add(Kind::Punct, span);
        n.ch = ch;
        n.joint = joint;
    }
    void ident(Symbol sym, std::string_view text, bool raw, Span span) {
        Node& n = add(Kind::Ident, span);
        n.sym = sym;
        n.raw = raw;
        n.kw = raw ? Keyword::None : classify(text);
    }
    void literal(const host::Literal& l) {
        Node& n = add(Kind::Literal, l.span);
        n.lit = l.kind;
        n.hashes = l.n_hashes;
        n.sym = l.symbol;
        n.suffix = l.suffix;
    }
};

}  // namespace

Forest::Forest(StreamPool& pool, host::TokenStream&& stream) : pool_(&pool) {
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
    if (entry != kNoIndex) read_children(group, keep || shared ? pool_->clone(entry) : pool_->take(entry));
    Node end;
    end.kind = Kind::End;
    end.parent = group;
    std::uint32_t e = push(end);
    Node& g = nodes_[group];
    g.loaded = true;
    g.first = first;
    g.end = e;
    if (keep) keep_input(group, entry);
}

void Forest::keep_input(std::uint32_t group, std::uint32_t entry) {
    // Only a group with a fragment directly inside, or with no group inside,
    // can go back with its input contents; any other releases its stream now.
    bool inner_group = false;
    for (std::uint32_t i = nodes_[group].first; i != nodes_[group].end; ++i) {
        if (nodes_[i].kind != Kind::Group) continue;
        if (nodes_[i].delim == Delimiter::None) {
            inner_group = false;
            break;
        }
        inner_group = true;
    }
    if (!inner_group) {
        nodes_[nodes_[group].end].stream = entry;
    } else if (!pool_->shared(entry)) {
        pool_->take(entry);
    }
}

void Forest::read_children(std::uint32_t group, host::TokenStream&& stream) {
    if (stream.empty()) return;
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
}

Cursor Forest::start() {
    load(0);
    return Cursor{nodes_[0].first, 0};
}

Cursor Forest::enter(std::uint32_t group) {
    load(group);
    return Cursor{nodes_[group].first, group};
}

std::uint32_t Forest::resolve_further(Cursor c) {
    std::uint32_t i = c.pos;
    for (;;) {
        const Node& n = nodes_[i];
        if (n.kind == Kind::End) {
            if (n.parent == c.scope) return i;
            i = n.parent + 1;  // out of an invisible group
            continue;
        }
        if (n.kind == Kind::Group && n.delim == Delimiter::None) {
            load(i);
            i = nodes_[i].first;
            continue;
        }
        return i;
    }
}

Cursor Forest::after_invisible(Cursor c, std::uint32_t i) const {
    while (nodes_[i].kind == Kind::End && nodes_[i].parent != c.scope) i = nodes_[i].parent + 1;
    return Cursor{i, c.scope};
}

Span Forest::end_span(Cursor c) const {
    return c.scope == 0 ? Span::call_site() : nodes_[c.scope].close;
}

bool Forest::looked_into_none(Cursor c, std::uint32_t node) const {
    // The cursor stands on an invisible group and the node lies inside it.
    if (nodes_[c.pos].kind != Kind::Group || nodes_[c.pos].delim != Delimiter::None) return false;
    for (std::uint32_t p = nodes_[node].parent; p != kNoIndex && p != c.scope; p = nodes_[p].parent) {
        if (p == c.pos) return true;
    }
    return false;
}

std::size_t Forest::trees_in(std::uint32_t group) const {
    // A group read from the compiler has its children after it; one the
    // builder made has them before it, and then the range holds only the
    // direct children.
    std::size_t n = 0;
    for (std::uint32_t i = nodes_[group].first; i < nodes_[group].end; ++n) {
        const Node& x = nodes_[i];
        i = x.kind == Kind::Group && x.loaded && x.end > i ? x.end + 1 : i + 1;
    }
    return n;
}

bool Forest::within_scope(Cursor c) const {
    if (c.pos >= nodes_.size() || c.scope >= nodes_.size()) return false;
    const Node& n = nodes_[c.pos];
    if (n.kind == Kind::End) return n.parent == c.scope;
    for (std::uint32_t p = n.parent; p != c.scope; p = nodes_[p].parent) {
        if (p == kNoIndex || nodes_[p].delim != Delimiter::None) return false;
    }
    return true;
}

std::uint32_t Forest::push(const Node& n) {
    std::uint32_t i = to_index(nodes_.size());
    nodes_.push_back(n);
    return i;
}

// ---- ForestBuilder -------------------------------------------------------

ForestBuilder::ForestBuilder(Forest& out) : out_(out) { open_.push_back(0); }

void ForestBuilder::add(const Node& leaf) { pending_.push_back(leaf); }

void ForestBuilder::open_group(const Node& group) {
    heads_.push_back(group);
    open_.push_back(static_cast<std::uint32_t>(pending_.size()));
}

void ForestBuilder::add_unread_group(const Node& group) {
    Node g = group;
    g.loaded = false;
    if (g.stream != kNoIndex) out_.pool().share(g.stream);
    pending_.push_back(g);
}

namespace {

// Moves the children of the innermost open group from `pending` into the
// forest, followed by their End; returns (first, end).
std::pair<std::uint32_t, std::uint32_t> place(Forest& out, std::vector<Node>& pending, std::uint32_t from) {
    std::uint32_t first = out.size();
    auto& nodes = out.nodes();
    std::size_t needed = nodes.size() + (pending.size() - from) + 1;
    if (needed > nodes.capacity()) nodes.reserve(std::max(needed, 2 * nodes.capacity()));
    nodes.insert(nodes.end(), pending.begin() + from, pending.end());
    Node end;
    end.kind = Kind::End;
    std::uint32_t e = out.push(end);
    pending.resize(from);
    return {first, e};
}

}  // namespace

void ForestBuilder::close_group() {
    Node g = heads_.back();
    heads_.pop_back();
    auto [first, end] = place(out_, pending_, open_.back());
    open_.pop_back();
    g.loaded = true;
    g.stream = kNoIndex;
    g.first = first;
    g.end = end;
    pending_.push_back(g);
}

void ForestBuilder::finish() {
    auto [first, end] = place(out_, pending_, 0);
    Node& root = out_.at(0);
    root.loaded = true;
    root.stream = kNoIndex;
    root.first = first;
    root.end = end;
    // Parent links, now that every group has its final index.
    auto& nodes = out_.nodes();
    for (std::uint32_t g = 0; g < nodes.size(); ++g) {
        if (nodes[g].kind != Kind::Group || !nodes[g].loaded) continue;
        for (std::uint32_t i = nodes[g].first; i <= nodes[g].end; ++i) nodes[i].parent = g;
    }
}

// ---- StreamBuilder -------------------------------------------------------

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

// ---- Output --------------------------------------------------------------

namespace {

// One node as the compiler receives it.
std::string differs(const Node& a, const Node& b) {
    if (a.kind != b.kind) return "kind";
    switch (a.kind) {
    case Kind::Group:
        if (a.delim != b.delim) return "delimiter";
        if (!(a.span == b.span) || !(a.open == b.open) || !(a.close == b.close)) return "group spans";
        if (a.loaded != b.loaded) return "unread group against a built one";
        if (!a.loaded && a.stream != b.stream) return "unread entry";
        return "";
    case Kind::Punct:
        if (a.ch != b.ch || a.joint != b.joint) return "punctuation or spacing";
        break;
    case Kind::Ident:
        if (a.sym != b.sym || a.raw != b.raw) return "identifier";
        break;
    case Kind::Literal:
        if (a.lit != b.lit || a.hashes != b.hashes || a.sym != b.sym || a.suffix != b.suffix) return "literal";
        break;
    case Kind::End: return "";
    }
    if (!(a.span == b.span)) return "span";
    return "";
}

}  // namespace

std::string first_difference(const Forest& a, const Forest& b) {
    std::uint32_t i = a[0].first, j = b[0].first;
    std::uint32_t tree = 0;
    for (;;) {
        const Node& x = a[i];
        const Node& y = b[j];
        if (std::string d = differs(x, y); !d.empty()) return d + " at tree " + std::to_string(tree);
        ++tree;
        if (x.kind == Kind::End) {
            if (x.parent == 0) return "";
            i = x.parent + 1;
            j = y.parent + 1;
            continue;
        }
        if (x.kind == Kind::Group && x.loaded) {
            i = x.first;
            j = y.first;
            continue;
        }
        ++i;
        ++j;
    }
}

}  // namespace quarnel::tokens
