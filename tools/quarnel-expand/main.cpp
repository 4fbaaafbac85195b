// quarnel-expand: shows what `#[asm_cfg(ARG)]` makes of an item, through the
// host simulator.
//
//     quarnel-expand [--tokens] [--requests] ARG [FILE]
//
// The item is read from FILE, or from standard input. Prints the rewritten
// item as Rust text (with --tokens: the token form, with kinds, spacing and
// spans), or each compile error with its position in FILE (line:column; the
// argument's positions as arg:column), or the panic message. --requests
// lists the bridge requests of the expansion on standard error.
//
// Exit status: 0 for a rewritten item, 1 for compile errors, 2 for a panic,
// 3 when the library broke the compiler's contract, 64 for bad usage.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tools/quarnel-expand/token_form.h"
#include "tools/sim/host.h"

namespace {

using namespace quarnel;

constexpr const char* kUsage = "usage: quarnel-expand [--tokens] [--requests] [--] ARG [FILE]\n";

// Where a span lies for the user: FILE:line:column in the item, arg:column
// in the argument, or the name of a special span.
std::string position(const sim::Expansion& e, const std::string& file, sim::Handle span) {
    const sim::SpanInfo* s = e.spans.find(span);
    if (!s) return "?";
    switch (s->kind) {
    case sim::SpanInfo::Kind::CallSite: return "the attribute";
    case sim::SpanInfo::Kind::DefSite: return "def_site";
    case sim::SpanInfo::Kind::MixedSite: return "mixed_site";
    case sim::SpanInfo::Kind::Bytes: break;
    }
    auto column_of = [&](std::uint32_t from, std::uint32_t to) {
        std::uint32_t col = 1;
        for (std::uint32_t i = from; i < to && i < e.source.size(); ++i)
            if ((static_cast<unsigned char>(e.source[i]) & 0xC0) != 0x80) ++col;
        return col;
    };
    if (s->lo < e.item_offset) return "arg:" + std::to_string(column_of(e.attr_offset, s->lo));
    std::uint32_t line = 1, line_start = e.item_offset;
    for (std::uint32_t i = e.item_offset; i < s->lo && i < e.source.size(); ++i) {
        if (e.source[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return file + ":" + std::to_string(line) + ":" + std::to_string(column_of(line_start, s->lo));
}

bool read_all(std::istream& in, std::string* out) {
    std::ostringstream buf;
    buf << in.rdbuf();
    *out = buf.str();
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    bool tokens = false;
    bool requests = false;
    std::vector<std::string> args;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (options_done) {
            args.push_back(a);  // after `--`, an argument such as `-x` is the predicate
        } else if (a == "--") {
            options_done = true;
        } else if (a == "--tokens") {
            tokens = true;
        } else if (a == "--requests") {
            requests = true;
        } else if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            std::cerr << "quarnel-expand: unknown option " << a << "\n" << kUsage;
            return 64;
        } else {
            args.push_back(a);
        }
    }
    if (args.empty() || args.size() > 2) {
        std::cerr << kUsage;
        return 64;
    }

    std::string item;
    std::string file = args.size() == 2 ? args[1] : "-";
    if (file == "-") {
        read_all(std::cin, &item);
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in || !read_all(in, &item)) {
            std::cerr << "quarnel-expand: cannot read " << file << "\n";
            return 64;
        }
    }

    const std::string shown = file == "-" ? "<stdin>" : file;
    sim::Host host;
    sim::Expansion e = host.expand(args[0], item);
    if (requests) {
        for (const sim::Request& r : e.requests)
            std::cerr << "#" << r.index << " " << r.call << (r.failed ? " [failed]" : "") << "\n";
        std::cerr << e.total_requests() << " requests\n";
    }
    for (const std::string& err : e.errors) std::cerr << "quarnel-expand: contract breach: " << err << "\n";

    int status = e.clean() ? 0 : 3;
    switch (e.outcome) {
    case sim::Expansion::Outcome::Stream: {
        std::vector<sim::CompileError> errors;
        bool only_errors = preview::compile_errors_only(e, &errors);
        if (tokens) {
            std::cout << preview::render_tokens(e.output, e.spans);
        } else if (only_errors) {
            for (const sim::CompileError& ce : errors) {
                std::cout << "error: " << ce.message << "\n  at " << position(e, shown, ce.start);
                if (ce.end != ce.start) std::cout << " to " << position(e, shown, ce.end);
                std::cout << "\n";
            }
        } else {
            std::cout << e.text() << "\n";
        }
        if (status == 0 && only_errors) status = 1;
        break;
    }
    case sim::Expansion::Outcome::Empty:
        std::cout << "(empty output)\n";
        break;
    case sim::Expansion::Outcome::Panic:
        std::cout << "panic: " << e.panic << "\n";
        if (status == 0) status = 2;
        break;
    case sim::Expansion::Outcome::PanicUnknown:
        std::cout << "panic without a message\n";
        if (status == 0) status = 2;
        break;
    default:
        std::cerr << "quarnel-expand: the expansion gave no usable reply\n" << e.report();
        status = 3;
        break;
    }
    return status;
}
