// Golden tests: every case of tests/expand/cases/*.txt is expanded through the
// host simulator and its result compared with the expectation written in the
// case. With QUARNEL_REGENERATE=1 the expectations are rewritten from the
// actual results instead (see README.md).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/expand/case_file.h"
#include "tools/quarnel-expand/token_form.h"
#include "tools/sim/host.h"

namespace quarnel::golden {
namespace {

bool regenerating() {
    const char* v = std::getenv("QUARNEL_REGENERATE");
    return v && *v && std::string(v) != "0";
}

struct Store {
    std::vector<CaseFile> files;
    std::vector<std::string> load_errors;
    std::vector<bool> dirty;
};

Store& store() {
    static Store s = [] {
        Store st;
        std::vector<std::string> paths;
        for (const auto& entry : std::filesystem::directory_iterator(QUARNEL_CASES_DIR)) {
            if (entry.is_regular_file() && entry.path().extension() == ".txt") paths.push_back(entry.path());
        }
        std::sort(paths.begin(), paths.end());
        for (const std::string& p : paths) {
            CaseFile f;
            std::string err;
            if (read_case_file(p, &f, &err)) {
                st.files.push_back(std::move(f));
            } else {
                st.load_errors.push_back(err);
            }
        }
        st.dirty.assign(st.files.size(), false);
        return st;
    }();
    return s;
}

struct CaseRef {
    std::size_t file, index;
};

// gtest shows a failing parameter with this: the case's file and name.
[[maybe_unused]] void PrintTo(const CaseRef& r, std::ostream* os) {
    const CaseFile& f = store().files[r.file];
    *os << f.path << ": " << f.cases[r.index].name;
}

std::vector<CaseRef> all_cases() {
    std::vector<CaseRef> out;
    Store& s = store();
    for (std::size_t f = 0; f < s.files.size(); ++f)
        for (std::size_t i = 0; i < s.files[f].cases.size(); ++i) out.push_back({f, i});
    return out;
}

std::string test_name(const testing::TestParamInfo<CaseRef>& info) {
    const CaseFile& f = store().files[info.param.file];
    std::string name = std::filesystem::path(f.path).stem().string() + "_" + f.cases[info.param.index].name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// A message on one line: line breaks and backslashes written as escapes.
std::string one_line(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// The output's compile errors, one line per message; false for an output
// that is not made only of compile-error invocations.
bool compile_errors_only(const sim::Expansion& e, std::string* lines) {
    std::vector<sim::CompileError> errors;
    if (!preview::compile_errors_only(e, &errors)) return false;
    lines->clear();
    for (const sim::CompileError& ce : errors) {
        if (!lines->empty()) *lines += '\n';
        *lines += one_line(ce.message) + " @ " + e.where(ce.start);
        if (ce.end != ce.start) *lines += " .. " + e.where(ce.end);
    }
    return true;
}

// The result of an expansion in the sections of a case.
std::vector<Section> describe(const sim::Expansion& e) {
    using O = sim::Expansion::Outcome;
    switch (e.outcome) {
    case O::Stream: {
        std::string errors;
        if (compile_errors_only(e, &errors)) return {{"errors", errors}};
        std::string tokens = preview::render_tokens(e.output, e.spans);
        while (!tokens.empty() && tokens.back() == '\n') tokens.pop_back();
        return {{"text", e.text()}, {"tokens", tokens}};
    }
    case O::Empty:
        return {{"empty", ""}};
    case O::Panic:
        return {{"panic", e.panic}};
    default:
        return {};
    }
}

class Golden : public testing::TestWithParam<CaseRef> {};

TEST_P(Golden, Expands) {
    Store& s = store();
    Case& c = s.files[GetParam().file].cases[GetParam().index];
    sim::Host host;
    sim::Expansion e = host.expand(c.get("arg"), c.get("item"));
    EXPECT_TRUE(e.clean()) << e.report();
    std::vector<Section> actual = describe(e);
    ASSERT_FALSE(actual.empty()) << "the expansion did not produce a result:\n" << e.report();

    if (regenerating()) {
        c.set_expectations(std::move(actual));
        s.dirty[GetParam().file] = true;
        return;
    }

    std::vector<const Section*> expected;
    for (const Section& sec : c.sections)
        if (is_expectation(sec.name)) expected.push_back(&sec);
    ASSERT_FALSE(expected.empty()) << "the case has no expectation yet; run with QUARNEL_REGENERATE=1";

    // The result's main section (tokens, errors, panic or empty) must be
    // expected; the text form is compared when the case has it.
    const Section& primary = actual.back();
    bool primary_expected = false;
    for (const Section* sec : expected) primary_expected = primary_expected || sec->name == primary.name;
    ASSERT_TRUE(primary_expected) << "expected " << expected.front()->name << ", got " << primary.name << ":\n"
                                  << primary.body;
    for (const Section* sec : expected) {
        const Section* got = nullptr;
        for (const Section& a : actual)
            if (a.name == sec->name) got = &a;
        if (!got) {
            ADD_FAILURE() << "section '" << sec->name << "' expected, got " << primary.name << ":\n" << primary.body;
            continue;
        }
        EXPECT_EQ(sec->body, got->body) << "section '" << sec->name << "'";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Golden, testing::ValuesIn(all_cases()), test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Golden);

TEST(GoldenFiles, AllParse) {
    for (const std::string& err : store().load_errors) ADD_FAILURE() << err;
    EXPECT_FALSE(store().files.empty()) << "no case files in " << QUARNEL_CASES_DIR;
}

// Writes the regenerated files once every case has run.
class Regenerate : public testing::Environment {
public:
    void TearDown() override {
        Store& s = store();
        for (std::size_t f = 0; f < s.files.size(); ++f) {
            if (!s.dirty[f]) continue;
            std::string err;
            if (!write_case_file(s.files[f], &err)) ADD_FAILURE() << err;
        }
    }
};
testing::Environment* const kRegenerate = testing::AddGlobalTestEnvironment(new Regenerate);

}  // namespace
}  // namespace quarnel::golden
