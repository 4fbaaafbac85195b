// Visibility: `pub`, `pub(crate)`, `pub(self)`, `pub(super)`, `pub(in path)`.
#include "expand/grammar.h"

namespace quarnel::expand {

// Visibility? : `pub` ( `(` (`crate` | `self` | `super` | `in` SimplePath) `)` )?
//
// The group after `pub` is looked into tentatively: only the restricted
// forms take it. Any other parenthesised group (a tuple type in a tuple
// field, a stray `(foo)`) is left where it is and `pub` stands alone. Once
// `in` is seen the form is settled, so an error in its path is reported.
Ok opt_visibility(Parser& p, Range* out) {
    // An empty `$vis` fragment of a declarative macro arrives as an empty
    // invisible group: it is the inherited visibility, and is dropped.
    Forest& f = p.forest();
    for (;;) {
        Cursor c = p.cursor();
        const Node& here = f[c.pos];
        if (here.kind != Kind::Group || here.delim != tokens::Delimiter::None) break;
        if (f.looked_into_none(c, f.resolve(c))) break;
        p.bump_tree();
    }
    out->from = p.cursor();
    out->to = p.cursor();
    if (!p.eat_kw(Keyword::Pub)) return true;
    Cursor after_pub = p.cursor();
    out->to = after_pub;
    if (!p.is_group(tokens::Delimiter::Parenthesis)) return true;

    std::uint32_t group = p.bump();
    {
        Parser::GroupScope scope(p, group);
        bool restricted = p.is_kw(Keyword::Crate) || p.is_kw(Keyword::SelfLower) || p.is_kw(Keyword::Super);
        if (restricted && p.peek_nth(1).kind == Kind::End) {
            p.bump();
            scope.finish();
            out->to = p.cursor();
            return true;
        }
        if (p.eat_kw(Keyword::In)) {
            // Tokens after the path are the group's leftover.
            QN_TRY(parse_path(p, PathStyle::Mod));
            scope.finish();
            out->to = p.cursor();
            return true;
        }
    }
    // Not a visibility group: it stays unconsumed (the scope has been left
    // without a leftover record).
    p.set_cursor(after_pub);
    return true;
}

}  // namespace quarnel::expand
