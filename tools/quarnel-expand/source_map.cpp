/*
 * Keeps pieces of text sorted by position, finds the one holding a byte by binary search, and
 * carries clipped pieces from one map into the next.
 */
#include "tools/quarnel-expand/source_map.h"

#include <algorithm>

namespace quarnel::preview {

SourceMap SourceMap::identity(std::uint32_t size) {
    SourceMap m;
    m.add({0, size, {0, size}, true});
    return m;
}

// `at` must not lie before the end of the last piece, or the search order is lost. With `from`
// 15..30 and `at` 0, an exact piece 10..20 of file 110..120 becomes 0..5 of 115..120; a printed
// token keeps its whole file range.
void SourceMap::append(const SourceMap& other, ByteRange from, std::uint32_t at) {
    for (const Piece& p : other.pieces_) {
        std::uint32_t lo = std::max(p.lo, from.lo), hi = std::min(p.hi, from.hi);
        if (lo >= hi) continue;
        Piece q = p;
        if (p.exact) q.file = {p.file.lo + (lo - p.lo), p.file.lo + (hi - p.lo)};
        q.lo = at + (lo - from.lo);
        q.hi = at + (hi - from.lo);
        pieces_.push_back(q);
    }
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
