// The parser core: a cursor over a token forest, token tests, consumption
// with printing marks, alternatives lists, error placement, group scopes with
// leftover records, speculation, and the deep-recursion guard.
//
// Conventions for grammar code:
// - A rule returns Ok: true when it parsed (and advanced), false when it
//   failed; the failure's ParseError is then held by the parser (p.error).
//   Write `if (!parse_x(p, ...)) return false;` (or QN_TRY(parse_x(p, ...))).
// - `parse_x` must find an x; `opt_x` may find nothing and returns true then.
// - Tests (`is_*`, `peek*`) never advance and never fail. `eat_*` advances
//   when the token is there. `expect_*` advances or fails with its message.
// - At a decision point, an Alternatives list records every failed test;
//   Alternatives::fail composes "expected one of: ..." from them.
// - Speculation is an RAII scope: everything the parser did inside it is
//   undone when it ends without commit().
// - A syntax error never throws. Panics (host::panic) are for faults of the
//   bridge only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "expand/messages.h"
#include "expand/parse_error.h"
#include "expand/stack.h"
#include "host/check.h"
#include "tokens/forest.h"

#define QN_TRY(expr)            \
    do {                        \
        if (!(expr)) return false; \
    } while (0)

namespace quarnel::expand {

using tokens::Cursor;
using tokens::Forest;
using tokens::Keyword;
using tokens::Kind;
using tokens::Node;
using Ok = bool;

// Token trees from one cursor position to another (in the same scope).
struct Range {
    Cursor from, to;
    bool empty() const { return from == to; }
};

// Where a leftover was first found.
struct LeftoverRecord {
    bool set = false;
    host::Span span;
    tokens::Delimiter delim = tokens::Delimiter::None;
};

class Parser {
public:
    Parser(Forest& f, Cursor start) : f_(f) { move_to(start); }
    explicit Parser(Forest& f) : f_(f) { move_to(f.start()); }

    Forest& forest() { return f_; }
    // The stack the parser was made on (deep(Parser&, rule)).
    const StackWindow& stack() const { return stack_; }
    Cursor cursor() const { return cur_; }
    void set_cursor(Cursor c) {
        QUARNEL_DCHECK(f_.within_scope(c));
        move_to(c);
    }
    // The node at `i`, to change its printing marks (verbatim, spacing, a
    // split float, a joined negative literal). Inside a speculation the old
    // marks are kept, and put back when it ends without commit().
    Node& mark(std::uint32_t i);

    // ---- looking ahead (never advances, never fails) ----
    // Lookahead hands out copies and indices, never a reference into the
    // forest: a later lookahead may read an invisible group, and a read may
    // move every node (the sanitizer builds move them on every read).
    //
    // The next token (invisible groups looked through); an End node at the
    // end of the scope.
    Node peek() { return f_[here()]; }
    std::uint32_t peek_index() { return here(); }
    // The token n trees ahead (0 = peek()); End when the scope ends first.
    // A group counts as one tree.
    Node peek_nth(unsigned n) { return f_[f_.resolve(cursor_nth(n))]; }
    // The cursor n token trees ahead (stops at the scope's end). Inline for
    // the usual question: the tree after the next one.
    Cursor cursor_nth(unsigned n) {
        if (n != 1) return cursor_far(n);
        std::uint32_t i = here();
        return f_[i].kind == Kind::End ? cur_ : after(i);
    }
    bool at_end() { return f_[here()].kind == Kind::End; }

    [[gnu::always_inline]] bool is_kw(Keyword k) { return f_[here()].is_keyword(k); }
    bool is_kw_nth(unsigned n, Keyword k) { return peek_nth(n).is_keyword(k); }
    // An identifier that is not reserved, or a raw identifier.
    bool is_ident() { return is_ident_node(f_[here()]); }
    static bool is_ident_node(const Node& n) { return n.kind == Kind::Ident && !tokens::is_reserved(n.kw); }
    // A punctuation operator spelled by `op` ("::", "->", "..="): every char
    // but the last must be Joint, and the chars are adjacent tokens of one
    // group. A Joint punctuation right before a fragment (an invisible
    // group) ends its operator there, as the compiler reads it: `<` then
    // `⟦<T>::C⟧` is no `<<`.
    [[gnu::always_inline]] bool is_punct(std::string_view op) { return punct_from(here(), op); }
    bool punct_at(Cursor c, std::string_view op) { return punct_from(c == cur_ ? here() : f_.resolve(c), op); }
    // '\'' followed by an identifier.
    bool is_lifetime();
    // A literal token, `true`, `false`, or '-' then an integer or float literal.
    // Inline for the usual answers: a literal token, or another token that
    // cannot start a literal.
    bool is_literal() {
        const Node& n = f_[here()];
        if (n.kind == Kind::Literal) return true;
        if (n.kind == Kind::Ident) return n.kw == Keyword::True || n.kw == Keyword::False;
        return n.is_punct('-') && negative_number_follows();
    }
    // A plain or raw string literal (no byte or C strings).
    bool is_string_literal();
    bool is_group(tokens::Delimiter d) { return f_[here()].is_group(d); }

    // ---- consuming ----
    // Takes the next token (or the whole group) at the cursor. Inline for the
    // usual answer: a token that leaves with the spacing it has.
    std::uint32_t bump() {
        std::uint32_t i = here();
        if (f_[i].kind == Kind::Punct && f_[i].out_joint) [[unlikely]]
            mark(i).out_joint = false;
        move_to(after(i));
        return i;
    }
    // Takes the next token tree as a whole, invisible groups included.
    std::uint32_t bump_tree();
    // Inline for the usual answer: another token.
    [[gnu::always_inline]] bool eat_kw(Keyword k) {
        if (!is_kw(k)) return false;
        bump();
        return true;
    }
    // Sets the printing marks of the operator. Inline for the usual answer:
    // another token.
    [[gnu::always_inline]] bool eat_punct(std::string_view op) {
        const Node& n = f_[here()];
        if (n.kind != Kind::Punct || n.ch != op[0]) return false;
        if (op.size() == 1) {  // printed Alone, as bump() leaves it
            bump();
            return true;
        }
        return take_punct(op);
    }
    Ok expect_kw(Keyword k);              // "expected `k`" by the placement rule
    Ok expect_punct(std::string_view op);  // "expected `op`", never prefixed
    // Identifier rule: a non-reserved or raw identifier, else
    // "expected identifier, found keyword `x`" / "expected identifier".
    // Inline for the usual answer: an identifier.
    Ok parse_ident(std::uint32_t* node = nullptr) {
        if (!is_ident()) [[unlikely]]
            return fail_ident();
        std::uint32_t i = bump();
        if (node) *node = i;
        return true;
    }
    // '\'' Joint + identifier; marks the apostrophe Joint for printing.
    Ok parse_lifetime(std::uint32_t* apostrophe = nullptr);
    bool eat_lifetime(std::uint32_t* apostrophe = nullptr);
    // A literal as is_literal() sees it; returns the first token's index.
    Ok parse_literal(std::uint32_t* node = nullptr);
    bool eat_literal(std::uint32_t* node = nullptr);

    // A required delimited group: "expected parentheses" etc. by the
    // placement rule. On success `group` is its node and the cursor is after it.
    Ok expect_group(tokens::Delimiter d, std::uint32_t* group);

    // ---- errors ----
    // Fails at the cursor by the placement rule: "unexpected end of input, "
    // + text at the scope's end, else text at the next token (a group: its
    // opening delimiter).
    Ok fail(Msg m);
    Ok fail_text(std::string text);
    // Fails with the message placed at the next token, never prefixed (at
    // the end of the scope, at the scope's end span).
    Ok fail_unprefixed(std::string text);
    // Fails with an explicit range.
    Ok fail_at(Msg m, host::Span start, host::Span end);
    Ok fail_text_at(std::string text, host::Span start, host::Span end);
    // The span a placement-rule error at the cursor would use.
    host::Span next_span();

    std::optional<ParseError> error;
    // The error of a failed rule. A rule that fails always leaves one; should
    // none be there the fault is the grammar's (a panic), not the input's.
    const ParseError& failure() const;

    // ---- groups and leftovers ----
    // Reads the contents of a group: constructed at a group node, the parser
    // works inside it until finish(), which records a leftover (when tokens
    // remain) and puts the cursor after the group. If the scope ends without
    // finish() (the rule failed) the outer cursor is restored.
    class GroupScope {
    public:
        GroupScope(Parser& p, std::uint32_t group);
        ~GroupScope();
        // Records a leftover if the contents are not used up, then leaves.
        void finish();
        GroupScope(const GroupScope&) = delete;
        GroupScope& operator=(const GroupScope&) = delete;

    private:
        Parser& p_;
        Cursor outer_after_;
        bool done_ = false;
    };

    // The first leftover at the cursor (the whole-stream rule's search).
    void record_leftover();
    const LeftoverRecord& leftover() const { return leftover_; }

    // ---- speculation ----
    class Speculation {
    public:
        explicit Speculation(Parser& p);
        ~Speculation();
        void commit() { committed_ = true; }
        Speculation(const Speculation&) = delete;
        Speculation& operator=(const Speculation&) = delete;

    private:
        Parser& p_;
        Cursor cur_;
        LeftoverRecord leftover_;
        bool had_error_;
        bool committed_ = false;
        std::size_t journal_;   // marks written before this attempt
        unsigned depth_;        // speculations open around this one (checked)
    };

    // ---- whole-stream rule ----
    // After the top rule succeeded: the recorded leftover, else a leftover
    // at the outermost level, becomes the error. Returns true when clean.
    Ok finish_stream();

private:
    friend class Alternatives;
    // An integer or float literal after the '-' at the cursor.
    bool negative_number_follows();
    // cursor_nth for n other than 1.
    Cursor cursor_far(unsigned n);
    // parse_ident's failure.
    Ok fail_ident();
    // eat_punct of a multi-character operator once the first character matched.
    bool take_punct(std::string_view op);
    // `op` from the token `i` on. Inline for the usual answer: another
    // token, a one-character operator, or a first character that stands alone.
    [[gnu::always_inline]] bool punct_from(std::uint32_t i, std::string_view op) {
        const Node& n = f_[i];
        if (!n.is_punct(op[0])) return false;
        return op.size() == 1 || (n.joint && punct_rest(i, op));
    }
    // punct_from once op[0] matched the Joint punctuation `i`. The next
    // char is the next node (siblings are contiguous, and every group's
    // children end with its End), so the test reads nothing.
    bool punct_rest(std::uint32_t i, std::string_view op);
    Cursor after(std::uint32_t node) const { return f_.after(cur_, node); }
    // Every move of the cursor goes through here, so that here_ is known at
    // once where that costs nothing: the grammar asks about the same token
    // many times before it takes it.
    void move_to(Cursor c) {
        cur_ = c;
        here_ = f_.resolves_to_itself(c) ? c.pos : tokens::kNoIndex;
    }
    // resolve(cur_). Looking into an invisible group may read it, so that
    // waits until a test asks.
    std::uint32_t here() {
        if (here_ == tokens::kNoIndex) [[unlikely]]
            here_ = f_.resolve_further(cur_);  // move_to() found it not itself
        return here_;
    }

    // The printing marks of a node before a speculation changed them.
    struct SavedMarks {
        std::uint32_t node;
        Node old;
    };

    Forest& f_;
    Cursor cur_;
    LeftoverRecord leftover_;
    std::vector<SavedMarks> journal_;
    unsigned speculating_ = 0;
    StackWindow stack_;
    std::uint32_t here_ = tokens::kNoIndex;  // resolve(cur_), kNoIndex until known
};

// Runs a recursive rule of `p` with enough stack, as deep(rule) does, and
// without a thread-local read while the parser's own stack has room.
template <class F>
bool deep(Parser& p, F&& rule) {
    return deep(p.stack(), rule);
}

// The alternatives list of one parse position. Each test that fails appends
// its token name; fail() composes the message at the position where the
// list was created.
class Alternatives {
public:
    explicit Alternatives(Parser& p) : p_(p), at_(p.cursor()) {}

    // Inline: decision points test many alternatives, most of which fail.
    [[gnu::always_inline]] bool kw(Keyword k, TokenName name) { return note(p_.is_kw(k), name); }
    [[gnu::always_inline]] bool punct(std::string_view op, TokenName name) { return note(p_.is_punct(op), name); }
    bool ident() { return note(p_.is_ident(), TokenName::Identifier); }  // "identifier"
    bool lifetime();  // "lifetime"
    bool literal() { return note(p_.is_literal(), TokenName::Literal); }  // "literal"
    bool string_literal();  // "string literal"
    // "parentheses" / "curly braces" / "square brackets"
    bool group(tokens::Delimiter d) { return note(p_.is_group(d), group_name(d)); }
    // Appends a name without a test (a condition the grammar settles itself).
    void add(TokenName name) {
        std::uint64_t bit = std::uint64_t{1} << static_cast<unsigned>(name);
        if (seen_ & bit) return;
        seen_ |= bit;
        if (count_ < inline_.size()) {  // (more_ is empty until the room is full)
            inline_[count_++] = name;
            return;
        }
        spill(name);
    }

    Ok fail();
    std::span<const TokenName> names() const {
        return more_.empty() ? std::span<const TokenName>(inline_.data(), count_) : std::span<const TokenName>(more_);
    }

private:
    bool note(bool ok, TokenName name) {
        if (!ok) add(name);
        return ok;
    }
    static TokenName group_name(tokens::Delimiter d) {
        return d == tokens::Delimiter::Parenthesis ? TokenName::Parentheses
               : d == tokens::Delimiter::Brace     ? TokenName::CurlyBraces
                                                   : TokenName::SquareBrackets;
    }
    // add() past the inline room.
    void spill(TokenName name);
    Parser& p_;
    Cursor at_;
    // Most decisions fail a few tests and then succeed: the names wait here
    // without a heap allocation, and spill into more_ only for a long list.
    std::array<TokenName, 32> inline_;
    std::uint8_t count_ = 0;
    std::vector<TokenName> more_;
    std::uint64_t seen_ = 0;  // one bit per TokenName already listed
    static_assert(static_cast<unsigned>(TokenName::Count_) <= 64);
};

}  // namespace quarnel::expand
