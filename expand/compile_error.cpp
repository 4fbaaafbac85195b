/*
 * Lays the tokens of each message, in order, into one flat vector and hands it to the output
 * stream in a single append at the end.
 */
#include "expand/compile_error.h"

#include <utility>
#include <vector>

namespace quarnel::expand {

host::TokenStream compile_error_tokens(const ParseError& error) {
    std::vector<host::TokenTree> trees;
    // Six trees per message: two identifiers, three puncts and the brace group, so two messages
    // reserve 12.
    trees.reserve(error.messages().size() * 6);
    for (const ParseError::Message& m : error.messages()) {
        const host::Span start = m.start, end = m.end;
        auto punct = [&trees, span = start](char c, bool joint) {
            host::Punct p = host::Punct::make(c, joint);
            p.span = span;
            trees.emplace_back(p);
        };
        trees.emplace_back(host::Ident::make("core", false, start));
        // Joint ties this colon to the next, so the pair reads as one `::`.
        punct(':', true);
        punct(':', false);
        trees.emplace_back(host::Ident::make("compile_error", false, start));
        punct('!', false);

        host::Literal text = host::Literal::string(m.text);
        // Set before the literal is moved into the group's stream below.
        text.span = end;
        host::Group braces;
        braces.delimiter = host::Delimiter::Brace;
        braces.stream = host::TokenStream::from_tree(std::move(text));
        braces.set_span(end);
        trees.emplace_back(std::move(braces));
    }
    host::TokenStream out;
    out.append_trees(std::move(trees));
    return out;
}

}  // namespace quarnel::expand
