/*
 * Turns enumerators into error texts. Three constant tables are filled by including the .def lists
 * under a macro that picks out the text, and each is indexed directly by its enumerator's value.
 * So a table must keep the order of the enum that messages.h builds from the same list. Single
 * texts are returned as views of constants, composed ones as new strings.
 */
#include "expand/messages.h"

#include <array>

namespace quarnel::expand {
namespace {

constexpr std::array<std::string_view, static_cast<std::size_t>(TokenName::Count_)> kTokenNames{
#define QUARNEL_TOKEN_NAME(name, text) text,
#include "expand/token_names.def"
};
// The array takes its length from Count_, so a name added to or removed from the list stops the
// build until this number is changed too.
static_assert(kTokenNames.size() == 48);

constexpr std::array<std::string_view, static_cast<std::size_t>(Msg::Count_)> kMessages{
#define QUARNEL_MESSAGE(name, text) text,
#include "expand/messages.def"
};

constexpr std::array<std::string_view, static_cast<std::size_t>(CastFollower::Count_)> kCastFollowers{
#define QUARNEL_CAST_FOLLOWER(name, text) text,
#include "expand/messages.def"
};

// The pieces of composed texts.
constexpr std::string_view kEndOfInput = "unexpected end of input, ";
constexpr std::string_view kExpected = "expected ";
constexpr std::string_view kOr = " or ";
constexpr std::string_view kOneOf = "expected one of: ";
constexpr std::string_view kListSep = ", ";
constexpr std::string_view kExpectedTick = "expected `";
constexpr std::string_view kFoundKeyword = "expected identifier, found keyword `";
constexpr std::string_view kCasts = "casts cannot be followed by ";

std::string concat(std::initializer_list<std::string_view> parts) {
    std::string s;
    for (auto p : parts) s += p;
    return s;
}

}  // namespace

std::string_view token_name(TokenName n) { return kTokenNames[static_cast<std::size_t>(n)]; }

std::string_view message_text(Msg m) { return kMessages[static_cast<std::size_t>(m)]; }

std::string end_of_input(std::string_view text) { return concat({kEndOfInput, text}); }

std::string expected_token(std::string_view t) { return concat({kExpectedTick, t, "`"}); }

std::string found_keyword(std::string_view word) { return concat({kFoundKeyword, word, "`"}); }

std::string cast_followed_by(CastFollower f) {
    return concat({kCasts, kCastFollowers[static_cast<std::size_t>(f)]});
}

// One name gives "expected literal", two give "expected identifier or literal", and three or more
// give "expected one of: identifier, lifetime, literal", in the order of the span.
std::string expected_one_of(std::span<const TokenName> names) {
    if (names.size() == 1) return concat({kExpected, token_name(names[0])});
    if (names.size() == 2) return concat({kExpected, token_name(names[0]), kOr, token_name(names[1])});
    std::string s(kOneOf);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) s += kListSep;
        s += token_name(names[i]);
    }
    return s;
}

}  // namespace quarnel::expand
