// The generated Unicode table of the escaping rules (unicode_table.cpp,
// written by tools/unicode/escape_table.rs from the toolchain's own data).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarnel::host::unicode {

struct CodePointRange {
    std::uint32_t first;
    std::uint32_t last;  // inclusive
};

// Not printable or extending a grapheme: written as \u{...} in debug form.
extern const CodePointRange ESCAPED_RANGES[];
extern const std::size_t ESCAPED_RANGE_COUNT;

}  // namespace quarnel::host::unicode
