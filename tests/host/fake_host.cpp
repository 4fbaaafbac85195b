/*
 * Plays the compiler's end of the bridge inside the test process. Buffers come from new[] and
 * carry their own reserve and drop callbacks, whose addresses also identify them, while two global
 * counters track live allocations and reserve calls. A request enters through the dispatch
 * callback, is copied and recorded, and is answered in a buffer that a test may alter before it
 * goes back. The other helpers publish a bridge while a callback runs, turn a thrown panic into
 * its message, and silence panic reports.
 */
#include "tests/host/fake_host.h"

#include <cstring>

#include "host/panic_hook.h"

namespace quarnel::host::fake {

int live_host_buffers = 0;
int host_reserve_calls = 0;

Bytes& Bytes::u8(std::uint8_t v) {
    push_back(v);
    return *this;
}
Bytes& Bytes::u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
}
Bytes& Bytes::u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
}
Bytes& Bytes::raw(std::string_view s) {
    insert(end(), s.begin(), s.end());
    return *this;
}
Bytes& Bytes::bytes(const Bytes& b) {
    insert(end(), b.begin(), b.end());
    return *this;
}

std::string hex(std::span<const std::uint8_t> b) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i) out += ' ';
        out += digits[b[i] >> 4];
        out += digits[b[i] & 15];
    }
    return out;
}

namespace {
// Gives zero-capacity buffers a non-null address. It was not allocated, so host_drop tests the
// capacity before it deletes.
std::uint8_t host_placeholder;

extern "C" void host_drop(Buffer b) {
    if (b.capacity != 0) {
        delete[] b.data;
        --live_host_buffers;
    }
}

extern "C" Buffer host_reserve(Buffer b, std::size_t additional) {
    ++host_reserve_calls;
    // Subtracting avoids an overflow in len + additional, but relies on len not exceeding
    // capacity.
    if (b.capacity - b.len >= additional) return b;
    // With len 4, capacity 7 and 4 more bytes wanted, 3 are free, so the new capacity is max(14,
    // 8) = 14.
    std::size_t cap = std::max(2 * b.capacity, b.len + additional);
    auto* data = new std::uint8_t[cap];
    if (b.len) std::memcpy(data, b.data, b.len);
    // Freed only after the copy. The drop lowers the live count and the next line raises it, so
    // growth leaves it unchanged unless the old buffer was the placeholder.
    host_drop(b);
    ++live_host_buffers;
    b.data = data;
    b.capacity = cap;
    return b;
}
}  // namespace

Buffer host_buffer(std::span<const std::uint8_t> bytes, std::size_t capacity) {
    capacity = std::max(capacity, bytes.size());
    Buffer b{&host_placeholder, 0, 0, host_reserve, host_drop};
    if (capacity != 0) {
        b.data = new std::uint8_t[capacity];
        b.capacity = capacity;
        ++live_host_buffers;
    }
    if (!bytes.empty()) std::memcpy(b.data, bytes.data(), bytes.size());
    b.len = bytes.size();
    return b;
}

bool is_host_buffer(const Buffer& b) { return b.reserve == host_reserve && b.drop == host_drop; }

Buffer FakeHost::dispatch(void* env, Buffer request) {
    auto* self = static_cast<FakeHost*>(env);
    // Copied because the reply may overwrite the same memory below.
    Bytes req(std::span<const std::uint8_t>(request.data, request.len));
    self->requests.push_back(req);
    self->request_was_library_buffer.push_back(!is_host_buffer(request));
    Bytes reply = self->respond ? self->respond(req) : Bytes{0};
    Buffer out = request;
    if (!self->reuse_request_buffer) {
        request.drop(request);
        out = host_buffer({}, 0);
    }
    // With the length at zero, reserve is asked for the whole reply and copies none of the old
    // request.
    out.len = 0;
    if (out.capacity < reply.size()) out = out.reserve(out, reply.size());
    if (!reply.empty()) std::memcpy(out.data, reply.data(), reply.size());
    out.len = reply.size();
    if (self->tamper) self->tamper(out);
    return out;
}

void with_bridge(FakeHost& host, const std::function<void()>& f) {
    // The bridge lives in this stack frame, so nothing may use it after `f` returns.
    Bridge bridge{host.closure(), OwnedBuffer(host_buffer({}, 32)),
                  ExpnGlobals{Span{def_site}, Span{call_site}, Span{mixed_site}}, false, {}};
    state::set(&bridge, f);
}

PanicMessage panic_message(const std::function<void()>& f) {
    try {
        f();
    } catch (Panic& p) {
        return p.message;
    }
    // Does not throw or return, so the caller still gets an empty message to compare.
    ADD_FAILURE() << "expected a panic";
    return PanicMessage{};
}

std::string panic_text(const std::function<void()>& f) { return std::string(panic_message(f).text()); }

namespace {
// Panics are expected all over these tests: keep them off stderr. Tests of
// the reporter install their own.
struct QuietPanics : ::testing::Environment {
    void SetUp() override {
        set_panic_reporter([](const PanicReport&) {});
    }
};
// Registers during static initialization, before the tests run; GoogleTest owns the object and
// deletes it.
[[maybe_unused]] auto* const quiet = ::testing::AddGlobalTestEnvironment(new QuietPanics);
}  // namespace

}  // namespace quarnel::host::fake
