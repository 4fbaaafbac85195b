// The records that cross between the crate's Rust side and the C++ engine
// on the portable path, where the compiler's public `proc_macro` interface
// carries the expansion instead of the byte-level bridge.
//
// The Rust side owns every compiler object: stream slots (a `TokenStream`,
// or an input `Group` whose stream is read only when asked for) and span
// handles (indices into its table of `Span`s). The engine sees them as the
// bridge's stream and span handles; the local host (local_host.h) turns its
// requests into the calls below. src/lib.rs mirrors every record here as a
// `#[repr(C)]` type, field for field.
//
// Plain C layout, the same on every 64-bit target: no constructors, so the
// records pass through C-callable functions unchanged.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A token tree. `kind` and the delimiter byte are the bridge's own values
// (wire.h): 0 group, 1 punct, 2 ident, 3 literal; 0 parenthesis, 1 brace,
// 2 bracket, 3 none.
typedef struct quarnel_tree {
    uint8_t kind;
    // group: the delimiter; punct: the character.
    uint8_t detail;
    // punct: joint; ident: raw (the text is without `r#`); group from the
    // engine: its stream is handed over (the last handle to the slot), so
    // the Rust side may move it instead of copying it.
    uint8_t flag;
    uint8_t reserved;
    // The span handle (a group's whole span).
    uint32_t span;
    // group: the delimiters' spans.
    uint32_t open;
    uint32_t close;
    // group: its stream's slot, 0 for none.
    uint32_t stream;
    // ident, literal: the text, a byte range of the accompanying texts. A
    // literal's text is its whole source form (`b"x"`, `1u8`, `r#"y"#`).
    uint32_t text;
    uint32_t text_len;
} quarnel_tree;

// Trees and the bytes their text ranges point into.
typedef struct quarnel_trees {
    const quarnel_tree* trees;
    size_t count;
    const uint8_t* text;
    size_t text_len;
} quarnel_trees;

// A text of the Rust side, valid until the next call into it.
typedef struct quarnel_text {
    const uint8_t* data;
    size_t len;
} quarnel_text;

// A stream handed to the Rust side: its slot (0 for none) and whether this
// was its last handle (the Rust side may then move it).
typedef struct quarnel_stream_ref {
    uint32_t slot;
    uint8_t take;
} quarnel_stream_ref;

// How a call into the Rust side ended.
enum {
    QUARNEL_OK = 0,
    // The text is no token, literal or identifier the compiler accepts; the
    // out text holds its error text, if any.
    QUARNEL_REFUSED = 1,
    // The Rust side panicked: the out text holds the message.
    QUARNEL_PANICKED = 2,
    // The Rust side panicked with a payload that is no text.
    QUARNEL_PANICKED_UNKNOWN = 3,
};

// The Rust side, as the local host calls it. Every function returns one of
// the statuses above and never unwinds. Its last argument receives a text:
// the result where the call gives one, the error text of REFUSED, the
// message of PANICKED. Texts and trees handed out stay valid until the next
// call. New slots are numbered in the order they are made, from 1 (the two
// inputs are slots 1 and 2), and each is reported by the call that made it.
typedef struct quarnel_rust_side {
    void* ctx;
    // The trees of a slot's stream; `take`: its last handle is given up.
    uint32_t (*read)(void* ctx, quarnel_stream_ref stream, quarnel_trees* out, quarnel_text* text);
    // A slot whose last handle the engine released.
    uint32_t (*release)(void* ctx, uint32_t slot, quarnel_text* text);
    // A new slot: `base` (may be none) followed by the trees.
    uint32_t (*build)(void* ctx, quarnel_stream_ref base, const quarnel_trees* trees, uint32_t* slot,
                      quarnel_text* text);
    // A new slot: `base` (may be none) followed by the streams.
    uint32_t (*join)(void* ctx, quarnel_stream_ref base, const quarnel_stream_ref* streams, size_t count,
                     uint32_t* slot, quarnel_text* text);
    // The compiler's lexer: a new slot, or REFUSED with the error text.
    uint32_t (*parse)(void* ctx, quarnel_text source, uint32_t* slot, quarnel_text* text);
    // One literal through the compiler's lexer: its source form, or REFUSED.
    uint32_t (*literal)(void* ctx, quarnel_text source, quarnel_text* text);
    // A slot's stream printed as the compiler prints it.
    uint32_t (*print)(void* ctx, uint32_t slot, quarnel_text* text);
    // A span in the compiler's debug form.
    uint32_t (*debug_span)(void* ctx, uint32_t span, quarnel_text* text);
    // An identifier as the compiler normalises it (NFC), or REFUSED.
    uint32_t (*ident)(void* ctx, quarnel_text name, quarnel_text* text);
    // The expansion's panic message, to be copied: called just before
    // quarnel_portable_expand returns QUARNEL_FAILED.
    void (*message)(void* ctx, quarnel_text text);
} quarnel_rust_side;

// One expansion's input: the three spans and the two input slots.
typedef struct quarnel_expansion {
    uint32_t def_site;
    uint32_t call_site;
    uint32_t mixed_site;
    uint32_t attr;
    uint32_t item;
} quarnel_expansion;

// How the expansion ended.
enum {
    // `output` is the resulting stream (0: empty).
    QUARNEL_EXPANDED = 0,
    // The expansion panicked; the Rust side was given the message.
    QUARNEL_FAILED = 1,
    // The expansion panicked with a payload that is no text.
    QUARNEL_FAILED_UNKNOWN = 2,
};

typedef struct quarnel_outcome {
    uint32_t status;
    quarnel_stream_ref output;
} quarnel_outcome;

// Runs the engine once against the Rust side. Never unwinds.
void quarnel_portable_expand(const quarnel_rust_side* rust, const quarnel_expansion* input, quarnel_outcome* out);

#ifdef __cplusplus
}
#endif
