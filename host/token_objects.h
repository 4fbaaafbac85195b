// The compiler's token objects as the library sees them during an expansion.
//
// Every value here is a thin stand-in for something the compiler owns: a
// stream handle, a span handle, or the text behind a Symbol. Operations that
// need the compiler go through Bridge::with (bridge.h) as one request each;
// everything else is served locally. This is the surface the token layer
// (tokens/) uses to reach the compiler, with Methods::ts_into_trees_with
// (methods.h), which decodes a stream's trees straight into the forest, and
// Methods::ts_concat_encoded, which sends trees the builder encoded itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/symbol.h"

namespace quarnel::host {

class OwnedBuffer;
using Handle = std::uint32_t;

// A span handle: a plain value, copied freely, never released.
struct Span {
    Handle handle = 0;

    static Span call_site();  // reads the expansion's call_site
    static Span def_site();
    static Span mixed_site();
    std::string debug() const;  // span_debug request

    friend bool operator==(Span, Span) = default;
};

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

struct Group;
struct Punct;
struct Ident;
struct Literal;
using TokenTree = std::variant<Group, Punct, Ident, Literal>;

// Releases a stream handle (methods.h says how).
void drop_stream(Handle stream) noexcept;

// An owned, optional compiler stream handle. No handle = the empty stream,
// which exists only on this side and costs no request.
class TokenStream {
public:
    TokenStream() = default;
    explicit TokenStream(Handle h) : handle_(h) {}
    TokenStream(TokenStream&& o) noexcept : handle_(o.handle_) { o.handle_ = 0; }
    TokenStream& operator=(TokenStream&& o) noexcept;
    TokenStream(const TokenStream&) = delete;
    TokenStream& operator=(const TokenStream&) = delete;
    // ts_drop when a handle is held. Inline: most streams are moved from
    // when they die, and that costs a test.
    ~TokenStream() {
        if (handle_ != 0) drop_stream(handle_);
    }

    bool empty() const { return handle_ == 0; }
    Handle handle() const { return handle_; }
    // Gives the handle up without ts_drop: the caller hands it to the
    // compiler inside a request that takes it over (or in the reply).
    Handle release() {
        Handle h = handle_;
        handle_ = 0;
        return h;
    }

    TokenStream clone() const;           // ts_clone; empty copies to empty
    std::vector<TokenTree> into_trees() &&;  // ts_into_trees; empty: no request
    // The same, appended to `out`.
    void into_trees(std::vector<TokenTree>& out) &&;

    // One ts_concat_trees with this stream as base; nothing when `trees` is empty.
    void append_trees(std::vector<TokenTree>&& trees);
    // Empty streams skipped; one stream into an empty target moves without a
    // request; otherwise one ts_concat_streams.
    void append_streams(std::vector<TokenStream>&& streams);

    static TokenStream from_tree(TokenTree&& tree);  // ts_from_token_tree
    // ts_from_str; on failure returns nullopt and stores the compiler's text.
    static std::optional<TokenStream> from_str(std::string_view src, std::string* lex_error);

private:
    Handle handle_ = 0;
};

struct DelimSpan {
    Span open, close, entire;
};

struct Group {
    Delimiter delimiter = Delimiter::None;
    TokenStream stream;  // owned; empty when the group has no stream
    DelimSpan span;

    // Delimiter + stream, all three spans = call_site.
    static Group make(Delimiter d, TokenStream s);
    void set_span(Span s) { span = {s, s, s}; }
    // A copy of the contents: ts_clone when the group has a stream.
    TokenStream clone_stream() const { return stream.clone(); }
};

struct Punct {
    char ch = 0;
    bool joint = false;
    Span span;

    // Checks ch against the 22 punctuation characters (panics otherwise);
    // span = call_site.
    static Punct make(char ch, bool joint);
};

struct Ident {
    Symbol sym;
    bool is_raw = false;
    Span span;

    // Validates the text: ASCII locally, otherwise
    // symbol_normalize_and_validate_ident. Panics on an invalid identifier.
    static Ident make(std::string_view text, bool is_raw, Span span);
};

struct Literal {
    LitKind kind = LitKind::Integer;
    std::uint8_t n_hashes = 0;  // raw kinds only
    Symbol symbol;
    Symbol suffix;  // invalid Symbol = no suffix
    Span span;

    static Literal string(std::string_view text);  // escaped, Str, call_site
    static Literal i64_unsuffixed(std::int64_t n);  // Integer, call_site
    // literal_from_str; on failure nullopt and the compiler's text.
    static std::optional<Literal> from_str(std::string_view src, std::string* lex_error);
    std::string to_string() const;  // prefix, quotes, marks, suffix
};

// Appends a literal's source form: its kind's prefix, the `#` marks of a raw
// kind, the quotes, the symbol and the suffix.
void append_literal_text(std::string& out, LitKind kind, std::uint8_t hashes, std::string_view symbol,
                         std::string_view suffix);

}  // namespace quarnel::host
