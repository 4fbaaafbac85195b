#!/usr/bin/env run-cargo-script
#[asm_cfg(unix)]
fn f(x: u8 y: u8) {}
