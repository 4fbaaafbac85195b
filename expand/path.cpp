// Placeholder until this grammar area lands.
#include "expand/grammar.h"

namespace quarnel::expand {

Ok parse_path(Parser& p, PathStyle, PathInfo*) {
    return p.parse_ident();
}
bool starts_path(Parser& p) { return p.is_ident(); }
Ok parse_generic_args(Parser& p) { p.bump(); return true; }

}  // namespace quarnel::expand
