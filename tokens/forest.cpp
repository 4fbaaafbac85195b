// Walking a forest: cursors, invisible groups looked through, scopes.
#include "tokens/forest.h"

namespace quarnel::tokens {

Cursor Forest::start() {
    load_for_walk(0);
    return Cursor{nodes_[0].first, 0};
}

Cursor Forest::enter(std::uint32_t group) {
    load_for_walk(group);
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
            load_for_walk(i);
            i = nodes_[i].first;
            continue;
        }
        return i;
    }
}

void Forest::load_for_walk(std::uint32_t group) {
#if defined(QUARNEL_DEBUG_CHECKS)
    if (nodes_[group].loaded) return;
    load(group);
    // Small forests only: moving a large one on every read would make the
    // deep tests quadratic, and a stale reference shows on small input too.
    if (nodes_.size() > 4096) return;
    std::vector<Node> moved;
    moved.reserve(nodes_.capacity());
    moved.assign(nodes_.begin(), nodes_.end());
    nodes_.swap(moved);
#else
    load(group);
#endif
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

}  // namespace quarnel::tokens
