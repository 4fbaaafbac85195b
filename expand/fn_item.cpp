// Placeholder until this grammar area lands.
#include "expand/grammar.h"

namespace quarnel::expand {
}  // namespace quarnel::expand
