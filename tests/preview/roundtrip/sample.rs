// Compiled twice by the roundtrip test: as written, with the plug-in, and as
// quarnel-expand prints it, with plain rustc. Both programs must print the
// same lines.
use quarnel_macros::asm_cfg;
use std::panic::catch_unwind;

/// Sums two numbers where the predicate holds.
#[inline]
#[asm_cfg(all())]
#[must_use]
pub fn add(a: u32, b: u32) -> u32 {
    // A comment inside the body.
    a + b
}

#[asm_cfg(any())]
fn never() -> u32 {
    1
}

struct Counter {
    n: i32,
}

impl Counter {
    #[asm_cfg(all())]
    fn bump(&mut self) -> i32 {
        self.n += 1;
        self.n
    }

    #[quarnel_macros::asm_cfg(target_os = "none")]
    fn off(&self) -> i32 {
        self.n
    }
}

trait Shape {
    #[asm_cfg(all())]
    fn sides(&self) -> u8 {
        0
    }
}

struct Square;
impl Shape for Square {
    #[asm_cfg(unix)]
    fn sides(&self) -> u8 {
        4
    }
}

mod outer {
    pub mod inner {
        use super::super::asm_cfg;

        #[asm_cfg(not(any()))]
        pub(crate) fn deep<'a>(s: &'a str) -> &'a str {
            s.trim()
        }
    }
}

#[asm_cfg(all())]
#[asm_cfg(any())]
fn both() -> u8 {
    2
}

#[asm_cfg(all())]
fn with_nested() -> u32 {
    #[asm_cfg(all())]
    fn helper(x: u32) -> u32 {
        x * 10
    }
    #[asm_cfg(any())]
    fn hidden() {}
    let _ = catch_unwind(hidden).is_err();
    helper(4) + 2
}

fn main() {
    std::panic::set_hook(Box::new(|_| {}));
    println!("add {}", add(2, 3));
    println!("never panics: {}", catch_unwind(never).is_err());
    let mut c = Counter { n: 5 };
    println!("bump {} {}", c.bump(), c.bump());
    println!("off panics: {}", catch_unwind(|| Counter { n: 1 }.off()).is_err());
    println!("sides {}", Square.sides());
    println!("deep {:?}", outer::inner::deep("  x  "));
    println!("both panics: {}", catch_unwind(both).is_err());
    println!("nested {}", with_nested());
}
