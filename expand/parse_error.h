// The error value of every parse: an ordered, non-empty list of messages.
#pragma once

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/token_objects.h"

namespace quarnel::expand {

class ParseError {
public:
    struct Message {
        std::string text;
        host::Span start, end;
        std::thread::id thread;  // spans are only meaningful on the thread that made them
    };

    ParseError(std::string text, host::Span start, host::Span end) { add(std::move(text), start, end); }

    void add(std::string text, host::Span start, host::Span end) {
        messages_.push_back(Message{std::move(text), start, end, std::this_thread::get_id()});
    }
    const std::vector<Message>& messages() const { return messages_; }
    // The display text: the first message alone.
    const std::string& text() const { return messages_.front().text; }

    // The span pair as read on the calling thread: call_site on any other.
    static std::pair<host::Span, host::Span> spans(const Message& m) {
        if (m.thread == std::this_thread::get_id()) return {m.start, m.end};
        host::Span cs = host::Span::call_site();
        return {cs, cs};
    }

private:
    std::vector<Message> messages_;
};

}  // namespace quarnel::expand
