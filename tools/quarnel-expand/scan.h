// Finding the attribute's uses in a lexed file.
//
// Items are looked for at the top level, in the bodies of modules, impl and
// trait blocks and extern blocks, and at statement positions inside function
// bodies and every block nested in them. Attribute contents and the token
// groups of macro invocations and definitions are not looked into: their
// tokens are not items until a macro has run. An annotated item's own
// contents are not looked into either: the expansion of its attribute
// decides what becomes of them, and its output is scanned again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/quarnel-expand/source_text.h"
#include "tools/sim/tree.h"

namespace quarnel::preview {

struct AnnotatedItem {
    ByteRange item;  // the item from its first outer attribute to its end
    ByteRange attr;  // the macro's attribute, `#` to `]`
    ByteRange path;  // its path as written: `asm_cfg`, `quarnel::asm_cfg`, `super::asm_cfg`
    ByteRange arg;   // the argument text: inside the delimiters, or after `=`
    bool key_value = false;  // written `#[asm_cfg = …]`
};

struct ScanResult {
    std::vector<AnnotatedItem> items;  // outermost uses, in source order
    // Whole `use quarnel_macros::asm_cfg;`, `use quarnel::asm_cfg;`,
    // `use super::asm_cfg;` and `extern crate quarnel_macros;` items.
    std::vector<ByteRange> imports;
    // The attribute where no item follows: on a statement, or after an
    // item list's last item.
    struct Stray {
        ByteRange at;
        bool statement;
    };
    std::vector<Stray> stray;
    // `asm_cfg` in tokens no expansion here reads: those of a macro
    // invocation or definition, or of another attribute (`cfg_attr`).
    std::vector<ByteRange> unexpanded;
};

ScanResult scan(const sim::Trees& trees, const sim::SpanTable& spans);

// Every token's first byte (a group: both delimiters), sorted, for telling
// whether two tokens were neighbours in the text.
std::vector<std::uint32_t> token_starts(const sim::Trees& trees, const sim::SpanTable& spans);

}  // namespace quarnel::preview
