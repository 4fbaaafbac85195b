// The words the grammar reads by name, classified once when an identifier
// enters the library so that keyword tests are integer compares.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarnel::tokens {

// Every word the grammar tests for, plus the reserved words it never reads
// but must refuse as identifiers. Order is alphabetical within the list; the
// text table in keyword.cpp follows it.
enum class Keyword : std::uint8_t {
    None = 0,  // an ordinary identifier (or a raw one)
    Underscore,  // "_"
    Abstract, As, Async, Auto, Await, Become, Box, Break, Builtin, Const, Continue, Crate, Default, Do,
    Dyn, Else, Enum, Extern, False, Final, Fn, For, If, Impl, In, Let, Loop, Macro, MacroRules, Match,
    Mod, Move, Mut, Override, Priv, Pub, Raw, Ref, Return, Safe, SelfLower, SelfUpper, Static, Struct,
    Super, Trait, True, Try, Type, Typeof, Union, Unsafe, Unsized, Use, Virtual, Where, While, Yield,
    Count_,
};

// The keyword an identifier's text spells, Keyword::None for any other text.
Keyword classify(std::string_view text);

// The text of a keyword ("" for None).
std::string_view keyword_text(Keyword k);

// One of the 52 reserved identifiers: never an identifier unless raw.
bool is_reserved(Keyword k);

}  // namespace quarnel::tokens
