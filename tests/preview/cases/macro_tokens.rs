// The attribute inside a macro's tokens is the macro's business: it stays,
// and so do the imports it needs.
use quarnel_macros::asm_cfg;

macro_rules! gated {
    ($name:ident) => {
        #[asm_cfg(unix)]
        fn $name() {}
    };
}
gated!(one);

#[asm_cfg(unix)]
fn expanded() {}
