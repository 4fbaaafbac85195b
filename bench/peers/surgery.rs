//! Comparison macro: the same output shape as `asm_cfg`, by token surgery.
//! It splits the item at the top level into everything before the body and
//! the body (the last brace group), and emits
//!
//!     #[allow(unused)] <head> { #[cfg(PRED)] <body> #[cfg(not(PRED))] unimplemented!() }
//!
//! validating nothing: the body goes back as the very group it came in.
extern crate proc_macro;
use proc_macro::{Delimiter, Group, Ident, Punct, Spacing, Span, TokenStream, TokenTree};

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
    let mut head: Vec<TokenTree> = item.into_iter().collect();
    let body = match head.pop() {
        Some(TokenTree::Group(g)) if g.delimiter() == Delimiter::Brace => g,
        _ => panic!("not implemented"),
    };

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
