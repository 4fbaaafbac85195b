// The item start: outer attributes, visibility, then the kind of item told
// apart by its leading tokens in a fixed order. Also the small item kinds:
// extern crate, static, const, module, type alias, macro definition and
// macro invocation.
#include <utility>

#include "expand/item_rules.h"

namespace quarnel::expand {
namespace {

using tokens::Delimiter;

bool is_path_sep(Parser& p, unsigned n) { return p.punct_at(p.cursor_nth(n), "::"); }

// `a::b! name ...`: a macro invocation that names what it defines
// (`macro_rules! m { ... }`). Looks ahead over the path on a copy of the
// cursor, one token at a time, so a long path costs linear time.
bool starts_named_macro(Parser& p) {
    Forest& f = p.forest();
    Cursor c = p.cursor();
    std::uint32_t i = f.resolve(c);  // the node at c
    auto next = [&] {
        c = f.after(c, i);
        i = f.resolve(c);
    };
    auto path_sep = [&] {
        if (!f[i].is_punct(':') || !f[i].joint || !p.punct_at(c, "::")) return false;  // `::` begins Joint
        next();
        next();
        return true;
    };
    path_sep();
    for (;;) {
        const Node& seg = f[i];
        bool segment = Parser::is_ident_node(seg) || seg.is_keyword(Keyword::SelfLower) ||
                       seg.is_keyword(Keyword::Super) || seg.is_keyword(Keyword::Crate);
        if (!segment) return false;
        next();
        if (!path_sep()) break;
    }
    if (!f[i].is_punct('!')) return false;
    next();
    const Node& name = f[i];
    return Parser::is_ident_node(name) || name.is_keyword(Keyword::Try);
}

// ExternCrate : `extern` `crate` (IDENTIFIER | `self`) (`as` (IDENTIFIER | `_`))? `;`
Ok parse_extern_crate(Parser& p) {
    p.bump();  // extern
    p.bump();  // crate
    if (!p.eat_kw(Keyword::SelfLower)) QN_TRY(p.parse_ident());
    if (p.eat_kw(Keyword::As) && !p.eat_kw(Keyword::Underscore)) QN_TRY(p.parse_ident());
    return p.expect_punct(";");
}

// At `extern` (not a function): an extern crate or an extern block.
Ok parse_extern(Parser& p, Item* out) {
    Cursor start = p.cursor();
    p.bump();
    Alternatives after_extern(p);
    if (after_extern.kw(Keyword::Crate, TokenName::Crate)) {
        p.set_cursor(start);
        out->kind = ItemKind::ExternCrate;
        return parse_extern_crate(p);
    }
    if (!after_extern.group(Delimiter::Brace)) {
        if (!after_extern.string_literal()) return after_extern.fail();
        p.bump();
        Alternatives after_abi(p);
        if (!after_abi.group(Delimiter::Brace)) return after_abi.fail();
    }
    p.set_cursor(start);
    out->kind = ItemKind::ForeignMod;
    return parse_foreign_mod(p);
}

// Module : `unsafe`? `mod` IDENTIFIER ( `;` | `{` InnerAttribute* Item* `}` )
Ok parse_mod(Parser& p) {
    p.eat_kw(Keyword::Unsafe);
    QN_TRY(p.expect_kw(Keyword::Mod));
    QN_TRY(p.parse_ident());
    Alternatives alts(p);
    if (alts.punct(";", TokenName::Semi)) return p.eat_punct(";");
    if (!alts.group(Delimiter::Brace)) return alts.fail();
    std::uint32_t body = p.bump();
    Parser::GroupScope scope(p, body);
    QN_TRY(parse_inner_attrs(p, nullptr));
    while (!p.at_end()) {
        Item item;
        QN_TRY(parse_item(p, &item));
    }
    scope.finish();
    return true;
}

// `const` `unsafe`? `auto`? `trait`: a const trait. Checked before the
// constant's name, and silently: the names of that position stay the
// constant's.
bool const_trait_follows(Parser& p) {
    unsigned n = 1;
    if (p.is_kw_nth(n, Keyword::Unsafe)) ++n;
    if (p.is_kw_nth(n, Keyword::Auto)) ++n;
    return p.is_kw_nth(n, Keyword::Trait);
}

// At `unsafe` (not a function): trait, impl, extern block or module.
Ok parse_unsafe_item(Parser& p, Item* out) {
    Cursor start = p.cursor();
    p.bump();
    Alternatives after_unsafe(p);
    bool trait = after_unsafe.kw(Keyword::Trait, TokenName::Trait);
    if (!trait) {
        trait = p.is_kw(Keyword::Auto) && p.is_kw_nth(1, Keyword::Trait);
        if (!trait) after_unsafe.add(TokenName::Auto);
    }
    if (trait) {
        p.set_cursor(start);
        return parse_trait(p, &out->kind);
    }
    if (after_unsafe.kw(Keyword::Impl, TokenName::Impl)) {
        p.set_cursor(start);
        return parse_impl(p, &out->kind);
    }
    if (after_unsafe.kw(Keyword::Extern, TokenName::Extern)) {
        p.set_cursor(start);
        out->kind = ItemKind::ForeignMod;
        return parse_foreign_mod(p);
    }
    if (after_unsafe.kw(Keyword::Mod, TokenName::Mod)) {
        p.set_cursor(start);
        out->kind = ItemKind::Mod;
        return parse_mod(p);
    }
    return after_unsafe.fail();
}

// `macro` IDENTIFIER (`(` ... `)`)? `{` ... `}`: both groups are kept as
// they came.
Ok parse_macro_def(Parser& p) {
    p.bump();  // macro
    QN_TRY(p.parse_ident());
    Alternatives alts(p);
    if (alts.group(Delimiter::Parenthesis)) {
        p.mark(p.bump()).verbatim = true;
        std::uint32_t body = kNoIndex;
        QN_TRY(p.expect_group(Delimiter::Brace, &body));
        p.mark(body).verbatim = true;
        return true;
    }
    if (alts.group(Delimiter::Brace)) {
        p.mark(p.bump()).verbatim = true;
        return true;
    }
    return alts.fail();
}

// Item : OuterAttribute* Visibility? ItemKind
Ok item_impl(Parser& p, Item* out) {
    std::vector<Attr> attrs;
    QN_TRY(parse_outer_attrs(p, &attrs));
    Range vis;
    QN_TRY(opt_visibility(p, &vis));
    out->kind = ItemKind::Verbatim;

    Alternatives alts(p);
    if (alts.kw(Keyword::Fn, TokenName::Fn) || starts_signature(p, FnPlace::Item)) {
        return parse_fn(p, FnPlace::Item, std::move(attrs), vis, out);
    }
    if (alts.kw(Keyword::Extern, TokenName::Extern)) return parse_extern(p, out);
    if (alts.kw(Keyword::Use, TokenName::Use)) {
        out->kind = ItemKind::Use;
        return parse_use(p);
    }
    if (alts.kw(Keyword::Static, TokenName::Static)) return parse_static(p, &out->kind);
    if (alts.kw(Keyword::Const, TokenName::Const)) {
        if (const_trait_follows(p)) return parse_trait(p, &out->kind);
        p.bump();
        Alternatives name(p);
        if (!name.ident() && !name.kw(Keyword::Underscore, TokenName::Underscore)) return name.fail();
        p.bump();
        return parse_const_rest(p, &out->kind);
    }
    if (alts.kw(Keyword::Unsafe, TokenName::Unsafe)) return parse_unsafe_item(p, out);
    if (alts.kw(Keyword::Mod, TokenName::Mod)) {
        out->kind = ItemKind::Mod;
        return parse_mod(p);
    }
    if (alts.kw(Keyword::Type, TokenName::Type)) return parse_type_alias(p, TypeWhere::BeforeEq, &out->kind);
    if (alts.kw(Keyword::Struct, TokenName::Struct)) {
        out->kind = ItemKind::Struct;
        return parse_struct(p);
    }
    if (alts.kw(Keyword::Enum, TokenName::Enum)) {
        out->kind = ItemKind::Enum;
        return parse_enum(p);
    }
    // `union` is a keyword only before the union's name.
    if (p.is_kw(Keyword::Union) && Parser::is_ident_node(p.peek_nth(1))) {
        out->kind = ItemKind::Union;
        return parse_union(p);
    }
    alts.add(TokenName::Union);
    if (alts.kw(Keyword::Trait, TokenName::Trait)) return parse_trait(p, &out->kind);
    if (p.is_kw(Keyword::Auto) && p.is_kw_nth(1, Keyword::Trait)) return parse_trait(p, &out->kind);
    alts.add(TokenName::Auto);
    bool impl = alts.kw(Keyword::Impl, TokenName::Impl);
    if (!impl) {
        impl = p.is_kw(Keyword::Default) && !p.peek_nth(1).is_punct('!');
        if (!impl) alts.add(TokenName::Default);
    }
    if (impl) {
        QN_TRY(parse_impl(p, &out->kind));
        if (!inherited(vis)) out->kind = ItemKind::Verbatim;
        return true;
    }
    if (alts.kw(Keyword::Macro, TokenName::Macro)) return parse_macro_def(p);
    // A macro invocation has no visibility; with one, these tests are not made.
    // `try!` is tested first and names nothing when absent.
    if (inherited(vis) && (at_try_macro(p) || alts.ident() || alts.kw(Keyword::SelfLower, TokenName::SelfLower) ||
                           alts.kw(Keyword::Super, TokenName::Super) || alts.kw(Keyword::Crate, TokenName::Crate) ||
                           alts.punct("::", TokenName::PathSep))) {
        out->kind = ItemKind::Macro;
        return parse_item_macro(p);
    }
    return alts.fail();
}

}  // namespace

Ok parse_item(Parser& p, Item* out) {
    return deep(p, [&] { return item_impl(p, out); });
}

// In statement position an item is told from an expression by its first
// tokens alone. The words that also begin expressions decide by what
// follows them: `unsafe {`, `const {` and `async {` are blocks, `static ||`,
// `const ||` and `async move` closures, `union` and `auto` are ordinary
// names unless a name or `trait` follows, `default` unless `impl` follows.
bool starts_item(Parser& p) {
    const Node& first = p.peek();
    if (first.kind != Kind::Ident) return false;
    Keyword k = first.kw;
    switch (k) {
    case Keyword::Pub:
    case Keyword::Extern:
    case Keyword::Use:
    case Keyword::Fn:
    case Keyword::Mod:
    case Keyword::Type:
    case Keyword::Struct:
    case Keyword::Enum:
    case Keyword::Trait:
    case Keyword::Impl:
    case Keyword::Macro:
        return true;
    case Keyword::Static:
        return p.is_kw_nth(1, Keyword::Mut) || Parser::is_ident_node(p.peek_nth(1));
    case Keyword::Const: {
        const Node& next = p.peek_nth(1);
        if (next.is_group(Delimiter::Brace) || next.is_punct('|') || next.is_keyword(Keyword::Move) ||
            next.is_keyword(Keyword::Static)) {
            return false;
        }
        if (next.is_keyword(Keyword::Async)) {
            return p.is_kw_nth(2, Keyword::Fn) || p.is_kw_nth(2, Keyword::Unsafe) || p.is_kw_nth(2, Keyword::Extern);
        }
        return true;
    }
    case Keyword::Async:
        return p.is_kw_nth(1, Keyword::Fn) || p.is_kw_nth(1, Keyword::Unsafe) || p.is_kw_nth(1, Keyword::Extern);
    case Keyword::Unsafe:
        return !p.peek_nth(1).is_group(Delimiter::Brace);
    case Keyword::Union:
        return Parser::is_ident_node(p.peek_nth(1));
    case Keyword::Auto:
        return p.is_kw_nth(1, Keyword::Trait);
    case Keyword::Default:
        return p.is_kw_nth(1, Keyword::Impl) || (p.is_kw_nth(1, Keyword::Unsafe) && p.is_kw_nth(2, Keyword::Impl));
    case Keyword::Crate:
        // `crate::x` is a path; a lone `crate` is the old visibility.
        return !is_path_sep(p, 1) || starts_named_macro(p);
    default:
        // A macro invocation that names what it defines is an item; any
        // other one is a statement or an expression.
        return starts_named_macro(p);
    }
}

// MacroInvocationSemi : SimplePath `!` (IDENTIFIER | `try`)? DelimTokenTree `;`?
Ok parse_item_macro(Parser& p) {
    QN_TRY(parse_path(p, PathStyle::Mod));
    QN_TRY(p.expect_punct("!"));
    if (p.is_ident() || p.is_kw(Keyword::Try)) p.bump();
    std::uint32_t group = kNoIndex;
    QN_TRY(parse_macro_delimiter(p, &group));
    if (!p.forest()[group].is_group(Delimiter::Brace)) QN_TRY(p.expect_punct(";"));
    return true;
}

// StaticItem : `static` `mut`? IDENTIFIER `:` Type (`=` Expression)? `;`
// Without a type (`static X = 1;`) or without a value (`static X: T;`) it is
// kept as it is.
Ok parse_static(Parser& p, ItemKind* kind) {
    QN_TRY(p.expect_kw(Keyword::Static));
    p.eat_kw(Keyword::Mut);
    QN_TRY(p.parse_ident());
    bool typed = false;
    bool valued = false;
    if (p.eat_punct(":")) {
        QN_TRY(parse_type(p));
        typed = true;
    } else if (!p.is_punct("=")) {
        return p.expect_punct(":");
    }
    if (p.eat_punct("=")) {
        QN_TRY(parse_expr(p));
        valued = true;
    }
    QN_TRY(p.expect_punct(";"));
    *kind = typed && valued ? ItemKind::Static : ItemKind::Verbatim;
    return true;
}

// After `const` and the name (an identifier or `_`):
//   GenericParams? `:` Type WhereClause? (`=` Expression)? WhereClause? `;`
// Generic parameters, a where clause or a missing value keep it as it is.
Ok parse_const_rest(Parser& p, ItemKind* kind) {
    Generics generics;
    QN_TRY(opt_generics(p, &generics));
    QN_TRY(p.expect_punct(":"));
    QN_TRY(parse_type(p));
    WhereClause where;
    QN_TRY(opt_where_clause(p, &where));
    bool valued = false;
    if (p.eat_punct("=")) {
        QN_TRY(parse_expr(p));
        valued = true;
    }
    if (!where.present) QN_TRY(opt_where_clause(p, &where));
    QN_TRY(p.expect_punct(";"));
    *kind = valued && !generics.present && !where.present ? ItemKind::Const : ItemKind::Verbatim;
    return true;
}

// TypeAlias : `type` IDENTIFIER GenericParams? (`:` Bounds?)? WhereClause? (`=` Type WhereClause?)? `;`
// Only `type A<...> = T;` (where clause before `=`) is a type alias of its
// own; bounds or a missing `= T` keep it as it is.
Ok parse_type_alias(Parser& p, TypeWhere where_place, ItemKind* kind) {
    QN_TRY(p.expect_kw(Keyword::Type));
    QN_TRY(p.parse_ident());
    Generics generics;
    QN_TRY(opt_generics(p, &generics));
    bool bounded = false;
    if (p.is_punct(":") && !p.is_punct("::")) {
        p.eat_punct(":");
        bounded = true;
        if (!p.is_kw(Keyword::Where) && !p.is_punct("=") && !p.is_punct(";")) {
            QN_TRY(parse_bounds(p, BoundContext::TypeAlias));
        }
    }
    WhereClause where;
    QN_TRY(opt_where_clause(p, &where));
    bool aliased = false;
    if (p.eat_punct("=")) {
        QN_TRY(parse_type(p));
        aliased = true;
        if (where_place == TypeWhere::Both && !where.present) QN_TRY(opt_where_clause(p, &where));
    }
    QN_TRY(p.expect_punct(";"));
    *kind = aliased && !bounded ? ItemKind::Type : ItemKind::Verbatim;
    return true;
}

}  // namespace quarnel::expand
