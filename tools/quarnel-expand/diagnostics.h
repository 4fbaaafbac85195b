// Errors shown the way rustc shows them:
//
//     error: unexpected token, expected `;`
//       --> src/x.rs:10:12
//        |
//     10 | fn g() { a b }
//        |            ^
//
// The caret run covers the span's characters on its first line, in display
// columns as rustc counts them (width_table.h: a tab is four, a wide
// character two, a combining mark none); a span that runs onto later lines
// gets one caret at its start. The column after the file name counts
// characters, as rustc's does. Notes follow as `= help: …` lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/quarnel-expand/source_text.h"

namespace quarnel::preview {

struct Diagnostic {
    std::string message;
    std::optional<ByteRange> at;     // in the file; none for a message without a place
    std::vector<std::string> notes;  // "help: message: not implemented", "note: …"
    std::string level = "error";
};

std::string render(const Diagnostic& d, std::string_view file_name, std::string_view file_text);

// "error: aborting due to 1 previous error" / "… N previous errors".
std::string aborting(std::size_t errors);

}  // namespace quarnel::preview
