// Binds the host's run entry to the attribute: the definition of the one
// expansion function host/client.h declares.
#include <utility>

#include "expand/asm_cfg.h"
#include "host/client.h"

namespace quarnel::host {

TokenStream expand_attribute(TokenStream attr, TokenStream item) {
    return expand::asm_cfg(std::move(attr), std::move(item));
}

}  // namespace quarnel::host
