// The one-function crate whose build gives the plug-in its crate metadata and
// crate identifier. Only its `.rustc` section and the identifier in its
// exported symbol names are used; its code is discarded.
extern crate proc_macro;

use proc_macro::TokenStream;

#[proc_macro_attribute]
pub fn asm_cfg(a: TokenStream, i: TokenStream) -> TokenStream {
    let _ = a;
    i
}
