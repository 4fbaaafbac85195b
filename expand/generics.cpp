// Placeholder until this grammar area lands.
#include "expand/grammar.h"

namespace quarnel::expand {

Ok opt_generics(Parser&, Generics*) { return true; }
Ok opt_where_clause(Parser&, WhereClause*) { return true; }
Ok parse_bounds(Parser& p, BoundContext) { p.bump(); return true; }
Ok parse_for_binder(Parser& p) { p.bump(); return true; }

}  // namespace quarnel::expand
