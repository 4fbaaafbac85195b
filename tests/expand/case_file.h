// Case files of the golden tests.
//
//     free text up to the first case (a header for the reader)
//     === NAME
//     --- note        optional, kept as written
//     --- arg         the attribute's argument tokens (may be empty)
//     --- item        the item's tokens
//     --- text        expected output as Rust text            } for a rewritten
//     --- tokens      expected output in token form           } item
//     --- errors      expected compile errors, one per line
//     --- panic       expected panic message
//
// A section runs from its marker line to the next line that begins with
// "--- " or "=== "; trailing line breaks are not part of it. Everything but
// the expectation sections is written back unchanged when expectations are
// regenerated.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::golden {

struct Section {
    std::string name;
    std::string body;
};

struct Case {
    std::string name;
    std::vector<Section> sections;  // in file order

    const Section* find(const std::string& name) const;
    std::string get(const std::string& name) const;  // "" when absent
    // Replaces every expectation section with `expected` (in that order),
    // keeping the others where they were.
    void set_expectations(std::vector<Section> expected);
};

struct CaseFile {
    std::string path;
    std::string header;
    std::vector<Case> cases;
};

// Parses a case file; on a malformed file returns false with the reason.
bool read_case_file(const std::string& path, CaseFile* out, std::string* error);
std::string format_case_file(const CaseFile& f);
bool write_case_file(const CaseFile& f, std::string* error);

bool is_expectation(const std::string& section);

// gtest shows a case parameter by its name.
void PrintTo(const Case& c, std::ostream* os);

}  // namespace quarnel::golden
