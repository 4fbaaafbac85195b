// The per-thread symbol table: generations, stale symbols, texts kept across
// generations, id overflow and the arena's chunk growth.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "host/interner.h"
#include "tests/host/fake_host.h"

namespace quarnel::host {
namespace {

using fake::panic_text;

TEST(Interner, SameTextSameSymbolWithinAGeneration) {
    Symbol::invalidate_all();
    Symbol a = Symbol::intern("alpha");
    Symbol b = Symbol::intern("beta");
    EXPECT_EQ(Symbol::intern("alpha"), a);
    EXPECT_NE(a, b);
    EXPECT_EQ(b.raw(), a.raw() + 1);
    EXPECT_EQ(a.text(), "alpha");
    EXPECT_EQ(Symbol::intern("").text(), "");
}

TEST(Interner, LaterGenerationsUseLargerIdsAndRejectOldSymbols) {
    Symbol::invalidate_all();
    Symbol old = Symbol::intern("x");
    std::string_view old_text = old.text();
    EXPECT_EQ(old_text, "x");
    Symbol::invalidate_all();
    Symbol fresh = Symbol::intern("x");
    EXPECT_GT(fresh.raw(), old.raw());
    EXPECT_EQ(panic_text([&] { (void)old.text(); }), "use-after-free of `proc_macro` symbol");
    EXPECT_EQ(panic_text([] { (void)Symbol().text(); }), "use-after-free of `proc_macro` symbol");
    // An id of this generation that was never handed out.
    EXPECT_EQ(panic_text([&] { (void)Symbol::from_raw(fresh.raw() + 5).text(); }),
              "index out of bounds: the len is 1 but the index is 5");
}

// A generation that grew the table large leaves the next one a working
// table: every text found again, none confused with another.
TEST(Interner, AGenerationAfterALargeOneFindsEveryText) {
    for (int round = 0; round < 3; ++round) {
        const int n = round == 1 ? 3 : 20'000;
        Symbol::invalidate_all();
        std::vector<Symbol> syms;
        for (int i = 0; i < n; ++i) syms.push_back(Symbol::intern("t" + std::to_string(i)));
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(Symbol::intern("t" + std::to_string(i)), syms[i]) << "round " << round << ", " << i;
            ASSERT_EQ(syms[i].text(), "t" + std::to_string(i));
        }
        EXPECT_EQ(syms.back().raw(), syms.front().raw() + static_cast<std::uint32_t>(n - 1));
    }
    Symbol::invalidate_all();
}

TEST(Interner, TablesArePerThread) {
    Symbol::invalidate_all();
    Symbol here = Symbol::intern("here");
    std::string seen;
    std::thread([&] {
        // The other thread's table starts at id 1 and knows nothing of ours.
        try {
            (void)here.text();
            seen = "found";
        } catch (Panic& p) {
            seen = p.message.text();
        }
    }).join();
    EXPECT_TRUE(seen.starts_with("index out of bounds")) << seen;
}

// The last id is never handed out: the ids run out one before it, the next
// generation starts there, above every id given, and has none to give.
TEST(Interner, IdsRunOutBeforeTheLastOne) {
    Interner& in = interner();
    in.invalidate_all();
    const std::uint32_t before = in.id_base();
    constexpr std::uint32_t last = std::numeric_limits<std::uint32_t>::max();
    static_assert(Interner::kExhausted == last);
    in.set_id_base_for_tests(last - 2);
    EXPECT_EQ(in.intern("a").raw(), last - 2);
    const Symbol b = in.intern("b");
    EXPECT_EQ(b.raw(), last - 1);
    EXPECT_EQ(in.intern("a").raw(), last - 2);  // known texts still resolve
    EXPECT_EQ(panic_text([&] { in.intern("c"); }), "`proc_macro` symbol name overflow");
    EXPECT_EQ(in.intern("b"), b);
    in.invalidate_all();
    EXPECT_EQ(in.id_base(), last);
    for (const char* text : {"a", "b", "c"})
        EXPECT_EQ(panic_text([&] { in.intern(text); }), "`proc_macro` symbol name overflow") << text;
    EXPECT_EQ(panic_text([&] { (void)b.text(); }), "use-after-free of `proc_macro` symbol");
    in.invalidate_all();
    EXPECT_EQ(in.id_base(), last);

    // Deferred, as while a reply is decoded: the texts without an id name
    // nothing, known ones resolve, and the overflow is raised at the end.
    in.set_id_base_for_tests(last - 1);
    {
        Interner::DeferOverflow defer(in);
        const Symbol x = in.intern("x");
        EXPECT_EQ(x.raw(), last - 1);
        EXPECT_EQ(in.intern("y").raw(), Interner::kExhausted);
        EXPECT_EQ(in.intern("x"), x);
        EXPECT_EQ(panic_text([&] { defer.raise(); }), "`proc_macro` symbol name overflow");
        defer.raise();  // raised once
    }
    {
        // A scope left by another failure leaves no overflow behind.
        Interner::DeferOverflow defer(in);
        in.intern("z");
    }
    EXPECT_EQ(panic_text([&] { in.intern("z"); }), "`proc_macro` symbol name overflow");
    in.set_id_base_for_tests(before);
}

// Texts outlive their generation: a text seen before gets an id of the new
// generation, without being stored again, and keeps its class.
TEST(Interner, KnownTextsTakeNewIdsAndKeepTheirClass) {
    Interner& in = interner();
    in.reset_for_tests();
    static int classified = 0;
    auto classify = [](std::string_view t) {
        ++classified;
        return static_cast<std::uint8_t>(t.size());
    };
    classified = 0;
    // Not a structured binding: clang before 16 cannot capture one.
    const Symbol first = in.intern_classified("kept", classify).first;
    std::string_view stored = first.text();
    EXPECT_EQ(in.intern_classified("kept", classify).second, 4);
    in.invalidate_all();
    Symbol other = in.intern("other");
    auto [again, again_class] = in.intern_classified("kept", classify);
    EXPECT_EQ(again.raw(), other.raw() + 1);
    EXPECT_GT(again.raw(), first.raw());
    EXPECT_EQ(again_class, 4);
    EXPECT_EQ(classified, 1);
    EXPECT_EQ(again.text().data(), stored.data());
    EXPECT_EQ(panic_text([&] { (void)first.text(); }), "use-after-free of `proc_macro` symbol");
    in.invalidate_all();
}

// Texts are compared as words: every length and every byte position counts,
// and a text is found again however its length falls on the words.
TEST(Interner, TextsDifferingInOneByteAreDistinct) {
    Symbol::invalidate_all();
    for (std::size_t n = 1; n <= 40; ++n) {
        std::string base(n, 'a');
        Symbol b = Symbol::intern(base);
        ASSERT_EQ(b.text(), base);
        for (std::size_t i = 0; i < n; ++i) {
            std::string t = base;
            t[i] = 'b';
            Symbol s = Symbol::intern(t);
            ASSERT_NE(s, b) << t;
            ASSERT_EQ(s.text(), t);
            ASSERT_EQ(Symbol::intern(t), s);
        }
        ASSERT_NE(Symbol::intern(base.substr(1)), b);
        ASSERT_EQ(Symbol::intern(base), b);
    }
    Symbol::invalidate_all();
}

// A generation that filled the table past what is kept leaves the next one
// an empty table.
TEST(Interner, ALargeTableIsDroppedWhenItsGenerationEnds) {
    Interner& in = interner();
    in.reset_for_tests();
    in.intern("small");
    in.invalidate_all();
    EXPECT_FALSE(in.arena().chunk_sizes().empty());
    for (std::size_t i = 0; i <= Interner::kKeptTexts; ++i) in.intern("t" + std::to_string(i));
    in.invalidate_all();
    EXPECT_TRUE(in.arena().chunk_sizes().empty());
    EXPECT_EQ(in.intern("small").text(), "small");
    in.invalidate_all();
}

TEST(Arena, ChunksDoubleUpToTwoMebibytes) {
    Interner& in = interner();
    in.reset_for_tests();
    EXPECT_TRUE(in.arena().chunk_sizes().empty());
    // 1000 bytes per text: fills 4096, 8192, ... and then chunks stop at 2 MiB.
    std::string text(1000, 'a');
    for (int i = 0; i < 6000; ++i) {
        text[0] = static_cast<char>('a' + i % 26);
        text[1] = static_cast<char>('a' + i / 26 % 26);
        text[2] = static_cast<char>('a' + i / 676 % 26);
        in.intern(text);
    }
    const auto& sizes = in.arena().chunk_sizes();
    ASSERT_GE(sizes.size(), 11u);
    std::vector<std::size_t> expected = {4096,   8192,   16384,  32768,  65536,  131072,
                                         262144, 524288, 1048576, 2097152, 2097152};
    EXPECT_EQ(std::vector<std::size_t>(sizes.begin(), sizes.begin() + 11), expected);
    in.invalidate_all();
    EXPECT_TRUE(in.arena().chunk_sizes().empty());

    // A text larger than the chunk to come gets a chunk of its own size.
    in.intern(std::string(10000, 'x'));
    in.intern(std::string(5000, 'y'));
    in.intern(std::string(30000, 'z'));
    EXPECT_EQ(in.arena().chunk_sizes(), (std::vector<std::size_t>{10000, 20000, 40000}));
    in.invalidate_all();
}

TEST(Arena, StoredTextsDoNotMove) {
    Symbol::invalidate_all();
    std::string_view first = Symbol::intern("first").text();
    for (int i = 0; i < 10000; ++i) Symbol::intern(std::to_string(i));
    EXPECT_EQ(Symbol::intern("first").text().data(), first.data());
    EXPECT_EQ(first, "first");
}

}  // namespace
}  // namespace quarnel::host
