// Token form, Rust text and compile-error extraction (formats in host.h).
#include <string>

#include "tools/sim/host.h"
#include "tools/sim/unicode.h"

namespace quarnel::sim {
namespace {

// True when the open and close spans add nothing to the entire span, so render_line can leave them
// out. That holds when one handle serves for all three, or when the marks sit at the two ends of
// the group. A handle missing from the table gives false, so the three spans are then printed in
// full.
bool natural_group_spans(const Tree& g, const SpanTable& spans) {
    const SpanInfo* o = spans.find(g.open);
    const SpanInfo* c = spans.find(g.close);
    const SpanInfo* e = spans.find(g.entire);
    if (!o || !c || !e) return false;
    if (g.open == g.close && g.close == g.entire) return true;
    using K = SpanInfo::Kind;
    // For a group at 10..20 with marks at 10..11 and 19..20 this holds. An empty `()` at 4..6
    // passes too, since its open mark may end exactly where the close mark starts.
    return o->kind == K::Bytes && c->kind == K::Bytes && e->kind == K::Bytes && o->lo == e->lo &&
           c->hi == e->hi && o->lo < o->hi && o->hi <= c->lo && c->lo < c->hi;
}

// Writes one line for `t` itself; render_into walks the contents. A group returns early because it
// is described by its entire span, while the other kinds share the span written after the switch.
void render_line(std::string& out, const Tree& t, const SpanTable& spans, std::size_t depth) {
    out.append(2 * depth, ' ');
    switch (t.kind) {
        case Tree::Kind::Group:
            out += "Group ";
            out += delimiter_name(t.delimiter);
            out += " @" + spans.render(t.entire);
            if (!natural_group_spans(t, spans))
                out += " open @" + spans.render(t.open) + " close @" + spans.render(t.close);
            // Session::decode_tree sets this mark when the group's contents had already been read
            // by the library.
            if (t.input_contents) out += " (input contents)";
            out += '\n';
            return;
        case Tree::Kind::Punct:
            out += "Punct '";
            out += t.ch;
            out += t.joint ? "' Joint" : "' Alone";
            break;
        case Tree::Kind::Ident:
            out += "Ident ";
            out += t.is_raw ? "r#" + t.text : t.text;
            break;
        case Tree::Kind::Literal:
            out += "Literal ";
            out += lit_kind_name(t.lit);
            if (is_raw_kind(t.lit)) out.append("(").append(std::to_string(t.hashes)).append(")");
            out += " \"" + t.text + "\"";
            if (t.suffix) out += " suffix \"" + *t.suffix + "\"";
            break;
    }
    out += " @" + spans.render(t.span);
    out += '\n';
}

// A position in a nesting of trees, for walks without recursion.
struct Cursor {
    // Borrowed, so the trees must stay unchanged while a walk holds a cursor on them.
    const Trees* trees;
    std::size_t next;
};

// Walks in source order with an explicit stack, so deep nesting uses heap memory and not the call
// stack.
void render_into(std::string& out, const Trees& top, const SpanTable& spans) {
    std::vector<Cursor> stack{{&top, 0}};
    while (!stack.empty()) {
        Cursor& c = stack.back();
        if (c.next == c.trees->size()) {
            stack.pop_back();
            continue;
        }
        // The index moves on before the push below, since push_back may reallocate the stack and
        // leave `c` dangling. `t` lives in the trees and stays valid.
        const Tree& t = (*c.trees)[c.next++];
        // The stack height gives the indent: top-level trees see one entry and get depth 0, and
        // the contents of a top-level group see two and get depth 1.
        render_line(out, t, spans, stack.size() - 1);
        if (t.kind == Tree::Kind::Group) stack.push_back({&t.inner, 0});
    }
}

// A null tree matches nothing, and a `c` of 0 matches any punctuation.
bool is_punct(const Tree* t, char c) { return t && t->kind == Tree::Kind::Punct && (c == 0 || t->ch == c); }
// A raw identifier never matches, so `r#doc` is not `doc`.
bool is_ident(const Tree* t, std::string_view s) {
    return t && t->kind == Tree::Kind::Ident && !t->is_raw && t->text == s;
}

// Words after which a parenthesis is an argument list, not a separate group.
bool sticks_to_paren(const Tree& t) {
    static constexpr std::string_view loose[] = {"as",    "break", "const", "continue", "crate", "else",
                                                 "enum",  "for",   "if",    "impl",     "in",    "let",
                                                 "loop",  "match", "mod",   "move",     "mut",   "ref",
                                                 "return", "static", "struct", "trait", "type",  "unsafe",
                                                 "use",   "where", "while", "yield",    "dyn",   "extern"};
    // A raw identifier is a plain name even when it spells a keyword: `r#match(x)` prints as a
    // call, `match (x)` with a space.
    if (t.is_raw) return true;
    for (auto w : loose)
        if (t.text == w) return false;
    return true;
}

// Decides the spacing of the non-plain form. The first rule that fits wins, and whatever no rule
// covers gets a space: `a + b` keeps both of its spaces, while `a.b` has none.
bool space_between(const Tree& a, const Tree& b) {
    // Joint must win over all later rules: a space inside `->` or `'a` would split it into
    // separate tokens.
    if (a.kind == Tree::Kind::Punct && a.joint) return false;
    // `1.` then `.`: written together they would lex as `1` and `..`.
    if (a.kind == Tree::Kind::Literal && is_punct(&b, '.') && literal_text(a).ends_with('.')) return true;
    // Also closes up ranges: in `a..b` the second dot is Alone, and this rule joins it to `b`.
    if (is_punct(&a, '.') && b.kind != Tree::Kind::Punct) return false;
    if (is_punct(&a, '$') && b.kind == Tree::Kind::Ident) return false;
    // Needs to come after the test for `1.`, which it would otherwise override. Alone punctuation
    // before these marks falls through and keeps its space, because written together it would lex
    // as Joint.
    if (a.kind != Tree::Kind::Punct && (is_punct(&b, ',') || is_punct(&b, ';') || is_punct(&b, '.'))) return false;
    if (a.kind == Tree::Kind::Ident && b.kind == Tree::Kind::Group && b.delimiter == Delimiter::Parenthesis &&
        sticks_to_paren(a))
        return false;
    if (is_punct(&a, '#') && b.kind == Tree::Kind::Group && b.delimiter == Delimiter::Bracket) return false;
    // Completes `#![x]`, whose `#` is already joined to `!` by the Joint rule. It applies to macro
    // calls as well: `vec`, `!` and `[1]` print as `vec ![1]`.
    if (is_punct(&a, '!') && b.kind == Tree::Kind::Group && b.delimiter == Delimiter::Bracket) return false;
    return true;
}

std::string unescape(std::string_view s);

// At `i`: the tokens of a doc comment as the lexer makes them (`#`, `!` for
// an inner one, `[doc = "..."]`, all with one span). Returns how many trees
// they take (0: not one) and the comment as the compiler prints it: `///`
// or `//!` and the text to the end of the line, or the block form when the
// text has a line break.
std::size_t doc_comment_at(const Trees& t, std::size_t i, std::string* text) {
    // `i` must be a valid index. `*text` is written only when the match succeeds.
    if (!is_punct(&t[i], '#')) return 0;
    // The shared span is what marks a comment. In a `#[doc = "x"]` lexed with byte ranges each
    // token has its own range, so it fails the comparisons below.
    Handle sp = t[i].span;
    std::size_t j = i + 1;
    bool inner = j < t.size() && is_punct(&t[j], '!') && t[j].span == sp;
    if (inner) ++j;
    if (j >= t.size()) return 0;
    const Tree& g = t[j];
    if (g.kind != Tree::Kind::Group || g.delimiter != Delimiter::Bracket || g.entire != sp || g.inner.size() != 3)
        return 0;
    const Trees& a = g.inner;
    if (!is_ident(&a[0], "doc") || !is_punct(&a[1], '=') || a[2].kind != Tree::Kind::Literal ||
        a[2].lit != LitKind::Str || a[2].suffix || a[0].span != sp || a[1].span != sp || a[2].span != sp)
        return 0;
    std::string body = unescape(a[2].text);
    // The symbol holds the text after the marks, so ` a` gives `/// a` and a newline. Without that
    // newline the comment would swallow the tokens printed next.
    if (body.find('\n') == std::string::npos) {
        *text = (inner ? "//!" : "///") + body + "\n";
    } else {
        // Such a text would close the block comment early. Returning 0 makes the caller print the
        // tokens as an ordinary attribute.
        if (body.find("*/") != std::string::npos) return 0;
        *text = (inner ? "/*!" : "/**") + body + "*/";
    }
    // Two trees for an outer comment, three for an inner one with its `!`.
    return j + 1 - i;
}

// `docs`: doc comments printed as comments, as the compiler's ts_to_string
// prints the tokens it made from them.
void print_into(std::string& out, const Trees& top, bool plain, bool docs = false) {
    // Both tables are indexed by the numeric value of Delimiter, so their order must follow that
    // enum. The empty entry makes a group print as its bare contents.
    static constexpr const char* open[] = {"(", "{", "[", ""};
    static constexpr const char* close[] = {")", "}", "]", ""};
    struct Level {
        const Trees* trees;
        std::size_t next;
        const Tree* group;  // the group whose contents these are, or null at the top
    };
    // Each level remembers its group, so the closing mark can be written once the contents run
    // out. The top level has no group and closes nothing.
    std::vector<Level> stack{{&top, 0, nullptr}};
    while (!stack.empty()) {
        Level& l = stack.back();
        if (l.next == l.trees->size()) {
            if (const Tree* g = l.group) {
                // Matches the space written after the opening brace, giving `{ a }` but `{}` for
                // an empty group.
                if (g->delimiter == Delimiter::Brace && !g->inner.empty()) out += ' ';
                out += close[static_cast<std::size_t>(g->delimiter)];
            }
            stack.pop_back();
            continue;
        }
        std::size_t i = l.next++;
        const Tree& t = (*l.trees)[i];
        // For the first tree this is the tree itself, which goes unused because the spacing test
        // asks for `i > 0` first.
        const Tree& prev = (*l.trees)[i > 0 ? i - 1 : 0];
        std::string doc;
        if (std::size_t n = docs ? doc_comment_at(*l.trees, i, &doc) : 0) {
            if (i > 0) out += ' ';
            out += doc;
            // Jumps over the whole attribute. The next tree then has the bracket group as `prev`,
            // so an `fn` after `/// a` starts its line with a space.
            l.next = i + n;
            continue;
        }
        // The plain form puts a space after everything but Joint punctuation: `x.y(z)` prints as
        // `x . y (z)`, against `x.y(z)` from space_between. The first tree of a group never gets a
        // space here.
        if (i > 0 && (plain ? !(prev.kind == Tree::Kind::Punct && prev.joint) : space_between(prev, t))) out += ' ';
        switch (t.kind) {
            case Tree::Kind::Group:
                out += open[static_cast<std::size_t>(t.delimiter)];
                if (t.delimiter == Delimiter::Brace && !t.inner.empty()) out += ' ';
                // `l` may dangle after this push, so nothing below may use it.
                stack.push_back({&t.inner, 0, &t});
                break;
            case Tree::Kind::Punct: out += t.ch; break;
            case Tree::Kind::Ident: out += t.is_raw ? "r#" + t.text : t.text; break;
            case Tree::Kind::Literal: out += literal_text(t); break;
        }
    }
}

// Undoes the escapes of a string literal's symbol.
std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is copied as it stands.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        switch (c) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '0': out += '\0'; break;
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case '\'': out += '\''; break;
            case 'x':
                if (i + 2 < s.size()) {
                    out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
                    i += 2;
                }
                break;
            case 'u': {
                std::size_t close = s.find('}', i);
                if (i + 1 < s.size() && s[i + 1] == '{' && close != std::string_view::npos) {
                    std::string hex;
                    for (char h : s.substr(i + 2, close - i - 2))
                        if (h != '_') hex += h;
                    unicode::append_utf8(out, static_cast<char32_t>(std::stoul(hex.empty() ? "0" : hex, nullptr, 16)));
                    i = close;
                }
                break;
            }
            case '\n':
                // A line continuation: the newline and the next line's leading spaces vanish.
                while (i + 1 < s.size() && unicode::is_whitespace(static_cast<unsigned char>(s[i + 1]))) ++i;
                break;
            default: out += '\\', out += c; break;
        }
    }
    return out;
}

// `[::]core::compile_error!{"..."}` at t[i]: the number of trees it takes, or 0.
std::size_t compile_error_at(const Trees& t, std::size_t i) {
    // The position shared by the two lambdas below. Each moves it past what it matched and leaves
    // it alone on a mismatch, which is what makes the leading `::` optional.
    std::size_t k = i;
    auto path_sep = [&] {
        // The first colon must be Joint and the second Alone, so two colons written apart are not
        // a path separator.
        if (k + 2 > t.size() || !is_punct(&t[k], ':') || !t[k].joint || !is_punct(&t[k + 1], ':') || t[k + 1].joint)
            return false;
        k += 2;
        return true;
    };
    auto ident = [&](const char* name) { return k < t.size() && is_ident(&t[k], name) && (++k, true); };
    path_sep();  // the leading `::` is optional, as for the compiler
    if (!ident("core") || !path_sep() || !ident("compile_error")) return 0;
    if (k + 2 > t.size() || !is_punct(&t[k], '!')) return 0;
    const Tree& g = t[k + 1];
    // Accepts just the brace form with a single Str literal; `compile_error!("x")` with
    // parentheses gives 0.
    if (g.kind != Tree::Kind::Group || g.delimiter != Delimiter::Brace || g.inner.size() != 1 ||
        g.inner[0].kind != Tree::Kind::Literal || g.inner[0].lit != LitKind::Str)
        return 0;
    // Six trees without the leading `::`, eight with it. The last one is the brace group, which
    // find_into relies on.
    return k + 2 - i;
}

// Goes through one nesting level at a time, keeping pointers to the levels still to be searched.
void find_into(std::vector<CompileError>& out, const Trees& top) {
    std::vector<const Trees*> work{&top};
    while (!work.empty()) {
        const Trees& t = *work.back();
        work.pop_back();
        std::vector<const Trees*> nested;
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (std::size_t n = compile_error_at(t, i)) {
                const Tree& braces = t[i + n - 1];
                // The error reaches from the first token of the path to the end of the braces. The
                // two empty fields are filled by Expansion::compile_errors, which has the source
                // text.
                out.push_back(CompileError{unescape(braces.inner[0].text), t[i].span, braces.entire, {}, {}});
                // Together with the loop's own step this passes the whole invocation, so its brace
                // group is not searched again.
                i += n - 1;
                continue;
            }
            if (t[i].kind == Tree::Kind::Group) nested.push_back(&t[i].inner);
        }
        // Source order: outer invocations before those nested in later groups.
        for (auto it = nested.rbegin(); it != nested.rend(); ++it) work.push_back(*it);
    }
}

}  // namespace

std::string render_trees(const Trees& trees, const SpanTable& spans) {
    std::string out;
    render_into(out, trees, spans);
    return out;
}

std::string print_trees(const Trees& trees, bool plain) {
    std::string out;
    print_into(out, trees, plain);
    return out;
}

// In analyzer mode tokens are spaced plainly and doc attributes stay attributes; otherwise
// space_between applies and they turn back into comments.
std::string print_stream(const Trees& trees, bool analyzer) {
    std::string out;
    print_into(out, trees, analyzer, !analyzer);
    return out;
}

std::vector<CompileError> find_compile_errors(const Trees& trees) {
    std::vector<CompileError> out;
    find_into(out, trees);
    return out;
}

std::string Expansion::render() const { return render_trees(output, spans); }
std::string Expansion::text() const { return print_trees(output); }

std::vector<CompileError> Expansion::compile_errors() const {
    std::vector<CompileError> errs = find_compile_errors(output);
    for (CompileError& c : errs) {
        c.start_at = where(c.start);
        c.end_at = where(c.end);
    }
    return errs;
}

// Adds line and column, both counted from 1, to a byte span. Other kinds and unknown handles have
// no place in the source and are just rendered.
std::string Expansion::where(Handle span) const {
    const SpanInfo* s = spans.find(span);
    if (!s || s->kind != SpanInfo::Kind::Bytes) return spans.render(span);
    std::uint32_t line = 1, col = 1;
    // For `ab`, a newline and `cd`, offset 4 gives 2:2. An offset past the end stops at the end of
    // the source.
    for (std::size_t i = 0; i < s->lo && i < source.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(source[i]);
        if (c == '\n') {
            ++line;
            col = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++col;
        }
    }
    return spans.render(span) + " (" + std::to_string(line) + ":" + std::to_string(col) + ")";
}

std::string Expansion::report() const {
    std::string out;
    for (const auto& e : errors) out += "error: " + e + "\n";
    for (const auto& r : requests)
        out += "  #" + std::to_string(r.index) + " " + r.call + (r.failed ? " [failed]" : "") + "\n";
    return out;
}

}  // namespace quarnel::sim
