//! Three functions behind `#[asm_cfg]`: one whose predicate holds on every
//! target, one whose predicate holds nowhere, and one that needs x86_64.
//!
//! ```
//! assert_eq!(cargo_user::answer(20), 42);
//! ```
//!
//! The attribute works in doctests too:
//!
//! ```
//! #[quarnel::asm_cfg(not(any()))]
//! fn one() -> u8 {
//!     1
//! }
//! assert_eq!(one(), 1);
//! ```

use quarnel::asm_cfg;

/// Holds everywhere, so the body runs.
#[asm_cfg(all())]
pub fn answer(x: u32) -> u32 {
    x * 2 + 2
}

/// Holds nowhere: calling it panics with "not implemented".
#[asm_cfg(any())]
pub fn unavailable(x: u32) -> u32 {
    x * 2 + 2
}

/// The time-stamp counter, read with an instruction that only x86_64 has.
#[quarnel::asm_cfg(target_arch = "x86_64")]
#[must_use]
pub fn cycles() -> u64 {
    let (lo, hi): (u32, u32);
    // SAFETY: rdtsc reads a counter and touches nothing else.
    unsafe { std::arch::asm!("rdtsc", out("eax") lo, out("edx") hi, options(nomem, nostack)) };
    (u64::from(hi) << 32) | u64::from(lo)
}

/// The text of a panic payload.
pub fn panic_text(payload: &(dyn std::any::Any + Send)) -> &str {
    if let Some(s) = payload.downcast_ref::<&str>() {
        s
    } else if let Some(s) = payload.downcast_ref::<String>() {
        s
    } else {
        "<not text>"
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[asm_cfg(unix)]
    fn helper_in_a_test() -> bool {
        true
    }

    #[test]
    fn gated_bodies() {
        assert_eq!(answer(20), 42);
        assert!(helper_in_a_test());
        let payload = std::panic::catch_unwind(|| unavailable(20)).unwrap_err();
        assert_eq!(panic_text(&*payload), "not implemented");
    }

    #[test]
    fn architecture_gate() {
        let result = std::panic::catch_unwind(cycles);
        assert_eq!(result.is_ok(), cfg!(target_arch = "x86_64"));
    }
}
