// The per-thread symbol table behind Symbol (symbol.h).
//
// Each expansion is one generation: the ids it hands out grow from
// `id_base`, and ids are never reused on a thread, so a Symbol of an earlier
// generation is detected instead of naming another text. The last 32-bit id
// is never handed out: once a generation's ids reach it, the next generation
// starts there, above every id given before, and every new text panics.
// The texts outlive their generation: the same words come back in every
// expansion, and a text the table already holds only needs an id of the new
// generation. Texts live in an arena; past a bounded size the whole table is
// dropped when a generation ends, and starts again empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "host/buffer.h"
#include "host/check.h"
#include "host/symbol.h"

namespace quarnel::host {

// Storage for the texts of the table. Texts never move until release().
class Arena {
public:
    static constexpr std::size_t first_chunk = 4096;
    static constexpr std::size_t growth_cap = 1 << 20;  // doubling stops above 2 MiB chunks

    // Copies `text` in and returns the stored copy. Inline while the chunk
    // has room.
    std::string_view store(std::string_view text) {
        if (text.empty()) return {};
        if (text.size() > room_) new_chunk(text.size());
        char* at = free_;
        copy_short(at, text.data(), text.size());
        free_ += text.size();
        room_ -= text.size();
        return {at, text.size()};
    }
    void release();

    // Sizes of the chunks allocated since the last release, oldest first.
    const std::vector<std::size_t>& chunk_sizes() const { return sizes_; }
    // Their sum.
    std::size_t bytes() const { return bytes_; }

private:
    // A chunk that holds at least `size` bytes becomes the one stored into.
    void new_chunk(std::size_t size);

    std::vector<std::unique_ptr<char[]>> chunks_;
    std::vector<std::size_t> sizes_;
    std::size_t bytes_ = 0;
    char* free_ = nullptr;
    std::size_t room_ = 0;
};

namespace detail {

using Words = ShortWords;
// Its last eight bytes, and the rest folded word by word.
Words long_words(const char* text, std::size_t n);
// Multiplied and folded: the high half of the last product spreads every
// byte over the low bits, which pick the slot.
inline std::uint32_t mix(Words w, std::size_t n) {
    std::uint64_t h = (w.a ^ 0x9E3779B97F4A7C15u) * 0xBF58476D1CE4E5B9u ^ (w.b + n) * 0x94D049BB133111EBu;
    h = (h ^ (h >> 31)) * 0xD6E8FEB86659FD93u;
    return static_cast<std::uint32_t>(h >> 32);
}

}  // namespace detail

class Interner {
public:
    // A text's class: a byte the token layer keeps with a text (an
    // identifier's keyword), computed once per text by the one function
    // every caller passes.
    using Classify = std::uint8_t (*)(std::string_view);
    static constexpr std::uint8_t kUnclassified = 0xFF;

    Interner();

    // Inline, as the lookup they run: every token's text comes through here.
    Symbol intern(std::string_view text) {
        Use use(*this);
        return Symbol::from_raw(id_of(entries_[find_or_add(text)]));
    }
    // The same, and the text's class: `classify(text)` the first time a text
    // is asked for it, kept with the text after that.
    std::pair<Symbol, std::uint8_t> intern_classified(std::string_view text, Classify classify) {
        Use use(*this);
        Entry& e = entries_[find_or_add(text)];
        if (e.cls == kUnclassified) [[unlikely]]
            e.cls = classify(text);
        return {Symbol::from_raw(id_of(e)), e.cls};
    }
    // The text of `sym`; panics for a symbol of an earlier generation.
    std::string_view get(Symbol sym) {
        Use use(*this);
        if (sym.raw() < id_base_) fail_use_after_free();
        std::size_t index = sym.raw() - id_base_;
        if (index >= used_) fail_index(index);
        return texts_[index];
    }
    void invalidate_all();

    // The one id never handed out; as id_base, the ids have run out.
    static constexpr std::uint32_t kExhausted = std::numeric_limits<std::uint32_t>::max();

    // While a reply is decoded, running out of ids is not raised at the text
    // that needs one: the trees after it hold stream handles, which have an
    // owner only once the whole reply is read. Such a text gets kExhausted,
    // which names nothing, and raise() (at the end of the reply) panics.
    class DeferOverflow {
    public:
        explicit DeferOverflow(Interner& in) : in_(in), outer_(in.defer_overflow_) { in.defer_overflow_ = true; }
        ~DeferOverflow() {
            in_.defer_overflow_ = outer_;
            if (!outer_) in_.overflowed_ = false;
        }
        DeferOverflow(const DeferOverflow&) = delete;
        DeferOverflow& operator=(const DeferOverflow&) = delete;
        void raise() {
            if (in_.overflowed_) [[unlikely]] {
                in_.overflowed_ = false;
                fail_overflow();
            }
        }

    private:
        Interner& in_;
        bool outer_;
    };

    std::uint32_t id_base() const { return id_base_; }
    // Symbols handed out in this generation.
    std::size_t size() const { return used_; }
    const Arena& arena() const { return arena_; }

    // For tests: drops every text, and the next generation's ids start at `base`.
    void set_id_base_for_tests(std::uint32_t base) {
        reset();
        id_base_ = base;
    }
    // For tests: drops every text the table keeps.
    void reset_for_tests() { reset(); }

    // Past these the table is dropped at the end of a generation: what it
    // keeps for later generations stays small.
    static constexpr std::size_t kKeptTexts = 1 << 14;
    static constexpr std::size_t kKeptBytes = 1 << 18;

private:
    // Guards against entering the table while it is being changed.
    class Use {
    public:
        explicit Use(Interner& in) : in_(in) {
            if (in_.in_use_) fail_borrowed();
            in_.in_use_ = true;
        }
        ~Use() { in_.in_use_ = false; }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        Interner& in_;
    };

    // A text of the table. `id` is its symbol in the current generation
    // when it is at least id_base_; ids only grow, so an id of an earlier
    // generation is below it.
    struct Entry {
        detail::Words words;
        const char* data;
        std::size_t size;
        std::uint32_t hash;
        std::uint32_t id;
        std::uint8_t cls;
    };

    [[noreturn]] static void fail_borrowed();
    [[noreturn]] static void fail_overflow();
    [[noreturn]] static void fail_use_after_free();
    [[noreturn]] void fail_index(std::size_t index) const;
    // The entry that holds `text`, added when there is none.
    std::uint32_t find_or_add(std::string_view text) {
        const std::size_t n = text.size();
        const bool short_text = n <= kShortText;
        const detail::Words w = short_text ? short_words(text.data(), n) : detail::long_words(text.data(), n);
        const std::uint32_t h = detail::mix(w, n);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const std::uint32_t s = slots_[i];
            if (s == 0) return add(text, w, h, i);
            const Entry& e = entries_[s - 1];
            if (e.size == n && e.words == w && (short_text || std::memcmp(e.data, text.data(), n) == 0)) return s - 1;
        }
    }
    std::uint32_t add(std::string_view text, detail::Words w, std::uint32_t h, std::size_t slot);
    // The entry's symbol in this generation, given one if it has none yet.
    std::uint32_t id_of(Entry& e) {
        if (e.id >= id_base_) return e.id;
        // Below kExhausted, as every id handed out: the sum fits.
        const std::uint64_t id = std::uint64_t{id_base_} + used_;
        QUARNEL_DCHECK(id <= kExhausted);
        if (used_ == texts_.size() || id == kExhausted) [[unlikely]]
            if (!room_for_id(id)) return kExhausted;
        texts_[used_++] = std::string_view(e.data, e.size);
        e.id = static_cast<std::uint32_t>(id);
        return e.id;
    }
    // Room in texts_ for the id `id`; false (with the overflow deferred) or
    // a panic when the ids have run out.
    bool room_for_id(std::uint64_t id);
    void grow();
    void reset();

    std::uint32_t id_base_ = 1;
    std::vector<Entry> entries_;
    // Open addressing, a power of two in size, at most a quarter full (a
    // lookup seldom probes twice): 0 is an empty slot, n the entry
    // entries_[n - 1].
    std::vector<std::uint32_t> slots_;
    // The texts of this generation's symbols, by id - id_base_: the first
    // used_ of them. The room beyond is kept from one generation to the
    // next, so that a new id is a store.
    std::vector<std::string_view> texts_;
    std::size_t used_ = 0;
    Arena arena_;
    bool in_use_ = false;
    bool defer_overflow_ = false;
    bool overflowed_ = false;  // while deferred: a text found no id
};

// This thread's symbol table.
Interner& interner();

}  // namespace quarnel::host
