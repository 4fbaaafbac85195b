#include "tokens/keyword.h"

#include <algorithm>
#include <array>
#include <iterator>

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

// Most identifiers are no keyword: a word is looked for only among those of
// its length and first byte, which for most texts are none. kByLength is in
// order of length, then bytes, so each (length, first byte) bucket is a run
// of kByLength, and kBucket[length][byte] indexes the bucket's first word.
struct Bucket {
    std::uint8_t first = 0;
    std::uint8_t count = 0;
};
constexpr auto by_length() {
    auto w = kSorted;
    std::sort(w.begin(), w.end(), [](const Entry& a, const Entry& b) {
        return a.text.size() != b.text.size() ? a.text.size() < b.text.size() : a.text < b.text;
    });
    return w;
}
constexpr auto kByLength = by_length();
static_assert(kByLength.size() < 256);
constexpr auto buckets() {
    std::array<std::array<Bucket, 128>, kLongestWord + 1> b{};
    for (std::size_t i = kByLength.size(); i-- > 0;) {
        const Entry& e = kByLength[i];
        Bucket& k = b[e.text.size()][static_cast<unsigned char>(e.text[0])];
        k.first = static_cast<std::uint8_t>(i);
        ++k.count;
    }
    return b;
}
constexpr auto kBucket = buckets();
static_assert(std::all_of(kSorted.begin(), kSorted.end(),
                          [](const Entry& e) { return static_cast<unsigned char>(e.text[0]) < 128; }),
              "every word starts with an ASCII byte");

}  // namespace

Keyword classify(std::string_view text) {
    if (text.empty() || text.size() > kLongestWord) return Keyword::None;
    unsigned char c = static_cast<unsigned char>(text[0]);
    if (c >= 128) return Keyword::None;
    const Bucket& b = kBucket[text.size()][c];
    // The words of a bucket share the length and the first byte; the rest
    // is a few bytes, compared here rather than in a call.
    for (std::size_t i = b.first, end = std::size_t{b.first} + b.count; i < end; ++i) {
        std::string_view w = kByLength[i].text;
        std::size_t j = 1;
        while (j < text.size() && w[j] == text[j]) ++j;
        if (j == text.size()) return kByLength[i].kw;
    }
    return Keyword::None;
}

Word intern_word(host::Interner& symbols, std::string_view text) {
    auto [sym, cls] = symbols.intern_classified(
        text, [](std::string_view t) { return static_cast<std::uint8_t>(classify(t)); });
    return {sym, static_cast<Keyword>(cls)};
}

std::string_view keyword_text(Keyword k) { return kByKeyword[static_cast<std::size_t>(k)].text; }

static_assert(static_cast<std::size_t>(Keyword::Count_) < host::Interner::kUnclassified,
              "a keyword must not be the symbol table's mark of an unclassified text");
static_assert(std::size(detail::kReserved) == static_cast<std::size_t>(Keyword::Count_));

}  // namespace quarnel::tokens
