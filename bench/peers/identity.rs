//! Comparison macro: returns the item unchanged. The cost of loading a
//! procedural macro and handing one stream back and forth.
extern crate proc_macro;
use proc_macro::TokenStream;

#[proc_macro_attribute]
pub fn asm_cfg(_attr: TokenStream, item: TokenStream) -> TokenStream {
    item
}
