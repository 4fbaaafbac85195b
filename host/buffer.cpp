/*
 * Grows and frees the library's byte buffers and holds the slow and failing paths of OwnedBuffer
 * and Reader. Growth goes through whichever reserve callback the buffer carries, and the result is
 * checked before anything is written to it. Failures inside the C callback abort, while those in
 * the C++ members panic.
 */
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

std::uint8_t empty_buffer_placeholder;

extern "C" Buffer quarnel_buffer_reserve(Buffer b, std::size_t additional) {
    // The subtraction relies on len <= capacity; otherwise it would wrap and report room that
    // isn't there.
    if (additional <= b.capacity - b.len) return b;
    // This runs as a callback of the C interface, where nothing may unwind:
    // a size that cannot exist, or memory that cannot be had, ends the process.
    if (additional > std::numeric_limits<std::size_t>::max() - b.len) std::abort();
    std::size_t wanted = b.len + additional;
    std::size_t doubled = b.capacity > std::numeric_limits<std::size_t>::max() / 2
                              ? std::numeric_limits<std::size_t>::max()
                              : 2 * b.capacity;
    // Doubling keeps repeated small appends cheap: len 10, capacity 16 and 10 more bytes want 20
    // but get 32, and an empty buffer asked for 3 gets 8.
    std::size_t capacity = std::max({wanted, doubled, std::size_t{8}});
    if (capacity > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max())) std::abort();
    // At capacity 0 the data address may be the static placeholder, which realloc must not be
    // given.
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

void fail_compiler_buffer(const Buffer& b) { panic(messages::range_end_out_of_range(b.len, b.capacity)); }

void OwnedBuffer::make_room(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() - b_.len) panic(messages::capacity_overflow);
    const std::size_t len = b_.len;
    // The reserve callback consumes the old buffer, so the placeholder stands in for it and
    // nothing is freed twice.
    Buffer taken = take();
    Buffer grown = taken.reserve(taken, n);
    // Stored before the check, so that a panic below still leaves the grown buffer with an owner
    // to free it.
    replace(grown);
    // The reserve of a compiler buffer is the compiler's: it must keep the
    // bytes written so far and give the room asked for.
    if (b_.len != len || b_.capacity < len || b_.capacity - len < n)
        panic(messages::range_end_out_of_range(len + n, b_.capacity));
}

// Expects len <= keep / 2, as truncate_and_trim ensures, so the copy fits without a second growth.
void OwnedBuffer::trim(std::size_t keep) {
    OwnedBuffer smaller;
    smaller.reserve(keep / 2);
    smaller.write_bytes(b_.data, b_.len);
    *this = std::move(smaller);
}

void Reader::fail_empty() const { panic(messages::index_out_of_bounds(0, 0)); }

void Reader::fail_short(std::uint64_t n) const { panic(messages::range_end_out_of_range(n, remaining())); }

void Reader::fail_not_bool() { panic(messages::unreachable); }

// A word with a high bit ends the first loop with i still at its start, so the byte loop finds
// that byte and has the whole text validated. For 20 ASCII bytes, two words and then four single
// bytes are tested.
void Reader::check_long_text(const std::uint8_t* bytes, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, bytes + i, 8);
        if (w & 0x8080808080808080u) break;
    }
    for (; i < n; ++i)
        if (bytes[i] & 0x80) return check_utf8(bytes, n);
}

void Reader::check_utf8(const std::uint8_t* bytes, std::size_t n) {
    if (auto err = utf8::validate({bytes, n})) panic(messages::unwrap_err_prefix + utf8::debug(*err));
}

}  // namespace quarnel::host
