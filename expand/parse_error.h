// The error value of every parse: an ordered, non-empty list of messages.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/token_objects.h"

namespace quarnel::expand {

class ParseError {
public:
    struct Message {
        std::string text;
        host::Span start, end;
    };

    ParseError(std::string text, host::Span start, host::Span end) { add(std::move(text), start, end); }

    void add(std::string text, host::Span start, host::Span end) {
        messages_.push_back(Message{std::move(text), start, end});
    }
    const std::vector<Message>& messages() const { return messages_; }
    // The display text: the first message alone.
    const std::string& text() const { return messages_.front().text; }

private:
    std::vector<Message> messages_;
};

}  // namespace quarnel::expand
