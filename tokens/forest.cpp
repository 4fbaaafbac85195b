#include "tokens/forest.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <variant>

namespace quarnel::tokens {

// ---- StreamPool ----------------------------------------------------------

std::uint32_t StreamPool::add(host::TokenStream&& s) {
    entries_.push_back(Entry{std::move(s), 0});
    return static_cast<std::uint32_t>(entries_.size() - 1);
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

// One node for a tree the compiler handed out; its group stream (if any)
// moves into the pool.
Node node_from_tree(host::TokenTree& tree, StreamPool& pool) {
    Node n;
    if (auto* g = std::get_if<host::Group>(&tree)) {
        n.kind = Kind::Group;
        n.delim = g->delimiter;
        n.span = g->span.entire;
        n.open = g->span.open;
        n.close = g->span.close;
        n.stream = g->stream.empty() ? kNoIndex : pool.add(std::move(g->stream));
    } else if (auto* p = std::get_if<host::Punct>(&tree)) {
        n.kind = Kind::Punct;
        n.ch = p->ch;
        n.joint = p->joint;
        n.span = p->span;
    } else if (auto* id = std::get_if<host::Ident>(&tree)) {
        n.kind = Kind::Ident;
        n.sym = id->sym;
        n.raw = id->is_raw;
        n.kw = id->is_raw ? Keyword::None : classify(id->sym.text());
        n.span = id->span;
    } else {
        auto& l = std::get<host::Literal>(tree);
        n.kind = Kind::Literal;
        n.lit = l.kind;
        n.hashes = l.n_hashes;
        n.sym = l.symbol;
        n.suffix = l.suffix;
        n.span = l.span;
    }
    return n;
}

}  // namespace

Forest::Forest(StreamPool& pool, host::TokenStream&& stream) : pool_(&pool) {
    nodes_.push_back(root_node());
    nodes_[0].stream = stream.empty() ? kNoIndex : pool.add(std::move(stream));
}

Forest::Forest(StreamPool& pool) : pool_(&pool) { nodes_.push_back(root_node()); }

void Forest::load(std::uint32_t group) {
    if (nodes_[group].loaded) return;
    std::vector<host::TokenTree> trees;
    if (std::uint32_t entry = nodes_[group].stream; entry != kNoIndex) {
        host::TokenStream s = pool_->shared(entry) ? pool_->clone(entry) : pool_->take(entry);
        trees = std::move(s).into_trees();
    }
    auto first = static_cast<std::uint32_t>(nodes_.size());
    // Grow geometrically: an exact reserve per group would copy the whole
    // forest on every load, quadratic for deeply nested input.
    std::size_t needed = nodes_.size() + trees.size() + 1;
    if (needed > nodes_.capacity()) nodes_.reserve(std::max(needed, 2 * nodes_.capacity()));
    for (host::TokenTree& t : trees) {
        Node n = node_from_tree(t, *pool_);
        n.parent = group;
        nodes_.push_back(n);
    }
    Node end;
    end.kind = Kind::End;
    end.parent = group;
    nodes_.push_back(end);
    Node& g = nodes_[group];
    g.loaded = true;
    g.stream = kNoIndex;
    g.first = first;
    g.end = static_cast<std::uint32_t>(nodes_.size() - 1);
}

Cursor Forest::start() {
    load(0);
    return Cursor{nodes_[0].first, 0};
}

Cursor Forest::enter(std::uint32_t group) {
    load(group);
    return Cursor{nodes_[group].first, group};
}

std::uint32_t Forest::resolve(Cursor c) {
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

Cursor Forest::after(Cursor c, std::uint32_t node) const {
    std::uint32_t i = node + 1;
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

std::uint32_t Forest::push(const Node& n) {
    nodes_.push_back(n);
    return static_cast<std::uint32_t>(nodes_.size() - 1);
}

// ---- ForestBuilder -------------------------------------------------------

ForestBuilder::ForestBuilder(Forest& out) : out_(out) { open_.emplace_back(); }

void ForestBuilder::add(const Node& leaf) { open_.back().push_back(leaf); }

void ForestBuilder::open_group(const Node& group) {
    heads_.push_back(group);
    open_.emplace_back();
}

void ForestBuilder::add_unread_group(const Node& group) {
    Node g = group;
    g.loaded = false;
    if (g.stream != kNoIndex) out_.pool().share(g.stream);
    open_.back().push_back(g);
}

namespace {

// Places `children` and their End in the forest; returns (first, end).
std::pair<std::uint32_t, std::uint32_t> place(Forest& out, std::vector<Node>& children) {
    auto first = out.size();
    for (const Node& n : children) out.push(n);
    Node end;
    end.kind = Kind::End;
    std::uint32_t e = out.push(end);
    children.clear();
    return {first, e};
}

}  // namespace

void ForestBuilder::close_group() {
    Node g = heads_.back();
    heads_.pop_back();
    auto [first, end] = place(out_, open_.back());
    open_.pop_back();
    g.loaded = true;
    g.stream = kNoIndex;
    g.first = first;
    g.end = end;
    open_.back().push_back(g);
}

void ForestBuilder::finish() {
    auto [first, end] = place(out_, open_.back());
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

// ---- Output --------------------------------------------------------------

host::TokenStream to_compiler_stream(Forest& f) {
    // Unread groups that occur more than once: all but the last use copy.
    std::unordered_map<std::uint32_t, std::uint32_t> uses;
    for (std::uint32_t i = 0; i < f.size(); ++i) {
        const Node& n = f[i];
        if (n.kind == Kind::Group && !n.loaded && n.stream != kNoIndex) uses[n.stream]++;
    }
    auto unread_stream = [&](std::uint32_t entry) {
        if (entry == kNoIndex) return host::TokenStream();
        return --uses[entry] == 0 ? f.pool().take(entry) : f.pool().clone(entry);
    };

    struct Frame {
        std::uint32_t group;
        std::uint32_t next;
        std::vector<host::TokenTree> trees;
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{0, f[0].first, {}});
    for (;;) {
        Frame& top = stack.back();
        const Node& n = f[top.next];
        if (n.kind == Kind::End) {
            host::TokenStream s;
            s.append_trees(std::move(top.trees));
            std::uint32_t g = top.group;
            stack.pop_back();
            if (stack.empty()) return s;
            const Node& gn = f[g];
            stack.back().trees.emplace_back(host::Group{gn.delim, std::move(s), {gn.open, gn.close, gn.span}});
            continue;
        }
        top.next++;
        switch (n.kind) {
        case Kind::Group:
            if (n.loaded && n.first != n.end) {
                std::uint32_t g = static_cast<std::uint32_t>(&n - &f[0]);
                stack.push_back(Frame{g, n.first, {}});
            } else {
                host::TokenStream s = n.loaded ? host::TokenStream() : unread_stream(n.stream);
                top.trees.emplace_back(host::Group{n.delim, std::move(s), {n.open, n.close, n.span}});
            }
            break;
        case Kind::Punct:
            top.trees.emplace_back(host::Punct{n.ch, n.joint, n.span});
            break;
        case Kind::Ident:
            top.trees.emplace_back(host::Ident{n.sym, n.raw, n.span});
            break;
        case Kind::Literal:
            top.trees.emplace_back(host::Literal{n.lit, n.hashes, n.sym, n.suffix, n.span});
            break;
        case Kind::End:
            break;
        }
    }
}

}  // namespace quarnel::tokens
