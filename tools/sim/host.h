// The host simulator: an in-process stand-in for the compiler's side of the
// procedural-macro bridge, for tests and tools (never linked into the plug-in).
//
//     sim::Host host;                                  // sim::Options for modes and faults
//     sim::Expansion e = host.expand("unix", "fn f() {}");
//     e.outcome, e.output, e.panic, e.requests, e.count(sim::Method::ts_drop), e.errors
//     e.render()          // token form, e.text() Rust text, e.compile_errors()
//
// One expansion: the fixture texts are lexed as the compiler would (lexer.h,
// which also documents the fixture notation `⟦ ... ⟧` for invisible groups)
// into a virtual source file
//
//     #[asm_cfg(<attr>)]\n<item>
//
// so byte ranges are offsets into Expansion::source (the attribute's tokens
// start at byte 10, the item's at Expansion::item_offset). call_site spans
// the whole attribute `#[asm_cfg(...)]`; def_site and mixed_site are
// separate spans. The run entry (the library's, found through its descriptor
// table, or any function of the same signature) is called with a BridgeConfig
// whose input buffer holds the 20 bytes def_site, call_site, mixed_site, attr
// handle, item handle (capacity Options::input_capacity, 32 by default).
// Every request is answered as the compiler answers it, logged and counted;
// the reply is decoded and released through its own drop callback.
//
// Afterwards Expansion::errors lists every breach of the compiler's contract
// that the simulator saw: stream handles neither returned nor dropped (the
// returned stream and consumed inputs are accounted), use of a consumed,
// dropped or unknown handle (answered with the failure "use-after-free in
// `proc_macro` handle"), simulator buffers leaked, freed twice or through the
// wrong callbacks, malformed requests, tags the library never sends, invalid
// identifiers or punctuation in trees. A correct library leaves it empty.
//
// Rendering (render()):
//
//     Punct '#' Alone @12..13
//     Group Bracket @13..20            spans open @a close @b entire @c are shown
//       Ident doc @14..17              in full when they are not the natural
//       Literal Str " hi" @14..17      delimiters of the group's range
//     Literal Integer "0x1F_" suffix "u32" @3..11
//     Literal StrRaw(1) "raw" @call_site
//     Ident r#type @5..11
//
// one line per tree, two spaces of indent per nesting level; a span is a byte
// range "lo..hi" or call_site / def_site / mixed_site.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tools/sim/abi.h"
#include "tools/sim/tree.h"
#include "tools/sim/wire.h"

namespace quarnel::sim {

// The methods the simulator answers, by tag: those of the library's host
// layer (host/methods.h), and ts_to_string, which only tests send. Any other
// tag is a breach of the contract.
enum class Method : std::uint8_t {
    literal_from_str = 3,
    ts_drop = 5,
    ts_clone = 6,
    ts_from_str = 9,
    ts_to_string = 10,
    ts_from_token_tree = 11,
    ts_concat_trees = 12,
    ts_concat_streams = 13,
    ts_into_trees = 14,
    span_debug = 15,
    symbol_normalize_and_validate_ident = 31,
};
// The method's name, or "" for a tag the simulator does not answer.
std::string_view method_name(std::uint8_t tag);

// A fault injected into the reply to one request.
struct Fault {
    enum class Kind {
        FailText,    // 01 00 text: the compiler reports a failure with a message
        FailNoText,  // 01 01: a failure without a message
        BadByte,     // the first byte of class `mark` (Status, Option, Result, TreeKind, Delimiter,
                     // LitKind, Bool) replaced by `value`
        ZeroHandle,  // the first handle of class `mark` (StreamHandle or SpanHandle) written as 0
        Truncate,    // the reply cut to `keep` bytes (default: all but the last)
        BadUtf8,     // the first byte of the first non-empty text replaced by 0xFF
    };
    Kind kind = Kind::FailText;
    std::uint32_t request = 1;  // 1-based; counts only requests with `tag` when that is set
    std::optional<std::uint8_t> tag;
    std::string text = "injected failure";
    Mark mark = Mark::Status;
    std::uint8_t value = 0xFF;
    std::optional<std::size_t> keep;

    static Fault fail(std::uint32_t request, std::string text);
    static Fault fail_no_text(std::uint32_t request);
    static Fault bad_byte(std::uint32_t request, Mark mark, std::uint8_t value);
    static Fault zero_handle(std::uint32_t request, Mark mark = Mark::StreamHandle);
    static Fault truncate(std::uint32_t request, std::optional<std::size_t> keep = std::nullopt);
    static Fault bad_utf8(std::uint32_t request);
    Fault& on(Method m) {
        tag = static_cast<std::uint8_t>(m);
        return *this;
    }
};

// Faults in the expansion's own input.
struct InputFault {
    // 0 def_site, 1 call_site, 2 mixed_site, 3 attr handle, 4 item handle: written as 0.
    std::optional<int> zero_field;
    std::optional<std::size_t> len;  // the input's len (a short buffer); capacity follows when smaller
};

struct Options {
    bool rust_analyzer = false;  // behave like rust-analyzer's proc-macro server
    bool force_show_panics = false;
    std::vector<Fault> faults;
    InputFault input;
    std::size_t input_capacity = 32;   // 20 gives a tight start
    bool fresh_reply_buffers = false;  // reply in a new, exactly sized simulator buffer

    static Options analyzer() {
        Options o;
        o.rust_analyzer = true;
        return o;
    }
    static Options with(Fault f) {
        Options o;
        o.faults.push_back(std::move(f));
        return o;
    }
};

struct Request {
    std::uint32_t index;  // 1-based within the expansion
    std::uint8_t tag;
    std::string call;     // e.g. "ts_concat_trees(base none, 3 trees)"
    bool failed = false;  // answered with a failure
};

struct CompileError {
    std::string message;  // unescaped
    Handle start = 0;     // the path's first token
    Handle end = 0;       // the brace group
    std::string start_at, end_at;  // "lo..hi (line:col)" or "call_site"
};

struct Expansion {
    enum class Outcome { NotRun, Stream, Empty, Panic, PanicUnknown, BadReply };
    Outcome outcome = Outcome::NotRun;
    Trees output;       // Stream: the returned stream's trees, as the compiler reads them
                        // (invisible groups the macro built anew flattened)
    std::string panic;  // Panic: the message

    std::vector<Request> requests;
    std::array<std::uint32_t, 32> counts{};
    std::vector<std::string> errors;
    bool reply_in_library_buffer = false;

    std::string source;
    std::uint32_t attr_offset = 0, item_offset = 0;
    SpanTable spans;
    Handle def_site = 0, call_site = 0, mixed_site = 0;

    bool clean() const { return errors.empty(); }
    std::uint32_t count(Method m) const { return counts[static_cast<std::size_t>(m)]; }
    std::uint32_t total_requests() const { return static_cast<std::uint32_t>(requests.size()); }
    std::string render() const;
    std::string text() const;
    std::vector<CompileError> compile_errors() const;
    // "lo..hi (line:col)" for a byte span, else its name.
    std::string where(Handle span) const;
    // Every error and the request log, for a test's failure message.
    std::string report() const;
};

class Host {
public:
    explicit Host(Options options = {});
    Options& options() { return options_; }

    // Expands through the library's descriptor table ("asm_cfg", kind Attr).
    Expansion expand(std::string_view attr, std::string_view item);
    // Expands through any run entry with the compiler's signature.
    Expansion expand(std::string_view attr, std::string_view item, abi::RunFn run);
    // The same for a run function of the library's own (a test driver built
    // on run_client): the boundary records are declared once, so it has the
    // compiler's signature.
    template <class R, class C>
    Expansion expand_with(std::string_view attr, std::string_view item, R (*run)(C)) {
        static_assert(std::is_same_v<R, abi::Buffer> && std::is_same_v<C, abi::BridgeConfig>);
        return expand(attr, item, run);
    }

    // The run entry of the one Attr descriptor named "asm_cfg" in `decls`, or
    // null with the reason in `error`.
    static abi::RunFn find_attr(const abi::ProcMacroSlice& decls, std::string* error);
    // The library's descriptor table.
    static const abi::ProcMacroSlice* library_decls();

private:
    Options options_;
    Handle next_stream_ = 1;
    Handle next_span_ = 1'000'000;  // disjoint from stream handles, so a mix-up shows
};

// Rendering shared with tools: token form and Rust text of trees.
std::string render_trees(const Trees& trees, const SpanTable& spans);
// `plain`: one space between all tokens but after Joint punctuation, as
// rust-analyzer's server prints.
std::string print_trees(const Trees& trees, bool plain = false);
// A stream as ts_to_string gives it: rustc's spacing with doc comments as
// comments (the tokens a doc comment became: `#`, `!`, `[doc = "…"]` on one
// span), invisible groups as their bare contents; rust-analyzer's spacing
// when `analyzer`.
std::string print_stream(const Trees& trees, bool analyzer);
std::vector<CompileError> find_compile_errors(const Trees& trees);

}  // namespace quarnel::sim
