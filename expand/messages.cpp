#include "expand/messages.h"

#include <array>

namespace quarnel::expand {
namespace {

constexpr std::array<std::string_view, static_cast<std::size_t>(TokenName::Count_)> kTokenNames{
    "identifier", "lifetime", "literal", "string literal", "parentheses", "curly braces", "square brackets",
    "`fn`", "`extern`", "`use`", "`static`", "`const`", "`unsafe`", "`mod`", "`type`", "`struct`", "`enum`",
    "`union`", "`trait`", "`auto`", "`impl`", "`default`", "`macro`", "`self`", "`super`", "`crate`",
    "`Self`", "`where`", "`for`", "`dyn`", "`if`", "`async`", "`mut`", "`ref`", "`try`",
    "`::`", "`;`", "`:`", "`,`", "`=`", "`<`", "`>`", "`&`", "`*`", "`!`", "`..`", "`..=`", "`_`",
};
static_assert(kTokenNames.size() == 48);

constexpr std::array<std::string_view, static_cast<std::size_t>(Msg::Count_)> kMessages{
    "expected parentheses",
    "expected curly braces",
    "expected square brackets",
    "expected identifier",
    "expected lifetime",
    "expected delimiter",
    "expected path segment after `::`",
    "expected an expression",
    "expected loop or block expression",
    "expected `,` or `;`",
    "expected identifier or integer",
    "expected unsuffixed integer",
    "expected integer literal",
    "number too large to fit in target type",
    "comparison operators cannot be chained",
    "parentheses required",
    "attributes are not allowed on range expressions starting with `..`",
    "at least one trait must be specified",
    "at least one trait is required for an object type",
    "`const` is not allowed here",
    "`[const]` is not allowed here",
    "`for<...>` binder not allowed with `?` trait polarity modifier",
    "`use<...>` precise capturing syntax is not allowed here",
    "generic parameters on `where` clauses are reserved for future use",
    "inherent impls cannot be negative",
    "unexpected method receiver",
    "unexpected second method receiver",
    "expected identifier or underscore",
    "expected range upper bound",
    "range pattern is not allowed unparenthesized inside slice pattern",
    "unexpected attribute inside of attribute",
    "unexpected token, expected `;`",
    "unexpected token",
    "unexpected token, expected `)`",
    "unexpected token, expected `}`",
    "unexpected token, expected `]`",
    "unexpected end of input",
};

constexpr std::array<std::string_view, 6> kCastFollowers{
    "`.await`", "a method call", "a field access", "`?`", "indexing", "a function call",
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
