// A literal's parts from its source form and back. The public `proc_macro`
// interface gives a literal only as text (`b"x"`, `0x1F_u32`, `r#"y"#`);
// the bridge carries kind, `#` marks, symbol and suffix.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/token_objects.h"

namespace quarnel::portable {

struct LiteralParts {
    host::LitKind kind = host::LitKind::ErrWithGuar;
    std::uint8_t hashes = 0;  // raw kinds only
    std::string_view symbol;
    std::string_view suffix;  // empty: none (a suffix is never empty)
};

// Splits a literal's source form as the compiler's lexer does: the prefix,
// quotes and marks go, a number's suffix starts where its digits, point and
// exponent end, a quoted literal's after its closing quote. A leading `-`
// (what the compiler makes of "-1") stays in a number's symbol. A text that
// is no literal comes back whole as the symbol of an `ErrWithGuar`, so that
// joining gives it back unchanged.
LiteralParts split_literal(std::string_view text);

// The way back, from the parts to the source form, is
// host::append_literal_text.

}  // namespace quarnel::portable
