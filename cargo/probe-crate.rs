// The build script's probe: compiled with the plug-in it has just linked,
// this crate compiles only if every kept body is kept and every gated body
// is gone. It must compile with every rustc from `rust-version` on.
use quarnel::asm_cfg;

/// Doc text with "quotes" and a \ backslash.
#[asm_cfg(all(not(any()), not(target_os = "none")))]
#[inline]
pub const fn kept<'a>(bytes: &'a [u8; 3], r#type: u32) -> u32 {
    let größe = bytes.len() as u32;
    let sum = bytes[0] as u32 + b'a' as u32 + 0x1F_u32 + r#type + "a\"b".len() as u32;
    [sum, größe][0] * 2 - if 'x' == '\x78' { 1 } else { 0 }
}

pub struct Counter(u64);

impl Counter {
    #[asm_cfg(any(unix, not(unix)))]
    pub const fn next(&self) -> u64 {
        self.0 + 1
    }

    #[asm_cfg(any())]
    pub fn gated(&self) -> ! {
        compile_error!("the body was not gated")
    }
}

#[asm_cfg(any())]
pub const fn gated() -> u32 {
    compile_error!("the body was not gated")
}

const _: () = assert!(kept(&[1, 2, 3], 4) == 2 * (1 + 97 + 31 + 4 + 3) - 1);
const _: () = assert!(Counter(41).next() == 42);
