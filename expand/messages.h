// Every text a parse error can carry, in one place.
//
// A message is either one of the fixed texts below, or composed from the
// pieces below: token names (for alternatives lists and "expected `x`"), the
// identifier and cast messages, and the end-of-input prefix. Grammar code
// never writes a message text of its own; it names a Msg or a TokenName.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tokens/keyword.h"

namespace quarnel::expand {

// The names by which an alternatives list names a kind of token
// (token_names.def).
enum class TokenName : std::uint8_t {
#define QUARNEL_TOKEN_NAME(name, text) name,
#include "expand/token_names.def"
    Count_,
};

std::string_view token_name(TokenName n);

// The fixed texts (messages.def).
enum class Msg : std::uint8_t {
#define QUARNEL_MESSAGE(name, text) name,
#include "expand/messages.def"
    Count_,
};

std::string_view message_text(Msg m);

// What follows "casts cannot be followed by " (messages.def).
enum class CastFollower : std::uint8_t {
#define QUARNEL_CAST_FOLLOWER(name, text) name,
#include "expand/messages.def"
    Count_,
};

// Composition.
std::string end_of_input(std::string_view text);                // "unexpected end of input, " + text
std::string expected_token(std::string_view keyword_or_punct);  // "expected `" + t + "`"
std::string found_keyword(std::string_view word);               // "expected identifier, found keyword `w`"
std::string cast_followed_by(CastFollower f);
// From an alternatives list with at least one name.
std::string expected_one_of(std::span<const TokenName> names);

// The panic of the attribute on an item that is not a function (a static
// text: it leaves as is, 15 bytes, nothing appended).
inline constexpr const char* kNotImplemented = "not implemented";

}  // namespace quarnel::expand
