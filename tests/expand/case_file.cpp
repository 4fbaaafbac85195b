/*
 * Turns golden case files into a list of named cases and back into text. Reading is one pass over
 * the lines, in which marker lines open cases and sections and other lines are appended to
 * whichever body is open. Regeneration reads a file, swaps the expectation sections of its cases,
 * then formats and writes the result to the path stored at reading. Section bodies are held
 * without trailing line breaks, and the formatter puts the separators back.
 */
#include "tests/expand/case_file.h"

#include <fstream>
#include <sstream>

namespace quarnel::golden {
namespace {

bool starts_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

void trim_trailing_newlines(std::string& s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
}

const char* const kExpectations[] = {"text", "tokens", "errors", "panic", "empty"};
// Holds every name in kExpectations plus the inputs. An expectation added only to the list above
// would be rejected by the reader as an unknown section.
const char* const kKnown[] = {"note", "arg", "item", "text", "tokens", "errors", "panic", "empty"};

}  // namespace

bool is_expectation(const std::string& section) {
    for (const char* e : kExpectations)
        if (section == e) return true;
    return false;
}

const Section* Case::find(const std::string& n) const {
    for (const Section& s : sections)
        if (s.name == n) return &s;
    return nullptr;
}

std::string Case::get(const std::string& n) const {
    const Section* s = find(n);
    return s ? s->body : std::string();
}

// Sections note, text, item, errors with an expected list of just tokens become note, item,
// tokens: the old expectations go and the new ones land at the end.
void Case::set_expectations(std::vector<Section> expected) {
    std::vector<Section> kept;
    for (Section& s : sections)
        if (!is_expectation(s.name)) kept.push_back(std::move(s));
    for (Section& s : expected) kept.push_back(std::move(s));
    sections = std::move(kept);
}

// Fills `out` while parsing, so after a failure it may hold the cases read so far. `error` is
// written only on failure.
bool read_case_file(const std::string& path, CaseFile* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    out->path = path;
    out->header.clear();
    out->cases.clear();
    std::string line;
    // Where plain lines go: the header first, null between a case name and its first section, then
    // the newest section's body. It points into a vector element, so it must be set again after
    // each push_back.
    std::string* body = &out->header;
    int lineno = 0;
    while (std::getline(in, line)) {
        ++lineno;
        if (starts_with(line, "=== ")) {
            if (body != &out->header) trim_trailing_newlines(*body);
            Case c;
            c.name = line.substr(4);
            out->cases.push_back(std::move(c));
            body = nullptr;
            continue;
        }
        if (starts_with(line, "--- ")) {
            if (out->cases.empty()) {
                *error = path + ":" + std::to_string(lineno) + ": section outside a case";
                return false;
            }
            if (body && body != &out->header) trim_trailing_newlines(*body);
            std::string name = line.substr(4);
            bool known = false;
            for (const char* k : kKnown) known = known || name == k;
            if (!known) {
                *error = path + ":" + std::to_string(lineno) + ": unknown section '" + name + "'";
                return false;
            }
            Case& c = out->cases.back();
            if (c.find(name)) {
                *error = path + ":" + std::to_string(lineno) + ": section '" + name + "' twice in one case";
                return false;
            }
            c.sections.push_back(Section{name, {}});
            body = &c.sections.back().body;
            continue;
        }
        if (!body) {
            if (line.empty()) continue;
            *error = path + ":" + std::to_string(lineno) + ": text between a case name and its first section";
            return false;
        }
        *body += line;
        *body += '\n';
    }
    if (body && body != &out->header) trim_trailing_newlines(*body);
    // Checked only after the last line, because sections may come in any order.
    for (const Case& c : out->cases) {
        if (!c.find("item")) {
            *error = path + ": case '" + c.name + "' has no item";
            return false;
        }
    }
    return true;
}

std::string format_case_file(const CaseFile& f) {
    std::ostringstream out;
    out << f.header;
    for (std::size_t i = 0; i < f.cases.size(); ++i) {
        const Case& c = f.cases[i];
        // The reader trims this blank line from the preceding section, so repeated round trips
        // don't accumulate blank lines.
        if (i > 0) out << '\n';
        out << "=== " << c.name << '\n';
        for (const Section& s : c.sections) {
            out << "--- " << s.name << '\n';
            if (!s.body.empty()) out << s.body << '\n';
        }
    }
    return out.str();
}

bool write_case_file(const CaseFile& f, std::string* error) {
    std::ofstream out(f.path, std::ios::binary | std::ios::trunc);
    if (!out) {
        *error = "cannot write " + f.path;
        return false;
    }
    out << format_case_file(f);
    return static_cast<bool>(out);
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

}  // namespace quarnel::golden
