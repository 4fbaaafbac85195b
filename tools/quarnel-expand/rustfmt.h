// Formatting the printed file with rustfmt, when there is one.
#pragma once

#include <string>

namespace quarnel::preview {

struct Formatted {
    enum class Status { Ok, NotFound, Failed };
    Status status = Status::NotFound;
    std::string text;  // Ok: the formatted text
    std::string why;   // Failed: rustfmt's first line of complaint, or what went wrong
};

// Runs `rustfmt --edition EDITION` over `text`: the program named by $RUSTFMT,
// or the first `rustfmt` on PATH; given up after 10 seconds.
Formatted rustfmt(const std::string& text, const std::string& edition);

}  // namespace quarnel::preview
