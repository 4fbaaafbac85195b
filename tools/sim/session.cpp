/*
 * Plays the compiler's side of the procedural macro bridge: it answers encoded requests about
 * token streams, spans, literals and identifiers, and records what the library did wrong. A
 * request enters through the closure and reaches dispatch, which has serve decode the arguments,
 * act on the stream table and write the reply, then possibly damages that reply with a configured
 * fault and returns it in a buffer. Streams are handles onto shared trees, so clones and group
 * contents are views and not copies. Many requests consume the handles they are given, and using
 * one again yields a failure reply and an entry in `errors`.
 */
#include "tools/sim/session.h"

#include <algorithm>

#include "tools/sim/buffers.h"
#include "tools/sim/lexer.h"
#include "tools/sim/unicode.h"

namespace quarnel::sim {
namespace {

// The failure text that dispatch sends back for every UseAfterFree.
constexpr std::string_view kUseAfterFree = "use-after-free in `proc_macro` handle";
// The 22 characters accepted as punctuation. The message in decode_tree states that number, so the
// two must change together.
constexpr std::string_view kPunct = "!#$%&'*+,-./:;<=>?@^|~";

// The C entry point stored in the closure. `env` must be the Session that made the closure, as the
// cast cannot check it.
extern "C" abi::Buffer session_dispatch(void* env, abi::Buffer request) {
    return static_cast<Session*>(env)->dispatch(request);
}

std::string trees_word(std::size_t n) { return std::to_string(n) + (n == 1 ? " tree" : " trees"); }

}  // namespace

// Names used for the request log. serve looks the name up before it knows whether it can handle
// the tag, so an unknown tag must give an empty name and not an error.
std::string_view method_name(std::uint8_t tag) {
    switch (tag) {
        case 3: return "literal_from_str";
        case 5: return "ts_drop";
        case 6: return "ts_clone";
        case 9: return "ts_from_str";
        case 10: return "ts_to_string";
        case 11: return "ts_from_token_tree";
        case 12: return "ts_concat_trees";
        case 13: return "ts_concat_streams";
        case 14: return "ts_into_trees";
        case 15: return "span_debug";
        case 31: return "symbol_normalize_and_validate_ident";
        default: return "";
    }
}

Session::Session(std::uint64_t id, const Options& options, Handle& next_stream, Handle first_span)
    : id_(id), options_(options), next_stream_(next_stream), spans_(first_span) {}

Handle Session::new_stream(Trees trees) {
    auto owner = std::make_shared<Trees>(std::move(trees));
    // Read before the move below empties `owner`. A view equal to the owner's own pointer marks a
    // stream of whole trees, which take tests for.
    const Trees* view = owner.get();
    return new_view(Stream{std::move(owner), nullptr}, view);
}

// Registers a handle without copying trees. `trees` may point deep into what `of` owns, such as
// the contents of a group; sharing the owner keeps that memory alive for as long as the handle
// exists.
Handle Session::new_view(const Stream& of, const Trees* trees) {
    Handle h = next_stream_++;
    // When the counter wraps round, 0 is skipped: serve uses it to mean that a request has no base
    // stream.
    if (h == 0) h = next_stream_++;
    streams_.emplace(h, Stream{of.owner, trees});
    return h;
}

// Ends the life of a handle, with its trees moved or copied to `out`, or discarded when `out` is
// null. An unknown handle gives false and leaves `out` untouched.
bool Session::take(Handle h, Trees* out) {
    auto it = streams_.find(h);
    if (it == streams_.end()) return false;
    if (out) {
        Stream& s = it->second;
        // Moving is allowed only when the handle covers the whole allocation and nobody else
        // shares it. A clone, a view of a group inside it or an entry in `read_` raises the count,
        // and those must still find the trees intact, so they force a copy.
        if (s.trees == s.owner.get() && s.owner.use_count() == 1) {
            *out = std::move(*s.owner);
        } else {
            *out = *s.trees;
        }
    }
    // Comes last because `s` refers into this entry, and erasing it may free the trees.
    streams_.erase(it);
    return true;
}

// Holds a bare pointer to this session, which must neither move nor be destroyed while the library
// can still call.
abi::Closure Session::closure() { return abi::Closure{session_dispatch, this}; }

Trees Session::take_or_throw(Handle h, const char* what) {
    Trees t;
    if (!take(h, &t)) throw UseAfterFree{std::string(what) + ": stream handle " + std::to_string(h)};
    return t;
}

// Checks a span handle without consuming it, so the library may send the same span any number of
// times.
Handle Session::decode_span(Reader& r, const char* what) {
    Handle h = r.handle(what);
    if (!spans_.find(h)) throw UseAfterFree{std::string(what) + ": span handle " + std::to_string(h)};
    return h;
}

// Reads one tree in the layout that encode_trees writes. A group's contents arrive as a stream
// handle, so there is no recursion. Unknown kind bytes throw BadRequest, while odd but readable
// punctuation or identifiers are put on record and the tree is still built.
Tree Session::decode_tree(Reader& r) {
    std::uint8_t kind = r.u8("tree kind");
    switch (kind) {
        case 0: {
            std::uint8_t d = r.u8("delimiter");
            // Has to precede the cast to Delimiter further down, which would accept any number.
            if (d > 3) throw BadRequest("delimiter byte " + std::to_string(d));
            // Taken over as soon as it is read, as the compiler does: a request
            // that fails further on has still consumed it.
            Trees inner;
            bool read_before = false;
            if (r.present("group stream")) {
                Handle h = r.handle("group stream");
                auto it = streams_.find(h);
                // Must be worked out before take_or_throw removes the entry. ts_into_trees
                // consumes the handle it reads, so a live handle on contents already read is
                // another view of them, such as one from ts_clone. Empty contents never count as
                // read.
                read_before = it != streams_.end() && !it->second.trees->empty() && read_.count(it->second.trees) != 0;
                inner = take_or_throw(h, "group stream");
            }
            Handle open = decode_span(r, "group open span");
            Handle close = decode_span(r, "group close span");
            Handle entire = decode_span(r, "group span");
            Tree g = Tree::group(static_cast<Delimiter>(d), std::move(inner), open, close, entire);
            g.input_contents = read_before;
            return g;
        }
        case 1: {
            char ch = static_cast<char>(r.u8("punct char"));
            bool joint = r.boolean("punct spacing");
            Handle sp = decode_span(r, "punct span");
            if (ch == 0 || kPunct.find(ch) == std::string_view::npos)
                errors.push_back("library sent the punctuation character " + std::to_string(int(ch)) +
                                 ", which is not one of the 22");
            return Tree::punct(ch, joint, sp);
        }
        case 2: {
            std::string text = r.text("ident");
            bool raw = r.boolean("ident is_raw");
            Handle sp = decode_span(r, "ident span");
            // In rust-analyzer mode any text is accepted as an identifier.
            if (!options_.rust_analyzer) {
                bool ok = text == "$crate" || unicode::is_identifier(text);
                // `$crate` is no regular identifier but is let through. The raw test then refuses
                // the words that Rust does not allow after `r#`, so `self` passes and `r#self` is
                // reported.
                if (raw && (text == "_" || text == "self" || text == "Self" || text == "super" ||
                            text == "crate" || text == "$crate"))
                    ok = false;
                if (!ok) errors.push_back("library sent the invalid identifier `" + text + "`");
            }
            return Tree::ident(std::move(text), raw, sp);
        }
        case 3: {
            std::uint8_t k = r.u8("literal kind");
            // Guards the cast on the lines below; kinds run from 0 to 10.
            if (k > 10) throw BadRequest("literal kind byte " + std::to_string(k));
            std::uint8_t hashes = 0;
            // The count of `#` marks is on the wire for raw kinds alone, so the kind has to be
            // known before the next byte can be interpreted.
            if (is_raw_kind(static_cast<LitKind>(k))) hashes = r.u8("raw string marks");
            std::string symbol = r.text("literal symbol");
            std::optional<std::string> suffix;
            if (r.present("literal suffix")) suffix = r.text("literal suffix");
            Handle sp = decode_span(r, "literal span");
            return Tree::literal(static_cast<LitKind>(k), std::move(symbol), std::move(suffix), sp, hashes);
        }
        default: throw BadRequest("tree kind byte " + std::to_string(kind));
    }
}

// Writes the fields in the order decode_tree reads them, without the tree kind byte: encode_trees
// puts that in front, while a literal_from_str reply has none.
void Session::encode_literal_fields(Writer& w, const Tree& lit) {
    w.u8(static_cast<std::uint8_t>(lit.lit), Mark::LitKind);
    if (is_raw_kind(lit.lit)) w.raw(lit.hashes);
    w.text(lit.text);
    if (lit.suffix) {
        w.some();
        w.text(*lit.suffix);
    } else {
        w.none();
    }
    w.span(lit.span);
}

// Writes the number of trees, then each tree. Contents of groups are not written out but handed
// over as new stream handles, which the library reads with further requests.
void Session::encode_trees(Writer& w, const Stream& stream) {
    const Trees& trees = *stream.trees;
    w.u64(trees.size());
    for (const Tree& t : trees) {
        switch (t.kind) {
            case Tree::Kind::Group:
                w.u8(0, Mark::TreeKind);
                w.u8(static_cast<std::uint8_t>(t.delimiter), Mark::Delimiter);
                // The two modes differ for `()`: rust-analyzer mode sends no stream, the other
                // sends a handle to an empty one.
                if (options_.rust_analyzer && t.inner.empty()) {
                    w.none();
                } else {
                    w.some();
                    w.stream(new_view(stream, &t.inner));
                }
                w.span(t.open);
                w.span(t.close);
                // In rust-analyzer mode the close span also stands in for the span of the entire
                // group.
                w.span(options_.rust_analyzer ? t.close : t.entire);
                break;
            case Tree::Kind::Punct:
                w.u8(1, Mark::TreeKind);
                w.raw(static_cast<std::uint8_t>(t.ch));
                w.boolean(t.joint);
                w.span(t.span);
                break;
            case Tree::Kind::Ident:
                w.u8(2, Mark::TreeKind);
                w.text(t.text);
                w.boolean(t.is_raw);
                w.span(t.span);
                break;
            case Tree::Kind::Literal:
                w.u8(3, Mark::TreeKind);
                encode_literal_fields(w, t);
                break;
        }
    }
}

// A byte span 10..14 gives `#0 bytes(10..14)`. `h` must be in the table, because the entry is used
// without a test; serve passes a handle that decode_span has checked.
std::string Session::span_debug(Handle h) const {
    if (options_.rust_analyzer) return std::to_string(h);
    const SpanInfo* s = spans_.find(h);
    const SpanInfo* cs = spans_.find(call_site);
    int ctx = 0;
    std::uint32_t lo = s->lo, hi = s->hi;
    switch (s->kind) {
        case SpanInfo::Kind::Bytes: break;
        case SpanInfo::Kind::DefSite: ctx = 2; break;
        case SpanInfo::Kind::CallSite: ctx = 3; break;
        case SpanInfo::Kind::MixedSite: ctx = 4; break;
    }
    // The three site kinds take the range of `call_site`, so for them the number after `#` is what
    // tells them apart.
    if (s->kind != SpanInfo::Kind::Bytes && cs) {
        lo = cs->lo;
        hi = cs->hi;
    }
    return std::string("#").append(std::to_string(ctx)) + " bytes(" + std::to_string(lo) + ".." + std::to_string(hi) + ")";
}

// Replies with a literal if `s` is exactly one literal, optionally negated, with nothing around
// it. A refusal is a normal reply holding Result 1 and a message, not a failed request.
void Session::literal_from_str(const std::string& s, Writer& w) {
    auto refuse = [&](std::string_view why) {
        w.u8(1, Mark::Result);
        w.text(why);
    };
    bool minus = !s.empty() && s[0] == '-';
    // The lexer makes `-1` two tokens, so the sign is set aside here and put back after lexing.
    std::string_view rest = std::string_view(s).substr(minus ? 1 : 0);
    if (minus && (rest.empty() || unicode::is_whitespace(static_cast<unsigned char>(rest[0])) ||
                  rest.starts_with("//") || rest.starts_with("/*"))) {
        refuse(rest.empty() ? "not a literal" : "comment or whitespace after minus");
        return;
    }
    // A table of its own keeps these trial spans out of the session's table. No override span is
    // given, because the real byte range is needed below.
    SpanTable scratch;
    LexResult lexed = lex(rest, scratch, LexOptions::text());
    if (!lexed.ok) {
        refuse(lexed.error);
        return;
    }
    if (lexed.trees.size() != 1 || lexed.trees[0].kind != Tree::Kind::Literal) {
        refuse("not a literal");
        return;
    }
    Tree lit = std::move(lexed.trees[0]);
    const SpanInfo* range = scratch.find(lit.span);
    // Whitespace and plain comments leave no token, but they show in the range: `1 ` is one
    // literal at 0..1 in a text of two bytes, so it is refused.
    if (range->lo != 0 || range->hi != rest.size()) {
        refuse("comment or whitespace around literal");
        return;
    }
    if (minus) {
        if (lit.lit != LitKind::Integer && lit.lit != LitKind::Float) {
            refuse("only numeric literals can be negated");
            return;
        }
        // For `-1u8` rust-analyzer mode gives the symbol `-` with suffix `1u8`, the other mode the
        // symbol `-1` with suffix `u8`. The suffix must be built first, since it is made from the
        // text replaced on the next line.
        if (options_.rust_analyzer) {
            lit.suffix = literal_text(lit);
            lit.text = "-";
        } else {
            lit.text = "-" + lit.text;
        }
    }
    // The old handle belongs to `scratch` and means nothing outside this method.
    lit.span = call_site;
    w.u8(0, Mark::Result);
    encode_literal_fields(w, lit);
}

// Handles one request. `*call` is filled in as soon as the arguments allow, so the log can
// describe a request that fails later. Problems with handles or encoding are thrown, and dispatch
// turns them into failure replies, dropping whatever was written to `w`.
void Session::serve(std::uint8_t tag, Reader& r, Writer& w, std::string* call) {
    std::string name(method_name(tag));
    auto status_ok = [&] { w.u8(0, Mark::Status); };
    switch (static_cast<Method>(tag)) {
        case Method::literal_from_str: {
            std::string s = r.text("literal_from_str text");
            *call = name + "(\"" + unicode::escape_debug(s) + "\")";
            status_ok();
            literal_from_str(s, w);
            return;
        }
        case Method::ts_drop: {
            Handle h = r.handle("ts_drop handle");
            *call = name + "(#" + std::to_string(h) + ")";
            // The null argument discards the trees without copying them.
            if (!take(h, nullptr)) throw UseAfterFree{"ts_drop: stream handle " + std::to_string(h)};
            status_ok();
            return;
        }
        case Method::ts_clone: {
            Handle h = r.handle("ts_clone handle");
            *call = name + "(#" + std::to_string(h) + ")";
            auto it = streams_.find(h);
            if (it == streams_.end()) throw UseAfterFree{"ts_clone: stream handle " + std::to_string(h)};
            // Copies the shared owner and the view, not the trees, so that new_view does not
            // depend on the map entry while it inserts another. Old and new handle then show the
            // same trees.
            Stream copy = it->second;
            status_ok();
            w.stream(new_view(copy, copy.trees));
            return;
        }
        case Method::ts_from_str: {
            std::string s = r.text("ts_from_str text");
            *call = name + "(\"" + unicode::escape_debug(s) + "\")";
            // Every token gets the call site as its span. Text that does not lex is still an
            // answered request: Status 0, then Result 1 with the message.
            LexResult lexed = lex(s, spans_, LexOptions::text(call_site));
            status_ok();
            if (lexed.ok) {
                w.u8(0, Mark::Result);
                w.stream(new_stream(std::move(lexed.trees)));
            } else {
                w.u8(1, Mark::Result);
                w.text(lexed.error);
            }
            return;
        }
        case Method::ts_to_string: {
            Handle h = r.handle("ts_to_string handle");
            *call = name + "(#" + std::to_string(h) + ")";
            auto it = streams_.find(h);
            if (it == streams_.end()) throw UseAfterFree{"ts_to_string: stream handle " + std::to_string(h)};
            status_ok();
            // Only reads the stream; unlike ts_into_trees, this leaves the handle usable.
            w.text(print_stream(*it->second.trees, options_.rust_analyzer));
            return;
        }
        case Method::ts_from_token_tree: {
            *call = name + "(1 tree)";
            Trees trees;
            trees.push_back(decode_tree(r));
            status_ok();
            w.stream(new_stream(std::move(trees)));
            return;
        }
        case Method::ts_concat_trees: {
            Handle base = 0;
            if (r.present("ts_concat_trees base")) base = r.handle("ts_concat_trees base");
            *call = name + "(base " + (base ? "#" + std::to_string(base) : std::string("none")) + ", ...)";
            Trees out;
            // The base is consumed before the rest is decoded, so it is gone even if a later tree
            // turns out to be malformed.
            if (base) out = take_or_throw(base, "ts_concat_trees base");
            std::uint64_t n = r.u64("ts_concat_trees count");
            // A tree takes at least its kind byte, so a count above the bytes left cannot be
            // right: 11 trees do not fit in 10 bytes.
            if (n > r.remaining()) throw BadRequest("ts_concat_trees count " + std::to_string(n) + " too large");
            *call = name + "(base " + (base ? "#" + std::to_string(base) : std::string("none")) + ", " +
                    trees_word(n) + ")";
            for (std::uint64_t i = 0; i < n; ++i) out.push_back(decode_tree(r));
            status_ok();
            w.stream(new_stream(std::move(out)));
            return;
        }
        case Method::ts_concat_streams: {
            Handle base = 0;
            if (r.present("ts_concat_streams base")) base = r.handle("ts_concat_streams base");
            *call = name + "(base " + (base ? "#" + std::to_string(base) : std::string("none")) + ", ...)";
            Trees out;
            if (base) out = take_or_throw(base, "ts_concat_streams base");
            std::uint64_t n = r.u64("ts_concat_streams count");
            // A stream handle takes four bytes, so 10 remaining bytes allow a count of 2 at most.
            if (n > r.remaining() / 4) throw BadRequest("ts_concat_streams count " + std::to_string(n) + " too large");
            *call = name + "(base " + (base ? "#" + std::to_string(base) : std::string("none")) + ", " +
                    std::to_string(n) + (n == 1 ? " stream)" : " streams)");
            for (std::uint64_t i = 0; i < n; ++i) {
                // Taking each handle as it is read means that one listed twice, or equal to the
                // base, fails at its second use.
                Trees t = take_or_throw(r.handle("ts_concat_streams stream"), "ts_concat_streams stream");
                for (Tree& x : t) out.push_back(std::move(x));
            }
            status_ok();
            w.stream(new_stream(std::move(out)));
            return;
        }
        case Method::ts_into_trees: {
            Handle h = r.handle("ts_into_trees handle");
            *call = name + "(#" + std::to_string(h) + ")";
            auto it = streams_.find(h);
            if (it == streams_.end()) throw UseAfterFree{"ts_into_trees: stream handle " + std::to_string(h)};
            // Not done through take, which could move or copy the trees: encode_trees hands out
            // views into them, so they must stay where they are.
            Stream t = std::move(it->second);
            streams_.erase(it);
            // Lets decode_tree recognise contents the library has seen. The entry also holds the
            // owner, so the address cannot be reused by other trees and mistaken for these.
            read_.emplace(t.trees, t.owner);
            status_ok();
            encode_trees(w, t);
            return;
        }
        case Method::span_debug: {
            Handle h = decode_span(r, "span_debug span");
            *call = name + "(" + spans_.render(h) + ")";
            status_ok();
            w.text(span_debug(h));
            return;
        }
        case Method::symbol_normalize_and_validate_ident: {
            std::string s = r.text("identifier text");
            *call = name + "(\"" + unicode::escape_debug(s) + "\")";
            status_ok();
            if (options_.rust_analyzer) {
                w.u8(0, Mark::Result);
                w.text(s);
                return;
            }
            // Composed before the test, and the composed form is what goes back: `e` followed by a
            // combining acute accent returns as the single letter `é`. A refusal carries no
            // message.
            std::string n = unicode::nfc(s);
            if (unicode::is_identifier(n)) {
                w.u8(0, Mark::Result);
                w.text(n);
            } else {
                w.u8(1, Mark::Result);
            }
            return;
        }
    }
    *call = "tag " + std::to_string(tag);
    throw BadRequest("request with tag " + std::to_string(tag) + ", which the library never sends");
}

// Finds the first configured fault meant for the current request. Counting starts at 1: a fault
// with tag 10 and request 2 hits the second ts_to_string, one without a tag hits the second
// request of any kind.
const Fault* Session::fault_for(std::uint8_t tag) const {
    for (const Fault& f : options_.faults) {
        std::uint32_t n = f.tag ? (*f.tag == tag ? per_tag_[tag] : 0) : request_no_;
        if (n == f.request && (!f.tag || *f.tag == tag)) return &f;
    }
    return nullptr;
}

// Damages a finished reply, using the places the writer noted for each marked field. Returns false
// with the reply unchanged when it has no field or length that suits the fault.
bool Session::inject(const Fault& f, Writer& w, std::string* note) {
    auto& bytes = w.bytes();
    auto first = [&](Mark m, bool nonempty) -> const Writer::Place* {
        for (const auto& p : w.places())
            if (p.mark == m && (!nonempty || p.len > 0)) return &p;
        return nullptr;
    };
    // Stream handles at or after `cut` never reach the library.
    auto lose_from = [&](std::size_t cut, bool whole) {
        // For a cut, a handle counts as lost when any byte of it is missing: with 7 bytes kept,
        // one at 4..8 goes. For a changed byte, handles that start before it have already been
        // read and stay valid.
        for (const auto& p : w.places())
            if (p.mark == Mark::StreamHandle && (whole ? p.pos + p.len > cut : p.pos >= cut)) forget(p.handle);
    };
    switch (f.kind) {
        case Fault::Kind::FailText:
        case Fault::Kind::FailNoText: {
            // The whole reply is replaced, so none of its handles arrive.
            lose_from(0, false);
            Writer fw;
            fw.u8(1, Mark::Status);
            if (f.kind == Fault::Kind::FailText) {
                fw.some();
                fw.text(f.text);
                *note = "failure \"" + f.text + "\"";
            } else {
                fw.none();
                *note = "failure without text";
            }
            bytes = fw.bytes();
            return true;
        }
        case Fault::Kind::BadByte: {
            const Writer::Place* p = first(f.mark, false);
            if (!p) return false;
            bytes[p->pos] = f.value;
            lose_from(p->pos, false);
            *note = "byte " + std::to_string(p->pos) + " set to " + std::to_string(f.value);
            return true;
        }
        case Fault::Kind::ZeroHandle: {
            const Writer::Place* p = first(f.mark, false);
            // Zeroing writes four bytes, the width of a handle; any other kind of field is
            // refused.
            if (!p || (f.mark != Mark::StreamHandle && f.mark != Mark::SpanHandle)) return false;
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(p->pos),
                      bytes.begin() + static_cast<std::ptrdiff_t>(p->pos + 4), 0);
            lose_from(p->pos, false);
            *note = "handle at byte " + std::to_string(p->pos) + " set to 0";
            return true;
        }
        case Fault::Kind::Truncate: {
            // Without a given length the last byte is cut. A length that would not shorten the
            // reply does not fit, which includes any cut of an empty one.
            std::size_t keep = f.keep.value_or(bytes.empty() ? 0 : bytes.size() - 1);
            if (keep >= bytes.size()) return false;
            bytes.resize(keep);
            lose_from(keep, true);
            *note = "cut to " + std::to_string(keep) + " bytes";
            return true;
        }
        case Fault::Kind::BadUtf8: {
            const Writer::Place* p = first(Mark::Text, true);
            if (!p) return false;
            // 0xFF occurs nowhere in valid UTF-8, so one byte spoils the text while its length
            // stays right.
            bytes[p->pos] = 0xFF;
            lose_from(p->pos, false);
            *note = "invalid UTF-8 at byte " + std::to_string(p->pos);
            return true;
        }
    }
    return false;
}

// Takes over the request buffer and returns a reply for every path below. The numbering and the
// per-tag counts are raised before serving, because fault_for compares against them for the
// current request.
abi::Buffer Session::dispatch(abi::Buffer b) {
    ++request_no_;
    Request req{request_no_, 0, "", false};
    if (!buffers::check_incoming(b, id_, "request buffer")) {
        // The buffer cannot be trusted (its misuse is on record): answer in a new one.
        errors.push_back("request " + std::to_string(request_no_) + " came in a buffer the simulator cannot use");
        Writer fw;
        fw.u8(1, Mark::Status);
        fw.some();
        fw.text("simulator: unusable request buffer");
        req.call = "(unusable buffer)";
        req.failed = true;
        log.push_back(req);
        return buffers::make_from(id_, fw.bytes().data(), fw.bytes().size(), fw.bytes().size());
    }
    // Reads straight from the request's memory, while the reply grows in `w`. The buffer must
    // therefore not be reused before serve is done.
    Reader r(b.data, b.len);
    Writer w;
    try {
        std::uint8_t tag = r.u8("method tag");
        req.tag = tag;
        if (tag < counts.size()) ++counts[tag];
        ++per_tag_[tag];
        serve(tag, r, w, &req.call);
        // Bytes left over are put on record, but the reply still goes out as a success.
        if (r.remaining() != 0)
            errors.push_back("request " + std::to_string(request_no_) + " (" + req.call + ") has " +
                             std::to_string(r.remaining()) + " trailing bytes");
    } catch (const UseAfterFree& u) {
        errors.push_back("request " + std::to_string(request_no_) + ": use of a consumed, dropped or unknown " +
                         "handle (" + u.what + ")");
        // Must run before `w` is replaced, since the list of handles is kept in it. The library
        // will never see these handles and could not drop them.
        for (const auto& p : w.places())
            if (p.mark == Mark::StreamHandle) forget(p.handle);
        w = Writer();
        w.u8(1, Mark::Status);
        w.some();
        w.text(kUseAfterFree);
        req.failed = true;
    } catch (const BadRequest& e) {
        errors.push_back("request " + std::to_string(request_no_) + " is malformed: " + e.what());
        for (const auto& p : w.places())
            if (p.mark == Mark::StreamHandle) forget(p.handle);
        w = Writer();
        w.u8(1, Mark::Status);
        w.some();
        w.text(std::string("simulator: malformed request: ") + e.what());
        req.failed = true;
    }
    // Still empty when decoding failed before serve could describe the request.
    if (req.call.empty()) req.call = "(malformed)";

    // A request that failed by itself keeps its own reply, and the fault meant for it is passed
    // over without an entry.
    if (!req.failed) {
        if (const Fault* f = fault_for(req.tag)) {
            std::string note;
            if (inject(*f, w, &note)) {
                req.call += " -> injected " + note;
                req.failed = true;
            } else {
                errors.push_back("fault for request " + std::to_string(request_no_) + " (" + req.call +
                                 ") does not fit its reply");
            }
        }
    }
    // Logged after the fault, so that the entry shows what was injected.
    log.push_back(req);

    const auto& bytes = w.bytes();
    if (options_.fresh_reply_buffers) {
        // The request buffer is released through its own drop function, as it is not the one being
        // returned.
        b.drop(b);
        return buffers::make_from(id_, bytes.data(), bytes.size(), bytes.size());
    }
    // Reuses the request's buffer: with the length at 0 the reply replaces the request instead of
    // following it.
    b.len = 0;
    buffers::append(b, bytes.data(), bytes.size());
    return b;
}

}  // namespace quarnel::sim
