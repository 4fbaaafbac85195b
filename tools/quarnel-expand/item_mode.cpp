/*
 * Expands a single item under one predicate in a fresh simulated host and writes the result for a
 * person to read. Requests and contract breaches go to `err` first; then the outcome of the
 * expansion decides what goes to `out` and which exit status comes back. When the output is
 * nothing but compile errors, their spans are turned into user positions by scanning the source
 * kept in the expansion, where the predicate stands ahead of the item.
 */
#include "tools/quarnel-expand/item_mode.h"

#include <ostream>
#include <vector>

#include "tools/quarnel-expand/token_form.h"
#include "tools/sim/host.h"

namespace quarnel::preview {
namespace {

// Where a span lies for the user: FILE:line:column in the item, arg:column
// in the argument, or the name of a special span.
std::string position(const sim::Expansion& e, const std::string& file, sim::Handle span) {
    // A handle the table does not hold becomes `?`, so the rest of the message still gets printed.
    const sim::SpanInfo* s = e.spans.find(span);
    if (!s) return "?";
    switch (s->kind) {
        case sim::SpanInfo::Kind::CallSite: return "the attribute";
        case sim::SpanInfo::Kind::DefSite: return "def_site";
        case sim::SpanInfo::Kind::MixedSite: return "mixed_site";
        case sim::SpanInfo::Kind::Bytes: break;
    }
    // Columns count characters from 1: UTF-8 continuation bytes are skipped. With `é x`, the `x`
    // is at byte 3 but in column 3, not 4, since `é` takes two bytes.
    auto column_of = [&](std::uint32_t from, std::uint32_t to) {
        std::uint32_t col = 1;
        for (std::uint32_t i = from; i < to && i < e.source.size(); ++i)
            if ((static_cast<unsigned char>(e.source[i]) & 0xC0) != 0x80) ++col;
        return col;
    };
    // Anything before the item belongs to the predicate, which has no line number of its own.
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

}  // namespace

int expand_item(const std::string& pred, const std::string& item, const std::string& file, const ItemOptions& o,
                std::ostream& out, std::ostream& err) {
    sim::Host host;
    sim::Expansion e = host.expand(pred, item);
    if (o.requests) {
        for (const sim::Request& r : e.requests)
            err << "#" << r.index << " " << r.call << (r.failed ? " [failed]" : "") << "\n";
        err << e.total_requests() << " requests\n";
    }
    for (const std::string& breach : e.errors) err << "quarnel-expand: contract breach: " << breach << "\n";

    // A breach fixes the status at 3 here; the cases below change it only while it is still 0, so
    // a panic or compile error cannot hide it.
    int status = e.clean() ? 0 : 3;
    switch (e.outcome) {
        case sim::Expansion::Outcome::Stream: {
            std::vector<sim::CompileError> errors;
            // Worked out even when tokens are wanted, because the exit status below depends on it
            // as well.
            bool only_errors = compile_errors_only(e, &errors);
            if (o.tokens) {
                out << render_tokens(e.output, e.spans);
            } else if (only_errors) {
                for (const sim::CompileError& ce : errors) {
                    out << "error: " << ce.message << "\n  at " << position(e, file, ce.start);
                    if (ce.end != ce.start) out << " to " << position(e, file, ce.end);
                    out << "\n";
                }
            } else {
                out << e.text() << "\n";
            }
            if (status == 0 && only_errors) status = 1;
            break;
        }
        case sim::Expansion::Outcome::Empty: out << "(empty output)\n"; break;
        case sim::Expansion::Outcome::Panic:
            out << "panic: " << e.panic << "\n";
            if (status == 0) status = 2;
            break;
        case sim::Expansion::Outcome::PanicUnknown:
            out << "panic without a message\n";
            if (status == 0) status = 2;
            break;
        // Without a usable reply there is nothing for `out`, and the status is 3 whatever it was
        // before.
        default:
            err << "quarnel-expand: the expansion gave no usable reply\n" << e.report();
            status = 3;
            break;
    }
    return status;
}

}  // namespace quarnel::preview
