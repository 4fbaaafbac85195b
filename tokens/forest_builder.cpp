// Building a library-side forest from printed trees.
#include "tokens/forest.h"

#include <algorithm>
#include <utility>

#include "host/check.h"

namespace quarnel::tokens {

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

void ForestBuilder::close_group_kept() {
    close_group();
    kept_ = pending_.back();
}

void ForestBuilder::add_kept_group() {
    // Through this builder's own calls, with a stack of (next child, End)
    // per group being copied: a group's children are placed once, and the
    // copy needs children of its own. Nodes are copied out of the forest
    // before anything is added, since adding may move them.
    QUARNEL_DCHECK(kept_.kind == Kind::Group && kept_.loaded);
    open_group(kept_);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> copying{{kept_.first, kept_.end}};
    while (!copying.empty()) {
        auto [next, end] = copying.back();
        if (next == end) {
            copying.pop_back();
            close_group();
            continue;
        }
        copying.back().first = next + 1;
        Node n = out_[next];
        if (n.kind != Kind::Group) {
            add(n);
        } else if (!n.loaded) {
            add_unread_group(n);
        } else {
            open_group(n);
            copying.emplace_back(n.first, n.end);
        }
    }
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

}  // namespace quarnel::tokens
