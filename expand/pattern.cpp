// Placeholder until this grammar area lands.
#include "expand/grammar.h"

namespace quarnel::expand {

Ok parse_pattern(Parser& p) { p.bump(); return true; }
Ok parse_pattern_no_top_alt(Parser& p) { p.bump(); return true; }

}  // namespace quarnel::expand
