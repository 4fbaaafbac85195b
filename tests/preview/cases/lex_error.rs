#[asm_cfg(unix)]
fn f() {
    let s = "ünïcödé"; let t = "unterminated;
}
