#include "expand/asm_cfg.h"

#include "host/panic.h"

namespace quarnel::expand {

host::TokenStream asm_cfg(host::TokenStream attr, host::TokenStream item) {
    (void)attr;
    (void)item;
    host::panic("not implemented");
}

}  // namespace quarnel::expand
