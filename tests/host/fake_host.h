// A tiny stand-in for the compiler's side of the bridge, for unit tests:
// buffers from another allocator with their own callbacks, and a dispatch
// that records each request and answers with scripted bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/abi.h"
#include "host/bridge.h"
#include "host/panic.h"

namespace quarnel::host::fake {

// Bytes with a small builder for wire values.
struct Bytes : std::vector<std::uint8_t> {
    Bytes() = default;
    Bytes(std::initializer_list<std::uint8_t> init) : std::vector<std::uint8_t>(init) {}
    explicit Bytes(std::span<const std::uint8_t> s) : std::vector<std::uint8_t>(s.begin(), s.end()) {}
    Bytes& u8(std::uint8_t v);
    Bytes& u32(std::uint32_t v);
    Bytes& u64(std::uint64_t v);
    Bytes& raw(std::string_view s);
    Bytes& text(std::string_view s) { return u64(s.size()).raw(s); }
    Bytes& bytes(const Bytes& b);
};

// The reply of a request that succeeded: tag 0, then the value.
inline Bytes ok(Bytes value) { return Bytes{0}.bytes(value); }

std::string hex(std::span<const std::uint8_t> b);
inline std::string hex(const Buffer& b) { return hex(std::span<const std::uint8_t>(b.data, b.len)); }

// Buffers allocated the way a compiler might: new[] / delete[], growth to
// max(2 * capacity, len + additional). Counted, so leaks and foreign frees show.
Buffer host_buffer(std::span<const std::uint8_t> bytes, std::size_t capacity);
extern int live_host_buffers;
extern int host_reserve_calls;
bool is_host_buffer(const Buffer& b);

class FakeHost {
public:
    // Answers one request (tag byte first) with the reply bytes.
    std::function<Bytes(const Bytes& request)> respond;
    // Every request received, in order.
    std::vector<Bytes> requests;
    // Whether the reply is written into the request buffer (as the compiler
    // does) or into a fresh compiler buffer, the request being freed.
    bool reuse_request_buffer = true;
    // Whether each request buffer arrived with the library's callbacks.
    std::vector<bool> request_was_library_buffer;
    // Applied to each reply buffer before it is returned (to break the
    // buffer contract on purpose).
    std::function<void(Buffer&)> tamper;

    Closure closure() { return Closure{&FakeHost::dispatch, this}; }

private:
    static Buffer dispatch(void* env, Buffer request);
};

// Runs `f` with a Bridge over `host` published on this thread: spans
// def_site 101, call_site 102, mixed_site 103.
void with_bridge(FakeHost& host, const std::function<void()>& f);
inline constexpr Handle def_site = 101, call_site = 102, mixed_site = 103;

// Runs `f`, expecting a panic; returns its message (and fails the test if none).
std::string panic_text(const std::function<void()>& f);
PanicMessage panic_message(const std::function<void()>& f);

}  // namespace quarnel::host::fake
