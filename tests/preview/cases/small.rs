use quarnel_macros::asm_cfg;

#[asm_cfg(unix)]
fn small() -> u8 { 1 }
