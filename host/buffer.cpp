#include "host/buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "host/check.h"
#include "host/messages.h"
#include "host/panic.h"
#include "host/utf8.h"

namespace quarnel::host {

namespace {
// The data address of an empty library buffer: non-null, never written.
std::uint8_t placeholder_byte;
}  // namespace

extern "C" Buffer quarnel_buffer_reserve(Buffer b, std::size_t additional) {
    if (additional <= b.capacity - b.len) return b;
    // This runs as a callback of the C interface, where nothing may unwind:
    // a size that cannot exist, or memory that cannot be had, ends the process.
    if (additional > std::numeric_limits<std::size_t>::max() - b.len) std::abort();
    std::size_t wanted = b.len + additional;
    std::size_t doubled = b.capacity > std::numeric_limits<std::size_t>::max() / 2
                              ? std::numeric_limits<std::size_t>::max()
                              : 2 * b.capacity;
    std::size_t capacity = std::max({wanted, doubled, std::size_t{8}});
    if (capacity > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max())) std::abort();
    std::uint8_t* data = static_cast<std::uint8_t*>(
        b.capacity == 0 ? std::malloc(capacity) : std::realloc(b.data, capacity));
    if (data == nullptr) std::abort();
    b.data = data;
    b.capacity = capacity;
    b.reserve = quarnel_buffer_reserve;
    b.drop = quarnel_buffer_drop;
    return b;
}

extern "C" void quarnel_buffer_drop(Buffer b) {
    if (b.capacity != 0) std::free(b.data);
}

Buffer empty_buffer() noexcept {
    return Buffer{&placeholder_byte, 0, 0, quarnel_buffer_reserve, quarnel_buffer_drop};
}

void check_compiler_buffer(const Buffer& b) {
    if (b.len > b.capacity) panic(messages::range_end_out_of_range(b.len, b.capacity));
}

void OwnedBuffer::make_room(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() - b_.len) panic(messages::capacity_overflow);
    const std::size_t len = b_.len;
    Buffer taken = take();
    Buffer grown = taken.reserve(taken, n);
    replace(grown);
    // The reserve of a compiler buffer is the compiler's: it must keep the
    // bytes written so far and give the room asked for.
    if (b_.len != len || b_.capacity < len || b_.capacity - len < n)
        panic(messages::range_end_out_of_range(len + n, b_.capacity));
}

void OwnedBuffer::write_u32(std::uint32_t v) {
    QUARNEL_DCHECK(b_.len <= b_.capacity);
    if (b_.capacity - b_.len < 4) make_room(4);
    std::uint8_t* d = b_.data + b_.len;
    d[0] = static_cast<std::uint8_t>(v);
    d[1] = static_cast<std::uint8_t>(v >> 8);
    d[2] = static_cast<std::uint8_t>(v >> 16);
    d[3] = static_cast<std::uint8_t>(v >> 24);
    b_.len += 4;
}

void OwnedBuffer::write_u64(std::uint64_t v) {
    QUARNEL_DCHECK(b_.len <= b_.capacity);
    if (b_.capacity - b_.len < 8) make_room(8);
    std::uint8_t* d = b_.data + b_.len;
    for (int i = 0; i < 8; ++i) d[i] = static_cast<std::uint8_t>(v >> (8 * i));
    b_.len += 8;
}

void OwnedBuffer::write_bytes(const void* src, std::size_t n) {
    QUARNEL_DCHECK(b_.len <= b_.capacity);
    if (n == 0) return;
    if (b_.capacity - b_.len < n) make_room(n);
    std::memcpy(b_.data + b_.len, src, n);
    b_.len += n;
}

std::uint8_t Reader::read_u8() {
    if (n_ == 0) panic(messages::index_out_of_bounds(0, 0));
    std::uint8_t v = *p_;
    ++p_;
    --n_;
    return v;
}

std::span<const std::uint8_t> Reader::read_bytes(std::uint64_t n) {
    if (n > n_) panic(messages::range_end_out_of_range(n, n_));
    std::span<const std::uint8_t> out(p_, static_cast<std::size_t>(n));
    p_ += n;
    n_ -= n;
    return out;
}

std::uint32_t Reader::read_u32() {
    auto b = read_bytes(4);
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
}

std::uint64_t Reader::read_u64() {
    auto b = read_bytes(8);
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
    return v;
}

bool Reader::read_bool() {
    switch (read_u8()) {
        case 0: return false;
        case 1: return true;
        default: panic(messages::unreachable);
    }
}

std::string_view Reader::read_text() {
    std::uint64_t len = read_u64();
    auto bytes = read_bytes(len);
    if (auto err = utf8::validate(bytes)) panic(messages::unwrap_err_prefix + utf8::debug(*err));
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace quarnel::host
