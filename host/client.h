// The run entry and the expansion driver behind it.
#pragma once

#include "host/abi.h"
#include "host/panic.h"
#include "host/token_objects.h"

namespace quarnel::host {

// The attribute adapter: the argument tokens, the item tokens, the output.
using Expand2 = TokenStream (*)(TokenStream attr, TokenStream item);

// One expansion: decodes the spans and the two input streams from
// config.input, runs `f` with the Bridge published, and returns the reply
// buffer: 00 then the output as an optional handle, or 01 then the panic
// message as an optional text. Catches every panic of the expansion.
Buffer run_client(BridgeConfig config, Expand2 f);

// The attribute itself, the one expansion the run entry performs. Declared
// here and defined by the layer above (expand/host_binding.cpp), so that the
// host layer names no code above it.
TokenStream expand_attribute(TokenStream attr, TokenStream item);

// The run entry of the library's descriptor: run_client with
// expand_attribute. Aborts the process should anything escape the driver.
Buffer run(BridgeConfig config) noexcept;

// The payload of the exception being handled, as it crosses the bridge: a
// panic keeps its message, anything else is a payload that is no text.
// Call only inside a catch handler.
PanicMessage current_panic_message() noexcept;

}  // namespace quarnel::host
