// UTF-8 validation with the error report of Rust's `str::from_utf8`, and
// decoding of code points for the escaping rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::host::utf8 {

// Where valid UTF-8 ends, and how long the bad sequence is (none when the
// input ends inside a sequence that was valid so far).
struct Utf8Error {
    std::size_t valid_up_to = 0;
    std::optional<std::uint8_t> error_len;
};

std::optional<Utf8Error> validate(std::span<const std::uint8_t> bytes);
inline std::optional<Utf8Error> validate(std::string_view text) {
    return validate({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// "Utf8Error { valid_up_to: 3, error_len: Some(1) }"
std::string debug(const Utf8Error& e);

// Decodes the code point at `pos` and advances past it. A byte that starts no
// valid sequence yields U+FFFD and advances by the length of the bad sequence.
char32_t next(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `c`.
void append(std::string& out, char32_t c);

}  // namespace quarnel::host::utf8
