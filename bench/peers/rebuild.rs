//! Comparison macro: token surgery's output, with every group of the item
//! rebuilt the way `asm_cfg` prints it (a new group whose three spans are the
//! old group's whole span), validating nothing. It is the least an attribute
//! can cost that emits `asm_cfg`'s output shape and prints every group anew
//! (a macro invocation's arguments excepted, which the printing rules keep as
//! they came), and the predicate printed as the rules print a meta item:
//! surgery's work plus deep copy's traffic, and no parsing at all.
extern crate proc_macro;
use proc_macro::{Delimiter, Group, Ident, Punct, Spacing, Span, TokenStream, TokenTree};

// Like the printing rules, it keeps a macro invocation's arguments as they
// came: only their delimiter is a new group.
fn copy(stream: TokenStream) -> TokenStream {
    let mut out: Vec<TokenTree> = Vec::new();
    for tree in stream {
        let arguments = matches!(out.as_slice(),
            [.., TokenTree::Ident(name), TokenTree::Punct(bang)]
                if bang.as_char() == '!' && !is_keyword(&name.to_string()));
        out.push(match tree {
            TokenTree::Group(g) if arguments => {
                let mut fresh = Group::new(g.delimiter(), g.stream());
                fresh.set_span(g.span());
                TokenTree::Group(fresh)
            }
            other => copy_tree(other),
        });
    }
    out.into_iter().collect()
}

// Words after which `!` is an operator, not a macro's.
fn is_keyword(word: &str) -> bool {
    matches!(word, "return" | "break" | "in" | "if" | "match" | "while" | "let" | "else" | "yield" | "mut")
}

fn copy_tree(tree: TokenTree) -> TokenTree {
    match tree {
        TokenTree::Group(g) => {
            let mut fresh = Group::new(g.delimiter(), copy(g.stream()));
            fresh.set_span(g.span());
            TokenTree::Group(fresh)
        }
        other => other,
    }
}

// The predicate as the printing rules print a meta item: its tokens as they
// came, except that a list's delimiter is a new group (its three spans the
// old whole span) around the list's contents, which stay as they came.
fn predicate(attr: TokenStream) -> TokenStream {
    attr.into_iter()
        .map(|tree| match tree {
            TokenTree::Group(g) => {
                let mut fresh = Group::new(g.delimiter(), g.stream());
                fresh.set_span(g.span());
                TokenTree::Group(fresh)
            }
            other => other,
        })
        .collect()
}

fn attribute(inner: TokenStream) -> [TokenTree; 2] {
    [
        TokenTree::Punct(Punct::new('#', Spacing::Alone)),
        TokenTree::Group(Group::new(Delimiter::Bracket, inner)),
    ]
}

fn ident(name: &str) -> TokenTree {
    TokenTree::Ident(Ident::new(name, Span::call_site()))
}

fn parens(inner: TokenStream) -> TokenTree {
    TokenTree::Group(Group::new(Delimiter::Parenthesis, inner))
}

#[proc_macro_attribute]
pub fn asm_cfg(attr: TokenStream, item: TokenStream) -> TokenStream {
    let mut head: Vec<TokenTree> = item.into_iter().map(copy_tree).collect();
    let body = match head.pop() {
        Some(TokenTree::Group(g)) if g.delimiter() == Delimiter::Brace => g,
        _ => panic!("not implemented"),
    };

    let attr = predicate(attr);
    let allow: TokenStream = [ident("allow"), parens(ident("unused").into())].into_iter().collect();
    let when: TokenStream = [ident("cfg"), parens(attr.clone())].into_iter().collect();
    let not_pred: TokenStream = [ident("not"), parens(attr)].into_iter().collect();
    let otherwise: TokenStream = [ident("cfg"), parens(not_pred)].into_iter().collect();

    let mut gated: Vec<TokenTree> = Vec::with_capacity(8);
    gated.extend(attribute(when));
    gated.push(TokenTree::Group(body));
    gated.extend(attribute(otherwise));
    gated.push(ident("unimplemented"));
    gated.push(TokenTree::Punct(Punct::new('!', Spacing::Alone)));
    gated.push(parens(TokenStream::new()));

    let mut out: Vec<TokenTree> = Vec::with_capacity(head.len() + 3);
    out.extend(attribute(allow));
    out.extend(head);
    out.push(TokenTree::Group(Group::new(Delimiter::Brace, gated.into_iter().collect())));
    out.into_iter().collect()
}
