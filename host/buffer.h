// Byte buffers that cross the bridge: the library's own grow and free
// callbacks, the one owner of a Buffer, and the one reader over its bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "host/abi.h"
#include "host/check.h"

namespace quarnel::host {

extern "C" {
// Grows to max(len + additional, 2 * capacity, 8) bytes when the free room is
// short; otherwise returns the buffer unchanged.
Buffer quarnel_buffer_reserve(Buffer buffer, std::size_t additional);
// Frees the data when capacity is not 0.
void quarnel_buffer_drop(Buffer buffer);
}

// The width of a length or a count on the wire: the compiler's usize.
inline constexpr std::size_t kLenBytes = kWord;

// The data address of an empty library buffer: non-null, never written.
extern std::uint8_t empty_buffer_placeholder;

// An empty library buffer: a placeholder data address that is never
// dereferenced, no length, no capacity, the library's callbacks.
inline Buffer empty_buffer() noexcept {
    return Buffer{&empty_buffer_placeholder, 0, 0, quarnel_buffer_reserve, quarnel_buffer_drop};
}

// A buffer from the compiler must keep len <= capacity: one that does not
// would have reads and writes run past its memory. Checked where such a
// buffer is adopted (the expansion's request, every reply, the result of the
// compiler's reserve); a breach is the index-out-of-range panic, raised
// before any byte of it is read.
[[noreturn]] void fail_compiler_buffer(const Buffer& b);
inline void check_compiler_buffer(const Buffer& b) {
    if (b.len > b.capacity) [[unlikely]]
        fail_compiler_buffer(b);
}

// Copies `n` bytes. A text of the input is mostly a few bytes, for which a
// call to memcpy costs more than the copy: up to 16 bytes are moved as two
// (overlapping) words here.
inline void copy_short(void* to, const void* from, std::size_t n) {
    auto* d = static_cast<std::uint8_t*>(to);
    auto* s = static_cast<const std::uint8_t*>(from);
    if (n >= 8 && n <= 16) {
        std::uint64_t a, b;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + n - 8, 8);
        std::memcpy(d, &a, 8);
        std::memcpy(d + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
        std::uint32_t a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + n - 4, 4);
        std::memcpy(d, &a, 4);
        std::memcpy(d + n - 4, &b, 4);
    } else if (n > 0 && n < 4) {
        d[0] = s[0];
        d[n / 2] = s[n / 2];
        d[n - 1] = s[n - 1];
    } else if (n > 16) {
        std::memcpy(d, s, n);
    }
}

// A text of up to 16 bytes as two words that together hold every byte of
// it, overlapping where it is shorter (as copy_short moves it): two texts
// of one length are equal exactly when their words are, and a test of both
// words tests every byte.
inline constexpr std::size_t kShortText = 16;
struct ShortWords {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    friend bool operator==(ShortWords, ShortWords) = default;
};
inline ShortWords short_words(const void* text, std::size_t n) {
    QUARNEL_DCHECK(n <= kShortText);
    auto* p = static_cast<const std::uint8_t*>(text);
    if (n >= 8) {
        std::uint64_t a, b;
        std::memcpy(&a, p, 8);
        std::memcpy(&b, p + n - 8, 8);
        return {a, b};
    }
    if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        return {a, b};
    }
    if (n > 0) return {std::uint64_t{p[0]} | std::uint64_t{p[n / 2]} << 8 | std::uint64_t{p[n - 1]} << 16, 0};
    return {};
}

// The single owner of a Buffer. Frees it through the buffer's own drop, and
// grows it only through the buffer's own reserve, whoever allocated it.
class OwnedBuffer {
public:
    OwnedBuffer() noexcept : b_(empty_buffer()) {}
    explicit OwnedBuffer(Buffer b) noexcept : b_(b) {}
    OwnedBuffer(OwnedBuffer&& o) noexcept : b_(o.take()) {}
    OwnedBuffer& operator=(OwnedBuffer&& o) noexcept {
        if (this != &o) replace(o.take());
        return *this;
    }
    OwnedBuffer(const OwnedBuffer&) = delete;
    OwnedBuffer& operator=(const OwnedBuffer&) = delete;
    ~OwnedBuffer() { drop(b_); }

    // Moves the buffer out and leaves an empty library buffer in its place.
    Buffer take() noexcept {
        Buffer b = b_;
        b_ = empty_buffer();
        return b;
    }
    // Hands the buffer to `call`, which takes it over and returns one to
    // hold instead (the compiler's dispatch: a C function, which cannot
    // unwind, so nothing is left unowned in between).
    template <class Call>
    void pass(Call&& call) noexcept {
        b_ = call(b_);
    }
    // Frees the held buffer through its own drop and holds `b` instead.
    void replace(Buffer b) noexcept {
        Buffer old = b_;
        b_ = b;
        drop(old);
    }
    void clear() noexcept { b_.len = 0; }
    // Drops the bytes from `len` on.
    void truncate(std::size_t len) noexcept {
        QUARNEL_DCHECK(len <= b_.len);
        b_.len = len;
    }
    // The same, and a buffer left with more than `keep` bytes of room it no
    // longer needs is moved into a smaller one, so the room goes back now.
    void truncate_and_trim(std::size_t len, std::size_t keep) {
        truncate(len);
        if (b_.capacity > keep && b_.len <= keep / 2) trim(keep);
    }
    // Room for `n` more bytes.
    void reserve(std::size_t n) {
        if (b_.capacity - b_.len < n) make_room(n);
    }

    const Buffer& raw() const noexcept { return b_; }
    std::size_t len() const noexcept { return b_.len; }
    std::size_t capacity() const noexcept { return b_.capacity; }
    std::span<const std::uint8_t> bytes() const noexcept { return {b_.data, b_.len}; }

    // `n` more bytes at the end, to be written through the pointer: one
    // room check for a value of several fields.
    std::uint8_t* extend(std::size_t n) {
        QUARNEL_DCHECK(b_.len <= b_.capacity);
        if (b_.capacity - b_.len < n) make_room(n);
        std::uint8_t* d = b_.data + b_.len;
        b_.len += n;
        return d;
    }
    // Little-endian stores into bytes that extend() handed out.
    static void store_u32(std::uint8_t* d, std::uint32_t v) {
        d[0] = static_cast<std::uint8_t>(v);
        d[1] = static_cast<std::uint8_t>(v >> 8);
        d[2] = static_cast<std::uint8_t>(v >> 16);
        d[3] = static_cast<std::uint8_t>(v >> 24);
    }
    static void store_u64(std::uint8_t* d, std::uint64_t v) {
        // One store where the machine is little-endian: the byte loop is
        // not merged into one by the compiler, and every text's length goes
        // through here.
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(d, &v, 8);
        } else {
            for (int i = 0; i < 8; ++i) d[i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    }

    // A length or a count: the compiler's usize, a word wide (abi.h).
    static void store_len(std::uint8_t* d, std::size_t v) {
        if constexpr (kLenBytes == 8) {
            store_u64(d, v);
        } else {
            store_u32(d, static_cast<std::uint32_t>(v));
        }
    }

    void write_u8(std::uint8_t v) {
        QUARNEL_DCHECK(b_.len <= b_.capacity);
        if (b_.len == b_.capacity) make_room(1);
        b_.data[b_.len++] = v;
    }
    void write_u32(std::uint32_t v) {
        QUARNEL_DCHECK(b_.len <= b_.capacity);
        store_u32(extend(4), v);
    }
    void write_u64(std::uint64_t v) {
        QUARNEL_DCHECK(b_.len <= b_.capacity);
        store_u64(extend(8), v);
    }
    void write_bytes(const void* src, std::size_t n) {
        QUARNEL_DCHECK(b_.len <= b_.capacity);
        if (n == 0) return;
        if (b_.capacity - b_.len < n) make_room(n);
        std::memcpy(b_.data + b_.len, src, n);
        b_.len += n;
    }
    void write_len(std::size_t v) {
        QUARNEL_DCHECK(b_.len <= b_.capacity);
        store_len(extend(kLenBytes), v);
    }
    // Its length, then its bytes.
    void write_text(std::string_view text) {
        write_len(text.size());
        write_bytes(text.data(), text.size());
    }

private:
    // Through the buffer's own drop; the empty library buffer, left behind by
    // every take(), has nothing to free (quarnel_buffer_drop frees nothing of
    // capacity 0), so the call is spared.
    static void drop(Buffer b) noexcept {
        if (b.capacity != 0 || b.drop != quarnel_buffer_drop) b.drop(b);
    }
    // Moves the bytes into a buffer of keep / 2 bytes of room.
    void trim(std::size_t keep);
    // Take the buffer (leaving the placeholder), grow it through its own
    // reserve, release the placeholder and put the grown buffer in place.
    void make_room(std::size_t n);

    Buffer b_;
};

// The one way bytes are read from a buffer: consumes from the front, checks
// every read against what remains, never reads past the end. The reads are
// inline, one range check each; the failures are out of line.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) noexcept
        : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - p_); }

    std::uint8_t read_u8() {
        if (p_ == end_) fail_empty();
        return *p_++;
    }
    std::uint32_t read_u32() {
        const std::uint8_t* b = take(4);
        return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
               std::uint32_t{b[3]} << 24;
    }
    std::uint64_t read_u64() {
        const std::uint8_t* b = take(8);
        std::uint64_t v = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&v, b, 8);  // one load, as in write_u64
        } else {
            for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
        }
        return v;
    }
    std::size_t read_len() {
        if constexpr (kLenBytes == 8) {
            return static_cast<std::size_t>(read_u64());
        } else {
            return read_u32();
        }
    }
    std::span<const std::uint8_t> read_bytes(std::uint64_t n) {
        const std::uint8_t* b = take(n);
        return {b, static_cast<std::size_t>(n)};
    }
    // 0 false, 1 true, anything else unreachable.
    bool read_bool() {
        std::uint8_t v = read_u8();
        if (v > 1) fail_not_bool();
        return v == 1;
    }
    // A length-prefixed UTF-8 text; a view into the buffer.
    std::string_view read_text() {
        const std::size_t len = read_len();
        const std::uint8_t* b = take(len);
        // Most texts are ASCII, which is UTF-8; most are short, and tested
        // as two words.
        constexpr std::uint64_t high_bits = 0x8080808080808080u;
        if (len <= kShortText) {
            ShortWords w = short_words(b, len);
            if ((w.a | w.b) & high_bits) check_utf8(b, len);
        } else {
            check_long_text(b, len);
        }
        return {reinterpret_cast<const char*>(b), len};
    }

private:
    // The next `n` bytes, consumed; panics when fewer remain.
    const std::uint8_t* take(std::uint64_t n) {
        if (n > remaining()) fail_short(n);
        const std::uint8_t* b = p_;
        p_ += n;
        return b;
    }
    [[noreturn]] void fail_empty() const;
    [[noreturn]] void fail_short(std::uint64_t n) const;
    [[noreturn]] static void fail_not_bool();
    // Panics unless the bytes are UTF-8.
    static void check_utf8(const std::uint8_t* bytes, std::size_t n);
    // The same for a text longer than kShortText, eight bytes per test
    // while they are ASCII.
    static void check_long_text(const std::uint8_t* bytes, std::size_t n);

    // The next byte and the end: one compare per read, one pointer to move.
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

}  // namespace quarnel::host
