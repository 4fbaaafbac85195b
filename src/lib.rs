//! `#[asm_cfg(PRED)]`: a function that every target compiles, whose body runs
//! only where a configuration predicate holds.
//!
//! ```
//! use quarnel::asm_cfg;
//!
//! #[asm_cfg(unix)]
//! fn pid() -> u32 {
//!     std::process::id()
//! }
//!
//! # #[cfg(unix)]
//! assert!(pid() > 0);
//! ```
//!
//! The attribute is a compiler plug-in written in C++; the build script builds
//! it for the very `rustc` that Cargo runs, which needs a C++20 compiler (g++
//! 12 or clang++ 16 and later; `CXX` and `CXXFLAGS` are honoured). See
//! [`asm_cfg`] for what the attribute does.
#![no_std]

// rustdoc is given no search path that reaches the plug-in when it documents
// this crate, so the documentation build describes the attribute with a
// stand-in of the same name and text; every real build re-exports the plug-in.
#[cfg(not(doc))]
extern crate quarnel_macros;

#[cfg(not(doc))]
#[doc(inline)]
pub use quarnel_macros::asm_cfg;

#[cfg(doc)]
/// **An attribute**, written `#[asm_cfg(PRED)]` on a function (the rules
/// above stand in for it in this documentation only).
///
#[doc = include_str!("asm_cfg.md")]
#[macro_export]
macro_rules! asm_cfg {
    ($predicate:meta) => {};
}

#[cfg(test)]
mod tests {
    extern crate std;
    use super::asm_cfg;

    #[asm_cfg(all())]
    fn holds(x: u32) -> u32 {
        x + 1
    }

    #[asm_cfg(any())]
    fn never(x: u32) -> u32 {
        x + 1
    }

    #[test]
    fn body_runs_where_the_predicate_holds() {
        assert_eq!(holds(41), 42);
    }

    #[test]
    fn body_panics_elsewhere() {
        let payload = std::panic::catch_unwind(|| never(41)).unwrap_err();
        assert_eq!(payload.downcast_ref::<&str>(), Some(&"not implemented"));
    }
}
