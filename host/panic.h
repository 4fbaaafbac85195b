// Panics: the unwinding failures of the library, carried as C++ exceptions.
//
// Every panic is raised through one of the functions below, so the panic
// reporter runs at the point of the panic, before unwinding. The driver at the
// C boundary (client.cpp) is the only place that catches them.
#pragma once

#include <cstddef>
#include <source_location>
#include <string>
#include <string_view>

namespace quarnel::host {

// The payload of a panic as it crosses the bridge.
struct PanicMessage {
    enum class Kind { StaticStr, String, Unknown };
    Kind kind = Kind::Unknown;
    std::string_view static_text;  // StaticStr: lives as long as the library
    std::string owned;             // String

    std::string_view text() const { return kind == Kind::String ? std::string_view(owned) : static_text; }
};

// The exception type of every panic. Not derived from std::exception on
// purpose: nothing but the driver's guard is meant to catch it.
struct Panic {
    PanicMessage message;
};

// Static text (a literal that lives as long as the library): StaticStr.
// The location is where the panic is reported to be raised.
[[noreturn]] void panic(const char* static_text,
                        std::source_location where = std::source_location::current());
// Owned text: String.
[[noreturn]] void panic(std::string text, std::source_location where = std::source_location::current());
// A payload that is no text: Unknown.
[[noreturn]] void panic_unknown(std::source_location where = std::source_location::current());
// A compiler failure report re-raised: skips the panic reporter.
[[noreturn]] void resume_panic(PanicMessage message);

}  // namespace quarnel::host
