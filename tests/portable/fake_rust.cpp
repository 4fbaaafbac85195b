/*
 * Plays the Rust side of an expansion for tests, with the simulator's lexer and span table behind
 * it. The inputs are lexed into tree lists held in numbered slots, where 0 stands for the empty
 * stream, and quarnel_portable_expand works on them through the function table that side fills.
 * Callbacks read, copy, take or build slots, and a slot that was taken or released counts as gone.
 * Misuse is noted in errors_ and the call carries on with a substitute, so one run can report
 * several mistakes. After the run, expand reports the slots that are not gone.
 */
#include "tests/portable/fake_rust.h"

#include <optional>
#include <utility>

#include "tools/sim/host.h"
#include "tools/sim/lexer.h"
#include "tools/sim/unicode.h"

namespace quarnel::portable::fake {

namespace {

// The result borrows the string's bytes, so the string must outlive it unchanged.
quarnel_text text_of(const std::string& s) {
    return quarnel_text{reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string_view view(quarnel_text t) {
    if (t.len == 0) return {};
    return {reinterpret_cast<const char*>(t.data), t.len};
}

FakeRust& self(void* ctx) { return *static_cast<FakeRust*>(ctx); }

}  // namespace

// State from the last run goes first: slot numbers start at 1 again, and clearing calls_ makes the
// nth of a StatusFault count from the start of this run.
void FakeRust::with_inputs(std::string_view attr, std::string_view item,
                           const std::function<void(const quarnel_rust_side&, const quarnel_expansion&)>& body) {
    spans = sim::SpanTable();
    slots_.clear();
    read_.clear();
    message_.clear();
    errors_.clear();
    calls_.assign(calls_.size(), 0);
    // The simulator's layout: `#[asm_cfg(` is 10 bytes, `)]\n` 3.
    const auto attr_at = std::uint32_t{10};
    // For an attribute of 1 byte the item starts at 10 + 1 + 3 = 14, and the call site runs from 0
    // to 13, which leaves out the newline.
    const auto item_at = static_cast<std::uint32_t>(attr_at + attr.size() + 3);
    call_site = spans.add({sim::SpanInfo::Kind::CallSite, 0, item_at - 1});
    sim::Handle def_site = spans.add({sim::SpanInfo::Kind::DefSite, 0, 0});
    sim::Handle mixed_site = spans.add({sim::SpanInfo::Kind::MixedSite, 0, item_at - 1});
    // The attribute is stored first, so it becomes slot 1 and the item slot 2, the numbers passed
    // in input below.
    for (auto [text, at] : {std::pair{attr, attr_at}, std::pair{item, item_at}}) {
        sim::LexResult lexed = sim::lex(text, spans, sim::LexOptions::fixture(at));
        if (!lexed.ok) errors_.push_back("fixture does not lex: " + lexed.error);
        auto owner = std::make_shared<sim::Trees>(std::move(lexed.trees));
        // The plain pointer is taken before owner is moved from. It stays valid, because moving a
        // shared_ptr leaves the list where it is.
        const sim::Trees* trees = owner.get();
        new_slot(Slot{std::move(owner), trees});
    }
    quarnel_expansion input{def_site, call_site, mixed_site, 1, 2};
    body(side(), input);
}

FakeRust::Result FakeRust::expand(std::string_view attr, std::string_view item) {
    Result r;
    with_inputs(attr, item, [&](const quarnel_rust_side& rust, const quarnel_expansion& input) {
        quarnel_portable_expand(&rust, &input, &r.outcome);
    });
    if (r.outcome.status == QUARNEL_EXPANDED && r.outcome.output.slot != 0) {
        // Taking the output marks its slot as gone, so the check below does not count it as left
        // over. It can also add to errors_, which is why that list is copied last.
        r.output = take(r.outcome.output);
        sim::flatten_rebuilt(r.output);
    }
    // This covers the two inputs, the group slots handed out by read, and the streams made along
    // the way. Index 0 is reported as slot 1.
    for (std::size_t i = 0; i < slots_.size(); ++i)
        if (!slots_[i].gone) errors_.push_back("slot " + std::to_string(i + 1) + " was never handed over or released");
    r.message = message_;
    r.errors = errors_;
    return r;
}

std::string FakeRust::render(const sim::Trees& trees) const { return sim::render_trees(trees, spans); }

// The lambdas have no captures, so they convert to plain function pointers, and the object reaches
// them through ctx. It must therefore outlive the table.
quarnel_rust_side FakeRust::side() {
    quarnel_rust_side s{};
    s.ctx = this;
    s.read = [](void* c, quarnel_stream_ref r, quarnel_trees* out, quarnel_text* t) { return self(c).read(r, out, t); };
    s.release = [](void* c, std::uint32_t slot, quarnel_text* t) { return self(c).release(slot, t); };
    s.build = [](void* c, quarnel_stream_ref base, const quarnel_trees* in, std::uint32_t* made, quarnel_text* t) {
        return self(c).build(base, in, made, t);
    };
    s.join = [](void* c, quarnel_stream_ref base, const quarnel_stream_ref* refs, std::size_t n, std::uint32_t* made,
                quarnel_text* t) { return self(c).join(base, refs, n, made, t); };
    s.parse = [](void* c, quarnel_text src, std::uint32_t* made, quarnel_text* t) {
        return self(c).parse(src, made, t);
    };
    s.literal = [](void* c, quarnel_text src, quarnel_text* t) { return self(c).literal(src, t); };
    s.print = [](void* c, std::uint32_t slot, quarnel_text* t) { return self(c).print(slot, t); };
    s.debug_span = [](void* c, std::uint32_t span, quarnel_text* t) { return self(c).debug_span(span, t); };
    s.ident = [](void* c, quarnel_text name, quarnel_text* t) { return self(c).ident(name, t); };
    s.message = [](void* c, quarnel_text t) { self(c).message_ = std::string(view(t)); };
    return s;
}

// The number is the size after the push, so 0 is never given out. The push can move the slots,
// which ends any Slot reference obtained before it.
std::uint32_t FakeRust::new_slot(Slot s) {
    slots_.push_back(std::move(s));
    return static_cast<std::uint32_t>(slots_.size());
}

// Callers can use the result without a check: an unknown number or a slot already gone is noted in
// errors_ and answered with an empty list. Zero counts as unknown, so take deals with it before
// calling here.
FakeRust::Slot& FakeRust::slot(std::uint32_t n) {
    static Slot none;
    if (n == 0 || n > slots_.size()) {
        errors_.push_back("unknown slot " + std::to_string(n));
        none = Slot{std::make_shared<sim::Trees>(), nullptr};
        none.trees = none.owner.get();
        return none;
    }
    Slot& s = slots_[n - 1];
    if (s.gone) {
        errors_.push_back("slot " + std::to_string(n) + " used after it was handed over");
        if (!s.owner) s.owner = std::make_shared<sim::Trees>();
        if (!s.trees) s.trees = s.owner.get();
    }
    return s;
}

sim::Trees FakeRust::take(quarnel_stream_ref r) {
    if (r.slot == 0) return {};
    Slot& s = slot(r.slot);
    if (r.take == 0) return *s.trees;
    // The list is moved when the slot covers the owner's whole list and nothing else holds it. A
    // group slot points at the inner list of a tree, and a list that was read is also held by
    // read_, so those are copied.
    sim::Trees out = s.trees == s.owner.get() && s.owner.use_count() == 1 ? std::move(*s.owner) : *s.trees;
    s.gone = true;
    s.owner.reset();
    s.trees = nullptr;
    return out;
}

// There is one buffer for texts, so a result is valid until the next call that sets one.
void FakeRust::set_text(quarnel_text* out, std::string s) {
    out_ = std::move(s);
    *out = text_of(out_);
}

// A call's place in names is also its index in calls_. Calls are counted whether or not they fail:
// with call "build" and nth 2, the first build runs and the second returns the fault's status and
// text.
std::uint32_t FakeRust::fault(const char* call, quarnel_text* text) {
    static const char* const names[] = {"read", "release", "build", "join", "parse", "literal", "print", "debug_span",
                                        "ident"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (std::string_view(names[i]) != call) continue;
        int n = ++calls_[i];
        for (const StatusFault& f : status_faults) {
            if (f.call != call || f.nth != n) continue;
            set_text(text, f.text);
            return f.status;
        }
    }
    return QUARNEL_OK;
}

std::uint32_t FakeRust::read(quarnel_stream_ref r, quarnel_trees* out, quarnel_text* text) {
    ++reads;
    // The fault is tested before the slot is touched, so a failed call leaves the stream where it
    // was, even with take set.
    if (std::uint32_t s = fault("read", text)) return s;
    Slot& from = slot(r.slot);
    std::shared_ptr<sim::Trees> owner = from.owner;
    const sim::Trees* trees = from.trees;
    if (r.take) {
        from.gone = true;
        from.owner.reset();
        from.trees = nullptr;
    }
    // Holding the owner keeps the list's address from being reused during the run, so build can
    // tell by address whether a list was read.
    read_.emplace(trees, owner);
    records_.clear();
    texts_.clear();
    for (const sim::Tree& t : *trees) {
        quarnel_tree rec{};
        rec.kind = static_cast<std::uint8_t>(t.kind);
        auto add_text = [&](const std::string& s) {
            // A position and not a pointer, since texts_ can move as it grows. After "foo", the
            // text "bar" gets position 3 and length 3.
            rec.text = static_cast<std::uint32_t>(texts_.size());
            rec.text_len = static_cast<std::uint32_t>(s.size());
            texts_ += s;
        };
        switch (t.kind) {
            case sim::Tree::Kind::Group:
                rec.detail = static_cast<std::uint8_t>(t.delimiter);
                rec.span = t.entire;
                rec.open = t.open;
                rec.close = t.close;
                // The contents get a slot that shares the owner and copies nothing. Delimiter and
                // spans are noted so that build can recognise the group when it comes back
                // unchanged.
                rec.stream = new_slot(Slot{owner, &t.inner, true, t.delimiter, t.open, t.close, t.entire});
                break;
            case sim::Tree::Kind::Punct:
                rec.detail = static_cast<std::uint8_t>(t.ch);
                rec.flag = t.joint ? 1 : 0;
                rec.span = t.span;
                break;
            case sim::Tree::Kind::Ident:
                add_text(t.text);
                rec.flag = t.is_raw ? 1 : 0;
                rec.span = t.span;
                break;
            case sim::Tree::Kind::Literal:
                add_text(sim::literal_text(t));
                rec.span = t.span;
                break;
        }
        records_.push_back(rec);
    }
    // The hook runs before the pointers below are taken, so it may change the length of both
    // buffers.
    if (tamper_read) tamper_read(records_, texts_);
    *out = quarnel_trees{records_.data(), records_.size(), reinterpret_cast<const std::uint8_t*>(texts_.data()),
                         texts_.size()};
    return QUARNEL_OK;
}

std::uint32_t FakeRust::release(std::uint32_t n, quarnel_text* text) {
    ++releases;
    if (std::uint32_t s = fault("release", text)) return s;
    Slot& s = slot(n);
    s.gone = true;
    s.owner.reset();
    s.trees = nullptr;
    return QUARNEL_OK;
}

namespace {

// A literal tree from its source form, as the compiler's lexer reads it.
// As the compiler, nothing may surround it, not even after the minus.
std::optional<sim::Tree> lex_literal(std::string_view source, sim::Handle span) {
    // The minus is set aside, and the rest must be one literal that fills it from end to end. For
    // "- 1" the rest is " 1", where the literal starts at 1 and not at 0, so the source is
    // refused.
    bool minus = source.starts_with('-');
    std::string_view rest = source.substr(minus ? 1 : 0);
    sim::SpanTable scratch;
    sim::LexResult lexed = sim::lex(rest, scratch, sim::LexOptions::text());
    if (!lexed.ok || lexed.trees.size() != 1 || lexed.trees[0].kind != sim::Tree::Kind::Literal) return std::nullopt;
    const sim::SpanInfo* range = scratch.find(lexed.trees[0].span);
    if (!range || range->lo != 0 || range->hi != rest.size()) return std::nullopt;
    sim::Tree lit = std::move(lexed.trees[0]);
    if (minus) lit.text.insert(0, "-");
    lit.span = span;
    return lit;
}

}  // namespace

std::uint32_t FakeRust::build(quarnel_stream_ref base, const quarnel_trees* in, std::uint32_t* made,
                              quarnel_text* text) {
    ++builds;
    if (std::uint32_t s = fault("build", text)) return s;
    sim::Trees out = take(base);
    for (std::size_t i = 0; i < in->count; ++i) {
        const quarnel_tree& rec = in->trees[i];
        std::string_view body;
        // The sum is widened first: in 32 bits a start of 0xFFFFFFFF and a length of 1 would wrap
        // to 0 and pass.
        if (std::uint64_t{rec.text} + rec.text_len > in->text_len) {
            errors_.push_back("build: a text range past the texts");
        } else if (rec.text_len != 0) {
            body = {reinterpret_cast<const char*>(in->text) + rec.text, rec.text_len};
        }
        if (!spans.find(rec.span)) errors_.push_back("build: unknown span " + std::to_string(rec.span));
        switch (rec.kind) {
            case 0: {
                const auto d = static_cast<sim::Delimiter>(rec.detail);
                sim::Trees inner;
                bool same = false, was_read = false;
                if (rec.stream != 0) {
                    // The slot is examined before take, which may clear its list pointer and with
                    // it the answer to was_read.
                    const Slot& s = slot(rec.stream);
                    same = s.group && s.delimiter == d && s.open == rec.open && s.close == rec.close &&
                           s.entire == rec.span;
                    was_read = s.trees && !s.trees->empty() && read_.count(s.trees) != 0;
                    if (s.group && rec.flag && s.trees && read_.count(s.trees) == 0) ++unread;
                    // For a group the flag says whether the stream is handed over or copied.
                    inner = take({rec.stream, rec.flag});
                }
                if (same) ++originals;
                sim::Tree g = sim::Tree::group(d, std::move(inner), rec.open, rec.close, rec.span);
                g.input_contents = was_read;
                out.push_back(std::move(g));
                break;
            }
            case 1: out.push_back(sim::Tree::punct(static_cast<char>(rec.detail), rec.flag != 0, rec.span)); break;
            case 2: out.push_back(sim::Tree::ident(std::string(body), rec.flag != 0, rec.span)); break;
            case 3: {
                std::optional<sim::Tree> lit = lex_literal(body, rec.span);
                if (!lit) {
                    errors_.push_back("build: `" + std::string(body) + "` is no literal");
                    // An error literal keeps the text, so the output still has a tree at this
                    // place.
                    lit = sim::Tree::literal(sim::LitKind::ErrWithGuar, std::string(body), std::nullopt, rec.span);
                }
                out.push_back(std::move(*lit));
                break;
            }
            default: errors_.push_back("build: record kind " + std::to_string(rec.kind));
        }
    }
    auto owner = std::make_shared<sim::Trees>(std::move(out));
    const sim::Trees* trees = owner.get();
    *made = new_slot(Slot{std::move(owner), trees});
    return QUARNEL_OK;
}

std::uint32_t FakeRust::join(quarnel_stream_ref base, const quarnel_stream_ref* refs, std::size_t n,
                             std::uint32_t* made, quarnel_text* text) {
    ++joins;
    if (std::uint32_t s = fault("join", text)) return s;
    sim::Trees out = take(base);
    // take returns a list of its own, so its trees can be moved out even when the slot keeps its
    // contents. The base comes first, then the refs as given.
    for (std::size_t i = 0; i < n; ++i)
        for (sim::Tree& t : take(refs[i])) out.push_back(std::move(t));
    auto owner = std::make_shared<sim::Trees>(std::move(out));
    const sim::Trees* trees = owner.get();
    *made = new_slot(Slot{std::move(owner), trees});
    return QUARNEL_OK;
}

std::uint32_t FakeRust::parse(quarnel_text source, std::uint32_t* made, quarnel_text* text) {
    if (std::uint32_t s = fault("parse", text)) return s;
    sim::LexResult lexed = sim::lex(view(source), spans, sim::LexOptions::text(call_site));
    if (!lexed.ok) {
        set_text(text, lexed.error);
        return QUARNEL_REFUSED;
    }
    auto owner = std::make_shared<sim::Trees>(std::move(lexed.trees));
    const sim::Trees* trees = owner.get();
    *made = new_slot(Slot{std::move(owner), trees});
    return QUARNEL_OK;
}

std::uint32_t FakeRust::literal(quarnel_text source, quarnel_text* text) {
    if (std::uint32_t s = fault("literal", text)) return s;
    std::optional<sim::Tree> lit = lex_literal(view(source), call_site);
    const bool number = lit && (lit->lit == sim::LitKind::Integer || lit->lit == sim::LitKind::Float);
    // lex_literal accepts a minus before any kind of literal. Here it must belong to a number, so
    // -1 passes and -"a" is refused.
    if (!lit || (view(source).starts_with('-') && !number)) {
        set_text(text, "not a literal");
        return QUARNEL_REFUSED;
    }
    set_text(text, sim::literal_text(*lit));
    return QUARNEL_OK;
}

std::uint32_t FakeRust::print(std::uint32_t n, quarnel_text* text) {
    if (std::uint32_t s = fault("print", text)) return s;
    // Printing does not take the stream, so the slot still has to be released or handed over
    // later.
    set_text(text, sim::print_stream(*slot(n).trees, false));
    return QUARNEL_OK;
}

std::uint32_t FakeRust::debug_span(std::uint32_t span, quarnel_text* text) {
    if (std::uint32_t s = fault("debug_span", text)) return s;
    set_text(text, spans.render(span));
    return QUARNEL_OK;
}

std::uint32_t FakeRust::ident(quarnel_text name, quarnel_text* text) {
    if (std::uint32_t s = fault("ident", text)) return s;
    // Normalisation comes first, so an e with U+0301 is judged and returned as U+00E9. A refusal
    // sets no text.
    std::string normal = sim::unicode::nfc(view(name));
    if (!sim::unicode::is_identifier(normal)) return QUARNEL_REFUSED;
    set_text(text, std::move(normal));
    return QUARNEL_OK;
}

}  // namespace quarnel::portable::fake
