/*
 * Builds, copies, destroys and normalises token trees, and turns span handles and literals into
 * text. Copying, destruction and flatten_rebuilt each keep their pending levels in a heap vector,
 * so call depth does not grow with nesting. The factory functions fill only the fields of their
 * kind and leave the rest at the defaults, which flatten_rebuilt and literal_text then read to
 * choose a case. SpanTable pairs a growing vector with consecutive handles, so a lookup is a
 * subtraction and a bounds check.
 */
#include "tools/sim/tree.h"

#include <algorithm>

namespace quarnel::sim {

std::string_view lit_kind_name(LitKind k) {
    static constexpr std::string_view names[] = {"Byte",  "Char",    "Integer",    "Float", "Str",    "StrRaw",
                                                 "ByteStr", "ByteStrRaw", "CStr", "CStrRaw", "ErrWithGuar"};
    auto i = static_cast<std::size_t>(k);
    // A value beyond the table, such as 11, yields "?" instead of reading past the end. The table
    // order must follow the numeric values of LitKind.
    return i < std::size(names) ? names[i] : "?";
}

std::string_view delimiter_name(Delimiter d) {
    switch (d) {
        case Delimiter::Parenthesis: return "Parenthesis";
        case Delimiter::Brace: return "Brace";
        case Delimiter::Bracket: return "Bracket";
        case Delimiter::None: return "None";
    }
    return "?";
}

namespace {

// Every field but the nested trees.
void copy_shallow(Tree& dst, const Tree& src) {
    // A field added to Tree must be added here too, or copies will silently hold its default.
    dst.kind = src.kind;
    dst.delimiter = src.delimiter;
    dst.open = src.open;
    dst.close = src.close;
    dst.entire = src.entire;
    dst.fragment = src.fragment;
    dst.input_contents = src.input_contents;
    dst.ch = src.ch;
    dst.joint = src.joint;
    dst.text = src.text;
    dst.is_raw = src.is_raw;
    dst.lit = src.lit;
    dst.hashes = src.hashes;
    dst.suffix = src.suffix;
    dst.span = src.span;
}

}  // namespace

Tree::Tree(const Tree& other) {
    copy_shallow(*this, other);
    // Each pair is a node whose own fields are already copied but whose children are not.
    std::vector<std::pair<Tree*, const Tree*>> work{{this, &other}};
    while (!work.empty()) {
        auto [dst, src] = work.back();
        work.pop_back();
        dst->inner.reserve(src->inner.size());  // no reallocation below: pointers stay valid
        for (const Tree& child : src->inner) {
            dst->inner.emplace_back();
            copy_shallow(dst->inner.back(), child);
            if (!child.inner.empty()) work.emplace_back(&dst->inner.back(), &child);
        }
    }
}

Tree& Tree::operator=(const Tree& other) {
    // The full copy exists before the old contents go, so `other` may lie inside this tree, as in
    // t = t.inner[0].
    if (this != &other) *this = Tree(other);
    return *this;
}

Tree::~Tree() {
    // This return ends the recursion: the loop below empties each child's `inner` before the child
    // is destroyed, so the child's own destructor stops here.
    if (inner.empty()) return;
    std::vector<Trees> work;
    work.push_back(std::move(inner));
    while (!work.empty()) {
        Trees level = std::move(work.back());
        work.pop_back();
        for (Tree& child : level)
            if (!child.inner.empty()) work.push_back(std::move(child.inner));
    }  // each level dies with empty children
}

Tree Tree::group(Delimiter d, Trees inner, Handle open, Handle close, Handle entire) {
    Tree t;
    t.kind = Kind::Group;
    t.delimiter = d;
    t.inner = std::move(inner);
    t.open = open;
    t.close = close;
    t.entire = entire;
    return t;
}

Tree Tree::punct(char ch, bool joint, Handle span) {
    Tree t;
    t.kind = Kind::Punct;
    t.ch = ch;
    t.joint = joint;
    t.span = span;
    return t;
}

Tree Tree::ident(std::string text, bool is_raw, Handle span) {
    Tree t;
    t.kind = Kind::Ident;
    t.text = std::move(text);
    t.is_raw = is_raw;
    t.span = span;
    return t;
}

Tree Tree::literal(LitKind kind, std::string symbol, std::optional<std::string> suffix, Handle span,
                   std::uint8_t hashes) {
    Tree t;
    t.kind = Kind::Literal;
    t.lit = kind;
    t.text = std::move(symbol);
    t.suffix = std::move(suffix);
    t.span = span;
    t.hashes = hashes;
    return t;
}

Handle SpanTable::add(SpanInfo info) {
    infos_.push_back(info);
    return next_++;
}

const SpanInfo* SpanTable::find(Handle h) const {
    // The first test must come before the subtraction, which would wrap for a smaller handle. With
    // first_ 5 and two entries, 5 and 6 are found, and 7 gives 7 - 5 = 2, which is out of range.
    if (h < first_ || h - first_ >= infos_.size()) return nullptr;
    // The pointer goes into the vector, so a later add may invalidate it.
    return &infos_[h - first_];
}

std::string SpanTable::render(Handle h) const {
    const SpanInfo* s = find(h);
    if (!s) return std::string("?").append(std::to_string(h));
    switch (s->kind) {
        case SpanInfo::Kind::CallSite: return "call_site";
        case SpanInfo::Kind::DefSite: return "def_site";
        case SpanInfo::Kind::MixedSite: return "mixed_site";
        case SpanInfo::Kind::Bytes: break;
    }
    return std::to_string(s->lo) + ".." + std::to_string(s->hi);
}

std::string literal_text(const Tree& lit) {
    // Only the raw kinds use the marks: StrRaw with text a"b and hashes 2 gives r##"a"b"##. The
    // text is written as stored, with no escaping.
    std::string hashes(lit.hashes, '#');
    std::string out;
    auto quoted = [&](std::string_view prefix, char q) {
        out += prefix;
        out += q;
        out += lit.text;
        out += q;
    };
    auto raw = [&](std::string_view prefix) {
        out += prefix;
        out += hashes;
        out += '"';
        out += lit.text;
        out += '"';
        out += hashes;
    };
    switch (lit.lit) {
        case LitKind::Byte: quoted("b", '\''); break;
        case LitKind::Char: quoted("", '\''); break;
        case LitKind::Str: quoted("", '"'); break;
        case LitKind::ByteStr: quoted("b", '"'); break;
        case LitKind::CStr: quoted("c", '"'); break;
        case LitKind::StrRaw: raw("r"); break;
        case LitKind::ByteStrRaw: raw("br"); break;
        case LitKind::CStrRaw: raw("cr"); break;
        case LitKind::Integer:
        case LitKind::Float:
        case LitKind::ErrWithGuar: out = lit.text; break;
    }
    if (lit.suffix) out += *lit.suffix;
    return out;
}

void flatten_rebuilt(Trees& top) {
    // Work lists, not recursion: the nesting may be 100,000 deep.
    auto rebuilt = [](const Tree& t) {
        return t.kind == Tree::Kind::Group && t.delimiter == Delimiter::None && !t.fragment;
    };
    std::vector<Trees*> work{&top};
    while (!work.empty()) {
        Trees* level = work.back();
        work.pop_back();
        if (std::any_of(level->begin(), level->end(), rebuilt)) {
            Trees out;
            // A stack of half-read lists, each with the index of its next tree. Opening a group
            // pushes its contents, and the outer list resumes afterwards, so order is kept: a,
            // None{b, None{c}}, d becomes a, b, c, d. An empty group just disappears.
            std::vector<std::pair<Trees, std::size_t>> from;
            from.emplace_back(std::move(*level), 0);
            while (!from.empty()) {
                if (from.back().second == from.back().first.size()) {
                    from.pop_back();
                    continue;
                }
                Tree t = std::move(from.back().first[from.back().second++]);
                if (rebuilt(t)) {
                    Trees inner = std::move(t.inner);
                    from.emplace_back(std::move(inner), 0);
                } else {
                    out.push_back(std::move(t));
                }
            }
            *level = std::move(out);
        }
        // Runs after the level has its final contents, because the queued pointers refer to its
        // elements. Fragments are queued as well, so rebuilt groups inside them are still
        // replaced.
        for (Tree& t : *level) {
            if (t.kind == Tree::Kind::Group) work.push_back(&t.inner);
        }
    }
}

}  // namespace quarnel::sim
