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

#include "host/check.h"
#include "host/utf8.h"

namespace quarnel::host {

namespace {
thread_local Interner INTERNER;
}  // namespace

Interner& interner() { return INTERNER; }

void Arena::new_chunk(std::size_t needed) {
    std::size_t size = sizes_.empty() ? std::max(needed, first_chunk)
                                      : std::max(needed, 2 * std::min(sizes_.back(), growth_cap));
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    sizes_.push_back(size);
    free_ = chunks_.back().get();
    room_ = size;
}

void Arena::release() {
    chunks_.clear();
    sizes_.clear();
    free_ = nullptr;
    room_ = 0;
}

void Interner::fail_borrowed() { panic(messages::interner_already_borrowed); }

std::uint32_t Interner::hash(std::string_view text) {
    // FNV-1a: identifiers and literals are short, and this is a few
    // instructions per byte.
    std::uint32_t h = 2166136261u;
    for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

namespace {
constexpr std::size_t kKeptSlots = 4096;
}  // namespace

void Interner::grow() {
    std::vector<std::uint32_t> slots(slots_.empty() ? 256 : 2 * slots_.size(), 0);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t n = 0; n < name_list_.size(); ++n) {
        std::size_t i = hashes_[n] & mask;
        while (slots[i] != 0) i = (i + 1) & mask;
        slots[i] = static_cast<std::uint32_t>(n + 1);
    }
    slots_ = std::move(slots);
}

Symbol Interner::intern(std::string_view text) {
    Use use(*this);
    if (slots_.empty()) grow();
    const std::uint32_t h = hash(text);
    std::size_t slot = find_slot(text, h);
    if (slots_[slot] != 0) return Symbol::from_raw(id_base_ + (slots_[slot] - 1));
    std::uint64_t id = std::uint64_t{id_base_} + name_list_.size();
    if (id > std::numeric_limits<std::uint32_t>::max()) panic(messages::symbol_overflow);
    std::string_view stored = arena_.store(text);
    name_list_.push_back(stored);
    hashes_.push_back(h);
    slots_[slot] = static_cast<std::uint32_t>(name_list_.size());
    if (2 * name_list_.size() > slots_.size()) grow();
    // The tables describe the same entries, and the stored text is the one asked for.
    QUARNEL_DCHECK(hashes_.size() == name_list_.size());
    QUARNEL_DCHECK(stored == text);
    return Symbol::from_raw(static_cast<std::uint32_t>(id));
}

void Interner::fail_use_after_free() { panic(messages::symbol_use_after_free); }

void Interner::fail_index(std::size_t index) const {
    panic(messages::index_out_of_bounds(index, name_list_.size()));
}

void Interner::invalidate_all() {
    QUARNEL_DCHECK(!in_use_);
    std::uint64_t next = std::uint64_t{id_base_} + name_list_.size();
    id_base_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(next, std::numeric_limits<std::uint32_t>::max()));
    name_list_.clear();
    hashes_.clear();
    // A table that one big expansion grew is dropped, not cleared: every
    // small expansion after it would otherwise clear all of it again.
    if (slots_.size() > kKeptSlots) {
        slots_ = std::vector<std::uint32_t>();
    } else {
        std::fill(slots_.begin(), slots_.end(), 0);
    }
    arena_.release();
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
