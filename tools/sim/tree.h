// The simulator's own token model: what the compiler keeps behind its stream
// and span handles. Independent of the library's token objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::sim {

using Handle = std::uint32_t;

enum class Delimiter : std::uint8_t { Parenthesis = 0, Brace = 1, Bracket = 2, None = 3 };

enum class LitKind : std::uint8_t {
    Byte = 0,
    Char = 1,
    Integer = 2,
    Float = 3,
    Str = 4,
    StrRaw = 5,
    ByteStr = 6,
    ByteStrRaw = 7,
    CStr = 8,
    CStrRaw = 9,
    ErrWithGuar = 10,
};

inline bool is_raw_kind(LitKind k) {
    return k == LitKind::StrRaw || k == LitKind::ByteStrRaw || k == LitKind::CStrRaw;
}
std::string_view lit_kind_name(LitKind k);
std::string_view delimiter_name(Delimiter d);

struct Tree;
using Trees = std::vector<Tree>;

// One token tree. The fields used depend on `kind`; spans are span handles of
// a SpanTable.
struct Tree {
    enum class Kind : std::uint8_t { Group, Punct, Ident, Literal };
    Kind kind = Kind::Punct;

    // Group
    Delimiter delimiter = Delimiter::None;
    Trees inner;
    Handle open = 0, close = 0, entire = 0;
    // An invisible group the compiler made itself (a declarative macro's
    // fragment). The compiler keeps the grouping of such a group only; one
    // a macro built anew is read as its bare tokens (flatten_rebuilt).
    bool fragment = false;
    // The group's contents are a stream of the input, handed back unchanged
    // after the library had read them through another handle.
    bool input_contents = false;

    // Punct
    char ch = 0;
    bool joint = false;

    // Ident: text without "r#". Literal: the symbol.
    std::string text;
    bool is_raw = false;
    LitKind lit = LitKind::Integer;
    std::uint8_t hashes = 0;
    std::optional<std::string> suffix;

    Handle span = 0;  // Punct, Ident, Literal

    // Copying and destruction walk the nesting with a work list instead of
    // recursion, so trees 100,000 groups deep are handled on any stack.
    Tree() = default;
    Tree(const Tree& other);
    Tree(Tree&&) noexcept = default;
    Tree& operator=(const Tree& other);
    Tree& operator=(Tree&&) noexcept = default;
    ~Tree();

    static Tree group(Delimiter d, Trees inner, Handle open, Handle close, Handle entire);
    static Tree punct(char ch, bool joint, Handle span);
    static Tree ident(std::string text, bool is_raw, Handle span);
    static Tree literal(LitKind kind, std::string symbol, std::optional<std::string> suffix, Handle span,
                        std::uint8_t hashes = 0);
};

// What a span handle stands for: a byte range of the expansion's source text,
// or one of the expansion's three special spans.
struct SpanInfo {
    enum class Kind : std::uint8_t { Bytes, CallSite, DefSite, MixedSite };
    Kind kind = Kind::Bytes;
    std::uint32_t lo = 0, hi = 0;
};

// Span handles of one expansion. Handles are handed out from `next`, never 0.
class SpanTable {
public:
    explicit SpanTable(Handle first = 1) : first_(first == 0 ? 1 : first), next_(first_) {}

    Handle add(SpanInfo info);
    Handle add_bytes(std::uint32_t lo, std::uint32_t hi) { return add({SpanInfo::Kind::Bytes, lo, hi}); }
    const SpanInfo* find(Handle h) const;
    Handle next() const { return next_; }

    // "call_site", "def_site", "mixed_site", "lo..hi", or "?<handle>" for an unknown one.
    std::string render(Handle h) const;

private:
    Handle first_;
    Handle next_;
    std::vector<SpanInfo> infos_;  // handle h is infos_[h - first_]
};

// The trees as the compiler reads a macro's output: every invisible group
// that is not a fragment of its own making (Tree::fragment) is replaced by
// its contents. A fragment keeps its grouping only by coming back inside a
// stream handle the compiler made, unchanged.
void flatten_rebuilt(Trees& trees);

// The literal's source form: prefix, quotes and marks by kind, symbol, suffix.
std::string literal_text(const Tree& lit);

}  // namespace quarnel::sim
