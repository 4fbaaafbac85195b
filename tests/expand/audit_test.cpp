// The message audit.
//
// 1. Coverage: every text of the registry's lists (expand/messages.def,
//    expand/token_names.def) is the result of at least one golden case
//    (tests/expand/cases/). A text no case produces is either dead or
//    untested; either way the audit names it.
// 2. No other source file of expand/ writes a message text of its own: a
//    string literal handed to a failure function, or one that reads like a
//    message, fails the audit with its file and line. Such a text belongs in
//    the registry.
// 3. The pending message cases (tests/expand/pending_messages.txt) hold the
//    results the grammar should give and does not yet. They run here as
//    expected failures: a case that still fails passes, one that gives its
//    expected result is reported as skipped, to be moved into cases/.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "expand/messages.h"
#include "tests/expand/case_file.h"
#include "tools/quarnel-expand/token_form.h"
#include "tools/sim/host.h"

namespace quarnel::expand {
namespace {

template <class E>
std::vector<E> all_values() {
    std::vector<E> out;
    for (unsigned i = 0; i < static_cast<unsigned>(E::Count_); ++i) out.push_back(static_cast<E>(i));
    return out;
}

std::vector<std::string> fixed_texts() {
    std::vector<std::string> out;
    for (Msg m : all_values<Msg>()) out.emplace_back(message_text(m));
    return out;
}

std::vector<std::string> token_names() {
    std::vector<std::string> out;
    for (TokenName n : all_values<TokenName>()) out.emplace_back(token_name(n));
    return out;
}

std::vector<std::string> cast_kinds() {
    const std::string prefix = "casts cannot be followed by ";
    std::vector<std::string> out;
    for (CastFollower f : all_values<CastFollower>()) out.push_back(cast_followed_by(f).substr(prefix.size()));
    return out;
}

// Two entries of one list with the same text would make one of them
// unreachable by its text and the coverage below blind to it.
TEST(MessageRegistry, TextsAreDistinct) {
    for (const auto& [what, texts] : {std::pair{"fixed texts", fixed_texts()},
                                      std::pair{"token names", token_names()},
                                      std::pair{"cast kinds", cast_kinds()}}) {
        std::set<std::string> seen;
        for (const std::string& t : texts) EXPECT_TRUE(seen.insert(t).second) << what << ": \"" << t << "\" twice";
    }
    EXPECT_EQ(token_names().size(), 48u);
}

TEST(MessageRegistry, Composition) {
    struct Row {
        std::string got, want;
    };
    const std::array<TokenName, 1> one{TokenName::Semi};
    const std::array<TokenName, 2> two{TokenName::Semi, TokenName::CurlyBraces};
    const std::array<TokenName, 3> three{TokenName::Const, TokenName::Mut, TokenName::Underscore};
    const Row rows[] = {
        {end_of_input("expected identifier"), "unexpected end of input, expected identifier"},
        {end_of_input(expected_one_of(two)), "unexpected end of input, expected `;` or curly braces"},
        {expected_token("=>"), "expected `=>`"},
        {expected_token("impl"), "expected `impl`"},
        {found_keyword("_"), "expected identifier, found keyword `_`"},
        {found_keyword("Self"), "expected identifier, found keyword `Self`"},
        {expected_one_of(one), "expected `;`"},
        {expected_one_of(two), "expected `;` or curly braces"},
        {expected_one_of(three), "expected one of: `const`, `mut`, `_`"},
        {cast_followed_by(CastFollower::Await), "casts cannot be followed by `.await`"},
    };
    for (const Row& r : rows) EXPECT_EQ(r.got, r.want);
}

TEST(MessageRegistry, PanicText) {
    EXPECT_STREQ(kNotImplemented, "not implemented");
    EXPECT_EQ(std::strlen(kNotImplemented), 15u);
}

// ---- coverage ----

// The compile-error messages every golden case produces, as the simulator
// expands it (not as its expectation says).
std::vector<std::string> produced_messages() {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(QUARNEL_CASES_DIR))
        if (entry.is_regular_file() && entry.path().extension() == ".txt") paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> out;
    for (const std::string& path : paths) {
        golden::CaseFile f;
        std::string err;
        if (!golden::read_case_file(path, &f, &err)) {
            ADD_FAILURE() << err;
            continue;
        }
        for (const golden::Case& c : f.cases) {
            sim::Host host;
            sim::Expansion e = host.expand(c.get("arg"), c.get("item"));
            std::vector<sim::CompileError> errors;
            if (e.outcome != sim::Expansion::Outcome::Stream || !preview::compile_errors_only(e, &errors)) continue;
            for (const sim::CompileError& ce : errors) out.push_back(ce.message);
        }
    }
    return out;
}

constexpr std::string_view kEndPrefix = "unexpected end of input, ";

std::string_view without_end_prefix(std::string_view m) {
    if (m.substr(0, kEndPrefix.size()) == kEndPrefix) m.remove_prefix(kEndPrefix.size());
    return m;
}

// The token names a composed "expected ..." text lists.
std::vector<std::string> names_in(std::string_view m) {
    constexpr std::string_view kOneOf = "expected one of: ", kExpected = "expected ";
    std::string_view sep;
    if (m.substr(0, kOneOf.size()) == kOneOf) {
        m.remove_prefix(kOneOf.size());
        sep = ", ";
    } else if (m.substr(0, kExpected.size()) == kExpected) {
        m.remove_prefix(kExpected.size());
        sep = " or ";
    } else {
        return {};
    }
    std::vector<std::string> out;
    for (;;) {
        std::size_t at = m.find(sep);
        out.emplace_back(m.substr(0, at));
        if (at == std::string_view::npos) return out;
        m.remove_prefix(at + sep.size());
    }
}

// What of the registry no golden case produces.
struct Uncovered {
    std::vector<std::string> texts, names, casts;
};

Uncovered uncovered(const std::vector<std::string>& produced) {
    std::set<std::string> whole;  // the messages, end-of-input prefix removed
    for (const std::string& m : produced) {
        whole.insert(m);
        whole.emplace(without_end_prefix(m));
    }
    const std::vector<std::string> fixed = fixed_texts();
    std::set<std::string> listed;  // names in composed texts (fixed texts are not lists)
    for (const std::string& m : whole)
        if (std::find(fixed.begin(), fixed.end(), m) == fixed.end())
            for (std::string& n : names_in(m)) listed.insert(std::move(n));
    Uncovered u;
    for (const std::string& t : fixed)
        if (!whole.count(t)) u.texts.push_back(t);
    for (const std::string& n : token_names())
        if (!listed.count(n)) u.names.push_back(n);
    for (const std::string& k : cast_kinds())
        if (!whole.count("casts cannot be followed by " + k)) u.casts.push_back(k);
    return u;
}

// The check itself must see a missing text: a message list that a single
// case covers, checked against nothing and against that case.
TEST(MessageCoverage, NoticesWhatNoCaseProduces) {
    Uncovered none = uncovered({});
    EXPECT_EQ(none.texts.size(), static_cast<std::size_t>(Msg::Count_));
    EXPECT_EQ(none.names.size(), static_cast<std::size_t>(TokenName::Count_));
    EXPECT_EQ(none.casts.size(), static_cast<std::size_t>(CastFollower::Count_));

    Uncovered some = uncovered({"unexpected end of input, expected `;` or curly braces", "expected delimiter",
                                "casts cannot be followed by indexing"});
    auto has = [](const std::vector<std::string>& v, const char* t) { return std::find(v.begin(), v.end(), t) != v.end(); };
    EXPECT_FALSE(has(some.texts, "expected delimiter"));
    EXPECT_TRUE(has(some.texts, "expected parentheses"));
    EXPECT_FALSE(has(some.names, "`;`"));
    EXPECT_FALSE(has(some.names, "curly braces"));
    EXPECT_TRUE(has(some.names, "lifetime"));
    EXPECT_FALSE(has(some.casts, "indexing"));
    EXPECT_TRUE(has(some.casts, "`?`"));
}

TEST(MessageCoverage, EveryTextIsProducedByAGoldenCase) {
    std::vector<std::string> produced = produced_messages();
    ASSERT_GT(produced.size(), 100u) << "the golden cases gave almost no compile errors: " << QUARNEL_CASES_DIR;
    Uncovered u = uncovered(produced);
    for (const std::string& t : u.texts)
        ADD_FAILURE() << "no golden case produces the message \"" << t << "\" (expand/messages.def)";
    for (const std::string& n : u.names)
        ADD_FAILURE() << "no golden case lists the token name " << n << " (expand/token_names.def)";
    for (const std::string& k : u.casts)
        ADD_FAILURE() << "no golden case produces \"casts cannot be followed by " << k << "\" (expand/messages.def)";
}

// ---- reading C++ source ----

struct Literal {
    std::string text;  // the literal's contents, escapes left as written
    int line;
    std::size_t offset;  // of the opening quote in `code`
};

struct Source {
    std::string code;  // comments blanked out (line breaks kept), literals kept
    std::vector<Literal> literals;
};

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The identifier that ends just before `pos` (a literal's encoding prefix).
std::string word_before(const std::string& s, std::size_t pos) {
    std::size_t b = pos;
    while (b > 0 && ident_char(s[b - 1])) --b;
    return s.substr(b, pos - b);
}

bool is_encoding_prefix(const std::string& w) { return w.empty() || w == "u8" || w == "u" || w == "U" || w == "L"; }

// Splits C++ source into code without comments and its string literals.
// Understands line and block comments, character literals, digit
// separators, escapes and raw strings; good enough for this repository's
// sources, which all compile.
Source read_source(const std::string& src) {
    Source out;
    out.code = src;
    int line = 1;
    std::size_t i = 0;
    auto blank = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to && k < out.code.size(); ++k)
            if (out.code[k] != '\n') out.code[k] = ' ';
    };
    auto count_lines = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to && k < src.size(); ++k)
            if (src[k] == '\n') ++line;
    };
    while (i < src.size()) {
        char c = src[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
            std::size_t e = src.find('\n', i);
            if (e == std::string::npos) e = src.size();
            blank(i, e);
            i = e;
        } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
            std::size_t e = src.find("*/", i + 2);
            e = e == std::string::npos ? src.size() : e + 2;
            blank(i, e);
            count_lines(i, e);
            i = e;
        } else if (c == '"' && i > 0 && src[i - 1] == 'R' && is_encoding_prefix(word_before(src, i - 1))) {
            // R"delim( ... )delim"
            std::size_t open = src.find('(', i);
            std::string delim = src.substr(i + 1, open - i - 1);
            std::string close = ")" + delim + "\"";
            std::size_t e = src.find(close, open);
            if (e == std::string::npos) e = src.size();
            out.literals.push_back({src.substr(open + 1, e - open - 1), line, i});
            count_lines(i, e);
            i = std::min(src.size(), e + close.size());
        } else if (c == '"') {
            std::size_t k = i + 1;
            std::string text;
            while (k < src.size() && src[k] != '"') {
                if (src[k] == '\\' && k + 1 < src.size()) text += src[k++];
                text += src[k++];
            }
            out.literals.push_back({text, line, i});
            i = k + 1;
        } else if (c == '\'') {
            // A digit separator (1'000) sits inside a number.
            std::string w = word_before(src, i);
            bool separator = !w.empty() && std::isdigit(static_cast<unsigned char>(w[0])) != 0;
            if (separator || !is_encoding_prefix(w)) {
                ++i;
                continue;
            }
            std::size_t k = i + 1;
            while (k < src.size() && src[k] != '\'') k += src[k] == '\\' ? 2 : 1;
            i = k + 1;
        } else {
            ++i;
        }
    }
    return out;
}

// ---- what a message text looks like ----

const std::vector<std::string>& registry_words() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> w = fixed_texts();
        std::vector<std::string> names = token_names(), casts = cast_kinds();
        w.insert(w.end(), names.begin(), names.end());
        w.insert(w.end(), casts.begin(), casts.end());
        w.emplace_back(kNotImplemented);
        return w;
    }();
    return words;
}

bool looks_like_message(const std::string& s) {
    if (s.rfind("expected", 0) == 0 || s.rfind("unexpected", 0) == 0) return true;
    // Messages name tokens between backticks; code has no other use for them.
    if (s.find('`') != std::string::npos) return true;
    static const char* const kPhrases[] = {
        "not allowed", "cannot", "required", "must be", "reserved for", "too large", "at least one",
        "end of input", "unsuffixed", "receiver", "not implemented", "found keyword",
    };
    for (const char* phrase : kPhrases)
        if (s.find(phrase) != std::string::npos) return true;
    const auto& words = registry_words();
    return std::find(words.begin(), words.end(), s) != words.end();
}

// The calls that turn a text into a parse error.
bool passed_to_failure(const std::string& code, std::size_t quote) {
    static const char* const kCalls[] = {
        "fail_text(", "fail_unprefixed(", "fail_text_at(", "error.emplace(", "ParseError(", "ParseError{",
        ".add(",
    };
    std::size_t k = quote;
    // Step back over blanks and a wrapping std::string( / std::string_view(.
    auto skip_blanks = [&] {
        while (k > 0 && std::isspace(static_cast<unsigned char>(code[k - 1]))) --k;
    };
    skip_blanks();
    for (const char* wrap : {"std::string(", "std::string{", "std::string_view(", "std::string_view{"}) {
        std::size_t n = std::strlen(wrap);
        if (k >= n && code.compare(k - n, n, wrap) == 0) {
            k -= n;
            skip_blanks();
            break;
        }
    }
    for (const char* call : kCalls) {
        std::size_t n = std::strlen(call);
        if (k >= n && code.compare(k - n, n, call) == 0) return true;
    }
    return false;
}

struct Finding {
    int line;
    std::string text, why;
};

std::vector<Finding> audit_source(const std::string& src) {
    Source s = read_source(src);
    std::vector<Finding> out;
    for (const Literal& lit : s.literals) {
        if (passed_to_failure(s.code, lit.offset)) {
            out.push_back({lit.line, lit.text, "a literal handed to a failure function"});
        } else if (looks_like_message(lit.text)) {
            out.push_back({lit.line, lit.text, "a literal that reads like a message"});
        }
    }
    return out;
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The scanner itself: it must see through comments and find what it is for.
TEST(MessageAudit, ScannerFindsWhatItShould) {
    struct Row {
        const char* src;
        std::vector<int> lines;  // lines of the expected findings
    };
    const Row rows[] = {
        {"return p.fail_text(\"expected thing\");\n", {1}},
        {"return p.fail_text(std::string(\"foo\"));\n", {1}},
        {"return p.fail_unprefixed(\n    \"x\");\n", {2}},
        {"p.fail_text_at(\"oops\", a, b);\n", {1}},
        {"p.error.emplace(\"bad\", s, s);\n", {1}},
        {"ParseError e(\"bad\", s, s);\nParseError(\"worse\", s, s);\n", {2}},
        {"auto t = std::string(\"unexpected \") + x;\n", {1}},
        {"constexpr auto k = \"`fn` is not allowed here\";\n", {1}},
        {"const char* w = \"curly braces\";\n", {1}},
        {"if (x) return fail(\"number too large\");\n", {1}},
        // not findings: comments, operators, keywords, character literals,
        // digit separators and raw strings that say nothing
        {"// \"expected `..=`\" is composed elsewhere\n/* \"unexpected token\" */\n", {}},
        {"p.expect_punct(\"=>\"); p.eat_kw(\"fn\"); char q = '\"'; int n = 1'000;\n", {}},
        {"auto r = R\"x(a \"quoted\" word)x\"; auto s = \"ok\";\n", {}},
        {"auto t = u8\"plain\"; char c = '\\''; auto m = \"expected\";\n", {1}},
    };
    for (const Row& r : rows) {
        std::vector<int> lines;
        for (const Finding& f : audit_source(r.src)) lines.push_back(f.line);
        EXPECT_EQ(lines, r.lines) << r.src;
    }
}

// No source file of expand/ but the registry writes a message text.
TEST(MessageAudit, NoTextOutsideTheRegistry) {
    const std::filesystem::path dir = QUARNEL_EXPAND_DIR;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const auto& p = entry.path();
        if (p.extension() != ".cpp" && p.extension() != ".h" && p.extension() != ".def") continue;
        if (p.stem() == "messages" || p.stem() == "token_names") continue;  // the registry
        files.push_back(p);
    }
    std::sort(files.begin(), files.end());
    // The grammar is there: the audit must not pass by looking at nothing.
    ASSERT_GE(files.size(), 10u) << dir;
    ASSERT_TRUE(std::find(files.begin(), files.end(), dir / "parser.cpp") != files.end()) << dir;
    for (const auto& p : files) {
        for (const Finding& f : audit_source(read_file(p)))
            ADD_FAILURE() << p.string() << ":" << f.line << ": " << f.why << ": \"" << f.text
                          << "\" (move the text into expand/messages.cpp)";
    }
}

// ---- pending cases ----

std::vector<golden::Case> pending_cases() {
    static const std::vector<golden::Case> cases = [] {
        golden::CaseFile f;
        std::string err;
        if (!golden::read_case_file(QUARNEL_PENDING_CASES, &f, &err)) return std::vector<golden::Case>{};
        return f.cases;
    }();
    return cases;
}

// The result in the notation of the case files: the compile errors, one line
// each, or the panic message.
void describe(const sim::Expansion& e, std::string* section, std::string* body) {
    if (e.outcome == sim::Expansion::Outcome::Panic) {
        *section = "panic";
        *body = e.panic;
        return;
    }
    std::vector<sim::CompileError> errors;
    if (e.outcome != sim::Expansion::Outcome::Stream || !preview::compile_errors_only(e, &errors)) {
        *section = "output";
        *body = e.text();
        return;
    }
    *section = "errors";
    body->clear();
    for (const sim::CompileError& ce : errors) {
        if (!body->empty()) *body += '\n';
        *body += ce.message + " @ " + e.where(ce.start);
        if (ce.end != ce.start) *body += " .. " + e.where(ce.end);
    }
}

TEST(PendingMessages, FileReads) {
    golden::CaseFile f;
    std::string err;
    ASSERT_TRUE(golden::read_case_file(QUARNEL_PENDING_CASES, &f, &err)) << err;
}

class PendingMessages : public testing::TestWithParam<golden::Case> {};

TEST_P(PendingMessages, StillDiffers) {
    const golden::Case& c = GetParam();
    std::string want_section, want;
    for (const golden::Section& s : c.sections)
        if (golden::is_expectation(s.name)) want_section = s.name, want = s.body;
    ASSERT_FALSE(want_section.empty()) << c.name << " has no expectation";
    sim::Host host;
    sim::Expansion e = host.expand(c.get("arg"), c.get("item"));
    // Whatever the grammar answers, the expansion itself must stay sound.
    ASSERT_TRUE(e.clean()) << e.report();
    std::string section, got;
    describe(e, &section, &got);
    if (section == want_section && got == want)
        GTEST_SKIP() << c.name << " gives its expected result now: move it into tests/expand/cases/messages.txt";
    std::cout << "  " << c.name << ": expected " << want_section << " \"" << want << "\", got " << section << " \""
              << got << "\"\n";
}

INSTANTIATE_TEST_SUITE_P(Cases, PendingMessages, testing::ValuesIn(pending_cases()),
                         [](const testing::TestParamInfo<golden::Case>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PendingMessages);

}  // namespace
}  // namespace quarnel::expand
