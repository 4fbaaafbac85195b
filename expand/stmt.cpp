// Placeholder until this grammar area lands.
#include "expand/grammar.h"

namespace quarnel::expand {

Ok parse_block(Parser& p, Block* out) {
    QN_TRY(p.expect_group(tokens::Delimiter::Brace, &out->group));
    Parser::GroupScope s(p, out->group);
    out->stmts.from = p.cursor();
    QN_TRY(parse_stmts(p));
    out->stmts.to = p.cursor();
    s.finish();
    return true;
}
Ok parse_stmts(Parser& p) {
    while (!p.at_end()) p.bump_tree();
    return true;
}

}  // namespace quarnel::expand
