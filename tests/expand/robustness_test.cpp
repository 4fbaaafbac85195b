// Damaged input never breaks the compiler's contract.
//
// The items of every golden case are cut into rough tokens and damaged at
// random (tokens deleted, repeated, swapped for tokens of other cases, runs
// wrapped in invisible groups), the brackets closed again so the text still
// lexes, and the result expanded with one of a few arguments. Whatever comes
// out, the expansion must end in a proper reply (a stream or a panic
// message) with every handle and buffer accounted for. The random source is
// seeded, so a failure repeats; the failing input is printed.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/expand/case_file.h"
#include "tools/sim/host.h"

namespace quarnel {
namespace {

// Identifiers, numbers, string and char literals, lifetimes, and single
// punctuation characters; whitespace dropped.
std::vector<std::string> rough_tokens(const std::string& s) {
    std::vector<std::string> out;
    auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || (c & 0x80); };
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        if (is_word(c)) {
            while (j < s.size() && is_word(s[j])) ++j;
        } else if (c == '"') {
            while (j < s.size() && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
            j = std::min(j + 1, s.size());
        } else if (c == '\'' && j < s.size() && is_word(s[j])) {
            while (j < s.size() && is_word(s[j])) ++j;
            if (j < s.size() && s[j] == '\'') ++j;  // a char literal
        }
        out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

const char* closing(const std::string& t) {
    if (t == "(") return ")";
    if (t == "[") return "]";
    if (t == "{") return "}";
    if (t == "⟦") return "⟧";
    return nullptr;
}

bool is_closing(const std::string& t) { return t == ")" || t == "]" || t == "}" || t == "⟧"; }

// Drops closers that do not match and closes what is left open.
std::string balance(const std::vector<std::string>& ts) {
    std::vector<std::string> open;
    std::string out;
    for (const std::string& t : ts) {
        if (is_closing(t)) {
            if (open.empty() || open.back() != t) continue;
            open.pop_back();
        } else if (const char* c = closing(t)) {
            open.push_back(c);
        }
        out += t;
        out += ' ';
    }
    while (!open.empty()) {
        out += open.back();
        out += ' ';
        open.pop_back();
    }
    return out;
}

std::vector<std::string> seed_items() {
    std::vector<std::string> items;
    for (const char* file : {"rewrite.txt", "fn_items.txt", "fn_statements.txt", "expr.txt", "stmt.txt",
                             "types.txt", "patterns.txt", "generics.txt", "item_kinds.txt", "paths.txt"}) {
        golden::CaseFile f;
        std::string error;
        if (!golden::read_case_file(std::string(QUARNEL_CASES_DIR) + "/" + file, &f, &error)) continue;
        for (const golden::Case& c : f.cases) {
            std::string item = c.get("item");
            if (!item.empty() && item.find("⟦") == std::string::npos) items.push_back(item);
        }
    }
    return items;
}

TEST(Robustness, DamagedItemsEndInAProperReply) {
    const std::vector<std::string> items = seed_items();
    ASSERT_FALSE(items.empty());
    std::vector<std::string> vocabulary;
    for (const std::string& item : items)
        for (std::string& t : rough_tokens(item)) vocabulary.push_back(std::move(t));
    const char* args[] = {"all()", "unix", "feature = \"x\"", "x = -1", "any(%%)", "a b", ""};

    std::mt19937 rng(20261220);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    sim::Host host;
    int expanded = 0;
    for (int round = 0; round < 20000; ++round) {
        std::vector<std::string> ts = rough_tokens(items[pick(items.size())]);
        for (std::size_t edits = pick(5); edits > 0 && !ts.empty(); --edits) {
            std::size_t k = pick(ts.size());
            switch (pick(4)) {
            case 0: ts.erase(ts.begin() + static_cast<long>(k)); break;
            case 1: ts.insert(ts.begin() + static_cast<long>(k), ts[k]); break;
            case 2: ts[k] = vocabulary[pick(vocabulary.size())]; break;
            default: {
                std::size_t end = k + pick(ts.size() - k) + 1;
                ts.insert(ts.begin() + static_cast<long>(end), "⟧");
                ts.insert(ts.begin() + static_cast<long>(k), "⟦");
                break;
            }
            }
        }
        const std::string item = balance(ts);
        const char* arg = args[pick(std::size(args))];
        sim::Expansion e = host.expand(arg, item);
        if (e.outcome == sim::Expansion::Outcome::NotRun) continue;  // the damage made it unlexable
        ++expanded;
        bool proper = e.outcome == sim::Expansion::Outcome::Stream || e.outcome == sim::Expansion::Outcome::Panic;
        ASSERT_TRUE(proper && e.clean()) << "argument: " << arg << "\nitem: " << item << "\n" << e.report();
    }
    EXPECT_GT(expanded, 10000);
}

}  // namespace
}  // namespace quarnel
