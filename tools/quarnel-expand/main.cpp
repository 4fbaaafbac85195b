// quarnel-expand: what `#[asm_cfg(…)]` makes of the functions of a Rust file,
// through the host simulator. The command line; `kHelp` says it all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tools/quarnel-expand/file_mode.h"
#include "tools/quarnel-expand/item_mode.h"
#include "tools/quarnel-expand/source_text.h"
#include "tools/sim/host.h"
#include "tools/sim/lexer.h"

namespace {

using namespace quarnel;

// Both codes lie above the 0 to 3 that the previews return, so the running maximum in main lets an
// unreadable file outrank a panic or a broken contract.
constexpr int kUsage = 64;
constexpr int kNoInput = 66;

constexpr const char* kSynopsis =
    "usage: quarnel-expand [--no-format] [--edition YEAR] [--keep-use] [--requests] [--] FILE...\n"
    "       quarnel-expand --item PRED [--tokens] [--requests] [--] [FILE]\n";

// The raw string opens with a line break, which leaves a blank line after kSynopsis under
// `--help`. A usage error prints the synopsis alone.
constexpr const char* kHelp = R"(
Prints each Rust source FILE with every item that carries the attribute,
written #[asm_cfg(PRED)], #[quarnel::asm_cfg(PRED)] or
#[quarnel_macros::asm_cfg(PRED)], replaced by its expansion, and the rest
of the file as it was. The expansion runs in the library itself, through a
simulated compiler; rustc is not needed. FILE `-` is standard input.

The attribute's path may also lead through `crate`, `self` and `super` to
a re-export (`#[super::asm_cfg(PRED)]`). Items are found at the top level,
in modules, impl, trait and extern blocks, and inside function bodies and
blocks, but not in the tokens of a macro invocation or definition or of
another attribute: there the macro places the attribute, and a warning
says so. As rustc does, an item's first asm_cfg attribute is expanded
first and its expansion sees the other attributes; an annotated function
inside an annotated body is expanded after the outer one.

The items that import the attribute (`use quarnel_macros::asm_cfg;`,
`use quarnel::asm_cfg;`, `use super::asm_cfg;`, `pub use` as well,
`extern crate quarnel_macros;`) are removed, so the printed file compiles
with plain rustc; they stay when the attribute is left in a macro's tokens.

Options:
  --no-format   print the expansion as it comes; by default the file goes
                through `rustfmt --edition 2021` ($RUSTFMT, or rustfmt on
                PATH) when there is one; if rustfmt fails or takes more
                than 10 seconds, the unformatted file is printed with a
                warning on standard error
  --edition Y   the Rust edition rustfmt formats for (default 2021)
  --keep-use    keep the items that import the attribute
  --requests    list every expansion's bridge requests on standard error
  --item PRED   one item: expand FILE (default: standard input) as if it
                were written after #[asm_cfg(PRED)], and print the result
                as the library's own printer writes it, or each compile
                error as `error: MESSAGE` / `  at FILE:LINE:COLUMN` (in the
                predicate `arg:COLUMN`), or `panic: MESSAGE`
  --tokens      with --item: print the token form (kinds, spacing, spans)
  --            ends the options; a FILE may then begin with `-`
  -h, --help    this text

Errors go to standard error in rustc's form: `error: MESSAGE`, then
`--> FILE:LINE:COLUMN`, the source line and carets under the span. Every
item is expanded and every error reported; a file with errors is not
printed, the other files still are (each after a `// FILE` line when there
are several). Input that is not UTF-8 or does not lex gets one line:
`error: FILE: not valid UTF-8 at byte N`, `error: FILE:LINE:COLUMN: MESSAGE`.

Exit status (the highest that applies):
  0   every file expanded
  1   compile errors: a bad predicate or item, the attribute on a statement
      or on no item, input that is not UTF-8 or does not lex
  2   an expansion panicked: the attribute is on an item that is not a
      function ("not implemented")
  3   the library broke the compiler's contract (a bug in the library)
  64  bad usage
  66  a FILE cannot be read (the reason follows the name); a directory
      is no file to read
)";

// The whole of FILE (`-`: standard input), or the system's reason why not:
// "No such file or directory", "Permission denied", "Is a directory" (a
// directory opens, but is no file to read).
std::optional<std::string> read_input(const std::string& file, std::string* out) {
    // Takes the error number as an argument, so errno is read and turned into text before Closer's
    // destructor calls close, which may change it.
    auto reason = [](int error) { return std::error_code(error, std::generic_category()).message(); };
    int fd = 0;
    if (file != "-") {
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return reason(errno);
    }
    // Built only once the open has succeeded, so each later return closes the descriptor. Standard
    // input is not owned and stays open.
    struct Closer {
        int fd;
        bool owned;
        ~Closer() {
            if (owned) ::close(fd);
        }
    } closer{fd, file != "-"};
    // Opening a directory read-only succeeds, so it has to be caught here. A failing fstat is not
    // reported by itself: the read below then decides.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return reason(EISDIR);
    // Read straight into the string: a buffer of this size on the stack
    // would not fit a small stack.
    constexpr std::size_t chunk = 1 << 16;
    // Counts the bytes really read, while the string is kept one chunk longer. A regular file of
    // 70000 bytes may arrive as 65536 and then 4464; the next read returns 0 and the string is cut
    // back to 70000.
    std::size_t size = 0;
    for (;;) {
        // Growing may move the buffer, so data() is taken afresh after each resize.
        out->resize(size + chunk);
        ssize_t n = ::read(fd, out->data() + size, chunk);
        if (n > 0) {
            size += static_cast<std::size_t>(n);
            continue;
        }
        // Drops the unused tail before either return. Shrinking allocates nothing, so errno from
        // the read still stands for the test below.
        out->resize(size);
        if (n == 0) return std::nullopt;
        // A read interrupted by a signal goes round again, keeping the bytes gathered so far.
        if (errno != EINTR) return reason(errno);
    }
}

// For messages and headings only; read_input needs the raw `-` to choose standard input.
std::string shown(const std::string& file) { return file == "-" ? "<stdin>" : file; }

// One line for input the simulator must not be handed; false when it is fine.
bool refuse_text(const std::string& where, const std::string& text, bool column_only) {
    // Comes before lexing, so bytes that are not UTF-8 never reach the lexer. The place is given
    // as a byte offset rather than as line and column.
    if (auto bad = preview::first_invalid_utf8(text)) {
        std::cerr << "error: " << where << ": not valid UTF-8 at byte " << *bad << "\n";
        return true;
    }
    // A trial run: the spans are thrown away, and only the verdict, the position and the message
    // are used.
    sim::SpanTable spans;
    sim::LexResult lexed = sim::lex(text, spans, sim::LexOptions::fixture(0));
    if (lexed.ok) return false;
    preview::LineColumn lc = preview::line_column(text, lexed.at);
    std::cerr << "error: " << where << ":";
    if (!column_only) std::cerr << lc.line << ":";
    std::cerr << lc.column << ": " << preview::printable(lexed.error) << "\n";
    return true;
}

int usage(const std::string& why) {
    std::cerr << "quarnel-expand: " << why << "\n" << kSynopsis;
    return kUsage;
}

}  // namespace

// The whole command line is parsed before any input is opened, so a usage error prints no
// expansion. `--help` acts as soon as it is met: an unknown option before it is still an error,
// one after it is not seen.
int main(int argc, char** argv) {
    preview::FileOptions file_options;
    preview::ItemOptions item_options;
    std::optional<std::string> pred;
    std::vector<std::string> files;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Must stay the first test: after `--`, even `--tokens` or a second `--` is a file name. A
        // lone `-` and an empty argument are file names too.
        if (options_done || a == "-" || a.empty() || a[0] != '-') {
            files.push_back(a);
        } else if (a == "--") {
            options_done = true;
        } else if (a == "--no-format") {
            file_options.format = false;
        } else if (a == "--edition") {
            // The value is the next argument as it stands, without being tested as an option.
            if (++i == argc) return usage("--edition needs a year");
            file_options.edition = argv[i];
        } else if (a == "--keep-use") {
            file_options.keep_use = true;
        } else if (a == "--requests") {
            // Set for both modes, since an `--item` may still follow.
            file_options.requests = item_options.requests = true;
        } else if (a == "--tokens") {
            item_options.tokens = true;
        } else if (a == "--item" || a.starts_with("--item=")) {
            if (a == "--item") {
                if (++i == argc) return usage("--item needs a predicate");
                pred = argv[i];
            } else {
                // `--item=` is 7 characters long, so `--item=unix` gives `unix`. With nothing
                // after the sign the predicate is empty but present, which still selects item
                // mode. A later `--item` replaces an earlier one.
                pred = a.substr(7);
            }
        } else if (a == "-h" || a == "--help") {
            std::cout << kSynopsis << kHelp;
            return 0;
        } else {
            return usage("unknown option " + a);
        }
    }

    if (pred) {
        if (files.size() > 1) return usage("--item takes one FILE");
        std::string file = files.empty() ? "-" : files[0];
        std::string item;
        if (std::optional<std::string> why = read_input(file, &item)) {
            std::cerr << "quarnel-expand: cannot read " << shown(file) << ": " << *why << "\n";
            return kNoInput;
        }
        // The predicate is checked first, and a refusal there skips the item, so at most one of
        // the two is reported.
        if (refuse_text("arg", *pred, true) || refuse_text(shown(file), item, false)) return 1;
        return preview::expand_item(*pred, item, shown(file), item_options, std::cout, std::cerr);
    }
    // Can be judged only now, because `--item` may come after `--tokens`.
    if (item_options.tokens) return usage("--tokens shows one item: give --item PRED");
    if (files.empty()) return usage("no FILE given");

    sim::Host host;
    int status = 0;
    for (const std::string& file : files) {
        std::string text;
        if (std::optional<std::string> why = read_input(file, &text)) {
            std::cerr << "quarnel-expand: cannot read " << shown(file) << ": " << *why << "\n";
            // An unreadable file does not stop the rest: results of 1, 66 and 0 end in 66.
            status = std::max(status, kNoInput);
            continue;
        }
        preview::FileOutcome r = preview::expand_file(shown(file), text, file_options, host);
        // Writing to cerr flushes cout first, so on a terminal a report follows the text of the
        // files before it.
        std::cerr << r.report;
        if (r.printed) {
            // Depends on how many files were named, not on how many are printed, so the heading
            // stays when the others fail.
            if (files.size() > 1) std::cout << "// " << shown(file) << "\n";
            std::cout << r.text;
            // Ends the text with a line break, so that the next heading starts its own line; empty
            // text gets none.
            if (!r.text.empty() && r.text.back() != '\n') std::cout << "\n";
        }
        status = std::max(status, r.status);
    }
    std::cout.flush();
    return status;
}
