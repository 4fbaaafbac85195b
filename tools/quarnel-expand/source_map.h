// Where the text of a later pass came from. The first pass reads the file
// itself; each expansion's output is printed into the text of the next pass,
// which is lexed and scanned again (an item's second attribute, an annotated
// function inside an annotated body). A SourceMap takes a byte range of such
// a text back to the file, so every error is shown at its place in the file.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/quarnel-expand/source_text.h"

namespace quarnel::preview {

class SourceMap {
public:
    // A stretch of text: copied from the file (`exact`: each byte maps to its
    // own), or one printed token, which maps as a whole to its file range.
    struct Piece {
        std::uint32_t lo, hi;
        ByteRange file;
        bool exact;
    };

    static SourceMap identity(std::uint32_t size);

    // After every piece added before. A copied piece that continues the
    // last one (in this text and in the file) joins it.
    void add(Piece p);
    // The pieces over [from.lo, from.hi) of `other`'s text, placed at `at`:
    // the cost of the pieces copied, and a search.
    void append(const SourceMap& other, ByteRange from, std::uint32_t at);

    // The file range of a range of this text. A position between pieces (a
    // space the printer added) maps to the start of the next piece.
    ByteRange to_file(ByteRange r) const;

private:
    std::uint32_t file_pos(std::uint32_t pos, bool end) const;
    std::vector<Piece> pieces_;  // ascending, disjoint
};

}  // namespace quarnel::preview
