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

constexpr std::array<Entry, static_cast<std::size_t>(Keyword::Count_) - 1> kWords{{
#define QUARNEL_KEYWORD(name, text, reserved) {text, Keyword::name, reserved},
#include "tokens/keyword.def"
}};

// Sorted by text (byte order) for binary search.
constexpr auto sorted_words() {
    auto w = kWords;
    std::sort(w.begin(), w.end(), [](const Entry& a, const Entry& b) { return a.text < b.text; });
    return w;
}
constexpr auto kSorted = sorted_words();
static_assert(std::adjacent_find(kSorted.begin(), kSorted.end(),
                                 [](const Entry& a, const Entry& b) { return a.text == b.text; }) == kSorted.end(),
              "a word is listed twice in keyword.def");

// Indexed by Keyword; None has the empty text.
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

constexpr std::size_t longest_word() {
    std::size_t n = 0;
    for (const Entry& e : kWords) n = std::max(n, e.text.size());
    return n;
}
constexpr std::size_t kLongestWord = longest_word();

}  // namespace

Keyword classify(std::string_view text) {
    if (text.empty() || text.size() > kLongestWord) return Keyword::None;
    auto it = std::lower_bound(kSorted.begin(), kSorted.end(), text,
                               [](const Entry& e, std::string_view t) { return e.text < t; });
    return (it != kSorted.end() && it->text == text) ? it->kw : Keyword::None;
}

std::string_view keyword_text(Keyword k) { return kByKeyword[static_cast<std::size_t>(k)].text; }

bool is_reserved(Keyword k) { return kByKeyword[static_cast<std::size_t>(k)].reserved; }

}  // namespace quarnel::tokens
