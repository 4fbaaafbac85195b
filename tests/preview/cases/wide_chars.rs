// Carets after and under characters that do not take one column each:
// wide and full-width ones take two, a combining mark none.
use quarnel_macros::asm_cfg;

#[asm_cfg(all())]
fn after_wide() { let s = "日本語"; s t }

#[asm_cfg(all())]
fn after_full_width_and_emoji() { let s = "ＡＢ😀"; s t }

#[asm_cfg(all())]
fn after_combining() { let s = "éé"; s t }

#[asm_cfg(feature = "x" "日本")]
fn under_wide() {}

fn main() {}
