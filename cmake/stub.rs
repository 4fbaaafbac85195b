// The one-function crate whose build gives the plug-in its crate metadata and
// crate identifier. Only its `.rustc` section and the identifier in its
// exported symbol names are used; its code is discarded. The documentation
// travels in the metadata: rustdoc shows it wherever the attribute is
// re-exported.
extern crate proc_macro;

use proc_macro::TokenStream;

#[doc = include_str!("../src/asm_cfg.md")]
#[proc_macro_attribute]
pub fn asm_cfg(a: TokenStream, i: TokenStream) -> TokenStream {
    let _ = a;
    i
}
