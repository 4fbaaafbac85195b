#include "expand/parser.h"

#include "host/messages.h"
#include "host/panic.h"
#include "host/token_objects.h"

namespace quarnel::expand {

using tokens::Delimiter;

// ---- looking ahead -------------------------------------------------------

Cursor Parser::cursor_far(unsigned n) {
    // Steps over one tree per round from a copy of the cursor. With n = 2 and one tree left, the
    // first round passes that tree and the second meets End, so the result is the end of the
    // scope.
    Cursor c = cur_;
    if (n == 0) return c;
    std::uint32_t i = here();
    for (;;) {
        if (f_[i].kind == Kind::End) return c;
        c = f_.after(c, i);
        if (--n == 0) return c;
        i = f_.resolve(c);
    }
}

bool Parser::punct_rest(std::uint32_t i, std::string_view op) {
    for (std::size_t k = 1;; ++k) {
        const Node& n = f_[++i];
        if (!n.is_punct(op[k])) return false;
        if (k + 1 == op.size()) return true;
        if (!n.joint) return false;  // every char but the last is Joint
    }
}

bool Parser::is_lifetime() {
    Node n = peek();
    return n.is_punct('\'') && peek_nth(1).kind == Kind::Ident;
}

bool Parser::negative_number_follows() {
    Node next = peek_nth(1);
    return next.kind == Kind::Literal && (next.lit == tokens::LitKind::Integer || next.lit == tokens::LitKind::Float);
}

bool Parser::is_string_literal() {
    Node n = peek();
    return n.kind == Kind::Literal && (n.lit == tokens::LitKind::Str || n.lit == tokens::LitKind::StrRaw);
}

// ---- consuming -----------------------------------------------------------

std::uint32_t Parser::bump_tree() {
    // Reads the raw position instead of here(), which would look through an invisible group and
    // give its first token.
    std::uint32_t i = cur_.pos;
    if (f_[i].kind == Kind::End) return here();
    if (f_[i].kind == Kind::Punct && f_[i].out_joint) mark(i).out_joint = false;
    move_to(after(i));
    return i;
}

bool Parser::take_punct(std::string_view op) {
    // Finds every character first: nothing is marked unless all are there.
    // The chars are adjacent nodes (punct_rest).
    QUARNEL_DCHECK(op.size() >= 2 && op.size() <= 3);  // Rust's operators have at most three
    const std::uint32_t first = here();  // op[0], as eat_punct found
    if (!f_[first].joint || !punct_rest(first, op)) return false;
    for (std::uint32_t k = 0; k < op.size(); ++k) {
        bool joint = k + 1 < op.size();
        if (f_[first + k].out_joint != joint) mark(first + k).out_joint = joint;
    }
    move_to(after(first + static_cast<std::uint32_t>(op.size()) - 1));
    return true;
}

Ok Parser::expect_kw(Keyword k) {
    if (eat_kw(k)) return true;
    return fail_text(expected_token(tokens::keyword_text(k)));
}

Ok Parser::expect_punct(std::string_view op) {
    if (eat_punct(op)) return true;
    return fail_unprefixed(expected_token(op));
}

// parse_ident() comes here only when is_ident() is false, so an Ident node at this point is a
// reserved word and is named in the message. Other tokens and the end of the scope take the
// general text through fail().
Ok Parser::fail_ident() {
    const Node& n = f_[here()];
    if (n.kind == Kind::Ident) {
        std::string word(n.sym.text());
        host::Span s = n.span;
        return fail_text_at(found_keyword(word), s, s);
    }
    return fail(Msg::ExpectedIdentifier);
}

bool Parser::eat_lifetime(std::uint32_t* apostrophe) {
    if (!is_lifetime()) return false;
    std::uint32_t a = bump();
    // Must come after bump(), which resets the printed spacing of punctuation to Alone.
    mark(a).out_joint = true;
    bump();
    if (apostrophe) *apostrophe = a;
    return true;
}

Ok Parser::parse_lifetime(std::uint32_t* apostrophe) {
    if (eat_lifetime(apostrophe)) return true;
    return fail(Msg::ExpectedLifetime);
}

// For a negative number such as -5, the index handed out is that of the '-', and the number after
// it is consumed as well. Callers must check the node's kind to tell the two forms apart.
bool Parser::eat_literal(std::uint32_t* node) {
    if (!is_literal()) return false;
    std::uint32_t i = bump();
    if (f_[i].kind == Kind::Literal && f_[i].split_float) mark(i).split_float = false;
    if (f_[i].kind == Kind::Punct) bump();  // '-' then the number
    if (node) *node = i;
    return true;
}

Ok Parser::parse_literal(std::uint32_t* node) {
    if (eat_literal(node)) return true;
    return fail_text(expected_one_of(std::span<const TokenName>(std::array{TokenName::Literal})));
}

// Takes the group as one tree, so the cursor already stands behind it when the caller opens a
// GroupScope on the returned node.
Ok Parser::expect_group(Delimiter d, std::uint32_t* group) {
    if (is_group(d)) {
        std::uint32_t g = bump();
        if (group) *group = g;
        return true;
    }
    switch (d) {
    case Delimiter::Parenthesis: return fail(Msg::ExpectedParentheses);
    case Delimiter::Brace: return fail(Msg::ExpectedCurlyBraces);
    case Delimiter::Bracket: return fail(Msg::ExpectedSquareBrackets);
    case Delimiter::None: break;
    }
    return fail(Msg::ExpectedDelimiter);
}

// ---- errors --------------------------------------------------------------

host::Span Parser::next_span() {
    Node n = peek();
    if (n.kind == Kind::End) return f_.end_span(cur_);
    return n.kind == Kind::Group ? n.open : n.span;
}

// With the text "expected literal", a failure at the end of a scope reads "unexpected end of
// input, expected literal", and one at a token keeps the text as it is.
Ok Parser::fail_text(std::string text) {
    if (at_end()) text = end_of_input(text);
    host::Span s = next_span();
    return fail_text_at(std::move(text), s, s);
}

Ok Parser::fail(Msg m) { return fail_text(std::string(message_text(m))); }

Ok Parser::fail_unprefixed(std::string text) {
    host::Span s = next_span();
    return fail_text_at(std::move(text), s, s);
}

Ok Parser::fail_at(Msg m, host::Span start, host::Span end) {
    return fail_text_at(std::string(message_text(m)), start, end);
}

// An error that is already held wins, and later ones are dropped. The constant false lets a rule
// return the call directly.
Ok Parser::fail_text_at(std::string text, host::Span start, host::Span end) {
    if (!error) error.emplace(std::move(text), start, end);
    return false;
}

// ---- marks and speculation ------------------------------------------------

Node& Parser::mark(std::uint32_t i) {
    // The copy must be saved before the reference is handed out, because the caller writes through
    // it. Outside a speculation nothing can be rolled back, so nothing is saved.
    if (speculating_ != 0) journal_.push_back(SavedMarks{i, f_[i]});
    return f_.at(i);
}

// Nested attempts share one journal, and its size at the start marks where this attempt's entries
// begin.
Parser::Speculation::Speculation(Parser& p)
    : p_(p),
      cur_(p.cur_),
      leftover_(p.leftover_),
      had_error_(p.error.has_value()),
      journal_(p.journal_.size()),
      depth_(p.speculating_) {
    p.speculating_++;
}

Parser::Speculation::~Speculation() {
    // Speculations nest strictly: this one is the innermost still open.
    QUARNEL_DCHECK(p_.speculating_ == depth_ + 1 && p_.journal_.size() >= journal_);
    static_cast<void>(depth_);  // read by the check alone (g++ 11 ignores [[maybe_unused]] on a member)
    p_.speculating_--;
    if (!committed_) {
        p_.move_to(cur_);
        p_.leftover_ = leftover_;
        // An error from before the attempt is still the same one, since fail_text_at() never
        // replaces it, so only an error raised inside is removed.
        if (!had_error_) p_.error.reset();
        // The marks go back newest first, so a node marked twice ends as it was.
        for (std::size_t k = p_.journal_.size(); k-- > journal_;) {
            // Only the marks are copied back, not the whole saved node, so other changes made to
            // the node since then stay.
            const SavedMarks& s = p_.journal_[k];
            Node& n = p_.f_.at(s.node);
            n.verbatim = s.old.verbatim;
            n.out_joint = s.old.out_joint;
            n.split_float = s.old.split_float;
            n.neg_literal = s.old.neg_literal;
            if (n.kind == Kind::Punct) {  // a joined negative literal keeps the number here
                n.lit = s.old.lit;
                n.hashes = s.old.hashes;
                n.sym = s.old.sym;
                n.suffix = s.old.suffix;
            }
        }
        // Drops this attempt's entries and keeps those of the attempts around it. If it began at 3
        // entries and added 2, entries 4 and 3 are undone and the size returns to 3. A committed
        // inner attempt leaves its entries in place, so the outer one can still undo them.
        p_.journal_.resize(journal_);
    } else if (p_.speculating_ == 0) {
        p_.journal_.clear();  // adopted, and no outer attempt can roll it back
    }
}

// ---- groups and leftovers ------------------------------------------------

Parser::GroupScope::GroupScope(Parser& p, std::uint32_t group) : p_(p) {
    // The cursor after the group, in the scope we are leaving.
    outer_after_ = p.cur_;
    // The group must have been taken before this, or leaving the scope would put the cursor in
    // front of it again.
    p.move_to(p.f_.enter(group));
}

void Parser::GroupScope::finish() {
    // Has to happen before the move, as record_leftover() looks at the current cursor.
    if (!p_.at_end()) p_.record_leftover();
    p_.move_to(outer_after_);
    done_ = true;
}

Parser::GroupScope::~GroupScope() {
    // Reached when a rule failed inside the group. No leftover is recorded then, because the error
    // already tells what went wrong.
    if (!done_) p_.move_to(outer_after_);
}

void Parser::record_leftover() {
    // The first record stays. Inner groups finish before outer ones, so a leftover in an inner
    // group is reported ahead of one in the group around it.
    if (leftover_.set || at_end()) return;
    std::uint32_t i = f_.resolve(cur_);
    const Node& n = f_[i];
    leftover_.set = true;
    leftover_.span = n.span;  // a group: its whole span
    // Parent 0 is the outermost level, which has no closing delimiter to expect. If a rule reads
    // only `a` of `(a b)`, the record holds the span of `b` and Parenthesis.
    std::uint32_t parent = f_.parent_of(i);
    leftover_.delim = parent == 0 ? Delimiter::None : f_[parent].delim;
}

const ParseError& Parser::failure() const {
    if (!error) host::panic(host::messages::unreachable);
    return *error;
}

Ok Parser::finish_stream() {
    QUARNEL_DCHECK(speculating_ == 0);
    // Tokens left at the outermost level count only if no group recorded a leftover earlier.
    if (!leftover_.set) record_leftover();
    if (!leftover_.set) return true;
    Msg m = Msg::UnexpectedToken;
    switch (leftover_.delim) {
    case Delimiter::Parenthesis: m = Msg::UnexpectedTokenExpectedParen; break;
    case Delimiter::Brace: m = Msg::UnexpectedTokenExpectedBrace; break;
    case Delimiter::Bracket: m = Msg::UnexpectedTokenExpectedBracket; break;
    case Delimiter::None: break;
    }
    return fail_at(m, leftover_.span, leftover_.span);
}

// ---- alternatives --------------------------------------------------------

bool Alternatives::lifetime() { return note(p_.is_lifetime(), TokenName::Lifetime); }

bool Alternatives::string_literal() { return note(p_.is_string_literal(), TokenName::StringLiteral); }

void Alternatives::spill(TokenName name) {
    // Runs when inline_ is full: the 33rd name first copies the 32 before it, so that names() can
    // return more_ alone. Later names are just appended.
    if (more_.empty()) more_.assign(inline_.begin(), inline_.end());
    more_.push_back(name);
}

Ok Alternatives::fail() {
    Cursor saved = p_.cursor();
    // The parser may have advanced since the list was made, so the error is placed from the list's
    // own position and the cursor is put back afterwards.
    p_.set_cursor(at_);
    if (names().empty()) {
        if (p_.at_end()) {
            // Avoids fail(), which would put the end-of-input prefix in front of a text that
            // already says so.
            p_.fail_text_at(std::string(message_text(Msg::UnexpectedEndOfInput)), p_.next_span(), p_.next_span());
        } else {
            host::Span s = p_.peek().span;  // a group: its whole span
            p_.fail_at(Msg::UnexpectedToken, s, s);
        }
    } else {
        p_.fail_text(expected_one_of(names()));
    }
    p_.set_cursor(saved);
    return false;
}

}  // namespace quarnel::expand
