/*
 * Expands the `asm_cfg` attributes of one Rust file in rounds: lex the current text, scan it for
 * annotated items, run each through the host and splice the results in, until a scan finds nothing
 * more to do. A source map is rebuilt together with the text, so errors from later rounds still
 * point into the original file. Errors are collected along the way, then sorted and rendered at
 * the end, and the expanded text is handed out only when there were none. If the attribute is
 * still needed inside other tokens, the whole run is repeated with its imports kept.
 */
#include "tools/quarnel-expand/file_mode.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include "tools/quarnel-expand/diagnostics.h"
#include "tools/quarnel-expand/print_output.h"
#include "tools/quarnel-expand/rustfmt.h"
#include "tools/quarnel-expand/scan.h"
#include "tools/quarnel-expand/source_map.h"
#include "tools/sim/lexer.h"

namespace quarnel::preview {
namespace {

constexpr const char* kPanicked = "custom attribute panicked";
constexpr const char* kKeyValue = "key-value macro attributes are not supported";
constexpr const char* kLeftover = "`asm_cfg` inside a macro's or another attribute's tokens is not expanded";
constexpr const char* kOnStatement = "custom attributes cannot be applied to statements";
constexpr const char* kNoItem = "expected item after attributes";

// A range of the pass's text and what replaces it.
struct Edit {
    ByteRange range;
    std::string text;
    SourceMap map;  // for `text` placed at 0
};

// One pass's text: the file, or the file with the previous pass's expansions in.
struct Pass {
    std::string_view text;
    const SourceMap& map;
    const std::vector<std::uint32_t>& starts;
};

// Good for one `run` only: diagnostics and status pile up, and the text is moved out at the end.
// The name, file, options and host are borrowed and must outlive it.
class FileExpander {
public:
    FileExpander(std::string_view name, std::string_view file, const FileOptions& o, sim::Host& host)
        : name_(name), file_(file), o_(o), host_(host) {}

    FileOutcome run() {
        FileOutcome r;
        if (std::optional<std::string> refused = refuse()) {
            r.status = 1;
            r.report = "error: " + std::string(name_) + *refused + "\n";
            return r;
        }
        cur_ = std::string(file_);
        map_ = SourceMap::identity(static_cast<std::uint32_t>(cur_.size()));
        // Each round removes at least one attribute, and no expansion adds one.
        const std::size_t max_rounds = count_mentions() + 1;
        // With two mentions `max_rounds` is 3: rounds 0 to 2 may edit, and round 3 reports an
        // internal error if work remains. That round cannot return More, so the loop ends.
        for (std::size_t n = 0;; ++n) {
            Round next = round(n == max_rounds);
            if (next == Round::Done) break;
            if (next == Round::Refused) {
                r.status = 1;
                r.report = "error: " + std::string(name_) + refused_ + "\n";
                return r;
            }
        }
        return finish();
    }

    // Meaningful only after `run`, since the leftover is recorded in the round that finds no more
    // work.
    bool left_over() const { return leftover_.has_value(); }

private:
    // More means the text changed and must be scanned again. Done leads to `finish`, also after an
    // internal error. Refused means the file itself did not lex; `refused_` then holds the message
    // and no diagnostics are rendered.
    enum class Round { More, Done, Refused };

    // What keeps the text from the lexer, as ": …" after the file name.
    std::optional<std::string> refuse() const {
        if (std::optional<std::size_t> bad = first_invalid_utf8(file_))
            return ": not valid UTF-8 at byte " + std::to_string(*bad);
        if (file_.size() > std::numeric_limits<std::uint32_t>::max() / 2) return ": too large";  // offsets are 32-bit
        return std::nullopt;
    }

    // Lexes and scans the text, expands what it finds and puts the results
    // in. The first round's text is the file: one that does not lex is the
    // user's error; a later one that does not is the printer's.
    Round round(bool last_allowed) {
        // Measured on the file but cut from `cur_`: the lexer never sees the prefix, so no item in
        // it is ever replaced. Passing its length as the offset lets the resulting ranges index
        // `cur_` directly.
        const std::size_t prefix = skipped_prefix(file_);
        sim::SpanTable spans;
        sim::LexOptions lex_options = sim::LexOptions::text();
        lex_options.offset = static_cast<std::uint32_t>(prefix);
        sim::LexResult lexed = sim::lex(std::string_view(cur_).substr(prefix), spans, lex_options);
        if (!lexed.ok) {
            if (first_round_) {
                // Looking the position up in `file_` is right only here, as `cur_` still equals
                // the file in the first round.
                LineColumn lc = line_column(file_, lexed.at);
                refused_ = ":" + std::to_string(lc.line) + ":" + std::to_string(lc.column) + ": " +
                           printable(lexed.error);
                return Round::Refused;
            }
            internal("the expanded text does not lex again (" + lexed.error + ")");
            return Round::Done;
        }
        first_round_ = false;
        ScanResult found = scan(lexed.trees, spans);
        for (const ScanResult::Stray& s : found.stray) {
            Diagnostic d{s.statement ? kOnStatement : kNoItem, map_.to_file(s.at), {}};
            if (s.statement) d.level = "error[E0658]";
            // A stray attribute is not edited away, so later rounds find it again. Its offset in
            // the original file stays the same while its offset in `cur_` may move, so the former
            // is the key that gets it reported once.
            if (stray_seen_.insert(d.at->lo).second) error(std::move(d), 1);
        }

        std::vector<Edit> edits;
        // Every round: an import in an annotated body shows up in a later one.
        if (!o_.keep_use)
            for (const ByteRange& u : found.imports) edits.push_back({whole_lines(cur_, u), "", {}});
        // Under `keep_use` the imports stay in the text and turn up in every round, so they must
        // not count as work or the rounds would run on to the limit. Leftovers are noted only
        // here, because an earlier round's text may still change.
        if (found.items.empty() && edits.empty()) {
            if (!found.unexpanded.empty()) leftover_ = map_.to_file(found.unexpanded.front());
            return Round::Done;
        }
        if (last_allowed) {
            internal("the expansions do not come to an end");
            return Round::Done;
        }
        std::vector<std::uint32_t> starts = token_starts(lexed.trees, spans);
        // `p` refers to `cur_` and `map_`, so every item has to be expanded before `apply`
        // replaces them.
        Pass p{cur_, map_, starts};
        for (const AnnotatedItem& item : found.items) edits.push_back(expand(p, item));
        apply(std::move(edits));
        return Round::More;
    }

    // Copies the untouched stretch before each edit, then its replacement, and finally the tail.
    // With 100 bytes and an edit of 20 to 50 by 10 bytes, the tail lands at 30 and the result has
    // 80. Edits must not overlap, or the length `e.range.lo - pos` would wrap around.
    void apply(std::vector<Edit> edits) {
        std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.range.lo < b.range.lo; });
        std::string next;
        SourceMap next_map;
        auto at = [&] { return static_cast<std::uint32_t>(next.size()); };
        std::uint32_t pos = 0;
        for (const Edit& e : edits) {
            // The map piece goes in before its text, because `at()` is the current length of
            // `next` and so the place where that text will start.
            next_map.append(map_, {pos, e.range.lo}, at());
            next.append(cur_, pos, e.range.lo - pos);
            next_map.append(e.map, {0, static_cast<std::uint32_t>(e.text.size())}, at());
            next += e.text;
            pos = e.range.hi;
        }
        next_map.append(map_, {pos, static_cast<std::uint32_t>(cur_.size())}, at());
        next.append(cur_, pos);
        // Text and map are swapped in together and only now, since the loop reads the old ones
        // throughout.
        cur_ = std::move(next);
        map_ = std::move(next_map);
    }

    // The report in source order; the text when nothing went wrong.
    FileOutcome finish() {
        FileOutcome r;
        r.status = status_;
        r.report = requests_;
        // Ties keep their order. An insertion sort, as the diagnostics are few:
        // libstdc++ 12's std::stable_sort draws a deprecation warning from clang 19.
        auto before = [](const Diagnostic& a, const Diagnostic& b) {
            // A diagnostic without a place gets the largest key and so comes after the placed
            // ones.
            auto key = [](const Diagnostic& d) { return d.at ? d.at->lo : std::numeric_limits<std::uint32_t>::max(); };
            return key(a) < key(b);
        };
        // Everything before `it` is already sorted; `upper_bound` finds the slot past equal keys
        // and the rotation moves `*it` there. Keys 40, 10, 40 become 10, 40, 40 with the two 40s
        // in their first order.
        for (auto it = diagnostics_.begin(); it != diagnostics_.end(); ++it)
            std::rotate(std::upper_bound(diagnostics_.begin(), it, *it, before), it, it + 1);
        for (const Diagnostic& d : diagnostics_) r.report += render(d, name_, file_);
        if (!diagnostics_.empty()) {
            r.report += aborting(diagnostics_.size());
            return r;
        }
        // The caller sees this warning only from a run with `keep_use`, as `expand_file` discards
        // a first run that had a leftover; that is why the note can say the imports are kept. It
        // leaves the status alone and does not hold back the text.
        if (leftover_) {
            Diagnostic w{kLeftover, *leftover_, {"note: the items that import the attribute are kept for it"}};
            w.level = "warning";
            r.report += render(w, name_, file_);
        }
        r.printed = true;
        r.text = std::move(cur_);
        if (!o_.format) return r;
        Formatted f = rustfmt(r.text, o_.edition);
        // Any status other than Ok and Failed leaves the text unformatted without a word. Even a
        // failure is only a warning, so the expansion is still printed.
        if (f.status == Formatted::Status::Ok) {
            r.text = std::move(f.text);
        } else if (f.status == Formatted::Status::Failed) {
            r.report += "warning: " + std::string(name_) + ": rustfmt failed (" + f.why +
                        "); printing the expansion unformatted\n";
        }
        return r;
    }

    // The highest status wins: 1 for errors in the source, 2 for a panic, 3 for an internal error.
    void error(Diagnostic d, int status) {
        diagnostics_.push_back(std::move(d));
        status_ = std::max(status_, status);
    }
    void internal(std::string what) { error({"internal: " + what, std::nullopt, {}}, 3); }

    // Counts plain text matches, in comments and strings too. A count that is too high does no
    // harm, as `run` stops at the first Done.
    std::size_t count_mentions() const {
        std::size_t n = 0;
        for (std::size_t at = file_.find("asm_cfg"); at != std::string_view::npos; at = file_.find("asm_cfg", at + 1)) ++n;
        return n;
    }

    // A removed `use` takes its line with it when nothing else is on it.
    static ByteRange whole_lines(std::string_view text, ByteRange r) {
        std::uint32_t lo = r.lo, hi = r.hi;
        while (lo > 0 && (text[lo - 1] == ' ' || text[lo - 1] == '\t')) --lo;
        while (hi < text.size() && (text[hi] == ' ' || text[hi] == '\t' || text[hi] == '\r')) ++hi;
        bool line_start = lo == 0 || text[lo - 1] == '\n';
        bool line_end = hi == text.size() || text[hi] == '\n';
        // Of two imports on one line neither has the line to itself, so each keeps its own range
        // and the edits stay disjoint.
        if (!line_start || !line_end) return r;
        // Takes the newline too, unless the text ends here. In "a;\n  use b;\nc" the import at 5
        // to 11 widens to 3 to 12, leaving "a;\nc".
        return {lo, hi < text.size() ? hi + 1 : hi};
    }

    // Runs one item through the host and returns the edit that replaces it, attribute included.
    // Ranges in `item` count from the start of the pass's text; anything reported is first mapped
    // back to the file.
    Edit expand(const Pass& p, const AnnotatedItem& item) {
        std::string arg(p.text.substr(item.arg.lo, item.arg.hi - item.arg.lo));
        // The macro's own attribute is not part of the item it sees; blanking
        // it keeps every other byte where it was.
        std::string text(p.text.substr(item.item.lo, item.item.hi - item.item.lo));
        // `k` counts in the pass's text, so the attribute must lie within the item for the
        // subtraction to hold. Newlines stay, which keeps the line numbers inside the item as
        // well.
        for (std::uint32_t k = item.attr.lo; k < item.attr.hi; ++k)
            if (text[k - item.item.lo] != '\n') text[k - item.item.lo] = ' ';

        sim::Expansion e = host_.expand(arg, text);
        const ByteRange attr_at = p.map.to_file(item.attr);
        const std::string path(p.text.substr(item.path.lo, item.path.hi - item.path.lo));
        if (o_.requests) {
            LineColumn lc = line_column(file_, attr_at.lo);
            requests_ += std::string(name_) + ":" + std::to_string(lc.line) + ":" + std::to_string(lc.column) +
                         ": " + std::to_string(e.total_requests()) + " requests\n";
            for (const sim::Request& q : e.requests)
                requests_ += "  #" + std::to_string(q.index) + " " + q.call + (q.failed ? " [failed]" : "") + "\n";
        }

        // Turns a span of the expansion into a range of the pass's text. With `item_offset` 100
        // and the item at 40, a span of 105 to 108 becomes 45 to 48. The item is tested first
        // because its offsets lie above the argument's. A span that is not a byte range, or lies
        // before both, has no place.
        auto where = [&](sim::Handle h) -> std::optional<ByteRange> {
            const sim::SpanInfo* s = e.spans.find(h);
            if (!s || s->kind != sim::SpanInfo::Kind::Bytes) return std::nullopt;
            if (s->lo >= e.item_offset)
                return ByteRange{item.item.lo + (s->lo - e.item_offset), item.item.lo + (s->hi - e.item_offset)};
            if (s->lo >= e.attr_offset)
                return ByteRange{item.arg.lo + (s->lo - e.attr_offset), item.arg.lo + (s->hi - e.attr_offset)};
            return std::nullopt;
        };

        if (item.key_value) error({kKeyValue, attr_at, {}}, 1);
        for (const std::string& breach : e.errors) internal("the expansion broke the compiler's contract: " + breach);

        // The replacement starts out empty and only a clean stream fills it. A failed item thus
        // drops out of the text, and later rounds can go on to find errors elsewhere; the recorded
        // error keeps that text from being printed.
        Edit edit{item.item, "", {}};
        switch (e.outcome) {
            case sim::Expansion::Outcome::Stream: {
                std::vector<sim::CompileError> errors = sim::find_compile_errors(e.output);
                for (const sim::CompileError& ce : errors) {
                    Diagnostic d{ce.message, attr_at, {}};
                    std::optional<ByteRange> from = where(ce.start), to = where(ce.end);
                    // Start and end are joined only when they are in order; otherwise the start
                    // alone is marked. Without a place for the start, the error stays on the whole
                    // attribute and a note says so.
                    if (from && to && to->hi >= from->lo) {
                        d.at = p.map.to_file({from->lo, to->hi});
                    } else if (from) {
                        d.at = p.map.to_file(*from);
                    } else {
                        d.notes.push_back("note: this error originates in the attribute macro `" + path +
                                          "` (in Nightly builds, run with -Z macro-backtrace for more info)");
                    }
                    error(std::move(d), 1);
                }
                // Leaves the switch with the edit still empty, so the erroneous output is not
                // lexed again in the next round.
                if (!errors.empty()) break;
                // Finds the blanks that begin the item's line, which the printer receives as its
                // indentation. For an item after other code on the same line, it is still that
                // line's leading blanks.
                std::uint32_t line = item.item.lo;
                while (line > 0 && p.text[line - 1] != '\n') --line;
                std::uint32_t indent = line;
                while (indent < item.item.lo && (p.text[indent] == ' ' || p.text[indent] == '\t')) ++indent;
                Origin origin{p.text, &p.starts, &p.map, where, attr_at, p.text.substr(line, indent - line)};
                Printed printed = print_output(e.output, origin, 0);
                edit.text = std::move(printed.text);
                edit.map = std::move(printed.map);
                break;
            }
            case sim::Expansion::Outcome::Empty: break;
            case sim::Expansion::Outcome::Panic:
                error({kPanicked, attr_at, {"help: message: " + e.panic}}, 2);
                break;
            case sim::Expansion::Outcome::PanicUnknown: error({kPanicked, attr_at, {}}, 2); break;
            default: internal("the expansion gave no usable reply"); break;
        }
        return edit;
    }

    std::string_view name_;
    std::string_view file_;
    const FileOptions& o_;
    sim::Host& host_;
    std::vector<Diagnostic> diagnostics_;
    std::set<std::uint32_t> stray_seen_;
    std::string requests_;
    int status_ = 0;
    // `cur_` and `map_` belong together: each offset in the one is looked up through the other, so
    // they must change as a pair.
    std::string cur_;  // this round's text
    SourceMap map_;    // cur_ to the file
    bool first_round_ = true;
    std::string refused_;
    // The first `asm_cfg` left in a macro's or attribute's tokens: the
    // printed file still needs the attribute there.
    std::optional<ByteRange> leftover_;
};

}  // namespace

FileOutcome expand_file(std::string_view name, std::string_view text, const FileOptions& options, sim::Host& host) {
    FileExpander first(name, text, options, host);
    FileOutcome r = first.run();
    // A run that failed is returned as it is, since repeating it with the imports kept would not
    // give a printable text for its errors.
    if (!r.printed || options.keep_use || !first.left_over()) return r;
    // The attribute is still used in a macro's tokens: its import stays.
    FileOptions keep = options;
    keep.keep_use = true;
    // Starts over from the original text, because the first run has already cut the imports out.
    // Every item goes through the host again, and the report, request log included, is the second
    // run's alone.
    return FileExpander(name, text, keep, host).run();
}

}  // namespace quarnel::preview
