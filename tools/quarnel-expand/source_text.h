// A source file as the user sees it: byte ranges, lines and columns counted in
// characters, and the checks made before any text reaches the lexer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::preview {

struct ByteRange {
    std::uint32_t lo = 0, hi = 0;
    bool operator==(const ByteRange&) const = default;
};

// The byte offset of the first malformed UTF-8 sequence (overlong forms,
// surrogates and code points past U+10FFFF included), or nothing.
std::optional<std::size_t> first_invalid_utf8(std::string_view s);

// Bytes the compiler skips before the first token: a byte-order mark, then a
// `#!` line that does not start an inner attribute.
std::size_t skipped_prefix(std::string_view s);

struct LineColumn {
    std::uint32_t line = 1;    // 1-based
    std::uint32_t column = 1;  // 1-based, in characters; a tab is one
};

LineColumn line_column(std::string_view text, std::size_t offset);

// The line holding `offset`, without its line break.
std::string_view line_at(std::string_view text, std::size_t offset);

// `s` with control characters written as \u{..}, for messages that quote input.
std::string printable(std::string_view s);

}  // namespace quarnel::preview
