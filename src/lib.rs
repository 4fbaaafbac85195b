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
//! The attribute is written in C++: the build script compiles it for the very
//! `rustc` that Cargo runs, which needs a C++20 compiler (g++ 11 or clang++ 14
//! and later; `CXX` and `CXXFLAGS` are honoured, and `HOST_CXX` or
//! `CXX_<host triple>` in a cross build). See [`asm_cfg`] for what the
//! attribute does.

// This crate is the plug-in: rustc links the C++ library into it, and when
// the compiler loads it, a constructor (src/attach.cpp) points the
// descriptor rustc wrote for the function below at the C++ run entry. The
// Rust body below runs only if that did not happen.
extern crate proc_macro;

use proc_macro::TokenStream;

#[doc = include_str!("asm_cfg.md")]
#[proc_macro_attribute]
pub fn asm_cfg(predicate: TokenStream, item: TokenStream) -> TokenStream {
    let _ = (predicate, item);
    "::core::compile_error!{\"quarnel: the C++ plug-in was not attached to this library when the compiler loaded it\"}"
        .parse()
        .unwrap_or_default()
}
