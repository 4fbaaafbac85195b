// The checked mode's comparison of two finished forests.
#include "tokens/forest.h"

#include <string>

namespace quarnel::tokens {

namespace {

// One node as the compiler receives it.
std::string differs(const Node& a, const Node& b) {
    // The kinds must agree before anything else is read, because sym and open, and suffix and
    // close, share their room in a node.
    if (a.kind != b.kind) return "kind";
    switch (a.kind) {
    case Kind::Group:
        if (a.delim != b.delim) return "delimiter";
        if (!(a.span == b.span) || !(a.open == b.open) || !(a.close == b.close)) return "group spans";
        if (a.loaded != b.loaded) return "unread group against a built one";
        // An unread group is compared by its pool entry only; its contents are not requested.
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

std::string first_difference(const Forest& a, std::uint32_t ga, const Forest& b, std::uint32_t gb) {
    // Two separate indices, as the same tree may lie at different places in the two forests. Both
    // groups must be loaded, or first would be a pool entry.
    std::uint32_t i = a[ga].first, j = b[gb].first;
    std::uint32_t tree = 0;
    for (;;) {
        const Node& x = a[i];
        const Node& y = b[j];
        if (std::string d = differs(x, y); !d.empty()) return d + " at tree " + std::to_string(tree);
        ++tree;
        if (x.kind == Kind::End) {
            // The End of ga finishes the walk; if b is then still inside another group, the
            // nesting differs.
            if (x.parent == ga) return y.parent == gb ? "" : "nesting at tree " + std::to_string(tree);
            // Leaving a group goes on at the node after it, in each forest by its own parent.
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
