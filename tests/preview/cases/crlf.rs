#[asm_cfg(unix)]
fn ok() -> u8 {
    1
}

#[asm_cfg(unix)]
fn bad(x: u8 y: u8) {}
