// Placeholder until this grammar area lands.
#include "expand/grammar.h"

namespace quarnel::expand {

Ok parse_outer_attrs(Parser& p, std::vector<Attr>* out) {
    while (p.is_punct("#")) {
        Attr a;
        a.range.from = p.cursor();
        p.bump();
        std::uint32_t g;
        QN_TRY(p.expect_group(tokens::Delimiter::Bracket, &g));
        a.range.to = p.cursor();
        if (out) out->push_back(a);
    }
    return true;
}
Ok parse_inner_attrs(Parser& p, std::vector<Attr>* out) {
    while (p.is_punct("#") && p.peek_nth(1).is_punct('!')) {
        Attr a;
        a.inner = true;
        a.range.from = p.cursor();
        p.bump();
        p.bump();
        std::uint32_t g;
        QN_TRY(p.expect_group(tokens::Delimiter::Bracket, &g));
        a.range.to = p.cursor();
        if (out) out->push_back(a);
    }
    return true;
}

}  // namespace quarnel::expand
