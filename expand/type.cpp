// Placeholder until this grammar area lands.
#include "expand/grammar.h"

namespace quarnel::expand {

Ok parse_type(Parser& p) { p.bump(); return true; }
Ok parse_type_no_bounds(Parser& p) { p.bump(); return true; }

}  // namespace quarnel::expand
