// Placeholder until this grammar area lands.
#include "expand/grammar.h"

namespace quarnel::expand {

Ok parse_item(Parser& p, Item* out) {
    while (!p.at_end()) p.bump_tree();
    out->kind = ItemKind::Verbatim;
    return true;
}
bool starts_item(Parser&) { return false; }

}  // namespace quarnel::expand
