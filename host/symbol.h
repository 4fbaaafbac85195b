// Symbols: non-zero 32-bit ids naming texts in the per-thread symbol table.
// A Symbol is meaningful only during the expansion (generation) that made it.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarnel::host {

class Symbol {
public:
    Symbol() = default;  // the invalid symbol (id 0), used for "no suffix"
    static Symbol from_raw(std::uint32_t id) { return Symbol(id); }

    // Interns the text in this thread's table (local, no request).
    static Symbol intern(std::string_view text);
    // Identifier creation with validation (may send
    // symbol_normalize_and_validate_ident for non-ASCII text; panics when invalid).
    static Symbol new_ident(std::string_view text, bool is_raw);
    // Starts a new generation: every earlier Symbol becomes use-after-free.
    static void invalidate_all();

    // The text; valid until the generation ends. Panics with
    // "use-after-free of `proc_macro` symbol" for a symbol of an earlier one.
    std::string_view text() const;

    std::uint32_t raw() const { return id_; }
    explicit operator bool() const { return id_ != 0; }
    friend bool operator==(Symbol, Symbol) = default;

private:
    explicit Symbol(std::uint32_t id) : id_(id) {}
    std::uint32_t id_ = 0;
};

}  // namespace quarnel::host
