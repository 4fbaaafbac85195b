// A Rust lexer that turns source text into token trees the way the compiler
// hands them to a procedural macro.
//
// - Punctuation is Joint exactly when the next token is punctuation starting
//   at the very next byte ("->", "::", ">>", "+="); before a lifetime, a
//   literal, an identifier, a group, a comment or a space it is Alone (an
//   invisible group of the fixture notation excepted, below).
// - A lifetime `'a` is `'` Joint then the identifier `a`, both with the span
//   of the whole lifetime.
// - Doc comments (`///`, `//!`, `/** */`, `/*! */`) become `#` (then `!` for
//   the inner forms) and a bracket group holding `doc`, `=` and a Str literal
//   whose symbol is the comment text escaped as char::escape_debug does; every
//   token of it carries the comment's span. `////` and `/***` are plain
//   comments. Block comments nest.
// - Literal symbols keep the text as written, without prefix, quotes, `#`
//   marks or suffix: `0x1F_u32` is Integer `0x1F_` with suffix `u32`, `1f32`
//   Integer `1` with suffix `f32`, `1e5` Float, `x.0.1` is `.` then Float
//   `0.1`, `-1` is `-` then Integer `1`.
// - Identifiers are NFC-composed; `r#x` is the raw identifier `x`.
//
// Fixture notation (only with LexOptions::fixture_notation): `⟦` (U+27E6) and
// `⟧` (U+27E7) delimit an invisible (None) group, as declarative macros wrap
// their fragments; its open and close spans are the two marks and its entire
// span runs from the first to the last. Punctuation written right before `⟦`
// is Joint, as rustc hands over a `$p:tt` punctuation that was Joint in the
// macro's input when a fragment follows it (`-#` through `($p:tt # $e:expr)`);
// a space before `⟦` leaves it Alone, as a transcriber's own `-$e` does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/sim/tree.h"

namespace quarnel::sim {

struct LexOptions {
    bool fixture_notation = true;
    // Every token gets this span instead of its byte range (text the macro
    // asks the compiler to parse carries the call site).
    std::optional<Handle> override_span;
    std::uint32_t offset = 0;  // added to every byte range

    static LexOptions fixture(std::uint32_t offset) {
        LexOptions o;
        o.offset = offset;
        return o;
    }
    // Plain Rust text, as the macro hands it to the compiler.
    static LexOptions text(std::optional<Handle> span = std::nullopt) {
        LexOptions o;
        o.fixture_notation = false;
        o.override_span = span;
        return o;
    }
};

struct LexResult {
    bool ok = false;
    Trees trees;
    std::string error;     // the compiler's message when !ok
    std::uint32_t at = 0;  // byte offset of the error in the source
};

LexResult lex(std::string_view src, SpanTable& spans, const LexOptions& options = {});

}  // namespace quarnel::sim
