// Prints, for every code point from U+0000 to U+10FFFF, whether the
// toolchain's `char::escape_debug` writes it as \u{...}: '1' if so, '0' if
// not, '-' for surrogates and for the seven characters with escapes of their
// own (\0 \t \n \r \' \" \\).
use std::io::Write;

fn main() {
    let mut out = Vec::with_capacity(0x110000);
    for cp in 0..=0x10FFFFu32 {
        out.push(match char::from_u32(cp) {
            None => b'-',
            Some('\0' | '\t' | '\n' | '\r' | '\'' | '"' | '\\') => b'-',
            Some(c) => {
                if c.escape_debug().to_string().starts_with("\\u") { b'1' } else { b'0' }
            }
        });
    }
    std::io::stdout().write_all(&out).unwrap();
}
