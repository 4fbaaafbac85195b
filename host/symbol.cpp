/*
 * Keeps the symbol table of a thread and checks identifiers before they enter it. A new text is
 * copied into the arena, described by an entry and found again through a hash table of entry
 * numbers, while ids are counted separately for each generation. Ending a generation moves the id
 * base past the ids handed out, so old symbols can be recognised, and a table of modest size keeps
 * its entries and texts. Symbol::new_ident settles ASCII text locally and asks the compiler about
 * the rest.
 */
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "host/check.h"
#include "host/escape.h"
#include "host/interner.h"
#include "host/messages.h"
#include "host/methods.h"
#include "host/panic.h"
#include "host/symbol.h"
#include "host/utf8.h"

namespace quarnel::host {

namespace {
thread_local Interner INTERNER;
}  // namespace

Interner& interner() { return INTERNER; }

// Opens a chunk with room for at least `needed` bytes and leaves the rest of the previous one
// unused. Earlier chunks stay where they are, so views into them remain valid. Sizes double up to
// twice growth_cap; after an oversized chunk of ten times the cap, the next is again twice the
// cap, unless `needed` is larger.
void Arena::new_chunk(std::size_t needed) {
    std::size_t size = sizes_.empty() ? std::max(needed, first_chunk)
                                      : std::max(needed, 2 * std::min(sizes_.back(), growth_cap));
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    sizes_.push_back(size);
    bytes_ += size;
    free_ = chunks_.back().get();
    room_ = size;
}

void Arena::release() {
    chunks_.clear();
    sizes_.clear();
    bytes_ = 0;
    free_ = nullptr;
    room_ = 0;
}

namespace {

constexpr std::size_t kFirstSlots = 256;
constexpr std::size_t kFirstTexts = 256;

}  // namespace

namespace detail {

// Needs n >= 8, or n - 8 wraps around. The last eight bytes are kept whole and the words before
// them are folded together. For n = 20 the loop folds the words at 0 and 8, and the tail word
// starts at 12, overlapping the second by four bytes.
Words long_words(const char* text, std::size_t n) {
    auto word = [&](std::size_t at) {
        std::uint64_t v;
        std::memcpy(&v, text + at, 8);
        return v;
    };
    Words w{0, word(n - 8)};
    for (std::size_t i = 0; i + 8 < n; i += 8) w.a = (w.a ^ word(i)) * 0x9E3779B97F4A7C15u + (w.a >> 29);
    return w;
}

}  // namespace detail

Interner::Interner() : slots_(kFirstSlots, 0) {}

void Interner::fail_borrowed() { panic(messages::interner_already_borrowed); }

// The caller has established that `text` is absent and that `slot` is the free slot where probing
// for `h` ended.
std::uint32_t Interner::add(std::string_view text, detail::Words w, std::uint32_t h, std::size_t slot) {
    // Entries are counted in 32 bits, and slots name them from 1.
    if (entries_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) panic(messages::symbol_overflow);
    const auto n = static_cast<std::uint32_t>(entries_.size());
    std::string_view stored = arena_.store(text);
    entries_.push_back(Entry{w, stored.data(), stored.size(), h, 0, kUnclassified});
    slots_[slot] = n + 1;
    // Keeps the slots at most a quarter full: with 256 slots, the 65th entry doubles them to 512.
    if (4 * entries_.size() > slots_.size()) grow();
    QUARNEL_DCHECK(stored == text);
    return n;
}

void Interner::fail_overflow() { panic(messages::symbol_overflow); }

bool Interner::room_for_id(std::uint64_t id) {
    if (id >= kExhausted) {
        if (!defer_overflow_) fail_overflow();
        overflowed_ = true;
        return false;
    }
    // texts_ is sized ahead of use, so used_, not texts_.size(), is the number of live ids.
    if (used_ == texts_.size()) texts_.resize(std::max<std::size_t>(kFirstTexts, 2 * texts_.size()));
    return true;
}

// Places the entries again by their stored hashes, without comparing texts, since entries are
// distinct. The slot count stays a power of two, as the mask requires; with 512 slots, a probe
// that finds slot 511 taken goes on at 0.
void Interner::grow() {
    std::vector<std::uint32_t> slots(2 * slots_.size(), 0);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t n = 0; n < entries_.size(); ++n) {
        std::size_t i = entries_[n].hash & mask;
        while (slots[i] != 0) i = (i + 1) & mask;
        slots[i] = static_cast<std::uint32_t>(n + 1);
    }
    slots_ = std::move(slots);
}

void Interner::fail_use_after_free() { panic(messages::symbol_use_after_free); }

void Interner::fail_index(std::size_t index) const { panic(messages::index_out_of_bounds(index, used_)); }

void Interner::reset() {
    // Assigning new vectors gives the memory back, which clear() would not do.
    entries_ = std::vector<Entry>();
    slots_ = std::vector<std::uint32_t>(kFirstSlots, 0);
    texts_ = std::vector<std::string_view>();
    used_ = 0;
    arena_.release();
}

void Interner::invalidate_all() {
    QUARNEL_DCHECK(!in_use_);
    // At most kExhausted, as no id reaches it: the next generation starts
    // above every id handed out, and at kExhausted it has none to give.
    const std::uint64_t next = std::uint64_t{id_base_} + used_;
    QUARNEL_DCHECK(next <= kExhausted);
    // A table that one large expansion grew is not kept.
    if (entries_.size() > kKeptTexts || arena_.bytes() > kKeptBytes) {
        reset();
    } else {
        used_ = 0;
        if (texts_.size() > kKeptTexts) texts_ = std::vector<std::string_view>();
    }
    id_base_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(next, kExhausted));
}

Symbol Symbol::intern(std::string_view text) { return interner().intern(text); }

std::string_view Symbol::text() const { return interner().get(*this); }

void Symbol::invalidate_all() { interner().invalidate_all(); }

namespace {

bool is_ascii_ident(std::string_view t) {
    if (t.empty()) return false;
    auto start = [](char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!start(t[0])) return false;
    return std::all_of(t.begin() + 1, t.end(), [&](char c) { return start(c) || (c >= '0' && c <= '9'); });
}

bool is_ascii(std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool cannot_be_raw(std::string_view t) {
    return t == "_" || t == "self" || t == "Self" || t == "super" || t == "crate" || t == "$crate";
}

[[noreturn]] void not_valid(std::string_view text) {
    panic("`" + debug_str(text) + "`" + messages::not_valid_ident_suffix);
}

}  // namespace

Symbol Symbol::new_ident(std::string_view text, bool is_raw) {
    if (is_ascii_ident(text) || text == "$crate") {
        if (is_raw && cannot_be_raw(text))
            panic("`" + std::string(text) + "`" + messages::cannot_be_raw_suffix);
        return intern(text);
    }
    // Text that is not UTF-8 cannot name anything, and must not reach the
    // compiler, which reads every text as UTF-8.
    if (is_ascii(text) || utf8::validate(text)) not_valid(text);
    std::optional<Symbol> sym = Methods::symbol_normalize_and_validate_ident(text);
    if (!sym) not_valid(text);
    return *sym;
}

}  // namespace quarnel::host
