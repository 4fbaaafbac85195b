// One expansion on the compiler's side: the stream table, the span table and
// the dispatch callback that serves the library's requests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/sim/abi.h"
#include "tools/sim/host.h"
#include "tools/sim/tree.h"
#include "tools/sim/wire.h"

namespace quarnel::sim {

class Session {
public:
    Session(std::uint64_t id, const Options& options, Handle& next_stream, Handle first_span);

    std::uint64_t id() const { return id_; }
    SpanTable& spans() { return spans_; }
    Handle new_stream(Trees trees);
    // Removes a stream; false when the handle is not live.
    bool take(Handle h, Trees* out);
    // A handle the library never received (its reply or input was cut before
    // it): dropped without counting it as a leak.
    void forget(Handle h) { streams_.erase(h); }
    // A live stream: its trees, which may lie inside another stream's trees
    // (a group's contents, read out of it) that `owner` keeps alive. As in
    // the compiler, a clone or a read shares trees rather than copying them;
    // trees are copied only when a stream is taken apart while shared.
    struct Stream {
        std::shared_ptr<Trees> owner;
        const Trees* trees = nullptr;
    };
    const std::unordered_map<Handle, Stream>& streams() const { return streams_; }

    abi::Closure closure();
    abi::Buffer dispatch(abi::Buffer request);

    Handle call_site = 0, def_site = 0, mixed_site = 0;
    std::vector<Request> log;
    std::array<std::uint32_t, 32> counts{};
    std::vector<std::string> errors;

private:
    struct UseAfterFree {
        std::string what;
    };

    void serve(std::uint8_t tag, Reader& r, Writer& w, std::string* call);
    Tree decode_tree(Reader& r);
    Handle decode_span(Reader& r, const char* what);
    Trees take_or_throw(Handle h, const char* what);
    void encode_trees(Writer& w, const Stream& stream);
    Handle new_view(const Stream& of, const Trees* trees);
    void encode_literal_fields(Writer& w, const Tree& lit);
    void literal_from_str(const std::string& s, Writer& w);
    std::string span_debug(Handle h) const;
    const Fault* fault_for(std::uint8_t tag) const;
    // Applies the fault to the reply bytes; returns false when it does not fit the reply.
    bool inject(const Fault& f, Writer& w, std::string* note);

    std::uint64_t id_;
    const Options& options_;
    Handle& next_stream_;
    SpanTable spans_;
    std::unordered_map<Handle, Stream> streams_;
    // Trees the library has read through some handle (a group's contents
    // that go back through another handle then went back unchanged), with
    // their owners, kept alive so that no address is reused.
    std::unordered_map<const Trees*, std::shared_ptr<Trees>> read_;
    std::uint32_t request_no_ = 0;
    std::array<std::uint32_t, 256> per_tag_{};
};

}  // namespace quarnel::sim
