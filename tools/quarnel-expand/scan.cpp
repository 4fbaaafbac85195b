/*
 * Sorts the uses of the name `asm_cfg` in a file's token trees into annotated items, imports,
 * strays and mentions that nothing will expand. A worklist holds tree lists still to read; each is
 * split from left to right into items and statement tokens, and nested groups go back on the
 * worklist. An annotated item is recorded and not entered, a plain one is searched further, and
 * macro input is only checked for the name. Lists come off the worklist out of source order, so
 * the results are sorted at the end. Collecting token starts is a separate walk.
 */
#include "tools/quarnel-expand/scan.h"

#include <algorithm>
#include <string_view>

namespace quarnel::preview {
namespace {

using sim::Delimiter;
using sim::Tree;
using sim::Trees;

// These helpers test the index first, so callers may look past the end, or before index 0 where
// the unsigned value wraps round, and get false.
bool is_punct(const Trees& t, std::size_t i, char c) {
    return i < t.size() && t[i].kind == Tree::Kind::Punct && t[i].ch == c;
}
// A raw identifier is refused because `r#type` is an ordinary name and not the keyword `type`.
bool is_word(const Trees& t, std::size_t i, std::string_view w) {
    return i < t.size() && t[i].kind == Tree::Kind::Ident && !t[i].is_raw && t[i].text == w;
}
// A path segment: raw identifiers name the same thing.
bool is_name(const Trees& t, std::size_t i, std::string_view w) {
    return i < t.size() && t[i].kind == Tree::Kind::Ident && t[i].text == w;
}
bool is_ident(const Trees& t, std::size_t i) { return i < t.size() && t[i].kind == Tree::Kind::Ident; }
bool is_group(const Trees& t, std::size_t i, Delimiter d) {
    return i < t.size() && t[i].kind == Tree::Kind::Group && t[i].delimiter == d;
}
bool is_any_group(const Trees& t, std::size_t i) { return i < t.size() && t[i].kind == Tree::Kind::Group; }
// `::` at i, i + 1.
bool is_path_sep(const Trees& t, std::size_t i) { return is_punct(t, i, ':') && t[i].joint && is_punct(t, i + 1, ':'); }
bool is_outer_attr(const Trees& t, std::size_t i) { return is_punct(t, i, '#') && is_group(t, i + 1, Delimiter::Bracket); }
bool is_inner_attr(const Trees& t, std::size_t i) {
    return is_punct(t, i, '#') && is_punct(t, i + 1, '!') && is_group(t, i + 2, Delimiter::Bracket);
}

// Keeps pointers into the trees and a reference to the span table, so both must outlive it. One
// Scanner serves one run, since run() moves the result out.
class Scanner {
public:
    explicit Scanner(const sim::SpanTable& spans) : spans_(spans) {}

    ScanResult run(const Trees& top) {
        work_.push_back({&top, true});
        while (!work_.empty()) {
            // Copied before the pop, because list() pushes onto work_ and overwrites the slot.
            Work w = work_.back();
            work_.pop_back();
            list(*w.trees, w.items);
        }
        auto by_start = [](const auto& a, const auto& b) { return start(a) < start(b); };
        std::sort(out_.items.begin(), out_.items.end(), by_start);
        std::sort(out_.imports.begin(), out_.imports.end(), by_start);
        std::sort(out_.stray.begin(), out_.stray.end(), by_start);
        std::sort(out_.unexpanded.begin(), out_.unexpanded.end(), by_start);
        return std::move(out_);
    }

private:
    struct Work {
        const Trees* trees;
        bool items;  // an item list; otherwise statements
    };

    static std::uint32_t start(const AnnotatedItem& a) { return a.item.lo; }
    static std::uint32_t start(const ByteRange& r) { return r.lo; }
    static std::uint32_t start(const ScanResult::Stray& s) { return s.at.lo; }

    ByteRange span_range(sim::Handle h) const {
        const sim::SpanInfo* s = spans_.find(h);
        return s ? ByteRange{s->lo, s->hi} : ByteRange{};
    }
    ByteRange range(const Tree& t) const { return span_range(t.kind == Tree::Kind::Group ? t.entire : t.span); }
    ByteRange range(const Trees& t, std::size_t first, std::size_t end) const {
        return {range(t[first]).lo, range(t[end - 1]).hi};
    }

    void descend(const Tree& g, bool items) {
        if (!g.inner.empty()) work_.push_back({&g.inner, items});
    }

    // In an item list whatever stands at a start position is taken as an item; among statements
    // only an outer attribute or something starts_item() accepts is tried as one.
    void list(const Trees& t, bool items) {
        bool at_start = true;  // where a statement or item may begin
        std::size_t i = 0;
        while (i < t.size()) {
            if (is_inner_attr(t, i)) {
                i += 3;
                at_start = true;
                continue;
            }
            if (at_start && (items || is_outer_attr(t, i) || starts_item(t, i))) {
                // j runs past the outer attributes, two trees each, and `ours` keeps the index of
                // each `#` that belongs to asm_cfg. For `#[inline] #[asm_cfg(x)] fn f() {}` j ends
                // at 4 and ours is {2}.
                std::size_t j = i;
                std::vector<std::size_t> ours;
                while (is_outer_attr(t, j)) {
                    if (is_ours(t[j + 1])) ours.push_back(j);
                    j += 2;
                }
                // In a block, `#[asm_cfg] x = 1;` leaves j at 2 on `x`, which starts no item, so
                // the attribute is a stray with `statement` true. If nothing follows the
                // attributes, j equals t.size() and `statement` is false.
                if (j == t.size() || !(items || starts_item(t, j))) {
                    // Attributes of a statement or expression, or of nothing.
                    for (std::size_t k : ours)
                        out_.stray.push_back({{range(t[k]).lo, range(t[k + 1]).hi}, j < t.size()});
                    if (j == i) j = i + 1;  // an item list holding a stray token
                    skip(t, i, j);
                    i = j;
                    at_start = false;
                    continue;
                }
                std::size_t end = item_end(t, j);
                // Another attribute can carry the name in its arguments, as `#[cfg_attr(x,
                // asm_cfg(y))]` does. It is searched here because plain_item() looks only from j
                // on.
                for (std::size_t k = i; k < j; k += 2)
                    if (!is_ours(t[k + 1])) mentions(t[k + 1]);
                // Only the first asm_cfg attribute is recorded. The item range starts at i, so
                // attributes before it, and a second asm_cfg, lie within the range.
                if (!ours.empty()) {
                    annotated(t, i, ours.front(), end);
                } else {
                    plain_item(t, i, j, end);
                }
                i = end;
                at_start = true;
                continue;
            }
            // A token of a statement.
            visit_group(t, i);
            // A brace group opens a new start position just as `;` does, so the `fn` in `if a {}
            // fn f() {}` is seen as an item.
            at_start = is_punct(t, i, ';') || is_group(t, i, Delimiter::Brace);
            ++i;
        }
    }

    // Groups among t[from, to): scanned as statements, or, for attributes
    // and macro input, only searched for the attribute's name.
    void skip(const Trees& t, std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) visit_group(t, k);
    }

    // Takes an index and not the tree, because what a group means depends on the tokens just
    // before it.
    void visit_group(const Trees& t, std::size_t k) {
        if (!is_any_group(t, k)) return;
        if (is_macro_group(t, k) || (k > 0 && is_punct(t, k - 1, '#')) ||
            (k > 1 && is_punct(t, k - 1, '!') && is_punct(t, k - 2, '#'))) {
            mentions(t[k]);
        } else {
            descend(t[k], false);
        }
    }

    // Uses its own stack and not work_, since the groups found here must not reach list(). Only
    // the text is compared, so `r#asm_cfg` counts too.
    void mentions(const Tree& g) {
        std::vector<const Trees*> work{&g.inner};
        while (!work.empty()) {
            const Trees& t = *work.back();
            work.pop_back();
            for (const Tree& x : t) {
                if (x.kind == Tree::Kind::Group) work.push_back(&x.inner);
                if (x.kind == Tree::Kind::Ident && x.text == "asm_cfg") out_.unexpanded.push_back(range(x));
            }
        }
    }

    // `name!(…)`, `name! other {…}` (macro_rules), `macro name(…) {…}`.
    static bool is_macro_group(const Trees& t, std::size_t i) {
        // In `macro_rules! m {…}` the group is at 3 and the second test matches. In `macro m(a)
        // {b}` the third test matches `(a)` at 2 and the fourth `{b}` at 3.
        if (i >= 2 && is_punct(t, i - 1, '!') && is_ident(t, i - 2)) return true;
        if (i >= 3 && is_ident(t, i - 1) && is_punct(t, i - 2, '!') && is_ident(t, i - 3)) return true;
        if (i >= 2 && is_word(t, i - 2, "macro") && is_ident(t, i - 1)) return true;
        if (i >= 3 && is_word(t, i - 3, "macro") && is_group(t, i - 1, Delimiter::Parenthesis)) return true;
        return false;
    }

    // The attribute group `[asm_cfg(…)]`, `[::quarnel::asm_cfg = …]` and the like.
    bool is_ours(const Tree& bracket) const { return attr_form(bracket, nullptr); }

    // Writes to `out` only once the whole bracket content fits, and with a null `out` is a plain
    // test. annotated() calls it again on an attribute already accepted, to fill in the ranges.
    bool attr_form(const Tree& bracket, AnnotatedItem* out) const {
        const Trees& a = bracket.inner;
        std::size_t k = is_path_sep(a, 0) ? 2 : 0;
        std::size_t first = k;
        // The crates' names, or a path to a re-export such as `super::asm_cfg`.
        while (is_name(a, k, "quarnel") || is_name(a, k, "quarnel_macros") || is_word(a, k, "crate") ||
               is_word(a, k, "self") || is_word(a, k, "super")) {
            if (!is_path_sep(a, k + 1)) return false;
            // A segment is three trees, the name and two colons. `quarnel::asm_cfg(x)` moves k
            // from 0 to 3, the name takes it to 4, and the group there must be the last tree.
            k += 3;
        }
        if (!is_name(a, k, "asm_cfg")) return false;
        ++k;
        if (k == a.size()) {
            if (out) out->arg = {span_range(bracket.close).lo, span_range(bracket.close).lo};
        } else if (k + 1 == a.size() && is_any_group(a, k)) {
            if (out) out->arg = {span_range(a[k].open).hi, span_range(a[k].close).lo};
        } else if (is_punct(a, k, '=') && !a[k].joint) {
            if (out) {
                out->key_value = true;
                out->arg = k + 1 < a.size() ? range(a, k + 1, a.size())
                                            : ByteRange{span_range(bracket.close).lo, span_range(bracket.close).lo};
            }
        } else {
            // Reached by a longer path such as `asm_cfg::x`, by tokens after the argument group,
            // and by a joint `=` as in `==`.
            return false;
        }
        if (out) out->path = {range(a[first]).lo, range(a[k - 1]).hi};
        return true;
    }

    void annotated(const Trees& t, std::size_t first, std::size_t attr, std::size_t end) {
        AnnotatedItem a;
        attr_form(t[attr + 1], &a);
        a.item = range(t, first, end);
        a.attr = {range(t[attr]).lo, range(t[attr + 1]).hi};
        out_.items.push_back(a);
    }

    // Skips the visibility and the qualifiers before the item's keyword.
    static std::size_t keyword_at(const Trees& t, std::size_t k) {
        if (is_word(t, k, "pub")) {
            ++k;
            if (is_group(t, k, Delimiter::Parenthesis)) ++k;
        }
        // In `pub(crate) const unsafe extern "C" fn f()` k starts here at 2 and passes the
        // qualifiers and the ABI string to reach `fn` at 6. `const` is a qualifier only before
        // another function word; in `const N: u8 = 1;` it is the keyword itself.
        for (;;) {
            if (is_word(t, k, "default") || is_word(t, k, "unsafe") || is_word(t, k, "safe") ||
                is_word(t, k, "async") || is_word(t, k, "auto")) {
                ++k;
            } else if (is_word(t, k, "extern") && !is_word(t, k + 1, "crate")) {
                ++k;
                if (k < t.size() && t[k].kind == Tree::Kind::Literal) ++k;
            } else if (is_word(t, k, "const") &&
                       (is_word(t, k + 1, "fn") || is_word(t, k + 1, "async") || is_word(t, k + 1, "unsafe") ||
                        is_word(t, k + 1, "extern"))) {
                ++k;
            } else {
                return k;
            }
        }
    }

    // Whether an item (not an expression or a `let`) begins at k in a block.
    static bool starts_item(const Trees& t, std::size_t k) {
        if (is_word(t, k, "pub")) return true;
        auto next_is = [&](std::initializer_list<std::string_view> words) {
            for (std::string_view w : words)
                if (is_word(t, k + 1, w)) return true;
            return false;
        };
        // These words settle it alone. The ones below need the next token as well: `unsafe {`,
        // `async move {` and `const {` begin expressions, and `union`, `auto`, `default` and
        // `safe` are also legal variable names.
        for (std::string_view w : {"fn", "struct", "enum", "mod", "trait", "impl", "type", "use", "extern"})
            if (is_word(t, k, w)) return true;
        if (is_word(t, k, "static")) return is_ident(t, k + 1);
        if (is_word(t, k, "const"))
            return (is_ident(t, k + 1) && !is_word(t, k + 1, "move")) || is_name(t, k + 1, "_");
        if (is_word(t, k, "async")) return next_is({"fn", "unsafe", "extern"});
        if (is_word(t, k, "unsafe")) return next_is({"fn", "impl", "trait", "extern", "mod", "auto"});
        if (is_word(t, k, "union")) return is_ident(t, k + 1);
        if (is_word(t, k, "auto")) return next_is({"trait"});
        if (is_word(t, k, "default")) return next_is({"fn", "impl", "unsafe", "async", "const", "type"});
        if (is_word(t, k, "safe")) return next_is({"fn", "static"});
        if (is_word(t, k, "macro")) return is_ident(t, k + 1);
        if (is_word(t, k, "macro_rules")) return is_punct(t, k + 1, '!');
        return false;
    }

    // Index past the item whose visibility or keyword is at k: its `;`, or
    // for the kinds that end in a body, a brace group outside `<…>`.
    static std::size_t item_end(const Trees& t, std::size_t k) {
        std::size_t kw = keyword_at(t, k);
        // These can hold a brace group that is not their end, as in `static S: T = T { a: 1 };`,
        // so only the `;` counts. A `;` inside a group is not seen, as the group is one tree.
        bool semicolon_only = is_word(t, kw, "use") || is_word(t, kw, "static") || is_word(t, kw, "type") ||
                              is_word(t, kw, "const") || (is_word(t, kw, "extern") && is_word(t, kw + 1, "crate"));
        bool generics = !(is_ident(t, kw) && is_punct(t, kw + 1, '!'));  // not a macro invocation
        // In `fn f<const N: usize = { 3 }>() {…}` the `<` raises depth to 1, so `{ 3 }` is passed
        // over, and the `>` brings it back to 0 before the body.
        int depth = 0;
        for (std::size_t m = k; m < t.size(); ++m) {
            if (is_punct(t, m, ';')) return m + 1;
            if (semicolon_only) continue;
            if (depth == 0 && is_group(t, m, Delimiter::Brace)) return m + 1;
            if (!generics) continue;
            // The `>` of `->` or `=>` closes nothing: in `<F: Fn() -> u8>` the joint `-` rules out
            // the first `>`, and only the second lowers depth.
            if (is_punct(t, m, '<')) {
                ++depth;
            } else if (is_punct(t, m, '>') && depth > 0 &&
                       !(m > 0 && t[m - 1].kind == Tree::Kind::Punct && t[m - 1].joint &&
                         (t[m - 1].ch == '-' || t[m - 1].ch == '='))) {
                --depth;
            }
        }
        return t.size();
    }

    void plain_item(const Trees& t, std::size_t first, std::size_t k, std::size_t end) {
        if (is_import(t, k, end)) {
            out_.imports.push_back(range(t, first, end));
            return;
        }
        std::size_t kw = keyword_at(t, k);
        if ((is_ident(t, kw) && is_punct(t, kw + 1, '!')) || is_word(t, kw, "macro")) {
            // A macro invocation or definition.
            for (std::size_t m = k; m < end; ++m)
                if (is_any_group(t, m)) mentions(t[m]);
            return;
        }
        bool container = is_word(t, kw, "mod") || is_word(t, kw, "trait") || is_word(t, kw, "impl") ||
                         (is_word(t, kw, "extern") && !is_word(t, kw + 1, "crate")) ||
                         (is_word(t, kw - 1, "extern") && is_group(t, kw, Delimiter::Brace));
        // Every group is queued, not just the body, because a block can also sit in an array
        // length or a parameter type. A function or struct body is read as statements, where
        // starts_item() decides.
        for (std::size_t m = k; m < end; ++m) {
            if (!is_any_group(t, m)) continue;
            descend(t[m], container && m + 1 == end && is_group(t, m, Delimiter::Brace));
        }
    }

    // `use [::]quarnel_macros::asm_cfg;` (or `{asm_cfg}`; or through the
    // crate `quarnel`, or `crate`, `self`, `super` to a re-export),
    // `extern crate quarnel_macros;`. A `pub use` too: its re-export names
    // what the expansion removes.
    static bool is_import(const Trees& t, std::size_t k, std::size_t end) {
        if (is_word(t, k, "pub")) {
            ++k;
            if (is_group(t, k, Delimiter::Parenthesis)) ++k;
        }
        auto crate_name = [&](std::size_t i) { return is_name(t, i, "quarnel") || is_name(t, i, "quarnel_macros"); };
        // The exact length rules out a rename: `extern crate quarnel as q;` has six trees, not
        // four.
        if (is_word(t, k, "extern")) return is_word(t, k + 1, "crate") && crate_name(k + 2) && end == k + 4 &&
                                            is_punct(t, k + 3, ';');
        if (!is_word(t, k, "use")) return false;
        std::size_t i = k + 1;
        if (is_path_sep(t, i)) i += 2;
        auto segment = [&](std::size_t at) {
            return crate_name(at) || is_word(t, at, "crate") || is_word(t, at, "self") || is_word(t, at, "super");
        };
        // The path must begin with a known segment, so `use other::asm_cfg;` is not taken for an
        // import of this macro.
        if (!segment(i)) return false;
        while (segment(i) && is_path_sep(t, i + 1)) i += 3;
        if (is_name(t, i, "asm_cfg")) {
            ++i;
        } else if (is_group(t, i, Delimiter::Brace)) {
            const Trees& in = t[i].inner;
            if (!(is_name(in, 0, "asm_cfg") && (in.size() == 1 || (in.size() == 2 && is_punct(in, 1, ','))))) return false;
            ++i;
        } else {
            return false;
        }
        // For `use quarnel::asm_cfg;` i goes from 1 to 4 to 5, where the `;` is, and end is 6.
        // With `as other` after the name, tree 5 is not `;` and the item is no import.
        return end == i + 1 && is_punct(t, i, ';');
    }

    const sim::SpanTable& spans_;
    std::vector<Work> work_;
    ScanResult out_;
};

}  // namespace

ScanResult scan(const sim::Trees& trees, const sim::SpanTable& spans) { return Scanner(spans).run(trees); }

std::vector<std::uint32_t> token_starts(const sim::Trees& trees, const sim::SpanTable& spans) {
    std::vector<std::uint32_t> out;
    std::vector<const Trees*> work{&trees};
    auto lo = [&](sim::Handle h) {
        const sim::SpanInfo* s = spans.find(h);
        if (s) out.push_back(s->lo);
    };
    while (!work.empty()) {
        const Trees& t = *work.back();
        work.pop_back();
        for (const Tree& x : t) {
            if (x.kind == Tree::Kind::Group) {
                lo(x.open);
                lo(x.close);
                work.push_back(&x.inner);
            } else {
                lo(x.span);
            }
        }
    }
    std::sort(out.begin(), out.end());
    // Starts repeat when a group's delimiters carry the same span. The sort has to come first, as
    // std::unique drops only adjacent equals.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace quarnel::preview
