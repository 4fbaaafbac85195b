//! Every place an annotated function can stand, and the imports that go.
#![allow(dead_code)]

use quarnel_macros::asm_cfg;
    use quarnel::asm_cfg;   
use ::quarnel_macros::{asm_cfg};
#[macro_use] extern crate quarnel_macros;
pub use quarnel_macros::asm_cfg;
use std::fmt; use quarnel_macros::asm_cfg;

/// Free function: the doc comment and `inline` were written before the
/// attribute, `must_use` after it; all stay, in order.
#[inline]
#[asm_cfg(unix)]
#[must_use]
pub fn add(a: u32, b: u32) -> u32 {
    // a plain comment stays where it was
    a + b
}

/** A block doc comment. */
#[quarnel::asm_cfg(all(target_os = "linux", feature = "x"))] pub(crate) const unsafe fn qualifiers() {}

struct S;

impl S {
    #[::quarnel_macros::asm_cfg(any(unix, windows))]
    fn get<'a>(&'a self, v: &'a Vec<Vec<u8>>) -> &'a [u8] { &v[0] }
}

trait T {
    #[asm_cfg(not(unix))]
    fn provided(&self) -> u8 {
        //! Inner doc of the body.
        #![allow(unused_variables)]
        let x = 1;
        7
    }
}

mod outer {
    mod inner {
        use super::super::asm_cfg;

        #[super::super::asm_cfg(target_pointer_width = "64")]
        fn deep() -> impl Fn(u8) -> u8 { |x| x.wrapping_add(1) }
    }
}

fn plain() {
    let f = || {
        #[asm_cfg(debug_assertions)]
        fn in_closure() {}
    };
}
