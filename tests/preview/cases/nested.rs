// Expansions that produce more work: the attributes after the first one, and
// annotated functions inside an annotated body, are expanded in later rounds.
#[asm_cfg(unix)]
#[inline]
#[asm_cfg(target_os = "linux")]
fn twice() -> u8 { 2 }

#[asm_cfg(feature = "outer")]
fn outer() -> u32 {
    use quarnel_macros::asm_cfg;
    #[asm_cfg(feature = "inner")]
    fn inner() -> u32 {
        #[asm_cfg(feature = "innermost")]
        fn innermost() -> u32 { 1 }
        innermost()
    }
    inner()
}
