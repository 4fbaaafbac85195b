// The text of a stream as the compiler prints it, for tests: a request
// (ts_to_string) that the library itself never sends.
#pragma once

#include <string>
#include <utility>

#include "host/request.h"
#include "host/token_objects.h"

namespace quarnel::test {

// ts_to_string; the stream keeps its handle. An empty stream is "" without a
// request.
inline std::string text_of(const host::TokenStream& s) {
    if (s.empty()) return {};
    return host::request(
        host::ApiTag::ts_to_string, [&](host::OwnedBuffer& out) { host::wire::write_handle(out, s.handle()); },
        [](host::Reader& in) { return std::string(in.read_text()); });
}

// The group with its delimiters: its contents copied (ts_clone) into a
// stream of the one group (ts_from_token_tree), printed, and that stream
// released (ts_drop).
inline std::string text_of(const host::Group& g) {
    host::Group copy;
    copy.delimiter = g.delimiter;
    copy.stream = g.clone_stream();
    copy.span = g.span;
    return text_of(host::TokenStream::from_tree(std::move(copy)));
}

}  // namespace quarnel::test
