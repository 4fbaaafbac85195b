// Every panic text of the compiler host interface, in one place.
//
// The texts follow the wording the compiler's users already know from Rust's
// own runtime (unwrap failures, slice indexing, RefCell borrows), because
// they end up in front of the user as "help: message: ...".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel::host::messages {

inline constexpr const char* outside_macro = "procedural macro API is used outside of a procedural macro";
inline constexpr const char* already_in_use = "procedural macro API is used while it's already in use";

inline constexpr const char* symbol_use_after_free = "use-after-free of `proc_macro` symbol";
inline constexpr const char* symbol_overflow = "`proc_macro` symbol name overflow";
// The symbol table was entered again while it was being changed.
inline constexpr const char* interner_already_borrowed = "already borrowed: BorrowMutError";

inline constexpr const char* unreachable = "internal error: entered unreachable code";
inline constexpr const char* unwrap_none = "called `Option::unwrap()` on a `None` value";
inline constexpr const char* unwrap_err_prefix = "called `Result::unwrap()` on an `Err` value: ";
inline constexpr const char* capacity_overflow = "capacity overflow";

inline constexpr const char* cannot_be_raw_suffix = " cannot be a raw identifier";
inline constexpr const char* not_valid_ident_suffix = " is not a valid identifier";
inline constexpr const char* unsupported_character_prefix = "unsupported character ";

// Reading one byte at `index` of a slice of `len` bytes.
inline std::string index_out_of_bounds(std::size_t index, std::size_t len) {
    return "index out of bounds: the len is " + std::to_string(len) + " but the index is " +
           std::to_string(index);
}

// Taking the first `end` bytes of a slice of `len` bytes.
inline std::string range_end_out_of_range(std::size_t end, std::size_t len) {
    return "range end index " + std::to_string(end) + " out of range for slice of length " +
           std::to_string(len);
}

}  // namespace quarnel::host::messages
