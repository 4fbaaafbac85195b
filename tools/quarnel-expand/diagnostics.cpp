/*
 * Renders diagnostics as rustc-style text: a header, the source line and a caret run beneath it.
 * `render` cuts the span to the file, finds its line and measures both the gap before the carets
 * and the carets themselves in display columns. Those widths come from decoding the UTF-8 and
 * looking each character up in the width table. Tabs in the shown line become the same four
 * columns, so the carets stay under their text.
 */
#include "tools/quarnel-expand/diagnostics.h"

#include <algorithm>

#include "tools/quarnel-expand/width_table.h"

namespace quarnel::preview {
namespace {

constexpr std::size_t kTabWidth = 4;

std::size_t width_of(char32_t c) {
    if (c == '\t') return kTabWidth;
    const WidthRange* end = kWidthRanges + kWidthRangeCount;
    // The search gives the first range starting above `c`, so only the one before it can hold `c`;
    // this needs the table sorted by `lo`.
    const WidthRange* r =
        std::upper_bound(kWidthRanges, end, c, [](char32_t v, const WidthRange& w) { return v < w.lo; });
    if (r != kWidthRanges && c <= (r - 1)->hi) return (r - 1)->width;
    return 1;
}

// Display columns of text[from, to) as rustc counts them: a tab is four, a
// wide character two, a combining mark none. The text is valid UTF-8.
std::size_t columns(std::string_view text, std::size_t from, std::size_t to) {
    std::size_t n = 0;
    to = std::min(to, text.size());
    for (std::size_t i = from; i < to;) {
        auto b = static_cast<unsigned char>(text[i]);
        std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // The mask keeps the lead byte's payload bits: E4 B8 AD has length 3, so 0x0F leaves 4,
        // then 0x138, then 0x4E2D.
        char32_t c = len == 1 ? b : b & (0x7F >> len);
        for (std::size_t k = 1; k < len && i + k < text.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        n += width_of(c);
        i += len;
    }
    return n;
}

std::string expand_tabs(std::string_view line) {
    std::string out;
    for (char c : line) {
        if (c == '\t') {
            out.append(kTabWidth, ' ');
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string render(const Diagnostic& d, std::string_view file_name, std::string_view file_text) {
    std::string out = d.level + ": " + d.message + "\n";
    if (!d.at) {
        for (const std::string& n : d.notes) out += "  = " + n + "\n";
        return out + "\n";
    }
    const std::size_t lo = std::min<std::size_t>(d.at->lo, file_text.size());
    // A reversed or out-of-file range becomes empty at `lo` and still gets one caret.
    const std::size_t hi = std::max<std::size_t>(lo, std::min<std::size_t>(d.at->hi, file_text.size()));
    const LineColumn lc = line_column(file_text, lo);
    const std::string number = std::to_string(lc.line);
    const std::string pad(number.size(), ' ');

    std::string_view line = line_at(file_text, lo);
    const std::size_t line_start = static_cast<std::size_t>(line.data() - file_text.data());
    const std::size_t line_end = line_start + line.size();
    std::size_t carets = 1;
    // A span of nothing but zero-width characters measures 0, hence the minimum of one.
    if (hi > lo && hi <= line_end) carets = std::max<std::size_t>(1, columns(file_text, lo, hi));

    out += pad + "--> " + std::string(file_name) + ":" + number + ":" + std::to_string(lc.column) + "\n";
    out += pad + " |\n";
    std::string shown = expand_tabs(line);
    out += number + " |" + (shown.empty() ? "" : " " + shown) + "\n";
    out += pad + " | " + std::string(columns(file_text, line_start, lo), ' ') + std::string(carets, '^') + "\n";
    if (!d.notes.empty()) {
        out += pad + " |\n";
        for (const std::string& n : d.notes) out += pad + " = " + n + "\n";
    }
    return out + "\n";
}

std::string aborting(std::size_t errors) {
    return "error: aborting due to " + (errors == 1 ? std::string("1 previous error")
                                                     : std::to_string(errors) + " previous errors") +
           "\n";
}

}  // namespace quarnel::preview
