// Library-side token trees, stored flat.
//
// A Forest is one vector of nodes. The children of a group are contiguous and
// followed by an End sentinel that names the group; the root (node 0) is an
// invisible group whose End is the end of the whole stream. Nothing here
// recurses: building, walking and destroying a forest are loops, so a tree of
// any depth costs only heap.
//
// Groups that come from the compiler are read lazily: a group's node holds an
// entry of the StreamPool until the parser first looks inside, and only then
// is its stream turned into children (one ts_into_trees request). A group the
// parser never opens (a macro's arguments, an attribute's list) keeps its
// handle and goes back to the compiler unread.
//
// A forest that keeps its inputs (the item's) reads each delimited group
// through a clone of its stream, and decides there which groups may go back
// with their input contents (input_of, which gives the rule). Any other
// group releases its stream once read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/buffer.h"
#include "host/check.h"
#include "host/interner.h"
#include "host/symbol.h"
#include "host/token_objects.h"
#include "tokens/keyword.h"

namespace quarnel::tokens {

using host::Delimiter;
using host::LitKind;
using host::Span;
using host::Symbol;

inline constexpr std::uint32_t kNoIndex = UINT32_MAX;

// A node or entry count as an index. Indices are 32 bits and kNoIndex is
// reserved: a forest that would outgrow them fails as an allocation does
// (the panic "capacity overflow"), never by wrapping around.
[[noreturn]] void index_overflow();
inline std::uint32_t to_index(std::size_t n) {
    if (n >= kNoIndex) [[unlikely]]
        index_overflow();
    return static_cast<std::uint32_t>(n);
}

enum class Kind : std::uint8_t { Group, Punct, Ident, Literal, End };

// One token, group or End. The flags are bits, and the fields that only a
// leaf or only a group uses share their room: a forest holds one node per
// token of the input, so the size of a node is the size of the forest.
struct Node {
    // Spelled out: a member of the shared fields has a constructor of its
    // own, which leaves the implicit one deleted; the initialisers below
    // (sym, suffix, first for the shared room) are what it runs.
    Node() {}

    Kind kind = Kind::End;
    Delimiter delim = Delimiter::None;  // Group
    bool loaded : 1 = false;            // Group: children are in the forest
    bool verbatim : 1 = false;          // Group: contents held uninterpreted (printed as they came)
    bool joint : 1 = false;             // Punct: spacing as it came
    bool out_joint : 1 = false;         // Punct: spacing when printed, set by the parser per operator
    bool split_float : 1 = false;       // Literal: a float read as two tuple members (`x.0.1`)
    bool neg_literal : 1 = false;       // Punct '-': printed with the next literal as one literal
                                        // whose kind, symbol and suffix are held below
    bool raw : 1 = false;               // Ident
    bool fragment : 1 = false;          // End: the group's kept input holds a fragment directly
    char ch = 0;                        // Punct
    Keyword kw = Keyword::None;         // Ident (None when raw); None on every other kind
    LitKind lit = LitKind::Integer;     // Literal (and a neg_literal '-')
    std::uint8_t hashes = 0;            // Literal, raw kinds
    Span span;                          // the token; a group's entire span
    std::uint32_t parent = kNoIndex;    // enclosing group (End: the group it closes)
    union {
        Symbol sym = Symbol();          // Ident text, Literal symbol
        Span open;                      // Group
    };
    union {
        Symbol suffix = Symbol();       // Literal
        Span close;                     // Group
    };
    union {
        std::uint32_t first = kNoIndex;  // Group, loaded: first child (its End when empty)
        std::uint32_t stream;            // Group, not loaded: StreamPool entry (kNoIndex: no stream);
                                         // End: the group's input stream, if kept (kNoIndex: none)
    };
    std::uint32_t end = kNoIndex;       // Group, loaded: its End sentinel

    // A leaf as a new token: the same kind, text and span, spacing `joint`
    // (as sent and as printed), without indices or parser marks.
    Node leaf_copy(bool joint_out) const {
        Node n;
        n.kind = kind;
        n.ch = ch;
        n.joint = joint_out;
        n.out_joint = joint_out;
        n.raw = raw;
        n.kw = kw;
        n.lit = lit;
        n.hashes = hashes;
        n.sym = sym;
        n.suffix = suffix;
        n.span = span;
        return n;
    }

    bool is_group(Delimiter d) const { return kind == Kind::Group && delim == d; }
    bool is_punct(char c) const { return kind == Kind::Punct && ch == c; }
    // Only an identifier has a keyword, so for a keyword the field alone
    // tells (one compare where the keyword is a constant).
    bool is_keyword(Keyword k) const {
        QUARNEL_DCHECK(kind == Kind::Ident || kw == Keyword::None);
        return kw == k && (k != Keyword::None || kind == Kind::Ident);
    }
};
static_assert(sizeof(Node) == 32, "a node grew: every token of the input pays for it");

// Owner of every compiler stream handle the library holds during one
// expansion. Forests refer to entries by index; a printed copy of an unread
// group shares its entry.
class StreamPool {
public:
    StreamPool();
    std::uint32_t add(host::TokenStream&& s);
    // Moves the stream out; the entry is left empty.
    host::TokenStream take(std::uint32_t entry);
    // A copy (ts_clone); the entry keeps its handle.
    host::TokenStream clone(std::uint32_t entry) const;
    // Another forest refers to the entry too; reading it then copies.
    void share(std::uint32_t entry) { entries_[entry].shares++; }
    bool shared(std::uint32_t entry) const { return entries_[entry].shares != 0; }
    std::uint32_t size() const { return to_index(entries_.size()); }
    // The entry's stream, left in place (to print it).
    const host::TokenStream& peek(std::uint32_t entry) const { return entries_[entry].stream; }

private:
    struct Entry {
        host::TokenStream stream;
        std::uint32_t shares = 0;  // uses beyond the first
    };
    std::vector<Entry> entries_;
};

// A position: the node the parser stands on, and the delimited group whose
// contents it is reading (0 for the whole stream). Invariant: never at the
// End of an invisible group (advance steps out of those).
struct Cursor {
    std::uint32_t pos = 1;
    std::uint32_t scope = 0;
    friend bool operator==(Cursor, Cursor) = default;
};

class Forest {
public:
    // A forest over a compiler stream: the root's contents are read on first use.
    Forest(StreamPool& pool, host::TokenStream&& stream);
    // An empty forest for the builder.
    explicit Forest(StreamPool& pool);

    Forest(const Forest&) = delete;
    Forest& operator=(const Forest&) = delete;

    const Node& operator[](std::uint32_t i) const { return nodes_[i]; }
    Node& at(std::uint32_t i) { return nodes_[i]; }
    std::uint32_t size() const { return to_index(nodes_.size()); }
    StreamPool& pool() const { return *pool_; }
    // The pool entry a group still holds: an unread group's own, kNoIndex
    // for any other.
    std::uint32_t stream_of(std::uint32_t group) const {
        const Node& g = nodes_[group];
        return g.loaded ? kNoIndex : g.stream;
    }
    // A loaded group's input stream, kept so that the group can go back
    // with it unchanged. Kept for two kinds of group only:
    // - one with a macro fragment (an invisible group) directly inside
    //   (`fragment`): the compiler keeps a fragment's grouping (`$e * 3`
    //   with `$e = 1 + 2`) only when it comes back inside a stream the
    //   compiler made, so the group goes back with it;
    // - one that holds leaves only: it goes back with it where printing
    //   would give the same tokens (the printer tells), and the compiler
    //   then has nothing to build.
    // A group that holds other groups prints them with new spans, so its
    // input could never stand in for its print. `entry` is kNoIndex when
    // nothing is kept (a built group, or one of those).
    struct Input {
        std::uint32_t entry = kNoIndex;
        bool fragment = false;
    };
    Input input_of(std::uint32_t group) const {
        const Node& g = nodes_[group];
        if (!g.loaded) return Input{};
        const Node& e = nodes_[g.end];
        return Input{e.stream, e.fragment};
    }
    // What a loaded group holds directly: a macro fragment (an invisible
    // group) among its children, else other groups, else leaves only.
    enum class Holds { Leaves, Groups, Fragment };
    Holds holds(std::uint32_t group) const;

    // Makes a group's children present (one request for a compiler group;
    // in a forest that keeps its inputs, a ts_clone before it, and a
    // ts_drop after it for a group that cannot go back with its input).
    void load(std::uint32_t group);
    // Delimited groups are read through clones, so that their input streams
    // can go back (input_of).
    void keep_inputs() { keep_inputs_ = true; }

    // A cursor at the start of the whole stream.
    Cursor start();
    // A cursor at the start of a delimited group's contents (loads it).
    Cursor enter(std::uint32_t group);

    // The node a token test sees at `c`: invisible groups are looked through
    // (and read when needed); at the end of the scope, the scope's End.
    // Inline for the usual answer: the cursor stands on a token.
    std::uint32_t resolve(Cursor c) {
        if (resolves_to_itself(c)) return c.pos;
        return resolve_further(c);
    }
    // resolve(c) is c.pos, known without reading anything: a token, a
    // delimited group, or the scope's End.
    bool resolves_to_itself(Cursor c) const {
        const Node& n = nodes_[c.pos];
        if (n.kind == Kind::End) return n.parent == c.scope;
        return !(n.kind == Kind::Group && n.delim == Delimiter::None);
    }
    // resolve() where resolves_to_itself() said no.
    std::uint32_t resolve_further(Cursor c);
    bool at_end(Cursor c) { return nodes_[resolve(c)].kind == Kind::End; }
    // The cursor after the token tree at `node` (a node resolve(c) returned,
    // or c.pos itself to take an invisible group as a whole). Inline for the
    // usual answer: the next node, in the same group.
    Cursor after(Cursor c, std::uint32_t node) const {
        std::uint32_t i = node + 1;
        if (nodes_[i].kind != Kind::End || nodes_[i].parent == c.scope) return Cursor{i, c.scope};
        return after_invisible(c, i);
    }

    // The scope's end-of-input span: the closing delimiter, or call_site.
    Span end_span(Cursor c) const;
    // True when `node` was reached by entering an invisible group from `c`.
    bool looked_into_none(Cursor c, std::uint32_t node) const;
    // The cursor stands in its scope: on a node whose enclosing groups up to
    // the scope are all invisible, or on the scope's End (debug checks).
    bool within_scope(Cursor c) const;
    // The group that directly encloses `node` (0 for the outermost level).
    std::uint32_t parent_of(std::uint32_t node) const { return nodes_[node].parent; }
    // The token trees directly inside a loaded group (an unread group inside
    // counts as one, an invisible one as one).
    std::size_t trees_in(std::uint32_t group) const;

    // Appends a finished node; used by the builder.
    std::uint32_t push(const Node& n);
    std::vector<Node>& nodes() { return nodes_; }

private:
    // Appends the trees of a group's stream as nodes whose parent is
    // `group` (one ts_into_trees, decoded straight into nodes); nothing for
    // no stream. Returns what the group holds directly, as holds() would.
    Holds read_children(std::uint32_t group, host::TokenStream&& stream);
    // load() on the way of a walk (start, enter, an invisible group looked
    // into). A read may move the nodes in any build, when it outgrows the
    // vector's room; the sanitizer builds move them on every read that adds
    // nodes, so that a reference into the forest kept across a read is a
    // use-after-free AddressSanitizer reports at once.
    void load_for_walk(std::uint32_t group);
    // after() at the End of an invisible group `i`.
    Cursor after_invisible(Cursor c, std::uint32_t i) const;
    // A group just read through a clone: its own stream `entry` stays as its
    // input where it can go back (by what it holds), and is released otherwise.
    void keep_input(std::uint32_t group, std::uint32_t entry, Holds held);

    StreamPool* pool_;
    std::vector<Node> nodes_;
    bool keep_inputs_ = false;
};

// Where printed token trees go, in source order: open_group / close_group
// bracket the children of a group; leaves are appended with add. Each node
// is taken as it should leave (spacing in `joint`, the group's three spans).
class TreeSink {
public:
    virtual ~TreeSink() = default;
    virtual void add(const Node& leaf) = 0;
    // A leaf of a forest as it should leave, spacing `joint`: the same as
    // add(leaf.leaf_copy(joint)), without the copy where a sink can.
    virtual void add_leaf(const Node& leaf, bool joint) { add(leaf.leaf_copy(joint)); }
    // Leaves of a forest, in order, as the printer prints them: punctuation
    // spaced as the parser marked it (out_joint), or as it came (joint)
    // when `as_came`; identifiers and literals Alone. One call for a run of
    // them, so that a sink encodes the run in one loop.
    virtual void add_leaves(std::span<const Node> leaves, bool as_came) {
        for (const Node& n : leaves) add_leaf(n, n.kind == Kind::Punct && (as_came ? n.joint : n.out_joint));
    }
    // A group whose contents are given node by node (until close_group).
    virtual void open_group(const Node& group) = 0;
    virtual void close_group() = 0;
    // A group whose contents stay in the pool (unread).
    virtual void add_unread_group(const Node& group) = 0;
    // close_group, keeping the group just closed to be added again, whole,
    // once, by add_kept_group (the rewrite prints the predicate twice).
    virtual void close_group_kept() = 0;
    virtual void add_kept_group() = 0;
};

// Builds a forest: children end up contiguous although they are produced
// depth-first. All children of the open groups wait on one stack.
class ForestBuilder final : public TreeSink {
public:
    explicit ForestBuilder(Forest& out);
    void add(const Node& leaf) override;
    void open_group(const Node& group) override;
    void close_group() override;
    // Shares the entry with the source forest.
    void add_unread_group(const Node& group) override;
    void close_group_kept() override;
    // A copy of every node of the kept group (its unread groups share their
    // entries once more), as printing it again would give.
    void add_kept_group() override;
    // Finishes the root; the forest is then complete and loaded.
    void finish();

private:
    Forest& out_;
    Node kept_;                             // the kept group, placed in out_
    std::vector<Node> pending_;             // children of every open group, innermost last
    std::vector<std::uint32_t> open_;       // per open group: where its children start in pending_
    std::vector<Node> heads_;               // the open groups themselves
};

// Builds a compiler stream directly: one ts_concat_trees per non-empty
// group, sent when the group closes (innermost first). The trees of every
// open group wait on one stack, already in the wire form the request
// carries, so a group costs its bytes and no TokenTree values. Unread groups
// go back with their own handle, or a copy while copy_unread is on.
class StreamBuilder final : public TreeSink {
public:
    explicit StreamBuilder(StreamPool& pool);
    // Releases the streams of trees never sent (an expansion that failed).
    ~StreamBuilder() override;
    StreamBuilder(const StreamBuilder&) = delete;
    StreamBuilder& operator=(const StreamBuilder&) = delete;

    void add(const Node& leaf) override { add_leaf(leaf, leaf.joint); }
    void add_leaf(const Node& leaf, bool joint) override;
    void add_leaves(std::span<const Node> leaves, bool as_came) override;
    void open_group(const Node& group) override;
    void close_group() override;
    void add_unread_group(const Node& group) override;
    // The kept group's stream is copied (ts_clone) before the group goes
    // into its parent's list: adding it again costs that copy, where
    // building it again would cost a list of its trees.
    void close_group_kept() override;
    void add_kept_group() override;
    // The root stream; the builder is then spent.
    host::TokenStream finish();

private:
    // An open group: its delimiter and spans, where its trees start in
    // bytes_ and its streams in streams_, and the tree count of the group
    // around it, which goes on when this one closes.
    struct Frame {
        host::DelimSpan spans;
        Delimiter delim;
        std::size_t bytes_from;
        std::size_t streams_from;
        std::uint64_t outer_trees;
    };
    // One leaf's bytes; the caller counts the tree.
    void encode_leaf(const Node& leaf, bool joint);
    // Sends the innermost open group's trees, and makes the group a tree
    // of the group around it: the frame and the group's stream.
    std::pair<Frame, host::TokenStream> close_frame();
    void add_group(Delimiter d, host::TokenStream&& stream, const host::DelimSpan& spans);
    // The innermost group's trees as one stream (none for no trees).
    host::TokenStream send(std::size_t bytes_from, std::size_t streams_from);

    StreamPool& pool_;
    host::Interner& symbols_;
    host::OwnedBuffer bytes_;  // the trees of the open groups, innermost last
    // The group streams those trees hold, innermost last: owned here until
    // a request takes them over.
    std::vector<host::Handle> streams_;
    std::vector<Frame> open_;  // the open groups below the root, innermost last
    std::uint64_t trees_ = 0;  // trees so far of the innermost open group (or the root)
    // The kept group: its delimiter and spans, and a copy of its stream.
    Delimiter kept_delim_ = Delimiter::None;
    host::DelimSpan kept_spans_;
    host::TokenStream kept_;
};

// Where two finished forests differ as the compiler would see them (kinds,
// texts, spacing, spans, nesting, unread entries), or "" when they do not.
// The second form compares the contents of group `ga` of `a` with those of
// group `gb` of `b`.
std::string first_difference(const Forest& a, std::uint32_t ga, const Forest& b, std::uint32_t gb);
inline std::string first_difference(const Forest& a, const Forest& b) { return first_difference(a, 0, b, 0); }

}  // namespace quarnel::tokens
