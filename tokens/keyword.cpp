#include "tokens/keyword.h"

#include <algorithm>
#include <array>

namespace quarnel::tokens {
namespace {

struct Entry {
    std::string_view text;
    Keyword kw;
    bool reserved;
};

// Sorted by text (byte order) for binary search.
constexpr std::array<Entry, 60> kWords{{
    {"Self", Keyword::SelfUpper, true},   {"_", Keyword::Underscore, true},
    {"abstract", Keyword::Abstract, true}, {"as", Keyword::As, true},
    {"async", Keyword::Async, true},       {"auto", Keyword::Auto, false},
    {"await", Keyword::Await, true},       {"become", Keyword::Become, true},
    {"box", Keyword::Box, true},           {"break", Keyword::Break, true},
    {"builtin", Keyword::Builtin, false},  {"const", Keyword::Const, true},
    {"continue", Keyword::Continue, true}, {"crate", Keyword::Crate, true},
    {"default", Keyword::Default, false},  {"do", Keyword::Do, true},
    {"dyn", Keyword::Dyn, true},           {"else", Keyword::Else, true},
    {"enum", Keyword::Enum, true},         {"extern", Keyword::Extern, true},
    {"false", Keyword::False, true},       {"final", Keyword::Final, true},
    {"fn", Keyword::Fn, true},             {"for", Keyword::For, true},
    {"if", Keyword::If, true},             {"impl", Keyword::Impl, true},
    {"in", Keyword::In, true},             {"let", Keyword::Let, true},
    {"loop", Keyword::Loop, true},         {"macro", Keyword::Macro, true},
    {"macro_rules", Keyword::MacroRules, false}, {"match", Keyword::Match, true},
    {"mod", Keyword::Mod, true},           {"move", Keyword::Move, true},
    {"mut", Keyword::Mut, true},           {"override", Keyword::Override, true},
    {"priv", Keyword::Priv, true},         {"pub", Keyword::Pub, true},
    {"raw", Keyword::Raw, false},          {"ref", Keyword::Ref, true},
    {"return", Keyword::Return, true},     {"safe", Keyword::Safe, false},
    {"self", Keyword::SelfLower, true},    {"static", Keyword::Static, true},
    {"struct", Keyword::Struct, true},     {"super", Keyword::Super, true},
    {"trait", Keyword::Trait, true},       {"true", Keyword::True, true},
    {"try", Keyword::Try, true},           {"type", Keyword::Type, true},
    {"typeof", Keyword::Typeof, true},     {"union", Keyword::Union, false},
    {"unsafe", Keyword::Unsafe, true},     {"unsized", Keyword::Unsized, true},
    {"use", Keyword::Use, true},           {"virtual", Keyword::Virtual, true},
    {"where", Keyword::Where, true},       {"while", Keyword::While, true},
    {"yield", Keyword::Yield, true},       {"", Keyword::None, false},  // padding, sorts first
}};

constexpr auto sorted_words() {
    auto w = kWords;
    std::sort(w.begin(), w.end(), [](const Entry& a, const Entry& b) { return a.text < b.text; });
    return w;
}
constexpr auto kSorted = sorted_words();

constexpr auto by_keyword() {
    std::array<Entry, static_cast<std::size_t>(Keyword::Count_)> t{};
    for (const Entry& e : kWords) t[static_cast<std::size_t>(e.kw)] = e;
    return t;
}
constexpr auto kByKeyword = by_keyword();

constexpr int count_reserved() {
    int n = 0;
    for (const Entry& e : kWords) n += e.reserved;
    return n;
}
static_assert(count_reserved() == 52, "the reserved identifiers are exactly 52 words");

}  // namespace

Keyword classify(std::string_view text) {
    if (text.empty() || text.size() > 11) return Keyword::None;
    auto it = std::lower_bound(kSorted.begin(), kSorted.end(), text,
                               [](const Entry& e, std::string_view t) { return e.text < t; });
    return (it != kSorted.end() && it->text == text) ? it->kw : Keyword::None;
}

std::string_view keyword_text(Keyword k) { return kByKeyword[static_cast<std::size_t>(k)].text; }

bool is_reserved(Keyword k) { return kByKeyword[static_cast<std::size_t>(k)].reserved; }

}  // namespace quarnel::tokens
