// The whole-file preview: every use of the attribute in a file replaced by
// its expansion, the rest of the file as it was.
#pragma once

#include <string>
#include <string_view>

#include "tools/sim/host.h"

namespace quarnel::preview {

struct FileOptions {
    bool format = true;     // through rustfmt when there is one
    bool keep_use = false;  // keep `use quarnel_macros::asm_cfg;` and the like
    bool requests = false;  // list each expansion's bridge requests in the report
    std::string edition = "2021";  // for rustfmt
};

struct FileOutcome {
    int status = 0;      // 0 expanded, 1 compile errors, 2 a panic, 3 a broken contract
    bool printed = false;  // `text` is the expanded file (no errors)
    std::string text;
    std::string report;  // for standard error: diagnostics, warnings, requests
};

// `name` is how the file is shown in messages.
FileOutcome expand_file(std::string_view name, std::string_view text, const FileOptions& options, sim::Host& host);

}  // namespace quarnel::preview
