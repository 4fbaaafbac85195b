#include "tools/quarnel-expand/source_map.h"

#include <algorithm>

namespace quarnel::preview {

SourceMap SourceMap::identity(std::uint32_t size) {
    SourceMap m;
    m.add({0, size, {0, size}, true});
    return m;
}

void SourceMap::append(const SourceMap& other, ByteRange from, std::uint32_t at) {
    if (from.lo >= from.hi) return;
    // Only the pieces that overlap the range: a printer appends one token at
    // a time, so a scan from the first piece would cost the whole map each.
    auto it = std::upper_bound(other.pieces_.begin(), other.pieces_.end(), from.lo,
                               [](std::uint32_t v, const Piece& p) { return v < p.hi; });
    for (; it != other.pieces_.end() && it->lo < from.hi; ++it) {
        const Piece& p = *it;
        std::uint32_t lo = std::max(p.lo, from.lo), hi = std::min(p.hi, from.hi);
        Piece q = p;
        if (p.exact) q.file = {p.file.lo + (lo - p.lo), p.file.lo + (hi - p.lo)};
        q.lo = at + (lo - from.lo);
        q.hi = at + (hi - from.lo);
        add(q);
    }
}

void SourceMap::add(Piece p) {
    // Copied bytes that continue the last piece in both texts extend it, so
    // text copied token by token from round to round keeps one piece.
    if (p.exact && !pieces_.empty()) {
        Piece& last = pieces_.back();
        if (last.exact && last.hi == p.lo && last.file.hi == p.file.lo) {
            last.hi = p.hi;
            last.file.hi = p.file.hi;
            return;
        }
    }
    pieces_.push_back(p);
}

// With pieces 0..5 and 5..8, position 5 maps through the first as an end and through the second as
// a start.
std::uint32_t SourceMap::file_pos(std::uint32_t pos, bool end) const {
    // The piece holding pos (for an end: holding pos - 1).
    std::uint32_t probe = end && pos > 0 ? pos - 1 : pos;
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), probe,
                               [](std::uint32_t v, const Piece& p) { return v < p.lo; });
    if (it != pieces_.begin()) {
        const Piece& p = *(it - 1);
        if (probe < p.hi) {
            if (p.exact) return p.file.lo + (pos - p.lo);
            return end ? p.file.hi : p.file.lo;
        }
    }
    if (it != pieces_.end()) return it->file.lo;
    return pieces_.empty() ? 0 : pieces_.back().file.hi;
}

ByteRange SourceMap::to_file(ByteRange r) const {
    std::uint32_t lo = file_pos(r.lo, false);
    std::uint32_t hi = r.hi > r.lo ? file_pos(r.hi, true) : lo;
    // Text order need not be file order, so hi can come out below lo; the range is then empty at
    // lo.
    return {lo, std::max(lo, hi)};
}

}  // namespace quarnel::preview
