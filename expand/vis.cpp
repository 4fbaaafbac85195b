// Placeholder until this grammar area lands.
#include "expand/grammar.h"

namespace quarnel::expand {

Ok opt_visibility(Parser& p, Range* out) {
    out->from = p.cursor();
    if (p.eat_kw(Keyword::Pub) && p.is_group(tokens::Delimiter::Parenthesis)) p.bump();
    out->to = p.cursor();
    return true;
}

}  // namespace quarnel::expand
