// The per-thread symbol table behind Symbol (symbol.h).
//
// Each expansion is one generation: ids grow from `id_base`, texts live in an
// arena that is freed as a whole when the generation ends, and ids are never
// reused on a thread, so a Symbol of an earlier generation is detected
// instead of naming another text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "host/buffer.h"
#include "host/check.h"
#include "host/symbol.h"

namespace quarnel::host {

// Storage for the texts of one generation. Texts never move until release().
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

    // Sizes of the chunks allocated so far in this generation, oldest first.
    const std::vector<std::size_t>& chunk_sizes() const { return sizes_; }

private:
    // A chunk that holds at least `size` bytes becomes the one stored into.
    void new_chunk(std::size_t size);

    std::vector<std::unique_ptr<char[]>> chunks_;
    std::vector<std::size_t> sizes_;
    char* free_ = nullptr;
    std::size_t room_ = 0;
};

class Interner {
public:
    Symbol intern(std::string_view text);
    // The text of `sym`; panics for a symbol of an earlier generation.
    std::string_view get(Symbol sym) {
        Use use(*this);
        if (sym.raw() < id_base_) fail_use_after_free();
        std::size_t index = sym.raw() - id_base_;
        if (index >= name_list_.size()) fail_index(index);
        QUARNEL_DCHECK(slots_[find_slot(name_list_[index], hashes_[index])] == index + 1);
        return name_list_[index];
    }
    void invalidate_all();

    std::uint32_t id_base() const { return id_base_; }
    std::size_t size() const { return name_list_.size(); }
    const Arena& arena() const { return arena_; }

    // For tests: where the next generation's ids start.
    void set_id_base_for_tests(std::uint32_t base) { id_base_ = base; }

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

    [[noreturn]] static void fail_borrowed();
    [[noreturn]] static void fail_use_after_free();
    [[noreturn]] void fail_index(std::size_t index) const;
    static std::uint32_t hash(std::string_view text);
    // The slot that holds `text`, or the empty slot where it would go.
    // Inline: every interned text comes through here.
    std::size_t find_slot(std::string_view text, std::uint32_t h) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            std::uint32_t s = slots_[i];
            if (s == 0 || (hashes_[s - 1] == h && name_list_[s - 1] == text)) return i;
        }
    }
    void grow();

    std::uint32_t id_base_ = 1;
    std::vector<std::string_view> name_list_;
    std::vector<std::uint32_t> hashes_;  // per entry of name_list_
    // Open addressing, a power of two in size, at most half full: 0 is an
    // empty slot, n the entry name_list_[n - 1].
    std::vector<std::uint32_t> slots_;
    Arena arena_;
    bool in_use_ = false;
};

// This thread's symbol table.
Interner& interner();

}  // namespace quarnel::host
