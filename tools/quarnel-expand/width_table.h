// How many columns rustc gives a character when it draws a source line under
// an error: 0 (combining marks, joiners), 2 (wide and full-width characters)
// or 1. The ranges are measured from the compiler itself by width_table.py,
// which writes width_table.cpp; the tab and line breaks are the code's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarnel::preview {

struct WidthRange {
    char32_t lo, hi;  // inclusive
    std::uint8_t width;
};

// The characters whose width is not 1, sorted and disjoint.
extern const WidthRange kWidthRanges[];
extern const std::size_t kWidthRangeCount;

}  // namespace quarnel::preview
