//! A crate that uses the plug-in: two functions with the same body, one gated
//! on a predicate that always holds, one on a predicate that never holds.
//!
//! `all()` is true everywhere and `any()` nowhere, so this runs the same on
//! every target: `answer` computes its value, `unavailable` panics with
//! "not implemented" when called.

use quarnel_macros::asm_cfg;

#[asm_cfg(all())]
fn answer(x: u32) -> u32 {
    x * 2 + 2
}

#[asm_cfg(any())]
fn unavailable(x: u32) -> u32 {
    x * 2 + 2
}

fn panic_text(payload: &(dyn std::any::Any + Send)) -> &str {
    if let Some(s) = payload.downcast_ref::<&str>() {
        s
    } else if let Some(s) = payload.downcast_ref::<String>() {
        s
    } else {
        "<not text>"
    }
}

fn main() {
    assert_eq!(answer(20), 42);
    println!("answer(20) = {}", answer(20));

    // Keep the expected panic off the terminal.
    std::panic::set_hook(Box::new(|_| {}));
    let result = std::panic::catch_unwind(|| unavailable(20));
    let _ = std::panic::take_hook();
    match result {
        Ok(v) => panic!("unavailable(20) returned {v}, expected a panic"),
        Err(payload) => {
            assert_eq!(panic_text(&*payload), "not implemented");
            println!("unavailable(20) panicked: {}", panic_text(&*payload));
        }
    }
    println!("ok");
}
