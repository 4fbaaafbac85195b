// Byte encoding on the compiler's side: a checked reader over the library's
// request bytes and a writer for replies that remembers where each tag byte,
// handle and text lies, so that faults can be injected at exact places.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sim/tree.h"

namespace quarnel::sim {

// A request the simulated compiler cannot decode (a fault of the library).
struct BadRequest : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t len) : p_(data), n_(len) {}

    std::uint8_t u8(const char* what);
    bool boolean(const char* what);
    std::uint32_t u32(const char* what);
    std::uint64_t u64(const char* what);
    Handle handle(const char* what);  // non-zero
    std::string text(const char* what);  // length-prefixed UTF-8
    // Optional tag: true when present (0), false when absent (1).
    bool present(const char* what);
    std::size_t remaining() const { return n_ - pos_; }
    std::size_t position() const { return pos_; }

private:
    void need(std::size_t k, const char* what);
    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
};

// What a byte (or run of bytes) in a reply is, for fault injection.
enum class Mark : std::uint8_t {
    Status,      // the reply's success/failure byte
    Option,      // an optional value's tag
    Result,      // the inner success/failure tag of the three fallible methods
    TreeKind,    // a token tree's kind byte
    Delimiter,   // a group's delimiter byte
    LitKind,     // a literal's kind byte
    Bool,        // a boolean
    StreamHandle,
    SpanHandle,
    Text,        // the bytes of a text (not its length)
};

class Writer {
public:
    struct Place {
        Mark mark;
        std::size_t pos;
        std::size_t len;
        Handle handle = 0;  // StreamHandle only
    };

    void u8(std::uint8_t v, Mark m) {
        mark(m, 1);
        bytes_.push_back(v);
    }
    void raw(std::uint8_t v) { bytes_.push_back(v); }
    void boolean(bool v) { u8(v ? 1 : 0, Mark::Bool); }
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void stream(Handle h);
    void span(Handle h);
    void text(std::string_view s);
    void some() { u8(0, Mark::Option); }
    void none() { u8(1, Mark::Option); }

    std::vector<std::uint8_t>& bytes() { return bytes_; }
    const std::vector<Place>& places() const { return places_; }

private:
    void mark(Mark m, std::size_t len, Handle h = 0) { places_.push_back({m, bytes_.size(), len, h}); }
    std::vector<std::uint8_t> bytes_;
    std::vector<Place> places_;
};

}  // namespace quarnel::sim
