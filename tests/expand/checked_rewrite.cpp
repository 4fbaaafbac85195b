// Linked into every test program that expands items: the rewrite then also
// runs its reference path (build, re-parse, build, re-parse) and panics when
// that path prints anything other than the direct print.
#include "expand/rewrite.h"

namespace {

[[maybe_unused]] const bool kChecked = (quarnel::expand::set_checked_rewrite(true), true);

}  // namespace
