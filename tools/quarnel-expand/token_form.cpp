/*
 * Prints token trees as indented text and recognises output that consists of compile errors alone.
 * Rendering goes depth first over an explicit stack of lists and next indexes, so deep nesting
 * does not use up the call stack, and the stack's height gives the indentation.
 */
#include "tools/quarnel-expand/token_form.h"

namespace quarnel::preview {

std::string render_tokens(const sim::Trees& trees, const sim::SpanTable& spans) {
    std::string out;
    struct Frame {
        const sim::Trees* trees;
        std::size_t next;
    };
    std::vector<Frame> stack{{&trees, 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.trees->size()) {
            stack.pop_back();
            continue;
        }
        const sim::Tree& t = (*top.trees)[top.next++];
        out.append(2 * (stack.size() - 1), ' ');
        switch (t.kind) {
        case sim::Tree::Kind::Group:
            out += "Group " + std::string(sim::delimiter_name(t.delimiter)) + " @" + spans.render(t.entire);
            if (t.open != t.entire || t.close != t.entire)
                out += " open @" + spans.render(t.open) + " close @" + spans.render(t.close);
            if (t.input_contents) out += " (input contents)";
            out += '\n';
            // The push can move the stack's storage and leave `top` dangling, so nothing may use
            // it afterwards. Its index has already been advanced, so the walk resumes after this
            // group.
            stack.push_back(Frame{&t.inner, 0});
            continue;
        case sim::Tree::Kind::Punct:
            out += std::string("Punct '") + t.ch + (t.joint ? "' Joint" : "' Alone");
            break;
        case sim::Tree::Kind::Ident:
            out += "Ident " + (t.is_raw ? "r#" + t.text : t.text);
            break;
        case sim::Tree::Kind::Literal:
            out += "Literal " + std::string(sim::lit_kind_name(t.lit));
            if (sim::is_raw_kind(t.lit)) out.append("(").append(std::to_string(t.hashes)).append(")");
            out += " \"" + t.text + "\"";
            if (t.suffix) out += " suffix \"" + *t.suffix + "\"";
            break;
        }
        out += " @" + spans.render(t.span) + '\n';
    }
    return out;
}

// `out` must not be null and is complete only when the result is true: a failure at the second
// chunk leaves the first error in it. Twelve trees make two chunks; seven, or none, give false at
// once.
bool compile_errors_only(const sim::Expansion& e, std::vector<sim::CompileError>* out) {
    constexpr std::size_t kTrees = 6;  // core :: compile_error ! {…}
    out->clear();
    if (e.output.empty() || e.output.size() % kTrees != 0) return false;
    for (std::size_t k = 0; k < e.output.size(); k += kTrees) {
        sim::Trees chunk(e.output.begin() + static_cast<std::ptrdiff_t>(k),
                         e.output.begin() + static_cast<std::ptrdiff_t>(k + kTrees));
        std::vector<sim::CompileError> found = sim::find_compile_errors(chunk);
        // The error must also begin at the chunk's first token, so one that starts later in the
        // six trees does not count.
        if (found.size() != 1 || found[0].start != chunk[0].span) return false;
        out->push_back(found[0]);
    }
    return true;
}

}  // namespace quarnel::preview
