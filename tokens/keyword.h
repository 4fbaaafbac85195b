// The words the grammar reads by name, classified once when an identifier
// enters the library so that keyword tests are integer compares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/interner.h"

namespace quarnel::tokens {

// Every word of keyword.def, in its order.
enum class Keyword : std::uint8_t {
    None = 0,  // an ordinary identifier (or a raw one)
#define QUARNEL_KEYWORD(name, text, reserved) name,
#include "tokens/keyword.def"
    Count_,
};

// The keyword an identifier's text spells, Keyword::None for any other text.
Keyword classify(std::string_view text);

// An identifier's symbol and the keyword its text spells. The keyword is
// classified once per text and kept by the symbol table with it.
struct Word {
    host::Symbol sym;
    Keyword kw;
};
Word intern_word(host::Interner& symbols, std::string_view text);

// The text of a keyword ("" for None).
std::string_view keyword_text(Keyword k);

namespace detail {
// Per keyword, in the enumeration's order: whether it is reserved.
inline constexpr bool kReserved[] = {
    false,  // None
#define QUARNEL_KEYWORD(name, text, reserved) reserved,
#include "tokens/keyword.def"
};
}  // namespace detail

// One of the 52 reserved identifiers: never an identifier unless raw.
// Inline: every identifier test asks.
inline bool is_reserved(Keyword k) { return detail::kReserved[static_cast<std::size_t>(k)]; }

}  // namespace quarnel::tokens
