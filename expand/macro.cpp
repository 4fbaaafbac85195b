// Macro invocations: the delimited group after `!` is held unread and goes
// back to the compiler as it came.
#include "expand/type_rules.h"

namespace quarnel::expand {

Ok parse_macro_delimiter(Parser& p, std::uint32_t* group) {
    const Node& n = p.peek();
    if (n.kind != Kind::Group || n.delim == tokens::Delimiter::None ||
        p.forest().looked_into_none(p.cursor(), p.peek_index())) {
        return p.fail(Msg::ExpectedDelimiter);
    }
    std::uint32_t g = p.bump();
    p.mark(g).verbatim = true;
    if (group) *group = g;
    return true;
}

bool at_try_macro(Parser& p) {
    return p.is_kw(Keyword::Try) && punct_nth(p, 1, "!") && !punct_nth(p, 1, "!=");
}

}  // namespace quarnel::expand
