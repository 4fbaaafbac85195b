// Placeholder until this grammar area lands.
#include "expand/grammar.h"

namespace quarnel::expand {

Ok parse_expr(Parser& p) {
    if (p.at_end()) return p.fail(Msg::ExpectedExpression);
    p.bump();
    return true;
}
Ok parse_expr_no_struct(Parser& p) { return parse_expr(p); }

}  // namespace quarnel::expand
