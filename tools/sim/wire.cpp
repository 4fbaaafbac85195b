/*
 * Reads integers, handles and text from a request and writes the same little-endian layout for
 * replies. Each read checks the bytes left before touching them and moves pos_ past what it
 * consumed, throwing BadRequest on bad input, so fields must be read in the order they were
 * written. Where the Writer records a Place, it does so just before appending the bytes described.
 */
#include "tools/sim/wire.h"

#include <cstring>

#include "tools/sim/unicode.h"

namespace quarnel::sim {

// Comparing with n_ - pos_ avoids the overflow that pos_ + k could have; it relies on pos_ never
// passing n_.
void Reader::need(std::size_t k, const char* what) {
    if (k > n_ - pos_)
        throw BadRequest(std::string("request ends inside ") + what + " (needs " + std::to_string(k) +
                         " bytes, " + std::to_string(n_ - pos_) + " left)");
}

std::uint8_t Reader::u8(const char* what) {
    need(1, what);
    return p_[pos_++];
}

bool Reader::boolean(const char* what) {
    std::uint8_t b = u8(what);
    if (b > 1) throw BadRequest(std::string("boolean byte ") + std::to_string(b) + " in " + what);
    return b == 1;
}

std::uint32_t Reader::u32(const char* what) {
    need(4, what);
    std::uint32_t v = 0;
    // Starts at the highest byte, so 01 02 00 00 gives 0x201.
    for (int i = 3; i >= 0; --i) v = (v << 8) | p_[pos_ + i];
    pos_ += 4;
    return v;
}

std::uint64_t Reader::u64(const char* what) {
    need(8, what);
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p_[pos_ + i];
    pos_ += 8;
    return v;
}

Handle Reader::handle(const char* what) {
    Handle h = u32(what);
    if (h == 0) throw BadRequest(std::string("zero handle in ") + what);
    return h;
}

std::string Reader::text(const char* what) {
    std::uint64_t len = u64(what);
    if (len > n_ - pos_) throw BadRequest(std::string("text length runs past the request in ") + what);
    std::string s(reinterpret_cast<const char*>(p_ + pos_), len);
    pos_ += len;
    if (!unicode::valid_utf8(s)) throw BadRequest(std::string("text is not UTF-8 in ") + what);
    return s;
}

bool Reader::present(const char* what) {
    std::uint8_t b = u8(what);
    if (b > 1) throw BadRequest(std::string("option tag ") + std::to_string(b) + " in " + what);
    return b == 0;
}

void Writer::u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Writer::u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Writer::stream(Handle h) {
    mark(Mark::StreamHandle, 4, h);
    u32(h);
}

void Writer::span(Handle h) {
    mark(Mark::SpanHandle, 4);
    u32(h);
}

void Writer::text(std::string_view s) {
    u64(s.size());
    // Marked after the length but before the text, since mark takes the current size of bytes_ as
    // the position.
    mark(Mark::Text, s.size());
    bytes_.insert(bytes_.end(), s.begin(), s.end());
}

}  // namespace quarnel::sim
