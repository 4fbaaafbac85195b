#include "host/utf8.h"

namespace quarnel::host::utf8 {

namespace {

bool is_cont(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Width of a sequence by its first byte; 0 for a byte that starts none.
int width(std::uint8_t b) {
    if (b < 0x80) return 1;
    if (b < 0xC2) return 0;
    if (b < 0xE0) return 2;
    if (b < 0xF0) return 3;
    if (b < 0xF5) return 4;
    return 0;
}

// The range allowed for the second byte, which excludes overlong forms,
// surrogates and code points above U+10FFFF.
bool second_ok(std::uint8_t first, std::uint8_t second) {
    switch (first) {
        case 0xE0: return second >= 0xA0 && second <= 0xBF;
        case 0xED: return second >= 0x80 && second <= 0x9F;
        case 0xF0: return second >= 0x90 && second <= 0xBF;
        case 0xF4: return second >= 0x80 && second <= 0x8F;
        default: return is_cont(second);
    }
}

// Checks one sequence at `i`: its width on success, otherwise the error
// length (0 when the input ends inside a sequence valid so far) negated.
int check(const std::uint8_t* p, std::size_t n, std::size_t i) {
    std::uint8_t first = p[i];
    int w = width(first);
    if (w == 1) return 1;
    if (w == 0) return -1;
    if (i + 1 >= n) return 0;
    if (!second_ok(first, p[i + 1])) return -1;
    for (int k = 2; k < w; ++k) {
        if (i + k >= n) return 0;
        if (!is_cont(p[i + k])) return -k;
    }
    return w;
}

}  // namespace

std::optional<Utf8Error> validate(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        int r = check(p, n, i);
        if (r > 0) {
            i += static_cast<std::size_t>(r);
            continue;
        }
        Utf8Error e;
        e.valid_up_to = i;
        if (r < 0) e.error_len = static_cast<std::uint8_t>(-r);
        return e;
    }
    return std::nullopt;
}

std::string debug(const Utf8Error& e) {
    std::string out = "Utf8Error { valid_up_to: " + std::to_string(e.valid_up_to) + ", error_len: ";
    out += e.error_len ? "Some(" + std::to_string(*e.error_len) + ")" : std::string("None");
    out += " }";
    return out;
}

char32_t next(std::string_view text, std::size_t& pos) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t n = text.size();
    std::uint8_t first = p[pos];
    int r = check(p, n, pos);
    if (r <= 0) {
        // The bad sequence, or the rest of the input when it ends inside one.
        pos += r < 0 ? static_cast<std::size_t>(-r) : n - pos;
        return 0xFFFD;
    }
    char32_t c;
    switch (r) {
        case 1: c = first; break;
        case 2: c = first & 0x1F; break;
        case 3: c = first & 0x0F; break;
        default: c = first & 0x07; break;
    }
    for (int k = 1; k < r; ++k) c = c << 6 | (p[pos + k] & 0x3F);
    pos += static_cast<std::size_t>(r);
    return c;
}

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace quarnel::host::utf8
