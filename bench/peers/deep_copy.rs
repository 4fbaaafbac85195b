//! Comparison macro: rebuilds every group of the item, depth first, and
//! returns the copy. This is the bridge traffic that any macro pays when it
//! prints every group anew, and nothing more.
extern crate proc_macro;
use proc_macro::{Group, TokenStream, TokenTree};

fn copy(stream: TokenStream) -> TokenStream {
    stream
        .into_iter()
        .map(|tree| match tree {
            TokenTree::Group(g) => {
                let mut fresh = Group::new(g.delimiter(), copy(g.stream()));
                fresh.set_span(g.span());
                TokenTree::Group(fresh)
            }
            other => other,
        })
        .collect()
}

#[proc_macro_attribute]
pub fn asm_cfg(_attr: TokenStream, item: TokenStream) -> TokenStream {
    copy(item)
}
