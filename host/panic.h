// Panics: the unwinding failures of the library, carried as C++ exceptions.
//
// Every panic is raised through one of the functions below, so the panic
// reporter runs at the point of the panic, before unwinding. The driver at the
// C boundary (client.cpp) is the only place that catches them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#if !__has_builtin(__builtin_COLUMN)
#include <source_location>
#endif

namespace quarnel::host {

// Where a panic is raised: the caller's file, line and column, taken by
// current() as a default argument. clang's builtins give them with any
// standard library (clang 14 cannot compile libstdc++ 12's
// std::source_location); g++ has no column builtin but always has
// std::source_location.
struct SourceLocation {
    const char* file = "";
    unsigned line = 0;
    unsigned column = 0;

#if __has_builtin(__builtin_COLUMN)
    static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                            unsigned column = __builtin_COLUMN()) noexcept {
        return {file, line, column};
    }
#else
    static constexpr SourceLocation current(std::source_location where = std::source_location::current()) noexcept {
        return {where.file_name(), where.line(), where.column()};
    }
#endif
};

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
                        SourceLocation where = SourceLocation::current());
// Owned text: String.
[[noreturn]] void panic(std::string text, SourceLocation where = SourceLocation::current());
// A payload that is no text: Unknown.
[[noreturn]] void panic_unknown(SourceLocation where = SourceLocation::current());
// A compiler failure report re-raised: skips the panic reporter.
[[noreturn]] void resume_panic(PanicMessage message);

}  // namespace quarnel::host
