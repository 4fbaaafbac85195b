/*
 * Walks the token trees of an expansion and writes them as Rust text, while building a map from
 * that text back to the file. Each tree becomes one or more pieces, and each piece goes through a
 * single routine that compares it with the piece before. If both stood next to each other in the
 * input, the text between them is copied; otherwise layout rules choose the space. The walk keeps
 * the brace depth, the statement level and the open attributes up to date, and the layout relies
 * on their being changed in the right order around each piece.
 */
#include "tools/quarnel-expand/print_output.h"

#include <algorithm>

namespace quarnel::preview {
namespace {

using sim::Delimiter;
using sim::Tree;
using sim::Trees;

enum class Kind { Start, Punct, Word, Open, Close, LineDoc, BlockDoc };

// What the spacing rules know about a printed piece.
struct Mark {
    Kind kind = Kind::Start;
    char ch = 0;             // Punct
    bool joint = false;      // Punct
    bool path_sep = false;   // Punct: the second `:` of `::`
    // `1` followed by `.` and `0` would read back as the single number `1.0`, so `emit` puts a
    // space before the dot.
    bool number = false;     // Word: an unsuffixed number, which a `.` would extend
    bool keyword = false;    // Word: followed by a space before `(`
    bool attr_end = false;   // Close: the `]` of an attribute
    Delimiter delim = Delimiter::None;  // Open, Close
    // Empty for a piece the expansion made; `emit` then uses the layout and maps the piece to the
    // attribute.
    std::optional<ByteRange> cur;       // where it stood in the input text
};

// Only affects looks: `if (x)` gets a space where `f(x)` does not. A raw `r#match` is an ordinary
// name and is spaced like one.
bool is_keyword(const Tree& t) {
    static constexpr std::string_view words[] = {
        "as",  "break", "const", "continue", "crate", "dyn",   "else",  "enum",  "extern", "for",
        "if",  "impl",  "in",    "let",      "loop",  "match", "mod",   "move",  "mut",    "ref",
        "return", "static", "struct", "trait", "type", "unsafe", "use", "where", "while", "yield"};
    if (t.is_raw) return false;
    return std::find(std::begin(words), std::end(words), t.text) != std::end(words);
}

// Good for one `run`, which moves the text and the map out. It keeps a reference to the origin,
// which must therefore outlive it.
class Printer {
public:
    Printer(const Origin& o, std::uint32_t at) : o_(o), at_(at) {}

    Printed run(const Trees& top) {
        struct Level {
            const Trees* trees;
            std::size_t next;
            const Tree* group;  // null at the top
        };
        // An explicit stack in place of recursion, so deeply nested groups cannot exhaust the call
        // stack.
        std::vector<Level> stack{{&top, 0, nullptr}};
        while (!stack.empty()) {
            Level& l = stack.back();
            const Trees& t = *l.trees;
            // The depth is lowered before the closing brace is emitted, so the brace lines up with
            // the line that opened it and not with the contents.
            if (l.next == t.size()) {
                if (const Tree* g = l.group) {
                    if (g->delimiter == Delimiter::Brace) --braces_;
                    close(*g);
                }
                stack.pop_back();
                // Back in the parent, the level must be that of the parent again. A group without
                // delimiters does not count as a statement level.
                statement_level_ = stack.empty() || !stack.back().group ||
                                   stack.back().group->delimiter == Delimiter::Brace;
                continue;
            }
            // The index moves on before a group is pushed, so the walk resumes behind the group.
            // The push may move the stack's storage, so `l` must not be used after it.
            std::size_t i = l.next++;
            const Tree& x = t[i];
            statement_level_ = !l.group || l.group->delimiter == Delimiter::Brace;
            // Asked first, because a doc comment swallows its `#`, an optional `!` and the bracket
            // group in one go.
            if (std::size_t n = doc_comment(t, i)) {
                l.next = i + n;
                continue;
            }
            switch (x.kind) {
                case Tree::Kind::Group:
                    open(x);
                    // Raised only after the opening brace is written, so the brace itself still
                    // belongs to the outer depth.
                    if (x.delimiter == Delimiter::Brace) ++braces_;
                    stack.push_back({&x.inner, 0, &x});
                    continue;
                case Tree::Kind::Punct: {
                    Mark m;
                    m.kind = Kind::Punct;
                    m.ch = x.ch;
                    m.joint = x.joint;
                    // Tells the end of a path separator from a type colon: nothing follows the
                    // `::` in `a::b`, but a space follows the colon in `x: u32`.
                    m.path_sep = x.ch == ':' && i > 0 && t[i - 1].kind == Tree::Kind::Punct && t[i - 1].ch == ':' &&
                                 t[i - 1].joint;
                    m.cur = o_.where(x.span);
                    emit(m, std::string(1, x.ch));
                    break;
                }
                case Tree::Kind::Ident: {
                    Mark m;
                    m.kind = Kind::Word;
                    m.keyword = is_keyword(x);
                    m.cur = o_.where(x.span);
                    emit(m, x.is_raw ? "r#" + x.text : x.text);
                    break;
                }
                case Tree::Kind::Literal: {
                    Mark m;
                    m.kind = Kind::Word;
                    m.number = (x.lit == sim::LitKind::Integer || x.lit == sim::LitKind::Float) && !x.suffix;
                    m.cur = o_.where(x.span);
                    emit(m, sim::literal_text(x));
                    break;
                }
            }
        }
        return {std::move(out_), std::move(map_)};
    }

private:
    void open(const Tree& g) {
        // Nothing is emitted, so the previous piece stays the same and spacing is decided as if
        // the group were not there.
        if (g.delimiter == Delimiter::None) return;  // printed as its contents
        // Indexed by the value of the delimiter, so the order of this table, of the one in `close`
        // and of those in `delimiter` must follow the enum.
        static constexpr const char* text[] = {"(", "{", "["};
        Mark m;
        m.kind = Kind::Open;
        m.delim = g.delimiter;
        m.cur = delimiter(g, g.open, true);
        emit(m, text[static_cast<int>(g.delimiter)]);
    }

    void close(const Tree& g) {
        if (g.delimiter == Delimiter::None) return;
        static constexpr const char* text[] = {")", "}", "]"};
        Mark m;
        m.kind = Kind::Close;
        m.delim = g.delimiter;
        m.cur = delimiter(g, g.close, false);
        // Compared by address: the group noted last by `doc_comment` is the innermost open
        // attribute, so nested attributes are matched from the inside out.
        m.attr_end = g.delimiter == Delimiter::Bracket && attr_open_.size() > 0 && attr_open_.back() == &g;
        if (m.attr_end) attr_open_.pop_back();
        emit(m, text[static_cast<int>(g.delimiter)]);
    }

    // A group the expansion rebuilt carries its whole span as the span of
    // each delimiter; the delimiters are then its first and last byte.
    std::optional<ByteRange> delimiter(const Tree& g, sim::Handle h, bool open) const {
        // For `(a, b)` at 10 to 16 with one span throughout, the opening becomes 10 to 11 and the
        // closing 15 to 16. Without this, both would claim the whole group and the gaps to their
        // neighbours could not be copied.
        std::optional<ByteRange> r = o_.where(h);
        if (!r || r != o_.where(g.entire) || r->hi - r->lo < 2) return r;
        static constexpr char opens[] = "({[", closes[] = ")}]";
        const auto d = static_cast<std::size_t>(g.delimiter);
        std::uint32_t at = open ? r->lo : r->hi - 1;
        // The span may cover text that is not this group, so the byte must really be the
        // delimiter; if it is not, the wide range is kept.
        if (o_.text[at] != (open ? opens[d] : closes[d])) return r;
        return ByteRange{at, at + 1};
    }

    // A `#[doc = "…"]` (or `#![doc = "…"]`) whose tokens all carry the span
    // of a doc comment of the same form is printed as that comment. Returns
    // the number of trees it took, 0 for none. Other attributes are noted so
    // that their `]` ends a line in blocks.
    std::size_t doc_comment(const Trees& t, std::size_t i) {
        if (t[i].kind != Tree::Kind::Punct || t[i].ch != '#') return 0;
        std::size_t g = i + 1;
        bool inner = g < t.size() && t[g].kind == Tree::Kind::Punct && t[g].ch == '!';
        if (inner) ++g;
        if (g >= t.size() || t[g].kind != Tree::Kind::Group || t[g].delimiter != Delimiter::Bracket) return 0;
        const Tree& b = t[g];
        // Noted before it is known whether this is a doc comment. On each return of 0 below the
        // note stays for `close` to find; only a printed comment takes it back, as its group is
        // never opened.
        attr_open_.push_back(&b);
        std::optional<ByteRange> r = o_.where(t[i].span);
        if (!r) return 0;
        const Trees& in = b.inner;
        bool shape = in.size() == 3 && in[0].kind == Tree::Kind::Ident && in[0].text == "doc" &&
                     in[1].kind == Tree::Kind::Punct && in[1].ch == '=' && in[2].kind == Tree::Kind::Literal &&
                     in[2].lit == sim::LitKind::Str;
        if (!shape) return 0;
        // An attribute written out by hand has different ranges for its parts, so it fails here
        // and is printed as an attribute.
        for (sim::Handle h : {b.open, b.close, b.entire, in[0].span, in[1].span, in[2].span})
            if (o_.where(h) != r) return 0;
        if (inner && o_.where(t[i + 1].span) != r) return 0;
        std::string_view text = o_.text.substr(r->lo, r->hi - r->lo);
        bool line = text.starts_with(inner ? "//!" : "///");
        bool block = text.starts_with(inner ? "/*!" : "/**");
        if (!line && !block) return 0;
        attr_open_.pop_back();
        Mark m;
        m.kind = line ? Kind::LineDoc : Kind::BlockDoc;
        m.cur = r;
        emit(m, std::string(text));
        // 2 trees for `#` and the group, 3 with a `!` between them.
        return g - i + 1;
    }

    // True when no token starts from `lo` up to `hi`, so only spaces and plain comments can lie
    // there. With starts 0, 4 and 9, the gap 3 to 4 passes but 3 to 9 fails because of the token
    // at 4. Pieces in reversed order fail at once. The search needs the starts in ascending order.
    bool gap_is_trivia(std::uint32_t lo, std::uint32_t hi) const {
        if (lo > hi) return false;
        auto it = std::lower_bound(o_.starts->begin(), o_.starts->end(), lo);
        return it == o_.starts->end() || *it >= hi;
    }

    // The item's own indent plus four spaces a level, so added lines fit an item that is itself
    // nested in the file.
    std::string newline(int depth) const {
        std::string line(1, '\n');
        line.append(o_.indent).append(4 * static_cast<std::size_t>(std::max(depth, 0)), ' ');
        return line;
    }

    // Space the layout asks for between two pieces the input did not hold
    // side by side.
    std::string layout(const Mark& a, const Mark& b) const {
        // The rules run from strict to loose and the first match wins. A line comment comes first,
        // since anything on its line would become part of it.
        if (a.kind == Kind::LineDoc) return newline(braces_);
        if (b.kind == Kind::Close) {
            // Keeps an empty block as `{}` and sets no space before `)` or `]`.
            if (b.delim != Delimiter::Brace || a.kind == Kind::Open) return "";
            return newline(braces_);
        }
        if (a.kind == Kind::Open) return a.delim == Delimiter::Brace ? newline(braces_) : "";
        if (statement_level_ && ((a.kind == Kind::Close && (a.attr_end || a.delim == Delimiter::Brace)) ||
                                 a.kind == Kind::BlockDoc || (a.kind == Kind::Punct && a.ch == ';')))
            return newline(braces_);
        if (b.kind == Kind::Punct && (b.ch == ',' || b.ch == ';' || b.ch == '.' || b.ch == ':')) return "";
        if (a.kind == Kind::Punct && (a.ch == '.' || a.path_sep)) return "";
        if (a.kind == Kind::Punct && a.ch == '#' && ((b.kind == Kind::Open && b.delim == Delimiter::Bracket) ||
                                                    (b.kind == Kind::Punct && b.ch == '!')))
            return "";
        if (a.kind == Kind::Punct && a.ch == '!' && b.kind == Kind::Open) return "";
        if (a.kind == Kind::Word && b.kind == Kind::Punct && b.ch == '!') return "";
        // Calls and indexing stay tight, as in `f(x)` and `a[0]`, while a brace after a name gets
        // its space.
        if (a.kind == Kind::Word && !a.keyword && b.kind == Kind::Open && b.delim != Delimiter::Brace) return "";
        return " ";
    }

    // The one place that writes text, so `out_`, `map_` and `prev_` stay in step. `a` refers to
    // `prev_`, which must not be replaced before the end.
    void emit(const Mark& b, const std::string& text) {
        const Mark& a = prev_;
        std::string sep;
        if (a.kind != Kind::Start) {
            // Joint marks must touch to form one operator, and a `'` must touch its name to form a
            // lifetime.
            bool joined = a.kind == Kind::Punct && a.joint && (b.kind == Kind::Punct || (a.ch == '\'' && b.kind == Kind::Word));
            // Alone punctuation written next to more would lex as joint (`#!`
            // of an inner attribute reads the same either way).
            bool apart = a.kind == Kind::Punct && !a.joint && b.kind == Kind::Punct && b.ch != '\'' &&
                         !(a.ch == '#' && b.ch == '!');
            // Needs both pieces to come from the input, in order and with no token between them;
            // then the user's own spaces and comments survive.
            bool copied = a.cur && b.cur && gap_is_trivia(a.cur->hi, b.cur->lo);
            if (copied) {
                sep = std::string(o_.text.substr(a.cur->hi, b.cur->lo - a.cur->hi));
            } else {
                sep = layout(a, b);
                // Pieces that were not neighbours must not merge: `a b`, `1 .0`,
                // `r #x`, `/ ///`.
                apart = apart || (a.kind == Kind::Word && b.kind == Kind::Word) ||
                        (a.number && b.kind == Kind::Punct && b.ch == '.') ||
                        (a.kind == Kind::Word && b.kind == Kind::Punct && b.ch == '#') ||
                        (a.kind == Kind::Punct && (b.kind == Kind::LineDoc || b.kind == Kind::BlockDoc));
            }
            if (joined) sep.clear();
            // A copied gap might hold no line break, and the next piece would then vanish into the
            // comment.
            if (a.kind == Kind::LineDoc && sep.find('\n') == std::string::npos) sep.insert(0, newline(braces_));
            if (apart && sep.empty()) sep.push_back(' ');
            // Copied spaces and comments are mapped too. This happens before `sep` is appended,
            // while the size of `out_` is still the place where it begins.
            if (copied && !sep.empty() && !joined) {
                map_.append(*o_.map, {a.cur->hi, b.cur->lo}, at_ + static_cast<std::uint32_t>(out_.size()));
            }
        }
        out_ += sep;
        auto lo = static_cast<std::uint32_t>(out_.size());
        out_ += text;
        // Equal lengths let the piece use the input's own map; with unequal ones, the whole piece
        // stands for the whole input range.
        if (b.cur && b.cur->hi - b.cur->lo == text.size()) {
            map_.append(*o_.map, *b.cur, at_ + lo);
        } else if (b.cur) {  // an identifier the compiler normalised
            map_.add({at_ + lo, at_ + static_cast<std::uint32_t>(out_.size()), o_.map->to_file(*b.cur), false});
        } else if (!text.empty()) {
            // A made piece has no place in the input, so it points to the attribute that caused
            // it.
            map_.add({at_ + lo, at_ + static_cast<std::uint32_t>(out_.size()), o_.made, false});
        }
        prev_ = b;
    }

    const Origin& o_;
    std::uint32_t at_;
    std::string out_;
    SourceMap map_;
    Mark prev_;
    // Counts open braces only; parentheses and brackets do not indent.
    int braces_ = 0;
    bool statement_level_ = true;
    std::vector<const Tree*> attr_open_;  // attribute groups being printed
};

}  // namespace

Printed print_output(const sim::Trees& trees, const Origin& origin, std::uint32_t at) {
    return Printer(origin, at).run(trees);
}

}  // namespace quarnel::preview
