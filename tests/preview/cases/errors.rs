// Every error of the file is reported, each at its place, rustc style.
use quarnel_macros::asm_cfg;

#[asm_cfg(1)]
fn bad_predicate() {}

#[asm_cfg(unix)]
fn bad_item() { a b }

#[asm_cfg(unix)]
struct NotAFunction;

#[asm_cfg]
fn no_argument() {}

#[asm_cfg = "unix"]
fn key_value() {}

fn statement() {
    #[asm_cfg(unix)]
    let x = 1;
}

	/* é ü */ #[asm_cfg(feature = "é" "ü")]
fn columns_count_characters() {}

#[asm_cfg(unix)]
fn outer() {
    #[asm_cfg(feature = 5 + )]
    fn at_the_call_site() {}
    #[asm_cfg(a::b::<c>)]
    fn found_in_the_second_round() {}
}

mod trailing {
    #[asm_cfg(unix)]
}
